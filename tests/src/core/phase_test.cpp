#include "src/core/phase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/job.h"
#include "engine/core/thread.h"
#include "src/core/frame_recorder.h"
#include "tests/src/core/phase_fixture.h"

namespace {

using namespace core;
using phasetest::PhaseTest;
using phasetest::run_frame;
using vmk::u32;
using vmk::u64;

// ---- job bodies ----

struct counter {
    std::atomic<u32> runs{0};
    std::atomic<u32> wrong_thread{0};  // context and get_worker_index disagree
    std::atomic<u32> last_context{0};
};

void count_job(void* object, u64, u32 context) {
    auto* c = static_cast<counter*>(object);
    if (get_worker_index() != context_thread(context)) {
        c->wrong_thread.fetch_add(1);
    }
    c->last_context.store(context);
    c->runs.fetch_add(1);
}

// Blocks until `argument` threads have arrived (see wait_at_least):
// a phase of four of these runs on four different threads.
void rendezvous_job(void* object, u64 argument, u32) {
    auto* arrived = static_cast<std::atomic<u32>*>(object);
    arrived->fetch_add(1);
    phasetest::wait_at_least(*arrived, static_cast<u32>(argument));
}

void nothing_job(void*, u64, u32) {}

void sleep_job(void*, u64 argument, u32) { vmk::sleep_us(static_cast<u32>(argument)); }

// Records in which order jobs started.
struct sequence {
    std::atomic<u32> next{0};
    u32 order[64]{};
};
struct sequenced {
    sequence* seq;
    u32 id;
};
void sequence_job(void* object, u64, u32) {
    auto* s = static_cast<sequenced*>(object);
    const u32 at = s->seq->next.fetch_add(1);
    if (at < 64) {
        s->seq->order[at] = s->id;
    }
}

// ---- frame order ----

TEST_F(PhaseTest, FrameRunsPhasesInOrderOnFourThreadsAndRepeatsOnlyTheMainPasses) {
    frame_recorder recorder;
    recorder.attach();
    counter per_phase[k_phase_count];
    std::atomic<u32> arrived[2]{};
    auto register_jobs = [&](int pass) {
        for (u32 p = 0; p < k_phase_count; ++p) {
            phase_add_job(p, count_job, &per_phase[p], 0, "count_job", "FrameOrder");
        }
        // Four jobs that only finish together: phase 10 runs on four threads.
        for (int i = 0; i < 4; ++i) {
            phase_add_job(k_phase_after_camera_low, rendezvous_job, &arrived[pass], 4,
                          "rendezvous_job", "FrameOrder");
        }
    };

    run_frame(/*repeat=*/false, register_jobs);
    std::vector<u32> order;
    for (const auto& e : recorder.phases()) {
        order.push_back(e.phase);
    }
    std::vector<u32> one_pass;
    for (u32 p = 0; p <= 35; ++p) {
        one_pass.push_back(p);
    }
    one_pass.push_back(37);
    std::vector<u32> expected = one_pass;
    expected.push_back(38);
    expected.push_back(39);
    EXPECT_EQ(order, expected);

    std::set<u32> threads_of_phase10;
    for (const auto& j : recorder.jobs()) {
        if (j.phase == k_phase_after_camera_low) {
            threads_of_phase10.insert(j.thread);
        }
        if (j.phase == k_phase_cleanup || j.phase == k_phase_system_sync) {
            EXPECT_EQ(j.thread, 0u);
        }
        EXPECT_NE(j.phase, static_cast<u32>(k_phase_draw));
    }
    EXPECT_EQ(threads_of_phase10, (std::set<u32>{0, 1, 2, 3}));
    for (const auto& e : recorder.phases()) {
        EXPECT_EQ(e.local_run, e.phase >= k_phase_cleanup) << e.phase;
    }
    EXPECT_EQ(per_phase[k_phase_draw].runs.load(), 0u);
    EXPECT_EQ(per_phase[k_phase_camera].runs.load(), 1u);
    EXPECT_EQ(per_phase[k_phase_cleanup].runs.load(), 1u);

    // A repeated frame: 0-35 and 37 twice, 38 and 39 once.
    recorder.clear();
    run_frame(/*repeat=*/true, register_jobs);
    order.clear();
    for (const auto& e : recorder.phases()) {
        order.push_back(e.phase);
    }
    expected = one_pass;
    expected.insert(expected.end(), one_pass.begin(), one_pass.end());
    expected.push_back(38);
    expected.push_back(39);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(per_phase[k_phase_camera].runs.load(), 3u);
    EXPECT_EQ(per_phase[k_phase_render].runs.load(), 3u);
    // Registered in both passes, but the reset between them drops the first.
    EXPECT_EQ(per_phase[k_phase_cleanup].runs.load(), 2u);
    EXPECT_EQ(per_phase[k_phase_draw].runs.load(), 0u);
    EXPECT_EQ(phase_job_count(k_phase_draw), 1u);  // dropped at the next reset
    phase_reset();
    EXPECT_EQ(phase_job_count(k_phase_draw), 0u);
    for (const counter& c : per_phase) {
        EXPECT_EQ(c.wrong_thread.load(), 0u);
    }
    EXPECT_NE(recorder.dump().find("run 0 phase 0 system_above_normal"), std::string::npos);
    EXPECT_NE(recorder.summary().find("render_"), std::string::npos);
    EXPECT_EQ(phasetest::g_asserts.load(), 0);
}

TEST_F(PhaseTest, PhaseTableNamesAndCapacities) {
    EXPECT_STREQ(phase_name(0), "system_above_normal");
    EXPECT_STREQ(phase_name(36), "draw");
    EXPECT_STREQ(phase_name(37), "render_");
    EXPECT_STREQ(phase_name(39), "system_sync");
    EXPECT_EQ(phase_name(40), nullptr);
    u32 total = 0;
    for (u32 p = 0; p < k_phase_count; ++p) {
        total += phase_capacity(p);
    }
    EXPECT_EQ(total, 7261u);
    EXPECT_EQ(phase_capacity(k_phase_render), 2048u);
    EXPECT_EQ(phase_capacity(k_phase_after_physics_normal_2), 580u);
    EXPECT_STREQ(vmk::thread_name(g_core_state.worker_threads[0]), "core::worker_thread(1)");
    EXPECT_STREQ(vmk::thread_name(g_core_state.worker_threads[2]), "core::worker_thread(3)");
    EXPECT_EQ(phasetest::g_worker_starts.load(), 3u);  // phase_init waits for them
}

// ---- fences, barriers, dependencies ----

struct fence_probe {
    std::atomic<u32> before_done{0};
    std::atomic<u32> fence_saw{0};
    std::atomic<u32> fence_done{0};
    std::atomic<u32> early{0};  // a job after the fence started too soon
    u32 before = 0;
};

void before_job(void* object, u64 argument, u32) {
    vmk::sleep_us(static_cast<u32>(argument));
    static_cast<fence_probe*>(object)->before_done.fetch_add(1);
}
void fence_job(void* object, u64, u32) {
    auto* f = static_cast<fence_probe*>(object);
    f->fence_saw.store(f->before_done.load());
    vmk::sleep_us(300);
    f->fence_done.store(1);
}
void after_fence_job(void* object, u64, u32) {
    auto* f = static_cast<fence_probe*>(object);
    if (f->before_done.load() != f->before) {
        f->early.fetch_add(1);
    }
}
void after_barrier_job(void* object, u64, u32) {
    auto* f = static_cast<fence_probe*>(object);
    if (f->fence_done.load() == 0) {
        f->early.fetch_add(1);
    }
}

TEST_F(PhaseTest, OneFrameFenceStartsAfterEveryEarlierJobAndHoldsBackTheRest) {
    for (int frame = 0; frame < 20; ++frame) {
        fence_probe f;
        f.before = 10;
        phase_reset();
        for (u32 i = 0; i < f.before; ++i) {
            phase_add_job(k_phase_physics, before_job, &f, (i * 97) % 400, "before", "FenceTest");
        }
        const u32 index = phase_add_fence(k_phase_physics, fence_job, &f, 0, "fence", "FenceTest");
        EXPECT_EQ(index, f.before + k_phase_workers);
        for (int i = 0; i < 10; ++i) {
            phase_add_job(k_phase_physics, after_fence_job, &f, 0, "after", "FenceTest");
        }
        phase_run(k_phase_physics);
        EXPECT_EQ(f.fence_saw.load(), f.before);
        EXPECT_EQ(f.early.load(), 0u);
    }
}

TEST_F(PhaseTest, StandingFenceWaitsForOneFrameJobsAndBarrierHoldsBackLaterJobs) {
    fence_probe fenced;
    standing_job* fence = phase_create_job_fence(k_phase_physics, fence_job, &fenced, 0,
                                                 "standing_fence", "FenceTest");
    ASSERT_NE(fence, nullptr);
    EXPECT_EQ(fence->flags.load(), k_job_fence);

    // Standing jobs run in reverse creation order: made before the barrier
    // job, these come after it.
    fence_probe barred;
    std::vector<standing_job*> later;
    for (int i = 0; i < 8; ++i) {
        later.push_back(phase_create_job(k_phase_after_physics_high, after_barrier_job, &barred, 0,
                                         "after_barrier", "FenceTest"));
    }
    standing_job* barrier = phase_create_job_barrier(k_phase_after_physics_high, fence_job, &barred,
                                                     0, "barrier", "FenceTest");
    ASSERT_NE(barrier, nullptr);

    for (int frame = 0; frame < 20; ++frame) {
        fenced.before_done = 0;
        fenced.before = 12;
        barred.fence_done = 0;
        phase_reset();
        for (u32 i = 0; i < fenced.before; ++i) {
            phase_add_job(k_phase_physics, before_job, &fenced, (i * 53) % 300, "before",
                          "FenceTest");
        }
        phase_run(k_phase_physics);
        EXPECT_EQ(fenced.fence_saw.load(), fenced.before);
        EXPECT_EQ(phase_statistics(k_phase_physics)->total, fenced.before + k_phase_workers + 1);
        phase_run(k_phase_after_physics_high);
        EXPECT_EQ(barred.early.load(), 0u);
        EXPECT_EQ(phase_statistics(k_phase_after_physics_high)->total, 1 + k_phase_workers + 8);
    }
    phase_delete_job(fence);
    phase_delete_job(barrier);
    for (standing_job* j : later) {
        phase_delete_job(j);
    }
    EXPECT_EQ(phase_standing_in_use(), 0u);
}

struct dependency_probe {
    std::atomic<u32> first_done{0};
    std::atomic<u32> second_saw{0};
    std::atomic<u32> second_runs{0};
};
void first_job(void* object, u64, u32) {
    vmk::sleep_us(2000);
    static_cast<dependency_probe*>(object)->first_done.store(1);
}
void second_job(void* object, u64, u32) {
    auto* d = static_cast<dependency_probe*>(object);
    d->second_saw.fetch_add(d->first_done.load());
    d->second_runs.fetch_add(1);
}

TEST_F(PhaseTest, DependentJobStartsOnlyAfterTheJobItWaitsFor) {
    for (int frame = 0; frame < 10; ++frame) {
        dependency_probe d;
        phase_reset();
        const u32 first = phase_add_job(k_phase_physics, first_job, &d, 0, "first", "DepTest");
        phase_add_job(k_phase_physics, nothing_job, nullptr, 0, "filler", "DepTest");
        const u32 second =
            phase_add_job_after(k_phase_physics, first, second_job, &d, 0, "second", "DepTest");
        EXPECT_EQ(second, first + 2);
        for (int i = 0; i < 6; ++i) {
            phase_add_job(k_phase_physics, sleep_job, nullptr, 100, "filler", "DepTest");
        }
        phase_run(k_phase_physics);
        EXPECT_EQ(d.second_runs.load(), 1u);
        EXPECT_EQ(d.second_saw.load(), 1u);
    }
    EXPECT_EQ(phasetest::g_asserts.load(), 0);

    // A wait for a job that is not an earlier one could never end: it is
    // reported and the job runs without it.
    dependency_probe d;
    phase_reset();
    phase_add_job_after(k_phase_physics, 5, second_job, &d, 0, "second", "DepTest");
    phase_run(k_phase_physics);
    EXPECT_EQ(d.second_runs.load(), 1u);
    EXPECT_EQ(phasetest::g_asserts.load(), 1);
}

// ---- local, suspended and pre-run jobs ----

struct local_probe {
    std::atomic<u32> runs{0};
    std::atomic<u32> off_main{0};
    std::atomic<u32> contexts{0};  // bit per context word seen (positions < 32)
    std::atomic<u32> idle_seen{0};
};
void local_job(void* object, u64, u32 context) {
    auto* l = static_cast<local_probe*>(object);
    if (get_worker_index() != 0 || context_thread(context) != 0) {
        l->off_main.fetch_add(1);
    }
    l->contexts.fetch_or(1u << (context_index(context) & 31));
    l->idle_seen.store(g_core_state.idle.load());
    l->runs.fetch_add(1);
}

TEST_F(PhaseTest, LocalJobsRunOnlyOnTheCallingThread) {
    local_probe l;
    standing_job* standing =
        phase_create_job(k_phase_physics, local_job, &l, 0, "standing_local", "LocalTest");
    standing->flags.fetch_or(k_job_local);
    counter shared;
    for (int frame = 0; frame < 10; ++frame) {
        phase_reset();
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(phase_add_local_job(k_phase_physics, local_job, &l, 0, "local", "LocalTest"),
                      phase_capacity(k_phase_physics) + i);
        }
        for (int i = 0; i < 16; ++i) {
            phase_add_job(k_phase_physics, count_job, &shared, 0, "shared", "LocalTest");
        }
        phase_run(k_phase_physics);
        EXPECT_EQ(phase_statistics(k_phase_physics)->local, 4u);
    }
    EXPECT_EQ(l.runs.load(), 40u);
    EXPECT_EQ(l.off_main.load(), 0u);
    EXPECT_EQ(l.contexts.load(), 0xFu);  // positions 0-3: three one-frame, one standing
    EXPECT_EQ(shared.runs.load(), 160u);
    phase_delete_job(standing);

