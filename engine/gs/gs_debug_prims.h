// Debug shapes drawn in world space with one colour: each call records one
// packet into the calling thread's render context, which the render side
// draws with the debug-shape batch of its kind (engine/gs/gs_debug_shapes.h),
// filled, or as lines when the current fill mode is wireframe.
//
// The shape records are the collision library's (engine/ct/ct_records.h), so
// collision shapes draw as they are; a segment has the capsule's rows.
//
// Recording: the packet captures the changed state words (raster, blend,
// depth-stencil, stencil reference) and the dirty constant blocks the
// current programs read, as a draw does; the colour set for the context at
// recording time (packed ARGB, 0xFFFFFFFF at start); and a payload in the
// context's scratch: view, projection, world (identity when none is given)
// and the shape. Afterwards the context sends its programs, input layout and
// vertex source again with its next draw, since drawing the shape replaces
// them on the device.
//
// Replay: the colour becomes the general vectors 0-2 as (0, 0, 0, a),
// (0, 0, 0, 0), (b, g, r, 0), each channel / 255.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/ct/ct_records.h"
#include "engine/gs/packets.h"

namespace vmk {

struct cpr_sphere : ct_sphere {};
struct cpr_segment : ct_capsule {};
struct cpr_capsule : ct_capsule {};
struct cpr_aabox : ct_aabox {};
struct cpr_orbox : ct_orbox {};
struct cpr_triangle : ct_triangle {};
struct cpr_quadrangle : ct_quadrangle {};
static_assert(sizeof(cpr_sphere) == 16 && sizeof(cpr_segment) == 48 && sizeof(cpr_capsule) == 48 &&
              sizeof(cpr_aabox) == 32 && sizeof(cpr_orbox) == 48 && sizeof(cpr_triangle) == 64 &&
              sizeof(cpr_quadrangle) == 80);

// Payload offsets from its start.
inline constexpr u32 k_debug_payload_view = 0;
inline constexpr u32 k_debug_payload_projection = 64;
inline constexpr u32 k_debug_payload_world = 128;
inline constexpr u32 k_debug_payload_shape = 192;

template <class Shape>
struct cpacket_primitive_draw : cpacket_base {
    u32 payload_offset = 0;  // from the context's arena base
    u32 colour = 0;
    void execute(cgs_draw_state& ds) override;
};

// The general vectors of a packed ARGB colour.
void gs_debug_colour_vectors(u32 argb, vec4 (&out)[3]);

// Stores the calling thread's debug colour: the previous one.
u32 gs_set_debug_color(u32 argb);
u32 gs_debug_color();

// Each records one packet (null without a context). `world` null: identity.
cpacket_base* gs_debug_sphere(const ct_sphere* sphere, const mat4* world = nullptr);
cpacket_base* gs_debug_segment(const ct_capsule* segment, const mat4* world = nullptr);
cpacket_base* gs_debug_capsule(const ct_capsule* capsule, const mat4* world = nullptr);
cpacket_base* gs_debug_aabox(const ct_aabox* box, const mat4* world = nullptr);
cpacket_base* gs_debug_orbox(const ct_orbox* box, const mat4* world = nullptr);
cpacket_base* gs_debug_triangle(const ct_triangle* triangle, const mat4* world = nullptr);
cpacket_base* gs_debug_quadrangle(const ct_quadrangle* quad, const mat4* world = nullptr);

}  // namespace vmk
