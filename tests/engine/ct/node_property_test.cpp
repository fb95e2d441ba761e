// Seeded agreement, per primitive kind: the node's queries against the
// per-element steps through its shape, and the shapes against the kernels
// called directly. Degenerate volumes (zero radius, zero length, NaN) are
// mixed in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/engine/ct/ct_node_fixture.h"
#include "tests/engine/ct/ct_test_util.h"

using namespace vmk;
using ct_test::CtNodes;
using ct_test::v;

namespace {

struct volumes {
    ct_sphere sphere;
    ct_sweep sweep;
    ct_ray ray;
    ct_capsule capsule;
    ct_aabox aabox;
    ct_orbox orbox;
    ct_triangle triangle;
    ct_quadrangle quadrangle;
};

volumes random_volumes(ct_test::rng& r) {
    const int degenerate = r.pick(10);  // 0: zero sizes, 1: NaN
    const float radius = degenerate == 0 ? 0.0f : r.uni(0, 2);
    const vec4 a = r.point(4);
    const vec4 b = degenerate == 0 ? a : r.point(4);
    volumes out;
    out.sphere = ct_test::sphere(a, radius);
    out.sweep = ct_test::sweep(a, b, radius);
    out.ray = {ct_test::capsule(a, b)};
    out.capsule = ct_test::capsule(a, b, radius);
    out.aabox = ct_test::aabox(r.point(4), r.extents(0.1f, 2));
    out.orbox = ct_test::orbox(r.point(4), r.extents(0.1f, 2), 0, 0, 1, r.uni(0, 3));
    out.triangle = r.tri(r.point(4), r.uni(0.5f, 3));
    out.quadrangle = r.quad(r.point(4), r.uni(0.5f, 3));
    if (degenerate == 1) {
        out.sphere.centre.y = ct_test::k_nan;
        out.ray.p0.x = ct_test::k_nan;
        out.aabox.centre.z = ct_test::k_nan;
    }
    return out;
}

void expect_same_hit(const ct_hit& a, const ct_hit& b, const char* what) {
    EXPECT_EQ(a.flags, b.flags) << what;
    EXPECT_EQ(a.kind, b.kind) << what;
    EXPECT_EQ(std::memcmp(&a.result, &b.result, sizeof(vec4)), 0) << what;
}

}  // namespace

