#include "src/entity/hunting_trap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/rand15.h"
#include "src/fighter/fighter_service.h"
#include "src/phys_app/physics_service.h"
#include "src/sequence/sequence_service.h"

namespace {

using vmk::s32;
using vmk::u32;
using vmk::vec4;

// The trap's neighbours: the scenario state, the player, the props and the
// hunting action, in one fake installed in each of their places.
struct fake_world : CHuntingTrapHooks, seq::service, fighter::service, physics::service {
    s32 counter = 0;
    bool have_player = true;
    CEntity player_entity;
    bool animal_near = false;
    s32 added[3] = {};
    int props_made = 0;
    int props_released = 0;
    vmk::TrackedTarget prop_object;

    s32* hunting_counter() override { return &counter; }
    void add_scenario_counter(s32 id, s32 n) override { added[id - 53] += n; }
    CEntity* player() override { return have_player ? &player_entity : nullptr; }
    bool animal_within(s32, const vec4&, float) override { return animal_near; }
    vmk::TrackedTarget* create_prop(const vmk::u8*, const vec4&, const vec4&) override {
        ++props_made;
        return &prop_object;
    }
    void release_prop(vmk::TrackedTarget*) override { ++props_released; }
};

class HuntingTrap : public ::testing::Test {
protected:
    void SetUp() override {
        hooks.player_entity.SetPosition(vec4{100, 0, 0, 0});
        CHuntingTrap::SetHooks(&hooks);
        seq::install_seam(&hooks);
        fighter::install_seam(&hooks);
        physics::install_seam(&hooks);
        saved_rand = vmk::rand15_state();
    }
    void TearDown() override {
        CHuntingTrap::SetHooks(nullptr);
        seq::install_seam(nullptr);
        fighter::install_seam(nullptr);
        physics::install_seam(nullptr);
        vmk::rand15_set_state(saved_rand);
    }
    void put(CHuntingTrap& t, s32 state, s32 bait, s32 catch_kind) {
        ASSERT_TRUE(t.Restore({0, state, state, -1, bait, catch_kind, 100, 0}));
    }
    fake_world hooks;
    u32 saved_rand = 0;
};

TEST_F(HuntingTrap, RequestCodesByState) {
    struct row {
        s32 state;
        s32 code;
        s32 counter_after;
        s32 requested_after;
        s32 bait_after;
    };
    const row rows[] = {
        {0, 1, 0, 1, 1},      // place the trap
        {0, 5, 5, 0, 1},      // not allowed: stays in the counter
        {1, 5, 0, 2, 0},      // bait 0
        {1, 15, 0, 2, 2},     // bait 2
        {1, 20, 20, 1, 1},    // not allowed in state 1
        {2, 20, 132, 1, -1},  // bait 1 taken back: its result code
        {2, 25, 0, 2, 1},     // re-arm
        {3, 40, 112, 1, -1},  // catch 1 with bait 1 collected
        {4, 30, 0, 1, -1},   {4, 35, 0, 2, 1}, {2, 7, 7, 2, 1},  // not a request code
        {-1, 1, 1, -1, 1},                                       // a new trap answers nothing
    };
    for (const row& r : rows) {
        CHuntingTrap t;
        put(t, r.state, 1, 1);
        hooks.counter = r.code;
        t.PollRequest();
        EXPECT_EQ(hooks.counter, r.counter_after) << r.state << " " << r.code;
        EXPECT_EQ(t.requested_state(), r.requested_after) << r.state << " " << r.code;
        EXPECT_EQ(t.bait(), r.bait_after) << r.state << " " << r.code;
    }
    EXPECT_EQ(hooks.added[1], 1);
}

TEST_F(HuntingTrap, TablesAndTheirIndexChecks) {
    EXPECT_EQ(CHuntingTrap::GetResultCode(0), 103);
    EXPECT_EQ(CHuntingTrap::GetResultCode(5), 111);
    EXPECT_EQ(CHuntingTrap::GetResultCode(11), 131);
    EXPECT_EQ(CHuntingTrap::GetResultCode(12), 0x7FFF);
    EXPECT_EQ(CHuntingTrap::GetResultCode(-1), 0x7FFF);
    EXPECT_EQ(CHuntingTrap::PropIndex(2, -1), 8);
    EXPECT_EQ(CHuntingTrap::PropIndex(2, 1), 10);
    EXPECT_EQ(CHuntingTrap::PropIndex(3, 0), -1);
    EXPECT_EQ(CHuntingTrap::RequestIndex(40), 8);
    EXPECT_EQ(CHuntingTrap::RequestIndex(41), -1);
    CHuntingTrap t;
    EXPECT_FALSE(t.SetTimingRow(4));
    EXPECT_FALSE(t.SetTimingRow(-1));
    EXPECT_EQ(t.timing_row(), 0);
    EXPECT_EQ(t.SpawnProp(23, {}, 0), nullptr);
}

// Arms a trap with bait 0 from state 1 on a seeded generator.
void arm(CHuntingTrap& t, s32 row, u32 seed) {
    vmk::rand15_set_state(seed);
    ASSERT_TRUE(t.SetTimingRow(row));
    ASSERT_TRUE(t.Restore({0, 1, 1, -1, -1, -1, 0, 0}));
    t.RunHandler(1);
    t.Step(0, false);
    ASSERT_EQ(t.state(), 2);
}

TEST_F(HuntingTrap, TimingRowsOnASeededGenerator) {
    const u32 seed = 1234;
    const u32 first = vmk::rand15_step(seed);
    const u32 second = vmk::rand15_step(first);
    {
        CHuntingTrap t;
        arm(t, 0, seed);  // row 0: catches only, 1 to 15 units
        const float r = static_cast<float>(first) / 32767.0f;
        EXPECT_EQ(t.GetValue(0), static_cast<s32>(3600.0f + r * 14.0f * 3600.0f));
        const s32 v = static_cast<s32>(second % 100);
        EXPECT_EQ(t.result(), v < 70 ? 0 : v < 85 ? 1 : 2);
        EXPECT_EQ(hooks.props_made, 1);  // the bait prop
    }
    {
        CHuntingTrap t;
        arm(t, 3, seed);  // row 3: always escapes, 30 to 300 units
        const float r = static_cast<float>(first) / 32767.0f;
        EXPECT_EQ(t.result(), 3);
        EXPECT_EQ(t.GetValue(0), static_cast<s32>(30.0f * 3600.0f + r * 270.0f * 3600.0f));
    }
}

TEST_F(HuntingTrap, AnimalInTheRadiusSquaresTheWaitAndPicksTheBaitsKind) {
    hooks.animal_near = true;
    CHuntingTrap t;
    t.SetRadius(5.0f);
    EXPECT_EQ(t.radius_sq(), 25.0f);
    arm(t, 0, 777);
    const float r = static_cast<float>(vmk::rand15_step(777)) / 32767.0f;
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.GetValue(0), static_cast<s32>(3600.0f + r * r * 14.0f * 3600.0f));
}

