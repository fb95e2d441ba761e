#include "src/sound/sound_actions.h"

#include <algorithm>
#include <cmath>

#include "engine/core/hashed_name.h"
#include "src/action/action_builder.h"
#include "src/action/action_manager.h"
#include "src/core/phase.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/cpk_mount.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/sound_link.h"
#include "src/sound/sound_range.h"
#include "src/sound/sound_system.h"
#include "src/sound/stage_sound.h"
#include "src/sound/stage_voice.h"
#include "src/sound/stream_port.h"
#include "src/system_utility/system_utility.h"

using vmk::s32;
using vmk::u32;

namespace snd {
namespace {

sound_link g_default_link;
sound_link* g_link = nullptr;

// Time scales below this (the float just under 1) are slow.
constexpr float k_not_slow = 0.99999988f;
constexpr int k_sequence_attr_slow = 25;
constexpr int k_countdown_frames = 30;
constexpr int k_return_frames = 90;
constexpr int k_extra_frames = 60;

// Finishing moves whose sound stays as it is.
bool is_dart_move(const vmk::HashedName& name) {
    static const vmk::HashedName k_names[] = {
        vmk::HashedName("M21190_Dart_st"), vmk::HashedName("M21191_Dart_st"),
        vmk::HashedName("M21192_Dart_st"), vmk::HashedName("M21193_Dart_st"),
        vmk::HashedName("M21200_Dart_st"), vmk::HashedName("M21210_Dart_st"),
    };
    return std::find(std::begin(k_names), std::end(k_names), name) != std::end(k_names);
}

// Finishing moves that keep the slow-motion filter out, by the start of their
// key.
bool is_unfiltered_move(const char* name) {
    static const vmk::HashedName k_prefixes[] = {
        vmk::HashedName("h10100"), vmk::HashedName("h10230"), vmk::HashedName("h10235"),
        vmk::HashedName("H10320"), vmk::HashedName("h10330"), vmk::HashedName("h10340"),
    };
    const vmk::HashedName key(name);
    for (const vmk::HashedName& p : k_prefixes) {
        if (std::equal(p.name, p.name + 6, key.name)) {
            return true;
        }
    }
    return false;
}

template <class T>
T* live_action(s32 type_id) {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return nullptr;
    }
    return dynamic_cast<T*>(m->GetAction(type_id));
}

void no_work(void*, vmk::u64, u32) {}

}  // namespace

sound_link& link() { return g_link != nullptr ? *g_link : g_default_link; }

sound_link* install_sound_link(sound_link* l) {
    sound_link* previous = g_link;
    g_link = l;
    return previous;
}

int situation_level(u32 bits) {
    for (int bit = 0; bit <= 6; ++bit) {
        if ((bits & (1u << bit)) != 0) {
            return bit;
        }
    }
    return 6;
}

void listener::update(sound_link& l) {
    if (enabled == 0) {
        return;
    }
    vmk::vec4 eye;
    vmk::vec4 target;
    vmk::vec4 camera_up;
    float distance = 0.0f;
    if (!l.camera_view(&eye, &target, &camera_up, &distance)) {
        return;
    }
    const vmk::vec4 to = target - eye;
    const float length = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
    // An eye on its target has no direction: the listener stays at the eye.
    const vmk::vec4 ahead = length > 0.0f ? to * (1.0f / length) : vmk::vec4{};
    previous = position;
    position = eye + ahead * distance;
    position.w = eye.w;
    direction = to;
    up = camera_up;
}

void slow_motion_filter::step(const slow_motion_inputs& in, sound_link& l) {
    bool eligible = in.battle && !in.changing && (in.target_request || in.finishing_busy) &&
                    !is_unfiltered_move(in.finishing_name);
    float s = in.time_scale;
    if (in.attr25 && in.force_effect) {
        s = 0.2f;
        eligible = true;
    }
    const bool slow = s < k_not_slow;
    const float target = 0.4f + 0.6f * s * s;
    if (eligible && slow) {
        const bool starting = state == 0;
        state = 1;
        level = (target + level) * 0.5f;
        l.set_layer(k_layer_slow_motion, level);
        if (starting && in.attr25) {
            l.ramp_layer(k_layer_slow_extra, 0.4f * l.scene_layer_value(k_layer_slow_extra),
                         k_extra_frames);
        }
        return;
    }
    if (state == 1) {
        state = 0;
        countdown = in.attr25 ? 1 : k_countdown_frames;
        return;
    }
    if (countdown != 0) {
        --countdown;
        if (countdown == 0 || (in.changing && !in.finishing_busy)) {
            countdown = 0;
            l.ramp_layer(k_layer_slow_motion, 1.0f, k_return_frames);
            if (in.attr25) {
                l.ramp_layer(k_layer_slow_extra, l.scene_layer_value(k_layer_slow_extra),
                             k_return_frames);
            }
        }
    }
}

