// Cameras under test: a render context made current, a stand-in camera
// manager (current and previous camera, lookup by id, the main camera) and
// the smallest cameras: a plain one and a kind-4 main camera.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "engine/gs/gs_matrix.h"
#include "src/camera/camera_char_base.h"

namespace camera_test {

using vmk::mat4;
using vmk::s32;
using vmk::vec4;

struct plain_camera final : CCameraBase {
    void Update() override {}
};

struct main_camera final : CCameraCharBase, camera::CMainCameraState {
    main_camera() { kind = 4; }
    void ClearSettleFrames() override { settle_frames = 0; }
    float GetCurrentHeight() override { return height; }
    void SetCurrentHeight(float h) override { height = h; }
    float GetCurrentDistance() override { return distance; }
    void SetCurrentDistance(float d) override { distance = d; }
    CCameraCharBase* GetAppliedStageCamera() override { return applied; }
    void SetAppliedStageCamera(CCameraCharBase* c) override { applied = c; }
    s32 GetLookState() override { return look_state; }

    s32 settle_frames = 30;
    float height = 0.0f;
    float distance = 0.0f;
    CCameraCharBase* applied = nullptr;
    s32 look_state = 1;
};

struct fake_manager final : camera::manager_link {
    CCameraBase* current_camera() override { return current; }
    s32 current_camera_id() override { return current != nullptr ? current->id : -1; }
    s32 previous_camera_id() override { return previous; }
    CCameraBase* find_camera(s32 id) override {
        const auto it = cameras.find(id);
        return it != cameras.end() ? it->second : nullptr;
    }
    CCameraBase* find_main_camera() override { return main; }
    void clear_cut_pending() override { ++cut_cleared; }

    // Registers `c` under `id`.
    void add(CCameraBase* c, s32 id) {
        c->AssignId(id);
        cameras[id] = c;
    }

    CCameraBase* current = nullptr;
    CCameraBase* main = nullptr;
    s32 previous = -1;
    int cut_cleared = 0;
    std::map<s32, CCameraBase*> cameras;
};

class camera_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        previous_context_ = vmk::gs_current_context();
        context = &vmk::g_render_contexts[3];
        vmk::gs_view_of(context) = vmk::gs_view_state{};
        vmk::gs_set_current_context(context);
        previous_manager_ = camera::install_manager(&manager);
    }
    void TearDown() override {
        camera::install_manager(previous_manager_);
        vmk::gs_set_current_context(previous_context_);
    }
    const vmk::gs_view_state& state() const { return vmk::gs_view_of(context); }

    vmk::cgs_render_context* context = nullptr;
    fake_manager manager;

private:
    vmk::cgs_render_context* previous_context_ = nullptr;
    camera::manager_link* previous_manager_ = nullptr;
};

inline void expect_vec_near(const vec4& a, const vec4& b, float eps, const char* what) {
    for (vmk::u32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(a[i], b[i], eps) << what << " lane " << i;
    }
}

}  // namespace camera_test
