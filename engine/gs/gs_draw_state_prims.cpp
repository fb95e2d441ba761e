// The draw state's debug primitive batches: a primitive target over the
// draw state (its requested program and raster key, the geometry stage's
// culling word in its constant block, its applied topology and streams) and
// the geometry ring's draws.
#include <cstring>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_builtin_shaders.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_context_ops.h"
#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/render_core.h"

namespace vmk {

namespace {

struct effect_entry {
    const char* name;
    u32 index;
};
constexpr effect_entry k_effects[] = {
    {"fx_sys_line_aabox", k_builtin_line_aabox},
    {"fx_sys_line_orbox", k_builtin_line_orbox},
    {"fx_sys_line_quadrangle", k_builtin_line_quadrangle},
    {"fx_sys_prim_aabox", k_builtin_prim_aabox},
    {"fx_sys_prim_capsule", k_builtin_prim_capsule},
    {"fx_sys_prim_orbox", k_builtin_prim_orbox},
    {"fx_sys_prim_quadrangle", k_builtin_prim_quadrangle},
    {"fx_sys_prim_segment", k_builtin_prim_segment},
    {"fx_sys_prim_sphere", k_builtin_prim_sphere},
    {"fx_sys_prim_triangle", k_builtin_prim_triangle},
};

// The culling word's setter address: its descriptor, byte offset 0.
constexpr u64 k_cull_word_address = u64{k_cull_word_descriptor} << 16;

class draw_state_target final : public gs_primitive_target {
public:
    explicit draw_state_target(cgs_draw_state& ds) : ds_(ds) {}

    u64 raster_key() const override { return ds_.raster_key; }

    void select_program(const char* effect) override {
        u64 handle = 0;
        for (const effect_entry& e : k_effects) {
            if (std::strcmp(e.name, effect) == 0) {
                handle = gs_builtin_program(e.index);
                break;
            }
        }
        ds_.program = handle;
        ds_.vertex_format = nullptr;
        ds_.dirty_groups |=
            k_ds_vertex_program | k_ds_pixel_program | k_ds_stage_programs | k_ds_vertex_format;
    }

    u32 culling_word() const override {
        if (ds_.constants == nullptr) {
            return 0;
        }
        u32 word;
        std::memcpy(&word, ds_.constants->vector(gs_descriptor_offset(k_cull_word_descriptor)), 4);
        return word;
    }
    void store_culling_word(u32 word) override {
        if (ds_.constants != nullptr) {
            ds_.constants->set(k_cull_word_address, &word, sizeof word);
        }
    }

    u32 applied_topology() const override { return ds_.applied_topology; }
    void set_topology(u32 topology) override {
        if (ds_.context != nullptr) {
            ds_.context->IASetPrimitiveTopology(
                static_cast<platform::gpu::D3D11_PRIMITIVE_TOPOLOGY>(topology));
        }
        ds_.applied_topology = topology;
    }

    const cgs_buffer* stream0() const override {
        return reinterpret_cast<const cgs_buffer*>(
            static_cast<std::uintptr_t>(ds_.vertex_buffers[0]));
    }
    u32 stream0_offset() const override { return ds_.vertex_offsets[0]; }
    void bind_stream0(cgs_buffer* mesh, u32 stride) override {
        if (ds_.context == nullptr || mesh == nullptr) {
            return;
        }
        platform::gpu::ID3D11Buffer* b = mesh->gpu.buffer;
        const platform::gpu::UINT s = stride;
        const platform::gpu::UINT offset = 0;
        ds_.context->IASetVertexBuffers(0, 1, &b, &s, &offset);
        ds_.vertex_buffers[0] = reinterpret_cast<std::uintptr_t>(mesh);
        ds_.vertex_offsets[0] = 0;
    }

    void draw_ring_vertices(const void* records, u32 count, u32 stride) override {
        cgs_draw_context ctx = draw_context();
        gs_ctx_draw_up(ctx, records, count, stride);
        // The ring now sits in stream 0: the next buffer draw binds its own.
        ds_.vertex_buffers[0] = reinterpret_cast<std::uintptr_t>(ctx.vertex_buffer);
        ds_.vertex_offsets[0] = ~u32{0};
    }
    void draw_ring_instances(const void* records, u32 count, u32 stride, u32 vertices) override {
        cgs_draw_context ctx = draw_context();
        gs_ctx_draw_up_instanced(ctx, records, vertices, count, stride, 0);
        // Stream 1 holds the ring at an offset no buffer draw asks for.
        if (ds_.geometry_ring != nullptr && ds_.geometry_ring->vertices != nullptr) {
            ds_.vertex_buffers[1] = reinterpret_cast<std::uintptr_t>(ds_.geometry_ring->vertices);
            ds_.vertex_offsets[1] = ~u32{0};
        }
    }

private:
    static void apply(void* user) { static_cast<cgs_draw_state*>(user)->apply(); }
    cgs_draw_context draw_context() {
        cgs_draw_context ctx;
        ctx.context = ds_.context;
        ctx.ring = ds_.geometry_ring;
        ctx.apply = apply;
        ctx.apply_user = &ds_;
        ctx.topology = ds_.applied_topology;
        return ctx;
    }

    cgs_draw_state& ds_;
};

void draw(cgs_draw_state& ds, gs_primitive_kind kind, const void* records, u32 count,
          u32 detail = 0) {
    draw_state_target target(ds);
    gs_draw_primitive_batch(target, kind, records, count, detail);
}

}  // namespace

void cgs_draw_state::draw_aabox_batch(const void* records, u32 count) {
    draw(*this, gs_primitive_kind::aabox, records, count);
}
void cgs_draw_state::draw_orbox_batch(const void* records, u32 count) {
    draw(*this, gs_primitive_kind::orbox, records, count);
}
void cgs_draw_state::draw_quadrangle_batch(const void* records, u32 count) {
    draw(*this, gs_primitive_kind::quadrangle, records, count);
}
void cgs_draw_state::draw_segment_batch(const void* records, u32 count) {
    draw(*this, gs_primitive_kind::segment, records, count);
}
void cgs_draw_state::draw_triangle_batch(const void* records, u32 count) {
    draw(*this, gs_primitive_kind::triangle, records, count);
}
void cgs_draw_state::draw_capsule_batch(const void* records, u32 count, u32 detail) {
    draw(*this, gs_primitive_kind::capsule, records, count, detail);
}
void cgs_draw_state::draw_sphere_batch(const void* records, u32 count, u32 detail) {
    draw(*this, gs_primitive_kind::sphere, records, count, detail);
}

}  // namespace vmk
