// The sound layer's actions: the sound manager (135) and, created by it as
// its children, the stream manager (136), the SE manager (137), the speech
// manager (138) and the sound source manager (185). They own the listener,
// the slow-motion filter, the situation requests that pick the sound scene,
// the "se" and "speech" archives, the project-settings holder and the
// registry of sound ranges. Code reaches them through the action manager's
// live-action table; every accessor answers its empty result when the action
// or member is missing.
//
// Situation requests: bits 0-6; the level is the lowest set bit, 6 when no
// bit of 0-5 is set, 7 until the first change. A set or clear that changes
// the word chooses the scene again (1 after a set, 0 after a clear).
//
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/action/action_base.h"

namespace core {
struct standing_job;
}
class CBgmController;

class SoundRange;

namespace snd {

class audio_port_manager;
class audio_port_manager_impl;
class cpk_mount;
class sound_link;
class stage_voices;
struct stage_voice_record;
class stream_port;
struct StageSoundRecord;

inline constexpr vmk::s32 k_type_sound_manager = 135;
inline constexpr vmk::s32 k_type_stream_manager = 136;
inline constexpr vmk::s32 k_type_se_manager = 137;
inline constexpr vmk::s32 k_type_speech_manager = 138;
inline constexpr vmk::s32 k_type_sound_source_manager = 185;
inline constexpr vmk::u32 k_sound_group_mask = 0x81AF;

inline constexpr const char* k_se_archive = "data/strmen/se.cpk";
inline constexpr const char* k_speech_archive = "data/strmen/speech.cpk";

inline constexpr int k_layer_slow_motion = 12;
inline constexpr int k_layer_slow_extra = 15;

// The level of a request word: the lowest set bit of 0-6, else 6.
int situation_level(vmk::u32 bits);

struct listener {
    vmk::vec4 position{};
    vmk::vec4 previous{};
    vmk::vec4 direction{0.0f, 0.0f, -1.0f, 0.0f};
    vmk::vec4 up{0.0f, 1.0f, 0.0f, 0.0f};
    vmk::vec4 velocity{};
    int enabled = 0;

    // Follows the current camera while enabled: the position sits the
    // camera's listener distance from the eye towards the target.
    void update(sound_link& l);
};

// What one step of the slow-motion filter looks at.
struct slow_motion_inputs {
    bool battle = false;
    bool changing = false;
    bool target_request = false;
    bool finishing_busy = false;
    const char* finishing_name = "";
    float time_scale = 1.0f;  // of time group 0
    bool attr25 = false;      // the sequence type's attribute 25
    bool force_effect = false;
};

class slow_motion_filter {
public:
    void step(const slow_motion_inputs& in, sound_link& l);

    int state = 0;  // 0 idle, 1 active
    float level = 1.0f;
    int countdown = 0;
};

}  // namespace snd

class CActionSoundManager final : public CActionBase {
public:
    CActionSoundManager(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                        vmk::s32 parent_type);
    ~CActionSoundManager() override;
    void ExecAfterCamera() override;

    void SetSituation0();
    void ClearSituation0();
    void SetSituation1();
    void ClearSituation1();
    void SetSituation2();
    void ClearSituation2();
    void SetSituation3() { set_bit(3); }
    void ClearSituation3() { clear_bit(3); }
    void SetSituation4() { set_bit(4); }
    void ClearSituation4() { clear_bit(4); }
    void SetSituation5() { set_bit(5); }
    void ClearSituation5() { clear_bit(5); }
    void ResetSituationLevel();
    void EnableListener() { listener_.enabled = 1; }
    void DisableListener() { listener_.enabled = 0; }

    int situation_level() const { return level_; }
    vmk::u32 situation_bits() const { return requests_; }
    snd::listener& listener() { return listener_; }
    snd::slow_motion_filter& filter() { return filter_; }
    vmk::u32 state_word() const { return state_word_; }

private:
    // The plain forms: false (nothing done) when the bit is already so.
    bool set_bit(int bit);
    bool clear_bit(int bit);

    vmk::u32 state_word_ = 1;
    snd::slow_motion_filter filter_;
    snd::listener listener_;
    int level_ = 7;
    vmk::u32 requests_ = 0;
    core::standing_job* job_ = nullptr;
};