TEST_F(CtNodes, PrimitiveNodesAgreeWithTheirShapesAndTheKernels) {
    ct_test::rng r(31);
    for (int kind = 0; kind < 6; ++kind) {
        u32 id = 0;
        const vec4 c = r.point(2);
        switch (kind) {
            case 0:
                ct_create_primitive_sphere(&id, ct_test::sphere(c, 1.5f), 1, 3);
                break;
            case 1:
                ct_create_primitive_aabox(&id, ct_test::aabox(c, v(1, 2, 0.5f)), 1, 3);
                break;
            case 2:
                ct_create_primitive_orbox(&id, ct_test::orbox(c, v(1, 2, 0.5f), 0, 0, 1, 0.6f), 1,
                                          3);
                break;
            case 3:
                ct_create_primitive_triangle(&id, r.tri(c, 2), 1, 3, 0);
                break;
            case 4:
                ct_create_primitive_quadrangle(&id, r.quad(c, 2), 1, 3, 0);
                break;
            default:
                ct_create_primitive_capsule(&id, ct_test::capsule(c, c + r.point(2), 1.2f), 1, 3);
                break;
        }
        ASSERT_NE(id, 0u);
        ct_node* node = ct_node_from_id(id);
        ct_shape shape;
        ASSERT_NE(node->get_shape(&shape, 0), nullptr);
        const ct_aabox box{shape.centre, shape.half};
        int contacts = 0;
        for (int i = 0; i < 3000; ++i) {
            const volumes q = random_volumes(r);
            const u32 cat = r.pick(4) == 0 ? 4u : 1u;
            SCOPED_TRACE(testing::Message() << "kind " << kind << " case " << i);

            EXPECT_EQ(node->test_sphere(q.sphere, cat), shape.test_step(q.sphere, cat));
            EXPECT_EQ(node->test_sweep(q.sweep, cat), shape.test_step(q.sweep, cat));
            EXPECT_EQ(node->test_ray(q.ray, cat), shape.test_step(q.ray, cat));
            ct_hit a, b;
            const bool hit = node->nearest_ray(a, q.ray, cat);
            EXPECT_EQ(hit, shape.nearest_step(b, q.ray, cat));
            if (hit) {
                expect_same_hit(a, b, "ray");
                EXPECT_EQ(a.node_handle(), id);
                ++contacts;
            }
            if (node->nearest_sphere(a, q.sphere, cat) && shape.nearest_step(b, q.sphere, cat)) {
                expect_same_hit(a, b, "sphere");
            }
            if (node->nearest_sweep(a, q.sweep, cat) && shape.nearest_step(b, q.sweep, cat)) {
                expect_same_hit(a, b, "sweep");
            }
            EXPECT_EQ(node->overlap_quadrangle(q.quadrangle, cat),
                      shape.overlap_step(q.quadrangle, cat));
            EXPECT_EQ(node->overlap_triangle(q.triangle, cat), shape.overlap_step(q.triangle, cat));
            EXPECT_EQ(node->overlap_capsule(q.capsule, cat), shape.overlap_step(q.capsule, cat));
            EXPECT_EQ(node->overlap_ray(q.ray, cat), shape.overlap_step(q.ray, cat));
            EXPECT_EQ(node->overlap_orbox(q.orbox, cat), shape.overlap_step(q.orbox, cat));
            EXPECT_EQ(node->overlap_aabox(q.aabox, cat), shape.overlap_step(q.aabox, cat));
            EXPECT_EQ(node->overlap_sphere(q.sphere, cat), shape.overlap_step(q.sphere, cat));
            EXPECT_EQ(node->overlap_bounds_sphere(q.sphere, cat),
                      (cat & 1) != 0 && ct_box_pretest(box, q.sphere));
            EXPECT_EQ(node->overlap_sphere_excl(q.sphere, 1ull, 1), false);

            // The shapes against the kernels directly.
            switch (kind) {
                case 1:
                    EXPECT_EQ(shape.overlap(q.capsule),
                              ct_overlap_aabox_capsule(box, q.capsule) != 0);
                    EXPECT_EQ(shape.overlap(q.triangle),
                              ct_overlap_aabox_triangle(box, q.triangle) != 0);
                    break;
                case 2: {
                    const ct_orbox self{shape.data[0], shape.data[1], shape.data[2]};
                    EXPECT_EQ(shape.overlap(q.orbox), ct_overlap_orbox_orbox(self, q.orbox) != 0);
                    EXPECT_EQ(shape.overlap(q.ray), ct_overlap_orbox_segment(self, q.ray) != 0);
                    break;
                }
                case 3: {
                    ct_triangle self;
                    std::memcpy(static_cast<void*>(&self), shape.data, sizeof(self));
                    EXPECT_EQ(shape.overlap(q.sphere),
                              ct_overlap_sphere_triangle(q.sphere, self) != 0);
                    EXPECT_EQ(shape.overlap(q.quadrangle),
                              ct_overlap_triangle_quadrangle(self, q.quadrangle) != 0);
                    break;
                }
                case 4: {
                    ct_quadrangle self;
                    std::memcpy(static_cast<void*>(&self), shape.data, sizeof(self));
                    EXPECT_EQ(shape.overlap(q.capsule),
                              ct_overlap_capsule_quadrangle(q.capsule, self) != 0);
                    EXPECT_EQ(shape.overlap(q.aabox),
                              ct_overlap_aabox_quadrangle(q.aabox, self) != 0);
                    break;
                }
                case 5: {
                    // Sphere and capsule against the segment in double precision.
                    const ct_test::d3 a = ct_test::D(shape.data[0]), e = ct_test::D(shape.data[2]);
                    const ct_test::d3 cc = ct_test::D(q.sphere.centre);
                    const double reach = double(shape.data[0].w) + q.sphere.centre.w;
                    const double d2 = ct_test::len2(ct_test::closest_on_segment(cc, a, e) - cc);
                    if (std::fabs(d2 - reach * reach) > 1e-3) {
                        EXPECT_EQ(shape.overlap(q.sphere), d2 <= reach * reach);
                    }
                    const double reach2 = double(shape.data[0].w) + q.capsule.p0.w;
                    const double s2 = ct_test::segment_distance_sq(a, e, ct_test::D(q.capsule.p0),
                                                                   ct_test::D(q.capsule.p1));
                    if (std::fabs(s2 - reach2 * reach2) > 1e-3) {
                        EXPECT_EQ(shape.overlap(q.capsule), s2 <= reach2 * reach2);
                    }
                    break;
                }
                default: {
                    // The sphere's capsule test in double precision.
                    const ct_test::d3 p = ct_test::D(q.capsule.p0), e = ct_test::D(q.capsule.p1);
                    const ct_test::d3 cc = ct_test::D(shape.data[0]);
                    const double reach = double(shape.data[0].w) + q.capsule.p0.w;
                    const double d2 = ct_test::len2(ct_test::closest_on_segment(cc, p, e) - cc);
                    if (std::fabs(d2 - reach * reach) > 1e-3) {
                        EXPECT_EQ(shape.overlap(q.capsule), d2 <= reach * reach);
                    }
                    break;
                }
            }
            if (HasFailure()) break;
        }
        EXPECT_GT(contacts, 10) << "kind " << kind;
        EXPECT_EQ(ct_release_node_id(id), 0u);
    }
}
