// The render passes' sorts and the draw groups' visibility walk.
//
// BM_PassSort: a near-to-far pass (15) orders N visible entries with random
// depths (many equal keys) through the passes' sort; the baseline makes
// the same (key, entry) pairs and orders them with std::stable_sort. Both
// start from the same unsorted list every iteration. Items are entries.
//
// BM_GroupVisible: 256 actions, each with one draw group of 8 entries naming
// passes of camera rows 0, 1 and 2; the frame's visibility walk asks each
// owner once per row. The baseline is the plain per-entry walk: every entry
// asks its owner for every row its passes name and applies the answer.
// Both reset the masks first. Items are entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/system.h"
#include "src/action/action_base.h"
#include "src/action/action_draw.h"
#include "src/action/action_manager.h"
#include "src/action/render_pass.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace {

struct engine_up {
    engine_up() {
        vmk::system_init(nullptr);
        mem_startup();
        mem_push_heap(k_heap_instance, 0, 0);
        manager = new CActionManager();
        mem_pop_heap();
    }
    ~engine_up() {
        manager->DeleteAll();
        delete manager;
        mem_teardown();
        vmk::system_shutdown();
    }
    CActionManager* manager = nullptr;
};

// A bounding sphere against six planes: what an owner's visibility answer costs.
class sphere_owner : public CActionBase {
public:
    explicit sphere_owner(vmk::s32 type) : CActionBase(type, 5, k_heap_2d, action::k_parent_none) {}
    vmk::s32 GetDrawGroupValue(float* out) override {
        float depth = 0.0f;
        vmk::s32 inside = 1;
        for (int p = 0; p < 6; ++p) {
            const float* q = planes[p];
            const float d = q[0] * centre[0] + q[1] * centre[1] + q[2] * centre[2] + q[3];
            inside &= d > -radius ? 1 : 0;
            depth = p == 4 ? d : depth;
        }
        out[0] = depth;
        return inside;
    }
    float centre[3] = {1.0f, 2.0f, -30.0f};
    float radius = 2.0f;
    float planes[6][4] = {{1, 0, 0, 50},  {-1, 0, 0, 50}, {0, 1, 0, 50},
                          {0, -1, 0, 50}, {0, 0, -1, 0},  {0, 0, 1, 1000}};
};

// N entries with random depths (the unsorted source) and the list sorted.
struct sort_setup {
    explicit sort_setup(vmk::u32 count) : n(count), list(count) {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> depth(0, 2000);
        for (vmk::u32 i = 0; i < n; ++i) {
            own.push_back(std::make_unique<CDrawEntry>(nullptr, nullptr, 0u, 0u));
            own.back()->m_depth[0] = static_cast<float>(depth(random)) * 0.5f;
            source.push_back(own.back().get());
        }
    }
    void restore() { std::memcpy(list.data(), source.data(), n * sizeof(CDrawEntry*)); }
    engine_up up;
    vmk::u32 n;
    std::vector<std::unique_ptr<CDrawEntry>> own;
    std::vector<CDrawEntry*> source;
    std::vector<CDrawEntry*> list;
};

void BM_PassSort(benchmark::State& state) {
    sort_setup s(static_cast<vmk::u32>(state.range(0)));
    for (auto _ : state) {
        s.restore();
        action::sort_pass_entries(15, s.list.data(), s.n);
        benchmark::DoNotOptimize(s.list.data());
    }
    state.SetItemsProcessed(state.iterations() * s.n);
}
BENCHMARK(BM_PassSort)->Arg(1024)->Arg(8192);

void BM_PassSort_Baseline(benchmark::State& state) {
    sort_setup s(static_cast<vmk::u32>(state.range(0)));
    std::vector<action::sort_pair> pairs(s.n);
    for (auto _ : state) {
        s.restore();
        for (vmk::u32 i = 0; i < s.n; ++i) {
            pairs[i] = {action::depth_sort_key(s.list[i]->m_depth[0]), s.list[i], 0};
        }
        std::stable_sort(
            pairs.begin(), pairs.end(),
            [](const action::sort_pair& a, const action::sort_pair& b) { return a.key < b.key; });
        for (vmk::u32 i = 0; i < s.n; ++i) {
            s.list[i] = pairs[i].entry;
        }
        benchmark::DoNotOptimize(s.list.data());
    }
    state.SetItemsProcessed(state.iterations() * s.n);
}
BENCHMARK(BM_PassSort_Baseline)->Arg(1024)->Arg(8192);

constexpr int k_group_owners = 256;
constexpr int k_entries_per_group = 8;

// Passes 14 (row 0), 9 (row 1) and 5 (row 2).
constexpr vmk::u32 k_group_passes = (1u << 14) | (1u << 9) | (1u << 5);

void make_groups(std::vector<sphere_owner*>& owners) {
    action::heap_scope heap(k_heap_2d);
    for (int i = 0; i < k_group_owners; ++i) {
        auto* owner = new sphere_owner(20 + i);
        auto* group = new CDrawGroup(owner);
        for (int e = 0; e < k_entries_per_group; ++e) {
            new CDrawEntry(owner, group, k_group_passes, action::k_draw_persistent);
        }
        owners.push_back(owner);
    }
}

void BM_GroupVisible(benchmark::State& state) {
    engine_up up;
    std::vector<sphere_owner*> owners;
    make_groups(owners);
    for (auto _ : state) {
        action::draw_groups_reset_visible();
        action::draw_groups_update_visible();
    }
    state.SetItemsProcessed(state.iterations() * k_group_owners * k_entries_per_group);
}
BENCHMARK(BM_GroupVisible);

void BM_GroupVisible_Baseline(benchmark::State& state) {
    engine_up up;
    std::vector<sphere_owner*> owners;
    make_groups(owners);
    CActionManager* m = up.manager;
    for (auto _ : state) {
        action::draw_groups_reset_visible();
        vmk::owner_guard group_lock(m->m_draw_group_lock);
        vmk::owner_guard entry_lock(m->m_draw_entry_lock);
        for (vmk::s32 row = 0; row < action::k_camera_rows; ++row) {
            const vmk::u32 mask = action::GetPassViewMask(row);
            action::LoadCameraRow(row);
            for (CDrawEntry* e = m->m_all_draw_entries.first(); e != nullptr;
                 e = e->m_all_link.next_owner) {
                if (e->m_group == nullptr || (e->m_pass_mask & mask) == 0) {
                    continue;
                }
                float scratch[8] = {};
                const bool visible = e->m_owner->GetDrawGroupValue(scratch) != 0;
                e->m_depth[row] = scratch[0];
                e->m_visible_passes =
                    visible ? (e->m_visible_passes | mask) : (e->m_visible_passes & ~mask);
                if (visible) {
                    e->m_owner->m_state.fetch_and(~CActionBase::k_state_draw_groups,
                                                  std::memory_order_relaxed);
                }
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * k_group_owners * k_entries_per_group);
}
BENCHMARK(BM_GroupVisible_Baseline);

}  // namespace
