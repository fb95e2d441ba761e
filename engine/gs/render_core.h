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
#include "engine/core/vec.h"
#include "engine/gs/fixed_containers.h"
#include "engine/gs/gs_system.h"
#include "platform/gpu/gpu.h"
#include "platform/window/window.h"

namespace vmk {

struct cgs_cbuffer_pool;
struct cgs_constant_block;
struct cgs_constant_buffer;
struct cgs_deferred_owner;
struct cgs_depth_stencil_state;
struct cgs_device_texture;
struct cgs_draw_state;
struct cgs_target;
struct gs_deferred_resolve;
struct cgs_state_snapshot;
enum class gs_stage : u32;
struct cgs_geometry_ring;
struct cgs_input_layout;
struct cgs_render_context;
struct cgs_stage_object;
struct cgs_stage_program_set;
struct cgs_vertex_decl;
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
    // 0 while the submitted row waits for a replayer: the row's thread, the
    // thread that meets the row in the main chain first, or a thread helping
    // while it would wait (a late thread then finds the row taken and waits
    // again). Only a claimer reads `submitted`.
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
    // Set at the stop: a woken render or row thread ends.
    std::atomic<u32> stopping{0};

    // Run-time members of the hand-off.
    bool started = false;
    bool frame_in_flight = false;
    // 0 while a handed-off frame waits for a replayer: the render thread, or
    // the main thread when it comes to wait for the frame first.
    std::atomic<u32> frame_claim{1};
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

// Packet memory the render core gave a context, [begin, end), and how far
// past the write pointer it is already cleared. Writing a line that another
// core's cache holds (the chunk two frames back, or a slice, was last read by
// the render side's threads) costs one transfer between the cores per line
// and stalls the recorder on each; clearing a run of whole lines at once lets
// the processor take them as whole-line writes, without fetching them. So
// recording clears 32 KiB ahead of the write pointer and then writes packets
// into lines it already owns. Memory a caller supplies itself (begin null or
// the write pointer outside the run) is never cleared ahead; the packets'
// own clearing does not depend on this.
struct gs_clear_run {
    u8* begin = nullptr;
    u8* end = nullptr;
    u8* cleared = nullptr;
};
inline constexpr u32 k_clear_ahead_bytes = 0x8000;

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
    // Lighting as last set (engine/gs/gs_lights.h): fog colour and range, the
    // four scattering registers, the fog mode, eight light colours and vectors.
    struct lighting_block {
        alignas(16) float fog_colour[4] = {};
        float fog_range[4] = {};
        float scattering[4][4] = {};
        u32 fog_mode = 0;
        float light_colours[8][4] = {};
        float light_vectors[8][4] = {};
    } lighting;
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
    gs_clear_run packet_run;

    void invalidate();
    // The block's number 0..15.
    u32 index() const;
};

extern cgs_render_context g_render_contexts[k_render_contexts];

// The calling thread's context (null when it has none).
cgs_render_context* gs_current_context();
void gs_set_current_context(cgs_render_context* context);
// The calling thread's draw index (0 on the main thread). The same word
// selects the thread's matrix stack (gs_bind_matrix_stack). Until a thread
// sets it, it reads the thread's job worker number.
u32 gs_draw_index();
void gs_set_draw_index(u32 index);

// Packet memory: `size` (a multiple of 8) bytes at the context's write
// pointer, or null when the context has no packet memory. Running out stops
// the program with a message naming the context and its limit.
inline void* gs_packet_alloc(cgs_render_context* c, u32 size);
// The stop itself, kept out of line so the allocation stays a bump.
[[noreturn]] void gs_out_of_memory(const cgs_render_context* c, const char* what, u32 limit);
// Gives the context the packet memory [chunk, chunk + capacity), to be
// cleared ahead of the write pointer, with the write pointer at its start.
void gs_set_packet_memory(cgs_render_context* c, u8* chunk, u32 capacity);
// Clears the context's packet run from about `p` up to 32 KiB past p + size
// (within the run): the slow step of a packet allocation.
void gs_clear_ahead(cgs_render_context* c, u8* p, u32 size);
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

