// Collision set-up, node identifiers and reference counts, primitive nodes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/core/quat.h"
#include "engine/core/system.h"
#include "tests/engine/ct/ct_node_fixture.h"
#include "tests/engine/ct/ct_test_util.h"

using namespace vmk;
using ct_test::CtNodes;
using ct_test::v;

namespace {

ct_ray ray(vec4 a, vec4 b) { return {ct_test::capsule(a, b)}; }

}  // namespace

TEST_F(CtNodes, InitializeTwiceKeepsTheFirstAllocator) {
    ct_test::counting_allocator other;
    EXPECT_EQ(ct_initialize(&other), 1u);
    EXPECT_EQ(ct_system_current->allocator, &alloc);
    EXPECT_EQ(ct_system_current->registry_root, &ct_gct_registry_root);
    EXPECT_EQ(ct_system_current->size, 48u);
    EXPECT_EQ(ct_system_current->version, 0x00040601u);

    ct_system_static().allocator = nullptr;
    EXPECT_EQ(ct_initialize(nullptr), 0u);
    EXPECT_EQ(ct_system_current->allocator, g_context->default_allocator);
    ct_system_static().allocator = &alloc;
}

TEST_F(CtNodes, AttachChecksTheBlockAndDetachNeedsARecord) {
    ct_export_block* block = ct_export();
    EXPECT_EQ(block->size, 16u);
    EXPECT_EQ(block->record, ct_system_current);

    ct_export_block wrong{24, block->record};
    EXPECT_EQ(ct_attach(&wrong), k_fail);
    ct_system foreign = {};
    foreign.size = 40;
    ct_export_block small{16, &foreign};
    EXPECT_EQ(ct_attach(&small), k_fail);
    EXPECT_EQ(ct_attach(nullptr), k_fail);
    EXPECT_EQ(ct_system_current, &ct_system_static());

    EXPECT_EQ(ct_detach(), k_ok);
    EXPECT_EQ(ct_detach(), k_fail);
    EXPECT_EQ(ct_attach(block), k_ok);
    EXPECT_EQ(ct_system_current, &ct_system_static());
}

TEST_F(CtNodes, ReferencesAndStaleIdentifiers) {
    u32 id = 0;
    ct_create_primitive_sphere(&id, ct_test::sphere(v(1, 2, 3), 2), 77, 0x5);
    ASSERT_NE(id, 0u);
    ct_node* node = ct_node_from_id(id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind_code(), 0x105);
    EXPECT_EQ(node->ref_count(), 1);
    EXPECT_EQ(node->element_count(), 1);

    ct_shape shape;
    ASSERT_EQ(ct_get_shape_id(&shape, id, 0), &shape);
    EXPECT_EQ(shape.flags, 5u);
    EXPECT_EQ(shape.owner(), id);
    EXPECT_EQ(shape.user(), 77u);
    EXPECT_FLOAT_EQ(shape.centre.w, std::sqrt(3.0f) * 2);
    EXPECT_EQ(ct_get_shape_id(&shape, id, 1), nullptr);
    u32 user = 0, category = 0;
    EXPECT_EQ(ct_get_attributes_id(nullptr, nullptr, id, 0), k_ok);
    EXPECT_EQ(ct_get_attributes_id(&user, &category, id, 0), k_ok);
    EXPECT_EQ(user, 77u);
    EXPECT_EQ(category, 5u);
    user = category = 9;
    EXPECT_EQ(ct_get_attributes_id(&user, &category, id, 1), k_fail);
    EXPECT_EQ(user + category, 18u);

    ct_hit hit;
    EXPECT_TRUE(node->nearest_ray(hit, ray(v(1, 2, -10), v(1, 2, 10)), 1));
    EXPECT_EQ(hit.node_handle(), id);
    EXPECT_EQ(hit.element_index(), 0u);

    EXPECT_EQ(ct_add_node_ref_id(id), 2);
    EXPECT_EQ(ct_release_node_id(id), 1u);
    EXPECT_EQ(ct_release_node_id(id), 0u);

    // Every call through the released identifier finds nothing.
    EXPECT_EQ(ct_node_from_id(id), nullptr);
    EXPECT_EQ(ct_add_node_ref_id(id), 0);
    EXPECT_EQ(ct_release_node_id(id), 0u);
    EXPECT_EQ(ct_get_shape_id(&shape, id, 0), nullptr);
    EXPECT_EQ(ct_get_shape_ref(&shape, {id, 0}), nullptr);
    EXPECT_EQ(ct_get_attributes_id(&user, &category, id, 0), k_fail);
    EXPECT_EQ(ct_get_attributes_ref(&user, &category, {id, 0}), k_fail);
    EXPECT_EQ(ct_motion_of_primitive_id(id, 0), nullptr);
    EXPECT_EQ(ct_motion_of_primitive_ref({id, 0}), nullptr);
    EXPECT_EQ(ct_motion_record_id(id, 0), nullptr);
    const u64 packed = u64{id} << 32;
    EXPECT_EQ(ct_motion_record_packed(packed), nullptr);
    const u64 zero = 0;
    EXPECT_EQ(ct_motion_record_packed(zero), nullptr);
    const u32 none = 0;
    EXPECT_EQ(ct_node_from_id(none), nullptr);
    EXPECT_EQ(alloc.frees.load(), 1);
}

