// The end-of-run summary: its figures (shares, rates, the busiest phases, each
// thread's split) and its text, from fixed figures.
#include "pc/run_summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using pc::run_figures;
using pc::thread_figures;
using vmk::u64;

constexpr u64 k_ms = 1'000'000;  // nanoseconds

TEST(RunSummary, SharesAndRatesGuardAgainstNothing) {
    struct row {
        u64 part;
        u64 whole;
        double percent;
    };
    for (const row& r : {row{1, 4, 25.0}, row{3, 3, 100.0}, row{0, 7, 0.0}, row{5, 0, 0.0},
                         row{0, 0, 0.0}, row{3 * k_ms, 2 * k_ms, 150.0}}) {
        EXPECT_DOUBLE_EQ(pc::share_percent(r.part, r.whole), r.percent) << r.part << "/" << r.whole;
    }
    run_figures f;
    f.frames = 600;
    f.wall_ns = 500 * k_ms;
    EXPECT_DOUBLE_EQ(pc::frames_per_second(f), 1200.0);
    f.wall_ns = 0;
    EXPECT_DOUBLE_EQ(pc::frames_per_second(f), 0.0);
}

TEST(RunSummary, BusiestPhasesAreTheLongestFirstWithTiesInPhaseOrder) {
    run_figures f;
    f.frames = 4;
    f.wall_ns = 200 * k_ms;
    f.phases = {{"camera", 4, 0, 10 * k_ms},  {"physics", 4, 9, 30 * k_ms},
                {"visible", 4, 0, 0},         {"render_", 4, 12, 30 * k_ms},
                {"cleanup", 4, 1, 20 * k_ms}, {"system_sync", 4, 0, 5 * k_ms}};

    struct row {
        std::size_t count;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {3, {"physics", "render_", "cleanup"}},
        {10, {"physics", "render_", "cleanup", "camera", "system_sync"}},  // never one of no time
        {0, {}},
    };
    for (const row& r : rows) {
        const std::vector<pc::phase_share> got = pc::busiest_phases(f, r.count);
        std::vector<std::string> names;
        for (const pc::phase_share& p : got) {
            names.push_back(p.name);
        }
        EXPECT_EQ(names, r.names) << r.count;
    }
    const std::vector<pc::phase_share> top = pc::busiest_phases(f, 1);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_DOUBLE_EQ(top[0].mean_ms, 7.5);   // 30 ms over 4 frames
    EXPECT_DOUBLE_EQ(top[0].percent, 15.0);  // of 200 ms
}

TEST(RunSummary, EachThreadSplitsIntoMeansAndSharesOfItsTime) {
    const thread_figures worker{"core::worker_thread(1)", 6 * k_ms, 3 * k_ms, 1 * k_ms};
    const pc::thread_split s = pc::split_per_frame(worker, 2);
    EXPECT_EQ(s.name, "core::worker_thread(1)");
    EXPECT_DOUBLE_EQ(s.busy_ms, 3.0);
    EXPECT_DOUBLE_EQ(s.waiting_ms, 1.5);
    EXPECT_DOUBLE_EQ(s.idle_ms, 0.5);
    EXPECT_DOUBLE_EQ(s.busy_percent, 60.0);
    EXPECT_DOUBLE_EQ(s.waiting_percent, 30.0);
    EXPECT_DOUBLE_EQ(s.idle_percent, 10.0);

    const pc::thread_split none = pc::split_per_frame(thread_figures{"main", 0, 0, 0}, 0);
    EXPECT_DOUBLE_EQ(none.busy_ms + none.waiting_ms + none.idle_ms, 0.0);
    EXPECT_DOUBLE_EQ(none.busy_percent + none.waiting_percent + none.idle_percent, 0.0);

    // The run's busy share weighs every thread by its time.
    EXPECT_DOUBLE_EQ(pc::busy_percent({worker, {"main", 0, 0, 10 * k_ms}}), 30.0);
    EXPECT_DOUBLE_EQ(pc::busy_percent({}), 0.0);
}

