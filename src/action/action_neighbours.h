// What the action manager's frame-level operations (frame begin, game states,
// the draw phase, the input poll, the frame end) ask of the subsystems built
// after it: the display manager and the graphics settings, the graphics
// system and the render targets, and the game-side services and actions whose
// inner data the manager reads.
//
// Each neighbour installs its own service when it comes up; until then the
// null service stands in. The null display service keeps the flags the frame
// end and the draw phase write (frame flag, dynamic resolution, switched), so
// their rules hold without a display; everything else does nothing and answers
// "absent".
//
// Operations that concern one action class take the live action (the manager
// has already checked that an action of that type id is live).
//
// Install on the main thread while no frame runs.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/core/service_slot.h"

class CActionBase;

namespace action {

// ---- display manager and graphics settings ----------------------------------------

class display_service {
public:
    virtual ~display_service() = default;

    // Graphics settings, applied values: fps_mode (0 = 30 frames a second) and
    // dynamic_rs (1 = dynamic resolution allowed).
    virtual vmk::s32 fps_mode() { return 1; }
    virtual vmk::s32 dynamic_rs() { return 0; }
    // Re-applies the resolution and the render scale (after a resolution switch).
    virtual void apply_resolution_and_scale() {}

    // Display manager: the half-rate flag (set by the frame pacing).
    virtual bool half_rate() { return false; }
    // The frame flag (owned by the frame end).
    virtual bool frame_flag() { return frame_flag_.load(std::memory_order_relaxed); }
    virtual void set_frame_flag(bool on) { frame_flag_.exchange(on, std::memory_order_relaxed); }
    // The dynamic-resolution flag.
    virtual bool dynamic_resolution() { return dynamic_.load(std::memory_order_relaxed); }
    virtual void set_dynamic_resolution(bool on) { dynamic_.store(on, std::memory_order_relaxed); }
    // Its change flag and reset flag (set by the frame end's decision).
    virtual void set_dynamic_change() {}
    virtual void set_dynamic_reset() {}
    // The display-change word (non-zero after a display change).
    virtual vmk::u32 display_change() { return 0; }
    // The focus flag.
    virtual bool has_focus() { return true; }
    // Performance-counter stamp of the frame start, and the last frame's length.
    virtual vmk::u64 frame_start() { return 0; }
    virtual void set_last_frame_time(float /*seconds*/) {}
    // A pending resolution switch: answers it and clears the request.
    virtual bool take_resolution_switch() { return false; }
    // The switched flag and the presented word.
    virtual bool switched() { return switched_.load(std::memory_order_relaxed); }
    virtual void set_switched() { switched_.store(true, std::memory_order_relaxed); }
    virtual void set_presented(vmk::u32 /*value*/) {}

private:
    std::atomic<bool> frame_flag_{false};
    std::atomic<bool> dynamic_{false};
    std::atomic<bool> switched_{false};
};

// ---- graphics system, render targets and scene rendering ---------------------------

// One vertex of the repeat pass's band: screen position and texture coordinate.
struct fade_vertex {
    float x = 0.0f;
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

class render_service {
public:
    virtual ~render_service() = default;

    // Graphics system.
    // The main render context's view and projection become the engine's
    // default matrix.
    virtual void reset_view_projection() {}
    // Game frames per presentation in 60 Hz refreshes (the graphics system
    // keeps it within 1 to 10).
    virtual void set_present_interval(vmk::s32 /*refreshes*/) {}
    // The thread's matrix stack to identity, the 2D sprite batch emptied, a
    // depth state selected.
    virtual void reset_matrix_stack() {}
    virtual void sprite_batch_reset() {}
    virtual void set_depth_state(vmk::u32 /*index*/) {}
    // A deferred recording row around one pass, and the flush of the thread's
    // packets after each pass.
    virtual void fork_deferred() {}
    virtual void join_deferred() {}
    virtual void flush() {}
    // Whole-target viewport and scissor; render targets unbound.
    virtual void set_viewport_full() {}
    virtual void set_scissor_full() {}
    virtual void unbind_render_targets() {}
    // The view of the calling thread's render context from eye, target and up.
    virtual void set_look_at(const float* /*eye*/, const float* /*target*/, const float* /*up*/) {}
    // The frame's presentation value (normal or alternative) and pair (0 first,
    // 1 second).
    virtual void set_present_value(bool /*normal*/) {}
    virtual void set_presentation_pair(vmk::s32 /*pair*/) {}
    // Adds the frame's shader time (seconds).
    virtual void add_shader_time(float /*seconds*/) {}
    // Debug text (shown only while the debug text is on).
    virtual void debug_print(vmk::s32 /*x*/, vmk::s32 /*y*/, vmk::s32 /*size*/,
                             const char* /*text*/) {}
    // The per-frame counter of the graphics system.
    virtual void clear_frame_counter() {}
    // Resolution switch: the device's switch value, the four graphics-layer
    // resets (work target, ambient occlusion, edge buffers, cbt buffers) and
    // the four render-side set-ups for target set 1 or 2.
    virtual void set_device_switch(bool /*on*/) {}
    virtual void reset_layer_targets() {}
    virtual void setup_render_side(vmk::s32 /*set*/) {}

