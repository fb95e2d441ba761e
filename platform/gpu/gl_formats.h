// How the OpenGL backend stores each format (private to the GPU layer's GL
// files): internal format, the client format and type of its bytes, and the
// vertex-attribute form. Formats GL cannot make answer internal 0.
#pragma once

#include <epoxy/gl.h>

#include "platform/gpu/gpu_types.h"

namespace platform::gpu::detail::gl {

struct format {
    GLenum internal = 0;
    GLenum client = 0;  // client format of the bytes (GL_RGBA, GL_BGRA, GL_RED_INTEGER, ...)
    GLenum type = 0;    // client type (0 for compressed formats)
    bool compressed = false;
    bool depth = false;
    bool stencil = false;
    bool integer = false;  // signed or unsigned integer channels
    bool is_signed = false;
};

// The storage of a resource format; depth-bound typeless formats take their
// depth form.
format storage(DXGI_FORMAT f, bool depth_bound);
// The format a view reads or writes through (typed, never typeless).
format view(DXGI_FORMAT f);

struct attribute {
    GLint size = 0;  // components, or GL_BGRA
    GLenum type = 0;
    bool normalized = false;
    bool integer = false;  // read as integers by the shader
};
attribute vertex(DXGI_FORMAT f);

}  // namespace platform::gpu::detail::gl
