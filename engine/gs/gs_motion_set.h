// Motion sets: the loaded, shared form of one motion file. A set holds one
// motion (clip) per motion of the prepared GSGT block and a name table over
// the motion names, and is registered by the file's name so that the same
// file made twice gives one set with two references.
//
// Registry: one name tree in the graphics-system context, guarded by its
// motion-buffer lock (an owner lock): finds and reference additions take it
// shared, creation and the last release exclusively. Releases off the
// graphics owner thread go to the deferred-release ring and return 1.
//
// A set made from memory is complete at once: every clip is built before it
// is registered, and a clip that cannot be built drops the set.
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/gs/gs_motion.h"

namespace vmk {

struct cgs_motion_set {
    std::atomic<u32> refs{1};
    u32 motion_count = 0;
    gs_name_table* names = nullptr;  // over the motion names; null until in place
    avl_hook hook{};
    HashedName name;
    gs_anim_clip** clips = nullptr;  // the inline array after the record
    // Reserved for a load in the background: null when none is pending.
    void* pending = nullptr;
    // The clip pointers follow the record (motion_count of them).
};

class isl_allocator;

// A set over the GSGT block of `size` bytes (prepared here when it is not
// yet), with one more reference: an existing set of the block's name, or a
// new one. Null when the block cannot be prepared or a clip cannot be built
// (one refusal line says why). The set keeps copies: the caller keeps the
// block. A block whose name record is all zero is never shared.
cgs_motion_set* gs_motion_set_create(void* block, u64 size);
// The set of a motion file: the registered set of the path's name (one more
// reference), else the file read at once, made into a set and let go.
cgs_motion_set* gs_motion_set_load(const char* path, u32 buffer_flags, isl_allocator* allocator);
// The registered set of `name` with one more reference, or null.
cgs_motion_set* gs_motion_set_find(const HashedName& name);
u32 gs_motion_set_add_reference(cgs_motion_set* set);
// The remaining count (0 when the set was destroyed), or 1 when the release
// was handed to the release thread.
u32 gs_motion_set_release(cgs_motion_set* set);

// Ready: the motion name table is in place. Settled: no load pending.
// Empty: settled without a name table.
bool gs_motion_set_is_ready(const cgs_motion_set* set);
bool gs_motion_set_is_settled(const cgs_motion_set* set);
bool gs_motion_set_is_empty(const cgs_motion_set* set);

// The index of the motion named `name`, or -1.
s32 gs_motion_set_find_motion(const cgs_motion_set* set, const HashedName& name);
// Motion `index` of the set (null past the count).
gs_anim_clip* gs_motion_set_clip(const cgs_motion_set* set, u32 index);

// Bytes of the set record with its clip pointers and its name table.
u64 gs_motion_set_own_size(const cgs_motion_set* set);
// That, plus each clip object and key block and each distinct row name
// table of the clips, counted once.
u64 gs_motion_set_size(const cgs_motion_set* set);

}  // namespace vmk
