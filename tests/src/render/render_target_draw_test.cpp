#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/packets.h"
#include "platform/gpu/recording.h"
#include "src/camera/camera_service.h"
#include "src/render/render_target_pool.h"
#include "src/render/render_target_resize.h"
#include "src/render/render_target_service.h"
#include "tests/src/render/render_target_fixture.h"

namespace {

using namespace render;
using render_test::RenderTargetDraw;
using render_test::RenderTargetPool;
using vmk::s32;

TEST_F(RenderTargetDraw, BindJoinsTargetsOfTheFirstOnesSizeAndAnswersThePreviousFirst) {
    CRenderTargetManager pool(small());
    ASSERT_TRUE(pool.create(107));
    ASSERT_TRUE(pool.create(108));
    const s32 t36 = pool.texture(36), t37 = pool.texture(37), t40 = pool.texture(40);
    const s32 t58 = pool.texture(58), t107 = pool.texture(107);
    struct step {
        const char* what;
        u32 ids[4];
        bool reset;
        u32 answer;
        std::vector<std::string> calls;
        u32 first;
    };
    const step steps[] = {
        {"one target", {36, k_keep, k_keep, k_keep}, false, k_no_target, {bind_line({t36})}, 36},
        {"three of one size", {36, 37, 40, k_keep}, false, 36, {bind_line({t36, t37, t40})}, 36},
        {"keep all re-applies",
         {k_keep, k_keep, k_keep, k_keep},
         false,
         36,
         {bind_line({t36, t37, t40})},
         36},
        {"a smaller second binds the first alone",
         {107, 58, k_no_target, k_keep},
         true,
         36,
         {bind_line({t107})},
         107},
        {"a missing target keeps the record", {110, k_keep, k_keep, k_keep}, false, 107, {}, 110},
        {"the back buffer",
         {k_back_buffer, k_keep, k_keep, k_keep},
         false,
         110,
         {"back buffer"},
         k_back_buffer},
        {"and back", {107, k_keep, k_keep, k_keep}, false, k_back_buffer, {bind_line({t107})}, 107},
    };
    (void)t58;
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        const vmk::u8* from = mark();
        EXPECT_EQ(pool.bind(s.ids[0], s.ids[1], s.ids[2], s.ids[3], s.reset), s.answer);
        EXPECT_EQ(calls_since(from), s.calls);
        EXPECT_EQ(pool.bound_id(0), s.first);
    }
    EXPECT_EQ(pool.bound_width(), 320.0f);
    // Replayed, the set reaches the device as three colour targets at once.
    pool.bind(36, 37, 40, k_keep, true);
    platform::gpu::recording::clear_trace(immediate);
    vmk::gs_core_frame();
    vmk::gs_core_wait_render(false);
    std::vector<vmk::u64> counts;
    for (const auto& e : platform::gpu::recording::trace(immediate)) {
        if (std::string(e.op) == "OMSetRenderTargets") {
            counts.push_back(e.args[0]);
        }
    }
    EXPECT_NE(std::find(counts.begin(), counts.end(), 3u), counts.end());
    EXPECT_TRUE(platform::gpu::recording::warnings(immediate).empty());
    pool.bind_back_buffer();
    EXPECT_EQ(pool.bound_width(), pool.screen_width());
    EXPECT_EQ(pool.bound_id(0), k_no_target);
}

TEST_F(RenderTargetDraw, TheScenePairSwapsUnderTheSameIdAndViewsBindTheirBand) {
    CRenderTargetManager pool(small());
    const s32 a = pool.texture(33), b = pool.texture(34);
    const vmk::u8* from = mark();
    pool.bind(k_scene_target);
    pool.begin_frame(false);  // no swap: 137 stays slot 33
    pool.bind(k_scene_other);
    pool.begin_frame(true);
    pool.bind(k_scene_target);
    std::vector<std::string> binds;
    for (const std::string& c : calls_since(from)) {
        if (c.rfind("bind ", 0) == 0 && (c == bind_line({a}) || c == bind_line({b}))) {
            binds.push_back(c);
        }
    }
    // 137 (a), frame start binds 137 (a) twice, 138 (b), after the swap 137
    // is b: frame start and the bind after it.
    const std::vector<std::string> expected = {bind_line({a}), bind_line({b}), bind_line({b})};
    ASSERT_GE(binds.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(binds.end() - 3, binds.end()), expected);

    // A view of the tall slot binds the shared texture with the viewport on
    // its band.
    ASSERT_TRUE(pool.create(5));
    ASSERT_TRUE(pool.create(12));
    from = mark();
    pool.bind(12);
    EXPECT_EQ(calls_since(from, true),
              (std::vector<std::string>{bind_line({pool.texture(5)}), "viewport 0 360 320 180"}));
    EXPECT_EQ(pool.bound_height(), 180.0f);
}

