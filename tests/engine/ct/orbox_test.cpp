// Oriented boxes against the double-precision reference, with the scene taken
// into the box's frame in double: every kernel that takes an orbox, on random
// rotations; and the identity rotation answering as the aabox kernels.
#include <gtest/gtest.h>

#include "tests/engine/ct/ct_test_util.h"

namespace {

using namespace ct_test;
using vmk::u32;
using vmk::vec4;

// The box's axes (columns of its rotation) in double.
struct frame {
    d3 c, h, ax[3];
    d3 local(d3 p) const { return {dot(p - c, ax[0]), dot(p - c, ax[1]), dot(p - c, ax[2])}; }
    d3 world(d3 p) const { return c + ax[0] * p.x + ax[1] * p.y + ax[2] * p.z; }
};

frame frame_of(const vmk::ct_orbox& b) {
    const double x = b.rotation.x, y = b.rotation.y, z = b.rotation.z, w = b.rotation.w;
    frame f;
    f.c = D(b.centre);
    f.h = D(b.half);
    f.ax[0] = {1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y};
    f.ax[1] = {2 * x * y - 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x};
    f.ax[2] = {2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1 - 2 * x * x - 2 * y * y};
    return f;
}

double box_distance(d3 p, d3 h) {
    const d3 q = {std::clamp(p.x, -h.x, h.x), std::clamp(p.y, -h.y, h.y),
                  std::clamp(p.z, -h.z, h.z)};
    return std::sqrt(len2(p - q));
}

// Smallest of a convex function of [0, 1] and the first parameter where it
// reaches zero (-1 when it never does).
double first_zero(const std::function<double(double)>& f) {
    if (f(0) <= 0) return 0;
    double lo = 0, hi = 1;
    for (int k = 0; k < 100; ++k) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (f(m1) < f(m2)) {
            hi = m2;
        } else {
            lo = m1;
        }
    }
    if (f(lo) > 0 && f(1) > 0) return -1;
    double a = 0, b = f(lo) <= 0 ? lo : 1;
    for (int k = 0; k < 100; ++k) {
        const double m = (a + b) / 2;
        (f(m) <= 0 ? b : a) = m;
    }
    return b;
}

bool grazing(const std::function<double(double)>& f) {
    for (double u = 0; u <= 1.0001; u += 0.01) {
        if (std::fabs(f(u)) < 2e-3) return true;
    }
    return false;
}

