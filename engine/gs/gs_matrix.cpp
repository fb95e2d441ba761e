#include "engine/gs/gs_matrix.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/core/angle_table.h"
#include "engine/gs/gs_draw_constants.h"

namespace vmk {

namespace {

gs_view_state g_views[k_render_contexts];

constexpr u32 k_reg_eye = 56;
constexpr u32 k_reg_view_z = 59;  // pixel
constexpr u32 k_reg_extra = 76;
constexpr u32 k_reg_projection = 92;
constexpr u32 k_reg_view = 96;
constexpr u32 k_reg_view_projection = 100;
constexpr u32 k_reg_world = 104;

bool same(const mat4& a, const mat4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
vec4 normalize3(const vec4& v) {
    const float s = 1.0f / std::sqrt(dot3(v, v));
    return {v.x * s, v.y * s, v.z * s, 0.0f};
}
vec4 times(const vec4& p, const mat4& m) {
    return m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z + m.row[3] * p.w;
}

void update_view_projection(cgs_render_context* c, gs_view_state& s) {
    s.view_projection = gs_mat_mul(s.view, s.projection_eff);
    s.view_projection_t = gs_mat_transpose(s.view_projection);
    gs_write_vs_matrix(c, k_reg_view_projection, s.view_projection_t);
}

void effective_projection(cgs_render_context* c, gs_view_state& s) {
    s.projection_eff = s.projection;
    s.projection_eff.row[3] += s.offset;
    s.projection_eff_t = gs_mat_transpose(s.projection_eff);
    gs_write_vs_matrix(c, k_reg_projection, s.projection_eff_t);
}

void store_world(cgs_render_context* c, gs_view_state& s, const mat4& w, const mat4& wt) {
    s.world = w;
    s.world_t = wt;
    gs_write_vs_matrix(c, k_reg_world, wt);
}

void set_world(cgs_render_context* c, const mat4& m) {
    gs_view_state& s = gs_view_of(c);
    if (!same(s.world, m)) {
        store_world(c, s, m, gs_mat_transpose(m));
    }
}

void set_view(cgs_render_context* c, const mat4& m) {
    gs_view_state& s = gs_view_of(c);
    if (same(s.view, m)) {
        return;
    }
    s.view = m;
    s.view_t = gs_mat_transpose(m);
    const vec4& t = m.row[3];
    s.eye = {-dot3(t, m.row[0]), -dot3(t, m.row[1]), -dot3(t, m.row[2]), 0.0f};
    gs_write_vs_register(c, k_reg_eye, s.eye);
    gs_write_ps_register(c, k_reg_eye, s.eye);
    gs_write_ps_register(c, k_reg_view_z, s.view_t.row[2]);
    gs_write_vs_matrix(c, k_reg_view, s.view_t);
    update_view_projection(c, s);
}

void set_projection(cgs_render_context* c, const mat4& m) {
    gs_view_state& s = gs_view_of(c);
    if (same(s.projection, m)) {
        return;
    }
    s.projection = m;
    s.reciprocals = {1.0f / m.row[0].x, 1.0f / m.row[1].y, 1.0f / m.row[0].z, 1.0f / m.row[0].w};
    effective_projection(c, s);
    update_view_projection(c, s);
}

float viewport_aspect(const gs_view_state& s) { return s.viewport_size.x / s.viewport_size.y; }

void build_perspective(cgs_render_context* c, float cot, float n, float f, float r) {
    gs_view_state& s = gs_view_of(c);
    if (r == 0.0f) {
        r = viewport_aspect(s);
    }
    s.near_far = {-n, -f, 0.0f, 0.0f};
    const double dn = n;
    const double df = f;
    mat4 p{};
    p.row[0] = {cot / r, 0.0f, 0.0f, 0.0f};
    p.row[1] = {0.0f, cot, 0.0f, 0.0f};
    p.row[2] = {0.0f, 0.0f, static_cast<float>(dn / (df - dn)), -1.0f};
    p.row[3] = {0.0f, 0.0f, static_cast<float>(df * dn / (df - dn)), 0.0f};
    set_projection(c, p);
}

const mat4& stack_top() {
    static const mat4 identity = mat4::identity();
    cmm_matrix_stack* stack = gs_current_matrix_stack();
    return stack != nullptr ? stack->top() : identity;
}

void set_extra(cgs_render_context* c, u32 i, const mat4& m, const mat4& mt) {
    if (i >= 4) {
        return;
    }
    gs_view_state& s = gs_view_of(c);
    s.extra[i] = m;
    s.extra_t[i] = mt;
    gs_write_vs_matrix(c, k_reg_extra + 4 * i, mt);
}

vec4 project(const vec4& q) {
    static const vec4 scale{0.5f, -0.5f, 0.0f, 1.0f};  // thread-safe on first use
    const float w = q.w;
    return {scale.x * q.x / w + 0.5f, scale.y * q.y / w + 0.5f, -w, q.z / w};
}

vec4 view_to_world(const gs_view_state& s, const vec4& v) {
    const vec4& t = s.view.row[3];
    const vec4 d{v.x - t.x, v.y - t.y, v.z - t.z, 0.0f};
    vec4 out{};
    for (u32 j = 0; j < 3; ++j) {
        out[j] = d.x * s.view.row[j].x + d.y * s.view.row[j].y + d.z * s.view.row[j].z;
    }
    return out;
}

vec4 screen_to_view(const gs_view_state& s, float sx, float sy, float z) {
    const mat4& p = s.projection_eff;
    return {((sx - 0.5f) * (-2.0f * z) - p.row[3].x) / p.row[0].x,
            ((sy - 0.5f) * (2.0f * z) - p.row[3].y) / p.row[1].y, z, 0.0f};
}

vec4 screen_to_view_ortho(const gs_view_state& s, float sx, float sy, float z) {
    const mat4& p = s.projection_eff;
    return {((sx - 0.5f) * 2.0f - p.row[3].x) / p.row[0].x,
            ((sy - 0.5f) * -2.0f - p.row[3].y) / p.row[1].y, z, 0.0f};
}

// ---- stacks

cmm_matrix_stack_heap* g_stacks[k_matrix_stacks] = {};
thread_local cmm_matrix_stack* t_stack = nullptr;

}  // namespace

gs_view_state& gs_view_of(const cgs_render_context* c) { return g_views[c->index()]; }

void gs_write_vs_register(cgs_render_context* c, u32 reg, const vec4& v) {
    std::memcpy(c->vs_constants + std::size_t{reg} * 16, &v, 16);
    c->vs_const_dirty |= u64{1} << (reg / 4);
}
void gs_write_ps_register(cgs_render_context* c, u32 reg, const vec4& v) {
    std::memcpy(c->ps_constants + std::size_t{reg} * 16, &v, 16);
    c->ps_const_dirty |= u64{1} << (reg / 4);
}
void gs_write_vs_matrix(cgs_render_context* c, u32 reg, const mat4& m) {
    for (u32 i = 0; i < 4; ++i) {
        gs_write_vs_register(c, reg + i, m.row[i]);
    }
}

void gs_set_world_matrix(const mat4& m) {
    if (cgs_render_context* c = gs_current_context()) {
        set_world(c, m);
    }
}
void gs_set_world_matrix_t(const mat4& m) {
    if (cgs_render_context* c = gs_current_context()) {
        gs_view_state& s = gs_view_of(c);
        if (!same(s.world_t, m)) {
            store_world(c, s, gs_mat_transpose(m), m);
        }
    }
}
void gs_set_world_matrix_3x4(const vec4* rows) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    gs_view_state& s = gs_view_of(c);
    if (std::memcmp(&s.world_t, rows, 3 * sizeof(vec4)) == 0) {
        return;
    }
    mat4 t{};
    t.row[0] = rows[0];
    t.row[1] = rows[1];
    t.row[2] = rows[2];
    t.row[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    store_world(c, s, gs_mat_transpose(t), t);
}
void gs_set_world_from_stack() { gs_set_world_matrix(stack_top()); }
void gs_set_world_identity() { gs_set_world_matrix(mat4::identity()); }

void gs_set_view_matrix(const mat4& m) {
    if (cgs_render_context* c = gs_current_context()) {
        set_view(c, m);
    }
}
void gs_set_view_from_stack() { gs_set_view_matrix(stack_top()); }
void gs_set_projection_matrix(const mat4& m) {
    if (cgs_render_context* c = gs_current_context()) {
        set_projection(c, m);
    }
}
void gs_set_projection_from_stack() { gs_set_projection_matrix(stack_top()); }
void gs_set_view_projection(const mat4& view, const mat4& projection) {
    if (cgs_render_context* c = gs_current_context()) {
        set_view(c, view);
        set_projection(c, projection);
    }
}

void gs_set_look_at(const vec4& eye, const vec4& target, const vec4& up) {
    const vec4 z = normalize3(eye - target);
    const vec4 x = normalize3(cross3(up, z));
    const vec4 y = cross3(z, x);
    mat4 v{};
    v.row[0] = {x.x, y.x, z.x, 0.0f};
    v.row[1] = {x.y, y.y, z.y, 0.0f};
    v.row[2] = {x.z, y.z, z.z, 0.0f};
    v.row[3] = {-dot3(x, eye), -dot3(y, eye), -dot3(z, eye), 1.0f};
    gs_set_view_matrix(v);
}

void gs_set_perspective(u32 fov, float n, float f, float aspect) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    const s32 h = static_cast<s16>(fov & 0xFFFF) >> 1;
    const u32 i = static_cast<u32>(h) & 0x3FFF;
    const float t = (h & 0x4000) == 0 ? tan_table[i] : -tan_table[0x4000 - i];
    build_perspective(c, 1.0f / t, n, f, aspect);
}

void gs_set_perspective_radians(float fov, float n, float f, float aspect) {
    if (cgs_render_context* c = gs_current_context()) {
        build_perspective(c, 1.0f / std::tan(fov * 0.5f), n, f, aspect);
    }
}

void gs_set_ortho(float h, float n, float f, float r) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    gs_view_state& s = gs_view_of(c);
    if (r == 0.0f) {
        r = viewport_aspect(s);
    }
    s.near_far = {-n, -f, 0.0f, 0.0f};
    const double dn = n;
    const double df = f;
    mat4 p{};
    p.row[0] = {2.0f / (h * r), 0.0f, 0.0f, 0.0f};
    p.row[1] = {0.0f, 2.0f / h, 0.0f, 0.0f};
    if (c->reversed_depth != 0) {
        p.row[2] = {0.0f, 0.0f, static_cast<float>(1.0 / (df - dn)), 0.0f};
        p.row[3] = {0.0f, 0.0f, static_cast<float>(df / (df - dn)), 1.0f};
    } else {
        p.row[2] = {0.0f, 0.0f, static_cast<float>(1.0 / (dn - df)), 0.0f};
        p.row[3] = {0.0f, 0.0f, static_cast<float>(dn / (dn - df)), 1.0f};
    }
    set_projection(c, p);
}

