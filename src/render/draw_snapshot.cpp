#include "src/render/draw_snapshot.h"

#include "engine/gs/render_core.h"
#include "src/render/render_service.h"

namespace render {

namespace {

vmk::s32 g_thread_pass[k_draw_thread_slots] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, -1, -1, -1};

vmk::u32 slot() {
    const vmk::u32 i = vmk::gs_draw_index();
    return i < k_draw_thread_slots ? i : k_draw_thread_slots - 1;
}

}  // namespace

vmk::s32 thread_pass() { return g_thread_pass[slot()]; }
void set_thread_pass(vmk::s32 pass) { g_thread_pass[slot()] = pass; }

bool DrawSnapshot::Capture() {
    if (context_ != nullptr || vmk::gs_current_context() == nullptr) {
        return false;
    }
    context_ = vmk::gs_acquire_context(0);
    pass_ = thread_pass();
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
    set_thread_pass(pass_);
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
    set_thread_pass(-1);
}

}  // namespace render
