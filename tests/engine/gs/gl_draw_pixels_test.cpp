// The drawing API on the OpenGL backend with the packed system programs:
// sprites recorded on the main render context, replayed on the render side
// into a render texture and read back (skipped where no OpenGL 4.5 core
// context can be made). Expected pixels are computed from the rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_depth_target.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system_shaders.h"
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
constexpr u32 k_edge = 64;                // the target's width and height
constexpr u32 k_black = 0xFF000000;

// Every texel of a k_edge x k_edge texture (handle) of `format`, read back
// through a staging copy on the idle render side; empty when it cannot be.
std::vector<u32> read_texels(u32 handle, gs_format format) {
    gpu::ID3D11DeviceContext* ctx = g_render_system->immediate->context;
    const u32 staging = gs_texture_create_cached(k_texkind_2d, k_edge, k_edge, 1, 1, format,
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

class gl_draw : public ::testing::Test {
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
        gs_device_calls calls;
        calls.d3d_device = []() { return g_render_system->device; };
        previous_calls_ = gs_install_device_calls(calls);
        previous_device_ = ::tvmx::g_device;
        ::tvmx::g_device = g_render_system->device;
        gs_target_textures_install();
        ASSERT_TRUE(gs_draw_uploads_create(*gs_context(), 1, 256 * 1024, 64 * 1024));
        // The render core's draw state was made before the uploads: it borrows
        // them now, as bring-up's draw states do when they are made.
        cgs_draw_state& ds = *g_render_system->immediate;
        ds.geometry_ring = gs_geometry_ring_take(*gs_context());
        ds.cbuffer_pool = gs_cbuffer_pool_take(*gs_context());
        ASSERT_NE(ds.geometry_ring, nullptr);
        ASSERT_NE(ds.cbuffer_pool, nullptr);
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
        gs_target_textures_uninstall();
        gs_set_draw_indices(previous_indices_);
        gs_debug_meshes_release();
        cgs_draw_state& ds = *g_render_system->immediate;
        gs_geometry_ring_return(*gs_context(), ds.geometry_ring);
        gs_cbuffer_pool_return(*gs_context(), ds.cbuffer_pool);
        ds.geometry_ring = nullptr;
        ds.cbuffer_pool = nullptr;
        gs_draw_uploads_destroy(*gs_context());
        gs_release_list_swap();
        gs_process_release_queue();
        gs_install_device_calls(previous_calls_);
        ::tvmx::g_device = previous_device_;
        if (cgs_system* s = gs_context()) {
            gs_sampler_state_cache_clear(*s);
            gs_blend_state_cache_clear(*s);
            gs_depth_stencil_state_cache_clear(*s);
            gs_raster_state_cache_clear(*s);
        }
        gs_context_stop();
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
    gs_device_calls previous_calls_;
    gpu::ID3D11Device* previous_device_ = nullptr;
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

// A sprite of one texture over the whole of `r`, anchored at its top left.
gs_sprite sprite_over(u32 texture, const rect& r) {
    gs_sprite s;
    s.texture = texture - 1;  // ids run one below the handles
    s.width = static_cast<float>(r.x1 - r.x0);
    s.height = static_cast<float>(r.y1 - r.y0);
    s.u1 = s.v1 = 1.0f;
    return s;
}

gs_sprite_pos top_left(const rect& r) {
    return gs_sprite_at(static_cast<float>(r.x0), static_cast<float>(r.y0), 0xFFFFFFFF);
}

// A sprite of a 2 x 2 texture covers exactly its pixel rectangle.
TEST_F(gl_draw, sprite_of_a_two_by_two_texture_covers_its_rectangle) {
    constexpr u32 k_colour = 0xFF3060C0;
    const u32 t = texture(2, 2, std::vector<u32>(4, k_colour));
    begin_frame();
    const rect r{8, 12, 40, 36};
    ASSERT_TRUE(gs_sprite_batch_draw(modulate_program(), sprite_over(t, r), top_left(r), 1, 0));
    gs_sprite_batch_submit();
    EXPECT_EQ(wrong_pixels(end_frame(),
                           [&](u32 x, u32 y, u32* want) {
                               *want = r.holds(x, y) ? k_colour : k_black;
                               return true;
                           }),
              0u);
}

// Two overlapping batch sprites: the batch draws higher orders first, so
// the lower order lies on top where they overlap.
TEST_F(gl_draw, overlapping_batch_sprites_draw_in_order) {
    constexpr u32 k_red = 0xFF0000FF, k_green = 0xFF00FF00;
    const u32 red = texture(2, 2, std::vector<u32>(4, k_red));
    const u32 green = texture(2, 2, std::vector<u32>(4, k_green));
    const rect a{8, 8, 40, 40}, b{24, 24, 56, 56};
    struct order_case {
        u32 order_a, order_b;
        u32 on_top;
    };
    for (const order_case& c : {order_case{1, 2, k_red}, order_case{2, 1, k_green}}) {
        SCOPED_TRACE(c.order_a);
        begin_frame();
        gs_sprite_batch_reset();
        ASSERT_TRUE(gs_sprite_batch_draw(modulate_program(), sprite_over(red, a), top_left(a),
                                         c.order_a, 0));
        ASSERT_TRUE(gs_sprite_batch_draw(modulate_program(), sprite_over(green, b), top_left(b),
                                         c.order_b, 0));
        gs_sprite_batch_submit();
        EXPECT_EQ(wrong_pixels(
                      end_frame(),
                      [&](u32 x, u32 y, u32* want) {
                          const bool in_a = a.holds(x, y), in_b = b.holds(x, y);
                          *want = in_a && in_b ? c.on_top : in_a ? k_red : in_b ? k_green : k_black;
                          return true;
                      }),
                  0u);
    }
}

// A fan of caller vertices fills its polygon (pixels whose centre lies within
// a pixel of an edge are not judged).
TEST_F(gl_draw, fan_fills_its_polygon) {
    struct vertex {
        float x, y, z;
        u32 colour;
    };
    constexpr float cx = 32, cy = 32, radius = 20;
    // Counter-clockwise on the screen: the engine's front faces.
    const vertex fan[] = {{cx, cy, 0, ~0u},          {cx, cy - radius, 0, ~0u},
                          {cx - radius, cy, 0, ~0u}, {cx, cy + radius, 0, ~0u},
                          {cx + radius, cy, 0, ~0u}, {cx, cy - radius, 0, ~0u}};
    begin_frame();
    use_programs(gs_system_program_words().vertex[1], gs_system_program_words().pixel[1]);
    gs_draw_fan_up(fan, 6, sizeof(vertex));
    EXPECT_EQ(wrong_pixels(end_frame(),
                           [&](u32 x, u32 y, u32* want) {
                               const float d = std::fabs(x + 0.5f - cx) + std::fabs(y + 0.5f - cy);
                               if (std::fabs(d - radius) < 1.5f) {
                                   return false;
                               }
                               *want = d < radius ? 0xFFFFFFFF : k_black;
                               return true;
                           }),
              0u);
}

// Every texel of a render texture (id: its handle less one).
std::vector<u32> render_texture_texels(s32 id) {
    return read_texels(static_cast<u32>(id) + 1, k_render_texture_format);
}

// A cleared render texture resolved into another and restored into a third
// (cleared otherwise) leaves the first one's colour in all three.
TEST_F(gl_draw, clear_resolve_and_restore_keep_the_cleared_colour) {
    // Clear words hold R in the lowest byte; B8G8R8A8 texels read B lowest.
    constexpr u32 k_word = 0xFF336699;
    constexpr u32 k_cleared = (k_word & 0xFF00FF00) | (k_word & 0xFF) << 16 | (k_word >> 16 & 0xFF);
    s32 ids[3];
    for (s32& id : ids) {
        id = gs_create_render_texture(k_edge, k_edge, nullptr, k_render_texture_format, 1, 0, 0,
                                      nullptr);
        ASSERT_GE(id, 0);
        textures_.push_back(static_cast<u32>(id) + 1);
    }
    gs_set_render_target(ids[0], 0);
    gs_clear(1, k_word);
    gs_resolve_render_target(ids[1], 0);
    gs_set_render_target(ids[2], 0);
    gs_clear(1, 0xFF000000);
    gs_restore_render_target(ids[1], 0);
    gs_set_render_target(0, 0);
    gs_core_frame();
    gs_core_wait_render(true);
    for (const s32 id : ids) {
        SCOPED_TRACE(id);
        const std::vector<u32> texels = render_texture_texels(id);
        ASSERT_EQ(texels.size(), std::size_t{k_edge} * k_edge);
        EXPECT_EQ(wrong_pixels(texels,
                               [](u32, u32, u32* want) {
                                   *want = k_cleared;
                                   return true;
                               }),
                  0u);
    }
}

// Two overlapping quads under a perspective projection: the nearer one shows
// where they overlap, whichever is drawn first.
TEST_F(gl_draw, depth_keeps_the_nearer_of_two_quads) {
    constexpr u32 k_green = 0xFF00FF00, k_magenta = 0xFFFF00FF;  // either byte order
    struct vertex {
        float x, y, z;
        u32 colour;
    };
    // A square of half size h at depth z (the camera looks down -z).
    auto quad = [](float cx, float h, float z, u32 colour, vertex* out) {
        out[0] = {cx - h, h, z, colour};
        out[1] = {cx - h, -h, z, colour};
        out[2] = {cx + h, -h, z, colour};
        out[3] = {cx + h, h, z, colour};
    };
    const s32 id = gs_create_render_texture(k_edge, k_edge, nullptr, k_render_texture_format, 1, 0,
                                            0, nullptr);
    ASSERT_GE(id, 0);
    textures_.push_back(static_cast<u32>(id) + 1);
    cgs_depth_target* depth = gs_create_depth_for_target(id, nullptr);
    ASSERT_NE(depth, nullptr);
    ASSERT_EQ(gs_set_render_texture_object(id, depth), k_ok);
    for (const bool near_first : {true, false}) {
        SCOPED_TRACE(near_first);
        vertex near_quad[4], far_quad[4];
        quad(-0.5f, 1.0f, -4.0f, k_green, near_quad);  // left, nearer
        quad(0.5f, 1.0f, -5.0f, k_magenta, far_quad);  // right, further
        gs_set_render_target(id, 0);
        gs_clear(3, 0xFF000000);
        gs_set_world_identity();
        gs_set_view_matrix(mat4::identity());
        gs_set_perspective(0x2000, 1.0f, 100.0f, 1.0f);  // 45 degrees
        gs_set_depth_state(0);                           // test and write
        use_programs(gs_system_program_words().vertex[4], gs_system_program_words().pixel[1]);
        gs_draw_quads_up(near_first ? near_quad : far_quad, 4, sizeof(vertex));
        gs_draw_quads_up(near_first ? far_quad : near_quad, 4, sizeof(vertex));
        gs_set_render_target(0, 0);
        gs_core_frame();
        gs_core_wait_render(true);
        const std::vector<u32> texels = render_texture_texels(id);
        ASSERT_EQ(texels.size(), std::size_t{k_edge} * k_edge);
        // The screen centre lies in both quads: the nearer one wins there.
        EXPECT_EQ(texels[std::size_t{k_edge / 2} * k_edge + k_edge / 2], k_green);
    }
    gs_set_render_texture_object(id, nullptr);
    gs_depth_target_release(depth);
}

}  // namespace
}  // namespace gs_test
