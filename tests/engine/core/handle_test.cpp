#include "engine/core/handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/assert.h"
#include "engine/core/system.h"

namespace vmk {
namespace {

struct alignas(16) object {
    int value = 0;
};

// A fresh table of `capacity` slots, as a new process has it: generation
// counters at 0. Type names are put back afterwards.
class HandleTable : public ::testing::Test {
protected:
    void init(u32 capacity) {
        ASSERT_EQ(handle_table_init(capacity), k_ok);
        for (auto& g : context().handles.generations) {
            g.store(0);
        }
    }
    void SetUp() override {
        std::memcpy(saved_names_, context().handles.type_names, sizeof(saved_names_));
    }
    void TearDown() override {
        handle_table_release();
        std::memcpy(context().handles.type_names, saved_names_, sizeof(saved_names_));
    }

    object a_, b_, c_, d_;

private:
    char saved_names_[k_handle_type_count][k_handle_type_name_bytes]{};
};

constexpr handle make(u32 index, u32 generation) { return index | generation << 20; }

TEST_F(HandleTable, HandlesCarrySlotAndOddGeneration) {
    init(8);
    EXPECT_EQ(handle_register(&a_, k_handle_type_thread), 0x00100000u);
    EXPECT_EQ(handle_register(&b_, k_handle_type_thread), make(1, 3));
    // Each type counts its own generations.
    EXPECT_EQ(handle_register(&c_, k_handle_type_event), make(2, 1));
    EXPECT_EQ(handle_get(0x00100000u, k_handle_type_thread), &a_);
    EXPECT_EQ(handle_get(make(1, 3), k_handle_type_thread), &b_);
    EXPECT_EQ(handle_get(make(2, 1), k_handle_type_event), &c_);
    EXPECT_EQ(handle_free_count(), 5u);
}

TEST_F(HandleTable, LookupChecksTypeGenerationAndRange) {
    init(4);
    const handle h = handle_register(&a_, k_handle_type_semaphore);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(handle_get(h, k_handle_type_semaphore), &a_);
    EXPECT_EQ(handle_get(h, k_handle_type_event), nullptr);                   // another type
    EXPECT_EQ(handle_get(h + (2u << 20), k_handle_type_semaphore), nullptr);  // another generation
    EXPECT_EQ(handle_get(make(1, 1), k_handle_type_semaphore), nullptr);      // a free slot
    EXPECT_EQ(handle_get(make(4, 1), k_handle_type_semaphore), nullptr);      // past the end
    EXPECT_EQ(handle_get(0xFFFFFFFFu, k_handle_type_semaphore), nullptr);
    EXPECT_EQ(handle_get(0, k_handle_type_unknown), nullptr);
}

TEST_F(HandleTable, UnregisterResults) {
    init(4);
    const handle h = handle_register(&a_, k_handle_type_file);
    EXPECT_EQ(handle_unregister(0), 1);
    EXPECT_EQ(handle_unregister(make(7, 1)), k_fail);      // index out of range
    EXPECT_EQ(handle_unregister(h + (2u << 20)), k_fail);  // generation differs
    EXPECT_EQ(handle_get(h, k_handle_type_file), &a_);     // ...and left it alone
    EXPECT_EQ(handle_unregister(h), k_ok);
    EXPECT_EQ(handle_get(h, k_handle_type_file), nullptr);
    EXPECT_EQ(handle_unregister(h), k_fail);
    EXPECT_EQ(handle_free_count(), 4u);
}

TEST_F(HandleTable, FullTableGivesZeroAndFreedSlotComesBackWithNewGeneration) {
    init(2);
    const handle first = handle_register(&a_, k_handle_type_thread);
    const handle second = handle_register(&b_, k_handle_type_thread);
    EXPECT_EQ(first, make(0, 1));
    EXPECT_EQ(second, make(1, 3));
    EXPECT_EQ(handle_register(&c_, k_handle_type_thread), 0u);
    EXPECT_EQ(handle_free_count(), 0u);

    ASSERT_EQ(handle_unregister(first), k_ok);
    const handle again = handle_register(&c_, k_handle_type_thread);
    EXPECT_EQ(again, make(0, 5));
    EXPECT_EQ(handle_get(first, k_handle_type_thread), nullptr);  // same slot, old generation
    EXPECT_EQ(handle_get(again, k_handle_type_thread), &c_);
}

TEST_F(HandleTable, FreedSlotsAreReusedFirstInFirstOut) {
    init(4);
    const handle h0 = handle_register(&a_, k_handle_type_buffer);
    const handle h1 = handle_register(&b_, k_handle_type_buffer);
    // Free list now: 2, 3. Freed slots go behind them, in the order freed.
    ASSERT_EQ(handle_unregister(h1), k_ok);
    ASSERT_EQ(handle_unregister(h0), k_ok);
    std::vector<u32> order;
    for (int i = 0; i < 4; ++i) {
        order.push_back(handle_register(&c_, k_handle_type_buffer) & 0xFFFFFu);
    }
    EXPECT_EQ(order, (std::vector<u32>{2, 3, 1, 0}));
    EXPECT_EQ(handle_register(&c_, k_handle_type_buffer), 0u);
}

TEST_F(HandleTable, GenerationsWrapAfter2048Registrations) {
    init(1);
    const handle first = handle_register(&a_, k_handle_type_module);
    ASSERT_EQ(handle_unregister(first), k_ok);
    handle last = 0;
    for (int i = 1; i <= 2048; ++i) {
        last = handle_register(&a_, k_handle_type_module);
        ASSERT_NE(last, 0u);
        ASSERT_EQ(last >> 20 & 1, 1u);
        if (i < 2048) {
            ASSERT_NE(last, first);
            ASSERT_EQ(handle_unregister(last), k_ok);
        }
    }
    EXPECT_EQ(last, first);
}

TEST_F(HandleTable, RejectsMisalignedObjectsAndTypesPast255) {
    init(4);
    static assert_handler previous = nullptr;
    previous = set_assert_handler([](const char*, int, const char*) {});
    alignas(16) char bytes[32];
    EXPECT_EQ(handle_register(bytes + 8, k_handle_type_file), 0u);
    EXPECT_EQ(handle_register(&a_, 256), 0u);
    set_assert_handler(previous);
    EXPECT_EQ(handle_free_count(), 4u);
}

TEST_F(HandleTable, BadCapacityFailsAndReleaseEndsEveryLookup) {
    EXPECT_EQ(handle_table_init(0), k_fail);
    EXPECT_EQ(handle_table_init(k_handle_max_capacity + 1), k_fail);
    init(4);
    const handle h = handle_register(&a_, k_handle_type_event);
    ASSERT_NE(h, 0u);
    handle_table_release();
    EXPECT_EQ(handle_get(h, k_handle_type_event), nullptr);
    EXPECT_EQ(handle_unregister(h), k_fail);
    EXPECT_EQ(handle_register(&a_, k_handle_type_event), 0u);
    handle_table_release();  // a second release does nothing
}

TEST_F(HandleTable, TypeNames) {
    init(4);
    EXPECT_STREQ(handle_type_name(0), "Unknown");
    EXPECT_STREQ(handle_type_name(1), "Thread");
    EXPECT_STREQ(handle_type_name(8), "ArchiveDirector");  // cut to 15 characters
    EXPECT_STREQ(handle_type_name(12), "Buffer");
    EXPECT_STREQ(handle_type_name(13), "Uknown");
    EXPECT_STREQ(handle_type_name(255), "Uknown");
    EXPECT_STREQ(handle_type_name(256), "");
}

TEST_F(HandleTable, TypeRegistrationHandsOut64To255Once) {
    EXPECT_EQ(handle_type_register("Collision"), 64u);
    EXPECT_EQ(handle_type_register("Sound"), 65u);
    EXPECT_EQ(handle_type_register("Collision"), 64u);
    // A long name is kept cut to 15 characters, and still found again.
    EXPECT_EQ(handle_type_register("AVeryLongTypeNameIndeed"), 66u);
    EXPECT_STREQ(handle_type_name(66), "AVeryLongTypeNa");
    EXPECT_EQ(handle_type_register("AVeryLongTypeNameIndeed"), 66u);
    EXPECT_EQ(handle_type_register(""), 0u);
    EXPECT_EQ(handle_type_register(nullptr), 0u);
    EXPECT_EQ(handle_type_register("Uknown"), 0u);
    // Built-in names below 64 are not found this way.
    EXPECT_EQ(handle_type_register("Thread"), 67u);
    for (u32 type = 68; type < 256; ++type) {
        ASSERT_EQ(handle_type_register(("T" + std::to_string(type)).c_str()), type);
    }
    EXPECT_EQ(handle_type_register("OneTooMany"), 0u);
    EXPECT_EQ(handle_type_register("Sound"), 65u);
}

TEST_F(HandleTable, ConcurrentRegisterLookupUnregister) {
    constexpr u32 k_threads = 4;
    constexpr u32 k_rounds = 2000;
    init(64);
    std::vector<object> objects(k_threads);
    std::atomic<handle> shared{0};
    std::vector<std::thread> threads;
    for (u32 i = 0; i < k_threads; ++i) {
        threads.emplace_back([&, i] {
            for (u32 round = 0; round < k_rounds; ++round) {
                const handle h = handle_register(&objects[i], k_handle_type_file);
                ASSERT_NE(h, 0u);
                ASSERT_EQ(handle_get(h, k_handle_type_file), &objects[i]);
                shared.store(h);
                // Someone else's handle: live or stale, never a wrong object.
                void* seen = handle_get(shared.load(), k_handle_type_file);
                ASSERT_TRUE(seen == nullptr ||
                            (seen >= objects.data() && seen < objects.data() + k_threads));
                ASSERT_EQ(handle_unregister(h), k_ok);
                ASSERT_EQ(handle_get(h, k_handle_type_file), nullptr);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(handle_free_count(), 64u);
}

TEST(HandleTableStartUp, StartUpCreatesTheTableAndShutdownReleasesIt) {
    system_init_params params;
    params.handle_capacity = 4;
    ASSERT_GE(system_init(&params), 0);
    EXPECT_EQ(context().handles.capacity, 4u);
    alignas(16) static object o;
    const handle h = handle_register(&o, k_handle_type_event);
    EXPECT_EQ(handle_get(h, k_handle_type_event), &o);
    system_shutdown();
    EXPECT_EQ(context().handles.slots, nullptr);
    EXPECT_EQ(handle_get(h, k_handle_type_event), nullptr);

    params.handle_capacity = 0;
    EXPECT_EQ(system_init(&params), k_fail);
    system_shutdown();
}

}  // namespace
}  // namespace vmk
