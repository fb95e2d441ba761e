// Database tables: typed tables, one file per table and language, found by
// "data/db.<code word>/<language>/<table name>.bin". A table is named by its
// index 0-338 in a fixed name list (14 "msg" holds the game's messages).
//
// File layout (little-endian; every offset is a 32-bit count of bytes from the
// start of the file, also inside nested tables):
//   +0   16 bytes, not read
//   +16  offset of the root table header
// Table header (80 bytes; nested tables have the same header):
//   +0 row count            +4 column count       +8 string count
//   +12 row lookup's not-found value
//   +16 row-name table (one string offset per row)
//   +20 row-presence bit set (0xFFFFFFFF all rows present, 0 none)
//   +24 column-type bytes   +28 offset array (per column: its data; per row in
//       the row layout: its record)
//   +32 flags: bits 0-23 schema id, bit 24 row layout, bit 30 schema matched,
//       bit 31 fixed up
//   +36 string table (one offset per string)   +40..71 not read
//   +72 column descriptors (row layout, 16 bytes each)
//   +76 compound-column records (column layout, 32 bytes each)
//
// The row layout is fixed up once, at load: text cells (string indices) become
// the addresses of their texts and nested-table cells (offsets) the addresses
// of their headers. The fix-up checks every count, size and offset it uses
// against the loaded size first and changes nothing when the table is corrupt.
// The getters check again on every read, so a table that was never fixed up,
// or a nested table the fix-up did not reach, reads as 0 and empty texts, never
// outside the block.
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "src/file/db_services.h"

namespace db {

inline constexpr vmk::u32 k_table_count = 339;
inline constexpr vmk::u32 k_header_size = 80;
inline constexpr vmk::u32 k_root_offset_at = 16;  // where the root header's offset is stored

// Flag bits of a table header.
inline constexpr vmk::u32 k_flag_schema_mask = 0x00FFFFFF;
inline constexpr vmk::u32 k_flag_row_layout = 0x01000000;
inline constexpr vmk::u32 k_flag_schema_ok = 0x40000000;
inline constexpr vmk::u32 k_flag_fixed = 0x80000000;

// An absent column (descriptor cell offset / column data offset), and the
// presence offset meaning "every row".
inline constexpr vmk::u32 k_absent = 0xFFFFFFFF;

// Column types of the column layout (the column-type byte).
enum column_type : vmk::u8 {
    k_col_u32 = 0,
    k_col_u16 = 1,
    k_col_u8 = 2,
    k_col_s32 = 3,
    k_col_s16 = 4,
    k_col_s8 = 5,
    k_col_bit = 6,
    k_col_f32 = 7,
    k_col_u64 = 8,
    k_col_nested = 9,
    k_col_s64 = 10,
    k_col_f64 = 11,
    k_col_unread = 12,
    k_col_u32_alt = 13,
};

// Descriptor types of the row layout.
enum row_type : vmk::u32 {
    k_row_u64 = 1,
    k_row_u32 = 2,
    k_row_u16 = 3,
    k_row_u8 = 4,
    k_row_s64 = 5,
    k_row_s32 = 6,
    k_row_s16 = 7,
    k_row_s8 = 8,
    k_row_f64 = 9,
    k_row_f32 = 10,
    k_row_text = 12,
    k_row_nested = 13,
    k_row_vector = 27,
};

// Table indices the game loads itself.
inline constexpr vmk::u32 k_table_msg_replacer = 4;
inline constexpr vmk::u32 k_table_db_unittest_test = 8;
inline constexpr vmk::u32 k_table_msg = 14;
inline constexpr vmk::u32 k_table_reactor_name = 33;

// The project code word of the table paths.
inline constexpr const char* k_code_word = "kelvo";

}  // namespace db

struct DbVector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

struct DbColor {
    vmk::u8 bytes[4] = {0, 0, 0, 0};
};

// The accessor of one table: the data block (with its size) and the table's
// header. A plain value; a null accessor answers 0 and empty texts. Rows and
// columns are 32-bit unsigned; a row or column out of range, an absent column
// or a type the getter does not read gives 0 (or the empty text).
class DbTable {
public:
    DbTable() = default;
    // An accessor of the header at `header` inside the block; null when the
    // header does not lie wholly inside the block.
    DbTable(const void* data, vmk::u32 size, const void* header);
    // The root table of a block (header offset at byte 16); null when the
    // block is too small or the offset leads outside it.
    static DbTable Root(const void* data, vmk::u32 size);

    bool IsNull() const { return header_ == nullptr; }
    const vmk::u8* Data() const { return data_; }
    const vmk::u8* Header() const { return header_; }
    vmk::u32 Size() const { return size_; }

    vmk::u32 RowCount() const;
    vmk::u32 ColumnCount() const;
    vmk::u32 StringCount() const;
    vmk::u32 NotFoundValue() const;
    vmk::u32 Flags() const;
    bool IsRowLayout() const { return (Flags() & db::k_flag_row_layout) != 0; }
    // The column-type byte of a column (0xFF when there is none).
    vmk::u8 ColumnTypeByte(vmk::u32 column) const;
    // Whether the row-presence set names the row (false past the row count).
    bool IsRowPresent(vmk::u32 row) const;
    // The row's name from the row-name table, or null.
    const char* GetRowName(vmk::u32 row) const;

