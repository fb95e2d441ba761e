#include "engine/ct/ct_instance.h"

#include <cmath>

#include "engine/core/fast_math.h"
#include "engine/core/mtx.h"
#include "engine/core/quat.h"

namespace vmk {

namespace {

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
vec4 with_w(const vec4& v, float w) { return {v.x, v.y, v.z, w}; }

// p.x r0 + p.y r1 + p.z r2 + r3; a direction leaves out r3.
vec4 point_through(const mat4& m, const vec4& p) {
    return m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z + m.row[3];
}
vec4 direction_through(const mat4& m, const vec4& d) {
    return with_w(m.row[0] * d.x + m.row[1] * d.y + m.row[2] * d.z, 0.0f);
}

// v / |v|, or zero when that factor is not finite.
vec4 normalize_or_zero(const vec4& v) {
    const float inv = 1.0f / std::sqrt(dot3(v, v));
    return std::isfinite(inv) ? with_w(v * inv, 0.0f) : vec4{};
}

vec4 quat_normalized(const vec4& q) { return q * (1.0f / std::sqrt(dot3(q, q) + q.w * q.w)); }

// Hamilton product of (x, y, z, w) quaternions.
vec4 quat_mul(const vec4& a, const vec4& b) {
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y),
            a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x),
            a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

void rotation_rows(vec4 rows[3], const vec4& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    rows[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0};
    rows[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0};
    rows[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0};
}

// The rotation of the 3x3 part: rows as given (rigid), or each column first
// divided by its length (scaled); the quaternion normalised.
vec4 rotation_of(const mat4& m, bool scaled) {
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
float first_column_length(const mat4& m) {
    return std::sqrt(m.row[0].x * m.row[0].x + m.row[1].x * m.row[1].x + m.row[2].x * m.row[2].x);
}

// The inverse of a rotation plus translation, by transposition.
mat4 rigid_inverse(const mat4& m) {
    const vec4 &r0 = m.row[0], &r1 = m.row[1], &r2 = m.row[2], &t = m.row[3];
    return {{{r0.x, r1.x, r2.x, 0.0f},
             {r0.y, r1.y, r2.y, 0.0f},
             {r0.z, r1.z, r2.z, 0.0f},
             {-dot3(t, r0), -dot3(t, r1), -dot3(t, r2), t.w}}};
}

// The child's operations, chosen by the converted volume's type (an
// axis-aligned box arrives as an oriented box).
#define VMK_CT_CHILD_OVERLAP(k)                                                               \
    [[maybe_unused]] bool child_overlap(ct_node* c, const ct_##k& v, u64 e, u32 cat) {        \
        return c->overlap_##k##_excl(v, e, cat);                                              \
    }                                                                                         \
    [[maybe_unused]] bool child_overlap_bounds(ct_node* c, const ct_##k& v, u64 e, u32 cat) { \
        return c->overlap_bounds_##k##_excl(v, e, cat);                                       \
    }
VMK_CT_OVERLAP_KINDS(VMK_CT_CHILD_OVERLAP)
#undef VMK_CT_CHILD_OVERLAP

#define VMK_CT_CHILD_COLLECT(k)                                                                \
    [[maybe_unused]] s32 child_collect_cb(ct_node* c, ct_contact_list& l, ct_filter& f,        \
                                          const ct_##k& v, u64 e, u32 cat) {                   \
        return c->collect_##k##_cb_excl(l, f, v, e, cat);                                      \
    }                                                                                          \
    [[maybe_unused]] s32 child_collect(ct_node* c, ct_contact_list& l, const ct_##k& v, u64 e, \
                                       u32 cat) {                                              \
        return c->collect_##k##_excl(l, v, e, cat);                                            \
    }                                                                                          \
    [[maybe_unused]] s32 child_collect_bounds_cb(ct_node* c, ct_contact_list& l, ct_filter& f, \
                                                 const ct_##k& v, u64 e, u32 cat) {            \
        return c->collect_bounds_##k##_cb_excl(l, f, v, e, cat);                               \
    }                                                                                          \
    [[maybe_unused]] s32 child_collect_bounds(ct_node* c, ct_contact_list& l, const ct_##k& v, \
                                              u64 e, u32 cat) {                                \
        return c->collect_bounds_##k##_excl(l, v, e, cat);                                     \
    }
VMK_CT_COLLECT_KINDS(VMK_CT_CHILD_COLLECT)
#undef VMK_CT_CHILD_COLLECT

}  // namespace

// Carries query volumes into the child's space. Rigid: points through the
// inverse, directions rotated, sizes kept. Scaled: every point through the
// inverse, directions and lengths rebuilt from the moved points, radii and box
// sizes times k.
struct ct_instance_convert {
    const ct_node_instance& n;

