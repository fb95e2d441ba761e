// The steps the scene renderer's provider takes before a pass's sort and
// after its walk, read back as the binds, clears and draws they record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_pass_state.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_state_words.h"
#include "src/render/pass_walk.h"
#include "src/render/render_service.h"
#include "src/render/render_target_pool.h"
#include "src/render/render_target_service.h"
#include "tests/src/render/render_target_fixture.h"

namespace {

using namespace render;
using render_test::RenderTargetDraw;
using Strings = std::vector<std::string>;

class PassSteps : public RenderTargetDraw {
protected:
    void SetUp() override {
        RenderTargetDraw::SetUp();
        scene.create_render_target_manager();
        pool = render_targets();
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        scene.pass_transition(false, 0.0f);
        vmk::gs_set_mirrored_culling(false);
        set_pass_settings_source(nullptr);
        scene.destroy_render_target_manager();
        RenderTargetDraw::TearDown();
    }
    std::string bind(u32 id) { return bind_line({pool->texture(id)}); }
    // "draw 3 20" with the covering triangle of a w x h target whose
    // picture is moved down by `dy`.
    static std::string cover(float w, float h, float dy = 0.0f) {
        char line[160];
        std::snprintf(line, sizeof line, "draw 3 20 (0 %g 0 0) (0 %g 0 2) (%g %g 2 0)", dy,
                      2.0f * h + dy, 2.0f * w, dy);
        return line;
    }

    service& scene = render_targets_provider();
    CRenderTargetManager* pool = nullptr;
};

// Each pass's steps around its walk, with the scene target bound as the
// walk leaves it; passes without steps record nothing.
TEST_F(PassSteps, EachPassTakesItsStepsBeforeAndAfterItsWalk) {
    ASSERT_TRUE(pool->create(129));
    pool->scene_copy_request[0] = 1;  // pass 21 asks for the scene copy, 22 does not
    const float cw = pool->width(k_scene_copy_target), ch = pool->height(k_scene_copy_target);
    const float ow = pool->width(k_display_target), oh = pool->height(k_display_target);
    struct row {
        s32 pass;
        Strings before, after;
        bool mirrored_in_walk;
    } const rows[] = {
        {4, {}, {bind(129), "clear 2 00000000", bind(137)}, false},
        {5, {}, {}, false},
        {7, {}, {}, false},
        {8, {bind(35), bind(137)}, {}, false},
        {9, {}, {}, true},  // binds the scene, bound already
        {10, {}, {}, true},
        {15, {bind(35), bind(137)}, {}, false},
        {21, {bind(58), cover(cw, ch), bind(137)}, {}, false},
        {22, {}, {}, false},
        {24, {}, {bind(35), cover(ow, oh), bind(137)}, false},
    };
    for (const row& r : rows) {
        pool->bind_scene();
        const vmk::u8* from = mark();
        scene.pass_before(r.pass);
        EXPECT_EQ(calls_since(from), r.before) << "before " << r.pass;
        EXPECT_EQ(vmk::gs_mirrored_culling(), r.mirrored_in_walk) << r.pass;
        from = mark();
        scene.pass_after(r.pass);
        EXPECT_EQ(calls_since(from), r.after) << "after " << r.pass;
        EXPECT_FALSE(vmk::gs_mirrored_culling()) << r.pass;
        EXPECT_EQ(pool->bound_id(0), k_scene_target) << r.pass;
        if (r.pass == 9) {
            // The reflection is sampled on stage 0, linearly filtered.
            const s32 reflection = pool->texture(43);
            EXPECT_EQ(main().pixel_textures[0][0], static_cast<vmk::u16>(reflection));
            EXPECT_EQ(main().sampler_words[0], vmk::gs_texture_sampler_word(reflection));
        }
    }
}

// After the last pass the frame's 2D sprite batch is drawn; it keeps its
// entries until the next frame empties it.
TEST_F(PassSteps, TheSpriteBatchIsDrawnAfterTheLastPass) {
    const vmk::u8* from = mark();
    scene.pass_after(25);
    EXPECT_TRUE(calls_since(from).empty()) << "no batch, nothing drawn";
    ASSERT_TRUE(vmk::gs_sprite_batch_create(16));
    vmk::gs_sprite sprite;
    sprite.width = sprite.height = 8.0f;
    vmk::gs_sprite_batch_draw(0, sprite, vmk::gs_sprite_at(4.0f, 4.0f, 0xFFFFFFFFu), 0, 0);
    for (int frame = 0; frame < 2; ++frame) {
        from = mark();
        scene.pass_after(25);
        const Strings calls = calls_since(from);
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& c) { return c.rfind("draw", 0) == 0; }),
                  1)
            << frame;
    }
    vmk::gs_sprite_batch_reset();
    from = mark();
    scene.pass_after(25);
    EXPECT_TRUE(calls_since(from).empty()) << "emptied";
    vmk::gs_sprite_batch_destroy();
}

