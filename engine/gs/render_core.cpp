#include "engine/gs/render_core.h"

#include <immintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/lock.h"
#include "engine/core/thread_record.h"
#include "platform/debug_output/debug_output.h"

namespace vmk {

namespace {
cgs_render_system g_system_object;
thread_local cgs_render_context* t_context = nullptr;
// Unset until the thread sets it: the thread's job worker number stands in
// (0 on the main thread), so every pool thread draws with its own stack.
constexpr u32 k_draw_index_unset = ~u32{0};
thread_local u32 t_draw_index = k_draw_index_unset;

constexpr u64 k_pointer_bits = 0xFFFFFFFFFFFFull;

cgs_render_context* block_of(u64 word) {
    // The pointer is the sign extension of the low 48 bits.
    const s64 sign_extended = static_cast<s64>(word << 16) >> 16;
    return reinterpret_cast<cgs_render_context*>(sign_extended);
}

}  // namespace

[[noreturn]] void gs_out_of_memory(const cgs_render_context* c, const char* what, u32 limit) {
    char line[160];
    std::snprintf(line, sizeof line, "render context %u: %s memory of %u bytes exhausted\n",
                  c->index(), what, limit);
    platform::debug_output::write(line);
    std::fputs(line, stderr);
    std::abort();
}

cgs_render_system* const g_render_system = &g_system_object;
cgs_render_context g_render_contexts[k_render_contexts];

cgs_render_system::~cgs_render_system() {
    // Containers only: threads, device objects and memory went with the stop.
    index_copies.count = 0;
    for (int i = 7; i >= 0; --i) {
        readback_batches[i].count = 0;
    }
    view_table.count = 0;
    texture_aliases.count = 0;
}

u32 cgs_render_context::index() const { return static_cast<u32>(this - g_render_contexts); }

void cgs_render_context::invalidate() {
    vs_const_dirty = ~u64{0};
    ps_const_dirty = ~u64{0};
    sent_vertex_program = 0;
    sent_pixel_program = 0;
    sent_rasterizer_key = ~u64{0};
    sent_blend_key |= 1ull << 63;
    sent_input_layout = nullptr;
    sent_depth_key = ~u64{0};
    sent_stencil_ref = -1;
    vertex_buffer = nullptr;
    instance_buffer = nullptr;
    index_buffer = nullptr;
    sent_triple[2] = ~u32{0};
    dirty = k_dirty_invalidated;
}

cgs_render_context* gs_current_context() { return t_context; }
void gs_set_current_context(cgs_render_context* context) { t_context = context; }
u32 gs_draw_index() {
    return t_draw_index != k_draw_index_unset ? t_draw_index : this_thread().job_worker_index;
}
void gs_set_draw_index(u32 index) { t_draw_index = index; }

void gs_set_packet_memory(cgs_render_context* c, u8* chunk, u32 capacity) {
    c->write = c->packet_chunk = chunk;
    c->pending = reinterpret_cast<cpacket*>(chunk);
    c->packet_capacity = capacity;
    c->packet_run.begin = c->packet_run.cleared = chunk;
    c->packet_run.end = chunk != nullptr ? chunk + capacity : nullptr;
}

void gs_clear_ahead(cgs_render_context* c, u8* p, u32 size) {
    gs_clear_run& run = c->packet_run;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto begin = reinterpret_cast<std::uintptr_t>(run.begin);
    const auto end = reinterpret_cast<std::uintptr_t>(run.end);
    if (at < begin || at >= end) {
        // Memory the caller supplied: no clearing ahead until the render core
        // gives the context memory again.
        run.cleared = reinterpret_cast<u8*>(~std::uintptr_t{0} >> 1);
        return;
    }
    if (c == &g_render_contexts[0] &&
        g_render_system->threaded.load(std::memory_order_relaxed) == 0) {
        // Unthreaded, the chain is replayed on this thread, from lines this
        // core holds: nothing to gain for the rest of the chunk.
        run.cleared = run.end;
        return;
    }
    const auto cleared = reinterpret_cast<std::uintptr_t>(run.cleared);
    const std::uintptr_t from = cleared > at && cleared <= end ? cleared : at;
    std::uintptr_t to = at + size + k_clear_ahead_bytes;
    to = to < end ? to : end;
    if (to > from) {
        std::memset(reinterpret_cast<u8*>(from), 0, to - from);
    }
    run.cleared = reinterpret_cast<u8*>(to);
}

u32 gs_sequence_refill(cgs_render_context* c) {
    // Relaxed: the numbers are informative; only their uniqueness in the frame counts.
    const u32 first =
        g_render_system->sequence.fetch_add(k_sequence_run, std::memory_order_relaxed);
    c->sequence_end = first + k_sequence_run;
    return first;
}

u8* gs_scratch_alloc(cgs_render_context* c, u32 size) {
    if (c == nullptr || c->scratch == nullptr) {
        return nullptr;
    }
    const std::size_t used = static_cast<std::size_t>(c->scratch - c->scratch_chunk);
    if (used + size > c->scratch_capacity) {
        gs_out_of_memory(c, "scratch", c->scratch_capacity);
    }
    u8* p = c->scratch;
    c->scratch = p + size;
    return p;
}

namespace {
void free_push(cgs_render_system& rs, cgs_render_context* b) {
    const u64 low = reinterpret_cast<std::uintptr_t>(b) & k_pointer_bits;
    u64 head = rs.free_head.load(std::memory_order_acquire);
    for (;;) {
        std::atomic_ref<u64>(b->free_link).store(head & k_pointer_bits, std::memory_order_relaxed);
        const u64 next = ((head & ~k_pointer_bits) | low) + (1ull << 48);
        if (rs.free_head.compare_exchange_weak(head, next, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
            return;
        }
        _mm_pause();
    }
}

cgs_render_context* free_pop(cgs_render_system& rs) {
    u64 head = rs.free_head.load(std::memory_order_acquire);
    for (;;) {
        cgs_render_context* first = block_of(head);
        if ((head & k_pointer_bits) == 0) {
            return nullptr;
        }
        // The link may be stale when another thread took the block meanwhile;
        // the tag then makes the exchange fail.
        const u64 link = std::atomic_ref<u64>(first->free_link).load(std::memory_order_relaxed);
        const u64 next = (((head >> 48) + 1) << 48) | (link & k_pointer_bits);
        if (rs.free_head.compare_exchange_weak(head, next, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
            return first;
        }
        _mm_pause();
    }
}
}  // namespace

void gs_free_list_reset() {
    cgs_render_system& rs = *g_render_system;
    rs.free_head.store(0);
    for (u32 i = 1; i < k_render_contexts; ++i) {
        free_push(rs, &g_render_contexts[i]);
    }
}

cgs_render_context* gs_acquire_context(u32 mode) {
    cgs_render_system& rs = *g_render_system;
    rs.lent.fetch_add(1, std::memory_order_acq_rel);
    cgs_render_context* b;
    while ((b = free_pop(rs)) == nullptr) {
        yield();
    }
    b->mode = mode;
    b->sequence_next = b->sequence_end = 0;
    b->packet_count = 0;
    if (mode != 0) {
        return b;
    }
    cgs_render_context* caller = gs_current_context();
    u8* slice = gs_scratch_alloc(caller, k_lent_slice_bytes);
    if (slice == nullptr) {
        // A caller without memory lends none: the block records nothing.
        gs_set_packet_memory(b, nullptr, k_lent_half_bytes);
        b->scratch = b->scratch_chunk = nullptr;
        return b;
    }
    // The whole draw state but the free-list link, which a racing pop may read.
    constexpr std::size_t from = offsetof(cgs_render_context, dirty);
    constexpr std::size_t to = offsetof(cgs_render_context, arena_base);
    std::memcpy(reinterpret_cast<u8*>(b) + from, reinterpret_cast<const u8*>(caller) + from,
                to - from);
    gs_set_packet_memory(b, slice, k_lent_half_bytes);
    b->scratch = b->scratch_chunk = slice + k_lent_half_bytes;
    b->scratch_capacity = k_lent_half_bytes;
    b->last_indexed_draw = nullptr;
    if (auto* p = gs_record<cpacket_cmd_draw_context>(caller)) {
        p->chain = reinterpret_cast<cpacket*>(slice);
    }
    caller->invalidate();
    return b;
}

void gs_bind_context(cgs_render_context* context) {
    t_context = context;
    if (context != nullptr) {
        context->last_indexed_draw = nullptr;
    }
}

u32 gs_release_context(cgs_render_context* context) {
    cgs_render_system& rs = *g_render_system;
    if (context->mode == 0) {
        t_context = context;
        gs_end_chain();
    }
    t_context = gs_draw_index() != 0 ? nullptr : &g_render_contexts[0];
    rs.lent_packets.fetch_add(context->packet_count, std::memory_order_relaxed);
    context->packet_count = 0;
    free_push(rs, context);
    return rs.lent.fetch_sub(1, std::memory_order_acq_rel);
}

void gs_end_chain() {
    if (auto* p = gs_record<cpacket_terminate>(t_context)) {
        p->next = 0;
    }
}

void gs_set_immediate_flush(bool on) { g_render_system->immediate_flush = on ? 1 : 0; }
void gs_set_threaded(bool on) { g_render_system->threaded.store(on ? 1 : 0); }

void gs_flush(bool force) {
    cgs_render_system& rs = *g_render_system;
    cgs_render_context* c = t_context;
    if (!rs.started || c != &g_render_contexts[0] || !(rs.immediate_flush != 0 || force)) {
        return;
    }
    wait_value(rs.lent, wait_compare::equal, 0);
    gs_end_chain();
    gs_core_wait_render(true);
    rs.submitted_main = c->pending;
    gs_execute_packets(&rs, rs.immediate, c->pending);
    c->pending = reinterpret_cast<cpacket*>(c->write);
    // Rows joined so far were replayed in place: no row thread replays them again.
    for (u32 r = 0; r < rs.row_counter && r < k_deferred_rows; ++r) {
        rs.rows[r].pending = nullptr;
    }
}

}  // namespace vmk
