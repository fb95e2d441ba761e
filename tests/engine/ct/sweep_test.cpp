// Moving spheres and moving boxes.
#include <gtest/gtest.h>

#include "tests/engine/ct/ct_test_util.h"

namespace {

using namespace ct_test;
using vmk::u32;
using vmk::vec4;

bool near(vec4 a, vec4 b, float tol = 1e-4f) {
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol &&
           std::fabs(a.z - b.z) <= tol;
}

vmk::ct_orbox as_orbox(const vmk::ct_aabox& b) { return {b.centre, b.half, v(0, 0, 0, 1)}; }

// Every sphere kernel against one scene, by name.
u32 sweep_any(int kind, vec4* c, vec4* p, const vmk::ct_sweep& s) {
    static const vmk::ct_aabox box = aabox(v(0, 0, 0), v(1, 1, 1));
    static const vmk::ct_quadrangle q =
        quadrangle(v(-1, -1, 0), v(1, -1, 0), v(1, 1, 0), v(-1, 1, 0));
    static const vmk::ct_triangle t = triangle(v(-1, -1, 0), v(1, -1, 0), v(-1, 1, 0));
    switch (kind) {
        case 0:
            return vmk::ct_sweep_sphere_aabox(c, p, s, box);
        case 1:
            return vmk::ct_sweep_sphere_orbox(c, p, s, as_orbox(box));
        case 2:
            return vmk::ct_sweep_sphere_capsule(c, p, s, capsule(v(0, 0, -1), v(0, 0, 1), 1));
        case 3:
            return vmk::ct_sweep_sphere_segment(c, p, s, capsule(v(0, 0, -1), v(0, 0, 1)));
        case 4:
            return vmk::ct_sweep_sphere_plane(c, p, s, {v(0, 0, 1), v(0, 0, 0, 0)});
        case 5:
            return vmk::ct_sweep_sphere_quadrangle(c, p, s, q);
        case 6:
            return vmk::ct_sweep_sphere_triangle(c, p, s, t);
        default:
            return vmk::ct_sweep_sphere_sphere(c, p, s, sphere(v(0, 0, 0), 1));
    }
}

TEST(CtSweepSphere, CaseTable) {
    // Sweeps of length 0: 0 when apart, 2 when touching, from every kernel.
    for (int kind = 0; kind < 8; ++kind) {
        vec4 c, p;
        EXPECT_EQ(sweep_any(kind, &c, &p, sweep(v(5, 5, 5), v(5, 5, 5), 0.5f)), 0u) << kind;
        EXPECT_EQ(sweep_any(kind, &c, &p, sweep(v(0.3f, 0.3f, 0.2f), v(0.3f, 0.3f, 0.2f), 0.5f)),
                  2u)
            << kind;
        EXPECT_EQ(sweep_any(kind, &c, &p, sweep(v(k_nan, 0, 3), v(0, 0, -3), 0.5f)), 0u) << kind;
    }
    const vmk::ct_aabox box = aabox(v(0, 0, 0), v(1, 1, 1));
    const vmk::ct_quadrangle q = quadrangle(v(-1, -1, 0), v(1, -1, 0), v(1, 1, 0), v(-1, 1, 0));
    vec4 c, p;
    // Contact exactly at the end: 1 at time 1.
    ASSERT_EQ(vmk::ct_sweep_sphere_sphere(&c, &p, sweep(v(-4, 0, 0), v(-2, 0, 0), 1),
                                          sphere(v(0, 0, 0), 1)),
              1u);
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_EQ(vmk::ct_sweep_sphere_sphere(&c, &p, sweep(v(-2, 0, 0), v(-4, 0, 0), 1),
                                          sphere(v(0, 0, 0), 1)),
              2u);
    // Two spheres with the same velocity: 2 only when already overlapping.
    EXPECT_EQ(vmk::ct_sweep_moving_spheres(&c, &p, &p, sweep(v(0, 0, 0), v(3, 0, 0), 1),
                                           sweep(v(2.5f, 0, 0), v(5.5f, 0, 0), 1)),
              0u);
    EXPECT_EQ(vmk::ct_sweep_moving_spheres(&c, &p, &p, sweep(v(0, 0, 0), v(3, 0, 0), 1),
                                           sweep(v(1.5f, 0, 0), v(4.5f, 0, 0), 1)),
              2u);
    // Sliding parallel above the radius: no contact.
    EXPECT_EQ(
        vmk::ct_sweep_sphere_quadrangle(&c, &p, sweep(v(-3, 0, 0.6f), v(3, 0, 0.6f), 0.5f), q), 0u);
    // Straight at the interior: the contact inside, the centre rho above.
    ASSERT_EQ(vmk::ct_sweep_sphere_quadrangle(&c, &p,
                                              sweep(v(0.2f, 0.3f, 3), v(0.2f, 0.3f, -3), 0.5f), q),
              1u);
    EXPECT_TRUE(near(c, v(0.2f, 0.3f, 0.5f)));
    EXPECT_TRUE(near(p, v(0.2f, 0.3f, 0)));
    EXPECT_EQ(
        vmk::ct_sweep_sphere_quadrangle_face(&c, &p, sweep(v(1.3f, 0, 3), v(1.3f, 0, -3), 0.5f), q),
        0u);
    // Just beside an edge: the contact on the edge.
    ASSERT_EQ(
        vmk::ct_sweep_sphere_quadrangle(&c, &p, sweep(v(1.3f, 0, 3), v(1.3f, 0, -3), 0.5f), q), 1u);
    EXPECT_TRUE(near(p, v(1, 0, 0)));
    EXPECT_TRUE(near(c, v(1.3f, 0, 0.4f)));
    ASSERT_EQ(vmk::ct_sweep_sphere_quadrangle_edges(&c, &p,
                                                    sweep(v(1.3f, 0, 3), v(1.3f, 0, -3), 0.5f), q),
              1u);
    // Toward a box corner: the contact on one of its edges, at the corner here.
    ASSERT_EQ(vmk::ct_sweep_sphere_aabox(&c, &p, sweep(v(3, 3, 3), v(0.9f, 0.9f, 0.9f), 0.5f), box),
              1u);
    EXPECT_TRUE(near(p, v(1, 1, 1))) << str(p);
    EXPECT_NEAR(std::sqrt((c.x - 1) * (c.x - 1) * 3), 0.5f, 1e-4f);
    // Starting inside the box: 2 with the contact at the start centre.
    ASSERT_EQ(vmk::ct_sweep_sphere_aabox(&c, &p, sweep(v(0.2f, 0.1f, 0), v(5, 0, 0), 0.5f), box),
              2u);
    EXPECT_TRUE(near(p, v(0.2f, 0.1f, 0), 0));
    // Into a face, and the same against the identity orbox.
    vec4 c2, p2;
    ASSERT_EQ(
        vmk::ct_sweep_sphere_aabox(&c, &p, sweep(v(-4, 0.5f, 0.2f), v(4, 0.5f, 0.2f), 0.5f), box),
        1u);
    ASSERT_EQ(vmk::ct_sweep_sphere_orbox(&c2, &p2, sweep(v(-4, 0.5f, 0.2f), v(4, 0.5f, 0.2f), 0.5f),
                                         as_orbox(box)),
              1u);
    EXPECT_TRUE(near(c, v(-1.5f, 0.5f, 0.2f)));
    EXPECT_TRUE(near(c, c2));
    EXPECT_TRUE(near(p, p2));
    // A sphere and a box moving toward each other along x meet half way.
    vec4 t;
    ASSERT_EQ(vmk::ct_sweep_sphere_moving_aabox(&c, &p, &t, sweep(v(-4, 0, 0), v(0, 0, 0), 1),
                                                moving_box(v(4, 0, 0), v(1, 1, 1), v(-4, 0, 0))),
              1u);
    EXPECT_NEAR(t.x, 0.75f, 1e-5f);
    EXPECT_TRUE(near(c, v(-1, 0, 0)));
    EXPECT_TRUE(near(p, v(1, 0, 0)));
}

TEST(CtSweepBox, CaseTable) {
    vec4 a, b, t;
    const vmk::ct_moving_aabox still = moving_box(v(0, 0, 0), v(1, 1, 1), v(0, 0, 0));
    EXPECT_EQ(vmk::ct_sweep_aabox_aabox(&a, &b, &t, still,
                                        moving_box(v(1.5f, 0, 0), v(1, 1, 1), v(0, 0, 0))),
              2u);
    EXPECT_EQ(vmk::ct_sweep_aabox_aabox(&a, &b, &t, still,
                                        moving_box(v(3, 0, 0), v(1, 1, 1), v(0, 0, 0))),
              0u);
    ASSERT_EQ(vmk::ct_sweep_aabox_aabox(&a, &b, &t, moving_box(v(-5, 0, 0), v(1, 1, 1), v(6, 0, 0)),
                                        moving_box(v(3, 0.5f, 0), v(1, 1, 1), v(0, 0, 0))),
              1u);
    EXPECT_FLOAT_EQ(t.x, 1.0f);
    EXPECT_TRUE(near(a, v(1, 0, 0)));
    // An entry after the motion is no contact.
    EXPECT_EQ(
        vmk::ct_sweep_aabox_aabox(&a, &b, &t, moving_box(v(-5, 0, 0), v(1, 1, 1), v(5.9f, 0, 0)),
                                  moving_box(v(3, 0.5f, 0), v(1, 1, 1), v(0, 0, 0))),
        0u);
    EXPECT_EQ(vmk::ct_sweep_aabox_aabox(&a, &b, &t,
                                        moving_box(v(k_nan, 0, 0), v(1, 1, 1), v(6, 0, 0)), still),
              0u);

    const vmk::ct_plane floor = {v(0, 0, 1), v(0, 0, 0, 0)};
    EXPECT_EQ(vmk::ct_sweep_aabox_plane(&a, &b, &t, moving_box(v(0, 0, 2), v(1, 1, 1), v(5, 0, 0)),
                                        floor),
              0u);
    EXPECT_EQ(vmk::ct_sweep_aabox_plane(&a, &b, &t, moving_box(v(0, 0, 1), v(1, 1, 1), v(5, 0, 0)),
                                        floor),
              2u);
    ASSERT_EQ(vmk::ct_sweep_aabox_plane(&a, &b, &t, moving_box(v(0, 0, 3), v(1, 1, 1), v(0, 0, -4)),
                                        floor),
              1u);
    EXPECT_FLOAT_EQ(t.x, 0.5f);
    EXPECT_TRUE(near(a, v(0, 0, 1)));
    EXPECT_TRUE(near(b, v(0, 0, 0)));

    const vmk::ct_quadrangle big = quadrangle(v(-5, -5, 0), v(5, -5, 0), v(5, 5, 0), v(-5, 5, 0));
    const vmk::ct_triangle tilted = triangle(v(-5, -5, -3), v(5, -5, 1), v(0, 5, 1));
    const vmk::ct_triangle ramp = triangle(v(-5, -5, -2), v(5, -5, 2), v(0, 5, 0));
    const struct {
        const char* name;
        vmk::ct_moving_aabox box;
        const vmk::ct_triangle* tri;
        u32 result;
        float time;
        vec4 point;
    } cases[] = {
        {"already overlapping", moving_box(v(0, 0, 0.5f), v(1, 1, 1), v(0, 0, -3)), nullptr, 2, 0,
         v(0, 0, 0)},
        {"falling flat", moving_box(v(0.5f, 0.5f, 3), v(1, 1, 1), v(0, 0, -4)), nullptr, 1, 0.5f,
         v(0.5f, 0.5f, 0)},
        {"moving parallel", moving_box(v(0, 0, 3), v(1, 1, 1), v(4, 0, 0)), nullptr, 0, 0, {}},
        {"moving away", moving_box(v(0, 0, 3), v(1, 1, 1), v(0, 0, 4)), nullptr, 0, 0, {}},
        {"falling corner first onto a tilted triangle",
         moving_box(v(0, 0, 4), v(0.5f, 0.5f, 0.5f), v(0, 0, -6)), &tilted, 1, 3.2f / 6,
         v(0.5f, 0.5f, 0.3f)},
        {"falling edge first onto a ramp", moving_box(v(0, 0, 4), v(0.5f, 0.5f, 0.5f), v(0, 0, -6)),
         &ramp, 1, 0.55f, v(0.5f, 0, 0.2f)},
    };
    for (const auto& c : cases) {
        vec4 centre{}, point{}, time{};
        const u32 r = c.tri ? vmk::ct_sweep_aabox_triangle(&centre, &point, &time, c.box, *c.tri)
                            : vmk::ct_sweep_aabox_quadrangle(&centre, &point, &time, c.box, big);
        EXPECT_EQ(r, c.result) << c.name;
        if (r == 0 || r != c.result) continue;
        EXPECT_NEAR(time.x, c.time, 1e-4f) << c.name;
        EXPECT_TRUE(near(point, c.point, 1e-3f)) << c.name << " " << str(point);
        EXPECT_TRUE(near(centre, v(c.box.centre.x + time.x * c.box.motion.x,
                                   c.box.centre.y + time.x * c.box.motion.y,
                                   c.box.centre.z + time.x * c.box.motion.z)))
            << c.name;
    }
    // A polygon corner poking into the box's leading face.
    const vmk::ct_triangle spike = triangle(v(3, 0.2f, 0.1f), v(6, -2, 0), v(6, 2, 0));
    vec4 centre, point, time;
    ASSERT_EQ(vmk::ct_sweep_aabox_triangle(&centre, &point, &time,
                                           moving_box(v(0, 0, 0), v(1, 1, 1), v(4, 0, 0)), spike),
              1u);
    EXPECT_NEAR(time.x, 0.5f, 1e-5f);
    EXPECT_TRUE(near(point, spike.v[0]));
    // Two corners reached at the same time: the first found stays.
    const vmk::ct_quadrangle comb =
        quadrangle(v(3, 0.5f, 0), v(6, 0.5f, 0.5f), v(6, -0.5f, 0.5f), v(3, -0.5f, 0));
    ASSERT_EQ(vmk::ct_sweep_aabox_quadrangle_features(
                  &centre, &point, &time, moving_box(v(0, 0, 0), v(1, 1, 1), v(4, 0, 0)), comb),
              1u);
    EXPECT_NEAR(time.x, 0.5f, 1e-5f);
    EXPECT_EQ(point, comb.v[0]);
    // No motion: the feature search finds nothing.
    EXPECT_EQ(vmk::ct_sweep_aabox_quadrangle_features(&centre, &point, &time, still, big), 0u);
    // A polygon behind a box moving away from it is never reached.
    const vmk::ct_triangle behind = triangle(v(-1.5f, -3, -3), v(-1.5f, 3, -3), v(-1.5f, 0, 3));
    EXPECT_EQ(
        vmk::ct_sweep_aabox_triangle_features(
            &centre, &point, &time, moving_box(v(0, 0, 0), v(1, 1, 1), v(4, 0.5f, 0.5f)), behind),
        0u);

    // Against an oriented box: the identity box answers as the aabox sweep.
    const vmk::ct_orbox ob = orbox(v(4, 0.5f, 0), v(1, 1, 1), 0, 0, 1, 0);
    ASSERT_EQ(vmk::ct_sweep_aabox_orbox(&centre, &point, &time,
                                        moving_box(v(-5, 0, 0), v(1, 1, 1), v(10, 0, 0)), ob),
              1u);
    EXPECT_NEAR(time.x, 0.7f, 1e-5f);
    EXPECT_EQ(vmk::ct_sweep_aabox_orbox(&centre, &point, &time,
                                        moving_box(v(3, 0, 0), v(1, 1, 1), v(0, 0, 0)), ob),
              2u);
    // A turned box met corner first by the moving box's face.
    const vmk::ct_orbox diamond = orbox(v(4, 0, 0), v(1, 1, 1), 0, 0, 1, 0.78539816f);
    ASSERT_EQ(vmk::ct_sweep_aabox_orbox(&centre, &point, &time,
                                        moving_box(v(-5, 0, 0), v(1, 1, 1), v(10, 0, 0)), diamond),
              1u);
    EXPECT_NEAR(time.x, (4 - 1.4142136f - 1 + 5) / 10, 1e-4f);
    EXPECT_TRUE(near(point, v(4 - 1.4142136f, 0, 0), 1e-3f)) << str(point);
}

// Property tests: the first time of contact found by the kernels against the
// first time found by bisection on a double-precision distance or separation.
double first_time(const std::function<double(double)>& gap) {
    if (gap(0) <= 0) return 0;
    double lo = 0, hi = 1;
    for (int k = 0; k < 100; ++k) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (gap(m1) < gap(m2)) {
            hi = m2;
        } else {
            lo = m1;
        }
    }
    if (gap(lo) > 0 && gap(1) > 0) return -1;
    double a = 0, b = gap(lo) <= 0 ? lo : 1;
    for (int k = 0; k < 100; ++k) {
        const double m = (a + b) / 2;
        (gap(m) <= 0 ? b : a) = m;
    }
    return b;
}

