// GPU buffer objects, the per-draw-state constant-buffer pools and the
// dynamic geometry rings.
//
// Buffer objects: game and engine code hold GPU buffers through three small
// reference-counted objects, each embedding the device buffer record that
// owns the ID3D11Buffer and its views:
// - `cgs_buffer`: vertex, index and staging buffers with an element layout
//   (a vertex format word; 16-bit index buffers are its index form);
// - `cgs_constant_buffer`: constant and other plain buffers by byte size;
// - `cgs_rw_buffer`: buffers with shader-resource and unordered-access views,
//   addressed by a kind code 0x52570000-0x52570006 ("RW" and a number).
//
// Contract:
// - Objects start with one reference. Counts change atomically, from any
//   thread. The release that reaches 0 frees the device objects and then the
//   object through the context's graphics allocator.
// - A release called while the deferred-release ring queues (off the release
//   thread) queues the object and answers 1; the release thread calls it
//   again and it then counts down. Creating an object installs the family's
//   release operations for ring kinds 2-5 and release-list kinds 2 and 3.
// - Sizes are checked: a byte size past 32 bits, or 0, fails the creation.
//
// Pools and rings: a draw state borrows one pool and one ring, both used by
// the one thread that drives its device context; they have no lock of their
// own. The pool serves constant blocks of 1-800 vectors for ids 0-95; a
// request outside that answers null. Ring maps hold the buffer's map lock
// from Map until the caller unmapped and called gs_buffer_unlock.
#pragma once

#include <atomic>

#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/gs/gs_targets.h"

namespace vmk {

struct cgs_system;

inline constexpr u32 k_buffer_kind_staging = 59;
inline constexpr u32 k_buffer_kind_vertex = 0x120;
inline constexpr u32 k_buffer_kind_index = 0x220;
inline constexpr u32 k_rw_kind_base = 0x52570000;
inline constexpr u32 k_rw_flag_typed = 1;
inline constexpr u32 k_rw_flag_indirect = 8;

// The head every buffer object starts with.
struct cgs_buffer_head {
    std::atomic<u32> references{1};
    lock_word lock{0};  // the map lock: writer bit while mapped for writing
    u32 kind = 0;
    u32 byte_size = 0;
    u64 self_link = 0;  // the object's address, a 16-bit update counter above
    cgs_device_buffer* record = nullptr;

    // Advances the counter of updates in the self link.
    void count_update() { self_link += u64{1} << 48; }
};

struct alignas(16) cgs_buffer {
    cgs_buffer_head head;
    u64 format = 0;  // vertex format word, 0 for plain bytes
    u32 count = 0;
    u32 stride = 0;
    cgs_device_buffer gpu;
    void* pointer = nullptr;
    s32 minus_one = -1;
    u32 zero = 0;
    void* companion = nullptr;  // index-side object attached by model code
};

struct alignas(16) cgs_constant_buffer {
    cgs_buffer_head head;
    cgs_device_buffer gpu;
    u32 zero = 0;
    u32 flags = 0;
};

struct alignas(16) cgs_rw_buffer {
    cgs_buffer_head head;
    u32 count = 0;
    u32 element_size = 0;
    u32 creation_flags = 0;
    s32 minus_one = -1;
    cgs_device_buffer gpu;
};

// ---- buffers ----

// `format` a vertex format word (stride 1 when 0), `kind` the kind code
// (59: staging, keeping bits 28-31 of `flags`; else flags | kind).
cgs_buffer* gs_buffer_create(u64 format, u32 count, u32 kind, u32 flags, const void* initial);
u32 gs_buffer_add_ref(cgs_buffer* buffer);
// The new count, or 1 when the release was queued.
u32 gs_buffer_release(cgs_buffer* buffer);
// A buffer of `count` 16-bit indices.
cgs_buffer* gs_index_buffer_create(u32 count, u32 kind, u32 flags, const void* initial);
u32 gs_index_buffer_add_ref(cgs_buffer* buffer);
u32 gs_index_buffer_release(cgs_buffer* buffer);

cgs_constant_buffer* gs_constant_buffer_create(u32 byte_size, u32 kind, u32 flags,
                                               const void* initial);
u32 gs_constant_buffer_add_ref(cgs_constant_buffer* buffer);
u32 gs_constant_buffer_release(cgs_constant_buffer* buffer);

// Typed (flag bit 0): `size_or_format` is one of the listed format codes and
// the kind 0, 4, 5 or 6; otherwise it is the element size. E_FAIL for any
// other kind or format, or a byte size past 32 bits.
platform::gpu::HRESULT gs_rw_buffer_init(cgs_rw_buffer* buffer, u32 count, u32 size_or_format,
                                         u32 kind, u32 creation_flags, const void* initial);
cgs_rw_buffer* gs_rw_buffer_create(u32 count, u32 size_or_format, u32 kind, u32 creation_flags,
                                   const void* initial);
u32 gs_rw_buffer_add_ref(cgs_rw_buffer* buffer);
u32 gs_rw_buffer_release(cgs_rw_buffer* buffer);
// Element size of a typed read-write format code, 0 when it is not listed.
u32 gs_rw_typed_element_size(u32 format);

// Installs the release operations of the three families (idempotent).
void gs_buffer_release_install();

// Releases the map lock a successful ring map left held (after Unmap).
inline void gs_buffer_unlock(cgs_buffer_head& head) { rw_unlock_exclusive(head.lock); }

// ---- constant-buffer pools ----

inline constexpr u32 k_cbuffer_ids = 96;
inline constexpr u32 k_cbuffer_classes = 32;
inline constexpr u32 k_cbuffer_region_slots = k_cbuffer_ids * k_cbuffer_classes;
inline constexpr u32 k_cbuffer_pool_slots = 3 * k_cbuffer_region_slots;
inline constexpr u32 k_cbuffer_max_vectors = 800;

// The slot index within a pool and the buffer size in vectors of a request;
// false for an id above 95 or a size outside 1-800 vectors.
bool gs_cbuffer_slot(u32 id, u32 vectors, u32& slot, u32& rounded);

struct alignas(16) cgs_cbuffer_pool {
    u64 link = 0;
    u32 created = 0;
    cgs_constant_buffer* slots[k_cbuffer_pool_slots] = {};

