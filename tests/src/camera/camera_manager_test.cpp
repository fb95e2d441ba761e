#include "src/camera/camera_manager.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/gs/gs_matrix.h"
#include "platform/debug_output/debug_output.h"
#include "src/action/action_type_table.h"
#include "src/camera/camera_char_base.h"
#include "src/camera/camera_service.h"
#include "src/file/camera_services.h"
#include "src/file/file_camera.h"
#include "src/sequence/sequence_service.h"
#include "tests/src/action/manager_fixture.h"

namespace {

using vmk::s32;
using vmk::u32;
using vmk::vec4;

std::vector<std::string> g_calls;

void note(const CCameraBase* c, const char* what) {
    g_calls.push_back(std::to_string(c->id) + ":" + what);
}

// A camera that notes what the manager calls on it.
class probe_cam : public CCameraBase {
public:
    explicit probe_cam(s32 k = 1) { kind = k; }
    bool ShowsPlayer() override { return shows_player; }
    bool shows_player = true;
    ~probe_cam() override { note(this, "gone"); }
    void Update() override { note(this, "update"); }
    void OnActivate(float) override { note(this, "activate"); }
    void OnDeactivate() override { note(this, "deactivate"); }
    void BlendIn() override {
        note(this, "blend");
        CCameraBase::BlendIn();
    }
    void CutIn() override { note(this, "cut"); }
};

// The smallest main camera: a character camera of kind 4 keeping the main
// camera's state.
class main_cam : public CCameraCharBase, public camera::CMainCameraState {
public:
    explicit main_cam(s32 k = camera::k_kind_main) { kind = k; }
    void Update() override { note(this, "update"); }
    void ClearSettleFrames() override { settle = 0; }
    float GetCurrentHeight() override { return height; }
    void SetCurrentHeight(float h) override { height = h; }
    float GetCurrentDistance() override { return distance; }
    void SetCurrentDistance(float d) override { distance = d; }
    CCameraCharBase* GetAppliedStageCamera() override { return applied; }
    void SetAppliedStageCamera(CCameraCharBase* c) override { applied = c; }
    s32 GetLookState() override { return look_state; }

    s32 look_state = 0;
    s32 settle = 5;
    float height = 0.0f;
    float distance = 0.0f;
    CCameraCharBase* applied = nullptr;
};

// A stage camera as the camera data files make them; its group is the
// record's camera id.
class stage_cam : public CCameraCharBase, public CCameraDataKind {
public:
    explicit stage_cam(u32 k) { kind = static_cast<s32>(k); }
    void ApplyData() override {
        stage_group = static_cast<s32>(camera_id);
        stage_flags = given;
        init_height = init_h;
        init_distance = init_d;
        if (kind == CAMERA_KIND_DEFAULT) {
            CActionCameraManager::Get()->SetStageDefaultCamera(this);
        }
    }
    void SetPers(u32, float) override {}
    void SetPosition(u32, const float*) override {}
    void SetInterest(u32, const float*) override {}
};

class stage_services : public CCameraServices {
public:
    CCameraDataKind* CreateCameraKind(u32 kind) override {
        return new stage_cam(kind == CAMERA_KIND_OFFSTREET ? CAMERA_KIND_DEFAULT : kind);
    }
    void SetName(CCameraDataKind* c, const char* name) override {
        static_cast<stage_cam*>(c)->CEntity::SetName(name);
    }
    void AddToRegistry(CCameraDataKind*) override {}
    void StartEntity(CCameraDataKind*) override {}
    u32 RegisterCamera(CCameraDataKind* c) override {
        const s32 id = CActionCameraManager::Get()->RegisterCamera(static_cast<stage_cam*>(c));
        return id < 0 ? 0u : static_cast<u32>(id);
    }
    CCameraDataKind* FindCamera(u32 id) override {
        return dynamic_cast<stage_cam*>(
            CActionCameraManager::Get()->FindCamera(static_cast<s32>(id)));
    }
};

class sequence_attrs : public seq::service {
public:
    s32 sequence_type_attr(s32, s32 attr) override { return attr == on ? 1 : 0; }
    s32 on = -1;
};

class test_world : public camera::manager_world {
public:
    bool player_state(u32* state) override {
        *state = fighter_state;
        return has_fighter;
    }
    void start_event_effect(s32 effect, const vmk::mat4& at) override {
        effects.push_back(effect);
        effect_at = at.row[3];
    }
    u32 prop_count() override { return static_cast<u32>(props.size()); }
    CEntity* prop_at(u32 i) override { return props[i]; }
    bool prop_hideable(CEntity* p) override { return p->IsVisible() && p != excluded; }
    void hide_prop(CEntity* p) override { p->SetVisible(false); }
    void reset_prop_visible(CEntity* p) override { p->SetVisible(true); }

