#include "engine/gs/gs_sprite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/gs/gs_debug_text.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/render_core.h"
#include "tests/engine/gs/gs_pooled_context_fixture.h"

namespace {

using namespace vmk;

struct vertex_a {
    float x, y, z;
    u32 colour;
    float u, v;
};
struct vertex_d {
    float x, y, z;
    u32 colour, colour2;
    float u, v, u2, v2;
};

gs_sprite sprite_of(u32 texture, float w, float h) {
    gs_sprite s;
    s.texture = texture;
    s.width = w;
    s.height = h;
    s.u0 = 0.0f;
    s.v0 = 0.25f;
    s.u1 = 1.0f;
    s.v1 = 0.75f;
    return s;
}

// ---------------------------------------------------------------- corners and vertices

TEST(sprite_corners, anchors_place_the_quad) {
    struct row {
        u32 anchor;
        float x0, y0, x1, y1;
    };
    // 10 x 20 at (100, 50); anchors past 8 are undefined and place as 0.
    const row rows[] = {{0, 100, 50, 110, 70}, {4, 95, 40, 105, 60}, {8, 90, 30, 100, 50},
                        {5, 90, 40, 100, 60},  {7, 95, 30, 105, 50}, {12, 100, 50, 110, 70}};
    const gs_sprite s = sprite_of(1, 10, 20);
    for (const row& r : rows) {
        gs_corner k[4];
        EXPECT_EQ(gs_sprite_corners(k, s, gs_sprite_at(100, 50, 0xFF112233), r.anchor), r.anchor);
        EXPECT_EQ(k[0].x, r.x0) << r.anchor;
        EXPECT_EQ(k[0].y, r.y0) << r.anchor;
        EXPECT_EQ(k[1].x, r.x1) << r.anchor;
        EXPECT_EQ(k[1].y, r.y1) << r.anchor;
        EXPECT_EQ(k[0].colour, 0xFF112233u);
        EXPECT_EQ(k[1].colour, 0xFF112233u);
    }
}

TEST(sprite_corners, quarter_angles_are_exact) {
    struct row {
        u32 angle;
        float s, c;
    };
    const row rows[] = {{0, 0, 1}, {0x4000, 1, 0}, {0x8000, 0, -1}, {0xC000, -1, 0}};
    for (const row& r : rows) {
        float s, c;
        gs_sprite_sin_cos(r.angle, &s, &c);
        EXPECT_EQ(s, r.s) << r.angle;
        EXPECT_EQ(c, r.c) << r.angle;
    }
    float s, c;
    gs_sprite_sin_cos(0x2000, &s, &c);
    EXPECT_NEAR(s, 0.70710678f, 1e-6f);
    EXPECT_NEAR(c, 0.70710678f, 1e-6f);
    gs_sprite_sin_cos(0x6000, &s, &c);  // second quadrant: sine up, cosine down
    EXPECT_NEAR(s, 0.70710678f, 1e-6f);
    EXPECT_NEAR(c, -0.70710678f, 1e-6f);
}

TEST(sprite_corners, a_quarter_turn_rotates_about_the_anchor) {
    const gs_sprite s = sprite_of(1, 10, 20);
    gs_corner k[4];
    const u32 flags = gs_sprite_corners(k, s, gs_sprite_at(100, 50, 7), 4 | 0x4000u << 16);
    EXPECT_EQ(flags, 4u | 0x80u | 0x4000u << 16);
    // Offsets (dx, dy) of top-left, bottom-left, bottom-right, top-right go
    // to (-dy, dx): (-5, -10) becomes (10, -5).
    const float expected[4][2] = {{110, 45}, {90, 45}, {90, 55}, {110, 55}};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(k[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(k[i].y, expected[i][1]) << i;
        EXPECT_EQ(k[i].colour, 7u);
    }
}

TEST(sprite_corners, given_corners_ignore_the_angle) {
    const gs_sprite s = sprite_of(1, 10, 20);
    gs_sprite_pos pos;
    pos.corner[0] = {1, 2, 3};
    pos.corner[1] = {4, 5, 6};
    pos.corner[2] = {7, 8, 9};
    pos.corner[3] = {10, 11, 12};
    gs_corner k[4] = {};
    EXPECT_EQ(gs_sprite_corners(k, s, pos, 0x40 | 0x1234u << 16), 0x40u);
    EXPECT_EQ(k[1].x, 4.0f);
    EXPECT_EQ(k[2].x, 0.0f) << "two corners only";
    EXPECT_EQ(gs_sprite_corners(k, s, pos, 0x80 | 0x1234u << 16), 0x80u);
    EXPECT_EQ(k[3].colour, 12u);
}

TEST(sprite_vertices, two_corners_fill_the_quad_in_order) {
    const gs_sprite s = sprite_of(1, 10, 20);
    gs_corner k[2] = {{1, 2, 0xA}, {3, 4, 0xB}};
    vertex_a v[4];
    gs_sprite_vertices_a(v, s, k, 0.5f, 0);
    const vertex_a expected[4] = {{1, 2, 0.5f, 0xA, 0, 0.25f},
                                  {1, 4, 0.5f, 0xB, 0, 0.75f},
                                  {3, 4, 0.5f, 0xB, 1, 0.75f},
                                  {3, 2, 0.5f, 0xA, 1, 0.25f}};
    EXPECT_EQ(std::memcmp(v, expected, sizeof v), 0);
}

TEST(sprite_vertices, format_d_carries_both_colours_and_sets) {
    gs_sprite2 s;
    s.sprite = sprite_of(1, 10, 20);
    s.u2 = 0.5f;
    s.v2 = 0.0f;
    s.u3 = 0.625f;
    s.v3 = 0.125f;
    gs_corner2 k[4] = {{1, 2, 1, 11}, {1, 4, 2, 12}, {3, 4, 3, 13}, {3, 2, 4, 14}};
    vertex_d v[4];
    static_assert(sizeof v == 4 * 36);
    gs_sprite_vertices_d(v, s, k, 0, 0x80 | 0x300);
    EXPECT_EQ(v[2].colour, 3u);
    EXPECT_EQ(v[2].colour2, 13u);
    EXPECT_EQ(v[2].u, 1.0f);
    EXPECT_EQ(v[2].v2, 0.125f);
    EXPECT_EQ(v[3].u2, 0.625f);
    EXPECT_EQ(v[3].v2, 0.0f);
}

// ---------------------------------------------------------------- lists

struct list_buffer {
    explicit list_buffer(u32 bytes) : bytes(bytes + 16) {
        list.buffer = this->bytes.data();
        list.capacity = bytes;
    }
    std::vector<u8> bytes;
    gs_sprite_list list;
};

// The colour of each record's first corner, in walk order.
std::vector<u32> colours_in_order(const gs_sprite_list& list, u32 sort_flags) {
    std::vector<const u8*> entries(list.count);
    entries.resize(gs_sprite_entry_sort(list, entries.data(), sort_flags));
    std::vector<u32> out;
    for (const u8* r : entries) {
        u32 flags;
        std::memcpy(&flags, r, 4);
        const u32 header = (flags & 0x200) && list.batch == 0 ? 48 : 32;
        u32 colour;
        std::memcpy(&colour, r + header + 8, 4);
        out.push_back(colour);
    }
    return out;
}

TEST(sprite_list, a_full_list_drops_silently) {
    const gs_sprite s = sprite_of(1, 10, 20);
    list_buffer b(56 + 40);  // one record, then a header without room for corners
    EXPECT_TRUE(gs_sprite_list_add_a(b.list, 0, s, gs_sprite_at(0, 0, 1), 0, 0));
    EXPECT_FALSE(gs_sprite_list_add_a(b.list, 0, s, gs_sprite_at(0, 0, 2), 0, 0));
    EXPECT_EQ(b.list.count, 1u);
    EXPECT_EQ(b.list.used, 56u + 32u) << "the header bytes stay used";
    EXPECT_EQ(b.list.last, b.list.buffer);
    EXPECT_FALSE(gs_sprite_list_add_a(b.list, 0, s, gs_sprite_at(0, 0, 3), 0, 0));
    EXPECT_EQ(b.list.used, 88u) << "fewer than 32 free bytes change nothing";
    EXPECT_EQ(colours_in_order(b.list, 0), std::vector<u32>{1});

    gs_sprite_list empty;
    EXPECT_FALSE(gs_sprite_list_add_a(empty, 0, s, gs_sprite_at(0, 0, 1), 0, 0));
}

TEST(sprite_list, records_keep_their_layout_and_key) {
    gs_sprite2 s;
    s.sprite = sprite_of(0x12345, 10, 20);
    s.u3 = 0.5f;
    list_buffer b(512);
    ASSERT_TRUE(gs_sprite_list_add_a(b.list, 0x00070003, s.sprite, gs_sprite_at(0, 0, 1), 0x5001,
                                     0x35 | 0x300));
    ASSERT_TRUE(gs_sprite_list_add_d(b.list, 0x00090003, s, gs_sprite_at2(0, 0, 2, 3), 4,
                                     0x20 | 0x4000u << 16));
    const u8* first = b.list.buffer;
    EXPECT_EQ(gs_sprite_record_key(first),
              u64{0x2345} | u64{7} << 16 | u64{0x30} << 32 | u64{0x5001} << 48)
        << "format bits forced to A, anchor and angle out of the key";
    const u8* second = first + 32 + 24;
    EXPECT_EQ(b.list.last, second);
    u32 flags;
    s32 link;
    std::memcpy(&flags, second, 4);
    std::memcpy(&link, second + 4, 4);
    EXPECT_EQ(flags, 0x20u | 0x300u | 0x80u | 0x4000u << 16);
    EXPECT_EQ(link, -(32 + 24 + 4));
    float u3;
    std::memcpy(&u3, second + 40, 4);
    EXPECT_EQ(u3, 0.5f);
    EXPECT_EQ(b.list.used, 32u + 24u + 48u + 4u * 16u) << "two-set header, four rotated corners";
}

TEST(sprite_list, a_batch_over_an_unmarked_list_repeats_its_one_rectangle) {
    // Flag 0x200 on a list not marked as the batch asks for a two-set
    // header; the batch's sprite brings one rectangle, stored twice.
    list_buffer b(256);
    cgs_sprite_batch batch;
    batch.list = b.list;
    ASSERT_TRUE(batch.add(0, sprite_of(1, 10, 20), gs_sprite_at(0, 0, 1), 0, k_sprite_two_sets));
    EXPECT_EQ(batch.list.used, 48u + 24u);
    float sets[8];
    std::memcpy(sets, batch.list.buffer + 16, sizeof sets);
    EXPECT_EQ(std::vector<float>(sets, sets + 8),
              (std::vector<float>{0.0f, 0.25f, 1.0f, 0.75f, 0.0f, 0.25f, 1.0f, 0.75f}));
}

TEST(sprite_list, sorts_stably_by_key) {
    const gs_sprite s = sprite_of(1, 10, 20);
    list_buffer b(1024);
    const u32 orders[] = {3, 1, 2, 2};
    for (u32 i = 0; i < 4; ++i) {
        gs_sprite_list_add_a(b.list, 0, s, gs_sprite_at(0, 0, 10 * orders[i] + i), orders[i], 0);
    }
    EXPECT_EQ(colours_in_order(b.list, 0), (std::vector<u32>{30, 11, 22, 23}));
    EXPECT_EQ(colours_in_order(b.list, 1), (std::vector<u32>{30, 22, 23, 11}));
    EXPECT_EQ(colours_in_order(b.list, 2), (std::vector<u32>{11, 22, 23, 30}));
    EXPECT_EQ(colours_in_order(b.list, 3), (std::vector<u32>{30, 22, 23, 11})) << "1 wins";

    gs_sprite_list_sort(b.list, 2);
    EXPECT_EQ(colours_in_order(b.list, 0), (std::vector<u32>{11, 22, 23, 30})) << "relinked";
    gs_sprite_list_add_a(b.list, 0, s, gs_sprite_at(0, 0, 99), 0, 0);
    EXPECT_EQ(colours_in_order(b.list, 0), (std::vector<u32>{11, 22, 23, 30, 99}));
}

TEST(sprite_list, long_lists_sort_as_a_stable_sort_does) {
    // Keys that differ in a few bytes (texture and order, as sprites mostly
    // do), in every byte, or not at all; many equal keys throughout, and
    // lengths either side of where a short list is sorted differently.
    struct record_of {
        u32 texture, program, order, flags;
    };
    struct shape {
        const char* name;
        record_of (*of)(u32 i);
    };
    const shape shapes[] = {
        {"texture and order",
         [](u32 i) {
             return record_of{1 + (i & 1), 0, (i * 2654435761u) >> 29, 0};
         }},
        {"every byte",
         [](u32 i) {
             return record_of{0xFE + (i * 37) % 5, ((i * 7) % 0x300) << 16, (i * 2654435761u) >> 23,
                              ((i >> 2) & 3) << 4 | (i % 3 == 0 ? u32{k_sprite_four_corners} : 0)};
         }},
        {"one key",
         [](u32) {
             return record_of{3, 0x00050000, 7, 0x10};
         }},
    };
    for (const shape& sh : shapes) {
        for (const u32 n : {17u, 32u, 33u, 100u, 1000u}) {
            list_buffer b(n * 80);
            std::vector<std::pair<u64, u32>> expected;  // key, colour
            for (u32 i = 0; i < n; ++i) {
                const record_of r = sh.of(i);
                gs_sprite_pos pos = gs_sprite_at(0, 0, i);
                for (gs_corner& c : pos.corner) {
                    c.colour = i;
                }
                ASSERT_TRUE(gs_sprite_list_add_a(b.list, r.program, sprite_of(r.texture, 1, 1), pos,
                                                 r.order, r.flags));
                expected.push_back({gs_sprite_record_key(b.list.last), i});
            }
            for (const u32 flags : {1u, 2u}) {
                auto want = expected;
                std::stable_sort(want.begin(), want.end(), [flags](const auto& x, const auto& y) {
                    return flags == 1 ? x.first > y.first : x.first < y.first;
                });
                std::vector<u32> colours;
                for (const auto& w : want) {
                    colours.push_back(w.second);
                }
                EXPECT_EQ(colours_in_order(b.list, flags), colours)
                    << sh.name << " " << n << " " << flags;
            }
        }
    }
}

TEST(sprite_list, clone_copies_into_a_block_that_holds_it) {
    const gs_sprite s = sprite_of(1, 10, 20);
    list_buffer b(1024);
    for (u32 i = 0; i < 3; ++i) {
        gs_sprite_list_add_a(b.list, 0, s, gs_sprite_at(0, 0, i), 3 - i, 0);
    }
    alignas(16) u8 block[32 + 3 * 56];
    EXPECT_EQ(gs_sprite_list_clone(b.list, block, sizeof block - 1), nullptr);
    EXPECT_EQ(gs_sprite_list_clone(b.list, block + 4, sizeof block - 4), nullptr) << "misaligned";
    gs_sprite_list* copy = gs_sprite_list_clone(b.list, block, sizeof block);
    ASSERT_EQ(static_cast<void*>(copy), static_cast<void*>(block));
    std::memset(b.bytes.data(), 0xEE, b.bytes.size());
    EXPECT_EQ(copy->capacity, copy->used);
    EXPECT_EQ(colours_in_order(*copy, 2), (std::vector<u32>{2, 1, 0}));
}

TEST(sprite_list, a_link_outside_the_used_bytes_ends_the_walk) {
    const gs_sprite s = sprite_of(1, 10, 20);
    list_buffer b(1024);
    for (u32 i = 0; i < 3; ++i) {
        gs_sprite_list_add_a(b.list, 0, s, gs_sprite_at(0, 0, i), 0, 0);
    }
    const s32 bad = -100000;
    std::memcpy(b.list.buffer + 56 + 4, &bad, 4);
    EXPECT_EQ(colours_in_order(b.list, 0), (std::vector<u32>{1, 2}));
}

// ---------------------------------------------------------------- drawing on a context

class sprite_draw : public gs_test::pooled_context_fixture {
protected:
    void SetUp() override {
        pooled_context_fixture::SetUp();
        programs_ = gs_system_program_words();
        gs_system_program_words().vertex[0] = 0x0007;
        gs_system_program_words().vertex[11] = 0x000B;
        ASSERT_TRUE(gs_sprite_batch_create(2560));
    }
    void TearDown() override {
        gs_sprite_batch_destroy();
        gs_system_program_words() = programs_;
        pooled_context_fixture::TearDown();
    }

private:
    gs_system_programs programs_;
};

TEST_F(sprite_draw, draw_sprite_binds_and_records_one_quad) {
    context->dirty = 0;
    gs_draw_sprite(sprite_of(5, 10, 20), gs_sprite_at(100, 50, 0xFF00FF00), 0.25f, 4);
    EXPECT_EQ(context->pixel_textures[0][0], 5u);
    const auto q = quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->topology, k_prim_quads);
    EXPECT_EQ(q[0]->stride, 24);
    EXPECT_EQ(q[0]->vertex_count, 4u);
    const vertex_a* v = vertices<vertex_a>(q[0]);
    EXPECT_EQ(v[0].x, 95.0f);
    EXPECT_EQ(v[2].y, 60.0f);
    EXPECT_EQ(v[3].z, 0.25f);
    EXPECT_EQ(v[1].colour, 0xFF00FF00u);
    EXPECT_NE(context->dirty & (1ull << 12), 0u);
    context->dirty = 0;
    gs_draw_sprite(sprite_of(5, 10, 20), gs_sprite_at(0, 0, 0), 0, 0);
    EXPECT_EQ(context->dirty & (1ull << 12), 0u) << "the bound texture is not bound again";
}

TEST_F(sprite_draw, batch_draws_in_chunks_of_768_vertices) {
    for (u32 i = 0; i < 200; ++i) {
        gs_sprite_batch_draw(0x00040000, sprite_of(3, 10, 20), gs_sprite_at(float(i), 0, i), 0, 0);
    }
    context->cull_index = 0;
    gs_sprite_batch_submit();
    const auto q = quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]->vertex_count, 768u);
    EXPECT_EQ(q[1]->vertex_count, 32u);
    EXPECT_EQ(vertices<vertex_a>(q[1])[0].colour, 192u) << "insertion order within equal keys";
    EXPECT_EQ(vertices<vertex_a>(q[1])[0].z, 0.0f);
    // Depth test and write (reversed: stored as 5), no culling, the 2D
    // program and the run's pixel program and blend preset 1.
    EXPECT_EQ(gs_get_depth_state(), 3);
    EXPECT_EQ(context->cull_index, 2u);
    EXPECT_EQ((context->rasterizer_key >> 2) & 3, 1u);
    EXPECT_EQ(context->vertex_program, 7u);
    EXPECT_EQ(context->pixel_program, 4u);
    EXPECT_EQ(context->blend_key & 0xF, 1u);
    EXPECT_EQ(context->pixel_textures[0][0], 3u);
    EXPECT_EQ(gs_sprite_batch()->list.count, 200u) << "submit keeps the entries";
    gs_sprite_batch_reset();
    EXPECT_EQ(gs_sprite_batch()->list.count, 0u);
}

