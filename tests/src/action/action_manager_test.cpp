#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

#include "src/action/action_draw.h"
#include "src/action/action_service.h"
#include "src/core/core_init.h"
#include "src/core/frame_clock.h"
#include "src/core/phase.h"
#include "src/render/render_service.h"
#include "src/system_utility/system_utility.h"
#include "tests/src/action/manager_fixture.h"

namespace {

using acttest::g_log;
using acttest::make;
using acttest::probe;
using Strings = std::vector<std::string>;

class ManagerTest : public acttest::ActionTest {};
class ManagerPhaseTest : public acttest::ActionPhaseTest {};

TEST_F(ManagerTest, EqualPrioritiesKeepRegistrationOrder) {
    make("p5a", 20, 5);
    make("p3", 21, 3);
    make("p5b", 22, 5);
    make("p1", 23, 1);
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take("cam"), (Strings{"p1", "p3", "p5a", "p5b"}));
    m().UpdateExecAfterCollision();
    EXPECT_EQ(g_log.take("col"), (Strings{"p1", "p3", "p5a", "p5b"}));
}

TEST_F(ManagerTest, FirstFrameOperationsRunOnceBeforeTheFirstUpdate) {
    probe* a = make("a", 20, 5, action::k_parent_none, k_heap_2d);
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take(), (Strings{"a:first", "a:thread", "a:draw_setup", "a:cam"}));
    EXPECT_EQ(a->GetState() & CActionBase::k_state_new, 0u);
    EXPECT_EQ(a->heap_seen, k_heap_2d);
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take(), (Strings{"a:cam"}));
}

TEST_F(ManagerTest, PausedActionWaitsForItsFirstFrame) {
    probe* a = make("a", 20, 5);
    a->SetPaused(1, 0);
    acttest::ActionTest::passes();
    EXPECT_TRUE(g_log.take().empty());
    a->SetPaused(0, 0);
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take(), (Strings{"a:first", "a:thread", "a:draw_setup", "a:cam"}));
}

TEST_F(ManagerTest, DuplicateIdIsBuiltButNeverRegistered) {
    probe* first = make("first", 30, 5);
    probe* second = make("second", 30, 4);
    EXPECT_EQ(m().GetAction(30), first);
    EXPECT_FALSE(second->UpdateLink().in_list());
    acttest::ActionTest::passes();
    for (const std::string& e : g_log.take()) {
        EXPECT_EQ(e.rfind("second", 0), std::string::npos) << e;
    }
    // Deleting the duplicate leaves the registered one in its slot.
    second->DeleteNow();
    EXPECT_EQ(m().GetAction(30), first);
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take("cam"), (Strings{"first"}));
}

TEST_F(ManagerTest, GroupMaskDecidesWhoRunsExceptId401) {
    probe* plain = make("plain", 20, 5);
    probe* popup = make("popup", action::k_type_always_runs, 2);
    probe* menu = make("menu", 21, 6);
    menu->m_group_mask |= 0x2000u;  // also runs in state 13
    popup->m_group_mask = 0;
    m().UpdateExecAfterCamera();
    g_log.take();

    m().m_state_mask = 1u << 13;
    acttest::ActionTest::passes();
    // 401 runs its after-camera operation whatever its mask; only that one.
    EXPECT_EQ(g_log.take(), (Strings{"popup:cam", "menu:cam", "menu:col", "menu:vis"}));
    (void)plain;
}

TEST_F(ManagerTest, IdsOutsideTheTableAreNeverRegistered) {
    probe* low = make("low", -1, 5);
    probe* high = make("high", action::k_type_count, 5);
    EXPECT_FALSE(low->UpdateLink().in_list());
    EXPECT_FALSE(high->UpdateLink().in_list());
    EXPECT_EQ(m().GetAction(-1), nullptr);
    EXPECT_EQ(m().GetAction(action::k_type_count), nullptr);
    low->DeleteNow();
    high->DeleteNow();
}

