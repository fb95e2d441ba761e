#include "src/util/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace util {
namespace {

void expect_vec(const vec4& got, const vec4& want, float tolerance = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
    EXPECT_NEAR(got.w, want.w, tolerance);
}

TEST(UtilQuat, FromToAndFromZ) {
    struct row {
        vec4 from, to, q;
    };
    const float h = k_sqrt_half;
    const row rows[] = {
        {{0, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}},
        {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}},
        {{0, 0, 1, 0}, {0, 0, -1, 0}, {-1, 0, 0, 0}},
        {{0, 0, 1, 0}, {1, 0, 0, 0}, {0, h, 0, h}},
    };
    for (const row& r : rows) {
        vec4 q;
        ASSERT_EQ(quat_from_to(&q, r.from, r.to), &q);
        expect_vec(q, r.q);
        expect_vec(quat_rotate(q, r.from), r.to, 1e-5f);
    }
    // Zero input: no NaN.
    vec4 q;
    quat_from_to(&q, {}, {1, 0, 0, 0});
    EXPECT_FALSE(std::isnan(q.x) || std::isnan(q.w));

    expect_vec(quat_from_z({0, 0, -1, 0}), {0, 1, 0, 0});
    expect_vec(quat_from_z({0, 0, 1, 0}), {0, 0, 0, 1});
    expect_vec(quat_from_z({1, 0, 0, 0}), {0, h, 0, h});
    EXPECT_EQ(quat_z_to_neg_y(), (vec4{h, 0, 0, h}));
    expect_vec(quat_rotate(quat_z_to_neg_y(), {0, 0, 1, 0}), {0, -1, 0, 0});
}

TEST(UtilQuat, ForwardYaw) {
    EXPECT_EQ(forward_yaw16({0, 0, 0, 1}), 0);
    EXPECT_EQ(forward_yaw16({0, 1, 0, 0}), 0x8000);
    EXPECT_NEAR(forward_yaw16({0, k_sqrt_half, 0, k_sqrt_half}), 0x4000, 1);
    EXPECT_NEAR(forward_yaw({0, k_sqrt_half, 0, k_sqrt_half}), 1.5707964f, 1e-5f);
    EXPECT_NEAR(forward_yaw({0, -k_sqrt_half, 0, k_sqrt_half}), -1.5707964f, 1e-5f);
}

TEST(UtilCurves, HermiteEndsAndLineCrossing) {
    const vec4 p0{1, 2, 3, 7}, m0{0, 5, 0, 7}, p1{-4, 0, 2, 7}, m1{1, 1, 1, 7};
    expect_vec(hermite(p0, m0, p1, m1, 0.0f), {1, 2, 3, 0});
    expect_vec(hermite(p0, m0, p1, m1, 1.0f), {-4, 0, 2, 0}, 1e-5f);
    expect_vec(line_intersect_xz({0, 9, 0, 0}, {1, 0, 1, 0}, {4, 9, 0, 0}, {1, 0, -1, 0}),
               {2, 0, 2, 0});
    // Parallel lines: no finite crossing.
    const vec4 none = line_intersect_xz({0, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 1, 0}, {1, 0, 1, 0});
    EXPECT_FALSE(std::isfinite(none.x));
}

TEST(UtilBox, PointsStrictlyInsideAnOrientedBox) {
    // Turned a quarter about y: its local x runs along world -z.
    const oriented_box box{{10, 0, 0, 0}, {2, 1, 0.5f, 0}, {0, k_sqrt_half, 0, k_sqrt_half}};
    expect_vec(world_to_box_local({10, 0, -1, 0}, box), {1, 0, 0, 1}, 1e-5f);
    struct row {
        vec4 point;
        bool inside;
    };
    const row rows[] = {
        {{10, 0, 0, 0}, true},       {{10, 0, -1.9f, 0}, true},
        {{10.4f, 0.9f, 0, 0}, true}, {{10, 0, -2.5f, 0}, false},  // beyond local x
        {{11.9f, 0, 0, 0}, false},  // along world x is local z: half 0.5
        {{10, 1, 0, 0}, false},     // on the top face
    };
    for (const row& r : rows) {
        EXPECT_EQ(point_in_box(r.point, box), r.inside) << r.point.x << "," << r.point.z;
    }
    // An axis-aligned box: a point on a face is not in the box.
    const oriented_box plain{{0, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}};
    EXPECT_FALSE(point_in_box({1, 0, 0, 0}, plain));
    EXPECT_TRUE(point_in_box({0.999f, 0, 0, 0}, plain));
    vmk::mat4 m;
    EXPECT_EQ(transform_from_box(&m, box), &m);
    EXPECT_EQ(m.row[3], (vec4{10, 0, 0, 1}));
}

}  // namespace
}  // namespace util
