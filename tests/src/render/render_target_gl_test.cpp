// The render-target pool's copy on the OpenGL backend (skipped where no
// OpenGL 4.5 core context can be made): a target that covers only part of a
// shared texture is copied as that part, not as the whole texture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "src/render/render_target_pool.h"
#include "tests/engine/gs/gl_core_start.h"

namespace {

using namespace render;
using vmk::u32;

// Clear words hold red in the lowest byte; B8G8R8A8 texels read blue lowest.
constexpr u32 k_red_clear = 0xFF0000FF;
constexpr u32 k_red = 0xFFFF0000;
constexpr u32 k_green = 0xFF00FF00;  // the same either way

// Every texel of a render texture (id) of w x h, read back through a staging
// copy on the idle render side; empty when it cannot be.
std::vector<u32> texels_of(vmk::s32 id, u32 w, u32 h) {
    platform::gpu::ID3D11DeviceContext* ctx = vmk::g_render_system->immediate->context;
    const u32 staging = vmk::gs_texture_create_cached(
        vmk::k_texkind_2d, w, h, 1, 1, vmk::k_render_texture_format,
        vmk::k_usage_staging_read_write, vmk::HashedName{}, 0, nullptr, false, nullptr);
    std::vector<u32> out;
    if (staging != 0 &&
        vmk::gs_read_back_subresource(ctx, static_cast<u32>(id) + 1, 0, staging, 0) == vmk::k_ok) {
        const vmk::gs_texture_mapping m =
            vmk::gs_texture_map(ctx, staging, platform::gpu::D3D11_MAP_READ, 0);
        if (m.data != nullptr) {
            out.resize(std::size_t{w} * h);
            for (u32 y = 0; y < h; ++y) {
                std::memcpy(out.data() + std::size_t{y} * w,
                            static_cast<const vmk::u8*>(m.data) + std::size_t{y} * m.row_pitch,
                            std::size_t{w} * 4);
            }
            vmk::gs_texture_unmap(ctx, staging, 0);
        }
    }
    vmk::gs_texture_release_handle(staging);
    return out;
}

class RenderTargetGl : public ::testing::Test {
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
        ASSERT_TRUE(vmk::gs_debug_meshes_init());
        previous_indices_ = vmk::gs_set_draw_indices(&vmk::gs_debug_meshes().indices);
        previous_source_ = vmk::gs_set_system_shader_source(vmk::gs_packed_system_source());
        vmk::gs_load_system_shaders();
    }
    void TearDown() override {
        if (!running_) {
            return;
        }
        vmk::gs_release_system_shaders();
        vmk::gs_set_system_shader_source(previous_source_);
        vmk::gs_set_draw_indices(previous_indices_);
        vmk::gs_debug_meshes_release();
        gs_test::gl_context_stop(context_);
        vmk::gs_set_threaded(true);
        vmk::gs_core_stop();
        vmk::system_shutdown();
    }
    // Rectangles drawn in their vertex colour, depth off.
    static void draw_vertex_colours(vmk::cgs_render_context* c) {
        const vmk::gs_system_programs& programs = vmk::gs_system_program_words();
        c->vertex_program = static_cast<vmk::u16>(programs.vertex[0]);      // {x y z colour u v}
        c->pixel_program = static_cast<vmk::u16>(programs.pixel[1] >> 16);  // vertex colour
        c->input_layout = nullptr;
        c->dirty |=
            vmk::k_dirty_vertex_program | vmk::k_dirty_pixel_program | vmk::k_dirty_input_layout;
        vmk::gs_set_depth_state(3);
    }
    void replay() {
        vmk::gs_core_frame();
        vmk::gs_core_wait_render(true);
    }

    bool running_ = false;
    gs_test::gl_context_state context_;
    const vmk::gs_shared_indices* previous_indices_ = nullptr;
    vmk::gs_system_shader_source previous_source_;
};