TEST_F(RenderTargetDraw, FrameStartClearsTheWorkTargetsThenTheSceneInBlack) {
    CRenderTargetManager pool(small());
    ASSERT_TRUE(pool.create(130));
    const vmk::u8* from = mark();
    pool.begin_frame(true);
    const s32 scene = pool.texture(k_scene_target);
    EXPECT_EQ(scene, pool.texture(34));
    const std::vector<std::string> expected = {
        bind_line({pool.texture(43)}),
        "viewport 0 0 512 256",
        "clear 7 00000000",
        bind_line({pool.texture(44)}),
        "viewport 0 0 512 256",
        "clear 7 00000000",
        bind_line({pool.texture(130)}),
        "viewport 0 0 320 180",
        "clear 7 00000000",
        bind_line({pool.texture(41)}),
        "viewport 0 0 320 180",
        "clear 7 00000000",
        bind_line({scene}),
        "viewport 0 0 320 180",
        "clear 7 ff000000",
        "viewport 0 0 320 180",  // bound again: the same target, placed again
    };
    EXPECT_EQ(calls_since(from, true), expected);
    EXPECT_EQ(pool.bound_id(0), k_scene_target);
}

TEST_F(RenderTargetDraw, CopyDrawsOneCoveringTriangleAndRestoresTheBinding) {
    CRenderTargetManager pool(small());
    pool.bind(36);
    vmk::gs_set_depth_state(1);
    struct row {
        u32 source, destination;
        s32 filter;  // expected filter of the source afterwards
        const char* draw;
    };
    // 58 (512 x 512) into 320 x 180 is a larger source: linear; 59 (256 x
    // 256) into 58 is smaller: point. 16 covers the top 512 rows of slot 7's
    // 512 x 2304 texture, so its uv stops there.
    const row rows[] = {
        {58, 37, 1, "draw 3 20 (0 0 0 0) (0 360 0 2) (640 0 2 0)"},
        {59, 58, 0, "draw 3 20 (0 0 0 0) (0 1024 0 2) (1024 0 2 0)"},
        {16, 37, 1, "draw 3 20 (0 0 0 0) (0 360 0 0.444444) (640 0 2 0)"},
    };
    ASSERT_TRUE(pool.create(7));
    for (const row& r : rows) {
        SCOPED_TRACE(r.source);
        ASSERT_TRUE(pool.create(r.source));
        const s32 tex = pool.texture(r.source);
        vmk::gs_set_texture_filter(tex, r.filter);
        const vmk::u16 expected_word = vmk::gs_texture_sampler_word(tex);
        vmk::gs_set_texture_filter(tex, 1 - r.filter);
        const vmk::u8* from = mark();
        pool.copy(r.source, r.destination, 1, 0.0f);
        const std::vector<std::string> calls = calls_since(from);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0], bind_line({pool.texture(r.destination)}));
        EXPECT_EQ(calls[1], r.draw);
        EXPECT_EQ(calls[2], bind_line({pool.texture(36)}));
        EXPECT_EQ(vmk::gs_texture_sampler_word(tex), expected_word);
        EXPECT_EQ(main().pixel_textures[0][0], static_cast<vmk::u16>(tex));
        EXPECT_EQ(pool.bound_id(0), 36u);
        EXPECT_EQ(vmk::gs_get_depth_state(), 1);
        EXPECT_EQ(main().cull_index, 0u);
    }
    // Missing ends draw nothing.
    const vmk::u8* from = mark();
    pool.copy(107, 37, 1, 0.0f);
    pool.copy(58, 107, 1, 0.0f);
    EXPECT_TRUE(calls_since(from).empty());
}

