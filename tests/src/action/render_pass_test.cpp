#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/action/action_draw.h"
#include "src/action/action_state.h"
#include "src/action/render_pass.h"
#include "src/render/render_service.h"
#include "tests/src/action/manager_fixture.h"

namespace {

using acttest::g_log;
using Strings = std::vector<std::string>;

// An action whose draw-group answer depends on the camera row being asked;
// it logs every question and every draw.
class viewer : public CActionBase {
public:
    viewer(std::string name, vmk::s32 type_id)
        : CActionBase(type_id, 5, k_heap_instance, action::k_parent_none), name_(std::move(name)) {}
    vmk::s32 GetDrawGroupValue(float* out) override {
        const vmk::s32 row = action::draw_group_row();
        g_log.add(name_ + std::to_string(row) + ":ask");
        out[0] = depth_per_row[row];
        return (visible_rows >> row) & 1u;
    }
    void Draw(vmk::s32 pass, CDrawEntry* e) override {
        g_log.add(name_ + "/" + std::to_string(pass) + "/" + std::to_string(e->m_key_a) + ":draw");
    }
    std::string name_;
    vmk::u32 visible_rows = 0x1F;
    float depth_per_row[5] = {10.0f, 11.0f, 12.0f, 13.0f, 14.0f};
};

// The scene renderer's seam as the passes use it, recorded.
struct pass_recorder final : render::service {
    Strings calls;
    vmk::s32 bound = 1;
    bool precheck = true;
    bool gate = true;
    void load_camera(const float* view, const float*) override {
        calls.push_back("camera " + std::to_string(static_cast<int>(view[12])));
    }
    vmk::s32 bind_first_target(vmk::s32 target) override {
        calls.push_back("bind " + std::to_string(target));
        const vmk::s32 previous = bound;
        if (target >= 0) {
            bound = target;
        }
        return previous;
    }
    void pass_walk_begin(vmk::s32 pass, vmk::u32 scissor) override {
        calls.push_back("begin " + std::to_string(pass) + " " + std::to_string(scissor));
    }
    bool pass_precheck(vmk::s32) override { return precheck; }
    void pass_entry_state(vmk::u32 blend, vmk::u32 alpha, vmk::u32 lighting) override {
        calls.push_back("state " + std::to_string(blend) + std::to_string(alpha) +
                        std::to_string(lighting));
    }
    void pass_post_walk(vmk::s32 pass) override { calls.push_back("post " + std::to_string(pass)); }
    void pass_walk_end(vmk::s32 pass) override { calls.push_back("end " + std::to_string(pass)); }
    bool pass_gate(vmk::s32 pass) override {
        return gate && !(steps && ((pass >= 2 && pass <= 4) || pass == 9 || pass == 10));
    }
    // With `steps`: the steps around the walks, the composite's transition,
    // the fade band's target and quad; passes 2-4, 9 and 10 gated off.
    bool steps = false;
    void pass_before(vmk::s32 pass) override { step("before", pass); }
    void pass_after(vmk::s32 pass) override { step("after", pass); }
    void pass_transition(bool active, float offset) override {
        if (steps) {
            calls.push_back("transition " + std::to_string(active) + " " +
                            std::to_string(static_cast<int>(offset * 1000.0f)));
        }
    }
    void bind_target(vmk::s32 n) override { step("target", n); }
    void draw_quad(const render::fade_vertex*) override { step("band", 0); }
    float bound_width() override { return 800.0f; }
    float bound_height() override { return 600.0f; }
    void step(const char* what, vmk::s32 n) {
        if (steps) {
            calls.push_back(std::string(what) + " " + std::to_string(n));
        }
    }
};

class DrawTest : public acttest::ActionTest {
protected:
    void SetUp() override {
        acttest::ActionTest::SetUp();
        render::install_seam(&rec);
        // Row r's view carries r in its translation, so the recorder can
        // tell which row was loaded.
        for (vmk::s32 row = 0; row < action::k_camera_rows; ++row) {
            action::camera_matrix view = action::k_identity_matrix;
            view.m[12] = static_cast<float>(row);
            action::StoreCameraView(row, view);
        }
    }
    void TearDown() override {
        render::install_seam(nullptr);
        acttest::ActionTest::TearDown();
    }
    viewer* make_viewer(const std::string& name, vmk::s32 type_id) {
        vmk::owner_guard main(m().m_main_lock);
        action::heap_scope heap(k_heap_instance);
        return new viewer(name, type_id);
    }
    pass_recorder rec;
};

vmk::u32 in_passes(std::initializer_list<vmk::s32> ids) {
    vmk::u32 mask = 0;
    for (vmk::s32 id : ids) {
        mask |= action::render_pass_mask(id);
    }
    return mask;
}

TEST_F(DrawTest, RegistrationsLeaveTheListsWhenTheirKindSays) {
    viewer* a = make_viewer("a", 20);
    auto* kept = new CDrawEntry(a, nullptr, in_passes({3, 19}), action::k_draw_persistent);
    auto* once = new CDrawEntry(a, nullptr, in_passes({3}), 2);
    auto* orphan = new CDrawEntry(nullptr, nullptr, in_passes({3}), action::k_draw_persistent);
    EXPECT_EQ(m().CurrentPassCount(3), 3u);
    // A one-frame registration stays through Unregister until the refill.
    once->Unregister();
    once->Unregister();
    EXPECT_FALSE(once->IsRegistered());
    EXPECT_EQ(m().CurrentPassCount(3), 3u);
    orphan->Draw(3);  // no owner: nothing
    m().PreparePassLists();
    EXPECT_EQ(m().CurrentPassCount(3), 2u);
    // Registered twice, it is listed twice; one Unregister takes one copy.
    kept->Unregister();
    kept->Register(1);
    kept->Register(1);
    EXPECT_EQ(m().PersistentPassCount(19), 2u);
    kept->Unregister();
    EXPECT_EQ(m().PersistentPassCount(19), 1u);
    // A one-frame entry destroyed before the refill leaves the current list.
    once->Register(0);
    EXPECT_EQ(m().CurrentPassCount(3), 3u);
    delete once;
    EXPECT_EQ(m().CurrentPassCount(3), 2u);
    // Reset re-targets only an unregistered entry.
    orphan->Reset(a, nullptr, in_passes({4}), 0);
    EXPECT_EQ(orphan->m_pass_mask, in_passes({3}));
    orphan->Unregister();
    orphan->Reset(a, nullptr, in_passes({4}), action::k_draw_persistent);
    EXPECT_EQ(m().PersistentPassCount(4), 1u);
    // Deleting the action deletes its entries (the re-targeted one too);
    // the copy left by the double registration goes with `kept`.
    a->DeleteNow();
    for (vmk::s32 pass : {3, 4, 19}) {
        EXPECT_EQ(m().CurrentPassCount(pass), 0u) << pass;
        EXPECT_EQ(m().PersistentPassCount(pass), 0u) << pass;
    }
}

TEST_F(DrawTest, GroupsAskTheirOwnerOncePerCameraRow) {
    viewer* a = make_viewer("a", 20);
    viewer* b = make_viewer("b", 21);
    auto* ga = new CDrawGroup(a);
    auto* gb = new CDrawGroup(b);
    // Two entries of a name row 2 (passes 2 and 5): one question for row 2.
    auto* a1 = new CDrawEntry(a, ga, in_passes({2, 14}), 1);
    auto* a2 = new CDrawEntry(a, ga, in_passes({5, 0}), 1);
    auto* b1 = new CDrawEntry(b, gb, in_passes({9}), 1);
    auto* loose = new CDrawEntry(a, nullptr, in_passes({9}), 1);
    b->visible_rows = 0;  // never visible
    a->visible_rows = 0x1F & ~(1u << 2);
    a->m_state |= CActionBase::k_state_draw_groups;
    b->m_state |= CActionBase::k_state_draw_groups;
    rec.calls.clear();
    action::draw_groups_reset_visible();
    action::draw_groups_update_visible();
    Strings asks = g_log.take("ask");
    std::sort(asks.begin(), asks.end());
    EXPECT_EQ(asks, (Strings{"a0", "a2", "a4", "b1"}));
    EXPECT_EQ(rec.calls, (Strings{"camera 0", "camera 1", "camera 2", "camera 3", "camera 4"}));
    EXPECT_EQ(action::draw_group_row(), 0);
    const vmk::u32 row0 = action::GetPassViewMask(0);
    const vmk::u32 row4 = action::GetPassViewMask(4);
    EXPECT_EQ(a1->m_visible_passes, row0 | row4);
    EXPECT_EQ(a2->m_visible_passes, row0 | row4);
    EXPECT_EQ(b1->m_visible_passes, 0u);
    EXPECT_EQ(loose->m_visible_passes, 0xFFFFFFFFu);
    EXPECT_EQ(a1->m_depth[0], 10.0f);
    EXPECT_EQ(a1->m_depth[2], 12.0f);  // the depth is written whatever the answer
    EXPECT_EQ(a1->m_depth[4], 14.0f);
    // A visible answer wakes the owner; a group never visible leaves it asleep.
    EXPECT_EQ(a->GetState() & CActionBase::k_state_draw_groups, 0u);
    EXPECT_NE(b->GetState() & CActionBase::k_state_draw_groups, 0u);
    // The next frame: row 0 turns invisible and only that row's passes go.
    a->visible_rows = 0x1E;
    action::draw_groups_reset_visible();
    action::draw_groups_update_visible();
    EXPECT_EQ(a1->m_visible_passes, action::GetPassViewMask(2) | row4);
    g_log.take();
}

TEST_F(DrawTest, VisibilityWalkPastItsScratchStillAsksOncePerRow) {
    viewer* a = make_viewer("a", 20);
    viewer* b = make_viewer("b", 21);
    viewer* c = make_viewer("c", 22);
    CDrawGroup* groups[2] = {new CDrawGroup(a), new CDrawGroup(b)};
    CDrawGroup* last = new CDrawGroup(c);
    // More grouped entries naming rows 1-4 than the scratch holds, the two
    // groups alternating so that no two neighbours share a row; the oldest
    // entry, walked last and past the scratch's end, is c's only one.
    std::vector<CDrawEntry*> entries;
    for (vmk::u32 i = 0; i < action::k_visible_scratch_rows + 8; ++i) {
        CDrawGroup* g = i == 0 ? last : groups[i & 1];
        entries.push_back(new CDrawEntry(g->m_owner, g, in_passes({1, 9}), 0));
        entries.back()->Register(0);
    }
    action::draw_groups_reset_visible();
    action::draw_groups_update_visible();
    Strings asks = g_log.take("ask");
    std::sort(asks.begin(), asks.end());
    EXPECT_EQ(asks, (Strings{"a1", "a3", "b1", "b3", "c1", "c3"}));
    EXPECT_EQ(entries.front()->m_visible_passes, in_passes({1, 9, 10}));
    m().PreparePassLists();
}

// One entry of the sort table: name, key byte, depth, priority, visible.
struct sort_item {
    const char* name;
    vmk::u8 key;
    float depth;
    vmk::u8 priority;
    bool visible;
};

struct sort_case {
    vmk::s32 pass;
    std::vector<sort_item> items;  // list order
    Strings expected;
};

TEST_F(DrawTest, PassSortsAreStableForEveryRule) {
    const std::vector<sort_item> keyed = {{"a", 5, 0, 0, true},  {"b", 3, 0, 0, true},
                                          {"c", 5, 0, 0, false}, {"d", 3, 0, 0, true},
                                          {"e", 0, 0, 0, true},  {"f", 5, 0, 0, true}};
    const Strings keyed_order = {"e", "b", "d", "a", "c", "f"};
    // Depths 1.00001 and 1.000011 share the key trunc(d x 102400) = 102401.
    const std::vector<sort_item> depths = {
        {"a", 0, 2.0f, 0, true},      {"b", 0, 1.00001f, 0, true}, {"x", 0, 9.0f, 0, false},
        {"c", 0, 1.000011f, 0, true}, {"y", 0, 0.0f, 0, false},    {"d", 0, 2.0f, 0, true},
        {"p", 0, 5.0f, 2, true},      {"q", 0, 0.5f, 1, true},     {"r", 0, 7.0f, 2, true}};
    const std::vector<sort_case> cases = {
        {0, keyed, keyed_order},
        {25, keyed, keyed_order},
        {9, keyed, keyed_order},
        {23, keyed, keyed_order},
        {5, keyed, keyed_order},
        {19, keyed, {"a", "b", "c", "d", "e", "f"}},  // plain: list order
        // Far to near, the invisible reversed; priorities do not count here.
        {6, depths, {"r", "p", "a", "d", "b", "c", "q", "y", "x"}},
        {15, depths, {"q", "b", "c", "a", "d", "p", "r", "x", "y"}},
        // Priorities first, then near to far.
        {7, depths, {"q", "p", "r", "b", "c", "a", "d", "x", "y"}},
        // Far to near, then priorities.
        {14, depths, {"a", "d", "b", "c", "q", "p", "r", "x", "y"}},
    };
    viewer* owner = make_viewer("o", 20);
    for (const sort_case& c : cases) {
        std::vector<std::unique_ptr<CDrawEntry>> made;
        std::vector<CDrawEntry*> list;
        std::map<CDrawEntry*, std::string> names;
        const vmk::s32 row = action::pass_table_row(c.pass).camera_row;
        for (const sort_item& it : c.items) {
            made.push_back(std::make_unique<CDrawEntry>(owner, nullptr, 0u, 0u));
            CDrawEntry* e = made.back().get();
            e->m_key_a = e->m_key_b = e->m_key_c = e->m_key_d = it.key;
            e->m_depth[row] = it.depth;
            e->m_priority = it.priority;
            e->m_visible_passes = it.visible ? 0xFFFFFFFFu : 0u;
            list.push_back(e);
            names[e] = it.name;
        }
        action::sort_pass_entries(c.pass, list.data(), static_cast<vmk::u32>(list.size()));
        Strings got;
        for (CDrawEntry* e : list) {
            got.push_back(names[e]);
        }
        EXPECT_EQ(got, c.expected) << "pass " << c.pass;
    }
}

// Short and full lists take different sorts; both keep ties in list order.
TEST(PairSort, ShortAndFullListsMatchAStableReference) {
    // Keys times 2^55 do not fit the short sort's packed form.
    const struct {
        vmk::u32 n;
        vmk::s64 scale;
    } sizes[] = {{700u, 1}, {700u, vmk::s64{1} << 55}, {8192u, 1}};
    for (const auto [n, scale] : sizes) {
        for (bool descending : {false, true}) {
            std::vector<action::sort_pair> pairs(n);
            vmk::u32 seed = 12345;
            for (vmk::u32 i = 0; i < n; ++i) {
                seed = seed * 1103515245u + 12345u;
                // The entry pointer only labels the pair's list position.
                pairs[i] = {(static_cast<vmk::s64>((seed >> 16) % 13) - 6) * scale,
                            reinterpret_cast<CDrawEntry*>(static_cast<std::uintptr_t>(i + 1)), 0};
            }
            std::vector<action::sort_pair> expected = pairs;
            std::stable_sort(expected.begin(), expected.end(),
                             [descending](const action::sort_pair& a, const action::sort_pair& b) {
                                 return descending ? a.key > b.key : a.key < b.key;
                             });
            action::stable_sort_pairs(pairs.data(), n, descending);
            bool same = true;
            for (vmk::u32 i = 0; i < n; ++i) {
                same = same && pairs[i].entry == expected[i].entry;
            }
            EXPECT_TRUE(same) << n << " x" << scale << (descending ? " descending" : " ascending");
        }
    }
}

TEST(DepthKey, TruncatesTowardZeroInDoubleAndSaturates) {
    const struct {
        float depth;
        vmk::s64 key;
    } cases[] = {
        {1.5f, 153600},
        {-0.00001f, -1},  // -1.024 truncates to -1
        {0.000009f, 0},
        {1.00001f, static_cast<vmk::s64>(static_cast<double>(1.00001f) * 102400.0)},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), INT64_MAX},
        {-std::numeric_limits<float>::infinity(), INT64_MIN},
        {3.0e16f, INT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(action::depth_sort_key(c.depth), c.key) << c.depth;
    }
}

