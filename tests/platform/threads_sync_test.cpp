#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/threads/threads.h"

namespace {

namespace pt = platform::threads;
namespace ps = platform::sync;

std::uint32_t return_argument(void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

TEST(PlatformThreads, SystemNameIsCutTo15BytesOnACharacterBoundary) {
    struct {
        const char* name;
        const char* shown;
    } const cases[] = {
        {"abcdefghijklmnopq", "abcdefghijklmno"},
        {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},  // a 2-byte character across byte 15
        {"abcdefghijklm\xC3\xA9xyz", "abcdefghijklm\xC3\xA9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        pt::thread* t = pt::thread_create(return_argument, nullptr, 0);
        ASSERT_NE(t, nullptr);
        pt::thread_set_name(t, c.name);
        char shown[32];
        pt::thread_system_name(t, shown, sizeof(shown));
        EXPECT_STREQ(shown, c.shown);
        pt::thread_join(t);
    }
}

TEST(PlatformThreads, CreatedThreadsWaitForResumeAndJoinLetsThemGo) {
    static std::atomic<int> ran{0};
    ran = 0;
    pt::thread* t = pt::thread_create(
        [](void*) -> std::uint32_t {
            ran = 1;
            return 3;
        },
        nullptr, 32 * 1024);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(pt::thread_id(t), 0u);
    EXPECT_NE(pt::thread_id(t), pt::current_id());
    EXPECT_FALSE(pt::thread_is_current(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(pt::thread_join(t), 3u);  // never resumed: join lets it run first
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(pt::thread_create(nullptr, nullptr, 0), nullptr);
}

TEST(PlatformSync, AutoResetEventReleasesOneWaiterPerSignal) {
    ps::event* e = ps::event_create(false, true);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(ps::event_wait(e, 0));
    EXPECT_FALSE(ps::event_wait(e, 0));  // cleared by the wait that took it

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (ps::event_wait(e, ps::k_infinite)) {
                ++released;
            }
        });
    }
    for (int i = 1; i <= 3; ++i) {
        ps::event_set(e);
        while (released.load() < i) {
            std::this_thread::yield();
        }
        EXPECT_EQ(released.load(), i);
    }
    for (auto& w : waiters) {
        w.join();
    }
    EXPECT_FALSE(ps::event_wait(e, 0));
    ps::event_destroy(e);
}

TEST(PlatformSync, SemaphoreLimits) {
    EXPECT_EQ(ps::semaphore_create(3, 2), nullptr);
    ps::semaphore* s = ps::semaphore_create(2, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(ps::semaphore_release(s, 1));
    EXPECT_TRUE(ps::semaphore_wait(s, 0));
    EXPECT_TRUE(ps::semaphore_release(s, 1));
    EXPECT_TRUE(ps::semaphore_wait(s, 10));
    EXPECT_TRUE(ps::semaphore_wait(s, ps::k_infinite));
    EXPECT_FALSE(ps::semaphore_wait(s, 10));
    ps::semaphore_destroy(s);
}

}  // namespace
