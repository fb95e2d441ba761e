// The human model table, data/boot/human_model.bin: which model a human (or
// a character class) wears as the story advances.
//
// Columns: 0 the row's scenario condition list (empty: none), 1 the human id
// (a name-id column; -1 when empty), 2-7 marks for character classes 0-5 (a
// text present marks the row), 8 the model name, 9 the character name (one
// of "TORVA", "DELLMOR", "BORQUEN", "VASKORT", "MELISU").
//
// Rows are searched from the last to the first, so a later row overrides an
// earlier one once its condition holds. The class of a human is read from
// the flags word of its row in the live stage's character table (stage
// seam): bit 31 class 0, else 30 class 1, 29 class 2, 28 class 3, 27
// class 4, else 5; class 6 (none) without a stage, without that row, or for
// id -1.
//
// Every query answers "nothing" (-1, null, 0) while the story has no
// scenario state, and before or after a failed load.
//
// Threads: as CFileCsv; the queries read the story and stage seams.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

inline constexpr vmk::s32 k_human_class_none = 6;
inline constexpr vmk::u32 k_human_character_names = 5;

// The character names with their numbers, in table order.
struct human_character_name {
    const char* name;
    vmk::u32 index;
};
extern const human_character_name k_human_character_table[k_human_character_names];

class CFileHumanModelTable : public CFileCsv {
public:
    explicit CFileHumanModelTable(const char* path = "data/boot/human_model.bin", int heap = 2,
                                  int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    // The class of human `human` (0-5, or k_human_class_none).
    static vmk::s32 ClassOf(vmk::s32 human);

    // The row that applies to `human`, or -1.
    vmk::s32 PickRow(vmk::s32 human) const;
    // PickRow while the scenario state exists, else -1.
    vmk::s32 FindRow(vmk::s32 human) const;
    // From the row that applies towards row 0, the first text of the column.
    const char* GetColumnString(vmk::u32 column, vmk::s32 human) const;
    const char* GetModelName(vmk::s32 human) const { return GetColumnString(8, human); }
    // The number of the row's character name (0-4); 0 for none or another.
    vmk::u32 GetCharacter(vmk::s32 human) const;
};
