#include "src/file/file_complete.h"

#include <cstring>
#include <new>

#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::s32;
using vmk::s64;
using vmk::u32;

namespace {

constexpr const char* k_dummy = "dummy";

bool starts_group(const char* text) { return text != nullptr && std::strcmp(text, k_dummy) != 0; }

u32 clamp_count(s64 value) { return value > 0 ? static_cast<u32>(value) : 0u; }

}  // namespace

// ---- CFileComplete -----------------------------------------------------------

CFileComplete::CFileComplete(const char* path, int heap_id, int file_mode, u32 group, u32 condition,
                             u32 name)
    : CFileCsv(path, heap_id, file_mode, 0),
      group_column(group),
      condition_column(condition),
      name_column(name) {}

CFileComplete::~CFileComplete() { FreeGroups(); }

void CFileComplete::FreeGroups() {
    mem_free(groups);
    groups = nullptr;
    group_count = 0;
}

void CFileComplete::OnTableLoaded() {
    FreeGroups();
    const u32 rows = table->row_count;
    u32 count = 0;
    for (u32 r = 0; r < rows; ++r) {
        if (starts_group(GetString(group_column, r))) {
            ++count;
        }
    }
    if (count == 0) {
        return;
    }
    const std::size_t bytes = sizeof(complete_group) * std::size_t{count};
    mem_push_heap(k_heap_instance, 0, 0);
    groups = static_cast<complete_group*>(mem_alloc(bytes, "src\\file\\file_complete", 81));
    mem_pop_heap();
    if (groups == nullptr) {
        return;  // no groups: every query answers "nothing"
    }
    std::memset(groups, 0, bytes);
    u32 g = 0;
    u32 named = 0;
    for (u32 r = 0; r < rows; ++r) {
        const char* const group_text = GetString(group_column, r);
        if (starts_group(group_text)) {
            groups[g].first_row = r;
            if (g > 0) {
                groups[g - 1].row_count = r - groups[g - 1].first_row;
            }
            ++g;
        }
        const bool dummy = group_text != nullptr && !starts_group(group_text);
        if (GetString(name_column, r) != nullptr && !dummy) {
            ++named;
        }
    }
    // The last group ends at the last named row outside "dummy" rows (never
    // before its own first row).
    groups[count - 1].row_count = clamp_count(s64{named} - groups[count - 1].first_row);
    group_count = count;
}

u32 CFileComplete::GetTotal() { return GetGroupCount(); }

u32 CFileComplete::GetDoneTotal() {
    u32 done = 0;
    const u32 count = GetGroupCount();
    for (u32 i = 0; i < count; ++i) {
        if (IsGroupDone(i) != 0) {
            ++done;
        }
    }
    return done;
}

u32 CFileComplete::GetCategoryCount() { return 0; }
const char* CFileComplete::GetCategoryName(u32) { return nullptr; }
u32 CFileComplete::GetCategorySize(const char*) { return 0; }
u32 CFileComplete::Reserved() { return 0; }
u32 CFileComplete::IsCategoryItemDone(u32, const char*) { return 0; }
u32 CFileComplete::GetGroupCount() { return group_count; }

const char* CFileComplete::GetGroupName(u32 group) {
    if (group >= group_count) {
        return nullptr;
    }
    return GetString(group_column, groups[group].first_row);
}

const char* CFileComplete::GetGroupBest(u32 group) {
    if (group >= group_count) {
        return nullptr;
    }
    const complete_group& g = groups[group];
    if (g.row_count == 0) {
        return "";
    }
    const char* best = nullptr;
    for (u32 r = g.first_row; r - g.first_row < g.row_count; ++r) {
        if (EvalCondition(condition_column, r, 0) != 0) {
            best = GetString(name_column, r);
        }
    }
    return best;
}

u32 CFileComplete::IsGroupStarted(u32 group) {
    if (group >= group_count) {
        return 0;
    }
    return EvalCondition(condition_column, groups[group].first_row, 0);
}

