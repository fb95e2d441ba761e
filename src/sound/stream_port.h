// The stream port: every streamed sound (music, ambience beds, spoken lines)
// plays on one of its eight stream slots, each bound to one stream player
// (src/sound/stream_players.h). Callers hold 32-bit stream handles:
//
//   bits 0-15  slot 0-7
//   bits 16-23 the player's kind byte (0-2; 5 for the null player)
//   bits 24-31 low byte of a process-wide start counter, one per handle issued
//
// A handle is valid while its slot holds an instance whose stored handle is
// the same word; -1 is never valid. The counter byte repeats after 256
// handles, so a handle that old may name a new stream of the same slot.
//
// Slots: taken from the head of the free list, appended to the active list;
// freed slots go to the tail of the free list (first freed, first reused).
// With no free slot, no free engine player of the kind and nothing
// reclaimable (a prepared-only stream of the same kind, deleted only when
// that kind's pool is empty), a play returns -1.
//
// Fades are counted in 1/30 s: each fader apply (once per update, and once
// when a fade is set) advances by the action manager's frame step (0 counts
// as 1) times 0.5. Volumes compose master (layer 0 x option) x music (layer 2
// x option) x the layer and row levels chosen by the instance's flags x a
// per-row track gain.
//
// Holds nest: `hold` fades the stream out and pauses it; the matching
// release fades it back. A release without a hold leaves the count at -1,
// which keeps the stream held; the first such release is logged.
//
// Names and paths are at most 259 bytes; a longer name does not play.
//
// Threads: every operation takes the port's recursive lock for its whole
// run; `update` runs on the main thread from the sound service. The player
// pools lock inside it.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/types.h"
#include "src/sound/stream_players.h"

namespace snd {

inline constexpr int k_stream_slots = 8;
inline constexpr vmk::s32 k_no_stream = -1;

// Stream states.
inline constexpr int k_stream_idle = 0;
inline constexpr int k_stream_preparing = 1;
inline constexpr int k_stream_playing = 2;
inline constexpr int k_stream_fading_out = 3;

// Instance flags.
inline constexpr vmk::u32 k_stream_setup_paused = 0x1;
inline constexpr vmk::u32 k_stream_paused_all = 0x2;
inline constexpr vmk::u32 k_stream_layer4 = 0x8;  // 0x10, 0x20, 0x40: layers 5, 6, 7
inline constexpr vmk::u32 k_stream_row_volume = 0x80;
inline constexpr vmk::u32 k_stream_start_requested = 0x100;
inline constexpr vmk::u32 k_stream_reclaimable = 0x200;

// The mix row of a name that has none, and of speech lines.
inline constexpr vmk::s32 k_stream_default_row = 48;
inline constexpr vmk::s32 k_speech_speaker_row = 54;
inline constexpr vmk::s32 k_speech_row = 137;
inline constexpr int k_speech_speakers = 5;

// The user's music volume options (0-100): the plain one, and the one that
// applies while the live action 39 exists. The master option is the SE
// side's (src/sound/se_port.h).
struct music_volume_options {
    vmk::u8 music = 100;
    vmk::u8 music_live = 100;
};
extern music_volume_options g_music_volume_options;

// The five speaker-name prefixes whose speech lines play on row 54 (content
// configuration; empty prefixes match nothing). Main thread, before play.
void stream_set_speaker_prefixes(const std::array<std::string, k_speech_speakers>& prefixes);

// ---- name rules, over the run's sound definition table ----

// A name containing "/" stays as it is; else its base (up to the first ".")
// takes the extension of the first stream entry named base + "." + ...;
// unchanged when none. Case-sensitive. Empty for a name of 260 bytes or more.
std::string stream_resolve_name(const char* name);
// 0 ".adx"; 1 ".hca" with literal path or a mix row of more than 2 channels,
// else 2; 3 ".aix"; 5 anything else (the null player).
int stream_file_kind(const char* name, bool literal_path);
// The mix row of a resolved name (speech lines 54 or 137; 48 for none).
vmk::s32 stream_row_of_name(const char* resolved);
// Fade-in and fade-out times of a mix row in the current scene (1/30 s).
struct stream_fade_pair {
    vmk::s32 fade_in = 0;
    vmk::s32 fade_out = 0;
};
stream_fade_pair stream_fade_times(vmk::s32 row);
// The kind byte a handle of a player of `kind` carries.
constexpr int stream_kind_byte(int kind) { return kind >= 0 && kind <= 2 ? kind : 5; }

// Where the port gets its players: the engine pools by default; tests give
// players of their own.
class stream_player_source {
public:
    virtual ~stream_player_source() = default;
    // Whether the pool of `kind` (0-2) has a free engine player.
    virtual bool has_free(int kind);
    // A new player of `kind` (an engine player for 0-2, else the null player).
    virtual stream_player* make(int kind);
};

class stream_port;
struct stream_instance;

struct stream_fader {
    float target = 0.0f;
    float current = 0.0f;
    float step = 0.0f;
    float remaining = 0.0f;  // 1/30 s
    float saved = 0.0f;      // the target before a hold
    float track_gain = 1.0f;

