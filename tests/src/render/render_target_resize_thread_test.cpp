#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/core/system.h"
#include "src/render/render_target_resize.h"
#include "src/render/render_target_service.h"

namespace {

using namespace render;

class ResizeThread : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(vmk::system_init(nullptr), 0); }
    void TearDown() override { vmk::system_shutdown(); }
};

// No render core runs here: the thread must end on its own event alone.
TEST_F(ResizeThread, StopsPromptlyWithoutTheRenderThread) {
    resize_thread t;
    EXPECT_FALSE(t.stop(100));  // never started
    ASSERT_TRUE(t.start(nullptr));
    EXPECT_TRUE(t.start(nullptr));  // one thread only
    EXPECT_TRUE(t.running());
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.stop(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_FALSE(t.running());
    EXPECT_FALSE(t.stop(100));
}

// Without the graphics layer every target is a record without textures.
// The thread builds the sets asked of it, each with its own layout table,
// and releases them when it ends.
TEST_F(ResizeThread, BuildsTargetSetsThenReleasesThemAtTheEnd) {
    CRenderTargetManager pool(pool_sizes{});
    target_sets sets;
    resize_thread t;
    ASSERT_TRUE(t.start(&sets));
    const float scales[3] = {0.5f, 1.0f, 0.75f};
    for (u32 want = 1; want <= 3; ++want) {
        resize_request r;
        r.window_width = 1280;
        r.window_height = 720;
        r.render_scale = scales[want - 1];
        const u32 set = want == 2 ? 2 : 1;
        t.request_rebuild(make_set_request(pool, set, r));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (t.builds() < want && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(t.builds(), want);
        EXPECT_TRUE(sets.ready(set));
        ASSERT_NE(sets.layout(set), nullptr);
        EXPECT_EQ((*sets.layout(set))[33].width, static_cast<s16>(1280 * r.render_scale));
        EXPECT_EQ((*sets.layout(set))[35].width, 1280);  // display-sized
    }
    EXPECT_EQ((*sets.layout(1))[33].height, 540);                    // the later build of set 1
    t.request_rebuild(make_set_request(pool, 3, resize_request{}));  // no such set: dropped
    EXPECT_TRUE(t.stop(2000));
    EXPECT_EQ(t.builds(), 3u);
    EXPECT_FALSE(sets.ready(1));
    EXPECT_FALSE(sets.ready(2));
    EXPECT_EQ(sets.layout(1), nullptr);
}

// Start-up without a window or device: the pool is built for 800 x 600 at the
// source's scale, the thread runs, and a line reports the pool.
TEST_F(ResizeThread, StartUpReportsThePoolAndTeardownEnds) {
    const auto kept = set_render_scale_source([] { return 0.5f; });
    service& p = render_targets_provider();
    p.create_render_target_manager();
    ASSERT_TRUE(p.render_targets_exist());
    float w = 0, h = 0;
    ASSERT_TRUE(p.target_size(k_scene_target, &w, &h));
    EXPECT_EQ(w, 400.0f);
    EXPECT_EQ(h, 300.0f);
    EXPECT_EQ(p.target_texture(33), -1);  // no texture layer here
    EXPECT_FALSE(p.target_size(107, &w, &h));
    const std::string report = render_target_report();
    EXPECT_EQ(report.rfind("render targets: pool of 135 slots, 49 created", 0), 0u) << report;
    EXPECT_NE(report.find("at 400 x 300 for 800 x 600"), std::string::npos) << report;
    p.stop_resize_thread();
    p.destroy_render_target_manager();
    EXPECT_FALSE(p.render_targets_exist());
    set_render_scale_source(kept);
}

}  // namespace
