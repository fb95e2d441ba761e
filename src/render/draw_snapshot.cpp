#include "src/render/draw_snapshot.h"

#include "engine/gs/gs_pass_state.h"
#include "engine/gs/render_core.h"
#include "src/render/render_service.h"

namespace render {

bool DrawSnapshot::Capture() {
    if (context_ != nullptr || vmk::gs_current_context() == nullptr) {
        return false;
    }
    context_ = vmk::gs_acquire_context(0);
    pass_ = vmk::gs_current_pass();
    service& s = seam();
    s.shadow_save_draw_state(&shadow_);
    s.light_capture_state(light_, sizeof light_);
    return true;
}

void DrawSnapshot::Begin() {
    if (context_ == nullptr) {
        return;
    }
    vmk::gs_bind_context(context_);
    vmk::gs_set_current_pass(pass_);
    service& s = seam();
    s.shadow_restore_draw_state(&shadow_);
    s.light_restore_state(light_, sizeof light_);
}

void DrawSnapshot::End() {
    if (context_ == nullptr) {
        return;
    }
    seam().light_apply_snapshot_fog(light_, sizeof light_);
    vmk::gs_release_context(context_);
    context_ = nullptr;
    vmk::gs_set_current_pass(-1);
}

}  // namespace render