TEST(CtSweepSphere, MatchesReference) {
    const unsigned seed = 31;
    rng r(seed);
    for (int i = 0; i < 3000; ++i) {
        const vec4 a = r.point(4), b = r.pick(10) ? r.point(4) : a;
        const float rho = r.uni(0.1f, 1);
        const vmk::ct_sweep s = sweep(a, b, rho);
        const vmk::ct_aabox box = aabox(r.point(1), r.extents(0.2f, 1.5f));
        const vmk::ct_triangle t = r.tri(r.point(1), r.uni(0.5f, 2));
        const vmk::ct_capsule cap = capsule(r.point(1), r.point(1), r.uni(0.1f, 1));
        const vmk::ct_quadrangle q = r.quad(r.point(1), r.uni(0.5f, 2));
        const d3 tv[3] = {D(t.v[0]), D(t.v[1]), D(t.v[2])};
        const d3 qv[4] = {D(q.v[0]), D(q.v[1]), D(q.v[2]), D(q.v[3])};
        auto at = [&](double u) { return D(a) + (D(b) - D(a)) * u; };
        const struct {
            const char* name;
            std::function<double(double)> gap;
            std::function<u32(vec4*, vec4*)> kernel;
        } kernels[] = {
            {"aabox",
             [&](double u) {
                 const d3 p = at(u);
                 const d3 q = {std::clamp(p.x, double(box.centre.x) - box.half.x,
                                          double(box.centre.x) + box.half.x),
                               std::clamp(p.y, double(box.centre.y) - box.half.y,
                                          double(box.centre.y) + box.half.y),
                               std::clamp(p.z, double(box.centre.z) - box.half.z,
                                          double(box.centre.z) + box.half.z)};
                 return std::sqrt(len2(p - q)) - rho;
             },
             [&](vec4* c, vec4* p) { return vmk::ct_sweep_sphere_aabox(c, p, s, box); }},
            {"triangle",
             [&](double u) { return std::sqrt(polygon_distance_sq(at(u), tv, 3)) - rho; },
             [&](vec4* c, vec4* p) { return vmk::ct_sweep_sphere_triangle(c, p, s, t); }},
            {"capsule",
             [&](double u) {
                 const d3 p = at(u);
                 return std::sqrt(len2(p - closest_on_segment(p, D(cap.p0), D(cap.p1)))) - rho -
                        cap.p0.w;
             },
             [&](vec4* c, vec4* p) { return vmk::ct_sweep_sphere_capsule(c, p, s, cap); }},
            {"sphere",
             [&](double u) { return std::sqrt(len2(at(u) - D(cap.p0))) - rho - cap.p0.w; },
             [&](vec4* c, vec4* p) { return vmk::ct_sweep_sphere_sphere(c, p, s, {cap.p0}); }},
            {"quadrangle",
             [&](double u) { return std::sqrt(polygon_distance_sq(at(u), qv, 4)) - rho; },
             [&](vec4* c, vec4* p) { return vmk::ct_sweep_sphere_quadrangle(c, p, s, q); }},
            {"segment",
             [&](double u) {
                 const d3 x = at(u);
                 return std::sqrt(len2(x - closest_on_segment(x, D(cap.p0), D(cap.p1)))) - rho;
             },
             [&](vec4* c, vec4* p) { return vmk::ct_sweep_sphere_segment(c, p, s, cap); }},
            {"plane",
             [&](double u) { return std::fabs(dot(at(u) - D(t.v[0]), D(t.normal))) - rho; },
             [&](vec4* c, vec4* p) {
                 return vmk::ct_sweep_sphere_plane(c, p, s, {t.normal, t.v[0]});
             }},
            // The box moves by half the sphere's motion: in its frame the
            // sphere moves by the other half.
            {"moving box",
             [&](double u) {
                 const d3 x = D(a) + (D(b) - D(a)) * (0.5 * u);
                 const d3 q = {std::clamp(x.x, double(box.centre.x) - box.half.x,
                                          double(box.centre.x) + box.half.x),
                               std::clamp(x.y, double(box.centre.y) - box.half.y,
                                          double(box.centre.y) + box.half.y),
                               std::clamp(x.z, double(box.centre.z) - box.half.z,
                                          double(box.centre.z) + box.half.z)};
                 return std::sqrt(len2(x - q)) - rho;
             },
             [&](vec4* c, vec4* p) {
                 vec4 time;
                 const vec4 half = v((b.x - a.x) * 0.5f, (b.y - a.y) * 0.5f, (b.z - a.z) * 0.5f);
                 return vmk::ct_sweep_sphere_moving_aabox(c, p, &time, s,
                                                          moving_box(box.centre, box.half, half));
             }},
        };
        for (const auto& k : kernels) {
            const double want = first_time(k.gap);
            // Grazing contacts are left out: the gap's minimum near zero.
            bool grazing = false;
            for (double u = 0; u <= 1.0001; u += 0.01) grazing |= std::fabs(k.gap(u)) < 2e-3;
            if (grazing && want != 0) continue;
            if (std::fabs(k.gap(0)) < 1e-3 || std::fabs(k.gap(1)) < 1e-3) continue;
            vec4 c{}, p{};
            const u32 res = k.kernel(&c, &p);
            ASSERT_EQ(res != 0, want >= 0)
                << k.name << " seed " << seed << " case " << i << " sweep " << str(a) << str(b)
                << " r " << rho << " want " << want;
            if (want < 0) continue;
            ASSERT_EQ(res == 2, want == 0) << k.name << " seed " << seed << " case " << i;
            ASSERT_NEAR(std::sqrt(len2(D(c) - at(want))), 0, 2e-3)
                << k.name << " seed " << seed << " case " << i << " sweep " << str(a) << str(b)
                << " got " << str(c);
        }
    }
}

