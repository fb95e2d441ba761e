// The render core: the per-thread render contexts that record drawing as
// command packets, the static frame-pipeline object that owns the command
// arena and the hand-off to the render side, and the device draw states the
// packets are replayed on.
//
// Recording: every drawing call works on the calling thread's context. State
// changes edit the context's draw state; draws and commands append packets
// back to back in the context's packet chunk. Block 0 is the main context;
// blocks 1-15 are lent to workers, each recording into a 4 MiB slice of the
// main context's scratch and spliced into the main chain.
//
// Replay: `gs_execute_packets` walks a chain on a device draw state. The
// render thread replays the main chain on the immediate context while the
// next frame is recorded; up to four deferred rows replay on deferred
// contexts in parallel and their command lists execute in chain order.
#pragma once

#include <atomic>

#include "engine/core/handle.h"
#include "engine/core/types.h"
#include "engine/gs/fixed_containers.h"
#include "platform/gpu/gpu.h"
#include "platform/window/window.h"

namespace vmk {

struct cgs_draw_state;
struct cgs_render_context;
struct cpacket;
struct cpacket_deferred;

inline constexpr u32 k_render_contexts = 16;
inline constexpr u32 k_deferred_rows = 4;
inline constexpr u32 k_arena_bytes = 0x9800000;
inline constexpr u32 k_packet_chunk_bytes = 0x800000;
inline constexpr u32 k_scratch_chunk_bytes = 0x4400000;
inline constexpr u32 k_lent_slice_bytes = 0x400000;
inline constexpr u32 k_lent_half_bytes = 0x200000;
inline constexpr u32 k_program_records = 8192;
inline constexpr u32 k_texture_sampler_words = 16384;
inline constexpr u16 k_default_sampler_word = 0x124F;
inline constexpr u32 k_empty_state_key = 0x48674BC7;  // CRC-32C of four zero bytes
// Sequence numbers reach a context in runs of this many from the shared
// counter, so recording threads do not meet on its cache line every packet.
inline constexpr u32 k_sequence_run = 1024;

// Dirty-mask groups of a render context.
enum : u64 {
    k_dirty_rasterizer = 1ull << 0,
    k_dirty_blend = 1ull << 1,
    k_dirty_depth_stencil = 1ull << 2,
    k_dirty_stencil_ref = 1ull << 3,
    k_dirty_vertex_program = 1ull << 4,
    k_dirty_pixel_program = 1ull << 5,
    k_dirty_input_layout = 1ull << 6,
    k_dirty_vertex_buffer = 1ull << 7,
    k_dirty_instance_buffer = 1ull << 8,
    k_dirty_index_buffer = 1ull << 9,
    k_dirty_constant_triple = 1ull << 10,
    k_dirty_pixel_textures = 0xFFFFull << 12,
    k_dirty_vertex_textures = 0xFull << 28,
    k_dirty_invalidated = 0xFFFFF7FFull,
};
// Group masks of the draw recorders.
inline constexpr u64 k_groups_buffer_draw = 0xFFFFF6FF;
inline constexpr u64 k_groups_instanced_draw = 0xFFFFF5FF;
inline constexpr u64 k_groups_immediate_draw = 0xFFFFF47F;

// ---------------------------------------------------------------- the static object

struct cgs_readback_entry {
    u64 packed;  // object pointer (low 48 bits), index (high 16)
};
using cgs_readback_batch = t_fixed_vector<cgs_readback_entry, 16>;

struct cgs_state_record {
    u32 key = k_empty_state_key;
    u16 word_count = 0;
    u16 second_count = 0;
    u32 words[16] = {};
};

struct cgs_program_record {
    u64 mask_word = 0;  // low 16 bits: texture-slot mask
    u64 unit_mask = 0;  // constant units the program reads
};

struct cgs_view_entry {
    u64 key;  // texture index
    void* view;
};

struct cgs_index_copy {
    u64 key;  // buffer object
    void* copy;
};

struct cgs_ring_wait {
    u32 frames;
    cgs_readback_batch* batch;
};

// Engine handles: the row's wake semaphore, thread and done event (manual
// reset, created signalled).
struct gs_deferred_row {
    handle wake = 0;
    handle thread = 0;
    handle done = 0;
    std::atomic<u32> finished{1};  // set before `done`, read by spinning waiters
    // 0 while the submitted row waits for a replayer: the row's thread, or the
    // thread that meets the row in the main chain first (a late thread then
    // finds the row taken and waits again). Only a claimer reads `submitted`.
    std::atomic<u32> claim{1};
    cgs_draw_state* draw_state = nullptr;
    cpacket_deferred* pending = nullptr;
    cpacket_deferred* submitted = nullptr;
};

struct cgs_render_system {
    void* allocator = nullptr;
    u32 frame_counter = 0;
    u32 open_flag = 0;
    u32 frame_interval = 1;
    t_fixed_vector<u64, 16> texture_aliases;
    u32 readback_lock = 0;
    u32 next_batch = 0;
    cgs_readback_batch readback_batches[8];
    cgs_readback_batch* pending_batch = nullptr;
    t_fixed_ring<cgs_ring_wait, 8> readback_ring;
    u32 setting_word = 0;
    s32 per_frame_index = -1;
    float size_value = 12.0f;
    s32 debug_font = -1;
    u32 debug_text_enabled = 1;
    float render_size[4] = {};
    float render_aspect = 0.0f;
    t_fixed_vector<cgs_view_entry, 4096> view_table;
    std::atomic<u32> threaded{1};
    u32 immediate_flush = 0;
    std::atomic<u32> done_flag{0};
    float ao_settings[14] = {0.8f, 0.6f,  1.1f, 0.98f, 0.16f, 50.0f, 300.0f,
                             2.0f, 0.45f, 6.0f, 0.98f, 0.0f,  1.0f,  2.5f};
    s32 ao_quality = 2;
    s32 ao_blur_passes = 6;
    u8* arena = nullptr;  // the command arena (frame memory)
    cpacket* submitted_main = nullptr;
    u32 submitted_interval = 1;
    u32 border_colours[16] = {};
    std::atomic<u32> sequence{0};
    s32 spare_index = -1;
    t_fixed_ring<u8*, 4> packet_chunks;
    t_fixed_ring<u8*, 4> scratch_chunks;
    std::atomic<u64> free_head{0};
    std::atomic<u32> lent{0};
    std::atomic<u32> lent_packets{0};  // packets of contexts released this frame
    cgs_program_record vertex_programs[k_program_records] = {};
    cgs_program_record pixel_programs[k_program_records] = {};
    u16 sampler_words[k_texture_sampler_words] = {};
    t_fixed_vector<cgs_index_copy, 128> index_copies;
    cgs_state_record row_states[k_deferred_rows + 1];
    u32 row_counter = 0;
    s32 open_row = -1;  // the row between fork and join, -1 when none
    gs_deferred_row rows[k_deferred_rows];

