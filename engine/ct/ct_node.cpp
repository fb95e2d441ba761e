#include "engine/ct/ct_node.h"

#include <cmath>
#include <new>

#include "engine/core/handle.h"
#include "engine/core/lock.h"

namespace vmk {

// ---- base ----

ct_node::ct_node() : refs_(1) {
    u32 ignored;
    ct_node_assign_id(&ignored, this);
}

ct_node::~ct_node() {
    ct_node_drop_id(this);
    buffer_ = nullptr;
}

const mat4* ct_node::get_element_matrix(u32) { return nullptr; }
const mat4* ct_node::get_matrix(u32) { return nullptr; }

s32 ct_node::add_ref() {
    lock_word& lock = ct_collision_lock();
    owner_lock_shared(lock);
    const s32 count = refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    rw_unlock_shared(lock);
    return count;
}

s32 ct_node::add_ref_nolock() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

u32 ct_node::release() {
    lock_word& lock = ct_collision_lock();
    owner_lock_exclusive(lock);
    const s32 count = refs_.load(std::memory_order_relaxed);
    if (count == 1) {
        destroy(k_ct_delete_free);
        owner_unlock_exclusive(lock);
        return 0;
    }
    refs_.store(count - 1, std::memory_order_relaxed);
    owner_unlock_exclusive(lock);
    return static_cast<u32>(count - 1);
}

// ---- identifiers ----

void ct_node_assign_id(u32* out, ct_node* node) {
    node->handle_ = handle_register(node, k_handle_type_ct_node);
    *out = 0;
}

void ct_node_drop_id(ct_node* node) {
    if (node->handle_ != 0) {
        handle_unregister(node->handle_);
        node->handle_ = 0;
    }
}

ct_node* ct_node_from_id(u32 id) {
    return id == 0 ? nullptr : static_cast<ct_node*>(handle_get(id, k_handle_type_ct_node));
}

s32 ct_add_node_ref_id(const u32& id) {
    ct_node* node = ct_node_from_id(id);
    return node != nullptr ? node->add_ref() : 0;
}

u32 ct_release_node_id(const u32& id) {
    ct_node* node = ct_node_from_id(id);
    return node != nullptr ? node->release() : 0;
}

ct_shape* ct_get_shape_id(ct_shape* buffer, const u32& id, u32 index) {
    ct_node* node = ct_node_from_id(id);
    return node != nullptr ? node->get_shape(buffer, index) : nullptr;
}

ct_shape* ct_get_shape_ref(ct_shape* buffer, const ct_primitive_ref& ref) {
    return ct_get_shape_id(buffer, ref.id, ref.index & 0x3FFFFu);
}

result ct_get_attributes_id(u32* user, u32* category, const u32& id, u32 index) {
    ct_node* node = ct_node_from_id(id);
    return node != nullptr ? node->get_attributes(user, category, index) : k_fail;
}

result ct_get_attributes_ref(u32* user, u32* category, const ct_primitive_ref& ref) {
    return ct_get_attributes_id(user, category, ref.id, ref.index & 0x3FFFFu);
}

const mat4* ct_motion_of_primitive_id(const u32& id, u32 index) {
    ct_node* node = ct_node_from_id(id);
    return node != nullptr ? node->get_element_matrix(index) : nullptr;
}

const mat4* ct_motion_of_primitive_ref(const ct_primitive_ref& ref) {
    return ct_motion_of_primitive_id(ref.id, ref.index & 0x3FFFFu);
}

const mat4* ct_motion_of_hit(const ct_hit& hit) {
    if ((hit.flags & k_ct_hit_moving) == 0) return nullptr;
    return ct_motion_of_primitive_id(hit.node_handle(), hit.element_index());
}

const mat4* ct_element_matrix_by_handle(u32 handle, u32 element) {
    return ct_motion_of_primitive_id(handle, element);
}

const mat4* ct_motion_record_id(const u32& id, u32 index) {
    ct_node* node = ct_node_from_id(id);
    return node != nullptr ? node->get_matrix(index) : nullptr;
}

const mat4* ct_motion_record_packed(const u64& packed) {
    if (packed == 0) return nullptr;
    return ct_motion_record_id(static_cast<u32>(packed >> 32), static_cast<u32>(packed));
}

// ---- motion ----

namespace {

// Rows of the rotation matrix of q (points as row vectors), w lanes 0.
void rotation_rows(vec4 rows[3], const vec4& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    rows[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0};
    rows[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0};
    rows[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0};
}

vec4 quat_mul(const vec4& a, const vec4& b) {
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y),
            a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x),
            a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

}  // namespace