// The final composite: the upscale of 37, the transition's shifted copy, or
// nothing more when sharpening below full render scale wrote the output.
TEST_F(PassSteps, TheCompositeFollowsTheTransitionAndTheSharpening) {
    static pass_settings settings;
    set_pass_settings_source([](pass_settings& s) { s = settings; });
    const float ow = pool->width(k_display_target), oh = pool->height(k_display_target);
    struct row {
        const char* what;
        bool sharpening;
        float scale;
        bool active;
        float offset;
        Strings calls;
    } const rows[] = {
        {"plain", false, 1.0f, false, 0.0f, {bind(35), cover(ow, oh), bind(137)}},
        {"sharpened at full scale", true, 1.0f, false, 0.0f, {bind(35), cover(ow, oh), bind(137)}},
        {"sharpened below full scale", true, 0.5f, true, -0.125f, {bind(35), bind(137)}},
        {"transition without offset",
         false,
         1.0f,
         true,
         0.0f,
         {bind(35), cover(ow, oh), bind(137)}},
        {"transition",
         false,
         1.0f,
         true,
         -0.125f,
         {bind(35), cover(ow, oh, ow * -0.125f), bind(137)}},
    };
    for (const row& r : rows) {
        settings.sharpening = r.sharpening;
        settings.render_scale = r.scale;
        scene.pass_transition(r.active, r.offset);
        pool->bind_scene();
        const vmk::u8* from = mark();
        scene.pass_after(24);
        EXPECT_EQ(calls_since(from), r.calls) << r.what;
        EXPECT_EQ(pool->bound_id(0), k_scene_target) << r.what;
    }
}

// The scene-copy requests last one frame: the per-frame clear drops them.
TEST_F(PassSteps, SceneCopyRequestsAreClearedEachFrame) {
    pool->scene_copy_request[0] = 1;
    pool->scene_copy_request[1] = 1;
    scene.clear_pass_counters();
    EXPECT_EQ(pool->scene_copy_request[0], 0u);
    EXPECT_EQ(pool->scene_copy_request[1], 0u);
    pool->bind_scene();
    const vmk::u8* from = mark();
    scene.pass_before(21);
    scene.pass_before(22);
    EXPECT_TRUE(calls_since(from).empty());
}

}  // namespace

// The blurred still picture: the scene into 58, blurred across into 60 and
// down into 62 by the blur program with one source texel between taps and
// the weights in registers 17-18, then drawn back over the scene. (Without
// a device here the program word is 0; the OpenGL test draws with it.)
TEST_F(PassSteps, TheStillPictureIsBlurredAcrossThenDownAndDrawnBack) {
    const float weights[6] = {0.5f, 0.2f, 0.04f, 0.01f, 0.002f, 0.001f};
    pool->bind_scene();
    const vmk::u8* from = mark();
    scene.still_downsample(k_scene_target, 58);
    const Strings down = calls_since(from);
    ASSERT_EQ(down.size(), 3u);
    EXPECT_EQ(down[0], bind(58));
    EXPECT_EQ(down[1], cover(pool->width(58), pool->height(58)));
    struct pass {
        s32 from, to;
        bool horizontal;
    } const passes[] = {{58, 60, true}, {60, 62, false}};
    for (const pass& p : passes) {
        from = mark();
        scene.still_blur(p.from, p.to, p.horizontal, weights);
        EXPECT_EQ(calls_since(from),
                  (Strings{bind(p.to), cover(pool->width(p.to), pool->height(p.to)), bind(137)}));
        const float* r = reinterpret_cast<const float*>(main().ps_constants) + 16 * 4;
        const float step_x = p.horizontal ? 1.0f / pool->width(p.from) : 0.0f;
        const float step_y = p.horizontal ? 0.0f : 1.0f / pool->height(p.from);
        EXPECT_EQ(
            (std::vector<float>(r, r + 10)),
            (std::vector<float>{step_x, step_y, 0, 0, 0.5f, 0.2f, 0.04f, 0.01f, 0.002f, 0.001f}));
        EXPECT_EQ(main().pixel_program, static_cast<vmk::u16>(pool->programs().blur_pixel >> 16));
        EXPECT_EQ(main().pixel_textures[0][0], static_cast<vmk::u16>(pool->texture(p.from)));
    }
    from = mark();
    scene.still_upsample(62);
    scene.restore_screen_viewport();
    const Strings back = calls_since(from, true);
    ASSERT_GE(back.size(), 2u);
    EXPECT_NE(std::find(back.begin(), back.end(), cover(pool->width(137), pool->height(137))),
              back.end());
    // The screen's viewport: the graphics layer's whole nominal screen.
    const vmk::gs_view_state& view = vmk::gs_view_of(&main());
    EXPECT_EQ(view.nominal_size.x, 1280.0f);
    EXPECT_EQ(view.nominal_size.y, 720.0f);
    EXPECT_EQ(back.back(), "viewport 0 0 " +
                               std::to_string(static_cast<int>(view.viewport_size.x)) + " " +
                               std::to_string(static_cast<int>(view.viewport_size.y)));
}
