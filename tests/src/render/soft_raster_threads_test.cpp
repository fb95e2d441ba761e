#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/parallel_for.h"
#include "engine/core/system.h"
#include "src/core/phase.h"
#include "src/render/soft_raster.h"
#include "tests/src/core/phase_fixture.h"
#include "tests/src/render/cull_fixture.h"

namespace {

using culltest::mat4;
using vmk::s32;
using vmk::u32;

// Many overlapping quads at many depths, some crossing the near plane.
std::vector<occluder_quad> scene() {
    std::mt19937 g(77);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<occluder_quad> quads;
    for (int i = 0; i < 600; ++i) {
        const float z = -0.05f - 60.0f * (u(g) + 1.0f);
        const float x = u(g) * -z * 0.8f;
        const float y = u(g) * -z * 0.45f;
        const float s = (0.05f + 0.3f * std::fabs(u(g))) * -z;
        occluder_quad q = culltest::quad(x, y, x + s, y + s * 0.7f, z);
        // Tilt some so that depths vary across them.
        q.world1.z += u(g) * 2.0f;
        q.world2.z += u(g) * 2.0f;
        q.mask = 0xF;
        quads.push_back(q);
    }
    return quads;
}

// The merged buffer after rasterizing `quads` on `threads` threads of our
// own, each job on its own thread.
std::vector<float> raster(const std::vector<occluder_quad>& quads, u32 threads, bool pool) {
    culltest::aligned_block work(8 * csoftware_occlusion::k_buffer_bytes);
    csoftware_occlusion s;
    EXPECT_TRUE(s.initialize(threads, work.data, work.bytes));
    std::vector<s32> selected(quads.size());
    for (u32 i = 0; i < selected.size(); ++i) {
        selected[i] = static_cast<s32>(i);
    }
    s.submit_occluders(quads.data(), selected.data(), static_cast<u32>(selected.size()), 0.1f,
                       mat4::identity(), culltest::projection());
    if (pool) {
        s.run_jobs();
    } else {
        std::vector<std::thread> t;
        for (u32 i = 0; i < threads; ++i) {
            t.emplace_back([&s, i] { s.job_rasterize(i); });
        }
        for (auto& x : t) {
            x.join();
        }
        t.clear();
        for (u32 i = 0; i < threads; ++i) {
            t.emplace_back([&s, i] { s.job_merge(i); });
        }
        for (auto& x : t) {
            x.join();
        }
    }
    EXPECT_TRUE(s.merged());
    return {s.depths(), s.depths() + csoftware_occlusion::k_width * csoftware_occlusion::k_height};
}

TEST(SoftRasterThreads, OneAndFourThreadsGiveTheSameBufferBytes) {
    const std::vector<occluder_quad> quads = scene();
    const std::vector<float> one = raster(quads, 1, false);
    float most = 0;
    for (float v : one) {
        most = std::fmax(most, v);
    }
    ASSERT_GT(most, 0.0f);
    for (u32 threads : {2u, 3u, 4u, 8u}) {
        const std::vector<float> many = raster(quads, threads, false);
        EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0) << threads;
    }
    // The same on the engine's parallel-for pool.
    ASSERT_GE(vmk::system_init(nullptr), 0);
    vmk::mt_task_start(4);
    const std::vector<float> pooled = raster(quads, 4, true);
    vmk::mt_task_stop();
    vmk::system_shutdown();
    EXPECT_EQ(std::memcmp(one.data(), pooled.data(), one.size() * sizeof(float)), 0);
}

class SoftRasterPhase : public phasetest::PhaseTest {};

TEST_F(SoftRasterPhase, TheCullingPhaseRasterizesAndMergesAlsoWhileJobsAreSuspended) {
    const std::vector<occluder_quad> quads = scene();
    const std::vector<float> want = raster(quads, 1, false);
    culltest::aligned_block work(4 * csoftware_occlusion::k_buffer_bytes);
    csoftware_occlusion s;
    ASSERT_TRUE(s.initialize(4, work.data, work.bytes));
    ASSERT_TRUE(s.register_phase_jobs());
    EXPECT_FALSE(s.register_phase_jobs()) << "registered once";
    std::vector<s32> selected(quads.size());
    for (u32 i = 0; i < selected.size(); ++i) {
        selected[i] = static_cast<s32>(i);
    }
    // Bit 0x4000: ordinary standing jobs are suspended, these keep running.
    for (u32 mask : {0u, 0x4000u}) {
        phasetest::g_state_mask = mask;
        s.submit_occluders(quads.data(), selected.data(), static_cast<u32>(selected.size()), 0.1f,
                           mat4::identity(), culltest::projection());
        core::phase_reset();
        core::phase_run(core::k_phase_system_culling_setup);
        ASSERT_TRUE(s.merged()) << mask;
        EXPECT_EQ(std::memcmp(s.depths(), want.data(), want.size() * sizeof(float)), 0) << mask;
    }
    const core::phase_stats* stats = core::phase_statistics(core::k_phase_system_culling_setup);
    ASSERT_NE(stats, nullptr);
    u32 rasterize = 0, merge = 0;
    for (u32 i = 0; i < stats->total; ++i) {
        const core::job_name_record& r = stats->names[i];
        if (r.job != nullptr && std::strcmp(r.job, "job_rasterize") == 0) {
            ++rasterize;
            EXPECT_STREQ(r.owner, "csoftware_occlusion::initialize");
        } else if (r.job != nullptr && std::strcmp(r.job, "job_merge") == 0) {
            ++merge;
        }
    }
    EXPECT_EQ(rasterize, 4u);
    EXPECT_EQ(merge, 4u);
    s.shutdown();
    EXPECT_EQ(core::phase_standing_in_use(), 0u);
}

}  // namespace
