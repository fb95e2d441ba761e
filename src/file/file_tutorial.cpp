#include "src/file/file_tutorial.h"

#include <cstring>
#include <new>

#include "engine/core/format.h"
#include "engine/core/parse.h"
#include "src/sequence/sequence_service.h"
#include "src/string_tbl/text_copies.h"

using vmk::u16;
using vmk::u32;
using vmk::u64;

namespace {

constexpr u32 k_title = 0;
constexpr u32 k_subtitle = 1;
constexpr u32 k_text = 2;
constexpr u32 k_second = 5;
constexpr u32 k_marker = 7;
constexpr u32 k_number = 9;
constexpr u32 k_trigger = 10;
constexpr u32 k_flag = 11;
constexpr u32 k_flag_a = 12;
constexpr u32 k_mode = 13;
constexpr u32 k_kind = 14;
constexpr u32 k_character = 15;
constexpr u32 k_priority = 16;
constexpr u32 k_text17 = 17;
constexpr u32 k_value18 = 18;
constexpr u32 k_value19 = 19;
constexpr u32 k_callback = 20;
constexpr u32 k_auto = 21;

constexpr u32 k_done = 0x80000000u;
constexpr u32 k_handled = 0x20000000u;

constexpr u32 k_kind_required = 0;
constexpr u32 k_kind_care = 1;
constexpr u32 k_kind_mission = 2;

// Rows the scheduler treats on their own.
constexpr u32 k_row_a = 74;
constexpr u32 k_row_b = 77;
constexpr u32 k_row_pair_1 = 49;
constexpr u32 k_row_pair_2 = 50;
constexpr u32 k_position_a = 0x1010012u;
constexpr u32 k_position_b = 0x10B0016u;

// Entries of the scenario state's fixed flag references.
constexpr u32 k_ref_pair_flag = 44;       // and 45
constexpr u32 k_ref_mission_flag = 1430;  // and 1431

// Attributes of the running sequence type the battle and chase modes test.
constexpr vmk::s32 k_attr_chase = 19;
constexpr vmk::s32 k_battle_attrs[] = {19, 23, 20, 25};

constexpr const char* k_no_name = "no index. please regist mantis with name";

bool equals(const char* text, const char* word) {
    return text != nullptr && std::strcmp(text, word) == 0;
}

bool is_one(const char* text) { return equals(text, "1"); }

u32 kind_of(const char* word) {
    if (equals(word, "ケア")) {
        return k_kind_care;
    }
    return equals(word, "ミッション") ? k_kind_mission : k_kind_required;
}

u32 priority_base(u32 kind) {
    switch (kind) {
        case k_kind_care:
            return 0;
        case k_kind_mission:
            return 1000;
        default:
            return 100;
    }
}

u32 character_of(const char* name) {
    for (u32 n = 0; name != nullptr && n < string_tbl::k_playable_characters; ++n) {
        if (equals(string_tbl::chara_name(n), name)) {
            return n;
        }
    }
    return CFileTutorial::k_any_character;
}

bool fixed_flag(u32 entry) {
    seq::service& s = seq::seam();
    const u16 group = s.fixed_flag_ref(entry);
    const u16 bit = s.fixed_flag_ref(entry + 1);
    return group != 0xFFFF && bit != 0xFFFF && s.IsFlag(group, bit, 1) != 0;
}

bool is_pair_row(u32 row) { return row == k_row_a || row == k_row_b; }

// 1 when the tutorial is held back by the player's option.
u32 skip_rule(u32 kind, vmk::s32 option) {
    switch (kind) {
        case k_kind_required:
            return option == 0 ? 1 : 0;
        case k_kind_care:
            return option == 2 ? 0 : 1;
        default:
            return 0;
    }
}

}  // namespace

bool TutorialList::Append(TutorialRecord* record) {
    if (count >= k_capacity) {
        return false;
    }
    items[count++] = record;
    return true;
}

bool TutorialList::Holds(const TutorialRecord* record) const {
    for (u32 i = 0; record != nullptr && i < count; ++i) {
        if (items[i] == record) {
            return true;
        }
    }
    return false;
}

CFileTutorial::CFileTutorial(const char* file_path, int heap_id, int file_mode)
    : CFileTipsTable(file_path, heap_id, file_mode) {}

CFileTutorial::~CFileTutorial() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    delete[] records;
}

