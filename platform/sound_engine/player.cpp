#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sound_engine/engine_internal.h"

namespace platform::sound_engine {
namespace {

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

player::player(engine& e, const player_config& config) : engine_(e) {
    engine::impl& in = e.internals();
    std::lock_guard<std::recursive_mutex> hold(in.mutex);
    for (std::size_t i = 0; i < in.players.size(); ++i) {
        if (!in.players[i].in_use) {
            in.players[i] = player::slot{};
            in.players[i].in_use = true;
            in.players[i].config = config;
            index_ = int(i);
            return;
        }
    }
    in.report("sound: no player left (at most %d)", in.config.max_virtual_voices);
}

player::~player() {
    if (index_ < 0) {
        return;
    }
    stop_immediate();
    engine::impl& in = engine_.internals();
    std::lock_guard<std::recursive_mutex> hold(in.mutex);
    in.players[index_] = player::slot{};
}

// Every operation works on the player's slot under the engine lock; a player
// that got no slot does nothing.
#define PLAYER_SLOT(...)                                  \
    engine::impl& in = engine_.internals();               \
    std::lock_guard<std::recursive_mutex> hold(in.mutex); \
    if (index_ < 0 || index_ >= int(in.players.size())) { \
        return __VA_ARGS__;                               \
    }                                                     \
    player::slot& s = in.players[index_]

void player::set_cue(const cue_sheet* sheet, int index) {
    PLAYER_SLOT();
    s.source = {};
    if (sheet != nullptr && sheet->cue_exists(index)) {
        s.source.what = source_desc::kind::cue;
        s.source.sheet = sheet->data();
        s.source.cue = index;
    }
}

void player::set_file(const binder* files, const char* path) {
    PLAYER_SLOT();
    s.source = {};
    if (path != nullptr && std::strlen(path) < std::size_t(std::max(s.config.max_path, 1))) {
        s.source.what = source_desc::kind::file;
        s.source.files = files;
        s.source.path = path;
    }
}

void player::set_data(const void* data, std::size_t size) {
    PLAYER_SLOT();
    s.source = {};
    if (data != nullptr && size > 0) {
        s.source.what = source_desc::kind::memory;
        s.source.data = data;
        s.source.size = size;
    }
}

void player::set_feed(std::shared_ptr<pcm_feed> feed) {
    PLAYER_SLOT();
    s.source = {};
    if (feed != nullptr) {
        s.source.what = source_desc::kind::feed;
        s.source.feed = std::move(feed);
    }
}

u32 player::start() {
    PLAYER_SLOT(0);
    if (s.source.what == source_desc::kind::none || !in.ready) {
        return 0;
    }
    if (s.voice >= 0) {
        in.release_voice(s.voice);
        s.voice = -1;
    }
    s.playback_id = in.next_playback_id++;
    if (in.next_playback_id == 0) {
        in.next_playback_id = 1;
    }
    s.played = 0;
    s.time_frames = 0;
    s.format = {};

    // The pool by the source: cues on the first cue pool, the rest on the
    // player's stream pool.
    // A cue whose wave lives in the wave bank streams from the bank's file:
    // on the player's stream pool, else on the first stream pool it fits.
    int pool = -1;
    std::shared_ptr<stream> st;
    const wave_desc* bank_wave = nullptr;
    if (s.source.what == source_desc::kind::cue) {
        const cue_sheet::shared& sh = *s.source.sheet;
        const wave_desc& w = sh.sheet.waves[sh.sheet.cues[s.source.cue].wave];
        bank_wave = w.in_bank ? &sh.bank_index.waves[w.offset] : nullptr;
        const wave_desc& real = w.in_bank ? *bank_wave : w;
        auto fits = [&](int p) {
            return real.channels <= in.pools[p].config.channels &&
                   real.rate <= in.pools[p].config.max_rate;
        };
        const voice_kind kind = w.in_bank ? voice_kind::stream : voice_kind::cue;
        const int own = s.config.stream_pool;
        if (w.in_bank && own >= 0 && own < int(in.pools.size()) &&
            in.pools[own].config.kind == voice_kind::stream) {
            pool = own;
        }
        for (std::size_t p = 0; p < in.pools.size() && pool < 0; ++p) {
            pool = in.pools[p].config.kind == kind && (kind == voice_kind::cue || fits(int(p)))
                       ? int(p)
                       : -1;
        }
        if (pool >= 0 && !fits(pool)) {
            in.report("sound: cue %d does not fit its voice pool (%d channels, %u Hz)",
                      s.source.cue, real.channels, real.rate);
            s.status = playback_status::error;
            return s.playback_id;
        }
    } else {
        pool = s.config.stream_pool;
        if (pool < 0 || pool >= int(in.pools.size()) ||
            in.pools[pool].config.kind != voice_kind::stream) {
            pool = -1;
        }
    }
    const int v = pool >= 0 ? in.acquire_voice(pool, s.pending.priority) : -1;
    if (v < 0) {
        in.report("sound: no free voice for playback %u", s.playback_id);
        s.status = playback_status::error;
        return s.playback_id;
    }
    if (s.source.what != source_desc::kind::cue || bank_wave != nullptr) {
        st = std::make_shared<stream>();
        st->max_channels = in.pools[pool].config.channels;
        st->start_ms = s.pending.start_ms;
        if (bank_wave != nullptr) {
            const cue_sheet::shared& sh = *s.source.sheet;
            const wave_desc& w = sh.sheet.waves[sh.sheet.cues[s.source.cue].wave];
            const u64 bytes = u64{bank_wave->frames} * bank_wave->channels * 2;
            st->name = sh.bank_path;
            st->file = bank_wave_source(sh.bank, sh.bank_index.sample_bytes[w.offset], bytes);
            st->bank_wave = true;
            st->layout.big_endian = sh.bank_index.big_endian;
            st->layout.channels = bank_wave->channels;
            st->layout.rate = bank_wave->rate;
            st->layout.frame_bytes = 2u * bank_wave->channels;
            st->layout.frames = bank_wave->frames;
            st->loops = sh.sheet.cues[s.source.cue].loops;
        } else if (s.source.what == source_desc::kind::file) {
            st->name = s.source.files != nullptr ? s.source.files->full_path(s.source.path.c_str())
                                                 : s.source.path;
            st->file = s.source.files != nullptr ? s.source.files->open(s.source.path.c_str())
                                                 : host_file_system().open(s.source.path.c_str());
        } else if (s.source.what == source_desc::kind::feed) {
            st->name = "feed";
            st->feed = s.source.feed;
        } else {
            st->name = "memory";
            st->file = memory_source(s.source.data, s.source.size);
        }
        in.add_stream(st);
    }
    voice& vc = in.voices[v];
    vc.owner = index_;
    ++vc.generation;
    vc.priority = s.pending.priority;
    vc.sheet = s.source.what == source_desc::kind::cue ? s.source.sheet : nullptr;
    vc.cue = s.source.cue;
    vc.source = st;
    vc.params = s.pending;
    ++vc.params_serial;
    vc.paused = s.paused;
    vc.stopping = false;
    s.voice = v;
    if (s.source.what == source_desc::kind::cue) {
        const cue_sheet::shared& sh = *s.source.sheet;
        const wave_desc& w = sh.sheet.waves[sh.sheet.cues[s.source.cue].wave];
        const wave_desc& real = w.in_bank ? sh.bank_index.waves[w.offset] : w;
        s.format = {s64(real.frames), s32(real.rate), real.channels};
    }
    s.status = st != nullptr ? playback_status::preparing : playback_status::playing;
    return s.playback_id;
}

void player::stop() {
    PLAYER_SLOT();
    if (s.voice >= 0) {
        in.voices[s.voice].stopping = true;
    } else if (s.status != playback_status::error) {
        s.status = playback_status::stopped;
    }
}

void player::stop_immediate() {
    PLAYER_SLOT();
    if (s.voice >= 0) {
        in.release_voice(s.voice);
        s.voice = -1;
    }
    s.status = playback_status::stopped;
}

void player::pause(bool on) {
    PLAYER_SLOT();
    s.paused = on;
    if (s.voice >= 0) {
        in.voices[s.voice].paused = on;
    }
}

bool player::is_paused() const {
    PLAYER_SLOT(false);
    return s.paused;
}

playback_status player::status() const {
    PLAYER_SLOT(playback_status::error);
    return s.status;
}

u32 player::playback_id() const {
    PLAYER_SLOT(0);
    return s.playback_id;
}

void player::set_volume(float gain) {
    PLAYER_SLOT();
    s.pending.volume = std::clamp(finite_or(gain, 0), 0.0f, 16.0f);
}

void player::set_pitch(float cents) {
    PLAYER_SLOT();
    s.pending.pitch =
        std::clamp(finite_or(cents, 0), -in.config.max_pitch_cents, in.config.max_pitch_cents);
}

void player::set_pan(int channel, float degrees) {
    PLAYER_SLOT();
    if (channel >= 0 && channel < 2 && std::isfinite(degrees)) {
        s.pending.pan[channel] = degrees;
    }
}

void player::set_pan3d_angle(float degrees) {
    PLAYER_SLOT();
    s.pending.pan3d = true;
    s.pending.pan3d_angle = finite_or(degrees, 0);
}

void player::set_pan3d_interior_distance(float distance) {
    PLAYER_SLOT();
    s.pending.pan3d = true;
    s.pending.pan3d_interior = std::clamp(finite_or(distance, 0), 0.0f, 1.0f);
}

void player::set_pan3d_volume(float gain) {
    PLAYER_SLOT();
    s.pending.pan3d = true;
    s.pending.pan3d_volume = std::clamp(finite_or(gain, 0), 0.0f, 16.0f);
}

void player::set_speaker_send(int channel, int speaker, float level) {
    PLAYER_SLOT();
    if (channel >= 0 && channel < k_max_source_channels && speaker >= 0 &&
        speaker < k_out_channels) {
        s.pending.speaker_send[channel][speaker] = std::clamp(finite_or(level, 0), 0.0f, 16.0f);
    }
}

void player::set_bus_send(int bus, float level) {
    PLAYER_SLOT();
    if (bus >= 0 && bus < k_max_buses) {
        s.pending.send_level[bus] = std::clamp(finite_or(level, 0), 0.0f, 1.0f);
    }
}

void player::set_bus_send_offset(int bus, float offset) {
    PLAYER_SLOT();
    if (bus >= 0 && bus < k_max_buses) {
        s.pending.send_offset[bus] = std::clamp(finite_or(offset, 0), -1.0f, 1.0f);
    }
}

void player::set_bandpass(float low, float high) {
    PLAYER_SLOT();
    s.pending.band_low = std::clamp(finite_or(low, 0), 0.0f, 1.0f);
    s.pending.band_high = std::clamp(finite_or(high, 1), 0.0f, 1.0f);
}

void player::set_aisac(u16 control, float value) {
    PLAYER_SLOT();
    value = std::clamp(finite_or(value, 0), 0.0f, 1.0f);
    voice_params& p = s.pending;
    for (int k = 0; k < p.aisac_count; ++k) {
        if (p.aisac_id[k] == control) {
            p.aisac_value[k] = value;
            return;
        }
    }
    if (p.aisac_count < k_max_aisac_values) {
        p.aisac_id[p.aisac_count] = control;
        p.aisac_value[p.aisac_count++] = value;
    } else {
        in.report("sound: player holds %d AISAC values already", k_max_aisac_values);
    }
}

float player::get_aisac(u16 control) const {
    PLAYER_SLOT(0.0f);
    for (int k = 0; k < s.pending.aisac_count; ++k) {
        if (s.pending.aisac_id[k] == control) {
            return s.pending.aisac_value[k];
        }
    }
    return 0.0f;
}

void player::set_start_time(u32 ms) {
    PLAYER_SLOT();
    s.pending.start_ms = ms;
}

void player::set_priority(int priority) {
    PLAYER_SLOT();
    s.pending.priority = std::clamp(priority, -255, 255);
    if (s.voice >= 0) {
        in.voices[s.voice].priority = s.pending.priority;
    }
}

void player::reset_parameters() {
    PLAYER_SLOT();
    s.pending = voice_params{};
}

void player::update() {
    PLAYER_SLOT();
    if (s.voice >= 0) {
        voice& v = in.voices[s.voice];
        v.params = s.pending;
        ++v.params_serial;
    }
}

bool player::played_samples(s64* samples, s32* rate) const {
    PLAYER_SLOT(false);
    if (s.playback_id == 0 || s.format.rate <= 0) {
        return false;
    }
    *samples = s.played;
    *rate = s.format.rate;
    return true;
}

s64 player::playback_time_ms() const {
    PLAYER_SLOT(-1);
    if (s.playback_id == 0) {
        return -1;
    }
    return s.time_frames * 1000 / s64(in.config.sample_rate);
}

bool player::format(format_info* out) const {
    PLAYER_SLOT(false);
    if (s.format.rate <= 0) {
        return false;
    }
    *out = s.format;
    return true;
}

#undef PLAYER_SLOT

}  // namespace platform::sound_engine
