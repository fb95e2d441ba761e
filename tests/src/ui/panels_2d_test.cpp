#include "src/ui/panels_2d.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/gs/gs_pass_state.h"
#include "tests/src/ui/ui_2d_fixture.h"

namespace {

using namespace ui_test;

// x, y, width, height of a queued quad (axis-aligned, anchor 0 pieces).
struct box {
    float x, y, w, h;
};
box box_of(const record& r) {
    return {r.corners[0].x, r.corners[0].y, r.corners[2].x - r.corners[0].x,
            r.corners[2].y - r.corners[0].y};
}
void expect_box(const record& r, const box& want, const std::string& what) {
    const box b = box_of(r);
    EXPECT_FLOAT_EQ(b.x, want.x) << what;
    EXPECT_FLOAT_EQ(b.y, want.y) << what;
    EXPECT_FLOAT_EQ(b.w, want.w) << what;
    EXPECT_FLOAT_EQ(b.h, want.h) << what;
}

TEST_F(ui_2d, a_rectangle_panel_lays_nine_pieces_over_its_frame) {
    CUIRectPanel panel;
    panel.SetPosition(0, 0, 30);
    panel.SetAnchor(0);
    panel.SetSize(100, 40);
    panel.SetBorder(8, 8);
    panel.Draw();
    std::vector<record> q = batch();
    ASSERT_EQ(q.size(), 9u);
    // Pieces in index order: column k / 3, row k mod 3. Mirrored pieces keep
    // their rectangle and swap their uv.
    const box boxes[9] = {{0, 0, 8, 8},  {0, 8, 8, 24},  {0, 32, 8, 8},
                          {8, 0, 84, 8}, {8, 8, 84, 24}, {8, 32, 84, 8},
                          {92, 0, 8, 8}, {92, 8, 8, 24}, {92, 32, 8, 8}};
    const u32 mirrors[9] = {0, 0, 0x100, 0, 0, 0x100, 0x80, 0x80, 0x180};
    for (int k = 0; k < 9; ++k) {
        expect_box(q[k], boxes[k], "piece " + std::to_string(k));
        EXPECT_EQ(q[k].uv[0], (mirrors[k] & 0x80) ? 1.0f : 0.0f) << k;
        EXPECT_EQ(q[k].uv[1], (mirrors[k] & 0x100) ? 1.0f : 0.0f) << k;
        EXPECT_EQ(q[k].priority(), 30u);
    }

    // Centred, with a middle extra of 5 (half of it, 2, towards zero).
    clear_batch();
    panel.SetAnchor(5);
    panel.SetPosition(100, 100, 30);
    panel.SetMiddleExtra(5);
    panel.Draw();
    q = batch();
    ASSERT_EQ(q.size(), 9u);
    expect_box(q[0], {50, 80, 8, 8}, "centred top-left");
    expect_box(q[4], {58, 86, 84, 29}, "centre row grows by 5, moves up by 2");
    expect_box(q[8], {142, 112, 8, 8}, "centred bottom-right");
}

TEST_F(ui_2d, panel_colour_takes_the_alpha_factor_and_hollow_panels_skip_the_centre) {
    struct row {
        u32 colour;
        float factor;
        u32 want;
    };
    // trunc(255 x 0.5) = 127, then round(255 x 127 / 255) = 127.
    const row rows[] = {{0xFF102030, 0.5f, 0x7F102030},
                        {0x80102030, 1.0f, 0x80102030},
                        {0x80102030, 0.5f, 0x40102030},
                        {0xFF102030, 0.0f, 0x00102030}};
    for (const row& r : rows) {
        CUIRectPanel panel;
        panel.SetColor(r.colour);
        panel.SetAlpha(r.factor);
        EXPECT_EQ(panel.DrawColour(), r.want) << std::hex << r.colour << " x " << r.factor;
    }
    CUIRectPanel panel;
    panel.SetColor(0xFF102030);
    panel.hollow_ = 1;
    panel.sprites_[0]->SetCornerColor(0x80FFFFFF, 15);
    panel.Draw();
    const std::vector<record> q = batch();
    ASSERT_EQ(q.size(), 9u);
    EXPECT_EQ(q[4].corners[0].colour, 0u);
    EXPECT_EQ(q[0].corners[0].colour, 0x80102030u) << "corner colours multiply in";
}

TEST_F(ui_2d, gradient_panels_fade_at_both_ends_and_pulse_as_a_cursor) {
    CUIGradientPanel panel(1);
    panel.SetColor(0xFF123456);
    EXPECT_EQ(panel.sprites_[0]->GetCornerColor(0), 0x00123456u);  // left end
    EXPECT_EQ(panel.sprites_[0]->GetCornerColor(3), 0xFF123456u);
    EXPECT_EQ(panel.sprites_[8]->GetCornerColor(2), 0x00123456u);  // right end
    EXPECT_EQ(panel.sprites_[5]->GetCornerColor(1), 0xFF123456u);
    EXPECT_EQ(panel.sprites_[1]->GetCornerColor(0), 0x00000000u) << "middle row untouched";
    EXPECT_EQ(panel.sprites_[1]->GetCornerColor(3), 0xC0000000u);

    struct row {
        s32 animated, fast, fps;
        u32 frame;
        float alpha;
        u32 middle;
    };
    // Slow at 60 fps: half period 30; frame 15 is t = 0.5. Fast: half period
    // 8; frame 12 is t = 0.5.
    const row rows[] = {{0, 0, 60, 15, 0.5f, 0x40C8F040},
                        {1, 0, 60, 15, (0.5f * 64 + 141) / 256, 0xBD969623},
                        {1, 0, 60, 30, (1.0f * 64 + 141) / 256, 0xCD969623},
                        {1, 1, 60, 12, 0.80078125f, 0x9D969623},
                        {1, 0, 1, 3, (1.0f * 64 + 141) / 256, 0xCD969623}};
    for (const row& r : rows) {
        CUIGradientPanel p(r.animated);
        p.fast_ = r.fast;
        EXPECT_FLOAT_EQ(p.CursorLook(r.fps, r.frame), r.alpha) << r.fps << " " << r.frame;
        EXPECT_EQ(p.sprites_[4]->GetCornerColor(0), r.middle) << r.fps << " " << r.frame;
    }
    panel.SetAlpha(0.75f);
    panel.Draw();
    EXPECT_EQ(panel.alpha_, 0.75f) << "the alpha factor is restored after drawing";
    EXPECT_EQ(batch().size(), 9u);
}

TEST_F(ui_2d, box_windows_stack_a_back_and_a_hollow_front_layer) {
    CUIBoxWindow textured(3, 1, 1);
    ASSERT_NE(textured.GetLayer(1), nullptr);
    const s32 back[9] = {1, 9, 1, 7, -1, 7, 1, 9, 1};
    const s32 front[9] = {3, 8, 3, 6, -1, 6, 3, 8, 3};
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(textured.GetLayer(0)->sprites_[k]->GetTexture(), back[k]) << k;
        EXPECT_EQ(textured.GetLayer(1)->sprites_[k]->GetTexture(), front[k]) << k;
    }
    EXPECT_EQ(textured.GetLayer(0)->colour_, 0xCD000000u);
    textured.SetColor(0xFF00FF00);
    EXPECT_EQ(textured.GetLayer(1)->colour_, 0xFF00FF00u);
    EXPECT_EQ(textured.GetLayer(0)->colour_, 0xCD000000u);
    textured.SetPosition(10, 20, 5);
    textured.SetSize(64, 32);
    textured.Draw();
    const std::vector<record> q = batch();
    ASSERT_EQ(q.size(), 18u);
    EXPECT_EQ(q[9 + 4].corners[0].colour, 0u) << "the front centre is hollow";

