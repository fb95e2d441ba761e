#include "src/sound/stream_functions.h"

#include <cstdio>

#include "src/sound/sound_actions.h"
#include "src/sound/sound_def.h"
#include "src/sound/stream_port.h"

namespace snd {

stream_port* live_stream_port() {
    CActionStreamManager* m = stream_manager();
    return m != nullptr ? m->port() : nullptr;
}

}  // namespace snd

namespace {

using snd::live_stream_port;

// The entry's name when the index is usable (and, with `need_flag`, its flag
// bit 0 is set); null otherwise.
const char* entry_name(vmk::s32 entry, bool need_flag) {
    const snd::sound_def_view& def = snd::sound_def();
    if (entry == -1 || vmk::u32(entry) >= def.stream_count()) {
        return nullptr;
    }
    if (need_flag && (def.stream(entry).flags & 1u) == 0) {
        return nullptr;
    }
    return def.stream_name(entry);
}

}  // namespace

vmk::s32 stream_play(vmk::s32 entry, vmk::s32 start_ms) {
    snd::stream_port* p = live_stream_port();
    const char* name = entry_name(entry, true);
    return p != nullptr && name != nullptr ? p->play(name, start_ms, 0) : snd::k_no_stream;
}

vmk::s32 stream_play_fade(vmk::s32 entry, float volume, vmk::s32 time, vmk::s32 start_ms) {
    snd::stream_port* p = live_stream_port();
    const char* name = entry_name(entry, false);
    return p != nullptr && name != nullptr ? p->play_fade(name, volume, time, start_ms, 0)
                                           : snd::k_no_stream;
}

void stream_prepare(vmk::s32 entry, vmk::s32 start_ms) {
    snd::stream_port* p = live_stream_port();
    if (const char* name = entry_name(entry, true); p != nullptr && name != nullptr) {
        p->prepare(name, start_ms, 0);
    }
}

vmk::s32 stream_play_name(const char* name, vmk::s32 start_ms, int literal_path) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? p->play(name, start_ms, literal_path) : snd::k_no_stream;
}

void stream_prepare_name(const char* name, vmk::s32 start_ms, int literal_path) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->prepare(name, start_ms, literal_path);
    }
}

void stream_fade_in(const vmk::s32& h, float volume, vmk::s32 time) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->fade_in(h, volume, time);
    }
}

void stream_fade_out(const vmk::s32& h, vmk::s32 time) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->fade_out(h, time);
    }
}

void stream_fade_out_all(vmk::s32 time) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->fade_out_all(time);
    }
}

void stream_fade(const vmk::s32& h, float volume, vmk::s32 time, int row_volume_off) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->fade_volume(h, volume, time, row_volume_off);
    }
}

void stream_hold_all(vmk::s32 time) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->hold_all(true, time);
    }
}

void stream_release_all(vmk::s32 time) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->hold_all(false, time);
    }
}

void stream_pause_all() {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->pause_all();
    }
}

void stream_resume_all() {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->resume_all();
    }
}

void stream_apply_mix_all() {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->apply_mix_all();
    }
}

void stream_set_flag(const vmk::s32& h, int bit, bool on) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->set_flag(h, bit, on);
    }
}

void stream_reset_queue(const vmk::s32& h) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->reset_queue(h);
    }
}

void stream_queue_next_file(const vmk::s32& h, vmk::s32 entry) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->queue_next_file(h, entry);
    }
}

int stream_get_queue_counters(const vmk::s32& h, int out[2]) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? int(p->get_queue_counters(h, out)) : -1;
}

int stream_get_status(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? int(p->is_ready(h)) : 0;
}

bool stream_is_playing(const vmk::s32& h, bool also_preparing) {
    snd::stream_port* p = live_stream_port();
    if (p == nullptr) {
        return false;
    }
    return also_preparing ? p->is_active(h) : p->is_playing(h);
}

bool stream_is_active(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr && p->is_active(h);
}

bool stream_is_stopped(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p == nullptr || p->is_stopping(h);
}

bool stream_is_valid(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr && p->is_valid(h);
}

float stream_get_time(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? p->get_time(h) : -1.0f;
}

vmk::s64 stream_get_played_samples(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? p->get_played_samples(h) : 0;
}

float stream_get_played_seconds(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? p->get_played_seconds(h) : -1.0f;
}

vmk::s32 stream_get_start_position(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? p->get_start_position(h) : 0;
}

vmk::s32 stream_get_total_samples(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? p->get_total_samples(h) : -1;
}

float stream_get_total_frames(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? p->get_total_frames(h) : 0.0f;
}

float stream_get_total_seconds(const vmk::s32& h) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? p->get_total_seconds(h) : 0.0f;
}

vmk::s32 stream_handle_index(vmk::s32 h) {
    const vmk::u32 low = vmk::u32(h) & 0xFFFFu;
    return low == 0xFFFFu ? -1 : vmk::s32(low);
}

void stream_handle_assign(vmk::s32& to, const vmk::s32& from) { to = from; }

const char* stream_get_name(const vmk::s32& h, char* out, int size) {
    if (out == nullptr || size <= 0) {
        return "";
    }
    snd::stream_port* p = live_stream_port();
    std::snprintf(out, std::size_t(size), "%s", p != nullptr ? p->get_name(h).c_str() : "");
    return out;
}

float stream_get_level(const vmk::s32& h, int channel) {
    snd::stream_port* p = live_stream_port();
    return p != nullptr ? p->get_level(h, channel) : 0.0f;
}

void stream_set_speaker_send(const vmk::s32& h, int channel, int skip, float level) {
    if (snd::stream_port* p = live_stream_port(); p != nullptr) {
        p->set_speaker_send(h, channel, skip, level);
    }
}