u32 CFileComplete::IsGroupDone(u32 group) {
    if (group >= group_count) {
        return 0;
    }
    const complete_group& g = groups[group];
    return EvalCondition(condition_column, g.first_row + g.row_count - 1, 0);
}

void CFileComplete::GetItemFlag(s32*, s32*, u32) {}

void CFileComplete::MarkItemDone(u32 item) {
    s32 group = -1;
    s32 bit = -1;
    GetItemFlag(&group, &bit, item);
    if (group != -1 && bit != -1) {
        seq::seam().SetFlag(static_cast<u32>(group), static_cast<u32>(bit), 1);
    }
}

// ---- CFileCompleteHeat -------------------------------------------------------

CFileCompleteHeat::CFileCompleteHeat(const char* path, int heap_id, int file_mode)
    : CFileComplete(path, heap_id, file_mode, 0, 1, 2),
      category_names(new (std::nothrow) char*[k_heat_max_categories]()) {}

CFileCompleteHeat::~CFileCompleteHeat() {
    FreeCategories();
    delete[] category_names;
}

void CFileCompleteHeat::FreeCategories() {
    if (category_names != nullptr) {
        for (u32 i = 0; i < category_count; ++i) {
            mem_free(category_names[i]);
            category_names[i] = nullptr;
        }
    }
    category_count = 0;
}

void CFileCompleteHeat::OnTableLoaded() {
    FreeCategories();
    if (category_names == nullptr) {
        return;
    }
    char buffer[k_heat_name_bytes] = {};
    const u32 rows = table->row_count;
    for (u32 r = 0; r < rows; ++r) {
        const char* const text = GetString(0, r);
        if (text == nullptr) {
            continue;  // continues the category above
        }
        std::strncpy(buffer, text, sizeof(buffer) - 1);
        bool known = false;
        for (u32 i = 0; i < category_count && !known; ++i) {
            known = std::strcmp(category_names[i], buffer) == 0;
        }
        if (known || category_count >= k_heat_max_categories) {
            continue;
        }
        mem_push_heap(k_heap_instance, 0, 0);
        char* const name =
            static_cast<char*>(mem_alloc(k_heat_name_bytes, "src\\file\\file_complete_heat", 90));
        mem_pop_heap();
        if (name == nullptr) {
            continue;
        }
        std::memcpy(name, buffer, sizeof(buffer));
        category_names[category_count++] = name;
    }
}

u32 CFileCompleteHeat::GetTotal() {
    u32 total = 0;
    for (u32 c = 0; c < category_count; ++c) {
        total += GetCategorySize(category_names[c]);
    }
    return total;
}

u32 CFileCompleteHeat::GetDoneTotal() {
    u32 done = 0;
    for (u32 c = 0; c < category_count; ++c) {
        const u32 size_of_category = GetCategorySize(category_names[c]);
        for (u32 n = 0; n < size_of_category; ++n) {
            if (IsCategoryItemDone(n, category_names[c]) != 0) {
                ++done;
            }
        }
    }
    return done;
}

u32 CFileCompleteHeat::GetCategoryCount() { return category_count; }

const char* CFileCompleteHeat::GetCategoryName(u32 index) {
    return index < category_count ? category_names[index] : nullptr;
}

u32 CFileCompleteHeat::GetCategorySize(const char* category) {
    if (table == nullptr || category == nullptr) {
        return 0;
    }
    u32 count = 0;
    bool inside = false;
    for (u32 r = 0; r < table->row_count; ++r) {
        if (const char* const text = GetString(0, r)) {
            inside = std::strcmp(text, category) == 0;
        }
        if (inside) {
            ++count;
        }
    }
    return count;
}

u32 CFileCompleteHeat::Reserved() { return 0; }

