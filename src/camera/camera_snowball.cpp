#include "src/camera/camera_snowball.h"

void CCameraSnowBall::UpdateView() {
    const vmk::vec4 kept_eye = eye;
    const vmk::vec4 kept_target = target;
    AdjustView();
    BuildView(camera::display_aspect());
    eye = kept_eye;
    target = kept_target;
}
