// Camera collision probes: questions the cameras ask of the stage's static
// collision (world 0 of the collision service) so that they never look
// through walls: push a sphere out of the geometry, cast a sphere along a
// segment, sweep a segment sideways to the first wall, test whether a point
// is enclosed, and keep the eye from passing through a wall between frames.
//
// Only triangles and quads take part. Category masks: cameras pass 4 for what
// blocks the focus point and side sweeps, 32 for what blocks the eye. Spheres
// are a centre with the radius in w. Without a collision world every probe
// finds nothing.
//
// The probes never change the world and keep no state between calls. Their
// contact lists are the calling thread's own (32 contacts for the push-out,
// 64 for a sweep): any thread may probe, and a query that gathers more is cut
// at the list's end and worked with what it holds. Nothing allocates.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace camera {

using vmk::s32;
using vmk::u32;
using vmk::u8;
using vmk::vec4;

// The outcome of sweep_segment; a fresh result has no hit and fraction 1.
struct sweep_result {
    u8 hit = 0;
    vec4 fraction = vec4::splat(1.0f);  // in every lane
    vec4 point;
    vec4 normal;
};

inline constexpr u32 k_push_out_contacts = 32;
inline constexpr u32 k_sweep_contacts = 64;
// A wedged sphere shrinks by this much per restart, down to the floor.
inline constexpr float k_wedge_shrink = 0.01f;
inline constexpr float k_wedge_floor = 0.45f;

// The sphere's centre moved out of the geometry of `mask`, w = 0. A sphere
// wedged between faces opposing by more than 135 degrees starts again with a
// radius 0.01 smaller while that stays above 0.45.
vec4 push_out_sphere(const vec4& sphere, u32 mask);

// Casts a sphere of `radius` from start to end. On a hit: the centre at the
// hit, *normal the hit normal, *fraction (when given) |hit - start| /
// |end - start| in every lane. Otherwise: end, a zero normal and fraction 10.
vec4 sphere_cast(vec4* normal, vec4* fraction, const vec4& start, const vec4& end, float radius,
                 u32 mask);

// Casts a sphere of radius r / 4 from start to end and pushes a sphere of
// radius r out at the stop point (the hit centre, or end).
vec4 sphere_cast_push_out(const vec4& start, const vec4& end, float r, u32 mask);

// Sweeps the segment p0-p1 along e and records the first triangle or quad it
// touches (the smallest fraction of e; 0 when the segment already cuts one).
// A result holding a hit is replaced only by a nearer one.
void sweep_segment(const vec4& p0, const vec4& p1, const vec4& e, u32 mask, sweep_result* result);

// True when eye-blocking walls (mask 32) lie within 3 units of the point in
// all four horizontal directions.
bool is_enclosed(const vec4& point);

// The offset to add to `new_eye` so that the eye does not pass through
// geometry since `previous_eye`, both first moved 0.2 toward `target`; zero
// after a cut (a jump of more than 100 units) or when the two agree.
vec4 clamp_eye_motion(const vec4& target, const vec4& previous_eye, const vec4& new_eye);

// True when a ray from p to q, or else from q to p, hits a node of category
// 1 << n (both ways, for one-sided geometry). n outside 0-31 blocks nothing.
bool segment_blocked(const vec4& p, const vec4& q, s32 n);

}  // namespace camera
