// Motions: one motion of a prepared GSGT block, copied into one block of rows
// and keys, and its evaluation at any time.
//
// A gs_motion is reference counted (starts at 1). Its block holds, in order:
// the T + 1 time-track pointers (pointer T is a sentinel past the last
// track), the R row pointers, the rows (each {row number, channel count,
// shape, channels}), the copied time tracks and the copied key values. Rows are the
// animated nodes of the motion; row i carries the name at position i of the
// motion's name table.
//
// Capacities: at most 1,024 time tracks per motion and at most 128 distinct
// time tracks in one row; a motion past either is refused when it is built.
// A channel whose slot would reach past the 384-byte value record, or whose
// (type, format) has no key size, is left out of its row.
//
// Evaluation writes only the caller's value record and takes no lock: any
// thread may evaluate a motion it holds a reference to. The interpolator
// table is read without a lock; gs_track_interp_select changes it (start-up
// or a settings change, not while other threads evaluate).
#pragma once

#include <atomic>

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace vmk {

struct gs_name_table;

inline constexpr u32 k_motion_max_time_tracks = 1024;
inline constexpr u32 k_motion_max_row_tracks = 128;
// The value record: 128 bytes cleared by every evaluation, then the slots of
// group 6 (4 bytes each, 64 of them), which evaluation neither clears nor
// reads.
inline constexpr u32 k_anim_values_bytes = 384;
inline constexpr u32 k_anim_values_cleared = 128;
inline constexpr u32 k_anim_kind_count = 32;

// A time track: key count n, then n frame numbers in ascending order.
struct gs_time_track {
    u16 count;
    u16 frames[1];  // `count` of them
};

// One channel of a row (8 bytes). Descriptor bits 0-7: output slot in 4-byte
// units from the start of the value record; bits 8-12: interpolator kind;
// bits 13-15: group. `values` is self-relative: the channel's keys start at
// the address of `values` plus its value (past the 16-byte scale and offset
// header for kinds 30 and 31, which the interpolator reads at -16 bytes).
struct gs_anim_channel {
    u16 descriptor;
    u16 track;
    s32 values;

    u32 slot() const { return descriptor & 0xFFu; }
    u32 kind() const { return (descriptor >> 8) & 31u; }
    u32 group() const { return descriptor >> 13; }
    const u8* keys() const { return reinterpret_cast<const u8*>(&values) + values; }
};
static_assert(sizeof(gs_anim_channel) == 8);

// Row shapes, decided when the motion is built so evaluation of the
// commonest rows skips the per-channel dispatch.
// Any other set of channels.
inline constexpr u16 k_anim_row_general = 0;
// Exactly two channels: three translation floats (kind 6, group 1, at the
// translation) and three rotation floats (kind 1 or 9, group 0, at the
// rotation); the translation first for 1, the rotation first for 2.
inline constexpr u16 k_anim_row_translation_rotation = 1;
inline constexpr u16 k_anim_row_rotation_translation = 2;

// A row: its number, channel count and shape, then its channels.
struct gs_anim_row {
    u32 number;
    u16 channel_count;
    u16 shape;
    const gs_anim_channel* channels() const {
        return reinterpret_cast<const gs_anim_channel*>(this + 1);
    }
};
static_assert(sizeof(gs_anim_row) == 8);

// A key interval: key k alone when t is exactly 0, else between k and k + 1.
struct gs_key_pos {
    u32 key;
    float t;
};
static_assert(sizeof(gs_key_pos) == 8);

// The value record an evaluation fills.
struct alignas(16) gs_anim_values {
    u32 groups;        // bit g: group g was evaluated
    u32 reserved;      // 0
    u64 group6;        // bit s: group-6 sub-index s was evaluated
    vec4 translation;  // group 1: x, y, z (single axes at 16, 20, 24)
    vec4 rotation;     // group 0: quaternion (x, y, z, w)
    u8 unused[16];
    u8 group4[32];                                                 // 8 bytes per sub-index
    u8 group5[32];                                                 // 4 bytes per sub-index
    u8 group6_slots[k_anim_values_bytes - k_anim_values_cleared];  // 4 bytes per sub-index
};
static_assert(sizeof(gs_anim_values) == k_anim_values_bytes);

// Interpolator: writes one channel's value at `out` (the record plus 4 x slot)
// for the key interval `pos` of its time track.
using gs_track_interp_fn = void (*)(const gs_anim_channel& channel, u8* out, gs_key_pos pos);

// The active interpolators, by kind. Starts as the spherical set.
extern std::atomic<gs_track_interp_fn> gs_track_interpolators[k_anim_kind_count];
inline gs_track_interp_fn gs_track_interpolator(u32 kind) {
    return gs_track_interpolators[kind & 31u].load(std::memory_order_relaxed);
}
// 0: the as-authored set (each kind its own interpolation); 1: the spherical
// set (rotation kinds 1-3, 16-21 and 30 take their spherical partners; kind
// 3's partner 11 is linear too). Other values change nothing.
void gs_track_interp_select(u32 mode);
// Bytes per key read by the interpolator of `kind` (modulo 32). Kind 8 reads
// 20 bytes (a Hermite segment and one unread word).
u32 gs_track_key_size(u32 kind);
// Bytes the interpolator of `kind` writes at its slot.
u32 gs_track_output_size(u32 kind);

struct alignas(16) gs_motion {
    std::atomic<s32> refs{1};
    u32 id = 0;           // the motion number's low 16 bits
    u32 track_count = 0;  // T
    u32 row_count = 0;    // R
    s32 frame_count = 0;  // the motion's length in frames
    u32 extra = 0;        // carried from the motion record, not used here
    gs_name_table* names = nullptr;
    void* block = nullptr;
    const gs_anim_row** rows = nullptr;  // inside the block

    const gs_time_track* const* tracks() const {
        return static_cast<const gs_time_track* const*>(block);
    }
    const gs_time_track* track(u32 i) const { return tracks()[i]; }
    const gs_anim_row* row(u32 r) const { return rows[r]; }
};

// The clip a motion set holds per motion is a gs_motion.
using gs_anim_clip = gs_motion;

// Builds motion `index` of the prepared GSGT block (`size` bytes) into a new
// motion with one reference, or null (one refusal line says why).
gs_motion* gs_motion_create(const void* block, u64 size, u32 index);
// Builds into `m`'s parts (the reference count is left alone): 0, or a
// failure with `m`'s parts untouched (the partial build is released).
result gs_motion_build(gs_motion& m, const void* block, u64 size, u32 index);
// Rebuilds an existing motion's parts from the block, releasing the old ones
// only when the build succeeded.
result gs_motion_rebuild(gs_motion* m, const void* block, u64 size, u32 index);
// Moves the source's parts into the target, releasing the target's old parts.
void gs_motion_assign(gs_motion* target, gs_motion* source);
// Moves the pointers of the block to a copy of it at `new_block`.
void gs_motion_rebase(gs_motion* m, void* new_block);
// Releases the name table and frees the block.
void gs_motion_parts_release(gs_motion* m);

u32 gs_motion_add_ref(gs_motion* m);
// The new count, or 1 when the release was handed to the release thread.
s32 gs_resource_release(gs_motion* m);
// Bytes of the key block, as the graphics allocator sizes it.
u64 gs_motion_block_size(const gs_motion* m);

// The row of a node name, or -1.
s32 gs_motion_find_row(const gs_motion* m, const HashedName& name);

// The key interval of one time track at time x (x >= 0).
gs_key_pos gs_track_find_key(const gs_time_track* track, float x);
// The key interval of every time track at x: `out` holds T entries.
gs_key_pos* gs_motion_find_keys(const gs_motion* m, gs_key_pos* out, float x);

// Clears the record's first 128 bytes and evaluates the channels of `row`
// whose group bit is in `mask` (-1 all; 3 rotation and translation) at time
// x (negative times evaluate at 0). A row at or past R leaves the record clear.
void gs_anim_evaluate(const gs_motion* m, gs_anim_values* out, u32 row, float x, u32 mask);

// A search cache for evaluating several rows of one motion at one time.
struct gs_anim_cache {
    const gs_motion* motion = nullptr;
    float time = 0.0f;
    s32 frame = 0;
    u64 searched[k_motion_max_time_tracks / 64] = {};
    gs_key_pos keys[k_motion_max_time_tracks];
};
// Points the cache at (m, x) with nothing searched yet.
void gs_anim_cache_reset(gs_anim_cache& cache, const gs_motion* m, float x);
// As gs_anim_evaluate at the cache's motion and time, searching each track
// only once across calls.
void gs_anim_evaluate_cached(gs_anim_values* out, u32 row, gs_anim_cache& cache, u32 mask);

// Decoders shared with the blending code.
// The fixed-scale packed quaternion (formats 3 and 11).
vec4 gs_decode_packed_quat(u32 key);
// The per-track packed quaternion (formats 30 and 31); `header` is the
// 16-byte base and range header.
vec4 gs_decode_ranged_quat(const u8* header, u32 key);
// q0 and q1 interpolated along the shorter arc: linear then normalised.
vec4 gs_quat_nlerp(const vec4& q0, const vec4& q1, float t);

}  // namespace vmk
