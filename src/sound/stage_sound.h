// Stage sound controllers: the one object of the stream manager that
// chooses and plays a stage's streamed music and ambience. The sequence
// replaces it when a stage starts (`SetupStageSound`) and ends
// (`ResetStageSound`); a controller is never reset, and the do-nothing kind
// stands in between stages. The sound service steps it (`Exec`) once a frame
// after the stream port's update.
//
// Kinds:
// - CBgmControllerNone: does nothing; ready, not playing, no handles.
// - CBgmControllerProgram: phase-keyed entries {phase, stream entry, fade-in,
//   fade-out}; the entries of the current phase play, the others fade out.
//   Phase 4 (the initial one) selects nothing.
// - CBgmControllerProgramSe: a programme plus one looping sound effect whose
//   AISAC control 15 follows `SetParam` smoothly (x 0.025 a frame).
// - CBgmControllerArea: three layer streams and a BGM set chosen by the
//   situation (data/boot/sound_bgm.bin), overrides that silence layers 0 and
//   2 (overrides 134 and 749) or 1 and 2 (any other) before their own stream
//   starts, and streams handed over by the previous stage that keep playing
//   when a layer plays the same name.
// - CBgmControllerAreaWatch: the area kind that also re-chooses the sound
//   scene when the drive camera's flag changes.
//
// A controller owns the streams behind its handles: deleting it stops them
// at once. Every stream goes through the stream functions, so with no stream
// manager every step sees "no stream" and does nothing harmful.
//
// What the controllers read of the rest of the game comes through
// `stage_sound_inputs` (defaults: nothing live, nothing loaded).
//
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/hashed_name.h"
#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace snd {

class CBgmSetPlayer;

// What the sequence hands `SetupStageSound`.
struct StageSoundRecord {
    vmk::s32 place = 0;
    vmk::s32 bgm_index = -1;  // stream entry; -1 none
    vmk::s32 area_kind = 0;
    vmk::HashedName area_name;
    vmk::s32 sequence_argument = 0;
    vmk::s32 no_crowd_noise = 0;
};

// Sequence-type attributes the stage sound reads.
inline constexpr vmk::s32 k_attr_drive = 18;
inline constexpr vmk::s32 k_attr_no_audience = 19;
inline constexpr vmk::s32 k_attr_quiet_a = 21;
inline constexpr vmk::s32 k_attr_quiet_b = 22;
inline constexpr vmk::s32 k_attr_crowd = 24;
inline constexpr vmk::s32 k_attr_arena = 26;
inline constexpr vmk::s32 k_attr_free_start = 27;

// The rest of the game as the stage sound sees it.
class stage_sound_inputs {
public:
    virtual ~stage_sound_inputs() = default;
    // Drive mode: its kind (1 city, 2 race, 3 talk; 0 none), value, and the
    // race's sound value of a drive value.
    virtual vmk::s32 drive_kind() { return 0; }
    virtual vmk::s32 drive_value() { return 0; }
    virtual vmk::s32 race_sound_value(vmk::s32 /*value*/) { return 0; }
    // Arena bouts: the current part is `part`; bout stages 2 and 1.
    virtual bool arena_part_is_current(vmk::s32 /*part*/) { return false; }
    virtual bool arena_bout_stage2() { return false; }
    virtual bool arena_bout_stage1() { return false; }
    // The scenario counter the situation key reads as its stage counter.
    virtual void set_stage_counter(vmk::s32 /*value*/) {}
    // The two scenario flags of the area flag test (0 first, 1 second).
    virtual bool area_scenario_flag(int /*which*/) { return false; }
    // The drama-scanner motion archive.
    virtual void load_drama_scanner() {}
    virtual void unload_drama_scanner() {}
    virtual bool drama_scanner_loaded() { return false; }
    // The battle audience action (280).
    virtual bool audience_live() { return false; }
    virtual void create_audience() {}
    virtual void delete_audience() {}
    virtual bool audience_ready() { return true; }
    virtual void audience_result(int /*won*/) {}
    virtual void audience_battle_start() {}
    // The scripted road-fight event (action 321).
    virtual void road_fight_result(int /*won*/) {}
    virtual void road_fight_signal() {}
    // The ambient range manager (action 126): the stage sound was prepared,
    // started, stopped (keep) or released.
    virtual void ambient_prepared() {}
    virtual void ambient_start() {}
    virtual void ambient_stop(int /*keep*/) {}
    virtual void ambient_released() {}
    // Pedestrians within `distance` of the player (0 without a player), and
    // the fighter battle type.
    virtual int pedestrians_near_player(float /*distance*/) { return 0; }
    virtual vmk::s32 battle_type() { return 0; }
};

inline constinit vmk::service_slot<stage_sound_inputs> g_stage_sound_inputs{
    "src/sound: stage sound inputs"};
inline stage_sound_inputs& stage_inputs() { return g_stage_sound_inputs.get(); }
inline stage_sound_inputs* install_stage_sound_inputs(stage_sound_inputs* s) {
    return g_stage_sound_inputs.install(s);
}

