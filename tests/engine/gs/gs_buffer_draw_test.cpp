#include "engine/gs/gs_buffer_draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gs/gs_packet_state.h"
#include "tests/engine/gs/gs_buffer_draw_fixture.h"

namespace {

using namespace vmk;
namespace gpu = platform::gpu;
using gs_test::buffer_draw_test;
using gs_test::packets_since;

TEST_F(buffer_draw_test, indexed_draws_merge_only_when_they_continue_the_last_one) {
    struct row {
        const char* what;
        s32 second_base;
        u32 second_start;
        void (*between)(buffer_draw_test&);
        u32 packets;
    } const rows[] = {
        {"continuing range", 0, 30, nullptr, 1},
        {"other base vertex", 4, 30, nullptr, 2},
        {"gap in the range", 0, 31, nullptr, 2},
        {"blend change", 0, 30,
         [](buffer_draw_test&) {
             g_render_contexts[0].blend_key ^= 0x1;
             g_render_contexts[0].dirty |= k_dirty_blend;
         },
         2},
        {"texture on a slot no program samples", 0, 30,
         [](buffer_draw_test&) {
             g_render_contexts[0].pixel_textures[9][0] = 3;
             g_render_contexts[0].dirty |= 1ull << (12 + 9);
         },
         1},
        {"another vertex buffer", 0, 30,
         [](buffer_draw_test& t) { gs_draw_indexed(&t.other_vb, 0, 0, 0); }, 3},
        {"a packet recorded after it", 0, 30, [](buffer_draw_test&) { gs_marker_pop(); }, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        u8* from = main().write;
        EXPECT_FALSE(gs_draw_indexed(&vb, 30, 0, 0));
        if (r.between != nullptr) {
            r.between(*this);
        }
        const bool merged = gs_draw_indexed(&vb, 30, r.second_start, r.second_base);
        const auto recorded = packets_since(main(), from);
        ASSERT_EQ(recorded.size(), r.packets);
        EXPECT_EQ(merged, r.packets == 1);
        if (merged) {
            const auto* p = static_cast<cpacket_draw_indexed_vb*>(recorded[0]);
            EXPECT_EQ(p->index_count, 60u);
            EXPECT_EQ(p->topology, k_prim_triangles);
        }
    }
}

TEST_F(buffer_draw_test, draws_bind_their_buffers_and_record_counts) {
    u8* from = main().write;
    gs_draw_indexed_strip_ib(&vb, nullptr, 0, 2, 7);  // the companion and its count
    gs_draw_triangles(&vb, 0, 5);                     // the buffer's vertex count
    gs_draw_quads(&vb, 8, 0);
    const auto recorded = packets_since(main(), from);
    ASSERT_EQ(recorded.size(), 3u);
    const auto* strip = static_cast<cpacket_draw_indexed_vb*>(recorded[0]);
    EXPECT_EQ(strip->topology, k_prim_strip);
    EXPECT_EQ(strip->index_count, 60u);
    EXPECT_EQ(strip->start_index, 2u);
    EXPECT_EQ(strip->base_vertex, 7);
    EXPECT_EQ(strip->snapshot().index_buffer, &ib);
    EXPECT_EQ(strip->snapshot().vertex_buffer, &vb);
    const auto* list = static_cast<cpacket_draw_vb*>(recorded[1]);
    EXPECT_EQ(list->vertex_count, 100u);
    EXPECT_EQ(list->start_vertex, 5u);
    EXPECT_EQ(list->change_mask & (k_dirty_vertex_buffer | k_dirty_index_buffer), 0u);
    // After quads the replay has bound a shared index buffer: rebind.
    EXPECT_NE(main().dirty & k_dirty_index_buffer, 0u);
}

TEST_F(buffer_draw_test, replay_of_fans_quads_and_lists) {
    struct row {
        const char* what;
        void (*record)(cgs_buffer*);
        std::vector<std::string> expected;
    } const rows[] = {
        {"quads of 8", [](cgs_buffer* b) { gs_draw_quads(b, 8, 4); }, {"DrawIndexed 12 0 0"}},
        {"fan of 5", [](cgs_buffer* b) { gs_draw_fan(b, 5, 0); }, {"DrawIndexed 9 0 0"}},
        {"1,000 quad vertices in chunks",
         [](cgs_buffer* b) { gs_draw_quads(b, 1000, 0); },
         {"DrawIndexed 1152 0 0", "DrawIndexed 348 0 768"}},
        {"fan of 2 draws nothing", [](cgs_buffer* b) { gs_draw_fan(b, 2, 0); }, {}},
        {"line strip", [](cgs_buffer* b) { gs_draw_line_strip(b, 6, 3); }, {"Draw 6 3"}},
        {"indexed triangles",
         [](cgs_buffer* b) { gs_draw_indexed_triangles(b, 12, 3, 2); },
         {"DrawIndexed 12 3 2"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.record(&vb);
        EXPECT_EQ(replay(), r.expected);
    }
}

TEST(buffer_draw, fan_and_quad_indices_become_triangle_lists) {
    const u16 in[9] = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    struct row {
        const char* what;
        u32 count;
        bool quads;
        std::vector<u16> expected;
    } const rows[] = {
        {"fan of 5", 5, false, {10, 11, 12, 10, 12, 13, 10, 13, 14}},
        {"two quads", 8, true, {10, 11, 12, 10, 12, 13, 14, 15, 16, 14, 16, 17}},
        {"a partial quad is left out", 7, true, {10, 11, 12, 10, 12, 13}},
        {"fan of 2", 2, false, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<u16> out(32, 0xFFFF);
        gs_convert_indices(out.data(), in, r.count, r.quads);
        out.resize(r.expected.size());
        EXPECT_EQ(out, r.expected);
    }
}

TEST_F(buffer_draw_test, indexed_fans_without_a_cpu_copy_draw_nothing) {
    cgs_render_system& rs = *g_render_system;
    const u16 fan[5] = {10, 11, 12, 13, 14};
    cgs_buffer fan_ib;
    fan_ib.count = 5;
    cgs_buffer no_copy;
    no_copy.count = 5;
    gs_draw_indexed_fan_ib(&vb, &no_copy, 0, 0, 0);
    EXPECT_EQ(replay(), std::vector<std::string>{});  // the table is empty
    ASSERT_TRUE(rs.index_copies.push_back(
        {reinterpret_cast<std::uintptr_t>(&fan_ib), const_cast<u16*>(fan)}));
    gs_draw_indexed_fan_ib(&vb, &no_copy, 0, 0, 0);
    EXPECT_EQ(replay(), std::vector<std::string>{});  // not in the table
    rs.index_copies.count = 0;
}

TEST_F(buffer_draw_test, vertex_buffer_updates_stage_through_scratch) {
    u8* from = main().write;
    u8* scratch = main().scratch;
    auto* image = static_cast<u8*>(gs_vb_update_begin(&vb));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image, scratch);
    EXPECT_EQ(main().scratch - scratch, 1600);  // 1,600 rounded to 64
    gs_vb_update_end(&vb);
    gs_vb_update_end(&vb);  // no open update: nothing
    auto recorded = packets_since(main(), from);
    ASSERT_EQ(recorded.size(), 1u);
    auto* update = static_cast<cpacket_cmd_vb_update*>(recorded[0]);
    EXPECT_EQ(update->buffer, &vb);
    EXPECT_EQ(update->offset, static_cast<u32>(image - main().arena_base));
    EXPECT_EQ(replay(), std::vector<std::string>{
                            "UpdateSubresource " +
                            std::to_string(reinterpret_cast<std::uintptr_t>(vb.gpu.buffer))});
    EXPECT_EQ(vb.head.lock.load(), 0u);  // the writer's hold ended

    // A write lands at start x stride; a range past the buffer is refused.
    u8 bytes[32];
    for (u8 i = 0; i < 32; ++i) {
        bytes[i] = i;
    }
    from = main().write;
    u8* at = main().scratch;
    EXPECT_EQ(gs_vb_write(&vb, bytes, 0, 2, 3), k_ok);
    EXPECT_EQ(std::memcmp(at + 48, bytes, 32), 0);
    EXPECT_EQ(gs_vb_write(&vb, bytes, 0, 2, 99), k_fail);
    EXPECT_EQ(gs_vb_write(&vb, nullptr, 0, 2, 0), k_fail);
    EXPECT_EQ(packets_since(main(), from).size(), 1u);
    EXPECT_EQ(main().staged.count, 0u);
}

TEST_F(buffer_draw_test, staging_table_full_gives_no_image) {
    cgs_buffer many[17];
    for (cgs_buffer& b : many) {
        b.head.byte_size = 64;
    }
    for (u32 i = 0; i < 16; ++i) {
        ASSERT_NE(gs_vb_update_begin(&many[i]), nullptr);
    }
    EXPECT_EQ(gs_vb_update_begin(&many[16]), nullptr);
    EXPECT_NE(gs_vb_update_begin(&many[3]), nullptr);  // reopened in place
    for (cgs_buffer& b : many) {
        gs_vb_update_end(&b);
    }
    EXPECT_EQ(main().staged.count, 0u);
    replay();  // while the buffers live
}

// ---------------------------------------------------------------- queued text

struct seen_text {
    std::vector<std::string> texts;
    std::vector<u32> modes;
};

void collect(const gs_text_entry& e, const char* text, void* user) {
    auto* s = static_cast<seen_text*>(user);
    s->texts.emplace_back(text);
    s->modes.push_back(e.link >> 30);
}

class text_queue_test : public ::testing::Test {
protected:
    void SetUp() override {
        gs_debug_text_queue_clear();
        gs_debug_text_enable(true);
    }
    void TearDown() override {
        gs_debug_text_queue_clear();
        gs_debug_text_queue_swap();
        gs_debug_text_enable(true);
    }
};

TEST_F(text_queue_test, entries_take_their_size_and_draw_in_order) {
    gs_text_queue& q = gs_debug_text_queue();
    gs_print(1, 2, "%s", "abc");
    EXPECT_EQ(q.used, 24u);
    gs_print_styled({10.0f, 0xFF00FF00, 0, 2}, 3, 4, "%d", 1234);
    EXPECT_EQ(q.used, 24u + 28u);
    gs_print(0, 0, "%s", "");  // empty: nothing
    EXPECT_EQ(q.count, 2u);
    gs_debug_text_queue_swap();
    EXPECT_EQ(q.used, 0u);
    seen_text seen;
    EXPECT_TRUE(gs_visit_submitted_text(collect, &seen));
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"abc", "1234"}));
    EXPECT_EQ(seen.modes, (std::vector<u32>{1, 2}));
    seen = {};
    EXPECT_TRUE(gs_visit_submitted_text(collect, &seen));  // drawn once
    EXPECT_TRUE(seen.texts.empty());
}

TEST_F(text_queue_test, full_queue_and_disabled_text_drop_entries) {
    gs_text_queue& q = gs_debug_text_queue();
    const std::string long_text(499, 'x');  // 520 bytes an entry
    for (int i = 0; i < 20; ++i) {
        gs_print(0, 0, "%s", long_text.c_str());
    }
    EXPECT_EQ(q.count, 15u);
    EXPECT_LE(q.used, k_text_queue_bytes);
    gs_debug_text_enable(false);
    gs_debug_text_queue_clear();
    gs_print(0, 0, "x");
    EXPECT_EQ(q.count, 0u);
}

TEST_F(text_queue_test, a_broken_link_stops_the_walk) {
    gs_print(0, 0, "a");
    gs_print(0, 0, "b");
    gs_debug_text_queue_swap();
    gs_text_queue& q = gs_debug_text_queue();
    // The second entry's link points forward at itself.
    u8* second = q.buffers[q.submitted] + 24;
    u32 link;
    std::memcpy(&link, second + 16, 4);
    link = (link & ~0x3FFFu) | 6;
    std::memcpy(second + 16, &link, 4);
    seen_text seen;
    EXPECT_FALSE(gs_visit_submitted_text(collect, &seen));
    EXPECT_TRUE(seen.texts.empty());
}

}  // namespace
