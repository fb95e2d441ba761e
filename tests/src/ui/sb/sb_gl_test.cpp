// A scene cast drawn through the 2D sprite batch on the OpenGL backend
// (skipped where no OpenGL 4.5 core context can be made): its pixels are
// where its tracks put them, in its texture's colour.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_draw_constants.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/packets.h"
#include "tests/engine/gs/gl_core_start.h"
#include "tests/src/ui/sb/sb_test_scene.h"

namespace {

using namespace sb_test;
using vmk::u32;

constexpr vmk::gs_format k_rgba = 0x8110CD9C;  // R8G8B8A8_UNORM
constexpr u32 k_edge = 64;
constexpr u32 k_black = 0xFF000000;

class sb_gl : public ::testing::Test {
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
        target_ = vmk::gs_create_render_texture_2d(k_edge, k_edge, 1, k_rgba, 0, nullptr, false, 0,
                                                   nullptr);
        ASSERT_NE(target_, 0u);
        ASSERT_TRUE(vmk::gs_sprite_batch_create(16));
        sb_init();
    }
    void TearDown() override {
        if (!running_) {
            return;
        }
        sb_shutdown();
        vmk::gs_sprite_batch_destroy();
        for (u32 t : {texture_, target_}) {
            if (t != 0) {
                vmk::gs_texture_release_handle(t);
            }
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

    // The target bound and cleared to black, the screen transform of a
    // k_edge x k_edge layout.
    void begin_frame() {
        vmk::gs_native_callable bind;
        bind.call = [](const vmk::gs_native_callable* self, vmk::cgs_draw_state** ds) {
            const u32 pair[1][2] = {{static_cast<u32>(self->words[0]), 0}};
            (*ds)->set_targets(pair, 1, nullptr, 0);
            const vmk::cgs_render_target* r = vmk::gs_render_target_of(pair[0][0]);
            const float black[4] = {0, 0, 0, 1};
            if (r != nullptr) {
                (*ds)->context->ClearRenderTargetView(r->views[0].rtv(), black);
            }
        };
        bind.words[0] = target_;
        vmk::gs_record_native_command(bind);
        vmk::cgs_render_context* c = vmk::gs_current_context();
        ASSERT_NE(c, nullptr);
        constexpr float e = static_cast<float>(k_edge);
        vmk::gs_write_vs_register(c, 58, {2.0f / e, -2.0f / e, -1.0f, 1.0f});
    }

    std::vector<u32> end_frame() {
        vmk::gs_core_frame();
        vmk::gs_core_wait_render(true);
        platform::gpu::ID3D11DeviceContext* ctx = vmk::g_render_system->immediate->context;
        const u32 staging = vmk::gs_texture_create_cached(
            vmk::k_texkind_2d, k_edge, k_edge, 1, 1, k_rgba, vmk::k_usage_staging_read_write,
            vmk::HashedName{}, 0, nullptr, false, nullptr);
        std::vector<u32> out;
        if (staging != 0 &&
            vmk::gs_read_back_subresource(ctx, target_, 0, staging, 0) == vmk::k_ok) {
            const vmk::gs_texture_mapping m =
                vmk::gs_texture_map(ctx, staging, platform::gpu::D3D11_MAP_READ, 0);
            if (m.data != nullptr) {
                out.resize(std::size_t{k_edge} * k_edge);
                for (u32 y = 0; y < k_edge; ++y) {
                    std::memcpy(out.data() + std::size_t{y} * k_edge,
                                static_cast<const vmk::u8*>(m.data) + std::size_t{y} * m.row_pitch,
                                k_edge * 4);
                }
                vmk::gs_texture_unmap(ctx, staging, 0);
            }
        }
        vmk::gs_texture_release_handle(staging);
        return out;
    }

    u32 target_ = 0;
    u32 texture_ = 0;

private:
    bool running_ = false;
    gs_test::gl_context_state context_;
    const vmk::gs_shared_indices* previous_indices_ = nullptr;
    vmk::gs_system_shader_source previous_source_;
};

TEST_F(sb_gl, a_cast_covers_the_pixels_its_tracks_give_it) {
    constexpr u32 k_colour = 0xFF3060C0;
    const std::vector<u32> texels(4, k_colour);
    texture_ = vmk::gs_texture_create_cached(vmk::k_texkind_2d, 2, 2, 1, 1, k_rgba,
                                             vmk::k_usage_loaded_texture, vmk::HashedName{}, 0,
                                             texels.data(), false, nullptr);
    ASSERT_NE(texture_, 0u);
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
    b.slot().textures[0] = static_cast<vmk::s32>(texture_);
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
