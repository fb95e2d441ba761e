#include "src/ui/sprite_2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/gs/gs_pass_state.h"
#include "src/ui/renderer_2d.h"
#include "src/ui/ui_provider.h"
#include "tests/src/ui/ui_2d_fixture.h"

namespace {

using namespace ui_test;

struct point {
    float x, y;
};

void expect_corners(const gs_corner* k, const point (&want)[4], const std::string& what) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(k[i].x, want[i].x, 1e-4f) << what << " corner " << i;
        EXPECT_NEAR(k[i].y, want[i].y, 1e-4f) << what << " corner " << i;
    }
}

// Corners come top-left, bottom-left, bottom-right, top-right of the
// unrotated rectangle; positive angles turn clockwise with y down.
TEST_F(ui_2d, sprites_queue_their_corners_in_order_with_anchor_scale_and_rotation) {
    struct row {
        const char* what;
        float x, y, w, h, sx, sy;
        u32 anchor;
        s32 rotation;
        point corners[4];
    };
    const row rows[] = {
        {"default centre", 0, 0, 16, 16, 1, 1, 5, 0, {{-8, -8}, {-8, 8}, {8, 8}, {8, -8}}},
        {"anchor 8", 100, 100, 10, 20, 1, 1, 8, 0, {{100, 80}, {100, 100}, {110, 100}, {110, 80}}},
        {"anchor 10, scaled",
         50,
         50,
         10,
         20,
         2,
         0.5f,
         10,
         0,
         {{30, 40}, {30, 50}, {50, 50}, {50, 40}}},
        {"quarter turn", 0, 0, 10, 20, 1, 1, 5, 0x4000, {{10, -5}, {-10, -5}, {-10, 5}, {10, 5}}},
        {"half turn of top-left",
         0,
         0,
         10,
         20,
         1,
         1,
         0,
         0x8000,
         {{0, 0}, {0, -20}, {-10, -20}, {-10, 0}}},
        {"horizontal field 3 collapses x",
         7,
         9,
         10,
         20,
         1,
         1,
         3,
         0,
         {{7, 9}, {7, 29}, {7, 29}, {7, 9}}},
        {"vertical field 3 collapses y",
         7,
         9,
         10,
         20,
         1,
         1,
         12,
         0,
         {{7, 9}, {7, 9}, {17, 9}, {17, 9}}},
    };
    for (const row& r : rows) {
        clear_batch();
        CSprite2D s;
        s.SetPosition(r.x, r.y, 40);
        s.SetSize(r.w, r.h);
        s.SetScale(r.sx, r.sy);
        s.SetAnchor(r.anchor);
        s.SetRotation(r.rotation);
        s.Draw();
        const std::vector<record> q = batch();
        ASSERT_EQ(q.size(), 1u) << r.what;
        EXPECT_EQ(q[0].flags & 0x80, 0x80u) << r.what << ": four corners given";
        EXPECT_EQ(q[0].priority(), 40u) << r.what;
        expect_corners(q[0].corners, r.corners, r.what);
    }
}

TEST_F(ui_2d, a_default_sprite_is_a_white_untextured_square_at_the_back) {
    CSprite2D s;
    s.SetPosition(5, 5, 1);
    s.SetColor(0x12345678);
    s.SetTexture(24, 0);
    s.SetShader(241);
    s.Reset();
    s.Draw();
    const std::vector<record> q = batch();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].priority(), 0xFFFFu);
    EXPECT_EQ(q[0].texture(), -1);
    EXPECT_EQ(q[0].program(), k_colour_program >> 16) << "untextured: vertex colours alone";
    expect_corners(q[0].corners, {{-8, -8}, {-8, 8}, {8, 8}, {8, -8}}, "reset");
    for (const gs_corner& k : q[0].corners) {
        EXPECT_EQ(k.colour, 0xFFFFFFFFu);
    }
    EXPECT_EQ(s.GetFlags(), 0u);
}

