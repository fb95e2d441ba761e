// Our sound engine: cue sheets and wave banks of our own formats, fixed voice
// pools, players, categories, AISAC controls, eight buses (reverb by the
// project's bus setting) and a 5.1 float mixer at 48 kHz, sent out through
// SDL2 audio or rendered on demand by the manual backend.
//
// Threads. Game threads call the engine and its players; every call takes
// the engine's recursive lock (also `lock`/`unlock` for groups of calls that
// must land in the same block) and only writes pending state. The mixer (the
// SDL callback, or `render` with the manual backend) takes the lock briefly
// at the start of a block to pick up starts, stops and committed parameters,
// mixes without it, and takes it again to publish positions and statuses.
// One decoder thread per engine opens and decodes streams into their rings.
//
// Lifetimes. The engine outlives its players, cue sheets and binders. A cue
// sheet or wave bank may be released while its cues play: the voices keep the
// samples, and the bank's open file, alive. Memory given to `set_data` must live until the playback
// has stopped. Nothing here waits for an event that might not come: every status ends in stopped,
// play end or error.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound_engine/dsp.h"
#include "platform/sound_engine/sound_types.h"

namespace platform::sound_engine {

enum class backend_kind : u8 { automatic, manual, sdl };

struct engine_config {
    u32 sample_rate = 48000;
    int output_channels = 6;
    float server_frequency = 60.0f;
    int max_virtual_voices = 64;  // players at most
    int num_buses = 8;
    int max_categories = 16;
    float max_pitch_cents = 2400.0f;
    speaker_layout speakers{};
    // automatic: the manual backend when VORNAK5_HEADLESS=1, else SDL, and
    // the manual backend when no device opens.
    backend_kind backend = backend_kind::automatic;
    u32 device_frames = 1024;
};

// Errors and warnings of the engine (a pool that is full, a stream that
// failed to open, ...), one line each. Called on the thread that found them,
// possibly the decoder thread or the mixer.
using error_callback = void (*)(const char* message, void* user);

enum class voice_kind : u8 { cue, stream };

struct voice_pool_config {
    voice_kind kind = voice_kind::cue;
    int voices = 1;
    int channels = 2;
    u32 max_rate = 48000;
};

// Player and playback status.
enum class playback_status : int {
    stopped = 0,
    preparing = 1,
    playing = 2,
    play_end = 3,
    error = 4
};

// Binder and loader statuses.
enum class bind_status : int { none = 0, binding = 1, complete = 2, failed = 6 };
enum class load_status : int { stopped = 0, loading = 1, complete = 2, error = 3 };

// ---- files ----

// An open file the engine reads from any of its threads (one reader at a time).
class file_source {
public:
    virtual ~file_source() = default;
    virtual s64 size() = 0;
    // Bytes read (0 at the end), -1 on error.
    virtual s64 read_at(void* buffer, u64 count, u64 offset) = 0;
};

// Where binders open their files. The host's files by default; the game hands
// in one over its own file access.
class file_system {
public:
    virtual ~file_system() = default;
    // Null when the file cannot be opened.
    virtual std::unique_ptr<file_source> open(const char* path) = 0;
};
file_system& host_file_system();

// The running program's backend, chosen at start before any engine runs:
// "manual" when headless, else "sdl" when SDL's audio starts (it is shut down
// again here; the engine opens the device, and falls back to the manual
// backend with a line of its own when none opens). The first call logs
// "sound: <name>"; later ones log nothing.
const char* select_program_backend(bool headless);

// A block of memory as a file (not owned).
std::unique_ptr<file_source> memory_source(const void* data, std::size_t size);

class engine;

// Files found under a root folder of a file system.
class binder {
public:
    binder(file_system& files, std::string root);
    // Binds one file; its status is complete when it opens, failed otherwise.
    int bind_file(const char* path);
    bind_status status(int bind_id) const;
    void unbind(int bind_id);
    // The size of a file in the binder; -1 when it does not open.
    s64 file_size(const char* path) const;
    std::unique_ptr<file_source> open(const char* path) const;
    std::string full_path(const char* path) const;

private:
    file_system& files_;
    std::string root_;
    std::vector<std::pair<int, bind_status>> binds_;
    int next_id_ = 1;
};

// Reads a piece of a file on the decoder thread.
class loader {
public:
    explicit loader(engine& e);
    ~loader();  // waits for a read in progress
    // Starts reading `count` bytes at `offset` of `path` into `buffer`; false
    // when a load is still running.
    bool load(const binder& b, const char* path, u64 offset, u64 count, void* buffer);
    load_status status() const;
    u64 loaded_bytes() const;

