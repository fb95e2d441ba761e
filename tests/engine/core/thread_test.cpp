#include "engine/core/thread.h"

#include <gtest/gtest.h>

#include <immintrin.h>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <thread>

#include "engine/core/sync.h"
#include "engine/core/system.h"
#include "engine/core/thread_record.h"
#include "platform/threads/threads.h"

namespace vmk {
namespace {

class Thread : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(handle_table_init(256), k_ok); }
    void TearDown() override { handle_table_release(); }
};

// Creates a thread with the usual settings.
handle start(thread_entry_fn entry, void* argument, const char* name = "test") {
    handle h = 0;
    thread(&h, entry, argument, name, k_thread_any_processor, k_thread_priority_normal, 0);
    return h;
}

bool number_in_use(u32 number) {
    const thread_number_state& s = context().thread_numbers;
    return (s.bitmap[(number - 1) / 64] >> ((number - 1) % 64) & 1) != 0;
}

TEST_F(Thread, RunsEntryAndJoinGivesItsExitCode) {
    struct args {
        std::atomic<int> ran{0};
        void* seen = nullptr;
    } a;
    handle h = 123;
    const handle returned = thread(
        &h,
        [](void* p) -> u32 {
            auto* a = static_cast<args*>(p);
            a->seen = p;
            a->ran.fetch_add(1);
            return 77;
        },
        &a, "worker", k_thread_any_processor, k_thread_priority_normal, 64 * 1024);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(returned, h);
    auto* record = static_cast<thread_object*>(handle_get(h, k_handle_type_thread));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->tag, k_thread_tag);
    EXPECT_EQ(std::memcmp(&record->tag, "HTRD", 4), 0);
    EXPECT_NE(thread_os_id(h), ~u64{0});

    EXPECT_EQ(thread_join(h), 77u);
    EXPECT_EQ(a.ran.load(), 1);
    EXPECT_EQ(a.seen, &a);
    // Joined: the handle is gone.
    EXPECT_EQ(handle_get(h, k_handle_type_thread), nullptr);
    EXPECT_EQ(thread_os_id(h), ~u64{0});
    EXPECT_EQ(thread_join(h), 0u);
}

// Holds a thread alive until the test lets it go.
struct gate {
    handle started = 0;
    handle go = 0;
    gate() {
        semaphore_create(&started, 0);
        semaphore_create(&go, 0);
    }
    ~gate() {
        semaphore_destroy(started);
        semaphore_destroy(go);
    }
    // On the thread.
    void arrive_and_wait() {
        semaphore_release(started);
        semaphore_wait(go);
    }
    // On the test.
    void wait_arrival() { ASSERT_EQ(semaphore_wait(started, 10000), k_wait_object_0); }
    void open() { semaphore_release(go); }
};

u32 wait_at_gate(void* p) {
    static_cast<gate*>(p)->arrive_and_wait();
    return 0;
}

