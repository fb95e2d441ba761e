// Cast tree evaluation and drawing: the draw records a layer queues (corners,
// colours, priorities, visibility, the keep cache, nine-slice cells) and the
// records the 2D sprite batch receives.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/gs/gs_sprite.h"
#include "tests/engine/gs/gs_context_fixture.h"
#include "tests/src/ui/sb/sb_test_scene.h"

namespace {

using namespace sb_test;

class sb_draw : public ::testing::Test {
protected:
    void SetUp() override {
        sb_init();
        sb::frame_time() = SbFrameTime{};
        sb::display() = SbDisplay{};
    }
    void TearDown() override { sb_shutdown(); }
};

klass class_of(std::vector<cast> roots, std::vector<u16> lengths = {10}, u32 capacity = 64) {
    klass k;
    k.lengths = std::move(lengths);
    k.capacity = capacity;
    k.roots = std::move(roots);
    return k;
}

cast sprite(u32 id, tracks t, s16 dw = 0, s16 dh = 0, float px = 0, float py = 0) {
    cast c;
    c.id = id;
    c.dw = dw;
    c.dh = dh;
    c.px = px;
    c.py = py;
    c.anims = {t};
    return c;
}

struct corner {
    float x, y;
};
void expect_corners(const SbDrawRecord& r, const corner (&want)[4], const char* what) {
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(r.corner[i][0], want[i].x, 1e-4) << what << " corner " << i;
        EXPECT_NEAR(r.corner[i][1], want[i].y, 1e-4) << what << " corner " << i;
    }
}

TEST_F(sb_draw, sprite_corners_follow_pivot_rotation_and_anchor) {
    struct row {
        const char* what;
        s16 dw;
        float px, py;
        float degrees;
        corner want[4];  // top-left, bottom-left, bottom-right, top-right
    };
    // A 20 x 10 sprite at (100, 50).
    const row rows[] = {
        {"pivot in design pixels", 20, 10, 5, 0, {{90, 45}, {90, 55}, {110, 55}, {110, 45}}},
        {"design width 0, anchor 1 centres",
         0,
         1,
         1,
         0,
         {{90, 45}, {90, 55}, {110, 55}, {110, 45}}},
        {"design width 0, anchor 2 ends at it",
         0,
         2,
         2,
         0,
         {{80, 40}, {80, 50}, {100, 50}, {100, 40}}},
        // 90 degrees: angle -0x4000; x axis (0, -1), y axis (1, 0).
        {"rotated 90 degrees", 20, 10, 5, 90, {{95, 60}, {105, 60}, {105, 40}, {95, 40}}},
    };
    for (const row& r : rows) {
        tracks t = sprite_tracks(100, 50, 20, 10);
        t[k_sbb_track_rotation] = constant_f(r.degrees);
        scene s;
        s.groups = {{class_of({sprite(0, t, r.dw, r.dw != 0 ? 10 : 0, r.px, r.py)})}};
        bound b(s);
        ASSERT_TRUE(b.bound_ok);
        auto n = b.node(0, 0);
        sb_draw_counter() = 0;  // as at the start of a frame pass
        n->Draw();
        const CSbLayer& l = *n->Layer();
        ASSERT_EQ(l.record_count, 1u) << r.what;
        expect_corners(l.records[0], r.want, r.what);
        EXPECT_EQ(l.records[0].priority, 0xC000 - 1) << "base priority less the draw counter";
        EXPECT_EQ(l.records[0].texture, 7u) << "handle 0 of the slot";
    }
}

