// Viewport, scissor, the 2D layout transform and the shading constants of a
// render context recording into a small packet chunk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/gs/gs_lights.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_screen.h"
#include "engine/gs/packets.h"

namespace {

using namespace vmk;

constexpr u32 k_chunk = 64 * 1024;

class screen_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = gs_current_context();
        std::memcpy(render_size_, g_render_system->render_size, sizeof render_size_);
        c = &g_render_contexts[3];
        saved_ = {c->arena_base, c->packet_chunk, c->write, c->packet_capacity};
        chunk_ = static_cast<u8*>(std::aligned_alloc(64, k_chunk));
        c->arena_base = c->packet_chunk = c->write = chunk_;
        c->packet_capacity = k_chunk;
        gs_view_of(c) = gs_view_state{};
        std::memset(c->vs_constants, 0, sizeof c->vs_constants);
        std::memset(c->ps_constants, 0, sizeof c->ps_constants);
        c->vs_const_dirty = c->ps_const_dirty = 0;
        gs_set_current_context(c);
        gs_reset_shading_constants();
        gs_clear_resolution_pairs();
    }
    void TearDown() override {
        gs_clear_resolution_pairs();
        gs_set_display_margins_source(nullptr);
        c->arena_base = saved_.arena_base;
        c->packet_chunk = saved_.packet_chunk;
        c->write = saved_.write;
        c->packet_capacity = saved_.packet_capacity;
        std::free(chunk_);
        std::memcpy(g_render_system->render_size, render_size_, sizeof render_size_);
        gs_set_current_context(previous_);
    }
    void render_size(float w, float h) {
        g_render_system->render_size[0] = w;
        g_render_system->render_size[1] = h;
    }
    vec4 vs(u32 reg) const {
        vec4 v;
        std::memcpy(&v, c->vs_constants + reg * 16, 16);
        return v;
    }
    vec4 ps(u32 reg) const {
        vec4 v;
        std::memcpy(&v, c->ps_constants + reg * 16, 16);
        return v;
    }

    cgs_render_context* c = nullptr;

private:
    struct {
        u8* arena_base;
        u8* packet_chunk;
        u8* write;
        u32 packet_capacity;
    } saved_{};
    u8* chunk_ = nullptr;
    float render_size_[4] = {};
    cgs_render_context* previous_ = nullptr;
};

TEST_F(screen_fixture, layout_screen_widens_past_sixteen_by_nine) {
    struct row {
        const char* what;
        float render_w, render_h;
        float w, h;
        float width, x_offset;
    } const rows[] = {
        {"21:9 display", 2560, 1080, 1280, 720, 720.0f * 2560 / 1080, -0.75f},
        {"16:10 is not widened", 1920, 1200, 1280, 720, 1280, -1.0f},
        {"16:9", 1920, 1080, 1280, 720, 1280, -1.0f},
        {"other sizes take the nominal viewport", 1920, 1080, 640, 480, 1280, -1.0f},
    };
    for (const row& r : rows) {
        render_size(r.render_w, r.render_h);
        gs_set_screen_2d(r.w, r.h);
        const vec4 t = vs(58);
        EXPECT_NEAR(t.x, 2.0f / r.width, 1e-7f) << r.what;
        EXPECT_NEAR(t.y, -2.0f / 720.0f, 1e-7f) << r.what;
        EXPECT_NEAR(t.z, r.x_offset, 1e-6f) << r.what;
        // Layout x = 0 and 1280 land symmetrically about the centre.
        EXPECT_NEAR(0 * t.x + t.z, r.x_offset, 1e-6f) << r.what;
        EXPECT_NEAR(1280 * t.x + t.z, -r.x_offset, 1e-5f) << r.what;
    }
}

TEST_F(screen_fixture, viewport_scales_through_the_resolution_table) {
    ASSERT_TRUE(gs_add_resolution_pair(1280, 720, 1920, 1080));
    EXPECT_EQ(gs_resolution_to_nominal(gs_size_word(1920, 1080)), gs_size_word(1280, 720));
    EXPECT_EQ(gs_resolution_to_actual(gs_size_word(640, 480)), gs_size_word(640, 480));
    u8* at = c->write;
    gs_set_viewport(nullptr, 0.5f, 0.0f);
    const auto* p = reinterpret_cast<cpacket_cmd_set_viewport*>(at);
    EXPECT_EQ(p->viewport.x, 0.0f);
    EXPECT_EQ(p->viewport.width, 1920.0f);
    EXPECT_EQ(p->viewport.height, 1080.0f);
    const gs_view_state& s = gs_view_of(c);
    EXPECT_EQ(s.nominal_size.x, 1280.0f);
    EXPECT_EQ(s.nominal_size.y, 720.0f);
    EXPECT_EQ(s.viewport_size.x, 1920.0f);
    EXPECT_FLOAT_EQ(s.offset.x, 1.0f / 1920.0f);
    // The offset reaches the effective projection's row 3.
    EXPECT_FLOAT_EQ(s.projection_eff.row[3].x, s.projection.row[3].x + 1.0f / 1920.0f);
}

