// Deferred release: GPU objects die only when no recorded or submitted frame
// still uses them, and on the thread that owns the graphics work.
//
// Release list (render side): objects released during frame N are appended
// to the current list by any thread; the frame hand-off swaps it to
// submitted; the render side frees the submitted list after it replayed
// frame N. Kind-0 entries (textures by handle) are freed after every other
// kind of the same list. 1,048,576 entries a frame at most: one more stops
// the program with a message.
//
// Release ring (graphics-system context): while the release thread runs,
// release operations called on any other thread queue (kind, object) into a
// ring of 262,144 entries instead of freeing; every present hands the entries
// written since the last hand-over to the release thread as one range, and
// the thread calls each entry's release operation again, now as the owner,
// so it frees at once. More than 262,144 entries written and not yet freed
// stops the program with a message; nothing is ever overwritten.
//
// Threads: gs_queue_release and gs_release_list_append from any thread
// (wait-free: one atomic increment and one store). Hand-over from the present
// path and from flush and stop callers. Start and stop at bring-up and
// teardown, while no other thread queues.
#pragma once

#include "engine/core/types.h"

namespace vmk {

struct cgs_system;

// ---- ring kinds and their release operations ----

enum gs_ring_kind : u32 {
    k_ring_texture_reference = 0,  // payload: texture handle
    k_ring_resource_object = 1,
    k_ring_buffer = 2,
    k_ring_index_buffer = 3,
    k_ring_rw_buffer = 4,
    k_ring_constant_buffer = 5,
    k_ring_motion = 6,
    k_ring_model_object = 7,
    k_ring_model_data = 8,
};
inline constexpr u32 k_ring_kind_count = 9;

// A release operation: it starts with gs_queue_release(its kind, object) and
// returns at once when that queued.
using gs_release_fn = void (*)(void* object);
// The operation the release thread calls for `kind` (null: the entry is
// dropped). Installed by each object's owner at start-up.
void gs_set_ring_release(u32 kind, gs_release_fn fn);

// True when the entry was queued (the caller must not free). False when
// queuing is off, on the release thread itself, or for a null object: the
// caller frees at once.
bool gs_queue_release(u32 kind, const void* object);

// Starts the release thread (with enable) and switches queuing on; without
// enable every release happens at once. 0, or a failure when the thread or
// its semaphore cannot be made (queuing then stays off).
result gs_start_release_thread(bool enable);
// Queuing on (when a release thread runs) or off.
void gs_enable_release_queue(bool on);
// Hands the entries written since the last hand-over to the release thread.
void gs_release_hand_over();
// Hands over and waits until everything was freed: the handed-over counter.
u32 gs_release_flush();
// Switches queuing off, frees everything queued and ends the thread.
void gs_stop_release_thread();
// The release thread's entry.
u32 gs_deferred_release(void* argument);

// ---- the render core's release list ----

enum gs_list_kind : u32 {
    k_list_texture = 0,  // payload: 1-based texture handle
    k_list_resource_object = 1,
    k_list_buffer = 2,
    k_list_index_buffer = 3,
    k_list_occlusion_query = 4,
};
inline constexpr u32 k_list_kind_count = 5;
inline constexpr u32 k_release_list_entries = 1u << 20;

// The render side's free operation for a list kind (kinds 0-4). Kind 0 is
// called only for a handle that names an occupied texture slot.
void gs_set_list_release(u32 kind, gs_release_fn fn);

// Makes (and frees) the two buffers of the list: false when there is no memory.
bool gs_release_list_create();
void gs_release_list_destroy();
// Appends (kind, payload) to the current list; any thread. Kinds above 4
// are kept and ignored when freed.
void gs_release_list_append(u32 kind, const void* payload);
// Appends a buffer object (kind 2): 0.
u32 gs_release_object(const void* buffer);
// Frame hand-off (main thread): current becomes submitted, the old submitted
// (already freed) becomes current and empty.
void gs_release_list_swap();
// Render side, after the frame was replayed: frees the submitted list.
void gs_process_release_queue();
// Entries in the current and in the submitted list.
u32 gs_release_list_current_count();
u32 gs_release_list_submitted_count();

// ---- present and the device operations beside it ----

// The render side's last step of a frame: targets unbound, present with the
// context's interval, the present time, the hand-over of the release ring,
// the frame number and present count advanced.
void gs_present();
// Resizes the swap-chain buffers: 1 when there is no device or nothing
// changes (sizes below 2 become 1), the device's failure, or its success
// with the new size and format stored.
result gs_resize_back_buffer(u32 width, u32 height, u32 format);
// Unbinds the immediate context's targets and waits until the GPU is idle.
void gs_unbind_and_wait_idle();

// The multisample description for a request word (count in bits 0-7,
// coverage request in bits 8-31): count in bits 0-7, quality in bits 8-31.
u32 gs_sample_desc(u32 request);
u32 gs_sample_desc(u32 request, u32 vendor_id);

}  // namespace vmk