// Owns the stream port and the stage sound controller (src/sound/stage_sound.h,
// where the stage operations are defined).
class CActionStreamManager final : public CActionBase {
public:
    CActionStreamManager(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                         vmk::s32 parent_type);
    ~CActionStreamManager() override;

    snd::stream_port* port() { return port_.get(); }
    CBgmController* controller() { return controller_.get(); }

    // Stage sound (src/sound/stage_sound.cpp).
    void SetupStageSound(const snd::StageSoundRecord& record);
    void ResetStageSound();
    void StartStageSound();
    void StopStageSound(int keep);
    bool IsStageSoundPlaying();
    bool IsStageSoundReady();
    void NotifyBattleResult(int won);
    void Signal(int a, int b, int c);
    // Replaces the controller (the old one is deleted, stopping its streams;
    // null puts the do-nothing kind in).
    void ReplaceController(std::unique_ptr<CBgmController> next);
    // Replaces the port (tests and tools play on players of their own); the
    // controller is replaced by the do-nothing kind first.
    void UsePort(std::unique_ptr<snd::stream_port> port);

    vmk::u32 flags = 0;
    vmk::s32 handover[2] = {-1, -1};
    int drama_mark = 0;

private:
    std::unique_ptr<snd::stream_port> port_;
    std::unique_ptr<CBgmController> controller_;
};

class CActionSeManager final : public CActionBase {
public:
    CActionSeManager(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                     vmk::s32 parent_type);
    ~CActionSeManager() override;
    void ExecAfterCamera() override;

    void SetCueSubstitution(vmk::s32 replaced, vmk::s32 replacement) {
        cue_replaced_ = replaced;
        cue_replacement_ = replacement;
    }
    void ClearCueSubstitution() { SetCueSubstitution(-1, -1); }
    // The cue to play for `cue`: the replacement while one is set for it.
    vmk::s32 SubstituteCue(vmk::s32 cue) const {
        return cue_replaced_ != -1 && cue == cue_replaced_ ? cue_replacement_ : cue;
    }

    snd::cpk_mount* mount() { return mount_.get(); }
    // The project-settings holder (null without a sound system).
    snd::audio_port_manager_impl* settings();
    // The cue sheets and the default SE port.
    snd::audio_port_manager* ports() { return ports_.get(); }
    // The stage SE set, the talk preloader and the positional voices.
    snd::stage_voices* voices() { return voices_.get(); }
    void SetupStageVoices(const snd::stage_voice_record& record);
    void ResetStageVoices();
    bool IsStageSoundReady();

private:
    std::unique_ptr<snd::cpk_mount> mount_;
    std::unique_ptr<snd::audio_port_manager> ports_;
    std::unique_ptr<snd::stage_voices> voices_;
    vmk::s32 cue_replaced_ = -1;
    vmk::s32 cue_replacement_ = -1;
};

class CActionSpeechManager final : public CActionBase {
public:
    CActionSpeechManager(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                         vmk::s32 parent_type);
    ~CActionSpeechManager() override;

    snd::cpk_mount* mount() { return mount_.get(); }

private:
    std::unique_ptr<snd::cpk_mount> mount_;
};

class CActionSoundSourceManager final : public CActionBase {
public:
    CActionSoundSourceManager(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                              vmk::s32 parent_type);
    ~CActionSoundSourceManager() override;
    void ExecAfterCamera() override;

    // A range registers itself when made and leaves when destroyed.
    void Register(SoundRange* range);
    void Unregister(SoundRange* range);
    void BeginStage();
    void EnableAll();
    void EndStage();

    std::size_t range_count() const { return ranges_.size(); }

private:
    std::vector<SoundRange*> ranges_;
    int begin_flag_ = 0;
    int enable_flag_ = 0;
};

namespace snd {

// Installs the builders of the five sound actions in the action factory.
void install_sound_actions();

// The live actions, null when missing.
CActionSoundManager* sound_manager();
CActionSeManager* se_manager();
CActionSpeechManager* speech_manager();
CActionStreamManager* stream_manager();
CActionSoundSourceManager* sound_source_manager();

// The per-pass sound services; nothing while the sound manager is not live.
void snd_services_update();

// True while the action manager's frame step is 0 (time stopped).
bool snd_time_stopped();

}  // namespace snd
