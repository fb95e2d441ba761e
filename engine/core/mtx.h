// 4x4 matrix helpers over engine/core/vec.h's mat4 (rows, row-vector
// convention, translation in row 3). Pure functions; any thread may call.
#pragma once

#include "engine/core/vec.h"

namespace vmk {

// The inverse of an affine matrix: rows 0-2 the inverse of the 3x3 part (the
// cofactors from cross products of the rows, over the determinant), w 0;
// row 3 = -(t.x row 0 + t.y row 1 + t.z row 2) of the new rows, t the input's
// row 3, w 1. The determinant is not tested: a singular input gives
// non-finite values. out may be in. Returns out.
mat4* mtx_inverse_affine(mat4* out, const mat4& in);

// p.x row 0 + p.y row 1 + p.z row 2 + row 3 (all four lanes).
inline vec4 mtx_transform_point(const mat4& m, const vec4& p) {
    return m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z + m.row[3];
}

// out = a x b for row vectors (p x out = (p x a) x b). out may be a or b.
mat4* mtx_mul4(mat4* out, const mat4& a, const mat4& b);
// The affine product: a's rotation rows times b's rotation rows, a's
// translation row times b's rotation rows plus b's translation; w is 0 in
// rows 0-2 and 1 in row 3 whatever the inputs hold. out may be a or b.
mat4* mtx_mul_affine(mat4* out, const mat4& a, const mat4& b);

}  // namespace vmk