    // A phase with only local jobs wakes no worker.
    local_probe only;
    phase_reset();
    phase_add_local_job(k_phase_system_culling_setup, local_job, &only, 0, "local", "LocalTest");
    phase_add_local_job(k_phase_system_culling_setup, local_job, &only, 0, "local", "LocalTest");
    phase_run(k_phase_system_culling_setup);
    EXPECT_EQ(only.runs.load(), 2u);
    EXPECT_EQ(only.idle_seen.load(), k_phase_workers);
    const phase_stats* s = phase_statistics(k_phase_system_culling_setup);
    EXPECT_EQ(s->per_thread[0], 2u);
    EXPECT_EQ(s->per_thread[1] + s->per_thread[2] + s->per_thread[3], 0u);
}

TEST_F(PhaseTest, WhileJobsAreSuspendedOnlyFlaggedStandingJobsAndOneFrameJobsRun) {
    counter flagged, ordinary, one_frame;
    standing_job* a = phase_create_job(k_phase_after_camera_normal, count_job, &flagged, 0,
                                       "flagged", "SuspendTest");
    a->flags.fetch_or(k_job_suspended);
    standing_job* b = phase_create_job(k_phase_after_camera_normal, count_job, &ordinary, 0,
                                       "ordinary", "SuspendTest");
    for (u32 mask : {0x4000u, 0x4000u | 0x1u, 0u}) {
        phasetest::g_state_mask = mask;
        phase_reset();
        phase_add_job(k_phase_after_camera_normal, count_job, &one_frame, 0, "one_frame",
                      "SuspendTest");
        phase_run(k_phase_after_camera_normal);
    }
    EXPECT_EQ(flagged.runs.load(), 3u);
    EXPECT_EQ(ordinary.runs.load(), 1u);
    EXPECT_EQ(one_frame.runs.load(), 3u);
    phase_delete_job(a);
    phase_delete_job(b);
}

