// Collision nodes: every object the collision world holds or an instance
// wraps. A node is named by an engine handle of type 11 (game code keeps the
// handle, never the pointer), counts references under the collision lock and
// answers 88 queries, crossed over the query volumes and over the category
// and exclude-group filters, plus four element accessors and its deleting
// destructor.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_shape.h"

namespace vmk {

// The volume kinds of the overlap families, in their order, and of the
// collect families (no triangle).
#define VMK_CT_OVERLAP_KINDS(X) \
    X(quadrangle) X(triangle) X(capsule) X(ray) X(orbox) X(aabox) X(sphere)
#define VMK_CT_COLLECT_KINDS(X) X(ray) X(quadrangle) X(capsule) X(orbox) X(aabox) X(sphere)

// The queries, declared with VMK_CT_TAIL after each (= 0 in the base,
// override in a class that implements them).
#define VMK_CT_NODE_TEST3                                                                         \
    virtual bool test_sphere_excl(const ct_sphere& v, u64 excl, u32 cat) VMK_CT_TAIL;             \
    virtual bool test_sweep_excl(const ct_sweep& v, u64 excl, u32 cat) VMK_CT_TAIL;               \
    virtual bool test_ray_excl(const ct_ray& v, u64 excl, u32 cat) VMK_CT_TAIL;                   \
    virtual bool nearest_sphere_excl(ct_hit& h, const ct_sphere& v, u64 excl, u32 cat)            \
        VMK_CT_TAIL;                                                                              \
    virtual bool nearest_sweep_excl(ct_hit& h, const ct_sweep& v, u64 excl, u32 cat) VMK_CT_TAIL; \
    virtual bool nearest_ray_excl(ct_hit& h, const ct_ray& v, u64 excl, u32 cat) VMK_CT_TAIL;     \
    virtual bool test_sphere(const ct_sphere& v, u32 cat) VMK_CT_TAIL;                            \
    virtual bool test_sweep(const ct_sweep& v, u32 cat) VMK_CT_TAIL;                              \
    virtual bool test_ray(const ct_ray& v, u32 cat) VMK_CT_TAIL;                                  \
    virtual bool nearest_sphere(ct_hit& h, const ct_sphere& v, u32 cat) VMK_CT_TAIL;              \
    virtual bool nearest_sweep(ct_hit& h, const ct_sweep& v, u32 cat) VMK_CT_TAIL;                \
    virtual bool nearest_ray(ct_hit& h, const ct_ray& v, u32 cat) VMK_CT_TAIL;
#define VMK_CT_DECL_OVERLAP_EXCL(k) \
    virtual bool overlap_##k##_excl(const ct_##k& v, u64 excl, u32 cat) VMK_CT_TAIL;
#define VMK_CT_DECL_OVERLAP(k) virtual bool overlap_##k(const ct_##k& v, u32 cat) VMK_CT_TAIL;
#define VMK_CT_DECL_BOUNDS_EXCL(k) \
    virtual bool overlap_bounds_##k##_excl(const ct_##k& v, u64 excl, u32 cat) VMK_CT_TAIL;
#define VMK_CT_DECL_BOUNDS(k) virtual bool overlap_bounds_##k(const ct_##k& v, u32 cat) VMK_CT_TAIL;
#define VMK_CT_DECL_COLLECT(k)                                                                     \
    virtual s32 collect_##k##_cb_excl(ct_contact_list& l, ct_filter& f, const ct_##k& v, u64 excl, \
                                      u32 cat) VMK_CT_TAIL;
#define VMK_CT_DECL_COLLECT_CB(k)                                                            \
    virtual s32 collect_##k##_cb(ct_contact_list& l, ct_filter& f, const ct_##k& v, u32 cat) \
        VMK_CT_TAIL;
#define VMK_CT_DECL_COLLECT_EXCL(k)                                                        \
    virtual s32 collect_##k##_excl(ct_contact_list& l, const ct_##k& v, u64 excl, u32 cat) \
        VMK_CT_TAIL;
#define VMK_CT_DECL_COLLECT_PLAIN(k) \
    virtual s32 collect_##k(ct_contact_list& l, const ct_##k& v, u32 cat) VMK_CT_TAIL;
