// The item table, data/boot/item.bin: a column table with one row per item.
//
// Columns read here: 8 display texts (rows 1384-1390 are templates filled
// with one of the player's values), 12 marks the rows of the indexed set,
// 21 the item's icon name, 22 its restaurant picture name (both without
// folder and extension).
//
// - FormatText(8, 1384..1390) takes the player's value of the row's kind
//   (the story seam's chara_stat), writes it with FormatAmount and puts it
//   into the cell's template, in the row's own 256-byte buffer: the text
//   stays valid until the next call for the same row. A template is used
//   only when its one conversion is "%s" (besides "%%"); a cell with any
//   other conversion is returned as it stands. Results longer than the
//   buffer are cut. Any other cell is returned as GetString gives it.
// - The icon and picture paths are written into the caller's buffer of
//   k_item_path_bytes bytes (cut to fit, always terminated).
// - The row index: k_item_index_rows 16-bit entries built when the table
//   loads; entry r is the number of rows before r with a column-12 cell, or
//   0xFFFF when row r has none. Rows past the index, and every row while
//   there is no index, answer 0xFFFF.
//
// Threads: the load hook runs where CFileBase runs OnLoaded; the readers
// belong to one thread (FormatText's buffers are the object's).
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "src/file/file_csv.h"

inline constexpr vmk::u32 k_item_text_column = 8;
inline constexpr vmk::u32 k_item_index_column = 12;
inline constexpr vmk::u32 k_item_icon_column = 21;
inline constexpr vmk::u32 k_item_picture_column = 22;
inline constexpr vmk::u32 k_item_first_special_row = 1384;
inline constexpr vmk::u32 k_item_special_rows = 7;
inline constexpr vmk::u32 k_item_special_bytes = 256;
inline constexpr vmk::u32 k_item_index_rows = 1584;
inline constexpr vmk::u16 k_item_no_index = 0xFFFF;
// Size of the path buffers callers give.
inline constexpr std::size_t k_item_path_bytes = 260;

// The abstract item-table base: a column table whose load hook is its own.
class CFileItemBase : public CFileCsv {
public:
    CFileItemBase(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
};

class CFileItem : public CFileItemBase {
public:
    explicit CFileItem(const char* path = "data/boot/item.bin", int heap = 2,
                       int mode = FILE_MODE_READ_HIGH);
    ~CFileItem() override;

    // Slot 6: BuildIndex.
    void OnTableLoaded() override { BuildIndex(); }
    void BuildIndex();

    const char* FormatText(vmk::u32 column, vmk::u32 row);

    // "data/pause/item/<column 21>.dds" (or ".../default.dds" when the cell
    // is missing or empty) into `out`; GetIconPath answers the name after
    // the folder, GetIconFullPath the whole path.
    const char* GetIconPath(char* out, vmk::u32 row) const;
    const char* GetIconFullPath(char* out, vmk::u32 row) const;
    vmk::u32 HasIcon(vmk::u32 row) const;
    // "data/pause/picture/restaurant/<column 22>.dds", or
    // ".../2d_qv_eat_dummy.dds"; the name after the folder, or the whole path.
    const char* GetPicturePath(char* out, vmk::u32 row) const;
    const char* GetPictureFullPath(char* out, vmk::u32 row) const;

    vmk::u16 GetIndex(vmk::u32 row) const;

    // The value kind of each special row (1384 first).
    static vmk::u32 SpecialKind(vmk::u32 special);

    // Fields, in order (after those of CFileCsv).
    vmk::u16* row_index = nullptr;  // heap 2; null until loaded

private:
    char special_[k_item_special_rows][k_item_special_bytes]{};
};

// Whether `text` may take one text argument: its only conversion is "%s"
// ("%%" aside).
bool item_template_takes_one_text(const char* text);
