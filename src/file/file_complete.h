// Completion tables: the lists behind the pause menu's completion screens.
//
// CFileComplete groups the rows of a column table: a group starts at every
// row whose group-column text is present and not "dummy". Each row has a name
// and a condition list over the scenario flags; a group is started when its
// first row's condition holds and done when its last row's does. The
// completion screens call the overridable queries without knowing the list.
//
// CFileCompleteHeat (data/boot/complete_heat.bin: category name, item name,
// item condition list, description) works by categories instead of groups:
// the distinct column-0 texts, in order of first appearance; an empty column
// 0 continues the category of the row above.
//
// CFileCompleteMinigame (data/pause/complete_minigame.bin: group title,
// subtitle, item text) keeps fixed group positions.
//
// Queries by index answer 0, null or an empty string (as the query does for
// "nothing") for an index at or above the count the object reports.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

struct complete_group {
    vmk::u32 first_row;
    vmk::u32 row_count;
};

class CFileComplete : public CFileCsv {
public:
    CFileComplete(const char* path, int heap, int mode, vmk::u32 group_column,
                  vmk::u32 condition_column, vmk::u32 name_column);
    ~CFileComplete() override;

    // Slot 6: builds the groups.
    void OnTableLoaded() override;

    // Slots 8 to 20.
    virtual vmk::u32 GetTotal();
    virtual vmk::u32 GetDoneTotal();
    virtual vmk::u32 GetCategoryCount();
    virtual const char* GetCategoryName(vmk::u32 index);
    virtual vmk::u32 GetCategorySize(const char* category);
    virtual vmk::u32 Reserved();
    virtual vmk::u32 IsCategoryItemDone(vmk::u32 item, const char* category);
    virtual vmk::u32 GetGroupCount();
    virtual const char* GetGroupName(vmk::u32 group);
    // Name of the group's last row whose condition holds; null when none
    // holds, "" for a group without rows.
    virtual const char* GetGroupBest(vmk::u32 group);
    virtual vmk::u32 IsGroupStarted(vmk::u32 group);
    virtual vmk::u32 IsGroupDone(vmk::u32 group);
    // The scenario flag that marks item `item` done; the outputs stay as the
    // caller preset them when there is none.
    virtual void GetItemFlag(vmk::s32* group, vmk::s32* bit, vmk::u32 item);

    // Sets the flag that GetItemFlag names for the item, when it names one.
    void MarkItemDone(vmk::u32 item);

    // Fields, in order.
    vmk::u32 group_column;
    vmk::u32 condition_column;
    vmk::u32 name_column;
    vmk::u32 group_count = 0;
    complete_group* groups = nullptr;  // heap 2; null without groups

private:
    void FreeGroups();
};

inline constexpr vmk::u32 k_heat_max_categories = 32;
inline constexpr vmk::u32 k_heat_name_bytes = 256;

class CFileCompleteHeat : public CFileComplete {
public:
    CFileCompleteHeat(const char* path, int heap, int mode);
    ~CFileCompleteHeat() override;

    // Slot 6: collects the categories.
    void OnTableLoaded() override;
    vmk::u32 GetTotal() override;
    vmk::u32 GetDoneTotal() override;
    vmk::u32 GetCategoryCount() override;
    const char* GetCategoryName(vmk::u32 index) override;
    vmk::u32 GetCategorySize(const char* category) override;
    vmk::u32 Reserved() override;
    // Condition of the item's row, default 1 (an item without conditions is
    // done); 0 when the category has no such item.
    vmk::u32 IsCategoryItemDone(vmk::u32 item, const char* category) override;
    vmk::u32 IsGroupDone(vmk::u32 group) override;
    // First condition of row `item`'s list.
    void GetItemFlag(vmk::s32* group, vmk::s32* bit, vmk::u32 item) override;

    // Row of the n-th item of the category, or 0xFFFFFFFF.
    vmk::u32 FindItemRow(vmk::u32 item, const char* category) const;
    const char* GetItemText(vmk::u32 item, vmk::u32 column, const char* category) const;
    const char* GetText(vmk::u32 column, vmk::u32 row) const;

    // Fields, in order.
    char** category_names = nullptr;  // 32 entries, each a 256-byte copy
    vmk::u32 category_count = 0;

private:
    void FreeCategories();
};

inline constexpr vmk::u32 k_minigame_groups = 29;

class CFileCompleteMinigame : public CFileCsv {
public:
    CFileCompleteMinigame(const char* path, int heap, int mode);

    // Slot 6: finds the groups' first rows.
    void OnTableLoaded() override;

    vmk::u32 GetGroupSize(vmk::u32 group) const;
    vmk::u32 GetGroupEnd(vmk::u32 group) const;
    // Texts of the group's first row, or "".
    const char* GetGroupTitle(vmk::u32 group) const;
    const char* GetGroupSubtitle(vmk::u32 group) const;
    // Text of item `item` of the group, or "" past the group's end.
    const char* GetGroupItem(vmk::u32 group, vmk::u32 item) const;

    vmk::u32 group_start[k_minigame_groups] = {};
};
