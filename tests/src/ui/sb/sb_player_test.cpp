// The scene player: track segments, playback and its ends, cast events and
// the id search, on tiny converted images built in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "src/effect/effect_service.h"
#include "tests/src/ui/sb/sb_test_scene.h"

namespace {

using namespace sb_test;

// Resets the player's clock and display around each test.
class sb_player : public ::testing::Test {
protected:
    void SetUp() override {
        sb_init();
        sb::frame_time() = SbFrameTime{};
        sb::display() = SbDisplay{};
    }
    void TearDown() override {
        sb::frame_time() = SbFrameTime{};
        sb_shutdown();
    }
};

klass one_cast_class(std::vector<u16> lengths, tracks t = sprite_tracks(0, 0, 8, 8)) {
    klass k;
    k.lengths = lengths;
    cast c;
    c.id = 0;
    c.anims.assign(lengths.size(), t);
    k.roots = {c};
    return k;
}

TEST_F(sb_player, segments_of_each_kind_match_values_worked_by_hand) {
    tracks t = sprite_tracks(0, 0, 8, 8);
    // x: step, linear, blend, cubic and an unknown kind (read as a step).
    t[k_sbb_track_x] = keyed(40, {{0, 8, {fw(5)}},
                                  {10, 12, {fw(10), fw(2)}},
                                  {20, 16, {fw(0), fw(0.1f), fw(100)}},
                                  {30, 24, {fw(1), fw(0.1f), fw(2), fw(3), fw(4)}},
                                  {38, 99, {fw(7)}}});
    // colour: a blend from black to red over 10 frames; pattern: a blend
    // from cell 0 to cell 1.
    t[k_sbb_track_colour] = keyed(10, {{0, 16, {0xFF000000u, fw(0.1f), 0xFF0000FFu}}});
    t[k_sbb_track_pattern] = keyed(10, {{0, 16, {0u, fw(0.1f), 1u}}});
    scene s;
    s.groups = {{one_cast_class({40}, t)}};
    s.cells = {{0, 0, 1, 1}, {0.5f, 0.5f, 1, 1}};
    // A big-endian file plays the same values once converted.
    for (fixtures::byte_order order : {fixtures::byte_order::little, fixtures::byte_order::big}) {
        SCOPED_TRACE(order == fixtures::byte_order::big ? "big-endian" : "little-endian");
        bound b(s, 0, order);
        ASSERT_TRUE(b.bound_ok);
        auto node = b.node(0, 0);
        const SbbTrack* tr = node->Layer()->root->tracks->tracks;

        struct row {
            float t;
            bool wrap;
            float x;
        };
        const row rows[] = {
            {3, false, 5},    // step
            {13, false, 16},  // 10 + 3 x 2
            {25, false, 50},  // 0 + (100 - 0) x 0.5
            {35, false, 4},   // 1 + 4 u + 3 u^2 + 2 u^3 at u = 0.5
            {39, false, 7},   // unknown kind: v0
            {45, false, 7},   // held at the length
            {43, true, 5},    // wrapped to 3
            {-2, false, 5},   // held at the first key
            {NAN, false, 5},  // not a number reads as the first key
        };
        for (const row& r : rows) {
            bool keep = true;
            EXPECT_FLOAT_EQ(sb_track_float(tr[k_sbb_track_x], r.t, r.wrap, &keep), r.x) << r.t;
            EXPECT_FALSE(keep);
        }
        float lo = 0, hi = 0;
        sb_track_segment_ends(tr[k_sbb_track_x], 12, false, &lo, &hi);
        EXPECT_FLOAT_EQ(lo, 10);
        EXPECT_FLOAT_EQ(hi, 30) << "linear segment at its next key (20)";

        bool keep = false;
        EXPECT_EQ(sb_track_color(tr[k_sbb_track_colour], 5, false, &keep), 0xFF000080u)
            << "round(0 + 255 x 0.5) = 128 in the red byte";
        float rect[4];
        EXPECT_EQ(sb_track_pattern(tr[k_sbb_track_pattern], 5, false, b.slot(), rect, &keep), 7);
        EXPECT_FLOAT_EQ(rect[0], 0.25f);
        EXPECT_FLOAT_EQ(rect[3], 1.0f);
        // A key past the handles gives texture 0 and an empty rectangle.
        tr = node->Layer()->root->tracks->tracks;
        const SbbTrack past{k_sbb_track_constant, 0, 0, 0, 0x00010000u, 0};
        EXPECT_EQ(sb_track_pattern(past, 0, false, b.slot(), rect, &keep), 0);
        EXPECT_EQ(rect[2], 0.0f);
    }
}

// Runs n layer updates.
void run(CSbCastNode& n, u32 updates) {
    for (u32 i = 0; i < updates; ++i) {
        n.Draw();
    }
}

TEST_F(sb_player, forward_play_ends_one_update_after_reaching_the_length) {
    scene s;
    s.groups = {{one_cast_class({4, 6})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);

    // Stop at end: time 4 after four updates, stopped in the fifth.
    ASSERT_EQ(n->Play(0, k_sb_req_index | k_sb_req_stop_at_end), 1);
    run(*n, 4);
    EXPECT_TRUE(n->IsPlaying());
    EXPECT_FLOAT_EQ(n->GetTime(), 4);
    run(*n, 1);
    EXPECT_FALSE(n->IsPlaying());
    EXPECT_EQ(n->GetPlayFlags(), 0u);

    // Without it: holds with the ended bit, time keeps growing.
    n->Play(0, k_sb_req_index);
    run(*n, 5);
    EXPECT_TRUE(n->IsPlaying());
    EXPECT_TRUE(n->GetPlayFlags() & k_sb_ended);
    EXPECT_TRUE(n->IsEndedOrLooping());

    // A queued animation starts in the update in which the current one ends,
    // with its own flags, and the queue is then empty.
    n->Play(0, k_sb_req_index);
    ASSERT_EQ(n->QueueNext(1, k_sb_req_index | k_sb_req_stop_at_end), 0);
    EXPECT_EQ(n->GetQueuedIndex(), 1);
    run(*n, 5);
    EXPECT_EQ(n->GetAnimIndex(), 1);
    EXPECT_FLOAT_EQ(n->GetTime(), 0);
    EXPECT_EQ(n->GetQueuedIndex(), -1);
    EXPECT_TRUE(n->IsStopAtEnd());
    n->Stop();
    EXPECT_EQ(n->QueueNext(0, 4), k_sb_fail) << "a stopped layer queues nothing";
}

TEST_F(sb_player, reversed_play_runs_down_and_ends_after_showing_frame_zero) {
    scene s;
    s.groups = {{one_cast_class({4, 6})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);

    ASSERT_EQ(n->PlayReverse(1), 0);
    EXPECT_EQ(n->GetPlayFlags(), 0x4041u);
    EXPECT_FLOAT_EQ(n->GetTime(), 6);
    run(*n, 6);
    EXPECT_FLOAT_EQ(n->GetTime(), 0);
    EXPECT_TRUE(n->IsPlaying());
    run(*n, 1);  // frame 0 was shown once: the end arms stop at end
    EXPECT_TRUE(n->IsPlaying());
    EXPECT_TRUE(n->IsStopAtEnd());
    run(*n, 1);
    EXPECT_FALSE(n->IsPlaying());

    // With a queued animation the end plays it instead.
    n->PlayReverse(1);
    n->QueueNext(0, k_sb_req_index);
    run(*n, 7);
    EXPECT_EQ(n->GetAnimIndex(), 0);
    EXPECT_EQ(n->GetPlayFlags() & k_sb_reverse, 0u);
    EXPECT_EQ(n->PlayReverse(2), k_sb_fail);
}

TEST_F(sb_player, play_requests_select_keep_and_refuse) {
    scene s;
    s.groups = {{one_cast_class({4, 6})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    n->SetTime(3);

    EXPECT_EQ(n->Play(0, k_sb_req_index | k_sb_req_keep_time), 1);
    EXPECT_FLOAT_EQ(n->GetTime(), 3);
    EXPECT_EQ(n->Play(0, k_sb_req_index), 1);
    EXPECT_FLOAT_EQ(n->GetTime(), 0);
    // By id (ids 10 and 11) and by index; refusals change nothing.
    EXPECT_EQ(n->Play(11, 0), 0);
    EXPECT_EQ(n->GetAnimIndex(), 1);
    EXPECT_EQ(n->GetAnimId(), 11);
    n->SetSpeed(2);
    EXPECT_EQ(n->Play(99, 0), k_sb_fail);
    EXPECT_EQ(n->Play(2, k_sb_req_index), k_sb_fail);
    EXPECT_EQ(n->GetAnimIndex(), 1);
    EXPECT_FLOAT_EQ(n->GetSpeed(), 2);
    EXPECT_FLOAT_EQ(n->GetAnimLengthById(10), 4);
    EXPECT_FLOAT_EQ(n->GetAnimLengthById(77), 6) << "unknown id: the current one's";
    // Bits 0x3800 survive a request; the request bits map onto the word.
    n->Layer()->play_flags |= 0x0800;
    n->Play(0, k_sb_req_index | k_sb_req_paused | k_sb_req_wrap | k_sb_req_while_hidden |
                   k_sb_req_override_all);
    EXPECT_EQ(n->GetPlayFlags(),
              0x0800u | 0x41u | k_sb_paused | k_sb_wrap | k_sb_while_hidden | k_sb_override_all);
}

TEST_F(sb_player, time_advances_by_step_speed_and_rate_within_its_clamp) {
    scene s;
    s.groups = {{one_cast_class({100})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    n->SetSpeed(3);
    sb::frame_time() = {2.0f, 0.5f, false};
    run(*n, 2);
    EXPECT_FLOAT_EQ(n->GetTime(), 6);
    EXPECT_FLOAT_EQ(n->GetSpeed(), 6) << "speed x step";
    sb::frame_time().frozen = true;
    run(*n, 2);
    EXPECT_FLOAT_EQ(n->GetTime(), 6);
    sb::frame_time().frozen = false;
    n->Pause();
    run(*n, 1);
    EXPECT_FLOAT_EQ(n->GetTime(), 6);
    n->Unpause();
    n->SetTime(6e6f);
    run(*n, 1);
    EXPECT_LE(n->GetTime(), k_sb_max_time);
}

TEST_F(sb_player, nodes_start_paused_and_hidden_only_with_flags_zero) {
    scene s;
    s.groups = {{one_cast_class({4})}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto quiet = b.node(0, 0, 0);
    auto live = b.node(0, 0, 1);
    EXPECT_TRUE(quiet->IsPausedHidden());
    EXPECT_TRUE(live->IsPlayingVisible());
    std::unique_ptr<CSbCastNode> clone(live->Clone());
    EXPECT_TRUE(clone->IsPausedHidden());
    EXPECT_EQ(sb_layer_count(), 3u);
    clone.reset();
    EXPECT_EQ(sb_layer_count(), 2u);
}

TEST_F(sb_player, cast_events_at_time_zero_act_on_their_layer_and_target_group) {
    struct row {
        u32 kind;
        u32 hold;
        bool own_playing;
        u32 own_anim;
        bool target_playing;
        u32 target_anim;
    };
    const row rows[] = {
        {1, 0, true, 1, true, 0},     {1, 5, true, 0, true, 0},  // held: nothing
        {1001, 0, false, 0, true, 0}, {201, 0, true, 0, true, 1},
        {101, 0, false, 0, true, 1},  {1201, 0, true, 0, false, 0},
    };
    for (const row& r : rows) {
        klass own = one_cast_class({4, 4});
        cast& c = own.roots[0];
        c.flags = k_sbb_cast_extra;
        c.event_flag = 1;
        c.kind = r.kind;
        c.hold = r.hold;
        c.a = 1;  // animation for kind 1; the target group for the others
        c.b = 1;
        c.target = "scene";
        scene s;
        s.groups = {{own}, {one_cast_class({4, 4})}};
        bound b(s);  // named "scene": the events target its group 1
        ASSERT_TRUE(b.bound_ok);
        auto n = b.node(0, 0);
        auto t = b.node(1, 0);
        n->Draw();
        EXPECT_EQ(n->IsPlaying(), r.own_playing) << r.kind;
        EXPECT_EQ(n->GetAnimIndex(), static_cast<s32>(r.own_anim)) << r.kind;
        EXPECT_EQ(t->IsPlaying(), r.target_playing) << r.kind;
        EXPECT_EQ(t->GetAnimIndex(), static_cast<s32>(r.target_anim)) << r.kind;
    }
}

// A particle effect provider that records what it was asked.
struct fake_effects : effect::service {
    vmk::s32 started = 0;
    vmk::u32 size = 0, param = 0, killed = 0;
    bool alive = false;
    vmk::u32 ptc_play_2d(vmk::s32 effect, vmk::u32 s, vmk::u32 p) override {
        started = effect, size = s, param = p, alive = true;
        return 5;
    }
    bool ptc_alive(vmk::u32 handle) override { return handle == 5 && alive; }
    vmk::u32 ptc_texture(vmk::u32 handle) override { return handle == 5 ? 9 : 0; }
    void ptc_kill(vmk::u32 handle) override {
        killed += handle == 5;
        alive = false;
    }
};

TEST_F(sb_player, a_particle_event_lends_its_texture_until_the_effect_dies) {
    klass k = one_cast_class({10});
    cast& c = k.roots[0];
    c.event_flag = 1;
    c.kind = 10001;
    c.a = 64;  // texture size
    c.b = 3;   // parameter
    c.name = "abc12";
    scene s;
    s.groups = {{k}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    fake_effects fx;
    effect::service* previous = effect::install_seam(&fx);
    auto n = b.node(0, 0);
    n->Draw();  // the event at time 0 starts the effect
    EXPECT_EQ(fx.started, 12 + (97 * 676 + 98 * 26 + 99 - 45727) * 10000);
    EXPECT_EQ(fx.size, 64u);
    EXPECT_EQ(fx.param, 3u);
    EXPECT_TRUE(n->GetPlayFlags() & k_sb_effect_alive);
    n->Draw();
    EXPECT_EQ(n->Layer()->records[0].texture, 9u) << "the effect's texture";
    fx.alive = false;  // the effect dies: the layer stops with it
    n->Draw();
    EXPECT_EQ(n->GetPlayFlags(), 0u);
    EXPECT_EQ(fx.killed, 1u);
    EXPECT_EQ(sb_particle_id("ab", 16), -1);
    effect::install_seam(previous);
}

TEST_F(sb_player, id_search_follows_siblings_and_skips_subtrees) {
    // 0 {1 {2, 3}, 4 {5}}, then 6: ids in pre-order.
    const tracks t = sprite_tracks(0, 0, 1, 1);
    auto leaf = [&](u32 id) {
        cast c;
        c.id = id;
        c.anims = {t};
        return c;
    };
    cast one = leaf(1);
    one.children = {leaf(2), leaf(3)};
    cast four = leaf(4);
    four.children = {leaf(5)};
    cast zero = leaf(0);
    zero.children = {one, four};
    klass k;
    k.lengths = {1};
    k.roots = {zero, leaf(6)};
    scene s;
    s.groups = {{k}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    auto n = b.node(0, 0);
    for (u32 id = 0; id <= 6; ++id) {
        const CSbCast* c = n->FindCast(id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(c->Id(), id);
    }
    EXPECT_EQ(n->FindCast(7), nullptr);
    EXPECT_EQ(n->FindCast(0x10003)->Id(), 3) << "only the low 16 bits count";
    n->SetCastHidden(9, true);  // no such cast: nothing happens
    EXPECT_FALSE(n->IsCastHidden(9));
    EXPECT_EQ(n->GetCastAnchorH(9), 1);
}

TEST_F(sb_player, an_exhausted_pool_leaves_casts_out_and_a_rootless_layer_is_null) {
    cast c;
    c.anims = {sprite_tracks(0, 0, 1, 1)};
    cast parent = c;
    c.id = 1;
    cast second = c;
    second.id = 2;
    parent.children = {c, second};
    klass k;
    k.lengths = {1};
    k.roots = {parent};
    scene s;
    s.groups = {{k}};
    bound b(s);
    ASSERT_TRUE(b.bound_ok);
    sb_create_local_pool(2);
    auto n = b.node(0, 0);
    ASSERT_NE(n->Layer(), nullptr);
    EXPECT_EQ(n->Layer()->root->child->sibling, nullptr);
    auto none = b.node(0, 0);
    EXPECT_EQ(none->Layer(), nullptr);
    EXPECT_EQ(none->Play(0, 4), 0) << "a node without a layer answers 0";
    EXPECT_FALSE(none->IsPlaying());
    n.reset();  // its two casts go back
    EXPECT_NE(b.node(0, 0)->Layer(), nullptr);
    sb_release_local_pool();
    // From the main pool the tree is whole, and its casts count for the slot.
    auto whole = b.node(0, 0);
    EXPECT_NE(whole->Layer()->root->child->sibling, nullptr);
    EXPECT_EQ(sb_live_casts(b.index), 3);
    whole.reset();
    EXPECT_EQ(sb_live_casts(b.index), 0);
}

}  // namespace
