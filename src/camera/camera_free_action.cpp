#include "src/camera/camera_free_action.h"

#include <cmath>
#include <new>

#include "src/action/action_builder.h"
#include "src/action/action_input.h"
#include "src/action/action_manager.h"
#include "src/camera/camera_free.h"
#include "src/camera/camera_manager.h"
#include "src/device/input_service.h"
#include "src/device/sixaxis_slot.h"
#include "src/entity/entity_registry.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace camera {

namespace {

constexpr u32 k_button_camera = 0x800;
constexpr u32 k_button_camera_alt = 0x10;
constexpr float k_stick_threshold = 0.3f;
constexpr s32 k_attr_icon_busy = 18;
constexpr s32 k_attr_icon_gate_a = 22;
constexpr s32 k_attr_icon_gate_b = 21;
constexpr s32 k_pad_slot = 0;
constexpr s32 k_pad_row = 7;

bool sequence_attr(s32 attr) {
    seq::service& s = seq::seam();
    return s.sequence_type_attr(s.sequence_type(), attr) != 0;
}

bool player_position(vec4* at) {
    float p[3] = {};
    if (!seq::seam().player_position(p)) {
        *at = {};
        return false;
    }
    *at = {p[0], p[1], p[2], 0.0f};
    return true;
}

}  // namespace

void install_free_camera_action() {
    action::set_type_builder(k_free_action_type, &action::build_action<CActionFreeCamera>);
}

bool icon_hidden(const icon_inputs& in) {
    if (in.busy) {
        return true;
    }
    bool works = false;
    if (in.current_is_main) {
        works = (in.pressed & k_button_camera) != 0;
    } else {
        works = (in.pressed & (k_button_camera | k_button_camera_alt)) != 0 ||
                std::fabs(in.right_x) > k_stick_threshold ||
                std::fabs(in.right_y) > k_stick_threshold;
    }
    return !(works && !in.takes_input);
}

}  // namespace camera

