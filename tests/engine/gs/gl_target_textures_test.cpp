// Render textures on the OpenGL backend: drawn into through their target
// views and read back through the texture (skipped where no OpenGL 4.5 core
// context can be made).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/gs/gs_system.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "engine/tvmx/device.h"
#include "platform/gpu/gl_backend.h"
#include "tests/engine/gs/gl_core_start.h"
#include "tests/engine/gs/gs_fixture.h"

namespace gs_test {
namespace {

namespace gpu = platform::gpu;

constexpr gs_format k_rgba = 0x8110CD9C;  // R8G8B8A8_UNORM

class gl_targets : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_core_start()) {
            return;
        }
        running_ = true;
        gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(gs_context_start(params), k_ok);
        gs_texture_install_release();
        kept_device_ = tvmx::g_device;
        tvmx::g_device = g_render_system->device;
        gs_target_textures_install();
    }
    void TearDown() override {
        if (running_) {
            gs_target_textures_uninstall();
            tvmx::g_device = kept_device_;
            gs_context_stop();
            gs_set_threaded(true);
            gs_core_stop();
            system_shutdown();
        }
    }
    bool running_ = false;
    gpu::ID3D11Device* kept_device_ = nullptr;
};

// Each face of a cube render texture cleared through its own target view
// reads back with its own colour; a copy of one face into a 2D render texture
// bound as the target reads back the same.
TEST_F(gl_targets, RenderedFacesReadBackThroughTheTexture) {
    gpu::ID3D11DeviceContext* ctx = g_render_system->immediate->context;
    const u32 cube = gs_create_render_texture_cube(8, 1, k_rgba, HashedName{}, 0, nullptr, 0);
    ASSERT_NE(cube, 0u);
    cgs_render_target* record = gs_render_target_of(cube);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->usable, 6u);
    for (u32 face = 0; face < 6; ++face) {
        const float colour[4] = {static_cast<float>(face) * 40.0f / 255.0f, 1.0f, 0.0f, 1.0f};
        ctx->ClearRenderTargetView(record->views[face].rtv(), colour);
    }
    const u32 staging =
        gs_texture_create_cached(k_texkind_2d, 8, 8, 1, 1, k_rgba, k_usage_staging_read_write,
                                 HashedName{}, 0, nullptr, false, nullptr);
    ASSERT_NE(staging, 0u);
    for (u32 face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        ASSERT_EQ(gs_read_back_subresource(ctx, cube, gs_make_subresource(0, 0, face), staging, 0),
                  k_ok);
        const gs_texture_mapping m = gs_texture_map(ctx, staging, gpu::D3D11_MAP_READ, 0);
        ASSERT_NE(m.data, nullptr);
        u32 corner = 0, centre = 0;
        std::memcpy(&corner, m.data, 4);
        std::memcpy(&centre, static_cast<const u8*>(m.data) + 4 * m.row_pitch + 16, 4);
        gs_texture_unmap(ctx, staging, 0);
        const u32 expected = 0xFF00FF00u | face * 40;
        EXPECT_EQ(corner, expected);
        EXPECT_EQ(centre, expected);
    }

    // The face seen through another texture, copied into the bound target.
    const u32 face4 = gs_view_texture_subresource(cube, gs_make_subresource(0, 0, 4), HashedName{});
    const u32 plain = gs_create_render_texture_2d(8, 8, 1, k_rgba, 0, nullptr, false, 0, nullptr);
    ASSERT_NE(face4, 0u);
    ASSERT_NE(plain, 0u);
    cgs_draw_state& ds = *g_render_system->immediate;
    const u32 pair[1][2] = {{plain, 0}};
    ds.set_targets(pair, 1, nullptr, 0);
    EXPECT_EQ(gs_copy_to_target(ds, face4), k_ok);
    ds.unbind_targets();
    ASSERT_EQ(gs_read_back_subresource(ctx, plain, 0, staging, 0), k_ok);
    const gs_texture_mapping m = gs_texture_map(ctx, staging, gpu::D3D11_MAP_READ, 0);
    ASSERT_NE(m.data, nullptr);
    u32 texel = 0;
    std::memcpy(&texel, m.data, 4);
    gs_texture_unmap(ctx, staging, 0);
    EXPECT_EQ(texel, 0xFF00FF00u | 160);

    for (u32 h : {face4, plain, staging, cube}) {
        EXPECT_EQ(gs_texture_release_handle(h), 0u);
    }
}

}  // namespace
}  // namespace gs_test
