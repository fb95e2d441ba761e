#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "src/sound/stream_port.h"
#include "tests/src/sound/stream_test_support.h"

namespace {

// Game threads play, start, query and stop streams while the main thread
// runs the per-frame update: the port's lock keeps every slot consistent.
TEST(StreamPortThreads, OperationsFromManyThreadsStayConsistent) {
    auto owned = std::make_unique<strmtest::fake_source>();
    owned->free = {64, 64, 64};
    owned->ready_at_once = true;
    snd::stream_port port(std::move(owned));
    std::atomic<bool> done{false};
    std::atomic<int> played{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string name = "t" + std::to_string(t) + ".adx";
            for (int i = 0; i < 300; ++i) {
                vmk::s32 h = port.play(name.c_str(), i, 0);
                if (h == -1) {
                    continue;
                }
                port.fade_in(h, 1.0f, 2);
                if (port.is_valid(h)) {
                    ++played;
                }
                port.hold(h, true, 0);
                port.hold(h, false, 0);
                port.fade_out(h, i % 2 == 0 ? 0 : 2);
            }
        });
    }
    std::thread frames([&] {
        while (!done.load()) {
            port.update();
            port.pause_all();
            port.resume_all();
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    done = true;
    frames.join();
    for (int i = 0; i < 20; ++i) {
        port.update();
    }
    EXPECT_GT(played.load(), 0);
    EXPECT_EQ(port.active_count(), 0);
    EXPECT_EQ(port.free_order().size(), std::size_t(snd::k_stream_slots));
}

}  // namespace