TEST_F(sprite_draw, batch_sorts_by_priority_and_splits_runs) {
    struct row {
        u32 flags;
        u32 runs;
        u32 colours[3];  // of the drawn quads, in order
    };
    // Texture 2 with priority 0x5001 between two of texture 1 with 0.
    const row rows[] = {{0, 3, {1, 2, 3}}, {1, 2, {2, 1, 3}}, {2, 2, {1, 3, 2}}};
    for (const row& r : rows) {
        context->write = context->packet_chunk;
        gs_sprite_batch_reset();
        gs_sprite_batch_draw(0, sprite_of(0, 1, 1), gs_sprite_at(0, 0, 1), 0, 0);
        gs_sprite_batch_draw(0, sprite_of(1, 1, 1), gs_sprite_at(0, 0, 2), 0x5001, 0);
        gs_sprite_batch_draw(0, sprite_of(0, 1, 1), gs_sprite_at(0, 0, 3), 0, 0);
        gs_sprite_batch()->draw(r.flags);
        const auto q = quads();
        EXPECT_EQ(q.size(), r.runs) << r.flags;
        std::vector<u32> colours;
        for (const auto* p : q) {
            for (u32 i = 0; i < p->vertex_count; i += 4) {
                colours.push_back(vertices<vertex_a>(p)[i].colour);
            }
        }
        EXPECT_EQ(colours, std::vector<u32>(r.colours, r.colours + 3)) << r.flags;
    }
}

