// Keyed curve set: a small position-independent block of curves, each named
// by a 32-bit key and made of (time, value) points in ascending time. It
// carries the lip data of a voice; the voice lip sync evaluates its curves by
// key (channel) and time.
//
// Block layout (32-bit words, offsets from the start of the block, 0 = none):
//   0x05 byte order (non-zero: big-endian), 0x14 curve count n, 0x18 offset
//   of n curve offsets, 0x1C float lead time. A curve is a 16-byte head
//   {key, point count m, offset of the points, unused} and m points of
//   {float time, float value}.
//
// The set takes its own copy of the block, so the caller may free its bytes
// at once. Building checks everything it reads against the copy: the header
// fits, the offset array and every curve head and point array lie inside the
// block, every time and value is finite and the times never go down. A block
// that fails any check builds an empty set (every value 0) and writes one
// refusal line naming the check. Equal times are allowed: evaluating at such
// a step gives the later point's value, and a zero-length interval next to a
// point flattens that point's tangent instead of dividing by zero.
//
// Evaluation: a cubic Bezier between the two points around the time, with
// tangents shaped from the neighbours and flattened near 0 and 1; before the
// first point the first value, after the last the last value; always clamped
// to [0, 1]. Tangents are worked out once when the set is built.
//
// Threads: a built set is only read; reads are safe from any thread.
#pragma once

#include <vector>

#include "engine/core/types.h"
#include "engine/file/refusal.h"

namespace snd {

inline constexpr const char* k_curve_set_what = "sound: curve set";
inline constexpr vmk::u32 k_curve_header_bytes = 0x20;
inline constexpr vmk::u32 k_curve_head_bytes = 16;
inline constexpr vmk::u32 k_curve_point_bytes = 8;

struct curve_point {
    float time;
    float value;
    float tangent;  // worked out at build time
};

// The value of a curve of `count` points (ascending, non-decreasing times) at
// time `x`, clamped to [0, 1]; 0 without points.
float curve_value(const curve_point* points, vmk::u32 count, float x);
// Fills every point's tangent from its neighbours.
void curve_tangents(curve_point* points, vmk::u32 count);

class curve_set {
public:
    // Copies `size` bytes from `bytes` and reads them; `swap_allowed` lets a
    // block marked big-endian be read as such (otherwise it is read in native
    // order). `name` names the source in a refusal line (null: the block).
    curve_set(const void* bytes, vmk::u32 size, bool swap_allowed, const char* name = nullptr);
    virtual ~curve_set() = default;
    curve_set(const curve_set&) = delete;
    curve_set& operator=(const curve_set&) = delete;

    // Whether the block passed every check (an empty set otherwise).
    bool valid() const { return !why_; }
    const vmk::refusal& why() const { return why_; }
    // The copy of the block and its size.
    const vmk::u8* block() const { return copy_.data(); }
    vmk::u32 size() const { return static_cast<vmk::u32>(copy_.size()); }

    vmk::u32 curve_count() const { return static_cast<vmk::u32>(curves_.size()); }
    vmk::u32 key(vmk::u32 curve) const;  // 0 out of range
    vmk::u32 point_count(vmk::u32 curve) const;
    // The time of the curve's last point; 0 without points or out of range.
    float last_time(vmk::u32 curve) const;
    // The float stored at 0x1C (0 for an empty set).
    float lead_time() const { return lead_; }

    // The first curve (set order) with key `k` at time `x`; 0 when none.
    float value(vmk::u32 k, float x) const;
    // The sum of every curve with key 1 to 5 at time `x` (not clamped).
    float vowel_sum(float x) const;

private:
    struct curve {
        vmk::u32 key;
        vmk::u32 first;  // index into points_
        vmk::u32 count;
    };
    bool read(bool big_endian);

    std::vector<vmk::u8> copy_;
    std::vector<curve> curves_;
    std::vector<curve_point> points_;
    float lead_ = 0.0f;
    vmk::refusal why_{};
};

}  // namespace snd