    // Run-time members of the hand-off.
    bool started = false;
    bool frame_in_flight = false;
    u32 system_word = 0;  // the graphics system's generation word
    // Engine handles (0 before the start and after the stop).
    handle resize_semaphore = 0;  // released once per hand-off for the resize worker
    handle render_wake = 0;
    handle render_thread = 0;
    handle frame_done = 0;  // manual reset, created signalled
    u32 render_thread_index = 0;
    std::atomic<u32> mode_change{0};         // while set, hand-offs leave the resize worker asleep
    std::atomic<u32> dynamic_resolution{0};  // while set, hand-offs note the frame's start
    std::atomic<u64> frame_start{0};         // counter value at the last such hand-off
    std::atomic<u32> v_sync{1};              // the v_sync setting; each frame's present interval
    cgs_draw_state* immediate = nullptr;
    platform::gpu::ID3D11Device* device = nullptr;
    // Statistics of the run.
    u64 frames_submitted = 0;
    u64 packets_total = 0;
    u32 packets_worst = 0;
    u32 packet_high_water = 0;
    u32 scratch_high_water = 0;

    cgs_render_system() = default;
    ~cgs_render_system();
    cgs_render_system(const cgs_render_system&) = delete;
    cgs_render_system& operator=(const cgs_render_system&) = delete;
};

extern cgs_render_system* const g_render_system;

// ---------------------------------------------------------------- the contexts

struct cgs_staged_upload {
    u64 key;
    void* data;
};

// Aligned to cache lines: the head of one block (dirty mask) and the tail of
// the one before it (write pointer) are written by different threads.
struct alignas(64) cgs_render_context {
    // Draw-state region: copied whole into a lent context.
    u64 free_link = 0;
    u64 dirty = 0;
    s64 target_pair = -1;
    u32 material_colour[4] = {0x3C005400, 0x00A0A0A0, 0xFFA0A0A0, 0xFF000008};
    u16 vertex_program = 0;
    u16 pixel_program = 0;
    u16 sent_vertex_program = 0;
    u16 sent_pixel_program = 0;
    u64 vs_const_dirty = 0;
    u64 ps_const_dirty = 0;
    alignas(16) u8 vs_constants[4096] = {};
    alignas(16) u8 ps_constants[4096] = {};
    // Raster key 0x9F: solid, cull back, scissor and depth clip on. Blend
    // key: mode 0, every channel written, on every target.
    u64 rasterizer_key = 0x9F;
    u32 rasterizer_words[2] = {0, 0};
    u64 sent_rasterizer_key = 0x9F;
    u32 sent_rasterizer_words[2] = {0, 0};
    u64 blend_key = 0x08F0F0F0F0F0F0F0;
    u64 sent_blend_key = 0x08F0F0F0F0F0F0F0;
    u64 depth_key = 0x8111811100FFFF13;
    u32 depth_index = 0;
    u64 sent_depth_key = 0x8111811100FFFF13;
    u32 sent_depth_index = 0;
    u32 stencil_ref = 0;
    s32 sent_stencil_ref = 0;
    u32 triple[4] = {};  // three words and a pad to 16 bytes
    u32 sent_triple[3] = {};
    u16 sampler_words[16] = {};
    u16 pixel_textures[16][2] = {};
    u16 vertex_textures[4][2] = {};
    void* input_layout = nullptr;
    void* sent_input_layout = nullptr;
    void* vertex_buffer = nullptr;
    u32 vertex_buffer_word = 0;
    void* instance_buffer = nullptr;
    u32 instance_buffer_word = 0;
    void* index_buffer = nullptr;
    u32 index_buffer_word = 0;
    u64 consumed = 0;
    cgs_program_record vertex_record;
    cgs_program_record pixel_record;
    // Front and back stencil function as last given; 0x7FFFFFFF: stencil off.
    s32 stencil_functions[2] = {0x7FFFFFFF, 0x7FFFFFFF};
    float lod_biases[16] = {};
    // The cull setting (0-3) and the row of the cull table (1: mirrored).
    u32 cull_index = 0;
    u32 mirror_row = 0;
    u8* arena_base = nullptr;  // the copy into a lent context ends here