TEST_F(RenderTargetDraw, RectanglesAndThePresentTriangle) {
    CRenderTargetManager pool(small());
    pool.bind(36);
    const vmk::u8* from = mark();
    pool.draw_rect(10.0f, 20.0f, 30.0f, 40.0f, 0x80FF0000);
    rect_draw r;
    r.width = 320.0f;
    r.height = 180.0f;
    r.y_offset = 5.0f;
    r.textured = true;
    pool.draw_rect_uv(r);
    const std::vector<std::string> expected = {
        "draw 4 24 (10 20 0 0) (10 60 0 1) (40 60 1 1) (40 20 1 0)",
        "draw 3 20 (0 5 0 0) (0 365 0 2) (640 5 2 0)",
    };
    EXPECT_EQ(calls_since(from), expected);
    // The coloured vertices carry the colour.
    const auto* d = reinterpret_cast<const vmk::cpacket_draw_up*>(from);
    while (dynamic_cast<const vmk::cpacket_draw_up*>(d) == nullptr) {
        d = reinterpret_cast<const vmk::cpacket_draw_up*>(reinterpret_cast<const vmk::u8*>(d) +
                                                          d->next);
    }
    vmk::u32 argb = 0;
    std::memcpy(&argb, vmk::g_render_system->arena + d->vertex_offset + 12, 4);
    EXPECT_EQ(argb, 0x80FF0000u);

    // The present fills the picture band: 4:3 at 800 x 600 shows 16:9
    // between bars of 75.
    const letterbox bars = letterbox_for(800.0f, 600.0f);
    EXPECT_EQ(bars.top_bar, 75.0f);
    present_options o;
    o.forced_16_9 = true;
    o.top_bar = bars.top_bar;
    o.picture_bottom = bars.picture_bottom;
    pool.bind_back_buffer();
    from = mark();
    pool.present(k_display_target, o);
    EXPECT_EQ(calls_since(from),
              (std::vector<std::string>{"draw 3 20 (0 75 0 0) (0 975 0 2) (1600 75 2 0)"}));
    EXPECT_EQ(main().pixel_textures[0][0], static_cast<vmk::u16>(pool.texture(35)));
}

// What the display overlay saw when the present called it.
struct overlay_call {
    int calls = 0;
    float band[4] = {};
    s32 scissor[4] = {};
};
overlay_call g_overlay_seen;
CRenderTargetManager* g_overlay_pool = nullptr;

TEST_F(RenderTargetDraw, PresentDrawsTheOverlayOverTheBandThenCutsTheMargins) {
    CRenderTargetManager pool(small());
    g_overlay_pool = &pool;
    g_overlay_seen = {};
    const auto margins = vmk::gs_set_display_margins_source([](vmk::gs_display_margins& m) {
        m.fixed_aspect = true;
        m.x = 40.0f;
        m.y = 0.0f;
        return true;
    });
    const letterbox bars = letterbox_for(800.0f, 600.0f);
    present_options o;
    o.forced_16_9 = true;
    o.top_bar = bars.top_bar;
    o.picture_bottom = bars.picture_bottom;
    o.overlay = [](float x, float y, float w, float h) {
        overlay_call& seen = g_overlay_seen;
        ++seen.calls;
        const float band[4] = {x, y, w, h};
        std::copy(band, band + 4, seen.band);
        const vmk::gs_view_state& v = vmk::gs_view_of(vmk::gs_current_context());
        std::copy(v.scissor, v.scissor + 4, seen.scissor);
        g_overlay_pool->draw_rect(x, y, w, h, 0xFF00FF00);
    };
    pool.bind_back_buffer();
    const vmk::u8* from = mark();
    pool.present(k_display_target, o);
    // The picture, then the overlay's rectangle over the band.
    EXPECT_EQ(calls_since(from),
              (std::vector<std::string>{"draw 3 20 (0 75 0 0) (0 975 0 2) (1600 75 2 0)",
                                        "draw 4 24 (0 75 0 0) (0 525 0 1) (800 525 1 1) "
                                        "(800 75 1 0)"}));
    ASSERT_EQ(g_overlay_seen.calls, 1);
    EXPECT_EQ(std::vector<float>(g_overlay_seen.band, g_overlay_seen.band + 4),
              (std::vector<float>{0.0f, 75.0f, 800.0f, 450.0f}));
    // The overlay draws under the whole-screen scissor; the present leaves
    // the margins cut off.
    EXPECT_EQ(std::vector<s32>(g_overlay_seen.scissor, g_overlay_seen.scissor + 4),
              (std::vector<s32>{0, 0, 800, 600}));
    const vmk::gs_view_state& v = vmk::gs_view_of(&main());
    const s32 tw = static_cast<s32>(std::lround(v.target_size.x));
    const s32 th = static_cast<s32>(std::lround(v.target_size.y));
    EXPECT_EQ(std::vector<s32>(v.scissor, v.scissor + 4), (std::vector<s32>{40, 0, tw - 40, th}));

    // Without an overlay the picture alone, and the scissor stays whole.
    o.overlay = nullptr;
    from = mark();
    pool.present(k_display_target, o);
    EXPECT_EQ(calls_since(from).size(), 1u);
    EXPECT_EQ(std::vector<s32>(v.scissor, v.scissor + 4), (std::vector<s32>{0, 0, 800, 600}));
    EXPECT_EQ(g_overlay_seen.calls, 1);
    vmk::gs_set_display_margins_source(margins);
}

