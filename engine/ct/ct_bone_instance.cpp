#include "engine/ct/ct_bone_instance.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/core/bytes.h"
#include "engine/core/fast_math.h"
#include "engine/ct/ct_gct.h"
#include "engine/ct/ct_gct_node.h"
#include "engine/ct/ct_move.h"

namespace vmk {

using namespace ct_move;

namespace {

mat4 load_matrix(const u8* at) {
    mat4 m;
    std::memcpy(&m, at, sizeof(mat4));
    return m;
}

// Group space to world: the group's matrix L, then its bone B.
mat4 group_forward(const mat4& l, const mat4& b) {
    mat4 f;
    for (u32 k = 0; k < 3; ++k)
        f.row[k] = b.row[0] * l.row[k].x + b.row[1] * l.row[k].y + b.row[2] * l.row[k].z;
    f.row[3] = b.row[0] * l.row[3].x + b.row[1] * l.row[3].y + b.row[2] * l.row[3].z + b.row[3];
    return f;
}

// The box around `box` turned and moved by f (any scale in f ignored).
ct_aabox place_box(const mat4& f, const vec4& centre, const vec4& half) {
    vec4 r[3];
    rotation_rows(r, rotation_of(f, false));
    vec4 e{};
    for (u32 j = 0; j < 3; ++j) {
        e[j] =
            std::fabs(r[0][j]) * half.x + std::fabs(r[1][j]) * half.y + std::fabs(r[2][j]) * half.z;
    }
    return {with_w(point_through(f, centre), std::sqrt(dot3(e, e))), e};
}

void shorten_ray(ct_ray& work, const ct_hit& h) { work.p1 = h.result; }
void shorten_sweep(ct_sweep& work, const ct_hit& h) { ct_sweep_shorten(work, h.result); }

}  // namespace

// ---- set-up ----

ct_node_bone_instance::~ct_node_bone_instance() {
    if (child_ != nullptr) {
        ct_node* child = child_;
        child_ = nullptr;
        child->release();
    }
    if (transforms_ != nullptr) {
        ct_free(transforms_);
        transforms_ = nullptr;
        boxes_ = nullptr;
    }
}

result ct_node_bone_instance::attach(ct_node_bone_instance* node, const u32& child,
                                     const mat4* bones, u32 bone_count, const u8* map) {
    ct_node* c = ct_node_from_id(child);
    if (c == nullptr || c->kind_code() != k_ct_node_kind_gct) return k_fail;
    auto* gct = static_cast<ct_node_gct*>(c);
    const u32 groups = load_le32(gct->data() + gct::k_group_count);
    const u32 slots = groups != 0 ? groups : 1;
    // Transforms, then the group boxes, in one block.
    const u64 bytes = u64{slots} * (sizeof(ct_group_transform) + sizeof(ct_group_box));
    void* block = ct_allocate(static_cast<std::size_t>(bytes), 128);
    if (block == nullptr) return k_fail;
    node->kind_ = k_ct_node_kind_bone_instance;
    c->add_ref();
    node->child_ = gct;
    node->category_ = c->category();
    node->element_count_ = c->element_count();
    node->groups_ = slots;
    node->source_ = groups != 0 ? gct : nullptr;
    node->transforms_ = static_cast<ct_group_transform*>(block);
    node->boxes_ = reinterpret_cast<ct_group_box*>(node->transforms_ + slots);
    for (u32 i = 0; i < slots; ++i) {
        node->transforms_[i] = {mat4::identity(), mat4::identity()};
        node->boxes_[i] = {};
    }
    return node->set_matrices(bones, bone_count, map);
}

result ct_node_bone_instance::set_matrices(const mat4* bones, u32 bone_count, const u8* map) {
    if (bones == nullptr) return k_fail;
    for (u32 i = 0; i < groups_; ++i) {
        if ((map != nullptr ? map[i] : i) >= bone_count) return k_fail;
    }
    if (source_ == nullptr) {
        ct_group_transform& t = transforms_[0];
        t.forward = bones[map != nullptr ? map[0] : 0];
        t.inverse = rigid_inverse(t.forward);
        boxes_[0] = {place_box(t.forward, child_->bounds_centre(), child_->bounds_half()),
                     child_->category()};
        box_ = boxes_[0].box;
        return 1;
    }
    const u8* data = source_->data();
    const u8* matrices = data + load_le32(data + gct::k_group_matrix_offset);
    const u8* bounds = data + load_le32(data + gct::k_tree_bounds_offset);
    vec4 lo = vec4::splat(FLT_MAX), hi = vec4::splat(-FLT_MAX);
    for (u32 i = 0; i < groups_; ++i) {
        ct_group_transform& t = transforms_[i];
        t.forward = group_forward(load_matrix(matrices + u64{i} * gct::k_matrix_size),
                                  bones[map != nullptr ? map[i] : i]);
        t.inverse = rigid_inverse(t.forward);
        const u8* source = bounds + u64{data[gct::k_group_roots + i]} * gct::k_bounds_size;
        vec4 centre, half;
        std::memcpy(&centre, source, sizeof(vec4));
        std::memcpy(&half, source + 16, sizeof(vec4));
        const ct_aabox placed = place_box(t.forward, centre, with_w(half, 0.0f));
        boxes_[i] = {placed, load_le32(source + 28)};
        const vec4 a = placed.centre - placed.half, b = placed.centre + placed.half;
        lo = {std::fmin(lo.x, a.x), std::fmin(lo.y, a.y), std::fmin(lo.z, a.z), 0.0f};
        hi = {std::fmax(hi.x, b.x), std::fmax(hi.y, b.y), std::fmax(hi.z, b.z), 0.0f};
    }
    const vec4 c = (hi + lo) * 0.5f, h = hi - c;
    box_ = {with_w(c, std::sqrt(dot3(h, h))), with_w(h, 0.0f)};
    return 0;
}

template <class T>
static T* create_bone_node(const u32& child, const mat4* bones, u32 bone_count, const u8* map) {
    T* node = ct_allocate_node<T>();
    if (node == nullptr) return nullptr;
    if (T::attach(node, child, bones, bone_count, map) < 0) {
        node->release();
        return nullptr;
    }
    return node;
}

ct_node_bone_instance* ct_node_bone_instance::create(const u32& child, const mat4* bones,
                                                     u32 bone_count, const u8* map) {
    return create_bone_node<ct_node_bone_instance>(child, bones, bone_count, map);
}

u32 ct_node_bone_instance::group_of(u32 element) const {
    if (source_ == nullptr) return 0;
    const u8* data = source_->data();
    if (element >= load_le32(data + gct::k_primitive_count)) return groups_;
    const u8* primitive =
        data + load_le32(data + gct::k_primitive_offset) + u64{element} * gct::k_primitive_size;
    const u32 group = (load_le32(primitive) >> gct::k_group_shift) & 0x3Fu;
    return group < groups_ ? group : groups_;
}

// ---- queries ----

void ct_node_bone_instance::hit_to_world(ct_hit& hit, u32 group) const {
    const mat4& f = transforms_[group].forward;
    hit.point = point_through(f, hit.point);
    hit.set_node_handle(handle_);
    hit.normal = with_w(direction_through(f, hit.normal), hit.normal.w);
    hit.result = with_w(point_through(f, hit.result), hit.result.w);
    hit.flags |= node_flags_ & (k_ct_node_dynamic | k_ct_node_moved);
}

// Calls visit(group, child's exclude mask) for each group the volume may meet,
// in index order, re-reading the volume each time (a nearest query shortens
// it); a true visit ends the walk with true.
template <class V, class Visit>
bool ct_node_bone_instance::each_group(const V& v, u64 excl, u32 cat, Visit&& visit) const {
    if ((category_ & cat) == 0 || !ct_box_pretest(box_, v)) return false;
    const u64 skip = excl | exclude_;
    const u32 last = groups_ < 64 ? groups_ : 64;
    for (u32 i = 0; i < last; ++i) {
        const u64 bit = u64{1} << i;
        if ((skip & bit) != 0 || (boxes_[i].category & cat) == 0) continue;
        if (!ct_box_pretest(boxes_[i].box, v)) continue;
        if (visit(i, skip | ~bit)) return true;
    }
    return false;
}

template <class V>
bool ct_node_bone_instance::nearest_sphere_in(ct_hit& h, const V& v, u64 excl, u32 cat) {
    h.clear();
    ct_hit local;
    each_group(v, excl, cat, [&](u32 i, u64 mask) {
        const ct_sphere moved = ct_move_volume{transforms_[i].inverse, false}(v);
        if (child_->nearest_sphere_excl(local, moved, mask, cat) && local.result.w < h.result.w) {
            h = local;
            hit_to_world(h, i);
        }
        return false;
    });
    return (h.flags & k_ct_hit_contact) != 0;
}

template <class V, class Shorten>
bool ct_node_bone_instance::nearest_along(ct_hit& h, const V& v, u64 excl, u32 cat,
                                          Shorten shorten) {
    h.clear();
    V work = v;
    ct_hit local;
    each_group(work, excl, cat, [&](u32 i, u64 mask) {
        const V moved = ct_move_volume{transforms_[i].inverse, false}(work);
        bool found;
        if constexpr (std::is_same_v<V, ct_sweep>) {
            found = child_->nearest_sweep_excl(local, moved, mask, cat);
        } else {
            found = child_->nearest_ray_excl(local, moved, mask, cat);
        }
        if (found) {
            // The volume ends at every earlier contact, so a contact is nearer.
            h = local;
            hit_to_world(h, i);
            shorten(work, h);
        }
        return false;
    });
    return (h.flags & k_ct_hit_contact) != 0;
}

#define VMK_CT_BONE_TEST(name, V, nearest_call)                                                   \
    bool ct_node_bone_instance::test_##name##_excl(const V& v, u64 excl, u32 cat) {               \
        return each_group(v, excl, cat, [&](u32 i, u64 mask) {                                    \
            return child_->test_##name##_excl(ct_move_volume{transforms_[i].inverse, false}(v),   \
                                              mask, cat);                                         \
        });                                                                                       \
    }                                                                                             \
    bool ct_node_bone_instance::test_##name(const V& v, u32 cat) {                                \
        return test_##name##_excl(v, 0, cat);                                                     \
    }                                                                                             \
    bool ct_node_bone_instance::nearest_##name##_excl(ct_hit& h, const V& v, u64 excl, u32 cat) { \
        return nearest_call;                                                                      \
    }                                                                                             \
    bool ct_node_bone_instance::nearest_##name(ct_hit& h, const V& v, u32 cat) {                  \
        return nearest_##name##_excl(h, v, 0, cat);                                               \
    }
