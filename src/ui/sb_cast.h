// The scene player's casts: track evaluation, the transform state, the cast
// tree of one playing class instance and the draw records it queues.
//
// - Tracks are read from a converted, validated scene image (sb_format.h).
//   Keyed tracks find the segment holding the time and evaluate it by kind:
//   8 step, 12 linear, 16 blend, 24 cubic; any other kind is a step. Keys
//   and cells are checked against what the scene holds: a cell or texture
//   index past the tables gives an empty rectangle or texture 0.
// - Casts live in the player's cast pool (sb_take_cast, sb_slots.h), counted
//   for the slot whose layer builds them; a tree that cannot get a cast
//   leaves that cast out with its whole subtree. Trees are built at most
//   k_sb_max_depth deep (the state stack has 32 entries); deeper casts are
//   left out the same way, so no walk ever recurses past that depth.
// - Evaluation never allocates: states live on the 32-entry stack, draw
//   records in the layer's buffer, which drops what does not fit.
// - Threads: main thread only. The display values are a global of the
//   player; the state stack and the draw counter are the slots' (sb_slots.h).
#pragma once

#include "engine/core/types.h"
#include "src/ui/sb_format.h"
#include "src/ui/sb_slots.h"

class CSbLayer;

inline constexpr vmk::u32 k_sb_stack_states = 32;
inline constexpr vmk::u32 k_sb_max_depth = k_sb_stack_states - 1;  // casts below the root
inline constexpr float k_sb_max_time = 5184000.0f;                 // frames

// What a text cast writes to its text binding.
struct SbTextStyle {
    vmk::u32 palette = 0;
    vmk::u32 size = 0;
    vmk::s32 layout = -1;
    vmk::u32 alpha = 0;
    vmk::u32 spacing = 0;
    vmk::u32 edge_mode = 0;
};

// Runtime cast flags (above the file's 16 bits).
inline constexpr vmk::u32 k_sb_cast_frozen = 0x00010000u;
inline constexpr vmk::u32 k_sb_cast_hidden = 0x00020000u;
inline constexpr vmk::u32 k_sb_cast_force_draw = 0x00040000u;
inline constexpr vmk::u32 k_sb_cast_rot_offset = 0x00080000u;
inline constexpr vmk::u32 k_sb_cast_scale_factor = 0x00100000u;
inline constexpr vmk::u32 k_sb_cast_pos_offset = 0x00200000u;
inline constexpr vmk::u32 k_sb_cast_colour_mul = 0x00400000u;
inline constexpr vmk::u32 k_sb_cast_text_written = 0x00800000u;
inline constexpr vmk::u32 k_sb_cast_shift_left = 0x20000000u;
inline constexpr vmk::u32 k_sb_cast_shift_right = 0x40000000u;
inline constexpr vmk::u32 k_sb_cast_stretch_x = 0x80000000u;

// Binding flags.
inline constexpr vmk::u32 k_sb_bind_full_state = 1;
inline constexpr vmk::u32 k_sb_bind_position_once = 2;
inline constexpr vmk::u32 k_sb_bind_size_once = 4;
inline constexpr vmk::u32 k_sb_bind_text_once = 8;