    CUIBoxWindow plain(3, 1, 0);
    EXPECT_EQ(plain.GetLayer(1), nullptr);
    plain.SetColor(0xFFFFFFFF);  // no front layer: nothing
    EXPECT_EQ(plain.GetLayer(0)->sprites_[1]->GetCornerColor(0), 0x00000000u);
    EXPECT_EQ(plain.GetLayer(0)->sprites_[1]->GetCornerColor(2), 0xFF000000u);
    EXPECT_EQ(plain.GetLayer(0)->sprites_[7]->GetCornerColor(0), 0xFF000000u);
    EXPECT_EQ(plain.GetLayer(0)->sprites_[0]->GetTexture(), -1);
    EXPECT_EQ(CUIBoxWindow::GetFrontColor(), 0xFF323232u);
}

TEST_F(ui_2d, a_polygon_of_three_corners_draws_a_triangle) {
    CPolygon2D polygon;
    polygon.SetVertex(0, 1, 2, 9);
    polygon.SetVertex(1, 3, 4, 9);
    polygon.SetVertex(2, 5, 5, 12);
    polygon.SetVertex(7, 50, 50, 12);  // no such corner
    polygon.SetColor(0xFF0000FF);
    polygon.SetBlendMode(3);
    polygon.Draw();
    const std::vector<record> q = batch();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].priority(), 12u);
    EXPECT_EQ(q[0].flags & 0xFFFF, 0xA0u);
    const float want[4][2] = {{1, 2}, {3, 4}, {5, 5}, {5, 5}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q[0].corners[i].x, want[i][0]);
        EXPECT_EQ(q[0].corners[i].y, want[i][1]);
        EXPECT_EQ(q[0].corners[i].colour, 0xFF0000FFu);
    }
}