    struct state;

private:
    engine& engine_;
    std::shared_ptr<state> state_;
};

// ---- cue sheets ----

struct cue_info {
    s32 length_ms = -1;  // -1: endless or unknown
    bool streamed = false;
    bool has_user_data = false;
    std::string user_data;
    std::vector<u16> aisac_controls;
    u32 frames = 0;
    u32 rate = 0;
    int channels = 0;
};

struct cue_sheet_data;
struct wave_bank_data;

class cue_sheet {
public:
    // Reads a cue sheet from memory (copied). With a binder and a bank id, the
    // index of the wave bank "<id, 4 hex digits>.awb" is read from the binder
    // and the file stays open: the bank's waves stream from it. A sheet whose
    // bank waves are then missing is refused. Null, with one refusal line, on
    // bad input.
    static std::unique_ptr<cue_sheet> load(const void* data, std::size_t size, const char* name,
                                           const binder* bank_binder = nullptr, int bank_id = -1);
    ~cue_sheet();

    int cue_count() const;
    bool cue_exists(int index) const;
    bool info(int index, cue_info* out) const;

    struct shared;
    const std::shared_ptr<const shared>& data() const { return data_; }

private:
    explicit cue_sheet(std::shared_ptr<const shared> data) : data_(std::move(data)) {}
    std::shared_ptr<const shared> data_;
};

// ---- pushed samples ----

// Interleaved float frames that a producer (a movie's decoder thread) pushes
// for one playback, at a fixed channel count and rate. One producer thread
// and the engine's decoder thread use it at once: a single-writer,
// single-reader ring of `capacity` frames (rounded up to a power of two, at
// least 1024). A playback of a feed waits for frames when the ring is empty
// (the mixer plays silence and its position still advances) and ends once
// `finish` was called and every frame was read.
class pcm_feed {
public:
    pcm_feed(int channels, u32 rate, u32 capacity_frames);
    int channels() const { return channels_; }
    u32 rate() const { return rate_; }
    // Frames taken, fewer than `frames` when the ring is full.
    u32 push(const float* interleaved, u32 frames);
    u32 room() const;
    u32 buffered() const;
    // No more frames follow.
    void finish() { finished_.store(true, std::memory_order_release); }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // The reader's side: frames copied, 0 when none is there now.
    u32 pull(float* interleaved, u32 frames);

private:
    int channels_;
    u32 rate_;
    u32 capacity_;
    std::vector<float> ring_;
    // Frames written / read since the start; only the writer moves
    // `written_`, only the reader `read_` (release on the move, acquire on
    // the other side's load, so the samples are seen before the count).
    std::atomic<u64> written_{0};
    std::atomic<u64> read_{0};
    std::atomic<bool> finished_{false};
};

// ---- players ----

struct player_config {
    // The stream pool that file, memory and binder sources play on (an id
    // from create_voice_pool); -1: none, such a start fails. Cues play on the
    // engine's cue pool, except those whose wave lives in the wave bank: they
    // stream, on this pool, or with none on the first stream pool they fit.
    int stream_pool = -1;
    int max_path = 260;
};

struct format_info {
    s64 frames = -1;  // -1: unknown
    s32 rate = -1;
    int channels = 0;
};

class player {
public:
    player(engine& e, const player_config& config);
    ~player();  // stops at once
    player(const player&) = delete;
    player& operator=(const player&) = delete;

    // False when the engine had no player left for it: every call then does
    // nothing.
    bool valid() const { return index_ >= 0; }