    std::vector<CEntity*> props;
    CEntity* excluded = nullptr;
    bool has_fighter = false;
    u32 fighter_state = 0;
    std::vector<s32> effects;
    vec4 effect_at{};
};

class CameraManagerTest : public acttest::ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        g_calls.clear();
        log_.clear();
        platform::debug_output::set_sink(
            [](const char* text, void* user) { static_cast<std::string*>(user)->append(text); },
            &log_);
        camera::install_manager(&camera::manager_provider());
        camera::set_manager_world(&world_);
        seq::install_seam(&seq_);
        camera_set_services(&services_);
        camera::install_camera_actions();
        mgr_ = static_cast<CActionCameraManager*>(manager_->CreateActionById(123, nullptr));
        ASSERT_NE(mgr_, nullptr);
        ASSERT_EQ(CActionCameraManager::Get(), mgr_);
    }
    void TearDown() override {
        mgr_->DeleteNow();
        EXPECT_EQ(CActionCameraManager::Get(), nullptr);
        action::reset_type_builder(123);
        camera_set_services(nullptr);
        seq::install_seam(nullptr);
        camera::set_manager_world(nullptr);
        camera::install_manager(nullptr);
        platform::debug_output::set_sink(nullptr, nullptr);
        // What the test allocated lives in the heaps, which go now.
        std::vector<std::string>().swap(g_calls);
        std::string().swap(log_);
        world_ = test_world{};
        ActionTest::TearDown();
    }

    template <class T = probe_cam, class... A>
    T* add(A... args) {
        T* c = new T(args...);
        EXPECT_GE(mgr_->RegisterCamera(c), 0);
        return c;
    }
    void step() { mgr_->JobExec(); }
    std::vector<s32> recent() const {
        return {mgr_->RecentIds(), mgr_->RecentIds() + mgr_->RecentCount()};
    }

    CActionCameraManager* mgr_ = nullptr;
    test_world world_;
    sequence_attrs seq_;
    stage_services services_;
    std::string log_;  // the debug output while the test runs
};

TEST_F(CameraManagerTest, StartsOnItsStaticCamera) {
    CCameraBase* s = mgr_->GetCurrentCamera();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, camera::k_kind_static);
    EXPECT_EQ(mgr_->GetStaticCameraId(), 0);
    EXPECT_EQ(mgr_->GetCurrentCameraId(), 0);
    EXPECT_EQ(mgr_->SwitchHistory()[0], 0);
    EXPECT_EQ(mgr_->SwitchHistory()[1], -1);
    EXPECT_EQ(mgr_->GetPreviousCameraId(), -1);
    // The static camera is never deleted.
    mgr_->RequestDeleteCamera(0, 0, 0);
    EXPECT_EQ(mgr_->DeletionQueueCount(), 0);
    mgr_->DeleteCamera(0, 0);
    EXPECT_EQ(mgr_->FindCamera(0), s);
    // The lens the action manager's repeat pass asks for.
    s32 fov = 0;
    float near_plane = 0.0f;
    float far_plane = 0.0f;
    ASSERT_TRUE(camera::cameras_provider().current_lens(&fov, &near_plane, &far_plane));
    EXPECT_EQ(fov, 9102);
    EXPECT_FLOAT_EQ(near_plane, 0.1f);
    EXPECT_FLOAT_EQ(far_plane, 1000.0f);
    // Its projection as last built, handed to the renderer row by row.
    s->projection.row[2] = {0, 0, 0.25f, -1};
    s->projection.row[3] = {0, 0, 0.125f, 0};
    float rows[16] = {};
    ASSERT_TRUE(camera::cameras_provider().current_projection(rows));
    EXPECT_EQ(std::memcmp(rows, &s->projection, sizeof rows), 0);
    EXPECT_EQ(rows[11], -1.0f);
    EXPECT_EQ(rows[14], 0.125f);
}

