// The engine's inner records, shared by its source files: player slots and
// voices (control side under the engine lock, mix side on the mixer only),
// streams and the decoder thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound_engine/sound_engine.h"
#include "platform/sound_engine/sound_formats.h"

namespace platform::sound_engine {

inline constexpr int k_max_aisac_values = 16;
inline constexpr std::size_t k_max_voices = 512;

// A wave bank's open file, shared by the streams of its waves; reads take
// the mutex (the decoder threads of several engines may read it).
struct bank_file {
    std::mutex mutex;
    std::unique_ptr<file_source> file;
};

// `bytes` bytes at `offset` of a bank's file, as a file of their own.
std::unique_ptr<file_source> bank_wave_source(std::shared_ptr<bank_file> file, u64 offset,
                                              u64 bytes);

struct cue_sheet::shared {
    cue_sheet_data sheet;
    wave_bank_data bank_index;  // the index only; empty when the sheet has no bank
    std::shared_ptr<bank_file> bank;
    std::string bank_path;
};

// A player's parameters. NaN pans are unset.
struct voice_params {
    float volume = 1.0f;
    float pitch = 0.0f;
    std::array<float, k_max_source_channels> pan{};
    bool pan3d = false;
    float pan3d_angle = 0.0f;
    float pan3d_interior = 1.0f;
    float pan3d_volume = 1.0f;
    // [source channel][speaker]
    std::array<std::array<float, k_out_channels>, k_max_source_channels> speaker_send{};
    std::array<float, k_max_buses> send_level{};
    std::array<float, k_max_buses> send_offset{};
    float band_low = 0.0f;
    float band_high = 1.0f;
    std::array<u16, k_max_aisac_values> aisac_id{};
    std::array<float, k_max_aisac_values> aisac_value{};
    int aisac_count = 0;
    u32 start_ms = 0;
    int priority = 0;

    voice_params();
};

// ---- streams ----

class stream_decoder {
public:
    virtual ~stream_decoder() = default;
    // Decodes up to `frames` frames of interleaved float into `out`; frames
    // written, 0 at the end, -1 on error.
    // A decoder whose frames come later (a feed) answers k_decode_later.
    virtual s64 decode(float* out, u32 frames) = 0;
    virtual int channels() const = 0;
    virtual u32 rate() const = 0;
    virtual s64 total_frames() const = 0;  // -1: unknown
};

inline constexpr s64 k_decode_later = -2;

// A decoder over pushed samples; null (after one refusal line) when the feed
// has more than `max_channels` channels.
std::unique_ptr<stream_decoder> open_feed_decoder(std::shared_ptr<pcm_feed> feed, int max_channels);

// Opens a decoder by the file's first bytes: WAV, else libavformat. Null
// (after one refusal or error line) when neither can read it. The decoder
// gives at most `max_channels` channels and starts at `start_ms`.
std::unique_ptr<stream_decoder> open_decoder(std::unique_ptr<file_source> file, const char* name,
                                             int max_channels, u64 start_ms);
// A decoder of 16-bit samples laid out as `layout` says (a wave bank's wave);
// with `loops`, the wave starts again at its end.
std::unique_ptr<stream_decoder> open_pcm_decoder(std::unique_ptr<file_source> file,
                                                 const wav_layout& layout, u64 start_ms,
                                                 bool loops);

// A stream's ring: the decoder thread writes, the mixer reads.
struct stream {
    enum class phase : int { opening, ready, error };

    // Set at creation, read only afterwards.
    std::string name;
    int max_channels = 2;
    u64 start_ms = 0;
    std::unique_ptr<file_source> file;  // the decoder thread's until it opens
    // A wave bank's wave: its layout (no header to read) and whether it loops.
    bool bank_wave = false;
    wav_layout layout;
    bool loops = false;

    std::atomic<phase> state{phase::opening};
    // Held by the decoder thread while it opens or fills the stream; a
    // stream is cancelled under it, so that no read of its file follows the
    // release of its voice.
    std::mutex io;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> at_end{false};  // the decoder has written its last frame
    // Written by the decoder thread before `state` becomes ready.
    int channels = 0;
    u32 rate = 0;
    s64 total_frames = -1;
    std::unique_ptr<stream_decoder> decoder;

    std::vector<float> ring;  // capacity frames x channels
    u32 capacity = 0;         // frames, a power of two
    // Pushed samples instead of a file (the decoder reads the feed).
    std::shared_ptr<pcm_feed> feed;
    // Frames written / read since the start; only the writer moves `written`
    // and only the reader moves `read`.
    std::atomic<u64> written{0};
    std::atomic<u64> read{0};

    // Copies up to `frames` frames out of the ring; frames copied.
    u32 pull(float* out, u32 frames);
    // Decodes into the ring while it has room; false at the end or on error.
    bool fill();
};

// Ring frames kept per stream, and what must be there before it plays.
inline constexpr u32 k_ring_frames = 16384;
inline constexpr u32 k_prefill_frames = 4096;

// ---- voices ----

struct mix_state {
    u32 generation = ~0u;
    bool active = false;
    bool ended = false;
    bool failed = false;
    bool ready = false;  // a stream's prefill has arrived
    int channels = 1;
    u32 rate = 48000;
    // Cue source.
    std::shared_ptr<const cue_sheet::shared> sheet;
    const s16* pcm = nullptr;
    u64 frames = 0;
    bool loops = false;
    // Stream source.
    std::shared_ptr<stream> source;