TEST_F(DrawTest, PassWalkBindsItsTargetAndDrawsOnlyVisibleEntries) {
    viewer* a = make_viewer("a", 20);
    auto* g = new CDrawGroup(a);
    auto* shown = new CDrawEntry(a, nullptr, in_passes({14, 16, 20}), 1);
    auto* hidden = new CDrawEntry(a, g, in_passes({14}), 1);
    hidden->m_visible_passes = 0;
    shown->m_key_a = 1;
    m().PreparePassLists();
    rec.calls.clear();
    m().m_passes[14]->Draw();
    EXPECT_EQ(g_log.take("draw"), (Strings{"a/14/1"}));
    EXPECT_EQ(rec.calls, (Strings{"camera 0", "bind 137", "begin 14 7", "state 001", "post 14",
                                  "bind 1", "end 14"}));
    // The first entries of the list are the visible ones afterwards.
    EXPECT_EQ(m().CurrentPassEntries(14)[0], shown);
    // Passes 16 and 20 draw nothing; a gated pass and pass 10 with an empty
    // list do not even bind.
    rec.calls.clear();
    m().m_passes[16]->Draw();
    m().m_passes[20]->Draw();
    m().m_passes[10]->Draw();
    rec.gate = false;
    m().m_passes[14]->Draw();
    rec.gate = true;
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(g_log.take("draw").empty());
    // A pass whose check fails binds its target, draws nothing and binds
    // the previous target again.
    auto* lit = new CDrawEntry(a, nullptr, in_passes({8}), 1);
    (void)lit;
    rec.precheck = false;
    rec.calls.clear();
    m().m_passes[8]->Draw();
    EXPECT_TRUE(g_log.take("draw").empty());
    EXPECT_EQ(rec.calls, (Strings{"camera 0", "bind 40", "begin 8 7", "bind 1", "end 8"}));
    EXPECT_EQ(rec.bound, 1);
    // Passes 0 and 25 scissor in mode 3, with the camera of row 4.
    rec.precheck = true;
    new CDrawEntry(a, nullptr, in_passes({25}), 1);
    rec.calls.clear();
    m().m_passes[25]->Draw();
    EXPECT_EQ(rec.calls[0], "camera 4");
    EXPECT_EQ(rec.calls[2], "begin 25 3");
    g_log.take();
}

