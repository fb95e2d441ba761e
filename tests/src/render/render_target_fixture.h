// The render core on the recording backend with the texture layer's target
// textures installed, for the render-target pool's tests: pool slots own real
// device textures, and the log lines written meanwhile are kept.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "engine/tvmx/device.h"
#include "platform/debug_output/debug_output.h"
#include "src/render/render_target_pool.h"
#include "tests/engine/gs/gs_fixture.h"

namespace render_test {

using render::pool_sizes;

class RenderTargetPool : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        vmk::gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(vmk::gs_context_start(params), vmk::k_ok);
        vmk::gs_texture_install_release();
        kept_device_ = tvmx::g_device;
        tvmx::g_device = vmk::g_render_system->device;
        vmk::gs_target_textures_install();
        previous_sink_ = platform::debug_output::set_sink(
            [](const char* text, void* self) { static_cast<RenderTargetPool*>(self)->log += text; },
            this);
    }
    void TearDown() override {
        platform::debug_output::set_sink(previous_sink_, nullptr);
        // Last references are released at the frame hand-off; a texture's
        // release may in turn release its depth.
        for (int i = 0; i < 3; ++i) {
            vmk::gs_release_list_swap();
            vmk::gs_process_release_queue();
        }
        vmk::gs_target_textures_uninstall();
        tvmx::g_device = kept_device_;
        vmk::gs_context_stop();
        core_fixture::TearDown();
    }
    static pool_sizes small() {
        pool_sizes s;
        s.render_width = 320;
        s.render_height = 180;
        s.display_width = 800;
        s.display_height = 600;
        s.shadow_width = 256;
        s.shadow_height = 128;
        return s;
    }

    std::string log;

private:
    platform::gpu::ID3D11Device* kept_device_ = nullptr;
    platform::debug_output::sink previous_sink_ = nullptr;
};

}  // namespace render_test
