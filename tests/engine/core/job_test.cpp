#include "engine/core/job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/core/lock.h"
#include "engine/core/parallel_for.h"
#include "engine/core/system.h"
#include "engine/core/thread.h"

namespace vmk {
namespace {

// Counts its runs into a shared table and notes the worker that ran it.
struct count_job final : csl_job {
    std::atomic<u32>* runs = nullptr;
    std::atomic<u32>* ran_on = nullptr;
    count_job(std::atomic<u32>* r, std::atomic<u32>* w = nullptr) : runs(r), ran_on(w) {}
    void run() override {
        if (ran_on != nullptr) {
            ran_on->store(csl_job_worker_index(), std::memory_order_relaxed);
        }
        runs->fetch_add(1, std::memory_order_relaxed);
    }
};

// Holds its worker until the gate opens.
struct gate_job final : csl_job {
    std::atomic<u32>* entered;
    const std::atomic<u32>* gate;
    gate_job(std::atomic<u32>* e, const std::atomic<u32>* g) : entered(e), gate(g) {}
    void run() override {
        entered->fetch_add(1, std::memory_order_acq_rel);
        while (gate->load(std::memory_order_acquire) == 0) {
            yield();
        }
    }
};

void wait_for(const std::atomic<u32>& value, u32 wanted) {
    while (value.load(std::memory_order_acquire) < wanted) {
        yield();
    }
}

class JobSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(system_init(nullptr), 0);
        csl_job_start();
        ASSERT_NE(csl_job_context().semaphore, 0u);
    }
    void TearDown() override {
        csl_job_end_frame();
        csl_job_stop();
        system_shutdown();
    }

    csl_job::context_t& c = csl_job_context();
};

TEST_F(JobSystem, StartsSixNamedWorkersAndTheServer) {
    for (handle h : c.worker_threads) {
        EXPECT_NE(h, 0u);
    }
    EXPECT_STREQ(thread_name(c.worker_threads[0]), "vmk::job_func(0)");
    EXPECT_STREQ(thread_name(c.worker_threads[5]), "vmk::job_func(5)");
    EXPECT_STREQ(thread_name(c.server_thread), "vmk::server_job");
    EXPECT_EQ(c.capacity, k_job_capacity);
    EXPECT_EQ(csl_job_worker_index(), 0u);
    EXPECT_EQ(c.worker_index(), 0u);
}

TEST_F(JobSystem, GroupWaitReturnsOnlyAfterEveryJobOfTheGroupRan) {
    std::atomic<u32> entered{0};
    std::atomic<u32> gate{0};
    gate_job jobs[3] = {{&entered, &gate}, {&entered, &gate}, {&entered, &gate}};
    for (gate_job& job : jobs) {
        csl_job_slot* slot = csl_job_reserve();
        slot->set(&job);
        csl_job_push(8, slot);
    }
    EXPECT_EQ(c.groups[9].load(), 3u);
    wait_for(entered, 3);
    EXPECT_EQ(c.groups[9].load(), 3u);  // running is not finished

    std::atomic<u32> waited{0};
    std::thread waiter([&] {
        csl_job_wait(8);
        waited.store(1);
    });
    for (int i = 0; i < 50; ++i) {
        yield();
    }
    EXPECT_EQ(waited.load(), 0u);
    gate.store(1, std::memory_order_release);
    waiter.join();
    EXPECT_EQ(waited.load(), 1u);
    EXPECT_EQ(c.groups[9].load(), 0u);
}

// Occupies every worker, so only a helping waiter can run what comes next.
class JobSystemBusyWorkers : public JobSystem {
protected:
    void SetUp() override {
        JobSystem::SetUp();
        for (gate_job& job : blockers_) {
            csl_job_slot* slot = csl_job_reserve();
            slot->set(&job);
            csl_job_push(0, slot);
        }
        wait_for(entered_, k_job_workers);
    }
    void TearDown() override {
        gate_.store(1, std::memory_order_release);
        JobSystem::TearDown();
    }

    std::atomic<u32> entered_{0};
    std::atomic<u32> gate_{0};
    gate_job blockers_[k_job_workers] = {{&entered_, &gate_}, {&entered_, &gate_},
                                         {&entered_, &gate_}, {&entered_, &gate_},
                                         {&entered_, &gate_}, {&entered_, &gate_}};
};

