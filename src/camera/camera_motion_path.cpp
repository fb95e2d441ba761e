#include "src/camera/camera_motion_path.h"

#include <cmath>

#include "engine/gs/gs_path.h"

namespace camera {

namespace {

vec4 direction(const float* v) { return {v[0], v[1], v[2], 0.0f}; }

}  // namespace

keyframe_motion_path::keyframe_motion_path(vmk::gs_path* resource, u32 index, float keys_per_second)
    : resource_(resource),
      index_(index),
      rate_(std::isfinite(keys_per_second) && keys_per_second > 0.0f ? keys_per_second
                                                                     : k_default_key_rate) {
    if (resource_ != nullptr) {
        vmk::gs_path_add_ref(resource_);
    }
}

keyframe_motion_path::~keyframe_motion_path() {
    if (resource_ != nullptr) {
        vmk::gs_path_release(resource_);
    }
}

u32 keyframe_motion_path::key_count() const {
    if (resource_ == nullptr || !vmk::gs_path_is_ready(resource_)) {
        return 0;
    }
    const vmk::gs_path_record* record = vmk::gs_path_at(resource_, index_);
    return record != nullptr ? vmk::gs_path_key_count(*record) : 0;
}

void keyframe_motion_path::sample(float x, vec4* eye, vec4* target, vec4* up, float*) const {
    if (key_count() == 0) {
        return;
    }
    vmk::gs_path_pose pose;
    vmk::gs_path_sample(*vmk::gs_path_at(resource_, index_), &pose, x);
    *eye = direction(pose.eye);
    *target = direction(pose.target);
    *up = direction(pose.up);
}

}  // namespace camera
