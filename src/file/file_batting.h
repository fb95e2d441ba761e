// The batting center's tables, parsed at load into fixed records: pitch
// courses, prize pictures, target panels, pin-up targets and prizes. Rows
// beyond a table's capacity are ignored; a failed load leaves every table
// empty, and lookups then answer 0, -1 or null.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

inline constexpr vmk::u32 k_batting_courses = 256;
inline constexpr vmk::u32 k_batting_pictures = 16;
inline constexpr vmk::u32 k_batting_panels = 10;
inline constexpr vmk::u32 k_batting_panel_points = 40;

// Base of the five: "data/minigame<language>/batting/<file>" in heap 2.
class CFileBatting : public CFileCsv {
public:
    explicit CFileBatting(const char* file);
};

struct batting_course {
    const char* name;
    vmk::s32 zone;  // 0-8: LT CT RT LC CC RC LB CB RB
    vmk::s32 values[10];
};

// Courses from the "HARD" rows.
class CFileBattingPellid : public CFileBatting {
public:
    CFileBattingPellid() : CFileBatting("battingpellid.bin") {}
    void OnTableLoaded() override;

    batting_course courses[k_batting_courses] = {};
    vmk::u32 course_count = 0;
};

struct batting_picture {
    const char* texts[8];  // columns 1, 3, 2, 4, 5, 6, 7, 8
    vmk::u32 values[5];    // columns 9-13; the low half of values[0] is the item
};

struct batting_extra_picture {
    const char* text4;
    vmk::u32 item;
    vmk::u32 reserved;
    const char* text1;
};

// Pictures from the "HARD" rows, extra pictures from the "EXHARD" rows.
class CFileBattingPellidPic : public CFileBatting {
public:
    CFileBattingPellidPic() : CFileBatting("battingpellidpic.bin") {}
    void OnTableLoaded() override;

    // A random extra picture among those whose item the player lacks (among
    // all when none is lacking); 0 without extra pictures.
    vmk::u32 PickExtra() const;
    // The same over the pictures; an index drawn among the lacking ones is
    // halved.
    vmk::u32 PickPicture() const;

    batting_picture pictures[k_batting_pictures] = {};
    vmk::u32 picture_count = 0;
    batting_extra_picture extras[k_batting_pictures] = {};
    vmk::u32 extra_count = 0;
};

struct batting_point {
    float x, y, z;
    vmk::u32 a, b;
};

// Points of panels 0-9 (column 0), up to 40 each.
class CFileBattingPellidPannel : public CFileBatting {
public:
    CFileBattingPellidPannel() : CFileBatting("battingpellidpannel.bin") {}
    void OnTableLoaded() override;

    // Null past the panel's points.
    const batting_point* GetPoint(vmk::u32 panel, vmk::u32 i) const;
    vmk::u32 GetPointCount(vmk::u32 panel) const;

    batting_point points[k_batting_panels][k_batting_panel_points] = {};
    vmk::u32 point_counts[k_batting_panels] = {};
};

struct batting_pinup {
    const char* name;
    float points[3][3];
    vmk::u32 point_count;
};

class CFileBattingPellidPinup : public CFileBatting {
public:
    CFileBattingPellidPinup() : CFileBatting("battingpellidpinup.bin") {}
    ~CFileBattingPellidPinup() override;
    void OnTableLoaded() override;

    // Null for -1 and past the records.
    const batting_pinup* GetRecord(vmk::s32 index) const;
    vmk::s32 FindIndex(const char* name) const;

    batting_pinup* records = nullptr;
    vmk::u32 record_count = 0;
};

struct batting_prize {
    vmk::s32 difficulty;  // EASY 0, NORMAL 1, HARD 2, EXHARD 3
    vmk::u16 items[4];
    vmk::u16 alt_items[4];
    vmk::s32 thresholds[4];
    vmk::u16 value9;
};

// Prizes by difficulty and score band. The record of (difficulty, n) is the
// n-th of that difficulty, record 0 when there is none; a table without
// records answers as for no prize.
class CFileBattingPellidPresent : public CFileBatting {
public:
    CFileBattingPellidPresent() : CFileBatting("battingpellidpresent.bin") {}
    ~CFileBattingPellidPresent() override;
    void OnTableLoaded() override;

    vmk::s32 GetBand(vmk::s32 difficulty, vmk::s32 score, vmk::u32 n) const;
    vmk::u32 GetPrize(vmk::s32 difficulty, vmk::s32 score, vmk::u32 n) const;
    vmk::u32 GetPrizeInBand(vmk::s32 difficulty, vmk::s32 band, vmk::u32 n) const;
    vmk::s32 GetTopThreshold(vmk::s32 difficulty, vmk::u32 n) const;
    vmk::u32 IsUniqueItem(vmk::s32 difficulty, vmk::u32 k, vmk::u32 n) const;
    vmk::u32 GetValue9(vmk::s32 difficulty, vmk::u32 n) const;

    batting_prize* records = nullptr;
    vmk::u32 record_count = 0;

private:
    const batting_prize* Find(vmk::s32 difficulty, vmk::u32 n) const;
};
