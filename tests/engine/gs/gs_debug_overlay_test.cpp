// The debug overlay: its font, the queue, and what the device-level text
// draw sends (points of four codes, one draw per line, line heights).
#include "engine/gs/gs_debug_overlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/file/sllz.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_texture.h"
#include "tests/engine/gs/gs_post_fixture.h"

namespace {

using namespace vmk;
namespace rec = platform::gpu::recording;

class overlay_fixture : public gs_test::own_draw_state_fixture {
protected:
    void SetUp() override {
        own_draw_state_fixture::SetUp();
        gs_debug_overlay_init(256);
        ASSERT_NE(gs_debug_overlay().program, 0u);
        rec::clear_trace(ds->context);
    }
    void TearDown() override {
        gs_debug_overlay_release();
        own_draw_state_fixture::TearDown();
    }

    // The point counts of the draws since the last clear.
    std::vector<u64> draws() const {
        std::vector<u64> out;
        for (const auto& e : calls("Draw")) {
            out.push_back(e.args[0]);
        }
        return out;
    }
    // The y of the last line's constant block (geometry stage, raw buffer).
    float last_y() const { return ds->constants->vector(k_cbuffer_raw_offsets[2])[1]; }

private:
    cgs_draw_state* previous_immediate_ = nullptr;
};

TEST_F(overlay_fixture, the_font_is_an_unpacked_bc1_atlas) {
    const gs_builtin_block& b = k_gs_debug_font_blocks[0];
    ASSERT_NE(sllz_check_header(b.data, b.size), nullptr);
    EXPECT_EQ(sllz_read_header(b.data).raw_size, 128u + 4096u);
    const cgs_texture* font = gs_texture_object(gs_debug_overlay().font);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->width(), 128u);
    EXPECT_EQ(font->height(), 64u);
    EXPECT_EQ(font->mip_count(), 1u);
    EXPECT_EQ(font->key, HashedName("debugfont"));
}

struct line_case {
    const char* name;
    const char* text;
    std::vector<u64> points;  // per draw
    float y;                  // of the last line, from 20 with size 12
};

TEST_F(overlay_fixture, lines_become_points_of_four_codes) {
    const line_case cases[] = {
        {"five characters", "ABCDE", {2}, 20.0f},
        {"four characters", "ABCD", {1}, 20.0f},
        {"two line feeds", "A\n\nB", {1, 1}, 20.0f + 2 * 13.0f},
        {"carriage returns skipped", "AB\rCD\rE", {2}, 20.0f},
        {"carriage return and line feed", "A\r\nB", {1, 1}, 33.0f},
        {"trailing line feed", "ABC\n", {1}, 20.0f},
        {"empty", "", {}, 0.0f},
    };
    gs_text_style style;
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        rec::clear_trace(ds->context);
        ds->constants->vector(k_cbuffer_raw_offsets[2])[1] = 0.0f;
        gs_draw_text(*ds, style, 10.0f, 20.0f, c.text);
        EXPECT_EQ(draws(), c.points);
        EXPECT_FLOAT_EQ(last_y(), c.y);
        EXPECT_EQ(rec::warning_count(ds->context), 0u)
            << ::testing::PrintToString(rec::warnings(ds->context));
    }
}

TEST_F(overlay_fixture, each_line_writes_its_constant_block) {
    gs_text_style style;
    gs_draw_text(*ds, style, 0.0f, 0.0f, "ABCDE");
    const auto draw = calls("Draw");
    ASSERT_EQ(draw.size(), 1u);
    const u32* block =
        reinterpret_cast<const u32*>(ds->constants->vector(k_cbuffer_raw_offsets[2]));
    EXPECT_EQ(block[2], 16u);
    EXPECT_EQ(block[3], 8u);
    EXPECT_EQ(block[5], style.colour);
}

// The points grow into glyphs only in the effect's geometry program, found
// through the stage-set lookup; the glyphs blend over every channel.
TEST_F(overlay_fixture, text_draws_with_its_geometry_program_into_every_channel) {
    gs_text_style style;
    gs_draw_text(*ds, style, 0.0f, 0.0f, "AB");
    const auto geometry = calls("GSSetShader");
    ASSERT_FALSE(geometry.empty());
    EXPECT_NE(geometry.back().args[0], 0u);
    EXPECT_EQ(ds->blend_key & 0xFF, 0xF1u) << "source-alpha over, write mask RGBA";
}

TEST_F(overlay_fixture, a_disabled_overlay_draws_nothing) {
    gs_debug_overlay().enabled = 0;
    const cgs_sampler_list before = ds->extra_lists[k_samplers_pixel];
    gs_text_style style;
    style.mode = 2;
    gs_draw_text(*ds, style, 0.0f, 0.0f, "ABC");
    gs_debug_overlay_print(0.0f, 0.0f, "queued %d", 1);
    EXPECT_TRUE(rec::trace(ds->context).empty());
    EXPECT_EQ(gs_debug_overlay().count, 0u);
    EXPECT_EQ(std::memcmp(&before, &ds->extra_lists[k_samplers_pixel], sizeof before), 0);
}

TEST_F(overlay_fixture, the_queue_draws_oldest_first_and_empties) {
    cgs_debug_overlay& o = gs_debug_overlay();
    gs_debug_overlay_print(1.0f, 10.0f, "first");
    gs_debug_overlay_print(1.0f, 30.0f, "%s %d", "second", 2);
    gs_debug_overlay_print(1.0f, 50.0f, "3");
    EXPECT_EQ(o.count, 3u);
    // Entries: 20 header bytes and the text with its terminator, 4-aligned.
    EXPECT_EQ(o.used, 28u + 32u + 24u);
    u32 first_link;
    std::memcpy(&first_link, o.buffer + 16, 4);
    EXPECT_EQ(first_link & 0x3FFF, k_overlay_link_none);
    EXPECT_EQ(first_link >> 14 & 0xFFFF, 5u);
    gs_debug_overlay_flush();
    EXPECT_EQ(draws(), (std::vector<u64>{2, 2, 1}));
    EXPECT_FLOAT_EQ(last_y(), 50.0f);
    EXPECT_EQ(o.count, 0u);
    EXPECT_EQ(o.used, 0u);
    EXPECT_EQ(o.last, nullptr);
    EXPECT_EQ(ds->blend_key & 0xF, 1u) << "alpha blending on";
    rec::clear_trace(ds->context);
    gs_debug_overlay_flush();
    EXPECT_TRUE(draws().empty());
}

TEST_F(overlay_fixture, an_entry_past_the_capacity_is_dropped) {
    cgs_debug_overlay& o = gs_debug_overlay();
    const std::string long_text(200, 'x');
    gs_debug_overlay_print(0.0f, 0.0f, "%s", long_text.c_str());  // 224 of 256 bytes
    gs_debug_overlay_print(0.0f, 0.0f, "%s", "0123456789ab");     // 36 more: no room
    gs_debug_overlay_print(0.0f, 0.0f, "%s", "0123456");          // 28: fits
    EXPECT_EQ(o.count, 2u);
    EXPECT_EQ(o.used, 252u);
}

}  // namespace