    // Command-buffer region.
    u8* write = nullptr;
    u8* scratch = nullptr;
    u8* packet_chunk = nullptr;
    cpacket* pending = nullptr;
    u8* scratch_chunk = nullptr;
    u32 packet_capacity = k_packet_chunk_bytes;
    u32 scratch_capacity = k_scratch_chunk_bytes;
    u32 last_packet_size = 0;
    cpacket* last_indexed_draw = nullptr;
    t_fixed_vector<cgs_staged_upload, 16, 1> staged;
    u32 mode = 0;
    u8 reversed_depth = 1;
    // The context's run of sequence numbers (next, end) and its packets
    // recorded since the last hand-off or acquisition.
    u32 sequence_next = 0;
    u32 sequence_end = 0;
    u32 packet_count = 0;

    void invalidate();
    // The block's number 0..15.
    u32 index() const;
};

extern cgs_render_context g_render_contexts[k_render_contexts];

// The calling thread's context (null when it has none).
cgs_render_context* gs_current_context();
void gs_set_current_context(cgs_render_context* context);
// The calling thread's draw index (0 on the main thread).
u32 gs_draw_index();
void gs_set_draw_index(u32 index);

// Packet memory: `size` (a multiple of 8) bytes at the context's write
// pointer, or null when the context has no packet memory. Running out stops
// the program with a message naming the context and its limit.
inline void* gs_packet_alloc(cgs_render_context* c, u32 size);
// The stop itself, kept out of line so the allocation stays a bump.
[[noreturn]] void gs_out_of_memory(const cgs_render_context* c, const char* what, u32 limit);
// Takes the context's next run of sequence numbers: the first of them.
u32 gs_sequence_refill(cgs_render_context* c);
// Scratch memory of `size` bytes; the same stop when it runs out.
u8* gs_scratch_alloc(cgs_render_context* c, u32 size);

// Constructs packet P in the current context: header, then P's own fields.
template <class P>
P* gs_record(cgs_render_context* c);

// Pushes blocks 1-15 onto an emptied free list (block 15 is lent first).
void gs_free_list_reset();
cgs_render_context* gs_acquire_context(u32 mode);
void gs_bind_context(cgs_render_context* context);
u32 gs_release_context(cgs_render_context* context);
void gs_flush(bool force);
void gs_end_chain();
void gs_set_immediate_flush(bool on);
void gs_set_threaded(bool on);

// Frame pipeline (main thread).
struct gs_core_options {
    u32 width = 1280;
    u32 height = 720;
    s32 render_mode = 0;
    bool deferred_threads = true;
    // The device layer's device, when it made one (a reference is taken);
    // null: the render core makes its own on the current backend.
    platform::gpu::ID3D11Device* device = nullptr;
    // The graphics system's immediate draw state, when bring-up made one (the
    // render core replays on it); null: the render core's own.
    cgs_draw_state* immediate_state = nullptr;
};
// Makes the device (the current GPU backend), the arena and the threads:
// 0, or a negative failure.
result gs_core_start(const gs_core_options& options);
void gs_core_stop();
// The hand-off in its steps: the job system idle and the lent contexts
// returned; the main chain ended (an open row joined first); the chains handed
// to the render side and the main context recycled. `gs_core_frame` runs all
// three.
void gs_core_sync();
void gs_core_terminate();
void gs_core_frame_submit();
void gs_core_frame();
void gs_core_wait_render(bool pump);
void gs_fork_deferred();
void gs_join_deferred();

// Executes a row's finished command list on the immediate context when the
// row began in the graphics system's current generation, with the immediate
// context's targets unbound around it and bound again after (executing a list
// clears the context's state).
void gs_execute_deferred_list(cgs_draw_state& row);

// The calling thread's executor: 0, or row + 1 on a deferred thread.
u32 gs_executor_index();

// While set, hand-offs leave the resize worker's semaphore alone (the display
// manager sets it around a mode change).
void gs_set_mode_change(bool on);

// While set, every threaded hand-off stores the performance counter as the
// frame's start, which dynamic resolution measures the frame from.
void gs_set_dynamic_resolution(bool on);
u64 gs_frame_start();

// The v_sync setting (any thread): each render frame presents with interval
// 1 while it is on, else 0.
void gs_set_v_sync(bool on);

// The window procedure of the hidden window the device is made with: paint
// and a non-zero non-client activation are answered with 0, everything else
// goes to the window layer's default procedure.
s64 gs_dummy_window_proc(const platform::window::message& m);

// Replays one chain. `core` gives the arena bounds the walk checks (null:
// only the offsets' alignment is checked).
void gs_execute_packets(const cgs_render_system* core, cgs_draw_state* ds, cpacket* first);

// ---------------------------------------------------------------- device draw state

struct gs_sampler_entry {
    u64 key = 0;  // low word: descriptor; high word: LOD word
    u32 filter_source = 0;
};

struct gs_viewport_record {
    float x, y, width, height;
};

struct gs_scissor_record {
    s32 left, top, right, bottom;
};

inline constexpr u32 k_colour_targets = 7;

struct cgs_draw_state {
    platform::gpu::ID3D11DeviceContext* context = nullptr;
    platform::gpu::ID3D11DeviceContext* deferred_owner = nullptr;  // set on deferred states
    platform::gpu::ID3D11CommandList* command_list = nullptr;
    gs_sampler_entry pixel_samplers[16];
    u64 dirty_groups = 0;
    gs_viewport_record viewport{};
    gs_scissor_record scissor{};
    u32 row_word = 0;  // the graphics-system word copied at the row frame's start
    u32 executor = 0;  // 0 immediate, r + 1 deferred row r
    // The bound targets: colour count (0 none, -1 depth only) and views.
    s32 colour_count = 0;
    platform::gpu::ID3D11RenderTargetView* colour_targets[k_colour_targets] = {};
    platform::gpu::ID3D11DepthStencilView* depth_target = nullptr;

    void set_viewports(const gs_viewport_record* viewport, const gs_scissor_record* scissor);
    // Binds `count` (at most 7) colour views and a depth view on the context.
    void bind_views(u32 count, platform::gpu::ID3D11RenderTargetView* const* colour,
                    platform::gpu::ID3D11DepthStencilView* depth);
    // Unbinds the targets when a colour target is bound, and forgets them.
    void unbind_targets();
    void begin_deferred(u32 system_word);
    void end_deferred();
    void release_list();
};

}  // namespace vmk

#include "engine/gs/packets.h"
