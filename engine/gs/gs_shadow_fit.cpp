#include "engine/gs/gs_shadow_fit.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/core/mtx.h"
#include "engine/core/quat.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/render_core.h"

namespace vmk {
namespace {

constexpr float k_tiny = 0x1p-16f;
constexpr float k_axis_cosine = 0.9999695f;

inline vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
inline float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// 1 / sqrt(x), refined by one Newton step.
float rsqrt(float x) {
    float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    return r * (3.0f - x * r * r) * 0.5f;
}
vec4 normalise(const vec4& v) {
    vec4 n = v * rsqrt(dot3(v, v));
    n.w = 0.0f;
    return n;
}

vec4 rotate_rows(const mat4& m, const vec4& v) {
    vec4 r = m.row[0] * v.x + m.row[1] * v.y + m.row[2] * v.z;
    r.w = 0.0f;
    return r;
}

vec4 abs3(const vec4& v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z), 0.0f}; }

bool oriented(const gs_bound_record& r) { return (gs_bound_mask(r) & k_bound_oriented) != 0; }

// The record's half extents along the axes of its own space.
vec4 axis_extents(const gs_bound_record& r) {
    if (!oriented(r)) {
        return abs3(r.half);
    }
    const vec4& q = (&r)[1].centre;
    const vec4 ax = abs3(gs_quat_rotate(q, {1, 0, 0, 0}));
    const vec4 ay = abs3(gs_quat_rotate(q, {0, 1, 0, 0}));
    const vec4 az = abs3(gs_quat_rotate(q, {0, 0, 1, 0}));
    return ax * r.half.x + ay * r.half.y + az * r.half.z;
}

// Calls f on the eight corners of the record (oriented offsets rotated).
template <class F>
void for_corners(const gs_bound_record& r, F&& f) {
    for (u32 k = 0; k < 8; ++k) {
        vec4 off{(k & 1) != 0 ? r.half.x : -r.half.x, (k & 2) != 0 ? r.half.y : -r.half.y,
                 (k & 4) != 0 ? r.half.z : -r.half.z, 0.0f};
        if (oriented(r)) {
            off = gs_quat_rotate((&r)[1].centre, off);
        }
        vec4 p = r.centre + off;
        p.w = 1.0f;
        f(p);
    }
}

struct min_max {
    vec4 lo{FLT_MAX, FLT_MAX, FLT_MAX, 0.0f};
    vec4 hi{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f};
    void add(const vec4& p) {
        for (u32 k = 0; k < 3; ++k) {
            lo[k] = p[k] < lo[k] ? p[k] : lo[k];
            hi[k] = p[k] > hi[k] ? p[k] : hi[k];
        }
    }
    void store(gs_box* out) const {
        vec4 c = (lo + hi) * 0.5f;
        vec4 h = (hi - lo) * 0.5f;
        h.w = 0.0f;
        c.w = std::sqrt(dot3(h, h));
        out->centre = c;
        out->half = h;
    }
};

void list_bounds(const gs_record_list& list, gs_box* out) {
    min_max b;
    for (u32 i = 0; i < list.count; ++i) {
        const gs_bound_record& r = *list.items[i];
        const vec4 e = axis_extents(r);
        b.add(r.centre - e);
        b.add(r.centre + e);
    }
    b.store(out);
}

bool list_push(gs_record_list& list, gs_bound_record* r) {
    if (list.count == list.capacity) {
        cgs_system* s = gs_context();
        if (s == nullptr || s->gs_allocator == nullptr) {
            return false;
        }
        const u32 grown = (list.capacity + 263) & ~7u;
        auto** items = static_cast<gs_bound_record**>(
            s->gs_allocator->allocate(std::size_t{grown} * sizeof(gs_bound_record*), 8));
        if (items == nullptr) {
            return false;
        }
        if (list.count != 0) {
            std::memcpy(items, list.items, list.count * sizeof(gs_bound_record*));
        }
        s->gs_allocator->free(list.items);
        list.items = items;
        list.capacity = grown;
    }
    list.items[list.count++] = r;
    return true;
}

