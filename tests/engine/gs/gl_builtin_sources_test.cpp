// Every built-in vertex, pixel and effect shader compiles and links as a
// separate program of its stage on the OpenGL backend (skipped where no
// OpenGL 4.5 core context can be made).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/gs/builtin/gs_builtin_sources.h"
#include "engine/gs/builtin/gs_post_sources.h"
#include "platform/gpu/gl_backend.h"
#include "tools/fixtures/shader_blob_writer.h"

namespace {

namespace gpu = platform::gpu;
using fixtures::shader_stage;

class gl_builtin_sources : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        if (!gpu::gl_available()) {
            GTEST_SKIP() << "no OpenGL 4.5 core context through EGL here";
        }
        gpu::set_backend(gpu::backend_kind::gl);
        const gpu::D3D_FEATURE_LEVEL level = gpu::D3D_FEATURE_LEVEL_11_0;
        const gpu::HRESULT hr =
            gpu::D3D11CreateDevice(nullptr, gpu::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                   gpu::D3D11_SDK_VERSION, device_.put(), nullptr, ctx_.put());
        gpu::set_backend(gpu::backend_kind::recording);
        ASSERT_EQ(hr, gpu::S_OK);
    }
    void TearDown() override {
        ctx_.reset();
        device_.reset();
    }

    void expect_links(shader_stage stage, const char* name, const char* glsl,
                      const unsigned (&group)[3] = {0, 0, 0}) {
        SCOPED_TRACE(name);
        ASSERT_NE(glsl, nullptr);
        fixtures::blob_plan plan;
        plan.stage = stage;
        plan.glsl = glsl;
        for (int i = 0; i < 3; ++i) {
            plan.group[i] = group[i];
        }
        const fixtures::bytes blob = fixtures::write_shader_blob(plan);
        std::string log;
        EXPECT_EQ(gpu::gl_compile_blob(device_.get(), blob.data(), blob.size(), &log), gpu::S_OK)
            << log;
    }

    gpu::com_ptr<gpu::ID3D11Device> device_;
    gpu::com_ptr<gpu::ID3D11DeviceContext> ctx_;
};

TEST_F(gl_builtin_sources, EveryShaderCompilesAndLinks) {
    for (const vmk::gs_builtin_shader_source& s : vmk::gs_builtin_vertex_sources()) {
        expect_links(shader_stage::vertex, s.name, s.glsl);
    }
    for (const vmk::gs_builtin_shader_source& s : vmk::gs_builtin_pixel_sources()) {
        expect_links(shader_stage::pixel, s.name, s.glsl);
    }
    for (const vmk::gs_builtin_effect_source& e : vmk::gs_builtin_effect_sources()) {
        expect_links(shader_stage::vertex, e.name, e.vertex_glsl);
        expect_links(shader_stage::pixel, e.name, e.pixel_glsl);
        if (e.geometry_glsl != nullptr)
            expect_links(shader_stage::geometry, e.name, e.geometry_glsl);
    }
    for (const vmk::gs_post_program_source& p : vmk::gs_post_program_sources()) {
        const std::string stage = p.stage;
        expect_links(stage == "GSVS"   ? shader_stage::vertex
                     : stage == "GSPS" ? shader_stage::pixel
                                       : shader_stage::compute,
                     p.name, p.glsl, p.group);
    }
    const vmk::gs_builtin_effect_source& text = vmk::gs_debug_text_effect_source();
    expect_links(shader_stage::vertex, text.name, text.vertex_glsl);
    expect_links(shader_stage::geometry, text.name, text.geometry_glsl);
    expect_links(shader_stage::pixel, text.name, text.pixel_glsl);
}

}  // namespace
