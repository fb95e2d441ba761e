// The three serial action passes over 400 trivial actions, against a plain
// loop over a vector that makes the same virtual call inside the same heap
// selection per action. Items are calls (400 x 3 per iteration).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/system.h"
#include "src/action/action_base.h"
#include "src/action/action_manager.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace {

constexpr int k_actions = 400;
constexpr int k_passes = 3;

class trivial : public CActionBase {
public:
    trivial(vmk::s32 type, vmk::s32 priority)
        : CActionBase(type, priority, k_heap_2d, action::k_parent_none) {}
    void ExecAfterCamera() override { ++count; }
    void ExecAfterCollision() override { ++count; }
    void ExecAfterVisible() override { ++count; }
    vmk::u64 count = 0;
};

struct engine_up {
    engine_up() {
        vmk::system_init(nullptr);
        mem_startup();
    }
    ~engine_up() {
        mem_teardown();
        vmk::system_shutdown();
    }
};

void BM_ActionPasses(benchmark::State& state) {
    engine_up up;
    mem_push_heap(k_heap_instance, 0, 0);
    auto* manager = new CActionManager();
    mem_pop_heap();
    std::vector<trivial*> actions;
    {
        action::heap_scope heap(k_heap_2d);
        for (int i = 0; i < k_actions; ++i) {
            actions.push_back(new trivial(i, i % 32));
        }
    }
    manager->UpdateExecAfterCamera();  // first-frame operations out of the way
    for (auto _ : state) {
        manager->UpdateExecAfterCamera();
        manager->UpdateExecAfterCollision();
        manager->UpdateExecAfterVisible();
    }
    benchmark::DoNotOptimize(actions.front()->count);
    state.SetItemsProcessed(state.iterations() * k_actions * k_passes);
    manager->DeleteAll();
    delete manager;
}
BENCHMARK(BM_ActionPasses);

void BM_ActionPasses_Baseline(benchmark::State& state) {
    engine_up up;
    mem_push_heap(k_heap_instance, 0, 0);
    auto* manager = new CActionManager();  // the actions need one to exist
    mem_pop_heap();
    std::vector<trivial*> actions;
    {
        action::heap_scope heap(k_heap_2d);
        for (int i = 0; i < k_actions; ++i) {
            actions.push_back(new trivial(i, i % 32));
        }
    }
    for (auto _ : state) {
        for (trivial* a : actions) {
            mem_push_heap(a->m_heap_category, 0, 0);
            a->ExecAfterCamera();
            mem_pop_heap();
        }
        for (trivial* a : actions) {
            mem_push_heap(a->m_heap_category, 0, 0);
            a->ExecAfterCollision();
            mem_pop_heap();
        }
        for (trivial* a : actions) {
            mem_push_heap(a->m_heap_category, 0, 0);
            a->ExecAfterVisible();
            mem_pop_heap();
        }
    }
    benchmark::DoNotOptimize(actions.front()->count);
    state.SetItemsProcessed(state.iterations() * k_actions * k_passes);
    manager->DeleteAll();
    delete manager;
}
BENCHMARK(BM_ActionPasses_Baseline);

}  // namespace
