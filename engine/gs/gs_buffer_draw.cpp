#include "engine/gs/gs_buffer_draw.h"

#include <emmintrin.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/core/format.h"
#include "engine/core/lock.h"
#include "engine/gs/gs_packet_state.h"
#include "engine/gs/gs_vertex_format.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

const gs_shared_indices* g_indices = nullptr;
gs_text_queue g_text_queue;

// Groups a buffer draw's packet carries and the merge test counts as used
// whatever the programs read: fixed-function state, programs, layout,
// buffers and the constant triple.
constexpr u64 k_always_consumed = 0x7FF;

void bind_vertex_buffer(cgs_render_context* c, cgs_buffer* vb) {
    if (vb != c->vertex_buffer || c->vertex_buffer_word != 0) {
        c->vertex_buffer = vb;
        c->vertex_buffer_word = 0;
        c->dirty |= k_dirty_vertex_buffer;
    }
}

void bind_index_buffer(cgs_render_context* c, cgs_buffer* ib) {
    if (ib != c->index_buffer) {
        c->index_buffer = ib;
        c->dirty |= k_dirty_index_buffer;
    }
}

cgs_buffer* index_of(cgs_buffer* vb, cgs_buffer* ib) {
    return ib != nullptr ? ib : static_cast<cgs_buffer*>(vb->companion);
}

void record_indexed(u8 topology, cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || vb == nullptr) {
        return;
    }
    ib = index_of(vb, ib);
    if (count == 0 && ib != nullptr) {
        count = ib->count;
    }
    bind_index_buffer(c, ib);
    bind_vertex_buffer(c, vb);
    auto* p = gs_record<cpacket_draw_indexed_vb>(c);
    if (p == nullptr) {
        return;
    }
    gs_snapshot_draw_state(c, p, k_groups_buffer_draw);
    p->topology = topology;
    p->index_count = count;
    p->start_index = start;
    p->base_vertex = base;
    gs_flush(false);
    if (topology == k_prim_fan || topology == k_prim_quads) {
        c->dirty |= k_dirty_index_buffer;  // the replay binds converted indices
    }
}

void record_plain(u8 topology, cgs_buffer* vb, u32 count, u32 start) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || vb == nullptr) {
        return;
    }
    if (count == 0) {
        count = vb->count;
    }
    bind_vertex_buffer(c, vb);
    auto* p = gs_record<cpacket_draw_vb>(c);
    if (p == nullptr) {
        return;
    }
    gs_snapshot_draw_state(c, p, k_groups_buffer_draw);
    p->topology = topology;
    p->vertex_count = count;
    p->start_vertex = start;
    gs_flush(false);
    if (topology == k_prim_fan || topology == k_prim_quads) {
        c->dirty |= k_dirty_index_buffer;  // the replay binds a shared index buffer
    }
}

void set_topology(cgs_draw_state& ds, u32 topology) {
    if (ds.applied_topology != topology) {
        ds.applied_topology = topology;
        ds.context->IASetPrimitiveTopology(static_cast<gpu::D3D11_PRIMITIVE_TOPOLOGY>(topology));
    }
}

void bind_indices(cgs_draw_state& ds, gpu::ID3D11Buffer* b, u32 offset) {
    const u64 key = reinterpret_cast<std::uintptr_t>(b);
    if (ds.index_buffer != key || ds.index_offset != offset) {
        ds.context->IASetIndexBuffer(b, gpu::DXGI_FORMAT_R16_UINT, offset);
        ds.index_buffer = key;
        ds.index_offset = offset;
    }
}

// The index count of whole quads and of a fan's triangles.
constexpr u32 quad_indices(u32 vertices) { return vertices / 4 * 6; }
constexpr u32 fan_indices(u32 vertices) { return vertices >= 3 ? 3 * vertices - 6 : 0; }

}  // namespace

void gs_convert_indices(u16* out, const u16* in, u32 count, bool quads) {
    if (quads) {
        for (u32 q = 0; q + 4 <= count; q += 4, out += 6) {
            const u16 a = in[q], b = in[q + 1], c = in[q + 2], d = in[q + 3];
            out[0] = a, out[1] = b, out[2] = c, out[3] = a, out[4] = c, out[5] = d;
        }
        return;
    }
    for (u32 k = 2; k < count; ++k, out += 3) {
        out[0] = in[0], out[1] = in[k - 1], out[2] = in[k];
    }
}

void gs_set_buffer_draw_indices(const gs_shared_indices* indices) { g_indices = indices; }
const gs_shared_indices* gs_buffer_draw_indices() { return g_indices; }

// ---------------------------------------------------------------- recording

