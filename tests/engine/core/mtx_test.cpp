#include "engine/core/mtx.h"

#include <gtest/gtest.h>

namespace {

using namespace vmk;

// A point through a then b equals the point through the product; the
// product may be written over either input.
TEST(MatrixProducts, RowVectorOrderAndAliasing) {
    const mat4 a{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}}};
    const mat4 b{{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0.5f}, {5, 6, 7, 1}}};
    const vec4 p{1, 1, 1, 1};
    mat4 ab;
    mtx_mul4(&ab, a, b);
    const vec4 direct = mtx_transform_point(b, mtx_transform_point(a, p));
    const vec4 through = mtx_transform_point(ab, p);
    EXPECT_EQ(through, direct);
    mat4 in_a = a;
    mtx_mul4(&in_a, in_a, b);
    EXPECT_EQ(in_a, ab);
    mat4 in_b = b;
    mtx_mul4(&in_b, a, in_b);
    EXPECT_EQ(in_b, ab);
}

TEST(MatrixProducts, AffineProductIgnoresTheFourthColumn) {
    const mat4 a{{{0, 1, 0, 9}, {-1, 0, 0, 9}, {0, 0, 1, 9}, {1, 2, 3, 9}}};
    const mat4 b{{{2, 0, 0, 7}, {0, 3, 0, 7}, {0, 0, 4, 7}, {5, 6, 7, 7}}};
    mat4 m;
    mtx_mul_affine(&m, a, b);
    const mat4 expected{{{0, 3, 0, 0}, {-2, 0, 0, 0}, {0, 0, 4, 0}, {7, 12, 19, 1}}};
    EXPECT_EQ(m, expected);
    mat4 same = a;
    mtx_mul_affine(&same, same, b);
    EXPECT_EQ(same, expected);
}

}  // namespace