void list_free(gs_record_list& list) {
    cgs_system* s = gs_context();
    if (list.items != nullptr && s != nullptr && s->gs_allocator != nullptr) {
        s->gs_allocator->free(list.items);
    }
    list = gs_record_list{};
}

mat4 rows(const vec4& a, const vec4& b, const vec4& c, const vec4& d) { return {{a, b, c, d}}; }

mat4 mul(const mat4& a, const mat4& b) {
    mat4 r;
    mtx_mul4(&r, a, b);
    return r;
}

}  // namespace

vec4 gs_quat_then(const vec4& a, const vec4& b) {
    // Hamilton product b * a: a's rotation applied first.
    const vec4 v = b * a.w + a * b.w + cross3(b, a);
    return {v.x, v.y, v.z, b.w * a.w - dot3(b, a)};
}

vec4 gs_quat_rotate(const vec4& q, const vec4& v) {
    const vec4 u{q.x, q.y, q.z, 0.0f};
    const vec4 t = cross3(u, v) * 2.0f;
    vec4 r = v + t * q.w + cross3(u, t);
    r.w = v.w;
    return r;
}

void cgs_shadow_fit::init() {
    light_view = light_projection = light_view_projection = mat4::identity();
    near_value = vec4::splat(1.0f);
    far_value = vec4::splat(1000.0f);
    effective_near = near_value;
    effective_far = far_value;
    light_dir = {0.0f, -1.0f, 0.0f, 0.0f};
    casters = gs_record_list{};
    receivers = gs_record_list{};
}

void cgs_shadow_fit::clear() {
    list_free(casters);
    list_free(receivers);
}

void cgs_shadow_fit::set_light_dir(const vec4& d) { light_dir = normalise(d); }

void cgs_shadow_fit::set_depth_range(float n, float f) {
    near_value = vec4::splat(n);
    far_value = vec4::splat(f);
}

bool cgs_shadow_fit::collect(u32 mask) {
    casters.count = receivers.count = 0;
    gs_bound_array& a = gs_bounds();
    a.back = 0;
    const cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return false;
    }
    const gs_view_state& vs = gs_view_of(c);
    mat4 m;
    mtx_mul_affine(&m, vs.world, vs.view);
    vec4 q = quat_from_matrix(m.row[0], m.row[1], m.row[2]);
    const float ql = std::sqrt(dot3(q, q) + q.w * q.w);
    q = ql > 0.0f ? q * (1.0f / ql) : vec4{0, 0, 0, 1};
    for (u32 i = 0; i < a.front;) {
        const gs_bound_record& r = a.records[i];
        const bool two = oriented(r);
        i += two ? 2 : 1;
        if ((gs_bound_mask(r) & mask) == 0) {
            continue;
        }
        const u32 slots = two ? 2 : 1;
        if (a.front + a.back + slots > a.capacity) {
            ++a.dropped;  // the copy would meet the registered records
            continue;
        }
        a.back += slots;
        gs_bound_record* out = &a.records[a.capacity - a.back];
        vec4 centre = mtx_transform_point(m, {r.centre.x, r.centre.y, r.centre.z, 1.0f});
        if (two) {
            centre.w = std::sqrt(dot3(r.half, r.half));
            out[0].centre = centre;
            out[0].half = r.half;
            out[0].half.w = -0.0f;  // only the oriented bit stays
            out[1].centre = gs_quat_then((&r)[1].centre, q);
            out[1].half = {};
        } else {
            vec4 h =
                abs3(m.row[0]) * r.half.x + abs3(m.row[1]) * r.half.y + abs3(m.row[2]) * r.half.z;
            h.w = r.half.w;
            centre.w = std::sqrt(dot3(h, h));
            out[0].centre = centre;
            out[0].half = h;
        }
        if (!list_push(casters, out) || !list_push(receivers, out)) {
            break;
        }
    }
    effective_near = near_value;
    effective_far = far_value;
    return near_value.x < far_value.x && near_value.y < far_value.y && near_value.z < far_value.z &&
           near_value.w < far_value.w;
}

