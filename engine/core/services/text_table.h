// Text tables: a spreadsheet exported as tab- or comma-separated text, read
// into a sparse table of cells addressed by (column, row), each holding its
// text as UTF-16.
//
// Encodings (flag bits 8-11): Shift-JIS (the default), 8-bit text (one
// character per byte, only when asked for), UTF-16 little-endian beginning
// with U+FEFF, UTF-8 beginning with EF BB BF. With no encoding given the
// byte-order marks decide. Flag bit 0 selects the comma-separated grammar.
//
// Grammar: a double quote switches quoting on and off (two in a row inside
// quotes stand for one); carriage returns are dropped everywhere; a line feed
// outside quotes ends the cell and the row, inside quotes it is kept; in the
// tab grammar a tab always ends the cell (inside quotes too); in the comma
// grammar a comma outside quotes ends the cell and tabs are dropped. Empty
// fields are cells with an empty text. The field being read when the text
// ends is not stored: a file must end with a line end for its last cell to
// count. A zero character ends the text. Fields of any length are kept whole;
// a UTF-16 buffer of odd size has its last byte ignored. Files are read whole
// into a reference-counted file buffer.
//
// Every cell lives in two intrusive AVL trees, one ordered by column then row,
// one by row then column. Walks keep their path on the tree's path stack,
// which holds any tree that fits in memory.
//
// A table has no lock: it is built and read on one thread.
#pragma once

#include <cstddef>

#include "engine/core/avl.h"
#include "engine/core/types.h"

namespace vmk {

class isl_allocator;
class text_table;

// Parse flags.
inline constexpr u32 k_text_table_csv = 0x1;
inline constexpr u32 k_text_table_encoding_mask = 0xF00;
inline constexpr u32 k_text_table_sjis = 0x100;
inline constexpr u32 k_text_table_latin1 = 0x200;
inline constexpr u32 k_text_table_utf16 = 0x400;
inline constexpr u32 k_text_table_utf8 = 0x800;

// The longest name cell_name gives a column: columns 0 to 286 have one.
inline constexpr u32 k_text_table_named_columns = 287;

struct text_table_cell {
    avl_hook column_hook;  // in the tree ordered by column, then row
    avl_hook row_hook;     // in the tree ordered by row, then column
    u32 row = 0;
    u32 column = 0;
    text_table* owner = nullptr;
    char16_t* text = nullptr;  // zero-terminated, or null

    // The text, u"" when there is none.
    const char16_t* get_text() const { return text != nullptr ? text : u""; }
    s32 get_int() const;
    float get_float() const;
    // Copies at most size_bytes / 2 - 1 units and a terminator; the units copied.
    std::size_t copy_text(char16_t* buffer, std::size_t size_bytes) const;
    // The text converted into `buffer` (capacity in bytes); the length
    // written, or with a null buffer or capacity 0 the length needed.
    std::size_t get_latin1(char* buffer, std::size_t capacity) const;
    std::size_t get_sjis(char* buffer, std::size_t capacity) const;
    std::size_t get_utf8(char* buffer, std::size_t capacity) const;

    // Replace the text by `text` converted to UTF-16 (null: no text). False,
    // and the old text kept, when memory runs out.
    bool set_text(const char16_t* text);
    bool set_latin1(const char* text);
    bool set_sjis(const char* text);
    bool set_utf8(const char* text);
};

inline u64 text_table_column_key(const text_table_cell& cell) {
    return static_cast<u64>(cell.column) << 32 | cell.row;
}
inline u64 text_table_row_key(const text_table_cell& cell) {
    return static_cast<u64>(cell.row) << 32 | cell.column;
}

using text_table_column_tree =
    avl_tree<avl_unsigned_traits<text_table_cell, 0, &text_table_column_key>>;
using text_table_row_tree = avl_tree<avl_unsigned_traits<text_table_cell, 16, &text_table_row_key>>;

class text_table {
public:
    // A new empty table with one reference; its cells and texts come from
    // `allocator` (the engine's default allocator when null). Null when memory
    // runs out.
    static text_table* create(isl_allocator* allocator);
    // A table of the file's cells, or null when the file cannot be loaded or
    // parsed or memory runs out.
    static text_table* create_from_file(const char* path, u32 flags, isl_allocator* allocator);

