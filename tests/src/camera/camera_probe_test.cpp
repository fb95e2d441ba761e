#include "src/camera/camera_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "tests/src/util/collision_worlds.h"

namespace camera {
namespace {

constexpr u32 k_eye = 32;

float distance_to_plane(const vec4& p, const vec4& a, const vec4& normal) {
    return (p.x - a.x) * normal.x + (p.y - a.y) * normal.y + (p.z - a.z) * normal.z;
}

// A quad node that notes the radius of every sphere it is asked to gather
// for, so that a test can follow the push-out's restarts.
class radius_log_quad final : public vmk::ct_node_primitive {
public:
    static radius_log_quad* make(const vmk::ct_quadrangle& q, std::vector<float>* log) {
        void* memory = vmk::ct_allocate(sizeof(radius_log_quad), alignof(radius_log_quad));
        auto* node = new (memory) radius_log_quad;
        vmk::ct_shape_quadrangle::init(node->shape_, q, 0, 0xFFFF, 0);
        node->adopt(0xFFFF);
        node->log_ = log;
        return node;
    }
    vmk::ct_node* destroy(u32 flags) override { return vmk::ct_node_destroy_as(this, flags); }
    s32 collect_sphere(vmk::ct_contact_list& l, const vmk::ct_sphere& v, u32 cat) override {
        log_->push_back(v.centre.w);
        return ct_node_primitive::collect_sphere(l, v, cat);
    }

private:
    std::vector<float>* log_ = nullptr;
};

class CameraProbe : public util_test::CollisionWorlds {
protected:
    // A wall from (x0, z0) to (x1, z1) whose radius queries are logged.
    void logged_wall(float x0, float z0, float x1, float z1, std::vector<float>* log) {
        node(0, radius_log_quad::make(ct_test::quadrangle({x0, -10, z0, 0}, {x1, -10, z1, 0},
                                                          {x1, 10, z1, 0}, {x0, 10, z0, 0}),
                                      log));
    }
    // A corridor along z, 4 units wide, closed at z = +-2.5 when `closed`.
    void corridor(bool closed) {
        wall(0, 2, -20, 2, 20, -10, 10, k_eye);    // x = 2, facing -x
        wall(0, -2, 20, -2, -20, -10, 10, k_eye);  // x = -2, facing +x
        if (closed) {
            wall(0, -2, 2.5f, 2, 2.5f, -10, 10, k_eye);    // facing -z
            wall(0, 2, -2.5f, -2, -2.5f, -10, 10, k_eye);  // facing +z
        }
        build();
    }
};

TEST_F(CameraProbe, AFreeSphereComesBackUnchanged) {
    wall(0, 1, 5, -1, 5);
    build();
    EXPECT_EQ(push_out_sphere({0, 1, 0, 0.5f}, 0xFFFF), (vec4{0, 1, 0, 0}));
    // Outside the mask, the wall is not there.
    EXPECT_EQ(push_out_sphere({0, 0, 4.8f, 0.5f}, 0x10000), (vec4{0, 0, 4.8f, 0}));
    // One wall: pushed out to the radius along its normal.
    const vec4 out = push_out_sphere({0, 0, 4.8f, 0.5f}, 0xFFFF);
    EXPECT_NEAR(out.z, 4.5f, 1e-3f);
    EXPECT_NEAR(out.x, 0.0f, 1e-5f);
}

TEST_F(CameraProbe, AWedgedSphereShrinksInHundredthsDownTo045) {
    struct row {
        const char* name;
        float half_angle_deg;
        u32 rounds;
    };
    const row rows[] = {
        // Walls 40 degrees apart: the pushes oppose by 140 degrees.
        {"walls below 45 degrees", 20.0f, 13},
        // 60 degrees apart: they oppose by 120 degrees, no restart.
        {"walls at 60 degrees", 30.0f, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        const float a = r.half_angle_deg * 3.14159265f / 180.0f;
        const float s = std::sin(a), c = std::cos(a);
        std::vector<float> radii;
        logged_wall(-5 * s, 5 * c, 0, 0, &radii);  // left arm, facing (c, 0, s)
        wall(0, 0, 0, 5 * s, 5 * c);               // right arm, facing (-c, 0, s)
        build();
        // 0.3 from each arm, well inside the V.
        const vec4 centre{0, 0, 0.3f / s, 0};
        const vec4 out = push_out_sphere({centre.x, centre.y, centre.z, 0.575f}, 0xFFFF);
        ASSERT_EQ(radii.size(), r.rounds);
        for (u32 i = 0; i < radii.size(); ++i) {
            EXPECT_NEAR(radii[i], 0.575f - 0.01f * static_cast<float>(i), 1e-5f) << i;
        }
        EXPECT_GT(radii.back(), 0.45f);
        EXPECT_EQ(out.w, 0.0f);
        EXPECT_GT(out.z, centre.z);  // out of the V's point
        // The nearer arm pushed the sphere out by the last radius; the other
        // only slides it along that push.
        const float left = distance_to_plane(out, {0, 0, 0, 0}, {c, 0, s, 0});
        const float right = distance_to_plane(out, {0, 0, 0, 0}, {-c, 0, s, 0});
        EXPECT_NEAR(std::max(left, right), radii.back(), 1e-3f);
    }
}

TEST_F(CameraProbe, SphereCastHitsOrReportsTheEndAndFraction10) {
    wall(0, 1, 5, -1, 5);  // facing -z
    build();
    vec4 normal{9, 9, 9, 9};
    vec4 fraction;
    const vec4 miss = sphere_cast(&normal, &fraction, {0, 0, 0, 1}, {0, 0, 3, 1}, 0.5f, 0xFFFF);
    EXPECT_EQ(miss, (vec4{0, 0, 3, 1}));
    EXPECT_EQ(normal, vec4{});
    EXPECT_EQ(fraction, vec4::splat(10.0f));

    const vec4 hit = sphere_cast(&normal, &fraction, {0, 0, 0, 1}, {0, 0, 10, 1}, 0.5f, 0xFFFF);
    EXPECT_NEAR(hit.z, 4.5f, 1e-3f);
    EXPECT_NEAR(normal.z, -1.0f, 1e-6f);
    EXPECT_NEAR(fraction.x, 0.45f, 1e-3f);
    EXPECT_EQ(fraction.x, fraction.w);
    // Without a fraction out.
    EXPECT_NEAR(sphere_cast(&normal, nullptr, {0, 0, 0, 1}, {0, 0, 10, 1}, 0.5f, 0xFFFF).z, 4.5f,
                1e-3f);
}

TEST_F(CameraProbe, SweepFindsTheFirstWallAndKeepsANearerHit) {
    wall(0, 1, 2, -1, 2);  // z = 2, facing -z
    wall(0, 1, 4, -1, 4);  // z = 4
    build();
    sweep_result r;
    sweep_segment({-0.5f, 0, 0, 0}, {0.5f, 0, 0, 0}, {0, 0, 3, 0}, 0xFFFF, &r);
    ASSERT_EQ(r.hit, 1);
    EXPECT_NEAR(r.fraction.x, 2.0f / 3.0f, 1e-5f);
    EXPECT_EQ(r.fraction.x, r.fraction.z);
    EXPECT_NEAR(r.point.z, 2.0f, 1e-5f);
    EXPECT_NEAR(r.normal.z, -1.0f, 1e-6f);
    // A later sweep replaces it only with a smaller fraction.
    sweep_segment({-0.5f, 0, -0.5f, 0}, {0.5f, 0, -0.5f, 0}, {0, 0, 3, 0}, 0xFFFF, &r);
    EXPECT_NEAR(r.fraction.x, 2.0f / 3.0f, 1e-5f);  // 0.83 of that sweep
    sweep_segment({-0.5f, 0, 3, 0}, {0.5f, 0, 3, 0}, {0, 0, 3, 0}, 0xFFFF, &r);
    EXPECT_NEAR(r.fraction.x, 1.0f / 3.0f, 1e-5f);  // the wall at z = 4
    EXPECT_NEAR(r.point.z, 4.0f, 1e-5f);
    sweep_segment({-3, 0, 1.9f, 0}, {3, 0, 2.1f, 0}, {0, 0, 3, 0}, 0xFFFF, &r);
    EXPECT_EQ(r.fraction.x, 0.0f);  // the segment cuts the wall already
    // Nothing in reach.
    sweep_result none;
    sweep_segment({-0.5f, 0, 0, 0}, {0.5f, 0, 0, 0}, {0, 0, 1, 0}, 0xFFFF, &none);
    EXPECT_EQ(none.hit, 0);
    EXPECT_EQ(none.fraction, vec4::splat(1.0f));
    // A segment without length sweeps no area.
    sweep_segment({0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 3, 0}, 0xFFFF, &none);
    EXPECT_EQ(none.hit, 0);
    // A quad lying in the swept plane: met where the area first covers it.
    TearDown();
    SetUp();
    quad(0, {-1, 0, 1, 0}, {1, 0, 1, 0}, {1, 0, 2, 0}, {-1, 0, 2, 0});
    build();
    sweep_result flat;
    sweep_segment({-0.5f, 0, 0, 0}, {0.5f, 0, 0, 0}, {0, 0, 3, 0}, 0xFFFF, &flat);
    ASSERT_EQ(flat.hit, 1);
    EXPECT_NEAR(flat.fraction.x, 1.0f / 3.0f, 1e-5f);
}

TEST_F(CameraProbe, EnclosedInAClosedCorridorNotInAnOpenStreet) {
    corridor(true);
    EXPECT_TRUE(is_enclosed({0, 0, 0, 1}));
    EXPECT_FALSE(is_enclosed({0, 0, 15, 1}));  // past the end walls
    TearDown();
    SetUp();
    corridor(false);
    EXPECT_FALSE(is_enclosed({0, 0, 0, 1}));
    // The walls block the eye only: cameras' other masks do not see them.
    TearDown();
    SetUp();
    wall(0, 2, -20, 2, 20, -10, 10, 4);
    wall(0, -2, 20, -2, -20, -10, 10, 4);
    wall(0, -2, 2.5f, 2, 2.5f, -10, 10, 4);
    wall(0, 2, -2.5f, -2, -2.5f, -10, 10, 4);
    build();
    EXPECT_FALSE(is_enclosed({0, 0, 0, 1}));
}

TEST_F(CameraProbe, EyeMotionStopsAtAWallAndJumpsOnACut) {
    wall(0, 5, 5, -5, 5, -10, 10, k_eye);  // z = 5, facing -z
    build();
    const vec4 target{0, 0, -10, 1};
    // Through the wall: the correction brings the eye back in front of it.
    const vec4 previous{0, 0, 0, 1};
    const vec4 next{0, 0, 8, 1};
    const vec4 fix = clamp_eye_motion(target, previous, next);
    EXPECT_EQ(fix.w, 0.0f);
    EXPECT_LT(next.z - 0.2f + fix.z, 5.0f - 0.19f);
    // In the open the eye only keeps the 0.2 step toward the target.
    const vec4 free_fix = clamp_eye_motion(target, previous, {0, 0, 2, 1});
    EXPECT_NEAR(free_fix.z, 0.0f, 1e-4f);
    // A cut of more than 100 units gives zero.
    EXPECT_EQ(clamp_eye_motion(target, {0, 0, -200, 1}, next), vec4{});
    // The same eye twice gives zero.
    EXPECT_EQ(clamp_eye_motion(target, next, next), vec4{});
}

TEST_F(CameraProbe, SegmentBlockedLooksBothWaysForItsCategoryBit) {
    wall(0, 1, 5, -1, 5, -1, 1, 1u << 5);  // faces -z: seen from the start only
    build();
    const vec4 p{0, 0, 0, 1}, q{0, 0, 10, 1};
    EXPECT_TRUE(segment_blocked(p, q, 5));
    EXPECT_TRUE(segment_blocked(q, p, 5));  // its back: found by the reverse ray
    EXPECT_FALSE(segment_blocked(p, q, 2));
    EXPECT_FALSE(segment_blocked(p, {0, 0, 4, 1}, 5));
    EXPECT_FALSE(segment_blocked(p, q, 32));
    EXPECT_FALSE(segment_blocked(p, q, -1));
}

TEST_F(CameraProbe, FullContactListsAreCutNotOverrun) {
    // 100 walls on top of one another, more than either list holds.
    for (int i = 0; i < 100; ++i) {
        wall(0, 1, 2 + 0.001f * static_cast<float>(i), -1, 2 + 0.001f * static_cast<float>(i));
    }
    build();
    const vec4 out = push_out_sphere({0, 0, 1.8f, 0.5f}, 0xFFFF);
    EXPECT_LT(out.z, 1.6f);
    sweep_result r;
    sweep_segment({-0.5f, 0, 0, 0}, {0.5f, 0, 0, 0}, {0, 0, 3, 0}, 0xFFFF, &r);
    EXPECT_EQ(r.hit, 1);
    EXPECT_GE(r.fraction.x, 2.0f / 3.0f - 1e-5f);
}

TEST_F(CameraProbe, NoWorldFindsNothing) {
    EXPECT_EQ(push_out_sphere({1, 2, 3, 0.5f}, 0xFFFF), (vec4{1, 2, 3, 0}));
    vec4 normal;
    EXPECT_EQ(sphere_cast(&normal, nullptr, {0, 0, 0, 1}, {0, 0, 3, 1}, 0.5f, 0xFFFF),
              (vec4{0, 0, 3, 1}));
    sweep_result r;
    sweep_segment({-1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 3, 0}, 0xFFFF, &r);
    EXPECT_EQ(r.hit, 0);
    EXPECT_FALSE(is_enclosed({0, 0, 0, 1}));
    EXPECT_FALSE(segment_blocked({0, 0, 0, 1}, {0, 0, 5, 1}, 5));
}

}  // namespace
}  // namespace camera
