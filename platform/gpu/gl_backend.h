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
//                                  buffers: shader storage (below)
//   unordered-access view n        image unit n; structured and raw buffers:
//                                  shader storage (below)
// Storage buffers: GL offers few storage bindings (it promises 8) and refuses
// to compile a binding number past them, so the backend packs them
// (gl_storage_binding): view n (n < 8) is GL binding n and resource n
// (n < 8) of stage k is GL binding 8 + 8k + n, 56 at most; other resources
// and views have none (a buffer bound there reaches no shader). GLSL names
// a view's storage block by ending the block's name in "_view<n>" (no
// binding written); a resource's block is written at its stage-local slot.
// Stages: vertex 0, hull 1, domain 2, geometry 3, pixel 4, compute 5.
// Shader authors may write stage-local slots instead: after linking, every
// uniform block and sampler binding below 16 is moved to 16k + n (so
// `binding = 0` in a pixel shader becomes 64) and storage blocks go to their
// packed bindings. Other bindings of 16 and up are kept as written; image
// units are never moved.
// Clip space is Direct3D's (upper-left origin, depth 0 to 1): textures,
// targets and read-backs keep Direct3D's row order.
#pragma once

#include <functional>
#include <string>

#include "platform/gpu/gpu.h"

namespace platform::gpu {

// The GL storage binding of resource n of stage k (name 16k + n) or of view
// n (name 96 + n); -1 for one with none.
int gl_storage_binding(UINT name);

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