TEST_F(JobSystemBusyWorkers, GroupWaiterRunsTheGroupsJobsItself) {
    std::atomic<u32> runs{0};
    std::atomic<u32> ran_on[3];
    csl_job_slot* first = csl_job_reserve_n(3);
    for (u32 i = 0; i < 3; ++i) {
        ran_on[i].store(99);
        first[i].set(new count_job(&runs, &ran_on[i]));
    }
    csl_job_push_batch(8, first);
    EXPECT_EQ(c.groups[9].load(), 3u);
    csl_job_wait(8);
    EXPECT_EQ(runs.load(), 3u);
    for (auto& w : ran_on) {
        EXPECT_EQ(w.load(), 0u);  // the main thread's worker index
    }
    EXPECT_EQ(c.groups[1].load(), k_job_workers);  // the blockers are still running
}

// Idle means taken: the running blockers count as idle, a queued job does not.
TEST_F(JobSystemBusyWorkers, IdleWaitReturnsOnceEveryPushedJobIsTaken) {
    csl_job_wait_idle();
    std::atomic<u32> runs{0};
    csl_job_slot* slot = csl_job_reserve();
    slot->set(new count_job(&runs));
    csl_job_push(3, slot);
    std::atomic<u32> idle{0};
    std::thread waiter([&] {
        csl_job_wait_idle();
        idle.store(1);
    });
    for (int i = 0; i < 50; ++i) {
        yield();
    }
    EXPECT_EQ(idle.load(), 0u);
    gate_.store(1, std::memory_order_release);
    waiter.join();
    EXPECT_EQ(idle.load(), 1u);
    csl_job_wait(3);
    EXPECT_EQ(runs.load(), 1u);
}

TEST_F(JobSystemBusyWorkers, TicketWaiterRunsTheTicketsJobsItself) {
    std::atomic<u32> runs{0};
    std::atomic<u32> ran_on{99};
    count_job job(&runs, &ran_on);
    csl_job_ticket ticket = 0;
    csl_job_reserve_ticket(&ticket)->set(&job);
    EXPECT_EQ(csl_job_ticket_done(ticket), 0);
    csl_job_push_ticket(ticket);
    csl_job_wait_ticket(ticket);
    EXPECT_EQ(runs.load(), 1u);
    EXPECT_EQ(ran_on.load(), 0u);
    EXPECT_EQ(csl_job_ticket_done(ticket), 1);
}

