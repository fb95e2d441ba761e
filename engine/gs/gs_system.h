// The graphics-system context: the one process-wide object the graphics
// system hangs from.
//
// It owns the graphics allocators, the device object of the device layer, the
// registries of GPU resources (slot tables that turn 16-bit handles into
// objects, and key-ordered trees that find an existing resource before a
// second copy is made), the locks over those registries, the lock-free free
// lists of per-draw-state objects, the default extra sampler lists, the
// deferred-release ring and the record through which a second module of the
// engine shares the context.
//
// Contract:
// - One built-in context is a static object, built before main and destroyed
//   at exit; it is never allocated. Everything reads the context through
//   `g_cgs_system` (null until bring-up points it at the built-in object, or
//   `gs_attach_context` at a context another module owns).
// - `g_cgs_system` is written only at bring-up, teardown and attach, while no
//   other graphics work runs; every thread reads it without a lock.
// - Each registry is guarded by its lock word (shared for look-ups, exclusive
//   for insert and removal) or by `registry_section`; a slot table changes
//   only under its registry's guard. The lock words sit on 64-byte lines of
//   their own.
// - Slot tables hand out handles 1..capacity (capacity at most 65,535, since
//   handles travel in 16 bits); 0 means none. Allocation always returns the
//   lowest free slot. A full table answers 0.
// - The free lists are lock-free stacks whose heads carry a 16-bit update
//   counter, so a member popped and pushed back between a slower thread's
//   read and its swap does not fool that thread. Members are never freed
//   while the list exists.
#pragma once

#include <atomic>

#include "engine/core/allocator.h"
#include "engine/core/avl.h"
#include "engine/core/handle.h"
#include "engine/core/hashed_name.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/tvmx/device.h"
#include "platform/gpu/gpu.h"

