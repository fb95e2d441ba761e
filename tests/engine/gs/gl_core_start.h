// Starts the render core on the OpenGL backend for a test (Mesa's llvmpipe
// serves where no GPU does). True when it runs; false when no OpenGL 4.5
// core context can be made here (the test is skipped) or the start failed
// (a fatal failure). Either way the caller's SetUp returns at once on false
// and the test body does not run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace gs_test