#define VMK_CT_DECL_CB_BOUNDS(k)                                                                \
    virtual s32 collect_bounds_##k##_cb_excl(ct_contact_list& l, ct_filter& f, const ct_##k& v, \
                                             u64 excl, u32 cat) VMK_CT_TAIL;
#define VMK_CT_DECL_CB_BOUNDS_PLAIN(k)                                                     \
    virtual s32 collect_bounds_##k##_cb(ct_contact_list& l, ct_filter& f, const ct_##k& v, \
                                        u32 cat) VMK_CT_TAIL;
#define VMK_CT_DECL_BOUNDS_COLLECT_EXCL(k)                                                        \
    virtual s32 collect_bounds_##k##_excl(ct_contact_list& l, const ct_##k& v, u64 excl, u32 cat) \
        VMK_CT_TAIL;
#define VMK_CT_DECL_BOUNDS_COLLECT(k) \
    virtual s32 collect_bounds_##k(ct_contact_list& l, const ct_##k& v, u32 cat) VMK_CT_TAIL;

// Slots 0-41 and 44-91 in order.
#define VMK_CT_NODE_QUERIES                                                 \
    VMK_CT_NODE_TEST3                                                       \
    VMK_CT_OVERLAP_KINDS(VMK_CT_DECL_OVERLAP_EXCL)                          \
    VMK_CT_OVERLAP_KINDS(VMK_CT_DECL_OVERLAP)                               \
    VMK_CT_OVERLAP_KINDS(VMK_CT_DECL_BOUNDS_EXCL)                           \
    VMK_CT_OVERLAP_KINDS(VMK_CT_DECL_BOUNDS)                                \
    virtual ct_shape* get_shape(ct_shape* buffer, u32 element) VMK_CT_TAIL; \
    virtual result get_attributes(u32* user, u32* category, u32 element) VMK_CT_TAIL;
#define VMK_CT_NODE_COLLECTS                              \
    VMK_CT_COLLECT_KINDS(VMK_CT_DECL_COLLECT)             \
    VMK_CT_COLLECT_KINDS(VMK_CT_DECL_COLLECT_CB)          \
    VMK_CT_COLLECT_KINDS(VMK_CT_DECL_COLLECT_EXCL)        \
    VMK_CT_COLLECT_KINDS(VMK_CT_DECL_COLLECT_PLAIN)       \
    VMK_CT_COLLECT_KINDS(VMK_CT_DECL_CB_BOUNDS)           \
    VMK_CT_COLLECT_KINDS(VMK_CT_DECL_CB_BOUNDS_PLAIN)     \
    VMK_CT_COLLECT_KINDS(VMK_CT_DECL_BOUNDS_COLLECT_EXCL) \
    VMK_CT_COLLECT_KINDS(VMK_CT_DECL_BOUNDS_COLLECT)

// Node flags.
inline constexpr u32 k_ct_node_dynamic = 0x01000000u;
inline constexpr u32 k_ct_node_moved = 0x00040000u;

// Node kind codes.
inline constexpr s32 k_ct_node_kind_quadrangle = 0x102;  // triangles too
inline constexpr s32 k_ct_node_kind_aabox = 0x103;
inline constexpr s32 k_ct_node_kind_orbox = 0x104;
inline constexpr s32 k_ct_node_kind_sphere = 0x105;
inline constexpr s32 k_ct_node_kind_capsule = 0x106;

// Flags of the deleting destructor.
inline constexpr u32 k_ct_delete_free = 1;      // give the memory back
inline constexpr u32 k_ct_delete_in_place = 4;  // ... through the sized no-op delete

// The program's sized global delete for storage its caller keeps: does nothing.
inline void noop_operator_delete(void*, std::size_t) noexcept {}

class alignas(16) ct_node {
public:
    ct_node();
    ct_node(const ct_node&) = delete;
    ct_node& operator=(const ct_node&) = delete;

#define VMK_CT_TAIL = 0
    VMK_CT_NODE_QUERIES
#undef VMK_CT_TAIL
    virtual const mat4* get_element_matrix(u32 element);
    virtual const mat4* get_matrix(u32 index);
#define VMK_CT_TAIL = 0
    VMK_CT_NODE_COLLECTS
#undef VMK_CT_TAIL
    // Runs the destructor; with k_ct_delete_free gives the memory back to the
    // collision allocator, or to the sized no-op delete with k_ct_delete_in_place.
    virtual ct_node* destroy(u32 flags) = 0;

