// A device of the OpenGL backend per test (skipped where this machine has no
// OpenGL 4.5 core through EGL), shaders from GLSL, and pixel read-backs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gpu_fixture.h"
#include "platform/gpu/gl_backend.h"

namespace gpu_test {

// Mesa's software rasterizer unless the caller chose a driver.
inline bool gl_ready() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    return gl_available();
}

struct vertex_input {
    const char* name;
    std::uint32_t reg;
    std::uint8_t mask;
};

inline bytes glsl_blob(fixtures::shader_stage stage, const std::string& glsl,
                       std::vector<vertex_input> inputs = {}) {
    fixtures::blob_plan p;
    p.stage = stage;
    for (const vertex_input& in : inputs) p.inputs.push_back({in.name, 0, 0, 3, in.reg, in.mask});
    p.glsl = glsl;
    return fixtures::write_shader_blob(p);
}

class gl_fixture : public gpu_fixture {
protected:
    void SetUp() override {
        if (!gl_ready()) {
            GTEST_SKIP() << "no OpenGL 4.5 core context through EGL here";
        }
        set_backend(backend_kind::gl);
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        const HRESULT hr =
            D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                              D3D11_SDK_VERSION, device.put(), nullptr, ctx.put());
        set_backend(backend_kind::recording);
        ASSERT_EQ(hr, S_OK);
    }
    void TearDown() override {
        ctx.reset();
        device.reset();
    }

    com_ptr<ID3D11RenderTargetView> target_view(ID3D11Texture2D* t) {
        com_ptr<ID3D11RenderTargetView> v;
        EXPECT_EQ(device->CreateRenderTargetView(t, nullptr, v.put()), S_OK);
        return v;
    }
};

}  // namespace gpu_test