TEST_F(CameraManagerTest, RepeatPassProjectsWithTheKeptLensThenTheCamerasOwn) {
    vmk::cgs_render_context* previous = vmk::gs_current_context();
    vmk::cgs_render_context* context = &vmk::g_render_contexts[3];
    vmk::gs_view_of(context) = vmk::gs_view_state{};
    vmk::gs_set_current_context(context);
    probe_cam* c = add();
    c->SetFovAngle16(10012);  // 55 degrees
    c->eye = {3, 1, 0, 0};
    c->target = {3, 1, 5, 0};
    mgr_->Activate(c->id, 0);
    struct row {
        bool own;
        float focal;  // 1 / tan(fov / 2)
        float eye_x;  // -x of the view's translation row (looking along +z)
    };
    const row rows[] = {{false, 2.1445069f, 0.0f}, {true, 1.9209821f, 3.0f}};
    for (const row& r : rows) {
        camera::cameras_provider().set_repeat_projection(r.own, 9102, 0.1f, 1000.0f);
        const vmk::gs_view_state& v = vmk::gs_view_of(context);
        EXPECT_NEAR(v.projection[1].y, r.focal, 1e-4f) << r.own;
        EXPECT_NEAR(std::fabs(v.view[3].x), r.eye_x, 1e-4f) << r.own;
    }
    vmk::gs_set_current_context(previous);
}

TEST_F(CameraManagerTest, IdsSkipTheMainIdWrapAfter255AndFailWithMinusOne) {
    std::vector<s32> ids;
    std::vector<probe_cam*> cams;
    for (int i = 0; i < 254; ++i) {
        cams.push_back(new probe_cam);
        ids.push_back(mgr_->RegisterCamera(cams.back()));
    }
    EXPECT_EQ((std::vector<s32>(ids.begin(), ids.begin() + 4)), (std::vector<s32>{1, 2, 4, 5}));
    EXPECT_EQ(ids.back(), 255);
    // Every id but the main id is taken: a plain camera finds none.
    probe_cam* spare = new probe_cam;
    EXPECT_EQ(mgr_->RegisterCamera(spare), -1);
    // The main id is free for a main camera, and shared by a second one.
    main_cam* main_a = new main_cam;
    EXPECT_EQ(mgr_->RegisterCamera(main_a), 3);
    mgr_->DeleteCamera(7, 0);
    main_cam* main_b = new main_cam;
    EXPECT_EQ(mgr_->RegisterCamera(main_b), 3);
    EXPECT_EQ(mgr_->FindCamera(3), main_a);
    EXPECT_EQ(mgr_->FindMainCamera(), main_a);
    // 256 cameras: no room at all.
    EXPECT_EQ(mgr_->CameraCount(), 256u);
    EXPECT_EQ(mgr_->RegisterCamera(spare), -1);
    // After 255 the search wraps to the lowest free id.
    mgr_->DeleteCamera(2, 0);
    mgr_->DeleteCamera(5, 0);
    EXPECT_EQ(mgr_->RegisterCamera(spare), 2);
    probe_cam* next = new probe_cam;
    EXPECT_EQ(mgr_->RegisterCamera(next), 5);
}