run_figures two_thread_run() {
    run_figures f;
    f.frames = 600;
    f.wall_ns = 10'000 * k_ms;
    f.tick_total_ns = 3'000 * k_ms;
    f.tick_worst_ns = 25 * k_ms;
    f.phases = {{"physics", 600, 1200, 1'200 * k_ms}, {"render_", 600, 600, 600 * k_ms}};
    f.threads = {{"main", 2'400 * k_ms, 600 * k_ms, 7'000 * k_ms},
                 {"core::worker_thread(1)", 1'000 * k_ms, 0, 9'000 * k_ms}};
    f.worst_frame = 17;
    f.worst_frame_ns = 25 * k_ms;
    f.worst_threads = {{"main", 20 * k_ms, 5 * k_ms, 0},
                       {"core::worker_thread(1)", 0, 0, 25 * k_ms}};
    f.cpu_ns = 5'000 * k_ms;
    f.cpu_wall_ns = 10'000 * k_ms;
    f.extra = {{"seams on their do-nothing default", {"render", "sound"}}, {"nothing here", {}}};
    return f;
}

TEST(RunSummary, TextSaysWhereTheRunsTimeWent) {
    const std::string expected =
        "vornak5: 600 frames run in 10.000 s (60.0 frames a second)\n"
        "  tick time: mean 5.000 ms, worst 25.000 ms\n"
        "  busiest phases (mean a frame, share of the frame):\n"
        "    physics                               2.000 ms  12.0 %\n"
        "    render_                               1.000 ms   6.0 %\n"
        "  where a frame's time went (mean a frame, share of the frame):\n"
        "    thread                          busy             waiting                idle\n"
        "    main                        4.000 ms  24.0 %    1.000 ms   6.0 %   11.667 ms  70.0 %\n"
        "    core::worker_thread(1)      1.667 ms  10.0 %    0.000 ms   0.0 %   15.000 ms  90.0 %\n"
        "  longest frame (frame 17, 25.000 ms):\n"
        "    thread                          busy             waiting                idle\n"
        "    main                       20.000 ms  80.0 %    5.000 ms  20.0 %    0.000 ms   0.0 %\n"
        "    core::worker_thread(1)      0.000 ms   0.0 %    0.000 ms   0.0 %   25.000 ms 100.0 %\n"
        "  busy share: the 2 phase threads were busy 17.0 % of the run\n"
        "  processor time: 5.000 s in 10.000 s (0.50 processors on average)\n"
        "  seams on their do-nothing default:\n"
        "    render\n"
        "    sound\n"
        "  nothing here:\n"
        "    (none)\n";
    EXPECT_EQ(pc::run_summary_text(two_thread_run()), expected);

    // The same text on a stream.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    pc::print_run_summary(two_thread_run(), file);
    std::rewind(file);
    std::string written;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
        written.append(buffer, n);
    }
    std::fclose(file);
    EXPECT_EQ(written, expected);
    pc::print_run_summary(two_thread_run(), nullptr);  // nowhere to write: nothing happens
}

TEST(RunSummary, OneFrameAndEmptyFiguresReadSensibly) {
    run_figures f;
    f.frames = 1;
    f.wall_ns = 2 * k_ms;
    f.tick_total_ns = 2 * k_ms;
    f.tick_worst_ns = 2 * k_ms;
    std::string text = pc::run_summary_text(f);
    EXPECT_EQ(text.rfind("vornak5: 1 frame run in 0.002 s (500 frames a second)\n", 0), 0u) << text;
    EXPECT_NE(text.find("    (no phase took measurable time)\n"), std::string::npos) << text;
    // No thread or processor figures: their lines are left out.
    EXPECT_EQ(text.find("where a frame's time went"), std::string::npos) << text;
    EXPECT_EQ(text.find("processor time"), std::string::npos) << text;

    text = pc::run_summary_text(run_figures{});
    EXPECT_EQ(text.rfind("vornak5: 0 frames run in 0.000 s (0.0 frames a second)\n", 0), 0u)
        << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

}  // namespace
