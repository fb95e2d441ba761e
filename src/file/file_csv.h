// Column tables: files of typed columns, loaded whole into one block and read
// in place.
//
// Layout (32-bit fields unless stated):
//   header, 16 bytes: magic 0x20070319, column count C, row count R, and a
//     signed offset (relative to itself) to the first descriptor, always
//     rewritten to 4 at load;
//   C descriptors of 64 bytes: a 48-byte label (not read), type, count, size
//     and a signed data offset (relative to itself) that the loader
//     recomputes: the columns' data follow the descriptors back to back, in
//     column order, with no gaps;
//   the columns' data; bytes after the last column are ignored.
//
// Cell types: 0/3/8 dense text (one NUL-terminated string per row; 8 names a
// stage), 1/4 pooled text (`count` strings, then one pool-index byte per row),
// 2/5 sparse text (`count` records of a 16-bit row number and a string,
// ascending by row), 6/10/11 one 32-bit value per row, 9 one 32-bit value per
// row read as two 16-bit halves, 7 condition lists (a condition word, then
// pairs of operator word and condition word, then the end word 0xFFFFFFFF).
//
// A table whose first word is not the magic in native order is big-endian and
// is swapped in place at load. Every count, size and offset is checked
// against the loaded size while the table is brought into native order (the
// row count too: a table holds at most one row per byte of its size): a
// table that does not fit its block fails its load (`table` stays null,
// `load_error` says why). Text is never swapped and is read within its
// column: a string whose terminator lies outside its column reads as no text.
// A condition column may count more lists than it stores; the rows past the
// stored lists (a list cut off before its end word included) read as having
// no conditions. A big-endian condition column must hold every list it counts,
// since its words are swapped up to the last counted end word.
//
// Cell reads take (column, row). A column outside the table, a row outside
// the rows or values the column stores, and a column of another type give the
// getter's no-value answer.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"

inline constexpr vmk::u32 k_csv_magic = 0x20070319u;
inline constexpr vmk::u32 k_csv_header_bytes = 16;
inline constexpr vmk::u32 k_csv_descriptor_bytes = 64;
inline constexpr vmk::u32 k_csv_label_bytes = 48;

// Column types.
inline constexpr vmk::u32 k_csv_dense_text = 0;
inline constexpr vmk::u32 k_csv_pooled_text = 1;
inline constexpr vmk::u32 k_csv_sparse_text = 2;
inline constexpr vmk::u32 k_csv_dense_text_b = 3;
inline constexpr vmk::u32 k_csv_pooled_text_b = 4;
inline constexpr vmk::u32 k_csv_sparse_text_b = 5;
inline constexpr vmk::u32 k_csv_int6 = 6;
inline constexpr vmk::u32 k_csv_conditions = 7;
inline constexpr vmk::u32 k_csv_stage = 8;
inline constexpr vmk::u32 k_csv_pair = 9;
inline constexpr vmk::u32 k_csv_int = 10;
inline constexpr vmk::u32 k_csv_int11 = 11;
inline constexpr vmk::u32 k_csv_type_count = 12;

// Words of condition lists.
inline constexpr vmk::u32 k_csv_list_end = 0xFFFFFFFFu;
inline constexpr vmk::u32 k_csv_op_and = 0xFFFFFFFEu;
inline constexpr vmk::u32 k_csv_op_or = 0xFFFFFFFDu;
inline constexpr vmk::u32 k_csv_wanted_bit = 0x80000000u;
// Pairs of a list after the first condition that are looked at.
inline constexpr vmk::u32 k_csv_max_pairs = 100;

struct csv_table {
    vmk::u32 magic;
    vmk::u32 column_count;
    vmk::u32 row_count;
    vmk::s32 columns_offset;
};
static_assert(sizeof(csv_table) == k_csv_header_bytes);

struct csv_column {
    char label[k_csv_label_bytes];
    vmk::u32 type;
    vmk::u32 count;
    vmk::u32 size;
    vmk::s32 data_offset;
};
static_assert(sizeof(csv_column) == k_csv_descriptor_bytes);

// ---- The table in a block --------------------------------------------------
// These work on a block without a file object: the loader below, the fuzz
// target and the benchmarks use them.

// Brings the table in `data` (`size` bytes, 4-byte aligned) into native byte
// order in place, checks it against `size` and lays out the column offsets.
// k_ok, or k_fail with a reason in `*reason` (when given) and the refusal line
// (engine/file/refusal.h) naming the table `name` (null: the block's address);
// after a failure the block is partly swapped and must not be read as a table.
vmk::result csv_prepare(void* data, vmk::u32 size, const char** reason = nullptr,
                        const char* name = nullptr);