TEST_F(JobSystem, TicketCarriesFirstSlotCountAndFrame) {
    csl_job_end_frame();  // a frame counter of 1 or more
    const u32 frame = c.frame_counter.load();
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(c.frame_tag.load(), frame << 24);

    std::atomic<u32> runs{0};
    count_job one(&runs);
    csl_job_ticket single = 0;
    csl_job_slot* slot = csl_job_reserve_ticket(&single);
    EXPECT_EQ(slot, &c.slots[0]);
    EXPECT_EQ(single, 0u | 1u << 16 | frame << 24);
    slot->set(&one);
    csl_job_push_ticket(single);

    csl_job_ticket ticket = 0;
    csl_job_slot* first = csl_job_reserve_ticket_n(&ticket, 4);
    EXPECT_EQ(first, &c.slots[1]);
    EXPECT_EQ(ticket, 1u | 4u << 16 | frame << 24);
    EXPECT_EQ(c.counts[1].load(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        first[i].set(new count_job(&runs), static_cast<u16>(i));
    }
    EXPECT_EQ(first[3].user(), 3u);
    const u32 ring_before = c.write_index.load();
    csl_job_push_ticket_n(ticket);
    EXPECT_EQ(c.write_index.load(), ring_before + 4);
    for (u32 i = 0; i < 4; ++i) {
        const tagged_word entry{c.ring[ring_before + i].load()};
        EXPECT_EQ(entry.as<csl_job_slot>(), &first[i]);
        EXPECT_EQ(entry.tag(), 0u);  // no group
    }
    csl_job_wait_ticket(ticket);
    csl_job_wait_ticket(single);
    EXPECT_EQ(runs.load(), 5u);
    for (u32 i = 0; i < 5; ++i) {
        EXPECT_EQ(c.done[i].load(), 1u);
    }
    // Slots beyond this frame's reservations read as done.
    EXPECT_EQ(csl_job_ticket_done(100u | 2u << 16 | frame << 24), 1);
}

TEST_F(JobSystem, TicketOfAnotherFrameReadsAsDoneWhetherOrNotItRan) {
    std::atomic<u32> runs{0};
    count_job job(&runs);
    csl_job_ticket old_ticket = 0;
    csl_job_reserve_ticket(&old_ticket)->set(&job);
    csl_job_push_ticket(old_ticket);
    csl_job_end_frame();
    EXPECT_EQ(csl_job_ticket_done(old_ticket), 1);

    // The same slot in the new frame, held up: the old ticket stays done, a
    // ticket of this frame does not.
    std::atomic<u32> entered{0};
    std::atomic<u32> gate{0};
    gate_job held(&entered, &gate);
    csl_job_ticket new_ticket = 0;
    csl_job_reserve_ticket(&new_ticket)->set(&held);
    EXPECT_EQ(new_ticket & 0xFFFFFFu, old_ticket & 0xFFFFFFu);
    EXPECT_NE(new_ticket, old_ticket);
    csl_job_push_ticket(new_ticket);
    wait_for(entered, 1);
    EXPECT_EQ(csl_job_ticket_done(old_ticket), 1);
    EXPECT_EQ(csl_job_ticket_done(new_ticket), 0);
    csl_job_wait_ticket(old_ticket);  // returns at once
    gate.store(1, std::memory_order_release);
    csl_job_wait_ticket(new_ticket);
    EXPECT_EQ(csl_job_ticket_done(new_ticket), 1);
}

TEST_F(JobSystem, FrameCounterRunsOneTo255AndSkipsZero) {
    u32 previous = c.frame_counter.load();
    bool wrapped = false;
    for (int i = 0; i < 300; ++i) {
        csl_job_end_frame();
        const u32 now = c.frame_counter.load();
        ASSERT_GE(now, 1u);
        ASSERT_LE(now, 255u);
        ASSERT_EQ(c.frame_tag.load(), now << 24);
        if (previous == 255) {
            EXPECT_EQ(now, 1u);
            wrapped = true;
        } else {
            EXPECT_EQ(now, previous + 1);
        }
        previous = now;
    }
    EXPECT_TRUE(wrapped);
}

// A job that takes a while, so the end of frame has something to wait for.
struct slow_job final : csl_job {
    std::atomic<u32>* runs;
    explicit slow_job(std::atomic<u32>* r) : runs(r) {}
    void run() override {
        for (int i = 0; i < 20; ++i) {
            yield();
        }
        runs->fetch_add(1, std::memory_order_relaxed);
    }
};

TEST_F(JobSystem, EndOfFrameWaitsForEveryJobThenEmptiesSlotsRingAndArena) {
    csl_job_end_frame();
    std::atomic<u32> runs{0};
    void* first_object = nullptr;
    for (u32 i = 0; i < 200; ++i) {
        csl_job* job = new slow_job(&runs);  // in the frame's arena
        if (i == 0) {
            first_object = job;
        }
        csl_job_slot* slot = csl_job_reserve();
        slot->set(job);
        csl_job_push(i % k_job_groups, slot);
    }
    csl_job_end_frame();
    EXPECT_EQ(runs.load(), 200u);
    EXPECT_EQ(c.reservations.load(), 0u);
    EXPECT_EQ(c.write_index.load(), 0u);
    EXPECT_EQ(c.read_index.load(), 0u);
    EXPECT_EQ(csl_job_completed(), 0u);
    for (u32 i = 0; i < 200; ++i) {
        ASSERT_EQ(c.slots[i].word.load(), 0u);
        ASSERT_EQ(c.done[i].load(), 0u);
        ASSERT_EQ(c.counts[i].load(), 0u);
        ASSERT_EQ(c.ring[i].load(), 0u);
    }
    for (u32 g = 0; g <= k_job_groups; ++g) {
        EXPECT_EQ(c.groups[g].load(), 0u);
    }
    // The arena starts over: the next frame's first object takes the same place.
    csl_job* again = new slow_job(&runs);
    EXPECT_EQ(static_cast<void*>(again), first_object);
    delete again;
    EXPECT_EQ(csl_job_reserve(), &c.slots[0]);
    csl_job_slot* slot = &c.slots[0];
    slow_job last(&runs);
    slot->set(&last);
    csl_job_push(0, slot);
    csl_job_wait_all();
    EXPECT_EQ(runs.load(), 201u);
}

TEST_F(JobSystem, ArenaRoundsTo16BytesAndHonoursAlignment) {
    csl_job_end_frame();
    auto* a = static_cast<unsigned char*>(csl_job_alloc(1));
    auto* b = static_cast<unsigned char*>(csl_job_alloc(17));
    auto* d = static_cast<unsigned char*>(csl_job_alloc(16));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(d - b, 32);
    void* wide = csl_job_alloc(8, 256);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 256, 0u);

    struct alignas(128) wide_job final : csl_job {
        void run() override {}
    };
    csl_job* w = new wide_job;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 128, 0u);
    delete w;
    // A whole mebibyte fits in a fresh frame.
    csl_job_end_frame();
    EXPECT_NE(csl_job_alloc(k_job_arena_bytes), nullptr);
}

