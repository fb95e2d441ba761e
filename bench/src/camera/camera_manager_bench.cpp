// The camera manager's per-frame step with 1, 32 and 255 registered cameras
// besides the manager's own static one (one of them moving and current), against
// the same camera's Update and UpdateView called directly. Both build their
// matrices on a render context of their own.
#include <benchmark/benchmark.h>

#include "engine/core/angle_table.h"
#include "engine/core/system.h"
#include "engine/gs/gs_matrix.h"
#include "src/action/action_manager.h"
#include "src/camera/camera_manager.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace {

// A camera circling the origin.
class orbit_camera final : public CCameraBase {
public:
    void Update() override {
        angle += 97;
        vmk::vec4 e{vmk::angle_sin(angle) * 8.0f, 3.0f, vmk::angle_cos(angle) * 8.0f, 0.0f};
        SetEye(e);
    }
    vmk::s32 angle = 0;
};

struct engine_up {
    engine_up() {
        vmk::system_init(nullptr);
        mem_startup();
        vmk::gs_set_current_context(&vmk::g_render_contexts[3]);
        vmk::gs_view_of(&vmk::g_render_contexts[3]) = vmk::gs_view_state{};
        camera::install_manager(&camera::manager_provider());
        mem_push_heap(k_heap_instance, 0, 0);
        actions = new CActionManager();
        mem_pop_heap();
    }
    ~engine_up() {
        actions->DeleteAll();
        delete actions;
        camera::install_manager(nullptr);
        vmk::gs_set_current_context(nullptr);
        mem_teardown();
        vmk::system_shutdown();
    }
    CActionManager* actions = nullptr;
};

void BM_CameraManagerStep(benchmark::State& state) {
    engine_up up;
    camera::install_camera_actions();
    auto* manager = static_cast<CActionCameraManager*>(up.actions->CreateActionById(123, nullptr));
    auto* current = new orbit_camera;
    manager->RegisterCamera(current);
    for (vmk::s64 i = 1; i < state.range(0); ++i) {
        manager->RegisterCamera(new orbit_camera);
    }
    manager->Activate(current->id, 0);
    for (auto _ : state) {
        manager->JobExec();
    }
    benchmark::DoNotOptimize(current->view);
    state.SetItemsProcessed(state.iterations());
}

void BM_CameraManagerStep_Baseline(benchmark::State& state) {
    engine_up up;
    orbit_camera current;
    struct one_current final : camera::manager_link {
        CCameraBase* camera = nullptr;
        CCameraBase* current_camera() override { return camera; }
    } link;
    link.camera = &current;
    camera::install_manager(&link);
    for (auto _ : state) {
        current.Update();
        current.UpdateView();
    }
    benchmark::DoNotOptimize(current.view);
    state.SetItemsProcessed(state.iterations());
    camera::install_manager(nullptr);
}

}  // namespace

BENCHMARK(BM_CameraManagerStep)->Arg(1)->Arg(32)->Arg(255);
BENCHMARK(BM_CameraManagerStep_Baseline)->Arg(1)->Arg(32)->Arg(255);
