// Moving query volumes and results between a parent's space and a child's:
// the shared arithmetic of the instance nodes. Internal to the collision
// library; pure functions, any thread may call them.
#pragma once

#include <cmath>

#include "engine/core/quat.h"
#include "engine/core/vec.h"
#include "engine/ct/ct_node.h"

namespace vmk::ct_move {

inline float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
inline vec4 with_w(const vec4& v, float w) { return {v.x, v.y, v.z, w}; }

// p.x r0 + p.y r1 + p.z r2 + r3; a direction leaves out r3.
inline vec4 point_through(const mat4& m, const vec4& p) {
    return m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z + m.row[3];
}
inline vec4 direction_through(const mat4& m, const vec4& d) {
    return with_w(m.row[0] * d.x + m.row[1] * d.y + m.row[2] * d.z, 0.0f);
}

// v / |v|, or zero when that factor is not finite.
inline vec4 normalize_or_zero(const vec4& v) {
    const float inv = 1.0f / std::sqrt(dot3(v, v));
    return std::isfinite(inv) ? with_w(v * inv, 0.0f) : vec4{};
}

inline vec4 quat_normalized(const vec4& q) {
    return q * (1.0f / std::sqrt(dot3(q, q) + q.w * q.w));
}

// Hamilton product of (x, y, z, w) quaternions.
inline vec4 quat_mul(const vec4& a, const vec4& b) {
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y),
            a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x),
            a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

inline void rotation_rows(vec4 rows[3], const vec4& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    rows[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0};
    rows[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0};
    rows[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0};
}

// The rotation of the 3x3 part: rows as given (rigid), or each column first
// divided by its length (scaled); the quaternion normalised.
inline vec4 rotation_of(const mat4& m, bool scaled) {
    if (!scaled) return quat_normalized(quat_from_matrix(m.row[0], m.row[1], m.row[2]));
    vec4 inv_len;
    for (u32 c = 0; c < 3; ++c) {
        const float x = m.row[0][c], y = m.row[1][c], z = m.row[2][c];
        inv_len[c] = 1.0f / std::sqrt(x * x + y * y + z * z);
    }
    vec4 r[3];
    for (u32 i = 0; i < 3; ++i) {
        r[i] = {m.row[i].x * inv_len.x, m.row[i].y * inv_len.y, m.row[i].z * inv_len.z, 0.0f};
    }
    return quat_normalized(quat_from_matrix(r[0], r[1], r[2]));
}

// Length of the first column of the 3x3 part.
inline float first_column_length(const mat4& m) {
    return std::sqrt(m.row[0].x * m.row[0].x + m.row[1].x * m.row[1].x + m.row[2].x * m.row[2].x);
}

// The inverse of a rotation plus translation, by transposition.
inline mat4 rigid_inverse(const mat4& m) {
    const vec4 &r0 = m.row[0], &r1 = m.row[1], &r2 = m.row[2], &t = m.row[3];
    return {{{r0.x, r1.x, r2.x, 0.0f},
             {r0.y, r1.y, r2.y, 0.0f},
             {r0.z, r1.z, r2.z, 0.0f},
             {-dot3(t, r0), -dot3(t, r1), -dot3(t, r2), t.w}}};
}

// The child's operations, chosen by the converted volume's type (an
// axis-aligned box arrives as an oriented box).
#define VMK_CT_CHILD_OVERLAP(k)                                                     \
    inline bool child_overlap(ct_node* c, const ct_##k& v, u64 e, u32 cat) {        \
        return c->overlap_##k##_excl(v, e, cat);                                    \
    }                                                                               \
    inline bool child_overlap_bounds(ct_node* c, const ct_##k& v, u64 e, u32 cat) { \
        return c->overlap_bounds_##k##_excl(v, e, cat);                             \
    }
VMK_CT_OVERLAP_KINDS(VMK_CT_CHILD_OVERLAP)
#undef VMK_CT_CHILD_OVERLAP

#define VMK_CT_CHILD_COLLECT(k)                                                                 \
    inline s32 child_collect_cb(ct_node* c, ct_contact_list& l, ct_filter& f, const ct_##k& v,  \
                                u64 e, u32 cat) {                                               \
        return c->collect_##k##_cb_excl(l, f, v, e, cat);                                       \
    }                                                                                           \
    inline s32 child_collect(ct_node* c, ct_contact_list& l, const ct_##k& v, u64 e, u32 cat) { \
        return c->collect_##k##_excl(l, v, e, cat);                                             \
    }                                                                                           \
    inline s32 child_collect_bounds_cb(ct_node* c, ct_contact_list& l, ct_filter& f,            \
                                       const ct_##k& v, u64 e, u32 cat) {                       \
        return c->collect_bounds_##k##_cb_excl(l, f, v, e, cat);                                \
    }                                                                                           \
    inline s32 child_collect_bounds(ct_node* c, ct_contact_list& l, const ct_##k& v, u64 e,     \
                                    u32 cat) {                                                  \
        return c->collect_bounds_##k##_excl(l, v, e, cat);                                      \
    }
