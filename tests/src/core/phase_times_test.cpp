// Where each thread's time goes in a frame: busy, waiting and idle, the frame
// marks, and the run's totals and worst frame.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/core/thread.h"
#include "platform/clock/clock.h"
#include "src/core/frame_recorder.h"
#include "src/core/phase.h"
#include "tests/src/core/phase_fixture.h"

namespace {

using namespace core;
using phasetest::PhaseTest;
using vmk::u32;
using vmk::u64;

u64 ms(u64 milliseconds) { return milliseconds * platform::clock::frequency() / 1000; }

// One frame with its marks, as the frame tick runs it.
template <typename Register>
const frame_times& timed_frame(Register&& between) {
    phase_frame_begin();
    phasetest::run_frame(false, between);
    phase_frame_end();
    return phase_last_frame();
}

const frame_times& timed_frame() {
    return timed_frame([](int) {});
}

// Every thread's busy, waiting and idle time make up the frame; the calling
// thread is idle exactly outside its tick.
void expect_whole(const frame_times& f, const std::string& what) {
    EXPECT_LE(f.tick, f.span) << what;
    for (u32 t = 0; t < k_phase_workers; ++t) {
        const thread_times& x = f.threads[t];
        EXPECT_EQ(x.busy + x.waiting + x.idle, f.span) << what << ", thread " << t;
    }
    EXPECT_EQ(f.threads[0].idle, f.span - f.tick) << what;
}

// Waits until the number of jobs in bits 0-7 of the argument have arrived, so
// that they run on as many different threads; then sleeps for the
// milliseconds in bits 8-23 when it runs on the sleeper in bits 32 and up
// (a thread index, k_every_thread or k_every_worker).
constexpr u32 k_every_thread = 4;
constexpr u32 k_every_worker = 5;
struct meeting {
    std::atomic<u32> arrived{0};
};
u64 meet_arg(u32 threads, u32 sleeper = 0, u32 sleep_ms = 0) {
    return threads | (static_cast<u64>(sleep_ms) << 8) | (static_cast<u64>(sleeper) << 32);
}
void meet_job(void* object, u64 argument, u32) {
    auto* m = static_cast<meeting*>(object);
    m->arrived.fetch_add(1);
    phasetest::wait_at_least(m->arrived, static_cast<u32>(argument & 0xFF));
    const u32 sleep_ms = static_cast<u32>((argument >> 8) & 0xFFFF);
    const u32 sleeper = static_cast<u32>(argument >> 32);
    const u32 self = get_worker_index();
    if (sleep_ms != 0 && (sleeper == self || sleeper == k_every_thread ||
                          (sleeper == k_every_worker && self != 0))) {
        vmk::sleep(sleep_ms);
    }
}

void nothing_job(void*, u64, u32) {}
void sleep_ms_job(void*, u64 argument, u32) { vmk::sleep(static_cast<u32>(argument)); }

TEST_F(PhaseTest, FrameTimesAddUpAndTheGapBeforeAFrameIsIdle) {
    expect_whole(timed_frame(), "empty frame");

    // Waiting out the frame interval between two ticks: idle on every thread.
    // Busy and waiting time lie inside the tick, however long a loaded
    // machine makes it.
    vmk::sleep(30);
    const frame_times after_pause = timed_frame();
    expect_whole(after_pause, "after a pause");
    EXPECT_GE(after_pause.span - after_pause.tick, ms(30));
    for (u32 t = 0; t < k_phase_workers; ++t) {
        EXPECT_GE(after_pause.threads[t].idle, ms(30)) << t;
        EXPECT_LE(after_pause.threads[t].busy + after_pause.threads[t].waiting, after_pause.tick)
            << t;
    }

    // A phase run outside a frame is idle time of the next one too, however
    // busy the threads were in it.
    meeting outside;
    phase_reset();
    for (u32 i = 0; i < k_phase_workers; ++i) {
        phase_add_job(k_phase_physics, meet_job, &outside, meet_arg(4, k_every_thread, 30),
                      "meet_and_sleep", "FrameTimes");
    }
    phase_run(k_phase_physics);
    const frame_times after_phase = timed_frame();
    expect_whole(after_phase, "after a phase outside a frame");
    for (u32 t = 0; t < k_phase_workers; ++t) {
        EXPECT_LE(after_phase.threads[t].busy + after_phase.threads[t].waiting, after_phase.tick)
            << t;
    }

    // Jobs that run together on all four threads: busy on each.
    meeting together;
    const frame_times busy = timed_frame([&](int) {
        for (u32 i = 0; i < k_phase_workers; ++i) {
            phase_add_job(k_phase_after_camera_low, meet_job, &together,
                          meet_arg(4, k_every_thread, 20), "meet_and_sleep", "FrameTimes");
        }
    });
    expect_whole(busy, "four busy threads");
    for (u32 t = 0; t < k_phase_workers; ++t) {
        EXPECT_GE(busy.threads[t].busy, ms(20)) << t;
    }
    EXPECT_EQ(phasetest::g_asserts.load(), 0);
}

// Where a case's wait shows in the scheduler's own readings (the recorder's
// job stamps), which bound it from below however the threads were scheduled.
enum class wait_shows {
    end_of_phase,  // the calling thread, from its last job's end to the worker's job's end
    before_job,    // the waiting thread, from its previous job's end to the waiter job's start
    whole_job,     // the waiter job only waits: all of its run
};

// Each case leaves one thread waiting about 100 ms for a job of another: the
// waiting thread is the one that ran job `waiter` of the phase (or the calling
// thread), the busy one the one that ran job `worker`.
struct wait_case {
    const char* name;
    void (*add)(meeting& m);
    u32 waiter;  // job slot; k_job_invalid: the calling thread
    u32 worker;  // job slot
    wait_shows shows;
};

const wait_case k_wait_cases[] = {
    // The calling thread, out of jobs, waits for a worker still running one.
    {"end of the phase",
     [](meeting& m) {
         for (int i = 0; i < 2; ++i) {
             phase_add_job(k_phase_physics, meet_job, &m, meet_arg(2, k_every_worker, 100), "meet",
                           "FrameTimes");
         }
     },
     k_job_invalid, 0, wait_shows::end_of_phase},
    // Job 4 depends on job 0, which goes on long after the four jobs met: every
    // thread has run one of them before it takes job 4.
    {"dependency",
     [](meeting& m) {
         const u32 first =
             phase_add_job(k_phase_physics, meet_job, &m, meet_arg(4, k_every_thread, 100),
                           "meet_and_sleep", "FrameTimes");
         for (int i = 0; i < 3; ++i) {
             phase_add_job(k_phase_physics, meet_job, &m, meet_arg(4), "meet", "FrameTimes");
         }
         phase_add_job_after(k_phase_physics, first, nothing_job, nullptr, 0, "after",
                             "FrameTimes");
     },
     4, 0, wait_shows::before_job},
    // The fence's resume job (slot 4) waits for job 0, which goes on long
    // after the four jobs before the fence met.
    {"fence",
     [](meeting& m) {
         phase_add_job(k_phase_physics, meet_job, &m, meet_arg(4, k_every_thread, 100),
                       "meet_and_sleep", "FrameTimes");
         for (int i = 0; i < 3; ++i) {
             phase_add_job(k_phase_physics, meet_job, &m, meet_arg(4), "meet", "FrameTimes");
         }
         phase_add_fence(k_phase_physics, nothing_job, nullptr, 0, "fenced", "FrameTimes");
     },
     4, 0, wait_shows::whole_job},
};

// The part of a case's wait that the recorded stamps prove, in ticks (0 when
// the threads met no wait at all).
u64 recorded_wait(const wait_case& c, const std::vector<frame_recorder::job_entry>& jobs,
                  u32 waiter, u32 worker) {
    auto physics = [](const frame_recorder::job_entry& j) {
        return j.phase == k_phase_physics && j.kind == frame_recorder::slot_kind::shared;
    };
    // The job waited for (end of phase), else the waiting one.
    const frame_recorder::job_entry* job = nullptr;
    for (const frame_recorder::job_entry& j : jobs) {
        if (physics(j) &&
            (c.shows == wait_shows::end_of_phase ? j.thread == worker : j.slot == c.waiter)) {
            job = &j;
        }
    }
    if (job == nullptr) {
        return 0;
    }
    if (c.shows == wait_shows::whole_job) {
        return job->end - job->start;
    }
    // From the end of the waiting thread's last job before the wait.
    const u64 until = c.shows == wait_shows::end_of_phase ? job->end : job->start;
    u64 from = 0;
    for (const frame_recorder::job_entry& j : jobs) {
        if (physics(j) && j.thread == waiter && j.end <= until && j.end > from) {
            from = j.end;
        }
    }
    return from != 0 ? until - from : 0;
}

TEST_F(PhaseTest, FenceDependencyAndEndOfPhaseWaitsCountAsWaiting) {
    for (const wait_case& c : k_wait_cases) {
        frame_recorder recorder;
        recorder.attach();
        meeting m;
        const frame_times f = timed_frame([&](int) { c.add(m); });
        recorder.detach();
        expect_whole(f, c.name);

        // Who ran what (in the first case, the worker is the thread that is not
        // the calling one).
        u32 waiter = 0;
        u32 worker = k_phase_workers;
        for (const frame_recorder::job_entry& j : recorder.jobs()) {
            if (j.phase != k_phase_physics || j.kind != frame_recorder::slot_kind::shared) {
                continue;
            }
            if (j.slot == c.waiter) {
                waiter = j.thread;
            }
            if (c.waiter == k_job_invalid ? j.thread != 0 : j.slot == c.worker) {
                worker = j.thread;
            }
        }
        ASSERT_LT(worker, k_phase_workers) << c.name;
        ASSERT_NE(waiter, worker) << c.name << ": one thread ran both jobs";
        // Counted as waiting, not as busy or idle time (the sums are whole).
        EXPECT_GE(f.threads[waiter].waiting, recorded_wait(c, recorder.jobs(), waiter, worker))
            << c.name;
        EXPECT_GE(f.threads[worker].busy, ms(100)) << c.name;
    }
    EXPECT_EQ(phasetest::g_asserts.load(), 0);
}

bool same(const frame_times& a, const frame_times& b) {
    if (a.span != b.span || a.tick != b.tick) {
        return false;
    }
    for (u32 t = 0; t < k_phase_workers; ++t) {
        if (a.threads[t].busy != b.threads[t].busy ||
            a.threads[t].waiting != b.threads[t].waiting ||
            a.threads[t].idle != b.threads[t].idle) {
            return false;
        }
    }
    return true;
}

TEST_F(PhaseTest, RunTimesSumTheFramesAndKeepTheLongest) {
    EXPECT_EQ(phase_run_times().frames, 0u);
    frame_times frames[3];
    for (u32 i = 0; i < 3; ++i) {
        frames[i] = timed_frame([&](int) {
            phase_add_job(k_phase_camera, sleep_ms_job, nullptr, i == 1 ? 30 : 0, "sleep",
                          "FrameTimes");
        });
    }
    const run_times& run = phase_run_times();
    EXPECT_EQ(run.frames, 3u);
    // Frame 1 sleeps, but a loaded machine may stretch another one further:
    // the worst is the first of the longest.
    u64 longest = 0;
    for (u64 i = 1; i < 3; ++i) {
        if (frames[i].span > frames[longest].span) {
            longest = i;
        }
    }
    auto sum = [&frames](auto field) {
        u64 total = 0;
        for (const frame_times& f : frames) {
            total += field(f);
        }
        return total;
    };
    EXPECT_EQ(run.total.span, sum([](const frame_times& f) { return f.span; }));
    EXPECT_EQ(run.total.tick, sum([](const frame_times& f) { return f.tick; }));
    for (u32 t = 0; t < k_phase_workers; ++t) {
        const thread_times& x = run.total.threads[t];
        EXPECT_EQ(x.busy, sum([t](const frame_times& f) { return f.threads[t].busy; })) << t;
        EXPECT_EQ(x.waiting, sum([t](const frame_times& f) { return f.threads[t].waiting; })) << t;
        EXPECT_EQ(x.idle, sum([t](const frame_times& f) { return f.threads[t].idle; })) << t;
    }
    EXPECT_EQ(run.worst_frame, longest);
    EXPECT_TRUE(same(run.worst, frames[longest]));
    EXPECT_GE(run.worst.span, ms(30));

    // An end without a begin changes nothing; after a clear the next frame
    // starts at its own begin.
    phase_frame_end();
    EXPECT_EQ(phase_run_times().frames, 3u);
    phase_clear_run_times();
    EXPECT_EQ(phase_run_times().frames, 0u);
    EXPECT_EQ(phase_run_times().total.span, 0u);
    vmk::sleep(20);
    const frame_times first = timed_frame();
    EXPECT_EQ(first.span, first.tick);
    EXPECT_EQ(phase_run_times().frames, 1u);

    // A new start of the scheduler begins a new run.
    phase_shutdown();
    EXPECT_EQ(phase_run_times().frames, 1u);  // kept for the summary
    ASSERT_EQ(phase_init(), vmk::k_ok);
    EXPECT_EQ(phase_run_times().frames, 0u);
}

}  // namespace
