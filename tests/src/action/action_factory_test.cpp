#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "src/action/action_base.h"
#include "src/action/action_builder.h"
#include "src/action/action_factory.h"
#include "src/action/action_manager.h"
#include "src/action/action_small.h"
#include "src/action/action_type_table.h"
#include "src/memory/alloc.h"
#include "tests/src/action/manager_fixture.h"

namespace {

// What a probe action saw while it was built.
struct probe_record {
    int constructed = 0;
    int heap_at_alloc = -1;
    int heap_in_ctor = -1;
    vmk::u32 depth_in_ctor = 0;
    int type_id = -1;
    int priority = -1;
    int heap = -1;
    int parent_id = -1;
};
probe_record g_probe;
bool g_throw = false;

// Records the heap selection at allocation (its own allocation operator, as the
// message-system classes have) and in the constructor; throws on request after
// the base constructor has registered it.
class CProbeAction : public CActionBase {
public:
    CProbeAction(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap, vmk::s32 parent)
        : CActionBase(type_id, priority, heap, parent) {
        ++g_probe.constructed;
        g_probe.heap_in_ctor = mem_current_heap();
        g_probe.depth_in_ctor = mem_stack_depth();
        g_probe.type_id = type_id;
        g_probe.priority = priority;
        g_probe.heap = heap;
        g_probe.parent_id = parent;
        if (g_throw) throw std::runtime_error("probe constructor failed");
    }
    static void* operator new(std::size_t size) {
        g_probe.heap_at_alloc = mem_current_heap();
        return ::operator new(size);
    }
    static void operator delete(void* p) { ::operator delete(p); }
};

// An allocation operator that fails.
class CNoMemoryAction : public CActionBase {
public:
    CNoMemoryAction(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap, vmk::s32 parent)
        : CActionBase(type_id, priority, heap, parent) {
        ++g_probe.constructed;
    }
    static void* operator new(std::size_t) noexcept { return nullptr; }
    static void operator delete(void*) noexcept {}
};

const std::vector<int> k_null_ids = {7,   61,  93,  107, 114, 115, 120, 121,
                                     231, 238, 244, 246, 250, 377, 402};

class ActionFactoryTest : public acttest::ActionTest {
protected:
    void SetUp() override {
        g_probe = {};
        g_throw = false;
        ActionTest::SetUp();
    }
    void TearDown() override {
        for (int id : installed_) action::reset_type_builder(id);
        ActionTest::TearDown();
        EXPECT_EQ(acttest::g_asserts.load(), 0);
    }

    void install(int id, action::action_builder builder) {
        ASSERT_TRUE(action::set_type_builder(id, builder));
        installed_.push_back(id);
    }
    CActionBase* create(int id, CActionBase* parent = nullptr) {
        return manager_->CreateActionById(id, parent);
    }
    int live_count() const {
        int n = 0;
        for (int id = 0; id < action::k_type_count; ++id) n += manager_->IsLive(id) ? 1 : 0;
        return n;
    }
    std::vector<CActionBase*> update_list() const {
        std::vector<CActionBase*> list;
        for (CActionBase* a = manager_->m_update_list.first(); a; a = a->NextInUpdateList())
            list.push_back(a);
        return list;
    }

