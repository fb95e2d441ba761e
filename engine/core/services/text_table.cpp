#include "engine/core/services/text_table.h"

#include <cstring>
#include <new>
#include <string_view>

#include "engine/core/allocator.h"
#include "engine/core/bytes.h"
#include "engine/core/parse.h"
#include "engine/core/services/whole_file.h"
#include "engine/core/system.h"
#include "engine/core/text_convert.h"

namespace vmk {

namespace {

constexpr std::size_t k_cell_align = 16;
constexpr std::size_t k_cell_buffer_units = 8192;
constexpr u32 k_index_last = 0xFFFFFFFFu;

using narrow_to_wide = std::size_t (*)(char16_t*, std::size_t, const char*);
using wide_to_narrow = std::size_t (*)(char*, std::size_t, const char16_t*);

std::size_t wide_length(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

char16_t* alloc_units(isl_allocator* allocator, std::size_t units) {
    return static_cast<char16_t*>(allocator->allocate(units * sizeof(char16_t), alignof(char16_t)));
}

// `text` converted to a new UTF-16 block from `allocator` (the length asked
// first, then length + 1 units), or null when memory runs out.
char16_t* make_wide(isl_allocator* allocator, narrow_to_wide convert, const char* text) {
    const std::size_t length = convert(nullptr, 0, text);
    char16_t* out = alloc_units(allocator, length + 1);
    if (out != nullptr) {
        out[0] = 0;
        convert(out, length + 1, text);
    }
    return out;
}

char16_t* copy_wide(isl_allocator* allocator, const char16_t* text, std::size_t length) {
    char16_t* out = alloc_units(allocator, length + 1);
    if (out != nullptr) {
        std::memcpy(out, text, length * sizeof(char16_t));
        out[length] = 0;
    }
    return out;
}

std::size_t narrow_out(const char16_t* text, wide_to_narrow convert, char* buffer,
                       std::size_t capacity) {
    return convert(buffer, capacity, text);
}

std::size_t empty_out(char* buffer, std::size_t capacity) {
    if (buffer != nullptr && capacity != 0) {
        buffer[0] = '\0';
    }
    return 0;
}

u32 next_index(u32 index) { return index == k_index_last ? index : index + 1; }

bool text_matches(const char16_t* cell, const char16_t* wanted, bool substring) {
    const std::u16string_view c(cell != nullptr ? cell : u"");
    const std::u16string_view w(wanted != nullptr ? wanted : u"");
    return substring ? c.find(w) != std::u16string_view::npos : c == w;
}

// A cell made by the parser carries its first text in the same block, right
// after the cell; a text elsewhere is a block of its own.
char16_t* inline_text(text_table_cell& cell) {
    return reinterpret_cast<char16_t*>(reinterpret_cast<char*>(&cell) + sizeof(text_table_cell));
}

void free_text(isl_allocator* allocator, text_table_cell& cell) {
    if (cell.text != nullptr && cell.text != inline_text(cell)) {
        allocator->free(cell.text);
    }
    cell.text = nullptr;
}

// A text unit of a byte buffer or of a (possibly unaligned) UTF-16 buffer.
struct byte_reader {
    const u8* bytes;
    u32 operator()(std::size_t i) const { return bytes[i]; }
};
struct utf16_reader {
    const u8* bytes;
    u32 operator()(std::size_t i) const { return load_unaligned<char16_t>(bytes + i * 2); }
};

}  // namespace

// ---- the parser --------------------------------------------------------------

// Collects one field's units and stores finished fields into the table.
struct text_table_parser {
    template <typename Unit>
    struct cell_buffer {
        explicit cell_buffer(isl_allocator* a) : allocator(a) {}
        ~cell_buffer() {
            if (data != local) {
                allocator->free(data);
            }
        }
        cell_buffer(const cell_buffer&) = delete;
        cell_buffer& operator=(const cell_buffer&) = delete;

