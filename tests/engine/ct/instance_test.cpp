// Instance nodes: queries carried into the child's space and results carried
// back, under rigid, scaled and moving matrices.
#include "engine/ct/ct_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/ct/ct_bone_instance.h"
#include "engine/ct/ct_gct_node.h"
#include "tests/engine/ct/ct_node_fixture.h"
#include "tests/engine/ct/ct_test_util.h"
#include "tools/fixtures/gctd_writer.h"

namespace {

using namespace vmk;
using ct_test::v;

ct_ray ray(vec4 a, vec4 b) { return {ct_test::capsule(a, b)}; }

mat4 translation(float x, float y, float z) {
    mat4 m = mat4::identity();
    m.row[3] = v(x, y, z, 1);
    return m;
}

// A quarter turn about z (x goes to y) times `scale`, then a move.
mat4 quarter_z(float scale = 1, vec4 move = {}) {
    return {{v(0, scale, 0), v(-scale, 0, 0), v(0, 0, scale), v(move.x, move.y, move.z, 1)}};
}

mat4 turn_z(float radians, vec4 move = {}) {
    const float c = std::cos(radians), s = std::sin(radians);
    return {{v(c, s, 0), v(-s, c, 0), v(0, 0, 1), v(move.x, move.y, move.z, 1)}};
}

void expect_near(const vec4& got, const vec4& want, const char* what, float tol = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

// A sphere primitive that remembers the volumes and masks it was asked with,
// then answers as the sphere.
class spy_node final : public ct_node_primitive {
public:
    spy_node() {
        kind_ = k_ct_node_kind_sphere;
        ct_shape_sphere::init(shape_, ct_test::sphere(v(3, 0, 0), 1), 5, 1);
        adopt(1);
    }
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    bool nearest_ray_excl(ct_hit& h, const ct_ray& r, u64 excl, u32 cat) override {
        last_ray = r;
        last_excl = excl;
        return ct_node_primitive::nearest_ray_excl(h, r, excl, cat);
    }
    bool test_sphere_excl(const ct_sphere& s, u64 excl, u32 cat) override {
        last_sphere = s;
        last_excl = excl;
        return ct_node_primitive::test_sphere_excl(s, excl, cat);
    }
    bool overlap_capsule_excl(const ct_capsule& c, u64 excl, u32 cat) override {
        last_capsule = c;
        return ct_node_primitive::overlap_capsule_excl(c, excl, cat);
    }
    bool overlap_orbox_excl(const ct_orbox& b, u64 excl, u32 cat) override {
        last_orbox = b;
        ++orbox_calls;
        return ct_node_primitive::overlap_orbox_excl(b, excl, cat);
    }
    ct_ray last_ray{};
    ct_sphere last_sphere{};
    ct_capsule last_capsule{};
    ct_orbox last_orbox{};
    u64 last_excl = 0;
    int orbox_calls = 0;
};

// Remembers the matrix in force at each call; accepts everything.
class matrix_filter final : public ct_filter {
public:
    bool accept(const ct_shape&, const mat4* matrix) override {
        seen.push_back(matrix != nullptr ? *matrix : mat4{});
        saw_null = saw_null || matrix == nullptr;
        return true;
    }
    std::vector<mat4> seen;
    bool saw_null = false;
};

class CtInstance : public ct_test::CtNodes {
protected:
    void TearDown() override {
        for (u32 id : ids_) ct_release_node_id(id);
        ids_.clear();
        ct_gct_registry_teardown();
        CtNodes::TearDown();
    }
    u32 keep(u32 id) {
        if (id != 0) ids_.push_back(id);
        return id;
    }
    u32 box(vec4 c, vec4 h) {
        u32 id = 0;
        ct_create_primitive_aabox(&id, ct_test::aabox(c, h), 7, 1);
        return keep(id);
    }
    u32 instance(u32 child, const mat4& m) {
        u32 id = 0;
        ct_create_instance(&id, child, m);
        return keep(id);
    }
    u32 scaled(u32 child, const mat4& m) {
        u32 id = 0;
        ct_create_scaled_instance(&id, child, m);
        return keep(id);
    }
    u32 spy() {
        spy_node* node = ct_allocate_node<spy_node>();
        return keep(node->node_handle());
    }
    spy_node& spy_of(u32 id) { return *static_cast<spy_node*>(ct_node_from_id(id)); }
    ct_node& node(u32 id) { return *ct_node_from_id(id); }

    std::vector<u32> ids_;
};

TEST_F(CtInstance, MovedChildBoxAnswersInWorldSpace) {
    const u32 child = box(v(0, 0, 0), v(0.5f, 0.5f, 0.5f));
    const u32 inst = instance(child, translation(10, 0, 0));
    ASSERT_NE(inst, 0u);
    EXPECT_EQ(node(inst).kind_code(), k_ct_node_kind_aabox | 0x10000);
    EXPECT_EQ(node(child).ref_count(), 2);
    ct_hit hit;
    ASSERT_TRUE(node(inst).nearest_ray(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1));
    expect_near(hit.point, v(9.5f, 0, 0), "contact point");
    expect_near(hit.normal, v(-1, 0, 0), "normal");
    EXPECT_FLOAT_EQ(hit.result.w, 9.5f);
    EXPECT_EQ(hit.node_handle(), inst);
    EXPECT_EQ(hit.flags & (k_ct_hit_moving | k_ct_hit_moved), 0u);
    // A miss leaves the hit as the child cleared it.
    EXPECT_FALSE(node(inst).nearest_ray(hit, ray(v(0, 5, 0), v(20, 5, 0)), 1));
    EXPECT_EQ(ct_lane_bits(hit.result.w), 0x7f7fffffu);
}

TEST_F(CtInstance, QuarterTurnPlacesBoundsAndNormals) {
    const u32 child = box(v(0, 0, 0), v(1, 2, 3));
    const u32 inst = instance(child, quarter_z(1, v(5, 0, 0)));
    expect_near(node(inst).bounds_half(), v(2, 1, 3), "half extents");
    expect_near(node(inst).bounds_centre(), v(5, 0, 0, std::sqrt(14.0f)), "centre");
    // The child's +x face looks along world +y.
    ct_hit hit;
    ASSERT_TRUE(node(inst).nearest_ray(hit, ray(v(5, 10, 0), v(5, -10, 0)), 1));
    expect_near(hit.normal, v(0, 1, 0), "normal");
    expect_near(hit.point, v(5, 1, 0), "contact point");
    // get_shape carries the element to the world with this node's handle.
    ct_shape s;
    ASSERT_NE(node(inst).get_shape(&s, 0), nullptr);
    EXPECT_EQ(s.owner(), inst);
    expect_near(s.half, v(2, 1, 3), "shape bounds");
    EXPECT_EQ(node(inst).get_shape(&s, 1), nullptr);
    // An axis-aligned box query reaches the child as an oriented box.
    const u32 probe = spy();
    const u32 over = instance(probe, quarter_z());
    EXPECT_TRUE(node(over).overlap_aabox(ct_test::aabox(v(0, 3, 0), v(0.5f, 0.5f, 0.5f)), 1));
    EXPECT_EQ(spy_of(probe).orbox_calls, 1);
    expect_near(spy_of(probe).last_orbox.centre, v(3, 0, 0), "box centre in the child");
}

TEST_F(CtInstance, ExcludeMasksPassToTheChild) {
    const u32 probe = spy();
    const u32 inst = instance(probe, translation(1, 2, 3));
    node(inst).test_sphere_excl(ct_test::sphere(v(0, 0, 0), 1), 0x30, 1);
    EXPECT_EQ(spy_of(probe).last_excl, 0x30u);
    node(inst).test_sphere(ct_test::sphere(v(0, 0, 0), 1), 1);
    EXPECT_EQ(spy_of(probe).last_excl, 0u);
    expect_near(spy_of(probe).last_sphere.centre, v(-1, -2, -3), "centre in the child");
    EXPECT_FLOAT_EQ(spy_of(probe).last_sphere.centre.w, 1.0f);
}

TEST_F(CtInstance, NestedInstancesReportTheOuterHandleAndTheInnerMatrix) {
    const u32 c = box(v(0, 0, 0), v(0.5f, 0.5f, 0.5f));
    const mat4 mb = translation(0, 5, 0), ma = quarter_z(1, v(10, 0, 0));
    const u32 b = instance(c, mb);
    const u32 a = instance(b, ma);
    // C sits at (0, 5, 0) in A's space, which A turns to (-5, 0, 0) and moves by 10.
    ct_hit hit;
    ASSERT_TRUE(node(a).nearest_ray(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1));
    EXPECT_EQ(hit.node_handle(), a);
    expect_near(hit.point, v(4.5f, 0, 0), "contact point");

    ct_shape storage[4];
    ct_contact_list list(storage, 4);
    matrix_filter filter;
    EXPECT_EQ(node(a).collect_sphere_cb(list, filter, ct_test::sphere(v(5, 0, 0), 1), 1), 0);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(storage[0].owner(), a);
    expect_near(storage[0].centre, v(5, 0, 0), "contact in the world");
    ASSERT_EQ(filter.seen.size(), 1u);
    EXPECT_EQ(filter.seen[0], mb) << "the filter sees the innermost instance's matrix";
    EXPECT_EQ(list.matrix_depth, 0u);
    EXPECT_EQ(list.matrix_top, nullptr);
}

TEST_F(CtInstance, FilteredCollectPastTheMatrixStackFails) {
    const u32 c = box(v(0, 0, 0), v(0.5f, 0.5f, 0.5f));
    const u32 a = instance(instance(c, translation(0, 5, 0)), translation(5, 0, 0));
    ct_shape storage[2];
    ct_contact_list list(storage, 2);
    mat4 one[1];
    list.set_matrix_stack(one, 1);
    matrix_filter filter;
    const ct_sphere near = ct_test::sphere(v(5, 5, 0), 1);
    EXPECT_EQ(node(a).collect_sphere_cb(list, filter, near, 1), k_fail);
    EXPECT_EQ(list.count, 0u);
    EXPECT_TRUE(filter.seen.empty()) << "the child is not asked past a full stack";
    EXPECT_EQ(list.matrix_depth, 0u);
    // Unfiltered collects need no stack.
    EXPECT_EQ(node(a).collect_sphere(list, near, 1), 0);
    EXPECT_EQ(list.count, 1u);
    // The list's own stack holds the two levels.
    ct_contact_list own(storage, 2);
    EXPECT_EQ(node(a).collect_bounds_sphere_cb(own, filter, near, 1), 0);
    EXPECT_EQ(own.count, 1u);
}

TEST_F(CtInstance, ListFillingMidCollectKeepsWorldContactsAndTheirBox) {
    // Three boxes in a row in a GCT child.
    fixtures::gctd_plan plan;
    plan.name = "row";
    for (int i = 0; i < 3; ++i) {
        fixtures::gctd_primitive p;
        p.kind = 3;
        p.points = {{{float(i) * 3, 0, 0}, {0.5f, 0.5f, 0.5f}}};
        plan.primitives.push_back(p);
    }
    std::vector<std::uint8_t> image = fixtures::gctd_file(plan);
    u32 gct = 0;
    ct_register_gct(&gct, image.data(), static_cast<u32>(image.size()));
    ASSERT_NE(gct, 0u);
    const mat4 m = quarter_z(1, v(0, 0, 10));
    const u32 inst = instance(gct, m);

    ct_shape storage[2];
    ct_contact_list list(storage, 2);
    ct_shape earlier;
    ct_shape_sphere::init(earlier, ct_test::sphere(v(-20, -20, -20), 1), 0, 1);
    ASSERT_EQ(list.push(earlier), 0);
    const ct_aabox query = ct_test::aabox(v(0, 3, 10), v(1, 10, 1));
    EXPECT_EQ(node(inst).collect_aabox(list, query, 1), k_fail);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(storage[1].owner(), inst);
    // The pushed contact is its element moved to the world.
    ct_shape expected;
    ASSERT_NE(node(gct).get_shape(&expected, storage[1].element()), nullptr);
    expected.transform(m);
    expect_near(storage[1].centre, expected.centre, "contact in the world");
    // The box holds the earlier contact and the carried one, nothing else.
    const vec4 lo = v(std::fmin(-21.0f, expected.centre.x - expected.half.x),
                      std::fmin(-21.0f, expected.centre.y - expected.half.y),
                      std::fmin(-21.0f, expected.centre.z - expected.half.z));
    const vec4 hi = v(std::fmax(-19.0f, expected.centre.x + expected.half.x),
                      std::fmax(-19.0f, expected.centre.y + expected.half.y),
                      std::fmax(-19.0f, expected.centre.z + expected.half.z));
    expect_near(list.box_lo, lo, "box minimum", 1e-5f);
    expect_near(list.box_hi, hi, "box maximum", 1e-5f);
    ct_release_node_id(inst);
    ids_.clear();
    ct_release_node_id(gct);
}

TEST_F(CtInstance, StaleOrMissingChildCreatesNothing) {
    u32 child = 0;
    ct_create_primitive_aabox(&child, ct_test::aabox(v(0, 0, 0), v(1, 1, 1)), 0, 1);
    ASSERT_EQ(ct_release_node_id(child), 0u);
    const u32 reused = box(v(0, 0, 0), v(1, 1, 1));  // likely the same slot, a new generation
    ASSERT_NE(reused, child);
    u32 out = 1;
    ct_create_instance(&out, child, mat4::identity());
    EXPECT_EQ(out, 0u);
    ct_create_scaled_instance(&out, 0, mat4::identity());
    EXPECT_EQ(out, 0u);
    ct_create_dynamic_instance(&out, child, mat4::identity());
    EXPECT_EQ(out, 0u);
}

TEST_F(CtInstance, ScaledInstanceWorksInChildUnitsAndAnswersInWorldUnits) {
    const u32 probe = spy();  // a sphere of radius 1 at child (3, 0, 0)
    const u32 inst = scaled(probe, {{v(2, 0, 0), v(0, 2, 0), v(0, 0, 2), v(0, 0, 0, 1)}});
    EXPECT_EQ(node(inst).kind_code(), k_ct_node_kind_sphere | 0x20010);
    ct_hit hit;
    ASSERT_TRUE(node(inst).nearest_ray(hit, ray(v(0, 0, 0), v(10, 0, 0)), 1));
    const ct_ray& r = spy_of(probe).last_ray;
    EXPECT_FLOAT_EQ(r.p1.w, 5.0f);
    expect_near(r.axis, v(1, 0, 0), "unit direction");
    expect_near(hit.point, v(4, 0, 0), "contact point");
    expect_near(hit.normal, v(-1, 0, 0), "normal");
    EXPECT_FLOAT_EQ(hit.result.w, 4.0f) << "distance in world units";
    EXPECT_EQ(hit.node_handle(), inst);

    node(inst).test_sphere(ct_test::sphere(v(0, 0, 0), 1), 1);
    EXPECT_FLOAT_EQ(spy_of(probe).last_sphere.centre.w, 0.5f);
    node(inst).overlap_capsule(ct_test::capsule(v(0, 0, 0), v(0, 4, 0), 1), 1);
    EXPECT_FLOAT_EQ(spy_of(probe).last_capsule.p0.w, 0.5f);
    EXPECT_FLOAT_EQ(spy_of(probe).last_capsule.p1.w, 2.0f);
    node(inst).overlap_aabox(ct_test::aabox(v(0, 0, 0), v(2, 2, 2)), 1);
    expect_near(spy_of(probe).last_orbox.half, v(1, 1, 1), "box half extents");
    expect_near(spy_of(probe).last_orbox.rotation, v(0, 0, 0), "identity rotation");
    EXPECT_FLOAT_EQ(spy_of(probe).last_orbox.rotation.w, 1.0f);

    const u32 turned = scaled(box(v(0, 0, 0), v(1, 2, 3)), quarter_z(2, v(1, 1, 1)));
    expect_near(node(turned).bounds_half(), v(4, 2, 6), "scaled bounds");
    expect_near(node(turned).bounds_centre(), v(1, 1, 1, std::sqrt(56.0f)), "scaled centre");
}

TEST_F(CtInstance, DynamicInstanceTracksItsMotion) {
    const u32 child = box(v(0, 0, 0), v(0.5f, 0.5f, 0.5f));
    u32 id = 0;
    ct_create_dynamic_instance(&id, child, translation(10, 0, 0));
    keep(id);
    ASSERT_NE(id, 0u);
    auto& dyn = static_cast<ct_node_dynamic_instance&>(node(id));
    EXPECT_EQ(dyn.kind_code(), k_ct_node_kind_aabox | 0x40000);
    EXPECT_EQ(dyn.node_flags(), k_ct_node_dynamic);
    EXPECT_EQ(ct_lane_bits(dyn.motion().position.w), id);
    expect_near(dyn.motion().position, v(10, 0, 0), "position");
    EXPECT_EQ(dyn.get_element_matrix(7), dyn.get_matrix(3));
    EXPECT_EQ(dyn.get_element_matrix(0), reinterpret_cast<const mat4*>(&dyn.motion()));

    ct_hit hit;
    ASSERT_TRUE(dyn.nearest_ray(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1));
    EXPECT_EQ(hit.flags & (k_ct_hit_moving | k_ct_hit_moved), k_ct_hit_moving);
    EXPECT_EQ(ct_motion_of_hit(hit), dyn.get_matrix(0));
    // A contact taken from the node leads a list's nearest query to its motion.
    ct_shape storage[1];
    ct_contact_list list(storage, 1);
    ASSERT_EQ(dyn.collect_sphere(list, ct_test::sphere(v(10, 0, 0), 1), 1), 0);
    EXPECT_EQ(storage[0].owner(), id);
    ASSERT_TRUE(list.nearest_ray(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1));
    EXPECT_EQ(hit.flags & (k_ct_hit_moving | k_ct_hit_moved), k_ct_hit_moving);

    // Within 2^-16 in every float is no move.
    mat4 close = translation(10, 0, 0);
    close.row[3].x += 0x1p-16f;
    close.row[0].y = 0x1p-16f;
    EXPECT_EQ(dyn.update(close, 30, true), 1);
    EXPECT_EQ(dyn.motion().flags, 0x100u);
    close.row[3].x += 0x1p-15f;
    EXPECT_EQ(dyn.update(close, 30, false), 0);

    EXPECT_EQ(dyn.update(translation(11, 0, 0), 30, false), 0);
    EXPECT_NEAR(dyn.motion().velocity[0], 30 * (11 - close.row[3].x), 1e-3f);
    EXPECT_EQ(dyn.update(translation(12, 0, 0), 30, false), 0);
    EXPECT_NEAR(dyn.motion().velocity[0], 30.0f, 1e-4f);
    EXPECT_EQ(dyn.motion().velocity[1], 0.0f);
    expect_near(dyn.motion().angular_velocity, v(0, 0, 0), "no turn");
    EXPECT_EQ(dyn.motion().flags, 1u);
    EXPECT_EQ(dyn.node_flags(), k_ct_node_dynamic | k_ct_node_moved);
    expect_near(dyn.bounds_centre(), v(12, 0, 0), "bounds follow");
    ASSERT_TRUE(dyn.nearest_ray(hit, ray(v(0, 0, 0), v(20, 0, 0)), 1));
    EXPECT_EQ(hit.flags & (k_ct_hit_moving | k_ct_hit_moved), k_ct_hit_moving | k_ct_hit_moved);
    EXPECT_FLOAT_EQ(hit.result.w, 11.5f);
    // The same matrix again: no move, velocities cleared.
    EXPECT_EQ(dyn.update(translation(12, 0, 0), 30, false), 1);
    EXPECT_EQ(dyn.motion().velocity[0], 0.0f);
    EXPECT_EQ(dyn.node_flags(), k_ct_node_dynamic);

    // Turns about z, the shorter way round.
    const float half_pi = std::numbers::pi_v<float> / 2;
    const struct {
        float turn;
        float want;
    } turns[] = {{half_pi, half_pi}, {3 * half_pi, -half_pi}};
    for (const auto& t : turns) {
        dyn.update(turn_z(0, v(12, 0, 0)), 1, false);
        EXPECT_EQ(dyn.update(turn_z(t.turn, v(12, 0, 0)), 1, false), 0);
        expect_near(dyn.motion().angular_velocity, v(0, 0, t.want), "angular velocity", 1e-3f);
    }

    // Velocities set by hand.
    EXPECT_EQ(dyn.set_velocity(v(0, 0, 0), v(0, -0.0f, 0)), 0);
    EXPECT_EQ(dyn.node_flags(), k_ct_node_dynamic);
    EXPECT_EQ(dyn.set_velocity(v(0, 0, 0), v(0, 1, 0)), 0);
    EXPECT_EQ(dyn.node_flags(), k_ct_node_dynamic | k_ct_node_moved);
    EXPECT_EQ(dyn.motion().flags, 1u);
    EXPECT_EQ(dyn.clear_motion(), 0);
    EXPECT_EQ(dyn.node_flags(), k_ct_node_dynamic);
    EXPECT_EQ(dyn.motion().angular_velocity.y, 0.0f);

    // update_pose keeps the quaternion as passed.
    const vec4 q = v(0, 0, std::sin(0.25f), std::cos(0.25f));
    EXPECT_EQ(dyn.update_pose(v(1, 2, 3), q, 2, false), 0);
    EXPECT_EQ(dyn.motion().rotation, q);
    expect_near(dyn.motion().position, v(1, 2, 3), "pose position");
    EXPECT_EQ(dyn.update_pose(v(1, 2, 3), q, 2, true), 1);
    EXPECT_EQ(dyn.motion().flags, 0x100u);
}

// One model of triangles and quadrangles under rigid and scaled matrices
// against the same geometry moved to the world and built directly.
TEST_F(CtInstance, ModelUnderAMatrixAnswersAsTheMovedModel) {
    ct_test::rng r(77);
    fixtures::gctd_plan local;
    local.name = "model";
    for (int i = 0; i < 40; ++i) {
        fixtures::gctd_primitive p;
        p.kind = 1 + (i & 1);
        const vec4 c = r.point(6), a = r.unit(), b = r.unit();
        const float s = r.uni(0.5f, 2);
        const vec4 n = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
        const float nl = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (nl < 0.2f) continue;
        // Two unit vectors spanning the plane, then corners about c.
        const vec4 e1 = a,
                   e2 = v(n.y * a.z - n.z * a.y, n.z * a.x - n.x * a.z, n.x * a.y - n.y * a.x) *
                        (1 / nl);
        const vec4 corner[4] = {c - e1 * s - e2 * s, c + e1 * s - e2 * s, c + e1 * s + e2 * s,
                                c - e1 * s + e2 * s};
        const int count = p.kind == 1 ? 3 : 4;
        for (int k = 0; k < count; ++k) p.points[k] = {corner[k].x, corner[k].y, corner[k].z};
        local.primitives.push_back(p);
    }
    enum class by { rigid, scaled, bone };
    struct placement {
        const char* name;
        mat4 m;
        by how;
    };
    const placement placements[] = {
        {"rigid", turn_z(0.7f, v(3, -2, 5)), by::rigid},
        {"one bone", turn_z(2.1f, v(-1, 4, 0)), by::bone},
        {"scaled by 2",
         [] {
             mat4 m = turn_z(-1.1f, v(-4, 1, 2));
             for (int i = 0; i < 3; ++i) m.row[i] = m.row[i] * 2;
             return m;
         }(),
         by::scaled},
    };
    std::vector<std::vector<std::uint8_t>> images;
    images.reserve(4);
    images.push_back(fixtures::gctd_file(local));
    u32 model = 0;
    ct_register_gct(&model, images.back().data(), static_cast<u32>(images.back().size()));
    ASSERT_NE(model, 0u);
    for (const placement& pl : placements) {
        SCOPED_TRACE(pl.name);
        fixtures::gctd_plan world = local;
        world.name = std::string("world_") + pl.name;
        for (auto& p : world.primitives) {
            for (auto& pt : p.points) {
                const vec4 w =
                    pl.m.row[0] * pt[0] + pl.m.row[1] * pt[1] + pl.m.row[2] * pt[2] + pl.m.row[3];
                pt = {w.x, w.y, w.z};
            }
        }
        images.push_back(fixtures::gctd_file(world));
        u32 direct = 0;
        ct_register_gct(&direct, images.back().data(), static_cast<u32>(images.back().size()));
        ASSERT_NE(direct, 0u);
        u32 inst = 0;
        switch (pl.how) {
            case by::rigid:
                inst = instance(model, pl.m);
                break;
            case by::scaled:
                inst = scaled(model, pl.m);
                break;
            case by::bone:
                ct_create_bone_instance(&inst, model, &pl.m, 1, nullptr);
                keep(inst);
                break;
        }
        ASSERT_NE(inst, 0u);
        int hits = 0, disagree = 0;
        for (int i = 0; i < 600; ++i) {
            const vec4 a = pl.m.row[3] + r.point(16), b = pl.m.row[3] + r.point(16);
            const float radius = r.uni(0.1f, 2);
            ct_hit hi, hd;
            const ct_ray q = ray(a, b);
            const bool ri = node(inst).nearest_ray(hi, q, 1),
                       rd = node(direct).nearest_ray(hd, q, 1);
            const ct_sphere sp = ct_test::sphere(a, radius);
            ct_hit si, sd;
            const bool s_i = node(inst).nearest_sphere(si, sp, 1);
            const bool s_d = node(direct).nearest_sphere(sd, sp, 1);
            const ct_sweep sw = ct_test::sweep(a, b, radius);
            ct_hit wi, wd;
            const bool w_i = node(inst).nearest_sweep(wi, sw, 1);
            const bool w_d = node(direct).nearest_sweep(wd, sw, 1);
            disagree += (ri != rd) + (s_i != s_d) + (w_i != w_d);
            if (node(inst).test_ray(q, 1) != ri) ++disagree;
            const std::pair<const ct_hit*, const ct_hit*> both[] = {
                {ri && rd ? &hi : nullptr, &hd},
                {s_i && s_d ? &si : nullptr, &sd},
                {w_i && w_d ? &wi : nullptr, &wd}};
            for (const auto& [x, y] : both) {
                if (x == nullptr) continue;
                SCOPED_TRACE(testing::Message() << "query " << i
                                                << (x == &hi   ? " ray"
                                                    : x == &si ? " sphere"
                                                               : " sweep"));
                ++hits;
                EXPECT_NEAR(x->result.w, y->result.w, 2e-3f * (1 + y->result.w)) << i;
                // A sweep that starts touching meets several elements at 0;
                // which one answers depends on the walk.
                if (y->result.w > 1e-3f) {
                    expect_near(x->point, y->point, "contact", 2e-3f * (1 + y->result.w));
                }
                EXPECT_EQ(x->node_handle(), inst);
            }
            if (HasFailure()) break;
        }
        EXPECT_GT(hits, 100);
        EXPECT_LE(disagree, 6) << "grazing contacts may round either way, no more";
        ct_release_node_id(inst);
        ids_.erase(std::find(ids_.begin(), ids_.end(), inst));
        ct_release_node_id(direct);
    }
    ct_release_node_id(model);
}

}  // namespace
