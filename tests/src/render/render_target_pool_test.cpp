#include "src/render/render_target_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/gs/gs_depth_target.h"
#include "engine/gs/gs_texture.h"
#include "src/render/render_target_resize.h"
#include "tests/src/render/render_target_fixture.h"

namespace {

using namespace render;
using render_test::RenderTargetPool;
using vmk::s32;

TEST(RenderTargetLayout, SizesFollowTheScreenSizes) {
    pool_sizes s;
    s.render_width = 1280;
    s.render_height = 720;
    s.display_width = 1920;
    s.display_height = 1080;
    s.shadow_width = 1024;
    s.shadow_height = 512;
    layout_table t;
    fill_layout(t, s);
    struct row {
        u32 id;
        int width, height;
    };
    const row rows[] = {
        {0, 1280, 720},   {5, 1280, 3600}, {8, 256, 180 + 768}, {29, 320, 180},
        {35, 1920, 1080}, {50, 640, 360},  {56, 10, 5},         {57, 1, 1},
        {81, 1024, 512},  {94, 1024, 512}, {103, 1920, 1080},   {113, 160, 90},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(t[r.id].width, r.width);
        EXPECT_EQ(t[r.id].height, r.height);
    }
    EXPECT_EQ(t[33].colour_from, 10);
    EXPECT_EQ(t[33].depth_from, 2);
    EXPECT_EQ(t[91].colour_format, k_format_a8);
    EXPECT_EQ(t[0].colour_format, 0u);
    EXPECT_EQ(t[5].depth_format, k_no_depth);

    // Tiny screens still give every row at least one texel.
    s.render_width = 100;
    s.render_height = 60;
    fill_layout_sizes(t, s);
    EXPECT_EQ(t[56].width, 1);
    EXPECT_EQ(t[56].height, 1);
}

TEST_F(RenderTargetPool, StartUpCreatesTheFrameSlotsAndTheScenePairSharesOneDepth) {
    CRenderTargetManager pool(small());
    for (u32 id = 0; id < k_pool_slots; ++id) {
        const bool expected = (id >= 2 && id <= 4) || (id >= 33 && id <= 78);
        EXPECT_EQ(pool.exists(id), expected) << id;
    }
    ASSERT_GE(pool.texture(33), 0);
    ASSERT_GE(pool.texture(34), 0);
    EXPECT_NE(pool.texture(33), pool.texture(34));
    EXPECT_EQ(vmk::gs_texture_width(pool.texture(33)), 320u);
    EXPECT_EQ(vmk::gs_texture_height(pool.texture(33)), 180u);
    ASSERT_GE(pool.depth_texture(2), 0);
    EXPECT_EQ(pool.depth_texture(33), pool.depth_texture(2));
    EXPECT_EQ(pool.target(34)->depth_surface, pool.target(2)->depth_surface);
    // A depth-only slot has no colour; a colour-only slot no depth.
    EXPECT_EQ(pool.texture(2), -1);
    EXPECT_EQ(pool.depth_texture(35), -1);
    EXPECT_GT(pool.owned_bytes(), 0u);
}

TEST_F(RenderTargetPool, ViewsOfTheTallTargetShareItsTexture) {
    CRenderTargetManager pool(small());
    ASSERT_TRUE(pool.create(5));
    const s32 tall = pool.texture(5);
    ASSERT_GE(tall, 0);
    EXPECT_EQ(vmk::gs_texture_height(tall), 5u * 180u);
    for (u32 id = 10; id <= 14; ++id) {
        ASSERT_TRUE(pool.create(id));
        EXPECT_EQ(pool.texture(id), tall) << id;
        EXPECT_EQ(pool.target(id)->band_y, (id - 10) * 180u) << id;
        EXPECT_EQ(pool.height(id), 180.0f);
    }
    for (u32 id = 10; id <= 14; ++id) {
        pool.release(id);
    }
    EXPECT_TRUE(pool.exists(5));
    EXPECT_NE(vmk::gs_texture_is_valid(tall), 0u);
    EXPECT_EQ(vmk::gs_texture_width(tall), 320u);

    // Without its owner a view makes a texture of its own.
    pool.release(5);
    ASSERT_TRUE(pool.create(10));
    EXPECT_GE(pool.texture(10), 0);
    EXPECT_EQ(pool.target(10)->band_y, 0u);
}

TEST_F(RenderTargetPool, ScenePairSwapsAndSpecialIds) {
    CRenderTargetManager pool(small());
    CRenderTarget* const a = pool.target(33);
    CRenderTarget* const b = pool.target(34);
    EXPECT_EQ(pool.target(k_scene_target), a);
    EXPECT_EQ(pool.target(k_scene_other), b);
    pool.begin_frame(true);
    EXPECT_EQ(pool.target(k_scene_target), b);
    EXPECT_EQ(pool.target(k_scene_other), a);
    pool.begin_frame(false);
    EXPECT_EQ(pool.target(k_scene_target), b);
    pool.begin_frame(true);
    EXPECT_EQ(pool.target(k_scene_target), a);

    EXPECT_TRUE(pool.exists(k_back_buffer));
    EXPECT_EQ(pool.texture(k_back_buffer), -1);
    EXPECT_EQ(pool.target(k_back_buffer), nullptr);
    for (u32 id : {139u, 0xFFFFu, ~0u}) {
        EXPECT_FALSE(pool.exists(id));
        EXPECT_FALSE(pool.create(id));
        EXPECT_EQ(pool.texture(id), -1);
        EXPECT_EQ(pool.width(id), pool.screen_width());
        pool.release(id);
    }
}

TEST_F(RenderTargetPool, ResizeRebuildsTheScreenSlotsAtLeast800By600) {
    CRenderTargetManager pool(small());
    ASSERT_TRUE(pool.create(5));
    ASSERT_TRUE(pool.create(108));
    CRenderTarget* const fixed = pool.target(58);
    ASSERT_FALSE(pool.exists(107));
    set_targets_rebuilt(false);

    resize_request request;
    request.window_width = 640;
    request.window_height = 480;
    const resize_result r = resize_render_targets(pool, request);
    EXPECT_TRUE(targets_rebuilt());
    EXPECT_EQ(r.screen.render_width, 800.0f);
    EXPECT_EQ(r.screen.render_height, 600.0f);
    for (u32 id : {33u, 34u, 36u, 40u, 108u}) {
        ASSERT_TRUE(pool.exists(id)) << id;
        EXPECT_EQ(vmk::gs_texture_width(pool.texture(id)), 800u) << id;
        EXPECT_EQ(vmk::gs_texture_height(pool.texture(id)), 600u) << id;
    }
    EXPECT_EQ(pool.width(56), 6.0f);
    EXPECT_FALSE(pool.exists(107));  // never created: stays absent
    EXPECT_FALSE(pool.exists(5));    // left to its user
    EXPECT_EQ(pool.target(58), fixed);
    EXPECT_EQ(pool.depth_texture(33), pool.depth_texture(2));
    EXPECT_EQ(pool.screen_width(), 800.0f);
    EXPECT_EQ(pool.screen_height(), 600.0f);
    EXPECT_TRUE(log.empty()) << log;
}

// A dynamic-resolution switch: the set built ahead (its own table, the
// screen-sized targets the resize keeps) goes into the pool as it is; a set
// built for other sizes, or none, is rebuilt at the switch.
TEST_F(RenderTargetPool, SwitchInstallsTheSetBuiltAheadOrRebuildsWhenItDoesNotFit) {
    CRenderTargetManager pool(small());
    ASSERT_TRUE(pool.create(108));  // present: kept over the switch
    ASSERT_TRUE(pool.create(5));    // on demand: left empty
    CRenderTarget* const fixed = pool.target(58);
    target_sets sets;
    resize_request r;
    r.window_width = 1280;
    r.window_height = 720;
    r.render_scale = 0.5f;
    ASSERT_TRUE(sets.prepare(make_set_request(pool, 2, r)));
    EXPECT_EQ(pool.width(33), 320.0f);  // the pool is untouched by the build
    ASSERT_NE(sets.layout(2), nullptr);
    EXPECT_EQ((*sets.layout(2))[33].width, 640);
    EXPECT_EQ((*sets.layout(2))[35].width, 1280);
    const CRenderTarget* built[3] = {sets.target(2, 33), sets.target(2, 108), sets.target(2, 2)};
    ASSERT_NE(built[0], nullptr);
    ASSERT_NE(built[1], nullptr);
    EXPECT_EQ(sets.target(2, 107), nullptr);  // never created in the pool
    EXPECT_EQ(sets.target(2, 5), nullptr);

    set_targets_rebuilt(false);
    created_flags had;
    release_screen_targets(pool, had);
    bool prepared = false;
    const resize_result out = sets.install(2, pool, r, had, &prepared);
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(targets_rebuilt());
    EXPECT_EQ(pool.target(33), built[0]);
    EXPECT_EQ(pool.target(108), built[1]);
    EXPECT_EQ(pool.target(2), built[2]);
    for (u32 id : {33u, 34u, 36u, 40u, 108u}) {
        EXPECT_EQ(vmk::gs_texture_width(pool.texture(id)), 640u) << id;
        EXPECT_EQ(vmk::gs_texture_height(pool.texture(id)), 360u) << id;
    }
    EXPECT_EQ(pool.depth_texture(33), pool.depth_texture(2));
    EXPECT_EQ(pool.width(56), 5.0f);
    EXPECT_FALSE(pool.exists(5));
    EXPECT_FALSE(pool.exists(107));
    EXPECT_EQ(pool.target(58), fixed);
    EXPECT_EQ(pool.screen_width(), 1280.0f);
    EXPECT_EQ(out.screen.render_width, 640.0f);
    EXPECT_EQ(out.bars.top_bar, 0.0f);
    EXPECT_FALSE(sets.ready(2));  // emptied by the install
    EXPECT_TRUE(log.empty()) << log;

    // Built for half scale, switched to three quarters: rebuilt, one line.
    ASSERT_TRUE(sets.prepare(make_set_request(pool, 1, r)));
    resize_request other = r;
    other.render_scale = 0.75f;
    release_screen_targets(pool, had);
    sets.install(1, pool, other, had, &prepared);
    EXPECT_FALSE(prepared);
    EXPECT_EQ(vmk::gs_texture_width(pool.texture(33)), 960u);
    EXPECT_EQ(vmk::gs_texture_width(pool.texture(108)), 960u);
    EXPECT_FALSE(sets.ready(1));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("target set 1 was built for other sizes"), std::string::npos) << log;

