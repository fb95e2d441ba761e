#include "src/core/frame_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "tests/src/core/phase_fixture.h"

namespace {

using namespace core;
using phasetest::PhaseTest;
using vmk::u32;
using vmk::u64;

// What the frame core's objects held while the program's initialisers ran,
// before the entry point.
struct before_entry {
    bool not_started = false;
    bool between_phases = false;
    bool lists_empty = false;
    bool lock_usable = false;
};
const before_entry g_before_entry = [] {
    before_entry seen;
    seen.not_started = !g_core_state.started && g_core_state.job_block == nullptr;
    seen.between_phases = g_core_state.current_phase.load() == -1;
    seen.lists_empty = g_task_registry.pending.first == nullptr &&
                       g_task_registry.free.first == nullptr && g_task_registry.free.count == 0;
    vmk::critical_section_enter(g_standing_job_lock);
    vmk::critical_section_leave(g_standing_job_lock);
    seen.lock_usable = true;
    return seen;
}();

// Constant initialisation of the registry type, checked by the compiler.
constinit task_registry g_spare_registry;

TEST(FrameCore, ObjectsExistInTheirStartingStateBeforeTheEntryPoint) {
    EXPECT_TRUE(g_before_entry.not_started);
    EXPECT_TRUE(g_before_entry.between_phases);
    EXPECT_TRUE(g_before_entry.lists_empty);
    EXPECT_TRUE(g_before_entry.lock_usable);
    EXPECT_EQ(g_spare_registry.free.count, 0u);
}

struct counted_task final : ctask {
    static inline std::atomic<int> live{0};
    static inline std::atomic<int> finished_before_delete{0};
    bool finished = false;
    counted_task() { live.fetch_add(1); }
    ~counted_task() override {
        if (finished) {
            finished_before_delete.fetch_add(1);
        }
        live.fetch_sub(1);
    }
    void finish() override { finished = true; }
};

void check_links_clear(const task_registry& r) {
    for (const task_node& n : r.nodes) {
        ASSERT_EQ(n.prev, nullptr);
        ASSERT_EQ(n.next, nullptr);
    }
}

TEST(FrameCore, BuildPutsNodesOnTheFreeListAndTeardownEmptiesBothLists) {
    auto r = std::make_unique<task_registry>();
    r->teardown();  // never built: nothing to do
    EXPECT_EQ(r->free.count, 0u);

    task_registry_build(*r);
    EXPECT_EQ(r->free.count, k_task_nodes - 1);
    EXPECT_EQ(r->free.first, &r->nodes[1]);
    EXPECT_EQ(r->free.last, &r->nodes[k_task_nodes - 1]);
    EXPECT_EQ(r->nodes[1].next, &r->nodes[2]);
    EXPECT_EQ(r->nodes[0].state, k_task_sentinel);
    task_registry_build(*r);  // built once
    EXPECT_EQ(r->free.count, k_task_nodes - 1);

    // Two tasks pending at exit: their nodes leave the lists, the tasks stay.
    counted_task::live = 0;
    auto* a = new counted_task;
    auto* b = new counted_task;
    for (auto [task, index] : {std::pair{a, 5u}, std::pair{b, 9u}}) {
        task_node& node = r->nodes[index];
        task_list_unlink(r->free, &node);
        node.task = task;
        node.state = k_task_in_use | k_task_pending;
        task_list_append(r->pending, &node);
    }
    EXPECT_EQ(r->pending.count, 2u);
    r->teardown();
    EXPECT_EQ(r->pending.count, 0u);
    EXPECT_EQ(r->free.count, 0u);
    EXPECT_EQ(r->pending.first, nullptr);
    EXPECT_EQ(r->free.last, nullptr);
    check_links_clear(*r);
    EXPECT_EQ(counted_task::live.load(), 2);
    delete a;  // their nodes (if any) are the global registry's
    delete b;
}

TEST(FrameCore, TaskListsLinkAndUnlinkAnywhere) {
    task_node n[3];
    task_list list;
    for (task_node& node : n) {
        task_list_append(list, &node);
    }
    task_list_unlink(list, &n[1]);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(n[0].next, &n[2]);
    EXPECT_EQ(n[2].prev, &n[0]);
    EXPECT_EQ(task_list_pop_front(list), &n[0]);
    EXPECT_EQ(task_list_pop_front(list), &n[2]);
    EXPECT_EQ(task_list_pop_front(list), nullptr);
    EXPECT_EQ(list.last, nullptr);
}

// ---- deferred deletion with the scheduler running ----

class TaskTest : public PhaseTest {
protected:
    void SetUp() override {
        PhaseTest::SetUp();
        counted_task::live = 0;
        counted_task::finished_before_delete = 0;
        free_before_ = g_task_registry.free.count;
    }
    void TearDown() override {
        EXPECT_EQ(g_task_registry.free.count, free_before_);
        EXPECT_EQ(g_task_registry.pending.count, 0u);
        PhaseTest::TearDown();
    }

private:
    u32 free_before_ = 0;
};

struct release_probe {
    counted_task* task = nullptr;
    std::atomic<int> live_after_release{-1};
};

void release_job(void* object, u64, u32) {
    auto* p = static_cast<release_probe*>(object);
    p->task->release();
    p->task->release();  // a second release changes nothing
    p->live_after_release.store(counted_task::live.load());
}

TEST_F(TaskTest, TaskReleasedInAJobIsDeletedWhenThePhaseEnds) {
    ASSERT_TRUE(g_task_registry.built);
    release_probe p;
    p.task = new counted_task;
    EXPECT_NE(p.task->node_index(), 0u);
    EXPECT_EQ(g_task_registry.free.count + 1, k_task_nodes - 1);
    phase_reset();
    phase_add_job(k_phase_physics, release_job, &p, 0, "release", "TaskTest");
    phase_run(k_phase_physics);
    EXPECT_EQ(p.live_after_release.load(), 1);  // still there while the phase ran
    EXPECT_EQ(counted_task::live.load(), 0);
    EXPECT_EQ(counted_task::finished_before_delete.load(), 1);
}

TEST_F(TaskTest, DeleteRequestQueuesOneJobAndDeletesAfterThatPhase) {
    auto* task = new counted_task;
    phase_reset();
    ctask::delete_request(task, k_phase_render);
    ctask::delete_request(task, k_phase_render);  // marked already
    EXPECT_EQ(phase_job_count(k_phase_render), 1u);
    EXPECT_STREQ(phase_statistics(k_phase_render)->names[0].job, "job_delete_request");
    EXPECT_STREQ(phase_statistics(k_phase_render)->names[0].owner, "ctask::delete_request");
    phase_run(k_phase_physics);
    EXPECT_EQ(counted_task::live.load(), 1);
    phase_run(k_phase_render);
    EXPECT_EQ(counted_task::live.load(), 0);
    EXPECT_EQ(counted_task::finished_before_delete.load(), 1);
}

TEST_F(TaskTest, RequestWhoseJobWasDroppedIsDeletedAfterTheNextReset) {
    // Phase 36 never runs, and phase 4 has run already: both jobs are dropped.
    auto* never = new counted_task;
    auto* late = new counted_task;
    phase_reset();
    phase_run(k_phase_camera);
    ctask::delete_request(never, k_phase_draw);
    ctask::delete_request(late, k_phase_camera);
    phase_run(k_phase_render);
    EXPECT_EQ(counted_task::live.load(), 2);
    phase_reset();
    EXPECT_EQ(counted_task::live.load(), 2);  // released; deleted after a phase
    phase_run(k_phase_system_above_normal);
    EXPECT_EQ(counted_task::live.load(), 0);
    EXPECT_EQ(counted_task::finished_before_delete.load(), 2);
}

TEST_F(TaskTest, DirectDeleteGivesThePendingNodeBack) {
    auto* task = new counted_task;
    task->release();  // deferred: pending
    EXPECT_EQ(g_task_registry.pending.count, 1u);
    delete task;
    EXPECT_EQ(g_task_registry.pending.count, 0u);
    phase_run(k_phase_system_above_normal);  // nothing left to delete
    EXPECT_EQ(counted_task::live.load(), 0);
}

TEST_F(TaskTest, WithTheSchedulerStoppedReleaseDeletesAtOnce) {
    auto* pending = new counted_task;
    pending->release();
    phase_shutdown();  // deletes what is pending
    EXPECT_EQ(counted_task::live.load(), 0);
    auto* task = new counted_task;
    task->release();
    EXPECT_EQ(counted_task::live.load(), 0);
    auto* requested = new counted_task;
    ctask::delete_request(requested, k_phase_physics);
    EXPECT_EQ(counted_task::live.load(), 0);
    EXPECT_EQ(counted_task::finished_before_delete.load(), 3);
}

using TaskDeathTest = TaskTest;

TEST_F(TaskDeathTest, RunningOutOfTaskNodesStopsWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            for (u32 i = 0; i < k_task_nodes; ++i) {
                new counted_task;
            }
        },
        "task nodes are in use");
}

}  // namespace
