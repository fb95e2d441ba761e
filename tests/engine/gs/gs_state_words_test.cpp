#include "engine/gs/gs_state_words.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/gs/render_core.h"

namespace {

using namespace vmk;

// A fresh render context of this thread, with a little packet memory.
class state_words : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = gs_current_context();
        context = std::make_unique<cgs_render_context>();
        packets.assign(4096, 0);
        context->write = context->packet_chunk = packets.data();
        context->packet_capacity = static_cast<u32>(packets.size());
        gs_set_current_context(context.get());
    }
    void TearDown() override { gs_set_current_context(previous_); }

    cgs_render_context& c() { return *context; }
    u32 raster_bias() const { return static_cast<u32>(context->rasterizer_key >> 8) & 0xFFFFFF; }
    u32 raster_clamp() const { return static_cast<u32>(context->rasterizer_key >> 32) & 0xFFFF; }

    std::unique_ptr<cgs_render_context> context;
    std::vector<u8> packets;

private:
    cgs_render_context* previous_ = nullptr;
};

TEST_F(state_words, depth_state_swaps_under_reversed_depth) {
    struct row {
        s32 asked;
        u32 stored;
        u8 byte;
    };
    // 1 -> greater-equal without write; 2, 3 and 10-15 are their own swap.
    const row rows[] = {{0, 4, 31}, {1, 5, 29}, {6, 8, 11},  {9, 7, 21},
                        {2, 2, 35}, {3, 3, 32}, {10, 10, 7}, {15, 15, 25}};
    for (const row& r : rows) {
        c().dirty = 0;
        gs_set_depth_state(r.asked);
        EXPECT_EQ(c().depth_index, r.stored) << r.asked;
        EXPECT_EQ(c().depth_key & 0x3F, r.byte) << r.asked;
        EXPECT_EQ(c().depth_key >> 6, 0x8111811100FFFF13ull >> 6) << "other bits untouched";
        EXPECT_EQ(c().dirty, k_dirty_depth_stencil);
        EXPECT_EQ(gs_get_depth_state(), r.asked);
    }
    c().reversed_depth = 0;
    gs_set_depth_state(0);
    EXPECT_EQ(c().depth_index, 0u);
    EXPECT_EQ(gs_get_depth_state(), 0);
}

TEST_F(state_words, out_of_table_indices_change_nothing) {
    gs_set_depth_state(3);
    const u64 key = c().depth_key;
    const u32 index = c().depth_index;
    c().dirty = 0;
    gs_set_depth_state(16);
    gs_set_depth_state(-1);
    EXPECT_EQ(c().depth_key, key);
    EXPECT_EQ(c().depth_index, index);
    EXPECT_EQ(c().dirty, 0u);

    const u8* before_write = c().write;
    EXPECT_EQ(gs_set_sampler_lod_bias(16, 2.0f), 0.0f);
    EXPECT_EQ(gs_force_sampler_lod(99, 2.0f), 0.0f);
    EXPECT_EQ(c().write, before_write) << "a slot above 15 records no packet";

    g_render_system->sampler_words[7] = k_default_sampler_word;
    gs_set_texture_filter(16384, 2);
    gs_set_texture_filter(7, 6);
    gs_set_texture_address(7, 4, -1, -1);
    gs_set_texture_address(7, 1, -2, -1);
    gs_set_texture_address(-1, 1, 1, 1);
    gs_set_texture_address(16384, 1, 1, 1);
    EXPECT_EQ(g_render_system->sampler_words[7], k_default_sampler_word);
    EXPECT_EQ(gs_texture_sampler_word(16384), 0);
}