TEST_F(PhaseTest, PreRunJobRunsOnTheCallingThreadBeforeThePhaseStarts) {
    sequence seq;
    sequenced pre{&seq, 100};
    sequenced jobs[8];
    standing_job* p = phase_create_job(k_phase_physics, sequence_job, &pre, 0, "pre", "PreTest");
    p->flags.fetch_or(k_job_prerun);
    frame_recorder recorder;
    recorder.attach();
    phase_reset();
    for (u32 i = 0; i < 8; ++i) {
        jobs[i] = {&seq, i};
        phase_add_job(k_phase_physics, sequence_job, &jobs[i], 0, "job", "PreTest");
    }
    phase_run(k_phase_physics);
    EXPECT_EQ(seq.next.load(), 9u);
    EXPECT_EQ(seq.order[0], 100u);
    const phase_stats* s = phase_statistics(k_phase_physics);
    EXPECT_EQ(s->prerun, 1u);
    EXPECT_EQ(s->total, 8u);
    ASSERT_FALSE(recorder.jobs().empty());
    const auto& first = recorder.jobs().front();
    EXPECT_EQ(first.kind, frame_recorder::slot_kind::prerun);
    EXPECT_EQ(first.slot, phase_capacity(k_phase_physics) - 1);
    EXPECT_EQ(first.thread, 0u);
    EXPECT_STREQ(first.job, "pre");
    phase_delete_job(p);
}