// One frame of the normal pass set: every pass that runs has its steps before
// the sort and after the walk; the composite of pass 24 learns the repeat
// pass's transition first, and the fade band is drawn over the output after
// it while the repeat pass is active in fade mode 1.
TEST_F(DrawTest, AFramesPassesRunTheirStepsAroundTheirWalks) {
    viewer* a = make_viewer("a", 20);
    new CDrawEntry(a, nullptr, 0x3FFFFFFu, action::k_draw_persistent);
    rec.steps = true;
    vmk::s32 count = 0;
    const vmk::s8* set = action::pass_set_passes(action::k_pass_set_normal, &count);
    struct frame {
        vmk::u32 repeat;
        vmk::s32 fade_mode;
        float fade_value;
        Strings composite;
    } const frames[] = {
        {0, 1, 0.0f, {"transition 0 0", "before 24", "begin 24 7", "after 24"}},
        {action::k_repeat_active,
         1,
         0.75f,
         {"transition 1 -125", "before 24", "begin 24 7", "after 24", "target 35", "band 0"}},
        {action::k_repeat_active,
         2,
         0.0f,
         {"transition 1 0", "before 24", "begin 24 7", "after 24"}},
    };
    for (const frame& f : frames) {
        m().m_repeat_flags = f.repeat;
        m().m_fade_mode = f.fade_mode;
        m().m_fade_value = f.fade_value;
        m().PreparePassLists();
        rec.calls.clear();
        for (vmk::s32 i = 0; i < count; ++i) {
            m().m_passes[set[i]]->Draw();
        }
        Strings want;
        for (vmk::s32 i = 0; i < count; ++i) {
            const vmk::s32 id = set[i];
            const std::string n = std::to_string(id);
            if (id == 24) {
                want.insert(want.end(), f.composite.begin(), f.composite.end());
            } else if (!((id >= 2 && id <= 4) || id == 9 || id == 10 || id == 16 || id == 20)) {
                want.insert(want.end(),
                            {"before " + n, "begin " + n + (id == 0 || id == 25 ? " 3" : " 7"),
                             "after " + n});
            }
        }
        Strings got;
        for (const std::string& c : rec.calls) {
            if (c.rfind("camera", 0) != 0 && c.rfind("bind ", 0) != 0 && c.rfind("state", 0) != 0 &&
                c.rfind("post", 0) != 0 && c.rfind("end", 0) != 0) {
                got.push_back(c);
            }
        }
        EXPECT_EQ(got, want) << "repeat " << f.repeat << " mode " << f.fade_mode;
    }
    m().m_repeat_flags = 0;
    m().m_fade_mode = 0;
    g_log.take();
}

}  // namespace
