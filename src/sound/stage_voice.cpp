#include "src/sound/stage_voice.h"

#include <algorithm>
#include <cmath>

#include "engine/core/angle_table.h"
#include "engine/core/rand15.h"
#include "src/action/action_manager.h"
#include "src/core/phase.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/se_functions.h"
#include "src/sound/sound_actions.h"
#include "src/sound/sound_data.h"
#include "src/sound/sound_link.h"
#include "src/sound/sound_range.h"
#include "src/sound/voice_ids.h"

namespace snd {

float stage_voice_inputs::height_factor(const vmk::vec4& position) {
    return snd::height_factor(position);
}

namespace {

constexpr vmk::s32 k_type_pause_root = 110;
constexpr vmk::u32 k_stage_sound_started = 1u << 0;  // the stream manager's flag word
constexpr int k_base_group = 11;
constexpr int k_shared_sheet = 11374;
constexpr int k_signal_sheet = 50;
constexpr int k_vehicle_sheets[] = {30, 59, 58};
constexpr int k_talk_sheet = 17;
constexpr vmk::u32 k_frame_mask = 63;  // the preloader works every 64 game frames

// Flight of the fly-by sound.
constexpr int k_flight_frames = 480;
constexpr int k_wait_frames = 9000;
constexpr int k_wait_spread = 1800;
constexpr vmk::s32 k_flight_turn = 5461;  // 30 degrees of a 65,536 turn
constexpr vmk::s32 k_flyby_cues[3] = {0x2C680000, 0x2C680001, 0x2C680002};

audio_port_manager* ports() { return g_audio_port_manager; }

CActionManager* actions() { return CActionManager::Get(); }

vmk::u32 game_frames() {
    CActionManager* m = actions();
    return m != nullptr ? m->m_game_frames : 0;
}

bool stage_sound_started() {
    CActionManager* m = actions();
    auto* stream = m != nullptr
                       ? static_cast<CActionStreamManager*>(m->GetAction(k_type_stream_manager))
                       : nullptr;
    return stream != nullptr && (stream->flags & k_stage_sound_started) != 0;
}

// Loads `sheet` in its own bank (mode 0); -1 when it cannot.
vmk::s32 load_sheet(int sheet) {
    audio_port_manager* m = ports();
    return m != nullptr ? m->load_cue_sheet(sheet, k_sheet_mode_bank, -1) : -1;
}

// The sheet a current handle designates; -1 for a stale handle.
int sheet_of(vmk::s32 handle) {
    audio_port_manager* m = ports();
    const cue_sheet* e = m != nullptr ? m->entry_of(handle) : nullptr;
    return e != nullptr ? e->sheet : -1;
}

// A current handle whose entry has not loaded yet.
bool loading(vmk::s32 handle) {
    audio_port_manager* m = ports();
    const cue_sheet* e = m != nullptr ? m->entry_of(handle) : nullptr;
    return e != nullptr && e->state != k_sheet_state_loaded;
}

void release(vmk::s32 handle) {
    if (audio_port_manager* m = ports()) {
        m->release_handle(handle);
    }
}

vmk::vec4 horizontal(vmk::s32 angle, float distance) {
    return {vmk::angle_sin(angle) * distance, 0.0f, vmk::angle_cos(angle) * distance, 0.0f};
}

// The sheet the kind's talk voices are in: the first talk cue with something
// to play (a random list counts by its first element); -1 when none.
int wanted_talk_sheet(vmk::s32 kind) {
    const vmk::u32 cues = sound_def().cue_count(k_talk_sheet);
    for (vmk::u32 c = 0; c < cues; ++c) {
        vmk::s32 v = voice_variation(kind, k_talk_sheet, static_cast<int>(c));
        const vmk::u32 high = static_cast<vmk::u32>(v) >> 16;
        if (v == -1 || high == k_variation_none) {
            continue;
        }
        if (high == k_variation_random) {
            v = voice_variation_at(kind, k_talk_sheet, static_cast<int>(c), 0);
            if (v == -1) {
                continue;
            }
        }
        const vmk::u32 sheet = static_cast<vmk::u32>(v) >> 16;
        return sheet == k_variation_none ? -1 : static_cast<int>(sheet);
    }
    return -1;
}

}  // namespace

// ---- stage SE sets ----

CStageSeSet::CStageSeSet(int kind) : kind_(kind), hook_(std::make_unique<CStageSeSetHook>()) {
    int sheet = -1;
    switch (kind) {
        case 0:
            sheet = 11368;
            break;
        case 5:
            sheet = 11363;
            break;
        case 6:
        case 7:
            sheet = 11370;
            break;
        default:
            break;
    }
    if (sheet != -1) {
        const vmk::s32 h = load_sheet(sheet);
        if (h != -1) {
            if (handles_.size() == handles_.capacity()) {
                handles_.reserve(handles_.capacity() + 16);
            }
            handles_.push_back(h);
        }
    }
}

CStageSeSet::~CStageSeSet() {
    for (const vmk::s32 h : handles_) {
        release(h);
    }
}

bool CStageSeSet::IsReady() {
    if (!hook_->IsReady()) {
        return false;
    }
    return std::none_of(handles_.begin(), handles_.end(), loading);
}

CStageSeSetFlyby::CStageSeSetFlyby() : CStageSeSet(0) {}

CStageSeSetFlyby::~CStageSeSetFlyby() {
    if (se != 0) {
        se_stop(&se, 0);
    }
}

void CStageSeSetFlyby::Update() {
    vmk::vec4 player;
    if (!voice_inputs().player_position(&player) || !stage_sound_started() ||
        link().finishing_move_busy()) {
        return;
    }
    switch (state) {
        case 0: {
            CActionManager* m = actions();
            if (m != nullptr && m->IsLive(k_type_pause_root)) {
                return;
            }
            ++frames;
            const vmk::u32 r = vmk::quick_rand();
            if (static_cast<int>(r % k_wait_spread) + frames > k_wait_frames) {
                state = 1;
            }
            break;
        }
        case 1: {
            // The 15-bit draw read as a 16-bit angle: always the same half turn.
            const auto a = static_cast<vmk::s32>(vmk::quick_rand());
            const vmk::u32 v = vmk::quick_rand();
            const vmk::u32 c = vmk::quick_rand();
            const float d = 400.0f + 20.0f * (static_cast<float>(v) / 32767.0f);
            const vmk::vec4 start = player + horizontal(a, d);
            const vmk::vec4 end = player + horizontal(a + k_flight_turn, d);
            position = start;
            velocity = (end - start) * (1.0f / k_flight_frames);
            se_play(&se, k_flyby_cues[c % 3], 0);
            se_set_position(&se, start);
            state = 2;
            timer = 0;
            se_emitter_params e;
            e.position = start;
            e.near_dist = 10.0f;
            e.near_vol = 1.0f;
            e.far_dist = 460.0f;
            e.far_vol = 0.0f;
            e.flags = 0x1 | 0x8;
            se_set_emitter(&se, e);
            break;
        }
        default: {
            if (timer > k_flight_frames) {
                se_stop(&se, 0);
                se = 0;
                state = 0;
                frames = 0;
                break;
            }
            position = position + velocity;
            se_emitter_params e;
            e.position = position;
            e.velocity = velocity;
            e.flags = 0x1 | 0x2;  // the velocity makes the port apply Doppler
            se_set_emitter(&se, e);
            ++timer;
            se_set_volume(&se, voice_inputs().height_factor(position));
            break;
        }
    }
}

// ---- the talk preloader ----

CTalkCuesheetPreloaderMain::CTalkCuesheetPreloaderMain(job_register add)
    : add_(add != nullptr ? add : &core::phase_add_job) {}

CTalkCuesheetPreloaderMain::~CTalkCuesheetPreloaderMain() = default;

bool CTalkCuesheetPreloaderMain::idle() const {
    return suspended_ != 0 || (game_frames() & k_frame_mask) != 0 || link().sequence_changing();
}

void CTalkCuesheetPreloaderMain::Collect() {
    count_ = 0;
    vmk::vec4 player;
    if (idle() || !voice_inputs().player_position(&player)) {
        return;
    }
    pedestrian_voice near[k_collected];
    const int n = voice_inputs().tracked_pedestrians(near, k_collected);
    for (int i = 0; i < n && i < k_collected; ++i) {
        const float dx = near[i].position.x - player.x;
        const float dz = near[i].position.z - player.z;
        const float d = dx * dx + dz * dz;
        if (d <= k_radius_sq) {
            pairs_[count_++] = {near[i].kind, d};
        }
    }
    std::stable_sort(pairs_, pairs_ + count_, [](const collected& a, const collected& b) {
        return a.distance_sq < b.distance_sq;
    });
}

void CTalkCuesheetPreloaderMain::Exec() {
    if (idle()) {
        return;
    }
    add_(
        core::k_phase_render,
        [](void* object, vmk::u64, vmk::u32) {
            static_cast<CTalkCuesheetPreloaderMain*>(object)->Collect();
        },
        this, 0, "update_near_wanderer_collection", "CTalkCuesheetPreloaderMain::Exec");
    if (count_ == 0) {
        return;
    }
    int wanted[k_held] = {-1, -1, -1, -1};
    for (int i = 0; i < k_held && i < count_; ++i) {
        wanted[i] = wanted_talk_sheet(pairs_[i].kind);
    }
    bool satisfied[k_held] = {};
    for (vmk::s32& h : held_) {
        const int sheet = sheet_of(h);
        bool keep = false;
        for (int w = 0; w < k_held && !keep; ++w) {
            if (sheet != -1 && wanted[w] == sheet && !satisfied[w]) {
                satisfied[w] = true;
                keep = true;
            }
        }
        if (!keep) {
            if (h != -1) {
                release(h);
            }
            h = -1;
        }
    }
    audio_port_manager* m = ports();
    for (int w = 0; w < k_held && m != nullptr; ++w) {
        if (wanted[w] == -1 || satisfied[w]) {
            continue;
        }
        vmk::s32* slot = std::find(held_, held_ + k_held, -1);
        if (slot == held_ + k_held) {
            break;
        }
        // The sheet's bank; -1 (any bank) when the sheet has none.
        if (m->can_load(wanted[w], -1)) {
            *slot = load_sheet(wanted[w]);
        }
    }
}

void CTalkCuesheetPreloaderMain::release_held() {
    for (vmk::s32& h : held_) {
        if (h != -1) {
            release(h);
        }
        h = -1;
    }
}

void CTalkCuesheetPreloaderMain::Suspend() {
    suspended_ = 1;
    release_held();
}

// ---- positional voice emitters ----

namespace {
int g_emitter_ids = 0;
emitter_port g_default_port;
}  // namespace

bool emitter_port::valid(vmk::u32 se) { return se_is_valid(&se); }
bool emitter_port::playing(vmk::u32 se) { return se_is_playing(&se); }
vmk::u32 emitter_port::prepare(vmk::s32 kind, vmk::s32 voice) {
    return se_prepare_kind(nullptr, kind, voice, 0);
}
void emitter_port::start(vmk::u32 se) { se_start_prepared(&se, 0); }
void emitter_port::stop(vmk::u32 se) { se_stop(&se, 0); }
void emitter_port::set_position(vmk::u32 se, const vmk::vec4& position) {
    se_set_position(&se, position);
}
bool emitter_port::voice_bank_loaded() {
    audio_port_manager* m = ports();
    for (int i = 0; m != nullptr && i < m->count(); ++i) {
        if (m->at(i)->bank == CSeVoiceEmitterList::k_voice_bank) {
            return true;
        }
    }
    return false;
}

CSeVoiceEmitterList::CSeVoiceEmitterList(emitter_port* port)
    : port_(port != nullptr ? port : &g_default_port) {}
CSeVoiceEmitterList::~CSeVoiceEmitterList() = default;

void CSeVoiceEmitterList::step(SeVoiceEmitter& e) const {
    if (e.state == SeVoiceEmitter::k_playing && !port_->valid(e.se)) {
        e.state = SeVoiceEmitter::k_idle;
        e.se = 0;
    } else if (e.state == SeVoiceEmitter::k_removing && !port_->valid(e.se)) {
        e.state = SeVoiceEmitter::k_finished;
    }
}

int CSeVoiceEmitterList::Add(vmk::s32 voice_id, const vmk::vec4& position) {
    auto e = std::make_unique<SeVoiceEmitter>();
    e->id = ++g_emitter_ids;
    e->voice = voice_id;
    e->position = position;
    e->created = game_frames();
    if (list_.size() == list_.capacity()) {
        list_.reserve(list_.capacity() + 16);
    }
    list_.push_back(std::move(e));
    force_ = true;
    return list_.back()->id;
}

void CSeVoiceEmitterList::Remove(int id) {
    for (auto& e : list_) {
        if (e->id == id) {
            if (port_->valid(e->se)) {
                port_->stop(e->se);
                e->flags |= SeVoiceEmitter::k_silenced;
            }
            e->state = SeVoiceEmitter::k_removing;
            return;
        }
    }
}

int CSeVoiceEmitterList::voiced() const {
    int n = 0;
    for (const auto& e : list_) {
        n += port_->valid(e->se) ? 1 : 0;
    }
    return n;
}

bool CSeVoiceEmitterList::CanStart() const {
    return list_.empty() || (port_->voice_bank_loaded() && voiced() < k_heard);
}

void CSeVoiceEmitterList::start(SeVoiceEmitter& e) {
    e.se = port_->prepare(voice_speaker_kind(voice_city_kind(), e.voice), e.voice);
    e.state = SeVoiceEmitter::k_playing;
    e.flags &= ~SeVoiceEmitter::k_silenced;
    start_pending_ = true;
}

// Bottom-up merge sort by distance; on equal distances the right-hand run's
// element goes first.
void CSeVoiceEmitterList::sort() {
    const std::size_t n = list_.size();
    scratch_.resize(n);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::size_t a = lo;
            std::size_t b = mid;
            std::size_t out = lo;
            while (a < mid && b < hi) {
                scratch_[out++] = list_[b]->distance <= list_[a]->distance ? std::move(list_[b++])
                                                                           : std::move(list_[a++]);
            }
            while (a < mid) {
                scratch_[out++] = std::move(list_[a++]);
            }
            while (b < hi) {
                scratch_[out++] = std::move(list_[b++]);
            }
        }
        list_.swap(scratch_);
    }
    scratch_.clear();
}