TEST_F(PhaseTest, LocalRunTakesOneFrameJobsThenStandingJobsInOrder) {
    // Any phase may run locally; the tick does it for 38 and 39, whose two
    // slots are too few for this.
    const u32 phase = k_phase_physics;
    sequence seq;
    sequenced s1{&seq, 1}, s2{&seq, 2}, o1{&seq, 10}, o2{&seq, 11};
    // Standing jobs run in reverse order of creation, after the one-frame jobs.
    standing_job* a = phase_create_job(phase, sequence_job, &s2, 0, "s2", "LocalRun");
    standing_job* b = phase_create_job(phase, sequence_job, &s1, 0, "s1", "LocalRun");
    b->flags.fetch_or(k_job_fence | k_job_prerun);  // no flag handling in a local run
    phasetest::g_state_mask = 0x4000;               // and no suspension filter
    frame_recorder recorder;
    recorder.attach();
    phase_reset();
    phase_add_job(phase, sequence_job, &o1, 0, "o1", "LocalRun");
    phase_add_job(phase, sequence_job, &o2, 0, "o2", "LocalRun");
    phase_add_local_job(phase, sequence_job, &o2, 0, "dropped", "LocalRun");
    phase_run_local(phase);
    ASSERT_EQ(seq.next.load(), 4u);
    EXPECT_EQ(seq.order[0], 10u);
    EXPECT_EQ(seq.order[1], 11u);
    EXPECT_EQ(seq.order[2], 1u);
    EXPECT_EQ(seq.order[3], 2u);
    EXPECT_EQ(phase_job_count(phase), 0u);
    EXPECT_EQ(phase_statistics(phase)->standing, 2u);
    ASSERT_EQ(recorder.jobs().size(), 4u);
    for (const auto& j : recorder.jobs()) {
        EXPECT_EQ(j.thread, 0u);
    }
    EXPECT_TRUE(recorder.phases().front().local_run);
    phase_delete_job(a);
    phase_delete_job(b);
}

// ---- standing jobs and owner lists ----

TEST_F(PhaseTest, StandingJobsAndOwnerLists) {
    counter c;
    job_list list;
    standing_job* jobs[3];
    for (standing_job*& j : jobs) {
        j = phase_create_job(k_phase_wanderer_update, count_job, &c, 0, "job", "ListTest");
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->phase, static_cast<u32>(k_phase_wanderer_update));
        job_list_add(list, j);
    }
    EXPECT_EQ(list.head, jobs[2]);
    EXPECT_EQ(phase_standing_in_use(), 3u);
    phase_reset();
    phase_run(k_phase_wanderer_update);
    EXPECT_EQ(c.runs.load(), 3u);

    job_list other;
    job_list_remove(other, jobs[1]);  // not in that list: nothing happens
    EXPECT_EQ(phase_standing_in_use(), 3u);
    job_list_remove(list, jobs[1]);
    EXPECT_EQ(phase_standing_in_use(), 2u);
    EXPECT_EQ(jobs[1]->phase, k_phase_not_linked);
    job_list_remove(list, nullptr);
    phase_reset();
    phase_run(k_phase_wanderer_update);
    EXPECT_EQ(c.runs.load(), 5u);

    job_list_clear(list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(phase_standing_in_use(), 0u);
    phase_reset();
    phase_run(k_phase_wanderer_update);
    EXPECT_EQ(c.runs.load(), 5u);

    // Deleting a record twice, or one not from the pool, is reported and ignored.
    EXPECT_EQ(phasetest::g_asserts.load(), 0);
    phase_delete_job(jobs[0]);
    standing_job outside;
    outside.phase = 3;
    phase_delete_job(&outside);
    EXPECT_EQ(phasetest::g_asserts.load(), 2);
    EXPECT_EQ(phase_standing_in_use(), 0u);
}