// One node of a layer's cast tree.
struct CSbCast {
    vmk::u32 flags = 0;
    vmk::u8 stretch = 0;
    vmk::u32 bind_flags = 0;
    const SbbClass* klass = nullptr;
    CSbLayer* layer = nullptr;
    const SbbCast* record = nullptr;
    float frozen_time = 0.0f;
    void* bind_position = nullptr;  // float[2], or a CSbDrawState with the full-state bit
    float* bind_size = nullptr;     // float[2]
    SbTextStyle* bind_text = nullptr;
    vmk::u32 texture = 0;  // replacement texture handle, 0 none
    vmk::s32 pattern_frame = -1;
    float anchors[9][3] = {};  // nine-slice cell centres of the last draw
    // Keep cache: one bit per value below.
    vmk::u32 cache_bits = 0;
    float cx = 0, cy = 0, csx = 0, csy = 0, cw = 0, ch = 0;
    vmk::u32 ccorner[4] = {};
    vmk::u32 ccolour = 0, ccolour2 = 0, cflags = 0;
    float crect[4] = {0, 0, 1, 1};
    vmk::s32 ctexture = 0;
    vmk::s32 cangle = 0;          // rotation of the last evaluation (16-bit units)
    vmk::u16 keyed_mask = 0;      // bit i: track i of the current block is keyed
    vmk::u8 primed = 0;           // 1: an update pass ran in this animation, 2: a draw pass
    vmk::u16 ascending_mask = 0;  // bit i: track i's key times ascend
    vmk::u8 key_hint[k_sbb_track_count] = {};  // last key found per track
    float offset[3] = {};
    vmk::s32 rot_offset[3] = {};
    float scale_factor[3] = {1, 1, 1};
    vmk::u32 colour_mul = 0xFFFFFFFFu;
    const SbbTrackBlock* tracks = nullptr;
    CSbCast* child = nullptr;
    CSbCast* sibling = nullptr;

    vmk::u16 Id() const { return static_cast<vmk::u16>(record->id); }
};

// Draw record (128 bytes) queued by a layer and submitted after its update.
static_assert(sizeof(CSbCast) <= k_sb_cast_bytes, "a cast fills one pool block");

struct SbDrawRecord {
    vmk::u32 kind;  // 1 sprite
    vmk::u32 unused[3];
    float corner[4][4];  // x, y, z, w: top-left, bottom-left, bottom-right, top-right
    vmk::u32 colour[4];
    vmk::u32 colour2;
    vmk::u16 priority;
    vmk::u16 cast_flags;
    vmk::u32 texture;  // handle, 0 none
    float rect[4];     // left, top, right, bottom
    vmk::u32 counter;
};
static_assert(sizeof(SbDrawRecord) == 128);

// The display values the casts use: pillarboxed, the wide-screen offset W in
// virtual pixels ((aspect x 360 - 640), 0 at 16:9 or narrower) and the
// display aspect. 16:9 with W = 0 until set.
struct SbDisplay {
    bool pillarboxed = false;
    float wide_offset = 0.0f;
    float aspect = 16.0f / 9.0f;
    vmk::u32 text_language = 0;  // 2: text sizes x 0.9
};

namespace sb {
SbDisplay& display();
// The state stack: the slots' 32 entries once created, the player's own
// block before that.
CSbDrawState* state_stack();
// Multiplies two colour words per channel (a x b / 255, rounded).
vmk::u32 colour_mul(vmk::u32 a, vmk::u32 b);
}  // namespace sb

// ---- tracks ----

// `hint` (optional, only for tracks whose key times ascend) remembers the
// key found last and is tried first.
float sb_track_float(const SbbTrack& track, float t, bool wrap, bool* keep,
                     vmk::u8* hint = nullptr);
vmk::u32 sb_track_color(const SbbTrack& track, float t, bool wrap, bool* keep,
                        vmk::u8* hint = nullptr);
vmk::s32 sb_track_int(const SbbTrack& track, float t, bool wrap, bool* keep);
// The pattern track: texture handle (-1 becomes 0) and rectangle.
vmk::s32 sb_track_pattern(const SbbTrack& track, float t, bool wrap, const CSbSlot& slot,
                          float* rect, bool* keep);
// The float formula of the segment holding t, at its own start and at the
// next key's time (the track's length for the last key).
void sb_track_segment_ends(const SbbTrack& track, float t, bool wrap, float* start, float* end);

// ---- trees ----

// Builds the tree of `klass` for animation 0 from the cast pool, counted for
// `slot`; null when the root cannot be taken.
CSbCast* sb_build_tree(const SbbClass& klass, CSbLayer* layer, vmk::s32 slot);
// Returns every cast of the tree to the pool (counted for `slot`).
void sb_free_tree(CSbCast* root, vmk::s32 slot);
// Points every cast of the tree at animation `anim`'s track blocks.
void sb_point_tree(CSbCast* root, vmk::u32 anim);
// The cast with id `id` (pre-order search that skips subtrees), or null.
CSbCast* sb_find_cast(CSbCast* root, vmk::u32 id);