CActionSoundManager* sound_manager() {
    return live_action<CActionSoundManager>(k_type_sound_manager);
}
CActionSeManager* se_manager() { return live_action<CActionSeManager>(k_type_se_manager); }
CActionStreamManager* stream_manager() {
    return live_action<CActionStreamManager>(k_type_stream_manager);
}
CActionSpeechManager* speech_manager() {
    return live_action<CActionSpeechManager>(k_type_speech_manager);
}
CActionSoundSourceManager* sound_source_manager() {
    return live_action<CActionSoundSourceManager>(k_type_sound_source_manager);
}

void install_sound_actions() {
    action::set_type_builder(k_type_sound_manager, &action::build_action<CActionSoundManager>);
    action::set_type_builder(k_type_stream_manager, &action::build_action<CActionStreamManager>);
    action::set_type_builder(k_type_se_manager, &action::build_action<CActionSeManager>);
    action::set_type_builder(k_type_speech_manager, &action::build_action<CActionSpeechManager>);
    action::set_type_builder(k_type_sound_source_manager,
                             &action::build_action<CActionSoundSourceManager>);
}

void snd_services_update() {
    if (sound_manager() == nullptr) {
        return;
    }
    system_utility::touch_sound_flag();
    if (CActionSeManager* se = se_manager(); se != nullptr && se->ports() != nullptr) {
        se->ports()->update();
    }
    stream_services_update();
    if (CActionSpeechManager* speech = speech_manager();
        speech != nullptr && speech->mount() != nullptr) {
        speech->mount()->update();
    }
}

bool snd_time_stopped() {
    CActionManager* m = CActionManager::Get();
    return m != nullptr && m->m_step == 0;
}

}  // namespace snd

// ---- the sound manager ----

