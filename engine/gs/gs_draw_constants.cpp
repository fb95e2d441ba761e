// The constant block's primitives and the draw state's transform and
// constant setters.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/core/angle_table.h"
#include "engine/gs/gs_constant_block.h"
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

u64 camera_vector(u32 vector) { return gs_cb_address(k_cb_camera, vector * 16); }
u64 general_vector(u32 vector) { return gs_cb_address(k_cb_general, vector * 16); }

// The eye of an orthonormal view: -(t . r0, t . r1, t . r2), t its row 3.
vec4 eye_of(const mat4& v) {
    const vec4& t = v.row[3];
    return {-dot3(t, v.row[0]), -dot3(t, v.row[1]), -dot3(t, v.row[2]), 0.0f};
}

void write_vector(cgs_constant_block& b, u64 address, const vec4& v) {
    std::memcpy(b.at(address), &v, sizeof v);
    b.mark(address);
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

bool cgs_constant_block::set_vector(u64 address, const vec4& v) {
    u8* p = at(address);
    if (std::memcmp(p, &v, sizeof v) == 0) {
        return false;
    }
    std::memcpy(p, &v, sizeof v);
    mark(address);
    return true;
}

bool cgs_constant_block::set_rows3(u64 address, const vec4* rows) {
    u8* p = at(address);
    if (std::memcmp(p, rows, 3 * sizeof(vec4)) == 0) {
        return false;
    }
    std::memcpy(p, rows, 3 * sizeof(vec4));
    mark(address);
    return true;
}

void cgs_constant_block::set_matrix_t(u64 address, const mat4& m) {
    const mat4 t = gs_mat_transpose(m);
    std::memcpy(at(address), &t, sizeof t);
    mark(address);
}

void cgs_constant_block::update_view_projection() {
    view_projection = gs_mat_mul(view, projection);
    set_matrix_t(camera_vector(k_camera_view_projection), view_projection);
}

void cgs_constant_block::set_look_at(const vec4& eye, const vec4& target, const vec4& up) {
    const vec4 z = normalize3(eye - target);
    const vec4 x = normalize3(cross3(up, z));
    const vec4 y = cross3(z, x);
    view.row[0] = {x.x, y.x, z.x, 0.0f};
    view.row[1] = {x.y, y.y, z.y, 0.0f};
    view.row[2] = {x.z, y.z, z.z, 0.0f};
    view.row[3] = {-dot3(x, eye), -dot3(y, eye), -dot3(z, eye), 1.0f};
    set_matrix_t(camera_vector(k_camera_view), view);
    write_vector(*this, camera_vector(k_camera_eye), {eye.x, eye.y, eye.z, 0.0f});
    update_view_projection();
}

void cgs_constant_block::set_camera_matrix(u32 k, const mat4& m) {
    if (k > 3) {
        return;
    }
    const mat4 t = gs_mat_transpose(m);
    const u64 address = camera_vector(k_camera_extra + 4 * k);
    u8* p = at(address);
    if (std::memcmp(p, &t, sizeof t) != 0) {
        std::memcpy(p, &t, sizeof t);
        mark(address);
    }
}

void cgs_constant_block::set_near_far(float near_value, float far_value) {
    const float pair[2] = {near_value, far_value};
    std::memcpy(&descriptors[k_cb_near_far_word], pair, sizeof pair);
}

float cgs_constant_block::near_value() const {
    float pair[2];
    std::memcpy(pair, &descriptors[k_cb_near_far_word], sizeof pair);
    return pair[0];
}

float cgs_constant_block::far_value() const {
    float pair[2];
    std::memcpy(pair, &descriptors[k_cb_near_far_word], sizeof pair);
    return pair[1];
}

// ---------------------------------------------------------------- the draw state

void cgs_draw_state::set_view(const mat4& v) {
    cgs_constant_block& b = *constants;
    b.view = v;
    b.set_matrix_t(camera_vector(k_camera_view), v);
    write_vector(b, camera_vector(k_camera_eye), eye_of(v));
    b.update_view_projection();
}

void cgs_draw_state::set_projection(const mat4& p) {
    cgs_constant_block& b = *constants;
    b.projection = p;
    b.set_matrix_t(camera_vector(k_camera_projection), p);
    const float p22 = p.row[2].z;
    const float near_value = p.row[3].z / p22;
    b.set_near_far(near_value, near_value * p22 / (p22 + 1.0f));
    b.update_view_projection();
}

void cgs_draw_state::set_view_projection(const mat4& v, const mat4& p) {
    set_view(v);
    set_projection(p);
}

void cgs_draw_state::set_look_at(const vec4& eye, const vec4& target, const vec4& up) {
    constants->set_look_at(eye, target, up);
}

void cgs_draw_state::set_camera_matrix(u32 k, const mat4& m) { constants->set_camera_matrix(k, m); }

void cgs_draw_state::set_screen_transform(float width, float height, float x, float y) {
    if (width >= FLT_MAX) {
        width = size_constants[0];
    }
    if (height >= FLT_MAX) {
        height = size_constants[1];
    }
    const float w = width > 1.0f ? width : 1.0f;
    const float h = height > 1.0f ? height : 1.0f;
    write_vector(*constants, camera_vector(k_camera_screen),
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
    b.projection = p;
    b.set_near_far(n, f);
    b.set_matrix_t(camera_vector(k_camera_projection), p);
    b.update_view_projection();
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
    const float c = 1.0f / angle_tan(static_cast<s32>((fov & 0xFFFF) / 2));
    store_projection(*this, perspective(c, n, f, a, false), n, f);
}

void cgs_draw_state::set_perspective_reversed(float fov, float n, float f, float aspect) {
    const float a = aspect == 0.0f ? target_aspect(*this) : aspect;
    store_projection(*this, perspective(1.0f / std::tan(fov * 0.5f), n, f, a, true), n, f);
}

void cgs_draw_state::set_perspective_angle_reversed(u32 fov, float n, float f, float aspect) {
    const float a = aspect == 0.0f ? target_aspect(*this) : aspect;
    const float c = 1.0f / angle_tan(static_cast<s32>((fov & 0xFFFF) / 2));
    store_projection(*this, perspective(c, n, f, a, true), n, f);
}

void cgs_draw_state::set_world(const mat4& m) {
    constants->world = m;
    const mat4 t = gs_mat_transpose(m);
    constants->set_rows3(gs_cb_address(gs_cb_world(1)), t.row);
}

void cgs_draw_state::set_world_identity() { set_world(mat4::identity()); }

void cgs_draw_state::set_world_3x4(const vec4* rows) {
    mat4& w = constants->world;
    for (u32 r = 0; r < 4; ++r) {
        w.row[r] = {rows[0][r], rows[1][r], rows[2][r], r == 3 ? 1.0f : 0.0f};
    }
    constants->set_rows3(gs_cb_address(gs_cb_world(1)), rows);
}

// Palettes are cut to the buffer's room: 256 matrices fill it up to the
// general vectors.
void cgs_draw_state::set_palette(const vec4* matrices, u32 count) {
    const u32 n = count < k_cb_max_palette ? count : k_cb_max_palette;
    if (n == 0) {
        return;
    }
    const u64 address = gs_cb_address(gs_cb_world(n));
    std::memcpy(constants->at(address), matrices, u64{n} * 3 * sizeof(vec4));
    constants->mark(address);
}

namespace {

template <class I>
void palette_through(cgs_constant_block& b, const vec4* matrices, const I* indices, u32 count) {
    const u32 n = count < k_cb_max_palette ? count : k_cb_max_palette;
    if (n == 0) {
        return;
    }
    const u64 address = gs_cb_address(gs_cb_world(n));
    auto* out = reinterpret_cast<vec4*>(b.at(address));
    for (u32 i = 0; i < n; ++i) {
        std::memcpy(out + 3 * i, matrices + 3 * u64{indices[i]}, 3 * sizeof(vec4));
    }
    b.mark(address);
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
        constants->set_vector(general_vector(i), vectors[i]);
    }
}

void cgs_draw_state::set_general_vector3(const vec4& v) {
    constants->set_vector(general_vector(3), v);
}

void cgs_draw_state::set_general_pair(u32 k, const vec4& a, const vec4& b) {
    if (k > 1) {
        return;
    }
    constants->set_vector(general_vector(4 + k), a);
    constants->set_vector(general_vector(6 + k), b);
}

// The size is cut to the slot's 512 bytes; whole 8-byte steps are copied and
// the upload covers the vectors they touch.
void cgs_draw_state::set_user_constants(gs_stage stage, const void* source, u32 size) {
    const u32 s = static_cast<u32>(stage);
    if (s >= k_stage_count) {
        return;
    }
    const u32 bytes = size < k_cb_user_max_bytes ? size : k_cb_user_max_bytes;
    const u64 base = k_cb_user[s];
    const u64 descriptor =
        gs_cb_descriptor(gs_cb_id(base), gs_cb_stages(base), (bytes + 15) / 16, gs_cb_offset(base));
    const u64 address = gs_cb_address(descriptor);
    if (bytes >= 8) {
        std::memcpy(constants->at(address), source, bytes & ~7u);
    }
    constants->mark(address);
}

}  // namespace vmk