// The scene depth on a stage with the constant that gives back view
// distances (times the depth scale) from stored depths, for perspective and
// orthographic projections with and without reversed depth.
TEST_F(RenderTargetDraw, SceneDepthBindsTheDepthAndTheDistanceConstant) {
    CRenderTargetManager pool(small());
    const s32 depth = pool.depth_texture(k_scene_target);
    ASSERT_GE(depth, 0);
    const float kept_scale = scene_depth_scale();
    set_scene_depth_scale(2.0f);
    set_scene_depth_scale(std::nanf(""));  // refused
    EXPECT_EQ(scene_depth_scale(), 2.0f);
    const auto kept_reversed = main().reversed_depth;
    struct lens {
        bool reversed;
        bool ortho;
    };
    for (const lens l :
         {lens{true, false}, lens{false, false}, lens{true, true}, lens{false, true}}) {
        SCOPED_TRACE(testing::Message() << l.reversed << l.ortho);
        main().reversed_depth = l.reversed ? 1 : 0;
        if (l.ortho) {
            vmk::gs_set_ortho(10.0f, 0.5f, 500.0f, 16.0f / 9.0f);
        } else {
            vmk::gs_set_perspective_radians(0.8f, 0.5f, 500.0f, 16.0f / 9.0f);
        }
        const vmk::mat4 p = vmk::gs_view_of(&main()).projection;
        vmk::gs_set_texture_filter(depth, 0);
        vmk::gs_set_texture_address(depth, 1, 1, 1);
        const vmk::u16 before = vmk::gs_texture_sampler_word(depth);
        pool.bind_scene_depth(3, 20, p);
        EXPECT_EQ(main().pixel_textures[3][0], static_cast<vmk::u16>(depth));
        EXPECT_EQ(main().sampler_words[3], vmk::gs_texture_sampler_word(depth));
        EXPECT_NE(main().sampler_words[3], before);  // linear and clamped now
        float c[4];
        std::memcpy(c, main().ps_constants + 20 * 16, sizeof c);
        for (double z : {-0.7, -3.0, -40.0, -450.0}) {
            const double pz = p.row[2].z, pw = p.row[2].w, tz = p.row[3].z, tw = p.row[3].w;
            const double d = (z * pz + tz) / (z * pw + tw);
            const double got = (d * c[1] - c[0]) / (d * c[3] - c[2]);
            EXPECT_NEAR(got, -2.0 * z, 1e-4 * -z) << z;
        }
    }
    // No scene target, or a register past the context's: nothing bound.
    main().pixel_textures[5][0] = 0;
    pool.bind_scene_depth(5, 256, vmk::mat4::identity());
    EXPECT_EQ(main().pixel_textures[5][0], 0);
    pool.release(33);
    pool.release(34);
    pool.bind_scene_depth(5, 20, vmk::mat4::identity());
    EXPECT_EQ(main().pixel_textures[5][0], 0);
    main().reversed_depth = kept_reversed;
    set_scene_depth_scale(kept_scale);
}