    // Render-target manager.
    virtual bool has_render_targets() { return false; }
    virtual void copy_target(vmk::s32 /*from*/, vmk::s32 /*to*/) {}
    // Presents the still picture (target 138 on screen).
    virtual void present_still() {}
    // Selects the live output; `first_pass` when the repeat count is 0.
    virtual void select_live_output(bool /*first_pass*/) {}
    // Selects target `n` as the frame's target.
    virtual void select_frame_target(vmk::s32 /*n*/) {}
    virtual void end_target_frame() {}
    virtual void clear_target(vmk::s32 /*n*/) {}
    // Binds target `n` (remembering the bound one) and binds the remembered one
    // again; binds target `n` as texture `slot`; the bound target's size.
    virtual void bind_target(vmk::s32 /*n*/) {}
    virtual void rebind_previous_target() {}
    virtual void bind_texture(vmk::s32 /*n*/, vmk::s32 /*slot*/) {}
    virtual float bound_width() { return 0.0f; }
    virtual float bound_height() { return 0.0f; }
    // Releases the resizable targets; installs target set 1 or 2 and records
    // its viewport size.
    virtual void release_resizable_targets() {}
    virtual void install_target_set(vmk::s32 /*set*/) {}
    // One opaque textured quad (the band of the repeat fade).
    virtual void draw_quad(const fade_vertex* /*vertices*/) {}
    // The blurred still picture: `from` copied to `to` at half size; one blur
    // pass of the 11-tap weights (w0 ... w5, normalised) from `from` to `to`;
    // `from` drawn back at full size; the screen viewport restored.
    virtual void still_downsample(vmk::s32 /*from*/, vmk::s32 /*to*/) {}
    virtual void still_blur(vmk::s32 /*from*/, vmk::s32 /*to*/, bool /*horizontal*/,
                            const float* /*weights*/) {}
    virtual void still_upsample(vmk::s32 /*from*/) {}
    virtual void restore_screen_viewport() {}

    // Scene rendering.
    virtual void refresh_scene_filter() {}
    virtual void final_overlay() {}
    virtual bool use_deferred_row() { return false; }
    virtual void draw_group_advance_frame() {}
    // Hands the render context's current view and projection to the draw
    // groups; the draw groups' update of a pass.
    virtual void draw_group_set_view() {}
    virtual void draw_group_update() {}
    // The graphics layer's current scene id.
    virtual vmk::u32 scene_id() { return 0; }
    // The screen-filter manager's preparation before the draw phase (when it
    // exists).
    virtual void screen_filter_prepare() {}
    // At the start of every pass of the frame, after the pass lists are
    // refilled: the deferred-row reset and the shadow map's per-pass reset;
    // then (not while suspended in state 14) the render-target manager's two
    // per-pass counters cleared.
    virtual void prepare_pass_rows() {}
    virtual void clear_pass_counters() {}
    // The shadow map's culling request (when a shadow map exists), before the
    // after-visible pass.
    virtual void shadow_culling_request() {}
};

// ---- game-side services and the actions the manager reads ---------------------------

inline constexpr vmk::s32 k_sequence_none = 0x7ffffffe;

class game_service {
public:
    virtual ~game_service() = default;