TEST_F(screen_fixture, scissor_keeps_out_of_the_display_margins) {
    render_size(1280, 720);
    u8* at = c->write;
    gs_set_scissor(nullptr, 7);
    auto* p = reinterpret_cast<cpacket_cmd_set_scissor*>(at);
    EXPECT_EQ(p->scissor.right, 1280);
    EXPECT_EQ(p->scissor.bottom, 720);

    gs_set_display_margins_source([](gs_display_margins& m) {
        m = {true, 160.0f, 20.0f, 100};
        return true;
    });
    at = c->write;
    gs_set_scissor(nullptr, 7);
    p = reinterpret_cast<cpacket_cmd_set_scissor*>(at);
    EXPECT_EQ(p->scissor.left, 160);
    EXPECT_EQ(p->scissor.top, 20);
    EXPECT_EQ(p->scissor.right, 1280 - 160);
    EXPECT_EQ(p->scissor.bottom, 720 - 20);
}

TEST_F(screen_fixture, clock_wraps_to_zero) {
    gs_set_time(1048575.0f);
    gs_advance_time(2.0f);
    EXPECT_EQ(gs_time(), 0.0f);
    EXPECT_EQ(vs(59).x, 0.0f);
    EXPECT_EQ(gs_set_time(-5.0f), 0.0f);
    EXPECT_EQ(gs_set_time(2e6f), 0.0f) << "clamped to 0 before";
    EXPECT_EQ(gs_time(), 1048576.0f);
    // The frame step is clamped to 1-10.
    const u32 before = gs_set_frame_step(4);
    EXPECT_EQ(gs_set_frame_step(0), 4u);
    EXPECT_EQ(gs_set_frame_step(50), 1u);
    EXPECT_EQ(gs_set_frame_step(before), 10u);
}

// The reset puts the lighting block's values back into the vertex registers
// written over since, and applies the fog mode again on the cleared option
// words.
TEST_F(screen_fixture, shading_reset_restores_the_lighting_registers) {
    gs_light light;
    light.colour[0] = 255;
    light.intensity = 1.0f;
    light.vector[1] = -1.0f;
    gs_set_light(3, light);
    gs_scattering sky;
    sky.rayleigh[0] = sky.mie[0] = 0.5f;
    gs_set_scattering(sky);
    gs_set_fog_mode(2);
    const vec4 colour = vs(k_reg_light_colour + 3);
    const vec4 direction = vs(k_reg_light_vector + 3);
    const vec4 extinction = vs(k_reg_scattering);
    ASSERT_NE(colour.x, 0.0f);

    std::memset(c->vs_constants + k_reg_light_colour * 16, 0x7F, 16 * 16);
    std::memset(c->vs_constants + k_reg_scattering * 16, 0x7F, 4 * 16);
    c->triple[1] = 0xFF;
    c->vs_const_dirty = 0;
    gs_reset_shading_constants();
    EXPECT_EQ(vs(k_reg_light_colour + 3), colour);
    EXPECT_EQ(vs(k_reg_light_vector + 3), direction);
    EXPECT_EQ(vs(k_reg_scattering), extinction);
    EXPECT_EQ(vs(k_reg_light_colour), (vec4{0, 0, 0, 0})) << "an unset slot";
    EXPECT_EQ(c->lighting.fog_mode, 2u);
    EXPECT_EQ(c->triple[1], 0u) << "mode 2 keeps vertex fog on";
    EXPECT_NE(c->vs_const_dirty & (u64{1} << (k_reg_light_colour / 4)), 0u);

    c->lighting = {};
}

TEST_F(screen_fixture, material_colour_writes_once_until_alpha_changes) {
    const gs_material_colour m{0x4400, 0x3C00, 0x00FF8000, 0x80FFFFFF, 0xFF000008};
    gs_set_material_color(m);
    EXPECT_FLOAT_EQ(vs(17).w, 4.0f) << "H0";
    EXPECT_FLOAT_EQ(vs(17).y, 128.0f / 255.0f) << "A.y x H1";
    EXPECT_FLOAT_EQ(ps(16).w, 128.0f / 255.0f);
    c->vs_const_dirty = c->ps_const_dirty = 0;
    gs_set_material_color(m);
    EXPECT_EQ(c->vs_const_dirty | c->ps_const_dirty, 0u);
    gs_set_global_alpha(0.5f);
    gs_set_material_color(m);
    EXPECT_NE(c->vs_const_dirty, 0u);
    EXPECT_FLOAT_EQ(vs(16).w, 0.5f * 128.0f / 255.0f);
    EXPECT_EQ(gs_half_to_float(0x8000), 0.0f);
    EXPECT_EQ(gs_half_to_float(0xC000), -2.0f);
}

}  // namespace