TEST_F(RenderTargetDraw, ChannelCopiesWriteOneChannelThenPutTheWritesBack) {
    CRenderTargetManager pool(small());
    pool.bind(36);
    const vmk::u8 kept = static_cast<vmk::u8>(main().blend_key & 0xFF);
    for (u32 channel = 0; channel < 5; ++channel) {
        SCOPED_TRACE(channel);
        const vmk::u8* from = mark();
        pool.draw_rect_channel(0.0f, 0.0f, 64.0f, 32.0f, 58, channel);
        const vmk::cpacket_draw_up* draw = nullptr;
        for (const vmk::u8* at = from; at < main().write;) {
            const auto* p = reinterpret_cast<const vmk::cpacket*>(at);
            if (const auto* d = dynamic_cast<const vmk::cpacket_draw_up*>(p)) {
                draw = d;
            }
            at += p->next;
        }
        if (channel > 3) {
            EXPECT_EQ(draw, nullptr);
            continue;
        }
        ASSERT_NE(draw, nullptr);
        // Only the asked channel written, blend index 1, stage 0 the source.
        EXPECT_EQ(draw->snapshot().blend_key & 0xFF, (1u << channel) << 4 | 1u);
        EXPECT_EQ(calls_since(from).back(),
                  "draw 4 20 (0 0 0 0) (0 32 0 1) (64 32 1 1) (64 0 1 0)");
        EXPECT_EQ(main().blend_key & 0xF0, kept & 0xF0u);
        EXPECT_EQ(main().pixel_textures[0][0], static_cast<vmk::u16>(pool.texture(58)));
    }
}

TEST(RenderTargetPresent, BrightnessAndContrastGiveGammaAndFactor) {
    struct row {
        s32 brightness, contrast;
        float gamma, factor;
    };
    const row rows[] = {
        {100, 100, 0.93f, 1.0f},    {200, 200, 0.80f, 1.75f},
        {0, 0, 1.2f, 0.25f},        {50, 50, 1.065f, 0.625f},
        {150, 150, 0.865f, 1.375f}, {999, -5, 0.80f, 0.25f},  // out of range: limited to 0..200
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.brightness);
        float gamma = 0.0f, factor = 0.0f;
        present_constants(r.brightness, r.contrast, &gamma, &factor);
        EXPECT_NEAR(gamma, r.gamma, 1e-5);
        EXPECT_NEAR(factor, r.factor, 1e-5);
    }
}