// A standing job may delete itself, and create others, while its phase runs.
struct self_deleting {
    standing_job* self = nullptr;
    standing_job* made = nullptr;
    counter c;
};
void delete_self_job(void* object, u64, u32) {
    auto* s = static_cast<self_deleting*>(object);
    phase_delete_job(s->self);
    s->made = phase_create_job(k_phase_visible, count_job, &s->c, 0, "made", "SelfDelete");
}

TEST_F(PhaseTest, StandingJobMayDeleteItselfWhileItRuns) {
    self_deleting s;
    s.self = phase_create_job(k_phase_camera, delete_self_job, &s, 0, "self", "SelfDelete");
    phase_reset();
    phase_run(k_phase_camera);
    phase_run(k_phase_visible);
    phase_reset();
    phase_run(k_phase_camera);
    EXPECT_EQ(s.c.runs.load(), 1u);
    EXPECT_EQ(phase_standing_in_use(), 1u);
    phase_delete_job(s.made);
}

// ---- reset, snapshot, statistics ----

// Each trigger alone takes the snapshot: state 15, state 0, and a state-request
// queue holding 0x7FFFFFFC at its request count. A reset without one leaves
// the snapshot as it was.
TEST_F(PhaseTest, ResetTakesTheSnapshotInStatesZeroAndFifteenAndOnRequest) {
    struct trigger {
        const char* job;
        vmk::u32 mask;
        bool requested;
    };
    const trigger triggers[] = {
        {"state 15", 0x8000, false}, {"state 0", 0x1, false}, {"request", 0x2, true}};
    counter c;
    phase_reset();
    for (int i = 0; i < 5; ++i) {
        phase_add_job(k_phase_after_camera_below_normal, count_job, &c, 0, "snap_job", "SnapTest");
    }
    phase_run(k_phase_after_camera_below_normal);
    phasetest::g_state_mask = 0x7FFE;  // every state but 0 and 15: no snapshot
    phase_reset();
    EXPECT_EQ(phase_statistics(k_phase_after_camera_below_normal, true)->total, 0u);
    EXPECT_EQ(phase_high_water(k_phase_after_camera_below_normal), 5u);

    const char* previous = nullptr;
    for (const trigger& t : triggers) {
        SCOPED_TRACE(t.job);
        phase_add_job(k_phase_after_camera_below_normal, count_job, &c, 0, t.job, "SnapTest");
        phase_run(k_phase_after_camera_below_normal);
        if (previous != nullptr) {
            // The same frame without a trigger: the last snapshot stays.
            phasetest::g_state_mask = 0x2;
            phasetest::g_snapshot_requested = false;
            phase_reset();
            EXPECT_STREQ(phase_statistics(k_phase_after_camera_below_normal, true)->names[0].job,
                         previous);
            phase_add_job(k_phase_after_camera_below_normal, count_job, &c, 0, t.job, "SnapTest");
            phase_run(k_phase_after_camera_below_normal);
        }
        phasetest::g_state_mask = t.mask;
        phasetest::g_snapshot_requested = t.requested;
        phase_reset();
        const phase_stats* snap = phase_statistics(k_phase_after_camera_below_normal, true);
        EXPECT_EQ(snap->total, 1u);
        EXPECT_STREQ(snap->names[0].job, t.job);
        EXPECT_STREQ(snap->names[0].owner, "SnapTest");
        EXPECT_STREQ(snap->name, "after_camera_below_normal");
        EXPECT_EQ(phase_high_water(k_phase_after_camera_below_normal, true), 5u);
        EXPECT_EQ(phase_high_water(k_phase_after_camera_below_normal), 5u);
        previous = t.job;
    }
    phasetest::g_state_mask = 0;
    phasetest::g_snapshot_requested = false;

    // The snapshot is a copy: a later run does not change it.
    const phase_stats* snap = phase_statistics(k_phase_after_camera_below_normal, true);
    phase_add_job(k_phase_after_camera_below_normal, count_job, &c, 0, "third", "SnapTest");
    phase_run(k_phase_after_camera_below_normal);
    EXPECT_STREQ(snap->names[0].job, previous);
    EXPECT_STREQ(phase_statistics(k_phase_after_camera_below_normal)->names[0].job, "third");
    EXPECT_EQ(phase_current(), static_cast<vmk::s32>(k_phase_after_camera_below_normal));
    phase_reset();
    EXPECT_EQ(phase_current(), -1);
}

// ---- engine job groups ----

struct slow_group_job final : vmk::csl_job {
    std::atomic<u32>* done;
    explicit slow_group_job(std::atomic<u32>* d) : done(d) {}
    void run() override {
        vmk::sleep_us(3000);
        done->store(1);
    }
};

TEST_F(PhaseTest, PhasesWaitForTheirEngineJobGroupsEvenWhenEmpty) {
    vmk::csl_job_start();
    struct row {
        u32 phase;
        u32 group;
    };
    for (const row& r :
         {row{k_phase_after_physics_normal, 9}, row{k_phase_after_visible_above_normal, 9},
          row{k_phase_stage_clip_setup_before, 8}, row{k_phase_render, 8},
          row{k_phase_render, 9}}) {
        std::atomic<u32> done{0};
        vmk::csl_job_slot* slot = vmk::csl_job_reserve();
        slot->set(new slow_group_job(&done));
        vmk::csl_job_push(r.group, slot);
        phase_reset();
        phase_run(r.phase);  // no jobs of its own
        EXPECT_EQ(done.load(), 1u) << r.phase << " group " << r.group;
        vmk::csl_job_end_frame();
    }
    vmk::csl_job_stop();
}