namespace vmk {

struct cgs_draw_state;

inline constexpr u32 k_gs_tag = 0x7367424Cu;  // "LBgs" as a little-endian word
inline constexpr u32 k_gs_version = 0x40601u;
inline constexpr u32 k_gs_share_bytes = 88;
inline constexpr u32 k_gs_registry_locks = 22;
inline constexpr u32 k_gs_slot_table_count = 10;
inline constexpr u32 k_gs_max_slot_capacity = 0xFFFF;
inline constexpr u32 k_gs_sampler_lists = 5;
inline constexpr u32 k_gs_resource_hooks = 4;
inline constexpr u32 k_gs_texture_categories = 16;
inline constexpr u32 k_gs_model_categories = 16;

// The deferred-release ring: entries written but not yet freed, and the
// ranges handed to the release thread but not yet taken.
inline constexpr u32 k_gs_release_ring_entries = 0x40000;
inline constexpr u32 k_gs_release_ring_mask = k_gs_release_ring_entries - 1;
inline constexpr u32 k_gs_release_ranges = 16;

// ---------------------------------------------------------------- slot tables

// Slot s is free when bit (63 - s % 64) of free_bits[s / 64] is set: the most
// significant bit of word 0 is slot 0. Bits past the capacity stay clear.
struct cgs_slot_table {
    void** items = nullptr;    // capacity entries, the object in each slot or null
    u64* free_bits = nullptr;  // word_count words
    u32 flags = 0;             // k_slot_table_shared: both arrays lie in a shared block
    u32 capacity = 0;
    u32 first_free_word = 0;  // no word below has a free bit; word_count when full
    u32 word_count = 0;       // (capacity + 63) / 64
};

inline constexpr u32 k_slot_table_shared = 1;

// The slot tables of the context, in order.
enum gs_slot_table_index : u32 {
    k_slots_models,
    k_slots_textures,
    k_slots_vertex_shaders,
    k_slots_pixel_shaders,
    k_slots_geometry_shaders,
    k_slots_hull_shaders,
    k_slots_domain_shaders,
    k_slots_compute_shaders,
    k_slots_effects,
    k_slots_effect_programs,
};

// Bytes of one table's items and bitmap, each rounded up to 64 bytes.
u64 gs_slot_table_bytes(u32 capacity);
// Lays `table` over `block` (64-byte aligned, gs_slot_table_bytes(capacity)
// long) with every slot free. False, and the table left empty, for a
// capacity above k_gs_max_slot_capacity.
bool gs_slot_table_place(cgs_slot_table& table, u32 capacity, void* block, u32 flags);
// The handle of the lowest free slot, now holding `object`; 0 when full.
u32 gs_slot_alloc(cgs_slot_table& table, void* object);
// Frees the slot of `handle` (its low 16 bits); handles past the capacity and
// handle 0 change nothing.
void gs_slot_release(cgs_slot_table& table, u32 handle);
// The object of `handle` (its low 16 bits), null for 0 or past the capacity.
inline void* gs_slot_lookup(const cgs_slot_table& table, u32 handle) {
    const u32 slot = (handle & 0xFFFFu) - 1u;  // handle 0 wraps past any capacity
    return slot < table.capacity ? table.items[slot] : nullptr;
}

// ---------------------------------------------------------------- free lists

// A tagged head: the first member's address in bits 0-47, an update counter
// in bits 48-63 that every successful push or pop advances. Each member keeps
// the next member's address in a 64-bit link word at a fixed word index.
struct cgs_tagged_head {
    std::atomic<u64> word{0};
};

void gs_free_list_push(cgs_tagged_head& head, void* member, u32 link_word);
// The first member, or null when the list is empty.
void* gs_free_list_pop(cgs_tagged_head& head, u32 link_word);

// Link-word indices of the three lists' members.
inline constexpr u32 k_cbuffer_pool_link = 0;
inline constexpr u32 k_geometry_ring_link = 6;
inline constexpr u32 k_constant_block_link = 0;

// ---------------------------------------------------------------- sampler lists

// An extra sampler list: up to sixteen 32-bit bind records. The mask has bit
// (record % 16) set for each record; lists are compared by their id alone,
// the CRC-32C of the count-and-mask word and the records present.
struct cgs_sampler_list {
    u32 id = 0;
    u16 count = 0;
    u16 mask = 0;
    u32 records[16] = {};
};
static_assert(sizeof(cgs_sampler_list) == 72);

inline constexpr u32 k_empty_sampler_list_id = 0x48674BC7u;

// Fills `list` with the first `count` (at most 16) of `records` and its id.
void gs_sampler_list_build(cgs_sampler_list& list, const u32* records, u32 count);

// ---------------------------------------------------------------- shared record

// Exchanged between two separately built modules of the engine: the layout
// is fixed.
struct cgs_system_share {
    u64 size;             // 88
    u64 context;          // address of the cgs_system
    u64 device_state[6];  // the device layer's six pointers
    u64 reserved[3];      // zero
};
static_assert(sizeof(cgs_system_share) == k_gs_share_bytes);
static_assert(sizeof(tvmx_device_state) == sizeof(cgs_system_share::device_state));

// ---------------------------------------------------------------- deferred release

// The release thread's side of the context (engine/gs/gs_release.h has the
// rules). The counters are 32-bit and wrap; the ring's slot of counter c is
// c & k_gs_release_ring_mask.
struct cgs_release_state {
    std::atomic<u32> owner_index{0};    // the release thread's number while queuing is on
    u32 handed_over = 0;                // counter value handed to the thread so far
    std::atomic<u32> write_counter{0};  // entries ever written
    u32 thread_index = 0;               // the release thread's number, kept for switching on
    lock_word lock{0};                  // spin lock over the ranges and the two above
    std::atomic<u32> busy{0};           // entries in the range being freed, 0 when idle
    handle semaphore = 0;               // one count per handed-over range, one to stop
    handle thread = 0;                  // 0 when no release thread runs
};

// Handed-over ranges: (end << 32) | begin, oldest first.
struct cgs_release_ranges {
    u64* entries = nullptr;
    u32 capacity = 0;
    u32 count = 0;
    u32 head = 0;  // next to take
    u32 tail = 0;  // next to fill
    u64 storage[k_gs_release_ranges] = {};
};

// ---------------------------------------------------------------- the context

// A growable array of the device-level text draw.
struct cgs_text_array {
    void* data = nullptr;
    u32 count = 0;
    u32 capacity = 0;
};

// The sorted array of sampler-state entries.
struct cgs_sampler_states {
    void* entries = nullptr;
    u32 capacity = 0;
    u32 count = 0;
};

struct alignas(64) cgs_lock_line {
    lock_word word{0};
};

// The registry locks by their users.
enum gs_registry_lock : u32 {
    k_lock_raster_states = 0,
    k_lock_blend_states = 1,
    k_lock_depth_stencil_states = 2,
    k_lock_sampler_states = 3,
    k_lock_vertex_formats = 4,
    k_lock_input_signatures = 5,
    k_lock_textures = 6,
    k_lock_models = 7,
    k_lock_effect_programs = 8,
    k_lock_debug_overlay = 9,
    k_lock_name_tables = 10,
    k_lock_mesh_attributes = 11,
    k_lock_uv_animations = 12,
    k_lock_motion_buffers = 13,
    k_lock_motions = 14,
    k_lock_motion_buffer_entries = 15,
    k_lock_motion_buffer_data = 16,
    k_lock_keyframe_paths = 17,
    k_lock_constant_buffers = 18,
    k_lock_vertex_buffers = 19,
    k_lock_index_buffers = 20,
};

// The shader trees, in order.
enum gs_shader_tree : u32 {
    k_tree_vertex_formats,
    k_tree_vertex_shaders,
    k_tree_pixel_shaders,
    k_tree_geometry_shaders,
    k_tree_hull_shaders,
    k_tree_domain_shaders,
    k_tree_compute_shaders,
    k_tree_effects,
    k_tree_effect_programs,
    k_shader_tree_count,
};

// The resource trees, in order.
enum gs_resource_tree : u32 {
    k_tree_name_tables,
    k_tree_mesh_attributes,
    k_tree_uv_animations,
    k_tree_motion_buffers,
    k_tree_motion_buffer_entries,
    k_tree_keyframe_paths,
    k_resource_tree_count,
};

using gs_resource_hook = void (*)(void* object);

// Ordered as the graphics system reads it most: the words every frame reads
// first, the registries after, the release ring last.
struct cgs_system {
    u32 tag = k_gs_tag;
    u32 version = k_gs_version;
    u32 byte_size;
    cgs_system_share shared_record{};
    u32 frame_number = 1;
    u32 max_frame_latency = 0;