mat4 ct_motion_delta(const ct_motion& m, float t) {
    if ((m.flags & 1u) == 0) return mat4::identity();
    const vec4& q = m.rotation;
    const vec4& w = m.angular_velocity;
    const vec4 earlier_q = quat_mul(q, {-t * w.x * 0.5f, -t * w.y * 0.5f, -t * w.z * 0.5f, 1.0f});
    const vec4 earlier_p = {m.position.x - t * m.velocity[0], m.position.y - t * m.velocity[1],
                            m.position.z - t * m.velocity[2], 0.0f};
    vec4 c[3], e[3];
    rotation_rows(c, q);
    rotation_rows(e, earlier_q);
    // inverse(E): rotation transposed, translation -earlier_p x transposed.
    mat4 inv;
    for (u32 r = 0; r < 3; ++r) {
        inv.row[r] = {(&e[0].x)[r], (&e[1].x)[r], (&e[2].x)[r], 0.0f};
    }
    inv.row[3] = {
        -(earlier_p.x * inv.row[0].x + earlier_p.y * inv.row[1].x + earlier_p.z * inv.row[2].x),
        -(earlier_p.x * inv.row[0].y + earlier_p.y * inv.row[1].y + earlier_p.z * inv.row[2].y),
        -(earlier_p.x * inv.row[0].z + earlier_p.y * inv.row[1].z + earlier_p.z * inv.row[2].z),
        1.0f};
    const mat4 cur = {{c[0], c[1], c[2], {m.position.x, m.position.y, m.position.z, 1.0f}}};
    mat4 out;
    for (u32 r = 0; r < 4; ++r) {
        const vec4& a = inv.row[r];
        out.row[r] = cur.row[0] * a.x + cur.row[1] * a.y + cur.row[2] * a.z + cur.row[3] * a.w;
    }
    return out;
}

// ---- primitive nodes ----

void ct_node_primitive::adopt(u32 category) {
    category_ = category;
    box_.centre = shape_.centre;
    box_.half = {shape_.half.x, shape_.half.y, shape_.half.z, 0.0f};
    shape_.set_owner(handle_);
}

template <class V>
bool ct_node_primitive::nearest_in(ct_hit& h, const V& v, u32 cat) const {
    if (!node_box(v, cat) || !shape_.nearest(h, v)) return false;
    h.set_element_index(0);
    h.set_node_handle(handle_);
    return true;
}

// Test and nearest, three kinds.
#define VMK_CT_PRIM_TEST(name, V)                                                             \
    bool ct_node_primitive::test_##name##_excl(const V& v, u64 excl, u32 cat) {               \
        return !excluded(excl) && node_box(v, cat) && shape_.test(v);                         \
    }                                                                                         \
    bool ct_node_primitive::test_##name(const V& v, u32 cat) {                                \
        return node_box(v, cat) && shape_.test(v);                                            \
    }                                                                                         \
    bool ct_node_primitive::nearest_##name##_excl(ct_hit& h, const V& v, u64 excl, u32 cat) { \
        h.clear();                                                                            \
        return !excluded(excl) && nearest_in(h, v, cat);                                      \
    }                                                                                         \
    bool ct_node_primitive::nearest_##name(ct_hit& h, const V& v, u32 cat) {                  \
        h.clear();                                                                            \
        return nearest_in(h, v, cat);                                                         \
    }
VMK_CT_PRIM_TEST(sphere, ct_sphere)
VMK_CT_PRIM_TEST(sweep, ct_sweep)
VMK_CT_PRIM_TEST(ray, ct_ray)
#undef VMK_CT_PRIM_TEST

#define VMK_CT_PRIM_OVERLAP(k)                                                              \
    bool ct_node_primitive::overlap_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {        \
        return !excluded(excl) && node_box(v, cat) && shape_.overlap(v);                    \
    }                                                                                       \
    bool ct_node_primitive::overlap_##k(const ct_##k& v, u32 cat) {                         \
        return node_box(v, cat) && shape_.overlap(v);                                       \
    }                                                                                       \
    bool ct_node_primitive::overlap_bounds_##k##_excl(const ct_##k& v, u64 excl, u32 cat) { \
        return !excluded(excl) && node_box(v, cat);                                         \
    }                                                                                       \
    bool ct_node_primitive::overlap_bounds_##k(const ct_##k& v, u32 cat) {                  \
        return node_box(v, cat);                                                            \
    }
