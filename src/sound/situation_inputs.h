// What the current game situation reads of subsystems that are not part of
// the sound layer and that its situation key needs: the time of day, two
// scenario counters, the sound manager's situation level, the BGM override,
// and a few live actions' inner state (the drive camera, the place actions,
// the stage area and the tournament actions). The running sequence's parts
// come from the story layer's seam (src/sequence/sequence_service.h).
//
// Until a provider is installed the defaults stand in: daytime, counters 0,
// no situation level requested yet, no override, no such action live, each
// voice kind by its compiled name, no fighter and no encounter voice. Install
// as engine/core/service_slot.h says; any thread that builds a situation may
// call.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "src/sound/voice_ids.h"

namespace snd {

// Answers of the live-action queries when the action is not live.
inline constexpr vmk::s32 k_not_live = -1;

class situation_inputs {
public:
    virtual ~situation_inputs() = default;

    // The global time-of-day record: {word 0, word 1}; word 1 is the time of
    // day (0 night, 1 day, 2 evening, 3 special). Made at start-up as {0, 1}.
    virtual vmk::s32 time_word() { return 0; }
    virtual vmk::s32 time_of_day() { return 1; }
    // The scenario counters the scenario data names for the area kind and
    // the stage counter.
    virtual vmk::s32 area_kind_counter() { return 0; }
    virtual vmk::s32 stage_counter() { return 0; }
    // The sound manager's current situation level (0-6; 7 before the first
    // request).
    virtual vmk::s32 situation_level() { return 7; }
    // Whether the stream manager's BGM controller is overridden (false when
    // there is no stream manager).
    virtual bool bgm_overridden() { return false; }

    // The drive action (type 199) with an owner camera: its camera's flag
    // (0/1); k_not_live without the action or without a camera.
    virtual vmk::s32 drive_camera_flag() { return k_not_live; }
    // The action of type 126: its flag (0/1); k_not_live when not live.
    virtual vmk::s32 place_action_flag() { return k_not_live; }
    // The action of type 288: its state query's answer; k_not_live when not
    // live.
    virtual vmk::s32 arena_state() { return k_not_live; }
    // With a player fighter and the stage action (type 8) live: 1 when the
    // player stands outside the allowed parts of the stage area, else 0;
    // k_not_live otherwise.
    virtual vmk::s32 player_outside_area() { return k_not_live; }
    // The action of type 265: its state; k_not_live when not live.
    virtual vmk::s32 tournament_state() { return k_not_live; }
    // The action of type 405: bit 0 its first flag, bit 1 its second;
    // k_not_live when not live.
    virtual vmk::s32 road_flags() { return k_not_live; }

    // Index of a voice kind in the voice-kind name table, or 0x7fffffff.
    virtual vmk::s32 voice_kind_find(const char* name) { return voice_kind_from_name(name); }

    // The voice kind of the last live fighter, in slot order, whose kind
    // field is 4 and whose type is not 175, 176, 205 or 206; 0x7fffffff when
    // there is none.
    virtual vmk::s32 encounter_fighter_voice_kind() { return 0x7fffffff; }
    // The encounter system's own voice preload, in sequences that leave it
    // the work: preload, readiness (true without one) and release.
    virtual void encounter_voice_preload(int /*mode*/) {}
    virtual bool encounter_voice_is_ready() { return true; }
    virtual void encounter_voice_release() {}
};

inline constinit vmk::service_slot<situation_inputs> g_situation_inputs{
    "src/sound: situation inputs"};

inline situation_inputs& situation() { return g_situation_inputs.get(); }
inline situation_inputs* install_situation_inputs(situation_inputs* s) {
    return g_situation_inputs.install(s);
}

}  // namespace snd
