// Stream players: one file or block of sound data for one stream of the
// stream port. `stream_player_impl_adx2` borrows an engine player from the
// pool of its kind (0: ADX stereo, 1: HCA six channels, 2: HCA stereo) and
// gives it back, stopped and reset, when destroyed; with the pool empty it
// has no player and is not valid. `stream_player_null` (any other kind)
// plays nothing and has always ended.
//
// Files are read with every "stream" in their path written "strmen" (the
// streamed material lives under data/strmen), below the data root whatever
// the case of the names. Paths longer than 259 bytes do not start.
//
// Status (get_status): 0 error, 1 preparing, 2 playing, 3 stopped, 4 ended.
//
// Threads: the stream port calls under its own lock; pools and the name
// queue take locks of their own inside it.
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "platform/sound_engine/sound_engine.h"

namespace snd {

namespace se = platform::sound_engine;

inline constexpr int k_stream_status_error = 0;
inline constexpr int k_stream_status_preparing = 1;
inline constexpr int k_stream_status_playing = 2;
inline constexpr int k_stream_status_stopped = 3;
inline constexpr int k_stream_status_ended = 4;
inline constexpr int k_stream_null_kind = 5;
inline constexpr int k_stream_queue_names = 4;
inline constexpr std::size_t k_stream_path_bytes = 260;

// Copies `path` into `out` (k_stream_path_bytes) with every "stream" written
// "strmen"; false (out empty) for null or a path longer than 259 bytes.
bool stream_file_path(const char* path, char* out);

// Played samples from a playback time: ms * rate / 1000 in 64 bits,
// truncated towards zero.
constexpr vmk::s64 played_samples_at(vmk::s64 ms, vmk::s32 rate) {
    return ms * vmk::s64(rate) / 1000;
}

class stream_player {
public:
    virtual ~stream_player() = default;
    virtual bool is_valid() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool is_paused() = 0;
    virtual void set_start_position(vmk::u32 ms) = 0;
    // The playback id, -1 when nothing started.
    virtual vmk::s32 start_file(const char* path) = 0;
    virtual vmk::s32 start_data(const void* data, std::size_t size) = 0;
    virtual vmk::s32 start_cue(const se::cue_sheet* sheet, int cue_id) = 0;
    virtual vmk::s32 start_file_in_binder(const se::binder* binder, const char* name) = 0;
    virtual void stop() = 0;
    virtual void set_volume(float volume) = 0;
    virtual bool is_ended() = 0;
    virtual int get_status() = 0;
    virtual bool is_ready() = 0;
    virtual float get_level(int channel) = 0;
    virtual vmk::s64 get_played_samples() = 0;
    virtual float get_volume() = 0;
    virtual vmk::s32 get_total_samples() = 0;
    virtual vmk::s32 get_sampling_rate() = 0;
    virtual void set_bus_send(int bus, float level) = 0;
    virtual void set_bus_send_offset(int bus, float offset) = 0;
    virtual void set_filter(float low, float high) = 0;
    virtual void tick() = 0;
    virtual void commit() = 0;
    virtual vmk::s32 get_playback_id() = 0;
    // Sample format 0: 16-bit, 1: float; others only count.
    virtual void measure_level(int format, int count, const void* const* channels) = 0;
    virtual void reset_queue() = 0;
    virtual void queue_file(const char* name) = 0;
    virtual int get_queue_counters(int out[2]) = 0;
    virtual void set_speaker_send(int channel, int skip, float level) = 0;
};

class stream_player_impl_adx2 final : public stream_player {
public:
    explicit stream_player_impl_adx2(int kind);
    ~stream_player_impl_adx2() override;

    bool is_valid() override { return player_ != nullptr; }
    void pause() override;
    void resume() override;
    bool is_paused() override;
    void set_start_position(vmk::u32 ms) override;
    vmk::s32 start_file(const char* path) override;
    vmk::s32 start_data(const void* data, std::size_t size) override;
    vmk::s32 start_cue(const se::cue_sheet* sheet, int cue_id) override;
    vmk::s32 start_file_in_binder(const se::binder* binder, const char* name) override;
    void stop() override;
    void set_volume(float volume) override;
    bool is_ended() override { return get_status() == k_stream_status_ended; }
    int get_status() override;
    bool is_ready() override { return get_status() != k_stream_status_preparing; }
    float get_level(int channel) override;
    vmk::s64 get_played_samples() override;
    float get_volume() override { return volume_; }
    vmk::s32 get_total_samples() override;
    vmk::s32 get_sampling_rate() override;
    void set_bus_send(int bus, float level) override;
    void set_bus_send_offset(int bus, float offset) override;
    void set_filter(float low, float high) override;
    void tick() override {}
    void commit() override;
    vmk::s32 get_playback_id() override { return playback_id_; }
    void measure_level(int format, int count, const void* const* channels) override;
    void reset_queue() override;
    void queue_file(const char* name) override;
    int get_queue_counters(int out[2]) override;
    void set_speaker_send(int channel, int skip, float level) override;

    int kind() const { return kind_; }
    se::player* engine_player() const { return player_; }

private:
    vmk::s32 started(vmk::u32 id);

    int kind_;
    se::player* player_ = nullptr;
    float volume_ = 0.0f;
    vmk::s32 playback_id_ = -1;
    float level_ = 0.0f;
    float sum_of_squares_ = 0.0f;
    int sample_count_ = 0;
    int queue_counter_ = 0;
    char queued_[k_stream_queue_names][k_stream_path_bytes]{};
    int queued_count_ = 0;
};

class stream_player_null final : public stream_player {
public:
    bool is_valid() override { return true; }
    void pause() override { paused_ = true; }
    void resume() override { paused_ = false; }
    bool is_paused() override { return paused_; }
    void set_start_position(vmk::u32) override {}
    vmk::s32 start_file(const char*) override { return -1; }
    vmk::s32 start_data(const void*, std::size_t) override { return -1; }
    vmk::s32 start_cue(const se::cue_sheet*, int) override { return -1; }
    vmk::s32 start_file_in_binder(const se::binder*, const char*) override { return -1; }
    void stop() override {}
    void set_volume(float) override {}
    bool is_ended() override { return true; }
    int get_status() override { return k_stream_status_ended; }
    bool is_ready() override { return true; }
    float get_level(int) override { return 0.0f; }
    vmk::s64 get_played_samples() override { return 0; }
    float get_volume() override { return 0.0f; }
    vmk::s32 get_total_samples() override { return 0; }
    vmk::s32 get_sampling_rate() override { return -1; }
    void set_bus_send(int, float) override {}
    void set_bus_send_offset(int, float) override {}
    void set_filter(float, float) override {}
    void tick() override {}
    void commit() override {}
    vmk::s32 get_playback_id() override { return -1; }
    void measure_level(int, int, const void* const*) override {}
    void reset_queue() override {}
    void queue_file(const char*) override {}
    int get_queue_counters(int[2]) override { return 0; }
    void set_speaker_send(int, int, float) override {}

    int kind() const { return kind_; }

private:
    int kind_ = k_stream_null_kind;
    bool paused_ = false;
};

// An engine-backed player for kinds 0-2, the null player for any other.
stream_player* make_stream_player(int kind);

}  // namespace snd
