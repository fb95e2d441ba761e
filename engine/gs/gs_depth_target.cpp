#include "engine/gs/gs_depth_target.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/gs/gs_buffer_draw.h"
#include "engine/gs/gs_packet_state.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace gpu = platform::gpu;

void gs_reset_copy_state(cgs_render_context* c) {
    c->vertex_program = 0;
    c->input_layout = nullptr;
    c->pixel_program = 0;
    c->dirty |= k_dirty_vertex_program | k_dirty_input_layout | k_dirty_pixel_program;
    u8 blend[8];
    std::memcpy(blend, &c->blend_key, 8);
    if ((blend[0] & 0xF) == 14) {
        std::memset(blend + 1, 0xF0, 6);
    }
    blend[0] &= 0xF0;
    std::memcpy(&c->blend_key, blend, 8);
    c->dirty |= k_dirty_blend;
    gs_set_depth_state(0);
    c->triple[2] = 0;
    c->dirty |= k_dirty_constant_triple;
}

namespace {

gs_depth_texture_ops g_ops;
gs_program_format_source g_format_source = nullptr;
u32 g_resolved[k_depth_resolve_slots / 32] = {};

isl_allocator* allocator() {
    cgs_system* s = g_cgs_system.load();
    return s != nullptr ? s->gs_allocator : nullptr;
}

template <class T>
T* make() {
    isl_allocator* a = allocator();
    void* p = a != nullptr ? a->allocate(sizeof(T), alignof(T)) : nullptr;
    return p != nullptr ? new (p) T{} : nullptr;
}

template <class T>
void unmake(T* object) {
    object->~T();
    if (isl_allocator* a = allocator()) {
        a->free(object);
    }
}

u32 reversed_usage() {
    const cgs_render_context* c = gs_current_context();
    return c != nullptr && c->reversed_depth != 0 ? k_depth_usage_reversed : 0;
}

// Programs 0, no layout, blend mode 0, depth state 0, the triple's third
// word 0, the cull bits from the cull setting, then every group again.
void reset_after_depth_copy(cgs_render_context* c) {
    gs_reset_copy_state(c);
    const u64 cull = k_cull_modes[c->mirror_row & 1][c->cull_index & 3];
    c->rasterizer_key = (c->rasterizer_key & ~u64{0xC}) | cull << 2;
    c->rasterizer_words[0] = 0;
    if (c->rasterizer_key != c->sent_rasterizer_key) {
        c->dirty |= k_dirty_rasterizer;
    }
    c->invalidate();
}

void release_parts(cgs_depth_target* t) {
    if (t->surface != nullptr && g_ops.release_surface != nullptr) {
        g_ops.release_surface(t->surface);
    }
    t->surface = nullptr;
    if (t->texture != 0 && g_ops.release != nullptr) {
        g_ops.release(t->texture);
    }
    t->texture = 0;
}

result make_depth(cgs_depth_target* t, u32 width, u32 height, u32 format, const char* name) {
    if (g_ops.create == nullptr || g_ops.surface == nullptr) {
        return k_fail;
    }
    t->texture = g_ops.create(width, height, format, reversed_usage(), name);
    if (t->texture == 0) {
        return k_fail;
    }
    t->surface = g_ops.surface(t->texture);
    return t->surface != nullptr ? k_ok : k_fail;
}

// Creation: on failure the reference just taken is dropped.
template <class F>
cgs_depth_target* create_depth_target(F init) {
    cgs_depth_target* t = make<cgs_depth_target>();
    if (t != nullptr && init(t) != k_ok) {
        gs_depth_target_release(t);
        return nullptr;
    }
    return t;
}

}  // namespace

gs_depth_texture_ops gs_set_depth_texture_ops(const gs_depth_texture_ops& ops) {
    const gs_depth_texture_ops previous = g_ops;
    g_ops = ops;
    return previous;
}

