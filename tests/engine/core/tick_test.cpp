#include "engine/core/tick.h"

#include <gtest/gtest.h>

#include "engine/core/system.h"

namespace {

// Sets the timer's factors as timer_start does for a counter of f ticks per
// second, and restores the previous ones afterwards.
class TickTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = vmk::context().timer; }
    void TearDown() override { vmk::context().timer = saved_; }

    static void set_frequency(double f) {
        vmk::timer_state& t = vmk::context().timer;
        t.frequency = static_cast<vmk::u64>(f);
        t.ms_per_tick = 1.0 / (f / 1000.0);
        t.us_per_tick = 1.0 / (f / 1000000.0);
        t.ns_per_tick = 1.0 / (f / 1000000000.0);
        t.t3000_per_tick = 1.0 / (f / 3000.0);
    }

    vmk::timer_state saved_;
};

TEST_F(TickTest, ConvertsWithTheTimerFactors) {
    set_frequency(10000000.0);
    struct Case {
        vmk::u64 ticks;
        vmk::u32 ns, t3000;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 100, 0},
        {10000, 1000000, 3},
        {10000000, 1000000000, 3000},
        // Above 2^24 the single-precision step rounds: 123456700 becomes 123456704.
        {1234567, 123456704, 370},
        // The largest count below the clamp, and the first one that clamps.
        {42949671, 4294967296u - 256u, 12884},
        {42949672, 0xFFFFFFFFu, 12884},
        {~0ull, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {1ull << 63, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(vmk::ticks_to_ns(c.ticks), c.ns);
        EXPECT_EQ(vmk::ticks_to_3000ths(c.ticks), c.t3000);
    }
}

TEST_F(TickTest, ClampsAtTheSinglePrecisionBoundary) {
    // Doubles just below 2^32 - 128 round down to 2^32 - 256; from there up the
    // float is 2^32, which does not fit.
    EXPECT_EQ(vmk::ticks_convert(4294967167, 1.0), 4294967040u);
    EXPECT_EQ(vmk::ticks_convert(4294967168, 1.0), 0xFFFFFFFFu);
    EXPECT_EQ(vmk::ticks_convert(4294967295, 1.0), 0xFFFFFFFFu);
    EXPECT_EQ(vmk::ticks_convert(~0ull, 1e30), 0xFFFFFFFFu);
    EXPECT_EQ(vmk::ticks_convert(16777217, 1.0), 16777216u);  // 24 significant bits
}

TEST_F(TickTest, BeforeTheTimerStartsEveryCountIsZero) {
    vmk::context().timer = vmk::timer_state{};
    EXPECT_EQ(vmk::ticks_to_ns(123456), 0u);
    EXPECT_EQ(vmk::ticks_to_3000ths(~0ull), 0u);
}

TEST_F(TickTest, TimerStartFactorsGiveOneSecond) {
    ASSERT_EQ(vmk::timer_start(), vmk::k_ok);
    const vmk::u64 f = vmk::context().timer.frequency;
    EXPECT_EQ(vmk::ticks_to_3000ths(f), 3000u);
    EXPECT_EQ(vmk::ticks_to_ns(f), 1000000000u);
}

TEST(CpuSignature, ReportsLeafOneWithOrWithoutOutParameters) {
    vmk::u32 signature = 0;
    vmk::u32 features = 0;
    const vmk::u32 r = vmk::cpu_signature(&signature, &features);
    EXPECT_EQ(r, signature);
    EXPECT_NE(r, 0u);
    EXPECT_NE(features & (1u << 20), 0u);  // SSE4.2, which the build requires
    EXPECT_EQ(vmk::cpu_signature(nullptr, nullptr), r);
    vmk::u32 only_features = 0;
    EXPECT_EQ(vmk::cpu_signature(nullptr, &only_features), r);
    EXPECT_EQ(only_features, features);
    vmk::u32 only_signature = 0;
    EXPECT_EQ(vmk::cpu_signature(&only_signature, nullptr), r);
    EXPECT_EQ(only_signature, r);
}

}  // namespace
