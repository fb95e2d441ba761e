// Probes from several threads at once: each thread works in contact lists of
// its own, so every thread gets the answer one thread alone gets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/camera/camera_probe.h"
#include "tests/src/util/collision_worlds.h"

namespace camera {
namespace {

class CameraProbeThreads : public util_test::CollisionWorlds {};

TEST_F(CameraProbeThreads, ConcurrentProbesAgreeWithASingleThread) {
    // A closed corridor with a corner to push out of.
    wall(0, 2, -20, 2, 20, -10, 10, 32);
    wall(0, -2, 20, -2, -20, -10, 10, 32);
    wall(0, -2, 2.5f, 2, 2.5f, -10, 10, 32);
    wall(0, 2, -2.5f, -2, -2.5f, -10, 10, 32);
    build();
    const vec4 sphere{1.7f, 0, 2.2f, 0.575f};
    const vec4 pushed = push_out_sphere(sphere, 32);
    sweep_result swept;
    sweep_segment({-1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 3, 0}, 32, &swept);
    ASSERT_EQ(swept.hit, 1);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (!(push_out_sphere(sphere, 32) == pushed)) {
                    ++mismatches;
                }
                sweep_result r;
                sweep_segment({-1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 3, 0}, 32, &r);
                if (r.hit != 1 || !(r.fraction == swept.fraction)) {
                    ++mismatches;
                }
                if (!is_enclosed({0, 0, 0, 1})) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace camera
