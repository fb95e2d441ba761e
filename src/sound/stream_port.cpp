#include "src/sound/stream_port.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/debug_output/debug_output.h"
#include "src/action/action_manager.h"
#include "src/memory/alloc.h"
#include "src/sound/cpk_mount.h"
#include "src/sound/scene_choice.h"
#include "src/sound/se_port.h"
#include "src/sound/sound_actions.h"
#include "src/sound/sound_def.h"
#include "src/sound/sound_driver.h"
#include "src/sound/sound_scene.h"

namespace snd {

music_volume_options g_music_volume_options;

namespace {

using lock_t = std::lock_guard<std::recursive_mutex>;

// Only touched under a port's lock; one counter for every port of the process.
vmk::u32 g_start_counter = 0;
// Whether an unbalanced release was already reported (any thread).
std::atomic<bool> g_unbalanced_reported{false};

std::array<std::string, k_speech_speakers>& speaker_prefixes() {
    static std::array<std::string, k_speech_speakers> prefixes;
    return prefixes;
}

constexpr const char k_speech_prefix[] = "speech:";
constexpr std::size_t k_speech_prefix_len = sizeof(k_speech_prefix) - 1;
constexpr int k_action_live_music = 39;

struct track_gain {
    vmk::s32 row;
    float gain;
};
constexpr track_gain k_track_gains[] = {{51, 0.72f}, {54, 0.6f},  {87, 0.7f},
                                        {88, 0.55f}, {89, 0.55f}, {115, 0.5f},
                                        {116, 0.5f}, {131, 0.7f}, {140, 0.7f}};

// Scenes in which some rows follow the reverb layers.
constexpr vmk::s32 k_reverb_scenes[] = {39, 40, 41, 48, 49, 50};
constexpr vmk::s32 k_reverb_offset_rows[] = {1, 2,  3,  4,  5,  6,  7,   8,
                                             9, 24, 27, 76, 77, 78, 125, 135};
constexpr vmk::s32 k_reverb_level_rows[] = {54, 137};

template <class T, std::size_t N>
bool contains(const T (&list)[N], T v) {
    for (const T& x : list) {
        if (x == v) {
            return true;
        }
    }
    return false;
}

vmk::s32 current_scene() {
    const CSoundSceneState* s = snd_scene_state();
    return s != nullptr ? s->Top() : k_scene_none;
}

float frame_elapsed() {
    const CActionManager* m = CActionManager::Get();
    const vmk::s32 step = m != nullptr ? m->m_step : 1;
    return float(step == 0 ? 1 : step) * 0.5f;
}

// The speech archive holds `name` (false without the speech manager).
bool speech_exists(const char* name) {
    CActionSpeechManager* speech = speech_manager();
    if (speech == nullptr || speech->mount() == nullptr || !speech->mount()->ready()) {
        return false;
    }
    return speech->mount()->binder().file_size(name) >= 0;
}

bool copy_name(char (&out)[k_stream_path_bytes], const char* name) {
    const std::size_t n = std::strlen(name);
    if (n >= k_stream_path_bytes) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, name, n + 1);
    return true;
}

}  // namespace

void stream_set_speaker_prefixes(const std::array<std::string, k_speech_speakers>& prefixes) {
    speaker_prefixes() = prefixes;
}

// ---- name rules ----------------------------------------------------------------

std::string stream_resolve_name(const char* name) {
    if (name == nullptr || std::strlen(name) >= k_stream_path_bytes) {
        return std::string();
    }
    const std::string given(name);
    if (given.find('/') != std::string::npos) {
        return given;
    }
    const std::string base = given.substr(0, given.find('.'));
    const sound_def_view& def = sound_def();
    for (vmk::u32 i = 0; i < def.stream_count(); ++i) {
        const char* entry = def.stream_name(vmk::s32(i));
        if (entry == nullptr || std::strncmp(entry, base.c_str(), base.size()) != 0 ||
            entry[base.size()] != '.') {
            continue;
        }
        return base + (entry + base.size());
    }
    return given;
}

