// Texture read-back and in-place index-buffer updates, both through command
// packets of the calling thread's render context.
//
// Read-back: an object owns F + 1 CPU-readable copy textures (F the device's
// maximum frame latency, 3 unless the device says otherwise; at most 16
// copies) used round robin. A request records a GPU copy of the texture into
// the next copy and joins the frame's batch (one of 8, at most 16 requests
// each); the frame hand-off closes the batch, and the render side maps and
// copies it into the object's CPU buffer on the (F + 1)-th render frame after
// that. Until the first copy arrives `lock` answers null. A request that
// finds the frame's batch full, or every batch still waiting, records no copy
// and takes no reference: the object keeps its last data.
//
// Index updates: the new indices are staged in a scratch image of the whole
// buffer, and the render side writes the updated range to the GPU buffer
// (under the buffer's map lock) and to the render core's CPU copy of the
// buffer's indices, which the paths that convert indices read. Only the
// range is written, so the other indices keep their content. An update
// whose range passes the buffer records nothing.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/fixed_containers.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/packets.h"

namespace vmk {

inline constexpr u32 k_readback_copies_max = 16;
inline constexpr u32 k_readback_batches = 8;

struct alignas(16) cgs_texture_readback {
    u32 references = 1;
    u32 width_ = 0;
    u32 height_ = 0;
    u32 format = 0;
    u32 bytes_per_pixel = 0;
    u32 lock_count = 0;
    u8* data = nullptr;
    u32 row_pitch = 0;
    u8* buffer = nullptr;
    u32 next_copy = 0;
    t_fixed_vector<u32, k_readback_copies_max> copies;  // 1-based texture handles

    // True when the request joined the frame's batch.
    bool request(s32 texture_id);
    u8* lock();
    void unlock();
    u8* pixel(u32 x, u32 y) const { return data + u64{y} * row_pitch + u64{x} * bytes_per_pixel; }
    u32 width() const { return width_; }
    u32 height() const { return height_; }
};

cgs_texture_readback* gs_readback_create(s32 texture_id);
// 0, or the failure of the texture's description look-up (k_fail) or of
// making the copies and the buffer.
result gs_readback_init(cgs_texture_readback* object, s32 texture_id);
u32 gs_readback_release(cgs_texture_readback* object);
u32 gs_readback_addref(u32* references);

// Frame hooks: the main thread's hand-off, the render side's frame, teardown.
void gs_readback_close_frame();
void gs_readback_collect(cgs_draw_state& ds);
void gs_readback_drain();
// Copies read back into objects since start-up.
u64 gs_readback_completed();

struct cpacket_cmd_copy_texture : cpacket_cmd {
    u32 destination = 0;  // 1-based handle
    u32 source = 0;       // texture id + 1
    void execute(cgs_draw_state& ds) override;
};

// ---- index-buffer updates

cgs_buffer* gs_create_updatable_index_buffer(u32 count);
// Reserves the whole staged image and leaves it open: the caller fills it
// and commits with gs_commit_index_update. Null without a context, scratch
// or room in the context's staged list.
u16* gs_lock_indices(cgs_buffer* buffer);
// Commits the open image of `buffer` as a whole update; nothing without one.
void gs_commit_index_update(cgs_buffer* buffer);
// `count` indices (the whole buffer when 0) written at `first`; with a
// non-zero base every index but 0xFFFF gets base added. False (nothing
// recorded) when the range passes the buffer or nothing could be staged.
bool gs_update_indices(cgs_buffer* buffer, const u16* indices, u32 count, u32 first);
bool gs_update_indices_offset(cgs_buffer* buffer, const u16* indices, u32 count, u32 first,
                              u16 base);
// Queues the buffer for release on the render side (list kind 3).
void gs_release_buffer_deferred(cgs_buffer* buffer);
// The render core's CPU copy of a buffer's indices (render side), or null.
const u16* gs_index_copy(const cgs_buffer* buffer);
// Frees the buffer's CPU copy (render side; its last reference goes).
void gs_index_copy_forget(const cgs_buffer* buffer);
// Frees every CPU copy (teardown, render side idle).
void gs_index_copies_release();

struct cpacket_cmd_ib_update : cpacket_cmd {
    cgs_buffer* buffer = nullptr;
    u32 offset = 0;  // the staged image from the arena base
    u32 first = 0;   // the updated range, in indices
    u32 count = 0;
    void execute(cgs_draw_state& ds) override;
};

}  // namespace vmk
