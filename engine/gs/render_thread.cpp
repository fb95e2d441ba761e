#include <cstdio>
#include <cstring>

#include "engine/core/page.h"
#include "engine/gs/render_core.h"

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

void cgs_draw_state::begin_deferred(u32 system_word) {
    row_word = system_word;
    release_list();
}

void cgs_draw_state::end_deferred() {
    release_list();
    if (context->FinishCommandList(gpu::FALSE, &command_list) < 0) {
        command_list = nullptr;
    }
}

void cgs_draw_state::release_list() {
    if (command_list != nullptr) {
        command_list->Release();
        command_list = nullptr;
    }
}

namespace {

cgs_draw_state g_immediate_state;
cgs_draw_state g_row_states[k_deferred_rows];

// Executes the finished list of a row on the immediate context, in chain order.
void execute_deferred_list(cgs_render_system& rs, cgs_draw_state& row) {
    if (row.command_list == nullptr) {
        return;
    }
    if (row.row_word == rs.system_word) {
        rs.immediate->context->ExecuteCommandList(row.command_list, gpu::FALSE);
    }
    row.release_list();
}

void replay_row(cgs_render_system& rs, u32 r, cpacket_deferred* p) {
    cgs_draw_state& ds = *rs.rows[r].draw_state;
    ds.begin_deferred(rs.system_word);
    gs_execute_packets(&rs, &ds, p->first);
    ds.end_deferred();
}

void deferred_thread(u32 r) {
    cgs_render_system& rs = *g_render_system;
    gs_deferred_row& row = rs.rows[r];
    for (;;) {
        row.wake->acquire();
        cpacket_deferred* p = row.submitted;
        if (p == nullptr) {
            return;
        }
        replay_row(rs, r, p);
        row.done->set();
    }
}

void render_frame(cgs_render_system& rs) {
    for (gs_deferred_row& row : rs.rows) {
        if (row.submitted != nullptr) {
            row.done->reset();
            row.wake->release();
        }
    }
    gs_execute_packets(&rs, rs.immediate, rs.submitted_main);
    // Rows the main chain did not reach still finish before the frame ends.
    for (gs_deferred_row& row : rs.rows) {
        if (row.submitted != nullptr) {
            row.done->wait();
            row.draw_state->release_list();
        }
    }
    std::memset(rs.border_colours, 0, sizeof rs.border_colours);
}

void render_thread() {
    cgs_render_system& rs = *g_render_system;
    for (;;) {
        rs.render_wake->acquire();
        if (rs.submitted_main == nullptr) {
            return;
        }
        render_frame(rs);
        rs.done_flag.store(1, std::memory_order_release);
        rs.frame_done->set();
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
    rs.packet_chunks.pop(&c.packet_chunk);
    rs.scratch_chunks.pop(&c.scratch_chunk);
    c.write = c.packet_chunk;
    c.pending = reinterpret_cast<cpacket*>(c.write);
    c.scratch = c.scratch_chunk;
    ++rs.frame_counter;
}

}  // namespace

void cpacket_deferred::execute(cgs_draw_state& ds) {
    cgs_render_system& rs = *g_render_system;
    if (row < k_deferred_rows && rs.rows[row].submitted == this && &ds == rs.immediate) {
        rs.rows[row].done->wait();
        execute_deferred_list(rs, *rs.rows[row].draw_state);
        return;
    }
    // Not handed to a row thread (an immediate flush): replay the row in place.
    gs_execute_packets(&rs, &ds, first);
}

// ---------------------------------------------------------------- start and stop

result gs_core_start(const gs_core_options& options) {
    cgs_render_system& rs = *g_render_system;
    if (rs.started) {
        return k_ok;
    }
    const gpu::D3D_FEATURE_LEVEL level = gpu::D3D_FEATURE_LEVEL_11_0;
    gpu::ID3D11DeviceContext* immediate = nullptr;
    const gpu::HRESULT hr =
        gpu::D3D11CreateDevice(nullptr, gpu::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                               gpu::D3D11_SDK_VERSION, &rs.device, nullptr, &immediate);
    if (hr < 0) {
        return hr;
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

    g_immediate_state = cgs_draw_state{};
    g_immediate_state.context = immediate;
    rs.immediate = &g_immediate_state;

    cgs_render_context& main = g_render_contexts[0];
    gs_set_current_context(&main);
    for (cgs_render_context& c : g_render_contexts) {
        c.arena_base = arena;
        for (u16& w : c.sampler_words) {
            w = k_default_sampler_word;
        }
    }
    gs_free_list_reset();
    rs.packet_chunks.pop(&main.packet_chunk);
    rs.scratch_chunks.pop(&main.scratch_chunk);
    main.write = main.packet_chunk;
    main.pending = reinterpret_cast<cpacket*>(main.write);
    main.scratch = main.scratch_chunk;
    main.packet_capacity = k_packet_chunk_bytes;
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

    rs.frame_done = new gs_event(true);
    rs.render_wake = new std::counting_semaphore<0x7FFFFFFF>(0);
    const u32 mode_sizes[5][2] = {{0, 0}, {2560, 1440}, {3840, 2160}, {7680, 4320}, {15360, 8640}};
    u32 w = options.width;
    u32 h = options.height;
    if (options.render_mode >= 1 && options.render_mode <= 4) {
        w = mode_sizes[options.render_mode][0];
        h = mode_sizes[options.render_mode][1];
    }
    rs.render_thread = std::thread(render_thread);
    rs.render_size[0] = static_cast<float>(w);
    rs.render_size[1] = static_cast<float>(h);
    rs.render_size[2] = w != 0 ? 1.0f / static_cast<float>(w) : 0.0f;
    rs.render_size[3] = h != 0 ? 1.0f / static_cast<float>(h) : 0.0f;
    rs.render_aspect = h != 0 ? static_cast<float>(w) / static_cast<float>(h) : 0.0f;

    rs.immediate_flush = 0;
    for (u32 r = 0; r < k_deferred_rows; ++r) {
        gs_deferred_row& row = rs.rows[r];
        row.wake = new std::counting_semaphore<0x7FFFFFFF>(0);
        row.done = new gs_event(true);
        g_row_states[r] = cgs_draw_state{};
        g_row_states[r].executor = r + 1;
        if (rs.device->CreateDeferredContext(0, &g_row_states[r].context) < 0) {
            g_row_states[r].context = nullptr;
        }
        g_row_states[r].deferred_owner = g_row_states[r].context;
        row.draw_state = &g_row_states[r];
        row.pending = row.submitted = nullptr;
        row.thread = std::thread(deferred_thread, r);
    }
    rs.row_counter = 0;
    rs.open_row = -1;
    rs.done_flag.store(0);
    rs.frame_in_flight = false;
    rs.started = true;
    rs.threaded.store(1);
    return k_ok;
}

void gs_core_wait_render(bool pump) {
    cgs_render_system& rs = *g_render_system;
    if (rs.frame_done == nullptr) {
        return;
    }
    if (pump && rs.frame_in_flight) {
        // 100 ms steps keep the caller responsive while the render side works.
        while (rs.done_flag.load(std::memory_order_acquire) == 0) {
            if (rs.frame_done->wait_for(100)) {
                break;
            }
        }
        rs.frame_done->wait();
        return;
    }
    rs.frame_done->wait();
}

void gs_core_sync() {
    // Lent contexts are released before the hand-off.
    while (g_render_system->lent.load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
    }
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
    rs.submitted_interval = rs.frame_interval;
    if (rs.threaded.load() != 0) {
        rs.done_flag.store(0, std::memory_order_relaxed);
        rs.frame_done->reset();
        rs.render_wake->release();
        rs.frame_in_flight = true;
    } else {
        render_frame(rs);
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
    for (gs_deferred_row& row : rs.rows) {
        row.submitted = nullptr;
        row.wake->release();
        row.thread.join();
        delete row.done;
        delete row.wake;
        row.done = nullptr;
        row.wake = nullptr;
    }
    rs.submitted_main = nullptr;
    rs.render_wake->release();
    rs.render_thread.join();
    delete rs.frame_done;
    delete rs.render_wake;
    rs.frame_done = nullptr;
    rs.render_wake = nullptr;
    for (gs_deferred_row& row : rs.rows) {
        if (row.draw_state != nullptr) {
            row.draw_state->release_list();
            if (row.draw_state->context != nullptr) {
                row.draw_state->context->Release();
            }
            *row.draw_state = cgs_draw_state{};
            row.draw_state = nullptr;
        }
        row.pending = nullptr;
    }
    if (rs.immediate != nullptr) {
        rs.immediate->context->Release();
        *rs.immediate = cgs_draw_state{};
        rs.immediate = nullptr;
    }
    rs.device->Release();
    rs.device = nullptr;
    for (cgs_render_context& c : g_render_contexts) {
        c.write = c.scratch = c.packet_chunk = c.scratch_chunk = nullptr;
        c.pending = nullptr;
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
    rs.started = false;
    rs.frame_in_flight = false;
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
