#include "src/sound/situation_tables.h"

#include <cstring>

#include "engine/core/parse.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/situation_inputs.h"
#include "src/sound/sound_def.h"

using vmk::s32;
using vmk::u32;

namespace snd {

namespace {

// Situation columns.
constexpr u32 k_col_category = 0;
constexpr u32 k_col_sequence = 1;
constexpr u32 k_col_condition = 2;
constexpr u32 k_col_chara = 3;
constexpr u32 k_col_model = 4;
constexpr u32 k_col_stage = 5;
constexpr u32 k_col_time = 6;
constexpr u32 k_col_mode = 7;
constexpr u32 k_col_area = 8;
constexpr u32 k_col_screen = 9;
constexpr u32 k_col_bgm_override = 10;
constexpr u32 k_col_place = 11;
constexpr u32 k_col_stage_counter = 12;
constexpr u32 k_col_first_own = 13;

// Sequence-type attributes the situation reads.
constexpr s32 k_attr_mode = 24;
constexpr s32 k_attr_arena = 25;
// States of the tournament action the mode reads.
constexpr s32 k_tournament_final = 6;

struct named {
    const char* name;
    s32 value;
};

constexpr const char* k_categories[] = {"ADVENTURE", "BATTLE", "EVENT", "ONESHOT", "MINIGAME"};
constexpr const char* k_charas[] = {"TORVA", "DELLMOR", "BORQUEN", "VASKORT", "MELISU"};
constexpr const char* k_times[] = {"NIGHT", "DAY", "EVENING", "SPECIAL"};
constexpr const char* k_areas[] = {"UNKNOWN", "CITY", "RACE", "TALK"};
constexpr const char* k_screens[] = {"qorm",        "talk",         "pause", "home",
                                     "melisu_menu", "drive_result", "main"};
constexpr const char* k_modes[] = {"random", "victory_road"};

constexpr named k_sequence_types[] = {
    {"SYSTEM_LOAD", 101},
    {"ORVI_LOGO", 102},
    {"ADVERTISE", 103},
    {"TITLE", 104},
    {"MEMCARD_SAVE", 105},
    {"CHAPTER_DISPLAY", 106},
    {"RESULT_DISPLAY", 107},
    {"PART_DISPLAY", 108},
    {"SYSTEM_SAVE", 110},
    {"DOLBY", 114},
    {"TOBECONTINUE", 125},
    {"TROPHY_INSTALL", 128},
    {"AUTO_INSTALL", 129},
    {"PATCH", 131},
    {"MEMCARD_PACHI_LOAD", 133},
    {"HDD_CHECK", 142},
    {"KAN", 144},
    {"MEMCARD_PATCH", 145},
    {"CESA", 146},
    {"LIGHT_SENSITIVE", 149},
    {"STAFFROLL", 150},
    {"ZEL_STUDIO", 151},
    {"KOKUCHI", 152},
    {"TIMER_SETTING", 153},
    {"FICTION", 154},
    {"TESKSTUDIO", 155},
    {"REAL_GAMEPAD", 156},
    {"MINIGAME", 200},
    {"MINI01_CABARET_CABA01", 201},
    {"MINI01_CABARET_CABA02", 202},
    {"MINI01_CABARET_CABA03", 203},
    {"MINI01_CABARET_CABA04", 204},
    {"MINI01_CABARET_CABA05", 205},
    {"MINI05_BILLIARD", 207},
    {"MINI06_KARAOKE", 208},
    {"MINI08_TINTIRO", 210},
    {"MINI09_CHOHAN", 211},
    {"MINI10_HANAFUDA", 212},
    {"MINI11_ROULETTE", 213},
    {"MINI12_POKER", 214},
    {"MINI13_BLACKJACK", 215},
    {"MINI14_GRABO_CATCHER", 216},
    {"MINI16_SHOGI", 218},
    {"MINI17_MAHJONG", 219},
    {"MINI18_BATTINGCENTER", 220},
    {"MINI25_OICHOKABU", 227},
    {"MINI27_FISHING", 228},
    {"MINI04_DARTS_02", 231},
    {"MINI17_MAHJONG_02", 233},
    {"MINI28_PACHI", 234},
    {"MINI30_BAKARA", 236},
    {"MINI34_TAIKO", 240},
    {"MINI41_MX2_0", 241},
    {"MINI42_LIVE_BTL", 242},
    {"MINI43_BASEBALL", 243},
    {"MINI41_MX2_1", 244},
    {"MINI38_SNAPBOOTH", 245},
    {"MINI45_RAMEN", 246},
    {"MINI53_DANCE_BTL", 247},
    {"MINI46_RIVER_FISHING", 248},
    {"MINI36_AIRHOCKEY", 249},
    {"MINI47_NAGOYA_COCHIN", 250},
    {"MINI48_HANDSHAKE", 251},
    {"MINI51_SHOOTING3", 252},
    {"MINI07_BOWLING_K", 253},
    {"MINI07_BOWLING_S", 254},
    {"MINI44_MANZAI", 255},
    {"MINI53_GOLF_TRAINING", 256},
    {"MINI05_BILLIARD_N", 257},
    {"MINI05_BILLIARD_S", 258},
    {"MINI48_HANDSHAKE_OSAKA", 259},
    {"ADVENTURE", 300},
    {"STREET_RUNNER", 301},
    {"DUMMY_ADVENTURE", 399},
    {"RANDOM_ENCOUNT", 400},
    {"BATTLE", 401},
    {"IF8REM", 402},
    {"IF8ROAD", 403},
    {"SNOWBALL", 404},
    {"SNOW_MOUNTAIN", 405},
    {"SNOW_MOBIL", 406},
    {"TOUGIJYO", 407},
    {"ULTIMATE_BATTLE", 408},
    {"ULTIMATE_CHASE", 409},
    {"ULTIMATE_SNOWMOBILE", 410},
    {"CHASE", 500},
    {"RANDOM_CHASE", 501},
    {"DRIVE", 600},
    {"EVENT", 1000},
    {"NO_VISIBLE", 0x7fffff00},
    {"REBOOT", 0x7ffffffc},
    {"BOOT", 0x7ffffffd},
    {"INVALID", 0x7ffffffe},
};

constexpr const char* k_port_sets[k_port_set_count] = {
    "adventure",
    "adventure_base",
    "adventure_game_center",
    "arena",
    "baseball",
    "battle",
    "battle_base",
    "battle_oroshi",
    "battle_tag_player",
    "battle_vs_player",
    "chase",
    "common",
    "dance_battle",
    "drive",
    "drive_city",
    "drive_race",
    "golf_training",
    "handshake",
    "melisu_quiz",
    "hockey",
    "live_battle",
    "manzai",
    "manzai1",
    "manzai2",
    "manzai3",
    "minigame",
    "minigame_batting",
    "minigame_caba",
    "minigame_fotoklis",
    "minigame_ramen",
    "nagoya_cochin",
    "river_fishing",
    "root",
    "roulette",
    "shooting3",
    "snow_mountain",
    "snowball",
    "snowmobile",
    "system",
    "taiko",
    "title",
    "mx2",
    "zenryoku",
    "battle_crowded",
    "minigame_caba_fukuoka",
    "minigame_caba_pellid",
    "minigame_caba_nagoya",
    "minigame_caba_osaka",
    "minigame_caba_sapporo",
    "baseball_batting",
    "baseball_batting_k",
    "baseball_batting_n",
    "baseball_stadium",
    "adventure_goukon",
    "battle_ubro",
    "battle_gesui",
    "battle_random",
    "adventure_base_base",
    "battle_vostan",
    "chase_base",
    "chase_forklift",
    "battle_merrik",
};

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

// Index of `word` in `names`, or -1.
template <std::size_t N>
s32 index_of(const char* const (&names)[N], const char* word) {
    for (std::size_t i = 0; i < N; ++i) {
        if (std::strcmp(names[i], word) == 0) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

bool fits(const situation_key& row, const situation_key& now) {
    auto field = [](s32 r, s32 any, s32 n) { return r == any || r == n; };
    static const vmk::HashedName k_any_model{};
    return field(row.category, k_any_category, now.category) &&
           field(row.sequence_type, k_any_sequence, now.sequence_type) &&
           row.condition_override == now.condition_override &&
           field(row.chara, k_any_chara, now.chara) &&
           (row.model == k_any_model || row.model == now.model) &&
           field(row.stage, k_any_stage, now.stage) &&
           field(row.time_of_day, k_any_time, now.time_of_day) &&
           field(row.time_word, k_any_time_word, now.time_word) &&
           field(row.area_kind, k_any_area, now.area_kind) &&
           field(row.screen_kind, k_any_screen, now.screen_kind) &&
           field(row.bgm_override, k_any_flag, now.bgm_override) &&
           field(row.place, k_any_flag, now.place) &&
           field(row.stage_counter, k_any_flag, now.stage_counter) &&
           field(row.mode, k_any_mode, now.mode);
}

s32 category_now(seq::service& s) {
    if (s.is_adventure()) {
        return 0;
    }
    if (s.is_battle()) {
        return 1;
    }
    if (s.is_event()) {
        return 2;
    }
    if (s.is_minigame()) {
        return 4;
    }
    return s.sequence_type() != seq::k_sequence_none ? 3 : k_any_category;
}

}  // namespace

s32 sequence_type_of(const char* word) {
    s32 id = k_no_sequence;
    for (const named& n : k_sequence_types) {
        if (std::strcmp(n.name, word) == 0) {
            id = n.value;
        }
    }
    return id;
}

s32 port_set_find(const char* name) { return has_text(name) ? index_of(k_port_sets, name) : -1; }

const char* port_set_name(s32 index) {
    return index >= 0 && static_cast<u32>(index) < k_port_set_count ? k_port_sets[index] : nullptr;
}

situation_key situation_row_key(const CFileCsv& t, u32 row) {
    const situation_key invalid{};
    situation_key key{};

    const char* text = t.GetString(k_col_category, row);
    if (has_text(text)) {
        key.category = index_of(k_categories, text);
        if (key.category < 0) {
            return invalid;
        }
    }
    text = t.GetString(k_col_sequence, row);
    if (has_text(text)) {
        key.sequence_type = sequence_type_of(text);
    }
    text = t.GetString(k_col_chara, row);
    if (has_text(text) && index_of(k_charas, text) >= 0) {
        key.chara = index_of(k_charas, text);
    }
    text = t.GetString(k_col_model, row);
    if (has_text(text)) {
        key.model = vmk::HashedName(text);
    }
    key.stage = t.GetStageId(k_col_stage, row);
    text = t.GetString(k_col_time, row);
    if (has_text(text) && index_of(k_times, text) >= 0) {
        key.time_of_day = index_of(k_times, text);
    }
    text = t.GetString(k_col_area, row);
    if (has_text(text)) {
        key.area_kind = index_of(k_areas, text);
        if (key.area_kind < 0) {
            return invalid;
        }
    }
    text = t.GetString(k_col_screen, row);
    if (has_text(text)) {
        key.screen_kind = index_of(k_screens, text);
        if (key.screen_kind < 0) {
            return invalid;
        }
    }
    text = t.GetString(k_col_bgm_override, row);
    if (has_text(text)) {
        key.bgm_override = static_cast<s32>(vmk::str_to_uint(text));
    }
    text = t.GetString(k_col_place, row);
    if (has_text(text)) {
        key.place = static_cast<s32>(vmk::str_to_uint(text));
    }
    text = t.GetString(k_col_stage_counter, row);
    if (has_text(text)) {
        key.stage_counter = static_cast<s32>(vmk::str_to_uint(text));
    }
    text = t.GetString(k_col_mode, row);
    if (has_text(text)) {
        const s32 mode = index_of(k_modes, text);
        key.mode = mode >= 0 ? mode : k_any_mode;
    }
    key.valid = 1;
    return key;
}

situation_key current_situation() {
    seq::service& s = seq::seam();
    situation_inputs& in = situation();
    situation_key key{};
    const s32 type = s.sequence_type();
    key.category = category_now(s);
    key.sequence_type = type;
    key.chara = s.get_chara();
    key.stage = s.stage_id();
    key.model = vmk::HashedName(s.get_player_model(0));
    key.time_of_day = in.time_of_day();
    key.time_word = in.time_word();
    key.area_kind = in.area_kind_counter();
    key.stage_counter = in.stage_counter();
    key.screen_kind = in.situation_level();
    key.bgm_override = in.bgm_overridden() ? 1 : 0;

    const s32 drive = in.drive_camera_flag();
    if (drive != k_not_live) {
        key.place = drive != 0 ? 1 : 0;
    } else if (s.sequence_type_attr(type, k_attr_arena) == 0) {
        const s32 flag = in.place_action_flag();
        if (s.is_adventure() && flag != k_not_live) {
            key.place = flag != 0 ? 1 : 0;
        }
    } else {
        const s32 arena = in.arena_state();
        if (arena == 1 || arena == 2) {
            key.place = 2;
        }
        if (key.place == k_any_flag) {
            const s32 outside = in.player_outside_area();
            if (outside != k_not_live) {
                key.place = outside != 0 ? 1 : 0;
            }
        }
    }

    key.mode = k_any_mode;
    if (s.sequence_type_attr(type, k_attr_mode) != 0) {
        key.mode = 0;
        const s32 road = in.road_flags();
        if (in.tournament_state() == k_tournament_final && road != k_not_live && (road & 1) == 0) {
            key.mode = (road & 2) == 0 ? 1 : 0;
        }
    }
    return key;
}

}  // namespace snd

// ---- CFileSituationCsv -------------------------------------------------------------

CFileSituationCsv::CFileSituationCsv(const char* path)
    : CFileCsv(path, k_heap_instance, FILE_MODE_READ_HIGH, 0) {}

void CFileSituationCsv::OnTableLoaded() {
    const mem_heap_scope scope(k_heap_instance);
    keys.clear();
    const u32 rows = table != nullptr ? table->row_count : 0;
    keys.reserve(rows);
    for (u32 r = 0; r < rows; ++r) {
        keys.push_back(snd::situation_row_key(*this, r));
    }
}

void CFileSituationCsv::OnTableFailed(u32, vmk::u8, u32) { keys.clear(); }

s32 CFileSituationCsv::FindRow(const snd::situation_key& situation) const {
    for (u32 r = 0; r < keys.size(); ++r) {
        if (keys[r].valid != 0 && snd::fits(keys[r], situation) &&
            EvalCondition(snd::k_col_condition, r, 0xFFFFFFFFu) != 0) {
            return static_cast<s32>(r);
        }
    }
    return -1;
}

// ---- The sound tables ------------------------------------------------------------------

namespace {

// Appends one result per row, each from `read(row)`.
template <class Table, class Read>
void fill(Table& t, Read read) {
    const mem_heap_scope scope(k_heap_instance);
    t.results.clear();
    t.results.reserve(t.keys.size());
    for (u32 r = 0; r < t.keys.size(); ++r) {
        t.results.push_back(read(r));
    }
}

const char* own_cell(const CFileCsv& t, u32 column, u32 row) {
    const char* const text = t.GetString(column, row);
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

}  // namespace

CFileSoundBgm::CFileSoundBgm(const char* path) : CFileSituationResults(path) {}

void CFileSoundBgm::OnTableLoaded() {
    CFileSituationCsv::OnTableLoaded();
    fill(*this, [this](u32 r) {
        sound_bgm_choice c;
        for (u32 i = 0; i < 3; ++i) {
            const char* const name = own_cell(*this, snd::k_col_first_own + i, r);
            if (name != nullptr) {
                c.streams[i] = snd_stream_find(name);
                if (c.streams[i] < 0) {
                    return sound_bgm_choice{};
                }
            }
        }
        const char* const set = own_cell(*this, snd::k_col_first_own + 3, r);
        if (set != nullptr) {
            c.bgm_set = snd_bgm_set_find(set);
            if (c.bgm_set < 0) {
                return sound_bgm_choice{};
            }
        }
        return c;
    });
}

CFileSoundSePortSet::CFileSoundSePortSet(const char* path) : CFileSituationResults(path) {}

void CFileSoundSePortSet::OnTableLoaded() {
    CFileSituationCsv::OnTableLoaded();
    fill(*this,
         [this](u32 r) { return snd::port_set_find(own_cell(*this, snd::k_col_first_own, r)); });
}

CFileSoundStep::CFileSoundStep(const char* path) : CFileSituationResults(path) {}

void CFileSoundStep::OnTableLoaded() {
    CFileSituationCsv::OnTableLoaded();
    fill(*this, [this](u32 r) {
        const char* const name = own_cell(*this, snd::k_col_first_own, r);
        return name != nullptr ? snd::situation().voice_kind_find(name) : s32{0x7fffffff};
    });
}

CFileSoundDramaScanner::CFileSoundDramaScanner(const char* path) : CFileSituationResults(path) {}

void CFileSoundDramaScanner::OnTableLoaded() {
    CFileSituationCsv::OnTableLoaded();
    fill(*this, [this](u32 r) {
        const char* const text = GetString(snd::k_col_first_own, r);
        return text != nullptr ? vmk::str_to_uint(text) : 0u;
    });
}

CFileSoundVolumePreset::CFileSoundVolumePreset(const char* path) : CFileSituationResults(path) {}

void CFileSoundVolumePreset::OnTableLoaded() {
    CFileSituationCsv::OnTableLoaded();
    fill(*this, [this](u32 r) {
        const char* const name = own_cell(*this, snd::k_col_first_own, r);
        return name != nullptr ? snd_scene_find(name) : s32{-1};
    });
}

constinit CFileSoundVolumePreset* g_sound_volume_preset = nullptr;
