#include "src/file/file_csv.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <tmmintrin.h>

#include "engine/core/bytes.h"
#include "engine/file/refusal.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::byte_swap;
using vmk::load_u16;
using vmk::load_u32;
using vmk::s32;
using vmk::store_u16;
using vmk::store_u32;
using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_alloc_tag = "src\\file\\file_csv";
constexpr u32 k_max_table_bytes = 0x7FFFFFFFu;  // offsets are signed 32-bit

bool is_dense(u32 type) {
    return type == k_csv_dense_text || type == k_csv_dense_text_b || type == k_csv_stage;
}
bool is_pooled(u32 type) { return type == k_csv_pooled_text || type == k_csv_pooled_text_b; }
bool is_sparse(u32 type) { return type == k_csv_sparse_text || type == k_csv_sparse_text_b; }
bool is_word(u32 type) {
    return type == k_csv_int6 || type == k_csv_pair || type == k_csv_int || type == k_csv_int11;
}

// After the first `n` strings of [p, end), or null when one of them is not
// terminated inside.
const u8* skip_strings(const u8* p, const u8* end, u64 n) {
    for (; n > 0; --n) {
        if (p >= end) {
            return nullptr;
        }
        const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
        if (nul == nullptr) {
            return nullptr;
        }
        p = static_cast<const u8*>(nul) + 1;
    }
    return p;
}

// The string at p when it is terminated before `end`, else null.
const char* terminated(const u8* p, const u8* end) {
    if (p == nullptr || p >= end ||
        std::memchr(p, 0, static_cast<std::size_t>(end - p)) == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(p);
}

const char* text_or_null(const char* s) { return s != nullptr && s[0] != '\0' ? s : nullptr; }

const csv_column* descriptor(const csv_table* table, u32 column) {
    return reinterpret_cast<const csv_column*>(reinterpret_cast<const u8*>(table) +
                                               k_csv_header_bytes +
                                               u64{k_csv_descriptor_bytes} * column);
}

// Byte-reverses `count` 32-bit words from p, four at a time.
void swap_words(u8* p, u32 count) {
    const __m128i reverse = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    u32 i = 0;
    for (; i + 4 <= count; i += 4, p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, reverse));
    }
    for (; i < count; ++i, p += 4) {
        store_u32(p, byte_swap(load_u32(p)));
    }
}

// Swaps the words of a big-endian condition column up to its `count`-th end
// word; false when the column holds fewer.
bool swap_lists(u8* p, u8* const end, u32 count) {
    u32 ends = 0;
    // Four words at a time while the last end word is not among them; the end
    // word reads the same in either order.
    const __m128i reverse = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m128i all_ones = _mm_set1_epi32(-1);
    while (ends < count && end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, all_ones)));
        const u32 found = static_cast<u32>(__builtin_popcount(static_cast<unsigned>(mask)));
        if (count - ends <= found) {
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, reverse));
        ends += found;
        p += 16;
    }
    for (; ends < count; p += 4) {
        if (end - p < 4) {
            return false;
        }
        const u32 word = byte_swap(load_u32(p));
        store_u32(p, word);
        if (word == k_csv_list_end) {
            ++ends;
        }
    }
    return true;
}

// Checks the cells of one column of the table at `base` and, for a swapped
// table, brings them into native order.
vmk::refusal prepare_cells(const u8* base, csv_column* column, bool swap) {
    u8* p = const_cast<u8*>(csv_column_data(column));
    const u64 start = static_cast<u64>(p - base);
    const auto at = [base](const u8* q) { return static_cast<u64>(q - base); };
    const u32 size = column->size;
    const u32 count = column->count;
    const u32 type = column->type;
    u8* const end = p + size;
    if (is_word(type)) {
        if (count > size / 4) {
            return {"a value column counts more values than its size holds", start};
        }
        if (swap) {
            swap_words(p, count);
        }
    } else if (is_sparse(type)) {
        for (u32 i = 0; i < count; ++i) {
            if (end - p < 2) {
                return {"a sparse text column counts more records than it holds", at(p)};
            }
            if (swap) {
                store_u16(p, byte_swap(load_u16(p)));
            }
            p += 2;
            const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
            if (nul == nullptr) {
                return {"a sparse text record runs past its column", at(p)};
            }
            p = static_cast<u8*>(const_cast<void*>(nul)) + 1;
        }
    } else if (type == k_csv_conditions) {
        // A native column may count more lists than it stores: the rows past
        // the stored lists read as having no conditions, and reads find each
        // list's end word inside the column themselves. A big-endian column is
        // swapped up to its counted last end word, which must lie inside it.
        if (swap && !swap_lists(p, end, count)) {
            return {"a big-endian condition column counts more lists than it holds", start};
        }
    } else if (is_pooled(type)) {
        if (skip_strings(p, end, count) == nullptr) {
            return {"a text pool counts more strings than its column holds", start};
        }
    }
    return {};
}

}  // namespace

