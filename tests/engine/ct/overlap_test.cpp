// Box and polygon overlaps.
#include <gtest/gtest.h>

#include "tests/engine/ct/ct_test_util.h"

namespace {

using namespace ct_test;
using vmk::vec4;

vmk::ct_orbox as_orbox(const vmk::ct_aabox& b) { return {b.centre, b.half, v(0, 0, 0, 1)}; }

TEST(CtOverlap, BoxCaseTable) {
    const vmk::ct_aabox box = aabox(v(0, 0, 0), v(1, 1, 1));
    const struct {
        const char* name;
        vmk::ct_capsule c;
        bool overlap;
    } capsules[] = {
        {"inside", capsule(v(-0.5f, 0, 0), v(0.5f, 0, 0), 0.1f), true},
        {"through a face", capsule(v(-3, 0, 0), v(3, 0, 0), 0.1f), true},
        {"past a corner within reach", capsule(v(1.3f, 1.3f, -3), v(1.3f, 1.3f, 3), 0.5f), true},
        {"past a corner out of reach", capsule(v(1.4f, 1.4f, -3), v(1.4f, 1.4f, 3), 0.5f), false},
        {"near a vertex", capsule(v(1.2f, 1.2f, 1.2f), v(3, 3, 3), 0.4f), true},
        {"stops before the grown box", capsule(v(-3, 0, 0), v(-1.6f, 0, 0), 0.5f), false},
        {"a sphere touching a face", capsule(v(-1.5f, 0, 0), v(-1.5f, 0, 0), 0.5f), true},
        {"nan", capsule(v(k_nan, 0, 0), v(3, 0, 0), 0.5f), false},
    };
    for (const auto& c : capsules) {
        EXPECT_EQ(vmk::ct_overlap_aabox_capsule(box, c.c), c.overlap) << c.name;
        EXPECT_EQ(vmk::ct_overlap_orbox_capsule(as_orbox(box), c.c), c.overlap) << c.name;
    }
    const struct {
        const char* name;
        vmk::ct_orbox b;
        bool overlap;
    } boxes[] = {
        {"face to face", orbox(v(2, 0, 0), v(1, 1, 1), 0, 0, 1, 0), true},
        {"apart", orbox(v(2.001f, 0, 0), v(1, 1, 1), 0, 0, 1, 0), false},
        {"turned corner into a face", orbox(v(2.3f, 0, 0), v(1, 1, 1), 0, 0, 1, 0.78539816f), true},
        {"turned, edges apart", orbox(v(2.45f, 2.45f, 0), v(1, 1, 1), 0, 0, 1, 0.78539816f), false},
        // Bounding spheres apart by a hair in the other direction go on to the axes.
        {"spheres touching", orbox(v(2, 2, 2), v(1, 1, 1), 0, 0, 1, 0), true},
        {"nan", orbox(v(k_nan, 0, 0), v(1, 1, 1), 0, 0, 1, 0), false},
    };
    for (const auto& c : boxes) {
        EXPECT_EQ(vmk::ct_overlap_aabox_orbox(box, c.b), c.overlap) << c.name;
        EXPECT_EQ(vmk::ct_overlap_orbox_orbox(as_orbox(box), c.b), c.overlap) << c.name;
        EXPECT_EQ(vmk::ct_overlap_orbox_orbox(c.b, as_orbox(box)), c.overlap) << c.name;
    }
    const struct {
        const char* name;
        vmk::ct_quadrangle q;
        bool overlap;
    } quads[] = {
        {"in a face plane crossing the face",
         quadrangle(v(0.5f, 0.5f, 1), v(3, 0.5f, 1), v(3, 3, 1), v(0.5f, 3, 1)), true},
        {"larger than the box, cutting through",
         quadrangle(v(-5, -5, 0.2f), v(5, -5, 0.2f), v(5, 5, 0.2f), v(-5, 5, 0.2f)), true},
        {"tilted beside the box",
         quadrangle(v(1.5f, -2, -2), v(3, -2, -2), v(3, 2, 2), v(1.5f, 2, 2)), false},
        {"above the box",
         quadrangle(v(-5, -5, 1.01f), v(5, -5, 1.01f), v(5, 5, 1.01f), v(-5, 5, 1.01f)), false},
    };
    for (const auto& c : quads) {
        EXPECT_EQ(vmk::ct_overlap_aabox_quadrangle(box, c.q), c.overlap) << c.name;
        EXPECT_EQ(vmk::ct_overlap_orbox_quadrangle(as_orbox(box), c.q), c.overlap) << c.name;
        const vmk::ct_triangle t = triangle(c.q.v[0], c.q.v[1], c.q.v[2]);
        EXPECT_EQ(vmk::ct_overlap_aabox_triangle(box, t),
                  vmk::ct_overlap_orbox_triangle(as_orbox(box), t))
            << c.name;
    }
}

TEST(CtOverlap, PolygonCaseTable) {
    const vmk::ct_quadrangle q = quadrangle(v(-1, -1, 0), v(1, -1, 0), v(1, 1, 0), v(-1, 1, 0));
    const vmk::ct_triangle t = triangle(v(-1, -1, 0), v(1, -1, 0), v(-1, 1, 0));
    const struct {
        const char* name;
        vmk::ct_capsule c;
        bool quad, tri;
    } cases[] = {
        {"sphere at its radius above the interior",
         capsule(v(-0.5f, -0.5f, 0.5f), v(-0.5f, -0.5f, 0.5f), 0.5f), true, true},
        {"sphere beside an edge within reach", capsule(v(1.3f, 0, 0.2f), v(1.3f, 0, 0.2f), 0.4f),
         true, false},
        {"sphere out of reach", capsule(v(1.5f, 0, 0.2f), v(1.5f, 0, 0.2f), 0.4f), false, false},
        {"capsule flat, start outside, body across an edge",
         capsule(v(3, 0.5f, 0.3f), v(0.5f, 0.5f, 0.3f), 0.4f), true, false},
        {"capsule standing on the face", capsule(v(-0.5f, -0.5f, 5), v(-0.5f, -0.5f, 0.3f), 0.3f),
         true, true},
        {"capsule ending above the face", capsule(v(-0.5f, -0.5f, 5), v(-0.5f, -0.5f, 0.4f), 0.3f),
         false, false},
        {"capsule through the face", capsule(v(-0.5f, -0.5f, 5), v(-0.5f, -0.5f, -5), 0.1f), true,
         true},
        {"nan", capsule(v(k_nan, 0, 0), v(0, 0, 0), 0.4f), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vmk::ct_overlap_capsule_quadrangle(c.c, q), c.quad) << c.name;
        EXPECT_EQ(vmk::ct_overlap_capsule_triangle(c.c, t), c.tri) << c.name;
        if (c.c.p1.w == 0) {
            EXPECT_EQ(vmk::ct_overlap_sphere_quadrangle({c.c.p0}, q), c.quad) << c.name;
            EXPECT_EQ(vmk::ct_overlap_sphere_triangle({c.c.p0}, t), c.tri) << c.name;
        }
    }
    EXPECT_TRUE(vmk::ct_overlap_capsule_quadrangle_edges(
        capsule(v(3, 0.5f, 0.3f), v(0.5f, 0.5f, 0.3f), 0.4f), q));
    EXPECT_FALSE(vmk::ct_overlap_capsule_triangle_edges(
        capsule(v(-0.5f, -0.5f, 5), v(-0.5f, -0.5f, -5), 0.1f), t));

    const float e16 = 0x1p-16f;
    const vmk::ct_triangle link = triangle(v(0, -0.5f, -1), v(0, -0.5f, 1), v(0, 2, 0));
    const struct {
        const char* name;
        vmk::ct_triangle a;
        bool overlap;
    } pairs[] = {
        {"chained", link, true},
        {"parallel 2^-15 above", triangle(v(-1, -1, 2 * e16), v(1, -1, 2 * e16), v(-1, 1, 2 * e16)),
         false},
        {"coplanar within 2^-16", triangle(v(-1, -1, e16), v(1, -1, e16), v(-1, 1, e16)), true},
        {"coplanar sharing an edge", triangle(v(1, -1, 0), v(-1, 1, 0), v(1, 1, 0)), true},
        {"coplanar apart", triangle(v(1.1f, -1, 0), v(1.1f, 1, 0), v(3, 0, 0)), false},
        {"nan", triangle(v(k_nan, 0, 0), v(1, 0, 1), v(0, 1, 1)), false},
    };
    for (const auto& c : pairs) {
        EXPECT_EQ(vmk::ct_overlap_triangle_triangle(c.a, t), c.overlap) << c.name;
        EXPECT_EQ(
            vmk::ct_overlap_triangle_quadrangle(c.a, quadrangle(t.v[0], t.v[1], t.v[1], t.v[2])),
            c.overlap)
            << c.name;
    }
    const vmk::ct_quadrangle link_q =
        quadrangle(v(0, -0.5f, -1), v(0, -0.5f, 1), v(0, 2, 1), v(0, 2, -1));
    EXPECT_TRUE(vmk::ct_overlap_quadrangle_quadrangle(link_q, q));
}

void box_axes(const vmk::ct_orbox& b, d3* axes) {
    vec4 rows[3];
    vmk::ct_quat_to_matrix(rows, b.rotation);
    for (vmk::u32 j = 0; j < 3; ++j) axes[j] = {rows[0][j], rows[1][j], rows[2][j]};
}

TEST(CtOverlap, BoxesMatchReference) {
    const unsigned seed = 21;
    rng r(seed);
    for (int i = 0; i < 4000; ++i) {
        const vmk::ct_aabox a = aabox(r.point(1), r.extents(0.2f, 1.5f));
        const vec4 ax = r.unit();
        const vmk::ct_orbox b =
            orbox(r.point(3), r.extents(0.2f, 1.5f), ax.x, ax.y, ax.z, r.uni(0, 6.28f));
        const vec4 ax2 = r.unit();
        const vmk::ct_orbox oa = orbox(a.centre, a.half, ax2.x, ax2.y, ax2.z, r.uni(0, 6.28f));
        const d3 ia[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        d3 axb[3], axa[3];
        box_axes(b, axb);
        box_axes(oa, axa);
        const double s1 =
            box_box_separation(D(a.centre), D(a.half), ia, D(b.centre), D(b.half), axb);
        if (std::fabs(s1) > 1e-4) {
            ASSERT_EQ(bool(vmk::ct_overlap_aabox_orbox(a, b)), s1 <= 0)
                << "seed " << seed << " case " << i << " sep " << s1;
        }
        const double s2 =
            box_box_separation(D(oa.centre), D(oa.half), axa, D(b.centre), D(b.half), axb);
        if (std::fabs(s2) > 1e-4) {
            ASSERT_EQ(bool(vmk::ct_overlap_orbox_orbox(oa, b)), s2 <= 0)
                << "seed " << seed << " case " << i << " sep " << s2;
        }
        // Box against capsule: the distance from the segment to the box.
        const vmk::ct_capsule c =
            capsule(r.point(3), r.pick(8) ? r.point(3) : v(0, 0, 0), r.uni(0.05f, 1));
        auto box_dist = [&](double t) {
            const d3 p = D(c.p0) + (D(c.p1) - D(c.p0)) * t;
            const d3 q = {
                std::clamp(p.x, double(a.centre.x) - a.half.x, double(a.centre.x) + a.half.x),
                std::clamp(p.y, double(a.centre.y) - a.half.y, double(a.centre.y) + a.half.y),
                std::clamp(p.z, double(a.centre.z) - a.half.z, double(a.centre.z) + a.half.z)};
            return std::sqrt(len2(p - q));
        };
        double lo = 0, hi = 1;
        for (int k = 0; k < 100; ++k) {
            const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
            if (box_dist(m1) < box_dist(m2)) {
                hi = m2;
            } else {
                lo = m1;
            }
        }
        const double dmin = std::min({box_dist(lo), box_dist(0), box_dist(1)}) - c.p0.w;
        if (std::fabs(dmin) > 1e-4) {
            ASSERT_EQ(bool(vmk::ct_overlap_aabox_capsule(a, c)), dmin <= 0)
                << "seed " << seed << " case " << i << " capsule " << str(c.p0) << str(c.p1)
                << " box " << str(a.centre) << str(a.half) << " gap " << dmin;
        }
    }
}

TEST(CtOverlap, PolygonsMatchReference) {
    const unsigned seed = 22;
    rng r(seed);
    for (int i = 0; i < 4000; ++i) {
        const vmk::ct_aabox box = aabox(r.point(1), r.extents(0.2f, 1.5f));
        const vmk::ct_quadrangle q = r.quad(r.point(2), r.uni(0.3f, 2));
        const vmk::ct_triangle t = r.tri(r.point(2), r.uni(0.3f, 2));
        const d3 qv[4] = {D(q.v[0]), D(q.v[1]), D(q.v[2]), D(q.v[3])};
        const d3 tv[3] = {D(t.v[0]), D(t.v[1]), D(t.v[2])};
        const double sq = box_polygon_separation(D(box.centre), D(box.half), qv, 4);
        if (std::fabs(sq) > 1e-4) {
            ASSERT_EQ(bool(vmk::ct_overlap_aabox_quadrangle(box, q)), sq <= 0)
                << "seed " << seed << " case " << i << " sep " << sq;
        }
        const double st = box_polygon_separation(D(box.centre), D(box.half), tv, 3);
        if (std::fabs(st) > 1e-4) {
            ASSERT_EQ(bool(vmk::ct_overlap_aabox_triangle(box, t)), st <= 0)
                << "seed " << seed << " case " << i << " sep " << st;
        }
        const vmk::ct_capsule c =
            capsule(r.point(3), r.pick(6) ? r.point(3) : v(0, 0, 0), r.uni(0.05f, 1));
        const double r2 = double(c.p0.w) * c.p0.w;
        const double dc = segment_polygon_distance_sq(D(c.p0), D(c.p1), tv, 3);
        if (std::fabs(dc - r2) > 1e-4) {
            ASSERT_EQ(bool(vmk::ct_overlap_capsule_triangle(c, t)), dc <= r2)
                << "seed " << seed << " case " << i << " capsule " << str(c.p0) << str(c.p1);
        }
        const double ds = polygon_distance_sq(D(c.p0), qv, 4);
        if (std::fabs(ds - r2) > 1e-4) {
            ASSERT_EQ(bool(vmk::ct_overlap_sphere_quadrangle({c.p0}, q)), ds <= r2)
                << "seed " << seed << " case " << i;
        }
        // Triangle against triangle: some edge of one crosses the other.
        double tt = 1e30;
        for (int k = 0; k < 3; ++k) {
            tt = std::min(tt, segment_polygon_distance_sq(tv[k], tv[(k + 1) % 3], qv, 4));
            tt = std::min(tt, segment_polygon_distance_sq(qv[k], qv[k + 1], tv, 3));
        }
        tt = std::min(tt, segment_polygon_distance_sq(qv[3], qv[0], tv, 3));
        if (tt == 0 || tt > 1e-6) {
            ASSERT_EQ(bool(vmk::ct_overlap_triangle_quadrangle(t, q)), tt == 0)
                << "seed " << seed << " case " << i;
        }
    }
}

}  // namespace