vmk::s32 stream_row_of_name(const char* resolved) {
    if (resolved == nullptr) {
        return k_stream_default_row;
    }
    if (std::strncmp(resolved, k_speech_prefix, k_speech_prefix_len) == 0) {
        const char* speech = resolved + k_speech_prefix_len;
        for (const std::string& p : speaker_prefixes()) {
            if (!p.empty() && std::strncmp(speech, p.c_str(), p.size()) == 0) {
                return k_speech_speaker_row;
            }
        }
        return k_speech_row;
    }
    const sound_def_view& def = sound_def();
    for (vmk::u32 i = 0; i < def.stream_count(); ++i) {
        const char* entry = def.stream_name(vmk::s32(i));
        if (entry != nullptr && std::strcmp(entry, resolved) == 0) {
            const vmk::s32 row = def.stream(vmk::s32(i)).row;
            return row == -1 ? k_stream_default_row : row;
        }
    }
    return k_stream_default_row;
}

int stream_file_kind(const char* name, bool literal_path) {
    const std::string resolved = stream_resolve_name(name);
    if (resolved.find(".adx") != std::string::npos) {
        return 0;
    }
    if (resolved.find(".hca") != std::string::npos) {
        if (literal_path) {
            return 1;
        }
        return sound_def().row(stream_row_of_name(resolved.c_str())).channel_count > 2 ? 1 : 2;
    }
    if (resolved.find(".aix") != std::string::npos) {
        return 3;
    }
    return k_stream_null_kind;
}

stream_fade_pair stream_fade_times(vmk::s32 row) {
    const sound_def_view& def = sound_def();
    const vmk::s32 scene = current_scene();
    const vmk::u32 k = def.fixed_layer_count();
    // Compared unsigned: a scene of -1 and a negative row miss the matrix.
    if (vmk::u32(scene) >= def.scene_count() || vmk::u32(row) >= def.row_count()) {
        return {};
    }
    const def_scene_cell& cell = def.scene_cell(scene, vmk::s32(k + vmk::u32(row)));
    return {cell.fade_in, cell.fade_out};
}

// ---- players -----------------------------------------------------------------

bool stream_player_source::has_free(int kind) {
    const player_pool* pool = stream_player_pool(kind);
    return pool != nullptr && pool->has_free();
}

stream_player* stream_player_source::make(int kind) { return make_stream_player(kind); }

// ---- fader and instance -------------------------------------------------------------

void stream_fader::run(float to, float time) {
    target = to;
    remaining = time;
    if (time == 0.0f) {
        current = target;
    } else {
        step = (target - current) / time;
    }
}

void stream_instance::apply_fader() {
    stream_fader& f = fader;
    if (f.remaining > 0.0f) {
        const float elapsed = frame_elapsed();
        f.remaining -= elapsed;
        if (f.remaining <= 0.0f) {
            f.current = f.target;
            f.step = 0.0f;
            f.remaining = 0.0f;
        } else {
            f.current += elapsed * f.step;
        }
    }
    const float master = master_level() * (float(g_se_volume_options.master) / 100.0f);
    CActionManager* m = CActionManager::Get();
    const bool live = m != nullptr && m->IsLive(k_action_live_music);
    const vmk::u8 option = live ? g_music_volume_options.music_live : g_music_volume_options.music;
    const float music = layer_level(2) * (float(option) / 100.0f);
    float v = f.current * master * music;
    for (vmk::u32 i = 0; i < 4; ++i) {
        if ((flags & (k_stream_layer4 << i)) != 0) {
            v *= layer_level(4 + i);
        }
    }
    if ((flags & k_stream_row_volume) != 0) {
        v *= row_volume(mix_row);
    }
    for (const track_gain& g : k_track_gains) {
        if (g.row == mix_row) {
            f.track_gain = g.gain;
        }
    }
    player->set_volume(v * f.track_gain);
}

void stream_instance::set_fade(float volume, vmk::s32 time, int keep_row_volume_off) {
    if (keep_row_volume_off != 0) {
        flags &= ~k_stream_row_volume;
    } else {
        flags |= k_stream_row_volume;
    }
    if (volume < 0.0f) {
        volume = 1.0f;
        flags |= k_stream_row_volume;
    }
    if (time == -1) {
        time = stream_fade_times(mix_row).fade_in;
    }
    fader.run(volume, float(vmk::u32(time)));
    apply_fader();
}