TEST_F(ManagerTest, RequestDeleteQueuesChildrenFirstAndFreesInQueueOrder) {
    probe* parent = make("parent", 40, 5);
    make("child1", 41, 5, 40);
    make("child2", 42, 5, 40);
    parent->RequestDelete();
    // Slots free and out of the update list at once.
    for (vmk::s32 id : {40, 41, 42}) {
        EXPECT_EQ(m().GetAction(id), nullptr) << id;
    }
    EXPECT_TRUE(m().m_update_list.empty());
    EXPECT_NE(parent->GetState() & CActionBase::k_state_released, 0u);
    // A second request and an immediate delete change nothing.
    parent->RequestDelete();
    parent->DeleteNow();
    m().UpdateExecAfterCamera();
    EXPECT_TRUE(g_log.take().empty());
    // The slot can be taken again in the same frame.
    probe* again = make("again", 40, 5);
    EXPECT_EQ(m().GetAction(40), again);

    m().RunDeletions();
    EXPECT_EQ(g_log.take("dtor"), (Strings{"child2", "child1", "parent"}));
    EXPECT_EQ(m().GetAction(40), again);  // a released slot is not cleared again
    m().RunDeletions();
    EXPECT_TRUE(g_log.take().empty());
}

TEST_F(ManagerTest, DeleteNowFreesTheSubtreeAtOnce) {
    probe* root = make("root", 50, 5);
    probe* mid = make("mid", 51, 5, 50);
    make("leaf", 52, 5, 51);
    make("other", 53, 5);
    EXPECT_EQ(mid->GetParent(), root);
    root->DeleteNow();
    EXPECT_EQ(g_log.take("dtor"), (Strings{"leaf", "mid", "root"}));
    for (vmk::s32 id : {50, 51, 52}) {
        EXPECT_EQ(m().GetAction(id), nullptr) << id;
    }
    EXPECT_TRUE(m().m_delete_list.empty());
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take("cam"), (Strings{"other"}));
}

TEST_F(ManagerTest, ParentThatIsNotLiveLeavesTheActionParentless) {
    probe* orphan = make("orphan", 60, 5, 61);
    EXPECT_EQ(orphan->GetParent(), nullptr);
    probe* parent = make("parent", 61, 5);
    probe* child = make("child", 62, 5, 61);
    EXPECT_EQ(child->GetParent(), parent);
    EXPECT_EQ(parent->FirstChild(), child);
}

TEST_F(ManagerTest, PauseReachesTheSubtreeOnlyWhenRecursive) {
    probe* parent = make("parent", 70, 5);
    probe* child = make("child", 71, 5, 70);
    probe* grandchild = make("grandchild", 72, 5, 71);
    parent->SetPaused(1, 0);
    EXPECT_TRUE(parent->IsPaused());
    EXPECT_FALSE(child->IsPaused());
    parent->SetPaused(1, 1);
    EXPECT_TRUE(child->IsPaused());
    EXPECT_TRUE(grandchild->IsPaused());
    parent->SetPaused(0, 0);
    EXPECT_FALSE(parent->IsPaused());
    EXPECT_TRUE(child->IsPaused());
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take("cam"), (Strings{"parent"}));
}

// Deletions made by an action from inside a pass: every action that is still
// registered runs exactly once, and no deleted action is called or read. The
// same cases run in each of the three serial passes.
struct deletion_case {
    const char* name;
    bool now;        // DeleteNow, else RequestDelete
    int target;      // 0: the next action, 1: itself, 2: the parent of the next two
    Strings called;  // calls of the pass in which the deletion happens
    Strings later;   // calls of that pass in the later frames
};

struct pass_kind {
    const char* name;
    const char* event;
    std::function<void()> probe::*hook;
    void (CActionManager::*run)();
};

const pass_kind k_pass_kinds[] = {
    {"Camera", "cam", &probe::on_camera, &CActionManager::UpdateExecAfterCamera},
    {"Collision", "col", &probe::on_collision, &CActionManager::UpdateExecAfterCollision},
    {"Visible", "vis", &probe::on_visible, &CActionManager::UpdateExecAfterVisible},
};

class DeletionDuringPass : public acttest::ActionTest,
                           public ::testing::WithParamInterface<std::tuple<deletion_case, int>> {};