void CSeVoiceEmitterList::Update() {
    updates_ = 0;
    CActionManager* m = actions();
    if (m != nullptr && (m->m_state_mask.load(std::memory_order_relaxed) & k_pause_bits) != 0) {
        return;
    }
    vmk::vec4 player{};
    const bool have_player = voice_inputs().player_position(&player);
    const int budget = count() / 10 * 2 + 2;
    const bool bank = port_->voice_bank_loaded();
    bool started = false;
    for (std::size_t i = 0; i < list_.size(); ++i) {
        SeVoiceEmitter& e = *list_[i];
        step(e);
        if ((e.flags & SeVoiceEmitter::k_stale) != 0 || force_) {
            if (have_player) {
                const vmk::vec4 d = e.position - player;
                e.distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            }
            e.flags &= ~SeVoiceEmitter::k_stale;
            ++updates_;
            // Out of budget: the rest keep their stale distances until a
            // later frame, and the list waits for its sort.
            if (!force_ && updates_ >= budget) {
                return;
            }
        }
        if (i < static_cast<std::size_t>(k_heard) && e.state == SeVoiceEmitter::k_idle && bank &&
            voiced() < k_heard) {
            start(e);
            started = true;
            break;
        }
    }
    sort();
    int place = 0;
    for (auto it = list_.begin(); it != list_.end();) {
        SeVoiceEmitter& e = **it;
        step(e);
        if (e.state == SeVoiceEmitter::k_finished) {
            if (e.se != 0) {
                port_->stop(e.se);
            }
            it = list_.erase(it);
            continue;
        }
        if (place >= k_heard && (e.flags & SeVoiceEmitter::k_silenced) == 0) {
            port_->stop(e.se);
            e.flags |= SeVoiceEmitter::k_silenced;
            e.state = SeVoiceEmitter::k_idle;
        }
        e.flags |= SeVoiceEmitter::k_stale;
        ++place;
        ++it;
    }
    if (!started && start_pending_) {
        for (auto& e : list_) {
            if (port_->valid(e->se) && !port_->playing(e->se)) {
                port_->start(e->se);
            }
        }
        for (auto& e : list_) {
            if (port_->valid(e->se)) {
                port_->set_position(e->se, e->position);
            }
        }
        start_pending_ = false;
    }
    force_ = false;
}

