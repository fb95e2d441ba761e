// Ray and segment tests, coplanar clipping and the segment hits that report a
// start inside.
#include <gtest/gtest.h>

#include "tests/engine/ct/ct_test_util.h"

namespace {

using namespace ct_test;
using vmk::vec4;

bool near(vec4 a, vec4 b, float tol = 1e-5f) {
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol &&
           std::fabs(a.z - b.z) <= tol;
}

vmk::ct_capsule ray(vec4 o, vec4 d) { return {o, d, o}; }

TEST(CtRay, CaseTable) {
    const vmk::ct_aabox box = aabox(v(0, 0, 0), v(1, 1, 1));
    const vmk::ct_sphere ball = sphere(v(0, 0, 0), 1);
    const vmk::ct_quadrangle quad = quadrangle(v(-1, -1, 0), v(1, -1, 0), v(1, 1, 0), v(-1, 1, 0));
    const vmk::ct_triangle tri = triangle(v(-1, -1, 0), v(1, -1, 0), v(-1, 1, 0));
    const vmk::ct_capsule cap = capsule(v(0, 0, -2), v(0, 0, 2), 1);
    const float e16 = 0x1p-16f;
    enum kind { box_ray, sphere_seg, capsule_seg, quad_seg, tri_seg };
    const struct {
        const char* name;
        kind k;
        vmk::ct_capsule s;
        bool hit;
        vec4 at;
    } cases[] = {
        {"ray from inside the box hits at its origin", box_ray, ray(v(0.5f, 0, 0), v(0, 1, 0)),
         true, v(0.5f, 0, 0)},
        {"ray parallel outside the slab misses",
         box_ray,
         ray(v(-9, 1.5f, 0), v(1, 0, 0)),
         false,
         {}},
        {"ray in the face plane hits", box_ray, ray(v(-9, 1, 0), v(1, 0, 0)), true, v(-1, 1, 0)},
        {"ray pointing away misses", box_ray, ray(v(3, 0, 0), v(1, 0, 0)), false, {}},
        {"short direction reaches a far box", box_ray, ray(v(-100, 0.5f, 0), v(0.001f, 0, 0)), true,
         v(-1, 0.5f, 0)},
        {"segment ending on the sphere hits", sphere_seg, capsule(v(-3, 0, 0), v(-1, 0, 0)), true,
         v(-1, 0, 0)},
        {"segment stopping short misses",
         sphere_seg,
         capsule(v(-3, 0, 0), v(-1.001f, 0, 0)),
         false,
         {}},
        {"segment from inside the sphere hits at its start", sphere_seg,
         capsule(v(0.2f, 0, 0), v(5, 0, 0)), true, v(0.2f, 0, 0)},
        {"segment into the cylinder", capsule_seg, capsule(v(-3, 0, 1), v(3, 0, 1)), true,
         v(-1, 0, 1)},
        {"segment from inside the cylinder out through the side", capsule_seg,
         capsule(v(0.5f, 0, 0), v(5, 0, 0.5f)), true, v(0.5f, 0, 0)},
        {"segment beyond the cap hits the end sphere", capsule_seg,
         capsule(v(-3, 0, 2.5f), v(3, 0, 2.5f)), true, v(-0.8660254f, 0, 2.5f)},
        {"segment from beyond an end, within the axis line's reach, enters the end sphere",
         capsule_seg, capsule(v(0.5f, 0, -3.5f), v(-0.5f, 0, 0)), true, v(0.34011f, 0, -2.940386f)},
        {"segment past the capsule misses",
         capsule_seg,
         capsule(v(-3, 1.01f, 0), v(3, 1.01f, 0)),
         false,
         {}},
        {"segment through a quadrangle", quad_seg, capsule(v(0.3f, 0.2f, 1), v(0.3f, 0.2f, -1)),
         true, v(0.3f, 0.2f, 0)},
        {"segment through a vertex hits by the edges", tri_seg, capsule(v(1, -1, 1), v(1, -1, -1)),
         true, v(1, -1, 0)},
        {"segment touching the plane at its end", quad_seg, capsule(v(0, 0, 1), v(0, 0, 0)), true,
         v(0, 0, 0)},
        {"segment beside the triangle misses",
         tri_seg,
         capsule(v(0.5f, 0.5f, 1), v(0.5f, 0.5f, -1)),
         false,
         {}},
        {"segment parallel 2^-16 above lies in the plane", quad_seg,
         capsule(v(-3, 0, e16), v(3, 0, e16)), true, v(0, 0, e16)},
        {"segment parallel above 2^-16 misses",
         quad_seg,
         capsule(v(-3, 0, 2 * e16), v(3, 0, 2 * e16)),
         false,
         {}},
        {"nan segment", quad_seg, capsule(v(k_nan, 0, 1), v(0, 0, -1)), false, {}},
        {"nan box ray", box_ray, ray(v(k_nan, 0, 0), v(1, 0, 0)), false, {}},
    };
    for (const auto& c : cases) {
        vec4 at{};
        bool hit = false;
        switch (c.k) {
            case box_ray:
                hit = vmk::ct_ray_aabox(&at, box, c.s);
                break;
            case sphere_seg:
                hit = vmk::ct_intersect_segment_sphere(&at, ball, c.s);
                break;
            case capsule_seg:
                hit = vmk::ct_intersect_segment_capsule(&at, c.s, cap);
                break;
            case quad_seg:
                hit = vmk::ct_intersect_segment_quadrangle(&at, c.s, quad);
                break;
            case tri_seg:
                hit = vmk::ct_intersect_segment_triangle(&at, c.s, tri);
                break;
        }
        EXPECT_EQ(hit, c.hit) << c.name;
        if (hit && c.hit) {
            EXPECT_TRUE(near(at, c.at, 1e-4f)) << c.name << " " << str(at);
        }
    }
    // A capsule whose axis row is all zeros is a sphere at P0.
    vec4 at;
    const vmk::ct_capsule dot = {v(0, 0, 0, 1), v(0, 0, 0, 0), v(0, 0, 0, 0)};
    EXPECT_TRUE(vmk::ct_intersect_segment_capsule(&at, capsule(v(-3, 0, 0), v(3, 0, 0)), dot));
    EXPECT_TRUE(near(at, v(-1, 0, 0)));
}

TEST(CtRay, BoxesSegmentsAndPlanes) {
    const vmk::ct_aabox box = aabox(v(0, 0, 0), v(1, 1, 1));
    const vmk::ct_orbox same = orbox(v(0, 0, 0), v(1, 1, 1), 0, 0, 1, 0);
    const vmk::ct_orbox turned = orbox(v(0, 0, 0), v(1, 1, 1), 0, 0, 1, 0.78539816f);
    const struct {
        const char* name;
        vmk::ct_capsule s;
        bool aabox, turned;
    } cases[] = {
        {"through", capsule(v(-3, 0, 0), v(3, 0, 0)), true, true},
        {"touching a face", capsule(v(1, -3, 0), v(1, 3, 0)), true, true},
        {"past a corner", capsule(v(1.2f, -3, 0), v(1.2f, 3, 0)), false, true},
        {"diagonal past the edge", capsule(v(0, 2.2f, 0), v(2.2f, 0, 0)), false, false},
        {"stops short", capsule(v(-3, 0, 0), v(-1.5f, 0, 0)), false, false},
        {"nan", capsule(v(k_nan, 0, 0), v(3, 0, 0)), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vmk::ct_overlap_aabox_segment(c.s, box), c.aabox) << c.name;
        EXPECT_EQ(vmk::ct_overlap_orbox_segment(same, c.s), c.aabox) << c.name;
        EXPECT_EQ(vmk::ct_overlap_orbox_segment(turned, c.s), c.turned) << c.name;
        vec4 a{}, b{};
        const bool ra = vmk::ct_ray_aabox(&a, box, c.s), ro = vmk::ct_ray_orbox(&b, same, c.s);
        EXPECT_EQ(ra, ro) << c.name;
        EXPECT_EQ(ro, vmk::ct_test_ray_orbox(same, c.s)) << c.name;
        if (ra && ro) {
            EXPECT_TRUE(near(a, b)) << c.name;
        }
    }
    const vmk::ct_quadrangle q = quadrangle(v(-1, -1, 0), v(1, -1, 0), v(1, 1, 0), v(-1, 1, 0));
    const vmk::ct_triangle t = triangle(v(-1, -1, 0), v(1, -1, 0), v(-1, 1, 0));
    const struct {
        const char* name;
        vmk::ct_plane p;
        bool hit;
    } planes[] = {
        {"cutting", {v(1, 0, 0), v(0.5f, 0, 0, 0.5f)}, true},
        {"touching a vertex", {v(1, 0, 0), v(1, 0, 0, 1)}, true},
        {"beside", {v(1, 0, 0), v(1.5f, 0, 0, 1.5f)}, false},
        {"coinciding", {v(0, 0, 1), v(5, 5, 0, 0)}, true},
        {"parallel apart", {v(0, 0, -1), v(0, 0, 1, -1)}, false},
        {"zero normal", {v(0, 0, 0), v(0, 0, 0, 0)}, false},
    };
    for (const auto& c : planes) {
        EXPECT_EQ(vmk::ct_overlap_plane_quadrangle(c.p, q), c.hit) << c.name;
        EXPECT_EQ(vmk::ct_overlap_plane_triangle(c.p, t), c.hit) << c.name;
    }
}

TEST(CtRay, HitsWithAStartInside) {
    const vmk::ct_aabox box = aabox(v(0, 0, 0), v(1, 1, 1));
    const vmk::ct_orbox obox = orbox(v(0, 0, 0), v(1, 1, 1), 0, 0, 1, 0);
    const vmk::ct_sphere ball = sphere(v(0, 0, 0), 1);
    const vmk::ct_capsule cap = capsule(v(0, 0, -2), v(0, 0, 2), 1);
    const vmk::ct_plane floor = {v(0, 0, 1), v(0, 0, 0, 0)};
    const vmk::ct_quadrangle q = quadrangle(v(-1, -1, 0), v(1, -1, 0), v(1, 1, 0), v(-1, 1, 0));
    const vmk::ct_triangle t = triangle(v(-1, -1, 0), v(1, -1, 0), v(-1, 1, 0));
    const struct {
        const char* name;
        vmk::ct_capsule s;
        vmk::u32 box, sphere, capsule;
    } cases[] = {
        {"start inside", capsule(v(0.5f, 0.5f, 0.5f), v(0.5f, 9, 0.5f)), 2, 2, 2},
        {"start on a face", capsule(v(1, 0, 0), v(5, 0, 0)), 2, 2, 2},
        {"entering", capsule(v(-3, 0, 0.5f), v(3, 0, 0.5f)), 1, 1, 1},
        {"entry beyond the end", capsule(v(-3, 0, 0.5f), v(-1.5f, 0, 0.5f)), 0, 0, 0},
        {"nan", capsule(v(k_nan, 0, 0.5f), v(3, 0, 0.5f)), 0, 0, 0},
    };
    for (const auto& c : cases) {
        vec4 out;
        EXPECT_EQ(vmk::ct_hit_segment_aabox(&out, c.s, box), c.box) << c.name;
        if (c.box == 2) {
            EXPECT_EQ(out, c.s.p0) << c.name;
        }
        EXPECT_EQ(vmk::ct_hit_segment_orbox(&out, c.s, obox), c.box) << c.name;
        EXPECT_EQ(vmk::ct_hit_segment_sphere(&out, c.s, ball), c.sphere) << c.name;
        EXPECT_EQ(vmk::ct_hit_segment_capsule(&out, c.s, cap), c.capsule) << c.name;
    }
    const struct {
        const char* name;
        vmk::ct_capsule s;
        vmk::u32 hit;
    } front[] = {
        {"from the front", capsule(v(0.2f, -0.5f, 1), v(0.2f, -0.5f, -1)), 1},
        {"from behind", capsule(v(0.2f, -0.5f, -1), v(0.2f, -0.5f, 1)), 0},
        {"stopping short", capsule(v(0.2f, -0.5f, 2), v(0.2f, -0.5f, 1)), 0},
    };
    for (const auto& c : front) {
        vec4 out;
        EXPECT_EQ(vmk::ct_hit_segment_plane_front(&out, c.s, floor), c.hit) << c.name;
        EXPECT_EQ(vmk::ct_hit_segment_quadrangle_front(&out, c.s, q), c.hit) << c.name;
        EXPECT_EQ(vmk::ct_hit_segment_triangle_front(&out, c.s, t), c.hit) << c.name;
    }
    vec4 out;
    // A segment lying in the plane hits at its start.
    EXPECT_EQ(vmk::ct_intersect_segment_plane(&out, capsule(v(3, 4, 0), v(5, 4, 0)), floor), 1u);
    EXPECT_EQ(out, v(3, 4, 0, 0));
    EXPECT_EQ(vmk::ct_intersect_segment_plane(&out, capsule(v(3, 4, 0), v(5, 4, 0)),
                                              {v(0, 0, 0), v(0, 0, 0, 0)}),
              0u);
}

TEST(CtClip, CaseTable) {
    const vmk::ct_quadrangle sq = quadrangle(v(0, 0, 0), v(2, 0, 0), v(2, 2, 0), v(0, 2, 0));
    const vmk::ct_triangle tri = triangle(v(0, 0, 0), v(2, 0, 0), v(0, 2, 0));
    vec4 out;
    // Inside whole: its own midpoint; crossing: the midpoint of the inner part;
    // along an edge line: kept; outside: nothing.
    ASSERT_TRUE(
        vmk::ct_clip_segment_quadrangle(&out, capsule(v(0.5f, 0.5f, 0), v(1.5f, 1, 0)), sq));
    EXPECT_TRUE(near(out, v(1, 0.75f, 0)));
    ASSERT_TRUE(vmk::ct_clip_segment_quadrangle(&out, capsule(v(-2, 1, 0), v(6, 1, 0)), sq));
    EXPECT_TRUE(near(out, v(1, 1, 0)));
    ASSERT_TRUE(vmk::ct_clip_segment_quadrangle(&out, capsule(v(0.5f, 0, 0), v(1.5f, 0, 0)), sq));
    EXPECT_TRUE(near(out, v(1, 0, 0)));
    EXPECT_FALSE(
        vmk::ct_clip_segment_triangle(&out, capsule(v(1.5f, 1.5f, 0), v(3, 1.5f, 0)), tri));
    EXPECT_TRUE(
        vmk::ct_overlap_coplanar_segment_triangle(capsule(v(-1, 0.5f, 0), v(3, 0.5f, 0)), tri));
    // A quadrangle clipped by itself keeps its corners: the mean is the centre.
    ASSERT_TRUE(vmk::ct_clip_face_quadrangle(&out, sq, sq));
    EXPECT_TRUE(near(out, v(1, 1, 0)));
    ASSERT_TRUE(vmk::ct_clip_face_triangle(&out, tri, sq));
    EXPECT_TRUE(near(out, v(2.0f / 3, 2.0f / 3, 0)));
    ASSERT_TRUE(vmk::ct_clip_triangle_triangle(&out, tri, tri));
    const struct {
        const char* name;
        vec4 shift;
        bool overlap;
    } moves[] = {{"same", v(0, 0, 0), true},
                 {"sharing an edge", v(2, 0, 0), true},
                 {"sharing a corner", v(2, 2, 0), true},
                 {"apart", v(2.001f, 0, 0), false}};
    for (const auto& m : moves) {
        vmk::ct_quadrangle other = sq;
        for (vec4& c : other.v) c = v(c.x + m.shift.x, c.y + m.shift.y, c.z);
        EXPECT_EQ(vmk::ct_overlap_coplanar_quadrangles(other, sq), m.overlap) << m.name;
    }
    // A clockwise clipping polygon rejects a subject strictly inside it.
    const vmk::ct_quadrangle cw = {v(0, 0, 1), {v(0, 0, 0), v(0, 2, 0), v(2, 2, 0), v(2, 0, 0)}};
    const vmk::ct_triangle small = triangle(v(0.5f, 0.5f, 0), v(1, 0.5f, 0), v(0.5f, 1, 0));
    EXPECT_FALSE(vmk::ct_overlap_coplanar_triangle_quadrangle(small, cw));
    EXPECT_TRUE(vmk::ct_overlap_coplanar_triangle_quadrangle(small, sq));
    EXPECT_TRUE(vmk::ct_overlap_coplanar_triangles(small, tri));
    // A subject that is not convex stays within the clip buffers.
    const vmk::ct_quadrangle bow = {v(0, 0, 1),
                                    {v(-1, -1, 0), v(3, 3, 0), v(3, -1, 0), v(-1, 3, 0)}};
    EXPECT_TRUE(vmk::ct_clip_face_quadrangle(&out, bow, sq));
}

// Property tests against the double-precision reference; cases that graze a
// boundary within the float precision are left out of the comparison.
TEST(CtRay, RayAaboxMatchesReference) {
    const unsigned seed = 11;
    rng r(seed);
    int compared = 0;
    for (int i = 0; i < 4000; ++i) {
        const vec4 c = r.point(2);
        vec4 h = r.extents(0.1f, 2);
        if (r.pick(10) == 0) h.y = 0;  // flat box
        const vec4 o = r.point(6), d = r.unit();
        const vmk::ct_aabox box = aabox(c, h);
        double lo = -1e30, hi = 1e30;
        bool miss = false;
        for (int k = 0; k < 3; ++k) {
            const double dk = d[vmk::u32(k)], ok = o[vmk::u32(k)], ck = c[vmk::u32(k)],
                         hk = h[vmk::u32(k)];
            if (std::fabs(dk) < 1e-9) {
                if (std::fabs(ok - ck) > hk) miss = true;
                continue;
            }
            const double t1 = (ck - hk - ok) / dk, t2 = (ck + hk - ok) / dk;
            lo = std::max(lo, std::min(t1, t2));
            hi = std::min(hi, std::max(t1, t2));
        }
        const bool ref = !miss && hi >= lo && hi >= 0;
        if (!miss && (std::fabs(hi - lo) < 1e-3 || std::fabs(hi) < 1e-3)) continue;
        ++compared;
        vec4 at;
        const bool hit = vmk::ct_ray_aabox(&at, box, ray(o, d));
        ASSERT_EQ(hit, ref) << "seed " << seed << " case " << i << " o " << str(o) << " d "
                            << str(d) << " c " << str(c) << " h " << str(h);
        if (ref) {
            const d3 want = D(o) + D(d) * std::max(lo, 0.0);
            ASSERT_NEAR(len2(D(at) - want), 0, 1e-6) << "seed " << seed << " case " << i;
        }
    }
    EXPECT_GT(compared, 3000);
}

TEST(CtRay, SegmentSphereAndCapsuleMatchReference) {
    const unsigned seed = 12;
    rng r(seed);
    for (int i = 0; i < 4000; ++i) {
        const vec4 a = r.point(4), b = r.pick(8) ? r.point(4) : a;
        const vmk::ct_capsule s = capsule(a, b);
        const vec4 p0 = r.point(2), p1 = r.pick(6) ? r.point(2) : p0;
        const float rad = r.uni(0.1f, 1.5f);
        const vmk::ct_capsule cap = capsule(p0, p1, rad);
        // Reference: the first parameter where the segment comes within rad
        // of the capsule's axis, by bisection on the convex distance.
        auto dist = [&](double t) {
            const d3 x = D(a) + (D(b) - D(a)) * t;
            return len2(x - closest_on_segment(x, D(p0), D(p1)));
        };
        const double r2 = double(rad) * rad;
        const double min_d = segment_distance_sq(D(a), D(b), D(p0), D(p1));
        if (std::fabs(min_d - r2) < 1e-3) continue;
        const bool ref = min_d <= r2;
        vec4 at;
        const bool hit = vmk::ct_intersect_segment_capsule(&at, s, cap);
        ASSERT_EQ(hit, ref) << "seed " << seed << " case " << i << " seg " << str(a) << str(b)
                            << " capsule " << str(p0) << str(p1) << " r " << rad;
        if (ref) {
            double lo = 0, hi = 1;
            if (dist(0) > r2) {
                // Find the minimum first, then the first crossing before it.
                double l = 0, h = 1;
                for (int k = 0; k < 100; ++k) {
                    const double m1 = l + (h - l) / 3, m2 = h - (h - l) / 3;
                    if (dist(m1) < dist(m2)) {
                        h = m2;
                    } else {
                        l = m1;
                    }
                }
                hi = l;
                for (int k = 0; k < 100; ++k) {
                    const double m = (lo + hi) / 2;
                    (dist(m) <= r2 ? hi : lo) = m;
                }
            } else {
                hi = 0;
            }
            const d3 want = D(a) + (D(b) - D(a)) * hi;
            ASSERT_NEAR(std::sqrt(len2(D(at) - want)), 0, 2e-3) << "seed " << seed << " case " << i;
        }
        // The sphere kernel against the capsule's start sphere.
        const double sd = len2(D(a) - closest_on_segment(D(p0), D(a), D(b)));
        const double s2 = len2(D(p0) - closest_on_segment(D(p0), D(a), D(b)));
        (void)sd;
        if (std::fabs(s2 - r2) < 1e-3) continue;
        ASSERT_EQ(bool(vmk::ct_intersect_segment_sphere(&at, sphere(p0, rad), s)), s2 <= r2)
            << "seed " << seed << " case " << i;
    }
}

TEST(CtRay, SegmentPolygonAndBoxMatchReference) {
    const unsigned seed = 13;
    rng r(seed);
    for (int i = 0; i < 4000; ++i) {
        const vec4 a = r.point(3), b = r.pick(10) ? r.point(3) : a;
        const vmk::ct_capsule s = capsule(a, b);
        const vmk::ct_quadrangle q = r.quad(r.point(1), r.uni(0.5f, 2));
        const vmk::ct_triangle t = r.tri(r.point(1), r.uni(0.5f, 2));
        const d3 qv[4] = {D(q.v[0]), D(q.v[1]), D(q.v[2]), D(q.v[3])};
        const d3 tv[3] = {D(t.v[0]), D(t.v[1]), D(t.v[2])};
        const double dq = segment_polygon_distance_sq(D(a), D(b), qv, 4);
        const double dt = segment_polygon_distance_sq(D(a), D(b), tv, 3);
        if (dq > 1e-6 || dq == 0) {
            ASSERT_EQ(bool(vmk::ct_overlap_segment_quadrangle(s, q)), dq == 0)
                << "seed " << seed << " case " << i << " seg " << str(a) << str(b);
        }
        if (dt > 1e-6 || dt == 0) {
            vec4 at;
            const bool hit = vmk::ct_intersect_segment_triangle(&at, s, t);
            ASSERT_EQ(hit, dt == 0)
                << "seed " << seed << " case " << i << " seg " << str(a) << str(b) << " tri "
                << str(t.v[0]) << str(t.v[1]) << str(t.v[2]) << " at " << str(at) << " d " << dt;
            if (hit) {
                ASSERT_NEAR(polygon_distance_sq(D(at), tv, 3), 0, 1e-8) << "case " << i;
            }
        }
        // Segment against box: the reference clips the segment by the slabs.
        const vec4 c = r.point(2), h = r.extents(0.1f, 1.5f);
        double lo = 0, hi = 1, margin = 1e30;
        for (vmk::u32 k = 0; k < 3; ++k) {
            const double o = a[k], d = double(b[k]) - a[k];
            if (d == 0) {
                margin = std::min(margin, std::fabs(std::fabs(o - c[k]) - h[k]));
                if (std::fabs(o - c[k]) > h[k]) lo = 2;
                continue;
            }
            const double t1 = (c[k] - h[k] - o) / d, t2 = (c[k] + h[k] - o) / d;
            lo = std::max(lo, std::min(t1, t2));
            hi = std::min(hi, std::max(t1, t2));
        }
        if (std::fabs(hi - lo) < 1e-3 || margin < 1e-3) continue;
        ASSERT_EQ(bool(vmk::ct_overlap_aabox_segment(s, aabox(c, h))), lo <= hi)
            << "seed " << seed << " case " << i << " seg " << str(a) << str(b) << " box " << str(c)
            << str(h);
    }
}

}  // namespace