void cgs_shadow_fit::caster_bounds(gs_box* out) const { list_bounds(casters, out); }
void cgs_shadow_fit::receiver_bounds(gs_box* out) const { list_bounds(receivers, out); }

void cgs_shadow_fit::receiver_bounds_projected(gs_box* out, const mat4& m) const {
    min_max b;
    for (u32 i = 0; i < receivers.count; ++i) {
        for_corners(*receivers.items[i], [&](const vec4& p) {
            const vec4 h = m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z + m.row[3];
            b.add(h * (1.0f / h.w));
        });
    }
    b.store(out);
}

u32 cgs_shadow_fit::fit_ortho(u32 mask) {
    if (!collect(mask) || casters.count == 0 || receivers.count == 0) {
        return 0;
    }
    const mat4& view = gs_view_of(gs_current_context()).view;
    gs_box r, c;
    receiver_bounds(&r);
    caster_bounds(&c);
    const vec4 d = rotate_rows(view, -light_dir);
    vec4 g = (gs_ray_box_point(r, {r.centre, d}) - r.centre) * 2.0f;
    g.w = 0.0f;
    if (std::fabs(g.x) <= k_tiny && std::fabs(g.y) <= k_tiny && std::fabs(g.z) <= k_tiny) {
        g = d;
    }
    vec4 eye = r.centre + g;
    eye.w = 0.0f;
    const vec4 z = normalise(g);
    const vec4 up = std::fabs(d.y) > k_axis_cosine ? vec4{0, 0, -1, 0} : vec4{0, 1, 0, 0};
    const vec4 x = normalise(cross3(up, z));
    const vec4 y = cross3(z, x);
    const mat4 lv = rows({x.x, y.x, z.x, 0}, {x.y, y.y, z.y, 0}, {x.z, y.z, z.z, 0},
                         {-dot3(x, eye), -dot3(y, eye), -dot3(z, eye), 1});
    gs_box rl, cl;
    gs_transform_box(&rl, r, lv);
    gs_transform_box(&cl, c, lv);
    const vec4 lo = rl.centre - rl.half;
    const vec4 hi = rl.centre + rl.half;
    const float zc = cl.centre.z + cl.half.z;
    const float e = lo.z - zc;
    if (!(hi.x - lo.x > 0.0f) || !(hi.y - lo.y > 0.0f) || !(std::fabs(e) > 0.0f)) {
        return 0;  // nothing across the light: the projection would divide by 0
    }
    const mat4 p =
        rows({2.0f / (hi.x - lo.x), 0, 0, 0}, {0, 2.0f / (hi.y - lo.y), 0, 0}, {0, 0, 1.0f / e, 0},
             {(lo.x + hi.x) / (lo.x - hi.x), (lo.y + hi.y) / (lo.y - hi.y), -zc / e, 1});
    light_view = mul(view, lv);
    light_projection = p;
    light_view_projection = mul(light_view, p);
    return 1;
}

