#include <gtest/gtest.h>

#include <vector>

#include "src/action/action_draw.h"
#include "src/action/shell_service.h"
#include "src/ui/ui_service.h"
#include "tests/src/action/manager_fixture.h"

namespace {

using acttest::g_log;
using acttest::make;
using acttest::probe;
using Strings = std::vector<std::string>;

class BaseTest : public acttest::ActionTest {};

struct node {
    int id;
    action::link<node> l{this};
    explicit node(int i) : id(i) {}
};

std::vector<int> walk(const action::link<node>& head) {
    std::vector<int> out;
    for (node* n = head.first(); n != nullptr; n = n->l.next_owner) {
        out.push_back(n->id);
    }
    return out;
}

TEST(ActionLink, InsertAndUnlinkKeepTheCachedOwners) {
    action::link<node> head;
    node a(1), b(2), c(3);
    a.l.insert_after(head);  // [1]
    c.l.insert_after(a.l);   // [1 3]
    b.l.insert_before(c.l);  // [1 2 3]
    EXPECT_EQ(walk(head), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a.l.prev_owner, nullptr);  // a head's owner is null
    EXPECT_EQ(c.l.prev_owner, &b);
    EXPECT_EQ(head.last(), &c.l);
    b.l.unlink();
    EXPECT_EQ(a.l.next_owner, &c);
    EXPECT_EQ(c.l.prev_owner, &a);
    EXPECT_FALSE(b.l.in_list());
    b.l.unlink();  // in no list: nothing
    a.l.unlink();
    EXPECT_EQ(head.first(), &c);
    EXPECT_EQ(c.l.prev_owner, nullptr);
    {
        node d(4);
        d.l.insert_after(c.l);
    }  // a link leaves its list when it goes
    EXPECT_EQ(walk(head), (std::vector<int>{3}));
    EXPECT_EQ(c.l.next, nullptr);
}

TEST_F(BaseTest, FreshActionHasItsDefaults) {
    probe* a = make("a", 20, 7, action::k_parent_none, k_heap_2d);
    EXPECT_EQ(a->GetState(), CActionBase::k_state_new);
    EXPECT_EQ(a->m_group_mask.load(), 0x8001u);
    EXPECT_EQ(a->GetTypeId(), 20);
    EXPECT_EQ(a->GetPriority(), 7);
    EXPECT_EQ(a->GetHeapCategory(), k_heap_2d);
    EXPECT_EQ(a->GetInputContext(), 65);
    float v = 5.0f;
    EXPECT_EQ(a->GetDrawGroupValue(&v), 1);
    EXPECT_EQ(v, 0.0f);
    a->SetUserFlag(1);
    EXPECT_EQ(a->TestUserFlag(), 0x8u);
    a->SetUserFlag(0);
    EXPECT_EQ(a->TestUserFlag(), 0u);
    a->SetThreadMode(3);  // outside 0-2: nothing
    a->SetThreadMode(-1);
    EXPECT_EQ(a->m_thread_mode[0] + a->m_thread_mode[1] + a->m_thread_mode[2], 0);
}

TEST_F(BaseTest, JobBodiesTestTheGroupMaskOnly) {
    probe* a = make("a", 20, 5, action::k_parent_none, k_heap_2d);
    a->m_time_group = 2;
    m().m_group_scale[2] = 0.5f;
    m().m_group_square[2] = 0.25f;
    m().m_global_scale = 2.0f;
    a->SetPaused(1, 0);
    CActionBase::JobAfterCamera(a, 0, 0);
    CActionBase::JobAfterCollision(a, 0, 0);
    CActionBase::JobAfterVisible(a, 0, 0);
    EXPECT_EQ(g_log.take(), (Strings{"a:cam", "a:col", "a:vis"}));
    EXPECT_EQ(a->heap_seen, k_heap_2d);
    EXPECT_FLOAT_EQ(a->m_time_scale, 1.0f);
    EXPECT_FLOAT_EQ(a->m_time_scale_sq, 0.25f);
    m().m_state_mask = 1u << 5;
    CActionBase::JobAfterCamera(a, 0, 0);
    CActionBase::JobAfterVisible(a, 0, 0);
    EXPECT_TRUE(g_log.take().empty());
}

TEST_F(BaseTest, DrawEntriesRegisterAndGoWithTheirAction) {
    probe* a = make("a", 20, 5);
    CDrawGroup* group = new CDrawGroup(a);
    CDrawEntry* kept =
        new CDrawEntry(a, group, action::render_pass_mask(2) | action::render_pass_mask(25),
                       action::k_draw_persistent);
    CDrawEntry* once = new CDrawEntry(a, nullptr, action::render_pass_mask(2), 2);
    CDrawEntry* silent = new CDrawEntry(a, nullptr, action::render_pass_mask(2), 0);
    EXPECT_EQ(m().CurrentPassCount(2), 2u);
    EXPECT_EQ(m().PersistentPassCount(2), 1u);
    EXPECT_EQ(m().CurrentPassCount(25), 1u);
    m().PreparePassLists();
    EXPECT_EQ(m().CurrentPassCount(2), 1u);  // the one-pass entry is gone at the refill
    EXPECT_EQ(m().CurrentPassEntries(2)[0], kept);
    group->Update();
    EXPECT_EQ(kept->m_depth[0], 0.0f);
    (void)once;
    (void)silent;
    a->DeleteNow();
    for (vmk::s32 pass : {2, 25}) {
        EXPECT_EQ(m().CurrentPassCount(pass), 0u) << pass;
        EXPECT_EQ(m().PersistentPassCount(pass), 0u) << pass;
    }
    EXPECT_TRUE(m().m_all_draw_entries.empty());
    EXPECT_TRUE(m().m_all_draw_groups.empty());
}

// Draws once into the log, then deletes itself (and so its draw entry).
class one_shot_drawer : public CActionBase {
public:
    one_shot_drawer(const char* name, vmk::s32 type_id)
        : CActionBase(type_id, 5, k_heap_instance, action::k_parent_none), name_(name) {
        new CDrawEntry(this, nullptr, action::render_pass_mask(4), 1);
    }
    void Draw(vmk::s32, CDrawEntry*) override {
        g_log.add(std::string(name_) + ":draw");
        if (delete_on_draw) {
            DeleteNow();
        }
    }
    const char* name_;
    bool delete_on_draw = false;
};

TEST_F(BaseTest, EntryRemovedWhileItsPassDrawsSkipsNoOther) {
    one_shot_drawer* first = nullptr;
    {
        vmk::owner_guard main(m().m_main_lock);
        action::heap_scope heap(k_heap_instance);
        first = new one_shot_drawer("first", 20);
        new one_shot_drawer("second", 21);
        new one_shot_drawer("third", 22);
    }
    first->delete_on_draw = true;
    action::draw_pass(4);
    EXPECT_EQ(g_log.take("draw"), (Strings{"first", "second", "third"}));
    EXPECT_EQ(m().CurrentPassCount(4), 2u);
}

// The 2D layer and the display as the screen fill sees them.
struct fill_recorder final : ui::service, shell::service {
    float wide = 0.0f;
    std::vector<ui::sprite_2d> sprites;
    void draw_sprite(const ui::sprite_2d& s) override { sprites.push_back(s); }
    float ui_wide_offset() override { return wide; }
};

TEST_F(BaseTest, ScreenFillDrawsTheFirstColourOfAFrameOnce) {
    fill_recorder r;
    ui::install_seam(&r);
    shell::install_seam(&r);
    CActionScreenFill* fill = nullptr;
    {
        action::heap_scope heap(k_heap_instance);
        fill = new CActionScreenFill(action::k_type_screen_fill, 20, k_heap_instance,
                                     action::k_parent_none);
    }
    m().UpdateExecAfterCamera();  // first frame: its draw entry on pass 25
    ASSERT_EQ(m().PersistentPassCount(25), 1u);
    fill->RequestFill(0xff112233u);
    fill->RequestFill(0xff445566u);
    m().PreparePassLists();
    action::draw_pass(25);
    action::draw_pass(25);
    // The whole 1280 x 720 virtual screen, in front of the 2D layer.
    const ui::sprite_2d first{0.0f, 0.0f, 1280.0f, 720.0f, 0x3000, 0, 0xff112233u};
    EXPECT_EQ(r.sprites, (std::vector<ui::sprite_2d>{first}));
    EXPECT_FALSE(fill->FillPending());
    m().PreparePassLists();
    action::draw_pass(25);
    EXPECT_EQ(r.sprites.size(), 1u);
    // A wide display widens it by the layout offset on both sides.
    r.wide = 213.5f;
    fill->RequestFill(0xff445566u);
    action::draw_pass(25);
    const ui::sprite_2d wide{-213.5f, 0.0f, 1707.0f, 720.0f, 0x3000, 0, 0xff445566u};
    EXPECT_EQ(r.sprites.back(), wide);
    shell::install_seam(nullptr);
    ui::install_seam(nullptr);
}

}  // namespace
