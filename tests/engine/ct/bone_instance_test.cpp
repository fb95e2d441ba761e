// Bone instances: one GCT model whose groups follow bone matrices.
#include "engine/ct/ct_bone_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/ct/ct_gct_node.h"
#include "tests/engine/ct/ct_node_fixture.h"
#include "tests/engine/ct/ct_test_util.h"
#include "tools/fixtures/gctd_writer.h"

namespace {

using namespace vmk;
using ct_test::v;

ct_ray ray(vec4 a, vec4 b) { return {ct_test::capsule(a, b)}; }

mat4 at(float x, float y, float z) {
    mat4 m = mat4::identity();
    m.row[3] = v(x, y, z, 1);
    return m;
}

mat4 turn_z(float radians) {
    const float c = std::cos(radians), s = std::sin(radians);
    return {{v(c, s, 0), v(-s, c, 0), v(0, 0, 1), v(0, 0, 0, 1)}};
}

mat4 turn_y(float radians, vec4 move = {}) {
    const float c = std::cos(radians), s = std::sin(radians);
    return {{v(c, 0, -s), v(0, 1, 0), v(s, 0, c), v(move.x, move.y, move.z, 1)}};
}

class CtBoneInstance : public ct_test::CtNodes {
protected:
    // A unit box about the origin in each of `groups` groups (none: one box,
    // data without groups).
    u32 model(u32 groups, const char* name) {
        fixtures::gctd_plan plan;
        plan.name = name;
        plan.groups.clear();
        for (u32 g = 0; g < groups; ++g) plan.groups.push_back("g" + std::to_string(g));
        for (u32 g = 0; g < (groups != 0 ? groups : 1); ++g) {
            fixtures::gctd_primitive p;
            p.kind = 3;
            p.group = g;
            p.attribute = g;
            p.points = {{{0, 0, 0}, {0.5f, 0.5f, 0.5f}}};
            plan.primitives.push_back(p);
        }
        images_.push_back(fixtures::gctd_file(plan));
        u32 id = 0;
        ct_register_gct(&id, images_.back().data(), static_cast<u32>(images_.back().size()));
        return id;
    }
    u32 bones(u32 child, const std::vector<mat4>& b, const u8* map = nullptr) {
        u32 id = 0;
        ct_create_bone_instance(&id, child, b.data(), static_cast<u32>(b.size()), map);
        if (id != 0) ids_.push_back(id);
        return id;
    }
    void TearDown() override {
        for (u32 id : ids_) ct_release_node_id(id);
        ct_gct_registry_teardown();
        CtNodes::TearDown();
    }
    ct_node& node(u32 id) { return *ct_node_from_id(id); }
    // The group whose element a hit or shape names.
    u32 group_of_user(u32 id, u32 element) {
        u32 user = 99;
        node(id).get_attributes(&user, nullptr, element);
        return user;
    }

