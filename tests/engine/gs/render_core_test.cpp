#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/gs/render_core.h"
#include "platform/debug_output/debug_output.h"
#include "tests/engine/gs/gs_fixture.h"

namespace {

using namespace vmk;
using gs_test::core_fixture;
using gs_test::marks;
using gs_test::record_mark;

// ---------------------------------------------------------------- containers and defaults

TEST(render_system, containers_wrap_and_keep_their_shape) {
    t_fixed_ring<u32, 4> ring;
    EXPECT_EQ(ring.last, 4u);
    EXPECT_EQ(ring.slots, ring.storage);
    u32 v = 0;
    for (u32 round = 0; round < 3; ++round) {  // write passes the last slot twice
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_TRUE(ring.push(round * 10 + i));
        }
        EXPECT_FALSE(ring.push(99));
        for (u32 i = 0; i < 4; ++i) {
            ASSERT_TRUE(ring.pop(&v));
            EXPECT_EQ(v, round * 10 + i);
        }
        EXPECT_FALSE(ring.pop(&v));
    }
    EXPECT_EQ(ring.read, 12u % 5);

    struct entry {
        u64 key;
        void* data;
    };
    t_fixed_vector<entry, 16, 1> sorted;
    EXPECT_EQ(fixed_vector_find(sorted, 5), -1);
    for (u64 k : {2, 4, 8, 16}) {
        sorted.push_back({k, nullptr});
    }
    EXPECT_EQ(fixed_vector_find(sorted, 8), 2);
    EXPECT_EQ(fixed_vector_find(sorted, 5), -1);
}

TEST(render_system, defaults_of_the_static_objects) {
    const cgs_render_system& rs = *g_render_system;
    EXPECT_EQ(rs.frame_interval, 1u);
    EXPECT_EQ(rs.per_frame_index, -1);
    EXPECT_EQ(rs.size_value, 12.0f);
    EXPECT_EQ(rs.debug_font, -1);
    EXPECT_EQ(rs.debug_text_enabled, 1u);
    EXPECT_EQ(rs.threaded.load(), 1u);
    EXPECT_EQ(rs.submitted_interval, 1u);
    EXPECT_EQ(rs.spare_index, -1);
    EXPECT_EQ(rs.packet_chunks.last, 4u);
    EXPECT_EQ(rs.readback_ring.last, 8u);
    EXPECT_EQ(rs.view_table.capacity, 4096u);
    EXPECT_EQ(rs.readback_batches[7].capacity, 16u);
    for (const cgs_state_record& r : rs.row_states) {
        EXPECT_EQ(r.key, 0x48674BC7u);
        EXPECT_EQ(r.word_count, 0u);
    }
    const u32 ao_bits[14] = {0x3F4CCCCD, 0x3F19999A, 0x3F8CCCCD, 0x3F7AE148, 0x3E23D70A,
                             0x42480000, 0x43960000, 0x40000000, 0x3EE66666, 0x40C00000,
                             0x3F7AE148, 0x00000000, 0x3F800000, 0x40200000};
    EXPECT_EQ(std::memcmp(rs.ao_settings, ao_bits, sizeof ao_bits), 0);

    // A context block as it starts (the static blocks begin so; tests that
    // ran before this one in the same process may have drawn with them).
    const auto fresh = std::make_unique<cgs_render_context>();
    const cgs_render_context& c = *fresh;
    EXPECT_EQ(c.rasterizer_key, 0x9Fu);
    EXPECT_EQ(c.blend_key, 0x08F0F0F0F0F0F0F0u);
    EXPECT_EQ(c.stencil_functions[0], 0x7FFFFFFF);
    EXPECT_EQ(static_cast<u32>(c.depth_key), 0x00FFFF13u);
    EXPECT_EQ(static_cast<u32>(c.depth_key >> 32), 0x81118111u);
    EXPECT_EQ(c.packet_capacity, 0x800000u);
    EXPECT_EQ(c.scratch_capacity, 0x4400000u);
    EXPECT_EQ(c.staged.capacity, 16u);
    EXPECT_EQ(c.reversed_depth, 1u);
    EXPECT_EQ(c.material_colour[0], 0x3C005400u);  // halves 64.0 and 1.0
}

// ---------------------------------------------------------------- sampler packets