TEST(RenderTargetBlur, WeightsAreNormalisedWithAFloorOnSigma) {
    struct row {
        u32 taps;
        float sigma;
        u32 written;
    };
    const row rows[] = {{6, 2.0f, 6}, {6, 0.1f, 6}, {40, 3.0f, 16}, {1, 1.0f, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.taps);
        float w[16] = {};
        ASSERT_EQ(gaussian_weights(r.taps, r.sigma, w), r.written);
        const double s = std::max(r.sigma, 0.8f);
        double sum = w[0];
        for (u32 i = 1; i < r.written; ++i) {
            sum += 2.0 * w[i];
            // Each weight against the first, computed here in double.
            EXPECT_NEAR(w[i] / w[0], std::exp(-double(i * i) / (2.0 * s * s)), 1e-5);
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }
}

// The graphics system's side of a resize, as the hand-back reaches it.
struct recording_gs final : vmk::gs_service {
    std::vector<std::string> calls;
    void lock_resize() override { calls.emplace_back("lock"); }
    void unlock_resize() override { calls.emplace_back("unlock"); }
    void create_work_buffers() override {
        char line[64];
        std::snprintf(line, sizeof line, "work buffers at %g x %g",
                      vmk::g_render_system->render_size[0], vmk::g_render_system->render_size[1]);
        calls.emplace_back(line);
    }
};

TEST_F(RenderTargetDraw, ResizeHandsTheRenderSizeBackToTheGraphicsSystem) {
    CRenderTargetManager pool(small());
    recording_gs gs;
    vmk::gs_service* const previous = vmk::gs_seam_install(&gs);
    struct row {
        u32 width, height;
        float scale;
        float w, h;
    };
    const row rows[] = {{640, 480, 1.0f, 800, 600}, {1920, 1080, 0.5f, 960, 540}};
    for (const row& r : rows) {
        gs.calls.clear();
        // A bound target that the resize rebuilds is unbound first (the
        // render context must not keep its depth object).
        pool.bind(k_scene_target);
        resize_request q;
        q.window_width = r.width;
        q.window_height = r.height;
        q.render_scale = r.scale;
        resize_render_targets(pool, q);
        char line[64];
        std::snprintf(line, sizeof line, "work buffers at %g x %g", r.w, r.h);
        EXPECT_EQ(gs.calls, (std::vector<std::string>{"lock", "unlock", line}));
        EXPECT_FLOAT_EQ(vmk::g_render_system->render_size[2], 1.0f / r.w);
        EXPECT_FLOAT_EQ(vmk::g_render_system->render_aspect, r.w / r.h);
        EXPECT_EQ(vmk::gs_texture_width(pool.texture(33)), static_cast<vmk::u32>(r.w));
        EXPECT_EQ(pool.bound_id(0), k_no_target);
        EXPECT_EQ(pool.bind(k_scene_target), k_no_target);
        EXPECT_EQ(pool.bound_width(), r.w);
    }
    pool.bind_back_buffer();
    vmk::gs_seam_install(previous);
}

TEST_F(RenderTargetDraw, ProviderPresentsOncePerFrameAndRestoresAfterClears) {
    service& r = render_targets_provider();
    r.create_render_target_manager();
    CRenderTargetManager& pool = *render_targets();
    const s32 output = pool.texture(k_display_target);
    ASSERT_GE(output, 0);

    // The pass runner's bind answers -1 before anything is bound, then the
    // first id; -1 binds nothing.
    EXPECT_EQ(r.bind_first_target(37), -1);
    EXPECT_EQ(r.bind_first_target(-1), 37);
    EXPECT_EQ(r.bind_first_target(36), 37);

    // Clearing the output binds the one bound before again.
    const vmk::u8* from = mark();
    r.clear_target(k_display_target);
    EXPECT_EQ(calls_since(from), (std::vector<std::string>{bind_line({output}), "clear 7 00000000",
                                                           bind_line({pool.texture(36)})}));
    r.bind_target(k_display_target);
    EXPECT_EQ(r.bound_width(), pool.width(k_display_target));
    r.rebind_previous_target();
    EXPECT_EQ(pool.bound_id(0), 36u);

    // The repeat fade's band: one quad of the given corners.
    fade_vertex quad[4] = {
        {500, 0, 0.1f, 0}, {300, 180, 0.2f, 1}, {700, 180, 0.75f, 1}, {700, 0, 0.75f, 0}};
    from = mark();
    r.draw_quad(quad);
    EXPECT_EQ(calls_since(from), (std::vector<std::string>{"draw 4 20 (500 0 0.1 0) (300 180 0.2 "
                                                           "1) (700 180 0.75 1) (700 0 0.75 0)"}));

    // The shell's display overlay is drawn over the presented band.
    g_overlay_seen = {};
    const display_overlay kept_overlay =
        set_display_overlay([](float, float, float, float) { ++g_overlay_seen.calls; });
    r.select_frame_target(k_scene_target);
    from = mark();
    r.end_target_frame();
    set_display_overlay(kept_overlay);
    EXPECT_EQ(g_overlay_seen.calls, 1);
    std::vector<std::string> calls = calls_since(from);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "back buffer");
    EXPECT_EQ(calls[1].rfind("draw 3 20 ", 0), 0u) << calls[1];
    EXPECT_EQ(main().pixel_textures[0][0], static_cast<vmk::u16>(output));
    from = mark();
    r.end_target_frame();  // the frame is presented already
    EXPECT_TRUE(calls_since(from).empty());

    // The scene depth with the current camera's projection, else the
    // thread's own.
    struct lens_camera final : camera::service {
        bool current_projection(float* rows) override {
            const vmk::mat4 p{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.001f, -1}, {0, 0, 0.5f, 0}}};
            std::memcpy(rows, &p, sizeof p);
            return true;
        }
    } cam;
    camera::service* const kept_camera = camera::install_seam(&cam);
    r.bind_scene_depth(4, 30);
    camera::install_seam(kept_camera);
    EXPECT_EQ(main().pixel_textures[4][0], static_cast<vmk::u16>(pool.depth_texture(33)));
    float c[4];
    std::memcpy(c, main().ps_constants + 30 * 16, sizeof c);
    EXPECT_EQ(std::vector<float>(c, c + 4),
              (std::vector<float>{0.5f * scene_depth_scale(), 0.0f, 0.001f, -1.0f}));
    vmk::gs_set_perspective_radians(0.8f, 0.5f, 500.0f, 1.0f);
    r.bind_scene_depth(4, 30);
    std::memcpy(c, main().ps_constants + 30 * 16, sizeof c);
    EXPECT_EQ(c[2], vmk::gs_view_of(&main()).projection.row[2].z);
    r.bind_scene_depth(-1, 30);  // refused: nothing changes
    r.destroy_render_target_manager();
    EXPECT_EQ(render_targets(), nullptr);
}

}  // namespace