TEST_F(state_words, depth_bias_is_quantised) {
    struct row {
        const char* name;
        float bias;
        s32 index;  // as asked, under reversed depth
        s32 value;
    };
    const row rows[] = {
        {"zero", 0.0f, 2, 0},
        {"1e-6: 17 -> 16", 1e-6f, 2, 16},
        {"1e-3: 16777 -> 32768", 1e-3f, 2, 32768},
        {"band of 256", 2e-5f, 2, 256},  // 335
        {"greater family negates", 1e-6f, 0, -32},
        {"negative band of 256", -2e-5f, 2, -512},
        {"top", 1.0f, 2, 0x7FFFFF},
        {"bottom", -1.0f, 2, -0x800000},
        {"huge", 1e30f, 2, 0x7FFFFF},
    };
    for (const row& r : rows) {
        gs_set_depth_state(r.index);
        c().rasterizer_key = 0x9F;
        gs_set_depth_bias(r.bias, 2.5f);
        EXPECT_EQ(static_cast<s32>(raster_bias() << 8) >> 8, r.value) << r.name;
        EXPECT_EQ(raster_clamp(), r.value < 0 ? 0xBF80u : r.value > 0 ? 0x3F80u : 0u) << r.name;
        EXPECT_EQ(c().rasterizer_key >> 48, 0x4020u) << r.name;  // 2.5f's top half
        EXPECT_EQ(c().rasterizer_key & 0xFF, 0x9Fu) << r.name;
    }
    EXPECT_EQ(gs_depth_bias_value(std::nanf(""), 0), 0);
}

TEST_F(state_words, stencil_off_keeps_the_reference) {
    gs_set_stencil(3, 6, 0x40);
    gs_set_stencil_ops(2, 3, 4, 5, 6, 7);
    EXPECT_EQ(c().depth_key & 0x80, 0x80u);
    EXPECT_EQ(c().depth_key >> 32, 0x67653432ull) << "back 0x6765, front 0x3432";
    EXPECT_EQ(c().stencil_ref, 0x40u);

    c().dirty = 0;
    gs_set_stencil(k_stencil_off, k_stencil_off, 0x21);
    EXPECT_EQ(c().depth_key, 0x8111811100FFFF00ull | (c().depth_key & 0x3F));
    EXPECT_EQ(c().stencil_ref, 0x21u);
    EXPECT_EQ(c().dirty, k_dirty_depth_stencil | k_dirty_stencil_ref);
    gs_set_stencil_ops(2, 3, 4, 5, 6, 7);
    EXPECT_EQ(c().depth_key >> 32, 0x8111811100ull >> 8) << "faces of a stencil that is off";

    // One face on: the other face's operations stay "keep, always".
    gs_set_stencil(4, k_stencil_off, 1);
    gs_set_stencil_ops(2, 3, 4, 5, 6, 7);
    EXPECT_EQ(c().depth_key >> 32, 0x81114432ull);
}

TEST_F(state_words, reset_restores_depth_cull_fill_and_blend_only) {
    c().blend_key = 0x1122334455667E0Eull;  // mode 14
    c().mirror_row = 1;
    c().cull_index = 2;
    c().rasterizer_key = 0xABCD00FFull;  // wireframe bits, a bias
    gs_set_depth_state(12);
    gs_set_stencil(3, 3, 9);
    c().triple[2] = 77;
    gs_reset_state();
    EXPECT_EQ(c().blend_key, 0x11F0F0F0F0F0F0F0ull);
    EXPECT_EQ(c().rasterizer_key, 0xABCD00FBull) << "mirrored row culls front; bias kept";
    EXPECT_EQ(c().cull_index, 0u);
    EXPECT_EQ(gs_get_depth_state(), 0);
    EXPECT_EQ(c().depth_key & 0x80, 0x80u) << "stencil kept";
    EXPECT_EQ(c().triple[2], 0u);
    EXPECT_EQ(c().sent_depth_key, ~u64{0}) << "mirrors invalidated";
    EXPECT_NE(c().dirty & k_dirty_constant_triple, 0u);
}