    // Story: whether a sequence manager exists, the running sequence's type
    // (k_sequence_none when none) and a type attribute; whether the running
    // sequence is an adventure; the title screen's game-started flag.
    virtual bool sequence_manager_exists() { return false; }
    virtual vmk::s32 sequence_type() { return k_sequence_none; }
    virtual vmk::s32 sequence_type_attr(vmk::s32 /*type*/, vmk::s32 /*attr*/) { return 0; }
    virtual bool is_adventure() { return false; }
    virtual bool title_game_started() { return false; }

    // Sound: the two pause calls, the two resume calls, and the single-pass
    // word (0 while the repeat pass is active, else 1).
    virtual void pause_sound() {}
    virtual void resume_sound() {}
    virtual void set_single_pass(vmk::u32 /*value*/) {}

    // Per-frame steps: the file manager's and the effect system's (before the
    // passes); the sprite layer, the screen fade's two steps, the sequence
    // query, the UI manager (when present), the 2D scene layer and the 2D
    // layer (the game mode's per-frame updates); the physics props' completion
    // of the motion jobs.
    virtual void file_manager_step() {}
    virtual void effect_step() {}
    virtual void sprite_layer_update() {}
    virtual void fade_first_step() {}
    virtual void sequence_query_update() {}
    virtual void ui_manager_update() {}
    virtual void fade_second_step() {}
    virtual void scene_2d_update() {}
    virtual void layer_2d_update() {}
    virtual void finish_motion_jobs() {}

    // Actions (each called with the live action of its type id):
    // 51: the frame copy's request to copy the picture on its next draw.
    virtual void request_frame_copy(CActionBase* /*frame_copy*/) {}
    // 41: tell its talk object (when it has one) that the system pause began
    // (1) or ended (0); its pending-message word.
    virtual void talk_system_pause(CActionBase* /*message*/, vmk::s32 /*began*/) {}
    virtual vmk::u32 message_pending(CActionBase* /*message*/) { return 0; }
    // 50: whether the pause is restricted; the pause kind.
    virtual bool pause_restricted(CActionBase* /*pause_manager*/) { return false; }
    virtual void set_pause_kind(CActionBase* /*pause_manager*/, vmk::s32 /*kind*/) {}
    // 109: the select-pause menu's open flag.
    virtual bool select_pause_open(CActionBase* /*select_pause*/) { return false; }
    // 353: the interruption window's notification.
    virtual void notify_interruption(CActionBase* /*window*/) {}
    // 296: the snowball game is being played.
    virtual bool snowball_playing(CActionBase* /*manager*/) { return false; }
    // 8: a stage is selected; the selected stage is ready.
    virtual bool stage_selected(CActionBase* /*stage*/) { return false; }
    virtual bool stage_ready(CActionBase* /*stage*/) { return false; }
    // 39: the common screen's scene name (null when it has none).
    virtual const char* screen_scene_name(CActionBase* /*screen*/) { return nullptr; }
    // 69: the movie screen's state (2 = playing) and movie path (null: none).
    virtual vmk::s32 movie_state(CActionBase* /*movie*/) { return 0; }
    virtual const char* movie_path(CActionBase* /*movie*/) { return nullptr; }
    // 74: the loading screen's flags while it shows (0 when it does not).
    virtual vmk::u32 loading_flags(CActionBase* /*loading*/) { return 0; }

    // Camera manager: the current camera's field of view (16-bit angle units)
    // and near and far planes; false when there is no current camera.
    virtual bool current_camera_lens(vmk::s32* /*fov*/, float* /*near_plane*/,
                                     float* /*far_plane*/) {
        return false;
    }
    // The repeat pass's projection of the current camera: in the first pass
    // from the given lens and the default camera position, in the second
    // (`own` true) from the camera's own lens and position.
    virtual void set_repeat_projection(bool /*own*/, vmk::s32 /*fov*/, float /*near_plane*/,
                                       float /*far_plane*/) {}
};

inline constinit core::service_slot<display_service> g_display_slot;
inline constinit core::service_slot<render_service> g_render_slot;
inline constinit core::service_slot<game_service> g_game_slot;

inline display_service& display_seam() { return g_display_slot.get(); }
inline render_service& render_seam() { return g_render_slot.get(); }
inline game_service& game_seam() { return g_game_slot.get(); }

inline display_service* install_display_service(display_service* s) {
    return g_display_slot.install(s);
}
inline render_service* install_render_service(render_service* s) {
    return g_render_slot.install(s);
}
inline game_service* install_game_service(game_service* s) { return g_game_slot.install(s); }

}  // namespace action
