// The motion camera's keyframe path over a loaded path resource: path
// `index` of a "CMTP" resource, played at a key rate its maker gives.
//
// - Holds one reference to the resource from construction to destruction;
//   the resource (and the memory it was made from) outlives the camera that
//   plays it as long as this object does.
// - The path is read only while the resource is ready: before that, after a
//   failed load, for an index past the resource's path count, or for a path
//   with no keys, key_count() answers 0 and sample() leaves its outputs as
//   they were. The resource's loader checked every path's keys against the
//   image, so a ready path samples inside it.
// - Keys carry no lens: sample() leaves the field of view it is given, so a
//   playing camera keeps its own.
// - Main thread (the camera manager's step); sampling takes no lock.
#pragma once

#include "engine/core/types.h"
#include "src/camera/camera_special.h"

namespace vmk {
struct gs_path;
}

namespace camera {

// One key per frame of the 60 Hz game.
inline constexpr float k_default_key_rate = 60.0f;

class keyframe_motion_path final : public motion_path {
public:
    // `resource` may be null (nothing to play). A key rate that is not a
    // positive finite number gives the default.
    keyframe_motion_path(vmk::gs_path* resource, u32 index,
                         float keys_per_second = k_default_key_rate);
    ~keyframe_motion_path() override;
    keyframe_motion_path(const keyframe_motion_path&) = delete;
    keyframe_motion_path& operator=(const keyframe_motion_path&) = delete;

    u32 key_count() const override;
    float key_rate() const override { return rate_; }
    void sample(float x, vec4* eye, vec4* target, vec4* up, float* fov) const override;

private:
    vmk::gs_path* resource_;
    u32 index_;
    float rate_;
};

}  // namespace camera