    float k() const { return n.scaled_ ? first_column_length(n.inverse_) : 1.0f; }
    vec4 point(const vec4& p) const { return point_through(n.inverse_, p); }

    void segment(ct_capsule& out, const ct_capsule& v) const {
        const vec4 a = point(v.p0);
        if (!n.scaled_) {
            const vec4 d = direction_through(n.inverse_, v.axis);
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
        out.motion = n.scaled_ ? out.axis * out.p1.w : direction_through(n.inverse_, v.motion);
        return out;
    }
    template <class P, u32 N>
    P polygon(const P& v) const {
        P out;
        for (u32 i = 0; i < N; ++i) out.v[i] = with_w(point(v.v[i]), v.v[i].w);
        if (!n.scaled_) {
            out.normal = direction_through(n.inverse_, v.normal);
        } else {
            out.normal = normalize_or_zero(cross3(out.v[1] - out.v[0], out.v[2] - out.v[1]));
        }
        out.v[0].w = dot3(out.v[0], out.normal);
        return out;
    }
    ct_quadrangle operator()(const ct_quadrangle& v) const { return polygon<ct_quadrangle, 4>(v); }
    ct_triangle operator()(const ct_triangle& v) const { return polygon<ct_triangle, 3>(v); }
    ct_orbox box(const vec4& centre, const vec4& half, const vec4& rotation) const {
        const vec4 q_inv = rotation_of(n.inverse_, n.scaled_);
        const float s = k();
        return {with_w(point(centre), centre.w * s), with_w(half * s, half.w),
                quat_mul(q_inv, rotation)};
    }
    ct_orbox operator()(const ct_orbox& v) const { return box(v.centre, v.half, v.rotation); }
    ct_orbox operator()(const ct_aabox& v) const { return box(v.centre, v.half, {0, 0, 0, 1}); }
};

// ---- set-up ----

ct_node_instance::~ct_node_instance() {
    if (child_ != nullptr) {
        ct_node* child = child_;
        child_ = nullptr;
        child->release();
    }
}

result ct_node_instance::attach_child(const u32& child, const mat4& matrix, s32 kind_bits) {
    ct_node* c = ct_node_from_id(child);
    if (c == nullptr) return k_fail;
    kind_ = c->kind_code() | kind_bits;
    c->add_ref();
    if (child_ != nullptr) child_->release();
    child_ = c;
    matrix_ = matrix;
    if (scaled_) {
        mtx_inverse_affine(&inverse_, matrix_);
    } else {
        inverse_ = rigid_inverse(matrix_);
    }
    category_ = c->category();
    place_bounds();
    element_count_ = c->element_count();
    return k_ok;
}

void ct_node_instance::place_bounds() {
    vec4 rows[3];
    rotation_rows(rows, rotation_of(matrix_, scaled_));
    const vec4& c = child_->bounds_centre();
    const vec4 h = child_->bounds_half() * (scaled_ ? first_column_length(matrix_) : 1.0f);
    const vec4 e = {
        std::fabs(rows[0].x) * h.x + std::fabs(rows[1].x) * h.y + std::fabs(rows[2].x) * h.z,
        std::fabs(rows[0].y) * h.x + std::fabs(rows[1].y) * h.y + std::fabs(rows[2].y) * h.z,
        std::fabs(rows[0].z) * h.x + std::fabs(rows[1].z) * h.y + std::fabs(rows[2].z) * h.z, 0.0f};
    box_.half = e;
    box_.centre = with_w(point_through(matrix_, c), std::sqrt(dot3(e, e)));
}

result ct_node_instance::attach(ct_node_instance* node, const u32& child, const mat4& matrix) {
    return node->attach_child(child, matrix, k_ct_node_kind_instance);
}

template <class T>
static T* create_instance(const u32& child, const mat4& matrix) {
    T* node = ct_allocate_node<T>();
    if (node == nullptr) return nullptr;
    if (T::attach(node, child, matrix) < 0) {
        node->release();
        return nullptr;
    }
    return node;
}

ct_node_instance* ct_node_instance::create(const u32& child, const mat4& matrix) {
    return create_instance<ct_node_instance>(child, matrix);
}

ct_node_scaled_instance* ct_node_scaled_instance::create(const u32& child, const mat4& matrix) {
    return create_instance<ct_node_scaled_instance>(child, matrix);
}

result ct_node_scaled_instance::attach(ct_node_scaled_instance* node, const u32& child,
                                       const mat4& matrix) {
    return node->attach_child(child, matrix, k_ct_node_kind_scaled_instance);
}

// ---- carry-back ----

void ct_node_instance::hit_to_world(ct_hit& hit) const {
    hit.point = point_through(matrix_, hit.point);
    const vec4 n = direction_through(matrix_, hit.normal);
    const vec4 r = point_through(matrix_, hit.result);
    if (!scaled_) {
        hit.normal = with_w(n, hit.normal.w);
        hit.result = with_w(r, hit.result.w);
    } else {
        // Lengths come back in world units.
        hit.normal = with_w(n * (1.0f / std::sqrt(dot3(n, n))), hit.normal.w);
        hit.result = with_w(r, hit.result.w * first_column_length(matrix_));
    }
    hit.set_node_handle(handle_);
    hit.flags |= node_flags_ & (k_ct_node_dynamic | k_ct_node_moved);
}

template <class V>
bool ct_node_instance::nearest_through(ct_hit& h, const V& v, u64 excl, u32 cat) {
    const auto local = ct_instance_convert{*this}(v);
    bool found;
    if constexpr (std::is_same_v<V, ct_sphere>) {
        found = child_->nearest_sphere_excl(h, local, excl, cat);
    } else if constexpr (std::is_same_v<V, ct_sweep>) {
        found = child_->nearest_sweep_excl(h, local, excl, cat);
    } else {
        found = child_->nearest_ray_excl(h, local, excl, cat);
    }
    if (found) hit_to_world(h);
    return found;
}

template <class V, class Call>
s32 ct_node_instance::collect_through(ct_contact_list& l, const V& v, bool filtered, Call&& call) {
    const u32 first = l.count;
    vec4 lo = l.box_lo, hi = l.box_hi;
    if (filtered && l.push_matrix(matrix_) != k_ok) {
        l.result = k_fail;
        return k_fail;
    }
    const s32 answer = call(ct_instance_convert{*this}(v));
    if (filtered) l.pop_matrix();
    for (u32 i = first; i < l.count; ++i) {
        ct_shape& c = l.contacts[i];
        if (scaled_) {
            c.transform_scaled(matrix_);
        } else {
            c.transform(matrix_);
        }
        c.set_owner(handle_);
        const vec4 clo = c.centre - c.half, chi = c.centre + c.half;
        lo = {std::fmin(lo.x, clo.x), std::fmin(lo.y, clo.y), std::fmin(lo.z, clo.z), lo.w};
        hi = {std::fmax(hi.x, chi.x), std::fmax(hi.y, chi.y), std::fmax(hi.z, chi.z), hi.w};
    }
    l.box_lo = lo;
    l.box_hi = hi;
    return answer;
}

// ---- queries ----

#define VMK_CT_INST_TEST(name, V)                                                               \
    bool ct_node_instance::test_##name##_excl(const V& v, u64 excl, u32 cat) {                  \
        return child_->test_##name##_excl(ct_instance_convert{*this}(v), excl | exclude_, cat); \
    }                                                                                           \
    bool ct_node_instance::test_##name(const V& v, u32 cat) {                                   \
        return child_->test_##name##_excl(ct_instance_convert{*this}(v), exclude_, cat);        \
    }                                                                                           \
    bool ct_node_instance::nearest_##name##_excl(ct_hit& h, const V& v, u64 excl, u32 cat) {    \
        return nearest_through(h, v, excl | exclude_, cat);                                     \
    }                                                                                           \
    bool ct_node_instance::nearest_##name(ct_hit& h, const V& v, u32 cat) {                     \
        return nearest_through(h, v, exclude_, cat);                                            \
    }