TEST_F(Thread, NamesAreKeptTo27CharactersAndTheSystemSees15) {
    struct {
        const char* name;
        const char* engine;
        const char* system;
    } const cases[] = {
        {"vmk::job_func(3)", "vmk::job_func(3)", "vmk::job_func(3"},
        {"0123456789abcdefghijklmnopqrstuvwxyzABCD", "0123456789abcdefghijklmnopq",
         "0123456789abcde"},
        {"short", "short", "short"},
        {nullptr, "vmk::thread(nullptr)", "vmk::thread(nul"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        gate g;
        const handle h = start(wait_at_gate, &g, c.name);
        ASSERT_NE(h, 0u);
        g.wait_arrival();
        EXPECT_STREQ(thread_name(h), c.engine);
        const auto* record = static_cast<thread_object*>(handle_get(h, k_handle_type_thread));
        char shown[32];
        platform::threads::thread_system_name(
            static_cast<const platform::threads::thread*>(record->system), shown, sizeof(shown));
        EXPECT_STREQ(shown, c.system);
        g.open();
        thread_join(h);
    }
}

TEST_F(Thread, TakesAnEngineThreadNumberAndGivesItBack) {
    struct args {
        u32 number = 0;
        u32 number_after_second_register = 0;
        bool explicit_register = false;
        u64 os_id = 0;
    };
    for (const bool explicit_register : {false, true}) {
        args a;
        a.explicit_register = explicit_register;
        const handle h = start(
            [](void* p) -> u32 {
                auto* a = static_cast<args*>(p);
                a->number = this_thread().engine_thread_number;
                a->os_id = platform::threads::current_id();
                if (a->explicit_register) {
                    thread_register();  // a second reference, never dropped by the entry
                }
                return 0;
            },
            &a);
        const u64 os_id = thread_os_id(h);
        thread_join(h);
        EXPECT_NE(a.number, 0u);
        EXPECT_EQ(a.os_id, os_id);
        // Ended: the number is free again (with the extra reference, once the thread is gone).
        EXPECT_FALSE(number_in_use(a.number));
        EXPECT_EQ(context().thread_numbers.os_id[a.number - 1], 0u);
    }
}

TEST_F(Thread, RunsWithFlushToZeroDenormalsAreZeroAndRoundingToNearest) {
    struct result_bits {
        u32 mxcsr = 0;
        float product = -1;
        bool denormal_seen_as_positive = true;
    } r;
    // The creating thread runs with other settings; the new thread must not
    // depend on them.
    const u32 saved = _mm_getcsr();
    _mm_setcsr((saved & ~0x8040u & ~0x6000u) | 0x4000u);  // round up, no FTZ/DAZ
    const handle h = start(
        [](void* p) -> u32 {
            auto* r = static_cast<result_bits*>(p);
            r->mxcsr = _mm_getcsr();
            volatile float small = 1e-38f;
            volatile float scale = 1e-3f;
            r->product = small * scale;  // 1e-41 would be a denormal
            volatile float denormal = std::bit_cast<float>(0x00000001u);
            r->denormal_seen_as_positive = denormal > 0.0f;
            return 0;
        },
        &r);
    _mm_setcsr(saved);
    thread_join(h);
    EXPECT_EQ(r.mxcsr & 0x8000u, 0x8000u);  // flush-to-zero
    EXPECT_EQ(r.mxcsr & 0x0040u, 0x0040u);  // denormals-are-zero
    EXPECT_EQ(r.mxcsr & 0x6000u, 0u);       // round to nearest
    EXPECT_EQ(r.product, 0.0f);
    EXPECT_FALSE(r.denormal_seen_as_positive);
}

TEST(ThreadAffinity, MaskIsLimitedToTheProcess) {
    struct {
        u64 requested, process, expected;
    } const cases[] = {
        {0x30, 0x0F, 0x0F},  // nothing in common: the process's processors
        {~u64{0}, 0x0F, 0x0F}, {0x06, 0x0F, 0x06}, {0x1C, 0x0F, 0x0C}, {0, 0x0F, 0x0F},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thread_affinity_for(c.requested, c.process), c.expected)
            << std::hex << c.requested << " in " << c.process;
    }
}

TEST_F(Thread, RunsOnTheProcessorsItIsGiven) {
    const u64 process = platform::threads::process_affinity_mask();
    const u64 lowest = process & (~process + 1);
    struct args {
        u64 seen = 0;
    };
    for (const u64 requested : {lowest, k_thread_any_processor}) {
        args a;
        handle h = 0;
        thread(
            &h,
            [](void* p) -> u32 {
                static_cast<args*>(p)->seen = platform::threads::affinity_mask();
                return 0;
            },
            &a, "pinned", requested, k_thread_priority_normal, 0);
        ASSERT_NE(h, 0u);
        thread_join(h);
        EXPECT_EQ(a.seen, requested == lowest ? lowest : process);
    }
}

