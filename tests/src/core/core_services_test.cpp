// The service table: creation protocol, references, start/stop and the
// standing jobs a service owns.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/system.h"
#include "src/core/core_services.h"
#include "src/core/phase.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace {

using vmk::s32;
using vmk::u32;

std::vector<std::string> g_events;

// A service that reports what happens to it.
class test_service : public core::CService {
public:
    static inline s32 setup_status = 0;
    static inline int live = 0;
    static inline int heap_at_creation = -1;

    test_service() {
        ++live;
        heap_at_creation = mem_current_heap();
    }
    ~test_service() override {
        --live;
        g_events.push_back("destroyed");
    }
    s32 initialize() {
        g_events.push_back("initialize");
        return setup_status;
    }
    void start() override { g_events.push_back("start"); }
    void stop() override { g_events.push_back("stop"); }
};

class CoreServices : public ::testing::Test {
protected:
    void SetUp() override {
        // The log's buffer comes from the C run-time heap (the heaps are not up
        // yet), so entries made inside a heap selection never leave a block of
        // the heaps behind them.
        g_events.clear();
        g_events.reserve(16);
        ASSERT_EQ(mem_startup(), vmk::k_ok);
        test_service::setup_status = 0;
        test_service::live = 0;
    }
    void TearDown() override {
        for (u32 i = 0; i < core::k_service_count; ++i) {
            while (core::service_release(i) > 0) {
            }
        }
        mem_teardown();
        std::vector<std::string>().swap(g_events);
    }
};

TEST_F(CoreServices, NamesTable) {
    EXPECT_STREQ(core::service_name(core::k_service_collision), "collision");
    EXPECT_STREQ(core::service_name(core::k_service_physics), "physics");
    EXPECT_STREQ(core::service_name(2), "");
    EXPECT_STREQ(core::service_name(0xFFFFFFFFu), "");
}

TEST_F(CoreServices, EmptyEntriesDoNothing) {
    for (u32 index : {0u, 1u, 2u, 1000u}) {
        core::service_start(index);
        core::service_stop(index);
        EXPECT_EQ(core::service_release(index), 0);
        EXPECT_EQ(core::service_entry(index), nullptr);
    }
    EXPECT_TRUE(g_events.empty());
}

TEST_F(CoreServices, BaseOperations) {
    mem_push_heap(k_heap_instance, 0, 0);
    auto* service = new core::CService;
    mem_pop_heap();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(service) % core::k_service_alignment, 0u);
    EXPECT_EQ(service->reference_count, 1);
    EXPECT_EQ(service->jobs.head, nullptr);
    EXPECT_EQ(service->setup(), 0);
    service->start();
    service->stop();
    delete service;
}

TEST_F(CoreServices, AcquireCreatesOnceAndCountsReferences) {
    core::CService* first = core::service_acquire<test_service>(core::k_service_physics);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % core::k_service_alignment, 0u);
    EXPECT_EQ(test_service::heap_at_creation, k_heap_instance);
    EXPECT_EQ(core::service_entry(core::k_service_physics), first);
    EXPECT_EQ(core::service_entry(core::k_service_collision), nullptr);
    // A second host adds a reference instead of creating another.
    EXPECT_EQ(core::service_acquire<test_service>(core::k_service_physics), first);
    EXPECT_EQ(first->reference_count, 2);
    EXPECT_EQ(test_service::live, 1);
    EXPECT_EQ(g_events, (std::vector<std::string>{"initialize", "start", "start"}));

    g_events.clear();
    core::service_stop(core::k_service_physics);
    EXPECT_EQ(core::service_release(core::k_service_physics), 1);
    EXPECT_EQ(core::service_entry(core::k_service_physics), first);
    core::service_stop(core::k_service_physics);
    EXPECT_EQ(core::service_release(core::k_service_physics), 0);
    EXPECT_EQ(core::service_entry(core::k_service_physics), nullptr);
    EXPECT_EQ(test_service::live, 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"stop", "stop", "destroyed"}));
    EXPECT_EQ(core::service_release(core::k_service_physics), 0);
}

TEST_F(CoreServices, FailedSetupIsNeverEntered) {
    test_service::setup_status = -1;
    EXPECT_EQ(core::service_acquire<test_service>(core::k_service_collision), nullptr);
    EXPECT_EQ(core::service_entry(core::k_service_collision), nullptr);
    EXPECT_EQ(test_service::live, 0);
    // Destroyed at once; the start call for its index found nothing to start.
    EXPECT_EQ(g_events, (std::vector<std::string>{"initialize", "destroyed"}));
    // A positive status counts as success.
    g_events.clear();
    test_service::setup_status = 1;
    EXPECT_NE(core::service_acquire<test_service>(core::k_service_collision), nullptr);
    EXPECT_EQ(g_events, (std::vector<std::string>{"initialize", "start"}));
}

TEST_F(CoreServices, AllocationFailureLeavesTheEntryEmpty) {
    core::CService* made = core::service_acquire(
        core::k_service_collision, []() -> core::CService* { return nullptr; },
        [](core::CService*) -> s32 { return 0; });
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(core::service_entry(core::k_service_collision), nullptr);
    EXPECT_EQ(core::service_acquire(5, nullptr, nullptr), nullptr);
}

// ---- Standing jobs of a service -----------------------------------------------------

std::atomic<int> g_job_runs{0};

void count_run(void*, vmk::u64, u32) { g_job_runs.fetch_add(1); }

class job_service : public core::CService {
public:
    s32 initialize() {
        for (u32 phase : {core::k_phase_physics, core::k_phase_after_physics_high}) {
            core::job_list_add(jobs, core::phase_create_job(phase, count_run, this, 0, "JobExec",
                                                            "cservice_test"));
        }
        return 0;
    }
};

class CoreServiceJobs : public CoreServices {
protected:
    void SetUp() override {
        CoreServices::SetUp();
        ASSERT_GE(vmk::system_init(nullptr), 0);
        ASSERT_EQ(core::phase_init(), vmk::k_ok);
    }
    void TearDown() override {
        for (u32 i = 0; i < core::k_service_count; ++i) {
            while (core::service_release(i) > 0) {
            }
        }
        core::phase_shutdown();
        vmk::system_shutdown();
        CoreServices::TearDown();
    }

    int run_frame() {
        g_job_runs = 0;
        core::phase_reset();
        core::phase_run(core::k_phase_physics);
        core::phase_run(core::k_phase_after_physics_high);
        return g_job_runs.load();
    }
};

TEST_F(CoreServiceJobs, ReleasingTheLastReferenceDeletesItsStandingJobs) {
    const u32 in_use_before = core::phase_standing_in_use();
    ASSERT_NE(core::service_acquire<job_service>(core::k_service_physics), nullptr);
    ASSERT_NE(core::service_acquire<job_service>(core::k_service_physics), nullptr);
    EXPECT_EQ(core::phase_standing_in_use(), in_use_before + 2);
    EXPECT_EQ(run_frame(), 2);

    EXPECT_EQ(core::service_release(core::k_service_physics), 1);
    EXPECT_EQ(run_frame(), 2);  // still referenced: the jobs stay
    EXPECT_EQ(core::service_release(core::k_service_physics), 0);
    EXPECT_EQ(core::phase_standing_in_use(), in_use_before);
    EXPECT_EQ(run_frame(), 0);
}

}  // namespace
