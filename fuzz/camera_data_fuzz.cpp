// libFuzzer target for camera data text driving real stage cameras.
//
// Input: the first 36 bytes (when present) are the selecting event's area:
// centre, half extents and rotation (three, three and four floats), then
// two floats of the player's position (x, z); the rest is camera data text,
// read by the camera data reader and turned into a stage camera through the
// camera services. The camera is activated with a blend and updated and
// viewed 60 times. Non-finite values are welcome: nothing may read or write
// out of bounds, and every conversion of a data float must stay defined (the
// undefined-behaviour sanitizer watches).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "src/camera/camera_stage.h"
#include "src/entity/entity.h"
#include "src/fighter/fighter_service.h"
#include "src/file/file_camera.h"

using fuzz::check;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace {

// The camera services of the fuzz run: real stage cameras, kept by the run
// instead of a camera manager.
class services final : public CCameraServices {
public:
    CCameraDataKind* CreateCameraKind(u32 kind) override {
        camera = camera::create_stage_camera(kind);
        return camera != nullptr ? dynamic_cast<CCameraDataKind*>(camera) : nullptr;
    }
    void SetName(CCameraDataKind*, const char*) override {}
    void AddToRegistry(CCameraDataKind*) override {}
    void StartEntity(CCameraDataKind*) override {}
    u32 RegisterCamera(CCameraDataKind*) override { return 7; }
    CCameraDataKind* FindCamera(u32 id) override {
        return id == 7 && camera != nullptr ? dynamic_cast<CCameraDataKind*>(camera) : nullptr;
    }

    CCameraCharBase* camera = nullptr;
};

class world final : public camera::stage_world_link {
public:
    bool event_area_of(s32, camera::event_area* out) override {
        if (!has_area) {
            return false;
        }
        *out = area;
        return true;
    }
    bool has_area = false;
    camera::event_area area;
};

class player_entity final : public CEntity {};

class fighters final : public fighter::service {
public:
    CEntity* player() override { return &entity; }
    player_entity entity;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    world w;
    fighters f;
    if (size >= 48) {
        float v[12];
        std::memcpy(v, data, sizeof v);
        w.has_area = true;
        w.area.centre = {v[0], v[1], v[2], 0.0f};
        w.area.half = {v[3], v[4], v[5], 0.0f};
        w.area.rotation = {v[6], v[7], v[8], v[9]};
        w.area.shape = 1;
        f.entity.SetPosition({v[10], 0.0f, v[11], 0.0f});
        data += sizeof v;
        size -= sizeof v;
    }
    camera::stage_world_link* previous_world = camera::install_stage_world(&w);
    fighter::service* previous_fighters = fighter::install_seam(&f);
    services s;
    CCameraServices* previous_services = camera_set_services(&s);

    CameraFileData file;
    file.ReadText(data, static_cast<u32>(size));
    const u32 id = file.CreateCamera();
    if (s.camera != nullptr) {
        check(id == 7);
        auto* stage = dynamic_cast<CCameraStageBase*>(s.camera);
        check(stage != nullptr);
        check(stage->point_count >= 0 &&
              static_cast<u32>(stage->point_count) <= stage->PointCapacity());
        s.camera->OnActivate(1.0f);
        s.camera->BlendIn();
        for (int frame = 0; frame < 60; ++frame) {
            s.camera->Update();
            s.camera->UpdateView();
            (void)s.camera->GetFovAngle16();
        }
        delete s.camera;
    }

    camera_set_services(previous_services);
    fighter::install_seam(previous_fighters);
    camera::install_stage_world(previous_world);
    return 0;
}
