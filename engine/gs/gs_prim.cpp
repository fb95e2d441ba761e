#include "engine/gs/gs_prim.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_context_ops.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_vertex_decl.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

// A begin's reservation, per context, until its end.
struct pending_primitive {
    u8* vertices = nullptr;
    u32 stride = 0;
    u32 count = 0;
};
pending_primitive g_pending[k_render_contexts];

std::atomic<const gs_shared_indices*> g_indices{nullptr};

constexpr u32 k_executors = k_deferred_rows + 1;
// Per executor: the pixel sampler words by slot (0-3 slot, 4-19 sampler
// word, 20-26 border colour index) and the list made of them.
struct pixel_sampler_words {
    u32 words[16] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7,
                     0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
};
pixel_sampler_words g_sampler_words[k_executors];

constexpr u32 round64(u64 n) { return static_cast<u32>((n + 63) & ~u64{63}); }

// The copy of `bytes` into scratch: its arena offset (0 with no scratch).
bool copy_to_scratch(cgs_render_context* c, const void* data, u64 bytes, u32& offset) {
    if (bytes > k_scratch_chunk_bytes) {
        gs_out_of_memory(c, "scratch", c->scratch_capacity);
    }
    u8* at = gs_scratch_alloc(c, round64(bytes));
    if (at == nullptr) {
        return false;
    }
    if (bytes != 0) {
        std::memcpy(at, data, bytes);
    }
    offset = static_cast<u32>(at - c->arena_base);
    return true;
}

template <class P>
P* begin_packet(cgs_render_context* c, u8 topology, u32 stride) {
    auto* p = gs_record<P>(c);
    if (p == nullptr) {
        return nullptr;
    }
    gs_snapshot_draw_state(c, p, k_groups_immediate_draw);
    p->topology = topology;
    p->stride = static_cast<u8>(stride != 0 ? stride : gs_current_vertex_stride(c));
    return p;
}

u32 finish(cgs_render_context* c) {
    // The next buffer draw binds its buffers again.
    c->dirty |= k_dirty_vertex_buffer | k_dirty_index_buffer;
    gs_flush(false);
    return 0;
}

u32 draw_up(u8 topology, const void* vertices, u32 count, u32 stride) {
    cgs_render_context* c = gs_current_context();
    auto* p = begin_packet<cpacket_draw_up>(c, topology, stride);
    if (p == nullptr) {
        return 0;
    }
    if (!copy_to_scratch(c, vertices, u64{count} * p->stride, p->vertex_offset)) {
        return 0;
    }
    p->vertex_count = count;
    return finish(c);
}

u32 draw_indexed_up(u8 topology, const void* vertices, u32 count, const u16* indices,
                    u32 index_count, u32 stride) {
    cgs_render_context* c = gs_current_context();
    auto* p = begin_packet<cpacket_draw_indexed_up>(c, topology, stride);
    if (p == nullptr) {
        return 0;
    }
    if (!copy_to_scratch(c, vertices, u64{count} * p->stride, p->vertex_offset) ||
        !copy_to_scratch(c, indices, u64{index_count} * 2, p->index_offset)) {
        return 0;
    }
    p->vertex_count = count;
    p->index_count = index_count;
    return finish(c);
}

void* reserve_vertices(u32 count, u32 stride) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return nullptr;
    }
    if (stride == 0) {
        stride = gs_current_vertex_stride(c);
    }
    if (c->vertex_buffer != nullptr) {
        c->vertex_buffer = nullptr;
        c->dirty |= k_dirty_vertex_buffer;
    }
    const u64 bytes = u64{count} * stride;
    if (bytes > k_scratch_chunk_bytes) {
        gs_out_of_memory(c, "scratch", c->scratch_capacity);
    }
    u8* at = gs_scratch_alloc(c, round64(bytes));
    g_pending[c->index()] = {at, stride, at != nullptr ? count : 0};
    return at;
}