// ---- start, stop, idle ----

TEST_F(PhaseTest, ShutdownJoinsTheWorkersAndTheSchedulerStartsAgain) {
    vmk::handle workers[3];
    for (int i = 0; i < 3; ++i) {
        workers[i] = g_core_state.worker_threads[i];
        ASSERT_NE(vmk::thread_name(workers[i]), nullptr);
    }
    run_frame();
    phase_shutdown();
    EXPECT_EQ(phasetest::g_worker_exits.load(), 3u);
    for (vmk::handle h : workers) {
        EXPECT_EQ(vmk::thread_name(h), nullptr);  // joined: the handle names no thread
    }
    EXPECT_FALSE(phase_started());
    EXPECT_EQ(phase_statistics(0), nullptr);

    ASSERT_EQ(phase_init(), vmk::k_ok);
    counter c;
    run_frame(false, [&](int) {
        for (int i = 0; i < 20; ++i) {
            phase_add_job(k_phase_physics, count_job, &c, 0, "again", "Restart");
        }
    });
    EXPECT_EQ(c.runs.load(), 20u);
}

TEST_F(PhaseTest, ParkedWorkersUseNoProcessorTime) {
    run_frame();
    const std::clock_t before = std::clock();
    vmk::sleep(200);
    const std::clock_t used = std::clock() - before;
    EXPECT_LT(static_cast<double>(used) / CLOCKS_PER_SEC, 0.05);
}

// ---- capacities ----

using PhaseDeathTest = PhaseTest;

TEST_F(PhaseDeathTest, OverflowingACapacityStopsWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            for (int i = 0; i < 3; ++i) {
                phase_add_job(k_phase_cleanup, nothing_job, nullptr, 0, "job", "Overflow");
            }
        },
        "job table full in phase 38");
    EXPECT_DEATH(
        {
            for (int i = 0; i < 33; ++i) {
                phase_add_local_job(k_phase_physics, nothing_job, nullptr, 0, "job", "Overflow");
            }
        },
        "local job table full");
    EXPECT_DEATH(
        {
            // One fence and its job take W + 1 = 5 slots of a phase of 2.
            phase_add_fence(k_phase_camera, nothing_job, nullptr, 0, "job", "Overflow");
        },
        "job table full in phase 4");
    EXPECT_DEATH(
        {
            // Standing jobs and their barriers do not fit phase 38 either.
            phase_create_job_barrier(k_phase_cleanup, nothing_job, nullptr, 0, "job", "Overflow");
            phase_create_job(k_phase_cleanup, nothing_job, nullptr, 0, "job", "Overflow");
            phase_create_job(k_phase_cleanup, nothing_job, nullptr, 0, "job", "Overflow");
            phase_run_local(k_phase_cleanup);
        },
        "job table full in phase 38");
    EXPECT_DEATH(
        {
            for (u32 i = 0; i <= k_phase_standing_capacity; ++i) {
                phase_create_job(k_phase_render, nothing_job, nullptr, 0, "job", "Overflow");
            }
        },
        "standing job pool full");
}

TEST_F(PhaseTest, BadArgumentsAreReportedAndRefused) {
    EXPECT_EQ(phase_add_job(40, nothing_job, nullptr, 0, "job", "Bad"), k_job_invalid);
    EXPECT_EQ(phase_add_job(3, nullptr, nullptr, 0, "job", "Bad"), k_job_invalid);
    EXPECT_EQ(phase_add_local_job(40, nothing_job, nullptr, 0, "job", "Bad"), k_job_invalid);
    EXPECT_EQ(phase_create_job(40, nothing_job, nullptr, 0, "job", "Bad"), nullptr);
    phase_run(40);
    EXPECT_EQ(phasetest::g_asserts.load(), 5);
    EXPECT_EQ(phase_job_count(3), 0u);
}

// ---- stress ----

// Random mixes of every kind of job over many frames: every job runs exactly
// once per run of its phase, dependencies and fences hold, local jobs stay on
// the calling thread, jobs added from inside jobs run in their later phase,
// and every task asked to be deleted is finished and deleted.
struct stress_pass;

struct stress_job {
    stress_pass* pass = nullptr;
    u32 phase = 0;
    stress_job* waits_for = nullptr;
    bool before_fence = false;
    bool after_fence = false;
    bool local = false;
    bool nested = false;  // registers one more job into a later phase
    std::atomic<u32> done{0};
};

// Phases that take one-frame jobs in the stress run, in index order.
constexpr u32 k_stress_phases[] = {
    k_phase_after_camera_below_normal, k_phase_after_camera_low,
    k_phase_before_physics_high,       k_phase_physics,
    k_phase_after_physics_normal,      k_phase_after_physics_normal_2,
    k_phase_after_visible_high,        k_phase_wanderer_update,
    k_phase_stage_clip_setup_normal,   k_phase_render};
constexpr u32 k_stress_phase_count = sizeof(k_stress_phases) / sizeof(k_stress_phases[0]);