// Tests: a function the render side's threads call between a wake-up and
// their claim of the work (null: none), with their row, or k_deferred_rows
// on the render thread. A hook that holds a thread there lets another thread
// replay the row (the one meeting it in the main chain, or one helping) or
// the frame (the main thread waiting for it) instead.
void gs_set_wake_hook(void (*hook)(u32 thread));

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

    // ---- state application and lifecycle (engine/gs/gs_draw_state*.cpp) ----
    // `dirty_groups` above is the graphics pipeline's dirty word and
    // `pixel_samplers` the pixel stage's sampler table; the groups' bits are
    // in engine/gs/gs_draw_state.h.
    u64 dirty_stages = ~u64{0};           // geometry 16-31, hull 32-47, domain 48-63
    u64 dirty_compute = ~u64{0};          // program 0x1, extra list 0x400, samplers 16-31
    cgs_deferred_owner* owner = nullptr;  // deferred states made by create()
    cgs_cbuffer_pool* cbuffer_pool = nullptr;
    cgs_geometry_ring* geometry_ring = nullptr;
    cgs_constant_block* constants = nullptr;
    u32 frame_number = 0;  // the graphics system's frame at begin_deferred
    // What the target binding tells the resets: depth kind bits 0x170000
    // (0x100000 read-only, 0x80000 stencil) and the first colour target's
    // sample count.
    u32 target_flags = 0;
    u32 target_samples = 1;
    // Requested fixed-function state.
    u64 raster_key = 0x9F;
    u32 raster_words[2] = {};
    u64 blend_key = 0x08F0F0F0F0F0F0F0ull;
    u64 depth_stencil_key = 0x8111811100FFFF13ull;
    u32 depth_stencil_word = 0;
    u32 stencil_ref = 0;
    // Sampler tables of the other stages: vertex, geometry, hull, domain,
    // compute (samplers(table) picks one, the pixel table included).
    gs_sampler_entry stage_samplers[5][16];
    cgs_sampler_list extra_lists[6];  // pixel, vertex, geometry, hull, domain, compute
    // Applied fixed-function state.
    u64 applied_raster_key = ~u64{0};
    u32 applied_raster_words[2] = {};
    u64 applied_blend_key = ~u64{0};
    u64 applied_depth_stencil_key = ~u64{0};
    u32 applied_depth_stencil_word = 0;
    u32 applied_stencil_ref = 0;
    cgs_depth_stencil_state* applied_depth_stencil = nullptr;
    gs_sampler_entry applied_samplers[6][16];
    u32 applied_list_ids[6] = {k_empty_state_key, k_empty_state_key, k_empty_state_key,
                               k_empty_state_key, k_empty_state_key, k_empty_state_key};
    u32 applied_topology = 0;
    // Programs: the requested handle (0-15 vertex, 16-31 pixel, 48-63 the
    // stage-program word) and what was applied.
    u64 program = 0;
    u16 applied_vertex_program = 0;
    u16 applied_pixel_program = 0;
    u16 applied_stage_word = 0;
    u32 compute_program = 0;
    u32 applied_compute_program = 0;
    cgs_vertex_decl* vertex_format = nullptr;  // null: the vertex program's own
    u32 format_id = 0;
    u32 signature_id = 0;
    u64 applied_layout_key = 0;
    cgs_stage_object* vertex_record = nullptr;
    cgs_input_layout* layout_record = nullptr;
    cgs_stage_object* pixel_record = nullptr;
    const cgs_stage_program_set* stage_set = nullptr;
    cgs_stage_object* compute_record = nullptr;
    // Applied input assembly.
    u64 vertex_buffers[16] = {};
    u32 vertex_offsets[16] = {};
    u64 index_buffer = 0;
    u32 index_offset = 0;
    // Applied constant buffers per stage (vertex, pixel, geometry, hull,
    // domain, compute), slots 0-13.
    const cgs_constant_buffer* constant_buffers[6][14] = {};
    // Applied resources of slots 16-23 per stage and compute unordered-access
    // slots 0-7.
    const void* stage_resources[6][8] = {};
    const void* compute_uavs[8] = {};
    // Requested texture handles and the bound records: vertex 0-15, pixel
    // 16-31, geometry 32-47, hull 48-63, domain 64-79, compute 80-95.
    u32 texture_handles[96] = {};
    const cgs_device_texture* textures[96] = {};
    u32 target_counter = 0;
    float target_far = 3.402823466e+38f;
    // Texture-coordinate animation (engine/gs/gs_mesh_attribute.h): the
    // shader time copied when the draw state begins, and the record, time
    // and offset applied last.
    float time = 0.0f;
    const void* uv_record = nullptr;
    float uv_time = 0.0f;
    float uv_offset[8] = {};

    // A new raster request (from a packet or a saved snapshot): the
    // multisample bit stays the draw state's, since the targets own it.
    void request_raster(u64 key, u32 word0, u32 word1) {
        raster_key = (key & ~u64{0x20}) | (raster_key & 0x20);
        raster_words[0] = word0;
        raster_words[1] = word1;
    }
    // The blend key's target-count field (bits 59-61).
    void set_blend_targets(u32 count) {
        blend_key = (blend_key & ~(u64{7} << 59)) | u64{count & 7} << 59;
    }
    gs_sampler_entry* samplers(u32 table) {
        return table == 0 ? pixel_samplers : stage_samplers[table - 1];
    }
    void apply();
    void apply_compute();
    void apply_stage_programs(const cgs_stage_program_set& set);
    void upload_constants();
    void construct();
    // With a context: borrows its pool, ring and block and resets: 1. Without:
    // makes its own deferred context: that call's answer, E_FAIL when the
    // owner cannot be allocated or there is no graphics system or device.
    platform::gpu::HRESULT create(platform::gpu::ID3D11DeviceContext* immediate);
    // The deferred form over `device` (the render core's rows use it with
    // their device).
    platform::gpu::HRESULT create_deferred(platform::gpu::ID3D11Device* device);
    // Deferred states with an owner: take the owner's context and borrowed
    // objects for a row (begin), finish the row's command list into the owner
    // and give them back (end). Both do nothing without an owner.
    void begin_deferred();
    void end_deferred();
    void destroy();
    void reset();
    void reset_programs();
    void forget_programs();
    void reset_input_and_resources();
    void reset_textures();

    void set_viewports(const gs_viewport_record* viewport, const gs_scissor_record* scissor);

    // ---- debug primitive batches (gs_draw_state_prims.cpp; the rules are
    // those of engine/gs/gs_debug_shapes.h): records of one kind drawn through
    // the geometry ring, the sphere and capsule forms as instances of the
    // mesh of `detail` (0-2).
    void draw_aabox_batch(const void* records, u32 count);
    void draw_orbox_batch(const void* records, u32 count);
    void draw_quadrangle_batch(const void* records, u32 count);
    void draw_segment_batch(const void* records, u32 count);
    void draw_triangle_batch(const void* records, u32 count);
    void draw_capsule_batch(const void* records, u32 count, u32 detail);
    void draw_sphere_batch(const void* records, u32 count, u32 detail);
    // Binds `count` (at most 7) colour views and a depth view on the context.
    void bind_views(u32 count, platform::gpu::ID3D11RenderTargetView* const* colour,
                    platform::gpu::ID3D11DepthStencilView* depth);
    // Unbinds the views when a colour target is bound, and forgets them.
    void unbind_views();
    // Releases the owner's finished command list.
    void release_list();

    // ---- constants, render targets, viewports and resolves
    // (gs_draw_constants.cpp, gs_draw_targets.cpp; engine/gs/gs_draw_targets.h
    // has the rules)
    u32 target_handles[k_colour_targets][2] = {{~0u, 0}, {~0u, 0}, {~0u, 0}, {~0u, 0},
                                               {~0u, 0}, {~0u, 0}, {~0u, 0}};
    const void* target_holders[k_colour_targets] = {};  // each colour target's view holder
    const cgs_target* depth_record = nullptr;           // null, a record, or k_default_target
    u32 target_width = 0;
    u32 target_height = 0;
    u32 viewport_count = 0;
    gs_scissor_record viewports[4] = {};  // {left, top, right, bottom}
    float depth_ranges[4][2] = {};
    gs_scissor_record scissors[4] = {};
    float size_constants[4] = {};  // {w, h, 1/w, 1/h}
    gs_deferred_resolve* resolves = nullptr;
    u32 resolve_count = 0;
    u32 resolve_capacity = 0;
    // The snapshots also carry the requested state declared above.

    void set_view(const mat4& view);
    void set_projection(const mat4& projection);
    void set_view_projection(const mat4& view, const mat4& projection);
    void set_look_at(const vec4& eye, const vec4& target, const vec4& up);
    void set_camera_matrix(u32 k, const mat4& m);
    void set_screen_transform(float width, float height, float x, float y);
    void set_ortho(float height, float near_value, float far_value, float aspect);
    void set_perspective(float fov, float near_value, float far_value, float aspect);
    void set_perspective_angle(u32 fov, float near_value, float far_value, float aspect);
    void set_perspective_reversed(float fov, float near_value, float far_value, float aspect);
    void set_perspective_angle_reversed(u32 fov, float near_value, float far_value, float aspect);
    void set_world(const mat4& m);
    void set_world_identity();
    void set_world_3x4(const vec4* rows);
    void set_palette(const vec4* matrices, u32 count);
    void set_palette_idx8(const vec4* matrices, const u8* indices, u32 count);
    void set_palette_idx16(const vec4* matrices, const u16* indices, u32 count);
    void set_general3(const vec4* vectors);
    void set_general_vector3(const vec4& v);
    void set_general_pair(u32 k, const vec4& a, const vec4& b);
    void set_user_constants(gs_stage stage, const void* source, u32 size);

    void set_targets(const u32 (*pairs)[2], s32 count, const cgs_target* depth, u32 flags);
    void bind_targets(const u32 (*pairs)[2], s32 count, const cgs_target* depth, u32 flags);
    void unbind_targets();
    void clear(u32 flags, u32 colour, u32 stencil);
    void copy_texture(u32 destination, u32 source);
    void resolve_texture(u32 source, u32 destination, u32 source_sub, u32 destination_sub,
                         u32 flags);
    void set_viewports(const gs_scissor_record* rects, const gs_scissor_record* scissor_rects,
                       const float (*depths)[2], u32 count);
    bool is_bound_target(u32 texture) const;
    void save_state(cgs_state_snapshot& snapshot, u32 groups) const;
    void restore_state(const cgs_state_snapshot& snapshot);
    void save_state_with_targets(cgs_state_snapshot& snapshot, u32 groups) const;
    void restore_state_with_targets(const cgs_state_snapshot& snapshot);
    void fill_empty_textures(u32 stage_mask);
    // Frees the deferred-resolve list (teardown; unbinding runs it first).
    void release_resolves();
};

}  // namespace vmk

#include "engine/gs/packets.h"
