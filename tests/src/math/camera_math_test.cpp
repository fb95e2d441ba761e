#include "src/math/camera_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/core/angle_table.h"
#include "engine/core/matrix_stack.h"
#include "engine/core/mtx.h"

namespace camera {
namespace {

void expect_vec(const vec4& got, const vec4& want, float tolerance = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
    EXPECT_NEAR(got.w, want.w, tolerance);
}

TEST(CameraRotate, QuarterTurnsDropWAndOnlyTheLow16BitsCount) {
    EXPECT_EQ(rotate_y16({0, 0, 1, 5}, 0x4000), (vec4{1, 0, 0, 0}));
    EXPECT_EQ(rotate_x16({0, 1, 0, 5}, 0x4000), (vec4{0, 0, 1, 0}));
    EXPECT_EQ(rotate_z16({1, 0, 0, 5}, 0x4000), (vec4{0, 1, 0, 0}));
    const vec4 v{0.3f, -2.0f, 1.5f, 1.0f};
    for (s32 a : {0x123, 0x4000, 0x8000, 0xBEEF}) {
        EXPECT_EQ(rotate_y16(v, a + 0x10000), rotate_y16(v, a)) << a;
        EXPECT_EQ(rotate_x16(v, a - 0x30000), rotate_x16(v, a)) << a;
        EXPECT_EQ(rotate_z16(v, a + 0x7FFF0000), rotate_z16(v, a)) << a;
        // About +Y the axis form is the y rotation.
        expect_vec(rotate_about_axis16(v, {0, 1, 0, 0}, a), rotate_y16(v, a));
    }
    expect_vec(rotate_about_axis16({1, 0, 0, 0}, {0, 0, 1, 0}, 0x4000), {0, 1, 0, 0});
}

TEST(CameraRotate, TheMatrixStackTurnsAsRotateY16) {
    vmk::mat4 storage[1];
    vmk::cmm_matrix_stack stack(storage, 1);
    stack.top().row[3] = {4, 5, 6, 1};
    stack.rotate_y(0x1234);
    const vec4 v{0.5f, 2.0f, -3.0f, 0.0f};
    const vec4 moved = vmk::mtx_transform_point(stack.top(), v);
    expect_vec(moved - vec4{4, 5, 6, 1}, rotate_y16(v, 0x1234));
}

TEST(CameraRotate, ByQuatMatchesTheAngleRotationAndKeepsTheTranslation) {
    // Half of 0x2000 (45 degrees) about y: q = (0, sin 22.5, 0, cos 22.5).
    const vec4 q{0, vmk::angle_sin(0x1000), 0, vmk::angle_cos(0x1000)};
    vmk::mat4 t = vmk::mat4::identity();
    t.row[3] = {1, 2, 3, 1};
    vmk::mat4 out;
    ASSERT_EQ(rotate_by_quat(&out, q, t), &out);
    EXPECT_EQ(out.row[3], t.row[3]);
    const vec4 v{1, 0.5f, -2, 0};
    expect_vec(vmk::mtx_transform_point(out, v) - t.row[3], rotate_y16(v, 0x2000), 1e-5f);
    // In place.
    rotate_by_quat(&t, q, t);
    EXPECT_EQ(t, out);
}

TEST(CameraAngles, Acos16ClampsAndFloatToAngleTruncates) {
    struct row {
        float c;
        s32 angle;
    };
    const row acos_rows[] = {{2.0f, 0},
                             {1.0f, 0},
                             {-1.0f, 0x8000},
                             {-7.0f, 0x8000},
                             {0.0f, 0x4000},
                             {std::numeric_limits<float>::quiet_NaN(), 0},
                             {0.70710678f, 0x2000}};
    for (const row& r : acos_rows) {
        EXPECT_NEAR(acos16(r.c), r.angle, 1) << r.c;
    }
    const s32 invalid = static_cast<s32>(0x80000000u);
    const row trunc_rows[] = {
        {1.9f, 1},
        {-1.9f, -1},
        {65535.5f, 65535},
        {-2147483648.0f, invalid},  // the range's own end: truncation gives it too
        {2147483648.0f, invalid},
        {-3e9f, invalid},
        {std::numeric_limits<float>::quiet_NaN(), invalid},
        {std::numeric_limits<float>::infinity(), invalid},
    };
    for (const row& r : trunc_rows) {
        EXPECT_EQ(float_to_angle16(r.c), r.angle) << r.c;
    }
}

TEST(CameraNormalize, UnitLengthOrZeroNeverNaN) {
    const vec4 n = normalize3({3, 0, 4, 9});
    expect_vec(n, {0.6f, 0, 0.8f, 0}, 1e-6f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const vec4& v : {vec4{}, vec4{inf, 0, 0, 0}, vec4{nan, 1, 1, 0}, vec4{0, 0, 0, 5}}) {
        EXPECT_EQ(normalize3(v), vec4{});
    }
}

struct recorder : chain_node {
    recorder(int id, std::vector<int>* log) : id(id), log(log) {}
    void Invoke() override { log->push_back(id); }
    int id;
    std::vector<int>* log;
};

TEST(CameraChain, InvokesFromTheLastNodeBack) {
    std::vector<int> log;
    recorder third(3, &log), second(2, &log), first(1, &log);
    first.next = &second;
    second.next = &third;
    invoke_chain(&first);
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
    invoke_chain(nullptr);
    EXPECT_EQ(log.size(), 3u);
    // A long chain runs without recursion.
    std::vector<recorder> many;
    many.reserve(5000);
    for (int i = 0; i < 5000; ++i) {
        many.emplace_back(i, &log);
    }
    for (int i = 0; i + 1 < 5000; ++i) {
        many[i].next = &many[i + 1];
    }
    log.clear();
    invoke_chain(&many[0]);
    ASSERT_EQ(log.size(), 5000u);
    EXPECT_EQ(log.front(), 4999);
    EXPECT_EQ(log.back(), 0);
}

TEST(CameraSpring, StepsTowardTheGoalAndLandsOnIt) {
    spring s{0.0f, 1.0f, 0.0f, 0.5f, 0.5f};
    EXPECT_EQ(spring_step(&s, 0.0f), &s);
    EXPECT_FLOAT_EQ(s.velocity, 0.25f);
    EXPECT_FLOAT_EQ(s.value, 0.25f);
    // The push adds to the velocity before damping.
    spring pushed{0.0f, 0.0f, 0.0f, 0.5f, 0.5f};
    spring_step(&pushed, 2.0f);
    EXPECT_FLOAT_EQ(pushed.value, 1.0f);
    // Within 2^-16 of the goal the value is the goal exactly.
    spring close{1.0f - 0x1p-15f, 1.0f, 0.0f, 0.75f, 0.0f};
    spring_step(&close, 0.0f);
    EXPECT_EQ(close.value, 1.0f);
    int steps = 0;
    while (s.value != s.goal && steps < 200) {
        spring_step(&s, 0.0f);
        ++steps;
    }
    EXPECT_EQ(s.value, 1.0f);
    // A vanishing velocity becomes zero.
    spring still{5.0f, 5.0f, 0x1p-122f, 0.1f, 0.0f};
    spring_step(&still, 0.0f);
    EXPECT_EQ(still.velocity, 0.0f);
    EXPECT_EQ(still.value, 5.0f);
}

}  // namespace
}  // namespace camera