TEST_F(CameraManagerTest, FullQueuesDropTheRequestWithOneLine) {
    probe_cam* a = add();
    CActionCameraManager* m = mgr_;
    struct row {
        const char* queue;
        s32 capacity;
        std::function<void()> request;
        std::function<s32()> count;
    };
    const row rows[] = {
        {"activation", 32, [&] { m->QueueActivate(a->id, 0, 0); },
         [&] { return m->ActivationQueueCount(); }},
        {"deletion", 256, [&] { m->RequestDeleteCamera(a->id, 0, 0); },
         [&] { return m->DeletionQueueCount(); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.queue);
        log_.clear();
        for (s32 i = 0; i < r.capacity; ++i) {
            r.request();
        }
        EXPECT_EQ(log_, "");
        r.request();
        EXPECT_EQ(r.count(), r.capacity);
        EXPECT_EQ(log_, std::string("camera manager: ") + r.queue +
                            " queue full, request for camera 1 dropped\n");
    }
    // A deletion request for an unknown camera is refused without a line.
    step();
    log_.clear();
    mgr_->RequestDeleteCamera(77, 0, 0);
    EXPECT_EQ(mgr_->DeletionQueueCount(), 0);
    EXPECT_EQ(log_, "");
}

TEST_F(CameraManagerTest, DelaysOnlyOrderTheRequestsOfAFrame) {
    for (const s32 delay : {5, INT_MAX}) {
        SCOPED_TRACE(delay);
        probe_cam* a = add();
        probe_cam* b = add();
        const s32 ia = a->id;
        const s32 ib = b->id;
        mgr_->QueueActivate(ib, 0, delay);
        mgr_->QueueActivate(ia, 0, 0);
        mgr_->RequestDeleteCamera(ib, 0, delay);
        mgr_->RequestDeleteCamera(ia, 0, 0);
        g_calls.clear();
        step();
        // Both deletions first (a before b), then the activations find
        // nothing to activate.
        EXPECT_EQ(g_calls, (std::vector<std::string>{std::to_string(ia) + ":gone",
                                                     std::to_string(ib) + ":gone"}));
        EXPECT_EQ(mgr_->DeletionQueueCount(), 0);
        EXPECT_EQ(mgr_->ActivationQueueCount(), 0);

        probe_cam* c = add();
        probe_cam* d = add();
        mgr_->QueueActivate(d->id, 0, delay);
        mgr_->QueueActivate(c->id, 1, 0);
        step();
        EXPECT_EQ(mgr_->GetCurrentCameraId(), d->id);
        EXPECT_EQ(mgr_->SwitchHistory()[1], c->id);
        mgr_->DeleteCamera(d->id, 0);
        mgr_->DeleteCamera(c->id, 0);
        EXPECT_EQ(mgr_->GetCurrentCameraId(), 0);
    }
}

TEST_F(CameraManagerTest, DeletingTheCurrentCameraReturnsToTheOneBelow) {
    probe_cam* a = add();
    probe_cam* b = add();
    probe_cam* c = add();
    const s32 ia = a->id;
    const s32 ib = b->id;
    const s32 ic = c->id;
    mgr_->Activate(ia, 1);
    mgr_->Activate(ib, 1);
    EXPECT_EQ(recent(), (std::vector<s32>{0, ia, ib}));
    g_calls.clear();
    // The deletion's mode is the mode of the return.
    mgr_->RequestDeleteCamera(ib, 0, 0);
    step();
    EXPECT_EQ(mgr_->GetCurrentCamera(), a);
    EXPECT_EQ(recent(), (std::vector<s32>{0, ia}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{
                           std::to_string(ib) + ":deactivate", std::to_string(ia) + ":activate",
                           std::to_string(ia) + ":cut", std::to_string(ib) + ":gone",
                           std::to_string(ia) + ":update"}));
    EXPECT_TRUE(mgr_->CutThisFrame());
    EXPECT_TRUE(camera::camera_cut());
    // Deleting a camera waiting for its activation cancels the activation.
    mgr_->QueueActivate(ic, 1, 0);
    mgr_->QueueActivate(ia, 1, 0);
    mgr_->RequestDeleteCamera(ic, 0, 0);
    g_calls.clear();
    step();
    EXPECT_EQ(mgr_->GetCurrentCamera(), a);
    EXPECT_EQ(mgr_->FindCamera(ic), nullptr);
    EXPECT_EQ(g_calls, (std::vector<std::string>{std::to_string(ic) + ":gone",
                                                 std::to_string(ia) + ":update"}));
    EXPECT_FALSE(mgr_->CutThisFrame());
    EXPECT_FALSE(camera::camera_cut());
    // Back to the static camera, which stays at the bottom.
    mgr_->DeleteCamera(ia, 1);
    EXPECT_EQ(mgr_->GetCurrentCameraId(), 0);
    EXPECT_EQ(recent(), (std::vector<s32>{0}));
}

TEST_F(CameraManagerTest, ActivatingTheCurrentCameraAgainOnlyResetsItsClips) {
    probe_cam* a = add();
    mgr_->Activate(a->id, 0);
    a->SetNearClip(0.5f);
    a->SetFarClip(20.0f);
    const std::vector<s32> stack = recent();
    const std::vector<vmk::s16> history(mgr_->SwitchHistory(), mgr_->SwitchHistory() + 16);
    g_calls.clear();
    mgr_->Activate(a->id, 1);
    EXPECT_EQ(g_calls, std::vector<std::string>{});
    EXPECT_FLOAT_EQ(a->near_clip, 0.1f);
    EXPECT_FLOAT_EQ(a->far_clip, 1000.0f);
    EXPECT_EQ(recent(), stack);
    EXPECT_EQ(std::vector<vmk::s16>(mgr_->SwitchHistory(), mgr_->SwitchHistory() + 16), history);
}

TEST_F(CameraManagerTest, FirstPersonCamerasKeepFlaggedCamerasUpdating) {
    vmk::cgs_render_context* previous = vmk::gs_current_context();
    vmk::cgs_render_context* context = &vmk::g_render_contexts[3];
    vmk::gs_view_of(context) = vmk::gs_view_state{};
    vmk::gs_set_current_context(context);
    probe_cam* flagged = add();
    flagged->update_flags = CCameraBase::k_update_in_first_person;
    probe_cam* plain = add();
    main_cam* eyes = add<main_cam>(camera::k_kind_first_person);
    eyes->eye = {0, 1.7f, 0, 0};
    eyes->target = {1, 1.7f, 5, 0};
    camera::service& seam = camera::cameras_provider();
    struct row {
        CCameraBase* current;
        s32 look_state;
        s32 blend_frames;
        std::vector<std::string> updated;
        bool special_view;
    };
    const auto ids = [](std::initializer_list<const CCameraBase*> cams) {
        std::vector<std::string> out;
        for (const CCameraBase* c : cams) {
            out.push_back(std::to_string(c->id) + ":update");
        }
        return out;
    };
    const row rows[] = {
        {eyes, 0, 0, ids({flagged, eyes}), true},
        {eyes, 1, 0, ids({flagged, eyes}), false},
        {eyes, 0, 3, ids({flagged, eyes}), false},
        {plain, 0, 0, ids({plain}), false},
    };
    for (const row& r : rows) {
        mgr_->Activate(r.current->id, 0);
        eyes->look_state = r.look_state;
        eyes->blend_frames = r.blend_frames;
        g_calls.clear();
        step();
        EXPECT_EQ(g_calls, r.updated) << r.current->kind << " " << r.look_state;
        EXPECT_EQ(seam.first_person_special_view(), r.special_view);
        // The renderer draws with the current camera's matrices.
        EXPECT_EQ(std::memcmp(&vmk::gs_view_of(context).view, &r.current->view, sizeof(vmk::mat4)),
                  0);
    }
    vmk::gs_set_current_context(previous);
}

TEST_F(CameraManagerTest, FocusSlowsTimeForItsFramesThenRestoresIt) {
    struct row {
        s32 long_form;
        s32 sequence_attr;
        s32 current_kind;
        bool fighter;
        u32 fighter_state;
        s32 frames;
        float scale;
        float after;
    };
    const row rows[] = {
        {1, -1, 1, false, 0, 60, 0.1f, 1.0f},
        {0, -1, 1, false, 0, 10, 0.01f, 1.0f},
        {1, 22, 1, false, 0, 20, 0.1f, 1.0f},
        {0, 22, 1, false, 0, 3, 0.01f, 1.0f},
        // Under the death camera time comes back slower.
        {0, -1, camera::k_kind_dead, false, 0, 10, 0.01f, 0.75f},
        {0, -1, camera::k_kind_dead, true, 0, 10, 0.01f, 0.75f},
        {0, -1, camera::k_kind_dead, true, 0x40000000, 10, 0.01f, 0.5f},
    };
    main_cam* main = add<main_cam>();
    main->eye = {1, 2, 3, 0};
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.long_form << " " << r.sequence_attr << " "
                                          << r.current_kind << " " << r.fighter_state);
        seq_.on = r.sequence_attr;
        world_.has_fighter = r.fighter;
        world_.fighter_state = r.fighter_state;
        world_.effects.clear();
        probe_cam* cur = add(r.current_kind);
        mgr_->Activate(cur->id, 0);
        mgr_->RequestFocus({4, 5, 6, 0}, 1, r.long_form);
        EXPECT_TRUE(mgr_->FocusHold());
        step();  // the delay
        EXPECT_EQ(mgr_->FocusFramesLeft(), 0);
        step();
        EXPECT_EQ(mgr_->FocusFramesLeft(), r.frames);
        EXPECT_FALSE(mgr_->FocusPending());
        EXPECT_EQ(mgr_->FocusEye().x, 1.0f);
        EXPECT_EQ(world_.effects, std::vector<s32>{33});
        EXPECT_EQ(world_.effect_at.z, 6.0f);
        EXPECT_EQ(world_.effect_at.w, 1.0f);
        // A request while it runs changes nothing.
        mgr_->RequestFocus({0, 0, 0, 0}, 0, 1 - r.long_form);
        EXPECT_FALSE(mgr_->FocusPending());
        for (s32 f = 1; f < r.frames; ++f) {
            step();
        }
        for (s32 g = 0; g < action::k_time_group_count; ++g) {
            EXPECT_FLOAT_EQ(manager_->m_requested_scale[g], r.scale) << g;
        }
        EXPECT_TRUE(mgr_->FocusHold());
        step();
        for (s32 g = 0; g < action::k_time_group_count; ++g) {
            EXPECT_FLOAT_EQ(manager_->m_requested_scale[g], r.after) << g;
        }
        EXPECT_FALSE(mgr_->FocusHold());
        EXPECT_FALSE(mgr_->FocusLong());
        mgr_->DeleteCamera(cur->id, 0);
    }
}

