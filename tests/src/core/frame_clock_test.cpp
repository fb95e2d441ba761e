// The frame clock: the fixed-step constants, the clamping of the real frame
// time, the held game clock and its requests, the render time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/system.h"
#include "engine/core/timer.h"
#include "engine/gs/gs_service.h"
#include "platform/clock/clock.h"
#include "src/core/frame_clock.h"

namespace {

using core::frame_clock;

std::string text(float value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.*g", digits, static_cast<double>(value));
    return buffer;
}

void reset(frame_clock& c) {
    c.flags.store(0);
    c.stamp = 0;
    c.frame_time = 0.0f;
    c.game_time = 0.0f;
    c.game_ticks = 0;
    c.game_frames = 0;
    c.render_time = 0.0f;
    c.render_ticks = 0;
}

TEST(FrameClock, FixedStepValuesFollowFromTheStep) {
    const double dt = core::k_clock_dt;
    // The step is the float just below 1/60; the others are derived from it.
    EXPECT_LT(dt, 1.0 / 60.0);
    EXPECT_EQ(std::nextafter(core::k_clock_dt, 1.0f) > 1.0 / 60.0, true);
    EXPECT_EQ(core::k_clock_dt2, static_cast<float>(dt * dt));
    EXPECT_EQ(core::k_clock_inv_dt, static_cast<float>(1.0 / dt));
    EXPECT_EQ(core::k_clock_inv_dt2, static_cast<float>(1.0 / (dt * dt)));
    EXPECT_EQ(core::k_clock_half_dt, core::k_clock_dt / 2.0f);
    EXPECT_EQ(core::k_clock_dt_3000, 50u);
    // As the values read in decimal.
    EXPECT_EQ(text(core::k_clock_dt, 8), "0.016666666");
    EXPECT_EQ(text(core::k_clock_dt2, 8), "0.00027777776");
    EXPECT_EQ(text(core::k_clock_inv_dt, 8), "60.000004");
    EXPECT_EQ(text(core::k_clock_inv_dt2, 8), "3600.0005");
    EXPECT_EQ(text(core::k_clock_half_dt, 7), "0.008333333");
}

TEST(FrameClock, StepWritesTheFixedValuesAndVectors) {
    frame_clock c;
    reset(c);
    core::clock_step(c, 1234, 16666667, 0.0f);
    EXPECT_EQ(c.stamp, 1234u);
    EXPECT_EQ(c.dt, core::k_clock_dt);
    EXPECT_EQ(c.dt_3000, 50u);
    EXPECT_EQ(c.dt2, core::k_clock_dt2);
    EXPECT_EQ(c.inv_dt, core::k_clock_inv_dt);
    EXPECT_EQ(c.inv_dt2, core::k_clock_inv_dt2);
    EXPECT_EQ(c.half_dt, core::k_clock_half_dt);
    const vmk::vec4* vectors[] = {&c.dt_v, &c.dt2_v, &c.inv_dt_v, &c.inv_dt2_v, &c.half_dt_v};
    const float scalars[] = {c.dt, c.dt2, c.inv_dt, c.inv_dt2, c.half_dt};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(*vectors[i], (vmk::vec4{scalars[i], scalars[i], scalars[i], scalars[i]})) << i;
    }
}

TEST(FrameClock, RealFrameTimeIsClampedToOneNanosecondAndOneSecond) {
    struct row {
        vmk::u64 ns;
        float seconds;
    };
    const row rows[] = {
        {0, 1e-9f},
        {1, 1e-9f},
        {16666667, 16666667.0f / 1e9f},
        {999999999, 999999999.0f / 1e9f},
        {1000000000, 1.0f},
        {1000000001, 1.0f},
        {5000000000ull, 1.0f},
        {std::numeric_limits<vmk::u64>::max(), 1.0f},
    };
    for (const row& r : rows) {
        frame_clock c;
        reset(c);
        core::clock_step(c, 0, r.ns, 0.0f);
        EXPECT_EQ(c.frame_time, r.seconds) << r.ns;
    }
}

TEST(FrameClock, GameValuesAdvanceOnlyWhileNotHeld) {
    frame_clock c;
    reset(c);
    core::clock_step(c, 10, 1000, 0.0f);
    core::clock_step(c, 20, 1000, 0.0f);
    EXPECT_EQ(c.game_frames, 2u);
    EXPECT_EQ(c.game_ticks, 100u);
    EXPECT_EQ(c.game_time, core::k_clock_dt + core::k_clock_dt);

    c.flags.store(core::k_clock_held);
    const float time = c.game_time;
    core::clock_step(c, 30, 5000000000ull, 0.0f);
    EXPECT_EQ(c.game_frames, 2u);
    EXPECT_EQ(c.game_ticks, 100u);
    EXPECT_EQ(c.game_time, time);
    // The real time and the fixed values are still written.
    EXPECT_EQ(c.frame_time, 1.0f);
    EXPECT_EQ(c.stamp, 30u);
    EXPECT_EQ(c.inv_dt, core::k_clock_inv_dt);
}