TEST(CtSweepBox, MatchesReference) {
    const unsigned seed = 32;
    rng r(seed);
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        const vmk::ct_moving_aabox box = moving_box(r.point(3), r.extents(0.2f, 1), r.point(5));
        const vmk::ct_triangle t = r.tri(r.point(1), r.uni(0.5f, 2));
        const vmk::ct_quadrangle q = r.quad(r.point(1), r.uni(0.5f, 2));
        const vmk::ct_moving_aabox other = moving_box(r.point(2), r.extents(0.2f, 1), v(0, 0, 0));
        const d3 tv[3] = {D(t.v[0]), D(t.v[1]), D(t.v[2])};
        const d3 qv[4] = {D(q.v[0]), D(q.v[1]), D(q.v[2]), D(q.v[3])};
        auto centre = [&](double u) { return D(box.centre) + D(box.motion) * u; };
        const d3 ia[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const struct {
            const char* name;
            std::function<double(double)> gap;
            std::function<u32(vec4*, vec4*, vec4*)> kernel;
        } kernels[] = {
            {"triangle",
             [&](double u) { return box_polygon_separation(centre(u), D(box.half), tv, 3); },
             [&](vec4* c, vec4* p, vec4* tt) {
                 return vmk::ct_sweep_aabox_triangle(c, p, tt, box, t);
             }},
            {"quadrangle",
             [&](double u) { return box_polygon_separation(centre(u), D(box.half), qv, 4); },
             [&](vec4* c, vec4* p, vec4* tt) {
                 return vmk::ct_sweep_aabox_quadrangle(c, p, tt, box, q);
             }},
            {"aabox",
             [&](double u) {
                 return box_box_separation(centre(u), D(box.half), ia, D(other.centre),
                                           D(other.half), ia);
             },
             [&](vec4* c, vec4* p, vec4* tt) {
                 return vmk::ct_sweep_aabox_aabox(c, p, tt, box, other);
             }},
        };
        for (const auto& k : kernels) {
            const double want = first_time(k.gap);
            bool grazing = false;
            for (double u = 0; u <= 1.0001; u += 0.01) grazing |= std::fabs(k.gap(u)) < 2e-3;
            if (grazing && want != 0) continue;
            if (std::fabs(k.gap(0)) < 1e-3 || std::fabs(k.gap(1)) < 1e-3) continue;
            ++compared;
            vec4 c{}, p{}, tt{};
            const u32 res = k.kernel(&c, &p, &tt);
            ASSERT_EQ(res != 0, want >= 0) << k.name << " seed " << seed << " case " << i
                                           << " want " << want << " got time " << tt.x;
            if (want < 0) continue;
            ASSERT_EQ(res == 2, want == 0) << k.name << " seed " << seed << " case " << i;
            ASSERT_NEAR(tt.x, want, 1e-3) << k.name << " seed " << seed << " case " << i;
        }
    }
    EXPECT_GT(compared, 3000);
}

}  // namespace