TEST_F(ui_2d, colour_setters_and_the_corner_product) {
    CSprite2D s;
    s.SetColorBytes(0x11, 0x22, 0x33, 0x44);  // alpha, red, green, blue
    EXPECT_EQ(s.GetColor(), 0x11443322u);
    s.SetRGB(0xAABBCCDD);
    EXPECT_EQ(s.GetColor(), 0x11BBCCDDu);
    s.SetColor(0xF0FFFFFF);
    s.SetAlphaMasked(0x0F);
    EXPECT_EQ(s.GetAlpha(), 0x00u);
    s.SetCornerColorBytes(0x80, 0x01, 0x02, 0x03, 2 | 8);  // alpha, blue, green, red
    EXPECT_EQ(s.GetCornerColor(1), 0x80010203u);
    EXPECT_EQ(s.GetCornerColor(2), 0x80010203u);
    EXPECT_EQ(s.GetCornerColor(0), 0xFFFFFFFFu);
    s.SetCornerColor(0x01020304, 5);  // top-left and top-right
    EXPECT_EQ(s.GetCornerColor(0), 0x01020304u);
    EXPECT_EQ(s.GetCornerColor(3), 0x01020304u);
    EXPECT_EQ(s.GetCornerColor(1), 0x80010203u);

    struct product {
        u32 corner, colour, want;
    };
    const product products[] = {
        {0x80000000, 0x80000000, 0x40000000},  // round(0.502 x 0.502 x 255) = 64
        {0xFFFFFFFF, 0x12345678, 0x12345678}, {0x00FF00FF, 0xFFFFFFFF, 0x00FF00FF},
        {0x01010101, 0x80808080, 0x01010101},  // 128 / 255 = 0.502 rounds up
        {0x01010101, 0x7F7F7F7F, 0x00000000},  // 127 / 255 = 0.498 rounds down
    };
    for (const product& p : products) {
        EXPECT_EQ(CSprite2D::MultiplyColour(p.corner, p.colour), p.want) << std::hex << p.corner;
    }
    // The product is what a corner draws with.
    CSprite2D d;
    d.SetColor(0x80FFFFFF);
    d.SetCornerColor(0x80FF0000, 1);
    d.Draw();
    const std::vector<record> q = batch();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].corners[0].colour, 0x40FF0000u);
    EXPECT_EQ(q[0].corners[1].colour, 0x80FFFFFFu);
}

TEST_F(ui_2d, mirror_bits_swap_the_uv_and_registered_ids_find_their_texture) {
    renderer->RegisterTexture(24, 0, 7);
    struct row {
        u32 anchor;
        float uv[4];
    };
    const row rows[] = {{0x005, {0, 0.25f, 1, 0.75f}},
                        {0x085, {1, 0.25f, 0, 0.75f}},
                        {0x105, {0, 0.75f, 1, 0.25f}},
                        {0x185, {1, 0.75f, 0, 0.25f}}};
    for (const row& r : rows) {
        clear_batch();
        CSprite2D s;
        s.SetUV(0, 0.25f, 1, 0.75f);
        s.SetAnchor(r.anchor);
        s.SetTexture(24, 0);
        s.Draw();
        const std::vector<record> q = batch();
        ASSERT_EQ(q.size(), 1u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(q[0].uv[i], r.uv[i]) << std::hex << r.anchor << " uv " << i;
        }
        EXPECT_EQ(q[0].texture(), 7);
        EXPECT_EQ(q[0].program(), k_textured_program >> 16);
    }
    clear_batch();
    CSprite2D direct;
    direct.SetTextureHandle(11);
    direct.Draw();
    EXPECT_EQ(batch()[0].texture(), 11) << "a texture held directly is not looked up";
}

