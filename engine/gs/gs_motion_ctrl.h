// Motion playback on a model instance: the motion binding (which motions a
// model plays, each with the node map that links the model's bones to the
// motion's rows), the controller's blend slots and their clocks, and the
// blend of the slots' samples into local poses and bone matrices.
//
// Controller:
// - A controller owns `slot_count` blend slots. Slot 0 starts as {motion 0,
//   weight 1, speed 1}, every other slot empty {motion -1, weight 0, speed 1}.
// - advance() moves one slot's time by step x speed frames and rewrites state
//   bits 12-15 (see k_motion_*). A looping slot wraps once per step; a slot
//   that does not loop stops at 0 or at the motion's length. Motions carry no
//   loop default and no rate of their own: set_slot without a loop mode plays
//   once, and frames advance at the step's rate.
// - A bone is sampled from its rest pose (the node record's translation and
//   rotation); each rotation or translation channel of its row overwrites the
//   part it animates. A bone the node map does not cover, or whose entry is
//   -1, keeps its rest pose.
// - The blends add weight x translation and weight x rotation of every slot
//   that holds a motion and whose weight is greater than 0 (NaN never is);
//   weights are not normalised and quaternions are summed without sign
//   alignment. The blended rotation is then divided by its length (a sum
//   that cancels to length 0 gives the rest rotation). When no slot
//   contributes, every bone of the call gets its rest translation and
//   rotation.
// - Matrices are composed down the bones in order on a matrix stack, pushing
//   and popping as the instance's bone stack flags say (the node walk of
//   engine/gs/gs_model_matrices.h): every form leaves the caller's stack at
//   the depth and with the top it had. The matrix forms accumulate the pose
//   in the first 32 bytes of each output matrix before overwriting it.
// - Ranges are cut to the bones there are (a first bone at or past the end
//   is an empty range). Masks hold bit i & 31 of word i / 32 for bone i.
//   A slot index at or past the slot count, a motion index past the binding
//   or an empty binding entry all count as an empty slot.
//
// Binding:
// - Reference counted and shared between controllers. Each entry holds one
//   reference to its motion and to its node map; the binding holds one to
//   the model instance. Counts change atomically; the last release (on the
//   graphics owner's side: elsewhere it is queued, ring kind 8, and answers
//   1) releases every entry and the instance and frees the binding.
//
// Threads: one thread at a time uses a controller and its outputs; several
// controllers of one binding may run at once, each on its own matrix stack.
// Status results: 0 success, k_fail (0x80004005) failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

#include "engine/core/matrix_stack.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace vmk {

struct cgs_model_instance;
struct cgs_node_map;
struct cgs_motion_set;
struct gs_anim_values;
struct gs_motion;

// ---------------------------------------------------------------- slots

// Slot state: bit 0 loops; bits 1-11 are the caller's; bits 12-15 are
// rewritten by every advance.
inline constexpr u16 k_motion_loop = 1u << 0;
inline constexpr u16 k_motion_caller_bits = 0x0FFF;
inline constexpr u16 k_motion_will_wrap = 1u << 12;  // looping: the next equal step wraps
inline constexpr u16 k_motion_will_end = 1u << 13;   // not looping: the next equal step ends
inline constexpr u16 k_motion_wrapped = 1u << 14;    // looping: this step wrapped
inline constexpr u16 k_motion_ended = 1u << 15;      // not looping: at the end (or at 0 backward)

struct gs_motion_slot {
    s16 motion = -1;  // index into the binding; -1 empty
    u16 state = 0;
    float time = 0.0f;  // frames
    float weight = 0.0f;
    float speed = 1.0f;
};
static_assert(sizeof(gs_motion_slot) == 16);

// A local pose: translation (x, y, z, w) and rotation quaternion (x, y, z, w).
struct gs_pose {
    vec4 translation;
    vec4 rotation;
};
static_assert(sizeof(gs_pose) == 32);

// ---------------------------------------------------------------- binding

class cgs_motion_binding {
public:
    struct entry {
        gs_motion* motion = nullptr;
        cgs_node_map* map = nullptr;
    };