TEST_F(ui_2d, scroll_bar_thumbs_keep_their_minimum_length) {
    struct row {
        const char* what;
        s32 first, visible, total;
        std::vector<box> pieces;  // top cap, bottom cap, middle
    };
    const row rows[] = {
        {"short at the top", 0, 10, 100, {{0, 0, 10, 10}, {0, 10, 10, 10}}},
        {"short at the end: one unit past the track",
         90,
         10,
         100,
         {{0, 81, 10, 10}, {0, 91, 10, 10}}},
        {"long", 20, 50, 100, {{0, 20, 10, 10}, {0, 60, 10, 10}, {0, 30, 10, 30}}},
        {"nothing to scroll", 0, 0, 0, {{0, 0, 10, 10}, {0, 10, 10, 10}}},
    };
    for (const row& r : rows) {
        clear_batch();
        ui::draw_scroll_bar(0, 0, 10, 100, 3, r.first, r.visible, r.total, 0x80, nullptr);
        const std::vector<record> q = batch();
        ASSERT_EQ(q.size(), r.pieces.size()) << r.what;
        for (std::size_t i = 0; i < q.size(); ++i) {
            expect_box(q[i], r.pieces[i], std::string(r.what) + " piece " + std::to_string(i));
            EXPECT_EQ(q[i].corners[0].colour, 0x80FFFFFFu);
        }
    }
    // Texture ids from the record's last three words.
    renderer->RegisterTexture(72, 0, 40);
    renderer->RegisterTexture(80, 0, 41);
    renderer->RegisterTexture(81, 0, 42);
    clear_batch();
    ui::draw_scroll_bar(0, 0, 10, 100, 3, 20, 50, 100, 0xFF, nullptr);
    EXPECT_EQ(batch()[0].texture(), 40);
    const s32 ids[6] = {0, 0, 0, 80, 82, 81};
    clear_batch();
    ui::draw_scroll_bar(0, 0, 10, 100, 3, 20, 50, 100, 0xFF, ids);
    const std::vector<record> q = batch();
    EXPECT_EQ(q[0].texture(), 41);
    EXPECT_EQ(q[1].texture(), -1);
    EXPECT_EQ(q[2].texture(), 42);
    clear_batch();
    ui::draw_scroll_bar(0, 0, 0, 100, 3, 20, 50, 100, 0xFF, nullptr);
    EXPECT_TRUE(batch().empty()) << "a track without width draws nothing";
}

TEST_F(ui_2d, flat_bars_draw_track_then_thumb_batched_or_at_once) {
    ui::draw_bar_plain(10, 20, 6, 8, 100, 25, 50, 100, false, 0xFF00FF00, 0xFF000000);
    std::vector<record> q = batch();
    ASSERT_EQ(q.size(), 2u);
    expect_box(q[0], {10, 20, 8, 100}, "track");
    expect_box(q[1], {10, 45, 8, 50}, "thumb");
    EXPECT_EQ(q[1].corners[3].colour, 0xFF00FF00u);
    EXPECT_EQ(q[0].texture(), -1);

    ui::draw_bar_inset(10, 20, 8, 104, 0, 10, 10, 0xFF00FF00, 0xFF000000);
    EXPECT_EQ(batch().size(), 2u) << "drawn at once, not queued";
    EXPECT_EQ(vmk::gs_blend_index(), 1u);
    const auto quads = drawn();
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0][0].x, 10.0f);
    EXPECT_EQ(quads[1][0].x, 12.0f) << "inset by 2";
    EXPECT_EQ(quads[1][0].y, 22.0f);
    EXPECT_EQ(quads[1][2].y, 122.0f);
    EXPECT_EQ(quads[1][2].x, 16.0f);
}

TEST_F(ui_2d, ui_colours_read_the_animated_table_once_played) {
    EXPECT_EQ(ui::ui_colour(1003), 0u) << "nothing loaded";
    const vmk::u8 animated[16] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xFF, 0x11, 0x22, 0x33};
    const vmk::u8 resting[16] = {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0xEE, 0x11, 0x22, 0x33};
    static u32 played = 0;
    ui::set_colour_anm_tables({animated, resting, 4, [](u32 widget) { played = widget; }});
    ui::reset_colour_overrides();
    EXPECT_EQ(ui::ui_colour(1003), 0xEE112233u);
    ui::play_ui_colour(1003);
    EXPECT_EQ(played, 3u);
    EXPECT_EQ(ui::colour_overrides(), 1u << 3);
    EXPECT_EQ(ui::ui_colour(1003), 0xFF112233u);
    EXPECT_EQ(ui::ui_colour(1002), 0x00000300u);
    EXPECT_EQ(ui::ui_colour(1004), 0u) << "past the tables";
    EXPECT_EQ(ui::ui_colour(999), 0u);
    ui::play_ui_colour(12);  // below 1000: ignored
    EXPECT_EQ(ui::colour_overrides(), 1u << 3);
    ui::reset_colour_overrides();
    EXPECT_EQ(ui::ui_colour(1003), 0xEE112233u);
    ui::set_colour_anm_tables({});
}

}  // namespace