u32 end_primitive(u8 topology) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return 0;
    }
    pending_primitive& pending = g_pending[c->index()];
    const pending_primitive taken = pending;
    pending = {};
    if (taken.vertices == nullptr) {
        return 0;
    }
    auto* p = begin_packet<cpacket_draw_up>(c, topology, taken.stride);
    if (p == nullptr) {
        return 0;
    }
    p->vertex_offset = static_cast<u32>(taken.vertices - c->arena_base);
    p->vertex_count = taken.count;
    return finish(c);
}

// ---- replay

void apply_draw_state(void* user) { static_cast<cgs_draw_state*>(user)->apply(); }

cgs_draw_context draw_context(cgs_draw_state& ds) {
    cgs_draw_context ctx;
    ctx.context = ds.context;
    ctx.ring = ds.geometry_ring;
    ctx.indices = g_indices.load(std::memory_order_acquire);
    ctx.apply = apply_draw_state;
    ctx.apply_user = &ds;
    ctx.topology = ds.applied_topology;
    return ctx;
}

// After an immediate draw: the ring sits in stream 0 (and maybe as the
// index buffer), so the next buffer draw binds its own again.
void after_draw(cgs_draw_state& ds, const cgs_draw_context& ctx) {
    ds.applied_topology = ctx.topology;
    ds.vertex_buffers[0] = reinterpret_cast<std::uintptr_t>(ctx.vertex_buffer);
    ds.vertex_offsets[0] = ~u32{0};
    if (ctx.index_buffer != nullptr) {
        ds.index_buffer = reinterpret_cast<std::uintptr_t>(ctx.index_buffer);
        ds.index_offset = ~u32{0};
    }
}

void set_topology(cgs_draw_state& ds, cgs_draw_context& ctx, u32 topology) {
    if (ds.applied_topology != topology && ds.context != nullptr) {
        ds.context->IASetPrimitiveTopology(static_cast<gpu::D3D11_PRIMITIVE_TOPOLOGY>(topology));
    }
    ds.applied_topology = topology;
    ctx.topology = topology;
}

// The arena bytes [offset, offset + bytes), null when they lie outside it.
const u8* arena_span(u32 offset, u64 bytes) {
    const u8* arena = g_render_system->arena;
    if (arena == nullptr || offset > k_arena_bytes || bytes > k_arena_bytes - offset) {
        return nullptr;
    }
    return arena + offset;
}

// Streams and the index buffer are keyed by their device buffer, as every
// other binder of the draw state keys them; an offset counts only for a
// bound buffer.
void bind_stream(cgs_draw_state& ds, u32 stream, const void* object, u32 offset) {
    const auto* buffer = static_cast<const cgs_buffer*>(object);
    gpu::ID3D11Buffer* b = buffer != nullptr ? buffer->gpu.buffer : nullptr;
    const u64 key = reinterpret_cast<std::uintptr_t>(b);
    if (ds.vertex_buffers[stream] == key && (b == nullptr || ds.vertex_offsets[stream] == offset)) {
        return;
    }
    const gpu::UINT stride = buffer != nullptr ? buffer->stride : 0;
    const gpu::UINT at = b != nullptr ? offset : 0;
    ds.context->IASetVertexBuffers(stream, 1, &b, &stride, &at);
    ds.vertex_buffers[stream] = key;
    ds.vertex_offsets[stream] = at;
}

void bind_index(cgs_draw_state& ds, const void* object, u32 offset) {
    const auto* buffer = static_cast<const cgs_buffer*>(object);
    gpu::ID3D11Buffer* b = buffer != nullptr ? buffer->gpu.buffer : nullptr;
    const u64 key = reinterpret_cast<std::uintptr_t>(b);
    const u32 at = b != nullptr ? offset : 0;
    if (ds.index_buffer == key && ds.index_offset == at) {
        return;
    }
    ds.context->IASetIndexBuffer(
        b, b != nullptr ? gpu::DXGI_FORMAT_R16_UINT : gpu::DXGI_FORMAT_UNKNOWN, at);
    ds.index_buffer = key;
    ds.index_offset = at;
}