        // False when the field outgrows the memory there is.
        bool push(u32 unit) {
            if (length + 1 >= capacity && !grow()) {
                return false;
            }
            data[length++] = static_cast<Unit>(unit);
            high |= unit >= 0x80;
            return true;
        }
        bool grow() {
            const std::size_t more = capacity * 2;
            Unit* bigger = static_cast<Unit*>(allocator->allocate(more * sizeof(Unit), 16));
            if (bigger == nullptr) {
                return false;
            }
            std::memcpy(bigger, data, length * sizeof(Unit));
            if (data != local) {
                allocator->free(data);
            }
            data = bigger;
            capacity = more;
            return true;
        }
        void clear() {
            length = 0;
            high = false;
        }

        isl_allocator* allocator;
        Unit local[k_cell_buffer_units];
        Unit* data = local;
        std::size_t capacity = k_cell_buffer_units;
        std::size_t length = 0;
        bool high = false;  // a unit of 0x80 or more was added
    };

    // The field's length in UTF-16 units (the field is terminated here).
    template <typename Unit>
    static std::size_t field_units(cell_buffer<Unit>& field, u32 code) {
        field.data[field.length] = 0;
        if constexpr (sizeof(Unit) == 2) {
            return field.length;
        } else {
            if (!field.high || code == k_text_table_latin1) {
                return field.length;
            }
            const char* text = reinterpret_cast<const char*>(field.data);
            return (code == k_text_table_utf8 ? utf8_to_utf16 : sjis_to_utf16)(nullptr, 0, text);
        }
    }

    // Writes the field's `units` units and a terminator to `out`.
    template <typename Unit>
    static void field_write(const cell_buffer<Unit>& field, u32 code, char16_t* out,
                            std::size_t units) {
        if constexpr (sizeof(Unit) == 2) {
            std::memcpy(out, field.data, units * sizeof(char16_t));
            out[units] = 0;
        } else {
            const char* text = reinterpret_cast<const char*>(field.data);
            if (!field.high || code == k_text_table_latin1) {
                // Plain ASCII reads the same in every byte encoding.
                for (std::size_t i = 0; i < units; ++i) {
                    out[i] = static_cast<u8>(text[i]);
                }
                out[units] = 0;
            } else {
                out[0] = 0;
                (code == k_text_table_utf8 ? utf8_to_utf16 : sjis_to_utf16)(out, units + 1, text);
            }
        }
    }

    // Stores the field at (column, row). A position not yet taken gets one
    // block holding the cell and its text.
    template <typename Unit>
    static bool store(text_table& table, cell_buffer<Unit>& field, u32 column, u32 row, u32 code,
                      bool fresh) {
        const std::size_t units = field_units(field, code);
        text_table_cell* cell = fresh ? nullptr : table.find_cell(column, row);
        bool ok = true;
        if (cell == nullptr) {
            cell = table.add_cell(column, row, (units + 1) * sizeof(char16_t));
            if (cell != nullptr) {
                cell->text = inline_text(*cell);
                field_write(field, code, cell->text, units);
            } else {
                ok = false;
            }
        } else {
            char16_t* text = alloc_units(table.allocator_, units + 1);
            if (text != nullptr) {
                field_write(field, code, text, units);
                free_text(table.allocator_, *cell);
                cell->text = text;
            } else {
                ok = false;
            }
        }
        field.clear();
        return ok;
    }

    // Units [begin, end) of `read`, or up to the first zero unit.
    template <typename Unit, typename Read>
    static result run(text_table& table, Read read, std::size_t begin, std::size_t end, bool csv,
                      u32 code) {
        // In a table that was empty, every field lands on a position not yet taken.
        const bool fresh = table.by_column_ == nullptr;
        cell_buffer<Unit> field(table.allocator_);
        bool quoting = false;
        u32 column = 0;
        u32 row = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const u32 c = read(i);
            bool ok = true;
            switch (c) {
                case 0:
                    return k_ok;
                case '"':
                    if (quoting && i + 1 < end && read(i + 1) == '"') {
                        ok = field.push('"');
                        ++i;
                    } else {
                        quoting = !quoting;
                    }
                    break;
                case '\r':
                    break;
                case '\n':
                    if (quoting) {
                        ok = field.push(c);
                    } else {
                        ok = store(table, field, column, row, code, fresh);
                        column = 0;
                        row = next_index(row);
                    }
                    break;
                case '\t':
                    if (!csv) {
                        ok = store(table, field, column, row, code, fresh);
                        column = next_index(column);
                    }
                    break;
                case ',':
                    if (csv && !quoting) {
                        ok = store(table, field, column, row, code, fresh);
                        column = next_index(column);
                    } else {
                        ok = field.push(c);
                    }
                    break;
                default:
                    ok = field.push(c);
                    break;
            }
            if (!ok) {
                return k_fail;
            }
        }
        return k_ok;
    }