void stream_instance::resume_now() {
    player->resume();
    flags &= ~k_stream_setup_paused;
    state = k_stream_playing;
}

void stream_instance::start_fade(float volume, vmk::s32 time) {
    set_fade(volume, time, 0);
    if (state == k_stream_fading_out) {
        if ((flags & k_stream_setup_paused) == 0) {
            resume_now();
            return;
        }
        state = k_stream_preparing;
    }
    if (state == k_stream_preparing) {
        flags |= k_stream_start_requested;
        step();
        return;
    }
    resume_now();
}

void stream_instance::stop_now() {
    fader.target = 0.0f;
    fader.current = 0.0f;
    fader.remaining = 0.0f;
    apply_fader();
    player->stop();
    handle = k_no_stream;
    state = k_stream_idle;
}

void stream_instance::stop_fade(vmk::s32 time) {
    if (time == -1) {
        time = stream_fade_times(mix_row).fade_out;
    }
    if (hold_count != 0 && player->is_paused()) {
        time = 0;
    }
    const vmk::u32 row_flag = flags & k_stream_row_volume;
    set_fade(0.0f, time, 0);
    flags = (flags & ~k_stream_row_volume) | row_flag;
    state = k_stream_fading_out;
    if (fader.remaining <= 0.0f) {
        stop_now();
    }
}

void stream_instance::apply_mix() {
    player->set_filter(layer_level(11), layer_level(12));
    if (contains(k_reverb_scenes, current_scene())) {
        if (contains(k_reverb_offset_rows, mix_row)) {
            reverb_offset = layer_level(14);
        }
        if (contains(k_reverb_level_rows, mix_row)) {
            reverb_level = layer_level(13);
        }
    }
    if (reverb_level >= 0.0f) {
        player->set_bus_send(1, reverb_level);
    }
    if (reverb_offset >= 0.0f) {
        player->set_bus_send_offset(1, reverb_offset);
    }
    player->commit();
}

void stream_instance::step() {
    if ((flags & k_stream_paused_all) != 0) {
        return;
    }
    apply_fader();
    player->tick();
    switch (state) {
        case k_stream_preparing:
            if (player->get_status() == k_stream_status_error) {
                handle = k_no_stream;
                state = k_stream_idle;
            } else if (player->is_ready() && (flags & k_stream_start_requested) != 0 &&
                       hold_count == 0) {
                flags &= ~k_stream_start_requested;
                resume_now();
            }
            break;
        case k_stream_playing:
            if (hold_count == 0) {
                if (player->is_paused()) {
                    player->resume();
                }
                if (player->is_ended()) {
                    stop_now();
                }
            } else if (!player->is_paused() && fader.remaining <= 0.0f) {
                player->pause();
            }
            break;
        case k_stream_fading_out:
            if (fader.remaining <= 0.0f) {
                stop_now();
            }
            break;
        default:
            break;
    }
    apply_mix();
}

vmk::s32 stream_instance::setup(const char* name, vmk::s32 start, int literal) {
    handle = k_no_stream;
    start_ms = start;
    literal_path = literal;
    if (name == nullptr || !copy_name(requested, name)) {
        resolved[0] = '\0';
        platform::debug_output::write("stream: a name of 260 bytes or more does not play\n");
        return handle;
    }
    const std::string r = stream_resolve_name(name);
    copy_name(resolved, r.c_str());
    mix_row = stream_row_of_name(resolved);
    const def_row& row = sound_def().row(mix_row);
    if (row.reverb_level >= 0.0f) {
        reverb_level = row.reverb_level;
    }
    if (row.reverb_offset >= 0.0f) {
        reverb_offset = row.reverb_offset;
    }
    player->pause();
    player->set_start_position(vmk::u32(start));
    if (literal == 0 && std::strncmp(resolved, k_speech_prefix, k_speech_prefix_len) == 0) {
        const char* speech = resolved + k_speech_prefix_len;
        if (!speech_exists(speech)) {
            return handle;
        }
        player->start_file_in_binder(&speech_manager()->mount()->binder(), speech);
    } else if (literal != 0) {
        player->start_file(resolved);
    } else {
        char path[k_stream_path_bytes];
        if (std::snprintf(path, sizeof(path), "data/strmen/%s", resolved) >= int(sizeof(path))) {
            platform::debug_output::write("stream: a path of 260 bytes or more does not play\n");
            return handle;
        }
        player->start_file(path);
    }
    flags |= k_stream_setup_paused;
    state = k_stream_preparing;
    handle = stream_port::issue_handle(slot, kind);
    return handle;
}