vmk::result csv_prepare(void* data, u32 size, const char** reason, const char* name) {
    auto fail = [=](const char* why, u64 offset = 0) {
        if (reason != nullptr) {
            *reason = why;
        }
        vmk::report_refusal(k_csv_what, {why, offset}, size, name, data);
        return vmk::k_fail;
    };
    if (data == nullptr) {
        return fail("no data");
    }
    if (reinterpret_cast<std::uintptr_t>(data) % 4 != 0) {
        return fail("the block is not 4-byte aligned");
    }
    if (size < k_csv_header_bytes) {
        return fail("the table is shorter than its header");
    }
    if (size > k_max_table_bytes) {
        return fail("the table is larger than 2 GiB");
    }
    u8* const base = static_cast<u8*>(data);
    csv_table* const table = static_cast<csv_table*>(data);
    // Any first word but the native magic marks a big-endian table.
    const bool swap = table->magic != k_csv_magic;
    if (swap) {
        table->magic = byte_swap(table->magic);
        table->column_count = byte_swap(table->column_count);
        table->row_count = byte_swap(table->row_count);
    }
    const u64 first_data = k_csv_header_bytes + u64{k_csv_descriptor_bytes} * table->column_count;
    if (first_data > size) {
        return fail("the column descriptors run past the end of the table", k_csv_header_bytes);
    }
    // Every row of a table takes at least one byte of it; a larger count
    // would only send the row loops of the table classes through billions
    // of empty rows.
    if (table->row_count > size) {
        return fail("the row count exceeds what the table can hold",
                    offsetof(csv_table, row_count));
    }
    table->columns_offset = 4;

    // Descriptors and the layout: the columns follow one another.
    u64 position = first_data;
    for (u32 i = 0; i < table->column_count; ++i) {
        csv_column* const column = const_cast<csv_column*>(descriptor(table, i));
        if (swap) {
            column->type = byte_swap(column->type);
            column->count = byte_swap(column->count);
            column->size = byte_swap(column->size);
        }
        if (column->size > size - position) {
            return fail("column data run past the end of the table",
                        static_cast<u64>(reinterpret_cast<u8*>(&column->size) - base));
        }
        const u64 field = static_cast<u64>(reinterpret_cast<u8*>(&column->data_offset) - base);
        column->data_offset = static_cast<s32>(static_cast<std::int64_t>(position) -
                                               static_cast<std::int64_t>(field));
        position += column->size;
    }

    for (u32 i = 0; i < table->column_count; ++i) {
        const vmk::refusal why =
            prepare_cells(base, const_cast<csv_column*>(descriptor(table, i)), swap);
        if (why) {
            return fail(why.check, why.offset);
        }
    }
    return vmk::k_ok;
}

const csv_column* csv_column_at(const csv_table* table, u32 column) {
    if (table == nullptr || column >= table->column_count) {
        return nullptr;
    }
    return descriptor(table, column);
}

const u8* csv_column_data(const csv_column* column) {
    return reinterpret_cast<const u8*>(&column->data_offset) + column->data_offset;
}

