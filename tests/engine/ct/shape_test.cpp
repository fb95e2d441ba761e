// Shape records: the sphere and box case tables, transforms, and the steps'
// order of links.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/ct/ct_shape.h"
#include "tests/engine/ct/ct_test_util.h"

using namespace vmk;
using ct_test::v;

namespace {

ct_ray ray(vec4 a, vec4 b) { return {ct_test::capsule(a, b)}; }

ct_shape sphere_shape(vec4 c, float r) {
    ct_shape s;
    ct_shape_sphere::init(s, ct_test::sphere(c, r), 42, 1);
    return s;
}

ct_shape box_shape(vec4 c, vec4 h) {
    ct_shape s;
    ct_shape_aabox::init(s, ct_test::aabox(c, h), 42, 1);
    return s;
}

// Row-vector rotation rows about y by 90 degrees: x goes to -z.
mat4 quarter_turn_y(float scale, vec4 move) {
    return {{v(0, 0, -scale), v(0, scale, 0), v(scale, 0, 0), v(move.x, move.y, move.z, 1)}};
}

void expect_vec(const vec4& got, const vec4& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
    EXPECT_NEAR(got.w, want.w, 1e-4f) << what;
}

// Answers of one query against one shape: test, overlap (or -1 when the
// query has none) and, on a contact, the nearest hit's flags, normal and
// result.
struct contact_case {
    const char* name;
    int kind;  // 0 sphere, 1 sweep, 2 ray
    ct_sphere sphere;
    ct_sweep sweep;
    ct_ray segment;
    bool test;
    int overlap;
    u32 flags;
    vec4 normal;
    vec4 result;
};

contact_case sphere_case(const char* name, vec4 c, float r, bool test, bool overlap, vec4 n = {},
                         vec4 result = {}) {
    return {name, 0, ct_test::sphere(c, r), {}, {}, test, overlap, 0xC0000000u, n, result};
}
contact_case sweep_case(const char* name, vec4 a, vec4 b, float r, bool test, u32 flags = 0,
                        vec4 n = {}, vec4 result = {}) {
    return {name, 1, {}, ct_test::sweep(a, b, r), {}, test, -1, flags, n, result};
}
contact_case ray_case(const char* name, vec4 a, vec4 b, bool test, bool overlap, vec4 n = {},
                      vec4 result = {}) {
    return {name, 2, {}, {}, ray(a, b), test, overlap, 0x80000000u, n, result};
}

void run_cases(const ct_shape& s, const contact_case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const contact_case& c = cases[i];
        ct_hit hit;
        hit.clear();
        bool test = false, nearest = false;
        int overlap = -1;
        switch (c.kind) {
            case 0:
                test = s.test(c.sphere);
                nearest = s.nearest(hit, c.sphere);
                overlap = s.overlap(c.sphere);
                break;
            case 1:
                test = s.test(c.sweep);
                nearest = s.nearest(hit, c.sweep);
                break;
            default:
                test = s.test(c.segment);
                nearest = s.nearest(hit, c.segment);
                overlap = s.overlap(c.segment);
                break;
        }
        EXPECT_EQ(test, c.test) << c.name;
        EXPECT_EQ(nearest, c.test) << c.name;
        if (c.overlap >= 0) {
            EXPECT_EQ(overlap, c.overlap) << c.name;
        }
        if (c.test && nearest) {
            EXPECT_EQ(hit.flags, c.flags) << c.name;
            EXPECT_EQ(hit.kind, s.kind()) << c.name;
            EXPECT_EQ(hit.user, 42u) << c.name;
            expect_vec(vec4{hit.normal.x, hit.normal.y, hit.normal.z, 0}, c.normal, c.name);
            expect_vec(hit.result, c.result, c.name);
        }
    }
}

constexpr float k_out = 0x1p-16f;

