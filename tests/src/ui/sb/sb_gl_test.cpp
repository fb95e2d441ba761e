// A scene cast drawn through the 2D sprite batch on the OpenGL backend
// (skipped where no OpenGL 4.5 core context can be made): its pixels are
// where its tracks put them, in its texture's colour.
#include <gtest/gtest.h>

#include <vector>

#include "engine/gs/gs_sprite.h"
#include "tests/engine/gs/gl_draw_fixture.h"
#include "tests/src/ui/sb/sb_test_scene.h"

namespace {

using namespace sb_test;
using gs_test::k_black;
using gs_test::k_edge;
using vmk::u32;

// The drawing API's OpenGL fixture with the scene slots started.
class sb_gl : public gs_test::gl_draw {
protected:
    void SetUp() override {
        gl_draw::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        sb_init();
        scenes_ = true;
    }
    void TearDown() override {
        if (scenes_) {
            sb_shutdown();
        }
        gl_draw::TearDown();
    }

private:
    bool scenes_ = false;
};

TEST_F(sb_gl, a_cast_covers_the_pixels_its_tracks_give_it) {
    constexpr u32 k_colour = 0xFF3060C0;
    const std::vector<u32> texels(4, k_colour);
    const u32 handle = texture(2, 2, texels);
    ASSERT_NE(handle, 0u);
    // A 32 x 24 cast whose pivot is its centre, placed at (24, 24) inside a
    // parent at (0, 0): it covers [8, 40) x [12, 36).
    cast child;
    child.id = 1;
    child.flags = k_sbb_cast_relative;
    child.dw = 32;
    child.dh = 24;
    child.px = 16;
    child.py = 12;
    child.anims = {sprite_tracks(24, 24, 32, 24)};
    tracks hidden = sprite_tracks(0, 0, 4, 4);
    hidden[k_sbb_track_colour] = constant(0x00FFFFFFu);  // alpha 0: draws nothing itself
    cast root;
    root.anims = {hidden};
    root.children = {child};
    klass k;
    k.lengths = {10};
    k.roots = {root};
    scene s;
    s.groups = {{k}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    b.slot().textures[0] = static_cast<vmk::s32>(handle);
    auto n = b.node(0, 0);

    begin_frame();
    sb_frame(false);  // the frame pass updates the layer, which fills the batch
    EXPECT_EQ(vmk::gs_sprite_batch()->list.count, 1u);
    vmk::gs_sprite_batch_submit();
    const std::vector<u32> image = end_frame();
    b.slot().textures[0] = 0;  // the test releases its texture itself
    ASSERT_EQ(image.size(), std::size_t{k_edge} * k_edge);
    u32 wrong = 0;
    for (u32 y = 0; y < k_edge; ++y) {
        for (u32 x = 0; x < k_edge; ++x) {
            const bool inside = x >= 8 && x < 40 && y >= 12 && y < 36;
            const u32 want = inside ? k_colour : k_black;
            const u32 got = image[std::size_t{y} * k_edge + x];
            if (got != want && wrong++ < 8) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                              << " expected " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