// The drama-scanner value of the current situation (0 without the table).
vmk::u32 drama_scanner_value();

}  // namespace snd

class CBgmController {
public:
    virtual ~CBgmController() = default;
    virtual void Prepare() {}
    virtual void Release() {}
    virtual bool IsReady() { return true; }
    virtual void Exec() {}
    virtual void Start(int /*force*/) {}
    virtual void Stop(int /*keep*/) {}
    virtual bool IsPlaying() { return false; }
    virtual void SetPhase(int /*phase*/) {}
    virtual void SetParam(float /*value*/) {}
    virtual void OnBlockEnd(int, int, int) {}
    virtual void Notify() {}
    virtual bool IsOverridden() { return false; }
    virtual void SetOverride(int /*index*/, int /*fade*/) {}
    virtual void ClearOverride(int /*fade*/) {}
    virtual vmk::s32 TakeStream(int /*i*/) { return -1; }
    virtual void FadeAll(float /*volume*/, int /*time*/) {}
    virtual int GetAreaFlag() { return 0; }
};

class CBgmControllerNone final : public CBgmController {};

struct BgmProgramEntry {
    int phase = 0;
    vmk::s32 entry = -1;  // stream entry; -1 silence
    vmk::s32 fade_in = 0;
    vmk::s32 fade_out = 0;
    vmk::s32 handle = -1;
};

class CBgmControllerProgram : public CBgmController {
public:
    explicit CBgmControllerProgram(std::vector<BgmProgramEntry> entries);
    ~CBgmControllerProgram() override;
    void Release() override;
    bool IsReady() override;
    void Exec() override;
    void Start(int force) override;
    void Stop(int keep) override;
    bool IsPlaying() override;
    void SetPhase(int phase) override { current_phase = phase; }
    vmk::s32 TakeStream(int i) override;
    void FadeAll(float volume, int time) override;

    int current_phase = 4;
    int active = 0;
    std::vector<BgmProgramEntry> entries;
};

class CBgmControllerProgramSe final : public CBgmControllerProgram {
public:
    using CBgmControllerProgram::CBgmControllerProgram;
    ~CBgmControllerProgramSe() override;
    void Release() override;
    void Exec() override;
    void Start(int force) override;
    void Stop(int keep) override;
    void SetParam(float value) override { target = value; }

    vmk::u32 se = 0;
    int se_active = 0;
    float target = 0.0f;
    float current = 0.0f;
};

class CBgmControllerArea : public CBgmController {
public:
    // `handover`: streams of the previous stage, owned from here on.
    CBgmControllerArea(const snd::StageSoundRecord& record, int adventure_mode,
                       std::vector<vmk::s32> handover);
    ~CBgmControllerArea() override;
    void Prepare() override;
    void Release() override;
    bool IsReady() override;
    void Exec() override;
    void Start(int force) override;
    void Stop(int keep) override;
    bool IsPlaying() override;
    bool IsOverridden() override { return override_index != -1; }
    void SetOverride(int index, int fade) override;
    void ClearOverride(int fade) override;
    vmk::s32 TakeStream(int i) override;
    void FadeAll(float volume, int time) override;
    int GetAreaFlag() override { return area_flag; }

    int mode = 0;  // 1 adventure
    snd::StageSoundRecord record;
    vmk::s32 layers[3] = {-1, -1, -1};  // stream entries
    vmk::s32 bgm_set = -1;
    vmk::s32 handles[3] = {-1, -1, -1};
    std::unique_ptr<snd::CBgmSetPlayer> set_player;
    int active = 0;
    std::vector<vmk::s32> handover;
    vmk::s32 override_index = -1;
    vmk::s32 previous_override = -1;
    vmk::s32 override_handle = -1;
    int override_fade = 0;
    int preload_done = 0;
    int area_flag = 0;
    int wait_forced_start = 0;

private:
    // Layer indices an override silences.
    static void affected(vmk::s32 index, bool out[3]);
    void restart_set(int fade);
};

class CBgmControllerAreaWatch final : public CBgmControllerArea {
public:
    using CBgmControllerArea::CBgmControllerArea;
    void Exec() override;

    vmk::s32 last_flag = 0;
};

namespace snd {

std::unique_ptr<CBgmController> make_idle_controller();
// The controller `SetupStageSound` chooses for `record` (handover: the
// stream manager's two kept handles, taken by an area controller).
std::unique_ptr<CBgmController> choose_stage_controller(const StageSoundRecord& record,
                                                        vmk::s32 (&handover)[2]);
// The stream port's update, then the controller's step.
void stream_services_update();

}  // namespace snd

// Script and cut-scene entry points; no-ops (false, 0, null) without the
// stream manager or its controller.
void bgm_start(int force);
void bgm_stop();
void bgm_set_phase(int phase);
void bgm_set_param(float value);
void bgm_fade_all(float volume, int frames);
int bgm_get_area_flag();
bool bgm_is_overridden();
CBgmController* bgm_get_controller();