TEST_F(sprite_draw, a_state_only_entry_sets_state_and_draws_nothing) {
    gs_sprite_batch_draw(0x00090000, sprite_of(6, 1, 1), gs_sprite_at(0, 0, 1), 0, 0x200 | 0x10);
    gs_sprite_batch()->draw(0);
    EXPECT_TRUE(quads().empty());
    EXPECT_EQ(context->pixel_textures[0][0], 6u);
    EXPECT_EQ(context->pixel_program, 9u);
    EXPECT_EQ(context->blend_key & 0xF, 2u);
    EXPECT_EQ(context->vertex_program, 7u);
}

TEST_F(sprite_draw, two_colour_entries_draw_with_stride_28) {
    gs_sprite_batch_draw_ex(0, sprite_of(2, 10, 10), gs_sprite_at2(0, 0, 0xA, 0xB), 0, 0);
    gs_sprite_batch_draw(0, sprite_of(2, 10, 10), gs_sprite_at(0, 0, 0xC), 0, 0);
    gs_sprite_batch()->draw(k_sprite_draw_no_depth_write | k_sprite_draw_cull1);
    const auto q = quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]->stride, 28);
    u32 second;
    std::memcpy(&second, context->arena_base + q[0]->vertex_offset + 28 * 2 + 16, 4);
    EXPECT_EQ(second, 0xBu);
    EXPECT_EQ(q[1]->stride, 24);
    EXPECT_EQ(context->vertex_program, 7u) << "the 2D program again after the two-colour run";
    EXPECT_EQ(gs_get_depth_state(), 1);
    EXPECT_EQ((context->rasterizer_key >> 2) & 3, 2u);
}