    // Adds a reference under a shared hold of the collision lock.
    s32 add_ref();
    // The same for a caller that holds the collision lock exclusively.
    s32 add_ref_nolock();
    // Drops a reference under the exclusive collision lock; the last one
    // destroys the node. Returns the count left.
    u32 release();

    s32 ref_count() const { return refs_.load(std::memory_order_relaxed); }
    u32 node_flags() const { return node_flags_; }
    s32 kind_code() const { return kind_; }
    u32 node_handle() const { return handle_; }
    u32 category() const { return category_; }
    s32 element_count() const { return element_count_; }
    const vec4& bounds_centre() const { return box_.centre; }
    const vec4& bounds_half() const { return box_.half; }

protected:
    ~ct_node();
    friend void ct_node_assign_id(u32* out, ct_node* node);
    friend void ct_node_drop_id(ct_node* node);

    std::atomic<s32> refs_;
    u32 node_flags_ = 0;
    s32 kind_ = -1;
    u32 handle_ = 0;
    void* buffer_ = nullptr;  // loaded data the node keeps alive (none yet)
    u32 category_ = 0;
    s32 element_count_ = 0;
    ct_aabox box_{};  // centre with the bounding radius; half extents
};

// Runs T's destructor and gives its memory back as `flags` say.
template <class T>
ct_node* ct_node_destroy_as(T* node, u32 flags) {
    node->T::~T();  // T is the most-derived type: no virtual dispatch wanted
    if (flags & k_ct_delete_free) {
        if (flags & k_ct_delete_in_place) {
            noop_operator_delete(node, sizeof(T));
        } else {
            ct_free(node);
        }
    }
    return node;
}

// Storage from the collision allocator with a T built in it; null when the
// allocator refuses.
template <class T>
T* ct_allocate_node() {
    void* memory = ct_allocate(sizeof(T), alignof(T));
    return memory != nullptr ? new (memory) T : nullptr;
}

// *out = the new node's handle; a node without one is released and *out = 0.
template <class T>
void ct_hand_out(u32* out, T* node) {
    *out = 0;
    if (node == nullptr) return;
    const u32 id = node->node_handle();
    if (id == 0) {
        node->release();
        return;
    }
    *out = id;
}

// ---- identifiers ----

// A primitive of a node: {identifier; index in the low 18 bits}.
struct ct_primitive_ref {
    u32 id;
    u32 index;
};

// The node `id` names, or null (stale, foreign type, out of range, or 0).
ct_node* ct_node_from_id(u32 id);

// Registers the node with type 11 and stores its handle; *out = 0.
void ct_node_assign_id(u32* out, ct_node* node);
// Unregisters a non-zero handle and clears it.
void ct_node_drop_id(ct_node* node);
s32 ct_add_node_ref_id(const u32& id);
u32 ct_release_node_id(const u32& id);

ct_shape* ct_get_shape_id(ct_shape* buffer, const u32& id, u32 index);
ct_shape* ct_get_shape_ref(ct_shape* buffer, const ct_primitive_ref& ref);
result ct_get_attributes_id(u32* user, u32* category, const u32& id, u32 index);
result ct_get_attributes_ref(u32* user, u32* category, const ct_primitive_ref& ref);
const mat4* ct_motion_of_primitive_id(const u32& id, u32 index);
const mat4* ct_motion_of_primitive_ref(const ct_primitive_ref& ref);
const mat4* ct_motion_of_hit(const ct_hit& hit);
const mat4* ct_motion_record_id(const u32& id, u32 index);
const mat4* ct_motion_record_packed(const u64& packed);

// The motion record of the nodes that move, 64 bytes.
struct alignas(16) ct_motion {
    vec4 position;
    vec4 rotation;  // quaternion (x, y, z, w)
    float velocity[3];
    u32 flags;  // bit 0 while the node moves
    vec4 angular_velocity;
};
static_assert(sizeof(ct_motion) == 64);

// The matrix that carries a point fixed to the body from where it was at time
// -t to where it is now; identity for a record that does not move.
mat4 ct_motion_delta(const ct_motion& motion, float t);

// ---- primitive nodes ----

