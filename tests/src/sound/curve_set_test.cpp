// Keyed curve sets: reading in both byte orders, evaluation between, before
// and after the points, steps of equal times, and refusal of bad blocks.
#include "src/sound/curve_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/debug_output/debug_output.h"
#include "tools/fixtures/curve_set_writer.h"

namespace {

using fixtures::curve_plan;
using fixtures::curve_set_block;

// Lines written to the debug output while it lives.
class captured_lines {
public:
    captured_lines() {
        previous_ = platform::debug_output::set_sink(
            [](const char* text, void* user) { static_cast<std::string*>(user)->append(text); },
            &text);
    }
    ~captured_lines() { platform::debug_output::set_sink(previous_, nullptr); }
    std::string text;

private:
    platform::debug_output::sink previous_;
};

std::vector<curve_plan> sample_curves() {
    return {
        {1, {{0.0f, 0.0f}, {1.0f, 0.5f}, {2.0f, 1.0f}}},
        {3, {{0.0f, 0.25f}, {4.0f, 0.75f}}},
        {1, {{0.0f, 1.0f}}},  // a second curve with key 1 is never found by key
        {9, {}},
    };
}

TEST(CurveSet, ReadsEitherByteOrderAndSwapsOnlyWhenAllowed) {
    const auto little = curve_set_block(sample_curves(), 2.0f, false);
    const auto big = curve_set_block(sample_curves(), 2.0f, true);
    for (const bool swap : {true, false}) {
        const snd::curve_set a(little.data(), static_cast<vmk::u32>(little.size()), swap);
        ASSERT_TRUE(a.valid());
        EXPECT_EQ(a.curve_count(), 4u);
        EXPECT_FLOAT_EQ(a.lead_time(), 2.0f);
    }
    const snd::curve_set b(big.data(), static_cast<vmk::u32>(big.size()), true);
    ASSERT_TRUE(b.valid());
    const snd::curve_set a(little.data(), static_cast<vmk::u32>(little.size()), true);
    for (const float x : {-1.0f, 0.0f, 0.5f, 1.5f, 3.0f, 9.0f}) {
        EXPECT_EQ(a.value(1, x), b.value(1, x)) << x;
        EXPECT_EQ(a.value(3, x), b.value(3, x)) << x;
    }
    // Not allowed to swap: the big-endian words are read as they lie, and the
    // count no longer fits the block.
    captured_lines lines;
    const snd::curve_set raw(big.data(), static_cast<vmk::u32>(big.size()), false);
    EXPECT_FALSE(raw.valid());
    // The set keeps its own copy of the block.
    EXPECT_EQ(std::memcmp(b.block(), big.data(), big.size()), 0);
    EXPECT_NE(b.block(), big.data());
}

TEST(CurveSet, EvaluatesBetweenAroundAndOutsideThePoints) {
    const auto bytes = curve_set_block(sample_curves(), 0.0f, false);
    const snd::curve_set s(bytes.data(), static_cast<vmk::u32>(bytes.size()), true);
    struct row {
        vmk::u32 key;
        float x;
        float expected;
    };
    // Key 1 at 0.5: the middle point's tangent is (0.5 + 0.5) / 2 = 0.5, so
    // the control values are 0 and 0.5 - 0.5 x 0.3 = 0.35: 0.375 x 0.35 +
    // 0.125 x 0.5. Key 3 has flat tangents: the middle is the mean.
    const row rows[] = {
        {1, -5.0f, 0.0f}, {1, 0.0f, 0.0f},  {1, 0.5f, 0.19375f}, {1, 1.0f, 0.5f},
        {1, 2.0f, 1.0f},  {1, 50.0f, 1.0f}, {3, 2.0f, 0.5f},     {3, -1.0f, 0.25f},
        {3, 8.0f, 0.75f}, {9, 1.0f, 0.0f},  {7, 1.0f, 0.0f},
    };
    for (const row& r : rows) {
        EXPECT_NEAR(s.value(r.key, r.x), r.expected, 1e-6f) << r.key << " at " << r.x;
    }
    // Every curve of keys 1-5 counts, the second key-1 curve too. Key 3 a
    // quarter of the way with flat ends: 0.25 + 0.5 x (3 x 0.0625 x 0.75 + 0.015625).
    EXPECT_NEAR(s.vowel_sum(1.0f), 0.5f + 0.328125f + 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(s.last_time(0), 2.0f);
    EXPECT_FLOAT_EQ(s.last_time(3), 0.0f);
}

TEST(CurveSet, StaysInRangeAndFlattensNearTheEnds) {
    // Steep rises next to values near 0 and 1 would overshoot without the
    // flattening; a NaN time lands in the range too.
    const std::vector<curve_plan> curves = {
        {1, {{0.0f, 0.0f}, {0.1f, 0.95f}, {0.2f, 1.0f}, {1.0f, 0.02f}, {1.1f, 0.0f}}},
    };
    const auto bytes = curve_set_block(curves, 0.0f, false);
    const snd::curve_set s(bytes.data(), static_cast<vmk::u32>(bytes.size()), true);
    for (float x = -0.5f; x < 1.5f; x += 0.01f) {
        const float v = s.value(1, x);
        EXPECT_GE(v, 0.0f) << x;
        EXPECT_LE(v, 1.0f) << x;
    }
    const float v = s.value(1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(CurveSet, EqualTimesStepToTheLaterPoint) {
    const std::vector<curve_plan> curves = {
        {2, {{0.0f, 0.0f}, {1.0f, 0.2f}, {1.0f, 0.8f}, {1.0f, 0.6f}, {2.0f, 1.0f}}},
    };
    const auto bytes = curve_set_block(curves, 0.0f, false);
    const snd::curve_set s(bytes.data(), static_cast<vmk::u32>(bytes.size()), true);
    ASSERT_TRUE(s.valid());
    EXPECT_FLOAT_EQ(s.value(2, 1.0f), 0.6f);
    for (const float x : {0.5f, 0.99f, 1.01f, 1.5f}) {
        const float v = s.value(2, x);
        EXPECT_FALSE(std::isnan(v)) << x;
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

// Writes a 32-bit word into a little-endian block.
void poke(std::vector<vmk::u8>& b, std::size_t at, vmk::u32 v) { std::memcpy(&b[at], &v, 4); }
void poke_float(std::vector<vmk::u8>& b, std::size_t at, float f) {
    vmk::u32 w;
    std::memcpy(&w, &f, 4);
    poke(b, at, w);
}

TEST(CurveSet, BadBlocksBuildAnEmptySetWithOneRefusalLine) {
    const std::vector<curve_plan> curves = {{1, {{0.0f, 0.5f}, {1.0f, 0.5f}}}};
    const auto good = curve_set_block(curves, 0.0f, false);
    const std::size_t head = fixtures::curve_head_offset(1);
    const std::size_t points = head + 16;
    struct corruption {
        const char* check;
        void (*apply)(std::vector<vmk::u8>&, std::size_t head, std::size_t points);
    };
    const corruption cases[] = {
        {"header past the end", [](auto& b, auto, auto) { b.resize(0x1F); }},
        {"curve offsets past the end",
         [](auto& b, auto, auto) { poke(b, fixtures::k_curve_count_offset, 0x40000000u); }},
        {"curve offsets past the end",
         [](auto& b, auto, auto) { poke(b, fixtures::k_curve_table_field, 0); }},
        {"curve head past the end",
         [](auto& b, auto, auto) {
             poke(b, fixtures::k_curve_table_offset, static_cast<vmk::u32>(b.size() - 8));
         }},
        {"curve points past the end", [](auto& b, auto h, auto) { poke(b, h + 4, 0x20000000u); }},
        {"curve points past the end", [](auto& b, auto h, auto) { poke(b, h + 8, 0); }},
        {"curve point not finite",
         [](auto& b, auto, auto p) {
             poke_float(b, p + 8, std::numeric_limits<float>::quiet_NaN());
         }},
        {"curve point not finite",
         [](auto& b, auto, auto p) {
             poke_float(b, p + 4, std::numeric_limits<float>::infinity());
         }},
        {"curve times go down", [](auto& b, auto, auto p) { poke_float(b, p + 8, -1.0f); }},
        {"lead time not finite",
         [](auto& b, auto, auto) { poke_float(b, 0x1C, std::numeric_limits<float>::quiet_NaN()); }},
    };
    for (const corruption& c : cases) {
        auto bytes = good;
        c.apply(bytes, head, points);
        captured_lines lines;
        const snd::curve_set s(bytes.data(), static_cast<vmk::u32>(bytes.size()), true, "lip.bin");
        EXPECT_FALSE(s.valid()) << c.check;
        EXPECT_STREQ(s.why().check, c.check);
        EXPECT_EQ(s.curve_count(), 0u);
        EXPECT_EQ(s.value(1, 0.5f), 0.0f);
        EXPECT_EQ(s.vowel_sum(0.5f), 0.0f);
        EXPECT_EQ(lines.text, std::string(snd::k_curve_set_what) + " refused: " + c.check +
                                  " (byte " + std::to_string(s.why().offset) + " of " +
                                  std::to_string(bytes.size()) + ", lip.bin)\n");
    }
    // No bytes at all: refused, not read.
    captured_lines lines;
    const snd::curve_set none(nullptr, 0, true);
    EXPECT_FALSE(none.valid());
}

}  // namespace
