// Keyed parameter tables (".tec"): the minigames' tuning grids. A file is a
// 16-byte prefix, then the table (its start is the base every string offset
// counts from): 3 reserved words, column count C, row count R, C column keys
// (four characters, the first in the most significant byte: "TYPE" =
// 0x54595045), C column types (not read), then R x C 32-bit cells row after
// row. A cell is an integer, a float's bits or a string offset from the base;
// 0xFFFFFFFF is the empty string. Files are little-endian as stored.
//
// The view checks what it is laid over: the keys, types and cells must lie
// inside the bytes given, or the view stays zero (no columns, no rows) and the
// file writes one refusal line. Every read is checked too: a column, row or
// key outside the table answers 0, 0.0 or "" (never null), and so does a
// string offset outside the table or a string without its terminator inside
// it. Searches answer 0xFFFFFFFF when nothing matches, also for a zero view.
// Keys compare as whole 32-bit values; the first of two equal keys wins.
//
// Threads: the parse hook runs where CFileBase runs it; reads from the thread
// that owns the object. The view points into the loaded block and lives as
// long as the file object.
#pragma once

#include "engine/core/types.h"
#include "engine/file/refusal.h"
#include "src/file/file_base.h"

inline constexpr vmk::u32 TEC_PREFIX_BYTES = 16;
inline constexpr vmk::u32 TEC_HEADER_BYTES = 20;
inline constexpr vmk::u32 TEC_EMPTY_STRING = 0xFFFFFFFFu;
inline constexpr vmk::u32 TEC_NOT_FOUND = 0xFFFFFFFFu;

struct TecView {
    const vmk::u8* base = nullptr;  // the table start; string offsets count from here
    vmk::u32 bytes = 0;             // bytes of the table from `base`
    vmk::u32 column_count = 0;
    vmk::u32 row_count = 0;
    const vmk::u32* keys = nullptr;
    const vmk::u32* types = nullptr;
    const vmk::u32* cells = nullptr;

    // Lays the view over a native-order table of `bytes` bytes at `table`
    // (4-byte aligned). False, with the view zeroed and `*why` (when given)
    // naming the failed check, when the keys, types and cells do not fit.
    bool Init(const void* table, vmk::u32 bytes, vmk::refusal* why = nullptr);
    void Clear() { *this = TecView{}; }

    // Cell reads by column index; 0 / 0.0 / "" outside the table.
    float GetFloat(vmk::u32 column, vmk::u32 row) const;
    vmk::s32 GetInt(vmk::u32 column, vmk::u32 row) const;
    vmk::u32 GetUInt(vmk::u32 column, vmk::u32 row) const;
    const char* GetString(vmk::u32 column, vmk::u32 row) const;

    // The first column whose key is `key`, or TEC_NOT_FOUND.
    vmk::u32 FindColumn(vmk::u32 key) const;
    float GetFloatByKey(vmk::u32 key, vmk::u32 row) const;
    vmk::s32 GetIntByKey(vmk::u32 key, vmk::u32 row) const;
    const char* GetStringByKey(vmk::u32 key, vmk::u32 row) const;

    // The first row whose string cell of the column equals `text`, or
    // TEC_NOT_FOUND (no such row, no rows, no such column or key, null text).
    vmk::u32 FindRowByString(vmk::u32 column, const char* text) const;
    vmk::u32 FindRowByKeyString(vmk::u32 key, const char* text) const;

    // Brings a big-endian table of `bytes` bytes at `table` into native
    // order in place: the five header words, then the keys, types and cells.
    // False, changing nothing, when those do not fit the bytes.
    static bool SwapTable(void* table, vmk::u32 bytes);

private:
    bool Has(vmk::u32 column, vmk::u32 row) const {
        return column < column_count && row < row_count;
    }
    vmk::u32 Cell(vmk::u32 column, vmk::u32 row) const;
};

class CFileTec : public CFileBase {
public:
    CFileTec(const char* path, int heap, int mode);
    ~CFileTec() override;
    // A new table file (global operator new), or null.
    static CFileTec* Create(const char* path, int heap, int mode);

    // Lays the view over the loaded table; a table that does not fit its
    // file keeps the zero view and writes one refusal line.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    TecView view;
};