// Larger priorities draw first; within one priority blend mode 3 before 1
// before 0 and 2; equal keys keep the order they were queued in.
TEST_F(ui_2d, the_batch_draws_by_priority_then_blend_with_equal_keys_in_queue_order) {
    struct queued {
        u32 priority;
        u32 blend;
        u32 colour;  // names the quad
    };
    const queued quads[] = {{10, 0, 1}, {20, 0, 2}, {10, 0, 3}, {10, 1, 4},
                            {10, 3, 5}, {10, 2, 6}, {20, 0, 7}};
    for (const queued& q : quads) {
        CSprite2D s;
        s.SetPosition(0, 0, static_cast<vmk::u16>(q.priority));
        s.SetBlendMode(q.blend);
        s.SetColor(0xFF000000 | q.colour);
        s.Draw();
    }
    std::vector<u32> order;
    for (const record& r : batch(1)) {
        order.push_back(r.corners[0].colour & 0xFF);
    }
    EXPECT_EQ(order, (std::vector<u32>{2, 7, 5, 4, 1, 3, 6}));

    // Drawn, the batch emits the quads in that order.
    vmk::gs_sprite_batch_submit();
    std::vector<u32> emitted;
    for (const auto& quad : drawn()) {
        for (std::size_t i = 0; i < quad.size(); i += 4) {
            emitted.push_back(quad[i].colour & 0xFF);
        }
    }
    EXPECT_EQ(emitted, order);
}

TEST_F(ui_2d, quad_flags_and_immediate_blend_states_follow_the_blend_mode) {
    struct row {
        u32 mode;
        u32 flags;
        u32 immediate_blend;
    };
    const row rows[] = {{0, 0x80, 1}, {1, 0x90, 2}, {2, 0x80, 0}, {3, 0xA0, 5}};
    for (const row& r : rows) {
        EXPECT_EQ(CRenderer2D::QuadFlags(r.mode, 0x1234), r.flags | 0x1234u << 16);
        CSprite2D s;
        s.SetBlendMode(r.mode);
        s.SetPosition(100, 50, 77);
        s.DrawImmediate();
        EXPECT_EQ(vmk::gs_blend_index(), r.immediate_blend) << "mode " << r.mode;
    }
    const auto quads = drawn();
    ASSERT_EQ(quads.size(), 4u);
    ASSERT_EQ(quads[0].size(), 4u);
    EXPECT_EQ(quads[0][0].x, 92.0f);
    EXPECT_EQ(quads[0][0].y, 42.0f);
    EXPECT_EQ(quads[0][2].x, 108.0f);
    EXPECT_EQ(quads[0][0].z, 0.0f) << "drawn at once with priority 0";
    EXPECT_TRUE(batch().empty());
}

TEST_F(ui_2d, texture_names_need_the_prefix_and_the_exact_row) {
    struct row {
        const char* name;
        s32 id;
    };
    const row rows[] = {{"2d_qv_heat.dds", 24},
                        {"2d_qv_popup01a.dds", 0},
                        {"2d_qv_life_gauge_enemy20.dds", 56},
                        {"2d_qv_action_asc_gezan.dds", 162},
                        {"2d_qv_Heat.dds", -1},
                        {"heat", -1},
                        {"2d_qv_", -1},
                        {"2d_qv_.dds", -1},
                        {"3d_qv_heat.dds", -1},
                        {"2d_qv_heat.dd", -1},
                        {"2d_qv_heat.ddsx", -1},
                        {"2d_qv_heat", -1},
                        {nullptr, -1}};
    for (const row& r : rows) {
        EXPECT_EQ(CRenderer2D::FindTextureIdByName(r.name), r.id) << (r.name ? r.name : "null");
    }
    EXPECT_STREQ(ui::ui_texture_name(109), "spr_tattoo_torva");
    EXPECT_EQ(ui::ui_texture_name(163), nullptr);
}

TEST_F(ui_2d, the_registry_counts_references_and_keeps_the_first_texture) {
    renderer->RegisterTexture(24, 0, 101);
    renderer->RegisterTexture(24, 0, 102);
    EXPECT_EQ(renderer->FindTexture(24), 101);
    renderer->ReleaseTexture(24, 0);
    EXPECT_EQ(renderer->FindTexture(24), 101);
    renderer->ReleaseTexture(24, 0);
    EXPECT_EQ(renderer->FindTexture(24), -1);
    renderer->ReleaseTexture(24, 0);  // unknown: ignored
    renderer->RegisterTexture(24, 1, 103);
    EXPECT_EQ(renderer->FindTexture(24), -1) << "only sub-index 0 is looked up";
    EXPECT_EQ(renderer->FindTexture(-1), -1);
    renderer->RegisterTexture(163, 0, 104);
    renderer->RegisterTexture(-1, 0, 105);
    EXPECT_EQ(renderer->FindTexture(163), -1) << "ids past the name table are refused";

    // A full registry drops new registrations.
    for (s32 i = 0; i < 300; ++i) {
        renderer->RegisterTexture(i % 163, 2 + i, 1000 + i);
    }
    renderer->RegisterTexture(30, 0, 555);
    EXPECT_EQ(renderer->FindTexture(30), -1);
    renderer->ReleaseTexture(24, 1);  // frees one entry
    renderer->RegisterTexture(30, 0, 555);
    EXPECT_EQ(renderer->FindTexture(30), 555);
}