VMK_CT_INST_TEST(sphere, ct_sphere)
VMK_CT_INST_TEST(sweep, ct_sweep)
VMK_CT_INST_TEST(ray, ct_ray)
#undef VMK_CT_INST_TEST

#define VMK_CT_INST_OVERLAP(k)                                                                    \
    bool ct_node_instance::overlap_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {               \
        return child_overlap(child_, ct_instance_convert{*this}(v), excl | exclude_, cat);        \
    }                                                                                             \
    bool ct_node_instance::overlap_##k(const ct_##k& v, u32 cat) {                                \
        return child_overlap(child_, ct_instance_convert{*this}(v), exclude_, cat);               \
    }                                                                                             \
    bool ct_node_instance::overlap_bounds_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {        \
        return child_overlap_bounds(child_, ct_instance_convert{*this}(v), excl | exclude_, cat); \
    }                                                                                             \
    bool ct_node_instance::overlap_bounds_##k(const ct_##k& v, u32 cat) {                         \
        return child_overlap_bounds(child_, ct_instance_convert{*this}(v), exclude_, cat);        \
    }
VMK_CT_OVERLAP_KINDS(VMK_CT_INST_OVERLAP)
#undef VMK_CT_INST_OVERLAP

#define VMK_CT_INST_COLLECT(k)                                                                     \
    s32 ct_node_instance::collect_##k##_cb_excl(ct_contact_list& l, ct_filter& f, const ct_##k& v, \
                                                u64 excl, u32 cat) {                               \
        return collect_through(l, v, true, [&](const auto& local) {                                \
            return child_collect_cb(child_, l, f, local, excl | exclude_, cat);                    \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_instance::collect_##k##_cb(ct_contact_list& l, ct_filter& f, const ct_##k& v,      \
                                           u32 cat) {                                              \
        return collect_through(l, v, true, [&](const auto& local) {                                \
            return child_collect_cb(child_, l, f, local, exclude_, cat);                           \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_instance::collect_##k##_excl(ct_contact_list& l, const ct_##k& v, u64 excl,        \
                                             u32 cat) {                                            \
        return collect_through(l, v, false, [&](const auto& local) {                               \
            return child_collect(child_, l, local, excl | exclude_, cat);                          \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_instance::collect_##k(ct_contact_list& l, const ct_##k& v, u32 cat) {              \
        return collect_through(l, v, false, [&](const auto& local) {                               \
            return child_collect(child_, l, local, exclude_, cat);                                 \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_instance::collect_bounds_##k##_cb_excl(ct_contact_list& l, ct_filter& f,           \
                                                       const ct_##k& v, u64 excl, u32 cat) {       \
        return collect_through(l, v, true, [&](const auto& local) {                                \
            return child_collect_bounds_cb(child_, l, f, local, excl | exclude_, cat);             \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_instance::collect_bounds_##k##_cb(ct_contact_list& l, ct_filter& f,                \
                                                  const ct_##k& v, u32 cat) {                      \
        return collect_through(l, v, true, [&](const auto& local) {                                \
            return child_collect_bounds_cb(child_, l, f, local, exclude_, cat);                    \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_instance::collect_bounds_##k##_excl(ct_contact_list& l, const ct_##k& v, u64 excl, \
                                                    u32 cat) {                                     \
        return collect_through(l, v, false, [&](const auto& local) {                               \
            return child_collect_bounds(child_, l, local, excl | exclude_, cat);                   \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_instance::collect_bounds_##k(ct_contact_list& l, const ct_##k& v, u32 cat) {       \
        return collect_through(l, v, false, [&](const auto& local) {                               \
            return child_collect_bounds(child_, l, local, exclude_, cat);                          \
        });                                                                                        \
    }
VMK_CT_COLLECT_KINDS(VMK_CT_INST_COLLECT)
#undef VMK_CT_INST_COLLECT

ct_shape* ct_node_instance::get_shape(ct_shape* buffer, u32 element) {
    ct_shape* shape = child_->get_shape(buffer, element);
    if (shape == nullptr) return nullptr;
    if (scaled_) {
        shape->transform_scaled(matrix_);
    } else {
        shape->transform(matrix_);
    }
    shape->set_owner(handle_);
    return shape;
}

result ct_node_instance::get_attributes(u32* user, u32* category, u32 element) {
    return child_->get_attributes(user, category, element);
}

// ---- dynamic instance ----

ct_node_dynamic_instance::ct_node_dynamic_instance() {
    motion_.rotation = {0, 0, 0, 1};
    node_flags_ |= k_ct_node_dynamic;
}

ct_node_dynamic_instance* ct_node_dynamic_instance::create(const u32& child, const mat4& matrix) {
    return create_instance<ct_node_dynamic_instance>(child, matrix);
}

result ct_node_dynamic_instance::attach(ct_node_dynamic_instance* node, const u32& child,
                                        const mat4& matrix) {
    if (node->attach_child(child, matrix, k_ct_node_kind_dynamic_instance) < 0) return k_fail;
    ct_motion& m = node->motion_;
    m.position = with_w(matrix.row[3], ct_bits_lane(node->handle_));
    m.rotation = rotation_of(matrix, false);
    m.flags = 0;
    node->node_flags_ &= ~k_ct_node_moved;
    return k_ok;
}

const mat4* ct_node_dynamic_instance::get_element_matrix(u32) {
    return reinterpret_cast<const mat4*>(&motion_);
}

const mat4* ct_node_dynamic_instance::get_matrix(u32) {
    return reinterpret_cast<const mat4*>(&motion_);
}

void ct_node_dynamic_instance::still(bool tag) {
    motion_.velocity[0] = motion_.velocity[1] = motion_.velocity[2] = 0.0f;
    motion_.angular_velocity = {};
    motion_.flags = static_cast<u32>(tag) << 8;
    node_flags_ &= ~k_ct_node_moved;
}

void ct_node_dynamic_instance::record_pose(const vec4& p, const vec4& q, float s, bool tag) {
    motion_.velocity[0] = (p.x - motion_.position.x) * s;
    motion_.velocity[1] = (p.y - motion_.position.y) * s;
    motion_.velocity[2] = (p.z - motion_.position.z) * s;
    const vec4& q0 = motion_.rotation;
    vec4 d = quat_mul({-q0.x, -q0.y, -q0.z, q0.w}, q);
    if (d.w < 0.0f) d = d * -1.0f;
    // The rotation axis of d and its angle, the shorter way round.
    const float inv = 1.0f / std::sqrt(dot3(d, d));
    const vec4 axis = std::isfinite(inv) ? with_w(d * inv, 0.0f) : vec4{};
    const float big = std::fmax(std::fabs(axis.x), std::fmax(std::fabs(axis.y), std::fabs(axis.z)));
    float angle = 0.0f;
    if (big > 0x1p-23f) {
        const float len =
            std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z))) / big;
        angle = 2.0f * fast_atan2f(len, d.w) * s;
    }
    motion_.angular_velocity = axis * angle;
    motion_.position = with_w(p, motion_.position.w);
    motion_.rotation = q;
    motion_.flags = (motion_.flags & ~0x100u) | (static_cast<u32>(tag) << 8) | 1u;
}

s32 ct_node_dynamic_instance::update(const mat4& m, float inverse_step, bool tag) {
    bool same = true;
    for (u32 r = 0; r < 4 && same; ++r) {
        for (u32 c = 0; c < 4; ++c) {
            if (!(std::fabs(m.row[r][c] - matrix_.row[r][c]) <= 0x1p-16f)) same = false;
        }
    }
    if (same) {
        still(tag);
        return 1;
    }
    record_pose(m.row[3], rotation_of(m, false), inverse_step, tag);
    matrix_ = m;
    inverse_ = rigid_inverse(m);
    place_bounds();
    node_flags_ |= k_ct_node_moved;
    return 0;
}

s32 ct_node_dynamic_instance::update_pose(const vec4& p, const vec4& q, float inverse_step,
                                          bool tag) {
    bool same = true;
    for (u32 c = 0; c < 4; ++c) {
        if (c < 3 && !(std::fabs(p[c] - motion_.position[c]) <= 0x1p-16f)) same = false;
        if (!(std::fabs(q[c] - motion_.rotation[c]) <= 0x1p-16f)) same = false;
    }
    if (same) {
        still(tag);
        return 1;
    }
    record_pose(p, q, inverse_step, tag);
    matrix_ = ct_pose_matrix(p, q);
    inverse_ = rigid_inverse(matrix_);
    place_bounds();
    node_flags_ |= k_ct_node_moved;
    return 0;
}

s32 ct_node_dynamic_instance::set_velocity(const vec4& linear, const vec4& angular) {
    motion_.velocity[0] = linear.x;
    motion_.velocity[1] = linear.y;
    motion_.velocity[2] = linear.z;
    motion_.angular_velocity = with_w(angular, 0.0f);
    const bool moving = linear.x != 0.0f || linear.y != 0.0f || linear.z != 0.0f ||
                        angular.x != 0.0f || angular.y != 0.0f || angular.z != 0.0f;
    motion_.flags = moving ? 1u : 0u;
    if (moving) {
        node_flags_ |= k_ct_node_moved;
    } else {
        node_flags_ &= ~k_ct_node_moved;
    }
    return 0;
}

s32 ct_node_dynamic_instance::clear_motion() {
    still(false);
    return 0;
}

// ---- creation entries ----

mat4 ct_pose_matrix(const vec4& position, const vec4& rotation) {
    mat4 m;
    rotation_rows(m.row, rotation);
    m.row[3] = with_w(position, 1.0f);
    return m;
}

void ct_create_instance(u32* out, const u32& child, const mat4& matrix) {
    ct_hand_out(out, ct_node_instance::create(child, matrix));
}

void ct_create_instance_pose(u32* out, const u32& child, const vec4& position,
                             const vec4& rotation) {
    ct_create_instance(out, child, ct_pose_matrix(position, rotation));
}

void ct_create_dynamic_instance(u32* out, const u32& child, const mat4& matrix) {
    ct_hand_out(out, ct_node_dynamic_instance::create(child, matrix));
}

void ct_create_dynamic_instance_pose(u32* out, const u32& child, const vec4& position,
                                     const vec4& rotation) {
    ct_create_dynamic_instance(out, child, ct_pose_matrix(position, rotation));
}

void ct_create_scaled_instance(u32* out, const u32& child, const mat4& matrix) {
    ct_hand_out(out, ct_node_scaled_instance::create(child, matrix));
}

}  // namespace vmk