VMK_CT_BONE_TEST(sphere, ct_sphere, nearest_sphere_in(h, v, excl, cat))
VMK_CT_BONE_TEST(sweep, ct_sweep, nearest_along(h, v, excl, cat, shorten_sweep))
VMK_CT_BONE_TEST(ray, ct_ray, nearest_along(h, v, excl, cat, shorten_ray))
#undef VMK_CT_BONE_TEST

#define VMK_CT_BONE_OVERLAP(k)                                                                   \
    bool ct_node_bone_instance::overlap_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {         \
        return each_group(v, excl, cat, [&](u32 i, u64 mask) {                                   \
            return child_overlap(child_, ct_move_volume{transforms_[i].inverse, false}(v), mask, \
                                 cat);                                                           \
        });                                                                                      \
    }                                                                                            \
    bool ct_node_bone_instance::overlap_##k(const ct_##k& v, u32 cat) {                          \
        return overlap_##k##_excl(v, 0, cat);                                                    \
    }                                                                                            \
    bool ct_node_bone_instance::overlap_bounds_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {  \
        return each_group(v, excl, cat, [](u32, u64) { return true; });                          \
    }                                                                                            \
    bool ct_node_bone_instance::overlap_bounds_##k(const ct_##k& v, u32 cat) {                   \
        return overlap_bounds_##k##_excl(v, 0, cat);                                             \
    }