// Cases about a sphere of radius 2 at the origin, which a capsule of length 0
// answers alike.
std::vector<contact_case> radius_two_cases() {
    const float h = std::sqrt(0.5f);
    return {
        sphere_case("centre on the surface", v(2, 0, 0), 1, false, true),
        sphere_case("centre inside", v(0.5f, 0, 0), 1, false, true),
        sphere_case("touching at R + r", v(3, 0, 0), 1, true, true, v(1, 0, 0),
                    v(3 + k_out, 0, 0, 1)),
        sphere_case("just apart", v(3.001f, 0, 0), 1, false, false),
        sphere_case(
            "diagonal", v(2, 2, 0), 1.5f, true, true, v(h, h, 0),
            v(h * 2 + h * (1.5f + k_out), h * 2 + h * (1.5f + k_out), 0, std::sqrt(8.0f) - 2)),
        ray_case("through", v(-10, 0, 0), v(10, 0, 0), true, true, v(-1, 0, 0), v(-2, 0, 0, 8)),
        ray_case("starting inside", v(0, 0, 0), v(10, 0, 0), false, true),
        ray_case("ending short", v(-10, 0, 0), v(-5, 0, 0), false, false),
        ray_case("moving away", v(5, 0, 0), v(10, 0, 0), false, false),
        sweep_case("meets while moving", v(10, 0, 0), v(0, 0, 0), 1, true, 0x80000000u, v(1, 0, 0),
                   v(3, 0, 0, 7)),
        sweep_case("starts touching, moves in", v(3, 0, 0), v(0, 0, 0), 1, true, 0xC0000000u,
                   v(1, 0, 0), v(3, 0, 0, 0)),
        sweep_case("starts touching, moves away", v(3, 0, 0), v(6, 0, 0), 1, false),
        sweep_case("starts inside", v(1, 0, 0), v(-6, 0, 0), 1, false),
        sweep_case("starts on the surface", v(2, 0, 0), v(-6, 0, 0), 1, false),
        sweep_case("passes by", v(10, 5, 0), v(-10, 5, 0), 1, false),
    };
}

}  // namespace

TEST(CtShapeSphere, CaseTable) {
    const std::vector<contact_case> cases = radius_two_cases();
    run_cases(sphere_shape(v(0, 0, 0), 2), cases.data(), cases.size());
}

// A capsule along +x from the origin, length 4, radius 1.
TEST(CtShapeCapsule, CaseTable) {
    ct_shape s;
    ct_shape_capsule::init(s, ct_test::capsule(v(0, 0, 0), v(4, 0, 0), 1), 42, 1);
    EXPECT_EQ(s.flags, 6u);
    expect_vec(s.centre, v(2, 0, 0, std::sqrt(9.0f + 1 + 1)), "bounds centre");
    expect_vec(s.half, v(3, 1, 1, 0), "bounds half extents");
    const contact_case cases[] = {
        sphere_case("centre at r beside the core", v(2, 1, 0), 1, false, true),
        sphere_case("centre on the core", v(2, 0, 0), 1, false, true),
        sphere_case("centre at r + s", v(2, 2, 0), 1, true, true, v(0, 1, 0),
                    v(2, 2 + k_out, 0, 1)),
        sphere_case("beyond the end cap", v(5.5f, 0, 0), 1, true, true, v(1, 0, 0),
                    v(6 + k_out, 0, 0, 0.5f)),
        sphere_case("just apart", v(2, 2.001f, 0), 1, false, false),
        ray_case("across the side", v(2, -10, 0), v(2, 10, 0), true, true, v(0, -1, 0),
                 v(2, -1, 0, 9)),
        ray_case("along the axis into the cap", v(-10, 0, 0), v(10, 0, 0), true, true, v(-1, 0, 0),
                 v(-1, 0, 0, 9)),
        ray_case("starting inside", v(2, 0, 0), v(2, 10, 0), false, true),
        ray_case("ending short", v(2, -10, 0), v(2, -5, 0), false, false),
        sweep_case("meets while moving", v(2, 10, 0), v(2, 0, 0), 1, true, 0x80000000u, v(0, 1, 0),
                   v(2, 2, 0, 8)),
        sweep_case("meets the cap", v(10, 0, 0), v(0, 0, 0), 0.5f, true, 0x80000000u, v(1, 0, 0),
                   v(5.5f, 0, 0, 4.5f)),
        sweep_case("starts touching, moves in", v(2, 2, 0), v(2, 0, 0), 1, true, 0xC0000000u,
                   v(0, 1, 0), v(2, 2, 0, 0)),
        sweep_case("starts touching, moves away", v(2, 2, 0), v(2, 6, 0), 1, false),
        sweep_case("starts within the radius", v(2, 0.5f, 0), v(2, -6, 0), 1, false),
        sweep_case("passes by", v(10, 5, 0), v(-10, 5, 0), 1, false),
    };
    run_cases(s, cases, std::size(cases));
}

TEST(CtShapeCapsule, LengthZeroAnswersAsASphere) {
    ct_shape s;
    ct_shape_capsule::init(s, ct_test::capsule(v(0, 0, 0), v(0, 0, 0), 2), 42, 1);
    const std::vector<contact_case> cases = radius_two_cases();
    run_cases(s, cases.data(), cases.size());
}

