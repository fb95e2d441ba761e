// The motion camera playing a keyframe path resource (the path it plays, the
// key rate, and resources or indices that hold nothing to play) or an
// animation clip.
#include "src/camera/camera_motion_path.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "engine/core/hashed_name.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_motion.h"
#include "engine/gs/gs_path.h"
#include "engine/gs/gs_system.h"
#include "tests/src/camera/camera_fixture.h"
#include "tools/fixtures/cmtp_writer.h"
#include "tools/fixtures/gsgt_writer.h"

namespace {

using camera_test::expect_vec_near;
using vmk::u32;
using vmk::vec4;

// Two look-at paths; path 1 runs its eye from x = 0 to 2 to 4 at height 1,
// looking 5 units down +z.
std::vector<vmk::u8> two_paths() {
    fixtures::cmtp_plan plan;
    plan.paths.push_back({1, vmk::k_cmtp_look_at, {{{9, 9, 9, 0}, {9, 9, 19, 0}, {}}}, {}});
    std::vector<fixtures::cmtp_key> keys;
    for (float x : {0.0f, 2.0f, 4.0f}) {
        keys.push_back({{x, 1, 0, 0}, {x, 1, 5, 0}, {}});
    }
    plan.paths.push_back({2, vmk::k_cmtp_look_at, keys, {}});
    return fixtures::cmtp_file(plan);
}

// One update at time t with the camera moved 1 along +z.
void play_at(CCameraMotionLB& camera, float t) {
    vec4 offset{0.0f, 0.0f, 1.0f, 0.0f};
    camera.SetEye(offset);
    camera.SetTime(t);
    camera.Update();
}

class MotionPath : public camera_test::camera_fixture {
protected:
    void SetUp() override {
        camera_fixture::SetUp();
        system_ = std::make_unique<vmk::cgs_system>();
        previous_system_ = vmk::g_cgs_system.exchange(system_.get());
        image_ = two_paths();
        resource_ = vmk::gs_path_create(image_.data(), image_.size(), vmk::HashedName{});
        ASSERT_NE(resource_, nullptr);
    }
    void TearDown() override {
        if (resource_ != nullptr) {
            EXPECT_EQ(vmk::gs_path_release(resource_), 0);  // no reference left behind
        }
        vmk::g_cgs_system.store(previous_system_);
        camera_fixture::TearDown();
    }

    std::vector<vmk::u8> image_;
    vmk::gs_path* resource_ = nullptr;

private:
    std::unique_ptr<vmk::cgs_system> system_;
    vmk::cgs_system* previous_system_ = nullptr;
};

TEST_F(MotionPath, TheMotionCameraPlaysAResourcePathAtItsKeyRate) {
    camera::keyframe_motion_path path(resource_, 1, 30.0f);
    EXPECT_EQ(path.key_count(), 3u);
    CCameraMotionLB camera;
    camera.SetFovDegrees(40.0f);
    camera.LoadPath(&path);
    EXPECT_EQ(camera.end_time, 2.0f);
    play_at(camera, 0.5f);
    expect_vec_near(camera.eye, {1, 1, 1, 0}, 1e-5f, "eye");
    expect_vec_near(camera.target, {1, 1, 6, 0}, 1e-5f, "target");
    expect_vec_near(camera.up, {0, 1, 0, 0}, 1e-5f, "up");
    EXPECT_NEAR(camera.GetFovDegrees(), 40.0f, 1e-4f);  // the keys carry no lens
    EXPECT_FLOAT_EQ(camera.time, 1.0f);                 // 30 keys a second at 60 frames

    // A rate that is not a positive number plays one key a frame.
    for (float rate : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(camera::keyframe_motion_path(resource_, 1, rate).key_rate(),
                  camera::k_default_key_rate);
    }
}

TEST_F(MotionPath, NothingToPlayLeavesTheCameraWhereItIs) {
    const vec4 eye{7, 8, 9, 0};
    std::unique_ptr<vmk::u8[]> bad(new vmk::u8[image_.size()]());  // no magic
    vmk::gs_path* refused = vmk::gs_path_create(bad.get(), image_.size(), vmk::HashedName{});
    EXPECT_EQ(refused, nullptr);
    const camera::keyframe_motion_path past_count(resource_, 2);
    const camera::keyframe_motion_path far_past(resource_, 0xFFFFFFFFu);
    const camera::keyframe_motion_path none(refused, 0);
    for (const camera::keyframe_motion_path* path : {&past_count, &far_past, &none}) {
        EXPECT_EQ(path->key_count(), 0u);
        vec4 e = eye;
        vec4 t = eye;
        vec4 u = eye;
        float fov = 0.25f;
        path->sample(0.5f, &e, &t, &u, &fov);
        expect_vec_near(e, eye, 0, "untouched");
        CCameraMotionLB camera;
        camera.eye = eye;
        camera.LoadPath(path);
        EXPECT_EQ(camera.end_time, 0.0f);
        camera.Update();
        expect_vec_near(camera.eye, eye, 0, "camera eye");
    }
}

// A clip of 10 frames: row 1 moves the eye from (0, 1, 0) to (10, 1, 0), row
// 2 holds the target at (0, 1, 5).
vmk::gs_motion* eye_clip() {
    using fixtures::gsgt_floats;
    const vmk::u32 translation = vmk::gmt_type(1, 0);
    fixtures::gsgt_file file;
    file.motions.push_back({0,
                            10,
                            0,
                            "camera",
                            {{"root", {}},
                             {"eye", {gsgt_floats(translation, 6, {0, 10}, {0, 1, 0, 10, 1, 0})}},
                             {"target", {gsgt_floats(translation, 6, {0}, {0, 1, 5})}}}});
    std::vector<vmk::u8> block = fixtures::write_gsgt(file);
    if (vmk::gs_gmt_relocate(block.data(), static_cast<u32>(block.size()), "camera clip") < 0) {
        return nullptr;
    }
    return vmk::gs_motion_create(block.data(), block.size(), 0);
}

TEST_F(MotionPath, AClipMovesEyeAndTargetByItsRowsUntilItsLength) {
    vmk::gs_motion* clip = eye_clip();
    ASSERT_NE(clip, nullptr);
    {
        CCameraMotionLB camera;
        camera.LoadClip(clip);
        EXPECT_EQ(clip->refs.load(), 2);  // the camera holds its own
        EXPECT_EQ(camera.end_time, 10.0f);
        camera.SetHeading(0x4000);  // a clip is not turned
        play_at(camera, 2.5f);
        expect_vec_near(camera.eye, {2.5f, 1, 1, 0}, 1e-5f, "eye");
        expect_vec_near(camera.target, {0, 1, 6, 0}, 1e-5f, "target");
        EXPECT_FLOAT_EQ(camera.time, 3.5f);  // a frame a frame
        camera.pause = 1;
        camera.Update();
        EXPECT_FLOAT_EQ(camera.time, 3.5f);
        // At its length the clip stops and the camera holds.
        camera.pause = 0;
        camera.SetTime(10.0f);
        const vec4 held = camera.eye;
        camera.Update();
        expect_vec_near(camera.eye, held, 0, "held");
        // A path loaded after it lets the clip go.
        camera::keyframe_motion_path path(resource_, 1);
        camera.LoadPath(&path);
        EXPECT_EQ(camera.clip, nullptr);
        EXPECT_EQ(clip->refs.load(), 1);
        camera.LoadClip(clip);
    }
    EXPECT_EQ(clip->refs.load(), 1);  // the camera let it go when it went
    vmk::gs_resource_release(clip);
}

}  // namespace