    voice_params p;
    u32 params_serial = ~0u;
    bool paused = false;
    bool stopping = false;
    float cue_volume = 1.0f;
    int category = -1;
    const std::vector<cue_aisac>* aisacs = nullptr;

    u64 read_pos = 0;  // next source frame into the window
    u64 position = 0;  // source frame under the play head (window frame 1)
    double frac = 0;
    u32 held = 0;  // frames in the window
    std::vector<float> window;
    std::vector<float> out;     // this block's resampled frames
    const float* in = nullptr;  // this block's frames: `out`, or the window's
    bool mixing = false;        // between resampling and mixing in this block
    u64 out_frames = 0;         // frames output while playing
    band_pass filter;
    float gains[k_max_source_channels][k_out_channels] = {};
    bool have_gains = false;
    // Targets of this block.
    float target[k_max_source_channels][k_out_channels] = {};
    std::array<float, k_max_buses> sends{};
    double step = 1.0;
};

struct voice {
    int pool = 0;
    int owner = -1;  // player index, -1 free
    u32 generation = 0;
    int priority = 0;
    // The playback, set by start under the lock.
    std::shared_ptr<const cue_sheet::shared> sheet;
    int cue = -1;
    std::shared_ptr<stream> source;
    voice_params params;
    u32 params_serial = 0;
    bool paused = false;
    bool stopping = false;
    mix_state m;  // the mixer's
};

struct pool_record {
    voice_pool_config config;
    std::vector<int> voices;
};

struct source_desc {
    enum class kind { none, cue, file, memory, feed } what = kind::none;
    std::shared_ptr<pcm_feed> feed;
    std::shared_ptr<const cue_sheet::shared> sheet;
    int cue = -1;
    const binder* files = nullptr;
    std::string path;
    const void* data = nullptr;
    std::size_t size = 0;
};

struct player::slot {
    bool in_use = false;
    player_config config;
    source_desc source;
    voice_params pending;
    bool paused = false;
    u32 playback_id = 0;
    int voice = -1;
    playback_status status = playback_status::stopped;
    s64 played = 0;
    s64 time_frames = 0;
    format_info format;
};

class backend;

struct engine::impl {
    engine_config config;
    std::atomic<bool> ready{false};
    // The output is the manual backend: a block may wait for the decoder.
    std::atomic<bool> manual{false};
    error_callback on_error = nullptr;
    void* error_user = nullptr;
    std::recursive_mutex mutex;

    std::vector<pool_record> pools;
    // Capacity k_max_voices, reserved at initialisation: the mixer walks the
    // first mix_voice_count voices without the lock while pools are added.
    std::vector<voice> voices;
    std::size_t mix_voice_count = 0;
    std::vector<player::slot> players;
    u32 next_playback_id = 1;

    project_settings project;
    bool registered = false;
    int attached_setting = -1;
    std::vector<float> category_volume;

    // Mixer side.
    std::array<bus_config, k_max_buses> bus_snapshot{};
    std::vector<float> category_snapshot;
    std::array<std::vector<float>, k_max_buses> bus_buffers;
    std::array<std::unique_ptr<reverb>, k_max_buses> reverbs;
    std::vector<float> voice_out;
    std::vector<float> filter_lanes;  // band-pass lanes side by side
    std::vector<float> server_scratch;

    std::unique_ptr<backend> output;
    const char* backend_name = "none";

    // The decoder thread.
    std::thread decoder_thread;
    std::mutex decoder_mutex;
    std::condition_variable decoder_wake;
    std::vector<std::shared_ptr<stream>> streams;
    std::vector<std::function<void()>> decoder_jobs;
    bool decoder_quit = false;
    // Set by the mixer when a ring runs below half.
    std::atomic<bool> decoder_kick{false};

    void report(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void render(float* out, u32 frames);
    void mix_block(float* out, u32 frames);
    void pick_up();
    void publish(u32 frames);
    int acquire_voice(int pool, int priority);
    // Frees a voice. With `wait`, a stream's decoding in progress ends first
    // (game threads); the mixer never waits.
    void release_voice(int index, bool wait = true);
    void start_decoder();
    void stop_decoder();
    void decoder_loop();
    void add_stream(std::shared_ptr<stream> s);
    void post_job(std::function<void()> job);
};

// Audio output.
class backend {
public:
    virtual ~backend() = default;
    virtual const char* name() const = 0;
    virtual bool manual() const = 0;
};

// Opens the SDL device (float32, 48 kHz, 6 channels, allowing no changes);
// null, with one line, when none opens.
std::unique_ptr<backend> open_sdl_backend(engine::impl& e);
// True when SDL's audio subsystem starts (it is shut down again).
bool sdl_audio_starts();

}  // namespace platform::sound_engine