// ---- the SE manager's stage voices ----

void load_stage_sound(stage_load_set& set, const stage_voice_record& record) {
    set.release_all();
    audio_port_manager* m = ports();
    if (m == nullptr) {
        return;
    }
    if (m->current_group() == -1) {
        m->load_cue_sheet_group(k_base_group);
    }
    vmk::s32 group = -1;
    if (g_sound_se_port_set != nullptr && g_sound_se_port_set->Get(&group) && group != -1) {
        m->load_cue_sheet_group(group);
    }
    if (voice_inputs().player_fighter()) {
        voice_inputs().load_player_voices();
    }
    static constexpr vmk::s32 k_shared_kinds[] = {15, 18, 136, 142, 170, 171, 172, 173, 201, 202};
    const vmk::s32 kind = record.se_set_kind;
    if (std::find(std::begin(k_shared_kinds), std::end(k_shared_kinds), kind) !=
        std::end(k_shared_kinds)) {
        const vmk::s32 h = load_sheet(k_shared_sheet);
        if (h != -1) {
            set.add(h);
        }
    }
    if (kind <= 4) {
        auto add = [&set](vmk::s32 h) {
            if (h != -1) {
                set.add(h);
            }
        };
        if (cuesheet_voice_bank_free(k_signal_sheet)) {
            add(cuesheet_load_city_voice_sheet(k_signal_sheet));
        }
        for (const int sheet : k_vehicle_sheets) {
            if (voice_sheet_ready_city(sheet)) {
                add(cuesheet_load_city_voice_sheet(sheet));
            }
        }
    }
}

