// Stage voices: what the SE manager holds for the running stage beside its
// cue sheets. The stage SE set (the place's ambient cue sheet; in town a
// random fly-by sound), the talk cue-sheet preloader (keeps the talk voices
// of the nearest pedestrians loaded, so a conversation starts without a
// loading pause) and the positional voice emitters (fixed sources of which
// only the nearest eight are heard). Also how voices and SE banks load when a
// stage starts, and whether the stage's sound is ready.
//
// Stage-bound objects are replaced, never reset: between stages a do-nothing
// preloader stands in. Loads that fail leave -1: a set keeps nothing, the
// preloader tries again at its next turn; a busy bank delays a preload and
// nothing is evicted for it.
//
// The talk preloader works only when the game frame counter is a multiple of
// 64: it registers a one-frame job in phase 37 that gathers the pedestrians
// within 20 units of the player (at most 128, nearest first), and its next
// turn compares the four sheets it holds with the sheets the nearest four
// want. The emitter list updates at most count / 10 x 2 + 2 distances a frame
// (all of them when forced) and starts at most one voice a frame; prepared
// voices start together in the first frame in which none was started.
//
// Threads: main thread, except the preloader's collection job, which runs on
// a phase worker in phase 37 of the frame whose Exec registered it; Exec reads
// the collection in a later frame, so the two never overlap.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace snd {

class stage_load_set;

// ---- what stage voices read of the game ----

struct pedestrian_voice {
    vmk::s32 kind = 0x7FFFFFFF;
    vmk::vec4 position{};
};

// Until a provider is installed: no player, no pedestrian manager, no
// fighters (whose voices count as ready), the ranges' height rule. Install as
// engine/core/service_slot.h says. `tracked_pedestrians` is called from a
// phase worker; the rest from the main thread.
class stage_voice_inputs {
public:
    virtual ~stage_voice_inputs() = default;
    // The player's position; false without a player.
    virtual bool player_position(vmk::vec4* /*out*/) { return false; }
    // The pedestrians of the pedestrian manager's second tracking list, at
    // most `capacity` into `out`; -1 without the manager.
    virtual int tracked_pedestrians(pedestrian_voice* /*out*/, int /*capacity*/) { return -1; }
    // A player fighter exists.
    virtual bool player_fighter() { return false; }
    // The player fighter loads its voices; every live fighter releases its
    // voice cue sheets; whether every live fighter's voices are ready; every
    // live fighter but the player reloads its voices.
    virtual void load_player_voices() {}
    virtual void release_fighter_voices() {}
    virtual bool fighter_voices_ready() { return true; }
    virtual void reload_fighter_voices() {}
    // The volume factor a sound gets at a height: by default the world's
    // sound ranges' rule.
    virtual float height_factor(const vmk::vec4& position);
};

inline constinit vmk::service_slot<stage_voice_inputs> g_stage_voice_inputs{
    "src/sound: stage voice inputs"};
inline stage_voice_inputs& voice_inputs() { return g_stage_voice_inputs.get(); }
inline stage_voice_inputs* install_stage_voice_inputs(stage_voice_inputs* s) {
    return g_stage_voice_inputs.install(s);
}

// ---- stage SE sets ----

class CStageSeSetHook {
public:
    virtual ~CStageSeSetHook() = default;
    virtual bool IsReady() { return true; }
    virtual void OnTalk() {}
    virtual void OnTalkEnd() {}
};

class CStageSeSet {
public:
    // Kinds 0, 5, 6 and 7 load their ambient cue sheet (11368, 11363, 11370).
    explicit CStageSeSet(int kind);
    // Releases every kept sheet.
    virtual ~CStageSeSet();
    virtual void Update() {}
    virtual bool IsReady();
    virtual void OnTalk() { hook_->OnTalk(); }
    virtual void OnTalkEnd() { hook_->OnTalkEnd(); }

    int kind() const { return kind_; }
    const std::vector<vmk::s32>& handles() const { return handles_; }

protected:
    int kind_;
    std::vector<vmk::s32> handles_;
    std::unique_ptr<CStageSeSetHook> hook_;
};

// The town's set: every 7,202 to 9,001 counted frames a fly-by sound crosses
// 30 degrees of a circle of 400-420 units around the player in 480 frames.
class CStageSeSetFlyby final : public CStageSeSet {
public:
    CStageSeSetFlyby();
    ~CStageSeSetFlyby() override;
    void Update() override;

    int state = 0;  // 0 waiting, 1 start, 2 flying
    int frames = 0;
    int timer = 0;
    vmk::u32 se = 0;
    vmk::vec4 position{};
    vmk::vec4 velocity{};
};

// ---- the talk preloader ----

class CTalkCuesheetPreloader {
public:
    virtual ~CTalkCuesheetPreloader() = default;
    virtual void Exec() {}
    virtual void Suspend() {}
    virtual void Resume() {}
};

class CTalkCuesheetPreloaderNone final : public CTalkCuesheetPreloader {};

class CTalkCuesheetPreloaderMain final : public CTalkCuesheetPreloader {
public:
    static constexpr int k_held = 4;
    static constexpr int k_collected = 128;
    static constexpr float k_radius_sq = 400.0f;

    struct collected {
        vmk::s32 kind;
        float distance_sq;
    };
    // How the collection job is registered: the phase scheduler's one-frame
    // registration, or a test's stand-in.
    using job_fn = void (*)(void* object, vmk::u64 argument, vmk::u32 context);
    using job_register = vmk::u32 (*)(vmk::u32 phase, job_fn callback, void* object,
                                      vmk::u64 argument, const char* job_name,
                                      const char* owner_name);