void gs_set_extra_matrix(u32 i, const mat4& m) {
    if (cgs_render_context* c = gs_current_context()) {
        set_extra(c, i, m, gs_mat_transpose(m));
    }
}
void gs_set_extra_matrix_t(u32 i, const mat4& m) {
    if (cgs_render_context* c = gs_current_context()) {
        set_extra(c, i, gs_mat_transpose(m), m);
    }
}
void gs_set_extra_from_stack(u32 i) { gs_set_extra_matrix(i, stack_top()); }
void gs_set_extra_from_stack_t(u32 i) { gs_set_extra_matrix_t(i, stack_top()); }

void gs_update_view_projection() {
    if (cgs_render_context* c = gs_current_context()) {
        update_view_projection(c, gs_view_of(c));
    }
}

void gs_update_effective_projection() {
    if (cgs_render_context* c = gs_current_context()) {
        gs_view_state& s = gs_view_of(c);
        effective_projection(c, s);
        update_view_projection(c, s);
    }
}

vec4 gs_world_to_screen(const vec4& p) {
    const cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return {};
    }
    return project(times({p.x, p.y, p.z, 1.0f}, gs_view_of(c).view_projection));
}
vec4 gs_view_to_screen(const vec4& p) {
    const cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return {};
    }
    return project(times({p.x, p.y, p.z, 1.0f}, gs_view_of(c).projection_eff));
}
vec4 gs_world_to_screen_ortho(const vec4& p) {
    const cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return {};
    }
    const gs_view_state& s = gs_view_of(c);
    const vec4 h{p.x, p.y, p.z, 1.0f};
    const vec4 q = times(h, s.view_projection);
    const vec4& z = s.view_t.row[2];
    return {0.5f * q.x + 0.5f, -0.5f * q.y + 0.5f, h.x * z.x + h.y * z.y + h.z * z.z + z.w, q.z};
}
vec4 gs_world_to_screen_ortho_copy(const vec4& p) { return gs_world_to_screen_ortho(p); }