// A node of one shape: element 0, the shape's box as the node's box, the
// node's handle in the shape's owner word.
class ct_node_primitive : public ct_node {
public:
#define VMK_CT_TAIL override
    VMK_CT_NODE_QUERIES
    VMK_CT_NODE_COLLECTS
#undef VMK_CT_TAIL
    const ct_shape& shape() const { return shape_; }

protected:
    ct_node_primitive() { element_count_ = 1; }
    // Fills category and bounds from the built shape.
    void adopt(u32 category);
    bool excluded(u64 excl) const { return (excl >> shape_.group()) & 1u; }
    template <class V>
    bool node_box(const V& v, u32 cat) const {
        return (category_ & cat) != 0 && ct_box_pretest(box_, v);
    }
    template <class V>
    bool nearest_in(ct_hit& h, const V& v, u32 cat) const;

    ct_shape shape_{};
};

class ct_node_primitive_sphere final : public ct_node_primitive {
public:
    static ct_node_primitive_sphere* create(const ct_sphere& sphere, s32 user, u32 category);
    static result attach(ct_node_primitive_sphere* node, const ct_sphere& sphere, s32 user,
                         u32 category);
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    // Construction only; create builds the node in collision memory.
    ct_node_primitive_sphere() { kind_ = k_ct_node_kind_sphere; }
};

class ct_node_primitive_aabox final : public ct_node_primitive {
public:
    static ct_node_primitive_aabox* create(const ct_aabox& box, s32 user, u32 category);
    static result attach(ct_node_primitive_aabox* node, const ct_aabox& box, s32 user,
                         u32 category);
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    // Construction only; create builds the node in collision memory.
    ct_node_primitive_aabox() { kind_ = k_ct_node_kind_aabox; }
};

class ct_node_primitive_orbox final : public ct_node_primitive {
public:
    static ct_node_primitive_orbox* create(const ct_orbox& box, s32 user, u32 category);
    static result attach(ct_node_primitive_orbox* node, const ct_orbox& box, s32 user,
                         u32 category);
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    ct_node_primitive_orbox() { kind_ = k_ct_node_kind_orbox; }
};

class ct_node_primitive_capsule final : public ct_node_primitive {
public:
    static ct_node_primitive_capsule* create(const ct_capsule& capsule, s32 user, u32 category);
    static result attach(ct_node_primitive_capsule* node, const ct_capsule& capsule, s32 user,
                         u32 category);
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    ct_node_primitive_capsule() { kind_ = k_ct_node_kind_capsule; }
};

// Triangles and quadrangles: attach refuses (k_fail, nothing written) a
// record whose plane vector is all zero, and create then gives no node.
class ct_node_primitive_triangle final : public ct_node_primitive {
public:
    static ct_node_primitive_triangle* create(const ct_triangle& t, s32 user, u32 category,
                                              u32 flags);
    static result attach(ct_node_primitive_triangle* node, const ct_triangle& t, s32 user,
                         u32 category, u32 flags);
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    ct_node_primitive_triangle() { kind_ = k_ct_node_kind_quadrangle; }
};

class ct_node_primitive_quadrangle final : public ct_node_primitive {
public:
    static ct_node_primitive_quadrangle* create(const ct_quadrangle& q, s32 user, u32 category,
                                                u32 flags);
    static result attach(ct_node_primitive_quadrangle* node, const ct_quadrangle& q, s32 user,
                         u32 category, u32 flags);
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    ct_node_primitive_quadrangle() { kind_ = k_ct_node_kind_quadrangle; }
};

// ---- creation ----

void ct_create_primitive_sphere(u32* out, const ct_sphere& sphere, s32 user, u32 category);
void ct_create_primitive_capsule(u32* out, const ct_capsule& capsule, s32 user, u32 category);
void ct_create_primitive_aabox(u32* out, const ct_aabox& box, s32 user, u32 category);
void ct_create_primitive_orbox(u32* out, const ct_orbox& box, s32 user, u32 category);
void ct_create_primitive_triangle(u32* out, const ct_triangle& t, s32 user, u32 category,
                                  u32 flags);
void ct_create_primitive_quadrangle(u32* out, const ct_quadrangle& q, s32 user, u32 category,
                                    u32 flags);

}  // namespace vmk
