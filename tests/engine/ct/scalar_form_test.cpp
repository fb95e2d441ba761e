// The vector kernels and their scalar form answer alike. They may differ where
// a case sits on a boundary within the reciprocal square root's estimate.
#include <gtest/gtest.h>

#include "tests/engine/ct/ct_test_util.h"
#include "tests/engine/ct/scalar_form.h"

namespace {

using namespace ct_test;
using vmk::vec4;

double gap(vec4 a, vec4 b) { return std::sqrt(len2(D(a) - D(b))); }

TEST(CtScalarForm, AgreesWithTheVectorKernels) {
    const unsigned seed = 51;
    rng r(seed);
    int differ = 0, hits = 0;
    const int n = 3000;
    for (int i = 0; i < n; ++i) {
        const vmk::ct_triangle t = r.tri(r.point(1), r.uni(0.5f, 2));
        const vmk::ct_quadrangle q = r.quad(r.point(1), r.uni(0.5f, 2));
        const vec4 a = r.point(3), b = r.point(3);
        const vmk::ct_aabox box = aabox(r.point(1.5f), r.extents(0.2f, 1));
        const vec4 ax = r.unit();
        const vmk::ct_orbox o1 =
            orbox(r.point(1), r.extents(0.2f, 1), ax.x, ax.y, ax.z, r.uni(0, 6.28f));
        const vmk::ct_orbox o2 =
            orbox(r.point(1), r.extents(0.2f, 1), ax.y, ax.z, ax.x, r.uni(0, 6.28f));
        const vmk::ct_moving_aabox mb =
            moving_box(a, r.extents(0.2f, 0.6f), v(b.x - a.x, b.y - a.y, b.z - a.z));
        vec4 p1, p2, c1, c2, t1, t2;
        const bool h1 = vmk::ct_intersect_segment_triangle(&p1, capsule(a, b), t);
        const bool h2 = scalar_form::intersect_segment_triangle(&p2, capsule(a, b), t);
        differ += h1 != h2;
        if (h1 && h2) {
            ++hits;
            ASSERT_LT(gap(p1, p2), 1e-3) << "seed " << seed << " case " << i;
        }
        differ +=
            vmk::ct_overlap_aabox_triangle(box, t) != scalar_form::overlap_aabox_triangle(box, t);
        differ += vmk::ct_overlap_orbox_orbox(o1, o2) != scalar_form::overlap_orbox_orbox(o1, o2);
        const vmk::u32 s1 = vmk::ct_sweep_sphere_quadrangle(&c1, &p1, sweep(a, b, 0.3f), q);
        const vmk::u32 s2 = scalar_form::sweep_sphere_quadrangle(&c2, &p2, sweep(a, b, 0.3f), q);
        differ += s1 != s2;
        if (s1 && s1 == s2) {
            ASSERT_LT(gap(c1, c2), 1e-3) << "seed " << seed << " case " << i;
        }
        const vmk::u32 b1 = vmk::ct_sweep_aabox_quadrangle(&c1, &p1, &t1, mb, q);
        const vmk::u32 b2 = scalar_form::sweep_aabox_quadrangle(&c2, &p2, &t2, mb, q);
        differ += b1 != b2;
        if (b1 == 1 && b2 == 1) {
            ASSERT_NEAR(t1.x, t2.x, 1e-3) << "seed " << seed << " case " << i;
        }
    }
    EXPECT_LE(differ, 5 * n / 200) << "seed " << seed;
    EXPECT_GT(hits, 100);
}

}  // namespace
