// The post-effect passes on the OpenGL backend with the packed system
// programs: a flat image stays flat through sharpening and upscaling
// (skipped where no OpenGL 4.5 core context can be made).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_post_effects.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_texture.h"
#include "engine/tvmx/device.h"
#include "platform/gpu/gl_backend.h"
#include "tests/engine/gs/gl_core_start.h"
#include "tests/engine/gs/gs_fixture.h"

namespace gs_test {
namespace {

namespace gpu = platform::gpu;

bool look_up(u32 handle, gs_subresource, gs_target_texture& out) {
    const cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr) {
        return false;
    }
    out.resource = t->device.resource;
    return true;
}

constexpr u32 k_flat = 0xFF4080C0;  // bytes C0 80 40 FF

class gl_post : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_core_start()) {
            return;
        }
        running_ = true;
        gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(gs_context_start(params), k_ok);
        gs_texture_install_release();
        gs_device_calls calls;
        calls.d3d_device = []() { return g_render_system->device; };
        previous_calls_ = gs_install_device_calls(calls);
        previous_device_ = ::tvmx::g_device;
        ::tvmx::g_device = g_render_system->device;
        previous_lookup_ = gs_set_target_texture_lookup(look_up);
        previous_source_ = gs_set_system_shader_source(gs_packed_system_source());
        gs_load_system_shaders();
    }
    void TearDown() override {
        if (!running_) {
            return;
        }
        gs_post_shutdown();
        gs_release_system_shaders();
        gs_set_system_shader_source(previous_source_);
        gs_set_target_texture_lookup(previous_lookup_);
        gs_set_post_settings({});
        gs_release_list_swap();
        gs_process_release_queue();
        gs_install_device_calls(previous_calls_);
        ::tvmx::g_device = previous_device_;
        // The passes' samplers and states were cached in the context.
        if (cgs_system* s = gs_context()) {
            gs_sampler_state_cache_clear(*s);
            gs_blend_state_cache_clear(*s);
            gs_depth_stencil_state_cache_clear(*s);
        }
        gs_context_stop();
        gs_core_stop();
        system_shutdown();
    }

    static gpu::ID3D11DeviceContext* context() { return g_render_system->immediate->context; }

    void fill(u32 handle, u32 colour) {
        const cgs_texture* t = gs_texture_object(handle);
        ASSERT_NE(t, nullptr);
        const std::vector<u32> texels(std::size_t{t->width()} * t->height(), colour);
        context()->UpdateSubresource(t->device.resource, 0, nullptr, texels.data(), t->width() * 4,
                                     0);
    }

    // Every texel, read through a staging copy.
    std::vector<u32> texels(u32 handle) {
        const cgs_texture* t = gs_texture_object(handle);
        if (t == nullptr) {
            return {};
        }
        gpu::D3D11_TEXTURE2D_DESC d{t->width(),
                                    t->height(),
                                    1,
                                    1,
                                    gpu::DXGI_FORMAT_B8G8R8A8_UNORM,
                                    {1, 0},
                                    gpu::D3D11_USAGE_STAGING,
                                    0,
                                    gpu::D3D11_CPU_ACCESS_READ,
                                    0};
        gpu::com_ptr<gpu::ID3D11Texture2D> staging;
        EXPECT_EQ(g_render_system->device->CreateTexture2D(&d, nullptr, staging.put()), gpu::S_OK);
        context()->CopyResource(staging.get(), t->device.resource);
        gpu::D3D11_MAPPED_SUBRESOURCE m{};
        std::vector<u32> out(std::size_t{t->width()} * t->height());
        if (context()->Map(staging.get(), 0, gpu::D3D11_MAP_READ, 0, &m) == gpu::S_OK) {
            for (u32 y = 0; y < t->height(); ++y) {
                std::memcpy(out.data() + std::size_t{y} * t->width(),
                            static_cast<const u8*>(m.pData) + std::size_t{y} * m.RowPitch,
                            t->width() * 4);
            }
            context()->Unmap(staging.get(), 0);
        }
        return out;
    }

    static bool near(u32 a, u32 b) {
        for (u32 shift = 0; shift < 32; shift += 8) {
            const int d =
                static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
            if (d < -1 || d > 1) {
                return false;
            }
        }
        return true;
    }

private:
    bool running_ = false;
    gs_device_calls previous_calls_;
    gpu::ID3D11Device* previous_device_ = nullptr;
    gs_target_texture_lookup previous_lookup_ = nullptr;
    gs_system_shader_source previous_source_;
};

struct flat_case {
    const char* name;
    s32 cas_type;
    s32 render_scale;
};

TEST_F(gl_post, sharpening_leaves_a_flat_image_flat) {
    const flat_case cases[] = {{"sharpen only", 0, 100}, {"upscale from half", 1, 50}};
    for (const flat_case& c : cases) {
        SCOPED_TRACE(c.name);
        gs_post_settings s;
        s.render_width = 800;
        s.render_height = 600;
        s.cas_type = c.cas_type;
        s.render_scale = c.render_scale;
        gs_set_post_settings(s);
        gs_create_frame_targets();
        const cgs_post_state& p = gs_post_state();
        ASSERT_TRUE(p.cas_available);
        fill(p.scaled_frame, k_flat);
        fill(p.final_image, 0);
        const bool upscale = c.render_scale < 100;
        // The upscaled image goes back into a full-size texture of its format.
        const u32 back =
            gs_texture_create_cached(k_texkind_2d, 800, 600, 0, 1, k_format_scaled_frame,
                                     k_usage_post_target, HashedName{}, 0, nullptr, false, "back");
        cpacket_cmd_fidelity_fx_execute fx;
        fx.constants = p.cas[0].constants;
        fx.source = p.scaled_frame;
        fx.copy_back = back;
        fx.output = p.cas[0].output;
        fx.scale = p.scale;
        fx.percent = static_cast<u32>(c.render_scale);
        fx.upscale = upscale ? 1 : 0;
        fx.execute(*g_render_system->immediate);
        const std::vector<u32> image = texels(upscale ? back : p.scaled_frame);
        ASSERT_FALSE(image.empty());
        u32 off = 0;
        for (u32 v : image) {
            off += near(v, k_flat) ? 0 : 1;
        }
        EXPECT_EQ(off, 0u) << "first texel " << std::hex << image[0];
        gs_texture_release_handle(back);
        gs_post_shutdown();
    }
}

}  // namespace
}  // namespace gs_test