// ---- the port ----------------------------------------------------------------------

stream_port::stream_port(std::unique_ptr<stream_player_source> source)
    : source_(source != nullptr ? std::move(source) : std::make_unique<stream_player_source>()) {
    for (int i = 0; i < k_stream_slots; ++i) {
        free_.push_back(i);
    }
}

stream_port::~stream_port() {
    lock_t hold(lock_);
    for (int slot : active_) {
        slots_[std::size_t(slot)].reset();
    }
    active_.clear();
    free_.clear();
}

vmk::s32 stream_port::issue_handle(int slot, int kind_byte) {
    const vmk::s32 h = vmk::s32(vmk::u32(slot) | (vmk::u32(kind_byte & 0xFF) << 16) |
                                ((g_start_counter & 0xFFu) << 24));
    ++g_start_counter;
    return h;
}

stream_instance* stream_port::instance(vmk::s32 h) {
    lock_t hold(lock_);
    const vmk::u32 slot = vmk::u32(h) & 0xFFFFu;
    if (h == k_no_stream || slot >= vmk::u32(k_stream_slots)) {
        return nullptr;
    }
    stream_instance* in = slots_[slot].get();
    return in != nullptr && in->handle == h ? in : nullptr;
}

int stream_port::active_count() {
    lock_t hold(lock_);
    return int(active_.size());
}

std::vector<int> stream_port::free_order() {
    lock_t hold(lock_);
    return {free_.begin(), free_.end()};
}

void stream_port::free_slot(int slot) {
    slots_[std::size_t(slot)].reset();
    std::erase(active_, slot);
    free_.push_back(slot);
}

stream_instance* stream_port::alloc_instance(int kind, bool fail_when_nothing_to_reclaim) {
    lock_t hold(lock_);
    const int pool = kind == 1 || kind == 2 ? kind : 0;
    const int kind_byte = stream_kind_byte(kind);
    if (!source_->has_free(pool)) {
        int found = -1;
        for (int slot : active_) {
            const stream_instance& in = *slots_[std::size_t(slot)];
            if ((in.flags & k_stream_reclaimable) != 0 && in.kind == kind_byte) {
                found = slot;
                break;
            }
        }
        if (found >= 0) {
            free_slot(found);
            update();
        } else if (fail_when_nothing_to_reclaim) {
            return nullptr;
        }
    }
    if (free_.empty()) {
        return nullptr;
    }
    const int slot = free_.front();
    if (kind >= 0 && kind <= 2 && !source_->has_free(kind)) {
        return nullptr;
    }
    // Players and instances belong to the sound heap.
    mem_heap_scope heap(k_heap_sound);
    std::unique_ptr<stream_player> player(source_->make(kind));
    if (player == nullptr || !player->is_valid()) {
        return nullptr;
    }
    free_.pop_front();
    active_.push_back(slot);
    auto in = std::make_unique<stream_instance>();
    in->port = this;
    in->slot = slot;
    in->kind = kind_byte;
    in->player = std::move(player);
    slots_[std::size_t(slot)] = std::move(in);
    return slots_[std::size_t(slot)].get();
}

void stream_port::update() {
    lock_t hold(lock_);
    for (int slot : std::vector<int>(active_)) {
        slots_[std::size_t(slot)]->step();
    }
    for (int slot : std::vector<int>(active_)) {
        if (slots_[std::size_t(slot)]->state == k_stream_idle) {
            free_slot(slot);
        }
    }
}

