// The free-camera action (type 2, priority 6, heap 2): made by adventure
// sequences when they start and deleted when they end. It owns the free
// camera (which takes the main camera id 3, a second one too), a pad
// listener on pad 0 in row 7 and the camera icon screen "CUICameraIcon",
// shown while the player works the camera controls and the current camera
// does not take them.
//
// States: 0 idle (the icon logic runs), 1 held by a sequence, 2 held for one
// frame (back to 0 at the next after-camera pass), 3 held with the physics
// props flagged.
//
// Main thread; nothing locks.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/action/action_base.h"

class CCameraFree;
class CSixaxisListenerBase;

namespace camera {

inline constexpr vmk::s32 k_free_action_type = 2;
inline constexpr vmk::s32 k_type_props_manager = 254;
inline constexpr vmk::s32 k_type_free_camera_child = 177;
inline constexpr vmk::s32 k_icon_hide = 2;
inline constexpr vmk::s32 k_icon_show = 0;
inline constexpr vmk::s32 k_icon_loop = 1;

// Sets the factory's builder of type 2.
void install_free_camera_action();

// Whether the camera icon hides this frame (the icon logic's decision): any
// of the busy conditions, or else the camera controls not worked while the
// current camera leaves them unanswered.
struct icon_inputs {
    bool busy = false;             // a sequence, message, talk, caption, minigame, movie or crane
    bool current_is_main = false;  // the current camera is of kind 4
    bool takes_input = false;      // its OnCameraInput answers non-zero
    vmk::u32 pressed = 0;          // pad buttons held
    float right_x = 0.0f;          // right stick, 0 where the pad marks no axis
    float right_y = 0.0f;
};
bool icon_hidden(const icon_inputs& in);

}  // namespace camera

class CActionFreeCamera final : public CActionBase {
public:
    static constexpr vmk::s32 k_state_idle = 0;
    static constexpr vmk::s32 k_state_held = 1;
    static constexpr vmk::s32 k_state_held_one_frame = 2;
    static constexpr vmk::s32 k_state_props = 3;

    CActionFreeCamera(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                      vmk::s32 parent_type);
    ~CActionFreeCamera() override;

    void ExecAfterCamera() override;

    void SetState(vmk::s32 new_state);
    bool IsIdle() const { return state != k_state_held && state != k_state_held_one_frame; }
    vmk::vec4 GetViewOffset() const { return {}; }
    void OnSequenceEnd() {}
    void PlaceAtPlayer(bool keep_target, bool skip);
    void ReturnToFree(bool at_player);
    void SetCurrentTarget(const vmk::vec4& position);

    // The free camera, null when it could not be made or is gone.
    CCameraFree* Camera() const;

    CSixaxisListenerBase* listener = nullptr;
    void* icon_screen = nullptr;
    vmk::s32 state = k_state_idle;
    vmk::s32 free_camera_id = -1;

private:
    CCameraFree* camera_ = nullptr;
};