TEST_F(sprite_draw, a_full_batch_drops_silently) {
    gs_sprite_batch_destroy();
    ASSERT_TRUE(gs_sprite_batch_create(1));  // 112 bytes: two entries of 56
    for (u32 i = 0; i < 3; ++i) {
        gs_sprite_batch_draw(0, sprite_of(2, 10, 10), gs_sprite_at(0, 0, i), 0, 0);
    }
    EXPECT_EQ(gs_sprite_batch()->list.count, 2u);
    EXPECT_FALSE(
        gs_sprite_batch_draw(0, sprite_of(2, 10, 10), gs_sprite_at(0, 0, 9), 0, 0x4000u << 16));
    EXPECT_FALSE(gs_sprite_batch_create(4)) << "one batch at a time";
}

TEST_F(sprite_draw, an_empty_batch_changes_nothing) {
    const u64 raster = context->rasterizer_key;
    const u64 depth = context->depth_key;
    context->dirty = 0;
    gs_sprite_batch_submit();
    EXPECT_EQ(context->dirty, 0u);
    EXPECT_EQ(context->rasterizer_key, raster);
    EXPECT_EQ(context->depth_key, depth);
    EXPECT_EQ(context->write, context->packet_chunk);
}

TEST_F(sprite_draw, a_caller_list_of_format_d_draws_with_stride_36) {
    list_buffer b(1024);
    gs_sprite2 s;
    s.sprite = sprite_of(4, 10, 10);
    s.u2 = 0.5f;
    gs_sprite_list_add_d(b.list, 0, s, gs_sprite_at2(0, 0, 1, 2), 0, 0);
    gs_sprite_list_add_c(b.list, 0, s, gs_sprite_at(0, 0, 3), 0, 0);
    context->vertex_program = 0x21;
    gs_sprite_list_draw(b.list, 0);
    const auto q = quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]->stride, 36);
    EXPECT_EQ(vertices<vertex_d>(q[0])[0].u2, 0.5f);
    EXPECT_EQ(q[1]->stride, 32);
    EXPECT_EQ(context->vertex_program, 0x21u) << "two-set lists keep the caller's program";
    EXPECT_FALSE(gs_sprite_list_add_c(gs_sprite_batch()->list, 0, s, gs_sprite_at(0, 0, 3), 0, 0));
}