VMK_CT_OVERLAP_KINDS(VMK_CT_BONE_OVERLAP)
#undef VMK_CT_BONE_OVERLAP

template <class V, class Call>
s32 ct_node_bone_instance::collect_groups(ct_contact_list& l, const V& v, u64 excl, u32 cat,
                                          bool filtered, Call&& call) {
    s32 answer = 1;
    each_group(v, excl, cat, [&](u32 i, u64 mask) {
        const ct_group_transform& t = transforms_[i];
        const auto moved = ct_move_volume{t.inverse, false}(v);
        answer = collect_under(l, t.forward, false, filtered, handle_,
                               [&] { return call(moved, mask); });
        return answer < 0;
    });
    return answer;
}

#define VMK_CT_BONE_COLLECT(k)                                                                     \
    s32 ct_node_bone_instance::collect_##k##_cb_excl(ct_contact_list& l, ct_filter& f,             \
                                                     const ct_##k& v, u64 excl, u32 cat) {         \
        return collect_groups(l, v, excl, cat, true, [&](const auto& m, u64 mask) {                \
            return child_collect_cb(child_, l, f, m, mask, cat);                                   \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_bone_instance::collect_##k##_cb(ct_contact_list& l, ct_filter& f, const ct_##k& v, \
                                                u32 cat) {                                         \
        return collect_##k##_cb_excl(l, f, v, 0, cat);                                             \
    }                                                                                              \
    s32 ct_node_bone_instance::collect_##k##_excl(ct_contact_list& l, const ct_##k& v, u64 excl,   \
                                                  u32 cat) {                                       \
        return collect_groups(l, v, excl, cat, false, [&](const auto& m, u64 mask) {               \
            return child_collect(child_, l, m, mask, cat);                                         \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_bone_instance::collect_##k(ct_contact_list& l, const ct_##k& v, u32 cat) {         \
        return collect_##k##_excl(l, v, 0, cat);                                                   \
    }                                                                                              \
    s32 ct_node_bone_instance::collect_bounds_##k##_cb_excl(ct_contact_list& l, ct_filter& f,      \
                                                            const ct_##k& v, u64 excl, u32 cat) {  \
        return collect_groups(l, v, excl, cat, true, [&](const auto& m, u64 mask) {                \
            return child_collect_bounds_cb(child_, l, f, m, mask, cat);                            \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_bone_instance::collect_bounds_##k##_cb(ct_contact_list& l, ct_filter& f,           \
                                                       const ct_##k& v, u32 cat) {                 \
        return collect_bounds_##k##_cb_excl(l, f, v, 0, cat);                                      \
    }                                                                                              \
    s32 ct_node_bone_instance::collect_bounds_##k##_excl(ct_contact_list& l, const ct_##k& v,      \
                                                         u64 excl, u32 cat) {                      \
        return collect_groups(l, v, excl, cat, false, [&](const auto& m, u64 mask) {               \
            return child_collect_bounds(child_, l, m, mask, cat);                                  \
        });                                                                                        \
    }                                                                                              \
    s32 ct_node_bone_instance::collect_bounds_##k(ct_contact_list& l, const ct_##k& v, u32 cat) {  \
        return collect_bounds_##k##_excl(l, v, 0, cat);                                            \
    }
VMK_CT_COLLECT_KINDS(VMK_CT_BONE_COLLECT)
#undef VMK_CT_BONE_COLLECT

ct_shape* ct_node_bone_instance::get_shape(ct_shape* buffer, u32 element) {
    ct_shape* shape = child_->get_shape(buffer, element);
    if (shape == nullptr) return nullptr;
    const u32 group = source_ != nullptr ? shape->group() : 0;
    if (group >= groups_) return nullptr;
    shape->transform(transforms_[group].forward);
    shape->set_owner(handle_);
    return shape;
}

result ct_node_bone_instance::get_attributes(u32* user, u32* category, u32 element) {
    return child_->get_attributes(user, category, element);
}

// ---- dynamic bone instance ----

ct_node_dynamic_bone_instance::ct_node_dynamic_bone_instance() { node_flags_ |= k_ct_node_dynamic; }

ct_node_dynamic_bone_instance::~ct_node_dynamic_bone_instance() {
    if (states_ != nullptr) {
        ct_free(states_);
        states_ = nullptr;
    }
}

result ct_node_dynamic_bone_instance::attach(ct_node_dynamic_bone_instance* node, const u32& child,
                                             const mat4* bones, u32 bone_count, const u8* map) {
    const result r = ct_node_bone_instance::attach(node, child, bones, bone_count, map);
    if (r < 0) return r;
    node->kind_ |= k_ct_node_kind_dynamic_bone_instance;
    const u64 bytes = u64{node->groups_} * sizeof(ct_motion);
    node->states_ = static_cast<ct_motion*>(ct_allocate(static_cast<std::size_t>(bytes), 16));
    if (node->states_ == nullptr) return k_fail;
    for (u32 i = 0; i < node->groups_; ++i) {
        const mat4& f = node->transforms_[i].forward;
        ct_motion& s = node->states_[i];
        s = {};
        s.position = with_w(f.row[3], ct_bits_lane(node->handle_));
        s.rotation = rotation_of(f, false);
        s.flags = 0x80u | (i << 1);
    }
    node->node_flags_ &= ~k_ct_node_moved;
    return r;
}

ct_node_dynamic_bone_instance* ct_node_dynamic_bone_instance::create(const u32& child,
                                                                     const mat4* bones,
                                                                     u32 bone_count,
                                                                     const u8* map) {
    return create_bone_node<ct_node_dynamic_bone_instance>(child, bones, bone_count, map);
}

const mat4* ct_node_dynamic_bone_instance::get_element_matrix(u32 element) {
    if (element >= static_cast<u32>(element_count_)) return nullptr;
    const u32 group = group_of(element);
    return group < groups_ ? reinterpret_cast<const mat4*>(&states_[group]) : nullptr;
}

const mat4* ct_node_dynamic_bone_instance::get_matrix(u32 index) {
    return index < groups_ ? reinterpret_cast<const mat4*>(&states_[index]) : nullptr;
}

s32 ct_node_dynamic_bone_instance::update(const mat4* bones, u32 bone_count, float rate,
                                          const u8* map, bool tag) {
    if (set_matrices(bones, bone_count, map) < 0) return k_fail;
    bool moved_any = false;
    for (u32 i = 0; i < groups_; ++i) {
        const mat4& f = transforms_[i].forward;
        ct_motion& s = states_[i];
        const vec4 q = rotation_of(f, false);
        const vec4 p = with_w(f.row[3], 0.0f);
        bool same = true;
        for (u32 c = 0; c < 4; ++c) {
            if (!(std::fabs(q[c] - s.rotation[c]) <= 0x1p-16f)) same = false;
            if (c < 3 && !(std::fabs(p[c] - s.position[c]) <= 0x1p-16f)) same = false;
        }
        const u32 kept = s.flags & ~0x101u;
        if (same) {
            s.velocity[0] = s.velocity[1] = s.velocity[2] = 0.0f;
            s.angular_velocity = {};
            s.flags = kept | (static_cast<u32>(tag) << 8);
            continue;
        }
        moved_any = true;
        for (u32 c = 0; c < 3; ++c) s.velocity[c] = (p[c] - s.position[c]) * rate;
        const vec4& q0 = s.rotation;
        vec4 r = quat_mul({-q0.x, -q0.y, -q0.z, q0.w}, q);
        if (r.w < 0.0f) r = r * -1.0f;
        const float inv = 1.0f / std::sqrt(dot3(r, r));
        const vec4 axis = std::isfinite(inv) ? with_w(r * inv, 0.0f) : vec4{};
        const float big =
            std::fmax(std::fabs(axis.x), std::fmax(std::fabs(axis.y), std::fabs(axis.z)));
        s.angular_velocity = {};
        if (big > 0x1p-23f) {
            const float len =
                std::fmax(std::fabs(r.x), std::fmax(std::fabs(r.y), std::fabs(r.z))) / big;
            s.angular_velocity = axis * (2.0f * fast_atan2f(len, r.w) * rate);
        }
        s.position = with_w(p, s.position.w);
        s.rotation = q;
        s.flags = kept | 1u | (static_cast<u32>(tag) << 8);
    }
    if (moved_any) {
        node_flags_ |= k_ct_node_moved;
    } else {
        node_flags_ &= ~k_ct_node_moved;
    }
    return moved_any ? 0 : 1;
}

s32 ct_node_dynamic_bone_instance::clear_motion() {
    for (u32 i = 0; i < groups_; ++i) {
        ct_motion& s = states_[i];
        s.velocity[0] = s.velocity[1] = s.velocity[2] = 0.0f;
        s.angular_velocity = {};
        s.flags &= ~0x101u;
    }
    node_flags_ &= ~k_ct_node_moved;
    return 1;
}

// ---- creation entries ----

void ct_create_bone_instance(u32* out, const u32& child, const mat4* bones, u32 bone_count,
                             const u8* map) {
    ct_hand_out(out, ct_node_bone_instance::create(child, bones, bone_count, map));
}

void ct_create_dynamic_bone_instance(u32* out, const u32& child, const mat4* bones, u32 bone_count,
                                     const u8* map) {
    ct_hand_out(out, ct_node_dynamic_bone_instance::create(child, bones, bone_count, map));
}

}  // namespace vmk