    // The source of the next start.
    void set_cue(const cue_sheet* sheet, int index);
    void set_file(const binder* files, const char* path);
    void set_data(const void* data, std::size_t size);
    // Pushed samples; the feed must have at most the stream pool's channels.
    void set_feed(std::shared_ptr<pcm_feed> feed);

    // Starts a playback of the source with the current parameters; its id,
    // or 0 when there is no source. A start that finds no voice ends in the
    // error status.
    u32 start();
    void stop();            // ramps out over one block
    void stop_immediate();  // silent from the next block
    void pause(bool on);
    bool is_paused() const;
    playback_status status() const;
    u32 playback_id() const;

    // Parameters, applied to a playing voice by `update`. Ranges are clamped.
    void set_volume(float gain);
    void set_pitch(float cents);
    // Two-channel pan: the angle in degrees (0 ahead, positive right) of a
    // source channel (0 or 1). Unset: mono sources play ahead, stereo ones
    // on the front speakers, six-channel ones on their own speakers.
    void set_pan(int channel, float degrees);
    // 3-D pan: once any is set the voice is placed as one source at the
    // angle, spread evenly over the four main speakers as the interior
    // distance goes to 0, scaled by the 3-D pan volume.
    void set_pan3d_angle(float degrees);
    void set_pan3d_interior_distance(float distance);
    void set_pan3d_volume(float gain);
    // Send from a source channel straight to an output speaker (2: centre).
    void set_speaker_send(int channel, int speaker, float level);
    // Send to a bus: level + offset, clamped to 0..1. Bus 0 takes the dry
    // signal at 1 as well.
    void set_bus_send(int bus, float level);
    void set_bus_send_offset(int bus, float offset);
    // Band-pass cut-offs in 0..1 (20 Hz..24 kHz); (0, 1) bypasses.
    void set_bandpass(float low, float high);
    void set_aisac(u16 control, float value);
    float get_aisac(u16 control) const;  // 0 when never set
    void set_start_time(u32 ms);
    void set_priority(int priority);  // -255..255: a start may take the voice of a lower one
    void reset_parameters();
    void update();

    // Source frames played by the playback (false when none).
    bool played_samples(s64* samples, s32* rate) const;
    s64 playback_time_ms() const;  // -1: none
    bool format(format_info* out) const;

    struct slot;

private:
    engine& engine_;
    int index_ = -1;
};

// ---- the engine ----

class engine {
public:
    engine();
    ~engine();
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    bool initialize(const engine_config& config, error_callback on_error = nullptr,
                    void* user = nullptr);
    void finalize();
    bool initialized() const;
    const engine_config& config() const;

    // "manual" or "sdl"; the running program logs it once.
    const char* backend_name() const;

    void lock();
    void unlock();

    // One server step: statuses, ended voices; the manual backend renders
    // sample_rate / server_frequency frames (800) and drops them.
    void execute_server();

    // Manual backend: mixes `frames` frames (6 channels interleaved) into `out`.
    void render(float* out, u32 frames);

    int create_voice_pool(const voice_pool_config& config);
    int free_voices(int pool) const;
    int voice_count(int pool) const;

    // Project settings.
    bool register_project(const void* data, std::size_t size, const char* source);
    void unregister_project();
    bool project_registered() const;
    bool attach_bus_setting(const char* name);
    void detach_bus_setting();
    bool bus_setting_attached() const;
    u16 aisac_control_id(const char* name) const;  // 0xffff when unknown
    int category_index(const char* name) const;    // -1 when unknown
    void set_category_volume(int index, float volume);

    struct impl;
    impl& internals() { return *impl_; }

private:
    std::unique_ptr<impl> impl_;
};

// Holds the engine's lock for a scope.
class engine_lock {
public:
    explicit engine_lock(engine& e) : e_(e) { e_.lock(); }
    ~engine_lock() { e_.unlock(); }
    engine_lock(const engine_lock&) = delete;
    engine_lock& operator=(const engine_lock&) = delete;

private:
    engine& e_;
};

}  // namespace platform::sound_engine