namespace {

// Two convex polygons in one plane share area when no edge normal of either
// separates them (2D separating axes, in double).
double coplanar_separation(const d3* a, int na, const d3* b, int nb, d3 n) {
    double best = -1e30;
    for (int pass = 0; pass < 2; ++pass) {
        const d3* p = pass ? b : a;
        const int np = pass ? nb : na;
        for (int i = 0; i < np; ++i) {
            d3 g = cross(n, p[(i + 1) % np] - p[i]);
            const double l = std::sqrt(len2(g));
            if (l < 1e-9) continue;
            g = g * (1 / l);
            double alo = 1e30, ahi = -1e30, blo = 1e30, bhi = -1e30;
            for (int k = 0; k < na; ++k) {
                alo = std::min(alo, dot(a[k], g));
                ahi = std::max(ahi, dot(a[k], g));
            }
            for (int k = 0; k < nb; ++k) {
                blo = std::min(blo, dot(b[k], g));
                bhi = std::max(bhi, dot(b[k], g));
            }
            best = std::max(best, std::max(blo - ahi, alo - bhi));
        }
    }
    return best;
}

TEST(CtClip, CoplanarOverlapAndClippingMatchReference) {
    const unsigned seed = 14;
    rng r(seed);
    for (int i = 0; i < 4000; ++i) {
        // Polygons in the plane z = 0, counter-clockwise about +z.
        auto flat = [&](int n, vec4 c, float rad, vec4* out) {
            const float start = r.uni(0, 6.28f);
            for (int k = 0; k < n; ++k) {
                const float ang = start + 6.2831853f * float(k) / float(n) + r.uni(-0.3f, 0.3f);
                const float rr = rad * r.uni(0.6f, 1);
                out[k] = v(c.x + std::cos(ang) * rr, c.y + std::sin(ang) * rr, 0);
            }
        };
        vec4 qa[4], qb[4];
        flat(4, v(r.uni(-2, 2), r.uni(-2, 2), 0), r.uni(0.3f, 1.5f), qa);
        flat(4, v(r.uni(-2, 2), r.uni(-2, 2), 0), r.uni(0.3f, 1.5f), qb);
        const vmk::ct_quadrangle a = quadrangle(qa[0], qa[1], qa[2], qa[3]);
        const vmk::ct_quadrangle b = quadrangle(qb[0], qb[1], qb[2], qb[3]);
        const d3 da[4] = {D(qa[0]), D(qa[1]), D(qa[2]), D(qa[3])};
        const d3 db[4] = {D(qb[0]), D(qb[1]), D(qb[2]), D(qb[3])};
        const double sep = coplanar_separation(da, 4, db, 4, {0, 0, 1});
        const std::string where = "seed " + std::to_string(seed) + " case " + std::to_string(i);
        if (std::fabs(sep) > 1e-4) {
            ASSERT_EQ(bool(vmk::ct_overlap_coplanar_quadrangles(a, b)), sep <= 0)
                << where << " sep " << sep;
            vec4 out;
            const bool clipped = vmk::ct_clip_face_quadrangle(&out, a, b);
            ASSERT_EQ(clipped, sep <= 0) << where;
            if (clipped) {
                // The mean of the clipped outline lies in both.
                ASSERT_LT(polygon_distance_sq(D(out), da, 4), 1e-8) << where;
                ASSERT_LT(polygon_distance_sq(D(out), db, 4), 1e-8) << where;
            }
        }
        // A segment in the plane against b.
        const vec4 s0 = v(r.uni(-3, 3), r.uni(-3, 3), 0), s1 = v(r.uni(-3, 3), r.uni(-3, 3), 0);
        const d3 ds[2] = {D(s0), D(s1)};
        const double ssep = coplanar_separation(ds, 2, db, 4, {0, 0, 1});
        if (std::fabs(ssep) > 1e-4) {
            vec4 out;
            const bool clipped = vmk::ct_clip_segment_quadrangle(&out, capsule(s0, s1), b);
            ASSERT_EQ(clipped, ssep <= 0) << where << " segment";
            if (clipped) {
                ASSERT_LT(polygon_distance_sq(D(out), db, 4), 1e-8) << where;
            }
        }
    }
}

}  // namespace
