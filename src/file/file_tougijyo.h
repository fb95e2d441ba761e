// The arena's column tables: modes (data/pause/tougijyo_mode.bin),
// participants (data/pause/tougijyo_Participant.bin) and tag teams
// (data/pause/tougijyo_Tag.bin). Each loads with heap 11 and FILE_MODE_READ.
// Text accessors answer null for an empty cell; value accessors read type-10
// cells and answer -1 (0xFFFFFFFF) for a column of another type or a row
// outside the table.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

inline constexpr vmk::u32 k_country_unknown = 8;

class CFileTougijyoParticipant : public CFileCsv {
public:
    CFileTougijyoParticipant();
    void OnTableLoaded() override {}

    // First row whose id (column 0) is `id`; -1 when none.
    vmk::s32 FindRowById(vmk::u32 id) const;

    vmk::u32 GetId(vmk::u32 row) const { return GetInt(0, row); }
    const char* GetName(vmk::u32 row) const { return GetString(1, row); }
    const char* GetText2(vmk::u32 row) const { return GetString(2, row); }
    const char* GetText3(vmk::u32 row) const { return GetString(3, row); }
    const char* GetCountry(vmk::u32 row) const { return GetString(4, row); }
    vmk::u32 GetValue5(vmk::u32 row) const { return GetInt(5, row); }
    vmk::u32 GetValue6(vmk::u32 row) const { return GetInt(6, row); }
    const char* GetText7(vmk::u32 row) const { return GetString(7, row); }
    const char* GetText8(vmk::u32 row) const { return GetString(8, row); }
    const char* GetText9(vmk::u32 row) const { return GetString(9, row); }
    vmk::u32 GetValue12(vmk::u32 row) const { return GetInt(12, row); }
    vmk::u32 GetValue13(vmk::u32 row) const { return GetInt(13, row); }
    const char* GetText15(vmk::u32 row) const { return GetString(15, row); }
    const char* GetText16(vmk::u32 row) const { return GetString(16, row); }
    const char* GetText17(vmk::u32 row) const { return GetString(17, row); }
    const char* GetText18(vmk::u32 row) const { return GetString(18, row); }
    const char* GetText20(vmk::u32 row) const { return GetString(20, row); }
    // 1 when the cell is exactly "○".
    vmk::u32 IsMark11(vmk::u32 row) const;
    vmk::u32 IsMark14(vmk::u32 row) const;
    vmk::u32 IsMark19(vmk::u32 row) const;
    // Index of column 4 in the country list (0 to 6), or k_country_unknown.
    vmk::u32 GetCountryIndex(vmk::u32 row) const;
};

class CFileTougijyoTag : public CFileCsv {
public:
    CFileTougijyoTag();
    void OnTableLoaded() override {}

    vmk::s32 FindRowById(vmk::u32 id) const;
    vmk::u32 GetId(vmk::u32 row) const { return GetInt(0, row); }
    const char* GetName(vmk::u32 row) const { return GetString(1, row); }
    const char* GetText2(vmk::u32 row) const { return GetString(2, row); }
    vmk::u32 GetValue3(vmk::u32 row) const { return GetInt(3, row); }
    vmk::u32 GetValue4(vmk::u32 row) const { return GetInt(4, row); }
    vmk::u32 GetValue5(vmk::u32 row) const { return GetInt(5, row); }
    // Column 4 when `s` is non-zero, else column 3.
    vmk::u32 GetSelected(vmk::u32 row, vmk::u32 s) const { return GetInt(s != 0 ? 4 : 3, row); }
};

class CFileTougijyoMode : public CFileCsv {
public:
    CFileTougijyoMode();
    void OnTableLoaded() override {}

    vmk::u32 GetValue1(vmk::u32 row) const { return GetInt(1, row); }
    vmk::u32 GetValue15(vmk::u32 row) const { return GetInt(15, row); }
    vmk::u32 GetValue16(vmk::u32 row) const { return GetInt(16, row); }
    vmk::u32 GetValue28(vmk::u32 row) const { return GetInt(28, row); }
    // s 0 -> column 2, 1 -> 3, other -> 4.
    vmk::u32 GetValueA(vmk::u32 row, vmk::u32 s) const {
        return GetInt(s == 0 ? 2 : s == 1 ? 3 : 4, row);
    }
    // s 0 -> column 5, 1 -> 6, other -> 7.
    vmk::u32 GetValueB(vmk::u32 row, vmk::u32 s) const {
        return GetInt(s == 0 ? 5 : s == 1 ? 6 : 7, row);
    }
    // s 0 -> column 8, 1 -> 9, other -> 10.
    vmk::u32 GetValueC(vmk::u32 row, vmk::u32 s) const {
        return GetInt(s == 0 ? 8 : s == 1 ? 9 : 10, row);
    }
    // s 0 -> column 14, 1 -> 13, 2 -> 12, other -> 11.
    vmk::u32 GetValueD(vmk::u32 row, vmk::u32 s) const { return GetInt(s <= 2 ? 14 - s : 11, row); }
    // Column of n's bracket: 0-15 -> 17, 16-20 -> 18, ... above 330 -> 27.
    static vmk::u32 BracketColumn(vmk::u32 n);
    vmk::u32 GetBracketValue(vmk::u32 row, vmk::u32 n) const {
        return GetInt(BracketColumn(n), row);
    }
};
