// The idol street-runner camera: scripted shots of the player character for
// the idol story. A shot is started with a record (kind, eye, target, lens)
// and then tracks its point every frame:
//
//   0 fixed      eye, target and lens from the record; nothing per frame
//   1 centre     the target follows the "center_n" bone
//   2 face bone  the target follows the "face" bone
//   3 root       the target follows the character's root point
//   4, 6 face    the target is the "face" bone, the eye one unit in front
//                of the character, the lens 45 degrees at the start
//
// Any other kind (and a null record) starts the face shot. A bone the model
// lacks is replaced by the character's focus position. Without a player
// fighter the per-frame step holds the pose. Nothing runs while the action
// manager's game state is 14.
//
// Bones are asked of `camera::body_world()`. Main thread; nothing locks.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/camera/camera_base.h"

namespace camera {

inline constexpr vmk::s32 k_shot_fixed = 0;
inline constexpr vmk::s32 k_shot_centre_bone = 1;
inline constexpr vmk::s32 k_shot_face_bone = 2;
inline constexpr vmk::s32 k_shot_root = 3;
inline constexpr vmk::s32 k_shot_face = 4;
inline constexpr vmk::s32 k_shot_face_default = 6;
inline constexpr vmk::s32 k_shot_table_size = 5;
inline constexpr float k_face_shot_fov = 0.7853982f;  // 45 degrees

// What the idol-story action hands a shot.
struct idol_shot {
    vmk::s32 kind = k_shot_fixed;
    vmk::vec4 eye{};
    vmk::vec4 target{};
    vmk::s32 fov = 0;  // 16-bit angle
};

}  // namespace camera

class CCameraIdolStreetRunner : public CCameraBase {
public:
    using shot_setup = void (*)(CCameraIdolStreetRunner&, const camera::idol_shot&);
    using shot_update = void (*)(CCameraIdolStreetRunner&);

    CCameraIdolStreetRunner();

    void Update() override;
    // Hands this camera's own view and projection to the renderer.
    void DebugDraw() override;
    // Starts a shot; null (or a kind outside 0-4) starts the face shot.
    void StartShot(const camera::idol_shot* shot);

    shot_setup setups[camera::k_shot_table_size] = {};
    shot_update updates[camera::k_shot_table_size] = {};
    vmk::s32 shot_kind = camera::k_shot_face_default;
    vmk::s32 bone_index = -1;

private:
    static void SetupFixed(CCameraIdolStreetRunner& c, const camera::idol_shot& s);
    static void SetupCentreBone(CCameraIdolStreetRunner& c, const camera::idol_shot& s);
    static void SetupFaceBone(CCameraIdolStreetRunner& c, const camera::idol_shot& s);
    static void SetupRoot(CCameraIdolStreetRunner& c, const camera::idol_shot& s);
    static void SetupFace(CCameraIdolStreetRunner& c, const camera::idol_shot& s);
    static void UpdateFixed(CCameraIdolStreetRunner& c);
    static void UpdateBone(CCameraIdolStreetRunner& c);
    static void UpdateRoot(CCameraIdolStreetRunner& c);
    static void UpdateFace(CCameraIdolStreetRunner& c);

    void SetupBone(const char* bone, const camera::idol_shot& s);
    // The tracked bone's position, or the player's focus position when the
    // bone is missing; false without a player fighter.
    bool BonePoint(vmk::vec4* out);
    void FaceShot(bool set_lens);
};
