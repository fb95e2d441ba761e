#include "engine/gs/gs_depth_target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/gs/gs_packet_state.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_vertex_decl.h"
#include "tests/engine/gs/gs_buffer_draw_fixture.h"
#include "tests/engine/gs/gs_device_fixture.h"

namespace {

using namespace vmk;
using gs_test::buffer_draw_test;
using gs_test::packets_since;

// What the fake texture layer was asked.
struct texture_calls {
    std::vector<u32> created;  // width, height, format, usage per creation
    std::vector<u32> released;
    std::vector<u32> copies;  // 1 resolve / 2 restore, handle, flags
    u32 next_handle = 40;
    bool surface_fails = false;
};
texture_calls g_calls;

gs_depth_texture_ops fake_ops() {
    gs_depth_texture_ops ops;
    ops.create = [](u32 w, u32 h, u32 format, u32 usage, const char*) -> u32 {
        g_calls.created.insert(g_calls.created.end(), {w, h, format, usage});
        return g_calls.next_handle++;
    };
    ops.describe = [](s32 colour, u32* w, u32* h, u32* format) {
        *w = 320;
        *h = 180;
        *format = colour == 7 ? 0x811093A9u : 0x1234u;
        return colour >= 0;
    };
    ops.surface = [](u32 handle) -> void* {
        return g_calls.surface_fails ? nullptr : reinterpret_cast<void*>(uintptr_t{handle} << 4);
    };
    ops.release_surface = [](void*) {};
    ops.release = [](u32 handle) { g_calls.released.push_back(handle); };
    ops.resolve = [](cgs_draw_state&, u32 handle, u32 flags) {
        g_calls.copies.insert(g_calls.copies.end(), {1, handle, flags});
    };
    ops.restore = [](cgs_draw_state&, u32 handle, u32 flags) {
        g_calls.copies.insert(g_calls.copies.end(), {2, handle, flags});
    };
    return ops;
}

class depth_test : public buffer_draw_test {
protected:
    void SetUp() override {
        buffer_draw_test::SetUp();
        g_calls = {};
        previous_ = gs_set_depth_texture_ops(fake_ops());
    }
    void TearDown() override {
        gs_set_depth_texture_ops(previous_);
        gs_depth_resolve_table_clear();
        buffer_draw_test::TearDown();
    }
    gs_depth_texture_ops previous_;
};

TEST(depth_formats, colour_formats_map_to_depth_formats) {
    const u32 rows[][2] = {{0x8108DAB8, 0x208DAB7}, {0x811093A9, 0x21093A8}, {0x12562E, 0x612162D},
                           {0x218995, 0x6214994},   {0x8110ED57, 0},         {0, 0}};
    for (const auto& r : rows) {
        EXPECT_EQ(gs_depth_format_for(r[0]), r[1]) << std::hex << r[0];
    }
}

TEST_F(depth_test, depth_textures_get_their_sampler_word) {
    const s32 square = gs_create_depth_texture(64, 64, "a");
    const s32 wide = gs_create_depth_texture(64, 32, "b");
    ASSERT_EQ(square, 39);
    ASSERT_EQ(wide, 40);
    EXPECT_EQ(g_render_system->sampler_words[square], 0x46DF);
    EXPECT_EQ(g_render_system->sampler_words[wide], 0x16DF);
    // Default format, and the reversed-depth usage of the context.
    EXPECT_EQ(g_calls.created, (std::vector<u32>{64, 64, k_default_depth_format, 32, 64, 32,
                                                 k_default_depth_format, 32}));
    EXPECT_EQ(gs_create_depth_texture(0, 64, "empty"), -1);
    g_render_system->sampler_words[square] = 0;
    g_render_system->sampler_words[wide] = 0;
}

TEST_F(depth_test, resolve_and_restore_record_reset_and_replay) {
    cgs_render_context& c = main();
    c.vertex_program = 5;
    c.pixel_program = 6;
    c.blend_key = (c.blend_key & ~u64{0xFF}) | 0xF3;
    c.cull_index = 1;  // front faces culled
    c.triple[2] = 9;
    u8* from = c.write;
    gs_resolve_depth(12, 0x10);
    EXPECT_TRUE(gs_depth_resolved(12));
    EXPECT_FALSE(gs_depth_resolved(13));
    EXPECT_EQ(c.vertex_program, 0u);
    EXPECT_EQ(c.pixel_program, 0u);
    EXPECT_EQ(c.blend_key & 0xFF, 0xF0u);
    EXPECT_EQ(gs_get_depth_state(), 0);
    EXPECT_EQ(c.triple[2], 0u);
    EXPECT_EQ((c.rasterizer_key >> 2) & 3, u64{k_cull_modes[0][1]});
    gs_restore_depth(3, 0x10);
    EXPECT_FALSE(gs_depth_resolved(3));
    // The next draw carries every fixed-function group again.
    gs_draw_triangles(&vb, 3, 0);
    const auto recorded = packets_since(c, from);
    ASSERT_EQ(recorded.size(), 3u);
    const auto* resolve = static_cast<cpacket_cmd_resolve_depth*>(recorded[0]);
    EXPECT_EQ(resolve->texture, 12);
    EXPECT_EQ(resolve->flags, 0x10u);
    const u64 fixed = k_dirty_rasterizer | k_dirty_blend | k_dirty_depth_stencil;
    EXPECT_EQ(recorded[2]->change_mask & fixed, fixed);
    replay();
    EXPECT_EQ(g_calls.copies, (std::vector<u32>{1, 13, 0x11, 2, 4, 0x10}));
    gs_depth_resolve_table_clear();
    EXPECT_FALSE(gs_depth_resolved(12));
}

TEST_F(depth_test, the_frame_hand_off_forgets_the_resolves) {
    gs_resolve_depth(5, 0);
    EXPECT_TRUE(gs_depth_resolved(5));
    gs_core_frame();
    EXPECT_FALSE(gs_depth_resolved(5));
}

// Buffer draws and immediate draws load their packet's state the same way:
// depth counts as written for the next copy only under a depth state that
// tests and writes.
TEST_F(depth_test, depth_written_only_by_draws_that_test_and_write) {
    gs_executor_flags& e = gs_executor_state(0);
    struct row {
        const char* what;
        s32 depth_state;
        u32 written;
    } const rows[] = {
        {"test and write", 0, 1},
        {"no test, no write", 3, 0},
    };
    struct draw {
        const char* what;
        void (*record)(cgs_buffer& vb);
    } const draws[] = {
        {"buffer draw", [](cgs_buffer& vb) { gs_draw_triangles(&vb, 3, 0); }},
        {"immediate draw",
         [](cgs_buffer&) {
             std::memset(gs_triangles_begin(3, 16), 0, 3 * 16);
             gs_triangles_end();
         }},
    };
    for (const draw& d : draws) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(d.what) + ": " + r.what);
            gs_set_depth_state(r.depth_state);
            d.record(vb);
            e.written = 0;
            replay();
            EXPECT_EQ(e.written, r.written);
        }
    }
}