VMK_CT_OVERLAP_KINDS(VMK_CT_PRIM_OVERLAP)
#undef VMK_CT_PRIM_OVERLAP

#define VMK_CT_PRIM_COLLECT(k)                                                                 \
    s32 ct_node_primitive::collect_##k##_cb_excl(ct_contact_list& l, ct_filter& f,             \
                                                 const ct_##k& v, u64 excl, u32 cat) {         \
        return excluded(excl) ? 1 : shape_.collect_filtered(l, f, v, cat);                     \
    }                                                                                          \
    s32 ct_node_primitive::collect_##k##_cb(ct_contact_list& l, ct_filter& f, const ct_##k& v, \
                                            u32 cat) {                                         \
        return shape_.collect_filtered(l, f, v, cat);                                          \
    }                                                                                          \
    s32 ct_node_primitive::collect_##k##_excl(ct_contact_list& l, const ct_##k& v, u64 excl,   \
                                              u32 cat) {                                       \
        return excluded(excl) ? 1 : shape_.collect(l, v, cat);                                 \
    }                                                                                          \
    s32 ct_node_primitive::collect_##k(ct_contact_list& l, const ct_##k& v, u32 cat) {         \
        return shape_.collect(l, v, cat);                                                      \
    }                                                                                          \
    s32 ct_node_primitive::collect_bounds_##k##_cb_excl(ct_contact_list& l, ct_filter& f,      \
                                                        const ct_##k& v, u64 excl, u32 cat) {  \
        return excluded(excl) ? 1 : shape_.collect_filtered_bounds(l, f, v, cat);              \
    }                                                                                          \
    s32 ct_node_primitive::collect_bounds_##k##_cb(ct_contact_list& l, ct_filter& f,           \
                                                   const ct_##k& v, u32 cat) {                 \
        return shape_.collect_filtered_bounds(l, f, v, cat);                                   \
    }                                                                                          \
    s32 ct_node_primitive::collect_bounds_##k##_excl(ct_contact_list& l, const ct_##k& v,      \
                                                     u64 excl, u32 cat) {                      \
        return excluded(excl) ? 1 : shape_.collect_bounds(l, v, cat);                          \
    }                                                                                          \
    s32 ct_node_primitive::collect_bounds_##k(ct_contact_list& l, const ct_##k& v, u32 cat) {  \
        return shape_.collect_bounds(l, v, cat);                                               \
    }
VMK_CT_COLLECT_KINDS(VMK_CT_PRIM_COLLECT)
#undef VMK_CT_PRIM_COLLECT

ct_shape* ct_node_primitive::get_shape(ct_shape* buffer, u32 element) {
    if (element != 0 || buffer == nullptr) return nullptr;
    std::memcpy(static_cast<void*>(buffer), &shape_, sizeof(ct_shape));
    return buffer;
}

result ct_node_primitive::get_attributes(u32* user, u32* category, u32 element) {
    if (element != 0) return k_fail;
    if (user != nullptr) *user = shape_.user();
    if (category != nullptr) *category = shape_.category;
    return k_ok;
}

ct_node_primitive_sphere* ct_node_primitive_sphere::create(const ct_sphere& sphere, s32 user,
                                                           u32 category) {
    auto* node = ct_allocate_node<ct_node_primitive_sphere>();
    if (node != nullptr) attach(node, sphere, user, category);
    return node;
}

result ct_node_primitive_sphere::attach(ct_node_primitive_sphere* node, const ct_sphere& sphere,
                                        s32 user, u32 category) {
    ct_shape_sphere::init(node->shape_, sphere, static_cast<u32>(user), category);
    node->adopt(category);
    node->box_.half.w = sphere.centre.w;
    return k_ok;
}

ct_node_primitive_capsule* ct_node_primitive_capsule::create(const ct_capsule& capsule, s32 user,
                                                             u32 category) {
    auto* node = ct_allocate_node<ct_node_primitive_capsule>();
    if (node != nullptr) attach(node, capsule, user, category);
    return node;
}

result ct_node_primitive_capsule::attach(ct_node_primitive_capsule* node, const ct_capsule& capsule,
                                         s32 user, u32 category) {
    ct_shape_capsule::init(node->shape_, capsule, static_cast<u32>(user), category);
    node->adopt(category);
    return k_ok;
}

