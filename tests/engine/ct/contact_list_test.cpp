// Contact lists: push, finish, and the nearest, test, overlap and filtered
// copy queries over a finished list.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "tests/engine/ct/ct_node_fixture.h"
#include "tests/engine/ct/ct_test_util.h"

using namespace vmk;
using ct_test::CtNodes;
using ct_test::v;

namespace {

ct_ray ray(vec4 a, vec4 b) { return {ct_test::capsule(a, b)}; }

ct_shape sphere_shape(vec4 c, float r, u32 category, u32 owner) {
    ct_shape s;
    ct_shape_sphere::init(s, ct_test::sphere(c, r), owner, category);
    s.set_owner(owner);
    return s;
}

// A one-sphere node whose element has a placement matrix.
class moving_node final : public ct_node_primitive {
public:
    explicit moving_node(const ct_sphere& sphere) {
        ct_shape_sphere::init(shape_, sphere, 0, 1);
        adopt(1);
    }
    const mat4* get_element_matrix(u32 element) override { return element == 0 ? &place : nullptr; }
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    mat4 place = mat4::identity();
};

}  // namespace

TEST(CtContactList, PushIntoAFullListChangesNothing) {
    ct_shape storage[2];
    ct_contact_list list(storage, 2);
    EXPECT_EQ(list.push(sphere_shape(v(0, 0, 0), 1, 0x1, 1)), 0);
    EXPECT_EQ(list.push(sphere_shape(v(4, 0, 0), 1, 0x2, 2)), 0);
    ct_contact_list before = list;
    ct_shape copy[2];
    std::memcpy(static_cast<void*>(copy), storage, sizeof(storage));
    EXPECT_EQ(list.push(sphere_shape(v(9, 9, 9), 5, 0x4, 3)), k_fail);
    EXPECT_EQ(list.count, before.count);
    EXPECT_EQ(list.write, before.write);
    EXPECT_EQ(list.category_union, 0x3u);
    EXPECT_EQ(list.box_lo, before.box_lo);
    EXPECT_EQ(list.box_hi, before.box_hi);
    EXPECT_EQ(std::memcmp(copy, storage, sizeof(storage)), 0);

    list.finish();
    EXPECT_EQ(list.result, k_fail);  // the last push's answer
    EXPECT_EQ(list.box_lo, v(2, 0, 0, std::sqrt(9.0f + 1 + 1)));
    EXPECT_EQ(ct_lane_bits(list.box_hi.w), 0x3u);
}

TEST(CtContactList, EmptyListFailsEveryTest) {
    ct_contact_list list(nullptr, 0);
    list.finish();
    EXPECT_EQ(list.count, 0u);
    const ct_sphere huge = ct_test::sphere(v(0, 0, 0), 1e18f);
    EXPECT_FALSE(ct_box_pretest(list.box(), huge));
    EXPECT_FALSE(ct_box_pretest(list.box(), ct_test::aabox(v(0, 0, 0), v(1e30f, 1e30f, 1e30f))));
    EXPECT_FALSE(ct_box_pretest(list.box(), ray(v(-1e6f, 0, 0), v(1e6f, 0, 0))));
    ct_hit hit;
    EXPECT_FALSE(list.nearest_sphere(hit, huge, ~0u));
    EXPECT_FALSE(list.test_ray(ray(v(-1e6f, 0, 0), v(1e6f, 0, 0)), ~0u));
    EXPECT_FALSE(list.overlap(huge, ~0u));
}

