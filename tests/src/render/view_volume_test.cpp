#include "src/render/view_volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/mtx.h"
#include "tests/src/render/cull_fixture.h"

namespace {

using culltest::mat4;
using culltest::vec4;
using vmk::s32;

constexpr double k_pi = 3.14159265358979323846;

// The view volume and its tests in double precision, straight from their
// definition: the reference the engine's four-lane code must match.
struct ref_volume {
    double n[4][3];
    double near_bound;
    double far_bound;
};

ref_volume ref_setup(s32 fov, double near_distance, double far_distance, double aspect) {
    const double t = std::tan(static_cast<double>(fov >> 1) * 2.0 * k_pi / 65536.0);
    const double raw[4][3] = {{1, 0, t * aspect}, {-1, 0, t * aspect}, {0, -1, t}, {0, 1, t}};
    ref_volume v{};
    for (int k = 0; k < 4; ++k) {
        const double l =
            std::sqrt(raw[k][0] * raw[k][0] + raw[k][1] * raw[k][1] + raw[k][2] * raw[k][2]);
        for (int i = 0; i < 3; ++i) {
            v.n[k][i] = raw[k][i] / l;
        }
    }
    v.near_bound = -near_distance;
    v.far_bound = -far_distance;
    return v;
}

struct dvec {
    double x, y, z;
};
dvec operator+(dvec a, dvec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
dvec operator*(dvec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
dvec d(const vec4& v) { return {v.x, v.y, v.z}; }
double dot(const double* n, dvec p) { return n[0] * p.x + n[1] * p.y + n[2] * p.z; }

// The answer and the smallest gap of any of its comparisons, relative to the
// bound's size: a gap below 1e-5 is too close to call for float code.
struct ref_answer {
    s32 result;
    double gap;
};

ref_answer ref_box(const ref_volume& v, dvec c, dvec a0, dvec a1, dvec a2) {
    const double scale = 1.0 + std::fabs(c.x) + std::fabs(c.y) + std::fabs(c.z) + std::fabs(a0.x) +
                         std::fabs(a0.y) + std::fabs(a0.z) + std::fabs(a1.x) + std::fabs(a1.y) +
                         std::fabs(a1.z) + std::fabs(a2.x) + std::fabs(a2.y) + std::fabs(a2.z);
    const double rz = std::fabs(a0.z) + std::fabs(a1.z) + std::fabs(a2.z);
    double gap = std::fmin(std::fabs(c.z - rz - v.near_bound), std::fabs(c.z + rz - v.far_bound));
    s32 result = (c.z - rz > v.near_bound || c.z + rz < v.far_bound) ? 0 : 1;
    if (result == 1) {
        for (int k = 0; k < 4; ++k) {
            const double dd = dot(v.n[k], c);
            const double r = std::fabs(dot(v.n[k], a0)) + std::fabs(dot(v.n[k], a1)) +
                             std::fabs(dot(v.n[k], a2));
            gap = std::fmin(gap, std::fabs(dd - r));
            if (dd > r) {
                result = 0;
            }
        }
    }
    return {result, gap / scale};
}

ref_answer ref_sphere(const ref_volume& v, dvec c, double r) {
    const double scale = 1.0 + std::fabs(c.x) + std::fabs(c.y) + std::fabs(c.z) + std::fabs(r);
    double gap = std::fmin(std::fabs(c.z - r - v.near_bound), std::fabs(c.z + r - v.far_bound));
    s32 result = (c.z - r > v.near_bound || c.z + r < v.far_bound) ? 0 : 1;
    if (result == 1) {
        for (int k = 0; k < 4; ++k) {
            const double dd = dot(v.n[k], c);
            gap = std::fmin(gap, std::fabs(dd - r));
            if (dd > r) {
                result = 0;
            }
        }
    }
    return {result, gap / scale};
}

// Row-vector transforms in double.
dvec point(const mat4& m, dvec p) {
    return d(m.row[0]) * p.x + d(m.row[1]) * p.y + d(m.row[2]) * p.z + d(m.row[3]);
}
dvec direction(const mat4& m, dvec p) {
    return d(m.row[0]) * p.x + d(m.row[1]) * p.y + d(m.row[2]) * p.z;
}

// A rotation about a unit axis with a translation.
mat4 placement(std::mt19937& g) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    vec4 q{u(g), u(g), u(g), u(g)};
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    q = q * (1.0f / l);
    mat4 m;
    culling::quaternion_rows(q, &m.row[0], &m.row[1], &m.row[2]);
    m.row[3] = {u(g) * 30.0f, u(g) * 30.0f, u(g) * 60.0f - 40.0f, 1.0f};
    return m;
}

TEST(ViewVolume, SetupBuildsUnitSidePlanesFromTheTangentTable) {
    cview_volume v;
    v.setup(0x4000, 1.0f, 100.0f, 16.0f / 9.0f);
    // A quarter turn: tan(pi/4) = 1, so the right normal is (1, 0, 16/9)
    // and the top normal (0, 1, 1), each normalised.
    const double lr = std::sqrt(1.0 + (16.0 / 9.0) * (16.0 / 9.0));
    EXPECT_NEAR(v.right.x, 1.0 / lr, 1e-6);
    EXPECT_NEAR(v.right.z, (16.0 / 9.0) / lr, 1e-6);
    EXPECT_NEAR(v.left.x, -1.0 / lr, 1e-6);
    EXPECT_NEAR(v.top.y, 1.0 / std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(v.top.z, 1.0 / std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(v.bottom.y, -1.0 / std::sqrt(2.0), 1e-6);
    EXPECT_EQ(v.near_bound, vec4::splat(-1.0f));
    EXPECT_EQ(v.far_bound, vec4::splat(-100.0f));
    EXPECT_EQ(v.plane_x, (vec4{v.right.x, v.left.x, v.bottom.x, v.top.x}));
    EXPECT_EQ(v.plane_z, (vec4{v.right.z, v.left.z, v.bottom.z, v.top.z}));
    EXPECT_FLOAT_EQ(culling::half_fov_tangent(0x4000), 1.0f);
}

TEST(ViewVolume, NamedBoundsMatchTheDoubleReference) {
    const cview_volume v = culltest::volume();
    const ref_volume r =
        ref_setup(culltest::k_fov, culltest::k_near, culltest::k_far, culltest::k_aspect);
    const vec4 ax{1, 0, 0, 0}, ay{0, 1, 0, 0}, az{0, 0, 1, 0};
    struct box_case {
        const char* name;
        vec4 c;
        float s;  // half size along each axis
        s32 want;
    };
    const box_case boxes[] = {
        {"ahead", {0, 0, -20, 1}, 1, 1},
        {"behind the eye", {0, 0, 20, 1}, 1, 0},
        {"between eye and near plane", {0, 0, -0.2f, 1}, 0.1f, 0},
        {"straddling the near plane", {0, 0, -0.5f, 1}, 0.2f, 1},
        {"beyond the far plane", {0, 0, -520, 1}, 5, 0},
        {"straddling the far plane", {0, 0, -502, 1}, 5, 1},
        {"straddling the right plane", {14.7f, 0, -20, 1}, 1, 1},
        {"right of the right plane", {18, 0, -20, 1}, 1, 0},
        {"left of the left plane", {-18, 0, -20, 1}, 1, 0},
        {"above the top plane", {0, 10.5f, -20, 1}, 1, 0},
        {"straddling the bottom plane", {0, -8.5f, -20, 1}, 1, 1},
    };
    for (const box_case& b : boxes) {
        float depth = 0;
        const s32 got = culling::frustum_test_box(v, &depth, b.c, ax * b.s, ay * b.s, az * b.s);
        const ref_answer want = ref_box(r, d(b.c), d(ax * b.s), d(ay * b.s), d(az * b.s));
        EXPECT_EQ(want.result, b.want) << b.name;
        EXPECT_EQ(got, want.result) << b.name;
        EXPECT_EQ(depth, b.c.z) << b.name;
        const s32 sphere = culling::frustum_test_view_sphere(v, nullptr, b.c, b.s);
        EXPECT_EQ(sphere, ref_sphere(r, d(b.c), b.s).result) << b.name << " as a sphere";
    }
}

TEST(ViewVolume, EveryFormMatchesTheDoubleReferenceOnRandomBounds) {
    const cview_volume v = culltest::volume();
    const ref_volume r =
        ref_setup(culltest::k_fov, culltest::k_near, culltest::k_far, culltest::k_aspect);
    std::mt19937 g(1234);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        const mat4 a = placement(g);
        const mat4 b = placement(g);
        mat4 ab;
        vmk::mtx_mul_affine(&ab, a, b);
        const vec4 centre{u(g) * 5, u(g) * 5, u(g) * 5, 1};
        const vec4 extents{std::fabs(u(g)) * 4, std::fabs(u(g)) * 4, std::fabs(u(g)) * 4, 0};
        vec4 q{u(g), u(g), u(g), u(g)};
        q = q * (1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w));
        vec4 q0, q1, q2;
        culling::quaternion_rows(q, &q0, &q1, &q2);
        const vec4 axes[3] = {q0 * extents.x, q1 * extents.y, q2 * extents.z};
        const float radius = extents.x;

        // Reference bounds in view space.
        const dvec e0 = d(a.row[0]) * extents.x, e1 = d(a.row[1]) * extents.y,
                   e2 = d(a.row[2]) * extents.z;
        const ref_answer rec = ref_box(r, point(a, d(centre)), e0, e1, e2);
        const ref_answer axes_m = ref_box(r, point(a, d(centre)), direction(a, d(axes[0])),
                                          direction(a, d(axes[1])), direction(a, d(axes[2])));
        const ref_answer rec2 = ref_box(r, point(ab, d(centre)), d(ab.row[0]) * extents.x,
                                        d(ab.row[1]) * extents.y, d(ab.row[2]) * extents.z);
        const ref_answer axes2 = ref_box(r, point(ab, d(centre)), direction(ab, d(axes[0])),
                                         direction(ab, d(axes[1])), direction(ab, d(axes[2])));
        const ref_answer sph = ref_sphere(r, point(a, d(centre)), radius);
        const vec4 view_point = vmk::mtx_transform_point(a, centre);
        const ref_answer pt = ref_sphere(r, d(view_point), 0.0);

        const cull_box_record box{centre, extents};
        const cull_box_pose pose{centre, extents, q};
        const vec4 sphere{centre.x, centre.y, centre.z, radius};
        struct form {
            const char* name;
            ref_answer want;
            s32 got;
        };
        float depth = 0;
        const form forms[] = {
            {"box record", rec, culling::frustum_test_box_record(v, &depth, box, a)},
            {"box axes", axes_m,
             culling::frustum_test_box_axes(v, nullptr, centre, axes[0], axes[1], axes[2], a)},
            {"box pose", axes_m, culling::frustum_test_box_pose(v, nullptr, pose, a)},
            {"box record2", rec2, culling::frustum_test_box_record2(v, nullptr, box, a, b)},
            {"box extents2", rec2,
             culling::frustum_test_box_extents2(v, nullptr, centre, extents, a, b)},
            {"box axes2", axes2,
             culling::frustum_test_box_axes2(v, nullptr, centre, axes[0], axes[1], axes[2], a, b)},
            {"sphere", sph, culling::frustum_test_sphere(v, nullptr, centre, radius, a)},
            {"sphere record", sph, culling::frustum_test_sphere_record(v, nullptr, sphere, a)},
            {"point", pt, culling::frustum_test_point(v, nullptr, view_point)},
        };
        const double z = point(a, d(centre)).z;
        EXPECT_NEAR(depth, z, 1e-5 * (1.0 + std::fabs(z))) << i;
        for (const form& f : forms) {
            if (f.want.gap < 1e-5) {
                continue;  // within float rounding of a plane
            }
            ++compared;
            EXPECT_EQ(f.got, f.want.result) << f.name << " case " << i;
        }
    }
    EXPECT_GT(compared, 20000);
}

// The batch form answers exactly what the single test answers, box by box,
// whatever the count (a tail of single tests after the fours), with NaN and
// on-plane boxes among them, and with the switch off.
TEST(ViewVolume, BatchOfBoxRecordsAnswersAsTheSingleTest) {
    cview_volume v;
    v.setup(0x4000, 1.0f, 100.0f, 1.0f);
    std::mt19937 g(77);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<cull_box_record> boxes;
    std::vector<mat4> matrices;
    for (int i = 0; i < 1027; ++i) {
        mat4 m = placement(g);
        m.row[3] = {u(g) * 60.0f, u(g) * 60.0f, u(g) * 70.0f - 40.0f, 1.0f};
        matrices.push_back(m);
        boxes.push_back({{u(g) * 3, u(g) * 3, u(g) * 3, 1},
                         {std::fabs(u(g)) * 4, std::fabs(u(g)) * 4, std::fabs(u(g)) * 4, 0}});
    }
    const float nan = std::nanf("");
    boxes[5].centre.y = nan;
    matrices[9].row[2].z = nan;
    // The box from x = 1 to x = 3 at z = -1, touching the right plane.
    boxes[10] = {{2, 0, -1, 1}, {1, 0, 0, 0}};
    matrices[10] = mat4::identity();
    for (int off : {0, 1}) {
        culling::g_enabled.store(off == 0 ? 1 : 0);
        for (vmk::u32 count : {0u, 3u, 4u, 1027u}) {
            std::vector<s32> got(count + 1, -7);
            std::vector<float> depth(count + 1, -7.0f);
            culling::frustum_test_box_records(v, boxes.data(), matrices.data(), count, got.data(),
                                              depth.data());
            int inside = 0;
            for (vmk::u32 i = 0; i < count; ++i) {
                float want_depth = 0;
                const s32 want =
                    culling::frustum_test_box_record(v, &want_depth, boxes[i], matrices[i]);
                inside += want == 1;
                ASSERT_EQ(got[i], want) << "box " << i << " of " << count << " off " << off;
                ASSERT_EQ(std::memcmp(&depth[i], &want_depth, sizeof(float)), 0) << "box " << i;
            }
            EXPECT_EQ(got[count], -7) << "written past the count";
            EXPECT_EQ(depth[count], -7.0f);
            if (count == 1027 && off == 0) {
                EXPECT_EQ(got[5], 0);
                EXPECT_EQ(got[9], 0);
                EXPECT_EQ(got[10], 1);
                EXPECT_GT(inside, 100);
                EXPECT_LT(inside, 900);
            }
        }
    }
    culling::g_enabled.store(1);
    // Side planes that are not mirror pairs (never built by set-up) are
    // still answered as the single test answers them.
    cview_volume skewed = v;
    skewed.plane_xy.y *= 0.5f;
    std::vector<s32> got(boxes.size());
    culling::frustum_test_box_records(skewed, boxes.data(), matrices.data(),
                                      static_cast<vmk::u32>(boxes.size()), got.data(), nullptr);
    for (size_t i = 0; i < boxes.size(); ++i) {
        ASSERT_EQ(got[i], culling::frustum_test_box_record(skewed, nullptr, boxes[i], matrices[i]))
            << i;
    }
    // Without depths only the answers are written.
    s32 four[4] = {};
    culling::frustum_test_box_records(v, boxes.data() + 8, matrices.data() + 8, 4, four, nullptr);
    EXPECT_EQ(four[2], 1);
}

TEST(ViewVolume, SwitchedOffEveryTestAnswersTwoAndStillWritesTheDepth) {
    const cview_volume v = culltest::volume();
    culling::g_enabled.store(0);
    const vec4 c{0, 0, 40, 1};  // behind the eye: outside were culling on
    float depth = 0;
    EXPECT_EQ(culling::frustum_test_box(v, &depth, c, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}), 2);
    EXPECT_EQ(depth, 40.0f);
    depth = 0;
    EXPECT_EQ(culling::frustum_test_point(v, &depth, c), 2);
    EXPECT_EQ(depth, 40.0f);
    EXPECT_EQ(culling::frustum_test_sphere_record(v, &depth, {0, 0, 7, 1}, mat4::identity()), 2);
    EXPECT_EQ(depth, 7.0f);
    culling::g_enabled.store(1);
    EXPECT_EQ(culling::frustum_test_point(v, nullptr, c), 0);
}

TEST(ViewVolume, BoundsExactlyOnASidePlaneAreVisibleAndNaNIsOutside) {
    cview_volume v;
    v.setup(0x4000, 1.0f, 100.0f, 1.0f);  // side planes at 45 degrees
    // The point (5, 0, -5) lies on the right plane: dot(normal, p) = 0.
    EXPECT_EQ(culling::frustum_test_point(v, nullptr, {5, 0, -5, 1}), 1);
    EXPECT_EQ(culling::frustum_test_point(v, nullptr, {5.001f, 0, -5, 1}), 0);
    // A box from x = 1 to x = 3 at z = -1 touches the right plane with its
    // left face: d = 2s - s equals r = s exactly.
    EXPECT_EQ(culling::frustum_test_box(v, nullptr, {2, 0, -1, 1}, {1, 0, 0, 0}, {0, 0, 0, 0},
                                        {0, 0, 0, 0}),
              1);
    // Wholly between the eye and the near plane, though inside laterally.
    EXPECT_EQ(culling::frustum_test_box(v, nullptr, {0, 0, -0.5f, 1}, {0.1f, 0, 0, 0},
                                        {0, 0.1f, 0, 0}, {0, 0, 0.4f, 0}),
              0);
    const float nan = std::nanf("");
    EXPECT_EQ(culling::frustum_test_box(v, nullptr, {0, 0, nan, 1}, {1, 0, 0, 0}, {0, 1, 0, 0},
                                        {0, 0, 1, 0}),
              0);
    EXPECT_EQ(culling::frustum_test_view_sphere(v, nullptr, {0, 0, -10, 1}, nan), 0);
}

TEST(ViewVolume, NestedNearOverridesRestoreTheOutermostBound) {
    cview_volume v = culltest::volume();
    v.override_near(10.0f);
    v.override_near(23.0f);
    EXPECT_EQ(v.near_bound, vec4::splat(-23.0f));
    EXPECT_EQ(culling::frustum_test_point(v, nullptr, {0, 0, -20, 1}), 0);
    v.restore_near();
    EXPECT_EQ(v.near_bound, vec4::splat(-culltest::k_near));
    EXPECT_EQ(v.near_overridden, 0);
    v.restore_near();  // nothing in force: nothing changes
    EXPECT_EQ(v.near_bound, vec4::splat(-culltest::k_near));
    v.override_near(5.0f);
    v.setup(culltest::k_fov, 2.0f, 50.0f, 1.0f);  // a set-up ends the override
    EXPECT_EQ(v.near_overridden, 0);
}

}  // namespace