struct stress_pass {
    static constexpr u32 k_jobs = 1024;
    stress_job jobs[k_jobs];
    std::atomic<u32> used{0};
    std::atomic<u32> expected{0};
    std::atomic<u32> ran{0};
    std::atomic<u32> violations{0};
    bool has_fence[k_phase_count]{};
    u32 before_count[k_phase_count]{};
    std::atomic<u32> before_done[k_phase_count]{};
    // Shared one-frame jobs (nested ones too): a fence orders the shared array;
    // local jobs run on the calling thread beside it.
    std::atomic<u32> registered[k_phase_count]{};
    std::atomic<u32> finished[k_phase_count]{};
};

stress_job* stress_take(stress_pass& p, u32 phase, bool local = false) {
    const u32 slot = p.used.fetch_add(1);
    if (slot >= stress_pass::k_jobs) {
        return nullptr;
    }
    stress_job* j = &p.jobs[slot];
    j->pass = &p;
    j->phase = phase;
    j->local = local;
    p.expected.fetch_add(1);
    if (!local) {
        p.registered[phase].fetch_add(1);
    }
    return j;
}

void stress_body(void* object, u64 argument, u32 context) {
    auto* j = static_cast<stress_job*>(object);
    stress_pass& p = *j->pass;
    if (get_worker_index() != context_thread(context)) {
        p.violations.fetch_add(1);
    }
    if (j->local && context_thread(context) != 0) {
        p.violations.fetch_add(1);
    }
    if (j->waits_for != nullptr && j->waits_for->done.load() == 0) {
        p.violations.fetch_add(1);
    }
    if (j->after_fence && p.before_done[j->phase].load() != p.before_count[j->phase]) {
        p.violations.fetch_add(1);
    }
    if ((argument & 0xFF) != 0) {
        vmk::sleep_us(static_cast<u32>(argument & 0xFF));
    }
    if (j->nested) {
        // Into a later phase of this pass.
        u32 from = 0;
        while (from < k_stress_phase_count && k_stress_phases[from] <= j->phase) {
            ++from;
        }
        if (from < k_stress_phase_count) {
            const u32 later = k_stress_phases[from + static_cast<u32>(argument >> 8) %
                                                         (k_stress_phase_count - from)];
            if (stress_job* n = stress_take(p, later)) {
                n->after_fence = p.has_fence[later];
                phase_add_job(later, stress_body, n, 0, "nested", "Stress");
            }
        }
    }
    if (j->before_fence) {
        p.before_done[j->phase].fetch_add(1);
    }
    if (!j->local) {
        p.finished[j->phase].fetch_add(1);
    }
    j->done.store(1);
    p.ran.fetch_add(1);
}

// A standing job: counts its runs; with a fence it checks that every one-frame
// job of its phase has finished.
struct stress_standing {
    standing_job* record = nullptr;
    u32 phase = 0;
    u32 flags = 0;
    stress_pass* pass = nullptr;
    std::atomic<u32> runs{0};
    std::atomic<u32> violations{0};
};

void stress_standing_body(void* object, u64, u32 context) {
    auto* s = static_cast<stress_standing*>(object);
    if ((s->flags & k_job_local) != 0 && context_thread(context) != 0) {
        s->violations.fetch_add(1);
    }
    if ((s->flags & k_job_fence) != 0 && s->phase < k_phase_cleanup && s->pass != nullptr &&
        s->pass->finished[s->phase].load() != s->pass->registered[s->phase].load()) {
        s->violations.fetch_add(1);
    }
    s->runs.fetch_add(1);
}

struct stress_task final : ctask {
    static inline std::atomic<int> live{0};
    static inline std::atomic<int> unfinished{0};
    bool finished = false;
    stress_task() { live.fetch_add(1); }
    ~stress_task() override {
        if (!finished) {
            unfinished.fetch_add(1);
        }
        live.fetch_sub(1);
    }
    void finish() override { finished = true; }
};

void task_request_job(void* object, u64, u32) {
    // Asked from a job for the phase that runs: released at once, deleted at
    // the end of this phase.
    ctask::delete_request(static_cast<stress_task*>(object), static_cast<u32>(phase_current()));
}