const char* csv_read_string(const csv_table* table, u32 column, u32 row) {
    const csv_column* const c = csv_column_at(table, column);
    if (c == nullptr || row >= table->row_count) {
        return nullptr;
    }
    const u8* const start = csv_column_data(c);
    const u8* const end = start + c->size;
    const char* text = nullptr;
    if (is_dense(c->type)) {
        text = terminated(skip_strings(start, end, row), end);
    } else if (is_pooled(c->type)) {
        const u8* const indexes = skip_strings(start, end, c->count);
        if (indexes != nullptr && row < static_cast<u64>(end - indexes)) {
            const u32 index = indexes[row];
            if (index < c->count) {
                text = terminated(skip_strings(start, end, index), end);
            }
        }
    } else if (is_sparse(c->type)) {
        const u8* p = start;
        for (u32 i = 0; i < c->count && end - p >= 2; ++i) {
            const u32 number = load_u16(p);
            if (number >= row) {
                if (number == row) {
                    text = terminated(p + 2, end);
                }
                break;
            }
            p = skip_strings(p + 2, end, 1);
            if (p == nullptr) {
                break;
            }
        }
    }
    return text_or_null(text);
}

bool csv_read_word(const csv_table* table, u32 column, u32 row, u32 type, u32* value) {
    const csv_column* const c = csv_column_at(table, column);
    if (c == nullptr || c->type != type || row >= c->count) {
        return false;
    }
    *value = load_u32(csv_column_data(c) + u64{row} * 4);
    return true;
}

const u8* csv_find_list(const csv_table* table, u32 column, u32 row, bool* empty) {
    const csv_column* const c = csv_column_at(table, column);
    if (c == nullptr || c->type != k_csv_conditions) {
        return nullptr;
    }
    const u8* p = csv_column_data(c);
    *empty = true;
    if (row >= c->count) {
        return p;
    }
    const u8* const end = p + c->size;
    for (u32 passed = 0; passed < row && end - p >= 4; p += 4) {
        if (load_u32(p) == k_csv_list_end) {
            ++passed;
        }
    }
    // Only a list whose end word lies inside the column is stored: the
    // evaluators read a list up to its end word and never further.
    const u8* q = p;
    while (end - q >= 4 && load_u32(q) != k_csv_list_end) {
        q += 4;
    }
    *empty = end - q < 4 || q == p;
    return p;
}

// ---- CFileCsv ----------------------------------------------------------------

namespace {

struct condition {
    u32 group;
    u32 bit;
    u32 wanted;
};

condition decode(u32 word) { return {(word >> 16) & 0x7FFFu, word & 0xFFFFu, word >> 31}; }

u32 test(seq::service& flags, u32 word) {
    const condition c = decode(word);
    return flags.IsFlag(c.group, c.bit, c.wanted) != 0 ? 1u : 0u;
}

}  // namespace

CFileCsv::CFileCsv(const char* path, int heap_id, int file_mode, u8 cache)
    : CFileBase(path, heap_id, file_mode, 0, 0, 0, nullptr, 0, 0, 0, 0), cache_ready(cache) {}

CFileCsv::~CFileCsv() { FreeCache(); }

void CFileCsv::OnLoaded(u32 loaded_size, u8 loaded_status, u32 loaded_handle) {
    // A cache of an earlier load points into the old block.
    const bool want_cache = cache_ready != 0;
    FreeCache();
    table = nullptr;
    load_error = nullptr;
    if (data != nullptr && loaded_status == FILE_STATUS_OK) {
        if (csv_prepare(data, loaded_size, &load_error, path) == vmk::k_ok) {
            table = static_cast<csv_table*>(data);
            if (want_cache) {
                BuildCellCache();
            }
            OnTableLoaded();
            return;
        }
    } else if (data == nullptr && loaded_status == FILE_STATUS_OK) {
        load_error = "the file is empty";
        vmk::report_refusal(k_csv_what, {load_error, 0}, 0, path, nullptr);
    } else {
        load_error = "the file did not load";
    }
    // No cache can exist without a table.
    OnTableFailed(loaded_size, loaded_status, loaded_handle);
    table = nullptr;
}

void CFileCsv::OnTableFailed(u32, u8, u32) {}

