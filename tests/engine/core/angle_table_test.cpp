#include "engine/core/angle_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>

#include "engine/core/matrix_stack.h"
#include "engine/core/mtx.h"

namespace vmk {
namespace {

constexpr double k_step = 6.283185307179586 / 65536.0;

TEST(AngleTable, EntriesAreTheDoubleValuesRoundedToFloatAndNeverNegative) {
    for (u32 i = 0; i < k_sincos_table_size; ++i) {
        const double x = static_cast<double>(i) * k_step;
        ASSERT_EQ(sincos_table[i].sine, static_cast<float>(std::sin(x))) << i;
        ASSERT_EQ(sincos_table[i].cosine, static_cast<float>(std::cos(x))) << i;
        ASSERT_FALSE(std::signbit(sincos_table[i].sine) || std::signbit(sincos_table[i].cosine));
    }
    for (u32 i = 0; i + 1 < k_tan_table_size; ++i) {
        const double x = static_cast<double>(i) * k_step;
        ASSERT_EQ(tan_table[i], static_cast<float>(std::sin(x) / std::cos(x))) << i;
    }
    EXPECT_EQ(tan_table[k_tan_table_size - 1], FLT_MAX);
}

TEST(AngleTable, SignsComeFromTheAngleBitsAndOnlyTheLow16BitsCount) {
    struct row {
        s32 angle;
        float sine;
        float cosine;
    };
    const row rows[] = {
        // The cosine's sign is bit 15 of a + 0x4000: a quarter turn gives -0.0.
        {0, 0.0f, 1.0f},
        {0x4000, 1.0f, -0.0f},
        {0x8000, -0.0f, -1.0f},
        {0xC000, -1.0f, 0.0f},
        {0x10000, 0.0f, 1.0f},
        {-0x4000, -1.0f, 0.0f},
        {0x2000, sincos_table[0x2000].sine, sincos_table[0x2000].cosine},
        {0xA000, -sincos_table[0x2000].sine, -sincos_table[0x2000].cosine},
    };
    for (const row& r : rows) {
        // Bit-exact, so that -0.0 is told from 0.0.
        EXPECT_EQ(std::bit_cast<u32>(angle_sin(r.angle)), std::bit_cast<u32>(r.sine)) << r.angle;
        EXPECT_EQ(std::bit_cast<u32>(angle_cos(r.angle)), std::bit_cast<u32>(r.cosine)) << r.angle;
    }
    EXPECT_EQ(angle_tan(0x4000), FLT_MAX);
    EXPECT_EQ(angle_tan(-0x4000), FLT_MAX);  // a half turn on from 0x4000
    EXPECT_EQ(angle_tan(0x2000 + 0x8000), tan_table[0x2000]);
    EXPECT_EQ(angle_tan(-0x2000), -tan_table[0x2000]);
}

void expect_near(const mat4& a, const mat4& b) {
    for (u32 r = 0; r < 4; ++r) {
        for (u32 c = 0; c < 4; ++c) {
            EXPECT_NEAR(a[r][c], b[r][c], 1e-5f) << r << "," << c;
        }
    }
}

TEST(MatrixStack, PushCopiesThePopReturnsAndTheEndsAreRefused) {
    mat4 storage[2];
    cmm_matrix_stack stack(storage, 2);
    EXPECT_EQ(stack.top(), mat4::identity());
    EXPECT_FALSE(stack.pop());
    stack.top().row[3] = {1, 2, 3, 1};
    ASSERT_TRUE(stack.push());
    EXPECT_EQ(stack.depth(), 2u);
    EXPECT_EQ(stack.top().row[3], (vec4{1, 2, 3, 1}));
    stack.top().row[3] = {};
    EXPECT_FALSE(stack.push());
    ASSERT_TRUE(stack.pop());
    EXPECT_EQ(stack.top().row[3], (vec4{1, 2, 3, 1}));
}

TEST(MatrixStack, ProductsMultiplyFromTheLeft) {
    const mat4 top{{{1, 2, 0, 0}, {0, 1, 3, 0}, {4, 0, 1, 0}, {5, 6, 7, 1}}};
    const mat4 m{{{2, 0, 0, 9}, {0, 3, 1, 9}, {1, 0, 1, 9}, {1, 1, 1, 2}}};
    mat4 storage[1];
    cmm_matrix_stack stack(storage, 1);
    // Affine: the fourth column of m is ignored, row 3 adds the top's row 3.
    stack.top() = top;
    stack.multiply(m);
    expect_near(stack.top(), mat4{{{2, 4, 0, 0},
                                   {4, 3, 10, 0},
                                   {5, 2, 1, 0},
                                   {1 + 0 + 4 + 5, 2 + 1 + 0 + 6, 0 + 3 + 1 + 7, 1}}});
    // Full: row 3 = m[3] x top with w = 2 doubling the top's row 3.
    stack.top() = top;
    stack.multiply_full(m);
    expect_near(stack.top(), mat4{{{2 + 45, 4 + 54, 63, 9},
                                   {4 + 45, 3 + 54, 10 + 63, 9},
                                   {5 + 45, 2 + 54, 1 + 63, 9},
                                   {15, 15, 18, 2}}});
}

TEST(MatrixInverse, AnAffineMatrixTimesItsInverseIsTheIdentity) {
    const mat4 m{{{0, 2, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0.5f, 0}, {3, -4, 5, 1}}};
    mat4 inv;
    mtx_inverse_affine(&inv, m);
    for (const vec4& p : {vec4{1, 2, 3, 1}, vec4{-7, 0.5f, 2, 1}}) {
        const vec4 q = mtx_transform_point(inv, mtx_transform_point(m, p));
        EXPECT_NEAR(q.x, p.x, 1e-5f);
        EXPECT_NEAR(q.y, p.y, 1e-5f);
        EXPECT_NEAR(q.z, p.z, 1e-5f);
        EXPECT_EQ(q.w, 1.0f);
    }
    // In place.
    mat4 same = m;
    mtx_inverse_affine(&same, same);
    expect_near(same, inv);
}

}  // namespace
}  // namespace vmk
