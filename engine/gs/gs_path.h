// Keyframe paths: camera moves kept in "CMTP" files, sampled into an eye, a
// target and an up vector.
//
// A file holds a 32-byte header ("CMTP", byte 5 the byte-order flag, the
// version at 8, the path count at 16), one 16-byte entry per path {path word,
// key count n, byte offset of the keys from the file start, flags} and the
// keys: n records of 32 bytes, then, with flag bit 16, n pairs of floats.
// Key layouts by flags (the first that matches):
//   0x4  look-at: eye x, y, z, w; target x, y, z, roll (radians)
//   0x2  position x, y, z, w; distance; rotation x, y, z (w rebuilt >= 0)
//   0x1  position x, y, z, w; distance; 4 bytes unread; rotation as four
//        signed 16-bit values x 2^-14
//   0    position x, y, z, w; rotation x, y, z, w
// A big-endian file (byte 5 non-zero) is swapped in place once and byte 5
// cleared; one whose version is below 0x20000 has every key swapped as eight
// words and its flags cleared (four-float rotations).
//
// Loaded files are `gs_path` resources shared by name (the file stem's
// HashedName) in the graphics system's path cache; an all-zero key is never
// cached. The cache and the path lock (an owner lock of the graphics context)
// guard look-ups (shared) and creation, release and load completion
// (exclusive; recursive for its owner).
//
// Contract:
// - The image is outside input. Before anything is swapped or recorded, the
//   entry table and every path's keys and pairs are checked to lie inside the
//   image and after the entry table; a refused image is left untouched and one
//   refusal line names the check and the file.
// - gs_path_create keeps the caller's memory (it must outlive the resource);
//   a resource that loaded its file owns the file buffer.
// - An asynchronous load holds a reference of its own until its completion
//   has run, so the resource outlives every read in flight. The read is
//   started outside the path lock (the file layer may wait on a completion,
//   which takes it); a resource found meanwhile joins the same waiters. A failed read or
//   parse sets the failed bit: gs_path_is_done answers true either way, and
//   the waiters of the load notifier are completed with the negative result.
// - Sampling takes no lock: callers sample ready resources they hold. A path
//   with no keys samples to a zero pose.
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/handle.h"
#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/file/completion_event.h"

namespace vmk {

class csl_buffer;
class isl_allocator;

inline constexpr u32 k_cmtp_magic = 0x50544D43u;  // "CMTP"
inline constexpr u32 k_cmtp_header_bytes = 32;
inline constexpr u32 k_cmtp_entry_bytes = 16;
inline constexpr u32 k_cmtp_key_bytes = 32;
inline constexpr u32 k_cmtp_pair_bytes = 8;
// Big-endian files below this version hold four-float rotation keys only.
inline constexpr u32 k_cmtp_keyed_version = 0x20000;

// Entry flags.
inline constexpr u32 k_cmtp_quat16 = 0x1;
inline constexpr u32 k_cmtp_quat3 = 0x2;
inline constexpr u32 k_cmtp_look_at = 0x4;
inline constexpr u32 k_cmtp_pairs = 0x10000;

// Resource state bits.
inline constexpr u32 k_gs_path_ready = 1u << 0;
inline constexpr u32 k_gs_path_failed = 1u << 1;

// Load flag: read the file in the background.
inline constexpr u32 k_gs_path_load_async = 0x10000;

// One path of a ready resource: its entry and its keys in the image.
struct gs_path_record {
    const u8* entry = nullptr;
    const u8* keys = nullptr;
    u64 zero = 0;
};
static_assert(sizeof(gs_path_record) == 24);

struct gs_path_pose {
    float eye[4];
    float target[4];
    float up[4];
    float eye_w;
    float pair[2];
};
static_assert(sizeof(gs_path_pose) == 60);

struct alignas(16) gs_path {
    std::atomic<s32> references{1};
    std::atomic<u32> state{0};
    const u8* image = nullptr;
    // N records behind their count (a u64 in front of the first).
    gs_path_record* paths = nullptr;
    std::atomic<csl_buffer*> file{nullptr};
    avl_hook node{};
    HashedName key{};
    completion_list notifier{};
    // 1 from the start of an asynchronous read until its completion took it.
    std::atomic<u32> reading{0};
};
static_assert(offsetof(gs_path, node) == 32);

// The resource of the image `data` (`size` bytes), cached under `key` when it
// is not all zero (a cached one comes back with a reference added). Null when
// the image is shorter than 32 bytes, is refused, or memory runs out. `data`
// is swapped in place when it is big-endian.
gs_path* gs_path_create(void* data, u64 size, const HashedName& key);
// The cached resource of `key` with a reference added, or null.
gs_path* gs_path_find(const HashedName& key);
// Loads the file at `path` (cache key: its stem), reading it with `flags`
// into a buffer from `loader` (null: the engine's allocator). With
// k_gs_path_load_async the read runs in the background and `notifier` (a
// completion event handle, 0: none) is completed with its result, or at once
// with 1 when the resource was found finished. 0 with the resource in `*out`
// (one reference for the caller), or E_FAIL with `*out` null.
result gs_path_load(gs_path** out, const char* path, u32 flags, isl_allocator* loader,
                    handle notifier);
gs_path* gs_path_load_ref(const char* path, u32 flags, isl_allocator* loader);

// The new count, taken with the path lock held shared; the unlocked form
// only increments.
s32 gs_path_add_ref(gs_path* path);
s32 gs_path_add_ref_unlocked(gs_path* path);
// The new count; at 0 the resource leaves the cache and is freed.
s32 gs_path_release(gs_path* path);

bool gs_path_is_ready(const gs_path* path);
bool gs_path_is_done(const gs_path* path);
bool gs_path_is_failed(const gs_path* path);

// The number of paths of a ready resource, and its path `index` (null past
// the count).
u32 gs_path_count(const gs_path* path);
const gs_path_record* gs_path_at(const gs_path* path, u32 index);
u32 gs_path_key_count(const gs_path_record& record);
u32 gs_path_flags(const gs_path_record& record);

// The pose of `record` at key position x (key i at x = i; clamped to the
// keys).
void gs_path_sample(const gs_path_record& record, gs_path_pose* out, float x);

// Checks the image and brings it into native order: 0 when it was swapped, 1
// when it already was native, E_FAIL (nothing changed, one refusal line
// naming `source`, or the block when null) when it is refused.
result gs_path_swap(void* data, u64 size, const char* source);

}  // namespace vmk