TEST(render_packets, sampler_values_pack) {
    struct {
        u32 argb, index;
    } const colours[] = {
        {0xFF808080, 11}, {0x12345678, 0}, {0x00000000, 0}, {0xFFFFFFFF, 2}, {0x00FF0000, 8}};
    for (const auto& c : colours) {
        EXPECT_EQ(gs_border_colour_index(c.argb), c.index) << std::hex << c.argb;
    }
    struct {
        float bias;
        u32 field;
    } const biases[] = {{16.0f, 0x800}, {-16.0f, 0x800}, {100.0f, 0x800},
                        {1.0f, 0x080},  {-1.0f, 0xF80},  {0.0f, 0}};
    for (const auto& b : biases) {
        const u32 w = gs_lod_bias_word(b.bias);
        EXPECT_EQ(w & 0xFFF, b.field) << b.bias;
        EXPECT_EQ(w >> 22, 960u);
        EXPECT_EQ((w >> 12) & 0x3FF, 0u);
    }
    const u32 forced = gs_forced_lod_word(2.0f);
    EXPECT_EQ(forced >> 22, 128u);
    EXPECT_EQ((forced >> 12) & 0x3FF, 128u);
    EXPECT_EQ(forced & 0xFFF, 0x800u);
}

TEST_F(core_fixture, sampler_packets_edit_the_device_state) {
    cgs_draw_state& ds = *g_render_system->immediate;
    ds.pixel_samplers[2].key = 0;
    ds.pixel_samplers[3].key = 0x00000007u | (0xFull << 21);
    ds.pixel_samplers[3].filter_source = 0b001;  // rebuilt reversed: filter bit 2
    gs_set_sampler_anisotropy(2, 8);
    gs_set_sampler_anisotropy(3, 0);
    gs_set_sampler_border_color(5, 0xFF808080);
    gs_core_frame();
    gs_core_wait_render(false);
    EXPECT_EQ(static_cast<u32>(ds.pixel_samplers[2].key), 7u << 21 | 0x10);
    EXPECT_EQ(static_cast<u32>(ds.pixel_samplers[3].key), 0b100u);
    EXPECT_EQ(ds.dirty_groups & (3ull << 18), 3ull << 18);
    // The render side clears the border colours after the frame.
    EXPECT_EQ(g_render_system->border_colours[5], 0u);
}

// ---------------------------------------------------------------- draw-state snapshot

struct test_draw : cpacket_base {};

class snapshot_test : public core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        cgs_render_system& rs = *g_render_system;
        rs.vertex_programs[1] = {0x1, gs_vs_block_mask(1)};  // vertex texture 0, block 1
        rs.pixel_programs[2] = {0x5, 0};                     // pixel textures 0 and 2
        rs.pixel_programs[3] = {0x25, 0};                    // and 5
        cgs_render_context& c = main();
        c.vertex_program = 1;
        c.pixel_program = 2;
        c.input_layout = reinterpret_cast<void*>(0x100);
        c.stencil_ref = 0;
        c.invalidate();
        draw();  // carries everything: the state is now sent
    }
    void TearDown() override {
        g_render_system->vertex_programs[1] = {};
        g_render_system->pixel_programs[2] = {};
        g_render_system->pixel_programs[3] = {};
        core_fixture::TearDown();
    }
    test_draw* draw() {
        auto* p = gs_record<test_draw>(&main());
        gs_snapshot_draw_state(&main(), p, k_groups_buffer_draw);
        return p;
    }
};

TEST_F(snapshot_test, invalidation_sends_every_group_the_recorder_takes) {
    main().invalidate();
    const u64 expected = (0x7FF & ~(1ull << 8)) | 1ull << 12 | 1ull << 14 | 1ull << 28 | 1ull << 33;
    test_draw* p = draw();
    EXPECT_EQ(p->change_mask, expected);
    const gs_draw_snapshot s = p->snapshot();
    EXPECT_EQ(s.vertex_program, 1u);
    EXPECT_EQ(s.input_layout, reinterpret_cast<void*>(0x100));
    EXPECT_NE(s.vs_blocks[0], 0u);
    EXPECT_EQ(s.pixel_samplers[0], k_default_sampler_word);
    // Nothing changed since: an empty snapshot.
    test_draw* q = draw();
    EXPECT_EQ(q->change_mask, 0u);
    const gs_draw_snapshot zero{};
    const gs_draw_snapshot empty = q->snapshot();
    EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);
    EXPECT_EQ(q->next, sizeof(test_draw));  // and no packed groups behind it
}