void stream_port::apply_mix_all() {
    lock_t hold(lock_);
    for (int slot : active_) {
        slots_[std::size_t(slot)]->apply_mix();
    }
}

void stream_port::restart(vmk::s32 h, vmk::s32 start_ms) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    if (in == nullptr) {
        return;
    }
    in->fader.target = 0.0f;
    in->fader.current = 0.0f;
    in->fader.remaining = 0.0f;
    in->apply_fader();
    in->player->stop();
    in->state = k_stream_idle;
    const std::string name = in->resolved;
    in->setup(name.c_str(), start_ms, in->literal_path);
    in->handle = h;
}

// `how`: 0 play, 1 play with a fade, 2 prepare.
vmk::s32 stream_port::play_by_name(const char* name, float volume, vmk::s32 time, vmk::s32 start_ms,
                                   int literal_path, int how) {
    lock_t hold(lock_);
    if (name == nullptr) {
        return k_no_stream;
    }
    for (int slot : active_) {
        stream_instance& in = *slots_[std::size_t(slot)];
        if (std::strcmp(in.resolved, name) != 0 || in.start_ms != start_ms) {
            continue;
        }
        if (how == 2) {
            return k_no_stream;
        }
        in.flags &= ~k_stream_reclaimable;
        if (how == 1) {
            in.start_fade(-1.0f, -1);
        }
        return in.handle;
    }
    const int kind = stream_file_kind(name, literal_path != 0);
    stream_instance* in = alloc_instance(kind, how == 2);
    if (in == nullptr) {
        return k_no_stream;
    }
    if (how == 2) {
        in->setup(name, start_ms, 0);
        in->flags |= k_stream_reclaimable;
        return k_no_stream;
    }
    const vmk::s32 h = in->setup(name, start_ms, literal_path);
    if (how == 1 && h != k_no_stream) {
        in->set_fade(volume, time, 0);
        in->flags |= k_stream_start_requested;
    }
    return h;
}

vmk::s32 stream_port::play(const char* name, vmk::s32 start_ms, int literal_path) {
    return play_by_name(name, -1.0f, -1, start_ms, literal_path, 0);
}

vmk::s32 stream_port::play_fade(const char* name, float volume, vmk::s32 time, vmk::s32 start_ms,
                                int literal_path) {
    return play_by_name(name, volume, time, start_ms, literal_path, 1);
}

void stream_port::prepare(const char* name, vmk::s32 start_ms, int literal_path) {
    play_by_name(name, -1.0f, -1, start_ms, literal_path, 2);
}

stream_instance* stream_port::begin_running(int kind, vmk::s32 row, float volume, vmk::s32 time,
                                            vmk::s32 start_ms) {
    stream_instance* in = alloc_instance(kind, false);
    if (in == nullptr) {
        return nullptr;
    }
    in->start_ms = start_ms;
    in->mix_row = row;
    in->set_fade(volume, time, 0);
    in->player->resume();
    in->player->set_start_position(vmk::u32(start_ms));
    return in;
}

vmk::s32 stream_port::finish_running(stream_instance* in) {
    in->state = k_stream_preparing;
    in->handle = issue_handle(in->slot, in->kind);
    return in->handle;
}

vmk::s32 stream_port::play_memory(const void* data, std::size_t size, vmk::s32 row, float volume,
                                  vmk::s32 time, vmk::s32 start_ms) {
    lock_t hold(lock_);
    stream_instance* in = begin_running(1, row, volume, time, start_ms);
    if (in == nullptr) {
        return k_no_stream;
    }
    in->player->start_data(data, size);
    return finish_running(in);
}

vmk::s32 stream_port::play_cue(const se::cue_sheet* sheet, vmk::s32 cue, vmk::s32 row, float volume,
                               vmk::s32 time, vmk::s32 start_ms) {
    lock_t hold(lock_);
    stream_instance* in = begin_running(2, row, volume, time, start_ms);
    if (in == nullptr) {
        return k_no_stream;
    }
    in->player->start_cue(sheet, cue);
    return finish_running(in);
}

