// Small column tables: the snow-mountain pause tables, the continue points,
// the town clean-up table, the gift shop, the comedy minigame's lines and the
// plain table the minigame module creates through the host.
//
// Row arguments are the callers'; rows outside the table answer as empty
// cells do (null text, 0), and row -1 answers null or -1 where said.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

// data/pause/ability_snow.bin: 1 and 2 texts, 3 whether obtained (condition
// list).
class CFileAbilitySnow : public CFileCsv {
public:
    CFileAbilitySnow(const char* path = "data/pause/ability_snow.bin", int heap = 2,
                     int mode = FILE_MODE_READ)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    const char* GetText1(vmk::u32 row) const { return GetString(1, row); }
    const char* GetText2(vmk::u32 row) const { return GetString(2, row); }
    vmk::u32 IsObtained(vmk::u32 row) const { return EvalCondition(3, row, 0) != 0 ? 1 : 0; }
};

// data/pause/jisseki_snow.bin: 1 and 2 texts.
class CFileJissekiSnow : public CFileCsv {
public:
    CFileJissekiSnow(const char* path = "data/pause/jisseki_snow.bin", int heap = 11,
                     int mode = FILE_MODE_READ)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    const char* GetText1(vmk::u32 row) const { return GetString(1, row); }
    const char* GetText2(vmk::u32 row) const { return GetString(2, row); }
    vmk::u32 IsAvailable() const { return 1; }
};

// data/pause/mission_snow.bin, read with the column-table getters.
class CFileMissionSnow : public CFileCsv {
public:
    CFileMissionSnow(const char* path = "data/pause/mission_snow.bin", int heap = 2,
                     int mode = FILE_MODE_READ)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}
};

struct continue_point {
    vmk::s32 position;  // scenario position id, -1 when the names match none
    const char* text;   // column 2
};

// data/boot/continuepoint.bin: 0 and 1 the names of a scenario position, 2 a
// text. `points` holds one record per row once loaded (null before, after a
// failed load and for a table without rows).
class CFileContinuePoint : public CFileCsv {
public:
    CFileContinuePoint(const char* path = "data/boot/continuepoint.bin", int heap = 2,
                       int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    ~CFileContinuePoint() override;
    void OnTableLoaded() override;

    continue_point* points = nullptr;
};

// data/boot/garbage.bin: 0, 2, 3 unsigned decimals, 1 text, 4 a percentage.
class CFileGarbage : public CFileCsv {
public:
    CFileGarbage(const char* path = "data/boot/garbage.bin", int heap = 2,
                 int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    vmk::u32 GetValue0(vmk::u32 row) const;
    vmk::u32 GetValue2(vmk::u32 row) const;
    vmk::u32 GetValue3(vmk::u32 row) const;
    const char* GetText1(vmk::u32 row) const { return GetString(1, row); }
    // Column 4 / 100.
    float GetRate4(vmk::u32 row) const;
};

// data/boot/gift_shop.bin: 0 the gift's key (type 11), 1 its text.
class CFileGiftShop : public CFileCsv {
public:
    CFileGiftShop(const char* path = "data/boot/gift_shop.bin", int heap = 2,
                  int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    vmk::u32 GetKey(vmk::u32 row) const { return GetInt11(0, row); }
    const char* GetText(vmk::s32 row) const;
};

// The comedy voice table: 60 voices, "tsukkomi_voice_melisu_<set>_s<NNN>"
// with sets of 3, 17, 18 and 22 lines, numbered 9771 to 9830 in order.
inline constexpr vmk::u32 k_tsukkomi_voices = 60;
inline constexpr vmk::s32 k_tsukkomi_first_value = 9771;
// The voice's number, or -1 when `name` is none of the table's.
vmk::s32 tsukkomi_voice_value(const char* name);

// data/stay/tsukkomi.bin: 0 the line's voice name, 1 to 4 texts.
class CFileTsukkomi : public CFileCsv {
public:
    CFileTsukkomi(const char* path = "data/stay/tsukkomi.bin", int heap = 2,
                  int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    // First row whose column 0 is `name` (rows with an empty column 0
    // skipped); -1 when none or for null.
    vmk::s32 FindRow(const char* name) const;
    const char* GetText1(vmk::s32 row) const { return Text(1, row); }
    const char* GetText2(vmk::s32 row) const { return Text(2, row); }
    const char* GetText3(vmk::s32 row) const { return Text(3, row); }
    const char* GetText4(vmk::s32 row) const { return Text(4, row); }
    // Cue of the row's voice ("<name>_<name>" asked of the sound system),
    // -1 for row -1 or a name outside the voice table.
    vmk::s32 GetVoiceCue(vmk::s32 row) const;

private:
    const char* Text(vmk::u32 column, vmk::s32 row) const;
};

// A plain table the minigame module creates and reads through the host.
class CFileMgCsv : public CFileCsv {
public:
    CFileMgCsv(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    // Host functions: a new table (global operator new) or null; deleting it
    // (nothing for null).
    static CFileMgCsv* Create(const char* path, int heap, int mode);
    static void Destroy(CFileMgCsv* file);
};