    // Runs towards `to` over `time`: with 0 the current volume jumps there.
    void run(float to, float time);
};

struct stream_instance {
    stream_port* port = nullptr;
    int slot = 0;
    int kind = 5;  // the kind byte of the player
    std::unique_ptr<stream_player> player;
    vmk::s32 handle = k_no_stream;
    char requested[k_stream_path_bytes] = {};
    char resolved[k_stream_path_bytes] = {};
    int literal_path = 0;
    vmk::s32 start_ms = 0;
    int state = k_stream_idle;
    stream_fader fader;
    vmk::u32 flags = 0;
    vmk::s32 mix_row = -1;
    vmk::s32 hold_count = 0;
    float reverb_level = -1.0f;
    float reverb_offset = -1.0f;

    vmk::s32 setup(const char* name, vmk::s32 start_ms, int literal);
    void set_fade(float volume, vmk::s32 time, int keep_row_volume_off);
    void start_fade(float volume, vmk::s32 time);
    void stop_fade(vmk::s32 time);
    void stop_now();
    void resume_now();
    // Advances the fader and gives the player the composed volume.
    void apply_fader();
    void apply_mix();
    void step();
};

class stream_port {
public:
    // `source` null: the engine pools.
    explicit stream_port(std::unique_ptr<stream_player_source> source = nullptr);
    ~stream_port();
    stream_port(const stream_port&) = delete;
    stream_port& operator=(const stream_port&) = delete;

    void update();
    void apply_mix_all();
    void restart(vmk::s32 h, vmk::s32 start_ms);
    vmk::s32 play(const char* name, vmk::s32 start_ms, int literal_path);
    vmk::s32 play_fade(const char* name, float volume, vmk::s32 time, vmk::s32 start_ms,
                       int literal_path);
    vmk::s32 play_memory(const void* data, std::size_t size, vmk::s32 row, float volume,
                         vmk::s32 time, vmk::s32 start_ms);
    vmk::s32 play_cue(const se::cue_sheet* sheet, vmk::s32 cue, vmk::s32 row, float volume,
                      vmk::s32 time, vmk::s32 start_ms);
    vmk::s32 play_silent(const char* name);
    void prepare(const char* name, vmk::s32 start_ms, int literal_path);
    int fade_out_all(vmk::s32 time);
    void hold_all(bool hold, vmk::s32 time);
    void pause_all();
    void resume_all();
    bool fade_in(vmk::s32 h, float volume, vmk::s32 time);
    std::string get_name(vmk::s32 h);
    vmk::s32 get_start_position(vmk::s32 h);
    int get_player_status(vmk::s32 h);
    bool is_ready(vmk::s32 h);
    bool is_playing(vmk::s32 h);
    bool is_stopping(vmk::s32 h);
    bool is_active(vmk::s32 h);
    bool is_held(vmk::s32 h);
    bool is_valid(vmk::s32 h);
    void set_flag(vmk::s32 h, int bit, bool on);
    vmk::s64 get_played_samples(vmk::s32 h);
    float get_played_seconds(vmk::s32 h);
    float get_time(vmk::s32 h);
    vmk::s32 get_total_samples(vmk::s32 h);
    float get_total_frames(vmk::s32 h);
    float get_total_seconds(vmk::s32 h);
    int fade_out(vmk::s32 h, vmk::s32 time);
    bool hold(vmk::s32 h, bool hold, vmk::s32 time);
    bool fade_volume(vmk::s32 h, float volume, vmk::s32 time, int keep_row_volume_off);
    float get_target_volume(vmk::s32 h);
    void forward_aux(vmk::s32 h, int a, int b);
    float get_level(vmk::s32 h, int channel);
    void set_speaker_send(vmk::s32 h, int channel, int skip, float level);
    void reset_queue(vmk::s32 h);
    void queue_next_file(vmk::s32 h, vmk::s32 entry);
    bool get_queue_counters(vmk::s32 h, int out[2]);

    // Inspection (tests and reports): the instance of a valid handle, null
    // otherwise; slots in use; the free slots in reuse order.
    stream_instance* instance(vmk::s32 h);
    int active_count();
    std::vector<int> free_order();

    // Issues the next handle for `slot` with `kind_byte` (advances the
    // process-wide start counter).
    static vmk::s32 issue_handle(int slot, int kind_byte);

private:
    friend struct stream_instance;
    stream_instance* alloc_instance(int kind, bool fail_when_nothing_to_reclaim);
    void free_slot(int slot);
    // Streams from data or a cue: a running (not paused) instance with its
    // fade set, then, once the caller started its player, preparing with a
    // handle.
    stream_instance* begin_running(int kind, vmk::s32 row, float volume, vmk::s32 time,
                                   vmk::s32 start_ms);
    vmk::s32 finish_running(stream_instance* in);
    vmk::s32 play_by_name(const char* name, float volume, vmk::s32 time, vmk::s32 start_ms,
                          int literal_path, int how);

    std::recursive_mutex lock_;
    std::unique_ptr<stream_player_source> source_;
    std::array<std::unique_ptr<stream_instance>, k_stream_slots> slots_;
    std::vector<int> active_;  // in list order
    std::deque<int> free_;
};

}  // namespace snd
