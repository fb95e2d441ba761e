#include "engine/ct/ct_instance.h"

#include <cmath>

#include "engine/core/fast_math.h"
#include "engine/core/mtx.h"
#include "engine/core/quat.h"
#include "engine/ct/ct_move.h"

namespace vmk {

using namespace ct_move;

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
    const auto local = ct_move_volume{inverse_, scaled_}(v);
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
    const auto local = ct_move_volume{inverse_, scaled_}(v);
    return collect_under(l, matrix_, scaled_, filtered, handle_, [&] { return call(local); });
}

// ---- queries ----

#define VMK_CT_INST_TEST(name, V)                                                                \
    bool ct_node_instance::test_##name##_excl(const V& v, u64 excl, u32 cat) {                   \
        return child_->test_##name##_excl(ct_move_volume{inverse_, scaled_}(v), excl | exclude_, \
                                          cat);                                                  \
    }                                                                                            \
    bool ct_node_instance::test_##name(const V& v, u32 cat) {                                    \
        return child_->test_##name##_excl(ct_move_volume{inverse_, scaled_}(v), exclude_, cat);  \
    }                                                                                            \
    bool ct_node_instance::nearest_##name##_excl(ct_hit& h, const V& v, u64 excl, u32 cat) {     \
        return nearest_through(h, v, excl | exclude_, cat);                                      \
    }                                                                                            \
    bool ct_node_instance::nearest_##name(ct_hit& h, const V& v, u32 cat) {                      \
        return nearest_through(h, v, exclude_, cat);                                             \
    }
VMK_CT_INST_TEST(sphere, ct_sphere)
VMK_CT_INST_TEST(sweep, ct_sweep)
VMK_CT_INST_TEST(ray, ct_ray)
#undef VMK_CT_INST_TEST

#define VMK_CT_INST_OVERLAP(k)                                                                     \
    bool ct_node_instance::overlap_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {                \
        return child_overlap(child_, ct_move_volume{inverse_, scaled_}(v), excl | exclude_, cat);  \
    }                                                                                              \
    bool ct_node_instance::overlap_##k(const ct_##k& v, u32 cat) {                                 \
        return child_overlap(child_, ct_move_volume{inverse_, scaled_}(v), exclude_, cat);         \
    }                                                                                              \
    bool ct_node_instance::overlap_bounds_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {         \
        return child_overlap_bounds(child_, ct_move_volume{inverse_, scaled_}(v), excl | exclude_, \
                                    cat);                                                          \
    }                                                                                              \
    bool ct_node_instance::overlap_bounds_##k(const ct_##k& v, u32 cat) {                          \
        return child_overlap_bounds(child_, ct_move_volume{inverse_, scaled_}(v), exclude_, cat);  \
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
