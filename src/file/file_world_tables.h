// Column tables of the world map, the weapons and the snow-mountain story:
//   data/stay/tenkei_blog.bin               CFileTenkeiBlog
//   data/stay/ultimate.bin                  CFileUltimate
//   data/boot/view_point.bin                CFileViewPoint
//   data/boot/weapon_status_table.bin       CFileWeaponStatus
//   data/pause/yukiyama_menu_mission.bin    CFileYukiyamaMission
//   data/pause/yukiyama_menu_title.bin      CFileYukiyamaTitle
//   data/pause/yukiyama_mission_explanation.bin CFileYukiyamaMissionExplanation
//
// Condition cells are read with the default 0 (an empty list does not hold).
// Fixed capacities are limits: rows past them are ignored, the first ones
// kept.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/file/file_csv.h"

class CFileTenkeiBlog : public CFileCsv {
public:
    CFileTenkeiBlog(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override;

    const char* GetText0(vmk::u32 row) const { return GetString(0, row); }
    const char* GetText1(vmk::u32 row) const { return GetString(1, row); }
    const char* GetText2(vmk::u32 row) const { return GetString(2, row); }
    const char* GetText4(vmk::u32 row) const { return GetString(4, row); }
    const char* GetText5(vmk::u32 row) const { return GetString(5, row); }
    // Row below `loaded_rows` whose column-3 condition holds.
    vmk::u32 IsOpen(vmk::u32 row) const;
    vmk::u32 GetOpenCount() const;

    vmk::u32 loaded_rows = 0;
};

inline constexpr vmk::u32 k_ultimate_groups = 8;
inline constexpr vmk::u32 k_ultimate_items = 16;

struct ultimate_item {
    const char* texts[5];  // columns 2, 3, 4, 6 and 5
    vmk::u16 values[3];    // columns 7, 8, 9
    vmk::s32 code;         // from columns 10 and 11; -1 when unknown
};

struct ultimate_group {
    const char* name;
    const char* label;
    vmk::u32 item_count;
    ultimate_item items[k_ultimate_items];
};

class CFileUltimate : public CFileCsv {
public:
    CFileUltimate(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    ~CFileUltimate() override { group_count = 0; }
    // Slot 6: a row with columns 0 and 1 starts a group; every row from the
    // first group row on adds an item to the last group.
    void OnTableLoaded() override;

    // Position in its group of the first item with `code`; otherwise 1 to 4
    // for the high halves 3339 to 3342, else 0.
    vmk::u32 FindItemIndex(vmk::s32 code) const;
    // First group holding an item with the high half of `code`, else 0.
    vmk::u32 FindGroupIndex(vmk::s32 code) const;

    vmk::u32 group_count = 0;
    ultimate_group groups[k_ultimate_groups] = {};
};

inline constexpr vmk::u32 k_view_districts = 5;
inline constexpr vmk::u32 k_scn_view_flag_base = 3900;
inline constexpr vmk::u32 k_scn_view_done_group = 3896;
inline constexpr vmk::u32 k_scn_view_done_bit = 3898;
inline constexpr vmk::u32 k_view_cue_district = 0x00180020u;
inline constexpr vmk::u32 k_view_cue_all = 0x00180021u;
inline constexpr vmk::u32 k_view_achievement = 26;

class CFileViewPoint : public CFileCsv {
public:
    CFileViewPoint(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    // Entry i of the district-name table; null past it.
    static const char* GetDistrictName(vmk::u32 district);
    // The global variant selector: 1, 2 or any other value.
    static void SetVariantSelector(vmk::s32 variant);
    static vmk::s32 GetVariantSelector();

    const char* GetName(vmk::u32 row) const;
    const char* GetText(vmk::u32 row) const;
    const char* GetTextVariant(vmk::u32 row, vmk::s32 variant) const;
    vmk::u32 CountPoints(vmk::u32 district) const;
    // Row of the n-th point of the district; 0 when there is none.
    vmk::u32 FindRow(vmk::u32 district, vmk::u32 n) const;
    vmk::u32 IsSeen(vmk::u32 district, vmk::u32 n) const;
    vmk::u32 CountSeen(vmk::u32 district) const;
    void MarkSeen(vmk::u32 row) const;
    // First row whose seen flag is pending; -1 when none.
    vmk::s32 FindListedRow() const;
    // Applies the pending flags, completes districts (playing the cue) and
    // unlocks the achievement once every district has a seen point.
    void UpdateDistricts() const;

private:
    static std::atomic<vmk::s32> variant_;
};

inline constexpr vmk::u32 k_weapon_characters = 5;
inline constexpr vmk::u32 k_weapon_levels = 13;
inline constexpr vmk::u32 k_weapon_weight_rows = 10;
inline constexpr vmk::u32 k_weapon_used_row = 10;

class CFileWeaponStatus : public CFileCsv {
public:
    CFileWeaponStatus(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    // Slot 6: stores each level's total weight (levels 1 to 12) in the
    // character's save record, except where the record holds -1.
    void OnTableLoaded() override;

    // -1 for a row at or past the row count.
    vmk::s32 GetWeight(vmk::u32 character, vmk::u32 level, vmk::u32 row) const;
    // -1 when n is above the row count.
    vmk::s32 SumWeights(vmk::u32 character, vmk::u32 level, vmk::u32 n) const;
    // Row 10, at most 10.
    vmk::u32 GetUsedCount(vmk::u32 character, vmk::u32 level) const;
    vmk::u32 GetTotalWeight(vmk::u32 character, vmk::u32 level) const;
    vmk::u32 GetCellInt(vmk::u32 column, vmk::u32 row) const;
    vmk::u32 PickRowByWeight(vmk::u32 character, vmk::u32 level) const;
};

class CFileYukiyamaMission : public CFileCsv {
public:
    CFileYukiyamaMission(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    const char* GetText1(vmk::u32 row) const { return GetString(1, row); }
    const char* GetText2(vmk::u32 row) const { return GetString(2, row); }
    const char* GetText(vmk::u32 column, vmk::u32 row) const { return GetString(column, row); }
    vmk::u32 IsOpen(vmk::u32 row) const;     // column 5
    vmk::u32 IsCleared(vmk::u32 row) const;  // column 6
};

class CFileYukiyamaTitle : public CFileCsv {
public:
    CFileYukiyamaTitle(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    const char* GetText(vmk::u32 column, vmk::u32 row) const { return GetString(column, row); }
    vmk::u32 IsOpen(vmk::u32 row) const;     // column 2
    vmk::u32 IsCleared(vmk::u32 row) const;  // column 3
};

struct yukiyama_entry {
    vmk::u32 row;
    const char* title;
};

class CFileYukiyamaMissionExplanation : public CFileCsv {
public:
    CFileYukiyamaMissionExplanation(const char* path, int heap, int mode)
        : CFileCsv(path, heap, mode, 0) {}
    ~CFileYukiyamaMissionExplanation() override;
    void OnTableLoaded() override;

    // Column 2, resp. 1, of the first row whose conditions 3 and 4 both
    // hold; "" when none.
    const char* GetCurrentText() const;
    const char* GetCurrentTitle() const;
    const char* GetText1(vmk::u32 row) const { return GetString(1, row); }
    const char* GetText2(vmk::u32 row) const { return GetString(2, row); }
    const char* GetText5(vmk::u32 row) const { return GetString(5, row); }
    const char* GetText6(vmk::u32 row) const { return GetString(6, row); }
    const char* GetText(vmk::u32 column, vmk::u32 row) const { return GetString(column, row); }
    vmk::u32 GetOpenCount() const;
    // Row below `entry_count` whose column-3 condition holds.
    vmk::u32 IsOpen(vmk::u32 row) const;
    // Row at or past `entry_count`, or its column-4 condition fails.
    vmk::u32 IsClosed(vmk::u32 row) const;

    vmk::u32 entry_count = 0;
    yukiyama_entry* entries = nullptr;

private:
    vmk::s32 CurrentRow() const;
};