TEST_F(snapshot_test, edge_cases_of_the_groups) {
    cgs_render_context& c = main();
    struct step {
        const char* what;
        void (*change)(cgs_render_context&);
        u64 expected;
    } const steps[] = {
        {"texture unused by the pixel program stays dirty",
         [](cgs_render_context& x) {
             x.pixel_textures[5][0] = 7;
             x.dirty |= 1ull << 17;
         },
         0},
        {"sent with the first program that samples it",
         [](cgs_render_context& x) {
             x.pixel_program = 3;
             x.dirty |= k_dirty_pixel_program;
         },
         k_dirty_pixel_program | 1ull << 17},
        {"layout only",
         [](cgs_render_context& x) {
             x.input_layout = reinterpret_cast<void*>(0x200);
             x.dirty |= k_dirty_input_layout;
         },
         k_dirty_input_layout},
        {"a program change sends the layout too",
         [](cgs_render_context& x) {
             x.vertex_program = 4;
             x.dirty |= k_dirty_vertex_program;
         },
         k_dirty_vertex_program | k_dirty_input_layout},
        {"stencil reference",
         [](cgs_render_context& x) {
             x.stencil_ref = 5;
             x.dirty |= k_dirty_stencil_ref;
         },
         k_dirty_stencil_ref},
        {"the same stencil reference again",
         [](cgs_render_context& x) { x.dirty |= k_dirty_stencil_ref; }, k_dirty_stencil_ref},
        {"a blend key equal to the one sent",
         [](cgs_render_context& x) { x.dirty |= k_dirty_blend; }, 0},
    };
    for (const step& s : steps) {
        s.change(c);
        test_draw* p = draw();
        EXPECT_EQ(p->change_mask, s.expected) << s.what;
    }
    EXPECT_EQ(c.dirty & (1ull << 17), 0u);
}

TEST(render_packets, packed_groups_come_back_as_they_went) {
    // Every field a distinct value; each group alone and all of them at once
    // come back exactly, and fields of other groups read 0.
    gs_draw_snapshot full;
    auto* bytes = reinterpret_cast<u8*>(&full);
    for (std::size_t i = 0; i < sizeof full; ++i) {
        bytes[i] = static_cast<u8>(i * 7 + 1);
    }
    struct {
        u64 mask;
        std::size_t offset, size;
    } const fields[] = {
        {1ull << 0, offsetof(gs_draw_snapshot, rasterizer_key), 8},
        {1ull << 1, offsetof(gs_draw_snapshot, blend_key), 8},
        {1ull << 2, offsetof(gs_draw_snapshot, depth_key), 8},
        {1ull << 3, offsetof(gs_draw_snapshot, stencil_ref), 1},
        {1ull << 4, offsetof(gs_draw_snapshot, vertex_program), 2},
        {1ull << 5, offsetof(gs_draw_snapshot, pixel_program), 2},
        {1ull << 6, offsetof(gs_draw_snapshot, input_layout), 8},
        {1ull << 7, offsetof(gs_draw_snapshot, vertex_buffer), 8},
        {1ull << 7, offsetof(gs_draw_snapshot, vertex_buffer_word), 4},
        {1ull << 8, offsetof(gs_draw_snapshot, instance_buffer), 8},
        {1ull << 8, offsetof(gs_draw_snapshot, instance_buffer_word), 4},
        {1ull << 9, offsetof(gs_draw_snapshot, index_buffer), 8},
        {1ull << 9, offsetof(gs_draw_snapshot, index_buffer_word), 4},
        {1ull << 10, offsetof(gs_draw_snapshot, triple_offset), 4},
        {1ull << 12, offsetof(gs_draw_snapshot, pixel_textures), 2},
        {1ull << 12, offsetof(gs_draw_snapshot, pixel_samplers), 2},
        {1ull << 27, offsetof(gs_draw_snapshot, pixel_textures) + 30, 2},
        {1ull << 27, offsetof(gs_draw_snapshot, pixel_samplers) + 30, 2},
        {1ull << 31, offsetof(gs_draw_snapshot, vertex_textures) + 6, 2},
        {1ull << 33, offsetof(gs_draw_snapshot, vs_blocks), 4},
        {1ull << 39, offsetof(gs_draw_snapshot, vs_blocks) + 24, 4},
        {1ull << 41, offsetof(gs_draw_snapshot, ps_blocks), 4},
        {1ull << 45, offsetof(gs_draw_snapshot, ps_blocks) + 16, 4},
    };
    std::vector<u64> masks = {k_snapshot_groups};
    for (const auto& f : fields) {
        masks.push_back(f.mask);
    }
    for (const u64 mask : masks) {
        const u32 size = gs_snapshot_bytes(mask);
        EXPECT_EQ(size % 8, 0u);
        std::vector<u8> packed(size + 8, 0xEE);
        gs_pack_snapshot(mask, full, packed.data());
        EXPECT_EQ(packed[size], 0xEE) << std::hex << mask;  // nothing written past its size
        gs_draw_snapshot back;
        std::memset(&back, 0, sizeof back);
        gs_unpack_snapshot(mask, packed.data(), back);
        for (const auto& f : fields) {
            const auto* got = reinterpret_cast<const u8*>(&back) + f.offset;
            if ((mask & f.mask) != 0) {
                EXPECT_EQ(std::memcmp(got, bytes + f.offset, f.size), 0)
                    << std::hex << mask << " field at " << std::dec << f.offset;
            } else {
                EXPECT_EQ(got[0], 0) << std::hex << mask << " field at " << std::dec << f.offset;
            }
        }
    }
    EXPECT_EQ(gs_snapshot_bytes(0), 0u);
    EXPECT_EQ(gs_snapshot_bytes(1ull << 11), 0u);  // never taken by a snapshot
}

