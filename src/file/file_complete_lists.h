// The masters' and arena completion lists: category lists built like the
// heat-action list (same category collection, at most 32 categories of names
// shorter than 256 bytes, further categories ignored). The masters' list
// counts a category's size its own way (GetCategorySize below); its items are
// still found by the column-0 rule.
#pragma once

#include "src/file/file_complete.h"

// data/boot/complete_shisho.bin: 0 category, 1 item text, 2 condition list.
class CFileCompleteShisho : public CFileCompleteHeat {
public:
    CFileCompleteShisho(const char* path = "data/boot/complete_shisho.bin", int heap = 2,
                        int mode = FILE_MODE_READ)
        : CFileCompleteHeat(path, heap, mode) {}

    // Per row: a column-1 text equal to the name counts and opens the
    // category's run, an empty column 1 inside that run counts, and a
    // column-0 text equal to the name counts once more. A null name counts
    // every row with a column-0 text.
    vmk::u32 GetCategorySize(const char* category) override;
};

// data/pause/complete_tougijyo.bin: 0 category, 1 item text, 2 condition list.
class CFileCompleteTougijyo : public CFileCompleteHeat {
public:
    CFileCompleteTougijyo(const char* path = "data/pause/complete_tougijyo.bin", int heap = 2,
                          int mode = FILE_MODE_READ)
        : CFileCompleteHeat(path, heap, mode) {}
};
