// Instance nodes: one child node (a GCT tree, a primitive, a group, another
// instance) placed in the world by a child-to-world matrix, so that one model
// stands in many places while its data exists once.
//
// Contract:
// - The instance never tests geometry. Every query is carried into the
//   child's space on the stack, handed to the child's `_excl` operation of the
//   same family (an axis-aligned box becomes an oriented box), and what comes
//   back is carried to world space and stamped with the instance's handle:
//   hits by hit_to_world, contacts and shapes by the shape's transform.
// - The plain and dynamic instances take a rigid matrix (rows 0-2
//   orthonormal) and invert it by transposition; the scaled instance takes
//   any affine matrix with a uniform scale s. It multiplies query radii and
//   box sizes by k = 1/s on the way in and hit distances by s on the way out,
//   so every distance the caller sees is in world units.
// - Filtered collects push the instance's matrix on the contact list's matrix
//   stack for the filter to see; a list whose stack is full ends the collect
//   with k_fail before the child is asked.
// - The matrix of a plain or scaled instance is fixed at attach. The dynamic
//   instance moves through update / update_pose and keeps a motion record;
//   those run only while no query reaches the node (the world's readers are
//   out). Queries only read the node, so any number of threads may query it,
//   each with its own hit record and contact list.
// - The instance holds one reference on its child, given back when the
//   instance is destroyed.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/ct/ct_node.h"

namespace vmk {

inline constexpr s32 k_ct_node_kind_instance = 0x10000;
inline constexpr s32 k_ct_node_kind_scaled_instance = 0x20010;
inline constexpr s32 k_ct_node_kind_dynamic_instance = 0x40000;

class ct_node_instance : public ct_node {
public:
#define VMK_CT_TAIL override
    VMK_CT_NODE_QUERIES
    VMK_CT_NODE_COLLECTS
#undef VMK_CT_TAIL
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }

    // A new instance of the node named `child` with one reference, or null
    // when the handle names no live node or memory runs out.
    static ct_node_instance* create(const u32& child, const mat4& matrix);
    // k_ok, or k_fail with nothing changed when `child` names no live node.
    static result attach(ct_node_instance* node, const u32& child, const mat4& matrix);
    // Moves a hit the child wrote into world space and stamps it.
    void hit_to_world(ct_hit& hit) const;

    const mat4& matrix() const { return matrix_; }
    const mat4& inverse() const { return inverse_; }
    ct_node* child() const { return child_; }

    // Construction only; create builds the node in collision memory, and
    // destroy (through the last release) runs the destructor.
    ct_node_instance() = default;
    ~ct_node_instance();

protected:
    // Steps shared by the attach of every instance class; `kind_bits` is ORed
    // into the child's kind code.
    result attach_child(const u32& child, const mat4& matrix, s32 kind_bits);
    // The node box around the child's box as the matrix places it.
    void place_bounds();
    template <class V>
    bool nearest_through(ct_hit& h, const V& v, u64 excl, u32 cat);
    template <class V, class Call>
    s32 collect_through(ct_contact_list& l, const V& v, bool filtered, Call&& call);

    mat4 matrix_ = mat4::identity();
    mat4 inverse_ = mat4::identity();
    ct_node* child_ = nullptr;
    u64 exclude_ = 0;
    bool scaled_ = false;  // the scaled instance's conversions
};

class ct_node_scaled_instance final : public ct_node_instance {
public:
    static ct_node_scaled_instance* create(const u32& child, const mat4& matrix);
    static result attach(ct_node_scaled_instance* node, const u32& child, const mat4& matrix);
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    ct_node_scaled_instance() { scaled_ = true; }
};

class ct_node_dynamic_instance final : public ct_node_instance {
public:
    static ct_node_dynamic_instance* create(const u32& child, const mat4& matrix);
    static result attach(ct_node_dynamic_instance* node, const u32& child, const mat4& matrix);
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
    ct_node_dynamic_instance();

    // The motion record, whatever the index.
    const mat4* get_element_matrix(u32 element) override;
    const mat4* get_matrix(u32 index) override;

    // Moves to `matrix`: 1 when every float is within 2^-16 of the current
    // one (no move; velocities cleared), else 0 with the velocities of the
    // change times `inverse_step` and the moved bit set. `tag` lands in bit 8
    // of the record's flags.
    s32 update(const mat4& matrix, float inverse_step, bool tag);
    // The same from a position and a unit quaternion, kept as passed.
    s32 update_pose(const vec4& position, const vec4& rotation, float inverse_step, bool tag);
    // Sets the velocities; a non-zero one marks the node moving.
    s32 set_velocity(const vec4& linear, const vec4& angular);
    s32 clear_motion();
    const ct_motion& motion() const { return motion_; }

private:
    void record_pose(const vec4& position, const vec4& rotation, float inverse_step, bool tag);
    void still(bool tag);

    ct_motion motion_{};
};

// The matrix of a position and a rotation quaternion (x, y, z, w).
mat4 ct_pose_matrix(const vec4& position, const vec4& rotation);

// Creation entries: *out = the new node's handle, or 0.
void ct_create_instance(u32* out, const u32& child, const mat4& matrix);
void ct_create_instance_pose(u32* out, const u32& child, const vec4& position,
                             const vec4& rotation);
void ct_create_dynamic_instance(u32* out, const u32& child, const mat4& matrix);
void ct_create_dynamic_instance_pose(u32* out, const u32& child, const vec4& position,
                                     const vec4& rotation);
void ct_create_scaled_instance(u32* out, const u32& child, const mat4& matrix);

}  // namespace vmk
