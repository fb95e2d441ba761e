#include "src/util/ray_cast.h"

#include <cmath>

#include "engine/ct/ct_node.h"
#include "engine/ct/ct_world.h"
#include "src/math/camera_math.h"
#include "src/phys_app/physics_service.h"

namespace util {
namespace {

inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

vmk::ct_world* world_at(s32 index) {
    return index < 0 ? nullptr : physics::seam().collision_world(static_cast<vmk::u32>(index));
}

// A world's nearest hit into `hit`; a missing world is a miss.
bool query(vmk::ct_hit& hit, s32 world, const vmk::ct_ray& ray, s32 mask) {
    vmk::ct_world* w = world_at(world);
    if (w == nullptr) {
        hit.clear();
        return false;
    }
    return w->raycast(hit, ray, static_cast<vmk::u32>(mask));
}

}  // namespace

vmk::ct_ray segment_ray(const vec4& start, const vec4& end) {
    const vec4 d = end - start;
    const float length_sq = d.x * d.x + d.y * d.y + d.z * d.z;
    const float r = camera::rsqrt_refined(length_sq);
    vmk::ct_ray ray;
    ray.p0 = start;
    ray.axis = {finite_or_zero(d.x * r), finite_or_zero(d.y * r), finite_or_zero(d.z * r),
                finite_or_zero(d.w * r)};
    ray.p1 = {end.x, end.y, end.z, std::sqrt(length_sq)};
    return ray;
}

vec4 ray_cast(s32* hit_flag, const vec4& start, const vec4& end, s32 mask, vmk::ct_hit* hit,
              s32 world) {
    const vmk::ct_ray ray = segment_ray(start, end);
    vmk::ct_hit local;
    vmk::ct_hit& record = hit != nullptr ? *hit : local;
    const bool found = query(record, world, ray, mask);
    if (hit_flag != nullptr) {
        *hit_flag = found ? 1 : 0;
    }
    return found ? record.result : end;
}

vec4 ray_cast_group(vmk::ct_node* group, s32* hit_flag, const vec4& start, const vec4& end,
                    s32 mask, vmk::ct_hit* hit) {
    const vmk::ct_ray ray = segment_ray(start, end);
    vmk::ct_hit local;
    vmk::ct_hit& record = hit != nullptr ? *hit : local;
    const bool found = ray_cast_group_record(group, &record, ray, mask);
    if (hit_flag != nullptr) {
        *hit_flag = found ? 1 : 0;
    }
    return found ? record.result : end;
}

bool ray_cast_group_record(vmk::ct_node* group, vmk::ct_hit* hit, const vmk::ct_ray& ray,
                           s32 mask) {
    vmk::ct_hit local;
    vmk::ct_hit& record = hit != nullptr ? *hit : local;
    if (group == nullptr) {
        record.clear();
        return false;
    }
    return group->nearest_ray(record, ray, static_cast<vmk::u32>(mask));
}

vec4 ray_cast_nearest2(s32* hit_flag, const vec4& start, const vec4& end, s32 mask,
                       vmk::ct_hit* hit) {
    if (hit_flag != nullptr) {
        *hit_flag = 0;
    }
    vmk::ct_hit a;
    vmk::ct_hit b;
    const bool hit_a = query(a, 0, segment_ray(start, end), mask);
    const bool hit_b = query(b, 1, segment_ray(start, end), mask);
    const vmk::ct_hit* chosen = nullptr;
    if (hit_a && hit_b) {
        chosen = b.result.w > a.result.w ? &a : &b;
    } else if (hit_a) {
        chosen = &a;
    } else if (hit_b) {
        chosen = &b;
    } else {
        return end;
    }
    if (hit != nullptr) {
        *hit = *chosen;
    }
    if (hit_flag != nullptr) {
        *hit_flag = 1;
    }
    return chosen->result;
}

}  // namespace util