// ---------------------------------------------------------------- the chain walk

struct counting_packet : cpacket_cmd {
    static inline std::vector<u32>* seen = nullptr;
    u32 id = 0;
    bool fail = false;
    void execute(cgs_draw_state&) override {
        seen->push_back(id);
        if (fail) {
            throw std::runtime_error("bad packet");
        }
    }
};

struct big_packet : counting_packet {
    u64 pad[5] = {};
};

class execute_test : public core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        counting_packet::seen = &seen;
        platform::debug_output::set_sink(
            [](const char* text, void* user) { static_cast<std::string*>(user)->append(text); },
            &output);
    }
    void TearDown() override {
        platform::debug_output::set_sink(nullptr, nullptr);
        core_fixture::TearDown();
    }
    template <class P = counting_packet>
    P* add(u32 id, bool fail = false) {
        auto* p = gs_record<P>(&main());
        p->id = id;
        p->fail = fail;
        return p;
    }
    void run(cpacket* first) {
        gs_execute_packets(g_render_system, g_render_system->immediate, first);
    }

    std::vector<u32> seen;
    std::string output;
};

TEST_F(execute_test, plays_each_packet_once_and_stops_at_a_fault) {
    run(nullptr);
    EXPECT_TRUE(seen.empty());

    auto* a = add(1);
    add<big_packet>(2);  // offsets (n, m, 0)
    add(3)->next = 0;
    EXPECT_NE(a->next, sizeof(big_packet));
    run(a);
    EXPECT_EQ(seen, (std::vector<u32>{1, 2, 3}));

    seen.clear();
    auto* b = add(4);
    add(5);
    add(6, true);
    add(7)->next = 0;
    run(b);
    EXPECT_EQ(seen, (std::vector<u32>{4, 5, 6}));
    char expected[64];
    std::snprintf(expected, sizeof expected, "*** Corrupted packet 2 - %llx!\n",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(b) + b->next));
    EXPECT_EQ(output, expected);

    // No packet of a later chain runs twice.
    seen.clear();
    auto* c = add(8);
    add(9)->next = 0;
    run(c);
    EXPECT_EQ(seen, (std::vector<u32>{8, 9}));
}

TEST_F(execute_test, a_damaged_offset_ends_the_chain) {
    struct {
        const char* what;
        u32 next;
    } const cases[] = {{"not a multiple of 8", 12}, {"outside the arena", 0x80000000u}};
    for (const auto& k : cases) {
        seen.clear();
        output.clear();
        auto* a = add(1);
        a->next = k.next;
        run(a);
        EXPECT_EQ(seen, std::vector<u32>{1}) << k.what;
        EXPECT_NE(output.find("*** Corrupted packet 1 - "), std::string::npos) << k.what;
    }
    // A chain of one terminator runs nothing.
    seen.clear();
    auto* t = gs_record<cpacket_terminate>(&main());
    t->next = 0;
    run(t);
    EXPECT_TRUE(seen.empty());
}

