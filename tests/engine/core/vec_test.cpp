#include "engine/core/vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

namespace vmk {
namespace {

static_assert(std::is_trivially_copyable_v<vec4> && std::is_trivially_copyable_v<mat4>);
static_assert(std::is_aggregate_v<vec4> && std::is_aggregate_v<mat4>);

// Everything works in constant expressions.
constexpr vec4 k_a{1, 2, 3, 4};
constexpr vec4 k_b{0.5f, -1, 8, 0};
static_assert(vec4{} == vec4{0, 0, 0, 0});
static_assert(k_a + k_b == vec4{1.5f, 1, 11, 4});
static_assert(k_a - k_b == vec4{0.5f, 3, -5, 4});
static_assert(-k_a == vec4{-1, -2, -3, -4});
static_assert(k_a * 2 == vec4{2, 4, 6, 8} && 2 * k_a == k_a * 2);
static_assert(vec4::splat(3) == vec4{3, 3, 3, 3});
static_assert(k_a[0] == 1 && k_a[1] == 2 && k_a[2] == 3 && k_a[3] == 4);
static_assert(mat4::identity()[2] == vec4{0, 0, 1, 0});
static_assert(mat4::identity() + mat4::identity() == mat4::identity() * 2);
static_assert(mat4::identity() - mat4::identity() == mat4{});
static_assert(mat4{}.row[3] == vec4{});

TEST(Vec4, LanesAreWritableAndCompoundOperatorsMatchTheirPlainForms) {
    vec4 v{};
    for (u32 lane = 0; lane < 4; ++lane) {
        v[lane] = static_cast<float>(lane + 1) * 10.0f;
    }
    EXPECT_EQ(v, (vec4{10, 20, 30, 40}));
    vec4 w = v;
    w += k_a;
    EXPECT_EQ(w, v + k_a);
    w -= k_b;
    EXPECT_EQ(w, v + k_a - k_b);
    w *= 0.5f;
    EXPECT_EQ(w, (v + k_a - k_b) * 0.5f);

    mat4 m{};
    m[1][2] = 7;
    EXPECT_EQ(m.row[1], (vec4{0, 0, 7, 0}));
}

TEST(Vec4, EqualityIsLaneByLaneAsFloats) {
    EXPECT_EQ((vec4{-0.0f, 1, 1, 1}), (vec4{0.0f, 1, 1, 1}));
    const vec4 nan{std::nanf(""), 0, 0, 0};
    EXPECT_NE(nan, nan);
    EXPECT_NE((vec4{1, 2, 3, 4}), (vec4{1, 2, 3, 5}));
}

TEST(Vec4, TravelsThroughAnSseRegisterUnchanged) {
    const vec4 v{1.5f, -2.25f, 3e20f, -0.0f};
    const __m128 doubled = _mm_add_ps(to_m128(v), to_m128(v));
    EXPECT_EQ(from_m128(doubled), v * 2);
    EXPECT_EQ(from_m128(to_m128(v)), v);
    EXPECT_TRUE(std::signbit(from_m128(to_m128(v)).w));
}

}  // namespace
}  // namespace vmk