void gs_draw_indexed_fan_ib(cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base) {
    record_indexed(k_prim_fan, vb, ib, count, start, base);
}
void gs_draw_indexed_lines_ib(cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base) {
    record_indexed(k_prim_lines, vb, ib, count, start, base);
}
void gs_draw_indexed_line_strip_ib(cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base) {
    record_indexed(k_prim_line_strip, vb, ib, count, start, base);
}
void gs_draw_indexed_triangles_ib(cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base) {
    record_indexed(k_prim_triangles, vb, ib, count, start, base);
}
void gs_draw_indexed_strip_ib(cgs_buffer* vb, cgs_buffer* ib, u32 count, u32 start, s32 base) {
    record_indexed(k_prim_strip, vb, ib, count, start, base);
}
void gs_draw_indexed_triangles(cgs_buffer* vb, u32 count, u32 start, s32 base) {
    record_indexed(k_prim_triangles, vb, nullptr, count, start, base);
}
void gs_draw_indexed_strip(cgs_buffer* vb, u32 count, u32 start, s32 base) {
    record_indexed(k_prim_strip, vb, nullptr, count, start, base);
}

bool gs_draw_indexed(cgs_buffer* vb, u32 count, u32 start, s32 base) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || vb == nullptr) {
        return false;
    }
    bind_index_buffer(c, index_of(vb, nullptr));
    bind_vertex_buffer(c, vb);
    auto* last = static_cast<cpacket_draw_indexed_vb*>(c->last_indexed_draw);
    if (last != nullptr && c->write == reinterpret_cast<u8*>(last) + last->next &&
        (c->ps_const_dirty & c->pixel_record.unit_mask) == 0 &&
        (c->vs_const_dirty & c->vertex_record.unit_mask) == 0 &&
        (c->dirty & k_groups_buffer_draw & (c->consumed | k_always_consumed)) == 0 &&
        base == last->base_vertex && start == last->start_index + last->index_count) {
        last->index_count += count;
        return true;
    }
    auto* p = gs_record<cpacket_draw_indexed_vb>(c);
    if (p == nullptr) {
        return false;
    }
    c->last_indexed_draw = p;
    gs_snapshot_draw_state(c, p, k_groups_buffer_draw);
    p->topology = k_prim_triangles;
    p->index_count = count;
    p->start_index = start;
    p->base_vertex = base;
    return false;
}

void gs_draw_fan(cgs_buffer* vb, u32 count, u32 start) {
    record_plain(k_prim_fan, vb, count, start);
}
void gs_draw_lines(cgs_buffer* vb, u32 count, u32 start) {
    record_plain(k_prim_lines, vb, count, start);
}
void gs_draw_line_strip(cgs_buffer* vb, u32 count, u32 start) {
    record_plain(k_prim_line_strip, vb, count, start);
}
void gs_draw_triangles(cgs_buffer* vb, u32 count, u32 start) {
    record_plain(k_prim_triangles, vb, count, start);
}
void gs_draw_quads(cgs_buffer* vb, u32 count, u32 start) {
    record_plain(k_prim_quads, vb, count, start);
}
void gs_draw_strip(cgs_buffer* vb, u32 count, u32 start) {
    record_plain(k_prim_strip, vb, count, start);
}

// ---------------------------------------------------------------- replay

void cpacket_draw_vb::execute(cgs_draw_state& ds) {
    gs_apply_packet_state(ds, *this);
    if (ds.context == nullptr) {
        return;
    }
    const u32 t = topology;
    if (t == k_prim_quads || t == k_prim_fan) {
        // Drawing starts at the buffer's first vertex.
        const bool quads = t == k_prim_quads;
        cgs_buffer* shared =
            g_indices != nullptr ? (quads ? g_indices->quads : g_indices->fan) : nullptr;
        if (shared == nullptr) {
            return;
        }
        set_topology(ds, k_prim_triangles);
        bind_indices(ds, shared->gpu.buffer, 0);
        ds.apply();
        if (!quads) {
            // The shared fan buffer reaches 256 triangles.
            const u32 n = std::min(fan_indices(vertex_count), k_fan_indices);
            if (n != 0) {
                ds.context->DrawIndexed(n, 0, 0);
            }
            return;
        }
        // The shared quad buffer covers 768 vertices: longer runs go in
        // chunks from advancing base vertices.
        for (u32 first = 0; first < vertex_count; first += k_quad_chunk_vertices) {
            const u32 n = quad_indices(std::min(vertex_count - first, k_quad_chunk_vertices));
            if (n != 0) {
                ds.context->DrawIndexed(n, 0, static_cast<gpu::INT>(first));
            }
        }
        return;
    }
    set_topology(ds, t);
    ds.apply();
    ds.context->Draw(vertex_count, start_vertex);
}