ct_node_primitive_aabox* ct_node_primitive_aabox::create(const ct_aabox& box, s32 user,
                                                         u32 category) {
    auto* node = ct_allocate_node<ct_node_primitive_aabox>();
    if (node != nullptr) attach(node, box, user, category);
    return node;
}

result ct_node_primitive_aabox::attach(ct_node_primitive_aabox* node, const ct_aabox& box, s32 user,
                                       u32 category) {
    ct_shape_aabox::init(node->shape_, box, static_cast<u32>(user), category);
    node->adopt(category);
    return k_ok;
}

ct_node_primitive_orbox* ct_node_primitive_orbox::create(const ct_orbox& box, s32 user,
                                                         u32 category) {
    auto* node = ct_allocate_node<ct_node_primitive_orbox>();
    if (node != nullptr) attach(node, box, user, category);
    return node;
}

result ct_node_primitive_orbox::attach(ct_node_primitive_orbox* node, const ct_orbox& box, s32 user,
                                       u32 category) {
    ct_shape_orbox::init(node->shape_, box, static_cast<u32>(user), category);
    node->adopt(category);
    return k_ok;
}

namespace {

bool zero_plane(const vec4& n) { return n.x == 0 && n.y == 0 && n.z == 0 && n.w == 0; }

// Builds a polygon node; a refused record releases the half-built node.
template <class Node, class P>
Node* create_polygon(const P& poly, s32 user, u32 category, u32 flags) {
    Node* node = ct_allocate_node<Node>();
    if (node != nullptr && Node::attach(node, poly, user, category, flags) != k_ok) {
        node->release();
        return nullptr;
    }
    return node;
}

}  // namespace

ct_node_primitive_triangle* ct_node_primitive_triangle::create(const ct_triangle& t, s32 user,
                                                               u32 category, u32 flags) {
    return create_polygon<ct_node_primitive_triangle>(t, user, category, flags);
}

result ct_node_primitive_triangle::attach(ct_node_primitive_triangle* node, const ct_triangle& t,
                                          s32 user, u32 category, u32 flags) {
    if (zero_plane(t.normal)) return k_fail;
    ct_shape_triangle::init(node->shape_, t, static_cast<u32>(user), category, flags);
    node->adopt(category);
    return k_ok;
}

ct_node_primitive_quadrangle* ct_node_primitive_quadrangle::create(const ct_quadrangle& q, s32 user,
                                                                   u32 category, u32 flags) {
    return create_polygon<ct_node_primitive_quadrangle>(q, user, category, flags);
}

result ct_node_primitive_quadrangle::attach(ct_node_primitive_quadrangle* node,
                                            const ct_quadrangle& q, s32 user, u32 category,
                                            u32 flags) {
    if (zero_plane(q.normal)) return k_fail;
    ct_shape_quadrangle::init(node->shape_, q, static_cast<u32>(user), category, flags);
    node->adopt(category);
    return k_ok;
}

void ct_create_primitive_orbox(u32* out, const ct_orbox& box, s32 user, u32 category) {
    *out = 0;
    ct_hand_out(out, ct_node_primitive_orbox::create(box, user, category));
}

void ct_create_primitive_triangle(u32* out, const ct_triangle& t, s32 user, u32 category,
                                  u32 flags) {
    *out = 0;
    ct_hand_out(out, ct_node_primitive_triangle::create(t, user, category, flags));
}

void ct_create_primitive_quadrangle(u32* out, const ct_quadrangle& q, s32 user, u32 category,
                                    u32 flags) {
    *out = 0;
    ct_hand_out(out, ct_node_primitive_quadrangle::create(q, user, category, flags));
}

void ct_create_primitive_sphere(u32* out, const ct_sphere& sphere, s32 user, u32 category) {
    *out = 0;
    ct_hand_out(out, ct_node_primitive_sphere::create(sphere, user, category));
}

void ct_create_primitive_capsule(u32* out, const ct_capsule& capsule, s32 user, u32 category) {
    *out = 0;
    ct_hand_out(out, ct_node_primitive_capsule::create(capsule, user, category));
}

void ct_create_primitive_aabox(u32* out, const ct_aabox& box, s32 user, u32 category) {
    *out = 0;
    ct_hand_out(out, ct_node_primitive_aabox::create(box, user, category));
}

}  // namespace vmk
