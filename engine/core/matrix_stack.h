// The matrix stack the drawing code and the motion code share: a run of 4x4
// float matrices (rows, row-vector convention, translation in row 3) owned by
// the caller, and a pointer to the current top.
//
// The stack starts with one identity matrix at the base. push() copies the top
// one matrix up; pop() moves the pointer one matrix down. Pushing past the
// capacity or popping the base is refused (false) and leaves the stack as it
// was. The products below change the top matrix in place.
//
// One stack per thread: it takes no lock.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace vmk {

class cmm_matrix_stack {
public:
    // `storage` holds `capacity` matrices (at least 1) and outlives the stack.
    cmm_matrix_stack(mat4* storage, u32 capacity);
    virtual ~cmm_matrix_stack() = default;
    cmm_matrix_stack(const cmm_matrix_stack&) = default;
    cmm_matrix_stack& operator=(const cmm_matrix_stack&) = default;

    mat4& top() { return *top_; }
    const mat4& top() const { return *top_; }
    // Matrices on the stack, the base included (1 ... capacity).
    u32 depth() const { return static_cast<u32>(top_ - base_) + 1; }

    bool push();
    bool pop();
    // Back to the base, which becomes the identity.
    void reset();

    // top = m x top as an affine product: rows 0-2 of m combine rows 0-2 of
    // the top; row 3 of m does the same and adds the top's row 3. The fourth
    // column of m is not read.
    void multiply(const mat4& m);
    // top = m x top, the full 4x4 product.
    void multiply_full(const mat4& m);
    // Rotates the top about y by the 16-bit angle a: row 0 = c * row 0 -
    // s * row 2, row 2 = s * row 0 + c * row 2, with s and c from the shared
    // angle table.
    void rotate_y(s32 a);

private:
    mat4* base_;
    mat4* top_;
    mat4* last_;
};

// A stack holding its own N matrices; it starts with the identity at the base.
// The storage is left uninitialised past the base, so a stack on the call
// stack costs nothing until it is pushed.
template <u32 N>
class t_matrix_stack final : public cmm_matrix_stack {
    static_assert(N > 0);

public:
    t_matrix_stack() : cmm_matrix_stack(reinterpret_cast<mat4*>(storage_), N) { reset(); }
    t_matrix_stack(const t_matrix_stack&) = delete;
    t_matrix_stack& operator=(const t_matrix_stack&) = delete;

private:
    alignas(mat4) unsigned char storage_[N * sizeof(mat4)];
};

}  // namespace vmk