bool CFileCsv::ByteSwap() {
    load_error = nullptr;
    return csv_prepare(data, size, &load_error, path) == vmk::k_ok;
}

const char* CFileCsv::GetString(u32 column, u32 row) const {
    if (cache_ready != 0) {
        if (column >= cache_columns || row >= cache_rows_) {
            return nullptr;
        }
        return cache[column][row];
    }
    return ReadStringCell(column, row);
}

const char* CFileCsv::ReadStringCell(u32 column, u32 row) const {
    return csv_read_string(table, column, row);
}

u32 CFileCsv::GetInt(u32 column, u32 row) const {
    u32 value = 0xFFFFFFFFu;
    csv_read_word(table, column, row, k_csv_int, &value);
    return value;
}

u32 CFileCsv::GetInt6(u32 column, u32 row) const {
    u32 value = 0xFFFFFFFFu;
    csv_read_word(table, column, row, k_csv_int6, &value);
    return value;
}

u32 CFileCsv::GetInt11(u32 column, u32 row) const {
    u32 value = 0;
    csv_read_word(table, column, row, k_csv_int11, &value);
    return value;
}

void CFileCsv::GetPair(u32 column, u32 row, u16* high, u16* low) const {
    u32 value = 0;
    if (!csv_read_word(table, column, row, k_csv_pair, &value)) {
        return;
    }
    if (high != nullptr) {
        *high = static_cast<u16>(value >> 16);
    }
    if (low != nullptr) {
        *low = static_cast<u16>(value);
    }
}

s32 CFileCsv::GetStageId(u32 column, u32 row) const {
    const csv_column* const c = csv_column_at(table, column);
    if (c == nullptr || c->type != k_csv_stage) {
        return -1;
    }
    const char* const text = GetString(column, row);
    if (text == nullptr) {
        return -1;
    }
    seq::service& names = seq::seam();
    for (u32 id = 0; id < seq::k_stage_name_count; ++id) {
        const char* const name = names.GetStageName(id);
        if (name != nullptr && std::strcmp(name, text) == 0) {
            return static_cast<s32>(id);
        }
    }
    return -1;
}

u32 CFileCsv::EvalCondition(u32 column, u32 row, u32 fallback) const {
    bool empty = true;
    const u8* p = csv_find_list(table, column, row, &empty);
    if (p == nullptr) {
        return 0;
    }
    if (empty) {
        return fallback;
    }
    seq::service& flags = seq::seam();
    u32 result = test(flags, load_u32(p));
    p += 4;
    // Every word read lies before the list's end word, which the load found
    // inside the column.
    for (u32 pairs = 0; pairs < k_csv_max_pairs; ++pairs, p += 8) {
        const u32 op = load_u32(p);
        if (op == k_csv_list_end) {
            break;
        }
        const u32 word = load_u32(p + 4);
        if (word == k_csv_list_end) {
            break;  // an operator without its condition ends the list
        }
        if (op == k_csv_op_and) {
            result = (result & test(flags, word));
        } else if (op == k_csv_op_or) {
            result = (result | test(flags, word));
        }
    }
    return result;
}

void CFileCsv::ApplyConditions(u32 column, u32 row, change_callback on_change) const {
    bool empty = true;
    const u8* p = csv_find_list(table, column, row, &empty);
    if (p == nullptr || empty) {
        return;
    }
    seq::service& flags = seq::seam();
    auto apply = [&flags, on_change](u32 word) {
        const condition c = decode(word);
        if (on_change != nullptr && flags.IsFlag(c.group, c.bit, c.wanted) == 0) {
            on_change(static_cast<s32>(c.group), static_cast<s32>(c.bit),
                      static_cast<s32>(c.wanted));
        }
        flags.SetFlag(c.group, c.bit, c.wanted);
    };
    apply(load_u32(p));
    p += 4;
    for (u32 applied = 0; applied < k_csv_max_pairs; ++applied, p += 8) {
        if (load_u32(p) == k_csv_list_end) {
            break;
        }
        const u32 word = load_u32(p + 4);
        if (word == k_csv_list_end) {
            break;
        }
        apply(word);
    }
}