TEST_F(CameraManagerTest, LengtheningAHeldFocusMakesItLong) {
    // Nothing is held: nothing to lengthen.
    EXPECT_FALSE(mgr_->LengthenFocus());
    EXPECT_FALSE(mgr_->FocusLong());
    EXPECT_EQ(mgr_->FocusFramesLeft(), 0);

    // A short focus a few frames into its run gets a fresh 60 frames at the
    // long scale, and ends after them.
    mgr_->RequestFocus({1, 2, 3, 0}, 0, 0);
    step();
    step();
    step();
    ASSERT_EQ(mgr_->FocusFramesLeft(), 8);
    EXPECT_TRUE(mgr_->LengthenFocus());
    EXPECT_TRUE(mgr_->FocusLong());
    EXPECT_EQ(mgr_->FocusFramesLeft(), 60);
    EXPECT_FLOAT_EQ(manager_->m_requested_scale[0], 0.1f);
    for (s32 f = 0; f < 59; ++f) {
        step();
    }
    EXPECT_TRUE(mgr_->FocusHold());
    step();
    EXPECT_FALSE(mgr_->FocusHold());
    EXPECT_FLOAT_EQ(manager_->m_requested_scale[0], 1.0f);

    // A request still waiting on its delay keeps waiting and starts long.
    mgr_->RequestFocus({1, 2, 3, 0}, 2, 0);
    EXPECT_TRUE(mgr_->LengthenFocus());
    EXPECT_EQ(mgr_->FocusFramesLeft(), 0);
    EXPECT_TRUE(mgr_->FocusPending());
    step();
    step();
    step();
    EXPECT_EQ(mgr_->FocusFramesLeft(), 60);
    EXPECT_FLOAT_EQ(manager_->m_requested_scale[0], 0.1f);
}