// Many submitters at once, each job run exactly once, across several frames.
TEST_F(JobSystem, JobsFromManyThreadsRunExactlyOnce) {
    constexpr u32 k_threads = 4;
    constexpr u32 k_per_thread = 1500;  // 6,000 of the 8,192 slots
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<std::atomic<u32>> runs(k_threads * k_per_thread);
        std::vector<std::thread> submitters;
        for (u32 t = 0; t < k_threads; ++t) {
            submitters.emplace_back([&, t] {
                u32 i = 0;
                while (i < k_per_thread) {
                    // Alternate single pushes, batches and tickets.
                    const u32 n = std::min<u32>(1 + (i % 7) * 10, k_per_thread - i);
                    std::atomic<u32>* base = &runs[t * k_per_thread + i];
                    if (n == 1) {
                        csl_job_slot* slot = csl_job_reserve();
                        slot->set(new count_job(base));
                        csl_job_push(t, slot);
                    } else if (i % 2 == 0) {
                        csl_job_slot* first = csl_job_reserve_n(n);
                        for (u32 k = 0; k < n; ++k) {
                            first[k].set(new count_job(base + k));
                        }
                        csl_job_push_batch(t, first);
                    } else {
                        csl_job_ticket ticket = 0;
                        csl_job_slot* first = csl_job_reserve_ticket_n(&ticket, n);
                        for (u32 k = 0; k < n; ++k) {
                            first[k].set(new count_job(base + k));
                        }
                        csl_job_push_ticket_n(ticket);
                        csl_job_wait_ticket(ticket);
                    }
                    i += n;
                }
                csl_job_wait(t);
            });
        }
        for (std::thread& s : submitters) {
            s.join();
        }
        csl_job_end_frame();
        for (u32 i = 0; i < runs.size(); ++i) {
            ASSERT_EQ(runs[i].load(), 1u) << "job " << i << " in frame " << frame;
        }
    }
}

TEST_F(JobSystem, WorkersAndPhaseWorkersHaveTheirIndexes) {
    std::atomic<u32> ran_on[64];
    std::atomic<u32> runs{0};
    csl_job_slot* first = csl_job_reserve_n(64);
    for (u32 i = 0; i < 64; ++i) {
        ran_on[i].store(99);
        first[i].set(new count_job(&runs, &ran_on[i]));
    }
    csl_job_push_batch(3, first);
    csl_job_wait(3);
    for (auto& w : ran_on) {
        EXPECT_LE(w.load(), k_job_workers);  // a worker, or the helping main thread
    }

    mt_task_start(3);
    std::thread phase_worker([] {
        csl_job_set_worker_index(2);
        EXPECT_EQ(csl_job_worker_index(), 2u + 3u + 6u);
    });
    phase_worker.join();
    mt_task_stop();
}

using JobSystemDeathTest = JobSystem;

TEST_F(JobSystemDeathTest, StopsWhenAFrameOutgrowsItsSlotsOrArena) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            for (u32 i = 0; i <= k_job_capacity; ++i) {
                csl_job_reserve();
            }
        },
        "8,192 job slots");
    EXPECT_DEATH(
        {
            for (u32 i = 0; i < 64; ++i) {
                csl_job_reserve_n(255);  // 16,320 slots
            }
        },
        "8,192 job slots");
    EXPECT_DEATH(csl_job_reserve_n(256), "1 to 255");
    EXPECT_DEATH(
        {
            for (u32 i = 0; i < 1025; ++i) {
                csl_job_alloc(1024);
            }
        },
        "1 MiB");
    EXPECT_DEATH(csl_job_alloc(k_job_arena_bytes + 1), "1 MiB");
    EXPECT_DEATH(
        {
            csl_job_slot* slot = csl_job_reserve();
            csl_job_push(15, slot);
        },
        "group");
}

}  // namespace
}  // namespace vmk
