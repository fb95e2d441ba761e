#include "engine/gs/gs_render_texture.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/gs/gs_packet_state.h"
#include "engine/gs/gs_state_words.h"
#include "tests/engine/gs/gs_buffer_draw_fixture.h"

namespace {

using namespace vmk;
using gs_test::buffer_draw_test;
using gs_test::packets_since;

// Ids 10-19 are render textures of 1920 x 1080 (1280 x 720 nominal); 5 is
// a plain texture.
struct layer_calls {
    std::vector<u32> created;  // width, height, format per creation
    std::vector<u32> copies;   // depth handles copied
    std::vector<u32> prepared;
};
layer_calls g_layer;

gs_render_texture_ops fake_layer() {
    gs_render_texture_ops ops;
    ops.create = [](u32 w, u32 h, u32 format, u32) -> s32 {
        g_layer.created.insert(g_layer.created.end(), {w, h, format});
        return 10;
    };
    ops.describe = [](s32 id, u32* flags, bool* has_target, u32* size) {
        *flags = id >= 10 && id < 20 ? 2 : 0;
        *has_target = true;
        *size = 1920 | 1080 << 16;
        return id == 5 || (id >= 10 && id < 20);
    };
    ops.copy_depth = [](cgs_draw_state&, u32 handle) { g_layer.copies.push_back(handle); };
    ops.prepare_depth = [](cgs_draw_state&, u32 handle) { g_layer.prepared.push_back(handle); };
    ops.remap = [](u32 size, bool to_actual) -> u32 {
        const u32 nominal = 1280 | 720 << 16, actual = 1920 | 1080 << 16;
        return to_actual ? (size == nominal ? actual : size) : (size == actual ? nominal : size);
    };
    return ops;
}

class render_texture_test : public buffer_draw_test {
protected:
    void SetUp() override {
        buffer_draw_test::SetUp();
        g_layer = {};
        previous_ = gs_set_render_texture_ops(fake_layer());
        depth.texture = 31;  // depth id 30
    }
    void TearDown() override {
        for (s32 id = 10; id < 20; ++id) {
            gs_release_render_texture_hook(id, 2);
        }
        gs_set_render_target(0, 0);
        buffer_draw_test::TearDown();
        gs_set_render_texture_ops(previous_);
        EXPECT_EQ(depth.references.load(), 1u);
    }
    gs_render_texture_ops previous_;
    cgs_depth_target depth;  // the test's reference keeps it alive
};

TEST_F(render_texture_test, attachments_hold_one_reference_each) {
    EXPECT_EQ(gs_set_render_texture_object(5, &depth), k_fail);   // no render texture
    EXPECT_EQ(gs_set_render_texture_object(40, &depth), k_fail);  // no texture
    ASSERT_EQ(gs_set_render_texture_object(12, &depth), k_ok);
    ASSERT_EQ(gs_set_render_texture_object(11, &depth), k_ok);
    EXPECT_EQ(depth.references.load(), 3u);
    ASSERT_EQ(gs_set_render_texture_object(12, nullptr), k_ok);  // replaced
    EXPECT_EQ(depth.references.load(), 2u);
    EXPECT_EQ(gs_render_texture_object(11), &depth);
    gs_release_render_texture_hook(11, 0);  // not a render texture's record
    EXPECT_EQ(gs_render_texture_object(11), &depth);
    gs_release_render_texture_hook(11, 2);
    EXPECT_EQ(gs_render_texture_object(11), nullptr);
    EXPECT_EQ(depth.references.load(), 1u);
}

TEST_F(render_texture_test, creation_maps_the_size_and_format) {
    EXPECT_EQ(gs_create_render_texture(1280, 720, &depth, 0, 1, 0, 0, "rt"), 10);
    EXPECT_EQ(g_layer.created, (std::vector<u32>{1920, 1080, k_render_texture_format}));
    EXPECT_EQ(gs_render_texture_object(10), &depth);
    EXPECT_EQ(gs_create_render_texture(0x8000, 4, nullptr, 0, 1, 0, 0, "big"), -1);
    gs_set_render_target(10, 0);
    const float* size = gs_render_target_size(&main());
    EXPECT_EQ(size[0], 1280.0f);
    EXPECT_EQ(size[1], 720.0f);
}

TEST_F(render_texture_test, binding_records_once_per_pair) {
    ASSERT_EQ(gs_set_render_texture_object(12, &depth), k_ok);
    ASSERT_EQ(gs_set_render_texture_object(13, nullptr), k_ok);
    gs_mark_depth_first_use(30);
    gs_set_depth_state(1);
    u8* from = main().write;
    gs_set_render_target(12, 0);
    EXPECT_EQ(gs_get_depth_state(), 1);  // with an attachment: kept
    main().cull_index = 2;
    gs_set_render_target(12, 0);  // the same pair: no packets, the cull reset again
    EXPECT_EQ(main().cull_index, 0u);
    // No entry: only the depth copy of the target left; the device keeps
    // that target, and so does the depth copy on the next change.
    gs_set_render_target(14, 0);
    gs_set_render_target(13, 0);
    EXPECT_EQ(gs_get_depth_state(), 3);  // no attachment: no depth test
    const auto recorded = packets_since(main(), from);
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(static_cast<cpacket_cmd_depth_resolve*>(recorded[1])->depth, 30);
    EXPECT_EQ(static_cast<cpacket_cmd_depth_resolve*>(recorded[2])->depth, 30);
    EXPECT_EQ(static_cast<cpacket_cmd_rt_bind_tex*>(recorded[3])->colour, 13);
    const auto* bind = static_cast<cpacket_cmd_rt_bind_tex*>(recorded[0]);
    EXPECT_EQ(bind->colour, 12);
    EXPECT_EQ(bind->object, &depth);
    EXPECT_EQ(bind->prepare, 30);
    replay();
    EXPECT_EQ(g_layer.prepared, std::vector<u32>{31});
}

TEST_F(render_texture_test, a_set_of_targets_binds_at_once_with_the_first_ones_depth) {
    ASSERT_EQ(gs_set_render_texture_object(12, &depth), k_ok);
    gs_set_depth_state(1);
    const s32 set[] = {12, 13, 14, 15, 16};
    const s32 with_plain[] = {12, 5};
    u8* from = main().write;
    gs_set_render_targets(with_plain, 2);  // 5 is no render texture: nothing
    EXPECT_TRUE(packets_since(main(), from).empty());
    gs_set_render_targets(set, 5);  // at most four
    auto recorded = packets_since(main(), from);
    ASSERT_EQ(recorded.size(), 1u);
    const auto* bind = dynamic_cast<cpacket_cmd_rt_bind_set*>(recorded[0]);
    ASSERT_NE(bind, nullptr);
    EXPECT_EQ(bind->count, 4u);
    EXPECT_EQ(bind->colours[3], 15);
    EXPECT_EQ(bind->object, &depth);
    EXPECT_EQ(gs_get_depth_state(), 1);  // the first has depth: kept
    EXPECT_EQ(gs_render_target_size(&main())[0], 1280.0f);
    // A single bind after a set always records, even of the set's first.
    from = main().write;
    gs_set_render_target(12, 0);
    recorded = packets_since(main(), from);
    ASSERT_FALSE(recorded.empty());
    EXPECT_NE(dynamic_cast<cpacket_cmd_rt_bind_tex*>(recorded.back()), nullptr);
    // Leaving the set copies the first one's depth, as leaving one target
    // does (13 has no attachment entry: the copy alone is recorded).
    gs_set_render_targets(set, 2);
    from = main().write;
    gs_set_render_target(13, 0);
    recorded = packets_since(main(), from);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(static_cast<cpacket_cmd_depth_resolve*>(recorded[0])->depth, 30);
    replay();
}

TEST_F(render_texture_test, depth_is_copied_only_after_depth_writes) {
    ASSERT_EQ(gs_set_render_texture_object(12, &depth), k_ok);
    struct row {
        const char* what;
        void (*between)(cgs_buffer*);
        std::vector<u32> copies;
    } const rows[] = {
        {"nothing drawn", [](cgs_buffer*) {}, {}},
        {"a draw without depth writes",
         [](cgs_buffer* vb) {
             gs_set_depth_state(3);
             gs_draw_triangles(vb, 3, 0);
         },
         {}},
        {"a draw that tests and writes",
         [](cgs_buffer* vb) {
             gs_set_depth_state(0);
             gs_draw_triangles(vb, 3, 0);
         },
         {31}},
        {"a depth clear", [](cgs_buffer*) { gs_clear(2, 0); }, {31}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        gs_set_render_target(12, 0);
        r.between(&vb);
        gs_set_render_target(0, 0);
        g_layer.copies.clear();
        replay();
        EXPECT_EQ(g_layer.copies, r.copies);
    }
}

}  // namespace