TEST_F(CameraManagerTest, OverlayCamerasHoldStageSwitchesUntilTheyGo) {
    main_cam* main = add<main_cam>();
    CameraFileData fixed;
    fixed.kind = CAMERA_KIND_FIXED;
    fixed.camera_id = 40;
    CameraFileData other;
    other.kind = CAMERA_KIND_PAN;
    other.camera_id = 41;
    CameraFileData* records[] = {&fixed, &other};
    EXPECT_EQ(mgr_->LoadStageCameras(records, 2), 1);
    ASSERT_EQ(mgr_->StageCameraCount(), 2u);
    CCameraBase* chosen = mgr_->FindStageCameraByGroup(40);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->id, mgr_->StageCameraIds()[0]);
    EXPECT_EQ(mgr_->FindStageCameraByGroup(99), nullptr);

    struct row {
        s32 kind;
        bool holds;
    };
    const row rows[] = {{6, true},  {8, true},  {10, true}, {13, true},
                        {17, true}, {20, true}, {1, false}, {12, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        mgr_->Activate(main->id, 0);
        probe_cam* overlay = add(r.kind);
        const s32 io = overlay->id;
        mgr_->Activate(io, 0);
        mgr_->OnStageCameraEvent({7, 0, 40}, 0);
        EXPECT_EQ(static_cast<CCameraCharBase*>(chosen)->stage_event, 7);
        if (r.holds) {
            EXPECT_EQ(mgr_->ActivationQueueCount(), 0);
            EXPECT_EQ(recent().back(), io);
            EXPECT_EQ(recent()[recent().size() - 2], chosen->id);
            mgr_->RequestDeleteCamera(io, 1, 0);
            step();
        } else {
            EXPECT_EQ(mgr_->ActivationQueueCount(), 1);
            step();
            mgr_->DeleteCamera(io, 0);
        }
        EXPECT_EQ(mgr_->GetCurrentCamera(), chosen);
        static_cast<CCameraCharBase*>(chosen)->stage_event = 0;
    }
    // Skipped events and unknown groups switch nothing.
    mgr_->Activate(main->id, 0);
    mgr_->OnStageCameraEvent({1, 0, 40}, 1);
    mgr_->OnStageCameraEvent({1, 0, 99}, 0);
    EXPECT_EQ(mgr_->ActivationQueueCount(), 0);

    // Unloading deletes them and returns to the camera below.
    mgr_->Activate(chosen->id, 0);
    mgr_->UnloadStageCameras();
    EXPECT_EQ(mgr_->StageCameraCount(), 0u);
    EXPECT_EQ(mgr_->GetCurrentCamera(), main);
    EXPECT_EQ(mgr_->CameraCount(), 2u);
}