TEST_P(DeletionDuringPass, EveryRemainingActionRunsOnce) {
    const deletion_case& c = std::get<0>(GetParam());
    const pass_kind& pass = k_pass_kinds[std::get<1>(GetParam())];
    probe* killer = make("killer", 80, 1);
    probe* parent = make("parent", 81, 9);  // runs late
    probe* next = make("next", 82, 2, 81);
    make("sibling", 83, 3, 81);
    make("after", 84, 4);
    acttest::ActionTest::passes();
    g_log.take();

    probe* target = c.target == 0 ? next : c.target == 1 ? killer : parent;
    bool done = false;
    killer->*pass.hook = [target, &c, &done] {
        if (done) {
            return;
        }
        done = true;
        if (c.now) {
            target->DeleteNow();
        } else {
            target->RequestDelete();
        }
    };
    (m().*pass.run)();
    EXPECT_EQ(g_log.take(pass.event), c.called);
    acttest::ActionTest::passes();
    g_log.take();
    (m().*pass.run)();
    EXPECT_EQ(g_log.take(pass.event), c.later);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeletionDuringPass,
    ::testing::Combine(
        ::testing::Values(
            deletion_case{"RequestNext",
                          false,
                          0,
                          {"killer", "sibling", "after", "parent"},
                          {"killer", "sibling", "after", "parent"}},
            deletion_case{"NowNext",
                          true,
                          0,
                          {"killer", "sibling", "after", "parent"},
                          {"killer", "sibling", "after", "parent"}},
            deletion_case{"RequestSelf",
                          false,
                          1,
                          {"killer", "next", "sibling", "after", "parent"},
                          {"next", "sibling", "after", "parent"}},
            deletion_case{"NowSelf",
                          true,
                          1,
                          {"killer", "next", "sibling", "after", "parent"},
                          {"next", "sibling", "after", "parent"}},
            deletion_case{"RequestParent", false, 2, {"killer", "after"}, {"killer", "after"}},
            deletion_case{"NowParent", true, 2, {"killer", "after"}, {"killer", "after"}}),
        ::testing::Values(0, 1, 2)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               k_pass_kinds[std::get<1>(info.param)].name;
    });

TEST_F(ManagerTest, ActionCreatedDuringAPassIsRegisteredAtOnce) {
    probe* creator = make("creator", 90, 5);
    make("between", 91, 6);
    bool done = false;
    creator->on_camera = [&done] {
        if (!done) {
            done = true;
            make("late", 92, 9);   // beyond the creator's successor: reached by the same walk
            make("early", 93, 0);  // before the walk's position: next pass
        }
    };
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take("cam"), (Strings{"creator", "between", "late"}));
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take(), (Strings{"early:first", "early:thread", "early:draw_setup",
                                     "late:first", "late:thread", "late:draw_setup", "early:cam",
                                     "creator:cam", "between:cam", "late:cam"}));
}

// An action made during a pass with its maker's priority lands right behind
// its maker. The pass read the maker's successor before calling the maker, so
// the new action is not updated in that pass: its first-frame operations come
// first, in the next after-camera pass. One made during the first-frame
// operations gets its own in the same loop, before any update.
TEST_F(ManagerTest, ActionMadeWithItsMakersPriorityGetsItsFirstFrameFirst) {
    const Strings next_frame = {"twin:first", "twin:thread", "twin:draw_setup",
                                "maker:cam",  "twin:cam",    "after:cam"};
    struct pass_case {
        const char* name;
        std::function<void()> probe::*hook;
        void (CActionManager::*pass)();
        bool maker_new;  // the maker's own first frame is still to come
        Strings in_pass;
        Strings after;  // the next after-camera pass
    };
    const pass_case cases[] = {
        {"after camera",
         &probe::on_camera,
         &CActionManager::UpdateExecAfterCamera,
         false,
         {"maker:cam", "after:cam"},
         next_frame},
        {"after collision",
         &probe::on_collision,
         &CActionManager::UpdateExecAfterCollision,
         false,
         {"maker:col", "after:col"},
         next_frame},
        {"after visible",
         &probe::on_visible,
         &CActionManager::UpdateExecAfterVisible,
         false,
         {"maker:vis", "after:vis"},
         next_frame},
        {"first frame",
         &probe::on_first,
         &CActionManager::UpdateExecAfterCamera,
         true,
         {"maker:first", "maker:thread", "maker:draw_setup", "twin:first", "twin:thread",
          "twin:draw_setup", "after:first", "after:thread", "after:draw_setup", "maker:cam",
          "twin:cam", "after:cam"},
         {"maker:cam", "twin:cam", "after:cam"}},
    };
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.name);
        probe* maker = make("maker", 60, 5);
        probe* after = make("after", 61, 7);
        if (!c.maker_new) {
            m().UpdateExecAfterCamera();
            g_log.take();
        }
        probe* twin = nullptr;
        maker->*c.hook = [&twin] {
            if (twin == nullptr) {
                twin = make("twin", 62, 5);
            }
        };
        (m().*c.pass)();
        EXPECT_EQ(g_log.take(), c.in_pass);
        ASSERT_NE(twin, nullptr);
        m().UpdateExecAfterCamera();
        EXPECT_EQ(g_log.take(), c.after);
        for (probe* p : {maker, twin, after}) {
            p->DeleteNow();
        }
        g_log.take();
    }
}