void cpacket_draw_indexed_vb::execute(cgs_draw_state& ds) {
    gs_apply_packet_state(ds, *this);
    if (ds.context == nullptr) {
        return;
    }
    const u32 t = topology;
    if (t != k_prim_quads && t != k_prim_fan) {
        set_topology(ds, t);
        ds.apply();
        ds.context->DrawIndexed(index_count, start_index, base_vertex);
        return;
    }
    const auto* ib =
        static_cast<const cgs_buffer*>(gs_executor_state(gs_executor_index()).index_object);
    const cgs_render_system& rs = *g_render_system;
    if (ib == nullptr || rs.index_copies.count == 0) {
        return;
    }
    const s32 at = fixed_vector_find(rs.index_copies, reinterpret_cast<std::uintptr_t>(ib));
    if (at < 0 || rs.index_copies.data[at].copy == nullptr || ds.geometry_ring == nullptr) {
        return;
    }
    // The range must lie in the copy.
    const u32 e = ib->count;
    if (u64{start_index} + index_count > e) {
        return;
    }
    const bool quads = t == k_prim_quads;
    const u32 total = quads ? quad_indices(e) : fan_indices(e);
    const u32 count = quads ? quad_indices(index_count) : fan_indices(index_count);
    const u32 start = quads ? start_index / 4 * 6 : 3 * start_index;
    if (count == 0) {
        return;
    }
    cgs_geometry_ring& ring = *ds.geometry_ring;
    auto* out = static_cast<u16*>(ring.map_indices(ds.context, total));
    if (out == nullptr) {
        return;
    }
    gs_convert_indices(out, static_cast<const u16*>(rs.index_copies.data[at].copy), e, quads);
    ds.context->Unmap(ring.indices->gpu.buffer, 0);
    _mm_mfence();  // full fence (the unlock below is also a release)
    gs_buffer_unlock(ring.indices->head);
    set_topology(ds, k_prim_triangles);
    bind_indices(ds, ring.indices->gpu.buffer, ring.index_start);
    ds.apply();
    ds.context->DrawIndexed(count, start, base_vertex);
}

// ---------------------------------------------------------------- vertex buffers

cgs_buffer* gs_create_vertex_buffer(u64 format, u32 count) {
    return gs_buffer_create(format, count, k_buffer_kind_vertex, 0, nullptr);
}

namespace {

// The staged image of `vb` (registered in the context's table), or null.
u8* stage(cgs_render_context* c, cgs_buffer* vb) {
    if (c == nullptr || vb == nullptr || vb->head.byte_size == 0) {
        return nullptr;
    }
    auto& table = c->staged;
    const u64 key = reinterpret_cast<std::uintptr_t>(vb);
    u32 at = 0;
    while (at < table.count && table.data[at].key < key) {
        ++at;
    }
    const bool present = at < table.count && table.data[at].key == key;
    if (!present && table.full()) {
        return nullptr;
    }
    const u64 size = (u64{vb->head.byte_size} + 63) & ~u64{63};
    if (size > 0xFFFFFFFFull) {
        return nullptr;
    }
    u8* image = gs_scratch_alloc(c, static_cast<u32>(size));
    if (image == nullptr) {
        return nullptr;
    }
    if (!present) {
        std::memmove(table.data + at + 1, table.data + at,
                     (table.count - at) * sizeof(cgs_staged_upload));
        ++table.count;
    }
    table.data[at] = {key, image};
    return image;
}

void unstage(cgs_render_context* c, s32 at) {
    auto& table = c->staged;
    std::memmove(table.data + at, table.data + at + 1,
                 (table.count - static_cast<u32>(at) - 1) * sizeof(cgs_staged_upload));
    --table.count;
}

}  // namespace

void* gs_vb_update_begin(cgs_buffer* vb) { return stage(gs_current_context(), vb); }

void gs_vb_update_end(cgs_buffer* vb) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || vb == nullptr) {
        return;
    }
    const s32 at = fixed_vector_find(c->staged, reinterpret_cast<std::uintptr_t>(vb));
    if (at < 0) {
        return;
    }
    const u8* image = static_cast<const u8*>(c->staged.data[at].data);
    unstage(c, at);
    if (auto* p = gs_record<cpacket_cmd_vb_update>(c)) {
        p->buffer = vb;
        p->offset = static_cast<u32>(image - c->arena_base);
    }
}

result gs_vb_write(cgs_buffer* vb, const void* data, u64 format, u32 count, u32 start) {
    cgs_render_context* c = gs_current_context();
    if (vb == nullptr || data == nullptr) {
        return k_fail;
    }
    if (format == 0) {
        format = vb->format;
    }
    if (count == 0) {
        count = vb->count;
    }
    if (u64{start} + count > vb->count || u64{vb->count} * vb->stride > vb->head.byte_size) {
        return k_fail;
    }
    u8* image = stage(c, vb);
    if (image == nullptr) {
        return k_fail;
    }
    u8* at = image + u64{start} * vb->stride;
    if (format == vb->format) {
        std::memcpy(at, data, u64{count} * vb->stride);
    } else if (gs_vertex_convert(at, vb->format, data, format, count) != count) {
        unstage(c, fixed_vector_find(c->staged, reinterpret_cast<std::uintptr_t>(vb)));
        return k_fail;
    }
    gs_vb_update_end(vb);
    return k_ok;
}