TEST_F(CameraManagerTest, StageLoadsGrowTheListAndLendTheDefaultForGood) {
    main_cam* main = add<main_cam>();
    const float preset_height = main->init_height;
    CameraFileData fixed;
    fixed.kind = CAMERA_KIND_FIXED;
    fixed.camera_id = 40;
    CameraFileData standard;
    standard.kind = CAMERA_KIND_DEFAULT;
    standard.camera_id = 41;
    standard.given = CAMERA_GIVEN_INIH | CAMERA_GIVEN_INID;
    standard.init_h = 0.9f;
    standard.init_d = 5.0f;
    CameraFileData* first[] = {&fixed, &standard};
    CameraFileData* second[] = {&fixed, nullptr, &fixed};
    struct row {
        CameraFileData* const* records;
        u32 count;
        u32 listed;
    };
    // Loads before an unload append; an empty load changes nothing.
    const row loads[] = {{first, 2, 2}, {second, 3, 4}, {second, 0, 4}};
    for (const row& r : loads) {
        SCOPED_TRACE(r.count);
        main->settle = 5;
        main->height = 0.0f;
        EXPECT_EQ(mgr_->LoadStageCameras(r.records, r.count), 1);
        ASSERT_EQ(mgr_->StageCameraCount(), r.listed);
        for (u32 i = 0; i < r.listed; ++i) {
            EXPECT_NE(mgr_->FindCamera(mgr_->StageCameraIds()[i]), nullptr) << i;
        }
        if (r.count == 0) {
            continue;
        }
        // The default's overrides, applied for good: nothing to take back.
        EXPECT_FLOAT_EQ(main->init_height, 0.9f);
        EXPECT_FLOAT_EQ(main->init_distance, 5.0f);
        EXPECT_FLOAT_EQ(main->height, 0.9f);
        EXPECT_FLOAT_EQ(main->distance, 5.0f);
        EXPECT_EQ(main->applied, nullptr);
        EXPECT_EQ(main->settle, 0);
    }
    mgr_->UnloadStageCameras();
    EXPECT_EQ(mgr_->StageCameraCount(), 0u);
    EXPECT_EQ(mgr_->StageDefaultCamera(), nullptr);
    EXPECT_EQ(mgr_->CameraCount(), 2u);
    EXPECT_FLOAT_EQ(main->init_height, preset_height);
}