TEST_F(ui_2d, prompt_glyphs_use_the_atlas_or_the_fallback_cells) {
    CSprite2D s;
    s.SetSize(40, 20);
    s.SetPromptGlyph(13, 20, 0);
    EXPECT_EQ(s.GetTexture(), ui::k_tex_icon_button_cross);
    EXPECT_EQ(s.GetUV()[1], 0.328125f);
    EXPECT_EQ(s.GetUV()[2], 0.1640625f);
    EXPECT_EQ(s.Width(), 40.0f) << "the fallback keeps the size";
    s.SetPromptGlyph(3, 20, 0);
    EXPECT_EQ(s.GetTexture(), ui::k_tex_icon_button);
    EXPECT_EQ(s.GetUV()[0], 0.75f);
    s.SetPromptGlyph(25, 20, 0);
    EXPECT_EQ(s.GetUV()[0], 0.75f) << "codes past 24 change nothing";

    static s32 asked[3];
    ui::set_prompt_glyph_sources(
        [](s32 code, s32 size, s32 context, ui::prompt_glyph* out) {
            asked[0] = code;
            asked[1] = size;
            asked[2] = context;
            if (code != 5) {
                return false;
            }
            *out = {9, 0.5f, 0.25f, 0.25f, 0.125f};
            return true;
        },
        [] { return s32{47}; });
    s.SetPromptGlyphAuto(5);
    EXPECT_EQ(asked[1], 20);
    EXPECT_EQ(asked[2], 47);
    EXPECT_EQ(s.GetTexture(), 9);
    EXPECT_EQ(s.GetFlags() & CSprite2D::k_flag_texture_handle, CSprite2D::k_flag_texture_handle);
    EXPECT_EQ(s.Width(), 40.0f) << "height 20, aspect 2";
    EXPECT_EQ(s.GetUV()[2], 0.75f);
    ui::set_prompt_glyph_sources(nullptr, nullptr);
}

TEST_F(ui_2d, the_seam_provider_registers_textures_and_queues_sprites) {
    ui::service& seam = ui::ui_provider();
    EXPECT_EQ(seam.find_texture_id_by_name("2d_qv_heat.dds"), 24u);
    seam.register_texture({109, 0, 12, 0});
    EXPECT_TRUE(seam.has_texture_2d(109));
    EXPECT_FALSE(seam.has_texture_2d(110));
    EXPECT_EQ(seam.palette_color(13), 0xFF04264Cu);
    EXPECT_EQ(seam.palette_color(42), 0xFFFFFFFFu) << "past the palette";
    seam.draw_sprite({10, 20, 30, 40, 9, 0, 0x80112233});
    seam.draw_textured_sprite({0, 0, 4, 4, 8, 5, 0xFFFFFFFF}, 3, 0);
    const std::vector<record> q = batch();
    ASSERT_EQ(q.size(), 2u);
    expect_corners(q[0].corners, {{10, 20}, {10, 60}, {40, 60}, {40, 20}}, "anchor 0");
    EXPECT_EQ(q[0].corners[2].colour, 0x80112233u);
    EXPECT_EQ(q[0].priority(), 9u);
    EXPECT_EQ(q[1].texture(), 3);
    seam.unregister_texture({109, 0, 12, 0});
    EXPECT_FALSE(seam.has_texture_2d(109));
    const u64 quads = ui::quads_2d_submitted();
    CSprite2D().Draw();
    EXPECT_EQ(ui::quads_2d_submitted(), quads + 1);
}

}  // namespace
