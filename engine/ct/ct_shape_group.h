// Nodes over shape records: a shape group owns copies of a handful of shapes
// (the faces of a box, say) and answers as one node; an indirect node stands
// for one shape its creator owns and may move in place.
//
// Contract:
// - Elements are visited in array order. A nearest query keeps the strictly
//   nearer hit (ties name the lower element) and shortens its ray or sweep to
//   each new best; a collect returns the last element's 0 or 1, or stops at
//   the first failed push with k_fail.
// - The group tests its category union and box before any element; the
//   indirect node leaves both to the shape's own steps, so a shape moved in
//   place is found before refresh copies its new box to the node.
// - Element index i sits in bits 4-21 of a group element's flags word and in
//   the element index of hits; the indirect node's only element is 0.
// - Both are immutable after creation (the indirect node's shape changes only
//   by its creator, while no query reads it), so any number of threads may
//   query them, each with its own hit record and contact list.
#pragma once

#include "engine/core/types.h"
#include "engine/ct/ct_node.h"

namespace vmk {

inline constexpr s32 k_ct_node_kind_shape_group = 17;
inline constexpr s32 k_ct_node_kind_shape_indirect = 18;

// The queries over a run of shape records, shared by both classes.
class ct_node_shapes : public ct_node {
public:
#define VMK_CT_TAIL override
    VMK_CT_NODE_QUERIES
    VMK_CT_NODE_COLLECTS
#undef VMK_CT_TAIL

protected:
    ct_node_shapes() = default;
    ~ct_node_shapes() = default;
    bool enter(u32 cat) const { return !test_node_ || (category_ & cat) != 0; }
    template <class V>
    bool enter(const V& v, u32 cat) const {
        return !test_node_ || ((category_ & cat) != 0 && ct_box_pretest(box_, v));
    }
    static bool skip(const ct_shape& s, u64 excl) { return ((excl >> s.group()) & 1u) != 0; }
    template <class V, class Shorten>
    bool nearest(ct_hit& h, const V& v, u64 excl, u32 cat, Shorten shorten) const;

    ct_shape* elements_ = nullptr;
    bool test_node_ = true;  // the group's own category and box come first
};

class ct_node_shape_group final : public ct_node_shapes {
public:
    // A group of copies of shapes[0..count) with one reference, or null when
    // count is 0 or memory runs out.
    static ct_node_shape_group* create(const ct_shape* shapes, u32 count);
    // k_ok, or k_fail when count is 0 or the element array cannot be had.
    static result attach(ct_node_shape_group* node, const ct_shape* shapes, u32 count);
    // Writes the node's handle into every element; returns the element count.
    s32 set_owner();
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    ct_node_shape_group() { kind_ = k_ct_node_kind_shape_group; }
    ~ct_node_shape_group();
    const ct_shape* elements() const { return elements_; }
};

class ct_node_shape_indirect final : public ct_node_shapes {
public:
    // A node for `shape`, which the caller keeps alive and in place.
    static ct_node_shape_indirect* create(ct_shape* shape);
    void set_owner();
    // Copies the shape's category and box to the node again.
    result refresh();
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    explicit ct_node_shape_indirect(ct_shape* shape);
};

// Creation entries: *out = the new node's handle, or 0.
void ct_create_shape_group(u32* out, const ct_shape* shapes, u32 count);
void ct_create_shape_indirect(u32* out, ct_shape* shape);

}  // namespace vmk