TEST_F(CameraManagerTest, PropsNearAFirstPersonEyeHideUntilThePlayerShowsAgain) {
    std::vector<std::unique_ptr<CEntity>> props;
    const vec4 spots[] = {{0, 0, 0, 0},     {5, 10, -5, 0},    {-5, -10, 5, 0},
                          {5.01f, 0, 0, 0}, {0, 10.01f, 0, 0}, {0, 0, -5.01f, 0}};
    for (int i = 0; i < 20; ++i) {
        for (const vec4& p : spots) {
            props.push_back(std::make_unique<CEntity>());
            props.back()->SetPosition(p + vec4{100, 50, 100, 0});
            world_.props.push_back(props.back().get());
        }
    }
    world_.excluded = props[0].get();
    probe_cam* eyes = add();
    mgr_->Activate(eyes->id, 0);
    step();
    ASSERT_TRUE(mgr_->PlayerVisible());
    mgr_->HidePropsNear({100, 50, 100, 0});
    // Three of the six spots lie in the box; the excluded prop stays.
    EXPECT_EQ(mgr_->HiddenPropCount(), 59u);
    for (std::size_t i = 0; i < props.size(); ++i) {
        const bool hidden = i != 0 && i % 6 < 3;
        EXPECT_EQ(props[i]->IsVisible(), !hidden) << i;
    }
    props[1].reset();  // a hidden prop that goes meanwhile
    world_.props.clear();
    eyes->shows_player = false;
    step();
    EXPECT_FALSE(mgr_->PlayerVisible());
    EXPECT_EQ(mgr_->HiddenPropCount(), 59u);
    eyes->shows_player = true;
    step();
    EXPECT_TRUE(mgr_->PlayerVisible());
    EXPECT_EQ(mgr_->HiddenPropCount(), 0u);
    for (std::size_t i = 2; i < props.size(); ++i) {
        EXPECT_TRUE(props[i]->IsVisible()) << i;
    }
}

TEST_F(CameraManagerTest, BattleConnectCameraComesInAndGoesThroughTheQueues) {
    mgr_->CreateBattleConnectCamera();  // no builder: nothing
    EXPECT_EQ(mgr_->BattleConnectId(), 0);
    camera::set_battle_connect_builder(
        []() -> CCameraBase* { return new probe_cam(camera::k_kind_battle_connect); });
    probe_cam* before = add();
    mgr_->Activate(before->id, 0);
    mgr_->CreateBattleConnectCamera();
    const s32 first = mgr_->BattleConnectId();
    ASSERT_GT(first, 0);
    EXPECT_STRCASEEQ(mgr_->FindCamera(first)->name(), "CCameraBattleConnect");
    step();
    EXPECT_EQ(mgr_->GetCurrentCameraId(), first);
    // A second one replaces the first.
    mgr_->CreateBattleConnectCamera();
    const s32 second = mgr_->BattleConnectId();
    step();
    EXPECT_EQ(mgr_->FindCamera(first), nullptr);
    EXPECT_EQ(mgr_->GetCurrentCameraId(), second);
    mgr_->ReleaseBattleConnectCamera();
    EXPECT_EQ(mgr_->BattleConnectId(), 0);
    step();
    EXPECT_EQ(mgr_->GetCurrentCamera(), before);
    camera::set_battle_connect_builder(nullptr);
}

}  // namespace