    // Parses the file into this table: the parse result, or k_fail when the
    // file cannot be loaded.
    result load(const char* path, u32 flags);
    // Parses `size` bytes (see the header comment). k_fail for a UTF-8 or
    // UTF-16 encoding asked for without its byte-order mark, or when memory
    // runs out part-way (the cells stored so far stay); else 0. Cells at the
    // positions the text fills are replaced, others kept.
    result parse(const void* buffer, std::size_t size, u32 flags);

    // Parsers of zero-terminated text; the UTF-8 and UTF-16 forms need (and
    // skip) the byte-order mark.
    result parse_tab_latin1(const char* text);
    result parse_csv_latin1(const char* text);
    result parse_tab_sjis(const char* text);
    result parse_csv_sjis(const char* text);
    result parse_tab_utf8(const char* text);
    result parse_csv_utf8(const char* text);
    result parse_tab_utf16(const char16_t* text);
    result parse_csv_utf16(const char16_t* text);

    u32 add_ref();
    // Drops one reference; at 0 frees every cell and the table. The count left.
    u32 release();

    // The highest row (column) index in use plus 1; 0 when empty.
    u64 row_count() const;
    u64 column_count() const;
    std::size_t cell_count() const { return cell_count_; }

    // ---- cells ---------------------------------------------------------------
    text_table_cell* find_cell(u32 column, u32 row) const;
    // The cell, created without text when missing; null when memory runs out.
    text_table_cell* get_cell(u32 column, u32 row);
    // A new cell without text; null when one is already there or memory runs out.
    text_table_cell* add_cell(u32 column, u32 row);
    // Frees the cell and its text; false when there is none.
    bool remove_cell(u32 column, u32 row);
    void remove_cell(text_table_cell* cell);

    // Missing cells and cells without text read as the empty text (0, 0.0).
    s32 get_int(u32 column, u32 row) const;
    float get_float(u32 column, u32 row) const;
    const char16_t* get_text(u32 column, u32 row) const;
    std::size_t copy_text(char16_t* buffer, std::size_t size_bytes, u32 column, u32 row) const;
    std::size_t get_latin1(char* buffer, std::size_t capacity, u32 column, u32 row) const;
    std::size_t get_sjis(char* buffer, std::size_t capacity, u32 column, u32 row) const;
    std::size_t get_utf8(char* buffer, std::size_t capacity, u32 column, u32 row) const;

    // Store the text converted to UTF-16 in the cell (found or created); a
    // null text removes the cell. False when memory runs out.
    bool set_latin1(const char* text, u32 column, u32 row);
    bool set_sjis(const char* text, u32 column, u32 row);
    bool set_utf8(const char* text, u32 column, u32 row);
    bool set_text(const char16_t* text, u32 column, u32 row);

    // The column (row) of the first cell of the row (column), from the start
    // column (row) on, whose text equals `text` or, with `substring`, contains
    // it; -1 when none.
    s64 find_in_row(const char16_t* text, u32 row, bool substring, u32 start_column) const;
    s64 find_in_column(const char16_t* text, u32 column, bool substring, u32 start_row) const;

    // "A1"-style names: the column in base 25 with the digits A to Y (a
    // leading digit only from column 25 on), then row + 1; "ERR" from column
    // 287 on. At most capacity - 1 characters and a terminator; the length
    // written (0 for a null buffer or capacity 0).
    static std::size_t cell_name(char* buffer, std::size_t capacity, u32 column, u32 row);
    static std::size_t cell_name(char16_t* buffer, std::size_t capacity, u32 column, u32 row);

    u32 flags() const { return flags_; }
    u32 ref_count() const { return references_; }
    isl_allocator* allocator() const { return allocator_; }
    avl_hook* column_root() const { return by_column_; }
    avl_hook* row_root() const { return by_row_; }

    text_table(const text_table&) = delete;
    text_table& operator=(const text_table&) = delete;

private:
    friend struct text_table_parser;
    text_table() = default;
    ~text_table() = default;

    void free_cells();
    // A new cell with `text_room` bytes after it for its first text.
    text_table_cell* add_cell(u32 column, u32 row, std::size_t text_room);

    u32 references_ = 1;
    u32 flags_ = 0;
    isl_allocator* allocator_ = nullptr;
    avl_hook* by_column_ = nullptr;
    avl_hook* by_row_ = nullptr;
    std::size_t cell_count_ = 0;
};

}  // namespace vmk
