// Feature tables read at start-up: the online-shop menu and the per-character
// skill-status sums.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

// data/pause/online_shop.bin: 0 name, 1 second text, 2 availability (a
// condition list).
class CFileOnlineShop : public CFileCsv {
public:
    CFileOnlineShop() : CFileCsv("data/pause/online_shop.bin", 2, FILE_MODE_READ, 0) {}

    void OnTableLoaded() override {}

    const char* GetName(vmk::u32 row) const { return GetString(0, row); }
    const char* GetText(vmk::u32 row) const { return GetString(1, row); }
    const char* GetCell(vmk::u32 column, vmk::u32 row) const { return GetString(column, row); }
    // 1 when the row's conditions hold (a row without conditions does not).
    vmk::u32 IsAvailable(vmk::u32 row) const { return EvalCondition(2, row, 0) != 0 ? 1 : 0; }

    void* unused = nullptr;
};

inline constexpr vmk::u32 k_skill_status_characters = 5;
inline constexpr vmk::u32 k_skill_status_rows_per_character = 12;

// data/boot/skill_status_table.bin: twelve rows per character (0-4); per row
// column 1 a scenario flag (type 9: group in the high half, bit in the low),
// columns 2 and 3 bonuses of which the low 16 bits count.
class CFileSkillStatusTable : public CFileCsv {
public:
    CFileSkillStatusTable()
        : CFileCsv("data/boot/skill_status_table.bin", 2, FILE_MODE_READ_HIGH, 0) {}

    void OnTableLoaded() override {}

    // Sum (16-bit, wrapping) of the column over the character's rows whose
    // flag is set; 0 for a character outside 0-4 or a flag column of another
    // type.
    vmk::u16 SumOwnedColumn2(vmk::u32 character) const { return SumOwned(2, character); }
    vmk::u16 SumOwnedColumn3(vmk::u32 character) const { return SumOwned(3, character); }

private:
    vmk::u16 SumOwned(vmk::u32 column, vmk::u32 character) const;
};

// One drum-game tuning record per row: the texts of columns 0-2 and columns
// 3-11 as 32-bit values (-1 for a column that is not of type 10).
struct taiko_tuning {
    const char* texts[3];
    vmk::s32 values[9];
};

// data/minigame<language>/taiko/taiko_tuning.bin; the records are built at
// load in the current heap selection and read directly by the drum game.
class CFileTaikoTuning : public CFileCsv {
public:
    CFileTaikoTuning();
    ~CFileTaikoTuning() override;

    void OnTableLoaded() override;

    taiko_tuning* records = nullptr;  // one per row; null before load or without rows
    vmk::u32 record_count = 0;
};