    std::vector<int> installed_;
};

TEST_F(ActionFactoryTest, IdsWithoutAClassAnswerNullAndTouchNothing) {
    std::vector<int> ids = k_null_ids;
    ids.insert(ids.end(), {-1, -405, 406, 407, 408, 100000, INT_MIN, INT_MAX});
    const vmk::u32 depth = mem_stack_depth();
    for (int id : ids) {
        EXPECT_EQ(create(id), nullptr) << id;
        EXPECT_EQ(action::create_action_by_id(id, nullptr), nullptr) << id;
        EXPECT_EQ(action::get_or_create_action(id, nullptr), nullptr) << id;
        EXPECT_EQ(mem_stack_depth(), depth) << id;
    }
    EXPECT_EQ(live_count(), 0);
    EXPECT_TRUE(update_list().empty());
    EXPECT_EQ(manager_->m_main_lock.load(), 0u);
}

TEST_F(ActionFactoryTest, EveryIdBuildsItsRowInPriorityOrder) {
    for (int id = 0; id < action::k_type_count; ++id) {
        CActionBase* a = create(id);
        const action::type_row* row = action::find_type(id);
        if (row == nullptr) {
            EXPECT_EQ(a, nullptr) << id;
            continue;
        }
        ASSERT_NE(a, nullptr) << id;
        EXPECT_EQ(a->GetTypeId(), id);
        EXPECT_EQ(a->GetPriority(), row->priority) << id;
        EXPECT_EQ(a->GetHeapCategory(), row->heap) << id;
        EXPECT_EQ(manager_->GetAction(id), a) << id;
        EXPECT_EQ(action::is_stand_in(a), !action::type_has_class(id)) << id;
    }
    EXPECT_EQ(live_count(), action::k_type_ids_with_class);
    // Ids 13..29: one object per id from the one range row.
    for (int id = 13; id <= 29; ++id) {
        EXPECT_EQ(manager_->GetAction(id)->GetPriority(), 11);
        EXPECT_EQ(manager_->GetAction(id)->GetHeapCategory(), 2);
    }
    EXPECT_NE(dynamic_cast<CActionScreenFill*>(manager_->GetAction(357)), nullptr);

    // Ascending priority, creation (here: id) order among equals; the five
    // priority-0 actions before the camera manager.
    const std::vector<CActionBase*> list = update_list();
    ASSERT_EQ(static_cast<int>(list.size()), action::k_type_ids_with_class);
    for (size_t i = 1; i < list.size(); ++i) {
        const CActionBase* p = list[i - 1];
        const CActionBase* q = list[i];
        EXPECT_TRUE(p->GetPriority() < q->GetPriority() ||
                    (p->GetPriority() == q->GetPriority() && p->GetTypeId() < q->GetTypeId()))
            << p->GetTypeId() << " before " << q->GetTypeId();
    }
    const std::vector<int> first = {0, 133, 195, 315, 328, 123};
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(list[i]->GetTypeId(), first[i]);
    EXPECT_EQ(manager_->m_main_lock.load(), 0u);
}

template <class T>
bool is_a(const CActionBase* a) {
    return dynamic_cast<const T*>(a) != nullptr;
}

TEST_F(ActionFactoryTest, FrameworkIdsBuildTheirOwnClasses) {
    struct expect_class {
        int id;
        bool (*check)(const CActionBase*);
    };
    const expect_class classes[] = {
        {1, &is_a<CActionSequenceRoot>},      {43, &is_a<CCCRoot>},
        {88, &is_a<CActionSaveRequest>},      {133, &is_a<CActionLightFrameBegin>},
        {134, &is_a<CActionLightFrameEnd>},   {195, &is_a<CActionScreenFilterBegin>},
        {196, &is_a<CActionScreenFilterEnd>}, {227, &is_a<CActionPlaceholder227>},
        {275, &is_a<CActionPlaceholder275>},  {284, &is_a<CActionPauseHost284>},
        {285, &is_a<CActionPauseHost285>},    {357, &is_a<CActionScreenFill>},
    };
    for (const auto& c : classes) {
        // Also with the row's own builder, as before any installation.
        for (bool reset : {false, true}) {
            if (reset) action::reset_type_builder(c.id);
            CActionBase* a = create(c.id);
            ASSERT_NE(a, nullptr) << c.id;
            EXPECT_TRUE(c.check(a)) << c.id;
            EXPECT_FALSE(action::is_stand_in(a)) << c.id;
            EXPECT_EQ(a->GetPriority(), action::find_type(c.id)->priority) << c.id;
            a->DeleteNow();
        }
    }
    // The screen-filter brackets run in states 0, 3, 10 and 15.
    EXPECT_EQ(create(195)->m_group_mask.load(), 0x8409u);
    EXPECT_EQ(create(196)->m_group_mask.load(), 0x8409u);
}

TEST_F(ActionFactoryTest, ParentIdIsTheParentsTypeOr407) {
    install(397, &action::build_action<CProbeAction>);
    CActionBase* root = create(0);
    ASSERT_NE(root, nullptr);

    CActionBase* orphan = create(397, nullptr);
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(g_probe.parent_id, action::k_parent_none);
    EXPECT_EQ(orphan->GetParent(), nullptr);
    orphan->DeleteNow();

    CActionBase* child = create(397, root);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(g_probe.parent_id, 0);
    EXPECT_EQ(child->GetParent(), root);
    EXPECT_EQ(root->FirstChild(), child);
}

TEST_F(ActionFactoryTest, DuplicateIsBuiltButNotRegistered) {
    CActionBase* first = create(201);
    CActionBase* second = create(201);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(manager_->GetAction(201), first);
    EXPECT_EQ(second->GetTypeId(), 201);
    EXPECT_EQ(update_list(), std::vector<CActionBase*>{first});
    EXPECT_EQ(action::get_or_create_action(201, nullptr), first);

    // The other id of the same class has a slot of its own.
    CActionBase* other = create(202);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(manager_->GetAction(202), other);

    // Deleting the duplicate leaves the registered one in its slot.
    second->DeleteNow();
    EXPECT_EQ(manager_->GetAction(201), first);
    EXPECT_EQ(update_list().size(), 2u);
}

TEST_F(ActionFactoryTest, BuilderRunsInTheRowsHeapAndThePopFollows) {
    // One id per heap category.
    const int ids[] = {0, 1, 8, 3, 30, 54, 71, 44};
    const vmk::u32 depth = mem_stack_depth();
    for (int id : ids) {
        install(id, &action::build_action<CProbeAction>);
        g_probe = {};
        CActionBase* a = create(id);
        ASSERT_NE(a, nullptr) << id;
        const int heap = action::find_type(id)->heap;
        EXPECT_EQ(g_probe.heap_at_alloc, heap) << id;
        EXPECT_EQ(g_probe.heap_in_ctor, heap) << id;
        EXPECT_EQ(g_probe.depth_in_ctor, depth + 1) << id;
        EXPECT_EQ(g_probe.heap, heap) << id;
        EXPECT_EQ(g_probe.priority, action::find_type(id)->priority) << id;
        EXPECT_EQ(g_probe.type_id, id);
        EXPECT_EQ(mem_stack_depth(), depth) << id;
    }
}

TEST_F(ActionFactoryTest, ThrowingConstructorLeavesNoTrace) {
    install(397, &action::build_action<CProbeAction>);
    CActionBase* before = create(10);
    const vmk::u32 depth = mem_stack_depth();
    g_throw = true;
    EXPECT_THROW(create(397), std::runtime_error);
    EXPECT_EQ(g_probe.constructed, 1);
    EXPECT_EQ(mem_stack_depth(), depth);
    EXPECT_EQ(manager_->GetAction(397), nullptr);
    EXPECT_EQ(update_list(), std::vector<CActionBase*>{before});
    EXPECT_EQ(manager_->m_main_lock.load(), 0u);

    // The id can be created again afterwards.
    g_throw = false;
    CActionBase* again = create(397);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(manager_->GetAction(397), again);
}

TEST_F(ActionFactoryTest, FailedAllocationGivesNullWithoutConstructor) {
    install(397, &action::build_action<CNoMemoryAction>);
    const vmk::u32 depth = mem_stack_depth();
    EXPECT_EQ(create(397), nullptr);
    EXPECT_EQ(action::get_or_create_action(397, nullptr), nullptr);
    EXPECT_EQ(g_probe.constructed, 0);
    EXPECT_EQ(mem_stack_depth(), depth);
    EXPECT_EQ(manager_->GetAction(397), nullptr);
}

// A constructor that creates another action on its own thread, and holds on
// until a second thread has started a creation of its own.
std::atomic<bool> g_inside{false};
std::atomic<bool> g_other_started{false};
std::atomic<bool> g_other_done{false};
bool g_other_done_during = false;
CActionBase* g_nested = nullptr;

class CNestingAction : public CActionBase {
public:
    CNestingAction(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap, vmk::s32 parent)
        : CActionBase(type_id, priority, heap, parent) {
        g_nested = CActionManager::Get()->CreateActionById(405, this);
        g_inside = true;
        while (!g_other_started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_other_done_during = g_other_done;
    }
};

TEST_F(ActionFactoryTest, NestedCreationRunsAndOtherThreadsWait) {
    install(397, &action::build_action<CNestingAction>);
    g_inside = false;
    g_other_started = false;
    g_other_done = false;
    CActionBase* from_other = nullptr;
    std::thread other([&] {
        while (!g_inside) std::this_thread::yield();
        g_other_started = true;
        from_other = action::create_action_by_id(404, nullptr);
        g_other_done = true;
    });
    CActionBase* outer = create(397);
    other.join();

    ASSERT_NE(outer, nullptr);
    ASSERT_NE(g_nested, nullptr);
    EXPECT_EQ(manager_->GetAction(405), g_nested);
    EXPECT_EQ(g_nested->GetParent(), outer);
    EXPECT_FALSE(g_other_done_during);
    ASSERT_NE(from_other, nullptr);
    EXPECT_EQ(manager_->GetAction(404), from_other);
}

TEST(ActionFactoryNoManager, AnswersNullWithoutAManager) {
    ASSERT_EQ(CActionManager::Get(), nullptr);
    EXPECT_EQ(action::create_action_by_id(0, nullptr), nullptr);
    EXPECT_EQ(action::get_or_create_action(0, nullptr), nullptr);
}

}  // namespace
