// Camera math: rotations by 16-bit angles through the shared angle table,
// quaternion rotation of a transform, the arccosine in angle units, the
// float-to-angle conversion, vector normalisation, the invocation of a chain
// of update nodes and a one-dimensional damped spring.
//
// Angles: only the low 16 bits count (0x4000 a quarter turn); positive angles
// turn +z toward +x about y, so the direction of yaw a is (sin a, 0, cos a).
// Vectors are four floats; the rotations read x, y, z and answer w = 0.
// Transforms are three rotation rows and a translation row (row vectors).
//
// Pure functions (spring_step changes only its record); nothing allocates or
// locks, any thread may call.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace camera {

using vmk::mat4;
using vmk::s32;
using vmk::vec4;

// (x cos a + z sin a, y, z cos a - x sin a, 0)
vec4 rotate_y16(const vec4& v, s32 a);
// (x, y cos a - z sin a, y sin a + z cos a, 0)
vec4 rotate_x16(const vec4& v, s32 a);
// (x cos a - y sin a, x sin a + y cos a, z, 0)
vec4 rotate_z16(const vec4& v, s32 a);
// v turned by a about the axis k, which must be of unit length for a pure
// rotation (it is not normalised); with k = (0, 1, 0) this is rotate_y16.
vec4 rotate_about_axis16(const vec4& v, const vec4& k, s32 a);
// out's rotation rows = R(q) x t's rotation rows, out's translation = t's;
// returns out. out may be t.
mat4* rotate_by_quat(mat4* out, const vec4& q, const mat4& t);

// The angle (0 ... 0x8000) whose cosine is c, c clamped to [-1, 1]. A NaN
// gives 0.
s32 acos16(float c);

// A float of angle units truncated toward zero to a 32-bit angle. NaN and
// values outside the 32-bit range give 0x80000000, as the processor's own
// truncation does.
s32 float_to_angle16(float units);

// 1 / sqrt(x) from the processor's estimate refined by one Newton step:
// r = 0.5 r0 (3 - x r0^2). Not finite for x = 0.
float rsqrt_refined(float x);
// (x, y, z) scaled to unit length, w = 0; the zero vector when the length has
// no finite reciprocal (zero, infinite or NaN input), never NaN.
vec4 normalize3(const vec4& v);

// A node of a chain of updates: `next` is the following node (null at the end).
class chain_node {
public:
    virtual ~chain_node() = default;
    virtual void Invoke() = 0;
    chain_node* next = nullptr;
};

// Invokes the chain from its last node back to `node`; null does nothing.
// Nothing is freed. Walks the links, without recursion, so a long chain
// cannot exhaust the stack.
void invoke_chain(chain_node* node);

struct spring {
    float value;
    float goal;
    float velocity;
    float stiffness;
    float damping;
};

// One step with the push p: velocity = (goal - value) * stiffness + p +
// velocity, then less velocity * damping; a velocity below 2^-121 in magnitude
// becomes 0; the value lands exactly on the goal when it would come within
// 2^-16 of it. Returns s.
spring* spring_step(spring* s, float p);

}  // namespace camera