TEST(CtShapeCapsule, Transforms) {
    ct_shape s;
    ct_shape_capsule::init(s, ct_test::capsule(v(1, 0, 0), v(1, 0, 2), 0.5f), 42, 1);
    ct_shape rigid = s, scaled = s;
    s.set_owner(7);
    rigid.transform(quarter_turn_y(1, v(0, 5, 0)));
    expect_vec(rigid.data[0], v(0, 5, -1, 0.5f), "rigid A");
    expect_vec(rigid.data[2], v(2, 5, -1, 2), "rigid B");
    expect_vec(rigid.half, v(1.5f, 0.5f, 0.5f, 0), "rigid bounds, owner cleared");
    scaled.set_owner(7);
    scaled.transform_scaled(quarter_turn_y(2, v(0, 5, 0)));
    expect_vec(scaled.data[0], v(0, 5, -2, 1), "scaled A with the radius doubled");
    expect_vec(scaled.data[1], v(1, 0, 0, 0), "scaled axis");
    expect_vec(scaled.data[2], v(4, 5, -2, 4), "scaled B with the length doubled");
    expect_vec(scaled.half, v(3, 1, 1, 0), "scaled bounds, owner cleared");
    EXPECT_EQ(scaled.flags, 6u);
    // Both ends on one point: the axis falls back to zero.
    ct_shape flat = s;
    flat.transform_scaled({{v(0, 0, 0), v(0, 0, 0), v(0, 0, 0), v(3, 3, 3, 1)}});
    expect_vec(flat.data[1], v(0, 0, 0, 0), "collapsed axis");
    EXPECT_EQ(flat.data[2].w, 0.0f);
}

TEST(CtShapeSphere, TransformScaledKeepsTheRadius) {
    ct_shape s = sphere_shape(v(1, 2, 3), 0.5f);
    s.set_owner(99);
    const mat4 twice = {{v(2, 0, 0), v(0, 2, 0), v(0, 0, 2), v(0, 0, 0, 1)}};
    s.transform_scaled(twice);
    expect_vec(s.data[0], v(2, 4, 6, 0.5f), "centre and radius");
    expect_vec(s.centre, v(2, 4, 6, std::sqrt(3.0f) * 0.5f), "bounds centre");
    expect_vec(s.half, v(0.5f, 0.5f, 0.5f, 0), "bounds half extents, owner cleared");
    EXPECT_EQ(s.flags, 5u);
}

TEST(CtShapeAabox, CaseTable) {
    const ct_shape s = box_shape(v(0, 0, 0), v(1, 1, 1));
    const float h = std::sqrt(0.5f);
    const contact_case cases[] = {
        sphere_case("centre inside", v(0.5f, 0, 0), 1, false, true),
        sphere_case("exactly r from the face", v(2, 0, 0), 1, false, true),
        sphere_case("within r of the face", v(1.5f, 0, 0), 1, true, true, v(1, 0, 0),
                    v(2 + k_out, 0, 0, 0.5f)),
        sphere_case("near the edge", v(1.5f, 1.5f, 0), 1, true, true, v(h, h, 0),
                    v(1 + h * (1 + k_out), 1 + h * (1 + k_out), 0, std::sqrt(0.5f))),
        ray_case("through a face", v(-5, 0, 0), v(5, 0, 0), true, true, v(-1, 0, 0),
                 v(-1, 0, 0, 4)),
        ray_case("starting inside", v(0, 0, 0), v(5, 0, 0), false, true),
        ray_case("entry beyond the end", v(-5, 0, 0), v(-3, 0, 0), false, false),
        ray_case("onto an edge", v(-5, -5, 0), v(5, 5, 0), true, true, v(-h, -h, 0),
                 v(-1, -1, 0, std::sqrt(32.0f))),
        sweep_case("meets while moving", v(5, 0, 0), v(0, 0, 0), 1, true, 0x80000000u, v(1, 0, 0),
                   v(2, 0, 0, 3)),
        sweep_case("starts touching, slides along", v(2, 0, 0), v(2, 5, 0), 1, true, 0xC0000000u,
                   v(1, 0, 0), v(2, 0, 0, 0)),
        sweep_case("starts touching, moves away", v(2, 0, 0), v(5, 0, 0), 1, false),
        sweep_case("starts inside", v(0.5f, 0, 0), v(5, 0, 0), 1, false),
    };
    run_cases(s, cases, std::size(cases));
}