TEST(CtContactList, QueriesOverTheContacts) {
    ct_shape storage[4];
    ct_contact_list list(storage, 4);
    list.push(sphere_shape(v(5, 0, 0), 1, 0x1, 11));
    list.push(sphere_shape(v(5, 0, 0), 1, 0x1, 12));  // same distance: the first stays
    list.push(sphere_shape(v(2, 0, 0), 0.5f, 0x2, 13));
    list.finish();

    const ct_ray along = ray(v(-10, 0, 0), v(10, 0, 0));
    ct_hit hit;
    ASSERT_TRUE(list.nearest_ray(hit, along, 0x1));
    EXPECT_EQ(hit.contact_index, 0u);
    EXPECT_EQ(hit.node_handle(), 11u);
    EXPECT_FLOAT_EQ(hit.result.w, 14.0f);
    ASSERT_TRUE(list.nearest_ray(hit, along, 0x3));
    EXPECT_EQ(hit.contact_index, 2u);  // nearer, found after the ray was shortened
    EXPECT_FLOAT_EQ(hit.result.w, 11.5f);
    EXPECT_EQ(hit.flags & (k_ct_hit_moving | k_ct_hit_moved), 0u);

    // No category in common: false, hit cleared, no contact consulted.
    EXPECT_FALSE(list.nearest_ray(hit, along, 0x4));
    EXPECT_EQ(ct_lane_bits(hit.result.w), 0x7f7fffffu);
    EXPECT_FALSE(list.test_ray(along, 0x4));
    EXPECT_FALSE(list.overlap(ct_test::sphere(v(5, 0, 0), 1), 0x4));
    EXPECT_TRUE(list.test_ray(along, 0x2));
    EXPECT_TRUE(list.overlap(ct_test::sphere(v(2, 0, 0), 0.1f), 0x2));
    EXPECT_FALSE(list.overlap(ct_test::sphere(v(2, 0, 0), 0.1f), 0x1));

    ASSERT_TRUE(list.nearest_sweep(hit, ct_test::sweep(v(10, 0, 0), v(-10, 0, 0), 1), 0x3));
    EXPECT_EQ(hit.contact_index, 0u);
    EXPECT_FLOAT_EQ(hit.result.w, 3.0f);
    ASSERT_TRUE(list.nearest_sphere(hit, ct_test::sphere(v(2, 1, 0), 0.75f), 0x3));
    EXPECT_EQ(hit.contact_index, 2u);
}

TEST(CtContactList, FilteredCopiesStopAtAFullList) {
    ct_shape storage[3];
    ct_contact_list list(storage, 3);
    for (int i = 0; i < 3; ++i) list.push(sphere_shape(v(float(i), 0, 0), 0.4f, 0x1, 20 + i));
    list.push(sphere_shape(v(50, 0, 0), 0.4f, 0x1, 30));  // full: refused
    list.finish();

    ct_shape small[2];
    ct_contact_list dest(small, 2);
    const ct_aabox all = ct_test::aabox(v(1, 0, 0), v(3, 1, 1));
    EXPECT_EQ(list.collect_bounds(dest, all, 0x1), 2u);
    EXPECT_EQ(dest.result, k_fail);
    EXPECT_EQ(dest.contacts[1].owner(), 21u);

    // Box corner inside the sphere's bounds but off the sphere: only the
    // bounds copy takes it.
    const ct_sphere corner = ct_test::sphere(v(0.38f, 0.38f, 0.38f), 0.05f);
    EXPECT_EQ(list.collect_bounds(dest, corner, 0x1), 1u);
    EXPECT_EQ(list.collect(dest, corner, 0x1), 0u);
    EXPECT_EQ(dest.result, 0);
    EXPECT_EQ(list.collect(dest, all, 0x2), 0u);
}

TEST_F(CtNodes, NearestOverAListMarksMovingElements) {
    alignas(16) static unsigned char storage[sizeof(moving_node)];
    auto* node = new (storage) moving_node(ct_test::sphere(v(5, 0, 0), 1));
    ct_shape contacts[2];
    ct_contact_list list(contacts, 2);
    ASSERT_EQ(node->collect_ray(list, ray(v(-10, 0, 0), v(10, 0, 0)), 1), 0);
    list.finish();

    ct_hit hit;
    ASSERT_TRUE(list.nearest_ray(hit, ray(v(-10, 0, 0), v(10, 0, 0)), 1));
    EXPECT_EQ(hit.node_handle(), node->node_handle());
    EXPECT_EQ(hit.flags & (k_ct_hit_moving | k_ct_hit_moved), k_ct_hit_moving);
    EXPECT_EQ(ct_motion_of_hit(hit), &node->place);
    node->place.row[2].w = ct_bits_lane(1);
    ASSERT_TRUE(list.nearest_ray(hit, ray(v(-10, 0, 0), v(10, 0, 0)), 1));
    EXPECT_EQ(hit.flags & (k_ct_hit_moving | k_ct_hit_moved), k_ct_hit_moving | k_ct_hit_moved);
    hit.flags &= ~k_ct_hit_moving;
    EXPECT_EQ(ct_motion_of_hit(hit), nullptr);
    node->destroy(k_ct_delete_free | k_ct_delete_in_place);
}