vmk::s32 stream_port::play_silent(const char* name) {
    lock_t hold(lock_);
    stream_instance* in = alloc_instance(4, false);
    if (in == nullptr) {
        return k_no_stream;
    }
    const vmk::s32 h = in->setup(name, 0, 0);
    in->flags |= k_stream_row_volume | k_stream_start_requested;
    in->fader.target = 1.0f;
    in->fader.current = 1.0f;
    in->fader.remaining = 0.0f;
    return h;
}

int stream_port::fade_out_all(vmk::s32 time) {
    lock_t hold(lock_);
    for (int slot : std::vector<int>(active_)) {
        slots_[std::size_t(slot)]->stop_fade(time);
    }
    return 1;
}

void stream_port::hold_all(bool on, vmk::s32 time) {
    lock_t hold_lock(lock_);
    for (int slot : std::vector<int>(active_)) {
        hold(slots_[std::size_t(slot)]->handle, on, time);
    }
}

void stream_port::pause_all() {
    lock_t hold(lock_);
    for (int slot : active_) {
        stream_instance& in = *slots_[std::size_t(slot)];
        in.flags |= k_stream_paused_all;
        if (in.hold_count == 0 && (in.flags & k_stream_setup_paused) == 0) {
            in.player->pause();
        }
    }
}

void stream_port::resume_all() {
    lock_t hold(lock_);
    for (int slot : active_) {
        stream_instance& in = *slots_[std::size_t(slot)];
        in.flags &= ~k_stream_paused_all;
        if (in.hold_count == 0 && (in.flags & k_stream_setup_paused) == 0) {
            in.player->resume();
        }
    }
}

bool stream_port::fade_in(vmk::s32 h, float volume, vmk::s32 time) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    if (in == nullptr) {
        return false;
    }
    in->start_fade(volume, time);
    return true;
}

std::string stream_port::get_name(vmk::s32 h) {
    lock_t hold(lock_);
    const stream_instance* in = instance(h);
    return in != nullptr ? std::string(in->resolved) : std::string();
}

vmk::s32 stream_port::get_start_position(vmk::s32 h) {
    lock_t hold(lock_);
    const stream_instance* in = instance(h);
    return in != nullptr ? in->start_ms : 0;
}

int stream_port::get_player_status(vmk::s32 h) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    return in != nullptr ? in->player->get_status() : 0;
}

bool stream_port::is_ready(vmk::s32 h) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    return in == nullptr || in->player->is_ready();
}

bool stream_port::is_playing(vmk::s32 h) {
    lock_t hold(lock_);
    const stream_instance* in = instance(h);
    return in != nullptr && in->state == k_stream_playing;
}

bool stream_port::is_stopping(vmk::s32 h) {
    lock_t hold(lock_);
    const stream_instance* in = instance(h);
    return in == nullptr || in->state == k_stream_fading_out;
}

bool stream_port::is_active(vmk::s32 h) {
    lock_t hold(lock_);
    const stream_instance* in = instance(h);
    return in != nullptr && (in->state == k_stream_preparing || in->state == k_stream_playing);
}

bool stream_port::is_held(vmk::s32 h) {
    lock_t hold(lock_);
    const stream_instance* in = instance(h);
    return in != nullptr && in->hold_count != 0;
}

bool stream_port::is_valid(vmk::s32 h) { return instance(h) != nullptr; }

void stream_port::set_flag(vmk::s32 h, int bit, bool on) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    const int b = ((bit % 64) + 64) % 64;
    if (in == nullptr || b >= 32) {
        return;
    }
    if (on) {
        in->flags |= 1u << b;
    } else {
        in->flags &= ~(1u << b);
    }
}

vmk::s64 stream_port::get_played_samples(vmk::s32 h) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    return in != nullptr ? in->player->get_played_samples() : -1;
}

float stream_port::get_played_seconds(vmk::s32 h) {
    const vmk::s64 samples = get_played_samples(h);
    return samples < 0 ? -1.0f : float(double(samples) / 48000.0);
}

float stream_port::get_time(vmk::s32 h) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    if (in == nullptr) {
        return -1.0f;
    }
    const vmk::s64 samples = in->player->get_played_samples();
    const vmk::s32 rate = in->player->get_sampling_rate();
    if (samples == -1 || rate == -1 || rate == 0) {
        return -1.0f;
    }
    return float(double(float(samples) * 30.0f) / double(rate));
}

