// The OpenGL backend's own calls, for the start-up probe, tests and
// benchmarks (no GL names here).
//
// The backend (backend_kind::gl) draws with OpenGL 4.5 core on one context
// owned by a thread of the device ("vmk::gl_thread"). The context is made
// through EGL: on the X display drawing into the swap chain's window when
// the device is made with one (presents blit the back buffer and swap),
// without a surface otherwise (presents finish the GPU's work). Shaders are the GLSL of their
// blobs, compiled as separate programs, one per stage, joined in a program pipeline. Their
// bindings:
//   constant buffer n of stage k   uniform block binding 16k + n
//   shader resource n of stage k   texture unit 16k + n (n < 16), paired with
//                                  sampler n of the stage; structured and raw
//                                  buffers: shader storage binding 16k + n
//   unordered-access view n        image unit n; structured and raw buffers:
//                                  shader storage binding 96 + n
//   vertex input                   location = the signature's register
// Stages: vertex 0, hull 1, domain 2, geometry 3, pixel 4, compute 5.
// Shader authors may write stage-local slots instead: after linking, every
// uniform block, sampler and shader storage binding below 16 is moved to
// 16k + n (so `binding = 0` in a pixel shader becomes 64). Bindings of 16 and
// up are kept as written; image units are never moved.
// Clip space is Direct3D's (upper-left origin, depth 0 to 1): textures,
// targets and read-backs keep Direct3D's row order.
#pragma once

#include <functional>
#include <string>

#include "platform/gpu/gpu.h"

namespace platform::gpu {

// Whether an OpenGL 4.5 core context with clip control and compute can be
// made on this machine (made once, then remembered).
bool gl_available();

// Runs `f` on the device's GL thread, after the calls queued so far, and
// waits for it. False for a device of another backend.
bool gl_run_on_thread(ID3D11Device* device, const std::function<void()>& f);

// Whether the device presents into a desktop window's surface (false for
// devices of other backends and for OpenGL devices without a window).
bool gl_draws_into_window(ID3D11Device* device);

// Compiles a shader blob's GLSL as a separate program of its stage on the
// device's GL thread. S_OK when it links; E_FAIL with the compiler's log;
// E_INVALIDARG for a malformed blob or a device of another backend.
HRESULT gl_compile_blob(ID3D11Device* device, const void* blob, SIZE_T size, std::string* log);

}  // namespace platform::gpu
