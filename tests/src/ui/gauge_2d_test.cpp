#include "src/ui/gauge_2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/gs/gs_pass_state.h"
#include "tests/src/action/manager_fixture.h"
#include "tests/src/ui/ui_2d_fixture.h"

namespace {

using namespace ui_test;

// A queued piece: left edge, width and uLeft, uRight.
struct piece {
    float x, w, u0, u1;
};

void expect_pieces(const std::vector<piece>& want, const std::string& what) {
    const std::vector<record> q = ui_2d::batch();
    ASSERT_EQ(q.size(), want.size()) << what;
    for (std::size_t i = 0; i < q.size(); ++i) {
        const std::string at = what + " piece " + std::to_string(i);
        EXPECT_FLOAT_EQ(q[i].corners[0].x, want[i].x) << at;
        EXPECT_FLOAT_EQ(q[i].corners[2].x - q[i].corners[0].x, want[i].w) << at;
        EXPECT_FLOAT_EQ(q[i].uv[0], want[i].u0) << at;
        EXPECT_FLOAT_EQ(q[i].uv[2], want[i].u1) << at;
        EXPECT_FLOAT_EQ(q[i].corners[1].y - q[i].corners[0].y, 10.0f) << at << ": cap high";
    }
}

TEST_F(ui_2d, fill_bars_fill_begin_body_and_end_in_turn) {
    struct row {
        float fill;
        std::vector<piece> right;
        std::vector<piece> left;
    };
    // Cap 10, total 100, from x = 200.
    const row rows[] = {
        {0, {}, {}},
        {5, {{200, 5, 0, 0.5f}}, {{195, 5, 0.5f, 0}}},
        {50, {{200, 10, 0, 1}, {210, 40, 0, 1}}, {{190, 10, 1, 0}, {150, 40, 1, 0}}},
        {95,
         {{200, 10, 0, 1}, {210, 80, 0, 1}, {290, 5, 0, 0.5f}},
         {{190, 10, 1, 0}, {110, 80, 1, 0}, {105, 5, 0.5f, 0}}},
        {150, {{200, 10, 0, 1}, {210, 80, 0, 1}, {290, 10, 0, 1}}, {}},
    };
    CGaugeFillBar bar;
    bar.SetPosition(200, 50, 4);
    bar.SetSize(0, 10);
    for (const row& r : rows) {
        clear_batch();
        bar.Draw(r.fill, 100, 0xFFFFFFFF);
        expect_pieces(r.right, "fill " + std::to_string(r.fill));
        if (!r.left.empty() || r.fill == 0) {
            clear_batch();
            bar.DrawLeft(r.fill, 100, 0xFFFFFFFF);
            expect_pieces(r.left, "leftward fill " + std::to_string(r.fill));
        }
    }
    renderer->RegisterTexture(28, 0, 5);
    renderer->RegisterTexture(30, 0, 6);
    clear_batch();
    bar.Draw(5, 100, 0xFFFFFFFF);
    EXPECT_EQ(batch()[0].texture(), 5);
    bar.SetTextures(30, 31, 32);
    clear_batch();
    bar.Draw(5, 100, 0xFFFFFFFF);
    EXPECT_EQ(batch()[0].texture(), 6);
}

TEST_F(ui_2d, clip_bars_capsules_and_cap_bars_place_their_pieces) {
    CGaugeClipBar clip(24, 27, 0);
    clip.SetPosition(0, 0, 1);
    clip.SetSize(97, 10);
    clip.Draw(100, 0xFFFFFFFF);
    expect_pieces({{0, 90, 0, 1}, {90, 7, 0, 0.7f}}, "clip 97");
    clear_batch();
    clip.SetSize(50, 10);
    clip.Draw(100, 0xFFFFFFFF);
    expect_pieces({{0, 50, 0, 1}}, "clip 50: no end yet");
    clear_batch();
    clip.SetSize(97, 10);
    clip.DrawLeft(100, 0xFFFFFFFF);
    expect_pieces({{-90, 90, 1, 0}, {-97, 7, 0.7f, 0}}, "clip 97 leftward");

    CGaugeCapsule capsule;
    capsule.SetPosition(0, 0, 1);
    capsule.SetSize(30, 10);
    clear_batch();
    capsule.Draw(0xFFFFFFFF);
    // The right cap mirrors its texture through its anchor word 0x180.
    expect_pieces({{0, 10, 0, 1}, {10, 10, 0, 1}, {20, 10, 1, 0}}, "capsule 30");
    capsule.SetSize(20, 10);
    clear_batch();
    capsule.Draw(0xFFFFFFFF);
    expect_pieces({{0, 10, 0, 1}, {10, 0, 0, 1}, {10, 10, 1, 0}}, "capsule 20");

    CGaugeCapBar cap(0);
    cap.SetPosition(100, 0, 1);
    cap.SetSize(40, 10);
    clear_batch();
    cap.Draw(0xFF00FF00);
    expect_pieces({{100, 30, 0, 1}, {130, 10, 0, 1}}, "cap bar");
    EXPECT_EQ(batch()[1].corners[0].colour, 0xFF00FF00u);
    clear_batch();
    cap.DrawLeft(0xFF00FF00);
    expect_pieces({{70, 30, 1, 0}, {60, 10, 1, 0}}, "cap bar leftward");
}

TEST_F(ui_2d, ring_gauges_hand_their_angles_to_the_pixel_program) {
    renderer->RegisterTexture(91, 0, 21);
    renderer->RegisterTexture(114, 0, 22);
    CRingGaugeWidget widget;
    widget.SetPosition(64, 32, 7);
    widget.SetSize(16, 16);
    widget.SetStart(0.0f);
    widget.SetEnd(0.25f);
    widget.SetAlpha(0x80);
    widget.DrawRange();
    const float* v = widget.Gauge().ShaderValues();
    EXPECT_FLOAT_EQ(v[0], -3.1415927f);
    EXPECT_NEAR(v[1], 0x80 / 255.0f, 1e-6f);
    EXPECT_NEAR(v[2], -3.1415927f / 2, 1e-6f);
    float reg[4];
    std::memcpy(reg, context->ps_constants + 58 * 16, 16);
    EXPECT_FLOAT_EQ(reg[0], v[0]);
    EXPECT_FLOAT_EQ(reg[2], v[2]);
    EXPECT_EQ(reg[3], 0.0f);

    widget.DrawSingle();
    EXPECT_FLOAT_EQ(widget.Gauge().ShaderValues()[0], -3.1415927f / 2) << "start = end";
    const std::vector<record> q = batch();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].texture(), 21);
    EXPECT_EQ(q[1].texture(), 22);
    EXPECT_EQ(q[0].corners[0].colour, 0x80FFFFFFu);
    // Anchor 8: the sprite stands on its reference point.
    EXPECT_EQ(q[0].corners[1].x, 64.0f);
    EXPECT_EQ(q[0].corners[1].y, 32.0f);
    EXPECT_EQ(q[0].priority(), 7u);
    EXPECT_EQ(widget.Gauge().Sprite().GetFlags() & CSprite2D::k_flag_shader,
              CSprite2D::k_flag_shader);
}