void CFileTutorial::OnTableLoaded() {
    delete[] records;
    records = nullptr;
    record_count = 0;
    category_count = 0;
    list_a.count = list_b.count = list_c.count = 0;
    const u32 rows = table->row_count;
    records = new (std::nothrow) TutorialRecord[rows == 0 ? 1 : rows]();
    if (records == nullptr) {
        return;
    }
    record_count = rows;
    // Categories: a named row opens one; unnamed rows extend the last. Rows
    // before the first name, and of categories past the eighth, have none.
    bool in_category = false;
    for (u32 row = 0; row < rows; ++row) {
        const char* name = GetString(k_title, row);
        if (name != nullptr) {
            in_category = category_count < k_max_categories;
            if (in_category) {
                categories[category_count++] = {row, 1, name, GetString(k_subtitle, row)};
            }
        } else if (in_category) {
            ++categories[category_count - 1].row_count;
        }
    }
    const char* category_name = nullptr;
    for (u32 row = 0; row < rows; ++row) {
        TutorialRecord& r = records[row];
        if (const char* name = GetString(k_title, row)) {
            category_name = name;
        }
        r.row = row;
        r.number = GetInt(k_number, row);
        r.page_text = GetString(k_text, row);
        r.category_name = category_name;
        if (GetString(k_marker, row) == nullptr) {
            r.plain_page = 1;
            continue;
        }
        r.present = 1;
        r.mode_word = GetString(k_mode, row);
        r.second_page_text = GetString(k_second, row);
        r.value18 = vmk::str_to_uint(GetString(k_value18, row));
        r.value19 = vmk::str_to_uint(GetString(k_value19, row));
        r.text17 = GetString(k_text17, row);
        r.callback_flag = is_one(GetString(k_callback, row)) ? 1 : 0;
        r.flag_a = is_one(GetString(k_flag_a, row)) ? 1 : 0;
        r.character = character_of(GetString(k_character, row));
        r.kind = kind_of(GetString(k_kind, row));
        r.priority = priority_base(r.kind) + vmk::str_to_uint(GetString(k_priority, row));
        r.auto_complete = is_one(GetString(k_auto, row)) ? 1 : 0;
    }
    Schedule([](void*, u32) { return false; }, nullptr, k_any_character);
}

bool CFileTutorial::FlagRef(u32 row, u32* group, u32* bit) const {
    u16 high = 0xFFFF;
    u16 low = 0xFFFF;
    GetPair(k_flag, row, &high, &low);
    *group = high;
    *bit = low;
    return high != 0xFFFF && low != 0xFFFF;
}

bool CFileTutorial::FlagSet(u32 row) const {
    u32 group = 0;
    u32 bit = 0;
    return FlagRef(row, &group, &bit) && seq::seam().IsFlag(group, bit, 1) != 0;
}

u32* CFileTutorial::Progress(u32 row) const {
    return row < record_count ? seq::seam().find_progress(row) : nullptr;
}

bool CFileTutorial::ModeApplies(const TutorialRecord& r) const {
    seq::service& s = seq::seam();
    if (equals(r.mode_word, "ADV")) {
        return s.is_adventure();
    }
    if (equals(r.mode_word, "BTL")) {
        if (!s.is_battle()) {
            return false;
        }
        const vmk::s32 type = s.sequence_type();
        for (const vmk::s32 attr : k_battle_attrs) {
            if (s.sequence_type_attr(type, attr) != 0) {
                return false;
            }
        }
        return true;
    }
    if (equals(r.mode_word, "CHASE")) {
        return s.sequence_type_attr(s.sequence_type(), k_attr_chase) != 0;
    }
    return true;
}

void CFileTutorial::Schedule(tutorial_condition condition, void* user, u32 character) {
    list_a.count = list_b.count = list_c.count = 0;
    seq::service& s = seq::seam();
    const bool pair_flag = fixed_flag(k_ref_pair_flag);
    const bool mission_flag = fixed_flag(k_ref_mission_flag);
    const vmk::s32 option = s.system_option(0);
    for (u32 row = 0; row < record_count; ++row) {
        TutorialRecord& r = records[row];
        u32* progress = Progress(row);
        auto word = [progress] { return progress != nullptr ? progress[0] : 0u; };
        auto set_bits = [progress](u32 bits) {
            if (progress != nullptr) {
                progress[0] |= bits;
            }
        };
        u32 group = 0;
        u32 bit = 0;
        if (r.auto_complete != 0 &&
            (row == k_no_flag_row || !FlagRef(row, &group, &bit) || !FlagSet(row))) {
            MarkShown(row);
            set_bits(k_done);
        }
        if (!ModeApplies(r) || (r.character != character && r.character != k_any_character)) {
            continue;
        }
        const u32 pair_kind = mission_flag ? k_kind_mission : k_kind_care;
        const u32 kind = is_pair_row(row) ? pair_kind : r.kind;
        if (is_pair_row(row) && mission_flag) {
            const u32 position = s.scenario_position_id();
            if ((row == k_row_a && position == k_position_a) ||
                (row == k_row_b && position == k_position_b)) {
                r.kind = k_kind_mission;
                list_a.Append(&r);
                list_b.Append(&r);
            }
            continue;
        }
        if (EvalCondition(k_trigger, row, 1) == 0) {
            if (FlagSet(row) && (word() & k_handled) == 0) {
                const u32 skip = skip_rule(kind, option);
                set_bits(k_handled);
                if (skip == 0) {
                    list_a.Append(&r);
                }
            }
            continue;
        }
        if (r.plain_page != 0) {
            continue;
        }
        list_b.Append(&r);
        if ((row == k_row_pair_1 || row == k_row_pair_2) && pair_flag) {
            continue;
        }
        if (is_pair_row(row)) {
            if (!FlagSet(row)) {
                r.kind = k_kind_mission;
                list_a.Append(&r);
                return;
            }
            r.kind = k_kind_care;
        }
        if ((word() & k_done) == 0) {
            if (skip_rule(kind, option) == 0) {
                list_a.Append(&r);
            } else {
                set_bits(k_done);
                MarkShown(row);
            }
        } else if ((r.callback_flag != 0 && condition != nullptr && condition(user, row)) ||
                   !FlagSet(row)) {
            const u32 skip = skip_rule(kind, option);
            if ((word() & k_handled) == 0 && skip == 0) {
                list_c.Append(&r);
            } else {
                MarkShown(row);
            }
            if (progress != nullptr) {
                progress[2] = 0;
                progress[3] = 0;
                progress[0] &= ~k_handled;
            }
        }
    }
}

