#include "src/file/file_world_tables.h"

#include <cstring>

#include "engine/core/parse.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_service.h"

using vmk::s32;
using vmk::u16;
using vmk::u32;

namespace {

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

bool same(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

u32 rows_of(const CFileCsv& t) { return t.table != nullptr ? t.table->row_count : 0; }

u32 holds(const CFileCsv& t, u32 column, u32 row) {
    return t.EvalCondition(column, row, 0) != 0 ? 1u : 0u;
}

}  // namespace

// ---- CFileTenkeiBlog --------------------------------------------------------

void CFileTenkeiBlog::OnTableLoaded() { loaded_rows = table->row_count; }

u32 CFileTenkeiBlog::IsOpen(u32 row) const { return row < loaded_rows ? holds(*this, 3, row) : 0; }

u32 CFileTenkeiBlog::GetOpenCount() const {
    u32 n = 0;
    for (u32 r = 0; r < loaded_rows; ++r) {
        n += IsOpen(r);
    }
    return n;
}

// ---- CFileUltimate ----------------------------------------------------------

void CFileUltimate::OnTableLoaded() {
    group_count = 0;
    for (u32 r = 0; r < table->row_count; ++r) {
        const char* const name = GetString(0, r);
        const char* const label = GetString(1, r);
        const bool starts = has_text(name) && has_text(label);
        if (starts && group_count == k_ultimate_groups) {
            break;  // a ninth group: the rest of the table has no room
        }
        if (starts) {
            ultimate_group& g = groups[group_count++];
            g.name = name;
            g.label = label;
            g.item_count = 0;
        }
        if (group_count == 0) {
            continue;  // before the first group row: no group to go to
        }
        ultimate_group& g = groups[group_count - 1];
        if (g.item_count == k_ultimate_items) {
            continue;
        }
        ultimate_item& item = g.items[g.item_count++];
        static constexpr u32 k_text_columns[5] = {2, 3, 4, 6, 5};
        for (u32 i = 0; i < 5; ++i) {
            item.texts[i] = GetString(k_text_columns[i], r);
        }
        for (u32 i = 0; i < 3; ++i) {
            item.values[i] = static_cast<u16>(GetInt11(7 + i, r));
        }
        const char* const first = GetString(10, r);
        const char* const second = GetString(11, r);
        item.code =
            first != nullptr && second != nullptr ? seq::seam().lookup_pair_id(first, second) : -1;
    }
}

u32 CFileUltimate::FindItemIndex(s32 code) const {
    for (u32 g = 0; g < group_count; ++g) {
        for (u32 i = 0; i < groups[g].item_count; ++i) {
            if (groups[g].items[i].code == code) {
                return i;
            }
        }
    }
    const u32 high = static_cast<u32>(code) >> 16;
    return high >= 3339 && high <= 3342 ? high - 3338 : 0;
}

u32 CFileUltimate::FindGroupIndex(s32 code) const {
    const u32 high = static_cast<u32>(code) >> 16;
    for (u32 g = 0; g < group_count; ++g) {
        for (u32 i = 0; i < groups[g].item_count; ++i) {
            if (static_cast<u32>(groups[g].items[i].code) >> 16 == high) {
                return g;
            }
        }
    }
    return 0;
}

// ---- CFileViewPoint ---------------------------------------------------------

std::atomic<s32> CFileViewPoint::variant_{0};

const char* CFileViewPoint::GetDistrictName(u32 district) {
    static constexpr const char* k_names[k_view_districts] = {"ロブリン街", "フェサン野",
                                                              "クィリー堀", "ダーフ町", "ペリド町"};
    return district < k_view_districts ? k_names[district] : nullptr;
}

void CFileViewPoint::SetVariantSelector(s32 variant) {
    variant_.store(variant, std::memory_order_relaxed);
}

s32 CFileViewPoint::GetVariantSelector() { return variant_.load(std::memory_order_relaxed); }

const char* CFileViewPoint::GetTextVariant(u32 row, s32 variant) const {
    const u32 column = variant == 1 ? 6 : variant == 2 ? 7 : 8;
    return GetString(column, row);
}

const char* CFileViewPoint::GetName(u32 row) const {
    const s32 variant = GetVariantSelector();
    return GetString(variant == 1 ? 2 : variant == 2 ? 3 : 4, row);
}

const char* CFileViewPoint::GetText(u32 row) const {
    return GetTextVariant(row, GetVariantSelector());
}

u32 CFileViewPoint::CountPoints(u32 district) const {
    const char* const name = GetDistrictName(district);
    u32 n = 0;
    for (u32 r = 0; r < rows_of(*this); ++r) {
        n += same(GetString(0, r), name) ? 1u : 0u;
    }
    return n;
}

u32 CFileViewPoint::FindRow(u32 district, u32 n) const {
    const char* const name = GetDistrictName(district);
    for (u32 r = 0; r < rows_of(*this); ++r) {
        if (same(GetString(0, r), name) && n-- == 0) {
            return r;
        }
    }
    return 0;
}

u32 CFileViewPoint::IsSeen(u32 district, u32 n) const {
    seq::service& s = seq::seam();
    return s.IsFlag(district + s.scenario_u16(k_scn_view_flag_base), n, 1) != 0 ? 1u : 0u;
}

u32 CFileViewPoint::CountSeen(u32 district) const {
    const u32 points = CountPoints(district);
    u32 n = 0;
    for (u32 i = 0; i < points; ++i) {
        n += IsSeen(district, i);
    }
    return n;
}

void CFileViewPoint::MarkSeen(u32 row) const {
    s32 group = -1;
    s32 bit = -1;
    GetFirstCondition(&group, &bit, 5, row);
    if (group >= 0) {
        seq::seam().SetFlag(static_cast<u32>(group), static_cast<u32>(bit), 1);
    }
}

s32 CFileViewPoint::FindListedRow() const {
    seq::service& s = seq::seam();
    for (u32 r = 0; r < rows_of(*this); ++r) {
        s32 group = -1;
        s32 bit = -1;
        GetFirstCondition(&group, &bit, 5, r);
        if (group >= 0 && s.HasListedFlag(group, bit)) {
            return static_cast<s32>(r);
        }
    }
    return -1;
}

void CFileViewPoint::UpdateDistricts() const {
    seq::service& s = seq::seam();
    const s32 listed = FindListedRow();
    // A listed row past the districts' rows names no district.
    const u32 interest = listed < 0 ? k_view_districts : static_cast<u32>(listed) / 5;
    s.ApplyListedFlags();

    const u32 base = s.scenario_u16(k_scn_view_flag_base);
    u32 seen[k_view_districts] = {};
    u32 d = 0;
    u32 n = 0;
    for (u32 r = 0; r < rows_of(*this); ++r) {
        if (!same(GetString(0, r), GetDistrictName(d))) {
            if (d == k_view_districts - 1) {
                break;
            }
            ++d;
            n = 0;
        }
        seen[d] += s.IsFlag(d + base, n, 1) != 0 ? 1u : 0u;
        ++n;
    }

    const u32 done_group = s.scenario_u16(k_scn_view_done_group);
    const u32 done_bit = s.scenario_u16(k_scn_view_done_bit);
    bool completed_now = false;
    bool every_seen = true;
    u32 completed = 0;
    for (u32 k = 0; k < k_view_districts; ++k) {
        const u32 threshold = s.scenario_record_word(base + k, 1);
        const bool done = s.IsFlag(done_group, done_bit + k, 1) != 0;
        if (seen[k] >= threshold && !done) {
            s.SetFlag(done_group, done_bit + k, 1);
            completed_now = true;
        }
        completed += done || seen[k] >= threshold ? 1u : 0u;
        every_seen = every_seen && seen[k] > 0;
    }
    if (completed_now) {
        snd::seam().se_play(completed < k_view_districts ? k_view_cue_district : k_view_cue_all);
    }
    if (every_seen && (interest >= k_view_districts || seen[interest] == 1)) {
        s.unlock_achievement(k_view_achievement);
    }
}

// ---- CFileWeaponStatus ------------------------------------------------------

namespace {

u32 weapon_column(u32 character, u32 level) { return level + k_weapon_levels * character; }

}  // namespace

u32 CFileWeaponStatus::GetCellInt(u32 column, u32 row) const {
    const char* const text = GetString(column, row);
    return text != nullptr ? vmk::str_to_uint(text) : 0;
}

s32 CFileWeaponStatus::GetWeight(u32 character, u32 level, u32 row) const {
    if (row >= rows_of(*this)) {
        return -1;
    }
    return static_cast<s32>(GetCellInt(weapon_column(character, level), row));
}

s32 CFileWeaponStatus::SumWeights(u32 character, u32 level, u32 n) const {
    if (n > rows_of(*this)) {
        return -1;
    }
    u32 sum = 0;
    for (u32 r = 0; r < n; ++r) {
        sum += GetCellInt(weapon_column(character, level), r);
    }
    return static_cast<s32>(sum);
}

u32 CFileWeaponStatus::GetUsedCount(u32 character, u32 level) const {
    const u32 used = GetCellInt(weapon_column(character, level), k_weapon_used_row);
    return used < k_weapon_weight_rows ? used : k_weapon_weight_rows;
}

u32 CFileWeaponStatus::GetTotalWeight(u32 character, u32 level) const {
    const u32 used = GetUsedCount(character, level);
    u32 sum = 0;
    for (u32 r = 0; r < used; ++r) {
        sum += GetCellInt(weapon_column(character, level), r);
    }
    return sum;
}

void CFileWeaponStatus::OnTableLoaded() {
    seq::service& s = seq::seam();
    for (u32 c = 0; c < k_weapon_characters; ++c) {
        for (u32 level = 1; level < k_weapon_levels; ++level) {
            if (s.get_chara_level_value(c, level) != 0xFFFFFFFFu) {
                s.set_chara_level_value(c, level, GetTotalWeight(c, level));
            }
        }
    }
}

u32 CFileWeaponStatus::PickRowByWeight(u32 character, u32 level) const {
    const u32 saved = seq::seam().get_chara_level_value(character, level);
    const u32 limit = saved == 0xFFFFFFFFu ? 0 : saved;
    const u32 rows = rows_of(*this);
    u32 sum = 0;
    for (u32 r = 0; r < rows; ++r) {
        sum += GetCellInt(weapon_column(character, level), r);
        if (sum > limit) {
            return r;
        }
    }
    return rows;
}

// ---- The snow-mountain tables -------------------------------------------------

u32 CFileYukiyamaMission::IsOpen(u32 row) const {
    return row < rows_of(*this) ? holds(*this, 5, row) : 0;
}

u32 CFileYukiyamaMission::IsCleared(u32 row) const {
    return row < rows_of(*this) ? holds(*this, 6, row) : 0;
}

u32 CFileYukiyamaTitle::IsOpen(u32 row) const {
    return row < rows_of(*this) ? holds(*this, 2, row) : 0;
}

u32 CFileYukiyamaTitle::IsCleared(u32 row) const {
    return row < rows_of(*this) ? holds(*this, 3, row) : 0;
}

CFileYukiyamaMissionExplanation::~CFileYukiyamaMissionExplanation() { mem_free(entries); }

void CFileYukiyamaMissionExplanation::OnTableLoaded() {
    mem_free(entries);
    entries = nullptr;
    entry_count = 0;
    const u32 rows = table->row_count;
    if (rows == 0) {
        return;
    }
    const std::size_t bytes = sizeof(yukiyama_entry) * std::size_t{rows};
    mem_push_heap(k_heap_instance, 0, 0);
    entries = static_cast<yukiyama_entry*>(
        mem_alloc(bytes, "src\\file\\file_yukiyama_mission_explanation", 73));
    mem_pop_heap();
    if (entries == nullptr) {
        return;  // no entries: the queries see no rows
    }
    std::memset(entries, 0, bytes);
    entry_count = rows;
    for (u32 r = 0; r < rows; ++r) {
        if (has_text(GetString(2, r))) {
            entries[r] = {r, GetString(1, r)};
        }
    }
}

s32 CFileYukiyamaMissionExplanation::CurrentRow() const {
    for (u32 r = 0; r < entry_count; ++r) {
        if (holds(*this, 3, r) != 0 && holds(*this, 4, r) != 0) {
            return static_cast<s32>(r);
        }
    }
    return -1;
}

const char* CFileYukiyamaMissionExplanation::GetCurrentText() const {
    const s32 row = CurrentRow();
    const char* const text = row < 0 ? nullptr : GetString(2, static_cast<u32>(row));
    return text != nullptr ? text : "";
}

const char* CFileYukiyamaMissionExplanation::GetCurrentTitle() const {
    const s32 row = CurrentRow();
    const char* const text = row < 0 ? nullptr : GetString(1, static_cast<u32>(row));
    return text != nullptr ? text : "";
}

u32 CFileYukiyamaMissionExplanation::GetOpenCount() const {
    u32 n = 0;
    for (u32 r = 0; r < rows_of(*this); ++r) {
        n += holds(*this, 3, r);
    }
    return n;
}

u32 CFileYukiyamaMissionExplanation::IsOpen(u32 row) const {
    return row < entry_count ? holds(*this, 3, row) : 0;
}

u32 CFileYukiyamaMissionExplanation::IsClosed(u32 row) const {
    return row >= entry_count || holds(*this, 4, row) == 0 ? 1u : 0u;
}