TEST_F(ManagerTest, DrawGroupsKeepAnActionOutOfTheAfterVisiblePass) {
    probe* a = make("a", 100, 5);
    make("b", 101, 6);
    m().UpdateExecAfterCamera();
    g_log.take();
    CDrawGroup* group = new CDrawGroup(a);
    m().UpdateExecAfterCollision();
    EXPECT_NE(a->GetState() & CActionBase::k_state_draw_groups, 0u);
    m().UpdateExecAfterVisible();
    EXPECT_EQ(g_log.take(), (Strings{"a:col", "b:col", "b:vis"}));
    EXPECT_EQ(a->GetState() & CActionBase::k_state_draw_groups, 0u);
    delete group;
    acttest::ActionTest::passes();
    EXPECT_EQ(g_log.take(), (Strings{"a:cam", "b:cam", "a:col", "b:col", "a:vis", "b:vis"}));
}

TEST_F(ManagerTest, CameraManagerUpdatesWhileTheGameIsStopped) {
    make("camera", action::k_type_camera_manager, 1);
    make("other", 20, 5);
    m().UpdateExecAfterCamera();
    g_log.take();
    // Stopped (time step 0) but no render-target rebuild: nothing extra.
    m().m_step = 0;
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take(), (Strings{"camera:cam", "other:cam"}));
    struct rebuilding final : render::service {
        bool render_target_rebuild() override { return true; }
    } targets;
    render::install_seam(&targets);
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take(), (Strings{"camera:cam", "camera:stop", "other:cam"}));
    m().m_step = 1;
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take(), (Strings{"camera:cam", "other:cam"}));
    render::install_seam(nullptr);
}

TEST_F(ManagerTest, DeleteAllTakesTheRootFirst) {
    make("first", 110, 0);
    make("root", action::k_type_root, 0);
    make("child", 111, 5, action::k_type_root);
    probe* queued = make("queued", 112, 7);
    queued->RequestDelete();
    m().DeleteAll();
    EXPECT_EQ(g_log.take("dtor"), (Strings{"child", "root", "first", "queued"}));
    EXPECT_TRUE(m().m_update_list.empty());
    EXPECT_TRUE(m().m_delete_list.empty());
}

TEST_F(ManagerTest, ConstructorThatThrowsLeavesNoDanglingSlot) {
    // It made a child under itself before it threw: the child stays, parentless.
    struct thrower : probe {
        thrower() : probe("thrower", 120, 5) {
            make("kid", 123, 7, 120);
            throw 7;
        }
    };
    make("before", 121, 4);
    make("after", 122, 6);
    EXPECT_THROW(
        {
            action::heap_scope heap(k_heap_instance);
            new thrower();
        },
        int);
    EXPECT_EQ(m().GetAction(120), nullptr);
    CActionBase* kid = m().GetAction(123);
    ASSERT_NE(kid, nullptr);
    EXPECT_EQ(kid->GetParent(), nullptr);
    m().UpdateExecAfterCamera();
    EXPECT_EQ(g_log.take("cam"), (Strings{"before", "after", "kid"}));
}