CActionSoundManager::CActionSoundManager(s32 type_id, s32 priority, s32 heap_category,
                                         s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {
    mem_heap_scope heap(k_heap_sound);
    m_group_mask.store(snd::k_sound_group_mask & ~(1u << 14), std::memory_order_relaxed);
    if (CActionManager* m = CActionManager::Get(); m != nullptr) {
        m->CreateActionById(snd::k_type_stream_manager, this);
        m->CreateActionById(snd::k_type_se_manager, this);
        m->CreateActionById(snd::k_type_speech_manager, this);
        m->CreateActionById(snd::k_type_sound_source_manager, this);
    }
    state_word_ |= 1;
    job_ = core::phase_create_job(core::k_phase_render, &snd::no_work, this, 0, "job_update",
                                  "CActionSoundManager::CActionSoundManager");
}

CActionSoundManager::~CActionSoundManager() { core::phase_delete_job(job_); }

void CActionSoundManager::ExecAfterCamera() {
    snd::sound_link& l = snd::link();
    seq::service& s = seq::seam();
    snd::slow_motion_inputs in;
    in.battle = s.is_battle();
    in.changing = l.sequence_changing();
    in.target_request = l.camera_target_request();
    in.finishing_busy = l.finishing_move_busy();
    in.finishing_name = l.finishing_move_name();
    if (CActionManager* m = CActionManager::Get(); m != nullptr) {
        in.time_scale = m->GetTimeScale(0);
    }
    in.attr25 = s.sequence_type_attr(s.sequence_type(), snd::k_sequence_attr_slow) != 0;
    in.force_effect = l.player_forces_slow_effect();
    filter_.step(in, l);
    listener_.update(l);
    l.step_faders();
}

bool CActionSoundManager::set_bit(int bit) {
    const u32 mask = 1u << bit;
    if ((requests_ & mask) != 0) {
        return false;
    }
    requests_ |= mask;
    level_ = snd::situation_level(requests_);
    snd::link().scene_update(1);
    return true;
}

bool CActionSoundManager::clear_bit(int bit) {
    const u32 mask = 1u << bit;
    if ((requests_ & mask) == 0) {
        return false;
    }
    requests_ &= ~mask;
    level_ = snd::situation_level(requests_);
    snd::link().scene_update(0);
    return true;
}

void CActionSoundManager::SetSituation0() {
    const char* name = snd::link().finishing_move_name();
    const vmk::HashedName key(name);
    if (key == vmk::HashedName() || snd::is_dart_move(key)) {
        return;
    }
    if (seq::seam().is_adventure() && key.name[0] != 't') {
        return;
    }
    set_bit(0);
}

void CActionSoundManager::ClearSituation0() { clear_bit(0); }

void CActionSoundManager::SetSituation1() { set_bit(1); }

void CActionSoundManager::ClearSituation1() { clear_bit(1); }

void CActionSoundManager::SetSituation2() {
    set_bit(2);
    // The pauses count: every set is matched by one clear.
    snd::sound_link& l = snd::link();
    l.se_pause_resume_all(1);
    l.pause_stream_object(1);
    if (l.pause_holds_streams()) {
        l.hold_all_streams(1);
    }
}

void CActionSoundManager::ClearSituation2() {
    snd::sound_link& l = snd::link();
    if (l.pause_holds_streams()) {
        l.hold_all_streams(0);
    }
    l.pause_stream_object(0);
    l.se_pause_resume_all(0);
    clear_bit(2);
}

void CActionSoundManager::ResetSituationLevel() {
    level_ = 6;
    snd::link().scene_update(0);
}

// ---- the stream manager ----

CActionStreamManager::CActionStreamManager(s32 type_id, s32 priority, s32 heap_category,
                                           s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {
    m_group_mask.store(snd::k_sound_group_mask & ~(1u << 14), std::memory_order_relaxed);
    mem_heap_scope heap(k_heap_sound);
    port_ = std::make_unique<snd::stream_port>();
    controller_ = snd::make_idle_controller();
}

CActionStreamManager::~CActionStreamManager() {
    // The controller stops its streams on the port, so it goes first.
    controller_.reset();
    port_.reset();
}

// ---- the SE manager ----

CActionSeManager::CActionSeManager(s32 type_id, s32 priority, s32 heap_category, s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {
    mem_heap_scope heap(k_heap_sound);
    m_group_mask.store(snd::k_sound_group_mask & ~(1u << 14), std::memory_order_relaxed);
    mount_ = std::make_unique<snd::cpk_mount>("se", snd::k_se_archive);
    std::unique_ptr<snd::audio_port_manager_impl> impl;
    if (snd::g_sound_system != nullptr) {
        impl.reset(snd::g_sound_system->create_audio_port_manager_impl());
    }
    ports_ = std::make_unique<snd::audio_port_manager>(std::move(impl));
    voices_ = std::make_unique<snd::stage_voices>();
}

CActionSeManager::~CActionSeManager() {
    // The stage voices release their sheets into the port manager first.
    voices_.reset();
    ports_.reset();
    mount_.reset();
}

void CActionSeManager::ExecAfterCamera() {
    if (mount_ != nullptr) {
        mount_->update();
    }
    voices_->Update();
}

void CActionSeManager::SetupStageVoices(const snd::stage_voice_record& record) {
    voices_->Setup(record);
}

void CActionSeManager::ResetStageVoices() { voices_->Reset(); }

bool CActionSeManager::IsStageSoundReady() { return voices_->IsStageSoundReady(); }

// ---- the speech manager ----

CActionSpeechManager::CActionSpeechManager(s32 type_id, s32 priority, s32 heap_category,
                                           s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {
    mem_heap_scope heap(k_heap_sound);
    mount_ = std::make_unique<snd::cpk_mount>("speech", snd::k_speech_archive);
}

CActionSpeechManager::~CActionSpeechManager() = default;

// ---- the sound source manager ----

CActionSoundSourceManager::CActionSoundSourceManager(s32 type_id, s32 priority, s32 heap_category,
                                                     s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {}

CActionSoundSourceManager::~CActionSoundSourceManager() = default;

void CActionSoundSourceManager::ExecAfterCamera() {
    for (SoundRange* r : ranges_) {
        r->Update();
    }
}

void CActionSoundSourceManager::Register(SoundRange* range) {
    if (range == nullptr) {
        return;
    }
    if (ranges_.size() == ranges_.capacity()) {
        ranges_.reserve(std::max(ranges_.size() + 1, ranges_.capacity() + 16));
    }
    if (begin_flag_ != 0) {
        range->state = 0;
    }
    if (enable_flag_ != 0) {
        range->enabled = 1;
    }
    ranges_.push_back(range);
}

void CActionSoundSourceManager::Unregister(SoundRange* range) {
    if (auto it = std::find(ranges_.begin(), ranges_.end(), range); it != ranges_.end()) {
        ranges_.erase(it);
    }
}

void CActionSoundSourceManager::BeginStage() {
    begin_flag_ = 1;
    for (SoundRange* r : ranges_) {
        r->state = 0;
    }
}

void CActionSoundSourceManager::EnableAll() {
    enable_flag_ = 1;
    for (SoundRange* r : ranges_) {
        r->enabled = 1;
    }
}

void CActionSoundSourceManager::EndStage() {
    snd::sound_link& l = snd::link();
    for (SoundRange* r : ranges_) {
        if (r->se_handle != 0) {
            l.se_stop(r->se_handle);
            r->se_handle = 0;
        }
        if (r->load_handle != -1) {
            l.cuesheet_unload_handle(r->load_handle);
            r->load_handle = -1;
        }
        r->enabled = 0;
        r->state = 0;
    }
    begin_flag_ = 0;
}

snd::audio_port_manager_impl* CActionSeManager::settings() {
    return ports_ != nullptr ? ports_->impl() : nullptr;
}
