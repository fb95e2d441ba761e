#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/debug_output/debug_output.h"
#include "platform/threads/threads.h"
#include "platform/vmem/vmem.h"

namespace {

TEST(Vmem, LargeRangeIsReservedNotCommitted) {
    // 4 GiB of address space: backed only where it is touched.
    const std::size_t size = std::size_t{4} << 30;
    auto* p = static_cast<unsigned char*>(platform::vmem::alloc(size));
    ASSERT_NE(p, nullptr);
    p[0] = 1;
    p[size - 1] = 2;
    EXPECT_EQ(p[0] + p[size - 1], 3);
    platform::vmem::release(p, size);
    EXPECT_EQ(platform::vmem::alloc(0), nullptr);
}

// The large-page hint keeps what the range holds, whatever the range: one from
// alloc, one that starts and ends inside pages, one with no whole page, none.
TEST(Vmem, LargePageHintKeepsTheContents) {
    const std::size_t size = std::size_t{8} << 20;
    auto* p = static_cast<unsigned char*>(platform::vmem::alloc(size));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < size; i += 4096) {
        p[i] = static_cast<unsigned char>(i >> 12);
    }
    platform::vmem::prefer_large_pages(p, size);
    platform::vmem::prefer_large_pages(p + 100, size - 200);
    platform::vmem::prefer_large_pages(p + 100, 50);
    platform::vmem::prefer_large_pages(nullptr, size);
    for (std::size_t i = 0; i < size; i += 4096) {
        ASSERT_EQ(p[i], static_cast<unsigned char>(i >> 12)) << i;
    }
    platform::vmem::release(p, size);
}

TEST(Vmem, FakeBackendCanRefuse) {
    static const platform::vmem::backend refusing{[](std::size_t) -> void* { return nullptr; },
                                                  [](void*, std::size_t) {}};
    const platform::vmem::backend* previous = platform::vmem::set_backend(&refusing);
    EXPECT_EQ(platform::vmem::alloc(4096), nullptr);
    platform::vmem::set_backend(previous);
    void* p = platform::vmem::alloc(4096);
    EXPECT_NE(p, nullptr);
    platform::vmem::release(p, 4096);
}

TEST(Clock, MovesForward) {
    const auto a = platform::clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto b = platform::clock::now();
    EXPECT_GT(b, a);
    EXPECT_EQ(platform::clock::frequency(), 1'000'000'000u);
}

TEST(Clock, ProcessTimeCountsWorkNotSleep) {
    const auto start = platform::clock::process_cpu_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto slept = platform::clock::process_cpu_ns();
    // Work until the process has used 20 ms more (bounded by the wall clock).
    const auto deadline = platform::clock::now() + 5'000'000'000u;
    volatile std::uint64_t sink = 0;
    while (platform::clock::process_cpu_ns() < slept + 20'000'000u &&
           platform::clock::now() < deadline) {
        for (int i = 0; i < 10000; ++i) {
            sink = sink + static_cast<std::uint64_t>(i);
        }
    }
    const auto worked = platform::clock::process_cpu_ns();
    EXPECT_GT(start, 0u);
    EXPECT_LT(slept - start, 25'000'000u);  // a sleep of 50 ms costs next to nothing
    EXPECT_GE(worked - slept, 20'000'000u);
}

TEST(Threads, IdsDifferPerThreadAndProcessorsAreCounted) {
    const auto main_id = platform::threads::current_id();
    std::uint64_t other_id = 0;
    std::thread t([&] { other_id = platform::threads::current_id(); });
    t.join();
    EXPECT_NE(main_id, 0u);
    EXPECT_NE(other_id, main_id);
    EXPECT_GE(platform::threads::processor_count(), 1u);
    EXPECT_NE(platform::threads::affinity_mask(), 0u);
}

TEST(DebugOutput, SinkCapturesText) {
    std::string captured;
    auto sink = [](const char* text, void* user) { *static_cast<std::string*>(user) += text; };
    platform::debug_output::set_sink(sink, &captured);
    platform::debug_output::write("hello ");
    platform::debug_output::write("world\n");
    platform::debug_output::write(nullptr);
    platform::debug_output::set_sink(nullptr, nullptr);
    EXPECT_EQ(captured, "hello world\n");
}

}  // namespace
