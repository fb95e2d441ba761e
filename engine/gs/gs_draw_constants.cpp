// The constant block's primitives and the draw state's transform and
// constant setters.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/core/angle_table.h"
#include "engine/gs/gs_draw_constants.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/render_core.h"

namespace vmk {

namespace {

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

vec4 normalize3(const vec4& v) {
    const float length = std::sqrt(dot3(v, v));
    const float inverse = length > 0.0f ? 1.0f / length : 0.0f;
    return {v.x * inverse, v.y * inverse, v.z * inverse, 0.0f};
}

u8* at(cgs_constant_block& b, u64 address) {
    return b.data + gs_descriptor_offset(address >> 16) * 16 + (address & 0xFFFF);
}

void write(cgs_constant_block& b, u64 address, const void* source, u32 bytes) {
    b.set(address, source, bytes);
}

void keep(float (&out)[16], const mat4& m) { std::memcpy(out, &m, sizeof out); }

// The eye of an orthonormal view: -(t . r0, t . r1, t . r2), t its row 3.
vec4 eye_of(const mat4& v) {
    const vec4& t = v.row[3];
    return {-dot3(t, v.row[0]), -dot3(t, v.row[1]), -dot3(t, v.row[2]), 0.0f};
}

void write_vector(cgs_constant_block& b, u64 address, const vec4& v) {
    write(b, address, &v, sizeof v);
}

void set_near_far(cgs_constant_block& b, float near_value, float far_value) {
    const float pair[2] = {near_value, far_value};
    std::memcpy(&b.descriptors[k_constant_near_far_id], pair, sizeof pair);
}

// A perspective projection: `c` the cotangent of half the field of view.
mat4 perspective(float c, float n, float f, float aspect, bool reversed) {
    const float a = aspect != 0.0f ? aspect : 1.0f;
    mat4 p{};
    p.row[0] = {c / a, 0.0f, 0.0f, 0.0f};
    p.row[1] = {0.0f, c, 0.0f, 0.0f};
    if (reversed) {
        p.row[2] = {0.0f, 0.0f, n / (f - n), -1.0f};
        p.row[3] = {0.0f, 0.0f, n * f / (f - n), 0.0f};
    } else {
        p.row[2] = {0.0f, 0.0f, f / (n - f), -1.0f};
        p.row[3] = {0.0f, 0.0f, n * f / (n - f), 0.0f};
    }
    return p;
}

}  // namespace

mat4 gs_mat_mul(const mat4& a, const mat4& b) {
    mat4 out{};
    for (u32 i = 0; i < 4; ++i) {
        out.row[i] = b.row[0] * a.row[i].x + b.row[1] * a.row[i].y + b.row[2] * a.row[i].z +
                     b.row[3] * a.row[i].w;
    }
    return out;
}

mat4 gs_mat_transpose(const mat4& m) {
    mat4 t{};
    for (u32 r = 0; r < 4; ++r) {
        for (u32 c = 0; c < 4; ++c) {
            t.row[c][r] = m.row[r][c];
        }
    }
    return t;
}

// ---------------------------------------------------------------- the block

bool gs_constant_set_vector(cgs_constant_block& b, u64 address, const vec4& v) {
    if (std::memcmp(at(b, address), &v, sizeof v) == 0) {
        return false;
    }
    write(b, address, &v, sizeof v);
    return true;
}

bool gs_constant_set_rows3(cgs_constant_block& b, u64 address, const vec4* rows) {
    if (std::memcmp(at(b, address), rows, 3 * sizeof(vec4)) == 0) {
        return false;
    }
    write(b, address, rows, 3 * sizeof(vec4));
    return true;
}

void gs_constant_set_matrix_t(cgs_constant_block& b, u64 address, const mat4& m) {
    const mat4 t = gs_mat_transpose(m);
    write(b, address, &t, sizeof t);
}

mat4 gs_constant_matrix(const float (&m)[16]) {
    mat4 out;
    std::memcpy(&out, m, sizeof out);
    return out;
}

void gs_constant_update_view_projection(cgs_constant_block& b) {
    const mat4 vp = gs_mat_mul(gs_constant_matrix(b.view), gs_constant_matrix(b.projection));
    keep(b.view_projection, vp);
    gs_constant_set_matrix_t(b, gs_camera_vector(k_camera_view_projection), vp);
}

void gs_constant_set_look_at(cgs_constant_block& b, const vec4& eye, const vec4& target,
                             const vec4& up) {
    const vec4 z = normalize3(eye - target);
    const vec4 x = normalize3(cross3(up, z));
    const vec4 y = cross3(z, x);
    mat4 view;
    view.row[0] = {x.x, y.x, z.x, 0.0f};
    view.row[1] = {x.y, y.y, z.y, 0.0f};
    view.row[2] = {x.z, y.z, z.z, 0.0f};
    view.row[3] = {-dot3(x, eye), -dot3(y, eye), -dot3(z, eye), 1.0f};
    keep(b.view, view);
    gs_constant_set_matrix_t(b, gs_camera_vector(k_camera_view), view);
    write_vector(b, gs_camera_vector(k_camera_eye), {eye.x, eye.y, eye.z, 0.0f});
    gs_constant_update_view_projection(b);
}

void gs_constant_set_camera_matrix(cgs_constant_block& b, u32 k, const mat4& m) {
    if (k > 3) {
        return;
    }
    const mat4 t = gs_mat_transpose(m);
    const u64 address = gs_camera_vector(k_camera_extra + 4 * k);
    if (std::memcmp(at(b, address), &t, sizeof t) != 0) {
        write(b, address, &t, sizeof t);
    }
}

float gs_constant_near(const cgs_constant_block& b) {
    float pair[2];
    std::memcpy(pair, &b.descriptors[k_constant_near_far_id], sizeof pair);
    return pair[0];
}

float gs_constant_far(const cgs_constant_block& b) {
    float pair[2];
    std::memcpy(pair, &b.descriptors[k_constant_near_far_id], sizeof pair);
    return pair[1];
}

// ---------------------------------------------------------------- the draw state

void cgs_draw_state::set_view(const mat4& v) {
    cgs_constant_block& b = *constants;
    keep(b.view, v);
    gs_constant_set_matrix_t(b, gs_camera_vector(k_camera_view), v);
    write_vector(b, gs_camera_vector(k_camera_eye), eye_of(v));
    gs_constant_update_view_projection(b);
}

void cgs_draw_state::set_projection(const mat4& p) {
    cgs_constant_block& b = *constants;
    keep(b.projection, p);
    gs_constant_set_matrix_t(b, gs_camera_vector(k_camera_projection), p);
    const float p22 = p.row[2].z;
    const float near_value = p.row[3].z / p22;
    set_near_far(b, near_value, near_value * p22 / (p22 + 1.0f));
    gs_constant_update_view_projection(b);
}

void cgs_draw_state::set_view_projection(const mat4& v, const mat4& p) {
    set_view(v);
    set_projection(p);
}

void cgs_draw_state::set_look_at(const vec4& eye, const vec4& target, const vec4& up) {
    gs_constant_set_look_at(*constants, eye, target, up);
}

void cgs_draw_state::set_camera_matrix(u32 k, const mat4& m) {
    gs_constant_set_camera_matrix(*constants, k, m);
}

void cgs_draw_state::set_screen_transform(float width, float height, float x, float y) {
    if (width >= FLT_MAX) {
        width = size_constants[0];
    }
    if (height >= FLT_MAX) {
        height = size_constants[1];
    }
    const float w = width > 1.0f ? width : 1.0f;
    const float h = height > 1.0f ? height : 1.0f;
    write_vector(*constants, gs_camera_vector(k_camera_screen),
                 {2.0f / w, -2.0f / h, 2.0f * x / w - 1.0f, 1.0f - 2.0f * y / h});
}

namespace {

// The target's aspect: its width times its reciprocal height (1 without a
// target).
float target_aspect(const cgs_draw_state& ds) {
    return ds.target_height != 0
               ? static_cast<float>(ds.target_width) * (1.0f / static_cast<float>(ds.target_height))
               : 1.0f;
}

void store_projection(cgs_draw_state& ds, const mat4& p, float n, float f) {
    cgs_constant_block& b = *ds.constants;
    keep(b.projection, p);
    set_near_far(b, n, f);
    gs_constant_set_matrix_t(b, gs_camera_vector(k_camera_projection), p);
    gs_constant_update_view_projection(b);
}

float half_angle_cotangent(u32 fov) {
    return 1.0f / angle_tan(static_cast<s32>((fov & 0xFFFF) / 2));
}

}  // namespace

void cgs_draw_state::set_ortho(float h, float n, float f, float aspect) {
    const float a = aspect == 0.0f ? target_aspect(*this) : aspect;
    mat4 p{};
    p.row[0] = {2.0f / (h * a), 0.0f, 0.0f, 0.0f};
    p.row[1] = {0.0f, 2.0f / h, 0.0f, 0.0f};
    p.row[2] = {0.0f, 0.0f, 1.0f / (n - f), 0.0f};
    p.row[3] = {0.0f, 0.0f, n / (n - f), 1.0f};
    store_projection(*this, p, n, f);
}

void cgs_draw_state::set_perspective(float fov, float n, float f, float aspect) {
    const float a = aspect == 0.0f ? target_aspect(*this) : aspect;
    store_projection(*this, perspective(1.0f / std::tan(fov * 0.5f), n, f, a, false), n, f);
}

void cgs_draw_state::set_perspective_angle(u32 fov, float n, float f, float aspect) {
    const float a = aspect == 0.0f ? target_aspect(*this) : aspect;
    store_projection(*this, perspective(half_angle_cotangent(fov), n, f, a, false), n, f);
}

void cgs_draw_state::set_perspective_reversed(float fov, float n, float f, float aspect) {
    const float a = aspect == 0.0f ? target_aspect(*this) : aspect;
    store_projection(*this, perspective(1.0f / std::tan(fov * 0.5f), n, f, a, true), n, f);
}

void cgs_draw_state::set_perspective_angle_reversed(u32 fov, float n, float f, float aspect) {
    const float a = aspect == 0.0f ? target_aspect(*this) : aspect;
    store_projection(*this, perspective(half_angle_cotangent(fov), n, f, a, true), n, f);
}

void cgs_draw_state::set_world(const mat4& m) {
    keep(constants->world, m);
    const mat4 t = gs_mat_transpose(m);
    gs_constant_set_rows3(*constants, gs_setter_address(gs_world_descriptor(1)), t.row);
}

void cgs_draw_state::set_world_identity() { set_world(mat4::identity()); }

void cgs_draw_state::set_world_3x4(const vec4* rows) {
    mat4 w;
    for (u32 r = 0; r < 4; ++r) {
        w.row[r] = {rows[0][r], rows[1][r], rows[2][r], r == 3 ? 1.0f : 0.0f};
    }
    keep(constants->world, w);
    gs_constant_set_rows3(*constants, gs_setter_address(gs_world_descriptor(1)), rows);
}

// Palettes are cut to the buffer's room: 256 matrices fill it up to the
// general vectors.
void cgs_draw_state::set_palette(const vec4* matrices, u32 count) {
    const u32 n = count < k_max_palette ? count : k_max_palette;
    if (n == 0) {
        return;
    }
    write(*constants, gs_setter_address(gs_world_descriptor(n)), matrices, n * 3 * sizeof(vec4));
}

namespace {

template <class I>
void palette_through(cgs_constant_block& b, const vec4* matrices, const I* indices, u32 count) {
    const u32 n = count < k_max_palette ? count : k_max_palette;
    if (n == 0) {
        return;
    }
    const u64 address = gs_setter_address(gs_world_descriptor(n));
    u8* out = at(b, address);
    for (u32 i = 0; i < n; ++i) {
        std::memcpy(out + i * 3 * sizeof(vec4), matrices + 3 * u64{indices[i]}, 3 * sizeof(vec4));
    }
    const u64 descriptor = address >> 16;
    b.descriptors[gs_descriptor_id(descriptor)] = descriptor;
    b.mark(gs_descriptor_id(descriptor));
}

}  // namespace

void cgs_draw_state::set_palette_idx8(const vec4* matrices, const u8* indices, u32 count) {
    palette_through(*constants, matrices, indices, count);
}

void cgs_draw_state::set_palette_idx16(const vec4* matrices, const u16* indices, u32 count) {
    palette_through(*constants, matrices, indices, count);
}

void cgs_draw_state::set_general3(const vec4* vectors) {
    for (u32 i = 0; i < 3; ++i) {
        gs_constant_set_vector(*constants, gs_general_vector(i), vectors[i]);
    }
}

void cgs_draw_state::set_general_vector3(const vec4& v) {
    gs_constant_set_vector(*constants, gs_general_vector(3), v);
}

void cgs_draw_state::set_general_pair(u32 k, const vec4& a, const vec4& b) {
    if (k > 1) {
        return;
    }
    gs_constant_set_vector(*constants, gs_general_vector(4 + k), a);
    gs_constant_set_vector(*constants, gs_general_vector(6 + k), b);
}

// The size is cut to the slot's 512 bytes; whole 8-byte steps are copied and
// the upload covers the vectors they touch.
void cgs_draw_state::set_user_constants(gs_stage stage, const void* source, u32 size) {
    const u32 s = static_cast<u32>(stage);
    if (s >= k_stage_count) {
        return;
    }
    const u32 bytes = size < k_user_constant_bytes ? size : k_user_constant_bytes;
    const u64 full = k_user_constants[s];
    const u64 descriptor =
        gs_cbuffer_descriptor(gs_descriptor_id(full), gs_descriptor_stages(full), (bytes + 15) / 16,
                              static_cast<u32>(gs_descriptor_offset(full)));
    write(*constants, gs_setter_address(descriptor), source, bytes & ~7u);
}

}  // namespace vmk
