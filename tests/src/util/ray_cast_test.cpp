#include "src/util/ray_cast.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/src/util/collision_worlds.h"

namespace util {
namespace {

constexpr vec4 k_origin{0, 0, 0, 1};
constexpr vec4 k_far{0, 0, 10, 1};

class RayCast : public util_test::CollisionWorlds {
protected:
    // A wall across the z axis at `z`, facing -z, in world `index`.
    void wall_at(vmk::u32 index, float z, vmk::u32 user, vmk::u32 category = 0xFFFF) {
        wall(index, 1, z, -1, z, -1, 1, category, user);
    }
};

TEST_F(RayCast, SegmentRayCarriesTheUnitDirectionAndTheLength) {
    const vmk::ct_ray ray = segment_ray({1, 2, 3, 1}, {4, 6, 3, 1});
    EXPECT_EQ(ray.p0, (vec4{1, 2, 3, 1}));
    EXPECT_NEAR(ray.axis.x, 0.6f, 1e-6f);
    EXPECT_NEAR(ray.axis.y, 0.8f, 1e-6f);
    EXPECT_EQ(ray.axis.z, 0.0f);
    EXPECT_EQ(ray.axis.w, 0.0f);
    EXPECT_EQ(ray.p1, (vec4{4, 6, 3, 5}));
    const vmk::ct_ray zero = segment_ray({1, 2, 3, 1}, {1, 2, 3, 1});
    EXPECT_EQ(zero.axis, vec4{});
    EXPECT_EQ(zero.p1, (vec4{1, 2, 3, 0}));
}

TEST_F(RayCast, HitPointWithItsDistanceOrTheEndPoint) {
    wall_at(0, 5, 7, 0x20);
    build();
    vmk::s32 flag = -1;
    vmk::ct_hit hit;
    vec4 got = ray_cast(&flag, k_origin, k_far, 0xFFFF, &hit, 0);
    EXPECT_EQ(flag, 1);
    EXPECT_NEAR(got.z, 5.0f, 1e-5f);
    EXPECT_NEAR(got.w, 5.0f, 1e-5f);
    EXPECT_EQ(got, hit.result);
    EXPECT_EQ(hit.user, 7u);

    struct miss_case {
        const char* name;
        vec4 end;
        vmk::s32 mask;
        vmk::s32 world;
    };
    const miss_case misses[] = {
        {"short of the wall", {0, 0, 4, 1}, 0xFFFF, 0},
        {"mask shares no bit", k_far, 0x1F, 0},
        {"world without nodes", k_far, 0xFFFF, 1},
        {"world index past the service's", k_far, 0xFFFF, 9},
        {"negative world index", k_far, 0xFFFF, -1},
        {"zero length", k_origin, 0xFFFF, 0},
    };
    for (const miss_case& m : misses) {
        flag = -1;
        EXPECT_EQ(ray_cast(&flag, k_origin, m.end, m.mask, &hit, m.world), m.end) << m.name;
        EXPECT_EQ(flag, 0) << m.name;
    }
    // Null flag and null record: the answer alone.
    EXPECT_NEAR(ray_cast(nullptr, k_origin, k_far, 0xFFFF, nullptr, 0).z, 5.0f, 1e-5f);
    EXPECT_EQ(ray_cast(nullptr, k_origin, {0, 0, 4, 1}, 0xFFFF, nullptr, 0), (vec4{0, 0, 4, 1}));
}

TEST_F(RayCast, GroupCastsAskTheNodeItself) {
    vmk::u32 id = 0;
    vmk::ct_create_primitive_quadrangle(
        &id, ct_test::quadrangle({1, -1, 3, 0}, {-1, -1, 3, 0}, {-1, 1, 3, 0}, {1, 1, 3, 0}), 4,
        0x8, 0);
    vmk::ct_node* node = vmk::ct_node_from_id(id);
    ASSERT_NE(node, nullptr);
    vmk::s32 flag = -1;
    vmk::ct_hit hit;
    EXPECT_NEAR(ray_cast_group(node, &flag, k_origin, k_far, 0x8, &hit).z, 3.0f, 1e-5f);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(ray_cast_group(node, &flag, k_origin, k_far, 0x4, nullptr), k_far);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(ray_cast_group(nullptr, &flag, k_origin, k_far, 0x8, &hit), k_far);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(ray_cast_group_record(node, &hit, segment_ray(k_origin, k_far), 0x8));
    EXPECT_FALSE(ray_cast_group_record(nullptr, nullptr, segment_ray(k_origin, k_far), 0x8));
    vmk::ct_release_node_id(id);
}

TEST_F(RayCast, Nearest2TakesTheNearerWorldAndWorld1OnATie) {
    struct row {
        const char* name;
        float z0, z1;  // wall of each world; 0 = none
        vmk::u32 user;
        float distance;
    };
    const row rows[] = {
        {"world 0 nearer", 4, 6, 100, 4},  {"world 1 nearer", 6, 4, 101, 4},
        {"equal distances", 5, 5, 101, 5}, {"world 0 only", 5, 0, 100, 5},
        {"world 1 only", 0, 5, 101, 5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        if (r.z0 != 0) wall_at(0, r.z0, 100);
        if (r.z1 != 0) wall_at(1, r.z1, 101);
        build();
        vmk::s32 flag = -1;
        vmk::ct_hit hit;
        const vec4 got = ray_cast_nearest2(&flag, k_origin, k_far, 0xFFFF, &hit);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(hit.user, r.user);
        EXPECT_NEAR(got.w, r.distance, 1e-5f);
        EXPECT_EQ(got, hit.result);
    }
    // A miss leaves the caller's record as it was.
    vmk::ct_hit hit;
    std::memset(static_cast<void*>(&hit), 0x5A, sizeof hit);
    vmk::ct_hit before = hit;
    vmk::s32 flag = -1;
    EXPECT_EQ(ray_cast_nearest2(&flag, k_origin, {0, 0, 1, 1}, 0xFFFF, &hit), (vec4{0, 0, 1, 1}));
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(std::memcmp(&hit, &before, sizeof hit), 0);
    EXPECT_EQ(ray_cast_nearest2(nullptr, k_origin, {0, 0, 1, 1}, 0xFFFF, nullptr),
              (vec4{0, 0, 1, 1}));
}

}  // namespace
}  // namespace util