// `registers` 16-byte registers from `data` uploaded to the pooled buffer of
// (slot, size) and bound to the stage's slot unless bound there already.
void bind_block_data(cgs_draw_state& ds, u32 stage, u32 slot, const void* data, u32 registers) {
    if (ds.context == nullptr || ds.cbuffer_pool == nullptr || slot >= k_cbuffer_slots ||
        data == nullptr) {
        return;
    }
    cgs_constant_buffer* b =
        gs_constant_buffer_upload(ds.context, *ds.cbuffer_pool, slot, registers, data);
    if (b == nullptr || ds.constant_buffers[stage][slot] == b) {
        return;
    }
    ds.constant_buffers[stage][slot] = b;
    gpu::ID3D11Buffer* g = b->gpu.buffer;
    ds.context->SetConstantBuffers(
        stage == k_cbuffers_vertex ? gpu::stage::vertex : gpu::stage::pixel, slot, 1, &g);
}

void bind_block(cgs_draw_state& ds, u32 stage, u32 slot, u32 arena_offset, u32 registers) {
    bind_block_data(ds, stage, slot, arena_span(arena_offset, u64{registers} * 16), registers);
}

// Slot `slot` of a stage's textures: a changed handle is looked up and its
// view bound; answers whether a texture was found.
bool load_texture(cgs_draw_state& ds, gpu::stage stage, u32 base, u32 slot, u32 handle) {
    if (ds.texture_handles[base + slot] == handle) {
        return false;
    }
    ds.texture_handles[base + slot] = handle;
    gs_target_texture t;
    const bool found = handle != 0 && gs_look_up_texture(handle, 0, t);
    gpu::ID3D11ShaderResourceView* view = found ? t.view : nullptr;
    if (ds.context != nullptr) {
        ds.context->SetShaderResources(stage, slot, 1, &view);
    }
    return found;
}

constexpr bool border_address(u32 sampler_word) {
    return ((sampler_word >> 3) & 7) == 4 || ((sampler_word >> 6) & 7) == 4;
}

}  // namespace

u32 gs_current_vertex_stride(const cgs_render_context* c) {
    if (c == nullptr) {
        return 0;
    }
    if (const auto* layout = static_cast<const cgs_vertex_decl*>(c->input_layout)) {
        return layout->strides[0];
    }
    const u16 vp = c->vertex_program;
    return vp < k_program_records
               ? static_cast<u32>(g_render_system->vertex_programs[vp].mask_word >> 55)
               : 0;
}

u32 gs_draw_lines_up(const void* v, u32 n, u32 s) { return draw_up(k_prim_lines, v, n, s); }
u32 gs_draw_line_strip_up(const void* v, u32 n, u32 s) {
    return draw_up(k_prim_line_strip, v, n, s);
}
u32 gs_draw_triangles_up(const void* v, u32 n, u32 s) { return draw_up(k_prim_triangles, v, n, s); }
u32 gs_draw_strip_up(const void* v, u32 n, u32 s) { return draw_up(k_prim_strip, v, n, s); }
u32 gs_draw_fan_up(const void* v, u32 n, u32 s) { return draw_up(k_prim_fan, v, n, s); }
u32 gs_draw_quads_up(const void* v, u32 n, u32 s) { return draw_up(k_prim_quads, v, n, s); }