u32 gs_depth_format_for(u32 colour_format) {
    switch (colour_format) {
        case 0x8108DAB8:
            return 0x208DAB7;
        case 0x811093A9:
            return 0x21093A8;
        case 0x12562E:
            return 0x612162D;
        case 0x218995:
            return 0x6214994;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- depth targets

void cgs_depth_target::term() { release_parts(this); }

result gs_depth_target_init(cgs_depth_target* target, u32 width, u32 height, u32 format,
                            const char* name) {
    if (target == nullptr || width == 0 || height == 0) {
        return k_fail;
    }
    target->colour = -1;
    return make_depth(target, width, height, format != 0 ? format : k_default_depth_format, name);
}

result gs_depth_target_init_for(cgs_depth_target* target, s32 colour, const char* name) {
    u32 width = 0, height = 0, format = 0;
    if (target == nullptr || g_ops.describe == nullptr ||
        !g_ops.describe(colour, &width, &height, &format) || width == 0 || height == 0) {
        return k_fail;
    }
    target->colour = colour;
    return make_depth(target, width, height, gs_depth_format_for(format), name);
}

cgs_depth_target* gs_create_depth_target(u32 width, u32 height, u32 format, u32 /*sample_word*/,
                                         const char* name) {
    return create_depth_target(
        [&](cgs_depth_target* t) { return gs_depth_target_init(t, width, height, format, name); });
}

cgs_depth_target* gs_create_depth_for_target(s32 colour, const char* name) {
    return create_depth_target(
        [&](cgs_depth_target* t) { return gs_depth_target_init_for(t, colour, name); });
}

u32 gs_depth_target_release(cgs_depth_target* target) {
    if (target == nullptr) {
        return 0;
    }
    const u32 left = target->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        target->term();
        gs_free_depth_target(target);
    }
    return left;
}

void gs_free_depth_target(cgs_depth_target* target) {
    if (target != nullptr) {
        unmake(target);
    }
}

s32 gs_create_depth_texture(u32 width, u32 height, const char* name) {
    if (g_ops.create == nullptr || width == 0 || height == 0) {
        return -1;
    }
    const u32 handle = g_ops.create(width, height, k_default_depth_format, reversed_usage(), name);
    if (handle == 0) {
        return -1;
    }
    const u32 id = handle - 1;
    if (id < k_texture_sampler_words) {
        g_render_system->sampler_words[id] = gs_depth_sampler_word(width, height);
    }
    return static_cast<s32>(id);
}

// ---------------------------------------------------------------- resolve and restore

void gs_resolve_depth(s32 texture, u32 flags) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    if (auto* p = gs_record<cpacket_cmd_resolve_depth>(c)) {
        p->texture = texture;
        p->flags = flags;
    }
    if (texture >= 0 && static_cast<u32>(texture) < k_depth_resolve_slots) {
        g_resolved[texture / 32] |= 1u << (texture % 32);
    }
    reset_after_depth_copy(c);
}

void gs_restore_depth(s32 texture, u32 flags) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    if (auto* p = gs_record<cpacket_cmd_restore_depth>(c)) {
        p->texture = texture;
        p->flags = flags;
    }
    reset_after_depth_copy(c);
}

bool gs_depth_resolved(s32 texture) {
    return texture >= 0 && static_cast<u32>(texture) < k_depth_resolve_slots &&
           ((g_resolved[texture / 32] >> (texture % 32)) & 1) != 0;
}

void gs_depth_resolve_table_clear() { std::memset(g_resolved, 0, sizeof g_resolved); }

void cpacket_cmd_resolve_depth::execute(cgs_draw_state& ds) {
    if (g_ops.resolve != nullptr && texture >= 0) {
        g_ops.resolve(ds, static_cast<u32>(texture) + 1, flags | 1);
    }
}

void cpacket_cmd_restore_depth::execute(cgs_draw_state& ds) {
    if (g_ops.restore != nullptr && texture >= 0) {
        g_ops.restore(ds, static_cast<u32>(texture) + 1, flags);
    }
}

// ---------------------------------------------------------------- instanced draws

gs_program_format_source gs_set_program_format_source(gs_program_format_source source) {
    const gs_program_format_source previous = g_format_source;
    g_format_source = source;
    return previous;
}

result gs_instanced_draw_init(cgs_instanced_draw* object, u32 program) {
    if (object == nullptr || g_format_source == nullptr) {
        return k_fail;
    }
    u32 kind = 0;
    const void* format = g_format_source(program, &kind);
    if (format == nullptr || kind != 2) {
        return k_fail;
    }
    object->program = program;
    object->format = format;
    return k_ok;
}

