// Installation of the stage, special and death cameras with the systems that
// build them: the camera services of the camera data files, the camera
// manager's battle-connect builder and the action factory's type 125.
#include <new>

#include "src/action/action_builder.h"
#include "src/camera/camera_dead.h"
#include "src/camera/camera_first_person.h"
#include "src/camera/camera_free.h"
#include "src/camera/camera_free_action.h"
#include "src/camera/camera_manager.h"
#include "src/camera/camera_special.h"
#include "src/camera/camera_stage.h"
#include "src/entity/entity_registry.h"
#include "src/memory/alloc.h"

using vmk::s32;
using vmk::u32;

namespace camera {

namespace {

// The camera services over the stage camera classes and the live manager.
class stage_services final : public CCameraServices {
public:
    CCameraDataKind* CreateCameraKind(u32 kind) override {
        CCameraCharBase* camera = create_stage_camera(kind);
        return camera != nullptr ? static_cast<CCameraStageBase*>(camera) : nullptr;
    }
    void SetName(CCameraDataKind* camera, const char* name) override {
        as_stage(camera)->SetName(name);
    }
    void AddToRegistry(CCameraDataKind* camera) override {
        if (CEntityRegistry* r = entity::registry()) {
            r->Add(as_stage(camera));
        }
    }
    void StartEntity(CCameraDataKind* camera) override { as_stage(camera)->InitRender(); }
    u32 RegisterCamera(CCameraDataKind* camera) override {
        CCameraStageBase* stage = as_stage(camera);
        CActionCameraManager* manager = CActionCameraManager::Get();
        const s32 id = manager != nullptr ? manager->RegisterCamera(stage) : k_no_camera;
        if (id >= 0) {
            return static_cast<u32>(id);
        }
        // Nobody owns a camera the manager refused: it leaves the registry
        // and goes, so that a full manager does not leak stage cameras.
        if (CEntityRegistry* r = entity::registry()) {
            r->Remove(stage);
        }
        stage->ReleaseRender();
        delete stage;
        return 0;
    }
    CCameraDataKind* FindCamera(u32 id) override {
        CActionCameraManager* manager = CActionCameraManager::Get();
        if (manager == nullptr || id > 255) {
            return nullptr;
        }
        return dynamic_cast<CCameraDataKind*>(manager->FindCamera(static_cast<s32>(id)));
    }

private:
    static CCameraStageBase* as_stage(CCameraDataKind* camera) {
        return static_cast<CCameraStageBase*>(camera);
    }
};

stage_services g_services;

CCameraBase* build_battle_connect() {
    mem_push_heap(k_heap_instance, 0, 0);
    CObjectBase::BeginConstruct();
    CCameraBase* camera = new (std::nothrow) CCameraBattleConnect;
    mem_pop_heap();
    return camera;
}

CCameraBase* build_first_person(s32* id) { return CCameraFirstPerson::Create(id); }

}  // namespace

CCameraServices* install_stage_camera_services(bool on) {
    return camera_set_services(on ? &g_services : nullptr);
}

void install_special_camera_builders() { set_battle_connect_builder(&build_battle_connect); }

void install_dead_camera_action() {
    action::set_type_builder(k_dead_action_type, &action::build_action<CActionDeadCamera>);
}

void install_stage_and_special_cameras() {
    install_stage_camera_services(true);
    install_special_camera_builders();
    install_dead_camera_action();
    install_free_camera_action();
    set_first_person_builder(&build_first_person);
}

}  // namespace camera
