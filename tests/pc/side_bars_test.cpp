// The screen aspect, the layout mapping and the side bars, against fake
// graphics, sequence, action and 2D services.
#include <gtest/gtest.h>

#include <vector>

#include "engine/gs/gs_service.h"
#include "pc/graphics_settings.h"
#include "pc/screen_aspect.h"
#include "pc/side_bars.h"
#include "src/action/action_service.h"
#include "src/core/frame_clock.h"
#include "src/sequence/sequence_service.h"
#include "src/ui/ui_service.h"

namespace {

struct fake_gs final : vmk::gs_service {
    bool exists = true;
    vmk::gs_screen_size size;
    bool graphics_exists() override { return exists; }
    vmk::gs_screen_size screen_size() override { return size; }
};

struct fake_sequence final : seq::service {
    bool adventure = false, battle = false, minigame = false;
    vmk::s32 stage = seq::k_stage_none;
    bool is_adventure() override { return adventure; }
    bool is_battle() override { return battle; }
    bool is_minigame() override { return minigame; }
    vmk::s32 stage_id() override { return stage; }
};

struct fake_actions final : action::service {
    bool manager = true;
    std::vector<vmk::u32> live;
    bool Exists() override { return manager; }
    bool IsLive(vmk::u32 type) override {
        for (const vmk::u32 t : live) {
            if (t == type) {
                return true;
            }
        }
        return false;
    }
};

struct drawn_list {
    std::vector<ui::vertex_2d> vertices;
    vmk::s32 texture = 0;
};

struct fake_2d final : ui::service {
    bool has_bar_texture = false;
    std::vector<vmk::u32> depth_states;
    std::vector<drawn_list> lists;
    bool has_texture_2d(vmk::u32 id) override { return has_bar_texture && id == 109; }
    void set_2d_draw_state(vmk::u32 depth_state) override { depth_states.push_back(depth_state); }
    void draw_triangles_2d(const ui::vertex_2d* v, vmk::u32 count, vmk::s32 texture) override {
        lists.push_back({std::vector<ui::vertex_2d>(v, v + count), texture});
    }
};

class ScreenLayout : public ::testing::Test {
protected:
    fake_gs gs;
    fake_sequence sequence;
    fake_actions actions;
    fake_2d ui2d;