VMK_CT_COLLECT_KINDS(VMK_CT_CHILD_COLLECT)
#undef VMK_CT_CHILD_COLLECT

// Carries query volumes into the child's space. Rigid: points through the
// inverse, directions rotated, sizes kept. Scaled: every point through the
// inverse, directions and lengths rebuilt from the moved points, radii and box
// sizes times k.
struct ct_move_volume {
    const mat4& inverse;
    bool scaled;

    float k() const { return scaled ? first_column_length(inverse) : 1.0f; }
    vec4 point(const vec4& p) const { return point_through(inverse, p); }

    void segment(ct_capsule& out, const ct_capsule& v) const {
        const vec4 a = point(v.p0);
        if (!scaled) {
            const vec4 d = direction_through(inverse, v.axis);
            out.p0 = with_w(a, v.p0.w);
            out.axis = d;
            out.p1 = with_w(a + d * v.p1.w, v.p1.w);
            return;
        }
        const vec4 b = point(v.p1);
        const vec4 e = with_w(b - a, 0.0f);
        const float len = std::sqrt(dot3(e, e));
        out.p0 = with_w(a, v.p0.w * k());
        out.axis = normalize_or_zero(e);
        out.p1 = with_w(b, len);
    }

    ct_sphere operator()(const ct_sphere& v) const {
        return {with_w(point(v.centre), v.centre.w * k())};
    }
    ct_ray operator()(const ct_ray& v) const {
        ct_ray out;
        segment(out, v);
        return out;
    }
    ct_capsule operator()(const ct_capsule& v) const {
        ct_capsule out;
        segment(out, v);
        return out;
    }
    ct_sweep operator()(const ct_sweep& v) const {
        ct_sweep out;
        segment(out, v);
        out.motion = scaled ? out.axis * out.p1.w : direction_through(inverse, v.motion);
        return out;
    }
    template <class P, u32 N>
    P polygon(const P& v) const {
        P out;
        for (u32 i = 0; i < N; ++i) out.v[i] = with_w(point(v.v[i]), v.v[i].w);
        if (!scaled) {
            out.normal = direction_through(inverse, v.normal);
        } else {
            out.normal = normalize_or_zero(cross3(out.v[1] - out.v[0], out.v[2] - out.v[1]));
        }
        out.v[0].w = dot3(out.v[0], out.normal);
        return out;
    }
    ct_quadrangle operator()(const ct_quadrangle& v) const { return polygon<ct_quadrangle, 4>(v); }
    ct_triangle operator()(const ct_triangle& v) const { return polygon<ct_triangle, 3>(v); }
    ct_orbox box(const vec4& centre, const vec4& half, const vec4& rotation) const {
        const vec4 q_inv = rotation_of(inverse, scaled);
        const float s = k();
        return {with_w(point(centre), centre.w * s), with_w(half * s, half.w),
                quat_mul(q_inv, rotation)};
    }
    ct_orbox operator()(const ct_orbox& v) const { return box(v.centre, v.half, v.rotation); }
    ct_orbox operator()(const ct_aabox& v) const { return box(v.centre, v.half, {0, 0, 0, 1}); }
};

// Carries the contacts a child pushed, [first, count), to the parent's space
// by m and stamps them with `owner`; the list's box becomes lo / hi grown by
// the moved contacts, so the growth made in the child's space leaves no trace.
inline void carry_contacts(ct_contact_list& l, u32 first, vec4 lo, vec4 hi, const mat4& m,
                           bool scaled, u32 owner) {
    for (u32 i = first; i < l.count; ++i) {
        ct_shape& c = l.contacts[i];
        if (scaled) {
            c.transform_scaled(m);
        } else {
            c.transform(m);
        }
        c.set_owner(owner);
        const vec4 clo = c.centre - c.half, chi = c.centre + c.half;
        lo = {std::fmin(lo.x, clo.x), std::fmin(lo.y, clo.y), std::fmin(lo.z, clo.z), lo.w};
        hi = {std::fmax(hi.x, chi.x), std::fmax(hi.y, chi.y), std::fmax(hi.z, chi.z), hi.w};
    }
    l.box_lo = lo;
    l.box_hi = hi;
}

// One child collect under `m`: filtered collects push m for the filter to
// see (k_fail, the child not asked, when the stack is full); the contacts are
// carried back whatever the child answers.
template <class Call>
s32 collect_under(ct_contact_list& l, const mat4& m, bool scaled, bool filtered, u32 owner,
                  Call&& call) {
    const u32 first = l.count;
    const vec4 lo = l.box_lo, hi = l.box_hi;
    if (filtered && l.push_matrix(m) != k_ok) {
        l.result = k_fail;
        return k_fail;
    }
    const s32 answer = call();
    if (filtered) l.pop_matrix();
    carry_contacts(l, first, lo, hi, m, scaled, owner);
    return answer;
}

}  // namespace vmk::ct_move
