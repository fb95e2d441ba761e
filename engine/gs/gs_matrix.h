// World, view and projection matrices of the calling thread's render
// context, the projections built from them, the constant registers they
// fill, the conversions between world and screen positions, and the
// per-thread matrix stacks.
//
// Conventions: row vectors (p' = p x M, translation in row 3); view space is
// right-handed, the camera looking down -z; depth is reversed (the near
// plane at depth 1); constant registers hold transposed matrices.
//
// Registers (vertex unless noted; each write marks the shadow's unit):
//   56 and pixel 56 eye position, pixel 59 row 2 of V^T, 76-91 the extra
//   matrices, 92-95 the effective projection, 96-99 V^T, 100-103 VP^T,
//   104-107 W^T.
//
// The world, view and projection setters return at once when the matrix is
// bit for bit the stored one. Without a context every call does nothing
// (the conversions answer zeros).
#pragma once

#include "engine/core/matrix_stack.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/gs/render_core.h"

namespace vmk {

// The matrix and viewport state of one render context.
struct gs_view_state {
    vec4 near_far{};  // (-near, -far) of the last projection built
    mat4 view{};
    mat4 view_t{};
    mat4 projection{};
    mat4 projection_eff{};  // row 3 plus the viewport offset vector
    mat4 projection_eff_t{};
    mat4 extra[4] = {};
    mat4 extra_t[4] = {};
    mat4 view_projection{};
    mat4 view_projection_t{};
    vec4 eye{};
    vec4 reciprocals{};  // 1/P00, 1/P11, 1/P02, 1/P03
    mat4 world{};
    mat4 world_t{};
    // Viewport record.
    vec4 target_size{1280.0f, 720.0f, 1.0f / 1280.0f, 1.0f / 720.0f};    // nominal pixels
    vec4 offset{};                                                       // added to row 3 of P
    vec4 origin{};                                                       // actual pixels
    vec4 viewport_size{1280.0f, 720.0f, 1.0f / 1280.0f, 1.0f / 720.0f};  // actual pixels
    vec4 nominal_size{1280.0f, 720.0f, 1.0f / 1280.0f, 1.0f / 720.0f};
    s32 scissor[4] = {0, 0, 1280, 720};
};

// The state of context `c` (one per context block).
gs_view_state& gs_view_of(const cgs_render_context* c);

// A 16-byte register of the context's vertex or pixel shadow, its unit marked.
void gs_write_vs_register(cgs_render_context* c, u32 reg, const vec4& v);
void gs_write_ps_register(cgs_render_context* c, u32 reg, const vec4& v);
void gs_write_vs_matrix(cgs_render_context* c, u32 reg, const mat4& m);

void gs_set_world_matrix(const mat4& m);
void gs_set_world_matrix_t(const mat4& m);
void gs_set_world_matrix_3x4(const vec4* rows);  // three rows of W^T
void gs_set_world_from_stack();
void gs_set_world_identity();
void gs_set_view_matrix(const mat4& m);
void gs_set_view_from_stack();
void gs_set_projection_matrix(const mat4& m);
void gs_set_projection_from_stack();
void gs_set_view_projection(const mat4& view, const mat4& projection);
void gs_set_look_at(const vec4& eye, const vec4& target, const vec4& up);
// 16-bit angle, 0x10000 a full turn; aspect 0: the viewport's.
void gs_set_perspective(u32 fov, float near_value, float far_value, float aspect);
void gs_set_perspective_radians(float fov, float near_value, float far_value, float aspect);
void gs_set_ortho(float height, float near_value, float far_value, float aspect);
// Index 0-3 (others are ignored).
void gs_set_extra_matrix(u32 index, const mat4& m);
void gs_set_extra_matrix_t(u32 index, const mat4& m);
void gs_set_extra_from_stack(u32 index);
void gs_set_extra_from_stack_t(u32 index);
void gs_update_view_projection();
// Re-applies the effective projection after the viewport offset changed.
void gs_update_effective_projection();

// (sx, sy, view z, device depth); sx, sy 0-1 across the viewport, y down.
vec4 gs_world_to_screen(const vec4& p);
vec4 gs_view_to_screen(const vec4& p);
vec4 gs_world_to_screen_ortho(const vec4& p);
vec4 gs_world_to_screen_ortho_copy(const vec4& p);
// Screen position and view depth z (negative in front) back to world or
// view space.
vec4 gs_screen_to_world(float sx, float sy, float z);
vec4 gs_screen_to_view(float sx, float sy, float z);
vec4 gs_screen_to_world_ortho(float sx, float sy, float z);
vec4 gs_screen_to_view_ortho(float sx, float sy, float z);

// ---------------------------------------------------------------- matrix stacks

// A stack owning its matrices, shared by reference count.
class cmm_matrix_stack_heap : public cmm_matrix_stack {
public:
    static cmm_matrix_stack_heap* create(u32 capacity);
    void add_ref() { ++references_; }
    // Drops one reference; the last one destroys the stack.
    void release();
    u32 capacity() const { return capacity_; }

private:
    cmm_matrix_stack_heap(mat4* storage, u32 capacity);
    ~cmm_matrix_stack_heap() override;
    mat4* storage_;
    u32 references_ = 1;
    u32 capacity_;
};

inline constexpr u32 k_matrix_stacks = 12;

// 0, or 0x80004005 when the first stack could not be made.
u32 gs_create_matrix_stacks(u32 capacity);
void gs_destroy_matrix_stacks();
cmm_matrix_stack_heap* gs_new_matrix_stack(u32 capacity);
// The calling thread's stack := table[its stack index].
void gs_bind_matrix_stack();
void gs_unbind_matrix_stack();
// The calling thread's stack index (0-11; others select stack 0): the
// thread's draw index (engine/gs/render_core.h), one word for both.
void gs_set_matrix_stack_index(u32 index);
cmm_matrix_stack* gs_current_matrix_stack();
// Makes `stack` the calling thread's (a module adopting its host's).
void gs_set_current_matrix_stack(cmm_matrix_stack* stack);
cmm_matrix_stack_heap* gs_matrix_stack(u32 index);

}  // namespace vmk
