// Fast math routines. Constants are written as the bit patterns of the floats
// (or doubles) that hold them, so every build evaluates the same values.
#include "engine/core/fast_math.h"

#include <bit>
#include <cmath>
#include <limits>

namespace vmk {
namespace {

inline u32 fbits(float f) { return std::bit_cast<u32>(f); }
inline float ffrom(u32 b) { return std::bit_cast<float>(b); }
inline u64 dbits(double d) { return std::bit_cast<u64>(d); }
inline double dfrom(u64 b) { return std::bit_cast<double>(b); }

constexpr float k_inf_f = std::numeric_limits<float>::infinity();
constexpr double k_inf_d = std::numeric_limits<double>::infinity();
constexpr u32 k_nan_neg_f = 0xFFC00000u;
constexpr u64 k_nan_neg_d = 0xFFF8000000000000ull;
constexpr u32 k_nan_f = 0x7FC00000u;

constexpr double k_pi = 3.141592653589793;
constexpr double k_half_pi = 1.5707963267948966;
constexpr double k_quarter_pi = 0.7853981633974483;
constexpr double k_eighth_pi = 0.39269908169872414;
constexpr double k_inv_pi = 0.3183098861837907;

// ---------------------------------------------------------------------------
// Logarithm core: ln of a positive value given by its bits. Infinity and NaN
// come back unchanged; a denormal is normalised first, so its logarithm
// continues the curve below the smallest normal value.

float log_core_f(u32 i) {
    u32 exp_field = (i >> 23) & 0xFFu;
    if (exp_field == 0xFFu) {
        return ffrom(i);
    }
    u32 mant = i & 0x7FFFFFu;
    s32 e;
    if (exp_field == 0) {
        const int shift = std::countl_zero(mant) - 8;
        mant = (mant << shift) & 0x7FFFFFu;
        e = -126 - shift;
    } else {
        e = static_cast<s32>(exp_field) - 127;
    }
    const u32 mb = mant | 0x3F800000u;
    float m = ffrom(mb);
    float offset = 0.0f;
    if (mb > 0x3FD413CDu) {
        m = m * 0.5f;
        e = e + 1;
    } else if (mb > 0x3F97FD29u) {
        m = m * ffrom(0x3F3504F3u);
        offset = ffrom(0x3EB17218u);
    }
    const float m2 = m * m;
    const float m3 = m2 * m;
    const float k11_3 = ffrom(0x406AAAABu);
    return static_cast<float>(e) * ffrom(0x3F317218u) + offset +
           (m3 * k11_3 - k11_3 + (m2 - m) * 9.0f) / ((m2 + m) * 9.0f + m3 + 1.0f);
}

double log_core_d(u64 i) {
    u64 exp_field = (i >> 52) & 0x7FFu;
    if (exp_field == 0x7FFu) {
        return dfrom(i);
    }
    u64 mant = i & 0xFFFFFFFFFFFFFull;
    s64 e;
    if (exp_field == 0) {
        const int shift = std::countl_zero(mant) - 11;
        mant = (mant << shift) & 0xFFFFFFFFFFFFFull;
        e = -1022 - shift;
    } else {
        e = static_cast<s64>(exp_field) - 1023;
    }
    double m = dfrom(mant | 0x3FF0000000000000ull);
    double offset = 0.0;
    if (mant > 0xA8279A78BCAA4ull) {
        m = m * 0.5;
        e = e + 1;
    } else if (mant > 0x2FFA516A55DF3ull) {
        m = m * 0.7071067811865476;
        offset = 0.34657359027997264;
    }
    const double m2 = m * m;
    const double m3 = m2 * m;
    const double k11_3 = 3.6666666666666665;
    return static_cast<double>(e) * 0.6931471805599453 + offset +
           (m3 * k11_3 - k11_3 + (m2 - m) * 9.0) / ((m2 + m) * 9.0 + m3 + 1.0);
}

// ---------------------------------------------------------------------------
// Exponential step: 2^t. Out of the 32-bit range of the integer part the
// result saturates to 0 or infinity; a NaN stays a NaN.

float exp_step_f(float t) {
    if (t != t) {
        return t;
    }
    if (!(t > -2147483648.0f)) {
        return 0.0f;
    }
    if (!(t < 2147483648.0f)) {
        return k_inf_f;
    }
    const s32 ti = static_cast<s32>(t);
    const s32 n = ti + 127;
    if (static_cast<u32>(n) >= 256u) {
        return n < 0 ? 0.0f : k_inf_f;
    }
    const float f = t - static_cast<float>(ti);
    const float f2 = f * f;
    const float p = (f2 * ffrom(0x4266D4CAu) + ffrom(0x469DA55Fu)) * f;
    const float q = f2 * (f2 + ffrom(0x44BB52BEu)) + ffrom(0x47E36F62u);
    const float r = (q + p) / (q - p);
    return r * r * ffrom(static_cast<u32>(n) << 23);
}

double exp_step_d(double t) {
    if (t != t) {
        return t;
    }
    if (!(t > -2147483648.0)) {
        return 0.0;
    }
    if (!(t < 2147483648.0)) {
        return k_inf_d;
    }
    const s32 ti = static_cast<s32>(t);
    const s32 n = ti + 1023;
    if (static_cast<u32>(n) >= 2048u) {
        return n < 0 ? 0.0 : k_inf_d;
    }
    const double f = t - static_cast<double>(ti);
    const double f2 = f * f;
    const double p = (f2 * 57.70780163555854 + 20178.686352094406) * f;
    const double q = f2 * (f2 + 1498.5856663240377) + 116446.76292728163;
    const double r = (q + p) / (q - p);
    return r * r * dfrom(static_cast<u64>(n) << 52);
}

// Integer tests that never convert an out-of-range value.
bool float_is_integer(float b) {
    const u32 mag = fbits(b) & 0x7FFFFFFFu;
    if (mag > 0x7F800000u) {
        return false;  // NaN
    }
    if (mag >= 0x4B000000u) {
        return true;  // 2^23 and above (and infinity) hold no fraction bits
    }
    return static_cast<float>(static_cast<s32>(b)) == b;
}

bool double_is_integer(double b) {
    const u64 mag = dbits(b) & 0x7FFFFFFFFFFFFFFFull;
    if (mag > 0x7FF0000000000000ull) {
        return false;
    }
    if (mag >= 0x4330000000000000ull) {
        return true;  // 2^52 and above
    }
    return static_cast<double>(static_cast<s64>(b)) == b;
}

// ---------------------------------------------------------------------------
// Shared argument reduction of sine, cosine and tangent.

struct reduction {
    double a;   // x / pi + 0.5
    double k;   // floor(a)
    double r0;  // a - k - 0.5, in [-0.5, 0.5) half turns
    u32 c;      // bits of |r0| as a float
    double r;   // r0 * pi
};

inline reduction reduce(double x) {
    reduction q;
    q.a = x * k_inv_pi + 0.5;
    q.k = std::floor(q.a);
    q.r0 = q.a - q.k - 0.5;
    q.c = fbits(static_cast<float>(std::fabs(q.r0)));
    q.r = q.r0 * k_pi;
    return q;
}

// Parity of an integer-valued double; values of 2^53 and more are even.
inline bool is_odd(double k) {
    if (!(std::fabs(k) < 9007199254740992.0)) {
        return false;
    }
    return (static_cast<s64>(k) & 1) != 0;
}

// Parity of a rounded to the nearest integer (ties to even).
inline bool nearest_is_odd(double a) { return is_odd(std::nearbyint(a)); }

constexpr u32 k_sin_small = 0x3E981C44u;  // |r0| below 0.29709065
constexpr u32 k_cos_small = 0x3E527D50u;  // |r0| below 0.20555615
constexpr u32 k_at_peak = 0x3EFFFFFDu;    // |r0| at 0.49999991 or more

// A float constant given by its bits, widened to double.
constexpr double fconst(u32 b) { return static_cast<double>(std::bit_cast<float>(b)); }

constexpr double k_s3 = fconst(0xBE2AAA98u);  // -0.16666639
constexpr double k_s5 = fconst(0x3C08801Cu);  // 0.0083313249
constexpr double k_s7 = fconst(0xB94B9F27u);  // -0.00019418877
constexpr double k_c2 = fconst(0xBEFFFFF9u);  // -0.49999979
constexpr double k_c4 = fconst(0x3D2AA6FBu);  // 0.041663151
constexpr double k_c6 = fconst(0xBAB3D431u);  // -0.0013719854

// S(u) = u + s3 u^3 + s5 u^5 + s7 u^7
inline double poly_s(double u) {
    const double u2 = u * u;
    const double u4 = u2 * u2;
    const double u3 = u2 * u;
    return (k_s7 * u4 + k_s3) * u3 + (k_s5 * u4 + 1.0) * u;
}

// C(u) = 1 + c2 u^2 + c4 u^4 + c6 u^6
inline double poly_c(double u) {
    const double u2 = u * u;
    const double u4 = u2 * u2;
    return (k_c6 * u4 + k_c2) * u2 + (k_c4 * u4 + 1.0);
}

template <typename T>
inline T signed_value(double v, bool negative) {
    const T t = static_cast<T>(v);
    return negative ? -t : t;
}

// Sine: S(r) near the zeros, signed by the parity of k; C(pi/2 - |r|) near
// the peaks (exactly 1 at the peak), signed by the parity of the nearest
// integer to a.
template <typename T>
[[gnu::always_inline]] inline T sin_of(const reduction& q) {
    if (q.c < k_sin_small) {
        return signed_value<T>(poly_s(q.r), is_odd(q.k));
    }
    const double v = q.c >= k_at_peak ? 1.0 : poly_c(k_half_pi - std::fabs(q.r));
    return signed_value<T>(v, !nearest_is_odd(q.a));
}

// Cosine: 0 at the zeros, C(r) near the peaks, S(pi/2 - |r|) between;
// signed by the parity of k.
template <typename T>
[[gnu::always_inline]] inline T cos_of(const reduction& q) {
    if (q.c >= k_at_peak) {
        return T(0);
    }
    const double v = q.c < k_cos_small ? poly_c(q.r) : poly_s(k_half_pi - std::fabs(q.r));
    return signed_value<T>(v, is_odd(q.k));
}

template <typename T>
[[gnu::always_inline]] inline void sincos_of(const reduction& q, T* sine, T* cosine) {
    if (q.c >= k_at_peak) {
        *sine = nearest_is_odd(q.a) ? T(1) : T(-1);
        *cosine = T(0);
        return;
    }
    *sine = sin_of<T>(q);
    *cosine = cos_of<T>(q);
}

template <typename T>
[[gnu::always_inline]] inline T tan_of(const reduction& q) {
    double v;
    if (q.c >= 0x3F000000u) {
        v = -k_inf_d;
    } else {
        double d = std::fabs(q.r);
        const bool upper = q.c > 0x3E800000u;
        if (upper) {
            d = d - k_quarter_pi;
        }
        const double e = d * d;
        const double f = ((e - 105.0) * e + 945.0) * d;
        const double g = (15.0 * e - 420.0) * e + 945.0;
        v = upper ? (f + g) / (g - f) : f / g;
    }
    const T t = static_cast<T>(v);
    return q.r0 < 0.0 ? -t : t;
}

// ---------------------------------------------------------------------------
// Arctangent core for 0 <= g <= 1.

constexpr double k_a3 = fconst(0xBEAAAAAAu);  // -0.33333331
constexpr double k_a5 = fconst(0x3E4CCCCDu);  // 0.2
constexpr double k_a7 = fconst(0xBE0F5C29u);  // -0.14

// P(u) = u + a3 u^3 + a5 u^5 + a7 u^7
inline double poly_atan(double u) {
    const double u2 = u * u;
    const double u4 = u2 * u2;
    const double u3 = u2 * u;
    return (k_a7 * u4 + k_a3) * u3 + (k_a5 * u4 + 1.0) * u;
}

double atan_core(double g) {
    const u32 gb = fbits(static_cast<float>(g));
    if (gb < 0x3E6F5708u) {
        return poly_atan(g);
    }
    if (gb < 0x3F369C24u) {
        constexpr double k_tan_eighth = 0.41421356237309515;
        return poly_atan((g - k_tan_eighth) / (1.0 + k_tan_eighth * g)) + k_eighth_pi;
    }
    return poly_atan((g - 1.0) / (1.0 + g)) + k_quarter_pi;
}

// Quadrant placement shared by both two-argument arctangents: t is the core
// of the smaller magnitude over the larger.
inline double atan2_place(double t, bool y_smaller, bool x_neg, bool y_neg) {
    if (y_smaller) {
        if (!x_neg) {
            return y_neg ? -t : t;
        }
        return y_neg ? t - k_pi : k_pi - t;
    }
    if (!y_neg) {
        return x_neg ? k_half_pi + t : k_half_pi - t;
    }
    return x_neg ? -k_half_pi - t : t - k_half_pi;
}

// ---------------------------------------------------------------------------
// Arctangent table in 16-bit angle units, built at compile time.

constexpr double ce_sqrt(double v) {
    double r = v > 1.0 ? v : 1.0;
    for (int i = 0; i < 64; ++i) {
        const double n = 0.5 * (r + v / r);
        if (n == r) {
            break;
        }
        r = n;
    }
    return r;
}

// atan(t) for 0 <= t <= 1: two half-angle steps bring the argument below
// tan(pi/16), where the series converges fast.
constexpr double ce_atan(double t) {
    double u = t / (1.0 + ce_sqrt(1.0 + t * t));
    u = u / (1.0 + ce_sqrt(1.0 + u * u));
    const double u2 = u * u;
    double term = u;
    double sum = 0.0;
    for (int n = 0; n < 16; ++n) {
        const double part = term / static_cast<double>(2 * n + 1);
        sum += (n & 1) ? -part : part;
        term *= u2;
    }
    return 4.0 * sum;
}

struct atan_table_data {
    u16 entry[k_atan_table_size];
};

constexpr atan_table_data make_atan_table() {
    atan_table_data t{};
    for (u32 i = 0; i < k_atan_table_size; ++i) {
        const double v = ce_atan(static_cast<double>(i) / 16384.0) * 32768.0 / k_pi;
        t.entry[i] = static_cast<u16>(v);  // floor: v is not negative
    }
    // Entries whose exact value lies just below the next integer hold that integer.
    t.entry[11828] = 6522;
    t.entry[12436] = 6772;
    t.entry[13446] = 7168;
    t.entry[15701] = 7970;
    return t;
}

constexpr atan_table_data k_atan_table = make_atan_table();

// Index of a ratio g in [0, 1) given the float 1 + g: its top 14 mantissa
// bits. When 1 + g rounds up to 2 the last entry is taken, not entry 0.
inline s32 atan_lookup(float one_plus_g) {
    const u32 b = fbits(one_plus_g);
    const u32 index = b >= 0x40000000u ? k_atan_table_size - 1 : (b >> 9) & 0x3FFFu;
    return k_atan_table.entry[index];
}

}  // namespace

// ---------------------------------------------------------------------------
// Logarithm, exponential, power.

float fast_logf(float x) {
    const s32 i = static_cast<s32>(fbits(x));
    if (i <= 0) {
        if ((i & 0x7FFFFFFF) == 0) {
            return -k_inf_f;
        }
        return ffrom(k_nan_neg_f);
    }
    return log_core_f(static_cast<u32>(i));
}

double fast_log64(double x) {
    const s64 i = static_cast<s64>(dbits(x));
    if (i <= 0) {
        if ((i & 0x7FFFFFFFFFFFFFFFll) == 0) {
            return -k_inf_d;
        }
        return dfrom(k_nan_neg_d);
    }
    return log_core_d(static_cast<u64>(i));
}

float fast_expf(float x) { return exp_step_f(x * ffrom(0x3FB8AA3Bu)); }

double fast_exp64(double x) { return exp_step_d(x * 1.4426950408889634); }

float fast_powf(float a, float b) {
    const u32 ab = fbits(a);
    const u32 bb = fbits(b);
    if (((bb >> 23) & 0xFFu) == 0) {
        return 1.0f;
    }
    if (((ab >> 23) & 0xFFu) == 0) {
        return static_cast<s32>(bb) > 0 ? 0.0f : k_inf_f;
    }
    if (float_is_integer(b)) {
        if ((bb & 0x7FFFFFFFu) < 0x4F000000u) {  // |b| below 2^31
            const s32 n = static_cast<s32>(b);
            if (n == 1) {
                return a;
            }
            float r = 1.0f;
            u32 k = n < 0 ? 0u - static_cast<u32>(n) : static_cast<u32>(n);
            float base = a;
            while (k != 0) {
                if (k & 1u) {
                    r = r * base;
                }
                k = k >> 1;
                base = base * base;
            }
            return b < 0.0f ? 1.0f / r : r;
        }
        // |b| of 2^31 or more (or infinite): such floats are even, so the
        // sign of a drops out, and every float base other than +-1 is far
        // enough from 1 that the power leaves the float range: it is 0 or
        // infinity by the magnitudes.
        const u32 mag = ab & 0x7FFFFFFFu;
        if (mag > 0x7F800000u) {
            return a;  // NaN
        }
        if (mag == 0x3F800000u) {
            return 1.0f;
        }
        return (mag > 0x3F800000u) == (b > 0.0f) ? k_inf_f : 0.0f;
    }
    if (a < 0.0f) {
        return ffrom(k_nan_neg_f);
    }
    return exp_step_f(log_core_f(ab) * b * ffrom(0x3FB8AA3Bu));
}

double fast_pow64(double a, double b) {
    const u64 ab = dbits(a);
    const u64 bb = dbits(b);
    if (((bb >> 52) & 0x7FFu) == 0) {
        return 1.0;
    }
    if (((ab >> 52) & 0x7FFu) == 0) {
        return static_cast<s64>(bb) > 0 ? 0.0 : k_inf_d;
    }
    if (double_is_integer(b)) {
        if ((bb & 0x7FFFFFFFFFFFFFFFull) < 0x41E0000000000000ull) {  // |b| below 2^31
            const s32 n = static_cast<s32>(b);
            if (n == 1) {
                return a;
            }
            double r = 1.0;
            u32 k = n < 0 ? 0u - static_cast<u32>(n) : static_cast<u32>(n);
            double base = a;
            while (k != 0) {
                if (k & 1u) {
                    r = r * base;
                }
                k = k >> 1;
                base = base * base;
            }
            return b < 0.0 ? 1.0 / r : r;
        }
        // |b| of 2^31 or more (or infinite): |a|^b through the exponential,
        // which saturates to 0 or infinity; odd b keeps the sign of a.
        if ((ab & 0x7FFFFFFFFFFFFFFFull) == 0x3FF0000000000000ull) {
            return 1.0;
        }
        const double mag =
            exp_step_d(log_core_d(ab & 0x7FFFFFFFFFFFFFFFull) * b * 1.4426950408889634);
        const bool odd = std::fabs(b) < 9007199254740992.0 && (static_cast<s64>(b) & 1) != 0;
        return (a < 0.0 && odd) ? -mag : mag;
    }
    if (a < 0.0) {
        return dfrom(k_nan_neg_d);
    }
    return exp_step_d(log_core_d(ab) * b * 1.4426950408889634);
}

float fast_powf_bits(float a, float b) {
    const u32 ab = fbits(a);
    const u32 bb = fbits(b);
    if (((bb >> 23) & 0xFFu) == 0) {
        return 1.0f;
    }
    if (((ab >> 23) & 0xFFu) == 0) {
        return static_cast<s32>(bb) > 0 ? 0.0f : k_inf_f;
    }
    const s32 ai = static_cast<s32>(ab);
    if (ai >= 0) {
        return fast_expf(static_cast<float>(ai - 0x3F79988C) * 8.262958e-8f * b);
    }
    if (!float_is_integer(b)) {
        return ffrom(k_nan_neg_f);
    }
    if (b == 1.0f) {
        return a;
    }
    // The bits scale linearly around the bits of -1; out-of-range products
    // saturate at the ends of the 32-bit range.
    const float v = b * static_cast<float>(ai - 0x3F7A3BEA) + static_cast<float>(0x3F7A3BEA);
    s32 bits_out;
    if (!(v > -2147483648.0f)) {
        bits_out = std::numeric_limits<s32>::min();
    } else if (!(v < 2147483648.0f)) {
        bits_out = std::numeric_limits<s32>::max();
    } else {
        bits_out = static_cast<s32>(v);
    }
    return ffrom(static_cast<u32>(bits_out));
}

// ---------------------------------------------------------------------------
// Sine, cosine, tangent. A non-finite argument has no angle: NaN.

float fast_sinf(float x) {
    if (!std::isfinite(x)) {
        return ffrom(k_nan_f);
    }
    return sin_of<float>(reduce(x));
}

float fast_cosf(float x) {
    if (!std::isfinite(x)) {
        return ffrom(k_nan_f);
    }
    return cos_of<float>(reduce(x));
}

void fast_sincosf(float* sine, float* cosine, float x) {
    if (!std::isfinite(x)) {
        *sine = ffrom(k_nan_f);
        *cosine = ffrom(k_nan_f);
        return;
    }
    sincos_of<float>(reduce(x), sine, cosine);
}

__m128 fast_sincos4(float x) {
    float s;
    float c;
    fast_sincosf(&s, &c, x);
    return _mm_setr_ps(s, c, 0.0f, 0.0f);
}

float fast_tanf(float x) {
    if (!std::isfinite(x)) {
        return ffrom(k_nan_f);
    }
    return tan_of<float>(reduce(x));
}

double fast_sin64(double x) {
    if (!std::isfinite(x)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return sin_of<double>(reduce(x));
}

double fast_cos64(double x) {
    if (!std::isfinite(x)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return cos_of<double>(reduce(x));
}

void fast_sincos64(double* sine, double* cosine, double x) {
    if (!std::isfinite(x)) {
        *sine = std::numeric_limits<double>::quiet_NaN();
        *cosine = *sine;
        return;
    }
    sincos_of<double>(reduce(x), sine, cosine);
}

__m128d fast_sincos64x2(double x) {
    double s;
    double c;
    fast_sincos64(&s, &c, x);
    return _mm_setr_pd(s, c);
}

double fast_tan64(double x) {
    if (!std::isfinite(x)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return tan_of<double>(reduce(x));
}

// ---------------------------------------------------------------------------
// Arctangents in radians.

float fast_atanf(float x) {
    const double a = std::fabs(static_cast<double>(x));
    if (a < 2.220446049250313e-16) {  // 2^-52
        return 0.0f;
    }
    float v;
    if (a == 1.0) {
        v = ffrom(0x3F490FDBu);
    } else if (a > 1.0) {
        v = static_cast<float>(k_half_pi - atan_core(1.0 / a));
    } else {
        v = static_cast<float>(atan_core(a));
    }
    return x < 0.0f ? -v : v;
}

double fast_atan64(double x) {
    const double a = std::fabs(x);
    if (a < 2.220446049250313e-16) {
        return 0.0;
    }
    double v;
    if (a == 1.0) {
        v = k_quarter_pi;
    } else if (a > 1.0) {
        v = k_half_pi - atan_core(1.0 / a);
    } else {
        v = atan_core(a);
    }
    return x < 0.0 ? -v : v;
}

float fast_atan2f(float y, float x) {
    const u32 ay = fbits(y) & 0x7FFFFFFFu;
    const u32 ax = fbits(x) & 0x7FFFFFFFu;
    if (ay <= 0x34000000u) {  // 2^-23
        return x >= 0.0f ? 0.0f : ffrom(0x40490FDBu);
    }
    if (ax <= 0x34000000u) {
        return y >= 0.0f ? ffrom(0x3FC90FDBu) : -ffrom(0x3FC90FDBu);
    }
    const bool x_neg = !(x >= 0.0f);
    const bool y_neg = !(y >= 0.0f);
    if (ay == ax) {
        const float v = x_neg ? ffrom(0x4016CBE4u) : ffrom(0x3F490FDBu);
        return y_neg ? -v : v;
    }
    const double fy = std::fabs(static_cast<double>(y));
    const double fx = std::fabs(static_cast<double>(x));
    const bool y_smaller = ay < ax;
    const double t = y_smaller ? atan_core(fy / fx) : atan_core(fx / fy);
    return static_cast<float>(atan2_place(t, y_smaller, x_neg, y_neg));
}

double fast_atan2_64(double y, double x) {
    const u64 ay = dbits(y) & 0x7FFFFFFFFFFFFFFFull;
    const u64 ax = dbits(x) & 0x7FFFFFFFFFFFFFFFull;
    if (ay <= 0x3CB0000000000000ull) {  // 2^-52
        return x >= 0.0 ? 0.0 : k_pi;
    }
    if (ax <= 0x3CB0000000000000ull) {
        return y >= 0.0 ? k_half_pi : -k_half_pi;
    }
    const bool x_neg = !(x >= 0.0);
    const bool y_neg = !(y >= 0.0);
    if (ay == ax) {
        const double v = x_neg ? 3.0 * k_quarter_pi : k_quarter_pi;
        return y_neg ? -v : v;
    }
    const double fy = std::fabs(y);
    const double fx = std::fabs(x);
    const bool y_smaller = ay < ax;
    const double t = y_smaller ? atan_core(fy / fx) : atan_core(fx / fy);
    return atan2_place(t, y_smaller, x_neg, y_neg);
}

// ---------------------------------------------------------------------------
// Arctangents in 16-bit angle units.

const u16* atan_table() { return k_atan_table.entry; }

s32 fast_atan_angle16(float x) {
    if (x == 0.0f) {
        return 0;
    }
    const float a = std::fabs(x);
    s32 v;
    if (a < 1.0f) {
        v = atan_lookup(1.0f + a);
    } else if (a > 1.00006103515625f) {
        v = 0x4000 - atan_lookup(1.0f + 1.0f / a);
    } else {
        v = 0x2000;
    }
    return x < 0.0f ? -v : v;
}

s32 fast_atan2_angle16(float y, float x) {
    if (y == 0.0f) {
        return x < 0.0f ? 0x8000 : 0;
    }
    if (x == 0.0f) {
        return y < 0.0f ? -0x4000 : 0x4000;
    }
    const double ax = std::fabs(static_cast<double>(x));
    const double ay = std::fabs(static_cast<double>(y));
    const double diff = ax - ay;
    constexpr double k_min_normal = 2.2250738585072014e-308;
    s32 v;
    if (diff > k_min_normal) {
        const s32 f = atan_lookup(static_cast<float>(1.0 + ay / ax));
        v = x >= 0.0f ? f : 0x8000 - f;
    } else if (diff < -k_min_normal) {
        const s32 f = atan_lookup(static_cast<float>(1.0 + ax / ay));
        v = x >= 0.0f ? 0x4000 - f : 0x4000 + f;
    } else {
        v = x >= 0.0f ? 0x2000 : 0x6000;
    }
    return y < 0.0f ? -v : v;
}

// ---------------------------------------------------------------------------
// Half floats.

u16 float_to_half(float x) {
    const u32 b = fbits(x);
    const u32 sign = (b >> 16) & 0x8000u;
    const u32 mag = b & 0x7FFFFFFFu;
    if (mag == 0) {
        return 0;
    }
    if (mag < 0x38800000u) {  // below 2^-14: half denormal, truncated
        return static_cast<u16>(sign | static_cast<u32>(ffrom(mag) * 16777216.0f));
    }
    const s32 e = static_cast<s32>(mag >> 23) - 112;
    if (e >= 31) {
        return static_cast<u16>(sign | (mag > 0x7F800000u ? 0x7E00u : 0x7C00u));
    }
    return static_cast<u16>(sign | (static_cast<u32>(e) << 10) | ((mag >> 13) & 0x3FFu));
}

float half_to_float(u16 h) {
    const u32 sign = static_cast<u32>(h & 0x8000u) << 16;
    const u32 e = (h >> 10) & 0x1Fu;
    const u32 mant = h & 0x3FFu;
    if ((h & 0x7FFFu) == 0) {
        return ffrom(sign);
    }
    if (e == 31) {
        return ffrom(sign | (mant != 0 ? 0x7FC00000u : 0x7F800000u));
    }
    if (e == 0) {
        const float v = static_cast<float>(mant) * 5.9604644775390625e-8f;  // 2^-24
        return sign ? -v : v;
    }
    return ffrom(sign | ((e + 112) << 23) | (mant << 13));
}

u16 float_to_half_flush(float x) {
    const u32 b = fbits(x);
    const u32 mag = b & 0x7FFFFFFFu;
    if (mag != 0 && mag < 0x38800000u) {
        return static_cast<u16>((b >> 16) & 0x8000u);
    }
    return float_to_half(x);
}

float half_to_float_flush(u16 h) {
    if (((h >> 10) & 0x1Fu) == 0) {
        return ffrom(static_cast<u32>(h & 0x8000u) << 16);
    }
    return half_to_float(h);
}

// ---------------------------------------------------------------------------

std::array<u32, 4> rand_seed4(u32 seed) {
    std::array<u32, 4> out{};
    u32 x = seed;
    for (u32 i = 1; i <= 4; ++i) {
        x = 1812433253u * (x ^ (x >> 30)) + i;
        out[i - 1] = x;
    }
    return out;
}

}  // namespace vmk