TEST_F(HuntingTrap, RipeTrapWaitsWhileThePlayerIsNear) {
    CHuntingTrap t;
    arm(t, 0, 99);
    t.Step(1 << 30, true);  // countdown to 0
    EXPECT_EQ(t.GetValue(0), 0);
    hooks.player_entity.SetPosition(vec4{6, 0, 6, 0});  // 8.5 units away
    t.Step(1, true);
    EXPECT_EQ(t.requested_state(), 2);
    hooks.player_entity.SetPosition(vec4{11, 0, 0, 0});
    t.Step(1, true);
    EXPECT_EQ(t.requested_state(), 3);
    t.Step(1, true);
    EXPECT_EQ(t.state(), 3);
    EXPECT_EQ(t.catch_kind(), t.result());
    EXPECT_EQ(t.MarkerKind(), 40);
}

TEST_F(HuntingTrap, RestoreRefusesRecordsOutOfRange) {
    const CHuntingTrap::SaveRecord bad[] = {
        {0, 5, 1, -1, 0, 0, 0, 0},  {0, -2, 1, -1, 0, 0, 0, 0}, {0, 1, 9, -1, 0, 0, 0, 0},
        {0, 1, 1, 4, 0, 0, 0, 0},   {0, 1, 1, -1, 3, 0, 0, 0},  {0, 1, 1, -1, 0, -2, 0, 0},
        {0, 1, 1, -1, 0, 0, -1, 0},
    };
    CHuntingTrap t;
    put(t, 2, 1, -1);
    CHuntingTrap::SaveRecord before;
    t.Save(&before);
    for (const auto& r : bad) {
        EXPECT_FALSE(t.Restore(r));
        CHuntingTrap::SaveRecord after;
        t.Save(&after);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    }
    EXPECT_TRUE(t.Restore({0, 3, 3, 2, 2, 2, 10, 1}));
    EXPECT_EQ(t.MarkerKind(), 41);
}

}  // namespace