TEST_F(depth_test, instanced_draws_bind_both_streams_and_replay) {
    g_calls = {};
    static const cgs_vertex_decl format_record;
    const auto previous = gs_set_program_format_source([](u32 program, u32* kind) -> const void* {
        *kind = program == 3 ? 2 : 1;
        return program != 0 ? &format_record : nullptr;
    });
    // The draws apply their vertex program: program 3 stands for the
    // fixture's shader on the replay side.
    gs_native_callable as_program_3;
    as_program_3.call = [](const gs_native_callable* self, cgs_draw_state** ds) {
        (*ds)->program = ((*ds)->program & ~u64{0xFFFF}) | 3;
        (*ds)->applied_vertex_program = 3;
        (*ds)->context->VSSetShader(reinterpret_cast<gpu::ID3D11VertexShader*>(self->words[0]),
                                    nullptr, 0);
    };
    as_program_3.words[0] = reinterpret_cast<std::uintptr_t>(shader);
    gs_record_native_command(as_program_3);
    cgs_instanced_draw object;
    EXPECT_EQ(gs_instanced_draw_init(&object, 4), k_fail);  // format of another kind
    EXPECT_EQ(gs_instanced_draw_init(&object, 0), k_fail);  // no program
    ASSERT_EQ(gs_instanced_draw_init(&object, 3), k_ok);
    cgs_buffer instances;
    instances.stride = 32;
    object.draw(10);  // no geometry yet: nothing
    EXPECT_EQ(replay(), std::vector<std::string>{});
    object.set_geometry(&vb, 4, true);
    object.set_instance_buffer(&instances);
    u8* from = main().write;
    object.draw(10);
    const auto recorded = packets_since(main(), from);
    ASSERT_EQ(recorded.size(), 1u);
    const u64 mask = recorded[0]->change_mask;
    EXPECT_NE(mask & k_dirty_instance_buffer, 0u);
    EXPECT_EQ(mask & k_dirty_index_buffer, 0u);
    EXPECT_EQ(main().vertex_program, 3u);
    EXPECT_EQ(replay(), std::vector<std::string>{"DrawIndexedInstanced 6 10 0 0 0"});
    object.vertices = nullptr;  // test-owned: not for the release list
    object.set_geometry(&vb, 3, false);
    object.draw(7);
    EXPECT_EQ(replay(), std::vector<std::string>{"DrawInstanced 3 7 0 0"});
    gs_set_program_format_source(previous);
    object.vertices = object.instances = nullptr;  // test-owned buffers
}