    // The buffer of (id, size class), made on first use; null for a request
    // out of range or a failed creation (tried again next time).
    cgs_constant_buffer* get(u32 id, u32 vectors);
    void release_all();
};

// Copies `vectors` 16-byte vectors into the pooled buffer of (id, vectors)
// with a discarding map on `context`: that buffer, or null (nothing written)
// when the request is out of range or the buffer cannot be had. A failed Map
// answers the buffer unwritten.
cgs_constant_buffer* gs_constant_buffer_upload(platform::gpu::ID3D11DeviceContext* context,
                                               cgs_cbuffer_pool& pool, u32 id, u32 vectors,
                                               const void* data);

// ---- geometry rings ----

struct alignas(16) cgs_geometry_ring {
    u32 vertex_capacity = 0;
    u32 index_capacity = 0;
    u32 vertex_offset = 0;
    u32 index_offset = 0;
    u32 vertex_stride = 0;
    u32 vertex_count = 0;
    u32 vertex_start = 0;
    u32 index_count = 0;
    u32 index_start = 0;
    u32 vertex_frame = 0;
    u32 index_frame = 0;
    u64 link = 0;  // word 6
    cgs_buffer* vertices = nullptr;
    cgs_buffer* indices = nullptr;
    u8* staging = nullptr;
    u8* staging_middle = nullptr;

    // Capacities rounded up to 64; false when a buffer or the staging area
    // cannot be had (what was made stays for destroy).
    bool create(u32 vertex_bytes, u32 index_bytes, bool with_staging);
    void destroy();
    // A pointer for count x stride bytes at the fill's end (no-overwrite), or
    // at 0 after a discard when the frame changed or the fill is full; null
    // when the request passes the capacity or Map fails.
    void* map_vertices(platform::gpu::ID3D11DeviceContext* context, u32 count, u32 stride);
    void* map_indices(platform::gpu::ID3D11DeviceContext* context, u32 count);
};

// Bring-up: `count` pools and rings (rings of the given sizes, with staging)
// on the context's free lists. False, with what was made left on the lists,
// when memory or a buffer cannot be had.
bool gs_draw_uploads_create(cgs_system& system, u32 count, u32 vertex_bytes, u32 index_bytes);
// Teardown: drains both lists, releasing every buffer and freeing each object.
void gs_draw_uploads_destroy(cgs_system& system);
// A draw state's borrowing: a ring taken has both frames set to the frame
// before, so its first map discards.
cgs_cbuffer_pool* gs_cbuffer_pool_take(cgs_system& system);
void gs_cbuffer_pool_return(cgs_system& system, cgs_cbuffer_pool* pool);
cgs_geometry_ring* gs_geometry_ring_take(cgs_system& system);
void gs_geometry_ring_return(cgs_system& system, cgs_geometry_ring* ring);

}  // namespace vmk
