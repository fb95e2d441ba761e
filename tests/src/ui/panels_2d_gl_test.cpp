// A code-drawn panel through the sprite batch on the OpenGL backend (skipped
// where no OpenGL 4.5 core context can be made): queued, drawn into a render
// texture and read back. The expected pixels are computed from the panel's
// rectangle and border.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "src/ui/panels_2d.h"
#include "tests/engine/gs/gl_core_start.h"

namespace {

using namespace vmk;
namespace gpu = platform::gpu;

constexpr gs_format k_rgba = 0x8110CD9C;  // R8G8B8A8_UNORM
constexpr u32 k_edge = 64;
constexpr u32 k_black = 0xFF000000;

std::vector<u32> read_texels(u32 handle) {
    gpu::ID3D11DeviceContext* ctx = g_render_system->immediate->context;
    const u32 staging = gs_texture_create_cached(k_texkind_2d, k_edge, k_edge, 1, 1, k_rgba,
                                                 k_usage_staging_read_write, HashedName{}, 0,
                                                 nullptr, false, nullptr);
    std::vector<u32> out;
    if (staging != 0 && gs_read_back_subresource(ctx, handle, 0, staging, 0) == k_ok) {
        const gs_texture_mapping m = gs_texture_map(ctx, staging, gpu::D3D11_MAP_READ, 0);
        if (m.data != nullptr) {
            out.resize(std::size_t{k_edge} * k_edge);
            for (u32 y = 0; y < k_edge; ++y) {
                std::memcpy(out.data() + std::size_t{y} * k_edge,
                            static_cast<const u8*>(m.data) + std::size_t{y} * m.row_pitch,
                            k_edge * 4);
            }
            gs_texture_unmap(ctx, staging, 0);
        }
    }
    gs_texture_release_handle(staging);
    return out;
}

class panel_gl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gs_test::gl_core_start()) {
            return;
        }
        running_ = true;
        gs_test::gl_context_start(context_);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(gs_debug_meshes_init());
        previous_indices_ = gs_set_draw_indices(&gs_debug_meshes().indices);
        previous_source_ = gs_set_system_shader_source(gs_packed_system_source());
        gs_load_system_shaders();
        target_ =
            gs_create_render_texture_2d(k_edge, k_edge, 1, k_rgba, 0, nullptr, false, 0, nullptr);
        ASSERT_NE(target_, 0u);
        ASSERT_TRUE(gs_sprite_batch_create(64));
        CRenderer2D::Create();
    }
    void TearDown() override {
        if (!running_) {
            return;
        }
        CRenderer2D::Destroy();
        gs_sprite_batch_destroy();
        if (target_ != 0) {
            gs_texture_release_handle(target_);
        }
        gs_release_system_shaders();
        gs_set_system_shader_source(previous_source_);
        gs_set_draw_indices(previous_indices_);
        gs_debug_meshes_release();
        gs_test::gl_context_stop(context_);
        gs_set_threaded(true);
        gs_core_stop();
        system_shutdown();
    }

    // The target bound and cleared to black, 2D units as pixels.
    void begin_frame() {
        gs_native_callable bind;
        bind.call = [](const gs_native_callable* self, cgs_draw_state** ds) {
            const u32 pair[1][2] = {{static_cast<u32>(self->words[0]), 0}};
            (*ds)->set_targets(pair, 1, nullptr, 0);
            const cgs_render_target* r = gs_render_target_of(pair[0][0]);
            const float black[4] = {0, 0, 0, 1};
            if (r != nullptr) {
                (*ds)->context->ClearRenderTargetView(r->views[0].rtv(), black);
            }
        };
        bind.words[0] = target_;
        gs_record_native_command(bind);
        constexpr float e = static_cast<float>(k_edge);
        gs_write_vs_register(gs_current_context(), 58, {2.0f / e, -2.0f / e, -1.0f, 1.0f});
    }

    std::vector<u32> end_frame() {
        gs_core_frame();
        gs_core_wait_render(true);
        return read_texels(target_);
    }

    u32 target_ = 0;

private:
    bool running_ = false;
    gs_test::gl_context_state context_;
    gs_system_shader_source previous_source_;
    const gs_shared_indices* previous_indices_ = nullptr;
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
    const std::vector<u32> image = end_frame();
    ASSERT_EQ(image.size(), std::size_t{k_edge} * k_edge);
    u32 wrong = 0;
    for (u32 y = 0; y < k_edge; ++y) {
        for (u32 x = 0; x < k_edge; ++x) {
            const bool outer = x >= 8 && x < 48 && y >= 12 && y < 36;
            const bool inner = x >= 16 && x < 40 && y >= 20 && y < 28;
            const u32 want = outer && !inner ? k_colour : k_black;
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