// ---------------------------------------------------------------- contexts

TEST_F(core_fixture, lent_blocks_come_back_last_in_first_out) {
    cgs_render_context* a = gs_acquire_context(1);
    cgs_render_context* b = gs_acquire_context(1);
    EXPECT_EQ(a->index(), 15u);
    EXPECT_EQ(b->index(), 14u);
    gs_release_context(b);
    EXPECT_EQ(gs_release_context(a), 1u);
    EXPECT_EQ(gs_acquire_context(1)->index(), 15u);
    gs_release_context(&g_render_contexts[15]);
}

TEST_F(core_fixture, a_mode_other_than_zero_gets_no_slice) {
    u8* const write = main().write;
    u8* const scratch = main().scratch;
    cgs_render_context* lent = gs_acquire_context(2);
    EXPECT_EQ(main().write, write);
    EXPECT_EQ(main().scratch, scratch);
    EXPECT_EQ(lent->write, nullptr);
    gs_release_context(lent);
    EXPECT_EQ(lent->write, nullptr);  // no terminator recorded
    EXPECT_EQ(gs_current_context(), &main());
}

TEST_F(core_fixture, a_splice_replays_in_place_and_sequences_restart) {
    gs_set_threaded(false);
    record_mark(1);
    cgs_render_context* lent = gs_acquire_context(0);
    EXPECT_EQ(lent->packet_capacity, 0x200000u);
    EXPECT_EQ(main().dirty, k_dirty_invalidated);
    gs_set_draw_index(1);
    gs_bind_context(lent);
    record_mark(2);
    gs_release_context(lent);
    EXPECT_EQ(gs_current_context(), nullptr);
    gs_set_draw_index(0);
    gs_bind_context(&main());
    record_mark(3);
    gs_core_frame();
    EXPECT_EQ(marks(immediate), (std::vector<u32>{1, 2, 3}));

    record_mark(4);
    EXPECT_EQ(reinterpret_cast<cpacket*>(main().packet_chunk)->sequence, 0u);
}

TEST_F(core_fixture, packet_memory_is_cleared_ahead_only_inside_its_run) {
    // A lent slice near the end of its packet half, and a buffer a caller
    // supplied itself: only the render core's own run is cleared ahead of the
    // packets, and never past its end (the slice's scratch half follows).
    std::vector<u8> own(0x10000, 0xAB);
    constexpr u32 k_kept = 0x1000;
    for (const u32 mode : {0u, 1u}) {
        cgs_render_context* lent = gs_acquire_context(mode);
        gs_bind_context(lent);
        u8* end;
        if (mode == 0) {
            gs_end_chain();  // the splice replays this much of the slice
            end = lent->packet_chunk + lent->packet_capacity;
            std::memset(end - 0x2000, 0xAB, 0x2000 + k_kept);
            lent->write = end - 0x100;
        } else {
            lent->write = lent->packet_chunk = own.data();
            lent->packet_capacity = static_cast<u32>(own.size());
            end = own.data() + sizeof(cpacket_cmd_dbg_marker_pop);
        }
        gs_marker_pop();
        gs_set_draw_index(1);
        gs_release_context(lent);  // mode 0 ends the chain
        gs_set_draw_index(0);
        gs_bind_context(&main());
        for (const u8* b = lent->write; b != end; ++b) {
            ASSERT_EQ(*b, 0) << "mode " << mode << " at " << (end - b) << " before the end";
        }
        for (u32 i = 0; i < k_kept; ++i) {
            ASSERT_EQ(end[i], 0xAB) << "mode " << mode << " at " << i << " past the end";
        }
        lent->write = lent->packet_chunk = nullptr;
    }
    gs_core_frame();
}

using core_death = core_fixture;

TEST_F(core_death, running_out_stops_with_a_message) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    main().packet_capacity = 64;
    EXPECT_DEATH(
        {
            for (int i = 0; i < 4; ++i) {
                record_mark(i);
            }
        },
        "render context 0: packet memory of 64 bytes exhausted");
    cgs_render_context* lent = gs_acquire_context(0);
    gs_bind_context(lent);
    EXPECT_DEATH(gs_scratch_alloc(lent, 0x200001), "render context 15: scratch memory of 2097152");
    gs_release_context(lent);
    main().packet_capacity = k_packet_chunk_bytes;
}

}  // namespace