    // A binding of `motion_count` empty entries on `instance` (one reference
    // taken), or null without memory or without an instance.
    static cgs_motion_binding* create(cgs_model_instance* instance, u32 motion_count);
    // Entries are the set's motions in order; null when the set is not ready.
    static cgs_motion_binding* create_from_set(cgs_model_instance* instance, cgs_motion_set* set);

    // Entry `index` := motion, with the node map for (the instance's bone
    // names, motion). k_fail when the index is past the entries, the entry is
    // not empty, the motion is null or no node map can be made.
    result set_motion(u32 index, gs_motion* motion);
    // Entries first ... of the set's motions (cut at the binding's end).
    result set_motions(u32 first, cgs_motion_set* set);
    // Releases the entry's motion and node map; an index past the end does
    // nothing.
    void clear_motion(u32 index);

    u32 add_reference();
    // The count left; 1 when the release was queued for the owner's side.
    u32 release();

    u32 motion_count() const { return count_; }
    cgs_model_instance* instance() const { return instance_; }
    // The entry, or null past the end.
    const entry* at(u32 index) const { return index < count_ ? &entries()[index] : nullptr; }

private:
    cgs_motion_binding(cgs_model_instance* instance, u32 count);
    ~cgs_motion_binding() = default;
    static void destroy(cgs_motion_binding* binding);
    // The `count_` entries follow the record.
    entry* entries() { return reinterpret_cast<entry*>(this + 1); }
    const entry* entries() const { return reinterpret_cast<const entry*>(this + 1); }

    std::atomic<u32> references_{1};
    u32 count_;
    cgs_model_instance* instance_;
};

// ---------------------------------------------------------------- controller

class cgs_motion_ctrl {
public:
    // Allocated from the graphics system's allocator (aligned to 16) and set
    // up by init(); null when memory or the setup fails.
    static cgs_motion_ctrl* create(cgs_motion_binding* binding, u32 slot_count);
    // The graphics system's allocator, aligned to 16 (the plain form throws
    // std::bad_alloc, the nothrow form answers null).
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p);
    static void operator delete(void* p, const std::nothrow_t&);

    cgs_motion_ctrl() = default;
    virtual ~cgs_motion_ctrl();
    cgs_motion_ctrl(const cgs_motion_ctrl&) = delete;
    cgs_motion_ctrl& operator=(const cgs_motion_ctrl&) = delete;

    // Takes a reference to the binding and allocates the slots: 0 or k_fail
    // (no binding, no slots, no memory).
    result init(cgs_motion_binding* binding, u32 slot_count);

    // motion, time 0 and the loop bit only: mode & 3 non-zero, loop = mode bit
    // 0; else the motion's own loop default. Weight and speed stay.
    void set_slot(s32 motion, u32 mode, u32 slot);
    // The new state word; an empty slot gets state 0 and answers 0.
    u32 advance(float step, u32 slot);

    // ---- blends to matrices (instance null: the binding's); each answers out
    mat4* blend_matrices(cmm_matrix_stack& stack, mat4* out, u32 first, u32 count,
                         const cgs_model_instance* instance = nullptr) const;
    mat4* blend_matrices_masked(cmm_matrix_stack& stack, mat4* out, const u32* mask, u32 first,
                                u32 count, const cgs_model_instance* instance = nullptr) const;
    mat4* blend_matrices_all(cmm_matrix_stack& stack, mat4* out,
                             const cgs_model_instance* instance = nullptr) const;

    // The same on the calling thread's matrix stack (a fresh stack of 256 when
    // the thread has none), into `out` or, given null, the render context's
    // scratch palette (k_scratch_palette matrices: the bones are cut to it;
    // null without a context).
    mat4* blend_matrices(mat4* out, u32 first, u32 count) const;
    mat4* blend_matrices_masked(mat4* out, const u32* mask, u32 first, u32 count) const;
    mat4* blend_matrices_all(mat4* out) const;

    // ---- one slot, unweighted and not normalised: 0, or k_fail for an
    // empty slot (nothing written)
    result sample_pose(gs_pose* out, u32 first, u32 count, u32 slot,
                       const cgs_model_instance* instance = nullptr) const;
    result sample_pose_all(gs_pose* out, u32 slot,
                           const cgs_model_instance* instance = nullptr) const;
    result sample_pose_masked(gs_pose* out, const u32* mask, u32 first, u32 count, u32 slot,
                              const cgs_model_instance* instance = nullptr) const;

    // ---- blends to poses (rotations normalised)
    result blend_pose(gs_pose* out, u32 first, u32 count,
                      const cgs_model_instance* instance = nullptr) const;
    // 1 (nothing written) when no bone of the range is in the mask, else 0.
    result blend_pose_masked(gs_pose* out, const u32* mask, u32 first, u32 count,
                             const cgs_model_instance* instance = nullptr) const;
    result blend_pose_all(gs_pose* out, const cgs_model_instance* instance = nullptr) const;

    // ---- poses to matrices on the binding's instance (rotations as given,
    // unit length expected); without a stack, on a fresh stack of 256
    mat4* pose_matrices(cmm_matrix_stack& stack, mat4* out, u32 first, u32 count,
                        const gs_pose* poses) const;
    mat4* pose_matrices_masked(cmm_matrix_stack& stack, mat4* out, const u32* mask, u32 first,
                               u32 count, const gs_pose* poses) const;
    mat4* pose_matrices_all(cmm_matrix_stack& stack, mat4* out, const gs_pose* poses) const;
    mat4* pose_matrices(mat4* out, u32 first, u32 count, const gs_pose* poses) const;
    mat4* pose_matrices_masked(mat4* out, const u32* mask, u32 first, u32 count,
                               const gs_pose* poses) const;
    mat4* pose_matrices_all(mat4* out, const gs_pose* poses) const;

    // Evaluates the groups of `group_mask` of the bone's row at the slot's
    // time into `record` (gs_anim_evaluate). k_fail for an empty slot
    // (nothing written); for a bone past the node map or without a row, after
    // the record's first 16 bytes were cleared.
    result evaluate_channels(gs_anim_values* record, u32 bone, u32 slot, u32 group_mask) const;

    cgs_motion_binding* binding() const { return binding_; }
    u32 slot_count() const { return slot_count_; }
    // Slot `index`, or null past the end.
    gs_motion_slot* slot(u32 index) { return index < slot_count_ ? &slots_[index] : nullptr; }
    const gs_motion_slot* slot(u32 index) const {
        return index < slot_count_ ? &slots_[index] : nullptr;
    }