vec4 gs_screen_to_view(float sx, float sy, float z) {
    const cgs_render_context* c = gs_current_context();
    return c != nullptr ? screen_to_view(gs_view_of(c), sx, sy, z) : vec4{};
}
vec4 gs_screen_to_world(float sx, float sy, float z) {
    const cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return {};
    }
    const gs_view_state& s = gs_view_of(c);
    return view_to_world(s, screen_to_view(s, sx, sy, z));
}
vec4 gs_screen_to_view_ortho(float sx, float sy, float z) {
    const cgs_render_context* c = gs_current_context();
    return c != nullptr ? screen_to_view_ortho(gs_view_of(c), sx, sy, z) : vec4{};
}
vec4 gs_screen_to_world_ortho(float sx, float sy, float z) {
    const cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return {};
    }
    const gs_view_state& s = gs_view_of(c);
    return view_to_world(s, screen_to_view_ortho(s, sx, sy, z));
}

// ---------------------------------------------------------------- matrix stacks

cmm_matrix_stack_heap::cmm_matrix_stack_heap(mat4* storage, u32 capacity)
    : cmm_matrix_stack(storage, capacity), storage_(storage), capacity_(capacity) {}

cmm_matrix_stack_heap::~cmm_matrix_stack_heap() { delete[] storage_; }

