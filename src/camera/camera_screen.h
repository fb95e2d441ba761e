// The 3D world against the screen: projecting a world point onto the
// 1280 x 720 virtual screen (and whether it lies in front of the camera),
// clipping a line at a plane just in front of the camera, an opacity by
// distance from the camera, and debug drawing of boxes as twelve lines and of
// a filled rectangle on the 2D screen.
//
// "The camera" is the camera manager's current camera; without one the
// camera stands at the origin looking along +z. The projection reads the
// calling thread's render context (the matrices the renderer draws with);
// the drawing records into it, so any thread that records draw work may
// draw. The rectangle goes to the 2D layer's sprite (src/ui/ui_service.h).
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/util/geometry.h"

namespace util {

using vmk::u32;
using vmk::vec4;

// Centre and half extents.
struct box {
    vec4 centre;
    vec4 half;
};

// One line vertex: position and ARGB colour, 16 bytes.
struct line_vertex {
    float x, y, z;
    u32 colour;
};

// Corner pairs of the twelve edges; corner bit 0 selects +x, bit 1 +y and
// bit 2 +z.
inline constexpr vmk::u8 k_box_edges[24] = {0, 1, 4, 5, 2, 3, 6, 7, 0, 4, 1, 5,
                                            2, 6, 3, 7, 0, 2, 1, 3, 4, 6, 5, 7};
inline constexpr u32 k_box_line_vertices = 24;

// out = the point on the virtual screen (written in every case); true when
// the point lies more than 0.1 in front of the camera.
bool project_to_screen(vec4* out, const vec4& point);
// Where the line from -> to meets the plane 0.11 in front of the eye,
// perpendicular to the view direction. A line parallel to the plane has no
// crossing: the answer is then not finite.
vec4 clip_to_near_plane(const vec4& from, const vec4& to);
// 0 to 255: the opacity of a point by its distance from the eye, full at
// `near_distance` and nothing at `far_distance`.
vmk::s32 distance_fade(const vec4& point, float far_distance, float near_distance);

// The eight corners, numbered as for k_box_edges.
void box_corners(vec4 (&out)[8], const box& b);
void box_corners(vec4 (&out)[8], const oriented_box& b);
// The box's twelve edges as a line list in the caller's current space (the
// top of the thread's matrix stack).
void draw_box_lines(const box& b, u32 colour);
void draw_oriented_box_lines(const oriented_box& b, u32 colour);
// A filled rectangle centred on (x, y) on the 2D screen, drawn at once.
void draw_rect_2d(float x, float y, float width, float height, u32 colour);

}  // namespace util
