#include <utility>
#include <vector>

#include "src/action/action_input.h"
#include "tests/src/action/frame_fixture.h"

namespace frametest {
namespace {

using InputPoll = FrameTest;

struct poll_case {
    const char* name;
    std::vector<std::pair<vmk::s32, vmk::s32>> live;  // type id, answer
    input::input_context initial;
    input::input_context expected;
    vmk::u32 pending_message = 0;
    bool snowball_playing = false;
    vmk::s32 forced = 0;  // sequence attribute 21
};

TEST_F(InputPoll, Cases) {
    const input::input_context none{65, 65};
    const poll_case cases[] = {
        {"nothing live", {}, none, none},
        {"nothing live, battle default", {}, {1, 1}, {1, 1}},
        {"live but no request", {{72, 65}, {316, 65}}, none, none},
        {"the later in the list wins", {{72, 10}, {316, 12}}, none, {12, 12}},
        {"47 ends the scan", {{109, 47}, {316, 12}}, none, {47, 47}},
        {"after 47 the minigames still run", {{109, 47}, {370, 9}}, none, {47, 9}},
        {"minigame sets both when nothing found", {{370, 9}, {380, 8}}, none, {9, 9}},
        {"minigame 375 answering 0 is passed over", {{375, 0}, {376, 6}}, none, {6, 6}},
        {"minigame 376 answering 0 counts", {{376, 0}, {380, 6}}, none, {0, 0}},
        {"minigame 375 answering 3 counts", {{375, 3}, {376, 0}}, none, {3, 3}},
        {"minigame replaces an earlier answer", {{72, 10}, {376, 0}}, none, {0, 0}},
        {"message while the talk window idles", {{84, 0}, {41, 7}}, none, {7, 7}},
        {"message answering 65 counts as 0", {{84, 0}, {41, 65}, {370, 5}}, none, {0, 5}},
        {"message context skips the minigames", {{84, 0}, {41, 7}, {370, 5}}, none, {7, 7}},
        {"message waiting", {{84, 0}, {41, 7}, {370, 5}}, none, {5, 5}, 1},
        {"talk window busy", {{84, 3}, {41, 7}, {370, 5}}, none, {5, 5}},
        {"snowball overrides, playing", {{109, 47}, {296, 12}}, none, {37, 37}, 0, true},
        {"snowball overrides, not playing", {{316, 12}, {296, 12}}, none, {47, 47}},
        {"forced context alone", {}, none, {46, 46}, 0, false, 1},
        {"forced context with 47 found", {{109, 47}}, none, {47, 46}, 0, false, 1},
        {"talk context", {{84, 0}, {41, 4}}, none, {4, 4}},
        {"secondary 4 turns the talk context on", {{84, 0}, {41, 0}, {370, 4}}, none, {4, 4}},
        {"no talk context after 47", {{109, 47}, {370, 4}, {84, 0}}, none, {47, 4}},
    };
    for (const poll_case& c : cases) {
        SCOPED_TRACE(c.name);
        m().DeleteAll();
        for (const auto& [type, answer] : c.live) {
            live(type, answer);
        }
        game.pending_message = c.pending_message;
        game.snowball = c.snowball_playing;
        game.forced_context = c.forced;
        const input::input_context out = action::PollInputContext(m(), c.initial);
        EXPECT_EQ(out.first, c.expected.first);
        EXPECT_EQ(out.second, c.expected.second);
    }
}

TEST_F(InputPoll, PollListHasEveryIdOnce) {
    std::vector<bool> seen(action::k_type_count, false);
    for (vmk::s16 id : action::k_poll_list) {
        ASSERT_GE(id, 0);
        ASSERT_LT(id, action::k_type_count);
        EXPECT_FALSE(seen[id]) << id;
        seen[id] = true;
    }
    EXPECT_EQ(action::k_poll_list[0], 72);
    EXPECT_EQ(action::k_poll_list[action::k_poll_count - 1], 316);
}

}  // namespace
}  // namespace frametest
