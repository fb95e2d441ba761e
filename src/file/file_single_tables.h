// Column tables of single features:
//   data/boot/environment.bin       CFileEnvironment   current environment preset
//   data/boot/effect_low_list.bin   CFileEffectLowList low-detail effect substitutes
//   data/pause/extra.bin            CFileExtra         extra-content gallery
//   data/pause/darts_customize.bin  CFileDartsCustomize darts parts
//   data/stay/EncountTable_N.bin    CFileEncountTable  encounters (read by cells)
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

class CFileEnvironment : public CFileCsv {
public:
    CFileEnvironment(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    // The last stored list of the condition column that holds; -1 when none.
    vmk::s32 FindLastTrueRow(vmk::u32 column) const;
    // Column 1, resp. 2, of that row or the nearest row above with text; null
    // without a scenario state or an applying row.
    const char* GetCurrentName() const;
    const char* GetCurrentSetting() const;
};

struct effect_pair {
    vmk::s32 full;
    vmk::s32 low;
};

class CFileEffectLowList : public CFileCsv {
public:
    CFileEffectLowList(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    ~CFileEffectLowList() override;
    // Slot 6: builds the pairs, then frees the table (only the pairs remain).
    void OnTableLoaded() override;

    // Low-detail id of the first pair of `id`; -1 when none.
    vmk::s32 GetLowEffect(vmk::s32 id) const;

    effect_pair* effect_pairs = nullptr;
    vmk::u32 pair_count = 0;
};

inline constexpr vmk::u32 k_extra_first_picture = 3;
inline constexpr vmk::u32 k_extra_max_pictures = 9;  // columns 3 to 11

class CFileExtra : public CFileCsv {
public:
    CFileExtra(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    ~CFileExtra() override;
    // Slot 6: counts each row's pictures.
    void OnTableLoaded() override;

    // Text of column 0 to 6, "" for an empty cell.
    const char* GetText(vmk::u32 column, vmk::u32 row) const;
    // Picture k of the row (column 3 + k), or "".
    const char* GetPicture(vmk::u32 row, vmk::u32 k) const;
    // 0 for a row past the counted rows.
    vmk::u32 GetPictureCount(vmk::u32 row) const;

    vmk::u32* picture_counts = nullptr;
    vmk::u32 counted_rows = 0;
};

inline constexpr vmk::u32 k_darts_parts = 16;
inline constexpr vmk::u32 k_darts_lists = 2;

struct darts_part {
    vmk::u16 value;       // column 1
    vmk::s32 numbers[4];  // columns 2 to 5
    const char* text;     // column 6
};

struct darts_list {
    vmk::u32 count;
    darts_part parts[k_darts_parts];
};

class CFileDartsCustomize : public CFileCsv {
public:
    CFileDartsCustomize(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    // Slot 6: list 0 takes the parts of category "矢パーツ", list 1 the
    // others; a row without a category joins the list of the row above.
    // Parts past a list's 16 are ignored.
    void OnTableLoaded() override;

    darts_list lists[k_darts_lists] = {};
};

class CFileEncountTable : public CFileCsv {
public:
    CFileEncountTable(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}
};