cgs_instanced_draw* gs_create_instanced_draw(u32 program) {
    cgs_instanced_draw* d = make<cgs_instanced_draw>();
    if (d != nullptr && gs_instanced_draw_init(d, program) != k_ok) {
        d->term();
        gs_free_instanced_draw(d);
        return nullptr;
    }
    return d;
}

void gs_free_instanced_draw(cgs_instanced_draw* object) {
    if (object != nullptr) {
        unmake(object);
    }
}

u32 cgs_instanced_draw::set_geometry(cgs_buffer* vb, u32 count, bool quad_list) {
    if (vb != nullptr) {
        gs_buffer_add_ref(vb);
    }
    if (vertices != nullptr) {
        gs_release_object(vertices);
    }
    vertices = vb;
    vertex_count = count;
    quads = quad_list ? 1 : 0;
    return 1;
}

u32 cgs_instanced_draw::set_instance_buffer(cgs_buffer* buffer) {
    if (buffer != nullptr) {
        gs_buffer_add_ref(buffer);
    }
    if (instances != nullptr) {
        gs_release_object(instances);
    }
    instances = buffer;
    return 1;
}

void cgs_instanced_draw::term() {
    program = 0;
    format = nullptr;
    for (cgs_buffer** b : {&vertices, &instances}) {
        if (*b != nullptr) {
            gs_release_object(*b);
            *b = nullptr;
        }
    }
}

void cgs_instanced_draw::draw(u32 count) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || quads == k_instanced_no_geometry) {
        return;
    }
    c->vertex_program = static_cast<u16>(program);
    c->input_layout = nullptr;
    c->dirty |= k_dirty_vertex_program | k_dirty_input_layout;
    if (vertices != c->vertex_buffer || c->vertex_buffer_word != 0) {
        c->vertex_buffer = vertices;
        c->vertex_buffer_word = 0;
        c->dirty |= k_dirty_vertex_buffer;
    }
    if (instances != c->instance_buffer || c->instance_buffer_word != 0) {
        c->instance_buffer = instances;
        c->instance_buffer_word = 0;
        c->dirty |= k_dirty_instance_buffer;
    }
    auto* p = gs_record<cpacket_draw_instanced>(c);
    if (p == nullptr) {
        return;
    }
    gs_snapshot_draw_state(c, p, k_groups_instanced_draw);
    p->topology = quads != 0 ? k_prim_quads : k_prim_triangles;
    p->vertex_count = vertex_count;
    p->instance_count = count;
    gs_flush(false);
}

void cpacket_draw_instanced::execute(cgs_draw_state& ds) {
    gs_apply_packet_state(ds, *this);
    if (ds.context == nullptr) {
        return;
    }
    if (topology != k_prim_quads) {
        if (ds.applied_topology != topology) {
            ds.applied_topology = topology;
            ds.context->IASetPrimitiveTopology(
                static_cast<gpu::D3D11_PRIMITIVE_TOPOLOGY>(topology));
        }
        ds.apply();
        ds.context->DrawInstanced(vertex_count, instance_count, 0, 0);
        return;
    }
    const gs_shared_indices* shared = gs_buffer_draw_indices();
    if (shared == nullptr || shared->quads == nullptr) {
        return;
    }
    if (ds.applied_topology != k_prim_triangles) {
        ds.applied_topology = k_prim_triangles;
        ds.context->IASetPrimitiveTopology(gpu::D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    }
    gpu::ID3D11Buffer* b = shared->quads->gpu.buffer;
    const u64 key = reinterpret_cast<std::uintptr_t>(b);
    if (ds.index_buffer != key || ds.index_offset != 0) {
        ds.context->IASetIndexBuffer(b, gpu::DXGI_FORMAT_R16_UINT, 0);
        ds.index_buffer = key;
        ds.index_offset = 0;
    }
    // One instance draws its whole quads from the shared 768-vertex buffer.
    const u32 n = std::min(vertex_count, k_quad_chunk_vertices) / 4 * 6;
    if (n != 0) {
        ds.context->DrawIndexedInstanced(n, instance_count, 0, 0, 0);
    }
}

}  // namespace vmk