TEST_F(CtNodes, FullHandleTableGivesZeroAndFreesTheNodeOnce) {
    alignas(16) static char objects[k_slots][16];
    u32 taken = 0;
    while (handle_register(objects[taken], k_handle_type_unknown) != 0) ++taken;
    ASSERT_GT(taken, 0u);
    u32 id = 0xdead;
    ct_create_primitive_aabox(&id, ct_test::aabox(v(0, 0, 0), v(1, 1, 1)), 0, 1);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(alloc.allocations.load(), 1);
    EXPECT_EQ(alloc.frees.load(), 1);

    alloc.refuse = true;
    id = 0xdead;
    ct_create_primitive_sphere(&id, ct_test::sphere(v(0, 0, 0), 1), 0, 1);
    EXPECT_EQ(id, 0u);
}

TEST_F(CtNodes, DeletingDestructorInPlaceKeepsTheMemory) {
    alignas(16) static unsigned char storage[sizeof(ct_node_primitive_sphere)];
    auto* node = new (storage) ct_node_primitive_sphere;
    EXPECT_EQ(node->ref_count(), 1);
    EXPECT_EQ(node->kind_code(), 0x105);
    const u32 id = node->node_handle();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(node->destroy(k_ct_delete_free | k_ct_delete_in_place), node);
    EXPECT_EQ(ct_node_from_id(id), nullptr);
    EXPECT_EQ(alloc.frees.load(), 0);
}

// The exclude-group and category filters come first; a rejected nearest
// query leaves the hit cleared.
TEST_F(CtNodes, PrimitiveFiltersComeFirst) {
    u32 id = 0;
    ct_create_primitive_sphere(&id, ct_test::sphere(v(0, 0, 0), 1), 0, 0x2);
    ct_node* node = ct_node_from_id(id);
    const ct_sphere touching = ct_test::sphere(v(1.5f, 0, 0), 1);
    EXPECT_TRUE(node->test_sphere(touching, 0x2));
    EXPECT_FALSE(node->test_sphere(touching, 0x1));
    EXPECT_TRUE(node->test_sphere_excl(touching, ~1ull, 0x2));
    EXPECT_FALSE(node->test_sphere_excl(touching, 1ull, 0x2));  // group 0 excluded
    ct_hit hit;
    hit.flags = 7;
    EXPECT_FALSE(node->nearest_sphere_excl(hit, touching, 1ull, 0x2));
    EXPECT_EQ(ct_lane_bits(hit.result.w), 0x7f7fffffu);
    EXPECT_EQ(hit.flags, 0u);
    EXPECT_FALSE(node->nearest_sphere(hit, touching, 0x1));
    EXPECT_EQ(ct_lane_bits(hit.result.w), 0x7f7fffffu);

    ct_shape storage[2];
    ct_contact_list list(storage, 2);
    EXPECT_EQ(node->collect_sphere_excl(list, touching, 1ull, 0x2), 1);
    EXPECT_EQ(node->collect_sphere(list, touching, 0x1), 1);
    // Touching the box but not the sphere: only the bounds collect takes it.
    const ct_sphere corner = ct_test::sphere(v(1.2f, 1.2f, 1.2f), 0.4f);
    EXPECT_EQ(node->collect_sphere(list, corner, 0x2), 1);
    EXPECT_EQ(node->collect_bounds_sphere(list, corner, 0x2), 0);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.contacts[0].owner(), id);
    EXPECT_EQ(ct_release_node_id(id), 0u);
}