stage_voices::stage_voices() : preloader_(std::make_unique<CTalkCuesheetPreloaderNone>()) {}
stage_voices::~stage_voices() = default;

void stage_voices::Setup(const stage_voice_record& record) {
    se_set_.reset();
    if (audio_port_manager* m = ports()) {
        load_stage_sound(m->load_set(), record);
    }
    if (record.no_se_set == 0) {
        if (record.se_set_kind != 0) {
            se_set_ = std::make_unique<CStageSeSet>(record.se_set_kind);
        } else {
            se_set_ = std::make_unique<CStageSeSetFlyby>();
        }
    }
    preloader_.reset();
    preloader_ = std::make_unique<CTalkCuesheetPreloaderMain>(add_);
}

void stage_voices::Reset() {
    voice_inputs().release_fighter_voices();
    preloader_.reset();
    preloader_ = std::make_unique<CTalkCuesheetPreloaderNone>();
}

void stage_voices::Update() {
    preloader_->Exec();
    emitters_.Update();
    if (se_set_ != nullptr) {
        se_set_->Update();
    }
}

bool stage_voices::IsStageSoundReady() {
    if (audio_port_manager* m = ports()) {
        const auto& handles = m->load_set().handles();
        if (std::any_of(handles.begin(), handles.end(), loading)) {
            return false;
        }
    }
    if (!voice_inputs().fighter_voices_ready()) {
        return false;
    }
    return se_set_ == nullptr || se_set_->IsReady();
}

stage_voices* current_stage_voices() {
    CActionSeManager* se = se_manager();
    return se != nullptr ? se->voices() : nullptr;
}

}  // namespace snd

void voice_reload_fighters() {
    if (snd::se_manager() != nullptr) {
        snd::voice_inputs().reload_fighter_voices();
    }
}

void talk_preload_suspend() {
    if (snd::stage_voices* v = snd::current_stage_voices()) {
        v->preloader()->Suspend();
    }
}

void talk_preload_resume() {
    if (snd::stage_voices* v = snd::current_stage_voices()) {
        v->preloader()->Resume();
    }
}

int se_voice_emitter_add(vmk::s32 voice_id, const vmk::vec4& position) {
    snd::stage_voices* v = snd::current_stage_voices();
    return v != nullptr ? v->emitters().Add(voice_id, position) : 0;
}

void se_voice_emitter_remove(int id) {
    if (snd::stage_voices* v = snd::current_stage_voices()) {
        v->emitters().Remove(id);
    }
}