TEST_F(ManagerTest, PassEntryListsKeepOrderAndRefuseBeyondCapacity) {
    CDrawEntry* e[3] = {reinterpret_cast<CDrawEntry*>(0x10), reinterpret_cast<CDrawEntry*>(0x20),
                        reinterpret_cast<CDrawEntry*>(0x30)};
    for (CDrawEntry* x : e) {
        EXPECT_TRUE(m().AddPersistentPassEntry(3, x));
    }
    EXPECT_TRUE(m().AddCurrentPassEntry(3, e[0]));
    m().PreparePassLists();
    ASSERT_EQ(m().CurrentPassCount(3), 3u);
    m().RemovePersistentPassEntry(3, e[1]);
    m().RemovePersistentPassEntry(3, e[1]);  // absent: nothing
    m().PreparePassLists();
    ASSERT_EQ(m().CurrentPassCount(3), 2u);
    EXPECT_EQ(m().CurrentPassEntries(3)[0], e[0]);
    EXPECT_EQ(m().CurrentPassEntries(3)[1], e[2]);
    EXPECT_FALSE(m().AddCurrentPassEntry(26, e[0]));
    EXPECT_FALSE(m().AddCurrentPassEntry(-1, e[0]));
    for (vmk::u32 i = 2; i < action::k_pass_entry_capacity; ++i) {
        ASSERT_TRUE(m().AddCurrentPassEntry(3, e[0]));
    }
    EXPECT_FALSE(m().AddCurrentPassEntry(3, e[1]));
    EXPECT_EQ(m().CurrentPassCount(3), action::k_pass_entry_capacity);
    m().RemovePersistentPassEntry(3, e[0]);
    m().RemovePersistentPassEntry(3, e[2]);
    m().PreparePassLists();
    EXPECT_EQ(m().CurrentPassCount(3), 0u);
}

TEST_F(ManagerTest, ServiceFollowsTheManager) {
    action::service& service = action::manager_service();
    EXPECT_TRUE(service.Exists());
    make("a", 398, 2);
    EXPECT_TRUE(service.IsLive(398));
    EXPECT_FALSE(service.IsLive(399));
    EXPECT_FALSE(service.IsLive(100000));
    m().m_state_mask = 0x4000;
    EXPECT_EQ(service.StateMask(), 0x4000u);
    m().m_state_requests[0] = action::k_state_pop_suspension;
    EXPECT_TRUE(service.SnapshotRequested());
    m().m_state_request_count = 16;  // at the end of the queue: nothing read past it
    EXPECT_FALSE(service.SnapshotRequested());
}

TEST(ManagerLifetime, ServiceAnswersAsTheDefaultWithoutAManager) {
    action::service& service = action::manager_service();
    system_utility::reset_all_for_tests();
    system_utility::request_quit();
    EXPECT_FALSE(service.Exists());
    EXPECT_EQ(service.GetFrameResult(), vmk::k_ok);
    EXPECT_FALSE(service.IsLive(0));
    service.BeginFrame();  // nothing to forward to
    auto* m = new CActionManager();
    EXPECT_TRUE(service.Exists());
    EXPECT_EQ(service.GetFrameResult(), vmk::k_fail);  // the manager reports the quit
    delete m;
    EXPECT_FALSE(service.Exists());
    EXPECT_EQ(CActionManager::Get(), nullptr);
    system_utility::reset_all_for_tests();
}

// ---- with the phase scheduler ----

TEST_F(ManagerPhaseTest, PassesRunInTheirPhases) {
    probe* a = make("a", 130, 5);
    frame();
    EXPECT_EQ(a->phase_seen, static_cast<vmk::s32>(core::k_phase_after_camera_normal));
    EXPECT_EQ(g_log.take(),
              (Strings{"a:first", "a:thread", "a:draw_setup", "a:cam", "a:col", "a:vis"}));
    // The second pass of a repeat frame skips the three update passes.
    m().m_repeat_count = 1;
    frame();
    EXPECT_TRUE(g_log.take().empty());
    m().m_repeat_count = 0;
}