    csl_allocator default_allocator;
    csl_allocator_with_pool pooled_allocator;
    void* allocator_pool = nullptr;
    isl_allocator* base_allocator;
    isl_allocator* gs_allocator;
    isl_allocator* resource_allocator = nullptr;

    cgs_draw_state* immediate_draw_state = nullptr;
    u32 present_interval = 1;
    tvmx::cdevice device;
    u32 vendor_id = 0;
    u32 screen_width = 0;
    u32 screen_height = 0;
    u32 output_format_bits = 0;
    float gamma = 1.0f;
    u32 resize_format = 0;
    u8 option_byte = 0;
    // Set: meshes are always drawn from their triangle lists.
    u8 lists_only = 0;
    // Presents since bring-up and the time of the last one (performance
    // counter ticks).
    u64 present_count = 0;
    u64 present_time = 0;
    void* uv_identity_buffer = nullptr;

    avl_hook* raster_cache = nullptr;
    avl_hook* blend_cache = nullptr;
    avl_hook* depth_stencil_cache = nullptr;
    cgs_sampler_states sampler_states;
    avl_hook* input_signatures = nullptr;
    cgs_tagged_head cbuffer_pools;
    cgs_tagged_head geometry_rings;
    cgs_tagged_head constant_blocks;
    u32 vertex_shader_serial = 0;
    u32 draw_state_word = 0;
    cgs_sampler_list extra_sampler_lists[k_gs_sampler_lists];
    avl_hook* shader_trees[k_shader_tree_count] = {};
    avl_hook* texture_trees[k_gs_texture_categories] = {};
    avl_hook* model_trees[k_gs_model_categories] = {};
    avl_hook* resource_trees[k_resource_tree_count] = {};
    gs_resource_hook resource_hooks[k_gs_resource_hooks] = {};
    cgs_text_array text_array;
    u32 text_word = 0;
    cgs_slot_table slot_tables[k_gs_slot_table_count];
    void* slot_block = nullptr;  // the shared block of the tables, when placed by bring-up
    HashedName no_name{"-no name-"};
    critical_section registry_section;
    cgs_lock_line registry_locks[k_gs_registry_locks];
    cgs_lock_line spare_lock;
    HashedName simple_rigid_name{"<simple_rigid>"};
    HashedName simple_skin_name{"<simple_skin>"};
    HashedName simple_stitch_name{"<simple_stitch>"};
    void* companion_interface = nullptr;
    handle companion_module = 0;

    platform::gpu::DXGI_SWAP_CHAIN_DESC swap_chain_desc{};

    cgs_release_state release;
    cgs_release_ranges release_ranges;
    // Written by any thread, read and cleared by the release thread; a slot
    // reads 0 once its entry was freed.
    std::atomic<u64> release_ring[k_gs_release_ring_entries];