vmk::s32 stream_port::get_total_samples(vmk::s32 h) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    return in != nullptr ? in->player->get_total_samples() : -1;
}

float stream_port::get_total_frames(vmk::s32 h) {
    const vmk::s32 total = get_total_samples(h);
    return total < 1 ? 0.0f : float(double(total) * 60.0 / 48000.0);
}

float stream_port::get_total_seconds(vmk::s32 h) {
    const vmk::s32 total = get_total_samples(h);
    return total < 0 ? 0.0f : float(double(total) / 48000.0);
}

int stream_port::fade_out(vmk::s32 h, vmk::s32 time) {
    {
        lock_t hold(lock_);
        if (stream_instance* in = instance(h); in != nullptr) {
            in->stop_fade(time);
        }
    }
    update();
    return 1;
}

bool stream_port::hold(vmk::s32 h, bool on, vmk::s32 time) {
    lock_t hold_lock(lock_);
    stream_instance* in = instance(h);
    if (in == nullptr) {
        return false;
    }
    stream_fader& f = in->fader;
    if (on) {
        if (in->hold_count == 0) {
            if (time == -1) {
                time = stream_fade_times(in->mix_row).fade_out;
            }
            f.saved = f.target;
            f.run(0.0f, float(vmk::u32(time)));
            if (f.remaining <= 0.0f) {
                in->player->pause();
            }
        }
        ++in->hold_count;
        return true;
    }
    const vmk::s32 was = in->hold_count--;
    if (was == 0 && !g_unbalanced_reported.exchange(true)) {
        char line[128];
        std::snprintf(line, sizeof(line),
                      "stream: release without a hold on slot %d; it stays held\n", in->slot);
        platform::debug_output::write(line);
    }
    if (was == 1) {
        if (time == -1) {
            time = stream_fade_times(in->mix_row).fade_in;
        }
        f.run(f.saved, float(vmk::u32(time)));
        if ((in->flags & k_stream_setup_paused) == 0) {
            in->player->resume();
        }
    }
    return true;
}

bool stream_port::fade_volume(vmk::s32 h, float volume, vmk::s32 time, int keep_row_volume_off) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    if (in == nullptr) {
        return false;
    }
    in->set_fade(volume, time, keep_row_volume_off);
    return true;
}

float stream_port::get_target_volume(vmk::s32 h) {
    lock_t hold(lock_);
    const stream_instance* in = instance(h);
    return in != nullptr ? in->fader.target : 0.0f;
}

void stream_port::forward_aux(vmk::s32 h, int, int) {
    // Neither player does anything with the two values.
    (void)instance(h);
}

float stream_port::get_level(vmk::s32 h, int channel) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    return in != nullptr ? in->player->get_level(channel) : 0.0f;
}

void stream_port::set_speaker_send(vmk::s32 h, int channel, int skip, float level) {
    lock_t hold(lock_);
    if (stream_instance* in = instance(h); in != nullptr) {
        in->player->set_speaker_send(channel, skip, level);
    }
}

void stream_port::reset_queue(vmk::s32 h) {
    lock_t hold(lock_);
    if (stream_instance* in = instance(h); in != nullptr) {
        in->player->reset_queue();
    }
}

void stream_port::queue_next_file(vmk::s32 h, vmk::s32 entry) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    const sound_def_view& def = sound_def();
    if (in == nullptr || entry == -1 || vmk::u32(entry) >= def.stream_count()) {
        return;
    }
    const char* name = def.stream_name(entry);
    char path[k_stream_path_bytes];
    if (name == nullptr ||
        std::snprintf(path, sizeof(path), "data/stream/%s", name) >= int(sizeof(path))) {
        return;
    }
    in->player->queue_file(path);
}

bool stream_port::get_queue_counters(vmk::s32 h, int out[2]) {
    lock_t hold(lock_);
    stream_instance* in = instance(h);
    if (in == nullptr) {
        return false;
    }
    in->player->get_queue_counters(out);
    return true;
}

}  // namespace snd
