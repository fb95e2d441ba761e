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
//
// A background set (buffer flag bit 16) is registered under the name of its
// path at once, loading; its file is read through the file layer and the
// set is filled on the file layer's callback thread. It then becomes ready
// (clips and name table in place) or empty (the read or the file failed, or a
// clip could not be built); either way its completions (completion-event
// handles, engine/file/completion_event.h) fire once with the status (1, or
// -1) and the set's address as value b. The read is started outside the set
// lock (the file layer may wait for a callback that takes it). While the read
// is in flight it holds the record alive: a set whose last reference goes
// while loading leaves the registry at once, its read is cancelled, and its
// completion frees it without building anything or firing its completions.
// Loading state is published with release stores: a reader that saw a set
// ready (gs_motion_set_is_ready) may read its clips and names.
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/handle.h"
#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/file/completion_event.h"
#include "engine/gs/gs_motion.h"

namespace vmk {

class cgs_gmt_buffer;

// Set state bits.
inline constexpr u32 k_motion_set_ready = 1u << 0;    // clips and names in place
inline constexpr u32 k_motion_set_loading = 1u << 1;  // a background read is in flight

// Buffer flag: read the file in the background.
inline constexpr u32 k_motion_set_async = 0x10000;

struct cgs_motion_set {
    std::atomic<u32> refs{1};
    u32 motion_count = 0;
    gs_name_table* names = nullptr;  // over the motion names; null until in place
    avl_hook hook{};
    HashedName name;
    // A set made from memory: the array after the record. A background set:
    // an array of its own, null until its load has filled the set.
    gs_anim_clip** clips = nullptr;
    // A background set: the motion buffer being read (one reference), null
    // once the load has ended.
    std::atomic<cgs_gmt_buffer*> pending{nullptr};
    completion_list waiters{};  // a background set's completions
    std::atomic<u32> state{0};
    bool background = false;
    bool registered = false;  // in the name tree
    // Under the set lock: a background read still holds the record (from its
    // start until its completions have fired).
    bool reading = false;
    // A set made from memory: the clip pointers follow the record
    // (motion_count of them).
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
// With k_motion_set_async a set not yet registered is read in the
// background (see above) without a completion: the set comes back loading.
// As gs_motion_set_load, answering 0 with the set in `*out` or 0x80004005
// with `*out` null. With k_motion_set_async, `completion` (0: none) joins a
// set still loading, fires at once with 1 on a set that is settled, or is
// handed to a new background set; without it nothing is fired.
result gs_motion_set_load_into(cgs_motion_set** out, const char* path, u32 buffer_flags,
                               isl_allocator* allocator, handle completion);
// The background registration under `name`: a registered set gains a
// reference (a loading one takes the completion into its list, a settled one
// fires it with 1 after the lock is let go); otherwise a new background set
// is registered (a zero name: not registered, never shared) and its read
// started. 0x80004005 with `*out` null when the read cannot start; its
// completion has then fired with -1.
result gs_motion_set_load_async(cgs_motion_set** out, const HashedName& name, const char* path,
                                u32 buffer_flags, isl_allocator* allocator, handle completion);
// The end of a background read (the motion buffer's callback; `owner` is the
// set): fills the set from the prepared buffer, lets the buffer go and fires
// the completions. The status, -1 when a clip could not be built.
u64 gs_motion_set_loaded(s32 status, cgs_gmt_buffer* buffer, void* owner);

// The registered set of `name` with one more reference, or null.
cgs_motion_set* gs_motion_set_find(const HashedName& name);
u32 gs_motion_set_add_reference(cgs_motion_set* set);
// The remaining count (0 when the set was destroyed or, still loading, left
// to its cancelled read to free).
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
