// What the camera data files ask of the action framework: the data-driven
// camera kinds and the calls that create, name, register and find a camera.
// The real camera classes and camera manager live in the action framework; the
// game installs an implementation at start-up, tests install fakes. Without
// one no camera is created.
#pragma once

#include "engine/core/types.h"

// Camera kinds of the camera data files.
enum CameraKind : vmk::u32 {
    CAMERA_KIND_ALLEY = 24,
    CAMERA_KIND_PAN = 25,
    CAMERA_KIND_FIXED = 26,
    CAMERA_KIND_RAIL = 27,
    CAMERA_KIND_PATH = 28,
    CAMERA_KIND_CHASE = 29,
    CAMERA_KIND_BOTH = 30,
    CAMERA_KIND_STRAIGHT = 31,
    CAMERA_KIND_QUAD = 32,
    CAMERA_KIND_SQUARE = 33,
    CAMERA_KIND_DEFAULT = 34,
    CAMERA_KIND_OFFSTREET = 35,
    CAMERA_KIND_NONE = 36,
};

// The shared base of the data-driven camera kinds (CCameraAlley, CCameraPan,
// CCameraFixed, CCameraRail, CCameraPath, CCameraChase, CCameraBoth,
// CCameraStraight, CCameraQuad, CCameraSquare, CCameraDefault,
// CCameraOffStreet): the data fields a camera data file writes, and the
// operations it calls.
class CCameraDataKind {
public:
    virtual ~CCameraDataKind() = default;

    // Called last, after the data fields are set.
    virtual void ApplyData() = 0;
    // Perspective of sub-camera `index`.
    virtual void SetPers(vmk::u32 index, float pers) = 0;
    // Position / interest of sub-camera `index` (four floats).
    virtual void SetPosition(vmk::u32 index, const float* xyzw) = 0;
    virtual void SetInterest(vmk::u32 index, const float* xyzw) = 0;

    vmk::u32 sub_camera_count = 0;
    vmk::u32 camera_id = 0;
    float min_h = 0.0f;
    float max_h = 0.0f;
    float init_h = 0.0f;
    float init_d = 0.0f;
    float min_t = 0.0f;
    float max_t = 0.0f;
    float offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float follow = 0.0f;
    float init_deg = 0.0f;
    vmk::u32 range_in = 0;
    vmk::s32 chain = 1;
    vmk::s32 interp_mode = 4;
    float interp_value = 0.0f;
    float interp_speed = 0.0f;
    vmk::u32 given = 0;
};

// The action framework's side of camera creation.
class CCameraServices {
public:
    virtual ~CCameraServices() = default;

    // Allocates and constructs the camera class of `kind` (24-35) through the
    // entity allocation path; null when it cannot.
    virtual CCameraDataKind* CreateCameraKind(vmk::u32 kind) = 0;
    // CEntity::SetName: interns the name and stores it in the entity.
    virtual void SetName(CCameraDataKind* camera, const char* name) = 0;
    // CEntityRegistry::Add: appends the entity to the live list (which owns it).
    virtual void AddToRegistry(CCameraDataKind* camera) = 0;
    // The entity's slot 1, called once it is in the registry.
    virtual void StartEntity(CCameraDataKind* camera) = 0;
    // CActionCameraManager::RegisterCamera: the camera's id, 0 when it could
    // not be registered.
    virtual vmk::u32 RegisterCamera(CCameraDataKind* camera) = 0;
    // CActionCameraManager::FindCamera: the registered camera with that id.
    virtual CCameraDataKind* FindCamera(vmk::u32 id) = 0;
};

// The installed camera services, or null. Installing returns the previous one.
CCameraServices* camera_services();
CCameraServices* camera_set_services(CCameraServices* services);