TEST_F(sb_draw, colours_multiply_down_the_tree_and_by_the_corner) {
    tracks parent = sprite_tracks(0, 0, 4, 4);
    parent[k_sbb_track_colour] = constant(0x80FFFFFFu);  // half alpha
    tracks child = sprite_tracks(10, 0, 4, 4);
    child[k_sbb_track_colour] = constant(0xFF0000FFu);     // red
    child[k_sbb_track_colour_tl] = constant(0xFF00FF00u);  // green corner
    cast c = sprite(1, child);
    c.flags = k_sbb_cast_mul_colour | k_sbb_cast_relative;
    cast p = sprite(0, parent);
    p.children = {c};
    scene s;
    s.groups = {{class_of({p})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    sb_draw_counter() = 0;
    n->Draw();
    const CSbLayer& l = *n->Layer();
    ASSERT_EQ(l.record_count, 2u);
    EXPECT_EQ(l.records[0].colour[1], 0x80FFFFFFu);
    // child colour = parent x own = 0x800000FF; the green corner x that = 0x80000000.
    EXPECT_EQ(l.records[1].colour[0], 0x80000000u);
    EXPECT_EQ(l.records[1].colour[1], 0x800000FFu);
    EXPECT_NEAR(l.records[1].corner[0][0], 10, 1e-4) << "relative to the parent";
    EXPECT_EQ(l.records[1].priority, 0xC000 - 2);
}

TEST_F(sb_draw, hidden_and_transparent_casts_draw_nothing_unless_forced) {
    struct row {
        const char* what;
        u32 flags_word;
        u32 alpha;
        u16 parent_flags;
        bool force;
        u32 records;  // parent and child records
    };
    const row rows[] = {
        {"visible", 0, 0xFF, 0, false, 2},
        {"alpha 0: the child still draws", 0, 0, 0, false, 1},
        {"hidden: no children", 1, 0xFF, 0, false, 0},
        {"hidden, inherit rotation: children draw", 1, 0xFF, k_sbb_cast_inherit_rotation, false, 1},
        {"hidden, second colour flag: children draw", 1, 0xFF, k_sbb_cast_mul_colour2, false, 1},
        {"hidden but forced", 1, 0xFF, 0, true, 1},
    };
    for (const row& r : rows) {
        tracks pt = sprite_tracks(0, 0, 4, 4);
        pt[k_sbb_track_flags] = constant(r.flags_word);
        pt[k_sbb_track_colour] = constant(r.alpha << 24 | 0xFFFFFFu);
        cast p = sprite(0, pt);
        p.flags = r.parent_flags;
        p.children = {sprite(1, sprite_tracks(0, 0, 4, 4))};
        scene s;
        s.groups = {{class_of({p})}};
        bound b(s);
        ASSERT_TRUE(b.bound_ok);
        auto n = b.node(0, 0);
        n->SetCastForceDraw(0, r.force);
        n->Draw();
        EXPECT_EQ(n->Layer()->record_count, r.records) << r.what;
    }
    // The cast's hidden flag hides it like a flags word of 1.
    scene s;
    s.groups = {{class_of({sprite(0, sprite_tracks(0, 0, 4, 4))})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    n->SetCastHidden(0, true);
    n->Draw();
    EXPECT_EQ(n->Layer()->record_count, 0u);
}

TEST_F(sb_draw, a_keep_track_continues_the_previous_animations_value) {
    tracks first = sprite_tracks(30, 0, 4, 4);
    tracks second = sprite_tracks(0, 0, 4, 4);
    second[k_sbb_track_x] = constant_f(99, k_sbb_track_keep);
    cast c;
    c.anims = {first, second};
    scene s;
    s.groups = {{class_of({c}, {10, 10})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto shown = b.node(0, 0);
    shown->Draw();
    shown->Play(1, k_sb_req_index);
    shown->Draw();
    EXPECT_NEAR(shown->Layer()->records[0].corner[0][0], 30, 1e-4);
    auto fresh = b.node(0, 0);
    fresh->Play(1, k_sb_req_index);
    fresh->Draw();
    EXPECT_NEAR(fresh->Layer()->records[0].corner[0][0], 99, 1e-4) << "no earlier value";
}

TEST_F(sb_draw, records_past_the_class_capacity_are_dropped) {
    const tracks t = sprite_tracks(0, 0, 4, 4);
    scene s;
    s.groups = {{class_of({sprite(0, t), sprite(1, t), sprite(2, t)}, {10}, 2)}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    n->Draw();
    EXPECT_EQ(n->Layer()->record_count, 2u);
}

TEST_F(sb_draw, a_layer_texture_goes_to_casts_without_their_own) {
    const tracks t = sprite_tracks(0, 0, 4, 4);
    scene s;
    s.groups = {{class_of({sprite(0, t), sprite(1, t)})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    n->SetCastTexture(1, 3);
    n->SetTexture(5);
    n->Draw();
    EXPECT_EQ(n->Layer()->records[0].texture, 5u);
    EXPECT_EQ(n->Layer()->records[1].texture, 3u);
    EXPECT_EQ(n->Layer()->texture_override, 0xFFFF) << "cleared after the draw";
    n->Draw();
    EXPECT_EQ(n->Layer()->records[0].texture, 5u) << "the cast keeps it";
}

TEST_F(sb_draw, a_nine_slice_keeps_fixed_cells_and_shares_the_rest) {
    cast nine;
    nine.id = 0;
    nine.flags = k_sbb_cast_nine;
    nine.rows = nine.columns = 3;
    nine.dw = 100;
    nine.dh = 60;
    const u16 cell_flags[9] = {3, 2, 3, 1, 0, 1, 3, 2, 3};
    for (u32 i = 0; i < 9; ++i) {
        nine.cells[i] = {0, 10, 10, cell_flags[i], 0xFFFFFFFFu, {~0u, ~0u, ~0u, ~0u}};
    }
    nine.anims = {sprite_tracks(0, 0, 100, 60), sprite_tracks(0, 0, 200, 60)};
    // A child placed at the centre of cell 4.
    cast child = sprite(1, sprite_tracks(0, 0, 2, 2));
    child.anchor_cell = 4;
    child.flags = k_sbb_cast_relative;
    child.anims.push_back(child.anims[0]);
    nine.children = {child};
    scene s;
    s.groups = {{class_of({nine}, {10, 10})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    struct row {
        u32 anim;
        corner centre[4];
        float child_x;
    };
    const row rows[] = {{0, {{10, 10}, {10, 50}, {90, 50}, {90, 10}}, 50},
                        {1, {{10, 10}, {10, 50}, {190, 50}, {190, 10}}, 100}};
    for (const row& r : rows) {
        n->Play(r.anim, k_sb_req_index);
        n->Draw();
        const CSbLayer& l = *n->Layer();
        ASSERT_EQ(l.record_count, 10u);
        expect_corners(l.records[4], r.centre, "centre cell");
        expect_corners(l.records[8],
                       {{r.centre[2].x, 50},
                        {r.centre[2].x, 60},
                        {r.centre[2].x + 10, 60},
                        {r.centre[2].x + 10, 50}},
                       "bottom-right corner cell");
        EXPECT_NEAR(l.records[9].corner[0][0], r.child_x, 1e-4);
        EXPECT_NEAR(l.records[9].corner[0][1], 30, 1e-4);
    }
}

TEST_F(sb_draw, bindings_report_position_size_and_scale) {
    tracks t = sprite_tracks(12, 34, 4, 4);
    t[k_sbb_track_scale_x] = constant_f(2);
    t[k_sbb_track_colour] = constant(0x11223344u);
    scene s;
    s.groups = {{class_of({sprite(0, t, 16, 8)})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    float pos[2] = {};
    n->GetCastPosition(0, pos, true);
    EXPECT_FLOAT_EQ(pos[0], 12);
    EXPECT_FLOAT_EQ(pos[1], 34);
    float size[2] = {};
    n->GetCastSize(0, size, true);
    EXPECT_FLOAT_EQ(size[0], 16);
    float scale[2] = {};
    n->GetCastScale(0, scale, true);
    EXPECT_FLOAT_EQ(scale[0], 2);
    vmk::u32 colour = 0, swapped = 0;
    n->GetCastColor(0, &colour, true);
    n->GetCastColorSwapped(0, &swapped, true);
    EXPECT_EQ(colour, 0x11223344u);
    EXPECT_EQ(swapped, 0x44332211u);
    n->SetPosition(100, 0, 0);
    n->GetCastPosition(0, pos, true);
    EXPECT_FLOAT_EQ(pos[0], 12) << "absolute casts ignore the layer translation";
}

TEST_F(sb_draw, a_text_cast_gives_the_font_its_place_and_style) {
    tracks t = sprite_tracks(100.7f, 50.2f, 4, 4);
    t[k_sbb_track_colour] = constant(0x80FFFFFFu);
    cast text = sprite(1, t);
    text.flags = k_sbb_cast_extra;
    text.layout = 4;  // centre, middle
    text.text_size = 25;
    text.edge_mode = 2;
    text.palette = 3;
    scene s;
    s.groups = {{class_of({sprite(0, sprite_tracks(0, 0, 4, 4)), text})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    struct row {
        bool hidden;
        bool set_4;
        SbTextSetup want;
    };
    // Palette colours are white without a UI provider: alpha 0x80 x 255 / 255.
    const row rows[] = {{false, false, {100, 50, 0xFFFFFFFFu, 0x80, 25, 12, 25, 34, 2, 18}},
                        {false, true, {100, 50, 0xFFFFFFFFu, 0x80, 25, 12, 15, 34, 2, 18}},
                        {true, false, {100, 50, 0xFFFFFFFFu, 0, 25, 12, 25, 34, 2, 18}}};
    for (const row& r : rows) {
        n->SetHidden(r.hidden ? 1 : 0);
        SbTextSetup got;
        ASSERT_TRUE(n->GetTextCursor(1, &got, r.set_4));
        EXPECT_EQ(got.x, r.want.x);
        EXPECT_EQ(got.y, r.want.y);
        EXPECT_EQ(got.colour, r.want.colour);
        EXPECT_EQ(got.alpha, r.want.alpha) << r.hidden;
        EXPECT_EQ(got.size, r.want.size);
        EXPECT_EQ(got.half_size, r.want.half_size);
        EXPECT_EQ(got.pitch, r.want.pitch) << r.set_4;
        EXPECT_EQ(got.spacing, r.want.spacing);
        EXPECT_EQ(got.edge_mode, r.want.edge_mode);
        EXPECT_EQ(got.layout, r.want.layout);
    }
    SbTextSetup none;
    EXPECT_FALSE(n->GetTextCursor(0, &none)) << "not a text cast";
    EXPECT_FALSE(n->GetTextCursor(9, &none)) << "no such cast";
}

// The batch receives floored corners, the layer tint and the blend value.
class sb_submit : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        sb_init();
        sb::frame_time() = SbFrameTime{};
        sb::display() = SbDisplay{};
        ASSERT_TRUE(vmk::gs_sprite_batch_create(64));
    }
    void TearDown() override {
        vmk::gs_sprite_batch_destroy();
        sb_shutdown();
        context_fixture::TearDown();
    }
};

TEST_F(sb_submit, records_reach_the_sprite_batch) {
    tracks t = sprite_tracks(10.75f, 20.5f, 4, 4);
    cast a = sprite(0, t);
    cast c = sprite(1, t);
    c.flags = k_sbb_cast_alt_blend | k_sbb_cast_keep_write;
    scene s;
    s.groups = {{class_of({a, c})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    n->SetFadeColor(0x80FFFFFFu);
    sb_draw_counter() = 0;
    n->Draw();
    const vmk::gs_sprite_list& list = vmk::gs_sprite_batch()->list;
    ASSERT_EQ(list.count, 2u);
    const vmk::u8* first = list.buffer;
    vmk::u64 key;
    std::memcpy(&key, first + 8, 8);
    EXPECT_EQ(key >> 48, 0xC000u - 1) << "priority in the key";
    EXPECT_EQ(key & 0xFFFF, 7u) << "texture handle (id + 1)";
    EXPECT_EQ((key >> 32) & 0xFFFF, 0x80u) << "four corners, blend 0";
    vmk::gs_corner corners[4];
    std::memcpy(corners, first + 32, sizeof corners);
    EXPECT_EQ(corners[0].x, 10.0f);
    EXPECT_EQ(corners[0].y, 20.0f);
    EXPECT_EQ(corners[2].x, 14.0f);
    EXPECT_EQ(corners[0].colour, 0x80FFFFFFu) << "tinted";
    const vmk::u8* second = first + 32 + sizeof corners;
    std::memcpy(&key, second + 8, 8);
    EXPECT_EQ((key >> 32) & 0x30, 0x30u) << "0x90 + 0x20: blend selector 3";

    // Display bits 0 and 1 and a manual layer keep records off the batch.
    vmk::gs_sprite_batch_reset();
    n->SetLayerFlags(2);
    n->Draw();
    EXPECT_EQ(vmk::gs_sprite_batch()->list.count, 0u);
    EXPECT_EQ(n->Layer()->record_count, 2u);
}

}  // namespace