TEST_F(ui_2d, a_tinted_gauge_draws_three_passes_with_the_inverted_colour_last) {
    ui::draw_tinted_gauge(10, 20, 1, 1, 4, 0x8000FF00, 0.0f, 1.0f);
    const auto quads = drawn();
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_EQ(quads[0][0].colour, 0xFFFFFFFFu);
    EXPECT_EQ(quads[1][0].colour, 0xFFFFFFFFu);
    EXPECT_EQ(quads[2][0].colour, 0xFFFF00FFu);
    EXPECT_EQ(quads[2][2].x, quads[2][0].x) << "fill 0: no width";
    EXPECT_EQ(quads[2][2].u, 0.0f);
    EXPECT_EQ(vmk::gs_blend_index(), 5u);
    EXPECT_EQ((context->blend_key >> 4) & 0xF, 0xFu) << "all channels written again";
    float reg[4];
    std::memcpy(reg, context->ps_constants + 63 * 16, 16);
    EXPECT_EQ(reg[0], -1.0f);
    ui::draw_tinted_gauge(10, 20, 1, 1, -1, 0, 1, 1);
    EXPECT_EQ(drawn().size(), 3u) << "no texture: nothing drawn";
}

}  // namespace

namespace {

class EmptyDrawTest : public acttest::ActionTest {};

// Registered on the first frame with one draw entry on pass 14 (mask
// 0x4000); its after-camera update asks for its deletion, so it is gone by
// the next frame.
TEST_F(EmptyDrawTest, lives_one_frame_with_an_entry_on_pass_14) {
    constexpr vmk::s32 k_type = 200;
    CActionEmptyDraw* action = nullptr;
    {
        action::heap_scope heap(k_heap_instance);
        action = new CActionEmptyDraw(k_type, 8, k_heap_instance, action::k_parent_none);
    }
    EXPECT_EQ(action->m_step, 7);
    EXPECT_EQ(m().GetAction(k_type), action);
    m().UpdateExecAfterCamera();
    EXPECT_EQ(m().PersistentPassCount(14), 1u);
    EXPECT_EQ(action->m_step, 8);
    EXPECT_TRUE(action->IsDeleteQueued());
    action->Draw(14, nullptr);  // draws nothing
    m().RunDeletions();
    EXPECT_EQ(m().PersistentPassCount(14), 0u);
    EXPECT_FALSE(m().IsLive(k_type));
}

}  // namespace