    static result bytes(text_table& table, const void* text, std::size_t begin, std::size_t end,
                        bool csv, u32 code) {
        return run<char>(table, byte_reader{static_cast<const u8*>(text)}, begin, end, csv, code);
    }
    static result units(text_table& table, const void* text, std::size_t begin, std::size_t end,
                        bool csv) {
        return run<char16_t>(table, utf16_reader{static_cast<const u8*>(text)}, begin, end, csv,
                             k_text_table_utf16);
    }
};

namespace {

bool has_utf8_mark(const u8* b, std::size_t size) {
    return size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
}
bool has_utf16_mark(const u8* b, std::size_t size) {
    return size >= 2 && b[0] == 0xFF && b[1] == 0xFE;
}

}  // namespace

result text_table::parse(const void* buffer, std::size_t size, u32 flags) {
    if (buffer == nullptr) {
        size = 0;
    }
    const u8* b = static_cast<const u8*>(buffer);
    flags_ = flags;
    u32 code = flags & k_text_table_encoding_mask;
    if (code == 0) {
        if (size > 2 && has_utf16_mark(b, size)) {
            code = k_text_table_utf16;
        } else if (size > 3 && has_utf8_mark(b, size)) {
            code = k_text_table_utf8;
        } else {
            code = k_text_table_sjis;
        }
        flags_ |= code;
    }
    const bool csv = (flags & k_text_table_csv) != 0;
    switch (code) {
        case k_text_table_latin1:
            return text_table_parser::bytes(*this, b, 0, size, csv, k_text_table_latin1);
        case k_text_table_utf16:
            if (!has_utf16_mark(b, size)) {
                return k_fail;
            }
            // A last odd byte is no whole unit and is not read.
            return text_table_parser::units(*this, b, 1, size / 2, csv);
        case k_text_table_utf8:
            if (!has_utf8_mark(b, size)) {
                return k_fail;
            }
            return text_table_parser::bytes(*this, b, 3, size, csv, k_text_table_utf8);
        default:
            return text_table_parser::bytes(*this, b, 0, size, csv, k_text_table_sjis);
    }
}

namespace {

std::size_t narrow_length(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

}  // namespace

result text_table::parse_tab_latin1(const char* text) {
    return text_table_parser::bytes(*this, text, 0, narrow_length(text), false,
                                    k_text_table_latin1);
}
result text_table::parse_csv_latin1(const char* text) {
    return text_table_parser::bytes(*this, text, 0, narrow_length(text), true, k_text_table_latin1);
}
result text_table::parse_tab_sjis(const char* text) {
    return text_table_parser::bytes(*this, text, 0, narrow_length(text), false, k_text_table_sjis);
}
result text_table::parse_csv_sjis(const char* text) {
    return text_table_parser::bytes(*this, text, 0, narrow_length(text), true, k_text_table_sjis);
}
result text_table::parse_tab_utf8(const char* text) {
    const std::size_t n = narrow_length(text);
    if (!has_utf8_mark(reinterpret_cast<const u8*>(text), n)) {
        return k_fail;
    }
    return text_table_parser::bytes(*this, text, 3, n, false, k_text_table_utf8);
}
result text_table::parse_csv_utf8(const char* text) {
    const std::size_t n = narrow_length(text);
    if (!has_utf8_mark(reinterpret_cast<const u8*>(text), n)) {
        return k_fail;
    }
    return text_table_parser::bytes(*this, text, 3, n, true, k_text_table_utf8);
}
result text_table::parse_tab_utf16(const char16_t* text) {
    if (text == nullptr || text[0] != 0xFEFF) {
        return k_fail;
    }
    return text_table_parser::units(*this, text, 1, wide_length(text), false);
}
result text_table::parse_csv_utf16(const char16_t* text) {
    if (text == nullptr || text[0] != 0xFEFF) {
        return k_fail;
    }
    return text_table_parser::units(*this, text, 1, wide_length(text), true);
}

// ---- life ----------------------------------------------------------------------

text_table* text_table::create(isl_allocator* allocator) {
    isl_allocator* table_allocator = context().default_allocator;
    void* memory = table_allocator->allocate(sizeof(text_table), k_cell_align);
    if (memory == nullptr) {
        return nullptr;
    }
    text_table* table = new (memory) text_table();
    table->allocator_ = allocator != nullptr ? allocator : table_allocator;
    return table;
}

text_table* text_table::create_from_file(const char* path, u32 flags, isl_allocator* allocator) {
    text_table* table = create(allocator);
    if (table == nullptr) {
        return nullptr;
    }
    if (failed(table->load(path, flags))) {
        table->release();
        return nullptr;
    }
    return table;
}

result text_table::load(const char* path, u32 flags) {
    whole_file file;
    if (!whole_file_load(file, path, allocator_)) {
        return k_fail;
    }
    const result parsed = parse(file.data, file.size, flags);
    whole_file_release(file);
    return parsed;
}

u32 text_table::add_ref() { return ++references_; }

u32 text_table::release() {
    if (--references_ != 0) {
        return references_;
    }
    free_cells();
    this->~text_table();
    context().default_allocator->free(this);
    return 0;
}

void text_table::free_cells() {
    // In-order walk of one tree, freeing each cell once the walk has moved past
    // it (the step reads only the current node, unvisited nodes below it and
    // the directions on the path); the other tree's links go with the cells.
    // Row order is the order a parse made the cells in, so memory is visited
    // in order.
    text_table_row_tree::iterator it = text_table_row_tree::first(by_row_);
    while (it) {
        text_table_cell* cell = it.current;
        text_table_row_tree::next(it);
        free_text(allocator_, *cell);
        cell->~text_table_cell();
        allocator_->free(cell);
    }
    by_column_ = nullptr;
    by_row_ = nullptr;
    cell_count_ = 0;
}

u64 text_table::row_count() const {
    avl_hook* root = by_row_;
    const auto it = text_table_row_tree::last(root);
    return it ? static_cast<u64>(it->row) + 1 : 0;
}

u64 text_table::column_count() const {
    avl_hook* root = by_column_;
    const auto it = text_table_column_tree::last(root);
    return it ? static_cast<u64>(it->column) + 1 : 0;
}

// ---- cells -----------------------------------------------------------------------

text_table_cell* text_table::find_cell(u32 column, u32 row) const {
    return text_table_column_tree::find(by_column_, static_cast<u64>(column) << 32 | row);
}

text_table_cell* text_table::add_cell(u32 column, u32 row) { return add_cell(column, row, 0); }

text_table_cell* text_table::add_cell(u32 column, u32 row, std::size_t text_room) {
    void* memory = allocator_->allocate(sizeof(text_table_cell) + text_room, k_cell_align);
    if (memory == nullptr) {
        return nullptr;
    }
    text_table_cell* cell = new (memory) text_table_cell();
    cell->row = row;
    cell->column = column;
    cell->owner = this;
    if (!text_table_column_tree::insert(by_column_, cell)) {
        cell->~text_table_cell();
        allocator_->free(memory);
        return nullptr;
    }
    if (!text_table_row_tree::insert(by_row_, cell)) {
        text_table_column_tree::remove(by_column_, cell);
        cell->~text_table_cell();
        allocator_->free(memory);
        return nullptr;
    }
    ++cell_count_;
    return cell;
}

text_table_cell* text_table::get_cell(u32 column, u32 row) {
    text_table_cell* cell = find_cell(column, row);
    return cell != nullptr ? cell : add_cell(column, row);
}

void text_table::remove_cell(text_table_cell* cell) {
    if (cell == nullptr || cell->owner != this) {
        return;
    }
    if (!text_table_column_tree::remove(by_column_, cell)) {
        return;
    }
    text_table_row_tree::remove(by_row_, cell);
    --cell_count_;
    free_text(allocator_, *cell);
    cell->~text_table_cell();
    allocator_->free(cell);
}

bool text_table::remove_cell(u32 column, u32 row) {
    text_table_cell* cell = find_cell(column, row);
    if (cell == nullptr) {
        return false;
    }
    remove_cell(cell);
    return true;
}

s32 text_table::get_int(u32 column, u32 row) const {
    const text_table_cell* cell = find_cell(column, row);
    return cell != nullptr ? cell->get_int() : 0;
}

float text_table::get_float(u32 column, u32 row) const {
    const text_table_cell* cell = find_cell(column, row);
    return cell != nullptr ? cell->get_float() : 0.0f;
}

const char16_t* text_table::get_text(u32 column, u32 row) const {
    const text_table_cell* cell = find_cell(column, row);
    return cell != nullptr ? cell->get_text() : u"";
}

std::size_t text_table::copy_text(char16_t* buffer, std::size_t size_bytes, u32 column,
                                  u32 row) const {
    const text_table_cell* cell = find_cell(column, row);
    if (cell == nullptr) {
        if (buffer != nullptr && size_bytes >= sizeof(char16_t)) {
            buffer[0] = 0;
        }
        return 0;
    }
    return cell->copy_text(buffer, size_bytes);
}

std::size_t text_table::get_latin1(char* buffer, std::size_t capacity, u32 column, u32 row) const {
    const text_table_cell* cell = find_cell(column, row);
    return cell != nullptr ? cell->get_latin1(buffer, capacity) : empty_out(buffer, capacity);
}

std::size_t text_table::get_sjis(char* buffer, std::size_t capacity, u32 column, u32 row) const {
    const text_table_cell* cell = find_cell(column, row);
    return cell != nullptr ? cell->get_sjis(buffer, capacity) : empty_out(buffer, capacity);
}

std::size_t text_table::get_utf8(char* buffer, std::size_t capacity, u32 column, u32 row) const {
    const text_table_cell* cell = find_cell(column, row);
    return cell != nullptr ? cell->get_utf8(buffer, capacity) : empty_out(buffer, capacity);
}

namespace {

template <typename Set>
bool set_cell(text_table& table, u32 column, u32 row, bool remove, Set set) {
    if (remove) {
        table.remove_cell(column, row);
        return true;
    }
    const bool existed = table.find_cell(column, row) != nullptr;
    text_table_cell* cell = table.get_cell(column, row);
    if (cell == nullptr) {
        return false;
    }
    if (!set(*cell)) {
        if (!existed) {
            table.remove_cell(cell);
        }
        return false;
    }
    return true;
}

}  // namespace

bool text_table::set_latin1(const char* text, u32 column, u32 row) {
    return set_cell(*this, column, row, text == nullptr,
                    [text](text_table_cell& c) { return c.set_latin1(text); });
}
bool text_table::set_sjis(const char* text, u32 column, u32 row) {
    return set_cell(*this, column, row, text == nullptr,
                    [text](text_table_cell& c) { return c.set_sjis(text); });
}
bool text_table::set_utf8(const char* text, u32 column, u32 row) {
    return set_cell(*this, column, row, text == nullptr,
                    [text](text_table_cell& c) { return c.set_utf8(text); });
}
bool text_table::set_text(const char16_t* text, u32 column, u32 row) {
    return set_cell(*this, column, row, text == nullptr,
                    [text](text_table_cell& c) { return c.set_text(text); });
}

s64 text_table::find_in_row(const char16_t* text, u32 row, bool substring, u32 start_column) const {
    avl_hook* root = by_row_;
    const u64 from = static_cast<u64>(row) << 32 | start_column;
    for (auto it = text_table_row_tree::lower_bound(root, from); it && it->row == row;
         text_table_row_tree::next(it)) {
        if (text_matches(it->text, text, substring)) {
            return it->column;
        }
    }
    return -1;
}

s64 text_table::find_in_column(const char16_t* text, u32 column, bool substring,
                               u32 start_row) const {
    avl_hook* root = by_column_;
    const u64 from = static_cast<u64>(column) << 32 | start_row;
    for (auto it = text_table_column_tree::lower_bound(root, from); it && it->column == column;
         text_table_column_tree::next(it)) {
        if (text_matches(it->text, text, substring)) {
            return it->row;
        }
    }
    return -1;
}

namespace {

// The name in ASCII; its length.
std::size_t name_of(char (&out)[24], u32 column, u32 row) {
    if (column >= k_text_table_named_columns) {
        std::memcpy(out, "ERR", 4);
        return 3;
    }
    std::size_t n = 0;
    if (column >= 25) {
        out[n++] = static_cast<char>('A' + column / 25);
    }
    out[n++] = static_cast<char>('A' + column % 25);
    char digits[20];
    std::size_t d = 0;
    for (u64 number = static_cast<u64>(row) + 1; number != 0; number /= 10) {
        digits[d++] = static_cast<char>('0' + number % 10);
    }
    while (d != 0) {
        out[n++] = digits[--d];
    }
    out[n] = '\0';
    return n;
}

template <typename Char>
std::size_t name_out(Char* buffer, std::size_t capacity, u32 column, u32 row) {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    char name[24];
    std::size_t n = name_of(name, column, row);
    if (n > capacity - 1) {
        n = capacity - 1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = static_cast<Char>(name[i]);
    }
    buffer[n] = 0;
    return n;
}

}  // namespace

std::size_t text_table::cell_name(char* buffer, std::size_t capacity, u32 column, u32 row) {
    return name_out(buffer, capacity, column, row);
}

std::size_t text_table::cell_name(char16_t* buffer, std::size_t capacity, u32 column, u32 row) {
    return name_out(buffer, capacity, column, row);
}

// ---- the cell's own getters and setters ------------------------------------------

s32 text_table_cell::get_int() const { return wstr_to_int(get_text()); }

float text_table_cell::get_float() const { return wstr_to_float(get_text()); }

std::size_t text_table_cell::copy_text(char16_t* buffer, std::size_t size_bytes) const {
    if (buffer == nullptr || size_bytes < sizeof(char16_t)) {
        return 0;
    }
    const std::size_t room = size_bytes / sizeof(char16_t) - 1;
    const char16_t* source = get_text();
    std::size_t n = 0;
    while (n < room && source[n] != 0) {
        buffer[n] = source[n];
        ++n;
    }
    buffer[n] = 0;
    return n;
}

std::size_t text_table_cell::get_latin1(char* buffer, std::size_t capacity) const {
    return narrow_out(get_text(), utf16_to_latin1, buffer, capacity);
}
std::size_t text_table_cell::get_sjis(char* buffer, std::size_t capacity) const {
    return narrow_out(get_text(), utf16_to_sjis, buffer, capacity);
}
std::size_t text_table_cell::get_utf8(char* buffer, std::size_t capacity) const {
    return narrow_out(get_text(), utf16_to_utf8, buffer, capacity);
}

namespace {

bool replace_text(text_table_cell& cell, char16_t* fresh, bool wanted) {
    if (wanted && fresh == nullptr) {
        return false;
    }
    free_text(cell.owner->allocator(), cell);
    cell.text = fresh;
    return true;
}

}  // namespace

bool text_table_cell::set_text(const char16_t* value) {
    if (owner == nullptr) {
        return false;
    }
    char16_t* fresh =
        value != nullptr ? copy_wide(owner->allocator(), value, wide_length(value)) : nullptr;
    return replace_text(*this, fresh, value != nullptr);
}
bool text_table_cell::set_latin1(const char* value) {
    if (owner == nullptr) {
        return false;
    }
    char16_t* fresh =
        value != nullptr ? make_wide(owner->allocator(), latin1_to_utf16, value) : nullptr;
    return replace_text(*this, fresh, value != nullptr);
}
bool text_table_cell::set_sjis(const char* value) {
    if (owner == nullptr) {
        return false;
    }
    char16_t* fresh =
        value != nullptr ? make_wide(owner->allocator(), sjis_to_utf16, value) : nullptr;
    return replace_text(*this, fresh, value != nullptr);
}
bool text_table_cell::set_utf8(const char* value) {
    if (owner == nullptr) {
        return false;
    }
    char16_t* fresh =
        value != nullptr ? make_wide(owner->allocator(), utf8_to_utf16, value) : nullptr;
    return replace_text(*this, fresh, value != nullptr);
}

}  // namespace vmk