TEST(FrameClock, RequestsHoldAndReleaseTheGameClock) {
    struct row {
        vmk::u32 before;
        vmk::u32 after;
    };
    const row rows[] = {
        {core::k_clock_request_hold, core::k_clock_held},
        {core::k_clock_request_release | core::k_clock_held, 0},
        // Hold wins when both are asked for.
        {core::k_clock_request_hold | core::k_clock_request_release, core::k_clock_held},
        {core::k_clock_request_hold | core::k_clock_request_release | core::k_clock_held,
         core::k_clock_held},
        // No request: the word stays.
        {core::k_clock_held | 0x100u, core::k_clock_held | 0x100u},
        {0x100u | core::k_clock_request_release, 0x100u},
    };
    for (const row& r : rows) {
        frame_clock c;
        c.flags.store(r.before);
        EXPECT_EQ(core::apply_clock_request(c), r.after) << std::hex << r.before;
        EXPECT_EQ(c.flags.load(), r.after);
    }
    frame_clock c;
    c.flags.store(0xFFFFFFFFu);
    core::clear_tick_clock_bits(c);
    EXPECT_EQ(c.flags.load(), 0xDFFFFFFDu);  // bits 1 and 29 only
}

class recording_gs : public vmk::gs_service {
public:
    float elapsed = 0.0f;
    int resets = 0;
    float elapsed_time() override { return elapsed; }
    void reset_elapsed_time() override {
        ++resets;
        elapsed = 0.0f;
    }
};

TEST(FrameClock, RenderTimeIsCopiedWithItsTicks) {
    frame_clock c;
    reset(c);
    core::clock_step(c, 0, 1, 2.5f);
    EXPECT_EQ(c.render_time, 2.5f);
    EXPECT_EQ(c.render_ticks, 7500u);
    // Truncated; nothing sensible to count for negative or undefined times.
    for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        core::copy_render_time(c, bad);
        EXPECT_EQ(c.render_ticks, 0u);
    }
    core::copy_render_time(c, 1048575.9f);
    EXPECT_EQ(c.render_ticks, static_cast<vmk::u32>(1048575.9f * 3000.0));
}

TEST(FrameClock, ModeSwitchResetStartsTheGameClockAgain) {
    recording_gs gs;
    vmk::gs_seam_install(&gs);
    frame_clock c;
    reset(c);
    core::clock_step(c, 0, 1, 0.0f);
    core::clock_step(c, 0, 1, 0.0f);
    c.flags.store(core::k_clock_held | core::k_clock_request_release);
    gs.elapsed = 3.0f;
    core::reset_game_clock(c);
    vmk::gs_seam_install(nullptr);
    EXPECT_EQ(c.game_time, 0.0f);
    EXPECT_EQ(c.game_ticks, 0u);
    EXPECT_EQ(c.game_frames, 0u);
    EXPECT_EQ(c.flags.load(), 0u);
    EXPECT_EQ(gs.resets, 1);
    EXPECT_EQ(c.render_time, 0.0f);
}

// The update reads the performance counter once and converts with the
// engine's timer.
std::uint64_t g_fake_now = 0;
std::uint64_t fake_now() { return g_fake_now; }
std::uint64_t fake_frequency() { return 1000000000u; }
const platform::clock::backend k_fake_clock{fake_now, fake_frequency};

TEST(FrameClock, UpdateMeasuresWithThePerformanceCounter) {
    const platform::clock::backend* previous = platform::clock::set_backend(&k_fake_clock);
    ASSERT_EQ(vmk::timer_start(), vmk::k_ok);
    frame_clock& c = core::clock();
    reset(c);
    g_fake_now = 5000000000ull;
    core::update_clock();  // from stamp 0: more than a second
    EXPECT_EQ(c.frame_time, 1.0f);
    EXPECT_EQ(c.stamp, g_fake_now);
    g_fake_now += 16000000;
    core::update_clock();
    EXPECT_NEAR(c.frame_time, 0.016f, 1e-6f);
    core::update_clock();  // no time passed
    EXPECT_EQ(c.frame_time, 1e-9f);
    EXPECT_EQ(c.game_frames, 3u);

    g_fake_now = 123456789ull * 1000000ull;  // 123,456,789 ms
    EXPECT_NEAR(core::time_seconds(), 123456.789f, 0.01f);

    platform::clock::set_backend(previous);
    vmk::timer_start();
    reset(c);
}

}  // namespace
