// The story layer's seam: what the layers below it ask of the sequence
// manager, the scenario manager and the title screen.
//
// - Application start-up and teardown: the sequence manager (creation, the
//   start value, its end and deletion) and the scenario manager, each kept in
//   its global.
// - The frame tick: the sequence manager's per-frame update, whether the
//   running sequence is an adventure or a battle sequence, and the creators
//   of the two top-level game modes ("ogre", "mx2").
// - The action manager: the running sequence's type and its attributes, the
//   sequence query's per-frame update, the title screen's game-started flag.
// - The scene renderer's side bars: the running sequence's category (also
//   minigame) and its stage id.
// - The hunting traps: the hunting request counter, the flags that pause
//   hunting and drive its tutorial, the catch counters.
// - The data-file classes (on the file threads): the scenario flags (flag =
//   group x 256 + bit of the active flag bank), the stage-name table and the
//   scenario positions.
//
// Until the story layer installs its provider the default stands in: no
// sequence runs, no mode can be made, every scenario flag reads clear and
// changes are not kept, no stage has a name and no position is known. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace core {
class game_mode;
}

namespace seq {

// The start value handed to the sequence manager: none (the manager stores
// 0x7FFFFFFE for it).
inline constexpr vmk::s32 k_start_sequence_none = -1;
// The running sequence's type when none runs.
inline constexpr vmk::s32 k_sequence_none = 0x7ffffffe;
// The stage id reported while no sequence runs.
inline constexpr vmk::s32 k_stage_none = -1;
// Number of entries of the stage-name table (stage ids 0 to 261).
inline constexpr vmk::u32 k_stage_name_count = 262;

class service {
public:
    virtual ~service() = default;

    // ---- application start-up and teardown (main thread) ----
    virtual void create_sequence_manager() {}
    virtual void set_start_value(vmk::s32 /*value*/) {}
    // Lets the sequence manager end (teardown, before anything is deleted).
    virtual void end_sequence_manager() {}
    virtual void delete_sequence_manager() {}
    virtual void create_scenario_manager() {}
    virtual void delete_scenario_manager() {}

    // ---- the frame tick and the action manager (main thread) ----
    // `CSequenceManager` per-frame update, when it exists.
    virtual void update() {}
    // Whether a sequence manager exists; the running sequence's type
    // (k_sequence_none when none) and a type attribute.
    virtual bool sequence_manager_exists() { return false; }
    virtual vmk::s32 sequence_type() { return k_sequence_none; }
    virtual vmk::s32 sequence_type_attr(vmk::s32 /*type*/, vmk::s32 /*attr*/) { return 0; }
    // Whether the sequence manager has a change of kind 1 pending.
    virtual bool is_change_kind1() { return false; }
    virtual bool is_adventure() { return false; }
    virtual bool is_battle() { return false; }
    virtual bool is_minigame() { return false; }
    virtual bool is_event() { return false; }
    // `seq::is_changing`: the sequence manager is changing sequence.
    virtual bool is_changing() { return false; }
    // `seq::get_player_position`: the player's position (x, y, z); false
    // when no sequence knows one.
    virtual bool player_position(float* /*xyz*/) { return false; }
    // `CSystemData::GetOption`: the value of system option `index` (0 when
    // there are no system data).
    virtual vmk::s32 system_option(vmk::s32 /*index*/) { return 0; }
    // The running sequence's stage id (k_stage_none when none runs).
    virtual vmk::s32 stage_id() { return k_stage_none; }
    // The sequence query's per-frame update.
    virtual void sequence_query_update() {}
    // The title screen's game-started flag.
    virtual bool title_game_started() { return false; }
    // `cmode_ogre::create` and `cmode_mx2::create`, called in heap 4.
    virtual core::game_mode* create_ogre(vmk::u64 /*argument*/) { return nullptr; }
    virtual core::game_mode* create_mx2(vmk::u64 /*argument*/) { return nullptr; }

    // ---- scenario flags and stage names (any thread) ----
    // 1 when flag (group, bit) currently has the wanted state (bit 0 of
    // `wanted`: 1 set, 0 clear), else 0.
    virtual vmk::u32 IsFlag(vmk::u32 /*group*/, vmk::u32 /*bit*/, vmk::u32 wanted) {
        return (wanted & 1u) == 0 ? 1u : 0u;
    }
    // Sets (state non-zero) or clears (state 0) flag (group, bit).
    virtual void SetFlag(vmk::u32 /*group*/, vmk::u32 /*bit*/, vmk::u32 /*state*/) {}
    // Identifier text of stage `id` (0 to k_stage_name_count - 1), or null.
    virtual const char* GetStageName(vmk::u32 /*id*/) { return nullptr; }
    // Number of the flag group named `name`, or -1.
    virtual vmk::s32 FindGroup(const char* /*name*/) { return -1; }
    // The current playable character (0 by default).
    virtual vmk::s32 get_chara() { return 0; }
    // `seq::get_chara_costume_model`: the costume model name of a playable
    // character, or null when it has none.
    virtual const char* get_chara_costume_model(vmk::s32 /*chara*/) { return nullptr; }
    // `seq::get_player_model`: the player's model key, or null.
    virtual const char* get_player_model(vmk::s32 /*slot*/) { return nullptr; }
    // Id of the scenario position the two names identify, or -1.
    virtual vmk::s32 FindPositionId(const char* /*first*/, const char* /*second*/) { return -1; }