TEST(CtMotion, DeltaGoldens) {
    ct_motion still{};
    still.position = v(5, 5, 5, 1);
    still.rotation = v(0, 0, 0, 1);
    EXPECT_EQ(ct_motion_delta(still, 1.0f), mat4::identity());

    // Moving at (2, 0, 0) for half a second: the delta carries points by (1, 0, 0).
    ct_motion moving = still;
    moving.velocity[0] = 2;
    moving.flags = 1;
    const mat4 shift = ct_motion_delta(moving, 0.5f);
    EXPECT_EQ(shift.row[3], v(1, 0, 0, 1));
    EXPECT_EQ(shift.row[0], v(1, 0, 0, 0));

    // Turning about z at 0.2 rad/s for 1 s, the body at the origin: the
    // earlier pose is turned back by m = (0, 0, -0.1, 1), unnormalised, so
    // the delta is the rotation of m transposed.
    ct_motion turning{};
    turning.rotation = v(0, 0, 0, 1);
    turning.angular_velocity = v(0, 0, 0.2f);
    turning.flags = 1;
    const mat4 turn = ct_motion_delta(turning, 1.0f);
    // R(m) rows (row vectors): R0 = (1 - 2z², 2wz, 0), R1 = (-2wz, 1 - 2z², 0).
    EXPECT_FLOAT_EQ(turn.row[0].x, 0.98f);
    EXPECT_FLOAT_EQ(turn.row[0].y, 0.2f);
    EXPECT_FLOAT_EQ(turn.row[1].x, -0.2f);
    EXPECT_FLOAT_EQ(turn.row[2].z, 1.0f);
    EXPECT_EQ(turn.row[3], v(0, 0, 0, 1));
}

TEST(CtQuat, FromMatrixCases) {
    struct {
        vec4 r0, r1, r2, q;
    } cases[] = {
        {v(1, 0, 0), v(0, 1, 0), v(0, 0, 1), v(0, 0, 0, 1)},
        // Half turns take the x, y and z cases.
        {v(1, 0, 0), v(0, -1, 0), v(0, 0, -1), v(1, 0, 0, 0)},
        {v(-1, 0, 0), v(0, 1, 0), v(0, 0, -1), v(0, 1, 0, 0)},
        {v(-1, 0, 0), v(0, -1, 0), v(0, 0, 1), v(0, 0, 1, 0)},
        // A quarter turn about y (row vectors: x goes to -z).
        {v(0, 0, -1), v(0, 1, 0), v(1, 0, 0), v(0, std::sqrt(0.5f), 0, std::sqrt(0.5f))},
    };
    for (const auto& c : cases) {
        const vec4 q = quat_from_matrix(c.r0, c.r1, c.r2);
        EXPECT_NEAR(q.x, c.q.x, 1e-6f) << ct_test::str(c.r0);
        EXPECT_NEAR(q.y, c.q.y, 1e-6f) << ct_test::str(c.r0);
        EXPECT_NEAR(q.z, c.q.z, 1e-6f) << ct_test::str(c.r0);
        EXPECT_NEAR(q.w, c.q.w, 1e-6f) << ct_test::str(c.r0);
    }
}

TEST_F(CtNodes, PolygonNodesRefuseAZeroPlane) {
    const ct_triangle tri = ct_test::triangle(v(0, 0, 0), v(1, 0, 0), v(0, 1, 0));
    ct_triangle flat = tri;
    flat.normal = v(0, 0, 0, 0);
    u32 id = 5;
    ct_create_primitive_triangle(&id, flat, 0, 1, 0);
    EXPECT_EQ(id, 0u);
    ct_create_primitive_triangle(&id, tri, 0, 1, 0);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(ct_node_from_id(id)->kind_code(), 0x102);
    ct_shape shape;
    ASSERT_NE(ct_get_shape_id(&shape, id, 0), nullptr);
    EXPECT_EQ(shape.kind(), 1u);
    EXPECT_EQ(ct_release_node_id(id), 0u);

    ct_quadrangle quad = ct_test::quadrangle(v(0, 0, 0), v(1, 0, 0), v(1, 1, 0), v(0, 1, 0));
    ct_create_primitive_quadrangle(&id, quad, 3, 1, 0xf0000000u);
    ASSERT_NE(id, 0u);
    ASSERT_NE(ct_get_shape_id(&shape, id, 0), nullptr);
    EXPECT_EQ(shape.flags, 0xf0000002u);
    EXPECT_EQ(shape.user(), 3u);
    EXPECT_EQ(ct_release_node_id(id), 0u);
    quad.normal = v(0, 0, 0, 0);
    ct_create_primitive_quadrangle(&id, quad, 3, 1, 0);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(alloc.allocations.load(), 4);
}
