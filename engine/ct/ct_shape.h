// Collision shapes, hit records and contact lists.
//
// A shape is one primitive (triangle, quadrangle, axis-aligned box, oriented
// box, sphere, capsule) in one 128-byte record. The record's first
// word points to the constant table of its class's 16 operations, so records
// are trivially copyable: game code keeps them in flat arrays, contact lists
// copy them with memcpy, and an axis-aligned box turns into an oriented box by
// rewriting that word. Records are built by the classes' init functions and
// moved by their transforms; they own nothing.
#pragma once

#include <cstring>
#include <type_traits>

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/ct/ct_kernels.h"
#include "engine/ct/ct_records.h"

namespace vmk {

// A ray or segment: the capsule rows {start; unit direction; end with the
// length in w} with the radius ignored.
struct ct_ray : ct_capsule {};

// Shape kinds, the low 4 bits of a shape's flags word.
inline constexpr u32 k_ct_kind_triangle = 1;
inline constexpr u32 k_ct_kind_quadrangle = 2;
inline constexpr u32 k_ct_kind_aabox = 3;
inline constexpr u32 k_ct_kind_orbox = 4;
inline constexpr u32 k_ct_kind_sphere = 5;
inline constexpr u32 k_ct_kind_capsule = 6;

inline constexpr u32 k_ct_hit_contact = 0x80000000u;   // a contact was found
inline constexpr u32 k_ct_hit_touching = 0x40000000u;  // the volume touched at its start
inline constexpr u32 k_ct_hit_moving = 0x01000000u;    // the element has a placement matrix
inline constexpr u32 k_ct_hit_moved = 0x00040000u;     // ... which moved in the last update
inline constexpr float k_ct_push_out = 0x1p-16f;       // sphere results clear the surface by this

inline u32 ct_lane_bits(float f) {
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float ct_bits_lane(u32 u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A query's answer, four rows: {flags, shape kind, user word, contact index};
// {contact point; node handle}; {unit normal away from the shape; element
// index}; {result; its distance}.
struct alignas(16) ct_hit {
    u32 flags;
    u32 kind;
    u32 user;
    u32 contact_index;
    vec4 point;
    vec4 normal;
    vec4 result;

    u32 node_handle() const { return ct_lane_bits(point.w); }
    void set_node_handle(u32 h) { point.w = ct_bits_lane(h); }
    u32 element_index() const { return ct_lane_bits(normal.w); }
    void set_element_index(u32 i) { normal.w = ct_bits_lane(i); }
    // Every field 0 but the result's distance, FLT_MAX.
    void clear() {
        *this = ct_hit{};
        result.w = ct_bits_lane(0x7f7fffffu);
    }
};
static_assert(sizeof(ct_hit) == 64 && std::is_trivially_copyable_v<ct_hit>);

struct ct_shape;
struct ct_contact_list;

// The 16 operations of a shape class, in slot order.
struct ct_shape_class {
    bool (*overlap_quadrangle)(const ct_shape&, const ct_quadrangle&);
    bool (*overlap_triangle)(const ct_shape&, const ct_triangle&);
    bool (*overlap_capsule)(const ct_shape&, const ct_capsule&);
    bool (*overlap_ray)(const ct_shape&, const ct_ray&);
    bool (*overlap_orbox)(const ct_shape&, const ct_orbox&);
    bool (*overlap_aabox)(const ct_shape&, const ct_aabox&);
    bool (*overlap_sphere)(const ct_shape&, const ct_sphere&);
    bool (*test_sphere)(const ct_shape&, const ct_sphere&);
    bool (*test_sweep)(const ct_shape&, const ct_sweep&);
    bool (*test_ray)(const ct_shape&, const ct_ray&);
    bool (*nearest_sphere)(const ct_shape&, ct_hit&, const ct_sphere&);
    bool (*nearest_sweep)(const ct_shape&, ct_hit&, const ct_sweep&);
    bool (*nearest_ray)(const ct_shape&, ct_hit&, const ct_ray&);
    void (*transform)(ct_shape&, const mat4&);
    void (*transform_scaled)(ct_shape&, const mat4&);
    // Resets the record to no class; bit 0 / bit 2 of the flags name the
    // delete a heap-held shape goes back through.
    void (*destroy)(ct_shape&, u32 flags);
};

// The query filter of the `_cb` collects: accept(candidate, matrix in force).
class ct_filter {
public:
    virtual ~ct_filter() = default;
    virtual bool accept(const ct_shape& shape, const mat4* matrix) = 0;
};

// The 128-byte shape record.
struct alignas(16) ct_shape {
    const ct_shape_class* cls;
    u32 flags;     // kind 0-3, element index 4-21, group 22-27, builder's bits 28-31
    u32 category;  // categories of this element
    vec4 centre;   // bounds centre, w = bounding radius
    vec4 half;     // bounds half extents, w = owner handle (raw bits)
    vec4 data[5];  // kind data; the last four bytes are the user word

    u32 kind() const { return flags & 0xFu; }
    u32 element() const { return (flags >> 4) & 0x3FFFFu; }
    u32 group() const { return (flags >> 22) & 0x3Fu; }
    u32 owner() const { return ct_lane_bits(half.w); }
    void set_owner(u32 h) { half.w = ct_bits_lane(h); }
    u32 user() const { return ct_lane_bits(data[4].w); }
    void set_user(u32 u) { data[4].w = ct_bits_lane(u); }

    // The exact tests of the class.
    bool overlap(const ct_quadrangle& v) const { return cls->overlap_quadrangle(*this, v); }
    bool overlap(const ct_triangle& v) const { return cls->overlap_triangle(*this, v); }
    bool overlap(const ct_capsule& v) const { return cls->overlap_capsule(*this, v); }
    bool overlap(const ct_ray& v) const { return cls->overlap_ray(*this, v); }
    bool overlap(const ct_orbox& v) const { return cls->overlap_orbox(*this, v); }
    bool overlap(const ct_aabox& v) const { return cls->overlap_aabox(*this, v); }
    bool overlap(const ct_sphere& v) const { return cls->overlap_sphere(*this, v); }
    bool test(const ct_sphere& v) const { return cls->test_sphere(*this, v); }
    bool test(const ct_sweep& v) const { return cls->test_sweep(*this, v); }
    bool test(const ct_ray& v) const { return cls->test_ray(*this, v); }
    bool nearest(ct_hit& hit, const ct_sphere& v) const {
        return cls->nearest_sphere(*this, hit, v);
    }
    bool nearest(ct_hit& hit, const ct_sweep& v) const { return cls->nearest_sweep(*this, hit, v); }
    bool nearest(ct_hit& hit, const ct_ray& v) const { return cls->nearest_ray(*this, hit, v); }
    void transform(const mat4& m) { cls->transform(*this, m); }
    void transform_scaled(const mat4& m) { cls->transform_scaled(*this, m); }

    // Per-element steps, cheapest link first: category, box pre-test, exact
    // test, filter, then push or answer. The gathering steps return 1 when
    // the shape was not taken, else the push's result (0 or k_fail).
    template <class V>
    s32 collect_bounds(ct_contact_list& list, const V& volume, u32 cat) const;
    template <class V>
    s32 collect_filtered_bounds(ct_contact_list& list, ct_filter& filter, const V& volume,
                                u32 cat) const;
    template <class V>
    s32 collect(ct_contact_list& list, const V& volume, u32 cat) const;
    template <class V>
    s32 collect_filtered(ct_contact_list& list, ct_filter& filter, const V& volume, u32 cat) const;
    template <class V>
    bool overlap_step(const V& volume, u32 cat) const;
    // Test and nearest steps of the sphere, sweep and ray queries; the nearest
    // steps clear the hit first.
    template <class V>
    bool test_step(const V& volume, u32 cat) const;
    template <class V>
    bool nearest_step(ct_hit& hit, const V& volume, u32 cat) const;
};
static_assert(sizeof(ct_shape) == 128 && std::is_trivially_copyable_v<ct_shape>);

// The box pre-tests of a query against a box {centre; half extents}.
inline bool ct_box_pretest(const ct_aabox& box, const ct_quadrangle& v) {
    return ct_overlap_aabox_quadrangle(box, v) != 0;
}
inline bool ct_box_pretest(const ct_aabox& box, const ct_triangle& v) {
    return ct_overlap_aabox_triangle(box, v) != 0;
}
inline bool ct_box_pretest(const ct_aabox& box, const ct_capsule& v) {
    return ct_overlap_aabox_capsule(box, v) != 0;
}
inline bool ct_box_pretest(const ct_aabox& box, const ct_ray& v) {
    return ct_overlap_aabox_segment(v, box) != 0;
}
inline bool ct_box_pretest(const ct_aabox& box, const ct_orbox& v) {
    return ct_overlap_aabox_orbox(box, v) != 0;
}
// |centre difference| <= sum of the half extents on x, y and z.
bool ct_box_pretest(const ct_aabox& box, const ct_aabox& v);
// The sphere centre clamped into the box lies within the radius.
bool ct_box_pretest(const ct_aabox& box, const ct_sphere& v);
inline bool ct_box_pretest(const ct_aabox& box, const ct_sweep& v) {
    return ct_box_pretest(box, static_cast<const ct_capsule&>(v));
}
inline ct_aabox ct_shape_box(const ct_shape& s) { return {s.centre, s.half}; }

// Ends a sweep at `end` (x, y, z): its motion, direction and length follow;
// start and radius stay. A nearest query shortens its sweep so to each hit.
void ct_sweep_shorten(ct_sweep& work, const vec4& end);

// A list of contacts over caller-owned storage. While a collection runs the
// box rows hold the minimum and maximum corners; a finished list holds the
// centre (w = bounding radius) and the half extents (w = category union bits).
struct alignas(16) ct_contact_list {
    ct_shape* contacts = nullptr;
    ct_shape* write = nullptr;
    u32 capacity = 0;
    u32 count = 0;
    u32 category_union = 0;
    s32 result = 0;
    vec4 box_lo;
    vec4 box_hi;
    const mat4* matrix_top = nullptr;
    // The matrix stack of the instances a filtered collect passes through,
    // innermost on top (matrix_top; null outside every instance). The list
    // has room for k_own_matrices of its own; set_matrix_stack lends it other
    // storage. A push onto a full stack fails and ends the collect.
    static constexpr u32 k_own_matrices = 4;
    mat4* matrix_slots = nullptr;  // null: matrix_own
    u32 matrix_capacity = k_own_matrices;
    u32 matrix_depth = 0;
    mat4 matrix_own[k_own_matrices]{};

    ct_contact_list() { reset(); }
    ct_contact_list(ct_shape* storage, u32 slots) : contacts(storage), capacity(slots) { reset(); }

    void reset();
    void finish();
    // Appends a copy of `shape`: 0, or k_fail (nothing changes) when full.
    s32 push(const ct_shape& shape);
    ct_aabox box() const { return {box_lo, box_hi}; }
    // `count` slots at `slots` (kept by the caller) replace the stack; only
    // between collects.
    void set_matrix_stack(mat4* slots, u32 count);
    // Copies m onto the stack: 0, or k_fail (nothing changes) when it is full.
    s32 push_matrix(const mat4& m);
    void pop_matrix();

    bool nearest_ray(ct_hit& hit, const ct_ray& ray, u32 cat) const;
    bool nearest_sphere(ct_hit& hit, const ct_sphere& sphere, u32 cat) const;
    bool nearest_sweep(ct_hit& hit, const ct_sweep& sweep, u32 cat) const;
    bool test_ray(const ct_ray& ray, u32 cat) const;
    bool test_sphere(const ct_sphere& sphere, u32 cat) const;
    bool test_sweep(const ct_sweep& sweep, u32 cat) const;
    template <class V>
    bool overlap(const V& volume, u32 cat) const;
    // Copies the contacts that pass category and box (and, for collect, the
    // contact's overlap test) into `dest`, reset first and finished after;
    // stops at the first full push. Returns dest's count.
    template <class V>
    u32 collect_bounds(ct_contact_list& dest, const V& volume, u32 cat) const;
    template <class V>
    u32 collect(ct_contact_list& dest, const V& volume, u32 cat) const;
};

// The matrix that places element `element` of the node named by `handle`
// (the node's get_element_matrix); null for a stale handle or a still node.
const mat4* ct_element_matrix_by_handle(u32 handle, u32 element);

// Shape classes. init builds a record in place.
struct ct_shape_sphere {
    static const ct_shape_class k_class;
    static void init(ct_shape& s, const ct_sphere& sphere, u32 user, u32 category);
};
struct ct_shape_aabox {
    static const ct_shape_class k_class;
    static void init(ct_shape& s, const ct_aabox& box, u32 user, u32 category);
};
struct ct_shape_orbox {
    static const ct_shape_class k_class;
    static void init(ct_shape& s, const ct_orbox& box, u32 user, u32 category);
};
struct ct_shape_capsule {
    static const ct_shape_class k_class;
    // The record keeps B = A + L u with |u| = 1; L = 0 makes a sphere at A.
    static void init(ct_shape& s, const ct_capsule& capsule, u32 user, u32 category);
};
struct ct_shape_triangle {
    static const ct_shape_class k_class;
    static void init(ct_shape& s, const ct_triangle& t, u32 user, u32 category, u32 flags);
};
struct ct_shape_quadrangle {
    static const ct_shape_class k_class;
    static void init(ct_shape& s, const ct_quadrangle& q, u32 user, u32 category, u32 flags);
};

// ---- step templates ----

template <class V>
s32 ct_shape::collect_bounds(ct_contact_list& list, const V& volume, u32 cat) const {
    if ((category & cat) == 0 || !ct_box_pretest(ct_shape_box(*this), volume)) return 1;
    return list.push(*this);
}
template <class V>
s32 ct_shape::collect_filtered_bounds(ct_contact_list& list, ct_filter& filter, const V& volume,
                                      u32 cat) const {
    if ((category & cat) == 0 || !ct_box_pretest(ct_shape_box(*this), volume)) return 1;
    if (!filter.accept(*this, list.matrix_top)) return 1;
    return list.push(*this);
}
template <class V>
s32 ct_shape::collect(ct_contact_list& list, const V& volume, u32 cat) const {
    if ((category & cat) == 0 || !ct_box_pretest(ct_shape_box(*this), volume) || !overlap(volume))
        return 1;
    return list.push(*this);
}
template <class V>
s32 ct_shape::collect_filtered(ct_contact_list& list, ct_filter& filter, const V& volume,
                               u32 cat) const {
    if ((category & cat) == 0 || !ct_box_pretest(ct_shape_box(*this), volume) || !overlap(volume))
        return 1;
    if (!filter.accept(*this, list.matrix_top)) return 1;
    return list.push(*this);
}
template <class V>
bool ct_shape::overlap_step(const V& volume, u32 cat) const {
    return (category & cat) != 0 && ct_box_pretest(ct_shape_box(*this), volume) && overlap(volume);
}
template <class V>
bool ct_shape::test_step(const V& volume, u32 cat) const {
    return (category & cat) != 0 && ct_box_pretest(ct_shape_box(*this), volume) && test(volume);
}
template <class V>
bool ct_shape::nearest_step(ct_hit& hit, const V& volume, u32 cat) const {
    hit.clear();
    return (category & cat) != 0 && ct_box_pretest(ct_shape_box(*this), volume) &&
           nearest(hit, volume);
}

template <class V>
bool ct_contact_list::overlap(const V& volume, u32 cat) const {
    if ((category_union & cat) == 0 || !ct_box_pretest(box(), volume)) return false;
    for (u32 i = 0; i < count; ++i) {
        if ((contacts[i].category & cat) != 0 && contacts[i].overlap(volume)) return true;
    }
    return false;
}
template <class V>
u32 ct_contact_list::collect_bounds(ct_contact_list& dest, const V& volume, u32 cat) const {
    dest.reset();
    for (u32 i = 0; i < count; ++i) {
        if (contacts[i].collect_bounds(dest, volume, cat) == k_fail) break;
    }
    dest.finish();
    return dest.count;
}
template <class V>
u32 ct_contact_list::collect(ct_contact_list& dest, const V& volume, u32 cat) const {
    dest.reset();
    for (u32 i = 0; i < count; ++i) {
        if (contacts[i].collect(dest, volume, cat) == k_fail) break;
    }
    dest.finish();
    return dest.count;
}

}  // namespace vmk