u32 CFileCompleteHeat::IsCategoryItemDone(u32 item, const char* category) {
    const u32 row = FindItemRow(item, category);
    if (row == 0xFFFFFFFFu) {
        return 0;
    }
    return EvalCondition(2, row, 1);
}

u32 CFileCompleteHeat::IsGroupDone(u32 group) { return IsCategoryItemDone(group, nullptr); }

void CFileCompleteHeat::GetItemFlag(s32* group, s32* bit, u32 item) {
    GetFirstCondition(group, bit, 2, item);
}

u32 CFileCompleteHeat::FindItemRow(u32 item, const char* category) const {
    if (table == nullptr || category == nullptr) {
        return 0xFFFFFFFFu;
    }
    u32 seen = 0;
    bool inside = false;
    for (u32 r = 0; r < table->row_count; ++r) {
        if (const char* const text = GetString(0, r)) {
            inside = std::strcmp(text, category) == 0;
        }
        if (inside) {
            if (seen == item) {
                return r;
            }
            ++seen;
        }
    }
    return 0xFFFFFFFFu;
}

const char* CFileCompleteHeat::GetItemText(u32 item, u32 column, const char* category) const {
    const u32 row = FindItemRow(item, category);
    return row == 0xFFFFFFFFu ? nullptr : GetString(column, row);
}

const char* CFileCompleteHeat::GetText(u32 column, u32 row) const { return GetString(column, row); }

// ---- CFileCompleteMinigame ---------------------------------------------------

CFileCompleteMinigame::CFileCompleteMinigame(const char* path, int heap_id, int file_mode)
    : CFileCsv(path, heap_id, file_mode, 0) {}

void CFileCompleteMinigame::OnTableLoaded() {
    std::memset(group_start, 0, sizeof(group_start));
    u32 header = 0;
    u32 slot = 0;
    for (u32 r = 0; r < table->row_count && slot < k_minigame_groups; ++r) {
        if (GetString(0, r) == nullptr) {
            continue;
        }
        group_start[slot] = r;
        // The 17th, 18th and 19th headers all write group 16.
        if (header != 16 && header != 17) {
            ++slot;
        }
        ++header;
    }
}

u32 CFileCompleteMinigame::GetGroupSize(u32 group) const {
    switch (group) {
        case 22:
            return 20;
        case 21:
            return 14;
        case 13:
            return 35;
        default:
            break;
    }
    if (group >= k_minigame_groups) {
        return 0;
    }
    if (group == k_minigame_groups - 1) {
        const u32 rows = table != nullptr ? table->row_count : 0;
        return clamp_count(s64{rows} - group_start[group]);
    }
    const s64 less = group == 15 ? 2 : 0;
    return clamp_count(s64{group_start[group + 1]} - group_start[group] - less);
}

u32 CFileCompleteMinigame::GetGroupEnd(u32 group) const {
    if (group >= k_minigame_groups - 1) {
        return table != nullptr ? table->row_count : 0;
    }
    const s64 less = group == 15 ? 2 : 0;
    return clamp_count(s64{group_start[group + 1]} - less);
}

const char* CFileCompleteMinigame::GetGroupTitle(u32 group) const {
    if (group >= k_minigame_groups) {
        return "";
    }
    const char* const text = GetString(0, group_start[group]);
    return text != nullptr ? text : "";
}

const char* CFileCompleteMinigame::GetGroupSubtitle(u32 group) const {
    if (group >= k_minigame_groups) {
        return "";
    }
    const char* const text = GetString(1, group_start[group]);
    return text != nullptr ? text : "";
}

const char* CFileCompleteMinigame::GetGroupItem(u32 group, u32 item) const {
    if (group >= k_minigame_groups) {
        return "";
    }
    const vmk::u64 row = vmk::u64{group_start[group]} + item;
    if (row >= GetGroupEnd(group)) {
        return "";
    }
    const char* const text = GetString(2, static_cast<u32>(row));
    return text != nullptr ? text : "";
}