private:
    cgs_motion_binding* binding_ = nullptr;
    u32 slot_count_ = 0;
    gs_motion_slot* slots_ = nullptr;
};

// The game's controller: a motion controller that keeps one model instance
// attached (one reference held) until another replaces it or the controller
// is deleted (the destructor attaches null). A replaced instance is released
// through gs_model_release, which hands it to the release ring off the
// graphics owner's side.
class cgs_game_motion_ctrl final : public cgs_motion_ctrl {
public:
    cgs_game_motion_ctrl() = default;
    ~cgs_game_motion_ctrl() override;

    // Releases the attached instance and attaches `resource` (one reference
    // taken): 1 when `resource` is null, else 0.
    u32 attach_resource(cgs_model_instance* resource);
    cgs_model_instance* resource() const { return resource_; }

private:
    cgs_model_instance* resource_ = nullptr;
};

// A game controller over `binding` with `slot_count` slots (the game uses 2),
// nothing attached; null when memory or the setup fails.
cgs_game_motion_ctrl* gs_motion_ctrl_create(cgs_motion_binding* binding, u32 slot_count);

// Destroys and frees `object` when it is not null.
inline void gs_delete_object(cgs_motion_ctrl* object) { delete object; }

// A node driven by one row of a motion: the motion (one reference held by
// the node's owner), the row and the time in frames.
struct gs_node_anim {
    const gs_motion* motion = nullptr;
    u32 row = 0;
    float time = 0.0f;
};

// The node's matrix: the row's rotation and translation (groups 0 and 1)
// evaluated at the node's time and applied to the top of the calling
// thread's matrix stack (the identity when the thread has none) as the node
// walk applies a node (translation first, then rotation); a part the row
// does not animate is left out. The stack is pushed and popped around it, so
// it stands as it stood. A null motion or a row past the motion gives the
// top unchanged.
void gs_node_anim_matrix(const gs_node_anim& node, mat4* out);

}  // namespace vmk
