// The driving mode's tables: missions, ranks, parts, traffic sets, the drive
// camera's presets, the city red-pen list, rivals and the tutorial. They
// answer lookups on the loaded table; only the parts table keeps a row
// number (its default part set). A cell holding the mark "○" means yes.
//
// Row arguments are not checked against the row count by the callers; rows
// outside the table read as empty cells. Texts copied out of cells are cut
// to their buffers.
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "src/file/file_csv.h"

class CFileDriveBase : public CFileCsv {
public:
    explicit CFileDriveBase(const char* path) : CFileCsv(path, 2, FILE_MODE_READ_HIGH, 0) {}
    void OnTableLoaded() override {}

protected:
    // 1 when the cell holds the mark.
    vmk::u32 Marked(vmk::u32 column, vmk::u32 row) const;
};

// data/boot/drive_mission.bin. Its last three rows are special (categories 2,
// 3, 3).
class CFileDriveMission : public CFileDriveBase {
public:
    CFileDriveMission() : CFileDriveBase("data/boot/drive_mission.bin") {}

    // First row of kind 0-3 (column 0 begins with the kind's word) and number;
    // 0 when none.
    vmk::u32 FindRow(vmk::u32 kind, vmk::s32 number) const;
    vmk::s32 GetKind(vmk::u32 row) const;
    vmk::s32 GetCategory(vmk::u32 row) const;
    vmk::s32 GetNumber(vmk::u32 row) const { return GetNumberAt(1, row); }
    vmk::s32 GetNumberAt(vmk::u32 column, vmk::u32 row) const;
    const char* GetText(vmk::u32 column, vmk::u32 row) const { return GetString(column, row); }
    // Cast member `index`'s model key; "Player" stands for the player's.
    void GetCastModel(char* out, std::size_t size, vmk::u32 row, vmk::u32 index) const;
    // Cast member `index`'s motion-property id (0 for none) and voice set
    // (0-6, 7 for none).
    vmk::s32 GetCastMotion(vmk::s32* voice_set, vmk::u32 row, vmk::u32 index) const;
    // 0, 1, 2, or 4 for none.
    vmk::s32 GetChaseKind(vmk::u32 row) const;
    // Column 21 (alternate) or 20: a time in frames for races, else a number.
    vmk::s32 GetLimit(vmk::u32 row, vmk::u32 alternate) const;
    vmk::s32 GetStartTime(vmk::u32 row) const;
    void SplitStartTime(vmk::u32 row, vmk::u32* first, vmk::u32* second) const;
    vmk::s32 GetValue33(vmk::u32 row) const { return static_cast<vmk::s32>(GetInt(33, row)); }
    vmk::u32 IsMarked16(vmk::u32 row) const { return Marked(16, row); }
    vmk::u32 IsMarked34(vmk::u32 row) const { return Marked(34, row); }
    // Field `index` of the comma-separated cell ("" when there is none).
    void GetField(char* out, std::size_t size, vmk::u32 column, vmk::u32 row, vmk::u32 index) const;
    // "m:s" or "s"; an empty text leaves the outputs as they are.
    static void ParseTime(const char* text, vmk::u32* first, vmk::u32* second);
};

class CFileDriveRank : public CFileDriveBase {
public:
    CFileDriveRank() : CFileDriveBase("data/boot/drive_rank.bin") {}
};

// data/boot/drive_parts.bin: 0 kind, 1 part id.
class CFileDriveParts : public CFileDriveBase {
public:
    CFileDriveParts() : CFileDriveBase("data/boot/drive_parts.bin") {}
    // Finds the "Default" row of id 0.
    void OnTableLoaded() override;

    vmk::s32 FindRow(vmk::s32 kind, vmk::s32 id) const;
    // 0-8, 10 for another text.
    vmk::s32 GetKind(vmk::u32 row) const;

    vmk::s32 default_row = -1;
};

class CFileDriveWanderer : public CFileDriveBase {
public:
    CFileDriveWanderer() : CFileDriveBase("data/boot/drive_wanderer.bin") {}
    // Towns 0-4 as they are, stage 70 is 5, anything else (or no stage) 7.
    vmk::s32 GetSetIndex() const;
};

struct drive_vector {
    float x, y, z, w;
};

class CFileDriveCamera : public CFileDriveBase {
public:
    CFileDriveCamera() : CFileDriveBase("data/stay/drive_camera.bin") {}
    drive_vector* GetVectorA(drive_vector* out, vmk::u32 row) const;
    drive_vector* GetVectorB(drive_vector* out, vmk::u32 row) const;
    float GetValue7(vmk::u32 row) const;
    float GetValue11(vmk::u32 row) const;
    vmk::u32 IsMarked8(vmk::u32 row) const { return Marked(8, row); }
    vmk::u32 IsMarked9(vmk::u32 row) const { return Marked(9, row); }
    vmk::u32 IsMarked10(vmk::u32 row) const { return Marked(10, row); }
};

class CFileDriveCityRedpen : public CFileDriveBase {
public:
    CFileDriveCityRedpen() : CFileDriveBase("data/stay/drive_city_redpen.bin") {}
};

class CFileDriveRival : public CFileDriveBase {
public:
    CFileDriveRival() : CFileDriveBase("data/stay/drive_rival.bin") {}
    // 3-15 by the class word of column 18, 3 for none.
    vmk::s32 GetClassValue(vmk::u32 row) const;
    vmk::u32 IsYankeeCar(vmk::u32 row) const;
    const char* GetName(vmk::u32 row) const { return GetString(19, row); }
    const char* GetText17(vmk::u32 row) const { return GetString(17, row); }
    vmk::s32 GetValue21(vmk::u32 row) const { return Value(21, row); }
    vmk::s32 GetValue21b(vmk::u32 row) const { return Value(21, row); }
    vmk::s32 GetValue23(vmk::u32 row) const { return Value(23, row); }
    vmk::s32 GetValue24(vmk::u32 row) const { return Value(24, row); }
    vmk::s32 GetValue25(vmk::u32 row) const { return Value(25, row); }
    vmk::u32 IsMarked13(vmk::u32 row) const { return Marked(13, row); }
    vmk::u32 IsMarked15(vmk::u32 row) const { return Marked(15, row); }
    vmk::u32 IsMarked20(vmk::u32 row) const { return Marked(20, row); }
    vmk::u32 IsMarked22(vmk::u32 row) const { return Marked(22, row); }

private:
    vmk::s32 Value(vmk::u32 column, vmk::u32 row) const {
        return static_cast<vmk::s32>(GetInt(column, row));
    }
};

class CFileDriveTutorial : public CFileDriveBase {
public:
    CFileDriveTutorial() : CFileDriveBase("data/stay/drive_tutorial.bin") {}
    // First row whose column 4 is `name` (empty cells skipped), or -1.
    vmk::s32 FindRow(const char* name) const;
};