// ---------------------------------------------------------------- immediate debug text

// Debug text draws on the same kind of context as sprites; the font is set
// by hand (no texture system here) and put back afterwards.
class debug_text_draw : public sprite_draw {
protected:
    void SetUp() override {
        sprite_draw::SetUp();
        gs_system_program_words().pixel[0] = 0x00090000;
        g_render_system->debug_font = 5;
        g_render_system->debug_text_enabled = 1;
    }
    void TearDown() override {
        g_render_system->debug_font = font_;
        g_render_system->debug_text_enabled = enabled_;
        sprite_draw::TearDown();
    }

private:
    s32 font_ = g_render_system->debug_font;
    u32 enabled_ = g_render_system->debug_text_enabled;
};

TEST_F(debug_text_draw, each_character_is_a_shadow_and_a_glyph_quad) {
    gs_text_style style;
    style.size = 16.0f;
    style.colour = 0xFF8040C0;
    gs_debug_text_styled(style, 100.0f, 50.0f, "A%c", ' ');
    const auto q = quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->stride, 24);
    ASSERT_EQ(q[0]->vertex_count, 16u) << "two characters, eight vertices each";
    EXPECT_EQ(context->pixel_textures[0][0], 5u);
    EXPECT_EQ(context->vertex_program, 0x0007u);
    EXPECT_EQ(context->pixel_program, 0x0009u);
    EXPECT_EQ(context->input_layout, nullptr);
    EXPECT_EQ(context->blend_key & 0xF, 1u);

    // 'A' (65): column 1, row 2 of the 16 x 8 grid.
    const float u0 = 1.0f / 16, u1 = 2.0f / 16, v0 = 2.0f / 8, v1 = 3.0f / 8;
    const u32 bottom = ((0xFF8040C0u >> 2) & 0x3F3F3F) | 0xFF000000;
    struct expected {
        float x, y;
        u32 colour;
        float u, v;
    } const want[8] = {
        {102, 68, 0xFF000000, u0, v1}, {118, 68, 0xFF000000, u1, v1},  // shadow
        {118, 52, 0xFF000000, u1, v0}, {102, 52, 0xFF000000, u0, v0},
        {100, 66, bottom, u0, v1},     {116, 66, bottom, u1, v1},  // glyph
        {116, 50, 0xFF8040C0, u1, v0}, {100, 50, 0xFF8040C0, u0, v0},
    };
    const vertex_a* v = vertices<vertex_a>(q[0]);
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(v[i].x, want[i].x) << i;
        EXPECT_EQ(v[i].y, want[i].y) << i;
        EXPECT_EQ(v[i].z, 0.5f) << i;
        EXPECT_EQ(v[i].colour, want[i].colour) << i;
        EXPECT_EQ(v[i].u, want[i].u) << i;
        EXPECT_EQ(v[i].v, want[i].v) << i;
    }
    // The space advanced the pen by the size and draws nothing visible.
    for (u32 i = 8; i < 16; ++i) {
        const float at = i < 12 ? 2.0f : 0.0f;
        EXPECT_EQ(v[i].x, 116.0f + at) << i;
        EXPECT_EQ(v[i].y, 50.0f + at) << i;
        EXPECT_EQ(v[i].u, 0.0f) << i;
    }
}

TEST_F(debug_text_draw, nothing_is_drawn_without_font_text_or_permission) {
    gs_debug_text(0, 0, "%s", "");
    g_render_system->debug_text_enabled = 0;
    gs_debug_text(0, 0, "off");
    g_render_system->debug_text_enabled = 1;
    gs_debug_text(0, 0, nullptr);

    // No "debugfont" texture: the font stays none, the queued text is emptied.
    g_render_system->debug_font = -1;
    gs_print(0, 0, "queued");
    ASSERT_EQ(gs_debug_text_queue().count, 1u);
    gs_debug_font_create();
    EXPECT_EQ(g_render_system->debug_font, -1);
    EXPECT_EQ(gs_debug_text_queue().count, 0u);
    gs_debug_text(0, 0, "no font");
    gs_debug_font_release();
    EXPECT_TRUE(quads().empty());
}

}  // namespace