TEST_F(RenderTargetGl, CopyOfAPartOfASharedTextureCopiesOnlyThatPart) {
    pool_sizes sizes;
    sizes.render_width = 320;
    sizes.render_height = 180;
    auto pool = std::make_unique<CRenderTargetManager>(sizes);
    // Slot 7 is 512 x 2304; slot 16 is its top 512 x 512. The top is red,
    // the rest green.
    ASSERT_TRUE(pool->create(7));
    ASSERT_TRUE(pool->create(16));
    ASSERT_EQ(pool->texture(16), pool->texture(7));
    vmk::cgs_render_context* c = vmk::gs_current_context();
    ASSERT_NE(c, nullptr);
    pool->bind(7);
    pool->clear_bound(1, k_red_clear);
    draw_vertex_colours(c);
    pool->draw_rect(0.0f, 512.0f, 512.0f, 2304.0f - 512.0f, k_green);

    pool->copy(16, 37, 1, 0.0f);
    replay();
    const std::vector<u32> top = texels_of(pool->texture(7), 512, 2304);
    ASSERT_EQ(top.size(), 512u * 2304u);
    ASSERT_EQ(top[0], k_red);
    ASSERT_EQ(top[std::size_t{600} * 512], k_green);

    const std::vector<u32> copied = texels_of(pool->texture(37), 320, 180);
    ASSERT_EQ(copied.size(), 320u * 180u);
    u32 wrong = 0;
    for (u32 t : copied) {
        wrong += t != k_red ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << "first texel " << std::hex << copied[0] << ", last " << copied.back();
    pool.reset();
    replay();
}

// One pass of the blur over a single white texel spreads it along the row
// by the normalised weights exp(-0.78125 i^2), computed here.
TEST_F(RenderTargetGl, BlurOfOneBrightTexelGivesTheWeights) {
    if (!running_) {
        GTEST_SKIP() << "no OpenGL 4.5 core context";
    }
    pool_sizes sizes;
    sizes.render_width = 320;
    sizes.render_height = 180;
    auto pool = std::make_unique<CRenderTargetManager>(sizes);
    ASSERT_NE(pool->programs().blur_pixel, 0u);
    // Targets 43 and 44 are 512 x 256 each: 43 black with one white texel.
    constexpr u32 w = 512, h = 256, x = 100, y = 50;
    vmk::cgs_render_context* c = vmk::gs_current_context();
    ASSERT_NE(c, nullptr);
    pool->bind(43);
    pool->clear_bound(1, 0);
    draw_vertex_colours(c);
    pool->draw_rect(static_cast<float>(x), static_cast<float>(y), 1.0f, 1.0f, 0xFFFFFFFF);

    double weights[6];
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) {
        weights[i] = std::exp(-0.78125 * i * i);
        sum += i == 0 ? weights[i] : 2.0 * weights[i];
    }
    float given[6];
    for (int i = 0; i < 6; ++i) {
        weights[i] /= sum;
        given[i] = static_cast<float>(weights[i]);
    }
    pool->blur(43, 44, true, given);
    replay();
    const std::vector<u32> source = texels_of(pool->texture(43), w, h);
    ASSERT_EQ(source.size(), std::size_t{w} * h);
    ASSERT_EQ(source[std::size_t{y} * w + x], 0xFFFFFFFFu) << "the bright texel";
    const std::vector<u32> blurred = texels_of(pool->texture(44), w, h);
    ASSERT_EQ(blurred.size(), std::size_t{w} * h);
    for (int dx = -7; dx <= 7; ++dx) {
        const int i = dx < 0 ? -dx : dx;
        const double want = i < 6 ? 255.0 * weights[i] : 0.0;
        const u32 texel = blurred[std::size_t{y} * w + static_cast<u32>(static_cast<int>(x) + dx)];
        for (u32 channel = 0; channel < 4; ++channel) {
            EXPECT_NEAR(static_cast<double>((texel >> (8 * channel)) & 0xFF), want, 1.0)
                << "offset " << dx << " channel " << channel;
        }
    }
    // Rows above and below stay black.
    for (u32 row : {y - 1, y + 1}) {
        EXPECT_EQ(blurred[std::size_t{row} * w + x], 0u) << row;
    }
    pool.reset();
    replay();
}

}  // namespace