// The scheduler, with the host the core start-up gives it, takes its profiling
// snapshot when the manager's state-request queue holds 0x7FFFFFFC at its
// request count, and not for the code at another place in the queue.
TEST_F(ManagerPhaseTest, QueuedSnapshotRequestReachesTheScheduler) {
    action::install_seam(&action::manager_service());  // as the program does
    core::phase_set_host(core::game_phase_host());
    const auto run_one = [](const char* name) {
        core::phase_reset();
        core::phase_add_job(
            core::k_phase_after_camera_below_normal, [](void*, vmk::u64, vmk::u32) {}, nullptr, 0,
            name, "SnapshotQueue");
        core::phase_run(core::k_phase_after_camera_below_normal);
    };
    const auto snapshot_job = [] {
        const core::phase_stats* s =
            core::phase_statistics(core::k_phase_after_camera_below_normal, true);
        return s->total != 0 ? std::string(s->names[0].job) : std::string();
    };
    m().m_state_mask = 0x2;
    m().m_state_request_count = 3;
    m().m_state_requests[2] = action::k_state_pop_suspension;
    run_one("elsewhere");
    core::phase_reset();
    EXPECT_EQ(snapshot_job(), "");
    m().m_state_requests[3] = action::k_state_pop_suspension;
    run_one("at the count");
    core::phase_reset();
    EXPECT_EQ(snapshot_job(), "at the count");
    m().m_state_request_count = 0;
    m().m_state_mask = 1;
    action::install_seam(nullptr);
}

TEST_F(ManagerPhaseTest, ThreadModeActionRunsAsStandingJobAlsoWhilePaused) {
    probe* a = make("a", 5, 15);
    a->SetThreadMode(CActionBase::k_pass_after_camera);
    make("b", 131, 16);
    const vmk::u32 standing_before = core::phase_standing_in_use();
    frame();
    EXPECT_EQ(core::phase_standing_in_use(), standing_before + 1);
    EXPECT_EQ(a->phase_seen, static_cast<vmk::s32>(core::k_phase_after_camera_below_normal));
    Strings cams = g_log.take("cam");
    EXPECT_EQ(std::count(cams.begin(), cams.end(), "a"), 1);
    ASSERT_NE(a->m_jobs[0], nullptr);
    EXPECT_NE(a->m_jobs[0]->flags.load() & core::k_job_suspended, 0u);

    a->SetPaused(1, 0);
    frame();
    EXPECT_EQ(g_log.take("cam"), (Strings{"b", "a"}));  // phase 8, then its own job in 9
    EXPECT_EQ(a->heap_seen, k_heap_instance);
    // Out of its game state it does not run.
    m().m_state_mask = 1u << 13;
    frame();
    EXPECT_TRUE(g_log.take("cam").empty());
    m().m_state_mask = 1;
    // Deleting it deletes its job.
    a->DeleteNow();
    EXPECT_EQ(core::phase_standing_in_use(), standing_before);
    frame();
    EXPECT_EQ(g_log.take("cam"), (Strings{"b"}));
}

TEST_F(ManagerPhaseTest, CreationOnAnotherThreadWaitsForTheRunningPass) {
    for (int i = 0; i < 8; ++i) {
        make("fixed" + std::to_string(i), 140 + i, i);
    }
    // The other thread makes at most 64 actions a frame: those queued for
    // deletion are freed only at the next frame begin, and a slow machine must
    // not fill the heap between two frames.
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread other([&] {
        int n = 0;
        int frame_seen = 0;
        int made_in_frame = 0;
        while (!stop.load()) {
            if (const int f = frames.load(); f != frame_seen) {
                frame_seen = f;
                made_in_frame = 0;
            }
            if (made_in_frame >= 64) {
                std::this_thread::yield();
                continue;
            }
            probe* p = make("t", 150 + (n % 4), n % 10);
            if ((n & 1) != 0) {
                p->DeleteNow();
            } else {
                p->RequestDelete();
            }
            ++n;
            ++made_in_frame;
        }
    });
    for (int f = 0; f < 30; ++f) {
        frame();
        frames.fetch_add(1);
        g_log.take();
    }
    stop = true;
    other.join();
    frame();
    Strings cams = g_log.take("cam");
    EXPECT_EQ(cams.size(), 8u);
}

}  // namespace
