#include "engine/gs/gs_debug_prims.h"

#include <cstring>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/render_core.h"

namespace vmk {
namespace {

// Per context block; lent blocks keep their own.
u32 g_debug_colours[k_render_contexts] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
};

// The state groups a shape packet carries: the four state words.
constexpr u64 k_groups_debug_shape =
    k_dirty_rasterizer | k_dirty_blend | k_dirty_depth_stencil | k_dirty_stencil_ref;
// What the shape drawing replaces on the device.
constexpr u64 k_dirty_after_shape =
    k_dirty_vertex_program | k_dirty_pixel_program | k_dirty_input_layout | k_dirty_vertex_buffer;

// `shape` points at a collision record of Shape's layout.
template <class Shape>
cpacket_base* record_shape(const void* shape, const mat4* world) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || shape == nullptr) {
        return nullptr;
    }
    auto* p = gs_record<cpacket_primitive_draw<Shape>>(c);
    if (p == nullptr) {
        return nullptr;
    }
    gs_snapshot_draw_state(c, p, k_groups_debug_shape);
    p->colour = g_debug_colours[c->index()];
    constexpr u32 payload_bytes = (k_debug_payload_shape + sizeof(Shape) + 63) & ~63u;
    u8* at = gs_scratch_alloc(c, payload_bytes);
    if (at != nullptr) {
        const gs_view_state& v = gs_view_of(c);
        const mat4 w = world != nullptr ? *world : mat4::identity();
        std::memcpy(at + k_debug_payload_view, &v.view, sizeof(mat4));
        std::memcpy(at + k_debug_payload_projection, &v.projection, sizeof(mat4));
        std::memcpy(at + k_debug_payload_world, &w, sizeof(mat4));
        std::memcpy(at + k_debug_payload_shape, shape, sizeof(Shape));
        p->payload_offset = static_cast<u32>(at - c->arena_base);
    }
    c->dirty |= k_dirty_after_shape;
    c->sent_vertex_program = 0;
    c->sent_pixel_program = 0;
    c->sent_input_layout = nullptr;
    return p;
}

template <class Shape>
void draw_shape(cgs_draw_state& ds, const Shape* s);
template <>
void draw_shape(cgs_draw_state& ds, const cpr_sphere* s) {
    ds.draw_sphere_batch(s, 1, 0);
}
template <>
void draw_shape(cgs_draw_state& ds, const cpr_segment* s) {
    ds.draw_segment_batch(s, 1);
}
template <>
void draw_shape(cgs_draw_state& ds, const cpr_capsule* s) {
    ds.draw_capsule_batch(s, 1, 0);
}
template <>
void draw_shape(cgs_draw_state& ds, const cpr_aabox* s) {
    ds.draw_aabox_batch(s, 1);
}
template <>
void draw_shape(cgs_draw_state& ds, const cpr_orbox* s) {
    ds.draw_orbox_batch(s, 1);
}
template <>
void draw_shape(cgs_draw_state& ds, const cpr_triangle* s) {
    ds.draw_triangle_batch(s, 1);
}
template <>
void draw_shape(cgs_draw_state& ds, const cpr_quadrangle* s) {
    ds.draw_quadrangle_batch(s, 1);
}

}  // namespace

void gs_debug_colour_vectors(u32 argb, vec4 (&out)[3]) {
    constexpr float k = 0.003921569f;
    const float b0 = static_cast<float>(argb & 0xFF) * k;
    const float b1 = static_cast<float>((argb >> 8) & 0xFF) * k;
    const float b2 = static_cast<float>((argb >> 16) & 0xFF) * k;
    const float b3 = static_cast<float>(argb >> 24) * k;
    out[0] = {0.0f, 0.0f, 0.0f, b3};
    out[1] = {0.0f, 0.0f, 0.0f, 0.0f};
    out[2] = {b0, b1, b2, 0.0f};
}

template <class Shape>
void cpacket_primitive_draw<Shape>::execute(cgs_draw_state& ds) {
    gs_apply_packet_state(ds, *this);
    const cgs_render_system& rs = *g_render_system;
    constexpr u32 payload_bytes = k_debug_payload_shape + sizeof(Shape);
    if (rs.arena == nullptr || ds.constants == nullptr || payload_offset == 0 ||
        payload_offset > k_arena_bytes - payload_bytes) {
        return;
    }
    const u8* payload = rs.arena + payload_offset;
    vec4 vectors[3];
    gs_debug_colour_vectors(colour, vectors);
    ds.set_general3(vectors);
    mat4 view, projection, world;
    std::memcpy(&view, payload + k_debug_payload_view, sizeof(mat4));
    std::memcpy(&projection, payload + k_debug_payload_projection, sizeof(mat4));
    std::memcpy(&world, payload + k_debug_payload_world, sizeof(mat4));
    ds.set_view_projection(view, projection);
    ds.set_world(world);
    Shape shape;
    std::memcpy(&shape, payload + k_debug_payload_shape, sizeof(Shape));
    draw_shape(ds, &shape);
}

template struct cpacket_primitive_draw<cpr_sphere>;
template struct cpacket_primitive_draw<cpr_segment>;
template struct cpacket_primitive_draw<cpr_capsule>;
template struct cpacket_primitive_draw<cpr_aabox>;
template struct cpacket_primitive_draw<cpr_orbox>;
template struct cpacket_primitive_draw<cpr_triangle>;
template struct cpacket_primitive_draw<cpr_quadrangle>;

u32 gs_set_debug_color(u32 argb) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return 0;
    }
    const u32 previous = g_debug_colours[c->index()];
    g_debug_colours[c->index()] = argb;
    return previous;
}

u32 gs_debug_color() {
    const cgs_render_context* c = gs_current_context();
    return c != nullptr ? g_debug_colours[c->index()] : 0;
}

cpacket_base* gs_debug_sphere(const ct_sphere* s, const mat4* world) {
    return record_shape<cpr_sphere>(s, world);
}
cpacket_base* gs_debug_segment(const ct_capsule* s, const mat4* world) {
    return record_shape<cpr_segment>(s, world);
}
cpacket_base* gs_debug_capsule(const ct_capsule* s, const mat4* world) {
    return record_shape<cpr_capsule>(s, world);
}
cpacket_base* gs_debug_aabox(const ct_aabox* s, const mat4* world) {
    return record_shape<cpr_aabox>(s, world);
}
cpacket_base* gs_debug_orbox(const ct_orbox* s, const mat4* world) {
    return record_shape<cpr_orbox>(s, world);
}
cpacket_base* gs_debug_triangle(const ct_triangle* s, const mat4* world) {
    return record_shape<cpr_triangle>(s, world);
}
cpacket_base* gs_debug_quadrangle(const ct_quadrangle* s, const mat4* world) {
    return record_shape<cpr_quadrangle>(s, world);
}

}  // namespace vmk
