// Mesh attribute blocks and texture-coordinate animations: sharing, the
// constant image, the evaluation and its application to a draw state.
#include "engine/gs/gs_mesh_attribute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_draw_state.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace {

using namespace vmk;

using mesh_attribute_cache = gs_test::context_fixture;

TEST_F(mesh_attribute_cache, equal_descriptors_share_one_block) {
    u8 a[k_mesh_attribute_bytes] = {};
    for (u32 i = 0; i < sizeof a; ++i) {
        a[i] = static_cast<u8>(i * 7);
    }
    u8 b[k_mesh_attribute_bytes];
    std::memcpy(b, a, sizeof a);
    b[159] ^= 1;
    cgs_mesh_attribute* first = gs_mesh_attribute_get(a, 0);
    cgs_mesh_attribute* again = gs_mesh_attribute_get(a, 0);
    cgs_mesh_attribute* other = gs_mesh_attribute_get(b, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->references.load(), 2u);
    EXPECT_NE(first, other);
    EXPECT_EQ(first->identity, cgs_mesh_attribute_identity(a).identity);
    EXPECT_EQ(std::memcmp(first->descriptor, a, sizeof a), 0);

    EXPECT_EQ(gs_mesh_attribute_release(first), 1u);
    EXPECT_EQ(gs_mesh_attribute_release(again), 0u);
    // The last release took it out of the cache: the same key makes a new one.
    cgs_mesh_attribute* fresh = gs_mesh_attribute_get(a, 0);
    EXPECT_EQ(fresh->references.load(), 1u);
    EXPECT_EQ(gs_mesh_attribute_release(fresh), 0u);
    EXPECT_EQ(gs_mesh_attribute_release(other), 0u);
    EXPECT_EQ(system->resource_trees[k_tree_mesh_attributes], nullptr);
}

TEST(mesh_attribute_image, colours_and_factors_fill_registers_8_to_11) {
    u8 d[k_mesh_attribute_bytes] = {};
    d[0] = 0x00;  // a = 0.5 (half 0x3800)
    d[1] = 0x38;
    d[2] = 0x00;  // s = 2 (half 0x4000)
    d[3] = 0x40;
    d[4] = 255;  // colour 1
    d[5] = 51;
    d[6] = 0;
    d[8] = 255;  // colour 2
    d[11] = 255;
    d[12] = 255;
    d[13] = 51;
    for (u32 i = 16; i < 160; ++i) {
        d[i] = static_cast<u8>(i);
    }
    float image[48];
    gs_mesh_attribute_image(d, image);
    EXPECT_EQ(std::memcmp(image, d + 16, 144), 0);
    const float want[12] = {1, 0, 0, 1, 2, 0.4f, 0, 0.5f, 1.6f, 1.6f, 1.6f, 8};
    for (u32 i = 0; i < 12; ++i) {
        EXPECT_NEAR(image[36 + i], want[i], 1e-6f) << "float " << 36 + i;
    }
}

gs_uv_key flip_book(float frames, float columns, float cell_u) {
    gs_uv_key k;
    k.flags = 1u << 3;
    k.layers[0][0] = cell_u;
    k.layers[0][1] = 0.5f;
    k.layers[0][2] = frames;
    k.layers[0][3] = 0;
    k.layers[0][4] = columns;
    k.layers[0][5] = 0.25f;
    k.layers[0][6] = 10;
    return k;
}

