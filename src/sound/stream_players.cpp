#include "src/sound/stream_players.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "src/sound/cpk_mount.h"
#include "src/sound/sound_driver.h"

namespace snd {
namespace {

std::mutex& stream_player_lock() {
    static std::mutex lock;
    return lock;
}

// Streamed files are found below the data root.
const se::binder& data_binder() {
    static const se::binder binder(data_file_system(), std::string());
    return binder;
}

constexpr float k_silence_db = -96.0f;
constexpr int k_level_window = 1000;
constexpr int k_centre_speaker = 2;

}  // namespace

bool stream_file_path(const char* path, char* out) {
    out[0] = '\0';
    if (path == nullptr) {
        return false;
    }
    const std::size_t n = std::strlen(path);
    if (n >= k_stream_path_bytes) {
        return false;
    }
    std::memcpy(out, path, n + 1);
    // Same length, so the replacement is done in place; "strmen" never forms
    // a new "stream".
    for (char* p = std::strstr(out, "stream"); p != nullptr; p = std::strstr(p + 6, "stream")) {
        std::memcpy(p, "strmen", 6);
    }
    return true;
}

stream_player* make_stream_player(int kind) {
    if (kind >= 0 && kind < k_stream_kinds) {
        return new stream_player_impl_adx2(kind);
    }
    return new stream_player_null();
}

stream_player_impl_adx2::stream_player_impl_adx2(int kind) : kind_(kind) {
    if (player_pool* pool = stream_player_pool(kind); pool != nullptr) {
        player_ = pool->take(this);
    }
    if (player_ != nullptr) {
        player_->set_priority(k_highest_priority);
        player_->set_volume(0.0f);
    }
}

stream_player_impl_adx2::~stream_player_impl_adx2() {
    reset_queue();
    if (player_ != nullptr) {
        player_->stop_immediate();
        playback_id_ = -1;
        stream_player_pool(kind_)->give_back(player_);
        player_ = nullptr;
    }
}

vmk::s32 stream_player_impl_adx2::started(vmk::u32 id) {
    playback_id_ = id != 0 ? vmk::s32(id & 0x7FFFFFFFu) : -1;
    return playback_id_;
}

void stream_player_impl_adx2::pause() {
    if (player_ != nullptr) {
        player_->pause(true);
    }
}

void stream_player_impl_adx2::resume() {
    if (player_ != nullptr) {
        player_->pause(false);
    }
}

bool stream_player_impl_adx2::is_paused() { return player_ != nullptr && player_->is_paused(); }

void stream_player_impl_adx2::set_start_position(vmk::u32 ms) {
    if (player_ != nullptr) {
        player_->set_start_time(ms);
    }
}

vmk::s32 stream_player_impl_adx2::start_file(const char* path) {
    char file[k_stream_path_bytes];
    if (player_ == nullptr || !stream_file_path(path, file)) {
        return -1;
    }
    player_->set_file(&data_binder(), file);
    return started(player_->start());
}

vmk::s32 stream_player_impl_adx2::start_data(const void* data, std::size_t size) {
    if (player_ == nullptr) {
        return -1;
    }
    player_->set_data(data, size);
    return started(player_->start());
}

vmk::s32 stream_player_impl_adx2::start_cue(const se::cue_sheet* sheet, int cue_id) {
    if (player_ == nullptr) {
        return -1;
    }
    player_->set_cue(sheet, cue_id & 0xFFFF);
    return started(player_->start());
}

vmk::s32 stream_player_impl_adx2::start_file_in_binder(const se::binder* binder, const char* name) {
    if (player_ == nullptr || name == nullptr || std::strlen(name) >= k_stream_path_bytes) {
        return -1;
    }
    player_->set_file(binder, name);
    return started(player_->start());
}

void stream_player_impl_adx2::stop() {
    if (player_ != nullptr) {
        player_->stop();
    }
    playback_id_ = -1;
}

void stream_player_impl_adx2::set_volume(float volume) {
    volume_ = volume;
    if (player_ != nullptr) {
        player_->set_volume(volume);
    }
}

int stream_player_impl_adx2::get_status() {
    if (player_ == nullptr) {
        return k_stream_status_error;
    }
    switch (player_->status()) {
        case se::playback_status::stopped:
            return k_stream_status_stopped;
        case se::playback_status::preparing:
            return k_stream_status_preparing;
        case se::playback_status::playing:
            return k_stream_status_playing;
        case se::playback_status::play_end:
            return k_stream_status_ended;
        case se::playback_status::error:
            return k_stream_status_error;
    }
    return k_stream_status_error;
}

float stream_player_impl_adx2::get_level(int channel) {
    if (channel != 0) {
        return 0.0f;
    }
    return std::clamp((level_ + 96.0f) / 128.0f, 0.0f, 1.0f);
}

vmk::s64 stream_player_impl_adx2::get_played_samples() {
    vmk::s64 samples = 0;
    vmk::s32 rate = 0;
    if (player_ == nullptr || !player_->played_samples(&samples, &rate)) {
        return -1;
    }
    const vmk::s64 ms = player_->playback_time_ms();
    return ms < 0 ? -1 : played_samples_at(ms, rate);
}

vmk::s32 stream_player_impl_adx2::get_total_samples() {
    se::format_info f;
    if (player_ == nullptr || !player_->format(&f) || f.frames < 0) {
        return -1;
    }
    return vmk::s32(vmk::u32(vmk::u64(f.frames)));
}

vmk::s32 stream_player_impl_adx2::get_sampling_rate() {
    se::format_info f;
    if (player_ == nullptr || !player_->format(&f)) {
        return -1;
    }
    return f.rate;
}

void stream_player_impl_adx2::set_bus_send(int bus, float level) {
    if (player_ != nullptr) {
        player_->set_bus_send(bus, level);
    }
}

void stream_player_impl_adx2::set_bus_send_offset(int bus, float offset) {
    if (player_ != nullptr) {
        player_->set_bus_send_offset(bus, offset);
    }
}

void stream_player_impl_adx2::set_filter(float low, float high) {
    if (player_ != nullptr) {
        player_->set_bandpass(low, high);
    }
}

void stream_player_impl_adx2::commit() {
    if (player_ != nullptr) {
        player_->update();
    }
}

void stream_player_impl_adx2::measure_level(int format, int count, const void* const* channels) {
    if (count <= 0) {
        return;
    }
    if (channels != nullptr && channels[0] != nullptr) {
        if (format == 0) {
            const auto* s = static_cast<const vmk::s16*>(channels[0]);
            for (int i = 0; i < count; ++i) {
                const float v = float(s[i]) / 32768.0f;
                sum_of_squares_ += v * v;
            }
        } else if (format == 1) {
            const auto* s = static_cast<const float*>(channels[0]);
            for (int i = 0; i < count; ++i) {
                sum_of_squares_ += s[i] * s[i];
            }
        }
    }
    sample_count_ += count;
    if (sample_count_ >= k_level_window) {
        const float rms = std::sqrt(sum_of_squares_ / float(sample_count_));
        level_ = rms > 0.0f ? 20.0f * std::log10(rms) : k_silence_db;
        sum_of_squares_ = 0.0f;
        sample_count_ = 0;
    }
}

void stream_player_impl_adx2::reset_queue() {
    std::lock_guard<std::mutex> hold(stream_player_lock());
    queue_counter_ = 0;
    queued_count_ = 0;
}

void stream_player_impl_adx2::queue_file(const char* name) {
    std::lock_guard<std::mutex> hold(stream_player_lock());
    if (name == nullptr || queued_count_ >= k_stream_queue_names) {
        return;
    }
    std::snprintf(queued_[queued_count_], k_stream_path_bytes, "%s", name);
    ++queued_count_;
}

int stream_player_impl_adx2::get_queue_counters(int out[2]) {
    std::lock_guard<std::mutex> hold(stream_player_lock());
    out[0] = queue_counter_;
    out[1] = queued_count_;
    return 1;
}

void stream_player_impl_adx2::set_speaker_send(int channel, int skip, float level) {
    if (player_ != nullptr && skip == 0) {
        player_->set_speaker_send(channel, k_centre_speaker, level);
    }
}

}  // namespace snd