    void SetUp() override {
        vmk::gs_seam_install(&gs);
        seq::install_seam(&sequence);
        action::install_seam(&actions);
        ui::install_seam(&ui2d);
        settings().SetTargetAspect(16, 9);
        settings().SetUiScale(1.0f, 1.0f);
        settings().SetUiOffset(0.0f, 0.0f);
        settings().SetTattoosEnabled(0);
        pc::g_side_bars = {};
        core::clock().frame_time = 0.1f;
    }
    void TearDown() override {
        pc::g_side_bars = {};
        ui::install_seam(nullptr);
        action::install_seam(nullptr);
        seq::install_seam(nullptr);
        vmk::gs_seam_install(nullptr);
    }
    static GraphicSettings& settings() { return GraphicSettings::Instance(); }
    void screen(float w, float h) { gs.size = {w, h, 1.0f / w, 1.0f / h, w / h}; }
};

TEST_F(ScreenLayout, AspectFloorsTheScreenAt800By600) {
    struct row {
        bool exists;
        float w, h;
        float aspect;
        float wide_offset;
    };
    const row rows[] = {
        {true, 1920, 1080, 1920.0f / 1080.0f, 0.0f},
        {true, 2560, 1080, 2560.0f / 1080.0f, 213.33333f},
        {true, 640, 480, 800.0f / 600.0f, 0.0f},
        {true, 1023.7f, 768.9f, 1023.0f / 768.0f, 0.0f},  // whole pixels
        {true, -5.0f, 1e30f, 800.0f / 1048576.0f, 0.0f},  // a record in flux stays finite
        {false, 2560, 1080, 800.0f / 600.0f, 0.0f},       // no main object: the floor
    };
    for (const row& r : rows) {
        gs.exists = r.exists;
        screen(r.w, r.h);
        EXPECT_FLOAT_EQ(pc::screen_aspect(), r.aspect) << r.w << "x" << r.h;
        EXPECT_NEAR(pc::ui_wide_offset(), r.wide_offset, 1e-3) << r.w << "x" << r.h;
    }
}

TEST_F(ScreenLayout, LayoutScalesAndMapsAboutTheCentre) {
    screen(2560, 1080);  // r = 0.75: widths shrink, heights stay
    EXPECT_FLOAT_EQ(settings().ScaleLayoutWidth(100.0f), 75.0f);
    EXPECT_FLOAT_EQ(settings().ScaleLayoutHeight(100.0f), 100.0f);
    float x = 0.0f, y = 0.0f;
    settings().MapLayoutPoint(&x, &y);
    EXPECT_FLOAT_EQ(x, 160.0f);
    EXPECT_FLOAT_EQ(y, 0.0f);

    screen(1280, 1024);  // r = 1.4222: heights shrink by 1 / r
    const float r = (16.0f / 9.0f) / 1.25f;
    EXPECT_FLOAT_EQ(settings().ScaleLayoutWidth(100.0f), 100.0f);
    EXPECT_FLOAT_EQ(settings().ScaleLayoutHeight(100.0f), 100.0f / r);

    // Scale and offset of the applied block; the pending block is separate.
    settings().SetUiScale(0.5f, 2.0f);
    settings().SetUiOffset(10.0f, -20.0f);
    settings().SetUiScale(1.0f, 1.0f, true);
    float xy[2] = {1280.0f, 720.0f};
    settings().MapLayoutPoint(xy);
    EXPECT_FLOAT_EQ(xy[0], 640.0f + 640.0f * 0.5f + 10.0f);
    EXPECT_FLOAT_EQ(xy[1], 360.0f + 360.0f * (1.0f / r) * 2.0f - 20.0f);
    const float in[2] = {640.0f, 360.0f};
    float out[2] = {};
    settings().MapLayoutPoint(in, out);
    EXPECT_FLOAT_EQ(out[0], 650.0f);
    EXPECT_FLOAT_EQ(out[1], 340.0f);
    EXPECT_FLOAT_EQ(settings().ScaleLayoutWidth(100.0f, true), 100.0f);
    EXPECT_FLOAT_EQ(settings().ScaleLayoutWidth(100.0f), 50.0f);
}

TEST_F(ScreenLayout, BarSizesInPixelsAndLayoutUnits) {
    float h = -1.0f, v = -1.0f;
    screen(2560, 1080);  // pillars of w / 8; in layout units the wide offset
    SideBars::GetSize(&h, &v, false);
    EXPECT_FLOAT_EQ(h, 320.0f);
    EXPECT_FLOAT_EQ(v, 0.0f);
    SideBars::GetSize(&h, &v, true);
    EXPECT_NEAR(h, 213.33333f, 1e-3);

    screen(1280, 1024);
    SideBars::GetSize(&h, &v, false);
    const float letter = 1024.0f * (1.0f - 1.25f / (16.0f / 9.0f)) * 0.5f;
    EXPECT_FLOAT_EQ(h, 0.0f);
    EXPECT_FLOAT_EQ(v, letter);
    SideBars::GetSize(&h, &v, true);
    EXPECT_FLOAT_EQ(v, letter * 1280.0f / 1280.0f);

    screen(1920, 1080);
    SideBars::GetSize(&h, &v, true);
    EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(v, 0.0f);
}

TEST_F(ScreenLayout, WantedFollowsSequenceStageActionsAndTalk) {
    struct row {
        const char* name;
        bool manager, adventure, battle, minigame;
        vmk::s32 stage;
        std::vector<vmk::u32> live;
        bool talk;
        bool wanted;
    };
    const row rows[] = {
        {"free roam", true, false, false, false, 10, {}, false, true},
        {"adventure", true, true, false, false, 10, {}, false, false},
        {"battle", true, false, true, false, 10, {}, false, false},
        {"minigame in an adventure", true, true, false, true, 10, {}, false, true},
        {"hiding action", true, false, false, false, 10, {378}, false, false},
        {"390 hides elsewhere", true, false, false, false, 10, {390}, false, false},
        {"390 kept on stage 157", true, false, false, false, 157, {390}, false, true},
        {"showing action beats hiding", true, true, false, false, 10, {394, 283}, false, true},
        {"stage 59 shows", true, true, false, false, 59, {378}, false, true},
        {"no manager, stage 59", false, true, false, false, 59, {}, false, true},
        {"no manager ignores actions", false, true, false, false, 10, {345}, false, false},
        {"talk request", true, true, false, false, 10, {}, true, true},
        {"261 without 111 hides", true, false, false, false, 10, {261}, true, false},
        {"261 without 111, forced by 72", true, false, false, false, 10, {261, 72}, false, true},
        {"261 with 111", true, false, false, false, 10, {261, 111}, false, true},
        {"forcing action", true, true, false, false, 10, {214}, false, true},
        {"364 vetoes", true, false, false, false, 10, {364}, false, false},
        {"364 with 111", true, false, false, false, 10, {364, 111}, false, true},
    };
    screen(2560, 1080);
    for (const row& r : rows) {
        actions.manager = r.manager;
        actions.live = r.live;
        sequence.adventure = r.adventure;
        sequence.battle = r.battle;
        sequence.minigame = r.minigame;
        sequence.stage = r.stage;
        pc::g_side_bars = {};
        if (r.talk) {
            SideBars::RequestForTalk();
        }
        EXPECT_EQ(SideBars::UpdateWanted(), r.wanted) << r.name;
        EXPECT_EQ(SideBars::IsWanted(), r.wanted) << r.name;
    }
    // 261 with 111 alive sets the full fade at once.
    actions.live = {261, 111};
    pc::g_side_bars = {};
    SideBars::UpdateWanted();
    EXPECT_EQ(pc::g_side_bars.fade, 1.0f);
    SideBars::ClearTalkRequest();
    EXPECT_EQ(pc::g_side_bars.talk_request, 0);

    // Equal aspects: never wanted, whatever the scene.
    screen(1920, 1080);
    actions.live = {110};
    EXPECT_FALSE(SideBars::UpdateWanted());
}

TEST_F(ScreenLayout, PillarsFadeInAndDrawTwoQuads) {
    screen(2560, 1080);
    SideBars::Draw(0.0f, 0.0f, 2560.0f, 1080.0f);  // fade 0.5
    ASSERT_EQ(ui2d.lists.size(), 2u);
    EXPECT_EQ(ui2d.depth_states, std::vector<vmk::u32>{3});
    EXPECT_FLOAT_EQ(pc::g_side_bars.pillar_width, 320.0f);
    EXPECT_EQ(pc::g_side_bars.letter_height, 0.0f);
    const float extent = 0.5f * 1.333333f / (1080.0f / 320.0f);
    const vmk::u32 argb = (127u << 24) | 0xffffffu;
    const ui::vertex_2d left[6] = {
        {0, 0, 0.5f, argb, 1 - extent, 0},    {320, 0, 0.5f, argb, 1, 0},
        {0, 1080, 0.5f, argb, 1 - extent, 1}, {320, 0, 0.5f, argb, 1, 0},
        {320, 1080, 0.5f, argb, 1, 1},        {0, 1080, 0.5f, argb, 1 - extent, 1},
    };
    const ui::vertex_2d right[6] = {
        {2240, 0, 0.5f, argb, 0, 0},         {2560, 0, 0.5f, argb, extent, 0},
        {2240, 1080, 0.5f, argb, 0, 1},      {2560, 0, 0.5f, argb, extent, 0},
        {2560, 1080, 0.5f, argb, extent, 1}, {2240, 1080, 0.5f, argb, 0, 1},
    };
    EXPECT_EQ(ui2d.lists[0].vertices, std::vector<ui::vertex_2d>(left, left + 6));
    EXPECT_EQ(ui2d.lists[1].vertices, std::vector<ui::vertex_2d>(right, right + 6));
    EXPECT_EQ(ui2d.lists[0].texture, ui::k_no_texture);

    // Textured only with tattoos on and the texture present; the fade stops at 2
    // and the alpha at 255.
    ui2d.has_bar_texture = true;
    settings().SetTattoosEnabled(1);
    for (int i = 0; i < 10; ++i) {
        SideBars::Draw(0.0f, 0.0f, 2560.0f, 1080.0f);
    }
    EXPECT_EQ(pc::g_side_bars.fade, 2.0f);
    EXPECT_EQ(ui2d.lists.back().texture, 109);
    EXPECT_EQ(ui2d.lists.back().vertices[0].argb, 0xffffffffu);

    // Unwanted pillars fade out, then stop drawing.
    sequence.adventure = true;
    ui2d.lists.clear();
    for (int i = 0; i < 4; ++i) {
        SideBars::Draw(0.0f, 0.0f, 2560.0f, 1080.0f);
    }
    EXPECT_EQ(ui2d.lists.size(), 6u);  // fade 1.5, 1.0, 0.5, then 0
    EXPECT_EQ(pc::g_side_bars.fade, 0.0f);
    EXPECT_EQ(ui2d.lists.back().vertices[0].argb >> 24, 127u);
}

TEST_F(ScreenLayout, LetterboxDrawnEvenWhenUnwanted) {
    screen(1280, 1024);
    sequence.adventure = true;  // no scene wants bars
    SideBars::Draw(0.0f, 0.0f, 1280.0f, 1024.0f);
    ASSERT_EQ(ui2d.lists.size(), 2u);
    const float r = (16.0f / 9.0f) / 1.25f;
    const float letter = (1.0f - 1.0f / r) * 1024.0f * 0.5f;
    EXPECT_FLOAT_EQ(pc::g_side_bars.letter_height, letter);
    EXPECT_FALSE(SideBars::IsWanted());
    const float extent = 1.333333f / (1280.0f / letter) * 0.5f * r;
    const std::vector<ui::vertex_2d>& top = ui2d.lists[0].vertices;
    const std::vector<ui::vertex_2d>& bottom = ui2d.lists[1].vertices;
    EXPECT_EQ(top[0].y, 0.0f);
    EXPECT_FLOAT_EQ(top[4].y, letter);
    EXPECT_FLOAT_EQ(top[0].v, 1.0f - extent);
    EXPECT_EQ(top[4].x, 1280.0f);
    EXPECT_FLOAT_EQ(bottom[0].y, 1024.0f - letter);
    EXPECT_EQ(bottom[4].y, 1024.0f);
    EXPECT_FLOAT_EQ(bottom[4].v, extent);
    EXPECT_FLOAT_EQ(pc::g_side_bars.fade, 0.5f);
}

TEST_F(ScreenLayout, NothingDrawnWhenDisabledOrAspectsMatch) {
    screen(2560, 1080);
    SideBars::SetEnabled(false);
    EXPECT_FALSE(SideBars::IsEnabled());
    pc::g_side_bars.pillar_width = 5.0f;
    SideBars::Draw(0.0f, 0.0f, 2560.0f, 1080.0f);
    EXPECT_TRUE(ui2d.lists.empty());
    EXPECT_EQ(pc::g_side_bars.pillar_width, 0.0f);

    SideBars::SetEnabled(true);
    screen(1920, 1080);
    pc::g_side_bars.fade = 1.0f;
    SideBars::Draw(0.0f, 0.0f, 1920.0f, 1080.0f);  // fades out, draws no bar
    EXPECT_TRUE(ui2d.lists.empty());
    EXPECT_FLOAT_EQ(pc::g_side_bars.fade, 0.5f);
    EXPECT_FALSE(SideBars::IsWanted());
}

}  // namespace