    vmk::u8 GetU8(vmk::u32 row, vmk::u32 column) const;
    vmk::u16 GetU16(vmk::u32 row, vmk::u32 column) const;
    vmk::u32 GetU32(vmk::u32 row, vmk::u32 column) const;
    vmk::u64 GetU64(vmk::u32 row, vmk::u32 column) const;
    float GetFloat(vmk::u32 row, vmk::u32 column) const;
    double GetDouble(vmk::u32 row, vmk::u32 column) const;
    bool GetBool(vmk::u32 row, vmk::u32 column) const;
    // Never null.
    const char* GetString(vmk::u32 row, vmk::u32 column) const;
    DbVector GetVector(vmk::u32 row, vmk::u32 column) const;
    DbColor GetColor(vmk::u32 row, vmk::u32 column) const;
    // The cell of the column that component `component` of compound column
    // `column` names, read as GetU8 (column 0 when there is no such component).
    vmk::u8 GetComponent(vmk::u32 row, vmk::u32 column, vmk::u32 component) const;
    // The nested table of a cell: a fixed-up nested cell (row layout) or a
    // nested-table offset (column layout, type 9). Null when there is none or
    // it does not lie inside the block.
    DbTable GetNested(vmk::u32 row, vmk::u32 column) const;
    // The column that component `component` of compound column `column` names
    // (column 0 when there is no such component).
    vmk::u32 ComponentColumn(vmk::u32 column, vmk::u32 component) const;
    // The start of a row's record (row layout) when `bytes` of it lie inside
    // the block, else null.
    const vmk::u8* RowRecord(vmk::u32 row, vmk::u32 bytes) const;

private:
    const vmk::u8* data_ = nullptr;
    const vmk::u8* header_ = nullptr;
    vmk::u32 size_ = 0;
};

namespace db {

// The name of a table; any index above 338 gives entry 0, the empty name.
const char* table_name(vmk::u32 table);

// The current text language's code without the underscore ("ja", "zh", "ko",
// "en").
const char* language_code();

// Writes "data/db.<code word>/<language>/<table name>.bin" into `out` (at
// most `capacity` - 1 characters and a NUL). Returns the length written.
int format_path(char* out, std::size_t capacity, vmk::u32 table);

// Asks the registry to load the table (in heap `heap`), counting a reference.
// Nothing happens without a registry.
void load(vmk::u32 table, const DbLoadCallback& callback, vmk::u64 value, int heap);
void load(vmk::u32 table, const DbLoadCallback& callback, vmk::u64 value, int heap, vmk::u8 option);
// Drops a reference.
void release(vmk::u32 table, vmk::u8 flag);
void release(vmk::u32 table);
// Whether the table has finished loading (true past the registry or without one).
bool is_loaded(vmk::u32 table);
// The table's data block (and size), or null.
const void* get_data(vmk::u32 table, vmk::u32* size = nullptr);
// The root table of a loaded table; null when it is not there.
DbTable get_table(vmk::u32 table);
// Schema callbacks by table index.
void register_schema(vmk::u32 table, DbSchemaFn schema);
DbSchemaFn get_schema(vmk::u32 table);

// Sizes the registry to 339 entries and loads the resident tables.
void init();
// Registers the schemas of tables 8, 33, 14 and 4 and loads them in heap 2.
void load_resident();
// The schemas of the resident tables (null for other tables).
DbSchemaFn resident_schema(vmk::u32 table);

// The first row of the puid database's root table whose name equals `name`;
// the table's not-found value when none does; 0 without that database.
vmk::u32 find_row_by_name(const char* name);

// Fixes the table at `header` (and every nested table it reaches) up in place.
// A header that already carries the fixed bit is left alone (k_ok). Returns
// k_fail, changing nothing, when a count, size or offset leads outside the
// block, a rewritten cell would overlap another one, a header or the root
// offset, two headers overlap, a nested header reached carries the fixed bit
// although the table has not been fixed up, or the counts ask for far more
// work than the block's size can describe. A refusal writes one line
// (engine/file/refusal.h) naming the fault, where it lies and the table
// `name` (null: the block's address).
vmk::result fixup(void* data, vmk::u32 size, void* header, const char* name = nullptr);
// The fix-up of a freshly loaded block: checks the root offset, refuses a
// root that arrives already marked fixed up (stored bits cannot be trusted),
// then fixes up; refusals are reported as by fixup.
vmk::result fixup_loaded(void* data, vmk::u32 size, const char* name = nullptr);

// How refusal lines name the database loader.
inline constexpr const char* k_db_what = "db: table";

// The message lookup on table 14: element `element` of row `row`.
// `default_text` when the table has no data or the row is out of range or
// absent; the empty text when the row has no nested table or the element is
// out of range. Never null unless `default_text` is.
const char* message_text(vmk::u32 row, vmk::u32 element, const char* default_text);
// The same on a given root table.
const char* message_text(const DbTable& messages, vmk::u32 row, vmk::u32 element,
                         const char* default_text);

}  // namespace db
