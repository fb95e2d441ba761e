// The baseball minigame's tables. Each reader copies a row (or the table)
// into a record of the caller's, turning percentages and tenths into their
// values. Numeric cells are 32-bit (type 10) cells.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

inline constexpr vmk::u32 k_baseball_growth_lines = 14;
inline constexpr vmk::u32 k_baseball_missions = 20;
inline constexpr vmk::u32 k_baseball_bats = 6;
inline constexpr vmk::u32 k_baseball_gloves = 5;
inline constexpr vmk::u32 k_baseball_spikes = 5;

struct baseball_growth {
    vmk::u32 base[k_baseball_growth_lines];
    vmk::u32 second[k_baseball_growth_lines];  // a percentage of base
    vmk::u32 third[k_baseball_growth_lines];   // a percentage of second
};

// The game's parameter record; the common table fills words 0-11 and 252-255.
struct baseball_params {
    vmk::s32 words[256];
};

struct baseball_grow_step {
    vmk::s32 values[6];
    float tenths[4];
    vmk::s32 tail[2];
};

struct baseball_coach {
    vmk::s32 a[14];
    vmk::s32 b[14];
};

struct baseball_equipment_record {
    vmk::u16 item;
    vmk::s32 values[14];
};

struct baseball_equipment {
    baseball_equipment_record bats[k_baseball_bats];
    baseball_equipment_record gloves[k_baseball_gloves];
    baseball_equipment_record spikes[k_baseball_spikes];
};

struct baseball_pitcher {
    const char* name;
    const char* text1;
    vmk::s32 row;
    vmk::s32 values4[4];
    vmk::u8 flags[10];
    float ratio;  // 0.0 - 1.0
    vmk::s32 value2, value3;
    vmk::s32 a[14], b[14], c[14], d[14];
};

// Base of the six: heap 2, read whole.
class CFileBaseBall : public CFileCsv {
public:
    explicit CFileBaseBall(const char* path) : CFileCsv(path, 2, FILE_MODE_READ, 0) {}
    void OnTableLoaded() override {}

protected:
    vmk::s32 Int(vmk::u32 column, vmk::u32 row) const {
        return static_cast<vmk::s32>(GetInt(column, row));
    }
    vmk::u32 Rows() const { return table != nullptr ? table->row_count : 0; }
};

class CFileBaseBallCommon : public CFileBaseBall {
public:
    explicit CFileBaseBallCommon(const char* path = "data/minigame/baseball/BaseBallCommon.bin")
        : CFileBaseBall(path) {}
    void Read(baseball_params* params, baseball_growth* growth) const;
};

class CFileBaseBallCenterMission : public CFileBaseBall {
public:
    explicit CFileBaseBallCenterMission(
        const char* path = "data/minigame/baseball/BaseBallCenterMission.bin")
        : CFileBaseBall(path) {}
    // Only for a table of exactly one row.
    void Read(vmk::s32 missions[k_baseball_missions]) const;
};

class CFileBaseBallCenterGrow : public CFileBaseBall {
public:
    explicit CFileBaseBallCenterGrow(
        const char* path = "data/minigame/baseball/BaseBallCenterGrow.bin")
        : CFileBaseBall(path) {}
    void Read(baseball_grow_step* step, vmk::u32 row) const;
};

class CFileBaseBallCoach : public CFileBaseBall {
public:
    explicit CFileBaseBallCoach(const char* path = "data/minigame/baseball/BaseBallCoach.bin")
        : CFileBaseBall(path) {}
    void Read(baseball_coach* coach, vmk::u32 row, vmk::s32* first, vmk::s32* second) const;
};

class CFileBaseBallArmItem : public CFileBaseBall {
public:
    explicit CFileBaseBallArmItem(const char* path = "data/minigame/baseball/BaseBallArmItem.bin")
        : CFileBaseBall(path) {}
    // Levels outside a kind's records (negative ones too) go to record 0.
    void Read(baseball_equipment* equipment) const;
};

class CFileBaseBallPitcher : public CFileBaseBall {
public:
    explicit CFileBaseBallPitcher(const char* path = "data/minigame/baseball/BaseBallPitcher.bin")
        : CFileBaseBall(path) {}
    // A row past the table reads row 0.
    void Read(vmk::u32 row, baseball_pitcher* pitcher) const;
};