CActionFreeCamera::CActionFreeCamera(s32 type_id, s32 priority, s32 heap_category, s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {
    CObjectBase::BeginConstruct();
    mem_push_heap(k_heap_instance, 0, 0);
    CCameraFree* c = new (std::nothrow) CCameraFree;
    mem_pop_heap();
    CActionCameraManager* manager = CActionCameraManager::Get();
    if (c != nullptr) {
        c->SetName("CCameraFree");
        if (CEntityRegistry* r = entity::registry()) {
            r->Add(c);
        }
        c->InitRender();
        const s32 id = manager != nullptr ? manager->RegisterCamera(c) : camera::k_no_camera;
        if (id < 0) {
            // Nobody would own a camera the manager refused.
            if (CEntityRegistry* r = entity::registry()) {
                r->Remove(c);
            }
            c->ReleaseRender();
            delete c;
        } else {
            camera_ = c;
            free_camera_id = id;
            manager->QueueActivate(id, 0, 0);
        }
    }
    listener = input::seam().make_listener(camera::k_pad_slot, camera::k_pad_row);
    icon_screen = camera::free_world().icon_screen();
}

CActionFreeCamera::~CActionFreeCamera() {
    camera::free_world_link& w = camera::free_world();
    if (listener != nullptr) {
        input::seam().free_listener(listener);
        listener = nullptr;
    }
    if (CActionManager* am = CActionManager::Get()) {
        if (CActionBase* child = am->GetAction(camera::k_type_free_camera_child)) {
            child->DeleteNow();
        }
    }
    CActionCameraManager* manager = CActionCameraManager::Get();
    if (CCameraFree* c = Camera()) {
        c->ReleaseFirstPerson();
        // Deletion goes by id, and every free camera has the main id: while
        // another free camera is found first under it, a request would delete
        // that one. Ours then stays with the manager, which deletes it with
        // its other cameras.
        if (manager->FindCamera(free_camera_id) == c) {
            manager->RequestDeleteCamera(free_camera_id, 0, 0);
        }
    }
    camera_ = nullptr;
    if (manager != nullptr) {
        if (CCameraBase* current = manager->GetCurrentCamera()) {
            vec4 at;
            camera::player_position(&at);
            vec4 look = at + vec4{0.0f, 1.0f, 0.0f, 0.0f};
            current->SetEye(at);
            current->SetTarget(look);
        }
    }
    if (icon_screen != nullptr) {
        if (w.icon_ready(icon_screen)) {
            w.icon_to_end(icon_screen, camera::k_icon_hide);
        }
        w.release_icon(icon_screen);
        icon_screen = nullptr;
    }
}

CCameraFree* CActionFreeCamera::Camera() const {
    CActionCameraManager* manager = CActionCameraManager::Get();
    if (camera_ == nullptr || manager == nullptr) {
        return nullptr;
    }
    for (vmk::u64 i = 0; i < manager->CameraCount(); ++i) {
        if (manager->CameraAt(i) == camera_) {
            return camera_;
        }
    }
    return nullptr;
}

void CActionFreeCamera::SetState(s32 new_state) {
    if (new_state == k_state_idle) {
        CActionCameraManager* manager = CActionCameraManager::Get();
        CCameraFree* c = Camera();
        if (manager != nullptr && c != nullptr && manager->GetCurrentCamera() != c) {
            manager->QueueActivate(free_camera_id, 1, 0);
        }
    } else if (new_state == k_state_props) {
        camera::free_world().flag_props();
    }
    state = new_state;
}

void CActionFreeCamera::ExecAfterCamera() {
    if (state == k_state_held_one_frame) {
        state = k_state_idle;
        return;
    }
    camera::free_world_link& w = camera::free_world();
    if (state != k_state_idle || icon_screen == nullptr || !w.icon_ready(icon_screen)) {
        return;
    }
    camera::icon_inputs in;
    in.busy = camera::sequence_attr(camera::k_attr_icon_busy) || w.messages_busy() ||
              w.talk_window_busy() || w.caption_showing() || seq::seam().is_minigame() ||
              w.movie_screen() || w.claw_crane_active();
    if (!in.busy) {
        CCameraBase* current = camera::manager().current_camera();
        in.current_is_main = current != nullptr && current->kind == camera::k_kind_main;
        in.takes_input = current != nullptr && current->OnCameraInput() != 0;
        if (SixaxisPadState* pad = action::GetPadState(listener)) {
            in.pressed = pad->Pressed();
            in.right_x = pad->Stick(2);
            in.right_y = pad->Stick(3);
        }
    }
    const bool gate = !camera::sequence_attr(camera::k_attr_icon_gate_a) &&
                      !camera::sequence_attr(camera::k_attr_icon_gate_b) && !w.hunting_trap_busy();
    if (camera::icon_hidden(in)) {
        if (gate && w.icon_showing(icon_screen) &&
            w.icon_animation(icon_screen) != camera::k_icon_hide) {
            w.play_icon(icon_screen, camera::k_icon_hide);
        }
    } else if (gate && !w.icon_showing(icon_screen)) {
        w.play_icon(icon_screen, camera::k_icon_show);
        w.play_icon(icon_screen, camera::k_icon_loop);
    }
}

void CActionFreeCamera::PlaceAtPlayer(bool keep_target, bool skip) {
    CActionCameraManager* manager = CActionCameraManager::Get();
    CCameraBase* current = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
    if (skip || current == nullptr || current->kind == 7 || current->kind == 8) {
        return;
    }
    vec4 stored;
    camera::free_world().sequence_eye(&stored);
    vec4 look;
    camera::player_position(&look);
    auto* c = dynamic_cast<CCameraCharBase*>(current);
    if (c != nullptr && current->CanBlend() && !keep_target) {
        c->GetTargetPoint(&look);
    }
    current->SetEye(stored);
    current->SetTarget(look);
}

void CActionFreeCamera::ReturnToFree(bool) {
    CActionCameraManager* manager = CActionCameraManager::Get();
    camera::free_world_link& w = camera::free_world();
    if (manager == nullptr) {
        return;
    }
    if (Camera() != nullptr) {
        manager->QueueActivate(free_camera_id, 0, 0);
    }
    vec4 stored{};
    if (!w.sequence_eye(&stored)) {
        stored = {};
    }
    vec4 at;
    camera::player_position(&at);
    if (CCameraBase* current = manager->GetCurrentCamera()) {
        auto* c = dynamic_cast<CCameraCharBase*>(current);
        if (current->CanBlend() && c != nullptr) {
            vec4 e = stored == vec4{} ? at + vec4{0.0f, 1.0f, 0.0f, 0.0f} : stored;
            vec4 t;
            c->GetTargetPoint(&t);
            current->SetEye(e);
            current->SetTarget(t);
        } else {
            current->SetEye(stored);
            current->SetTarget(at);
        }
    }
    w.dispatch_stage_events();
}

void CActionFreeCamera::SetCurrentTarget(const vec4& position) {
    CActionCameraManager* manager = CActionCameraManager::Get();
    CCameraBase* current = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
    if (current != nullptr && current->CanBlend()) {
        vec4 t = position;
        current->SetTarget(t);
    }
}