void cpacket_cmd_vb_update::execute(cgs_draw_state& ds) {
    const cgs_render_system& rs = *g_render_system;
    if (buffer == nullptr || buffer->gpu.buffer == nullptr || ds.context == nullptr ||
        rs.arena == nullptr || u64{offset} + buffer->head.byte_size > k_arena_bytes) {
        return;
    }
    rw_lock_exclusive(buffer->head.lock);
    ds.context->UpdateSubresource(buffer->gpu.buffer, 0, nullptr, rs.arena + offset, 0, 0);
    _mm_mfence();  // full fence (the unlock below is also a release)
    rw_unlock_exclusive(buffer->head.lock);
}

// ---------------------------------------------------------------- debug text queue

gs_text_queue& gs_debug_text_queue() { return g_text_queue; }

void gs_debug_text_queue_clear() {
    gs_text_queue& q = g_text_queue;
    q.current = 0;
    q.used = 0;
    q.count = 0;
    q.last = k_text_link_none;
}

void gs_debug_text_queue_swap() {
    gs_text_queue& q = g_text_queue;
    q.submitted = q.current;
    q.submitted_last = q.last;
    q.submitted_count = q.count;
    q.current ^= 1;
    q.used = 0;
    q.count = 0;
    q.last = k_text_link_none;
}

void gs_debug_text_enable(bool on) { g_render_system->debug_text_enabled = on ? 1 : 0; }

void gs_print_styled_va(const gs_text_style& style, float x, float y, const char* format,
                        std::va_list args) {
    if (g_render_system->debug_text_enabled == 0 || format == nullptr) {
        return;
    }
    char text[k_text_format_bytes];
    const int n = str_vnprintf(text, sizeof text, format, args);
    if (n <= 0) {
        return;
    }
    const u32 length = static_cast<u32>(n);
    const u32 size = length / 4 * 4 + 24;
    gs_text_queue& q = g_text_queue;
    if (q.used + size > k_text_queue_bytes) {
        return;
    }
    u8* at = q.buffers[q.current] + q.used;
    const u32 text_unit = (q.used + k_text_entry_head) / 4;
    gs_text_entry e{x, y, style.size, style.colour,
                    q.last | text_unit << 14 | u32{style.mode & 3u} << 30};
    std::memcpy(at, &e, sizeof e);
    std::memcpy(at + k_text_entry_head, text, length + 1);
    q.last = q.used / 4;
    q.used += size;
    ++q.count;
}

void gs_print_styled(const gs_text_style& style, float x, float y, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    gs_print_styled_va(style, x, y, format, args);
    va_end(args);
}

void gs_print_va(float x, float y, const char* format, std::va_list args) {
    gs_print_styled_va(gs_text_style{}, x, y, format, args);
}

void gs_print(float x, float y, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    gs_print_va(x, y, format, args);
    va_end(args);
}

bool gs_visit_submitted_text(gs_text_visit draw, void* user) {
    gs_text_queue& q = g_text_queue;
    if (q.submitted_count == 0 || q.submitted > 1) {
        return true;
    }
    const u8* buffer = q.buffers[q.submitted];
    // Collect the chain back from the last entry, then draw forwards.
    u32 order[k_text_queue_bytes / 24];
    u32 n = 0;
    bool sound = true;
    for (u32 unit = q.submitted_last; unit != k_text_link_none;) {
        const u32 offset = unit * 4;
        if (n == std::size(order) || offset + 24 > k_text_queue_bytes ||
            (n != 0 && offset >= order[n - 1])) {
            sound = false;  // links only ever point backwards
            break;
        }
        order[n++] = offset;
        gs_text_entry e;
        std::memcpy(&e, buffer + offset, sizeof e);
        unit = e.link & 0x3FFF;
    }
    for (u32 i = n; sound && i-- > 0;) {
        gs_text_entry e;
        std::memcpy(&e, buffer + order[i], sizeof e);
        const u32 text = ((e.link >> 14) & 0x3FFF) * 4;
        if (text >= k_text_queue_bytes ||
            std::memchr(buffer + text, 0, k_text_queue_bytes - text) == nullptr) {
            sound = false;
            break;
        }
        draw(e, reinterpret_cast<const char*>(buffer + text), user);
    }
    q.submitted_last = k_text_link_none;
    q.submitted_count = 0;
    return sound;
}

}  // namespace vmk
