#include "engine/core/fast_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace {

using namespace vmk;

u32 bits(float f) { return std::bit_cast<u32>(f); }
u64 bits(double d) { return std::bit_cast<u64>(d); }
float from_bits(u32 b) { return std::bit_cast<float>(b); }

constexpr float k_inf = std::numeric_limits<float>::infinity();
constexpr double k_pi = 3.14159265358979323846;

// Angle difference folded into [-pi, pi].
double angle_diff(double a, double b) {
    double d = std::fmod(a - b, 2.0 * k_pi);
    if (d > k_pi) d -= 2.0 * k_pi;
    if (d < -k_pi) d += 2.0 * k_pi;
    return d;
}

TEST(FastMath, LogExpSpecialValues) {
    EXPECT_EQ(fast_logf(0.0f), -k_inf);
    EXPECT_EQ(fast_logf(-0.0f), -k_inf);
    EXPECT_EQ(bits(fast_logf(-1.0f)), 0xFFC00000u);
    EXPECT_EQ(bits(fast_logf(1.0f)), 0u);
    EXPECT_EQ(fast_logf(k_inf), k_inf);
    EXPECT_TRUE(std::isnan(fast_logf(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(fast_log64(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(bits(fast_log64(-2.0)), 0xFFF8000000000000ull);
    EXPECT_EQ(fast_log64(1.0), 0.0);

    EXPECT_EQ(fast_expf(100.0f), k_inf);
    EXPECT_EQ(fast_expf(-100.0f), 0.0f);
    EXPECT_EQ(fast_expf(1e30f), k_inf);  // beyond the 32-bit range of the integer part
    EXPECT_EQ(fast_expf(-1e30f), 0.0f);
    EXPECT_EQ(fast_expf(k_inf), k_inf);
    EXPECT_EQ(fast_expf(-k_inf), 0.0f);
    EXPECT_TRUE(std::isnan(fast_expf(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(fast_exp64(1000.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(fast_exp64(-1000.0), 0.0);
    EXPECT_EQ(fast_exp64(1e300), std::numeric_limits<double>::infinity());
}

TEST(FastMath, LogOfDenormalsContinuesTheCurve) {
    // Below the smallest normal value the logarithm keeps falling smoothly.
    const float smallest_normal = fast_logf(std::ldexp(1.0f, -126));
    EXPECT_NEAR(smallest_normal, -87.336544f, 1e-4f);
    EXPECT_NEAR(fast_logf(std::ldexp(1.0f, -130)), -90.109133f, 1e-4f);
    EXPECT_NEAR(fast_logf(from_bits(1)), -103.27893f, 1e-4f);
    EXPECT_NEAR(fast_log64(std::ldexp(1.0, -1070)), -741.667483, 1e-5);
}

TEST(FastMath, LogExpPowAccuracy) {
    double worst_log = 0, worst_exp = 0, worst_pow = 0, worst_log64 = 0, worst_exp64 = 0;
    for (int i = 1; i < 400000; ++i) {
        const float x = static_cast<float>(i) * 1.37f;
        const double lr = std::log(static_cast<double>(x));
        worst_log =
            std::max(worst_log, std::fabs(fast_logf(x) - lr) / std::max(1.0, std::fabs(lr)));
        const double xd = static_cast<double>(i) * 1e-3;
        worst_log64 = std::max(worst_log64, std::fabs(fast_log64(xd) - std::log(xd)) /
                                                std::max(1.0, std::fabs(std::log(xd))));

        const float e = static_cast<float>(i - 200000) * 0.0004f;
        const double er = std::exp(static_cast<double>(e));
        worst_exp = std::max(worst_exp, std::fabs(fast_expf(e) - er) / er);
        worst_exp64 = std::max(worst_exp64, std::fabs(fast_exp64(e) - er) / er);

        const float a = static_cast<float>(i) * 1e-4f;
        const float b = std::sin(static_cast<float>(i) * 0.01f) * 5.0f;
        const double pr = std::pow(static_cast<double>(a), static_cast<double>(b));
        if (pr > 1e-30 && pr < 1e30) {
            worst_pow = std::max(worst_pow, std::fabs(fast_powf(a, b) - pr) / pr);
        }
    }
    EXPECT_LT(worst_log, 3e-7);
    EXPECT_LT(worst_log64, 1e-8);  // the rational form limits the twin too
    EXPECT_LT(worst_exp, 1e-5);    // dominated by the float rounding of x * log2(e)
    EXPECT_LT(worst_exp64, 1e-11);
    EXPECT_LT(worst_pow, 1e-5);
}

TEST(FastMath, PowSpecialCases) {
    for (float x : {0.0f, -0.0f, 1.0f, -3.5f, 1e30f, k_inf}) {
        EXPECT_EQ(fast_powf(x, 0.0f), 1.0f) << x;
    }
    EXPECT_EQ(bits(fast_powf(0.0f, 2.0f)), 0u);
    EXPECT_EQ(fast_powf(0.0f, -1.0f), k_inf);
    EXPECT_EQ(fast_powf(-2.0f, 3.0f), -8.0f);
    EXPECT_EQ(fast_powf(2.0f, -2.0f), 0.25f);
    EXPECT_EQ(fast_powf(1.7f, 1.0f), 1.7f);
    EXPECT_EQ(bits(fast_powf(-2.0f, 0.5f)), 0xFFC00000u);
    EXPECT_EQ(fast_pow64(0.0, -2.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(bits(fast_pow64(-2.0, 0.5)), 0xFFF8000000000000ull);
    EXPECT_EQ(fast_pow64(-3.0, 3.0), -27.0);

    // Integer powers of ten are exact up to 10^22, as the number parser and
    // the formatter rely on; negative powers are reciprocals.
    double p = 1.0;
    for (int n = 1; n <= 22; ++n) {
        p *= 10.0;
        EXPECT_EQ(fast_pow64(10.0, n), p) << n;
        EXPECT_EQ(fast_pow64(10.0, -n), 1.0 / p) << n;
    }
    EXPECT_EQ(fast_pow64(10.0, 400.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(fast_pow64(10.0, -400.0), 0.0);
}

TEST(FastMath, PowWithHugeOrInfiniteExponentsSaturates) {
    const double inf64 = std::numeric_limits<double>::infinity();
    struct row {
        float a, b, expect;
    };
    const row rows[] = {
        {2.0f, 3e9f, k_inf},  {2.0f, -3e9f, 0.0f},    {0.5f, 3e9f, 0.0f},
        {0.5f, -3e9f, k_inf}, {-2.0f, 3e9f, k_inf},   {-1.0f, 3e9f, 1.0f},
        {1.0f, k_inf, 1.0f},  {2.0f, k_inf, k_inf},   {2.0f, -k_inf, 0.0f},
        {0.5f, k_inf, 0.0f},  {-0.5f, -k_inf, k_inf}, {1.0000001f, 2147483648.0f, k_inf},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fast_powf(r.a, r.b), r.expect) << r.a << "^" << r.b;
    }
    EXPECT_EQ(fast_pow64(10.0, 1e300), inf64);
    EXPECT_EQ(fast_pow64(10.0, -1e300), 0.0);
    EXPECT_EQ(fast_pow64(10.0, inf64), inf64);
    EXPECT_EQ(fast_pow64(-1.0, inf64), 1.0);
    EXPECT_EQ(fast_pow64(-2.0, 4294967297.0), -inf64);  // odd: keeps the sign
    EXPECT_EQ(fast_pow64(-2.0, 4294967296.0), inf64);
    // Not saturated: a base this close to 1 stays finite and close.
    const double close = fast_pow64(1.0 + 1e-10, 4294967296.0);
    EXPECT_NEAR(close / std::pow(1.0 + 1e-10, 4294967296.0), 1.0, 1e-4);
}

TEST(FastMath, PowBits) {
    EXPECT_EQ(fast_powf_bits(5.0f, 0.0f), 1.0f);
    EXPECT_EQ(fast_powf_bits(0.0f, 2.0f), 0.0f);
    EXPECT_EQ(fast_powf_bits(0.0f, -2.0f), k_inf);
    EXPECT_EQ(bits(fast_powf_bits(-2.0f, 0.5f)), 0xFFC00000u);
    EXPECT_EQ(fast_powf_bits(-2.0f, 1.0f), -2.0f);
    // Coarse: the logarithm is read off the bits.
    EXPECT_NEAR(fast_powf_bits(2.0f, 3.0f), 8.0f, 1.2f);
    EXPECT_NEAR(fast_powf_bits(10.0f, 0.5f), 3.1623f, 0.2f);
}

TEST(FastMath, SineCosineExactValues) {
    const float half_pi = static_cast<float>(k_pi / 2);
    const float pi = static_cast<float>(k_pi);
    EXPECT_EQ(fast_sinf(half_pi), 1.0f);
    EXPECT_EQ(fast_sinf(3.0f * half_pi), -1.0f);
    EXPECT_EQ(fast_sinf(-half_pi), -1.0f);
    EXPECT_EQ(bits(fast_cosf(half_pi)), 0u);
    EXPECT_EQ(fast_cosf(pi), -1.0f);
    EXPECT_EQ(fast_cosf(0.0f), 1.0f);
    EXPECT_EQ(fast_sinf(0.0f), 0.0f);
    EXPECT_EQ(fast_tanf(half_pi), k_inf);
    EXPECT_EQ(fast_sin64(k_pi / 2), 1.0);
    EXPECT_EQ(fast_cos64(k_pi / 2), 0.0);
    EXPECT_EQ(fast_cos64(k_pi), -1.0);

    float s = 0, c = 0;
    fast_sincosf(&s, &c, half_pi);
    EXPECT_EQ(s, 1.0f);
    EXPECT_EQ(c, 0.0f);
    fast_sincosf(&s, &c, -half_pi);
    EXPECT_EQ(s, -1.0f);
    EXPECT_EQ(c, 0.0f);

    for (float x : {k_inf, -k_inf, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(fast_sinf(x)));
        EXPECT_TRUE(std::isnan(fast_cosf(x)));
        EXPECT_TRUE(std::isnan(fast_tanf(x)));
        EXPECT_TRUE(std::isnan(fast_sin64(x)));
    }
}

TEST(FastMath, SineCosineTangentAccuracy) {
    double worst_sin = 0, worst_cos = 0, worst_tan = 0, worst_sin64 = 0;
    for (int i = -1000000; i <= 1000000; ++i) {
        const float x = static_cast<float>(i) * 1e-4f;
        const double xd = x;
        worst_sin = std::max(worst_sin, std::fabs(fast_sinf(x) - std::sin(xd)));
        worst_cos = std::max(worst_cos, std::fabs(fast_cosf(x) - std::cos(xd)));
        worst_sin64 = std::max(worst_sin64, std::fabs(fast_sin64(xd) - std::sin(xd)));
        const double t = std::tan(xd);
        if (std::fabs(t) < 100) {
            worst_tan =
                std::max(worst_tan, std::fabs(fast_tanf(x) - t) / std::max(1.0, std::fabs(t)));
        }
    }
    EXPECT_LT(worst_sin, 2e-7);
    EXPECT_LT(worst_cos, 2e-7);
    EXPECT_LT(worst_sin64, 2e-7);  // same polynomial: the twin is no more accurate
    EXPECT_LT(worst_tan, 2e-6);
}

TEST(FastMath, SinCosFormsAgreeWithSeparateCalls) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    for (int i = 0; i < 20000; ++i) {
        const float x = dist(rng);
        float s = 0, c = 0;
        fast_sincosf(&s, &c, x);
        ASSERT_EQ(bits(s), bits(fast_sinf(x))) << x;
        ASSERT_EQ(bits(c), bits(fast_cosf(x))) << x;
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, fast_sincos4(x));
        ASSERT_EQ(bits(lanes[0]), bits(s));
        ASSERT_EQ(bits(lanes[1]), bits(c));
        ASSERT_EQ(lanes[2], 0.0f);
        ASSERT_EQ(lanes[3], 0.0f);

        const double xd = static_cast<double>(x) * 1.001;
        double s64 = 0, c64 = 0;
        fast_sincos64(&s64, &c64, xd);
        ASSERT_EQ(bits(s64), bits(fast_sin64(xd)));
        ASSERT_EQ(bits(c64), bits(fast_cos64(xd)));
        alignas(16) double pair[2];
        _mm_store_pd(pair, fast_sincos64x2(xd));
        ASSERT_EQ(bits(pair[0]), bits(s64));
        ASSERT_EQ(bits(pair[1]), bits(c64));
    }
}

TEST(FastMath, ArctangentSpecialValues) {
    EXPECT_EQ(bits(fast_atan2f(0.0f, -1.0f)), 0x40490FDBu);  // pi
    EXPECT_EQ(bits(fast_atan2f(1.0f, 0.0f)), 0x3FC90FDBu);   // pi/2
    EXPECT_EQ(bits(fast_atan2f(-1.0f, 0.0f)), 0xBFC90FDBu);
    EXPECT_EQ(bits(fast_atan2f(1.0f, -1.0f)), 0x4016CBE4u);  // 3 pi/4
    EXPECT_EQ(bits(fast_atan2f(-2.0f, -2.0f)), 0xC016CBE4u);
    EXPECT_EQ(bits(fast_atan2f(3.0f, 3.0f)), 0x3F490FDBu);  // pi/4
    EXPECT_EQ(fast_atan2f(0.0f, 5.0f), 0.0f);
    EXPECT_EQ(bits(fast_atanf(1.0f)), 0x3F490FDBu);
    EXPECT_EQ(bits(fast_atanf(-1.0f)), 0xBF490FDBu);
    EXPECT_EQ(fast_atanf(0.0f), 0.0f);
    EXPECT_NEAR(fast_atanf(k_inf), k_pi / 2, 1e-7);
    EXPECT_EQ(fast_atan2_64(0.0, -1.0), 3.141592653589793);
    EXPECT_EQ(fast_atan2_64(-1.0, -1.0), -3.0 * 0.7853981633974483);
    EXPECT_EQ(fast_atan64(1.0), 0.7853981633974483);
}

TEST(FastMath, ArctangentAccuracy) {
    double worst_atan = 0, worst_atan2 = 0, worst_atan2_64 = 0;
    for (int i = -200000; i <= 200000; ++i) {
        const float x = static_cast<float>(i) * 1e-3f;
        const double at = std::atan(static_cast<double>(x));
        worst_atan = std::max(worst_atan, std::fabs(fast_atanf(x) - at));
        const float y = std::sin(static_cast<float>(i) * 0.0137f) * 50.0f;
        const float xs = std::cos(static_cast<float>(i) * 0.0071f) * 30.0f;
        const double ref = std::atan2(static_cast<double>(y), static_cast<double>(xs));
        worst_atan2 = std::max(worst_atan2, std::fabs(angle_diff(fast_atan2f(y, xs), ref)));
        worst_atan2_64 = std::max(worst_atan2_64, std::fabs(angle_diff(fast_atan2_64(y, xs), ref)));
    }
    EXPECT_LT(worst_atan, 3e-7);
    EXPECT_LT(worst_atan2, 3e-7);
    EXPECT_LT(worst_atan2_64, 3e-7);
}

TEST(FastMath, ArctangentTableRuleAndHandSetEntries) {
    const u16* table = atan_table();
    int handset = 0;
    for (u32 i = 0; i < k_atan_table_size; ++i) {
        const int rule = static_cast<int>(std::floor(std::atan(i / 16384.0) * 32768.0 / k_pi));
        const bool special = i == 11828 || i == 12436 || i == 13446 || i == 15701;
        ASSERT_EQ(table[i], rule + (special ? 1 : 0)) << i;
        handset += special;
        if (i > 0) {
            ASSERT_GE(table[i], table[i - 1]);
        }
    }
    EXPECT_EQ(handset, 4);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[16383], 8191);
    EXPECT_EQ(table[11828], 6522);
    EXPECT_EQ(table[12436], 6772);
    EXPECT_EQ(table[13446], 7168);
    EXPECT_EQ(table[15701], 7970);
}

TEST(FastMath, AngleArctangents) {
    struct row {
        float y, x;
        s32 expect;
    };
    const row rows[] = {
        {0.0f, -1.0f, 0x8000},   {0.0f, 1.0f, 0},       {0.0f, 0.0f, 0},
        {-1.0f, 0.0f, -0x4000},  {1.0f, 0.0f, 0x4000},  {1.0f, 1.0f, 0x2000},
        {-1.0f, -1.0f, -0x6000}, {1.0f, -1.0f, 0x6000},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fast_atan2_angle16(r.y, r.x), r.expect) << r.y << "," << r.x;
    }
    EXPECT_EQ(fast_atan_angle16(0.0f), 0);
    EXPECT_EQ(fast_atan_angle16(1.0f), 0x2000);
    EXPECT_EQ(fast_atan_angle16(-1.0f), -0x2000);
    EXPECT_EQ(fast_atan_angle16(k_inf), 0x4000);
    EXPECT_EQ(fast_atan_angle16(-k_inf), -0x4000);

    // A ratio just below 1 whose 1 + g rounds to 2 reads the last entry,
    // not the first.
    EXPECT_EQ(fast_atan_angle16(0.99999994f), 8191);
    EXPECT_EQ(fast_atan2_angle16(0.99999994f, 1.0f), 8191);

    int worst = 0;
    for (int i = -50000; i <= 50000; ++i) {
        const float y = std::sin(static_cast<float>(i) * 0.013f) * 7.0f;
        const float x = std::cos(static_cast<float>(i) * 0.0029f) * 9.0f;
        if (x == 0.0f || y == 0.0f) continue;
        const double ref =
            std::atan2(static_cast<double>(y), static_cast<double>(x)) * 32768.0 / k_pi;
        int d = std::abs(fast_atan2_angle16(y, x) - static_cast<int>(std::lround(ref)));
        worst = std::max(worst, std::min(d, 65536 - d));
        const float t = static_cast<float>(i) * 1e-3f;
        const double ref1 = std::atan(static_cast<double>(t)) * 32768.0 / k_pi;
        const int ref1_units = static_cast<int>(std::lround(ref1));
        worst = std::max(worst, std::abs(fast_atan_angle16(t) - ref1_units));
    }
    EXPECT_LE(worst, 2);
}

TEST(FastMath, HalfFloatRoundTripsEveryHalf) {
    for (u32 h = 0; h <= 0xFFFFu; ++h) {
        const u16 half = static_cast<u16>(h);
        const float f = half_to_float(half);
        const u32 exp_field = (h >> 10) & 0x1Fu;
        const bool nan = exp_field == 31 && (h & 0x3FFu) != 0;
        u16 expect = half;
        if (nan) {
            // Every NaN becomes the quiet float NaN and comes back as the
            // canonical half NaN, sign kept.
            ASSERT_EQ(bits(f), (h & 0x8000u ? 0xFFC00000u : 0x7FC00000u)) << h;
            expect = static_cast<u16>((h & 0x8000u) | 0x7E00u);
        } else if (h == 0x8000u) {
            expect = 0;  // both zeros convert to 0x0000
        }
        ASSERT_EQ(float_to_half(f), expect) << std::hex << h;
    }
}

TEST(FastMath, HalfFloatConversions) {
    EXPECT_EQ(float_to_half(65504.0f), 0x7BFF);
    EXPECT_EQ(float_to_half(65535.0f), 0x7BFF);  // truncation, no rounding
    EXPECT_EQ(float_to_half(65536.0f), 0x7C00);
    EXPECT_EQ(float_to_half(-1e10f), 0xFC00);
    EXPECT_EQ(float_to_half(-k_inf), 0xFC00);
    EXPECT_EQ(float_to_half(std::numeric_limits<float>::quiet_NaN()), 0x7E00);
    EXPECT_EQ(float_to_half(-0.0f), 0x0000);
    EXPECT_EQ(float_to_half(1.0f), 0x3C00);
    EXPECT_EQ(float_to_half(-2.0f), 0xC000);
    EXPECT_EQ(float_to_half(1.0f + 0.0009f), 0x3C00);  // below 1 + 2^-10: truncated
    EXPECT_EQ(float_to_half(std::ldexp(1.0f, -14)), 0x0400);
    EXPECT_EQ(float_to_half(std::ldexp(1.0f, -24)), 0x0001);
    EXPECT_EQ(float_to_half(std::ldexp(1.0f, -25)), 0x0000);
    EXPECT_EQ(float_to_half(-std::ldexp(3.0f, -24)), 0x8003);
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(half_to_float(0x7C00), k_inf);
    EXPECT_EQ(half_to_float(0xFC00), -k_inf);
    EXPECT_EQ(bits(half_to_float(0x8000)), 0x80000000u);
    EXPECT_EQ(half_to_float(0x3555), 0.333251953125f);

    EXPECT_EQ(float_to_half_flush(std::ldexp(1.0f, -15)), 0x0000);
    EXPECT_EQ(float_to_half_flush(-std::ldexp(1.0f, -15)), 0x8000);
    EXPECT_EQ(float_to_half_flush(1.0f), 0x3C00);
    EXPECT_EQ(bits(half_to_float_flush(0x8001)), 0x80000000u);
    EXPECT_EQ(half_to_float_flush(0x3C00), 1.0f);
}

TEST(FastMath, RandSeed4FollowsTheTwisterInitialisation) {
    for (u32 seed : {0x12345678u, 5489u, 0u, 0xFFFFFFFFu}) {
        std::mt19937 twister(seed);
        std::stringstream state;
        state << twister;  // the 624 state words, first the seed itself
        u32 word = 0;
        state >> word;
        ASSERT_EQ(word, seed);
        const std::array<u32, 4> got = rand_seed4(seed);
        for (int i = 0; i < 4; ++i) {
            state >> word;
            EXPECT_EQ(got[i], word) << seed << " word " << i;
        }
    }
}

}  // namespace
