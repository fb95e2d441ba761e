// The end-of-run summary: what a person reads when the program ends. It says
// how many frames ran and how fast, how long a tick took, which phases took
// the most of a frame, where each phase thread's time went (busy, waiting,
// idle), the longest frame, and how much processor time the run used; then
// any extra sections the caller adds.
//
// The figures come in as plain numbers (nanoseconds and counts), so that the
// same figures always give the same text; nothing here reads a clock or the
// scheduler. No state, any thread. Division by zero cannot happen: a share of
// nothing is 0 %, a rate over no time is 0.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/types.h"

namespace pc {

// One phase's totals over the run.
struct phase_figures {
    std::string name;
    vmk::u64 runs = 0;
    vmk::u64 jobs = 0;
    vmk::u64 ns = 0;  // from the start to the end of its runs, together
};

// One thread's time, over the run or over one frame; for each thread the
// three make up the frames' spans.
struct thread_figures {
    std::string name;
    vmk::u64 busy_ns = 0;
    vmk::u64 waiting_ns = 0;
    vmk::u64 idle_ns = 0;
};

// A section printed after the summary's own lines: the title, then each line
// indented under it. A section without lines is printed with "(none)".
struct summary_section {
    std::string title;
    std::vector<std::string> lines;
};

struct run_figures {
    vmk::u64 frames = 0;
    vmk::u64 wall_ns = 0;  // the frames' spans together (end of one frame to the next)
    vmk::u64 tick_total_ns = 0;
    vmk::u64 tick_worst_ns = 0;
    std::vector<phase_figures> phases;    // in phase order
    std::vector<thread_figures> threads;  // totals over the run
    vmk::u64 worst_frame = 0;             // ordinal of the longest frame, 0 the first
    vmk::u64 worst_frame_ns = 0;
    std::vector<thread_figures> worst_threads;  // the longest frame's split
    vmk::u64 cpu_ns = 0;       // processor time of the whole process while the frames ran
    vmk::u64 cpu_wall_ns = 0;  // ... over this long; 0: not measured
    // The hook for more: each section is printed after the summary, in order
    // (the detailed phase table, the service seams still on their do-nothing
    // default, ...).
    std::vector<summary_section> extra;
};

// `part` as a percentage of `whole`; 0 when `whole` is 0.
double share_percent(vmk::u64 part, vmk::u64 whole);

// Frames a second over the frames' wall time; 0 without it.
double frames_per_second(const run_figures& f);

// The `count` phases that took the most time, longest first (equal times in
// phase order); phases that took no time are left out. The share is of the
// run's wall time, the same as the mean time's share of a mean frame.
struct phase_share {
    std::string name;
    double mean_ms = 0.0;  // a frame
    double percent = 0.0;  // of the frame
};
std::vector<phase_share> busiest_phases(const run_figures& f, std::size_t count);

// A thread's time as a mean per frame and as shares of its whole time (the
// three shares add up to 100 %).
struct thread_split {
    std::string name;
    double busy_ms = 0.0;
    double waiting_ms = 0.0;
    double idle_ms = 0.0;
    double busy_percent = 0.0;
    double waiting_percent = 0.0;
    double idle_percent = 0.0;
};
thread_split split_per_frame(const thread_figures& t, vmk::u64 frames);

// The threads' busy time as a share of all their time (busy, waiting and idle
// of every thread together).
double busy_percent(const std::vector<thread_figures>& threads);

// The summary as text, every line ending in '\n'; the first line is
//   "vornak5: 600 frames run in 0.031 s (19354 frames a second)".
std::string run_summary_text(const run_figures& f);

// Writes the text to `out` and flushes it.
void print_run_summary(const run_figures& f, std::FILE* out);

}  // namespace pc