u32 cgs_shadow_fit::fit(u32 mask) {
    const mat4& view =
        gs_current_context() != nullptr ? gs_view_of(gs_current_context()).view : mat4::identity();
    const vec4 l = rotate_rows(view, light_dir);
    const float cosine = l.z;
    if (std::fabs(cosine) > k_axis_cosine) {
        return fit_ortho(mask);
    }
    if (!collect(mask) || casters.count == 0 || receivers.count == 0) {
        return 0;
    }
    const vec4 x = normalise(cross3(l, {0, 0, -1, 0}));
    const vec4 y = cross3(l, x);
    const mat4 basis =
        rows({x.x, l.x, y.x, 0}, {x.y, l.y, y.y, 0}, {x.z, l.z, y.z, 0}, {0, 0, 0, 1});
    // The casters' corners in light space and their box.
    min_max box;
    auto light_point = [&](const vec4& p) {
        return vec4{dot3(p, x), dot3(p, l), dot3(p, y), 1.0f};
    };
    for (u32 i = 0; i < casters.count; ++i) {
        for_corners(*casters.items[i], [&](const vec4& p) { box.add(light_point(p)); });
    }
    const vec4 m = (box.lo + box.hi) * 0.5f;
    const vec4 h = (box.hi - box.lo) * 0.5f;
    const float s = std::sqrt(1.0f - cosine * cosine);
    const float n0 = near_value.x, f0 = far_value.x;
    const float n1 = effective_near.x, f1 = effective_far.x;
    const float n =
        1.1f * ((n0 + std::sqrt(n0 * f0)) + (n1 + std::sqrt(n1 * f1))) / (2.0f * s) + 0.1f;
    const vec4 e{m.x, m.y, m.z + h.z + n, 0.0f};
    float zmin = FLT_MAX, kx = 0.0f, ky = 0.0f;
    for (u32 i = 0; i < casters.count; ++i) {
        for_corners(*casters.items[i], [&](const vec4& p) {
            const vec4 d = light_point(p) - e;
            zmin = d.z < zmin ? d.z : zmin;
            const float ax = std::fabs(d.x / d.z), ay = std::fabs(d.y / d.z);
            kx = ax > kx ? ax : kx;
            ky = ay > ky ? ay : ky;
        });
    }
    if (!(kx > 0.0f) || !(ky > 0.0f)) {
        return 0;  // the casters span no angle seen from the warp's eye
    }
    const float far_d = n - zmin;
    const mat4 t = rows({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-e.x, -e.y, -e.z, 1});
    const mat4 p = rows({1.0f / kx, 0, 0, 0}, {0, 1.0f / ky, 0, 0}, {0, 0, far_d / (n - far_d), -1},
                        {0, 0, far_d * n / (n - far_d), 0});
    mat4 w = mul(mul(basis, t), p);
    const mat4 m1 = rows({1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, -0.5f, -1.5f, 1});
    const mat4 m2 = rows({1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, -0.5f, 0}, {0, 0, -0.25f, 1});
    w = mul(mul(w, m1), m2);
    gs_box crop;
    receiver_bounds_projected(&crop, w);
    auto clamp1 = [](float v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; };
    const float x0 = clamp1(crop.centre.x - crop.half.x), x1 = clamp1(crop.centre.x + crop.half.x);
    const float y0 = clamp1(crop.centre.y - crop.half.y), y1 = clamp1(crop.centre.y + crop.half.y);
    const float wx = x1 - x0, wy = y1 - y0;
    if (std::fabs(wx) >= FLT_MIN && std::fabs(wy) >= FLT_MIN) {
        const mat4 cm = rows({2.0f / wx, 0, 0, 0}, {0, 2.0f / wy, 0, 0}, {0, 0, 1, 0},
                             {-(x0 + x1) / wx, -(y0 + y1) / wy, 0, 1});
        w = mul(w, cm);
    }
    light_view_projection = mul(view, w);
    light_view = mat4::identity();
    light_projection = light_view_projection;
    return 1;
}

cgs_shadow_fit* gs_shadow_fit_create() {
    cgs_system* s = gs_context();
    if (s == nullptr || s->gs_allocator == nullptr) {
        return nullptr;
    }
    void* block = s->gs_allocator->allocate(sizeof(cgs_shadow_fit), alignof(cgs_shadow_fit));
    if (block == nullptr) {
        return nullptr;
    }
    auto* f = new (block) cgs_shadow_fit;
    f->init();
    return f;
}

void gs_shadow_fit_destroy(cgs_shadow_fit* f) {
    if (f == nullptr) {
        return;
    }
    f->clear();
    f->~cgs_shadow_fit();
    cgs_system* s = gs_context();
    if (s != nullptr && s->gs_allocator != nullptr) {
        s->gs_allocator->free(f);
    }
}

}  // namespace vmk
