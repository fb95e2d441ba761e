// The restaurant menu table ("data/boot/restaurant_menu.bin") and the
// experience table ("data/boot/exp.bin"): resident column tables with small
// typed accessors of their own.
//
// Restaurant menu columns: 0 item name, 1 message id (hexadecimal from the
// cell's fourth character), 3 scenario flags to apply, 4 item text, 5
// speaker ("Player" or a name), 6-10 one text per playable character, 11-13
// camera position, 14 camera yaw and 15 pitch in degrees.
//
// Experience columns: 0 entry name, 1-5 the scenario flag (16-bit group and
// bit; 0xFFFF halves: none) of playable characters 0-4. Rows 0-259 are
// searched; 261 means "no row".
//
// A row, column or character outside the table reads as an empty cell and
// answers the accessor's default; so does every row of a table that failed
// to load. Angles of cells that are not numbers, or whose product does not
// fit, are 0. Threads: the main thread.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

struct RestaurantCamera {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

class CFileRestaurantMenu : public CFileCsv {
public:
    static constexpr vmk::u32 k_default_message = 2;
    static constexpr vmk::u16 k_default_yaw = 0x3500;
    static constexpr vmk::s32 k_default_pitch = -13568;

    CFileRestaurantMenu(const char* path = "data/boot/restaurant_menu.bin", int heap = 2,
                        int mode = FILE_MODE_READ_HIGH);
    void OnTableLoaded() override {}

    // Whether column 0 equals `name` exactly (false for null on either side).
    bool MatchName(vmk::u32 row, const char* name) const;
    vmk::u32 GetMessageId(vmk::u32 row) const;
    const char* GetText(vmk::u32 row) const { return GetString(4, row); }
    // The text of the running character (columns 6-10).
    const char* GetCharacterText(vmk::u32 row) const;
    // The speaker's name (null when column 5 is empty), with its colour and
    // voice.
    const char* GetSpeaker(vmk::u32 row, vmk::u32* colour, vmk::s32* voice) const;
    RestaurantCamera GetCameraPosition(vmk::u32 row) const;
    vmk::u16 GetCameraYaw(vmk::u32 row) const;
    vmk::s32 GetCameraPitch(vmk::u32 row) const;
    // Sets the scenario flags of column 3, telling the talk manager of each
    // one that was not yet in its state.
    void ApplyFlags(vmk::u32 row) const;
    static void NotifyTalk(vmk::s32 a, vmk::s32 b);
};

class CFileExp : public CFileCsv {
public:
    static constexpr vmk::u32 k_searched_rows = 260;
    static constexpr vmk::u32 k_no_row = 261;
    static constexpr vmk::u32 k_characters = 5;

    CFileExp(const char* path = "data/boot/exp.bin", int heap = 2, int mode = FILE_MODE_READ_HIGH);
    void OnTableLoaded() override {}

    vmk::u32 FindRow(const char* name) const;
    const char* GetName(vmk::u32 row) const { return GetString(0, row); }
    // The flag of the running character (or of `character`, 0-4).
    bool IsSet(vmk::u32 row) const;
    bool IsSetFor(vmk::u32 row, vmk::u32 character) const;
    // True after writing; false, writing nothing, without a flag, for a
    // character outside 0-4, or for flags 0 and 1 of group 0.
    bool Set(vmk::u32 row, vmk::u32 value) const;
    bool SetFor(vmk::u32 row, vmk::u32 character, vmk::u32 value) const;
    void SetAll() const;
    // Rows of the reactor kinds 0-9; k_no_row for any other kind.
    static vmk::u32 RowOfKind(vmk::s32 kind);

private:
    bool Flag(vmk::u32 row, vmk::u32 character, vmk::u32* group, vmk::u32* bit) const;
};