    cgs_system();
    ~cgs_system();
    cgs_system(const cgs_system&) = delete;
    cgs_system& operator=(const cgs_system&) = delete;

    lock_word& registry_lock(gs_registry_lock which) { return registry_locks[which].word; }
};

// The context in use (null before bring-up and after teardown).
extern std::atomic<cgs_system*> g_cgs_system;
inline cgs_system* gs_context() { return g_cgs_system.load(std::memory_order_acquire); }
// This module's own context.
cgs_system& gs_builtin_context();

// Fills the current context's shared record and returns it (null when there
// is no current context).
cgs_system_share* gs_export_context();
// Null: back to this module's own context, 1. Otherwise the context the
// record names: 0, or E_FAIL (nothing changed) when the record's size word is
// not 88 or that context's size is not this build's.
result gs_attach_context(const cgs_system_share* record);
// Clears the current pointer: 0, or E_FAIL when there was none.
result gs_detach_context();

// Stores and applies a new output gamma; the stored value again does nothing
// (a NaN on either side always applies).
void gs_set_gamma(float value);
// Entry `index` (0-3) of the resource hooks; other indices are ignored.
void gs_set_resource_hook(u32 index, gs_resource_hook hook);

// The device layer's entry points the graphics system calls. Start-up
// installs the device layer's own (gs_tvmx_device_calls); tests install
// their doubles. An entry left null is a device layer that is not there.
struct gs_device_calls {
    tvmx_hresult (*present)(tvmx::cdevice* device, u32 sync_interval) = nullptr;
    tvmx_hresult (*resize_buffers)(tvmx::cdevice* device, u32 width, u32 height) = nullptr;
    tvmx_hresult (*apply_display_mode)(tvmx::cdevice* device, const tvmx_mode_request& request,
                                       bool keep_position) = nullptr;
    tvmx_hresult (*toggle_fullscreen)(tvmx::cdevice* device) = nullptr;
    tvmx_hresult (*set_fullscreen)(tvmx::cdevice* device, bool on) = nullptr;
    tvmx_hresult (*apply_display_settings)(tvmx::cdevice* device, u32 output_index) = nullptr;
    tvmx_hresult (*wait_gpu_idle)(tvmx::cdevice* device) = nullptr;
    // Unbinds the immediate context's targets and empties the device's target
    // state; null: the graphics system does both itself.
    void (*unbind_targets)(tvmx::cdevice* device) = nullptr;
    tvmx_hresult (*set_output_gamma)(tvmx::cdevice* device, float exponent) = nullptr;
    void (*export_state)(tvmx_device_state* state) = nullptr;
    void (*import_state)(const tvmx_device_state* state) = nullptr;
    platform::gpu::ID3D11Device* (*d3d_device)() = nullptr;
};
// Installs `calls` (copied); returns the previous set.
gs_device_calls gs_install_device_calls(const gs_device_calls& calls);
const gs_device_calls& gs_device();
// The device layer's own entry points (linked only by what installs them).
gs_device_calls gs_tvmx_device_calls();
// The device the caches create their objects on: null while there is none.
platform::gpu::ID3D11Device* gs_d3d_device();

// Until the full graphics bring-up: the built-in context made current with
// its allocators, slot tables (handles of each kind), the render core's
// release list and the release thread; stop undoes it in reverse. The
// device object is the context's `device`, made by the caller between the
// two.
struct gs_context_params {
    isl_allocator* allocator = nullptr;           // null: the context's default allocator
    isl_allocator* resource_allocator = nullptr;  // null: the allocator above
    u32 capacities[k_gs_slot_table_count] = {4096, 16384, 8192, 8192, 8192,
                                             8192, 8192,  1024, 8192, 8192};
    bool release_thread = true;
};
// 0, or E_FAIL (nothing left made) when a capacity is above 65,535 or memory,
// the thread or its semaphore cannot be had.
result gs_context_start(const gs_context_params& params);
void gs_context_stop();

// Places the ten slot tables of `capacities` in one 64-byte-aligned block
// from the context's graphics allocator: false (nothing placed) when a
// capacity is too large or the block cannot be had.
bool gs_slot_tables_create(cgs_system& system, const u32 (&capacities)[k_gs_slot_table_count]);
// Frees the shared block and empties the tables placed in it.
void gs_slot_tables_release(cgs_system& system);

}  // namespace vmk
