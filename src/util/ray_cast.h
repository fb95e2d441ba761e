// Segment casts through the collision worlds: from this point to that one,
// what is hit first? Each cast builds the collision library's ray record from
// the two points, runs the nearest-hit query and answers the hit point with
// its distance along the segment in w, or the end point unchanged when nothing
// is hit, so that the answer is the reachable position either way.
//
// Worlds are those of the collision service (physics::seam().collision_world);
// a world that is missing counts as a miss. The category mask goes to the
// query unchanged: only nodes sharing a bit with it take part. Points are
// four floats with equal w (0 or 1).
//
// The casts keep no state: they may run on several phase workers at once as
// far as the queries may (a world query holds the world's reader lock). Flag
// and record pointers may be null.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/ct/ct_shape.h"

namespace vmk {
class ct_node;
}  // namespace vmk

namespace util {

using vmk::s32;
using vmk::vec4;

// The ray from start to end: start as given; direction (end - start) times
// the reciprocal length (refined estimate), each lane that is not finite
// (a segment of length 0) set to 0; end with the length in w.
vmk::ct_ray segment_ray(const vec4& start, const vec4& end);

// The nearest hit of world `world` on the segment. *hit_flag is 1 on a hit,
// else 0; *hit receives the query's record.
vec4 ray_cast(s32* hit_flag, const vec4& start, const vec4& end, s32 mask, vmk::ct_hit* hit,
              s32 world);
// The same over one node (a group's nearest-ray query); null is a miss.
vec4 ray_cast_group(vmk::ct_node* group, s32* hit_flag, const vec4& start, const vec4& end,
                    s32 mask, vmk::ct_hit* hit);
// The node's nearest-ray query with a ready ray record: true on a hit.
bool ray_cast_group_record(vmk::ct_node* group, vmk::ct_hit* hit, const vmk::ct_ray& ray, s32 mask);
// The nearer hit of worlds 0 and 1 (world 1 on equal distances). On a miss
// *hit is left untouched and the end point comes back with *hit_flag 0.
vec4 ray_cast_nearest2(s32* hit_flag, const vec4& start, const vec4& end, s32 mask,
                       vmk::ct_hit* hit);

}  // namespace util