    std::vector<std::vector<std::uint8_t>> images_;
    std::vector<u32> ids_;
    void SetUp() override {
        CtNodes::SetUp();
        images_.reserve(8);
    }
};

TEST_F(CtBoneInstance, GroupsFollowTheirBones) {
    const u32 gct = model(2, "pair");
    ASSERT_NE(gct, 0u);
    const u32 id = bones(gct, {at(5, 0, 0), at(10, 0, 0)});
    ASSERT_NE(id, 0u);
    auto& b = static_cast<ct_node_bone_instance&>(node(id));
    EXPECT_EQ(b.kind_code(), 0x80010);
    EXPECT_EQ(b.group_count(), 2u);
    EXPECT_FLOAT_EQ(b.bounds_centre().x, 7.5f);
    EXPECT_FLOAT_EQ(b.bounds_half().x, 3.0f);

    ct_hit hit;
    ASSERT_TRUE(b.nearest_ray(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1));
    EXPECT_FLOAT_EQ(hit.result.w, 4.5f);
    EXPECT_FLOAT_EQ(hit.point.x, 4.5f);
    EXPECT_EQ(hit.node_handle(), id);
    EXPECT_EQ(group_of_user(id, hit.element_index()), 0u);
    // The nearer contact whatever the group order.
    ASSERT_TRUE(b.nearest_ray(hit, ray(v(20, 0, 0), v(0, 0, 0)), 1));
    EXPECT_FLOAT_EQ(hit.result.w, 9.5f);
    EXPECT_EQ(group_of_user(id, hit.element_index()), 1u);
    // An excluded group is not asked although its box holds the ray.
    ASSERT_TRUE(b.nearest_ray_excl(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1, 1));
    EXPECT_FLOAT_EQ(hit.result.w, 9.5f);
    // Bounds overlap answers per group box.
    EXPECT_TRUE(b.overlap_bounds_sphere(ct_test::sphere(v(5, 0.9f, 0), 0.5f), 1));
    EXPECT_FALSE(b.overlap_sphere(ct_test::sphere(v(5, 1.1f, 0), 0.5f), 1));

    // get_shape moves the element by its group's matrix.
    ct_shape s;
    for (u32 e = 0; e < 2; ++e) {
        ASSERT_NE(b.get_shape(&s, e), nullptr);
        EXPECT_FLOAT_EQ(s.centre.x, group_of_user(id, e) == 0 ? 5.0f : 10.0f);
        EXPECT_EQ(s.owner(), id);
    }
    EXPECT_EQ(b.get_shape(&s, 2), nullptr);

    // A map may drive two groups by one bone.
    const u8 shared[2] = {1, 1};
    EXPECT_EQ(b.set_matrices(std::vector<mat4>{at(5, 0, 0), at(10, 0, 0)}.data(), 2, shared), 0);
    EXPECT_FLOAT_EQ(b.group_box(0).box.centre.x, 10.0f);
    EXPECT_FLOAT_EQ(b.bounds_half().x, 0.5f);
    ASSERT_TRUE(b.nearest_ray(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1));
    EXPECT_FLOAT_EQ(hit.result.w, 9.5f);
    // A bone index past the count changes nothing.
    const u8 past[2] = {0, 2};
    EXPECT_EQ(b.set_matrices(std::vector<mat4>{at(0, 0, 0), at(0, 0, 0)}.data(), 2, past), k_fail);
    EXPECT_FLOAT_EQ(b.group_box(0).box.centre.x, 10.0f);
}

TEST_F(CtBoneInstance, NearestSphereAcrossGroupsAndTies) {
    const u32 gct = model(2, "pair");
    // Sphere of radius 1 at the origin: group 0's face 0.3 away, group 1's 0.2.
    const u32 id = bones(gct, {at(-0.8f, 0, 0), at(0.7f, 0, 0)});
    ct_hit hit;
    ASSERT_TRUE(node(id).nearest_sphere(hit, ct_test::sphere(v(0, 0, 0), 1), 1));
    EXPECT_NEAR(hit.result.w, 0.2f, 1e-5f);
    EXPECT_EQ(group_of_user(id, hit.element_index()), 1u);
    const u32 even = bones(gct, {at(-0.8f, 0, 0), at(0.8f, 0, 0)});
    ASSERT_TRUE(node(even).nearest_sphere(hit, ct_test::sphere(v(0, 0, 0), 1), 1));
    EXPECT_EQ(group_of_user(even, hit.element_index()), 0u) << "ties go to the lower group";
}

TEST_F(CtBoneInstance, AxisAlignedBoxArrivesAsAnOrientedBox) {
    const u32 gct = model(1, "one");
    const u32 id = bones(gct, {turn_z(std::numbers::pi_v<float> / 4)});
    // The turned unit box reaches 0.707 along x but not the corner of its box.
    EXPECT_TRUE(node(id).overlap_aabox(ct_test::aabox(v(0.65f, 0, 0), v(0.05f, 0.05f, 0.05f)), 1));
    EXPECT_FALSE(
        node(id).overlap_aabox(ct_test::aabox(v(0.6f, 0.6f, 0), v(0.05f, 0.05f, 0.05f)), 1));
    EXPECT_TRUE(
        node(id).overlap_bounds_aabox(ct_test::aabox(v(0.6f, 0.6f, 0), v(0.05f, 0.05f, 0.05f)), 1));
}

TEST_F(CtBoneInstance, SingleTransformModeAndRefusals) {
    const u32 flat = model(0, "flat");
    const u32 id = bones(flat, {at(3, 0, 0)});
    ASSERT_NE(id, 0u);
    auto& b = static_cast<ct_node_bone_instance&>(node(id));
    EXPECT_EQ(b.group_count(), 1u);
    EXPECT_FLOAT_EQ(b.bounds_centre().x, 3.0f);
    ct_hit hit;
    ASSERT_TRUE(b.nearest_ray(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1));
    EXPECT_FLOAT_EQ(hit.result.w, 2.5f);
    ct_shape s;
    ASSERT_NE(b.get_shape(&s, 0), nullptr);
    EXPECT_FLOAT_EQ(s.centre.x, 3.0f);

    u32 primitive = 0;
    ct_create_primitive_aabox(&primitive, ct_test::aabox(v(0, 0, 0), v(1, 1, 1)), 0, 1);
    EXPECT_EQ(bones(primitive, {at(0, 0, 0)}), 0u) << "only GCT nodes are placed by bones";
    ct_release_node_id(primitive);
    EXPECT_EQ(bones(primitive, {at(0, 0, 0)}), 0u) << "a stale handle";
    const u32 pair = model(2, "pair");
    const u8 past[2] = {0, 1};
    EXPECT_EQ(bones(pair, {at(0, 0, 0)}, past), 0u) << "group 1 names bone 1 of one";
    EXPECT_EQ(bones(pair, {at(0, 0, 0)}), 0u) << "without a map group 1 needs bone 1";
}

TEST_F(CtBoneInstance, ElementOfAGroupPastTheCountHasNoPlacement) {
    fixtures::gctd_plan plan;
    plan.name = "stray";
    for (u32 g = 0; g < 2; ++g) {
        fixtures::gctd_primitive p;
        p.kind = 3;
        p.group = g;  // group 1 of data that names one group
        p.points = {{{0, 0, 0}, {0.5f, 0.5f, 0.5f}}};
        plan.primitives.push_back(p);
    }
    images_.push_back(fixtures::gctd_file(plan));
    u32 gct = 0;
    ct_register_gct(&gct, images_.back().data(), static_cast<u32>(images_.back().size()));
    if (gct == 0) GTEST_SKIP() << "the data check refuses such data";
    const std::vector<mat4> pose = {at(5, 0, 0)};
    u32 id = 0;
    ct_create_dynamic_bone_instance(&id, gct, pose.data(), 1, nullptr);
    ASSERT_NE(id, 0u);
    ids_.push_back(id);
    ct_shape s;
    int placed = 0;
    for (u32 e = 0; e < 2; ++e) {
        if (node(id).get_shape(&s, e) == nullptr) {
            EXPECT_EQ(node(id).get_element_matrix(e), nullptr);
        } else {
            ++placed;
            EXPECT_FLOAT_EQ(s.centre.x, 5.0f);
            EXPECT_NE(node(id).get_element_matrix(e), nullptr);
        }
    }
    EXPECT_EQ(placed, 1);
}

TEST_F(CtBoneInstance, CollectFillingInTheSecondGroupKeepsWorldContacts) {
    const u32 gct = model(2, "pair");
    const u32 id = bones(gct, {at(5, 0, 0), at(10, 0, 0)});
    ct_shape storage[1];
    ct_contact_list list(storage, 1);
    EXPECT_EQ(node(id).collect_aabox(list, ct_test::aabox(v(7.5f, 0, 0), v(5, 1, 1)), 1), k_fail);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(storage[0].owner(), id);
    EXPECT_FLOAT_EQ(storage[0].centre.x, 5.0f);
    EXPECT_FLOAT_EQ(list.box_hi.x, 5.5f);
    // Filtered collects take one stack slot per group and give it back.
    struct count_filter final : ct_filter {
        bool accept(const ct_shape&, const mat4* m) override {
            xs.push_back(m != nullptr ? m->row[3].x : -1);
            return true;
        }
        std::vector<float> xs;
    } filter;
    ct_shape two[2];
    ct_contact_list roomy(two, 2);
    mat4 one_slot[1];
    roomy.set_matrix_stack(one_slot, 1);
    EXPECT_EQ(node(id).collect_bounds_aabox_cb(roomy, filter,
                                               ct_test::aabox(v(7.5f, 0, 0), v(5, 1, 1)), 1),
              0);
    EXPECT_EQ(filter.xs, (std::vector<float>{5, 10}));
    EXPECT_EQ(roomy.matrix_depth, 0u);
}

TEST_F(CtBoneInstance, DynamicGroupsKeepMotionStates) {
    const u32 gct = model(2, "pair");
    std::vector<mat4> pose = {at(5, 0, 0), at(10, 0, 0)};
    u32 id = 0;
    ct_create_dynamic_bone_instance(&id, gct, pose.data(), 2, nullptr);
    ASSERT_NE(id, 0u);
    ids_.push_back(id);
    auto& d = static_cast<ct_node_dynamic_bone_instance&>(node(id));
    EXPECT_EQ(d.kind_code(), 0xC0010);
    EXPECT_EQ(d.node_flags(), k_ct_node_dynamic);
    EXPECT_FLOAT_EQ(d.motion(0).position.x, 5.0f);
    EXPECT_EQ(ct_lane_bits(d.motion(1).position.w), id);
    EXPECT_EQ(d.motion(0).flags, 0x80u);
    EXPECT_EQ(d.motion(1).flags, 0x82u);
    EXPECT_EQ(d.motion(0).rotation, v(0, 0, 0, 1));
    EXPECT_EQ(d.get_matrix(2), nullptr);
    ct_hit hit;
    ASSERT_TRUE(d.nearest_ray(hit, ray(v(20, 0, 0), v(0, 0, 0)), 1));
    EXPECT_EQ(ct_motion_of_hit(hit), d.get_matrix(1));
    EXPECT_EQ(hit.flags & (k_ct_hit_moving | k_ct_hit_moved), k_ct_hit_moving);

    // Group 1 moves by 1/60 along x at rate 60; group 0 turns 90 degrees about y at rate 2.
    EXPECT_EQ(d.update(pose.data(), 2, 60, nullptr, true), 1);
    EXPECT_EQ(d.motion(0).flags, 0x180u);
    pose = {turn_y(std::numbers::pi_v<float> / 2, v(5, 0, 0)), at(10 + 1.0f / 60, 0, 0)};
    EXPECT_EQ(d.update(pose.data(), 2, 2, nullptr, false), 0);
    EXPECT_NEAR(d.motion(1).velocity[0], 2.0f / 60, 1e-4f);
    const vec4 w = d.motion(0).angular_velocity;
    EXPECT_NEAR(std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z), std::numbers::pi_v<float>, 1e-3f);
    EXPECT_EQ(d.motion(0).flags, 0x81u);
    EXPECT_EQ(d.node_flags(), k_ct_node_dynamic | k_ct_node_moved);
    pose[1] = at(11, 0, 0);
    EXPECT_EQ(d.update(pose.data(), 2, 60, nullptr, false), 0);
    EXPECT_NEAR(d.motion(1).velocity[0], (1 - 1.0f / 60) * 60, 1e-3f);
    EXPECT_EQ(d.motion(0).flags, 0x80u) << "group 0 at rest";
    const u8 past[2] = {0, 7};
    EXPECT_EQ(d.update(pose.data(), 2, 60, past, false), k_fail);
    EXPECT_EQ(d.clear_motion(), 1);
    EXPECT_EQ(d.motion(1).velocity[0], 0.0f);
    EXPECT_EQ(d.motion(1).flags, 0x82u);
    EXPECT_EQ(d.node_flags(), k_ct_node_dynamic);
}

}  // namespace