TEST_F(Thread, PrioritiesAreKeptAsAsked) {
    gate g;
    handle h = 0;
    thread(&h, wait_at_gate, &g, "low", k_thread_any_processor, k_thread_priority_below_normal, 0);
    ASSERT_NE(h, 0u);
    g.wait_arrival();
    EXPECT_EQ(thread_get_priority(h), k_thread_priority_below_normal);
    // Raising needs rights a process usually lacks; the level is kept all the same.
    EXPECT_TRUE(thread_set_priority(h, k_thread_priority_highest));
    EXPECT_EQ(thread_get_priority(h), k_thread_priority_highest);
    EXPECT_FALSE(thread_set_priority(h, 7));
    EXPECT_EQ(thread_get_priority(h), k_thread_priority_highest);
    g.open();
    thread_join(h);
    EXPECT_EQ(thread_get_priority(h), k_thread_priority_error);
    EXPECT_FALSE(thread_set_priority(h, k_thread_priority_normal));
}

TEST_F(Thread, HandlesThatNameNoThreadAreLeftAlone) {
    EXPECT_EQ(thread_join(0), 0u);
    EXPECT_EQ(thread_os_id(0), ~u64{0});
    EXPECT_EQ(thread_name(0), nullptr);
    // A live handle of another type is neither joined nor freed.
    handle sem = 0;
    semaphore_create(&sem, 1);
    ASSERT_NE(sem, 0u);
    EXPECT_EQ(thread_join(sem), 0u);
    EXPECT_EQ(semaphore_wait(sem, 0), k_wait_object_0);
    semaphore_destroy(sem);
    // No entry: nothing is made.
    handle h = 5;
    EXPECT_EQ(thread(&h, nullptr, nullptr, "x", k_thread_any_processor, 0, 0), 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(handle_free_count(), 256u);
}

TEST_F(Thread, FullHandleTableLeavesNothingBehind) {
    ASSERT_EQ(handle_table_init(1), k_ok);
    alignas(16) static char filler[16];
    ASSERT_NE(handle_register(filler, k_handle_type_unknown), 0u);
    static std::atomic<int> ran{0};
    handle h = 9;
    EXPECT_EQ(thread(
                  &h, [](void*) -> u32 { return ran.fetch_add(1); }, nullptr, "x",
                  k_thread_any_processor, 0, 0),
              0u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(Thread, JoiningItselfReturnsAtOnce) {
    struct args {
        std::atomic<handle> self{0};
        u32 join_result = 1;
    } a;
    gate g;
    struct both {
        args* a;
        gate* g;
    } b{&a, &g};
    const handle h = start(
        [](void* p) -> u32 {
            auto* b = static_cast<both*>(p);
            b->g->arrive_and_wait();
            b->a->join_result = thread_join(b->a->self.load());
            return 5;
        },
        &b);
    a.self.store(h);
    g.wait_arrival();
    g.open();
    EXPECT_EQ(thread_join(h), 5u);
    EXPECT_EQ(a.join_result, 0u);
}

TEST_F(Thread, TwoJoinersOfOneThread) {
    const handle h = start([](void*) -> u32 { return 9; }, nullptr);
    u32 results[2] = {1, 1};
    std::thread first([&] { results[0] = thread_join(h); });
    std::thread second([&] { results[1] = thread_join(h); });
    first.join();
    second.join();
    EXPECT_EQ(results[0] + results[1], 9u);
    EXPECT_TRUE(results[0] == 0 || results[1] == 0);
}

TEST_F(Thread, ManyThreadsAtOnce) {
    constexpr int k_count = 16;
    static std::atomic<int> sum{0};
    sum = 0;
    handle handles[k_count];
    for (int i = 0; i < k_count; ++i) {
        handles[i] = start(
            [](void* p) -> u32 {
                const auto v = static_cast<u32>(reinterpret_cast<std::uintptr_t>(p));
                sum.fetch_add(static_cast<int>(v));
                return v;
            },
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(i + 1)));
        ASSERT_NE(handles[i], 0u);
    }
    u32 codes = 0;
    for (const handle h : handles) {
        codes += thread_join(h);
    }
    EXPECT_EQ(codes, static_cast<u32>(k_count * (k_count + 1) / 2));
    EXPECT_EQ(sum.load(), k_count * (k_count + 1) / 2);
    EXPECT_EQ(handle_free_count(), 256u);
}

}  // namespace
}  // namespace vmk