void CFileCsv::GetFirstCondition(s32* group, s32* bit, u32 column, u32 row) const {
    if (group != nullptr) {
        *group = -1;
    }
    if (bit != nullptr) {
        *bit = -1;
    }
    bool empty = true;
    const u8* const p = csv_find_list(table, column, row, &empty);
    if (p == nullptr || empty) {
        return;
    }
    const condition c = decode(load_u32(p));
    if (group != nullptr) {
        *group = static_cast<s32>(c.group);
    }
    if (bit != nullptr) {
        *bit = static_cast<s32>(c.bit);
    }
}

namespace {

// Entries of the cache of one text column, as ReadStringCell answers them,
// filled in one pass over the column.
void fill_text_column(const csv_column* c, u32 rows, const char** out) {
    const u8* const start = csv_column_data(c);
    const u8* const end = start + c->size;
    if (is_dense(c->type)) {
        const u8* p = start;
        for (u32 r = 0; r < rows && p != nullptr; ++r) {
            out[r] = text_or_null(terminated(p, end));
            p = skip_strings(p, end, 1);
        }
    } else if (is_pooled(c->type)) {
        const char* pool[256] = {};
        const u8* p = start;
        for (u32 i = 0; i < c->count && p != nullptr; ++i) {
            if (i < 256) {
                pool[i] = text_or_null(terminated(p, end));
            }
            p = skip_strings(p, end, 1);
        }
        if (p == nullptr) {
            return;
        }
        const u64 stored = static_cast<u64>(end - p);
        for (u32 r = 0; r < rows && r < stored; ++r) {
            const u32 index = p[r];
            out[r] = index < c->count ? pool[index] : nullptr;
        }
    } else if (is_sparse(c->type)) {
        // Row r reads the first record numbered r or above; rows below
        // `decided` already have theirs.
        u64 decided = 0;
        const u8* p = start;
        for (u32 i = 0; i < c->count && end - p >= 2; ++i) {
            const u32 number = load_u16(p);
            if (number >= decided) {
                if (number < rows) {
                    out[number] = text_or_null(terminated(p + 2, end));
                }
                decided = u64{number} + 1;
            }
            p = skip_strings(p + 2, end, 1);
            if (p == nullptr) {
                break;
            }
        }
    }
}

}  // namespace

void CFileCsv::BuildCellCache() {
    if (cache_ready != 0 || table == nullptr) {
        return;
    }
    const u32 columns = table->column_count;
    const u32 rows = table->row_count;
    mem_push_heap(heap, 0, mode);
    const char*** outer = nullptr;
    bool complete = true;
    if (columns > 0) {
        outer = static_cast<const char***>(
            mem_alloc(sizeof(const char**) * std::size_t{columns}, k_alloc_tag, 200));
        complete = outer != nullptr;
        if (outer != nullptr) {
            std::memset(outer, 0, sizeof(const char**) * std::size_t{columns});
        }
    }
    for (u32 column = 0; complete && column < columns && rows > 0; ++column) {
        const std::size_t bytes = sizeof(const char*) * std::size_t{rows};
        const char** entries = static_cast<const char**>(mem_alloc(bytes, k_alloc_tag, 203));
        if (entries == nullptr) {
            complete = false;
            break;
        }
        std::memset(entries, 0, bytes);
        fill_text_column(descriptor(table, column), rows, entries);
        outer[column] = entries;
    }
    mem_pop_heap();
    cache = outer;
    cache_columns = columns;
    cache_rows_ = rows;
    if (!complete) {
        FreeCache();  // reads stay uncached
        return;
    }
    cache_ready = 1;
}

void CFileCsv::ReleaseCellCache() {
    if (cache_ready != 0) {
        FreeCache();
    }
}

void CFileCsv::FreeCache() {
    if (cache != nullptr) {
        for (u32 column = 0; column < cache_columns; ++column) {
            mem_free(cache[column]);
        }
        mem_free(cache);
    }
    cache = nullptr;
    cache_columns = 0;
    cache_rows_ = 0;
    cache_ready = 0;
}
