// Frame pacing on a clock of the test's own: the waits follow from the frame
// times alone, never from how fast the machine is.
#include "pc/frame_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

vmk::u64 g_now = 0;
std::vector<vmk::u64> g_sleeps;

vmk::u64 fake_now() { return g_now; }
void fake_sleep(vmk::u64 ns) {
    g_sleeps.push_back(ns);
    g_now += ns;
}
const pc::frame_pacer::clock k_fake{fake_now, fake_sleep};

constexpr vmk::u64 k_ms = 1'000'000;

TEST(FramePacing, IntervalsFollowTheFrameRateMode) {
    struct row {
        vmk::s32 fps_mode;
        vmk::u64 interval;
    };
    const row rows[] = {
        {0, 33'333'333},  {1, 16'666'667}, {2, 16'666'667},  // 2 is capped as 1
        {-7, 33'333'333}, {9, 16'666'667},                   // out of range: clamped
    };
    for (const row& r : rows) {
        EXPECT_EQ(pc::frame_interval_ns(r.fps_mode), r.interval) << r.fps_mode;
    }
}

TEST(FramePacing, EarlyFramesSleepToTheirSlotAndLateOnesRestartTheSchedule) {
    g_now = 0;  // the clock may start at 0
    g_sleeps.clear();
    pc::frame_pacer pacer(&k_fake);
    const vmk::u64 interval = 10 * k_ms;
    EXPECT_EQ(pacer.end_frame(interval), 0u);  // the first frame starts the schedule

    struct frame {
        vmk::u64 work;   // how long the frame took
        vmk::u64 slept;  // what the pacer waits after it
    };
    const frame frames[] = {
        {3 * k_ms, 7 * k_ms},  // early: sleeps the rest of its slot
        {0, 10 * k_ms},        // no work: a whole interval
        {25 * k_ms, 0},        // late: no wait ...
        {4 * k_ms, 6 * k_ms},  // ... and no burst after it: paced from the late end
        {10 * k_ms, 0},        // exactly on time
    };
    for (const frame& f : frames) {
        g_now += f.work;
        EXPECT_EQ(pacer.end_frame(interval), f.slept) << f.work;
    }
    EXPECT_EQ(g_sleeps, (std::vector<vmk::u64>{7 * k_ms, 10 * k_ms, 6 * k_ms}));

    const pc::frame_wait_figures& w = pacer.figures();
    EXPECT_EQ(w.interval_ns, interval);
    EXPECT_EQ(w.paced_frames, 5u);
    EXPECT_EQ(w.waits, 3u);
    EXPECT_EQ(w.wait_total_ns, 23 * k_ms);
    EXPECT_EQ(w.wait_worst_ns, 10 * k_ms);
    EXPECT_EQ(w.paced_ns, g_now);  // every nanosecond since the schedule began
    // The busy share the summary shows: work over wall time.
    EXPECT_EQ(w.paced_ns - w.wait_total_ns, 42 * k_ms);
}

TEST(FramePacing, IntervalZeroIsUnpacedAndDropsTheSchedule) {
    g_now = 5 * k_ms;
    g_sleeps.clear();
    pc::frame_pacer pacer(&k_fake);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pacer.end_frame(0), 0u);
    }
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(pacer.figures().interval_ns, 0u);
    EXPECT_EQ(pacer.figures().paced_frames, 0u);

    // Pacing again starts a fresh schedule: no frame waits for an old slot.
    pacer.end_frame(16 * k_ms);
    g_now += 100 * k_ms;
    pacer.end_frame(0);
    EXPECT_EQ(pacer.end_frame(16 * k_ms), 0u);
    g_now += 6 * k_ms;
    EXPECT_EQ(pacer.end_frame(16 * k_ms), 10 * k_ms);
}

}  // namespace
