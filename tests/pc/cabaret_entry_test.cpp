// The hostess-club entry action: it brings the club's main action up with it,
// answers for it, and takes it (with its subtree) down when it goes, all
// through the action manager.
#include "pc/cabaret_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/action/action_builder.h"
#include "src/action/action_factory.h"
#include "src/action/action_manager.h"
#include "src/action/action_minigame_base.h"
#include "src/action/action_type_table.h"
#include "src/pause/pause_service.h"
#include "tests/src/action/manager_fixture.h"

namespace {

using vmk::s32;

// What the club's main action answers, set by each test.
struct main_answers {
    s32 input_context = 47;
    bool ready = false;
    int built = 0;
    int heap_in_ctor = -1;
    s32 parent_id = -1;
};
main_answers g_main;

class FakeCabaretMain final : public CActionMinigameBase {
public:
    FakeCabaretMain(s32 type_id, s32 priority, s32 heap, s32 parent)
        : CActionMinigameBase(type_id, priority, heap, parent) {
        ++g_main.built;
        g_main.heap_in_ctor = mem_current_heap();
        g_main.parent_id = parent;
    }
    ~FakeCabaretMain() override { acttest::g_log.add("main:dtor"); }
    s32 GetInputContext() override { return g_main.input_context; }
    bool IsReady() override { return g_main.ready; }
};

class CountingMinigameService : public pause_screen::service {
public:
    void enable_pause_actions() override { acttest::g_log.add("pause:enable"); }
};

class CabaretEntry : public acttest::ActionTest {
protected:
    void SetUp() override {
        g_main = {};
        ActionTest::SetUp();
        previous_service_ = pause_screen::install_seam(&service_);
        cabaret::install_entry_action();
        action::set_type_builder(cabaret::k_type_main, &action::build_action<FakeCabaretMain>);
        root_ = action::create_action_by_id(action::k_type_root, nullptr);
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override {
        ActionTest::TearDown();  // deletes what a test left alive
        pause_screen::install_seam(previous_service_);
        cabaret::set_main_ready_query(nullptr);
        action::reset_type_builder(cabaret::k_type_entry);
        action::reset_type_builder(cabaret::k_type_main);
    }

    CActionMini01Cabaret* start() {
        auto* entry =
            dynamic_cast<CActionMini01Cabaret*>(m().CreateActionById(cabaret::k_type_entry, root_));
        EXPECT_NE(entry, nullptr);
        acttest::g_log.take();
        return entry;
    }
    CActionBase* main_action() { return m().GetAction(cabaret::k_type_main); }

    CActionBase* root_ = nullptr;
    CountingMinigameService service_;
    pause_screen::service* previous_service_ = nullptr;
};

TEST_F(CabaretEntry, StartsTheMainActionUnderTheRootAndAnswersForIt) {
    CActionMini01Cabaret* entry = start();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(m().GetAction(cabaret::k_type_entry), entry);
    EXPECT_EQ(entry->GetPriority(), 9);
    EXPECT_EQ(entry->GetHeapCategory(), 2);

    CActionBase* main = main_action();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(g_main.built, 1);
    EXPECT_EQ(g_main.parent_id, action::k_type_root);
    EXPECT_EQ(main->GetParent(), root_);
    EXPECT_EQ(g_main.heap_in_ctor, main->GetHeapCategory());

    g_main.input_context = 47;
    EXPECT_EQ(entry->GetInputContext(), 47);
    g_main.input_context = 28;
    EXPECT_EQ(entry->GetInputContext(), 28);
    g_main.ready = false;
    EXPECT_FALSE(entry->IsReady());
    g_main.ready = true;
    EXPECT_TRUE(entry->IsReady());

    // The club's own readiness test, once installed, decides.
    cabaret::set_main_ready_query([](CActionBase* a) { return a->GetTypeId() == 0; });
    EXPECT_FALSE(entry->IsReady());
}

TEST_F(CabaretEntry, DeletingTheEntryEndsTheWholeClubAtOnce) {
    CActionMini01Cabaret* entry = start();
    ASSERT_NE(entry, nullptr);
    acttest::make("child", 163, 9, cabaret::k_type_main);
    acttest::g_log.take();

    entry->DeleteNow();
    // The main action (a minigame itself) and then the entry give the pause back.
    EXPECT_EQ(acttest::g_log.take(), (std::vector<std::string>{"child:dtor", "main:dtor",
                                                               "pause:enable", "pause:enable"}));
    EXPECT_EQ(m().GetAction(cabaret::k_type_entry), nullptr);
    EXPECT_EQ(main_action(), nullptr);
    EXPECT_EQ(m().GetAction(163), nullptr);
    EXPECT_EQ(m().GetAction(action::k_type_root), root_);
    EXPECT_EQ(root_->FirstChild(), nullptr);
}

TEST_F(CabaretEntry, ARequestedDeletionEndsTheClubAtTheNextFrameBegin) {
    CActionMini01Cabaret* entry = start();
    ASSERT_NE(entry, nullptr);
    entry->RequestDelete();
    EXPECT_EQ(m().GetAction(cabaret::k_type_entry), nullptr);
    EXPECT_NE(main_action(), nullptr);  // the club runs until then
    passes();
    EXPECT_EQ(acttest::g_log.take("dtor"), std::vector<std::string>{"main"});
    EXPECT_EQ(main_action(), nullptr);
}

TEST_F(CabaretEntry, WithoutAMainActionNothingIsAskedOrDeleted) {
    CActionMini01Cabaret* entry = start();
    ASSERT_NE(entry, nullptr);
    main_action()->DeleteNow();  // other code ended the club first
    acttest::g_log.take();

    EXPECT_EQ(entry->GetInputContext(), action::k_context_none);
    EXPECT_FALSE(entry->IsReady());
    entry->DeleteNow();
    EXPECT_EQ(acttest::g_log.take(), std::vector<std::string>{"pause:enable"});
    EXPECT_EQ(m().GetAction(action::k_type_root), root_);
}

TEST_F(CabaretEntry, ALiveMainActionServesInsteadOfASecondOne) {
    CActionBase* earlier = m().CreateActionById(cabaret::k_type_main, root_);
    ASSERT_NE(earlier, nullptr);
    CActionMini01Cabaret* entry = start();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(g_main.built, 1);
    EXPECT_EQ(main_action(), earlier);
    entry->DeleteNow();
    EXPECT_EQ(main_action(), nullptr);
}

TEST_F(CabaretEntry, StandInMainActionIsReadyAndAsksForNoContext) {
    action::reset_type_builder(cabaret::k_type_main);
    CActionMini01Cabaret* entry = start();
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(action::is_stand_in(main_action()));
    EXPECT_EQ(entry->GetInputContext(), action::k_context_none);
    EXPECT_TRUE(entry->IsReady());
    // Left alive: the manager's shutdown deletes the club with the rest.
}

// Without a manager the entry is built and deleted without touching anything.
TEST(CabaretEntryWithoutManager, AnswersNothingAndDeletesNothing) {
    ASSERT_EQ(CActionManager::Get(), nullptr);
    auto* entry = new CActionMini01Cabaret(cabaret::k_type_entry, 9, 2, action::k_parent_none);
    EXPECT_EQ(entry->GetInputContext(), action::k_context_none);
    EXPECT_FALSE(entry->IsReady());
    entry->DeleteNow();
}

}  // namespace