TEST_F(state_words, texture_words_take_filters_and_addresses) {
    struct row {
        s32 u, v, w;
        u32 modes;  // U, V, W as bits 3-11
    };
    const row rows[] = {{1, -1, -1, 1 | 1 << 3 | 1 << 6},
                        {0, 1, -1, 3 | 1 << 3 | 3 << 6},
                        {2, 3, 0, 4 | 2 << 3 | 3 << 6}};
    for (const row& r : rows) {
        g_render_system->sampler_words[9] = k_default_sampler_word;
        gs_set_texture_address(9, r.u, r.v, r.w);
        EXPECT_EQ(g_render_system->sampler_words[9],
                  (k_default_sampler_word & ~0xFF8u) | r.modes << 3);
    }
    gs_set_texture_filter(9, 2);
    EXPECT_EQ(g_render_system->sampler_words[9] & 7, 6);
}

TEST(sampler_hints, header_hints_decode) {
    struct row {
        s32 filter, address;
        u16 word;
    };
    const row rows[] = {
        {-1, -1, 0x124F},                                     // no header: trilinear, wrap
        {0x09, 0x00, 0x1000 | 1 | 1 << 3 | 1 << 6 | 1 << 9},  // mid 1, lo 1 -> index 5
        {0x10, 0x01, 0x1000 | 6 | 3 << 3 | 1 << 6 | 3 << 9},  // mid 2; U clamp
        {0x01, 0x02, 0x1000 | 0 | 2 << 3 | 2 << 6 | 2 << 9},  // mirror on all
        {0x00, 0x05, 0x1000 | 7 | 3 << 3 | 3 << 6 | 3 << 9},  // V clamp by bit 2
    };
    for (const row& r : rows) {
        EXPECT_EQ(gs_sampler_word_from_hints(r.filter, r.address), r.word)
            << r.filter << " " << r.address;
    }
}

TEST_F(state_words, lod_setters_record_and_remember) {
    EXPECT_EQ(gs_set_sampler_lod_bias(3, 1.5f), 0.0f);
    EXPECT_EQ(gs_force_sampler_lod(3, 4.0f), 1.5f);
    EXPECT_EQ(gs_set_sampler_lod_bias(3, 0.0f), 4.0f);
    auto* first = reinterpret_cast<cpacket_cmd_tex_sampler_lod_bias*>(packets.data());
    EXPECT_EQ(first->slot, 3u);
    EXPECT_EQ(first->bias, 1.5f);
    auto* second = reinterpret_cast<cpacket_tesk_force_cmd_tex_sampler_lod_bias*>(packets.data() +
                                                                                  first->next);
    EXPECT_EQ(second->level, 4.0f);

    c().write = nullptr;  // no packet memory: the value is still remembered
    EXPECT_EQ(gs_set_sampler_lod_bias(5, 2.0f), 0.0f);
    EXPECT_EQ(c().lod_biases[5], 2.0f);
}

}  // namespace

namespace {

bool hints_of(vmk::s32 texture, vmk::s32* filter, vmk::s32* address) {
    if (texture == 12) {
        *filter = 0x10;   // bilinear
        *address = 0x01;  // clamp
        return true;
    }
    return texture == 13;  // a texture without an image header
}

TEST(sampler_hints, apply_takes_the_texture_registrys_hints) {
    using namespace vmk;
    const gs_texture_hint_source previous = gs_set_texture_hint_source(hints_of);
    for (s32 id : {12, 13, 14}) {
        g_render_system->sampler_words[id] = 0x7777;
        gs_apply_texture_sampler_hints(id);
    }
    EXPECT_EQ(g_render_system->sampler_words[12], 0x1000 | 6 | 3 << 3 | 1 << 6 | 3 << 9);
    EXPECT_EQ(g_render_system->sampler_words[13], 0x124F) << "no header: trilinear, wrap";
    EXPECT_EQ(g_render_system->sampler_words[14], 0x7777) << "no texture: unchanged";
    gs_apply_texture_sampler_hints(16384);
    gs_set_texture_hint_source(previous);
}

}  // namespace
