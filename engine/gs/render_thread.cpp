#include <immintrin.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/core/format.h"
#include "engine/core/job.h"
#include "engine/core/lock.h"
#include "engine/core/page.h"
#include "engine/core/sync.h"
#include "engine/core/thread.h"
#include "engine/core/thread_number.h"
#include "engine/core/timer.h"
#include "engine/gs/gs_buffer_draw.h"
#include "engine/gs/gs_depth_target.h"
#include "engine/gs/gs_display.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_readback.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/render_core.h"
#include "platform/debug_output/debug_output.h"

namespace vmk {

namespace gpu = platform::gpu;

// ---------------------------------------------------------------- device draw state

void cgs_draw_state::set_viewports(const gs_viewport_record* v, const gs_scissor_record* s) {
    if (v != nullptr) {
        viewport = *v;
        const gpu::D3D11_VIEWPORT vp{v->x, v->y, v->width, v->height, 0.0f, 1.0f};
        context->RSSetViewports(1, &vp);
    }
    if (s != nullptr) {
        scissor = *s;
        const gpu::D3D11_RECT r{s->left, s->top, s->right, s->bottom};
        context->RSSetScissorRects(1, &r);
    }
}

void cgs_draw_state::bind_views(u32 count, gpu::ID3D11RenderTargetView* const* colour,
                                gpu::ID3D11DepthStencilView* depth) {
    const u32 n = count < k_colour_targets ? count : k_colour_targets;
    for (u32 i = 0; i < k_colour_targets; ++i) {
        colour_targets[i] = i < n ? colour[i] : nullptr;
    }
    depth_target = depth;
    colour_count = n != 0 ? static_cast<s32>(n) : -1;
    context->OMSetRenderTargets(n, colour_targets, depth);
}

void cgs_draw_state::unbind_views() {
    if (colour_count <= 0) {
        return;
    }
    context->OMSetRenderTargets(0, nullptr, nullptr);
    for (gpu::ID3D11RenderTargetView*& v : colour_targets) {
        v = nullptr;
    }
    depth_target = nullptr;
    colour_count = 0;
}

namespace {

cgs_draw_state g_immediate_state;
cgs_draw_state g_row_states[k_deferred_rows];
thread_local u32 t_executor = 0;
// Called by the render side's threads between a wake-up and a claim (tests).
std::atomic<void (*)(u32)> g_wake_hook{nullptr};

void call_wake_hook(u32 thread) {
    if (void (*hook)(u32) = g_wake_hook.load(std::memory_order_acquire)) {
        hook(thread);
    }
}

constexpr u32 k_thread_stack = 0x80000;
// How a waiter of the render side waits: about 256 pauses (30 ns each), then
// giving its processor to other threads for up to 250 us, then the kernel.
// Between the steps of a frame the signal is usually microseconds away, while
// a thread asleep in the kernel can take a scheduler period to run again on a
// busy machine; a yielding waiter stays runnable and costs nothing when
// others want the processor. Past 250 us the wait is a long one (the next
// frame at 60 Hz) and sleeps.
constexpr u32 k_wait_spins = 256;
constexpr auto k_wait_yield = std::chrono::microseconds(250);

// Spins, then yields, until `ready` answers true or the yield time is over:
// false then.
template <class Ready>
bool wait_briefly(Ready ready) {
    for (u32 i = 0; i < k_wait_spins; ++i) {
        if (ready()) {
            return true;
        }
        _mm_pause();
    }
    const auto until = std::chrono::steady_clock::now() + k_wait_yield;
    do {
        yield();
        if (ready()) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void take(handle semaphore) {
    if (!wait_briefly([=] { return semaphore_try_wait(semaphore); })) {
        semaphore_wait(semaphore, k_infinite);
    }
}

// Waits for `event`, whose setter stores 1 in `flag` first: the brief wait
// reads the flag, the long one waits on the event.
void wait_set(const std::atomic<u32>& flag, handle event) {
    if (!wait_briefly([&] { return flag.load(std::memory_order_acquire) != 0; })) {
        event_wait(event, k_infinite);
    }
}

// Wakes the rows that have a submitted packet; all start before the main
// chain runs.
void start_rows(cgs_render_system& rs) {
    for (gs_deferred_row& row : rs.rows) {
        if (row.submitted != nullptr) {
            row.finished.store(0, std::memory_order_relaxed);
            event_reset(row.done);
            // Release: a claimer reads the submitted packet after its claim.
            row.claim.store(0, std::memory_order_release);
            semaphore_release(row.wake, 1);
        }
    }
}

// Takes the submitted row for replay; false when another thread has it.
bool claim_row(gs_deferred_row& row) {
    return row.claim.load(std::memory_order_relaxed) == 0 &&
           row.claim.exchange(1, std::memory_order_acq_rel) == 0;
}

// Replays row r's chain into its command list as executor r + 1, then marks
// the row finished.
void replay_row(cgs_render_system& rs, u32 r, cpacket_deferred* p);

// Replays the first row from `from` on that no thread has claimed yet, on the
// row's own deferred context; false when every row is taken. A thread that
// would otherwise wait helps this way, so a row does not wait for its own
// thread to be scheduled while another thread is idle.
bool help_row(cgs_render_system& rs, u32 from) {
    for (u32 j = from; j < k_deferred_rows; ++j) {
        gs_deferred_row& row = rs.rows[j];
        if (claim_row(row)) {
            replay_row(rs, j, row.submitted);
            return true;
        }
    }
    return false;
}

void replay_row(cgs_render_system& rs, u32 r, cpacket_deferred* p) {
    gs_deferred_row& row = rs.rows[r];
    cgs_draw_state& ds = *row.draw_state;
    const u32 executor = t_executor;
    t_executor = r + 1;
    ds.begin_deferred();
    gs_execute_packets(&rs, &ds, p->first);
    ds.end_deferred();
    t_executor = executor;
    row.finished.store(1, std::memory_order_release);
    event_set(row.done);
}

u32 deferred_thread(void* argument) {
    const u32 r = static_cast<u32>(reinterpret_cast<std::uintptr_t>(argument));
    cgs_render_system& rs = *g_render_system;
    gs_deferred_row& row = rs.rows[r];
    t_executor = r + 1;
    for (;;) {
        take(row.wake);
        if (rs.stopping.load(std::memory_order_acquire) != 0) {
            return r;
        }
        call_wake_hook(r);
        // The own row first; then the rows of the frame still unclaimed.
        if (claim_row(row)) {
            replay_row(rs, r, row.submitted);
        }
        while (help_row(rs, 0)) {
        }
    }
}

// The render-side frame. A threaded hand-off has started the rows already.
void render_frame(cgs_render_system& rs, bool rows_started) {
    if (!rows_started) {
        start_rows(rs);
    }
    gs_execute_packets(&rs, rs.immediate, rs.submitted_main);
    // Rows the main chain did not reach: one still unclaimed is dropped,
    // one being replayed finishes before the frame ends.
    for (gs_deferred_row& row : rs.rows) {
        if (row.submitted != nullptr) {
            if (!claim_row(row)) {
                wait_set(row.finished, row.done);
            }
            row.draw_state->release_list();
        }
    }
    // Read-back batches whose copies have had their frames arrive now.
    gs_readback_collect(*rs.immediate);
    gs_set_present_interval(rs.v_sync.load(std::memory_order_relaxed) != 0 ? 1 : 0);
    // What was released while the frame before this one was recorded: no
    // chain refers to it any more.
    gs_process_release_queue();
    if (rs.immediate != nullptr) {
        gs_replay_final_copy(*rs.immediate);
    }
    gs_present();
    std::memset(rs.border_colours, 0, sizeof rs.border_colours);
}

// Takes the handed-off frame for replay; false when the main thread has it.
bool claim_frame(cgs_render_system& rs) {
    return rs.frame_claim.load(std::memory_order_relaxed) == 0 &&
           rs.frame_claim.exchange(1, std::memory_order_acq_rel) == 0;
}

// The render side of a threaded hand-off, on the thread that claimed it.
void render_claimed_frame(cgs_render_system& rs) {
    render_frame(rs, true);
    rs.done_flag.store(1, std::memory_order_release);
    event_set(rs.frame_done);
}

u32 render_thread(void*) {
    cgs_render_system& rs = *g_render_system;
    rs.render_thread_index = thread_number();
    for (;;) {
        take(rs.render_wake);
        if (rs.stopping.load(std::memory_order_acquire) != 0) {
            return 0;
        }
        call_wake_hook(k_deferred_rows);
        if (claim_frame(rs)) {
            render_claimed_frame(rs);
        }  // else the main thread replayed it while waiting for it
    }
}

void recycle_main(cgs_render_system& rs) {
    cgs_render_context& c = g_render_contexts[0];
    const u32 packets = static_cast<u32>(c.write - c.packet_chunk);
    const u32 scratch = static_cast<u32>(c.scratch - c.scratch_chunk);
    rs.packet_high_water = packets > rs.packet_high_water ? packets : rs.packet_high_water;
    rs.scratch_high_water = scratch > rs.scratch_high_water ? scratch : rs.scratch_high_water;
    const u32 n = c.packet_count + rs.lent_packets.exchange(0, std::memory_order_relaxed);
    rs.packets_total += n;
    rs.packets_worst = n > rs.packets_worst ? n : rs.packets_worst;
    ++rs.frames_submitted;

    c.invalidate();
    c.target_pair = -1;
    rs.sequence.store(0, std::memory_order_relaxed);
    c.sequence_next = c.sequence_end = 0;
    c.packet_count = 0;
    rs.packet_chunks.push(c.packet_chunk);
    rs.scratch_chunks.push(c.scratch_chunk);
    u8* chunk = nullptr;
    rs.packet_chunks.pop(&chunk);
    gs_set_packet_memory(&c, chunk, k_packet_chunk_bytes);
    rs.scratch_chunks.pop(&c.scratch_chunk);
    c.scratch = c.scratch_chunk;
    c.last_indexed_draw = nullptr;  // no draw of the handed-off chunk continues
    ++rs.frame_counter;
}

}  // namespace

void gs_execute_deferred_list(cgs_draw_state& row) {
    cgs_render_system& rs = *g_render_system;
    gpu::ID3D11CommandList* list = row.owner != nullptr ? row.owner->list : nullptr;
    if (list == nullptr) {
        return;
    }
    cgs_draw_state& im = *rs.immediate;
    const cgs_system* system = gs_context();
    if (row.row_word == (system != nullptr ? system->draw_state_word : 0)) {
        // Held across the unbind: the context's binding may be their last reference.
        const s32 count = im.colour_count;
        gpu::ID3D11RenderTargetView* colour[k_colour_targets];
        gpu::ID3D11DepthStencilView* depth = im.depth_target;
        std::memcpy(colour, im.colour_targets, sizeof colour);
        if (count > 0) {
            for (s32 i = 0; i < count; ++i) {
                if (colour[i] != nullptr) {
                    colour[i]->AddRef();
                }
            }
            if (depth != nullptr) {
                depth->AddRef();
            }
            im.unbind_views();
        }
        im.context->ExecuteCommandList(list, gpu::FALSE);
        if (count > 0) {
            im.bind_views(static_cast<u32>(count), colour, depth);
            for (s32 i = 0; i < count; ++i) {
                if (colour[i] != nullptr) {
                    colour[i]->Release();
                }
            }
            if (depth != nullptr) {
                depth->Release();
            }
        }
    }
    row.release_list();
}

void cpacket_deferred::execute(cgs_draw_state& ds) {
    cgs_render_system& rs = *g_render_system;
    if (row < k_deferred_rows && rs.rows[row].submitted == this && &ds == rs.immediate) {
        gs_deferred_row& r = rs.rows[row];
        // A row whose thread has not started yet is replayed here: waiting
        // for that thread to be scheduled costs more than the replay.
        if (claim_row(r)) {
            replay_row(rs, row, this);
        } else {
            // While another thread replays it, later rows nobody has taken
            // are replayed here.
            while (r.finished.load(std::memory_order_acquire) == 0 && help_row(rs, row + 1)) {
            }
            wait_set(r.finished, r.done);
        }
        gs_execute_deferred_list(*r.draw_state);
        return;
    }
    // Not handed to a row thread (an immediate flush): replay the row in place.
    gs_execute_packets(&rs, &ds, first);
}

u32 gs_executor_index() { return t_executor; }

void gs_set_wake_hook(void (*hook)(u32 thread)) {
    g_wake_hook.store(hook, std::memory_order_release);
}

void gs_set_mode_change(bool on) {
    g_render_system->mode_change.store(on ? 1 : 0, std::memory_order_relaxed);
}

void gs_set_dynamic_resolution(bool on) {
    g_render_system->dynamic_resolution.store(on ? 1 : 0, std::memory_order_relaxed);
}

u64 gs_frame_start() { return g_render_system->frame_start.load(std::memory_order_relaxed); }

void gs_set_v_sync(bool on) {
    g_render_system->v_sync.store(on ? 1 : 0, std::memory_order_relaxed);
}

s64 gs_dummy_window_proc(const platform::window::message& m) {
    namespace win = platform::window;
    if (m.id == win::k_msg_paint || (m.id == win::k_msg_ncactivate && m.wparam != 0)) {
        return 0;  // nothing to paint; activation changes need no frame drawn
    }
    return win::default_procedure(m);
}

// ---------------------------------------------------------------- start and stop

namespace {

// Ends the threads and frees the handles that exist, in shutdown order: rows
// first, then the render thread. The render side must be idle.
void stop_threads(cgs_render_system& rs) {
    // The rows and the frame stay claimed: a helping thread takes none.
    rs.stopping.store(1, std::memory_order_release);
    for (gs_deferred_row& row : rs.rows) {
        row.submitted = nullptr;
        if (row.thread != 0) {
            semaphore_release(row.wake, 1);  // the thread sees the stop and ends
            thread_join(row.thread);
            row.thread = 0;
        }
        event_destroy(row.done);
        semaphore_destroy(row.wake);
        row.done = row.wake = 0;
    }
    rs.submitted_main = nullptr;
    if (rs.render_thread != 0) {
        semaphore_release(rs.render_wake, 1);
        thread_join(rs.render_thread);
        rs.render_thread = 0;
    }
    event_destroy(rs.frame_done);
    semaphore_destroy(rs.render_wake);
    semaphore_destroy(rs.resize_semaphore);
    rs.frame_done = rs.render_wake = rs.resize_semaphore = 0;
    rs.render_thread_index = 0;
}

// Device objects, draw states, contexts and the arena.
void release_core(cgs_render_system& rs) {
    for (gs_deferred_row& row : rs.rows) {
        if (row.draw_state != nullptr) {
            row.draw_state->destroy();
            row.draw_state = nullptr;
        }
        row.pending = nullptr;
    }
    if (rs.immediate != nullptr) {
        rs.immediate->unbind_views();
        if (rs.immediate == &g_immediate_state) {
            rs.immediate->context->Release();
            rs.immediate->destroy();
        }  // else bring-up made it and its teardown destroys it
        rs.immediate = nullptr;
    }
    rs.device->Release();
    rs.device = nullptr;
    for (cgs_render_context& c : g_render_contexts) {
        gs_set_packet_memory(&c, nullptr, c.packet_capacity);
        c.scratch = c.scratch_chunk = nullptr;
        c.last_indexed_draw = nullptr;  // it pointed into the freed arena
        c.arena_base = nullptr;
    }
    gs_set_current_context(nullptr);
    u8* chunk;
    while (rs.packet_chunks.pop(&chunk)) {
    }
    while (rs.scratch_chunks.pop(&chunk)) {
    }
    page_free(rs.arena);
    rs.arena = nullptr;
    rs.free_head.store(0);
    rs.lent.store(0);
    rs.started = false;
    rs.frame_in_flight = false;
}

// The semaphores, the event and the render thread; then per row its
// semaphore, event, deferred draw state and thread. False when the engine
// refuses one (its handle table not set up, no memory, no thread).
bool start_threads(cgs_render_system& rs) {
    rs.stopping.store(0, std::memory_order_relaxed);
    rs.frame_claim.store(1, std::memory_order_relaxed);
    semaphore_create(&rs.resize_semaphore, 0);
    event_create(&rs.frame_done, 1);
    semaphore_create(&rs.render_wake, 0);
    if (rs.resize_semaphore == 0 || rs.frame_done == 0 || rs.render_wake == 0) {
        return false;
    }
    if (thread(&rs.render_thread, render_thread, nullptr, "vmk::gs_render_thread()",
               k_thread_any_processor, k_thread_priority_normal, k_thread_stack) == 0) {
        return false;
    }
    for (u32 r = 0; r < k_deferred_rows; ++r) {
        gs_deferred_row& row = rs.rows[r];
        semaphore_create(&row.wake, 0);
        event_create(&row.done, 1);
        cgs_draw_state& ds = g_row_states[r];
        ds.construct();
        ds.executor = r + 1;
        const bool made = !gpu::FAILED(ds.create_deferred(rs.device));
        row.draw_state = &ds;
        row.pending = row.submitted = nullptr;
        row.claim.store(1, std::memory_order_relaxed);
        row.finished.store(1, std::memory_order_relaxed);
        if (row.wake == 0 || row.done == 0 || !made) {
            return false;
        }
        char name[k_thread_name_bytes];
        str_nprintf(name, sizeof name, "vmk::gs_deferred_thread(%d)", static_cast<int>(r));
        if (thread(&row.thread, deferred_thread,
                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(r)), name,
                   k_thread_any_processor, k_thread_priority_normal, k_thread_stack) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

result gs_core_start(const gs_core_options& options) {
    cgs_render_system& rs = *g_render_system;
    if (rs.started) {
        return k_ok;
    }
    const gpu::D3D_FEATURE_LEVEL level = gpu::D3D_FEATURE_LEVEL_11_0;
    gpu::ID3D11DeviceContext* immediate = nullptr;
    if (options.device != nullptr) {
        rs.device = options.device;
        rs.device->AddRef();
        rs.device->GetImmediateContext(&immediate);
    } else {
        const gpu::HRESULT hr =
            gpu::D3D11CreateDevice(nullptr, gpu::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                   gpu::D3D11_SDK_VERSION, &rs.device, nullptr, &immediate);
        if (hr < 0) {
            return hr;
        }
    }
    auto* arena = static_cast<u8*>(page_alloc(k_arena_bytes));
    if (arena == nullptr) {
        immediate->Release();
        rs.device->Release();
        rs.device = nullptr;
        return -1;
    }
    rs.arena = arena;
    rs.packet_chunks.push(arena);
    rs.packet_chunks.push(arena + k_packet_chunk_bytes);
    rs.scratch_chunks.push(arena + 2 * k_packet_chunk_bytes);
    rs.scratch_chunks.push(arena + 2 * k_packet_chunk_bytes + k_scratch_chunk_bytes);

    cgs_draw_state* immediate_state =
        options.immediate_state != nullptr ? options.immediate_state : &g_immediate_state;
    if (options.immediate_state != nullptr) {
        // Bring-up made and created it on this context: it holds its own
        // reference to nothing here.
        immediate->Release();
    } else {
        immediate_state->construct();
        immediate_state->create(immediate);
    }
    rs.immediate = immediate_state;

    cgs_render_context& main = g_render_contexts[0];
    gs_set_current_context(&main);
    for (cgs_render_context& c : g_render_contexts) {
        c.arena_base = arena;
        for (u16& w : c.sampler_words) {
            w = k_default_sampler_word;
        }
    }
    gs_free_list_reset();
    u8* chunk = nullptr;
    rs.packet_chunks.pop(&chunk);
    gs_set_packet_memory(&main, chunk, k_packet_chunk_bytes);
    rs.scratch_chunks.pop(&main.scratch_chunk);
    main.scratch = main.scratch_chunk;
    main.scratch_capacity = k_scratch_chunk_bytes;
    main.mode = 0;
    for (u16& w : rs.sampler_words) {
        w = k_default_sampler_word;
    }
    std::memset(rs.border_colours, 0, sizeof rs.border_colours);
    rs.sequence.store(0);
    rs.lent_packets.store(0);
    main.sequence_next = main.sequence_end = 0;
    main.packet_count = 0;

    const u32 mode_sizes[5][2] = {{0, 0}, {2560, 1440}, {3840, 2160}, {7680, 4320}, {15360, 8640}};
    u32 w = options.width;
    u32 h = options.height;
    if (options.render_mode >= 1 && options.render_mode <= 4) {
        w = mode_sizes[options.render_mode][0];
        h = mode_sizes[options.render_mode][1];
    }
    rs.render_size[0] = static_cast<float>(w);
    rs.render_size[1] = static_cast<float>(h);
    rs.render_size[2] = w != 0 ? 1.0f / static_cast<float>(w) : 0.0f;
    rs.render_size[3] = h != 0 ? 1.0f / static_cast<float>(h) : 0.0f;
    rs.render_aspect = h != 0 ? static_cast<float>(w) / static_cast<float>(h) : 0.0f;

    rs.immediate_flush = 0;
    rs.row_counter = 0;
    rs.open_row = -1;
    rs.done_flag.store(0);
    rs.frame_in_flight = false;
    if (!start_threads(rs)) {
        platform::debug_output::write("render core: cannot start its threads\n");
        stop_threads(rs);
        release_core(rs);
        return -1;
    }
    rs.started = true;
    rs.threaded.store(1);
    return k_ok;
}

void gs_core_wait_render(bool pump) {
    cgs_render_system& rs = *g_render_system;
    if (rs.frame_done == 0) {
        return;
    }
    if (!rs.frame_in_flight) {
        event_wait(rs.frame_done, k_infinite);  // signalled since the start
        return;
    }
    // A frame the render thread has not started yet is replayed here: the
    // main thread has nothing to do until it ends, and a thread woken on a
    // busy machine can take a scheduler period to run. Rows of the frame no
    // thread has taken yet are replayed here rather than waited for.
    if (claim_frame(rs)) {
        render_claimed_frame(rs);
        return;
    }
    while (rs.done_flag.load(std::memory_order_acquire) == 0 && help_row(rs, 0)) {
    }
    if (!pump) {
        wait_set(rs.done_flag, rs.frame_done);
        return;
    }
    // The brief wait first, as every waiter of the render side does: the
    // frame is usually about to end.
    if (wait_briefly([&] { return rs.done_flag.load(std::memory_order_acquire) != 0; })) {
        return;
    }
    // 100 ms steps: between them the desktop's messages are read into the
    // window layer's queue (they stay there for the main loop).
    for (;;) {
        event_wait(rs.frame_done, 100);
        if (rs.done_flag.load(std::memory_order_acquire) != 0) {
            return;
        }
        platform::window::pump();
    }
}

void gs_core_sync() {
    // Jobs taken and lent contexts returned before the hand-off.
    csl_job_wait_idle();
    wait_value(g_render_system->lent, wait_compare::equal, 0);
}

void gs_core_frame_submit() {
    cgs_render_system& rs = *g_render_system;
    if (!rs.started) {
        return;
    }
    gs_core_sync();
    gs_core_wait_render(true);
    for (gs_deferred_row& row : rs.rows) {
        row.submitted = row.pending;
        row.pending = nullptr;
    }
    rs.row_counter = 0;
    rs.submitted_main = g_render_contexts[0].pending;
    // The frame's releases go to the render side with its chains; it frees
    // them after the replay.
    gs_release_list_swap();
    gs_depth_resolve_table_clear();
    // The frame's debug text and read-back requests go with its chains.
    gs_debug_text_queue_swap();
    gs_readback_close_frame();
    rs.submitted_interval = rs.frame_interval;
    if (rs.threaded.load() != 0) {
        if (rs.dynamic_resolution.load(std::memory_order_relaxed) != 0) {
            rs.frame_start.store(perf_counter_now(), std::memory_order_relaxed);
        }
        if (rs.mode_change.load(std::memory_order_relaxed) == 0) {
            semaphore_release(rs.resize_semaphore, 1);
        }
        rs.done_flag.store(0, std::memory_order_relaxed);
        event_reset(rs.frame_done);
        // The rows start here rather than on the render thread: one wake-up
        // less between the hand-off and their replay.
        start_rows(rs);
        // Release: the claimer sees the frame's chains.
        rs.frame_claim.store(0, std::memory_order_release);
        semaphore_release(rs.render_wake, 1);
        rs.frame_in_flight = true;
    } else {
        render_frame(rs, false);
        rs.done_flag.store(1, std::memory_order_relaxed);
    }
    recycle_main(rs);
}

void gs_core_terminate() {
    cgs_render_system& rs = *g_render_system;
    if (!rs.started) {
        return;
    }
    if (rs.open_row >= 0) {
        gs_join_deferred();  // a row left open ends with the frame
    }
    gs_end_chain();
}

void gs_core_frame() {
    gs_core_sync();
    gs_core_terminate();
    gs_core_frame_submit();
}

void gs_core_stop() {
    cgs_render_system& rs = *g_render_system;
    if (!rs.started) {
        return;
    }
    gs_core_wait_render(true);
    stop_threads(rs);
    gs_readback_drain();
    gs_index_copies_release();
    // Releases recorded since the last hand-off, freed while the device lives.
    while (gs_release_list_current_count() != 0) {
        gs_release_list_swap();
        gs_process_release_queue();
    }
    release_core(rs);
}

// ---------------------------------------------------------------- deferred rows

void gs_fork_deferred() {
    cgs_render_system& rs = *g_render_system;
    cgs_render_context* c = gs_current_context();
    if (!rs.started || c == nullptr || rs.open_row >= 0 || rs.row_counter >= k_deferred_rows) {
        return;  // no row: the packets stay in the main chain
    }
    auto* p = gs_record<cpacket_deferred>(c);
    if (p == nullptr) {
        return;
    }
    p->first = reinterpret_cast<cpacket*>(c->write);
    p->row = rs.row_counter;
    p->end = nullptr;
    rs.rows[rs.row_counter].pending = p;
    rs.open_row = static_cast<s32>(rs.row_counter);
    c->invalidate();
    c->target_pair = -1;
}

void gs_join_deferred() {
    cgs_render_system& rs = *g_render_system;
    cgs_render_context* c = gs_current_context();
    if (rs.open_row < 0 || c == nullptr) {
        return;
    }
    cpacket_deferred* p = rs.rows[rs.open_row].pending;
    p->end = c->write;
    gs_end_chain();
    p->next = static_cast<u32>(reinterpret_cast<std::uintptr_t>(c->write) -
                               reinterpret_cast<std::uintptr_t>(p));
    ++rs.row_counter;
    rs.open_row = -1;
    c->invalidate();
    c->target_pair = -1;
}

}  // namespace vmk
