#include "src/file/file_tec.h"

#include <cstring>
#include <new>

#include "engine/core/bytes.h"

using vmk::s32;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_tec_what = "tec: parameter table";

// Words of the table before the cells: 5 header words, keys and types.
u64 table_words(u64 columns, u64 rows) { return 5 + columns * (rows + 2); }

bool fits(u32 bytes, u32 columns, u32 rows) { return table_words(columns, rows) * 4 <= bytes; }

}  // namespace

bool TecView::Init(const void* table, u32 table_bytes, vmk::refusal* why) {
    Clear();
    const auto* b = static_cast<const u8*>(table);
    auto refuse = [why](const char* check, u32 at) {
        if (why != nullptr) {
            *why = {check, at};
        }
        return false;
    };
    if (b == nullptr || table_bytes < TEC_HEADER_BYTES) {
        return refuse("shorter than the header", 0);
    }
    const u32 columns = vmk::load_u32(b + 12);
    const u32 rows = vmk::load_u32(b + 16);
    if (!fits(table_bytes, columns, rows)) {
        return refuse("cells past the end", 12);
    }
    base = b;
    bytes = table_bytes;
    column_count = columns;
    row_count = rows;
    keys = reinterpret_cast<const u32*>(b + TEC_HEADER_BYTES);
    types = keys + columns;
    cells = types + columns;
    return true;
}

u32 TecView::Cell(u32 column, u32 row) const {
    return Has(column, row) ? cells[column + u64{row} * column_count] : 0;
}

float TecView::GetFloat(u32 column, u32 row) const {
    const u32 w = Cell(column, row);
    float f = 0.0f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

s32 TecView::GetInt(u32 column, u32 row) const { return static_cast<s32>(Cell(column, row)); }

u32 TecView::GetUInt(u32 column, u32 row) const { return Cell(column, row); }

const char* TecView::GetString(u32 column, u32 row) const {
    if (!Has(column, row)) {
        return "";
    }
    const u32 at = Cell(column, row);
    if (at == TEC_EMPTY_STRING || at >= bytes) {
        return "";
    }
    const char* text = reinterpret_cast<const char*>(base + at);
    return std::memchr(text, 0, bytes - at) != nullptr ? text : "";
}

u32 TecView::FindColumn(u32 key) const {
    for (u32 c = 0; c < column_count; ++c) {
        if (keys[c] == key) {
            return c;
        }
    }
    return TEC_NOT_FOUND;
}

float TecView::GetFloatByKey(u32 key, u32 row) const { return GetFloat(FindColumn(key), row); }

s32 TecView::GetIntByKey(u32 key, u32 row) const { return GetInt(FindColumn(key), row); }

const char* TecView::GetStringByKey(u32 key, u32 row) const {
    return GetString(FindColumn(key), row);
}

u32 TecView::FindRowByString(u32 column, const char* text) const {
    if (text == nullptr || column >= column_count) {
        return TEC_NOT_FOUND;
    }
    for (u32 r = 0; r < row_count; ++r) {
        if (std::strcmp(GetString(column, r), text) == 0) {
            return r;
        }
    }
    return TEC_NOT_FOUND;
}

u32 TecView::FindRowByKeyString(u32 key, const char* text) const {
    return FindRowByString(FindColumn(key), text);
}

bool TecView::SwapTable(void* table, u32 table_bytes) {
    auto* b = static_cast<u8*>(table);
    if (b == nullptr || table_bytes < TEC_HEADER_BYTES) {
        return false;
    }
    const u32 columns = vmk::load_be32(b + 12);
    const u32 rows = vmk::load_be32(b + 16);
    if (!fits(table_bytes, columns, rows)) {
        return false;
    }
    const u64 words = table_words(columns, rows);
    for (u64 i = 0; i < words; ++i) {
        vmk::store_u32(b + 4 * i, vmk::load_be32(b + 4 * i));
    }
    return true;
}

CFileTec::CFileTec(const char* file_path, int heap_id, int file_mode)
    : CFileBase(file_path, heap_id, file_mode) {}

CFileTec::~CFileTec() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

CFileTec* CFileTec::Create(const char* file_path, int heap_id, int file_mode) {
    return new (std::nothrow) CFileTec(file_path, heap_id, file_mode);
}

void CFileTec::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    view.Clear();
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    vmk::refusal why{"shorter than the prefix", 0};
    if (loaded_size < TEC_PREFIX_BYTES || !view.Init(static_cast<u8*>(data) + TEC_PREFIX_BYTES,
                                                     loaded_size - TEC_PREFIX_BYTES, &why)) {
        if (loaded_size >= TEC_PREFIX_BYTES) {
            why.offset += TEC_PREFIX_BYTES;
        }
        vmk::report_refusal(k_tec_what, why, loaded_size, path, data);
    }
}