TEST(CtShapeAabox, TransformsMakeAnOrientedBox) {
    ct_shape s = box_shape(v(1, 0, 0), v(1, 2, 3));
    s.flags |= 7u << 22;  // a group survives the change of kind
    s.transform(quarter_turn_y(1, v(0, 5, 0)));
    EXPECT_EQ(s.kind(), 4u);
    EXPECT_EQ(s.cls, &ct_shape_orbox::k_class);
    EXPECT_EQ(s.group(), 7u);
    expect_vec(vec4{s.centre.x, s.centre.y, s.centre.z, 0}, v(0, 5, -1), "moved centre");
    expect_vec(s.half, v(3, 2, 1, 0), "x and z swapped");
    // It now answers as the turned box: 3 deep along x.
    EXPECT_TRUE(s.test(ct_test::sphere(v(3.5f, 5, -1), 1)));
    EXPECT_FALSE(s.test(ct_test::sphere(v(1.5f, 5, 1.5f), 0.4f)));

    ct_shape scaled = box_shape(v(1, 0, 0), v(1, 2, 3));
    const float radius = scaled.centre.w;
    const mat4 twice = {{v(2, 0, 0), v(0, 2, 0), v(0, 0, 2), v(0, 0, 0, 1)}};
    scaled.transform_scaled(twice);
    expect_vec(scaled.half, v(2, 4, 6, 0), "half extents doubled");
    EXPECT_NEAR(scaled.data[0].w, radius * 2, 1e-5f);
    expect_vec(vec4{scaled.centre.x, 0, 0, 0}, v(2, 0, 0), "centre doubled");
}

TEST(CtShapeOrbox, Goldens) {
    ct_shape s;
    // A unit cube turned 45 degrees about z.
    ct_shape_orbox::init(s, ct_test::orbox(v(0, 0, 0), v(1, 1, 1), 0, 0, 1, 0.785398163f), 42, 1);
    const float h = std::sqrt(0.5f);
    const contact_case cases[] = {
        // Radius 4, the centre 3 outside the face whose normal is (h, h, 0).
        sphere_case("radius 4, 3 outside a face", v(4 * h, 4 * h, 0), 4, true, true, v(h, h, 0),
                    v(h + h * (4 + k_out), h + h * (4 + k_out), 0, 3)),
        ray_case("starting inside", v(0, 0, 0), v(0, 5, 0), false, true),
    };
    run_cases(s, cases, std::size(cases));

    // A 1 x 2 x 3 box a quarter turn about z: its edge between the local +x
    // and +y faces lies at (-2, 1) and takes the normal halfway between them.
    ct_shape turned;
    ct_shape_orbox::init(turned, ct_test::orbox(v(0, 0, 0), v(1, 2, 3), 0, 0, 1, 1.57079633f), 42,
                         1);
    const contact_case edge[] = {
        ray_case("onto an edge", v(-7, 6, 0), v(3, -4, 0), true, true, v(-h, h, 0),
                 v(-2, 1, 0, 5 * std::sqrt(2.0f))),
    };
    run_cases(turned, edge, std::size(edge));
}

// The links run category, box, exact test, filter, push, stopping at the
// first that fails.
TEST(CtShapeSteps, LinkOrderWithACountingFilter) {
    struct counting_filter final : ct_filter {
        bool accept(const ct_shape&, const mat4*) override {
            ++calls;
            return answer;
        }
        int calls = 0;
        bool answer = true;
    } filter;
    const ct_shape s = sphere_shape(v(0, 0, 0), 1);
    ct_shape storage[4];
    ct_contact_list list(storage, 4);
    const ct_sphere touching = ct_test::sphere(v(1.5f, 0, 0), 1);
    const ct_sphere box_only = ct_test::sphere(v(1.2f, 1.2f, 1.2f), 0.4f);
    const ct_sphere far = ct_test::sphere(v(5, 0, 0), 1);

    EXPECT_EQ(s.collect_filtered(list, filter, touching, 2), 1);  // category
    EXPECT_EQ(s.collect_filtered(list, filter, far, 1), 1);       // box
    EXPECT_EQ(s.collect_filtered(list, filter, box_only, 1), 1);  // exact test
    EXPECT_EQ(filter.calls, 0);
    EXPECT_EQ(s.collect_filtered_bounds(list, filter, box_only, 1), 0);  // bounds: no exact test
    EXPECT_EQ(filter.calls, 1);
    filter.answer = false;
    EXPECT_EQ(s.collect_filtered(list, filter, touching, 1), 1);
    EXPECT_EQ(filter.calls, 2);
    EXPECT_EQ(list.count, 1u);
    filter.answer = true;
    EXPECT_EQ(s.collect_filtered(list, filter, touching, 1), 0);
    EXPECT_EQ(list.count, 2u);

    // A centre inside the box passes the box link at any radius.
    EXPECT_TRUE(ct_box_pretest(ct_shape_box(s), ct_test::sphere(v(0.5f, 0, 0), 0)));
}