class depth_target_objects : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        system->gs_allocator = &allocator;
        g_calls = {};
        previous_ = gs_set_depth_texture_ops(fake_ops());
    }
    void TearDown() override {
        gs_set_depth_texture_ops(previous_);
        EXPECT_EQ(allocator.live.load(), 0);
        context_fixture::TearDown();
    }
    gs_test::counting_allocator allocator;
    gs_depth_texture_ops previous_;
};

TEST_F(depth_target_objects, made_for_a_size_or_a_colour_target) {
    cgs_depth_target* by_size = gs_create_depth_target(128, 64, 0, 0, "d");
    ASSERT_NE(by_size, nullptr);
    EXPECT_EQ(by_size->colour, -1);
    EXPECT_EQ(by_size->texture, 40u);
    EXPECT_NE(by_size->surface, nullptr);
    cgs_depth_target* for_colour = gs_create_depth_for_target(7, "e");
    ASSERT_NE(for_colour, nullptr);
    EXPECT_EQ(for_colour->colour, 7);
    EXPECT_EQ(g_calls.created,
              (std::vector<u32>{128, 64, k_default_depth_format, 0, 320, 180, 0x21093A8, 0}));
    EXPECT_EQ(gs_create_depth_for_target(-1, "none"), nullptr);
    EXPECT_EQ(gs_depth_target_release(by_size), 0u);
    EXPECT_EQ(gs_depth_target_release(for_colour), 0u);
    EXPECT_EQ(g_calls.released, (std::vector<u32>{40, 41}));
}

TEST_F(depth_target_objects, a_failed_surface_releases_the_texture_and_the_object) {
    g_calls.surface_fails = true;
    EXPECT_EQ(gs_create_depth_target(16, 16, 0, 0, "d"), nullptr);
    EXPECT_EQ(g_calls.released, std::vector<u32>{40});
    gs_set_depth_texture_ops({});
    EXPECT_EQ(gs_create_depth_target(16, 16, 0, 0, "d"), nullptr);  // no texture layer
}

}  // namespace
