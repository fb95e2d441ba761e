// Directional-light shadow fitting over the frame's bound records.
//
// A fit gathers the records of its category mask (engine/gs/gs_frustum.h),
// takes them into the calling thread's camera view space (world x view of
// its render context) and fits the light matrices around them: a light-space
// perspective warp when the light is not along the view axis, else an
// orthographic fit. Casters define the near side (depth 0), receivers the
// covered area and the far side (depth 1). Every registered record of the
// mask is both.
//
// A fit that finds nothing of its mask, near >= far, or records that span no
// area across the light (a point, or a flat set seen edge-on), answers 0 and
// leaves the matrices as they were. The lists grow from the graphics allocator and
// keep their storage until `clear`; a list that cannot grow keeps what it
// holds and the rest of the records are left out of the fit.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/gs/gs_frustum.h"

namespace vmk {

struct gs_record_list {
    gs_bound_record** items = nullptr;
    u32 count = 0;
    u32 capacity = 0;
};

struct alignas(128) cgs_shadow_fit {
    mat4 light_view;             // world -> light view; identity after a perspective fit
    mat4 light_projection;       // after a perspective fit the whole world -> clip
    mat4 light_view_projection;  // the product of the two
    vec4 near_value;
    vec4 far_value;
    vec4 effective_near;
    vec4 effective_far;
    vec4 light_dir;
    gs_record_list casters;
    gs_record_list receivers;

    void init();
    void clear();
    void set_light_dir(const vec4& direction);
    void set_depth_range(float near_value, float far_value);
    bool collect(u32 mask);
    u32 fit(u32 mask);
    u32 fit_ortho(u32 mask);
    void caster_bounds(gs_box* out) const;
    void receiver_bounds(gs_box* out) const;
    void receiver_bounds_projected(gs_box* out, const mat4& m) const;
};

cgs_shadow_fit* gs_shadow_fit_create();
void gs_shadow_fit_destroy(cgs_shadow_fit* fit);

// Quaternion helpers of the fit: the rotation a then b, and v rotated by q
// (the same rotation as the row-vector matrix of engine/core/quat.h).
vec4 gs_quat_then(const vec4& a, const vec4& b);
vec4 gs_quat_rotate(const vec4& q, const vec4& v);

}  // namespace vmk