TEST(uv_evaluate, layers_and_oscillators) {
    gs_uv_key scroll;
    scroll.flags = 1;
    scroll.layers[0][0] = 0.25f;
    gs_uv_key wobble = scroll;
    wobble.flags = 1u | (1u << 16);
    wobble.layers[0][1] = 1.0f;   // frequency
    wobble.layers[0][2] = 0.5f;   // amplitude
    wobble.layers[0][3] = 0.25f;  // phase: a quarter turn, sine 1
    gs_uv_key pulses;
    pulses.flags = (1u << 6) | (1u << 22) | (1u << 23);
    const float osc0[4] = {2, 1, 1, 0};     // cosine 1 at t = 5: 2 + 1
    const float osc1[4] = {2, 1, 1, 0.5f};  // half a turn later: cosine -1 gives 1
    std::memcpy(pulses.oscillators[0], osc0, sizeof osc0);
    std::memcpy(pulses.oscillators[1], osc1, sizeof osc1);
    gs_uv_key asleep = pulses;
    asleep.flags = (1u << 22) | (1u << 23);  // no activation bit: nothing evaluated

    struct uv_case {
        const char* name;
        gs_uv_key key;
        float t;
        float want[8];
    };
    const uv_case cases[] = {
        {"scroll", scroll, 5, {0.25f, 0, 0, 0, 0, 0, 1, 1}},
        {"wobble", wobble, 5, {0.75f, 0, 0, 0, 0, 0, 1, 1}},
        {"flip-book frame 6", flip_book(8, 4, 0.25f), 0.65f, {0.5f, 0.5f, 0, 0, 0, 0, 1, 1}},
        {"frames from the cells", flip_book(0, 4, 0.25f), 0.65f, {0.5f, 0.5f, 0, 0, 0, 0, 1, 1}},
        {"columns from the cell width",
         flip_book(8, 0, 0.25f),
         0.65f,
         {0.5f, 0.5f, 0, 0, 0, 0, 1, 1}},
        {"no counts at all", flip_book(0, 0, 0), 0.65f, {0, 0, 0, 0, 0, 0, 1, 1}},
        {"oscillators", pulses, 5, {0, 0, 0, 0, 0, 0, 3, 1}},
        {"oscillators without activation", asleep, 5, {0, 0, 0, 0, 0, 0, 1, 1}},
    };
    for (const uv_case& c : cases) {
        float out[8];
        gs_uv_evaluate(c.key, c.t, out);
        for (u32 i = 0; i < 8; ++i) {
            EXPECT_TRUE(std::isfinite(out[i])) << c.name << " value " << i;
            EXPECT_NEAR(out[i], c.want[i], 1e-5f) << c.name << " value " << i;
        }
    }
}

class uv_apply : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        system->uv_identity_buffer = &identity_;
        block = std::make_unique<cgs_constant_block>();
        ds = std::make_unique<cgs_draw_state>();
        ds->constants = block.get();
    }
    void TearDown() override {
        system->uv_identity_buffer = nullptr;
        context_fixture::TearDown();
    }
    const float* id5() {
        return block->vector(static_cast<u32>(gs_descriptor_offset(k_cbuffer_fifth)));
    }
    bool dirty() const { return block->marked(5); }

    std::unique_ptr<cgs_constant_block> block;
    std::unique_ptr<cgs_draw_state> ds;

private:
    cgs_constant_buffer identity_;
};

TEST_F(uv_apply, uploads_only_what_changed_and_falls_back_to_the_identity) {
    cgs_uv_animation* record = gs_uv_animation_get(flip_book(8, 4, 0.25f));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(gs_uv_animation_get(flip_book(8, 4, 0.25f)), record);
    EXPECT_EQ(gs_uv_animation_release(record), 1u);

    ds->time = 0.65f;
    gs_uv_animation_apply(record, *ds);
    EXPECT_TRUE(dirty());
    EXPECT_EQ(block->descriptors[5], k_cbuffer_fifth);
    EXPECT_EQ(id5()[0], 0.5f);
    EXPECT_EQ(id5()[1], 0.5f);

    struct step {
        const char* name;
        float t;
        bool dirty;
        float u;
    };
    for (const step& s : {step{"the same time", 0.65f, false, 0.5f},
                          step{"a new time on the same frame", 0.66f, false, 0.5f},
                          step{"the next frame", 0.75f, true, 0.75f}}) {
        block->dirty[0] = block->dirty[1] = 0;
        ds->time = s.t;
        gs_uv_animation_apply(record, *ds);
        EXPECT_EQ(dirty(), s.dirty) << s.name;
        EXPECT_EQ(id5()[0], s.u) << s.name;
    }

    // A part without animation: the identity buffer on both stages, nothing
    // uploaded for id 5.
    gs_uv_animation_apply(nullptr, *ds);
    EXPECT_FALSE(dirty());
    EXPECT_EQ(block->descriptors[5], 0u);
    EXPECT_EQ(ds->constant_buffers[k_cbuffers_vertex][5], system->uv_identity_buffer);
    EXPECT_EQ(ds->constant_buffers[k_cbuffers_pixel][5], system->uv_identity_buffer);
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(id5()[i], k_uv_identity[i]);
    }
    // The record again: evaluated anew although the time did not change.
    gs_uv_animation_apply(record, *ds);
    EXPECT_TRUE(dirty());

    EXPECT_EQ(gs_uv_animation_release(record), 0u);
    EXPECT_EQ(system->resource_trees[k_tree_uv_animations], nullptr);
}

}  // namespace
