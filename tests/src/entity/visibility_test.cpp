#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/action/action_service.h"
#include "src/entity/entity_actions.h"
#include "src/entity/entity_registry.h"

namespace {

using vmk::u32;

TEST(Visibility, FlagsByStage) {
    struct row {
        entity::visibility_inputs in;
        u32 flags;
    };
    const row rows[] = {
        {{false, false, -1, 0, false}, 0x77}, {{true, false, -1, 0, false}, 0x74},
        {{false, true, 3, 0, false}, 0x6F},    // 8 added, 0x10 cleared (stage 0-4)
        {{false, true, 0, 180, false}, 0x6F},  // area 180 of stage 0
        {{false, true, 25, 0, false}, 0x75},  {{false, true, 29, 0, false}, 0x6D},
        {{true, true, 7, 0, false}, 0x74},  // no 0x2: nothing cleared
        {{true, true, 101, 0, true}, 0x64},
    };
    for (const row& r : rows) {
        EXPECT_EQ(entity::visibility_flags(r.in), r.flags) << r.in.stage;
    }
}

struct fake_actions : action::service {
    u32 mask = 0;
    u32 StateMask() override { return mask; }
};

struct humans : CVisibilityHumans {
    std::vector<CEntity*> list;
    std::vector<std::string> calls;
    CEntity* the_player = nullptr;
    bool player_ok = true;
    CEntity* unresolved = nullptr;
    u32 copy_humans(CEntity** out, u32 capacity) override {
        u32 n = 0;
        for (CEntity* e : list) {
            if (n < capacity) {
                out[n++] = e;
            }
        }
        return n;
    }
    CEntity* player() override { return the_player; }
    void set_distance(CEntity*, float d) override {
        calls.push_back("distance " + std::to_string(int(d)));
    }
    void update(CEntity*, u32) override { calls.push_back("update"); }
    bool update2(CEntity* h) override { return h != unresolved; }
    bool resolved(CEntity*) override { return player_ok; }
    void update3(CEntity*) override { calls.push_back("update3"); }
};

std::vector<std::string> g_queued;

class VisibilitySteps : public ::testing::Test {
protected:
    void SetUp() override {
        action::install_seam(&actions);
        entity::set_visibility_humans(&h);
        CActionVisibleManager::SetQueue([](u32 phase, void (*)(CActionVisibleManager*),
                                           CActionVisibleManager*, const char* name, const char*) {
            g_queued.push_back(std::to_string(phase) + " " + name);
        });
        g_queued.clear();
        for (CEntity& e : people) {
            e.flags |= CObjectBase::k_flag_live;
            registry.Add(&e);
            h.list.push_back(&e);
        }
        people[1].SetPosition({3, 0, 4, 0});
    }
    void TearDown() override {
        CActionVisibleManager::SetQueue(nullptr);
        entity::set_visibility_humans(nullptr);
        action::install_seam(nullptr);
    }
    // Without an action manager the action stays unregistered.
    CActionVisibleManager& manager() { return visible; }

    fake_actions actions;
    humans h;
    CEntityRegistry registry;
    CEntity people[2];
    CActionVisibleManager visible{action::k_type_visible_manager, 31, 2, action::k_parent_none};
};

TEST_F(VisibilitySteps, PauseStateSetsDistancesButQueuesNothing) {
    actions.mask = 1u << 13;
    manager().VisibleUpdate();
    EXPECT_EQ(h.calls, (std::vector<std::string>{"distance 0", "distance 25"}));
    EXPECT_TRUE(g_queued.empty());
}

TEST_F(VisibilitySteps, StepsQueueTheNextInTheirPhases) {
    actions.mask = 1u;
    manager().VisibleUpdate();
    EXPECT_EQ(g_queued, (std::vector<std::string>{"29 VisibleUpdatePhase2"}));
    manager().VisibleUpdatePhase2();
    EXPECT_EQ(g_queued.back(), "30 VisibleUpdatePhase3");
    EXPECT_TRUE(entity::all_ready());
    manager().VisibleUpdatePhase3();
    EXPECT_EQ(h.calls.back(), "update3");
}

TEST_F(VisibilitySteps, AllReadyCases) {
    struct row {
        bool unresolved_human;
        bool have_player;
        bool player_ok;
        bool ready;
    };
    const row rows[] = {
        {false, false, false, true}, {false, true, true, true}, {false, true, false, false},
        {true, false, false, false}, {true, true, true, false},
    };
    CEntity player;
    for (const row& r : rows) {
        h.unresolved = r.unresolved_human ? &people[0] : nullptr;
        h.the_player = r.have_player ? &player : nullptr;
        h.player_ok = r.player_ok;
        manager().VisibleUpdatePhase2();
        EXPECT_EQ(entity::all_ready(), r.ready);
    }
    // No registered human: the player alone decides.
    registry.Remove(&people[0]);
    registry.Remove(&people[1]);
    h.the_player = nullptr;
    manager().VisibleUpdatePhase2();
    EXPECT_TRUE(entity::all_ready());
}

}  // namespace
