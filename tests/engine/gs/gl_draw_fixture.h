// The drawing API on the OpenGL backend for pixel tests: the render core
// started on OpenGL (Mesa's llvmpipe where no GPU serves; skipped where no
// OpenGL 4.5 core context can be made) with the packed system programs, a
// k_edge x k_edge render texture as the target, a 16-entry sprite batch, and
// helpers that bind and clear the target, replay the frame and read every
// texel back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "platform/gpu/gl_backend.h"
#include "tests/engine/gs/gl_core_start.h"

namespace gs_test {

inline constexpr gs_format k_rgba = 0x8110CD9C;  // R8G8B8A8_UNORM
inline constexpr u32 k_edge = 64;                // the target's width and height
inline constexpr u32 k_black = 0xFF000000;

// Every texel of a k_edge x k_edge texture (handle) of `format`, read back
// through a staging copy on the idle render side; empty when it cannot be.
inline std::vector<u32> read_texels(u32 handle, gs_format format) {
    platform::gpu::ID3D11DeviceContext* ctx = g_render_system->immediate->context;
    const u32 staging = gs_texture_create_cached(k_texkind_2d, k_edge, k_edge, 1, 1, format,
                                                 k_usage_staging_read_write, HashedName{}, 0,
                                                 nullptr, false, nullptr);
    std::vector<u32> out;
    if (staging != 0 && gs_read_back_subresource(ctx, handle, 0, staging, 0) == k_ok) {
        const gs_texture_mapping m = gs_texture_map(ctx, staging, platform::gpu::D3D11_MAP_READ, 0);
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

class gl_draw : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_core_start()) {
            return;
        }
        running_ = true;
        gl_context_start(context_);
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
        ASSERT_TRUE(gs_sprite_batch_create(16));
    }
    void TearDown() override {
        if (!running_) {
            return;
        }
        gs_sprite_batch_destroy();
        for (u32 t : textures_) {
            gs_texture_release_handle(t);
        }
        if (target_ != 0) {
            gs_texture_release_handle(target_);
        }
        gs_release_system_shaders();
        gs_set_system_shader_source(previous_source_);
        gs_set_draw_indices(previous_indices_);
        gs_debug_meshes_release();
        gl_context_stop(context_);
        gs_set_threaded(true);
        gs_core_stop();
        system_shutdown();
    }

    // A texture of w x h RGBA texels.
    u32 texture(u32 w, u32 h, const std::vector<u32>& texels) {
        const u32 t =
            gs_texture_create_cached(k_texkind_2d, w, h, 1, 1, k_rgba, k_usage_loaded_texture,
                                     HashedName{}, 0, texels.data(), false, nullptr);
        EXPECT_NE(t, 0u);
        textures_.push_back(t);
        return t;
    }

    // Records, on the main context, the target bound and cleared to black and
    // the screen transform of a k_edge x k_edge layout.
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
        cgs_render_context* c = gs_current_context();
        ASSERT_NE(c, nullptr);
        constexpr float e = static_cast<float>(k_edge);
        gs_write_vs_register(c, 58, {2.0f / e, -2.0f / e, -1.0f, 1.0f});
    }

    // Replays what was recorded and reads the target back.
    std::vector<u32> end_frame() {
        gs_core_frame();
        gs_core_wait_render(true);
        return read_texels(target_, k_rgba);
    }

    static u32 modulate_program() { return gs_system_program_words().pixel[0]; }

    // The context's programs for the draws that follow (their own formats).
    static void use_programs(u32 vertex_word, u32 pixel_word) {
        cgs_render_context* c = gs_current_context();
        c->vertex_program = static_cast<u16>(vertex_word);
        c->pixel_program = static_cast<u16>(pixel_word >> 16);
        c->input_layout = nullptr;
        c->dirty |= k_dirty_vertex_program | k_dirty_input_layout | k_dirty_pixel_program;
    }

    u32 target_ = 0;
    std::vector<u32> textures_;

private:
    bool running_ = false;
    gl_context_state context_;
    gs_system_shader_source previous_source_;
    const gs_shared_indices* previous_indices_ = nullptr;
};

struct rect {
    u32 x0, y0, x1, y1;  // pixels [x0, x1) x [y0, y1)
    bool holds(u32 x, u32 y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Pixels that differ from `expected` (x, y, &value: false skips the pixel),
// the first few reported.
template <class F>
u32 wrong_pixels(const std::vector<u32>& image, F expected) {
    if (image.size() != std::size_t{k_edge} * k_edge) {
        ADD_FAILURE() << "no image read back";
        return k_edge * k_edge;
    }
    u32 wrong = 0;
    for (u32 y = 0; y < k_edge; ++y) {
        for (u32 x = 0; x < k_edge; ++x) {
            u32 want = 0;
            if (!expected(x, y, &want)) {
                continue;
            }
            const u32 got = image[std::size_t{y} * k_edge + x];
            if (got != want && wrong++ < 8) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                              << " expected " << want;
            }
        }
    }
    return wrong;
}

}  // namespace gs_test
