// The SE port: up to 28 playing or prepared sound effects, each a record
// driving one cue player. Callers hold 32-bit SE handles:
//   bits 0-7 the slot (0-27), bits 8-15 the play counter's low byte, bits
//   16-23 the cue-sheet entry's position, bits 24-31 always 1.
// A handle is accepted only while the slot's record stores exactly it, so a
// handle kept after its sound ended (slot reused) is rejected everywhere.
//
// Limits checked before a sound starts: the row's voice limit (per-row
// counter), the cue's instance limit (per-cue counter), the row's retrigger
// limit (starts within the last three updates), a free slot, a free engine
// player. At most three streamed sound effects play at once; a fourth waits
// with a valid handle and starts when one of them ends.
//
// Each record's per-frame state (position, velocity, distances, flags,
// what its engine player was last sent) lives in the port's lanes, one
// array per field, so the frame step measures all records at once and
// visits only those with something new to send.
//
// Threads: every operation takes the port's recursive lock for its whole
// run, so the SE functions may be called from any thread. The engine-player
// pool's lock is taken inside it, never the other way round.
#pragma once

#include <array>
#include <mutex>

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace snd {

class audio_port_manager;
class cue_player;
class cue_sheet;
class sheet_file;

inline constexpr int k_se_slots = 28;

// Record flags.
inline constexpr vmk::u32 k_se_paused_all = 0x1;
inline constexpr vmk::u32 k_se_paused = 0x2;
inline constexpr vmk::u32 k_se_positional = 0x4;
inline constexpr vmk::u32 k_se_no_angle = 0x8;
inline constexpr vmk::u32 k_se_no_distance = 0x10;
inline constexpr vmk::u32 k_se_doppler = 0x20;
inline constexpr vmk::u32 k_se_fixed_volume = 0x40;
inline constexpr vmk::u32 k_se_ready_seen = 0x200;
inline constexpr vmk::u32 k_se_launched = 0x400;
inline constexpr vmk::u32 k_se_start_pending = 0x800;
inline constexpr vmk::u32 k_se_prepared = 0x4000;

// No voice kind.
inline constexpr int k_se_no_kind = 0x7fffffff;

struct se_emitter_params {
    vmk::vec4 position{};
    vmk::vec4 velocity{};
    float near_dist = 0.0f;
    float near_vol = 0.0f;
    float far_dist = 0.0f;
    float far_vol = 0.0f;
    vmk::u8 flags = 0;  // 0x2 velocity valid, 0x8 the four distances valid
};

struct se_listener_params {
    vmk::vec4 position{};
    vmk::vec4 forward{};
    float far_dist = 0.0f;
    float near_dist = 0.0f;
    float lower_percent = 0.0f;
    float upper_percent = 0.0f;
};

// The listener `apply` measures against.
struct se_listener {
    vmk::vec4 position{};
    vmk::vec4 forward{0.0f, 0.0f, -1.0f, 0.0f};
    vmk::vec4 velocity{};
};

// What `apply` reads that is the same for every record of one step: the
// listener, its forward yaw, and the scene's mix levels.
struct se_frame {
    se_listener listener;
    vmk::s32 forward_yaw = 0;
    float se = 0.0f;      // sound-effect layer x the user's option
    float master = 0.0f;  // master layer x the user's option
    float layers[17] = {};
    vmk::s32 scene = -1;  // current scene, -1 without a scene state
    // The mix of rows 0-255 read so far this frame (bit r of `mix_known`
    // tells whether `mixes[r]` holds it): master x sound effects x the row's
    // level x the row's extra layers. Records share rows, so each row's mix
    // is worked out once a frame.
    mutable vmk::u32 mix_known[8] = {};
    mutable float mixes[256];
    float row_mix(vmk::s32 row) const {
        const auto r = static_cast<vmk::u32>(row);
        if (r < 256 && (mix_known[r / 32] >> (r % 32) & 1u) != 0) {
            return mixes[r];
        }
        return row_mix_read(row);
    }
    // Works the row's mix out (and keeps it for rows 0-255).
    float row_mix_read(vmk::s32 row) const;
};
// Reads the frame's values now.
void se_frame_capture(se_frame* frame);

// The records' per-frame state as a structure of arrays, one lane per slot.
// The frame step measures every record at once over these arrays, four
// lanes a step, and only records with something new to tell their engine
// player are visited one by one. A record names the fields of its lane
// (se_instance below); lanes of free slots hold whatever their last record
// left and are never read. Guarded by the port's lock like the records.
struct se_lanes {
    static constexpr int k_count = k_se_slots;
    static_assert(k_count % 4 == 0, "the measure steps four lanes at a time");

    // Position (w kept only to hand back) and velocity.
    alignas(16) float px[k_count];
    alignas(16) float py[k_count];
    alignas(16) float pz[k_count];
    alignas(16) float pw[k_count];
    alignas(16) float vx[k_count];
    alignas(16) float vy[k_count];
    alignas(16) float vz[k_count];
    // Attenuation, volume and sends.
    alignas(16) float near_dist[k_count];
    alignas(16) float near_vol[k_count];
    alignas(16) float far_dist[k_count];
    alignas(16) float far_vol[k_count];
    alignas(16) float volume_factor[k_count];
    alignas(16) float boost[k_count];
    alignas(16) float reverb_cue[k_count];
    alignas(16) float reverb_track[k_count];
    // Results kept by the record: interior distance, angle, last volume.
    alignas(16) float interior[k_count];
    alignas(16) float angle[k_count];
    alignas(16) float last_volume[k_count];
    // What the engine player was last sent (NaN: never).
    alignas(16) float sent_interior[k_count];
    alignas(16) float sent_aisac1[k_count];
    alignas(16) float sent_pan3d[k_count];
    alignas(16) float sent_angle[k_count];
    alignas(16) float sent_pitch[k_count];
    alignas(16) float sent_ratio[k_count];
    alignas(16) float sent_filter_low[k_count];
    alignas(16) float sent_filter_high[k_count];
    alignas(16) float sent_volume[k_count];
    alignas(16) float sent_send_a[k_count];
    alignas(16) float sent_send_b[k_count];
    // Record flags, row, pending engine update, game AISAC control 1, the
    // updates left in which the start counts as recent, the cue's sheet.
    alignas(16) vmk::u32 flags[k_count];
    alignas(16) vmk::s32 recent_start[k_count];
    alignas(16) vmk::s32 sheet[k_count];
    alignas(16) vmk::s32 row[k_count];
    alignas(16) vmk::s32 kit_dirty[k_count];
    alignas(16) vmk::s32 aisac1[k_count];
    // Scratch of the last measure: the row's mix, distance, attenuation,
    // 3-D pan volume and Doppler ratio.
    alignas(16) float mix[k_count];
    alignas(16) float dist[k_count];
    alignas(16) float t[k_count];
    alignas(16) float gain[k_count];
    alignas(16) float ratio[k_count];
    // What the geometry above was measured with: a lane whose position,
    // velocity or distances were written since (`moved`, set by the
    // record's setters), whose geometry flags differ, or that was measured
    // in an earlier listener epoch is measured again; the others keep their
    // values.
    alignas(16) vmk::s32 moved[k_count];
    alignas(16) vmk::u32 seen_flags[k_count];
    alignas(16) vmk::s32 seen_epoch[k_count];
    // The listener of the latest measure and its epoch (one more whenever
    // the listener differs from the one before).
    se_listener seen_listener{};
    vmk::s32 seen_forward_yaw = 0;
    vmk::s32 epoch = 0;
};

// Measures the lanes of `mask` (bit n = lane n) against `frame`: keeps each
// lane's interior distance, angle and last volume as `apply` does, leaves
// its distance, attenuation, pan volume and Doppler ratio in the scratch
// lanes, and returns the lanes whose engine player must hear of a change
// (see se_instance::send).
vmk::u32 se_measure(se_lanes& lanes, const se_frame& frame, vmk::u32 mask);
// Takes one off the recent-start count of the lanes of `mask` that are above 0.
void se_lanes_count_down(se_lanes& lanes, vmk::u32 mask);
// Of the lanes in `occupied`: the running ones (not paused by pause_all),
// and of those the ones still waiting to be seen ready or to start.
void se_lanes_step_masks(const se_lanes& lanes, vmk::u32 occupied, vmk::u32* running,
                         vmk::u32* waiting);

class audio_port;

// A record. Its frame state lives in its lane of the port's se_lanes; the
// reference members below name that lane's fields.
class se_instance {
public:
    se_instance(audio_port* port, se_lanes& lanes, int slot, cue_sheet* entry, cue_player* player,
                int cue, int source, int kind, int row);
    ~se_instance();
    se_instance(const se_instance&) = delete;
    se_instance& operator=(const se_instance&) = delete;

    void start(int offset_ms);
    bool is_ready();
    // Turns the parameters into engine settings (no allocation).
    void apply();
    void apply(const se_frame& frame);
    // After a measure that named this record: tells the engine player what
    // changed, then updates it.
    void send(const se_frame& frame);
    // Reads the cue's user-data text (near_dist, ..., category).
    void read_user_data();

    vmk::vec4 position() const;
    void set_position(const vmk::vec4& p);
    void set_velocity(const vmk::vec4& v);
    void set_distances(float near, float near_volume, float far, float far_volume);

    audio_port* port;
    se_lanes& lanes;
    int slot;
    vmk::u32& flags;
    cue_player* player;
    cue_sheet* entry;
    int cue;
    int source;
    int kind;
    int row_at_creation;
    vmk::s32& row;
    // The distances are written through set_distances only, which tells
    // the frame step to measure the record again.
    const float& near_dist;
    const float& near_vol;
    const float& far_dist;
    const float& far_vol;
    float& reverb_cue;
    float& reverb_track;
    float& volume_factor;
    float& last_volume;
    vmk::s32& recent_start;  // updates left in which the start counts as recent
    vmk::u32 handle = 0;
    vmk::s32 load_handle = -1;
    int pending_offset = 0;
    float& interior;
    float& angle;
    int pause_count = 0;
    int counted = 0;
    int streamed = 0;
    float& boost;

    // The kit player keeps its parameters, so a frame that changes none
    // sends none and skips the player's update (the lanes' sent values, NaN
    // when never sent). `kit_dirty` asks for an update after a parameter was
    // set outside `apply`.
    vmk::s32& kit_dirty;
    // Whether the cue has game AISAC control 1 (-1: not asked since the
    // start; the answer is the cue's and does not change while it plays).
    vmk::s32& aisac1;
    void forget_sent();
};

class audio_port {
public:
    explicit audio_port(audio_port_manager* manager);
    virtual ~audio_port();
    audio_port(const audio_port&) = delete;
    audio_port& operator=(const audio_port&) = delete;

    vmk::u32 prepare(int cue, int source, int kind, int load_mode);
    vmk::u32 play_autoload(int cue, int source, int kind, int load_mode);
    void start(vmk::u32 h, int offset_ms);
    vmk::u32 play(int cue, int source, int kind, int offset_ms);
    void stop(vmk::u32 h, int immediate);
    void stop_sheet(int sheet, int immediate);
    void stop_cue(int cue, int immediate);
    void pause_resume_all(int pause);
    void stop_all(int immediate, int only_rows);
    void pause_all();
    void resume_all();
    int count();
    vmk::u32 handle_at(int n);
    void enumerate(int (*fn)(vmk::u32 h, void* user), void* user);
    void update();
    void release_sheet(vmk::u32 h);
    bool is_valid(vmk::u32 h);
    bool is_ready(vmk::u32 h);
    void add_awb(vmk::u32 h, int cue);
    bool is_playing(vmk::u32 h);
    bool status(vmk::u32 h);
    void pause(vmk::u32 h);
    void resume(vmk::u32 h);
    bool kit_paused(vmk::u32 h);
    int get_cue(vmk::u32 h);
    int get_source_cue(vmk::u32 h);
    int played_samples(vmk::u32 h);
    int playback_time(vmk::u32 h);
    float play_time(vmk::u32 h);
    void set_volume(vmk::u32 h, float factor);
    void set_position(vmk::u32 h, const vmk::vec4& p);
    vmk::vec4 get_position(vmk::u32 h);
    void set_emitter(vmk::u32 h, const se_emitter_params& e);
    void set_listener_relative(vmk::u32 h, const vmk::vec4& p, const se_listener_params& q,
                               int three_d);
    void set_pan(vmk::u32 h, int channel, float value);
    bool has_aisac(vmk::u32 h, int control);
    void set_aisac(vmk::u32 h, int control, float value);
    void set_flag(vmk::u32 h, int bit, int on);
    sheet_file* sheet_data(vmk::u32 h);
    void unload_sheet(vmk::s32 load_handle);

    // The record of a valid handle, or null (caller holds the lock).
    se_instance* find(vmk::u32 h);
    audio_port_manager* manager() { return manager_; }
    // Streamed records now counted (all ports of the run).
    static int streamed_count();

    static std::recursive_mutex& lock();

private:
    se_instance* allocate(cue_sheet* entry, int cue, int source, int kind, bool* refused);
    void free_record(int slot);
    vmk::u32 make_handle(se_instance* r);
    void stop_record(se_instance* r, int immediate);

    audio_port_manager* manager_;
    std::array<se_instance*, k_se_slots> records_{};
    se_lanes lanes_{};
    std::array<cue_player*, k_se_slots> players_{};  // each record's player
    std::array<cue_sheet*, k_se_slots> entries_{};   // and cue-sheet entry
    vmk::u32 occupied_ = 0;                          // bit n: slot n holds a record
    vmk::u32 releases_ = 0;                          // load handles released by freed records
    // Slots of the active list (allocation order) and of the free list.
    std::array<vmk::u8, k_se_slots> active_{};
    int active_count_ = 0;
    std::array<vmk::u8, k_se_slots> free_{};
    int free_count_ = 0;
    vmk::u32 flag_word_ = 0;
};

extern audio_port* g_audio_port;

// The listener of `apply`: the sound manager's while it is live, else the
// fixed default.
se_listener se_current_listener();

// User volume options (0-100): sound effects and master.
struct se_volume_options {
    vmk::u8 se = 100;
    vmk::u8 master = 100;
};
extern se_volume_options g_se_volume_options;

}  // namespace snd