TEST(CtOrbox, MatchesReferenceInTheBoxFrame) {
    const unsigned seed = 41;
    rng r(seed);
    int box_contacts = 0, sphere_contacts = 0;
    for (int i = 0; i < 3000; ++i) {
        const vec4 axis = r.unit();
        const vmk::ct_orbox box =
            orbox(r.point(1), r.extents(0.2f, 1.5f), axis.x, axis.y, axis.z, r.uni(0, 6.28f));
        const frame f = frame_of(box);
        const vec4 a = r.point(4), b = r.point(4);
        const d3 la = f.local(D(a)), lb = f.local(D(b));
        auto seg_gap = [&](double rad) {
            return [&, rad](double t) { return box_distance(la + (lb - la) * t, f.h) - rad; };
        };
        const std::string where = "seed " + std::to_string(seed) + " case " + std::to_string(i);
        // Segment overlap and the hit of a segment starting outside.
        const auto touch = seg_gap(0);
        if (!grazing(touch)) {
            const double t0 = first_zero(touch);
            ASSERT_EQ(bool(vmk::ct_overlap_orbox_segment(box, capsule(a, b))), t0 >= 0) << where;
            vec4 at;
            const u32 hit = vmk::ct_hit_segment_orbox(&at, capsule(a, b), box);
            ASSERT_EQ(hit != 0, t0 >= 0) << where;
            if (hit == 1) {
                ASSERT_NEAR(std::sqrt(len2(D(at) - (D(a) + (D(b) - D(a)) * t0))), 0, 2e-3) << where;
            }
        }
        // Capsule overlap and the moving sphere.
        const float rad = r.uni(0.1f, 0.8f);
        const auto near_gap = seg_gap(rad);
        if (!grazing(near_gap)) {
            const double t0 = first_zero(near_gap);
            ASSERT_EQ(bool(vmk::ct_overlap_orbox_capsule(box, capsule(a, b, rad))), t0 >= 0)
                << where;
            vec4 c, p;
            const u32 res = vmk::ct_sweep_sphere_orbox(&c, &p, sweep(a, b, rad), box);
            ASSERT_EQ(res != 0, t0 >= 0) << where;
            if (res) {
                sphere_contacts += res == 1;
                ASSERT_NEAR(std::sqrt(len2(D(c) - (D(a) + (D(b) - D(a)) * t0))), 0, 2e-3) << where;
                ASSERT_NEAR(box_distance(f.local(D(p)), f.h), 0, 2e-3)
                    << where << " contact on the box";
            }
        }
        // Polygons.
        const vmk::ct_triangle t = r.tri(r.point(2), r.uni(0.3f, 2));
        const d3 tv[3] = {f.local(D(t.v[0])), f.local(D(t.v[1])), f.local(D(t.v[2]))};
        const double sep = box_polygon_separation({0, 0, 0}, f.h, tv, 3);
        if (std::fabs(sep) > 1e-4) {
            ASSERT_EQ(bool(vmk::ct_overlap_orbox_triangle(box, t)), sep <= 0)
                << where << " sep " << sep;
        }
        // A moving aabox against the still oriented box.
        const vmk::ct_moving_aabox mb = moving_box(r.point(3), r.extents(0.2f, 1), r.point(5));
        const d3 ident[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        auto box_gap = [&](double u) {
            return box_box_separation(D(mb.centre) + D(mb.motion) * u, D(mb.half), ident, f.c, f.h,
                                      f.ax);
        };
        if (!grazing(box_gap)) {
            const double t0 = first_zero(box_gap);
            vec4 c, p, tt;
            const u32 res = vmk::ct_sweep_aabox_orbox(&c, &p, &tt, mb, box);
            ASSERT_EQ(res != 0, t0 >= 0) << where << " moving box, want " << t0;
            if (res) {
                box_contacts += res == 1;
                ASSERT_EQ(res == 2, t0 == 0) << where;
                ASSERT_NEAR(tt.x, t0, 1e-3) << where << " moving box";
            }
        }
    }
    // The comparison saw contacts during the motion, not only misses.
    EXPECT_GT(box_contacts, 200);
    EXPECT_GT(sphere_contacts, 200);
}

TEST(CtOrbox, IdentityAnswersAsTheAabox) {
    const unsigned seed = 42;
    rng r(seed);
    for (int i = 0; i < 2000; ++i) {
        const vmk::ct_aabox a = aabox(r.point(1), r.extents(0.2f, 1.5f));
        const vmk::ct_orbox o = {a.centre, a.half, v(0, 0, 0, 1)};
        const vec4 p = r.point(4), q = r.point(4);
        const float rad = r.uni(0.1f, 0.8f);
        const vmk::ct_quadrangle quad = r.quad(r.point(2), r.uni(0.3f, 2));
        const std::string where = "seed " + std::to_string(seed) + " case " + std::to_string(i);
        vec4 x, y, x2, y2;
        ASSERT_EQ(vmk::ct_ray_aabox(&x, a, capsule(p, q)), vmk::ct_ray_orbox(&y, o, capsule(p, q)))
            << where;
        ASSERT_EQ(vmk::ct_overlap_aabox_segment(capsule(p, q), a),
                  vmk::ct_overlap_orbox_segment(o, capsule(p, q)))
            << where;
        ASSERT_EQ(vmk::ct_overlap_aabox_capsule(a, capsule(p, q, rad)),
                  vmk::ct_overlap_orbox_capsule(o, capsule(p, q, rad)))
            << where;
        ASSERT_EQ(vmk::ct_overlap_aabox_quadrangle(a, quad),
                  vmk::ct_overlap_orbox_quadrangle(o, quad))
            << where;
        ASSERT_EQ(vmk::ct_hit_segment_aabox(&x, capsule(p, q), a),
                  vmk::ct_hit_segment_orbox(&y, capsule(p, q), o))
            << where;
        const u32 s1 = vmk::ct_sweep_sphere_aabox(&x, &y, sweep(p, q, rad), a);
        ASSERT_EQ(s1, vmk::ct_sweep_sphere_orbox(&x2, &y2, sweep(p, q, rad), o)) << where;
        if (s1) {
            ASSERT_NEAR(std::sqrt(len2(D(x) - D(x2))), 0, 1e-4) << where;
        }
        const vmk::ct_orbox other = {aabox(r.point(2), r.extents(0.2f, 1)).centre,
                                     r.extents(0.2f, 1), v(0, 0, 0, 1)};
        ASSERT_EQ(vmk::ct_overlap_aabox_orbox(a, other), vmk::ct_overlap_orbox_orbox(o, other))
            << where;
    }
}

}  // namespace
