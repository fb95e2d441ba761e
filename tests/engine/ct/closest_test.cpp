// Shared helpers, closest points and distances.
#include <gtest/gtest.h>

#include "tests/engine/ct/ct_test_util.h"

namespace {

using namespace ct_test;
using vmk::vec4;

bool near(vec4 a, vec4 b, float tol = 1e-5f) {
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol &&
           std::fabs(a.z - b.z) <= tol;
}

TEST(CtHelpers, SafeNormalizeAndEdges) {
    EXPECT_EQ(vmk::ct_safe_normalize(v(0, 0, 0)), v(0, 0, 0));
    EXPECT_EQ(vmk::ct_safe_normalize(v(k_nan, 0, 0)), v(0, 0, 0));
    EXPECT_TRUE(near(vmk::ct_safe_normalize(v(3, 0, 4)), v(0.6f, 0, 0.8f)));
    // A zero-length edge gives its start.
    EXPECT_EQ(vmk::ct_closest_on_edge(v(5, 5, 5), v(1, 2, 3), v(1, 2, 3)), v(1, 2, 3));
    EXPECT_TRUE(near(vmk::ct_closest_on_edge(v(5, 1, 0), v(0, 0, 0), v(2, 0, 0)), v(2, 0, 0)));
    const vmk::ct_capsule e = vmk::ct_edge_record(v(1, 0, 0, 7), v(1, 3, 0));
    EXPECT_EQ(e.p0.w, 7.0f);
    EXPECT_TRUE(near(e.axis, v(0, 1, 0)));
    EXPECT_FLOAT_EQ(e.p1.w, 3.0f);
    EXPECT_EQ(vmk::ct_splat3(), vec4::splat(3.0f));
}

TEST(CtHelpers, InsidePolygonIsStrictAndWindingFree) {
    const vec4 ccw[4] = {v(0, 0, 0), v(2, 0, 0), v(2, 2, 0), v(0, 2, 0)};
    const vec4 cw[4] = {v(0, 0, 0), v(0, 2, 0), v(2, 2, 0), v(2, 0, 0)};
    const struct {
        const char* name;
        vec4 x;
        bool inside;
    } cases[] = {{"centre", v(1, 1, 0), true},   {"near corner", v(0.01f, 0.01f, 0), true},
                 {"on edge", v(1, 0, 0), false}, {"at vertex", v(2, 2, 0), false},
                 {"outside", v(3, 1, 0), false}, {"nan", v(k_nan, 1, 0), false}};
    for (const auto& c : cases) {
        EXPECT_EQ(vmk::ct_inside_polygon(c.x, ccw, 4), c.inside) << c.name;
        EXPECT_EQ(vmk::ct_inside_polygon(c.x, cw, 4), c.inside) << c.name << " clockwise";
        EXPECT_EQ(vmk::ct_inside_polygon(c.x, ccw, 3), c.inside && c.x.x > c.x.y) << c.name;
    }
}

TEST(CtHelpers, BoxFacesAndOrboxClosestPoint) {
    const vmk::ct_aabox box = aabox(v(1, 2, 3), v(1, 2, 3));
    for (vmk::u32 f = 0; f < 6; ++f) {
        vmk::ct_quadrangle q;
        ASSERT_EQ(vmk::ct_aabox_face(box, &q, f), &q);
        const int axis = int(f / 2);
        const float sign = f % 2 ? -1.0f : 1.0f;
        EXPECT_EQ(q.normal[axis], sign);
        // Counter-clockwise about the outward normal, all corners in the face.
        EXPECT_TRUE(near(normal_of(q.v[0], q.v[1], q.v[2]), q.normal)) << f;
        for (const vec4& c : q.v)
            EXPECT_FLOAT_EQ(c[axis], box.centre[axis] + sign * box.half[axis]);
        EXPECT_FLOAT_EQ(q.v[0].w, q.v[0][axis] * sign);
    }
    // The identity box clamps; a quarter turn about z swaps x and y extents.
    const vmk::ct_orbox id = orbox(v(0, 0, 0), v(1, 2, 3), 0, 0, 1, 0);
    EXPECT_TRUE(near(vmk::orbox_closest_point(v(5, -5, 1), id), v(1, -2, 1)));
    const vmk::ct_orbox turned = orbox(v(10, 0, 0), v(1, 2, 3), 0, 0, 1, 1.5707963f);
    EXPECT_TRUE(near(vmk::orbox_closest_point(v(20, 20, 0), turned), v(12, 1, 0)));
}

TEST(CtClosest, CaseTable) {
    const float e16 = 0x1p-16f;
    const struct {
        const char* name;
        vmk::ct_capsule a, b;
        float dist_sq;
        vec4 on_a, on_b;
    } cases[] = {
        {"two points", capsule(v(0, 0, 0), v(0, 0, 0)), capsule(v(3, 4, 0), v(3, 4, 0)), 25,
         v(0, 0, 0), v(3, 4, 0)},
        {"crossing", capsule(v(-1, 0, 0), v(1, 0, 0)), capsule(v(0, -1, 2), v(0, 1, 2)), 4,
         v(0, 0, 0), v(0, 0, 2)},
        // Parallel: s starts at 0 and A's start projects inside B.
        {"parallel overlap", capsule(v(0, 0, 0), v(2, 0, 0)), capsule(v(-1, 1, 0), v(3, 1, 0)), 1,
         v(0, 0, 0), v(0, 1, 0)},
        {"parallel apart", capsule(v(0, 0, 0), v(1, 0, 0)), capsule(v(3, 1, 0), v(5, 1, 0)), 5,
         v(1, 0, 0), v(3, 1, 0)},
        // A record whose length lane is 0 is a point, whatever its end row says.
        {"w zero is a point",
         {v(0, 0, 0), v(1, 0, 0), v(5, 0, 0, 0)},
         capsule(v(3, 1, 0), v(3, -1, 0)),
         9,
         v(0, 0, 0),
         v(3, 0, 0)},
        {"length 2^-16 is a segment",
         {v(0, 0, 0), v(1, 0, 0), v(e16, 0, 0, e16)},
         capsule(v(1, 1, 0), v(1, -1, 0)),
         (1 - e16) * (1 - e16),
         v(e16, 0, 0),
         v(1, 0, 0)},
    };
    for (const auto& c : cases) {
        vec4 pa, pb;
        const vec4 d = vmk::ct_closest_segment_segment(&pa, &pb, c.a, c.b);
        EXPECT_FLOAT_EQ(d.x, c.dist_sq) << c.name;
        EXPECT_EQ(d, vec4::splat(d.x)) << c.name;
        EXPECT_TRUE(near(pa, c.on_a)) << c.name << " " << str(pa);
        EXPECT_TRUE(near(pb, c.on_b)) << c.name << " " << str(pb);
    }
}

TEST(CtClosest, RaysParallelAndAntiParallel) {
    vec4 pa, pb;
    // Anti-parallel rays facing each other: the parallel branch.
    const vec4 d = vmk::ct_closest_ray_ray(&pa, &pb, capsule(v(0, 0, 0), v(1, 0, 0)),
                                           capsule(v(5, 1, 0), v(4, 1, 0)));
    EXPECT_FLOAT_EQ(d.x, 1.0f);
    EXPECT_TRUE(near(pa, v(5, 0, 0)));
    EXPECT_TRUE(near(pb, v(5, 1, 0)));
    // Parallel, B behind A's origin: A stays at its origin.
    vmk::ct_closest_ray_ray(&pa, &pb, capsule(v(0, 0, 0), v(1, 0, 0)),
                            capsule(v(-4, 2, 0), v(-3, 2, 0)));
    EXPECT_TRUE(near(pa, v(0, 0, 0)));
    EXPECT_TRUE(near(pb, v(0, 2, 0)));
    // Skew rays meeting in front of both origins.
    const vec4 s = vmk::ct_closest_ray_ray(&pa, &pb, capsule(v(0, 0, 0), v(1, 0, 0)),
                                           capsule(v(3, -2, 1), v(3, -1, 1)));
    EXPECT_FLOAT_EQ(s.x, 1.0f);
    EXPECT_TRUE(near(pa, v(3, 0, 0)));
    // Ray and segment: the segment lies behind the ray's origin.
    vmk::ct_closest_ray_segment(&pa, &pb, capsule(v(0, 0, 0), v(1, 0, 0)),
                                capsule(v(-3, -1, 0), v(-3, 1, 0)));
    EXPECT_TRUE(near(pa, v(0, 0, 0)));
    EXPECT_TRUE(near(pb, v(-3, 0, 0)));
    EXPECT_EQ(vmk::ct_nearer_by_w(v(0, 0, 0, 2), v(0, 0, 0, 1)), 1);
    EXPECT_EQ(vmk::ct_nearer_by_w(v(0, 0, 0, 2), v(9, 9, 9, 2)), 0);
}

TEST(CtClosest, PointPolygonCases) {
    const vmk::ct_quadrangle q = quadrangle(v(0, 0, 0), v(2, 0, 0), v(2, 2, 0), v(0, 2, 0));
    const vmk::ct_triangle t = triangle(v(0, 0, 0), v(2, 0, 0), v(0, 2, 0));
    vec4 out;
    // Above the interior: the projection, no move.
    EXPECT_FLOAT_EQ(vmk::ct_closest_point_quadrangle(&out, v(1, 1, 3), q).x, 9);
    EXPECT_EQ(out, v(1, 1, 0));
    // Exactly above an edge: not inside, so the edge distance, and the point
    // moves 2^-16 toward the centroid.
    EXPECT_FLOAT_EQ(vmk::ct_closest_point_quadrangle(&out, v(1, 0, 3), q).x, 9);
    EXPECT_TRUE(near(out, v(1, 0x1p-16f, 0), 1e-9f)) << str(out);
    // Beside a corner: equal distance to two edges; the first edge wins.
    EXPECT_FLOAT_EQ(vmk::ct_closest_point_triangle(&out, v(-1, -1, 0), t).x, 2);
    EXPECT_FLOAT_EQ(vmk::ct_distance_sq_point_triangle(v(-1, -1, 0), t).x, 2);
    EXPECT_FLOAT_EQ(vmk::ct_distance_sq_point_quadrangle(v(3, 1, 1), q).x, 2);
}

// Seeded property tests against the double-precision reference. Degenerate
// cases (points, NaN) are mixed in.
TEST(CtClosest, SegmentSegmentMatchesReference) {
    const unsigned seed = 1234;
    rng r(seed);
    for (int i = 0; i < 4000; ++i) {
        vec4 a0 = r.point(4), a1 = r.point(4), b0 = r.point(4), b1 = r.point(4);
        const int kind = r.pick(8);
        if (kind == 0) a1 = a0;
        if (kind == 1) b1 = b0;
        if (kind == 2)
            b1 = v(b0.x + a1.x - a0.x, b0.y + a1.y - a0.y, b0.z + a1.z - a0.z);  // parallel
        const vmk::ct_capsule a = capsule(a0, a1), b = capsule(b0, b1);
        vec4 pa, pb;
        const float d = vmk::ct_closest_segment_segment(&pa, &pb, a, b).x;
        const double ref = segment_distance_sq(D(a0), D(a1), D(b0), D(b1));
        ASSERT_NEAR(d, ref, 1e-4 * (1 + ref)) << "seed " << seed << " case " << i << " a "
                                              << str(a0) << str(a1) << " b " << str(b0) << str(b1);
        ASSERT_NEAR(len2(D(pa) - closest_on_segment(D(pa), D(a0), D(a1))), 0, 1e-8) << "case " << i;
    }
    vec4 pa, pb;
    vmk::ct_closest_segment_segment(&pa, &pb, capsule(v(k_nan, 0, 0), v(1, 0, 0)),
                                    capsule(v(0, 1, 0), v(1, 1, 0)));
}

TEST(CtClosest, RayFeaturesNeverBeatTheReference) {
    const unsigned seed = 99;
    rng r(seed);
    for (int i = 0; i < 3000; ++i) {
        const vec4 oa = r.point(4), ob = r.point(4), da = r.unit(), db = r.unit();
        const vmk::ct_capsule ra = {oa, da, oa},
                              rb =
                                  capsule(ob, v(ob.x + 3 * db.x, ob.y + 3 * db.y, ob.z + 3 * db.z));
        vec4 pa, pb;
        const float d = vmk::ct_closest_ray_segment(&pa, &pb, ra, rb).x;
        // The reference: the ray cut at 100 units, against the segment.
        const d3 far = D(oa) + D(da) * 100.0;
        const double ref = segment_distance_sq(D(oa), far, D(ob), D(rb.p1));
        ASSERT_GE(d, ref - 1e-4 * (1 + ref)) << "seed " << seed << " case " << i;
        ASSERT_NEAR(d, len2(D(pa) - D(pb)), 1e-4 * (1 + d)) << "case " << i;
        ASSERT_NEAR(len2(cross(D(pa) - D(oa), D(da))), 0, 1e-6 * (1 + len2(D(pa) - D(oa)))) << i;
        ASSERT_GE(dot(D(pa) - D(oa), D(da)), -1e-5) << "case " << i;
        vmk::ct_closest_ray_ray(&pa, &pb, ra, {ob, db, ob});
        ASSERT_GE(dot(D(pa) - D(oa), D(da)), -1e-5) << "case " << i;
        ASSERT_GE(dot(D(pb) - D(ob), D(db)), -1e-5) << "case " << i;
    }
}

TEST(CtClosest, PointPolygonMatchesReference) {
    const unsigned seed = 7;
    rng r(seed);
    for (int i = 0; i < 4000; ++i) {
        const vec4 p = r.point(3);
        const vmk::ct_quadrangle q = r.quad(r.point(1), r.uni(0.5f, 2));
        const vmk::ct_triangle t = r.tri(r.point(1), r.uni(0.5f, 2));
        const d3 qv[4] = {D(q.v[0]), D(q.v[1]), D(q.v[2]), D(q.v[3])};
        const d3 tv[3] = {D(t.v[0]), D(t.v[1]), D(t.v[2])};
        vec4 out;
        const double rq = polygon_distance_sq(D(p), qv, 4);
        const double rt = polygon_distance_sq(D(p), tv, 3);
        ASSERT_NEAR(vmk::ct_closest_point_quadrangle(&out, p, q).x, rq, 1e-4 * (1 + rq))
            << "seed " << seed << " case " << i << " p " << str(p);
        ASSERT_NEAR(len2(D(out) - D(p)), rq, 1e-3 * (1 + rq)) << "case " << i;
        ASSERT_NEAR(vmk::ct_distance_sq_point_triangle(p, t).x, rt, 1e-4 * (1 + rt))
            << "seed " << seed << " case " << i << " p " << str(p);
    }
}

}  // namespace