    // A set never built, and a set number that does not exist: rebuilt
    // quietly; preparing a bad number is refused with one line.
    log.clear();
    for (u32 set : {2u, 0u, 7u}) {
        release_screen_targets(pool, had);
        sets.install(set, pool, r, had, &prepared);
        EXPECT_FALSE(prepared) << set;
        EXPECT_EQ(vmk::gs_texture_width(pool.texture(34)), 640u) << set;
    }
    EXPECT_TRUE(log.empty()) << log;
    EXPECT_FALSE(sets.prepare(make_set_request(pool, 3, r)));
    EXPECT_NE(log.find("target set 3 refused"), std::string::npos) << log;
}

TEST_F(RenderTargetPool, OversizedScaleIsClampedToTheDeviceAndLogged) {
    CRenderTargetManager pool(small());
    resize_request request;
    request.window_width = 800;
    request.window_height = 600;
    request.render_scale = 50.0f;
    request.device_limit = 2048;
    const resize_result r = resize_render_targets(pool, request);
    EXPECT_LT(r.render_scale, 50.0f);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("render scale 50"), std::string::npos) << log;
    // The screen-sized rows fit the device, the tallest (W x 5H) included.
    ASSERT_TRUE(pool.create(5));
    for (u32 id : {0u, 5u, 8u, 33u, 35u, 128u}) {
        EXPECT_LE(pool.layout()[id].width, 2048) << id;
        EXPECT_LE(pool.layout()[id].height, 2048) << id;
    }
    EXPECT_GT(pool.layout()[5].height, 1800);  // lowered no further than needed
    EXPECT_GE(pool.texture(5), 0);
    EXPECT_GE(pool.texture(33), 0);
}

}  // namespace