    // ---- the story state read by the menu tables (any thread) ----
    // Without a story loaded there is no scenario state: every data word
    // reads 0, no named or listed flag holds, the running character is 0,
    // no pair has an id and no save record keeps a value.
    // Whether the scenario state exists.
    virtual bool has_scenario_state() { return false; }
    // The 16-bit value at byte `offset` of the scenario-state data block.
    virtual vmk::u16 scenario_u16(vmk::u32 /*offset*/) { return 0; }
    // Field `field` (32-bit, from 0) of record `record` of the scenario
    // data's table of 44-byte records.
    virtual vmk::u32 scenario_record_word(vmk::u32 /*record*/, vmk::u32 /*field*/) { return 0; }
    // `CScenarioState::IsNamedFlag`: 1 when named flag `id` has `value`.
    virtual vmk::u32 IsNamedFlag(vmk::u32 /*id*/, vmk::u32 /*value*/) { return 0; }
    // `CScenarioState::HasListedFlag`: whether (group, bit) is pending.
    virtual bool HasListedFlag(vmk::s32 /*group*/, vmk::s32 /*bit*/) { return false; }
    // `CScenarioState::ApplyListedFlags`: sets the pending flags.
    virtual void ApplyListedFlags() {}
    // `seq::lookup_pair_id`: the item code of a pair of names, or -1.
    virtual vmk::s32 lookup_pair_id(const char* /*first*/, const char* /*second*/) { return -1; }
    // The value of `level` in character `chara`'s save record
    // (`CSaveData::GetChara`), and its store; 0xFFFFFFFF reads as unset.
    virtual vmk::u32 get_chara_level_value(vmk::u32 /*chara*/, vmk::u32 /*level*/) {
        return 0xFFFFFFFFu;
    }
    virtual void set_chara_level_value(vmk::u32 /*chara*/, vmk::u32 /*level*/, vmk::u32 /*value*/) {
    }
    // The character's save record: level value `track` (0-3) of
    // `CSaveCharaData::GetLevel` and its increment, and the point counter
    // (`CSaveCharaData::GetCounter60` / `AddCounter60`).
    virtual vmk::u32 chara_level(vmk::u32 /*chara*/, vmk::u32 /*track*/) { return 0; }
    virtual void raise_chara_level(vmk::u32 /*chara*/, vmk::u32 /*track*/) {}
    virtual vmk::s32 chara_points(vmk::u32 /*chara*/) { return 0; }
    virtual void add_chara_points(vmk::u32 /*chara*/, vmk::s32 /*delta*/) {}
    // `achievement::unlock`.
    virtual void unlock_achievement(vmk::u32 /*id*/) {}
    // `CSaveData::GetCharaStat`: the player's value of kind `kind` (money,
    // points, counts: the kinds of the item texts); 0 without save data.
    virtual vmk::s64 chara_stat(vmk::u32 /*kind*/) { return 0; }

    // ---- the scenario state the hunting traps use (main thread) ----
    // The hunting request counter (named scenario counter 30), null without
    // a scenario state.
    virtual vmk::s32* hunting_counter() { return nullptr; }
    // The scenario flag that pauses hunting.
    virtual bool hunting_paused() { return false; }
    // The scenario's two hunting tutorial flags.
    virtual void hunting_tutorial_flags(bool* first, bool* second) { *first = *second = false; }
    // `CScenarioState::AddCounter`: adds `amount` to scenario counter `counter`.
    virtual void add_scenario_counter(vmk::s32 /*counter*/, vmk::s32 /*amount*/) {}

    // ---- the tips and tutorial tables (main thread) ----
    // Without game data there is nothing to mark: no seen bytes or bits, no
    // progress records; the fixed flag references read 0xFFFF (no flag).
    // The tips-seen bytes (one per tips row) of the active game-data bank and
    // their number, null without game data.
    virtual vmk::u8* tips_seen_bytes(vmk::u32* count) {
        *count = 0;
        return nullptr;
    }
    // The tutorial-seen bits (64-bit words) of the active bank and their
    // number of words, null without game data.
    virtual vmk::u64* tutorial_seen_words(vmk::u32* count) {
        *count = 0;
        return nullptr;
    }
    // `GameData::FindProgress`: the four progress words of id `id`, or null.
    virtual vmk::u32* find_progress(vmk::u32 /*id*/) { return nullptr; }
    // Entry `index` of the scenario state's table of fixed flag references.
    virtual vmk::u16 fixed_flag_ref(vmk::u32 /*index*/) { return 0xFFFF; }
    // `seq::get_scenario_id`: the running sequence's scenario position id.
    virtual vmk::u32 scenario_position_id() { return 0; }
    // Switches the scenario state's change notifications on or off.
    virtual void set_flag_notifications(bool /*on*/) {}
};

inline constinit vmk::service_slot<service> g_seam{"src/sequence: story progress"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace seq
