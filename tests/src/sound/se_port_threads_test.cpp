#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/sound/se_port.h"
#include "tests/src/sound/se_port_support.h"

namespace {

using namespace sndtest;

// Plays, parameter changes and stops from other threads while the frame's
// thread steps the port: the port's lock keeps the records and counters whole.
TEST(SePortThreads, OperationsFromAnyThread) {
    fake_world world;
    run_table table(port_table());
    g_world = &world;
    {
        snd::audio_port_manager manager(std::make_unique<fake_impl>(), &open_fake);
        manager.load_cue_sheet_group(0);
        ASSERT_NE(cuesheet_load(12, -1), -1);
        manager.update();
        world.file("data/sound/000c.acb", 16, true);
        manager.update();
        snd::audio_port& port = *manager.port();
        std::atomic<bool> stop{false};
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t) {
            callers.emplace_back([&port, t] {
                for (int i = 0; i < 400; ++i) {
                    const vmk::u32 h =
                        port.play(12 << 16 | (t * 8 + i % 8), -1, snd::k_se_no_kind, 0);
                    port.set_volume(h, 0.5f);
                    port.set_position(h, {1.0f, 0.0f, 2.0f, 0.0f});
                    port.pause(h);
                    port.resume(h);
                    port.stop(h, i & 1);
                }
            });
        }
        std::thread frame([&] {
            while (!stop.load()) {
                port.update();
            }
        });
        for (std::thread& c : callers) {
            c.join();
        }
        stop = true;
        frame.join();
        port.update();
        EXPECT_EQ(port.count(), 0);
        EXPECT_EQ(table.file().row_counters[2], 0);
    }
    snd::sheet_files_shutdown();
    g_world = nullptr;
}

}  // namespace
