#include "src/sound/bgm_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/sound/stream_functions.h"
#include "tests/src/sound/stream_test_support.h"

namespace {

namespace sd = fixtures::sound_def;
using vmk::s32;

constexpr s32 k_fade_row = 2;  // fade-in 2, fade-out 8 in scene 0

sd::content set_table() {
    sd::content c = strmtest::scene_table(4, 12, "t", k_fade_row, 2, 8);
    c.int_lists = {{0, 1, 2, 3, 4}, {5, 6}, {7}, {99, 100}};
    sd::bgm_set one{"one"};
    one.slots[0] = {0, 3};
    one.slot_count = 1;
    one.flags = 1;  // random start of the first track
    sd::bgm_set two{"two"};
    two.slots[0] = {1, 1};
    two.slots[1] = {2, 2};
    two.slot_count = 2;
    sd::bgm_set dead{"dead"};
    dead.slots[0] = {3, 1};
    dead.slot_count = 1;
    c.bgm_sets = {one, two, dead};
    return c;
}

class BgmSet : public strmtest::StreamManagerTest {
protected:
    BgmSet() : StreamManagerTest(set_table()) {}
    void SetUp() override {
        StreamManagerTest::SetUp();
        enter_scene0();
        source->free = {8, 8, 8};
        source->ready_at_once = true;
        source->total = 480000;  // 10 s
        m().m_game_frames = 77;
    }

    struct track {
        s32 entry;
        vmk::u32 start_ms;
    };
    // Runs the set's player frame by frame, ending each track once it
    // plays, until `n` tracks have started.
    std::vector<track> play(s32 set, std::size_t n) {
        snd::CBgmSetPlayer p(set);
        p.Restart(-1);
        std::vector<track> out;
        for (int f = 0; f < 50 * int(n) && out.size() < n; ++f) {
            port->update();
            p.Update();
            if (port->is_playing(p.handle)) {
                auto s = player_of(p.handle);
                out.push_back({p.entry, s->start_ms});
                s->status = snd::k_stream_status_ended;
            }
        }
        return out;
    }
};

TEST_F(BgmSet, ShuffleIsASeededPermutation) {
    const std::vector<s32> list = {10, 11, 12, 13, 14, 15, 16};
    std::vector<s32> a = snd::bgm_shuffle(list, 5);
    EXPECT_EQ(snd::bgm_shuffle(list, 5), a);
    EXPECT_NE(snd::bgm_shuffle(list, 6), a);
    std::sort(a.begin(), a.end());
    EXPECT_EQ(a, list);
    EXPECT_TRUE(snd::bgm_shuffle({}, 5).empty());
}

TEST_F(BgmSet, OneSlotWalksItsShuffledListAndReshufflesAfterEachPass) {
    const std::vector<s32> list = {0, 1, 2, 3, 4};
    // The order drawn with the frame counter, walked backwards when its first
    // track is the one the previous order (seed 0 at construction, then the
    // last pick) started with.
    std::vector<s32> expected;
    s32 last = snd::bgm_shuffle(list, 0)[0];
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<s32> order = snd::bgm_shuffle(list, 77);
        if (order[0] == last) {
            std::reverse(order.begin(), order.end());
        }
        expected.insert(expected.end(), order.begin(), order.end());
        last = order.back();
    }
    const std::vector<track> got = play(0, 15);
    ASSERT_EQ(got.size(), 15u);
    std::vector<s32> entries;
    for (const track& t : got) {
        entries.push_back(t.entry);
    }
    EXPECT_EQ(entries, expected);
    // Only the first track starts at a random point, below three quarters.
    EXPECT_LT(got[0].start_ms, 7500u);
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start_ms, 0u) << i;
    }

    // A player built in the same frame plays the same order.
    std::vector<s32> again;
    for (const track& t : play(0, 15)) {
        again.push_back(t.entry);
    }
    EXPECT_EQ(again, entries);
}

TEST_F(BgmSet, SlotsHandOverAfterTheirTrackCount) {
    // Slot 0 (list {5, 6}) one track, slot 1 (list {7}) two, then back.
    std::vector<s32> entries;
    for (const track& t : play(1, 6)) {
        entries.push_back(t.entry);
    }
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_TRUE(entries[0] == 5 || entries[0] == 6);
    EXPECT_EQ(entries[1], 7);
    EXPECT_EQ(entries[2], 7);
    EXPECT_EQ(entries[3], entries[0] == 5 ? 6 : 5);
    EXPECT_EQ(entries[4], 7);
}

TEST_F(BgmSet, RestartDuringAFadeOutResumesTheSameTrack) {
    snd::CBgmSetPlayer p(0);
    p.Restart(-1);
    for (int f = 0; f < 3; ++f) {
        port->update();
        p.Update();
    }
    const s32 h = p.handle;
    ASSERT_TRUE(port->is_playing(h));
    p.StopToIdle();  // the row's fade-out: 8
    EXPECT_TRUE(port->is_stopping(h));
    EXPECT_TRUE(p.IsValid());
    EXPECT_TRUE(p.IsStopped());
    p.Restart(-1);
    EXPECT_EQ(p.handle, h);
    EXPECT_TRUE(port->is_playing(h));
    EXPECT_EQ(p.current, snd::CBgmSetPlayer::state::playing);
}

TEST_F(BgmSet, UnplayableEntriesChooseAgainOncePerUpdate) {
    snd::CBgmSetPlayer p(2);
    p.Restart(-1);
    for (int f = 0; f < 20; ++f) {
        port->update();
        p.Update();
        EXPECT_EQ(p.handle, -1);
    }
    EXPECT_EQ(port->active_count(), 0);
    // A set index out of range has no slots: nothing plays.
    snd::CBgmSetPlayer none(40);
    none.Restart(-1);
    none.Update();
    EXPECT_EQ(none.handle, -1);
    EXPECT_EQ(none.entry, -1);
}

}  // namespace