TutorialRecord* CFileTutorial::FindRecord(u32 row) const {
    for (u32 i = 0; records != nullptr && i < record_count; ++i) {
        if (records[i].row == row) {
            return records + i;
        }
    }
    return nullptr;
}

u32 CFileTutorial::GetKind(u32 row) const {
    if (is_pair_row(row)) {
        return fixed_flag(k_ref_mission_flag) ? k_kind_mission : k_kind_care;
    }
    return row < RowCount() ? kind_of(GetString(k_kind, row)) : k_kind_required;
}

bool CFileTutorial::IsShown(u32 row) const { return row != k_no_flag_row && FlagSet(row); }

void CFileTutorial::MarkShown(u32 row) {
    u32 group = 0;
    u32 bit = 0;
    if (row != k_no_flag_row && FlagRef(row, &group, &bit)) {
        seq::seam().SetFlag(group, bit, 1);
    }
}

void CFileTutorial::MarkTutorialDone(const TutorialRecord* record) {
    if (u32* progress = record != nullptr ? Progress(record->row) : nullptr) {
        progress[0] |= k_done;
    }
}

bool CFileTutorial::IsTutorialDone(u32 row) const {
    const u32* progress = Progress(row);
    return progress != nullptr && (progress[0] & k_done) != 0;
}

void CFileTutorial::CompleteAll() {
    seq::seam().set_flag_notifications(false);
    for (u32 row = 0; row < record_count; ++row) {
        MarkShown(row);
        MarkTutorialDone(records + row);
    }
    seq::seam().set_flag_notifications(true);
}

const char* CFileTutorial::DisplayName(u32 row) {
    const TutorialRecord* r = FindRecord(row);
    if (r == nullptr || r->category_name == nullptr) {
        vmk::str_nprintf(name_buffer, sizeof name_buffer, "%s", k_no_name);
    } else {
        vmk::str_nprintf(name_buffer, sizeof name_buffer, "%s：%03d", r->category_name, r->number);
    }
    return name_buffer;
}

// ---- the tips pages ----

bool CFileTutorial::EntryRun(u32 entry, TipsRowRun* run, u32* index) const {
    for (u32 c = 0; c < category_count; ++c) {
        bool visible = false;
        for (u32 i = 0; i < categories[c].row_count && !visible; ++i) {
            visible = IsRowVisible(categories[c].first_row + i);
        }
        if (visible && entry-- == 0) {
            *run = {categories[c].first_row, categories[c].row_count};
            *index = c;
            return true;
        }
    }
    return false;
}

u32 CFileTutorial::EntryCount() const {
    u32 count = 0;
    TipsRowRun run;
    u32 index = 0;
    while (EntryRun(count, &run, &index)) {
        ++count;
    }
    return count;
}

bool CFileTutorial::PageSeen(u32 category, u32 first, u32 row, bool mark) const {
    const u32 within = row - first;
    if (within >= k_category_pages) {
        return false;
    }
    const u32 k = category * k_category_pages + within;
    u32 words = 0;
    u64* seen = seq::seam().tutorial_seen_words(&words);
    if (seen == nullptr || k / 64 >= words) {
        return false;
    }
    const u64 mask = u64{1} << (63 - k % 64);
    if (mark) {
        seen[k / 64] |= mask;
    }
    return (seen[k / 64] & mask) != 0;
}
