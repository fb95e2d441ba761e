#include "engine/core/thread_number.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/core/system.h"
#include "engine/core/thread_record.h"

namespace vmk {
namespace {

// Runs `body` on a fresh thread, which starts without an engine thread number.
template <typename F>
void on_new_thread(F body) {
    std::thread t(body);
    t.join();
}

TEST(ThreadNumber, TwoReferencesKeepTheNumber) {
    on_new_thread([] {
        EXPECT_EQ(thread_unregister(), k_fail);
        EXPECT_EQ(thread_register(), 0);  // a new number
        const u32 number = this_thread().engine_thread_number;
        EXPECT_GE(number, 1u);
        EXPECT_LE(number, k_max_engine_threads);
        EXPECT_EQ(thread_register(), 1);  // one more reference
        EXPECT_EQ(thread_number(), number);
        EXPECT_EQ(thread_unregister(), 1);
        EXPECT_EQ(this_thread().engine_thread_number, number);
        EXPECT_EQ(thread_unregister(), 0);
        EXPECT_EQ(this_thread().engine_thread_number, 0u);
        EXPECT_EQ(thread_unregister(), k_fail);
    });
}

TEST(ThreadNumber, ReleasedNumberIsNotReusedAtOnce) {
    u32 first = 0;
    u32 second = 0;
    on_new_thread([&] {
        first = thread_number();
        thread_unregister();
    });
    on_new_thread([&] {
        second = thread_number();
        thread_unregister();
    });
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(second, first % k_max_engine_threads + 1);
}

TEST(ThreadNumber, ThreadWithoutNumberGetsOneOnFirstAsk) {
    on_new_thread([] {
        EXPECT_EQ(this_thread().engine_thread_number, 0u);
        const u32 number = thread_number();
        EXPECT_NE(number, 0u);
        EXPECT_EQ(this_thread().engine_thread_number, number);
        EXPECT_EQ(thread_unregister(), 0);
    });
}

TEST(ThreadNumber, EndingThreadsGiveTheirNumbersBack) {
    // More short-lived threads than there are numbers, none unregistering.
    for (u32 i = 0; i < k_max_engine_threads + 100; ++i) {
        on_new_thread([] { ASSERT_NE(thread_number(), 0u); });
    }
    u32 registered = 0;
    on_new_thread([&] {
        thread_number();
        registered = context().thread_numbers.registered;
    });
    EXPECT_LE(registered, 2u);  // the main thread's number (if any) and this one
}

}  // namespace
}  // namespace vmk
