#include "engine/core/matrix_stack.h"

#include <cassert>

#include "engine/core/angle_table.h"

namespace vmk {
namespace {

inline __m128 combine3(const vec4& m, __m128 r0, __m128 r1, __m128 r2) {
    __m128 v = _mm_mul_ps(_mm_set1_ps(m.x), r0);
    v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(m.y), r1));
    return _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(m.z), r2));
}

}  // namespace

cmm_matrix_stack::cmm_matrix_stack(mat4* storage, u32 capacity)
    : base_(storage), top_(storage), last_(storage + (capacity > 0 ? capacity - 1 : 0)) {
    assert(storage != nullptr && capacity > 0);
    *top_ = mat4::identity();
}

bool cmm_matrix_stack::push() {
    if (top_ == last_) {
        return false;
    }
    top_[1] = top_[0];
    ++top_;
    return true;
}

bool cmm_matrix_stack::pop() {
    if (top_ == base_) {
        return false;
    }
    --top_;
    return true;
}

void cmm_matrix_stack::reset() {
    top_ = base_;
    *top_ = mat4::identity();
}

void cmm_matrix_stack::multiply(const mat4& m) {
    mat4& t = *top_;
    const __m128 r0 = to_m128(t.row[0]);
    const __m128 r1 = to_m128(t.row[1]);
    const __m128 r2 = to_m128(t.row[2]);
    const __m128 r3 = to_m128(t.row[3]);
    t.row[0] = from_m128(combine3(m.row[0], r0, r1, r2));
    t.row[1] = from_m128(combine3(m.row[1], r0, r1, r2));
    t.row[2] = from_m128(combine3(m.row[2], r0, r1, r2));
    t.row[3] = from_m128(_mm_add_ps(combine3(m.row[3], r0, r1, r2), r3));
}

void cmm_matrix_stack::multiply_full(const mat4& m) {
    mat4& t = *top_;
    const __m128 r0 = to_m128(t.row[0]);
    const __m128 r1 = to_m128(t.row[1]);
    const __m128 r2 = to_m128(t.row[2]);
    const __m128 r3 = to_m128(t.row[3]);
    for (u32 i = 0; i < 4; ++i) {
        const vec4& mi = m.row[i];
        t.row[i] =
            from_m128(_mm_add_ps(combine3(mi, r0, r1, r2), _mm_mul_ps(_mm_set1_ps(mi.w), r3)));
    }
}

void cmm_matrix_stack::rotate_y(s32 a) {
    mat4& t = *top_;
    const __m128 s = _mm_set1_ps(angle_sin(a));
    const __m128 c = _mm_set1_ps(angle_cos(a));
    const __m128 r0 = to_m128(t.row[0]);
    const __m128 r2 = to_m128(t.row[2]);
    t.row[0] = from_m128(_mm_sub_ps(_mm_mul_ps(c, r0), _mm_mul_ps(s, r2)));
    t.row[2] = from_m128(_mm_add_ps(_mm_mul_ps(s, r0), _mm_mul_ps(c, r2)));
}

}  // namespace vmk
