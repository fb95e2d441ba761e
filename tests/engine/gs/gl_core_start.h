// Starts the render core on the OpenGL backend for a test (Mesa's llvmpipe
// serves where no GPU does). True when it runs; false when no OpenGL 4.5
// core context can be made here (the test is skipped) or the start failed
// (a fatal failure). Either way the caller's SetUp returns at once on false
// and the test body does not run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "engine/tvmx/device.h"
#include "platform/gpu/gl_backend.h"
#include "tests/engine/gs/gs_fixture.h"

namespace gs_test {

inline bool gl_core_start() {
    namespace gpu = platform::gpu;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    if (!gpu::gl_available()) {
        [] { GTEST_SKIP() << "no OpenGL 4.5 core context through EGL here"; }();
        return false;
    }
    if (system_init(nullptr) < 0) {
        [] { FAIL() << "the engine's system did not start"; }();
        return false;
    }
    gpu::set_backend(gpu::backend_kind::gl);
    gs_set_draw_index(0);
    const result started = gs_core_start({});
    gpu::set_backend(gpu::backend_kind::recording);
    if (started != k_ok) {
        [] { FAIL() << "the render core did not start on OpenGL"; }();
        return false;
    }
    return true;
}

// What gl_context_start changed, for gl_context_stop to give back.
struct gl_context_state {
    vmk::gs_device_calls previous_calls;
    platform::gpu::ID3D11Device* previous_device = nullptr;
};

// After gl_core_start: the graphics context on the core's device (the
// device calls and the device layer answer it), texture releases and the
// target textures installed, and one set of drawing uploads lent to the
// render core's draw state, as bring-up lends them to the draw states it
// makes. A failure is fatal (the caller checks HasFatalFailure()).
inline void gl_context_start(gl_context_state& state) {
    using namespace vmk;
    gs_context_params params;
    params.release_thread = false;
    ASSERT_EQ(gs_context_start(params), k_ok);
    gs_texture_install_release();
    gs_device_calls calls;
    calls.d3d_device = []() { return g_render_system->device; };
    state.previous_calls = gs_install_device_calls(calls);
    state.previous_device = ::tvmx::g_device;
    ::tvmx::g_device = g_render_system->device;
    gs_target_textures_install();
    ASSERT_TRUE(gs_draw_uploads_create(*gs_context(), 1, 256 * 1024, 64 * 1024));
    cgs_draw_state& ds = *g_render_system->immediate;
    ds.geometry_ring = gs_geometry_ring_take(*gs_context());
    ds.cbuffer_pool = gs_cbuffer_pool_take(*gs_context());
    ASSERT_NE(ds.geometry_ring, nullptr);
    ASSERT_NE(ds.cbuffer_pool, nullptr);
}

// Undoes gl_context_start once the test's own objects are gone: the uploads
// returned and freed, queued releases run, the device swaps undone, the
// state caches the draws filled cleared and the context stopped. The core
// itself keeps running.
inline void gl_context_stop(const gl_context_state& state) {
    using namespace vmk;
    gs_target_textures_uninstall();
    cgs_draw_state& ds = *g_render_system->immediate;
    gs_geometry_ring_return(*gs_context(), ds.geometry_ring);
    gs_cbuffer_pool_return(*gs_context(), ds.cbuffer_pool);
    ds.geometry_ring = nullptr;
    ds.cbuffer_pool = nullptr;
    gs_draw_uploads_destroy(*gs_context());
    gs_release_list_swap();
    gs_process_release_queue();
    gs_install_device_calls(state.previous_calls);
    ::tvmx::g_device = state.previous_device;
    if (cgs_system* s = gs_context()) {
        gs_sampler_state_cache_clear(*s);
        gs_blend_state_cache_clear(*s);
        gs_depth_stencil_state_cache_clear(*s);
        gs_raster_state_cache_clear(*s);
    }
    gs_context_stop();
}

}  // namespace gs_test
