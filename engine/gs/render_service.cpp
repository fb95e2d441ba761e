#include "engine/gs/render_service.h"

#include "engine/gs/render_core.h"

namespace vmk {

result gs_render_service::start_threads(const gs_start_record& record) {
    gs_core_options options;
    options.width = record.width != 0 ? record.width : 1280;
    options.height = record.height != 0 ? record.height : 720;
    options.render_mode = record.render_mode;
    return gs_core_start(options);
}

void gs_render_service::wait_render(bool pump_messages) { gs_core_wait_render(pump_messages); }
void gs_render_service::sync_render() { gs_core_sync(); }
void gs_render_service::terminate_packets() { gs_core_terminate(); }
void gs_render_service::frame_submit(s32 /*frame_end_flag*/) { gs_core_frame_submit(); }
void gs_render_service::stop_threads() { gs_core_stop(); }
void gs_render_service::fork_deferred() { gs_fork_deferred(); }
void gs_render_service::join_deferred() { gs_join_deferred(); }
void gs_render_service::flush() { gs_flush(false); }

gs_core_figures gs_core_read_figures() {
    const cgs_render_system& rs = *g_render_system;
    gs_core_figures f;
    f.frames = rs.frames_submitted;
    f.packets_mean = rs.frames_submitted != 0 ? static_cast<double>(rs.packets_total) /
                                                    static_cast<double>(rs.frames_submitted)
                                              : 0.0;
    f.packets_worst = rs.packets_worst;
    f.packet_high_water = rs.packet_high_water;
    f.scratch_high_water = rs.scratch_high_water;
    return f;
}

}  // namespace vmk
