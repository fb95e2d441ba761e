// The render-target part of the scene renderer's seam provider: the pool's
// start-up and teardown, the resize on settings changes, the resize thread's
// stop, and target sizes and textures by number.
//
// - Start-up builds the pool for the window (the graphics system's swap
//   chain, else its screen size, raised to 800 x 600) times the render scale
//   the installed source gives (1 without one), starts "rt_resize_thread"
//   and keeps one line with the pool size for the run's summary. Teardown stops the thread and
//   destroys the pool. Both run on the main thread.
// - The frame: selecting the frame's target opens it; the first frame end
//   after that binds the back buffer and presents the output target (35)
//   on it with the player's brightness and contrast inside the picture
//   band, then the shell's display overlay over the band; a second frame
//   end only binds the back buffer. Clearing a target
//   binds the one bound before again. Binding a target remembers the one
//   before (one level) for rebind_previous_target.
// - Dynamic resolution: a target set is built ahead on "rt_resize_thread"
//   (at once when the thread does not run) and a switch installs it, as
//   render_target_resize.h says. The scene depth is bound with the current
//   camera's projection (the calling thread's when there is no camera).
// - The render scale source belongs to the shell (its graphics settings);
//   install it before start-up. Its answer is checked as render_target_resize.h
//   says.
// - The same provider answers the scene's other start-up steps and calls: the
//   shader set (shader_set.h), the culling objects and the occluder hand-over
//   (culling_state.h), the conditional-rendering index (cond_index.h) and the
//   render passes' walk (pass_walk.h).
#pragma once

#include "src/render/render_service.h"
#include "src/render/render_target_pool.h"

namespace render {

using render_scale_source = float (*)();
render_scale_source set_render_scale_source(render_scale_source source);

// The player's system option `index` for the present step (brightness 16,
// contrast 7); without a source both are 100 (neutral). Belongs to the
// shell like the scale source.
using present_option_source = vmk::s32 (*)(vmk::s32 index);
present_option_source set_present_option_source(present_option_source source);

// The display overlay the present draws over the picture band; none drawn
// without one. Belongs to the shell (its graphics settings) like the scale
// source.
display_overlay set_display_overlay(display_overlay overlay);

// The start-up line with the pool size ("" before the first start-up).
const char* render_target_report();

// The provider (one instance for the program's life).
service& render_targets_provider();

}  // namespace render