u32 gs_draw_indexed_lines_up(const void* v, u32 n, const u16* i, u32 m, u32 s) {
    return draw_indexed_up(k_prim_lines, v, n, i, m, s);
}
u32 gs_draw_indexed_line_strip_up(const void* v, u32 n, const u16* i, u32 m, u32 s) {
    return draw_indexed_up(k_prim_line_strip, v, n, i, m, s);
}
u32 gs_draw_indexed_triangles_up(const void* v, u32 n, const u16* i, u32 m, u32 s) {
    return draw_indexed_up(k_prim_triangles, v, n, i, m, s);
}
u32 gs_draw_indexed_strip_up(const void* v, u32 n, const u16* i, u32 m, u32 s) {
    return draw_indexed_up(k_prim_strip, v, n, i, m, s);
}
u32 gs_draw_indexed_fan_up(const void* v, u32 n, const u16* i, u32 m, u32 s) {
    return draw_indexed_up(k_prim_fan, v, n, i, m, s);
}

void* gs_lines_begin(u32 n, u32 s) { return reserve_vertices(n, s); }
void* gs_line_strip_begin(u32 n, u32 s) { return reserve_vertices(n, s); }
void* gs_triangles_begin(u32 n, u32 s) { return reserve_vertices(n, s); }
void* gs_strip_begin(u32 n, u32 s) { return reserve_vertices(n, s); }
void* gs_fan_begin(u32 n, u32 s) { return reserve_vertices(n, s); }
void* gs_quads_begin(u32 n, u32 s) { return reserve_vertices(n, s); }
u32 gs_lines_end() { return end_primitive(k_prim_lines); }
u32 gs_line_strip_end() { return end_primitive(k_prim_line_strip); }
u32 gs_triangles_end() { return end_primitive(k_prim_triangles); }
u32 gs_strip_end() { return end_primitive(k_prim_strip); }
u32 gs_fan_end() { return end_primitive(k_prim_fan); }
u32 gs_quads_end() { return end_primitive(k_prim_quads); }

const gs_shared_indices* gs_set_draw_indices(const gs_shared_indices* indices) {
    return g_indices.exchange(indices, std::memory_order_acq_rel);
}

void gs_bind_vs_constant_block(cgs_draw_state& ds, u32 slot, u32 arena_offset, u32 registers) {
    bind_block(ds, k_cbuffers_vertex, slot, arena_offset, registers);
}
void gs_bind_ps_constant_block(cgs_draw_state& ds, u32 slot, u32 arena_offset, u32 registers) {
    bind_block(ds, k_cbuffers_pixel, slot, arena_offset, registers);
}

void gs_apply_packet_state(cgs_draw_state& ds, const cpacket_base& packet) {
    // The loader reads only the fields of the packet's groups: they are all
    // unpacked, and nothing else is cleared.
    gs_draw_snapshot s;
    if (packet.groups_at != 0) {
        gs_unpack_snapshot(packet.change_mask,
                           reinterpret_cast<const u8*>(&packet) + packet.groups_at, s);
    }
    gs_apply_draw_snapshot(ds, packet.change_mask, s);
}

