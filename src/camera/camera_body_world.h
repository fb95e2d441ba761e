// What the cameras that look through or at a character's body (the
// first-person camera, the idol street-runner camera, the aiming camera) ask
// of systems not built here: the fighter's flags, mode queries and pad, the
// character model's bones, the message manager's talk view, the input
// layer's exit button and context.
//
// The default answers as if none of those systems existed: no flag is set,
// no mode answers, no pad, no bone, no talk. A camera on the default holds
// its pose (or moves only its lens).
//
// Main thread (the camera manager's step); nothing locks.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"

class CEntity;

namespace camera {

// A fighter's pad as its listener reads it this frame: the record's held
// and pressed-this-frame buttons and its sticks (left X, left Y, right X,
// right Y), with the reader's masks (bit n: button n; bit 0 left X, bit 1
// left Y, ...). The provider fills it from `CActionManager::GetPadState`.
struct pad_view {
    vmk::u32 held = 0;
    vmk::u32 triggered = 0;
    float sticks[4] = {};
    vmk::u32 reader_buttons = 0xFFFFFFFFu;
    vmk::u32 reader_axes = 0xFFu;

    vmk::u32 Held() const { return held & reader_buttons; }
    // An axis counts only while the reader enables it.
    float Stick(vmk::s32 axis) const {
        return axis >= 0 && axis < 4 && (reader_axes & (1u << axis)) != 0 ? sticks[axis] : 0.0f;
    }
};

class body_world_link {
public:
    virtual ~body_world_link() = default;

    // ---- fighters ----
    // Whether any bit of `mask` is set in the fighter's flag word.
    virtual bool fighter_flag(CEntity* /*fighter*/, vmk::u32 /*mask*/) { return false; }
    // The answer of the fighter's current mode to query `query`.
    virtual bool mode_query(CEntity* /*fighter*/, vmk::s32 /*query*/) { return false; }
    // The pad of the fighter's own listener; false when it has none.
    virtual bool pad(CEntity* /*fighter*/, pad_view* /*out*/) { return false; }

    // ---- input layer ----
    // The button mask that leaves first person, and the current input
    // context (47 the field context).
    virtual vmk::u32 exit_button_mask() { return 0; }
    virtual vmk::s32 input_context() { return 47; }

    // ---- character models ----
    // The index of the bone `name` in the entity's model, -1 when the model
    // or the bone is missing.
    virtual vmk::s32 bone_index(CEntity* /*entity*/, const char* /*name*/) { return -1; }
    // The world position of bone `index`; false when the model has no such
    // bone.
    virtual bool bone_position(CEntity* /*entity*/, vmk::s32 /*index*/, vmk::vec4* /*out*/) {
        return false;
    }
    // The bone the model data names for the aiming camera and the model's
    // bone count (0 without a model).
    virtual vmk::s32 camera_bone(CEntity* /*entity*/) { return 0; }
    virtual vmk::s32 bone_count(CEntity* /*entity*/) { return 0; }
    // The model's root matrix (side, up, forward, position rows); false
    // without a model.
    virtual bool root_matrix(CEntity* /*entity*/, vmk::mat4* /*out*/) { return false; }

    // ---- message manager ----
    // True when the message manager exists, its talk view is on and it names
    // a partner; *partner is the partner's object id.
    virtual bool talk_partner(vmk::u32* /*partner*/) { return false; }
    // The message manager's aim-settled word.
    virtual void set_aim_settled(vmk::s32 /*value*/) {}
};

inline constinit vmk::service_slot<body_world_link> g_body_world{
    "fighters, models and talks, as the body cameras see them"};
inline body_world_link& body_world() { return g_body_world.get(); }
inline body_world_link* install_body_world(body_world_link* w) { return g_body_world.install(w); }

}  // namespace camera