    explicit CTalkCuesheetPreloaderMain(job_register add = nullptr);
    ~CTalkCuesheetPreloaderMain() override;
    void Exec() override;
    void Suspend() override;
    void Resume() override { suspended_ = 0; }

    // The job's work: gathers the pedestrians near the player.
    void Collect();

    vmk::s32 held(int n) const { return held_[n]; }
    int collected_count() const { return count_; }
    const collected& collected_at(int n) const { return pairs_[n]; }

private:
    bool idle() const;
    void release_held();

    job_register add_;
    vmk::s32 held_[k_held] = {-1, -1, -1, -1};
    int suspended_ = 0;
    int count_ = 0;
    collected pairs_[k_collected] = {};
};

// ---- positional voice emitters ----

struct SeVoiceEmitter {
    static constexpr int k_idle = 0;
    static constexpr int k_playing = 1;
    static constexpr int k_removing = 2;
    static constexpr int k_finished = 3;
    static constexpr vmk::u32 k_silenced = 1u << 0;  // out of the nearest eight
    static constexpr vmk::u32 k_stale = 1u << 1;     // distance to recompute

    int id = 0;
    int state = k_idle;
    vmk::u32 se = 0;
    float distance = 0.0f;
    vmk::s32 voice = -1;
    vmk::vec4 position{};
    vmk::u32 created = 0;  // game frame counter
    vmk::u32 flags = k_stale;
};

// What the emitter list does on the default SE port; the default goes
// through the SE functions and the run's cue-sheet list.
class emitter_port {
public:
    virtual ~emitter_port() = default;
    virtual bool valid(vmk::u32 se);
    virtual bool playing(vmk::u32 se);
    // Prepares the voice for the kind without starting it; the handle.
    virtual vmk::u32 prepare(vmk::s32 kind, vmk::s32 voice);
    virtual void start(vmk::u32 se);
    virtual void stop(vmk::u32 se);
    virtual void set_position(vmk::u32 se, const vmk::vec4& position);
    // The cue-sheet list holds an entry of the positional voices' bank.
    virtual bool voice_bank_loaded();
};

class CSeVoiceEmitterList {
public:
    static constexpr int k_heard = 8;
    static constexpr int k_voice_bank = 125;
    static constexpr vmk::u32 k_pause_bits = 0x106;

    // `port` null: the default port.
    explicit CSeVoiceEmitterList(emitter_port* port = nullptr);
    ~CSeVoiceEmitterList();
    // The new emitter's id (ids count up from 1 over the run).
    int Add(vmk::s32 voice_id, const vmk::vec4& position);
    // Stops the emitter's voice and marks it for removal; unknown ids: nothing.
    void Remove(int id);
    bool CanStart() const;
    void Update();

    int count() const { return static_cast<int>(list_.size()); }
    const SeVoiceEmitter& at(int n) const { return *list_[static_cast<std::size_t>(n)]; }
    // Emitters with an SE the port reports valid.
    int voiced() const;
    // Distance updates made by the last Update.
    int last_updates() const { return updates_; }

private:
    void step(SeVoiceEmitter& e) const;
    void start(SeVoiceEmitter& e);
    void sort();

    emitter_port* port_;
    std::vector<std::unique_ptr<SeVoiceEmitter>> list_;
    std::vector<std::unique_ptr<SeVoiceEmitter>> scratch_;
    bool force_ = false;
    bool start_pending_ = false;
    int updates_ = 0;
};

// ---- the SE manager's stage voices ----

// What a stage start hands over: no SE set when `no_se_set` is non-zero.
struct stage_voice_record {
    vmk::s32 no_se_set = 0;
    vmk::s32 se_set_kind = 0;
};

class stage_voices {
public:
    stage_voices();
    ~stage_voices();

    // Stage start: a new SE set (unless the record has none), the stage's
    // sound loaded into the load set, a fresh talk preloader.
    void Setup(const stage_voice_record& record);
    // Stage end: fighters release their voices, the do-nothing preloader.
    void Reset();
    // The after-camera step: preloader, emitters, SE set.
    void Update();
    bool IsStageSoundReady();

    CStageSeSet* se_set() { return se_set_.get(); }
    CTalkCuesheetPreloader* preloader() { return preloader_.get(); }
    CSeVoiceEmitterList& emitters() { return emitters_; }
    // Builds preloaders with this job registration (tests).
    void set_job_register(CTalkCuesheetPreloaderMain::job_register add) { add_ = add; }

private:
    std::unique_ptr<CStageSeSet> se_set_;
    std::unique_ptr<CTalkCuesheetPreloader> preloader_;
    CSeVoiceEmitterList emitters_;
    CTalkCuesheetPreloaderMain::job_register add_ = nullptr;
};

// Loads what a stage's sound needs into `set`: the base group, the
// situation's SE port set, the player's voices, the shared sheet of some
// stage kinds, and in the five cities the signal and vehicle voices.
void load_stage_sound(stage_load_set& set, const stage_voice_record& record);

// The SE manager's stage voices (null without it).
stage_voices* current_stage_voices();

}  // namespace snd

// Free forms over the SE manager; nothing (or -1, true) without it.
void voice_reload_fighters();
void talk_preload_suspend();
void talk_preload_resume();
int se_voice_emitter_add(vmk::s32 voice_id, const vmk::vec4& position);
void se_voice_emitter_remove(int id);