// How refusal lines name the column-table loader.
inline constexpr const char* k_csv_what = "csv: table";

// Reads of a table that csv_prepare accepted (null: no table).
const csv_column* csv_column_at(const csv_table* table, vmk::u32 column);
// Start of a column's data.
const vmk::u8* csv_column_data(const csv_column* column);
const char* csv_read_string(const csv_table* table, vmk::u32 column, vmk::u32 row);
// Value of a 32-bit cell of a column of `type`; false when there is none.
bool csv_read_word(const csv_table* table, vmk::u32 column, vmk::u32 row, vmk::u32 type,
                   vmk::u32* value);
// List `row` of a condition column: its first word, or null when the column
// is not a condition column. `*empty` is set when the list is empty or not
// stored.
const vmk::u8* csv_find_list(const csv_table* table, vmk::u32 column, vmk::u32 row, bool* empty);

// ---- The data-file class ---------------------------------------------------

class CFileCsv : public CFileBase {
public:
    // Called with (group, bit, wanted state) before a condition is made true.
    using change_callback = void (*)(vmk::s32 group, vmk::s32 bit, vmk::s32 wanted);

    // Queues an asynchronous whole-file read. `mode` is FILE_MODE_READ or
    // FILE_MODE_READ_HIGH; `cache_ready` 1 asks for the text cache to be
    // built at load.
    CFileCsv(const char* path, int heap, int mode, vmk::u8 cache_ready = 0);
    ~CFileCsv() override;

    // Slot 3: swaps and checks the loaded table, builds a requested cache, then
    // runs OnTableLoaded; on a failed or corrupt load runs OnTableFailed.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    // Slot 6: the table class's parse hook, run once the table is usable.
    virtual void OnTableLoaded() = 0;
    // Slot 7: run when the load failed (or the table is corrupt), with what
    // OnLoaded received. Empty by default.
    virtual void OnTableFailed(vmk::u32 size, vmk::u8 status, vmk::u32 handle);

    // Text of a cell (through the cache when it is built), or null for an
    // empty cell, a cell without text and a column of a non-text type.
    const char* GetString(vmk::u32 column, vmk::u32 row) const;
    // The uncached lookup.
    const char* ReadStringCell(vmk::u32 column, vmk::u32 row) const;
    // Type 10; 0xFFFFFFFF for another type.
    vmk::u32 GetInt(vmk::u32 column, vmk::u32 row) const;
    // Type 6; 0xFFFFFFFF for another type.
    vmk::u32 GetInt6(vmk::u32 column, vmk::u32 row) const;
    // Type 11; 0 for another type.
    vmk::u32 GetInt11(vmk::u32 column, vmk::u32 row) const;
    // Type 9: the high and low halves of the cell; nothing written for another
    // type (callers preset the outputs).
    void GetPair(vmk::u32 column, vmk::u32 row, vmk::u16* high, vmk::u16* low) const;
    // Type 8: the id of the stage the cell names, or -1.
    vmk::s32 GetStageId(vmk::u32 column, vmk::u32 row) const;

    // Type 7: list `row` evaluated left to right against the scenario flags;
    // `fallback` for an empty list, 0 without a table or for another type.
    vmk::u32 EvalCondition(vmk::u32 column, vmk::u32 row, vmk::u32 fallback) const;
    // Makes every condition of list `row` true, calling `on_change` (when
    // given) first for each one that is not.
    void ApplyConditions(vmk::u32 column, vmk::u32 row, change_callback on_change) const;
    // Group and bit of the first condition of list `row`; both -1 when there
    // is none.
    void GetFirstCondition(vmk::s32* group, vmk::s32* bit, vmk::u32 column, vmk::u32 row) const;

    // Builds the text cache (one pointer per cell) unless it is built; the
    // reads stay uncached when its memory cannot be had.
    void BuildCellCache();
    // Frees the cache; reads go uncached until it is built again.
    void ReleaseCellCache();

    // Brings `data` into native order and lays it out (the swap of a load).
    // False, with `load_error` set, when the table does not fit its block.
    bool ByteSwap();

    // Fields, in order.
    vmk::u32 cache_columns = 0;        // columns held in `cache`
    const char*** cache = nullptr;     // per column, R text pointers
    csv_table* table = nullptr;        // the loaded table; null unless loaded
    vmk::u8 cache_ready = 0;           // before load: requested; after: built
    const char* load_error = nullptr;  // why the last load failed, or null

private:
    void FreeCache();

    vmk::u32 cache_rows_ = 0;  // rows of each cached column
};
