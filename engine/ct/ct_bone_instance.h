// Bone instances: a GCT node placed by one rigid transform per element group,
// so that a body split into groups, one per bone, follows a posed skeleton
// while the GCT data stays shared.
//
// Contract:
// - Each group's transform is the group's own matrix from the GCT data times
//   the bone matrix that drives it (bone i for group i, or the group-to-bone
//   map's entry). Data without groups is placed by one bone matrix (single
//   transform mode, one group).
// - The caller gives the number of bone matrices it passes; a group naming a
//   bone at or past that number makes creation, set_matrices and update fail
//   with k_fail, nothing changed. Bone matrices must be rigid.
// - A query visits the groups in index order whose exclude bit is clear and
//   whose category and box it meets, moves its volume into the group's space
//   and asks the child about that group alone (every other exclude bit set).
//   Results come back through the same group's transform.
// - set_matrices and the dynamic update rewrite the transforms and boxes
//   without a lock: the owner runs them while no query reaches the node.
//   Queries only read, so any number of threads may query at once.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/ct/ct_node.h"

namespace vmk {

class ct_node_gct;

inline constexpr s32 k_ct_node_kind_bone_instance = 0x80010;
inline constexpr s32 k_ct_node_kind_dynamic_bone_instance = 0xC0010;

// Group space to world and back.
struct alignas(16) ct_group_transform {
    mat4 forward;
    mat4 inverse;
};

// A group's world box and the categories of its elements.
struct alignas(16) ct_group_box {
    ct_aabox box;
    u32 category;
};

class ct_node_bone_instance : public ct_node {
public:
#define VMK_CT_TAIL override
    VMK_CT_NODE_QUERIES
    VMK_CT_NODE_COLLECTS
#undef VMK_CT_TAIL
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }

    // A new node over the GCT node `child` with one reference, or null when
    // the handle names no live GCT node, a group names a bone at or past
    // bone_count, or memory runs out.
    static ct_node_bone_instance* create(const u32& child, const mat4* bones, u32 bone_count,
                                         const u8* map);
    // set_matrices' 0 or 1, or k_fail.
    static result attach(ct_node_bone_instance* node, const u32& child, const mat4* bones,
                         u32 bone_count, const u8* map);
    // Rebuilds every transform, group box and the node box: 0 per group, 1 in
    // single transform mode, k_fail (nothing changed) for a bone index at or
    // past bone_count.
    result set_matrices(const mat4* bones, u32 bone_count, const u8* map);

    u32 group_count() const { return groups_; }
    const ct_group_transform& transform(u32 group) const { return transforms_[group]; }
    const ct_group_box& group_box(u32 group) const { return boxes_[group]; }

    ct_node_bone_instance() { kind_ = k_ct_node_kind_bone_instance; }
    ~ct_node_bone_instance();

protected:
    // The group of an element, or groups_ when the element or its group is
    // out of range.
    u32 group_of(u32 element) const;
    void hit_to_world(ct_hit& hit, u32 group) const;
    template <class V, class Visit>
    bool each_group(const V& v, u64 excl, u32 cat, Visit&& visit) const;
    template <class V>
    bool nearest_sphere_in(ct_hit& h, const V& v, u64 excl, u32 cat);
    template <class V, class Shorten>
    bool nearest_along(ct_hit& h, const V& v, u64 excl, u32 cat, Shorten shorten);
    template <class V, class Call>
    s32 collect_groups(ct_contact_list& l, const V& v, u64 excl, u32 cat, bool filtered,
                       Call&& call);

    ct_node_gct* child_ = nullptr;
    u32 groups_ = 0;
    u64 exclude_ = 0;
    const ct_node_gct* source_ = nullptr;  // the child when its data has groups
    ct_group_transform* transforms_ = nullptr;
    ct_group_box* boxes_ = nullptr;  // behind the transforms in one block
};

class ct_node_dynamic_bone_instance final : public ct_node_bone_instance {
public:
    static ct_node_dynamic_bone_instance* create(const u32& child, const mat4* bones,
                                                 u32 bone_count, const u8* map);
    static result attach(ct_node_dynamic_bone_instance* node, const u32& child, const mat4* bones,
                         u32 bone_count, const u8* map);
    ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }

    // The motion record of the element's group, or of group `index`; null out
    // of range.
    const mat4* get_element_matrix(u32 element) override;
    const mat4* get_matrix(u32 index) override;

    // Moves to new bone matrices: 1 when no group moved, 0 when one did (its
    // velocities times `rate`), k_fail (nothing changed) as set_matrices.
    s32 update(const mat4* bones, u32 bone_count, float rate, const u8* map, bool tag);
    s32 clear_motion();
    const ct_motion& motion(u32 group) const { return states_[group]; }

    ct_node_dynamic_bone_instance();
    ~ct_node_dynamic_bone_instance();

private:
    ct_motion* states_ = nullptr;
};

// Creation entries: *out = the new node's handle, or 0.
void ct_create_bone_instance(u32* out, const u32& child, const mat4* bones, u32 bone_count,
                             const u8* map);
void ct_create_dynamic_bone_instance(u32* out, const u32& child, const mat4* bones, u32 bone_count,
                                     const u8* map);

}  // namespace vmk
