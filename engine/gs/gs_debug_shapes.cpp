#include "engine/gs/gs_debug_shapes.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/gs/gs_buffers.h"

namespace vmk {

const gs_primitive_kind_info k_primitive_kinds[k_primitive_kind_count] = {
    {32, 256, "fx_sys_prim_aabox", "fx_sys_line_aabox", false},
    {48, 170, "fx_sys_prim_orbox", "fx_sys_line_orbox", false},
    {80, 102, "fx_sys_prim_quadrangle", "fx_sys_line_quadrangle", false},
    {48, 170, "fx_sys_prim_segment", "fx_sys_prim_segment", false},
    {64, 128, "fx_sys_prim_triangle", "fx_sys_prim_triangle", false},
    {48, 170, "fx_sys_prim_capsule", "fx_sys_prim_capsule", true},
    {16, 512, "fx_sys_prim_sphere", "fx_sys_prim_sphere", true},
};

namespace {

gs_debug_mesh_set g_meshes;

// P(theta, phi) on the unit sphere.
void sphere_point(float* out, float theta, float phi) {
    out[0] = std::sin(phi) * std::sin(theta);
    out[1] = -std::cos(phi) * std::sin(theta);
    out[2] = std::cos(theta);
}

// The band pairs of bands [from, to) of n columns; `stride` floats a vertex,
// the fourth float `w` when the stride is 4.
float* emit_bands(float* out, u32 n, u32 from, u32 to, u32 stride, float w) {
    const float a = 2.0f * std::numbers::pi_v<float> / static_cast<float>(n);
    for (u32 i = from; i < to; ++i) {
        for (u32 j = 0; j < n; ++j) {
            const float phi = static_cast<float>(j) * a;
            sphere_point(out, static_cast<float>(i) * a, phi);
            sphere_point(out + stride, static_cast<float>(i + 1) * a, phi);
            if (stride == 4) {
                out[3] = w;
                out[7] = w;
            }
            out += 2 * stride;
        }
    }
    return out;
}

template <class T>
void release_slot(T*& slot, u32 (*release)(cgs_buffer*)) {
    if (slot != nullptr) {
        release(slot);
        slot = nullptr;
    }
}

u32 release_vertices(cgs_buffer* b) { return gs_buffer_release(b); }
u32 release_indices(cgs_buffer* b) { return gs_index_buffer_release(b); }

}  // namespace

u32 gs_build_sphere_mesh(float* out, u32 n) {
    emit_bands(out, n, 0, n / 2, 3, 0.0f);
    return gs_sphere_vertex_count(n);
}

u32 gs_build_capsule_mesh(float* out, u32 n) {
    const float a = 2.0f * std::numbers::pi_v<float> / static_cast<float>(n);
    out = emit_bands(out, n, 0, n / 4, 4, 1.0f);
    for (u32 j = 0; j < n; ++j) {
        const float phi = static_cast<float>(j) * a;
        const float x = std::sin(phi);
        const float y = -std::cos(phi);
        const float pair[8] = {x, y, 0.0f, 1.0f, x, y, 0.0f, -1.0f};
        for (float f : pair) {
            *out++ = f;
        }
    }
    emit_bands(out, n, n / 4, n / 2, 4, -1.0f);
    return gs_capsule_vertex_count(n);
}

void gs_fill_quad_list_indices(u16 (&out)[k_quad_list_indices]) {
    for (u32 q = 0; q < k_quad_list_indices / 6; ++q) {
        const u16 a = static_cast<u16>(4 * q);
        const u16 six[6] = {a, static_cast<u16>(a + 1), static_cast<u16>(a + 2),
                            a, static_cast<u16>(a + 2), static_cast<u16>(a + 3)};
        for (u32 k = 0; k < 6; ++k) {
            out[6 * q + k] = six[k];
        }
    }
}

void gs_fill_triangle_fan_indices(u16 (&out)[k_triangle_fan_indices]) {
    for (u32 t = 0; t < k_triangle_fan_indices / 3; ++t) {
        out[3 * t] = 0;
        out[3 * t + 1] = static_cast<u16>(t + 1);
        out[3 * t + 2] = static_cast<u16>(t + 2);
    }
}

gs_debug_mesh_set& gs_debug_meshes() { return g_meshes; }

bool gs_debug_meshes_init() {
    bool ok = true;
    std::vector<float> vertices;
    for (u32 d = 0; d < k_debug_mesh_details; ++d) {
        const u32 n = k_debug_mesh_segments[d];
        vertices.assign(3 * std::size_t{gs_sphere_vertex_count(n)}, 0.0f);
        const u32 sphere = gs_build_sphere_mesh(vertices.data(), n);
        g_meshes.spheres[d] = gs_buffer_create(3, sphere, k_debug_mesh_kind, 0, vertices.data());
        vertices.assign(4 * std::size_t{gs_capsule_vertex_count(n)}, 0.0f);
        const u32 capsule = gs_build_capsule_mesh(vertices.data(), n);
        g_meshes.capsules[d] = gs_buffer_create(4, capsule, k_debug_mesh_kind, 0, vertices.data());
        ok = ok && g_meshes.spheres[d] != nullptr && g_meshes.capsules[d] != nullptr;
    }
    u16 quads[k_quad_list_indices];
    gs_fill_quad_list_indices(quads);
    gs_shared_indices& shared = g_meshes.indices;
    shared.quads = gs_index_buffer_create(k_quad_list_indices, k_debug_index_kind, 0, quads);
    u16 fan[k_triangle_fan_indices];
    gs_fill_triangle_fan_indices(fan);
    shared.fan = gs_index_buffer_create(k_triangle_fan_indices, k_debug_index_kind, 0, fan);
    const u16 strip[k_strip_quad_indices] = {0, 2, 1, 3};
    shared.strip_quad = gs_index_buffer_create(k_strip_quad_indices, k_debug_index_kind, 0, strip);
    return ok && shared.quads != nullptr && shared.fan != nullptr && shared.strip_quad != nullptr;
}

void gs_debug_meshes_release() {
    release_slot(g_meshes.indices.quads, release_indices);
    release_slot(g_meshes.indices.fan, release_indices);
    release_slot(g_meshes.indices.strip_quad, release_indices);
    for (u32 d = 0; d < k_debug_mesh_details; ++d) {
        release_slot(g_meshes.spheres[d], release_vertices);
        release_slot(g_meshes.capsules[d], release_vertices);
    }
}

// ---------------------------------------------------------------- batches

namespace {

bool has_line_form(gs_primitive_kind kind) {
    return kind == gs_primitive_kind::aabox || kind == gs_primitive_kind::orbox ||
           kind == gs_primitive_kind::quadrangle;
}

void update_culling_word(gs_primitive_target& t) {
    const u64 cull = (t.raster_key() >> 2) & 3;
    u32 word = t.culling_word();
    const u32 wanted = (word & ~(k_cull_word_back | k_cull_word_front)) |
                       (cull == 3 ? k_cull_word_back : 0) | (cull == 2 ? k_cull_word_front : 0);
    if (wanted != word) {
        t.store_culling_word(wanted);
    }
}

}  // namespace

void gs_draw_primitive_batch(gs_primitive_target& t, gs_primitive_kind kind, const void* records,
                             u32 count, u32 detail) {
    const u32 k = static_cast<u32>(kind);
    if (k >= k_primitive_kind_count) {
        return;
    }
    const gs_primitive_kind_info& info = k_primitive_kinds[k];
    const auto* bytes = static_cast<const u8*>(records);
    if (!info.instanced) {
        const bool wireframe = (t.raster_key() & 3) == 2;
        if (wireframe && has_line_form(kind)) {
            update_culling_word(t);
            t.select_program(info.line_effect);
        } else {
            t.select_program(info.solid_effect);
        }
        while (count != 0 && bytes != nullptr) {
            if (t.applied_topology() != k_topology_point_list) {
                t.set_topology(k_topology_point_list);
            }
            const u32 c = count < info.per_draw ? count : info.per_draw;
            t.draw_ring_vertices(bytes, c, info.record_bytes);
            bytes += std::size_t{c} * info.record_bytes;
            count -= c;
        }
        return;
    }
    t.select_program(info.solid_effect);
    if (detail >= k_debug_mesh_details) {
        return;
    }
    cgs_buffer* mesh =
        kind == gs_primitive_kind::sphere ? g_meshes.spheres[detail] : g_meshes.capsules[detail];
    if (mesh == nullptr || count == 0 || bytes == nullptr) {
        return;
    }
    if (t.applied_topology() != k_topology_triangle_strip) {
        t.set_topology(k_topology_triangle_strip);
    }
    if (t.stream0() != mesh || t.stream0_offset() != 0) {
        t.bind_stream0(mesh, mesh->stride);
    }
    while (count != 0) {
        const u32 d = count < info.per_draw ? count : info.per_draw;
        t.draw_ring_instances(bytes, d, info.record_bytes, mesh->count);
        bytes += std::size_t{d} * info.record_bytes;
        count -= d;
    }
}

}  // namespace vmk
