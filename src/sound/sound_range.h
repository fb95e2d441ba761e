// Sound ranges: the invisible capsules and spheres of a stage that play a
// cue while the player is inside them. A range registers itself with the
// sound source manager (action 185) when it is made and leaves it when it is
// destroyed; the manager runs every registered range's Update once a frame.
// A range made while the manager is not live is never registered, so it
// never plays.
//
// Update, frame by frame:
//   - inside: only in an adventure sequence, a sequence type with attribute
//     25, or on stages 38, 124 and 156, with a player fighter and the range
//     enabled: the squared distance from the player to the play point is
//     below the squared radius.
//   - 0 idle: audible and inside -> resolve the cue, load its cue sheet,
//     state 1. Otherwise the start count returns to 0.
//   - 1 loading: once the load has finished, play the cue (the first play
//     after entering starts at a random place in the cue, later ones at 0),
//     state 2 and one more step at once. A refused play retries next frame.
//   - 2 playing: outside or not audible -> stop (with its fade), state 3.
//     Otherwise the sound follows the listener and the height factor; once
//     it has ended, state 0 (so a cue that does not loop repeats).
//   - 3 stopping: once the handle is gone, release the load, state 0.
//
// Cue words: bit 31 set means a voice-variation cue (low 28 bits), resolved
// for voice kind 256, else 258; otherwise the low 30 bits are the cue id.
//
// Placement data: the capsule and sphere parameter blocks are read by
// `read_capsule_block` / `read_sphere_block`, which check the block's size
// and that every position and the radius are finite (radius not negative);
// a refused block writes one line naming the check and makes no range.
//
// Capacity: the manager's array grows as ranges register (by at least 16).
// Main thread only. Destroying a range stops its sound (when the SE port
// still exists) and releases its cue-sheet load.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace snd {

// A holder of one 32-bit cue id.
struct cue_holder {
    vmk::u32 id = 0;
};

inline constexpr vmk::u32 k_range_voice_cue = 0x80000000u;
inline constexpr int k_range_kind_usen = 256;
inline constexpr int k_range_kind_random = 258;
// Stages on which ranges sound in any sequence.
inline constexpr vmk::s32 k_range_stages[] = {38, 124, 156};
// The camera kind whose listener position stands for the player.
inline constexpr vmk::s32 k_range_listener_camera = 26;

// The volume factor of a world sound at `source`: with a player fighter below
// ground (y < 0) and the source above y = -1, 1 + 0.125 * clamp(y, -8, 0);
// otherwise 1.
float height_factor(const vmk::vec4& source);

// The cue a range plays for its cue word; -1 when a voice cue has no
// variation for either kind.
vmk::s32 range_resolve_cue(vmk::u32 word);

// The point of segment a-b nearest to q: the projection on the line when it
// lies between the ends, else the end nearer to it. `direction` is the unit
// direction a -> b (zero for a = b, which uses (0, 0, 1)), `length` |b - a|.
vmk::vec4 capsule_nearest(const vmk::vec4& a, const vmk::vec4& b, const vmk::vec4& direction,
                          float length, const vmk::vec4& q);

// The placement parameter blocks (little-endian as loaded).
struct capsule_block {
    vmk::vec4 base{};
    vmk::s32 yaw = 0;  // 16-bit angle, 0x4000 a quarter turn
    float radius = 0.0f;
    vmk::u32 cue = 0;
    vmk::vec4 a{};  // relative to the base, unrotated
    vmk::vec4 b{};
};
struct sphere_block {
    vmk::vec4 centre{};
    float radius = 0.0f;
    vmk::u32 word_a = 0;
    vmk::u32 cue = 0;
    vmk::u32 word_b = 0;
};
inline constexpr vmk::u32 k_capsule_block_bytes = 0x3C;
inline constexpr vmk::u32 k_sphere_block_bytes = 0x20;

// Reads a block of `bytes` bytes; false, after one line naming the check and
// `source`, when it is refused.
bool read_capsule_block(const void* block, vmk::u32 bytes, const char* source, capsule_block* out);
bool read_sphere_block(const void* block, vmk::u32 bytes, const char* source, sphere_block* out);

// Option bits of a sphere.
inline constexpr vmk::u32 k_sphere_time0 = 0x1;
inline constexpr vmk::u32 k_sphere_time1 = 0x2;
inline constexpr vmk::u32 k_sphere_time2 = 0x4;
inline constexpr vmk::u32 k_sphere_mode0 = 0x8;
inline constexpr vmk::u32 k_sphere_mode_other = 0x10;
inline constexpr vmk::u32 k_sphere_adventure = 0x20;
inline constexpr vmk::u32 k_sphere_battle = 0x40;

// The sphere's option bits from its two words.
vmk::u32 sphere_options(vmk::u32 word_a, vmk::u32 word_b);

}  // namespace snd

class SoundRange {
public:
    // Takes the fields' first values and registers with the sound source
    // manager when it is live (taking its state and enabled flags).
    SoundRange(vmk::s32 entity_id, vmk::u32 cue_word);
    // Stops the sound, releases the load and leaves the manager.
    virtual ~SoundRange();
    SoundRange(const SoundRange&) = delete;
    SoundRange& operator=(const SoundRange&) = delete;

    virtual void Update();
    virtual bool audible() { return true; }

    vmk::s32 entity_id;
    snd::cue_holder cue;
    vmk::s32 resolved_cue = -1;
    vmk::vec4 play_point{};
    int state = 0;  // 0 idle, 1 loading, 2 playing, 3 stopping
    vmk::s32 load_handle = -1;
    vmk::u32 se_handle = 0;
    int enabled = 0;
    int inside = 0;
    float radius = 0.0f;
    float radius_sq = 0.0f;
    int start_count = 0;  // plays started since the player last left

private:
    void step_idle();
    void step_loading();
    void step_playing();
    void step_stopping();
};

class SoundRangeCapsule final : public SoundRange {
public:
    SoundRangeCapsule(vmk::s32 entity_id, const snd::capsule_block& block);
    // Moves the play point to the axis point nearest the player, then runs
    // the range's update.
    void Update() override;

    vmk::vec4 a{};          // w: the radius
    vmk::vec4 direction{};  // unit a -> b, zero when a = b
    vmk::vec4 b{};          // w: |b - a|
};

class SoundRangeSphere final : public SoundRange {
public:
    SoundRangeSphere(vmk::s32 entity_id, const snd::sphere_block& block);
    // By the time of day (0-2, its option bit), the environment mode (0 needs
    // bit 0x8) and the sequence (adventure 0x20, battle 0x40).
    bool audible() override;

    vmk::u32 word = 0;
    vmk::u32 options = 0;
};
