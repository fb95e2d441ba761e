// The camera of the snowball-fight manager: it has no per-frame step and
// ignores activation and blends (so it never clears the manager's pending
// cut); its view hook lets the manager change eye and target for the view of
// one frame only: UpdateView builds the matrices from the adjusted pose and
// then puts the stored pose back.
//
// Main thread; nothing locks.
#pragma once

#include "src/camera/camera_base.h"

class CCameraSnowBall : public CCameraBase {
public:
    CCameraSnowBall() = default;

    void OnActivate(float /*blend*/) override {}
    void BlendIn() override {}
    void OnDeactivate() override {}
    void Update() override {}
    s32 OnCameraInput() override { return 1; }
    void UpdateView() override;

    // Changes eye and target for this frame's view; nothing here.
    virtual void AdjustView() {}
};
