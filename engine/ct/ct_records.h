// Collision shape records shared by every kernel, and the kernels' tolerances.
//
// Every record is a run of 4-vectors (engine/core/vec.h); the point or vector
// of a row is its x, y, z, and the w lane carries one scalar of the record as
// listed below or is ignored. Geometric arithmetic uses x, y, z only. The
// builders of records keep these invariants, which the kernels rely on:
//
// - ct_capsule: P1 = P0 + L * axis, |axis| = 1, L = |P1 - P0|. A bare segment
//   (and a ray with a finite reach) uses the same three rows; kernels that
//   test a segment ignore the radius. A capsule with L below 2^-16 is a
//   sphere at P0.
// - Box records: the bounding radius is the length of the half extents; it is
//   used only for early rejection. Half extents are positive.
// - ct_orbox: the quaternion has length 1 and turns the box frame into the
//   world: world = R * local + centre.
// - Triangles and quadrangles are planar and convex, vertices in boundary
//   order, counter-clockwise seen from the side the unit normal points to;
//   d = dot(normal, V0). Only the coplanar clipping depends on the winding.
//   The head of a polygon record {normal; V0 with d} is also a plane.
//
// Kernels read and write records through references without assuming more
// than the alignment of the type, keep no state, allocate, lock and throw
// nothing: any thread may call them on records it owns.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace vmk {

// {centre with the radius in w}.
struct ct_sphere {
    vec4 centre;
};

// {P0 with the radius in w; unit axis; P1 with the length L in w}.
struct ct_capsule {
    vec4 p0;
    vec4 axis;
    vec4 p1;
};

// {centre with the bounding radius in w; half extents}.
struct ct_aabox {
    vec4 centre;
    vec4 half;
};

// {centre with the bounding radius in w; half extents in the box frame;
// rotation quaternion (x, y, z, w)}.
struct ct_orbox {
    vec4 centre;
    vec4 half;
    vec4 rotation;
};

// {unit normal; V0 with the plane offset d in w, V1, V2}.
struct ct_triangle {
    vec4 normal;
    vec4 v[3];
};

// {unit normal; V0 with the plane offset d in w, V1, V2, V3}.
struct ct_quadrangle {
    vec4 normal;
    vec4 v[4];
};

// {unit normal; a point of the plane with the offset d in w}.
struct ct_plane {
    vec4 normal;
    vec4 point;
};

// A sphere moving in a straight line: the capsule rows {start with the radius;
// unit direction (zero for a sweep of length 0); end with the length}, then
// the motion end - start.
struct ct_sweep : ct_capsule {
    vec4 motion;
};

// An axis-aligned box moving from centre to centre + motion (w lanes unused).
struct ct_moving_aabox {
    vec4 centre;
    vec4 half;
    vec4 motion;
};

// The kernels' tolerances, exact binary values.
inline constexpr float ct_eps_parallel = 0x1p-15f;         // direction against a plane
inline constexpr float ct_eps_point = 0x1p-16f;            // short segment, on-plane, slab
inline constexpr float ct_eps_on_edge_sq = 0x1p-32f;       // squared distance to an edge
inline constexpr float ct_parallel_dot = 1.0f - 0x1p-15f;  // two unit directions

}  // namespace vmk