namespace {

// The unit square in z = 0 facing +z, and its lower-left half.
const ct_quadrangle k_square = ct_test::quadrangle(v(0, 0, 0), v(1, 0, 0), v(1, 1, 0), v(0, 1, 0));
const ct_triangle k_half = ct_test::triangle(v(0, 0, 0), v(1, 0, 0), v(0, 1, 0));

// Cases both polygons answer alike: front contacts, back faces, planes.
std::vector<contact_case> polygon_cases() {
    return {
        ray_case("front face", v(0.25f, 0.25f, 5), v(0.25f, 0.25f, -5), true, true, v(0, 0, 1),
                 v(0.25f, 0.25f, 0, 5)),
        ray_case("back face", v(0.25f, 0.25f, -5), v(0.25f, 0.25f, 5), false, true),
        ray_case("in the plane", v(-1, 0.25f, 0), v(2, 0.25f, 0), false, true),
        sphere_case("in front", v(0.25f, 0.25f, 0.5f), 1, true, true, v(0, 0, 1),
                    v(0.25f, 0.25f, 1 + k_out, 0.5f)),
        sphere_case("centre on the plane", v(0.25f, 0.25f, 0), 1, false, true),
        sphere_case("behind", v(0.25f, 0.25f, -0.5f), 1, false, true),
        sphere_case("exactly r in front", v(0.25f, 0.25f, 1), 1, false, true),
        sphere_case("before an edge", v(0.5f, -0.5f, 0.5f), 1, true, true, v(0, 0, 1),
                    v(0.5f, std::sqrt(0.5f) * (-1 - k_out), std::sqrt(0.5f) * (1 + k_out),
                      std::sqrt(0.5f))),
        sweep_case("meets the face", v(0.25f, 0.25f, 5), v(0.25f, 0.25f, -5), 1, true, 0x80000000u,
                   v(0, 0, 1), v(0.25f, 0.25f, 1, 4)),
        sweep_case("starts touching, moves in", v(0.25f, 0.25f, 0.5f), v(0.25f, 0.25f, -5), 1, true,
                   0xC0000000u, v(0, 0, 1), v(0.25f, 0.25f, 0.5f, 0)),
        sweep_case("parallel past an edge", v(-5, -0.5f, 0), v(5, -0.5f, 0), 1, false),
        sweep_case("from behind", v(0.25f, 0.25f, -5), v(0.25f, 0.25f, 5), 1, false),
    };
}

}  // namespace

TEST(CtShapePolygon, CaseTables) {
    ct_shape tri, quad;
    EXPECT_EQ((ct_shape_triangle::init(tri, k_half, 42, 1, 0xf000000eu), tri.flags), 0xf0000001u);
    ct_shape_quadrangle::init(quad, k_square, 42, 1, 0xf0000000u);
    EXPECT_EQ(quad.flags, 0xf0000002u);
    EXPECT_EQ(quad.user(), 42u);
    expect_vec(quad.centre, v(0.5f, 0.5f, 0, std::sqrt(0.5f)), "bounds");
    const std::vector<contact_case> cases = polygon_cases();
    run_cases(tri, cases.data(), cases.size());
    run_cases(quad, cases.data(), cases.size());
}

TEST(CtShapePolygon, Transforms) {
    ct_shape tri;
    ct_shape_triangle::init(tri, k_half, 42, 1, 0);
    ct_shape scaled = tri;
    tri.transform(quarter_turn_y(1, v(0, 0, 3)));
    expect_vec(tri.data[0], v(1, 0, 0, 0), "normal turned");
    EXPECT_FLOAT_EQ(tri.data[1].w, 0.0f);  // V0 (0, 0, 3) lies in x = 0
    EXPECT_EQ(tri.user(), 42u);
    scaled.transform_scaled({{v(2, 0, 0), v(0, 2, 0), v(0, 0, 2), v(0, 0, 1, 1)}});
    expect_vec(scaled.data[0], v(0, 0, 1, 0), "normal stays unit");
    EXPECT_FLOAT_EQ(scaled.data[1].w, 1.0f);  // plane offset follows the vertices
    expect_vec(scaled.half, v(1, 1, 0, 0), "bounds doubled");
}
