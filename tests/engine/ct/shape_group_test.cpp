// Shape group and indirect nodes: element order, nearest ties, exclusion,
// collect results and the indirect node's live shape.
#include "engine/ct/ct_shape_group.h"

#include <gtest/gtest.h>

#include "tests/engine/ct/ct_node_fixture.h"
#include "tests/engine/ct/ct_test_util.h"

namespace {

using namespace vmk;
using ct_test::v;

ct_ray ray(vec4 a, vec4 b) { return {ct_test::capsule(a, b)}; }

ct_shape sphere_in_group(vec4 c, float r, u32 user, u32 category, u32 group) {
    ct_shape s;
    ct_shape_sphere::init(s, ct_test::sphere(c, r), user, category);
    s.flags |= group << 22;
    return s;
}

class CtShapeGroup : public ct_test::CtNodes {
protected:
    u32 group(const ct_shape* shapes, u32 count) {
        u32 id = 0;
        ct_create_shape_group(&id, shapes, count);
        if (id != 0) ids_.push_back(id);
        return id;
    }
    void TearDown() override {
        for (u32 id : ids_) ct_release_node_id(id);
        CtNodes::TearDown();
    }
    ct_node& node(u32 id) { return *ct_node_from_id(id); }
    std::vector<u32> ids_;
};

TEST_F(CtShapeGroup, CopiesNumberAndStampTheElements) {
    ct_shape shapes[3] = {sphere_in_group(v(5, 0, 0), 1, 10, 1, 0),
                          sphere_in_group(v(5, 10, 0), 1, 11, 2, 0),
                          sphere_in_group(v(3, 0, 0), 1, 12, 1, 1)};
    shapes[1].flags |= 0x3FFFFu << 4;  // the caller's index bits do not survive
    const u32 id = group(shapes, 3);
    ASSERT_NE(id, 0u);
    shapes[0] = shapes[2];  // the caller's records may change afterwards
    ct_node& g = node(id);
    EXPECT_EQ(g.kind_code(), 17);
    EXPECT_EQ(g.element_count(), 3);
    EXPECT_EQ(g.category(), 3u);
    EXPECT_FLOAT_EQ(g.bounds_half().y, 6.0f);
    ct_shape s;
    ASSERT_NE(g.get_shape(&s, 1), nullptr);
    EXPECT_EQ(s.element(), 1u);
    EXPECT_EQ(s.kind(), k_ct_kind_sphere);
    EXPECT_EQ(s.owner(), id);
    ASSERT_NE(g.get_shape(&s, 0), nullptr);
    EXPECT_EQ(s.user(), 10u);
    EXPECT_EQ(g.get_shape(&s, 3), nullptr);
    u32 user = 0, cat = 0;
    EXPECT_EQ(g.get_attributes(&user, &cat, 2), k_ok);
    EXPECT_EQ(user, 12u);
    EXPECT_EQ(cat, 1u);
    EXPECT_EQ(g.get_attributes(&user, &cat, 3), k_fail);

    // Element 0 is met first, element 2 nearer replaces it; its group excluded, 0 again.
    ct_hit hit;
    const ct_ray along = ray(v(0, 0, 0), v(20, 0, 0));
    ASSERT_TRUE(g.nearest_ray(hit, along, 1));
    EXPECT_EQ(hit.element_index(), 2u);
    EXPECT_FLOAT_EQ(hit.result.w, 2.0f);
    EXPECT_EQ(hit.node_handle(), id);
    EXPECT_EQ(hit.user, 12u);
    ASSERT_TRUE(g.nearest_ray_excl(hit, along, 1ull << 1, 1));
    EXPECT_EQ(hit.element_index(), 0u);
    EXPECT_FLOAT_EQ(hit.result.w, 4.0f);
    EXPECT_FALSE(g.nearest_ray_excl(hit, along, 3, 1));
    EXPECT_EQ(ct_lane_bits(hit.result.w), 0x7f7fffffu);
    // Only element 1 shares category 2.
    EXPECT_FALSE(g.test_ray(along, 2));
    EXPECT_TRUE(g.test_ray(ray(v(0, 10, 0), v(20, 10, 0)), 2));
    // A sweep is shortened to each new best as well.
    ASSERT_TRUE(g.nearest_sweep(hit, ct_test::sweep(v(0, 0, 0), v(20, 0, 0), 0.5f), 3));
    EXPECT_EQ(hit.element_index(), 2u);
    EXPECT_FLOAT_EQ(hit.result.w, 1.5f);
}

TEST_F(CtShapeGroup, TiesNameTheLowerElement) {
    const ct_shape shapes[2] = {sphere_in_group(v(5, 0, 0), 1, 1, 1, 0),
                                sphere_in_group(v(5, 0, 0), 1, 2, 1, 0)};
    const u32 id = group(shapes, 2);
    ct_hit hit;
    ASSERT_TRUE(node(id).nearest_ray(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1));
    EXPECT_EQ(hit.element_index(), 0u);
    ASSERT_TRUE(node(id).nearest_sphere(hit, ct_test::sphere(v(5, 2, 0), 1.5f), 1));
    EXPECT_EQ(hit.element_index(), 0u);
}

TEST_F(CtShapeGroup, CollectsReturnTheLastStepOrStopWhenFull) {
    const ct_shape shapes[3] = {sphere_in_group(v(0, 0, 0), 1, 1, 1, 0),
                                sphere_in_group(v(1, 0, 0), 1, 2, 1, 0),
                                sphere_in_group(v(50, 0, 0), 1, 3, 1, 0)};
    const u32 id = group(shapes, 3);
    ct_shape storage[2];
    ct_contact_list roomy(storage, 2);
    EXPECT_EQ(node(id).collect_sphere(roomy, ct_test::sphere(v(-1.5f, 0, 0), 1), 1), 1)
        << "element 0 pushed, element 2 not taken: the last step's 1";
    EXPECT_EQ(roomy.count, 1u);
    EXPECT_EQ(storage[0].owner(), id);
    ct_contact_list one(storage, 1);
    EXPECT_EQ(node(id).collect_bounds_sphere(one, ct_test::sphere(v(0.5f, 0, 0), 1), 1), k_fail);
    EXPECT_EQ(one.count, 1u);
    EXPECT_EQ(storage[0].element(), 0u);
    // Excluded groups are not collected; a miss of the node box gives 1.
    ct_contact_list fresh(storage, 2);
    EXPECT_EQ(node(id).collect_sphere_excl(fresh, ct_test::sphere(v(0.5f, 0, 0), 1), 1, 1), 1);
    EXPECT_EQ(fresh.count, 0u);
    EXPECT_EQ(node(id).collect_sphere(fresh, ct_test::sphere(v(0, 90, 0), 1), 1), 1);
}

TEST_F(CtShapeGroup, EmptyGroupIsRefused) {
    const ct_shape one = sphere_in_group(v(0, 0, 0), 1, 1, 1, 0);
    u32 id = 5;
    ct_create_shape_group(&id, &one, 0);
    EXPECT_EQ(id, 0u);
    alloc.refuse = true;
    ct_create_shape_group(&id, &one, 1);
    EXPECT_EQ(id, 0u);
    alloc.refuse = false;
}

TEST_F(CtShapeGroup, IndirectNodeAnswersForTheShapeAsItIsNow) {
    ct_shape shape = sphere_in_group(v(0, 0, 0), 1, 9, 1, 2);
    u32 id = 0;
    ct_create_shape_indirect(&id, &shape);
    ASSERT_NE(id, 0u);
    ids_.push_back(id);
    ct_node& n = node(id);
    EXPECT_EQ(n.kind_code(), 18);
    EXPECT_EQ(shape.owner(), id);
    // Moved in place: found at once, the node's box follows only on refresh.
    shape.transform({{v(1, 0, 0), v(0, 1, 0), v(0, 0, 1), v(10, 0, 0, 1)}});
    ct_hit hit;
    ASSERT_TRUE(n.nearest_ray(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1));
    EXPECT_FLOAT_EQ(hit.result.w, 9.0f);
    EXPECT_EQ(hit.node_handle(), id);
    EXPECT_EQ(hit.element_index(), 0u);
    EXPECT_FLOAT_EQ(n.bounds_centre().x, 0.0f);
    EXPECT_EQ(static_cast<ct_node_shape_indirect&>(n).refresh(), k_ok);
    EXPECT_FLOAT_EQ(n.bounds_centre().x, 10.0f);
    EXPECT_FALSE(n.nearest_ray_excl(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1ull << 2, 1));
    ct_shape copy;
    EXPECT_EQ(n.get_shape(&copy, 1), nullptr);
    ASSERT_NE(n.get_shape(&copy, 0), nullptr);
    EXPECT_FLOAT_EQ(copy.data[0].x, 10.0f);
}

}  // namespace
