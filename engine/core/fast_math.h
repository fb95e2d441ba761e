// Fast math: the engine's own logarithm, exponential, power, sine, cosine,
// tangent and arctangent approximations, the 16-bit angle arctangents, the
// float <-> half conversions and the four-word seed generator.
//
// The results are approximations fixed by the constants, evaluation orders and
// special cases of each routine (see fast_math.cpp); they are deterministic and
// identical on every machine. Every float routine has a double twin with the
// same steps. No routine allocates, locks or calls the C library.
//
// 16-bit angles: 0x4000 is a quarter turn, 0x8000 a half turn. The angle
// routines return a signed 32-bit value in -0x8000..0x8000.
#pragma once

#include <emmintrin.h>
#include <array>

#include "engine/core/types.h"

namespace vmk {

// Logarithm, exponential and power.
float fast_logf(float x);
float fast_expf(float x);
float fast_powf(float a, float b);
double fast_log64(double x);
double fast_exp64(double x);
double fast_pow64(double a, double b);

// A coarse power read off the bits of the base.
float fast_powf_bits(float a, float b);

// Sine, cosine and tangent (radians).
float fast_sinf(float x);
float fast_cosf(float x);
void fast_sincosf(float* sine, float* cosine, float x);
__m128 fast_sincos4(float x);  // (sine, cosine, 0, 0)
float fast_tanf(float x);
double fast_sin64(double x);
double fast_cos64(double x);
void fast_sincos64(double* sine, double* cosine, double x);
__m128d fast_sincos64x2(double x);  // (sine, cosine)
double fast_tan64(double x);

// Arctangents in radians.
float fast_atanf(float x);
float fast_atan2f(float y, float x);
double fast_atan64(double x);
double fast_atan2_64(double y, double x);

// Arctangents in 16-bit angle units, through the arctangent table.
s32 fast_atan_angle16(float x);
s32 fast_atan2_angle16(float y, float x);

// The arctangent table: entry i is atan(i / 16384) in 16-bit angle units.
inline constexpr u32 k_atan_table_size = 16384;
const u16* atan_table();

// Float <-> 16-bit half float. The conversion to half truncates; the _flush
// forms turn values below 2^-14 and half denormals into signed zeros.
u16 float_to_half(float x);
float half_to_float(u16 h);
u16 float_to_half_flush(float x);
float half_to_float_flush(u16 h);

// Four words of the Mersenne Twister's seeding recurrence after `seed`.
std::array<u32, 4> rand_seed4(u32 seed);

}  // namespace vmk