TEST_F(PhaseTest, StressRandomJobMixesOverManyFrames) {
#if defined(VMK_TSAN)
    const int frames = 10000;
#else
    const int frames = 2000;
#endif
    std::mt19937 rng(20240611);
    auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
    stress_task::live = 0;
    stress_task::unfinished = 0;

    struct standing_slot {
        u32 phase;
        bool fences;  // room for fences and barriers
    };
    const standing_slot standing_phases[] = {
        {k_phase_physics, true},      {k_phase_after_physics_high, true},
        {k_phase_render, true},       {k_phase_after_camera_below_normal, true},
        {k_phase_draw, false},        {k_phase_cleanup, false},
        {k_phase_system_sync, false}, {k_phase_camera, false}};
    std::vector<std::unique_ptr<stress_standing>> standing;
    u32 standing_in[k_phase_count]{};

    for (int frame = 0; frame < frames && !HasFailure(); ++frame) {
        // Standing jobs come and go between frames.
        if (standing.size() < 12 && pick(3) == 0) {
            const standing_slot slot = standing_phases[pick(8)];
            const u32 room = phase_capacity(slot.phase) <= 2 ? 1 : 4;
            if (standing_in[slot.phase] < room) {
                auto s = std::make_unique<stress_standing>();
                s->phase = slot.phase;
                const u32 choices[] = {0,           k_job_fence,     k_job_barrier,
                                       k_job_local, k_job_suspended, k_job_local | k_job_suspended,
                                       k_job_prerun};
                s->flags = choices[pick(7)];
                if (!slot.fences) {
                    s->flags &= ~(k_job_fence | k_job_barrier);
                }
                s->record = phase_create_job(s->phase, stress_standing_body, s.get(), 0, "standing",
                                             "Stress");
                ASSERT_NE(s->record, nullptr);
                s->record->flags.fetch_or(s->flags);
                ++standing_in[s->phase];
                standing.push_back(std::move(s));
            }
        } else if (!standing.empty() && pick(4) == 0) {
            const u32 victim = pick(static_cast<u32>(standing.size()));
            phase_delete_job(standing[victim]->record);
            --standing_in[standing[victim]->phase];
            standing.erase(standing.begin() + victim);
        }
        const bool suspended = pick(8) == 0;
        phasetest::g_state_mask = suspended ? 0x4000u : 0u;
        const bool repeat = pick(10) == 0;
        std::vector<u32> runs_before;
        for (const auto& s : standing) {
            runs_before.push_back(s->runs.load());
        }

        std::vector<std::unique_ptr<stress_pass>> passes;
        run_frame(repeat, [&](int) {
            passes.push_back(std::make_unique<stress_pass>());
            stress_pass& p = *passes.back();
            for (const auto& s : standing) {
                s->pass = &p;
            }
            const u32 active = 1 + pick(4);
            for (u32 a = 0; a < active; ++a) {
                const u32 phase = k_stress_phases[pick(k_stress_phase_count)];
                if (p.registered[phase].load() != 0) {
                    continue;  // once per pass: nested jobs come after the main ones
                }
                const u32 count = pick(24);
                const u32 fence_at = pick(3) == 0 ? pick(count + 1) : ~0u;
                std::vector<std::pair<u32, stress_job*>> shared;  // job index, job
                for (u32 i = 0; i <= count; ++i) {
                    if (i == fence_at) {
                        stress_job* f = stress_take(p, phase);
                        f->after_fence = true;
                        p.has_fence[phase] = true;
                        phase_add_fence(phase, stress_body, f, 0, "fence", "Stress");
                    }
                    if (i == count) {
                        break;
                    }
                    const u32 kind = pick(8);
                    const bool local = kind == 0 && phase_local_count(phase) < 6;
                    stress_job* j = stress_take(p, phase, local);
                    const u64 argument = (pick(4) == 0 ? pick(40) : 0) | (u64{pick(8)} << 8);
                    j->nested = pick(5) == 0;
                    if (local) {
                        phase_add_local_job(phase, stress_body, j, argument, "local", "Stress");
                        continue;
                    }
                    j->before_fence = !p.has_fence[phase];
                    j->after_fence = p.has_fence[phase];
                    if (j->before_fence) {
                        ++p.before_count[phase];
                    }
                    u32 index;
                    if (kind == 1 && !shared.empty()) {
                        const auto& target = shared[pick(static_cast<u32>(shared.size()))];
                        j->waits_for = target.second;
                        index = phase_add_job_after(phase, target.first, stress_body, j, argument,
                                                    "after", "Stress");
                    } else {
                        index = phase_add_job(phase, stress_body, j, argument, "job", "Stress");
                    }
                    shared.emplace_back(index, j);
                }
            }
            // Tasks: asked to be deleted in a later, an earlier or a phase that
            // never runs, or from a job of the phase that runs.
            for (u32 t = pick(3); t > 0; --t) {
                auto* task = new stress_task;
                switch (pick(4)) {
                    case 0:
                        ctask::delete_request(task, k_phase_draw);
                        break;
                    case 1:
                        phase_add_job(k_phase_physics, task_request_job, task, 0, "task_request",
                                      "Stress");
                        break;
                    default:
                        ctask::delete_request(task, k_stress_phases[pick(k_stress_phase_count)]);
                        break;
                }
            }
        });

        for (const auto& p : passes) {
            ASSERT_EQ(p->ran.load(), p->expected.load()) << "frame " << frame;
            ASSERT_EQ(p->violations.load(), 0u) << "frame " << frame;
        }
        for (std::size_t i = 0; i < standing.size(); ++i) {
            const stress_standing& s = *standing[i];
            u32 want = 0;
            if (s.phase == k_phase_cleanup || s.phase == k_phase_system_sync) {
                want = 1;
            } else if (s.phase != k_phase_draw &&
                       (!suspended || (s.flags & k_job_suspended) != 0)) {
                want = static_cast<u32>(passes.size());
            }
            if (i < runs_before.size()) {
                ASSERT_EQ(s.runs.load() - runs_before[i], want)
                    << "frame " << frame << " phase " << s.phase << " flags " << s.flags;
            }
            ASSERT_EQ(s.violations.load(), 0u)
                << "frame " << frame << " phase " << s.phase << " flags " << s.flags;
        }
    }
    for (const auto& s : standing) {
        phase_delete_job(s->record);
    }
    // Requests whose jobs were dropped are released at the next reset and
    // deleted at the end of the next phase run.
    phasetest::g_state_mask = 0;
    run_frame();
    run_frame();
    EXPECT_EQ(stress_task::live.load(), 0);
    EXPECT_EQ(stress_task::unfinished.load(), 0);
    EXPECT_EQ(phase_standing_in_use(), 0u);
    EXPECT_EQ(phasetest::g_asserts.load(), 0);
}

}  // namespace