void gs_apply_draw_snapshot(cgs_draw_state& ds, u64 m, const gs_draw_snapshot& s) {
    const u32 e = ds.executor < k_executors ? ds.executor : 0;
    gs_executor_flags& depth = gs_executor_state(gs_executor_index());
    if ((m & 0x780) != 0 && ds.context != nullptr) {
        if (m & k_dirty_vertex_buffer) {
            bind_stream(ds, 0, s.vertex_buffer, s.vertex_buffer_word);
        }
        if (m & k_dirty_instance_buffer) {
            bind_stream(ds, 1, s.instance_buffer, s.instance_buffer_word);
        }
        if (m & k_dirty_index_buffer) {
            bind_index(ds, s.index_buffer, s.index_buffer_word);
        }
        if (m & k_dirty_constant_triple) {
            bind_block(ds, k_cbuffers_vertex, 11, s.triple_offset, 1);
            if (ds.constant_buffers[k_cbuffers_pixel][11] !=
                ds.constant_buffers[k_cbuffers_vertex][11]) {
                const cgs_constant_buffer* b = ds.constant_buffers[k_cbuffers_vertex][11];
                gpu::ID3D11Buffer* g = b != nullptr ? b->gpu.buffer : nullptr;
                ds.constant_buffers[k_cbuffers_pixel][11] = b;
                ds.context->SetConstantBuffers(gpu::stage::pixel, 11, 1, &g);
            }
        }
    }
    if (m & k_dirty_rasterizer) {
        ds.request_raster(s.rasterizer_key, ds.raster_words[0], ds.raster_words[1]);
        ds.dirty_groups |= k_ds_raster;
    }
    if (m & k_dirty_blend) {
        ds.blend_key = (s.blend_key & ~(u64{7} << 59)) | (ds.blend_key & (u64{7} << 59));
        ds.dirty_groups |= k_ds_blend;
    }
    if (m & k_dirty_depth_stencil) {
        u64 key = s.depth_key;
        u32 word = 0;
        if ((ds.target_flags & k_target_depth_bound) != 0) {
            if ((ds.target_flags & 0x100000) != 0) {
                key &= ~u64{2};
            }
        } else {
            key = (key & ~u64{0x3F}) | 0x20;
            word = 3;
        }
        if ((ds.target_flags & k_target_has_stencil) == 0) {
            key = (key & 0xFF00007Full) | 0x8111811100FFFF00ull;
        }
        ds.depth_stencil_key = key;
        ds.depth_stencil_word = word;
        ds.dirty_groups |= k_ds_depth_stencil;
        depth.writes_depth = (s.depth_key & 3) == 3 ? 1 : 0;
    }
    if (m & k_dirty_stencil_ref) {
        ds.stencil_ref = s.stencil_ref;
        ds.dirty_groups |= k_ds_stencil_ref;
    }
    if (m & k_dirty_vertex_program) {
        ds.program = (ds.program & (u64{0xFFFF} << 16)) | s.vertex_program;
        ds.vertex_format = static_cast<cgs_vertex_decl*>(s.input_layout);
        ds.dirty_groups |= k_ds_vertex_program | k_ds_stage_programs | k_ds_vertex_format;
    } else if (m & k_dirty_input_layout) {
        ds.vertex_format = static_cast<cgs_vertex_decl*>(s.input_layout);
        ds.dirty_groups |= k_ds_vertex_format;
    }
    if (m & k_dirty_pixel_program) {
        ds.program = (ds.program & ~(u64{0xFFFF} << 16)) | u64{s.pixel_program} << 16;
        ds.dirty_groups |= k_ds_pixel_program;
    }
    for (u64 bits = m & k_dirty_vertex_textures; bits != 0; bits &= bits - 1) {
        const u32 slot = static_cast<u32>(std::countr_zero(bits)) - 28;
        if (load_texture(ds, gpu::stage::vertex, k_textures_vertex, slot,
                         s.vertex_textures[slot])) {
            ds.dirty_groups |= u64{1} << (32 + slot);
        }
    }
    if (u64 bits = m & k_dirty_pixel_textures; bits != 0) {
        pixel_sampler_words& list = g_sampler_words[e];
        bool changed = false;
        for (; bits != 0; bits &= bits - 1) {
            const u32 slot = static_cast<u32>(std::countr_zero(bits)) - 12;
            if (load_texture(ds, gpu::stage::pixel, k_textures_pixel, slot,
                             s.pixel_textures[slot])) {
                ds.dirty_groups |= u64{1} << (16 + slot);
            }
            u32& w = list.words[slot];
            const u32 sampler = s.pixel_samplers[slot];
            if (((w >> 4) & 0xFFFF) != sampler) {
                const u32 border =
                    border_address(sampler) ? g_render_system->border_colours[slot] & 0x7F : 0;
                w = (w & ~((0xFFFFu << 4) | (0x7Fu << 20))) | sampler << 4 | border << 20;
                changed = true;
            }
        }
        if (changed) {
            gs_sampler_list_build(ds.extra_lists[k_samplers_pixel], list.words, 16);
            ds.dirty_groups |= k_ds_pixel_list;
        }
    }
    bool blocks = false;
    for (u64 bits = (m >> 32) & 0xFE; bits != 0; bits &= bits - 1) {
        const u32 n = static_cast<u32>(std::countr_zero(bits));
        const u32 registers = static_cast<u32>(std::popcount(gs_vs_block_mask(n))) * 4;
        gs_bind_vs_constant_block(ds, n, s.vs_blocks[n - 1], registers);
        blocks = true;
    }
    for (u64 bits = (m >> 40) & 0x3E; bits != 0; bits &= bits - 1) {
        const u32 n = static_cast<u32>(std::countr_zero(bits));
        const u32 registers = static_cast<u32>(std::popcount(gs_ps_block_mask(n))) * 4;
        gs_bind_ps_constant_block(ds, n, s.ps_blocks[n - 1], registers);
        blocks = true;
    }
    if (blocks && ds.constants != nullptr) {
        for (const u32 id : {5u, 6u}) {
            ds.constants->dirty[id >> 6] &= ~(u64{1} << (63 - (id & 63)));
        }
    }
    if (m & k_dirty_index_buffer) {
        depth.index_object = s.index_buffer;
    }
    depth.written |= depth.writes_depth;
}

