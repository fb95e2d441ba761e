// A code-drawn panel through the sprite batch on the OpenGL backend (skipped
// where no OpenGL 4.5 core context can be made): queued, drawn into a render
// texture and read back. The expected pixels are computed from the panel's
// rectangle and border.
#include <gtest/gtest.h>

#include "src/ui/panels_2d.h"
#include "tests/engine/gs/gl_draw_fixture.h"

namespace {

using namespace gs_test;

class panel_gl : public gl_draw {
protected:
    void SetUp() override {
        gl_draw::SetUp();
        CRenderer2D::Create();
    }
    void TearDown() override {
        CRenderer2D::Destroy();
        gl_draw::TearDown();
    }
};

// A hollow 40 x 24 panel with a border of 8 at (8, 12): its frame shows in
// the panel colour, its middle and the rest of the target stay black.
TEST_F(panel_gl, a_hollow_panel_shows_its_frame_at_the_expected_pixels) {
    constexpr u32 k_colour = 0xFF3060C0;
    begin_frame();
    CUIRectPanel panel;
    panel.SetAnchor(0);
    panel.SetPosition(8, 12, 10);
    panel.SetSize(40, 24);
    panel.SetBorder(8, 8);
    panel.SetColor(k_colour);
    panel.hollow_ = 1;
    panel.Draw();
    gs_sprite_batch_submit();
    const rect outer{8, 12, 48, 36};
    const rect inner{16, 20, 40, 28};
    EXPECT_EQ(wrong_pixels(end_frame(),
                           [&](u32 x, u32 y, u32* want) {
                               const bool frame = outer.holds(x, y) && !inner.holds(x, y);
                               *want = frame ? k_colour : k_black;
                               return true;
                           }),
              0u);
}

}  // namespace