cmm_matrix_stack_heap* cmm_matrix_stack_heap::create(u32 capacity) {
    if (capacity == 0) {
        capacity = 1;
    }
    auto* storage = new (std::nothrow) mat4[capacity];
    if (storage == nullptr) {
        return nullptr;
    }
    storage[0] = mat4::identity();
    auto* stack = new (std::nothrow) cmm_matrix_stack_heap(storage, capacity);
    if (stack == nullptr) {
        delete[] storage;
    }
    return stack;
}

void cmm_matrix_stack_heap::release() {
    if (--references_ == 0) {
        delete this;
    }
}

cmm_matrix_stack_heap* gs_new_matrix_stack(u32 capacity) {
    return cmm_matrix_stack_heap::create(capacity);
}

u32 gs_create_matrix_stacks(u32 capacity) {
    for (u32 i = 0; i < k_matrix_stacks; ++i) {
        if (g_stacks[i] == nullptr) {
            g_stacks[i] = gs_new_matrix_stack(capacity);
        }
    }
    if (g_stacks[0] == nullptr) {
        return 0x80004005u;
    }
    t_stack = g_stacks[0];
    return 0;
}

void gs_destroy_matrix_stacks() {
    t_stack = nullptr;
    for (cmm_matrix_stack_heap*& s : g_stacks) {
        if (s != nullptr) {
            s->release();
            s = nullptr;
        }
    }
}

void gs_bind_matrix_stack() {
    const u32 index = gs_draw_index();
    t_stack = g_stacks[index < k_matrix_stacks ? index : 0];
}
void gs_unbind_matrix_stack() {}
void gs_set_matrix_stack_index(u32 index) { gs_set_draw_index(index); }
cmm_matrix_stack* gs_current_matrix_stack() { return t_stack; }
void gs_set_current_matrix_stack(cmm_matrix_stack* stack) { t_stack = stack; }
cmm_matrix_stack_heap* gs_matrix_stack(u32 index) {
    return index < k_matrix_stacks ? g_stacks[index] : nullptr;
}

}  // namespace vmk