// ---------------------------------------------------------------- the final copy

namespace {
std::atomic<s32> g_final_image{-1};
}  // namespace

s32 gs_set_final_image(s32 texture) { return g_final_image.exchange(texture < 0 ? -1 : texture); }
s32 gs_final_image() { return g_final_image.load(std::memory_order_relaxed); }

bool gs_replay_final_copy(cgs_draw_state& ds) {
    const s32 image = gs_final_image();
    if (image < 0 || ds.context == nullptr) {
        return false;  // the back buffer keeps what the frame drew into it
    }
    const u32 back_buffer[1][2] = {{0, 0}};
    ds.set_targets(back_buffer, 1, k_default_target, 0);
    gs_replay_image_copy(ds, static_cast<u32>(image) + 1);
    return true;
}

void gs_request_replacing_states(cgs_draw_state& ds) {
    ds.raster_key = gs_make_raster_key(3, 1, 0, 0, 0.0f, 0.0f);
    ds.blend_key = gs_default_blend_key(1);
    ds.depth_stencil_key = gs_default_depth_stencil_key(0, ds.depth_stencil_word);
    ds.dirty_groups |= k_ds_raster | k_ds_blend | k_ds_depth_stencil;
}

void gs_replay_image_copy(cgs_draw_state& ds, u32 source) {
    if (ds.context == nullptr) {
        return;
    }
    // A texture the registry does not know binds none.
    load_texture(ds, gpu::stage::pixel, k_textures_pixel, 0, source);
    const gs_system_programs& programs = gs_system_program_words();
    const u64 stage_word = u64{0xFFFF} << 48;
    // Program words carry their own half: the vertex handle low, the pixel
    // handle high.
    ds.program = (ds.program & ~(stage_word | 0xFFFFFFFFull)) | (programs.vertex[6] & 0xFFFF) |
                 (programs.pixel[5] & 0xFFFF0000u);
    ds.vertex_format = nullptr;  // the program's own
    constexpr u32 k_copy_sampler = 0x119270;
    gs_sampler_list_build(ds.extra_lists[k_samplers_pixel], &k_copy_sampler, 1);
    gs_request_replacing_states(ds);
    ds.dirty_groups |= k_ds_vertex_program | k_ds_pixel_program | k_ds_stage_programs |
                       k_ds_vertex_format | k_ds_pixel_list;
    const float w = static_cast<float>(ds.target_width);
    const float h = static_cast<float>(ds.target_height);
    // The copy's programs read the vertex registers of blocks 4 and 5 (the
    // view-projection matrix at 100-103, the world matrix at 104-106, each
    // register one column) and pixel register 16: set here to map the
    // strip's pixels onto the target (upper-left origin) and each pixel to
    // its place in the picture.
    alignas(16) float view_block[24][4] = {};
    alignas(16) float world_block[24][4] = {};
    alignas(16) float pixel_block[20][4] = {};
    const float sx = w > 0.0f ? 2.0f / w : 0.0f;
    const float sy = h > 0.0f ? -2.0f / h : 0.0f;
    const float view[4][4] = {{sx, 0, 0, -1}, {0, sy, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::memcpy(view_block[20], view, sizeof view);
    world_block[0][0] = world_block[1][1] = world_block[2][2] = 1.0f;
    pixel_block[0][0] = w > 0.0f ? 1.0f / w : 0.0f;
    pixel_block[0][1] = h > 0.0f ? 1.0f / h : 0.0f;
    // The draw state's own constants go first: their upload binds the slots
    // they name, which must not replace these blocks.
    ds.apply();
    bind_block_data(ds, k_cbuffers_vertex, 4, view_block, 24);
    bind_block_data(ds, k_cbuffers_vertex, 5, world_block, 24);
    bind_block_data(ds, k_cbuffers_pixel, 1, pixel_block, 20);
    const float strip[4][5] = {{0, 0, 0, 0, 0}, {w, 0, 0, 1, 0}, {0, h, 0, 0, 1}, {w, h, 0, 1, 1}};
    cgs_draw_context ctx = draw_context(ds);
    set_topology(ds, ctx, k_prim_strip);
    gs_ctx_draw_up(ctx, strip, 4, sizeof strip[0]);
    after_draw(ds, ctx);
}

void cpacket_draw_up::execute(cgs_draw_state& ds) {
    gs_apply_packet_state(ds, *this);
    const u8* v = arena_span(vertex_offset, u64{vertex_count} * stride);
    if (v == nullptr || ds.context == nullptr) {
        return;
    }
    cgs_draw_context ctx = draw_context(ds);
    if (topology == k_prim_quads) {
        gs_ctx_draw_up_quads(ctx, v, vertex_count, stride);
    } else if (topology == k_prim_fan) {
        gs_ctx_draw_up_fan(ctx, v, vertex_count, stride);
    } else {
        set_topology(ds, ctx, topology);
        gs_ctx_draw_up(ctx, v, vertex_count, stride);
    }
    after_draw(ds, ctx);
}

void cpacket_draw_indexed_up::execute(cgs_draw_state& ds) {
    gs_apply_packet_state(ds, *this);
    const u8* v = arena_span(vertex_offset, u64{vertex_count} * stride);
    const auto* i = reinterpret_cast<const u16*>(arena_span(index_offset, u64{index_count} * 2));
    if (v == nullptr || i == nullptr || ds.context == nullptr) {
        return;
    }
    cgs_draw_context ctx = draw_context(ds);
    if (topology == k_prim_quads || topology == k_prim_fan) {
        for (u32 k = 0; k < index_count; ++k) {
            if (i[k] >= vertex_count) {
                return;  // would read past the packet's vertices
            }
        }
        auto* out = static_cast<u8*>(gs_ctx_begin_list(ctx, index_count, stride));
        if (out != nullptr) {
            for (u32 k = 0; k < index_count; ++k) {
                std::memcpy(out + std::size_t{k} * stride, v + std::size_t{i[k]} * stride, stride);
            }
        }
        ds.applied_topology = ctx.topology;
        if (topology == k_prim_quads) {
            gs_ctx_end_quads(ctx);
        } else {
            gs_ctx_end_fan(ctx);
        }
    } else {
        set_topology(ds, ctx, topology);
        gs_ctx_draw_up_indexed(ctx, v, vertex_count, i, index_count, stride);
    }
    after_draw(ds, ctx);
}

}  // namespace vmk
