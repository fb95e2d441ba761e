// The render core on the recording backend with a graphics-system context,
// its device serving textures, buffers and shaders, and texture handles
// resolving to their resources for the draw state's copies.
#pragma once

#include <map>
#include <memory>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/tvmx/device.h"
#include "tests/engine/gs/gs_fixture.h"

namespace gs_test {

class render_device_fixture : public core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        vmk::gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(vmk::gs_context_start(params), vmk::k_ok);
        vmk::gs_texture_install_release();
        vmk::gs_device_calls device_calls;
        device_calls.d3d_device = []() { return vmk::g_render_system->device; };
        previous_calls_ = vmk::gs_install_device_calls(device_calls);
        previous_device_ = ::tvmx::g_device;
        ::tvmx::g_device = vmk::g_render_system->device;  // buffers are made on the device layer's
        previous_lookup_ = vmk::gs_set_target_texture_lookup(look_up);
        ds = vmk::g_render_system->immediate;
    }
    void TearDown() override {
        target_views().clear();
        vmk::gs_release_list_swap();
        vmk::gs_process_release_queue();
        vmk::gs_set_target_texture_lookup(previous_lookup_);
        vmk::gs_install_device_calls(previous_calls_);
        ::tvmx::g_device = previous_device_;
        vmk::gs_context_stop();
        core_fixture::TearDown();
    }

    // Textures made with a render-target binding answer with a target view
    // (made on first use, released with the fixture).
    static bool look_up(vmk::u32 handle, vmk::gs_subresource, vmk::gs_target_texture& out) {
        const vmk::cgs_texture* t = vmk::gs_texture_object(handle);
        if (t == nullptr) {
            return false;
        }
        out.resource = t->device.resource;
        out.view = t->device.views[0];
        out.width = t->width();
        out.height = t->height();
        if (t->usage == vmk::k_usage_render_target) {
            auto& view = target_views()[t->device.resource];
            if (!view) {
                vmk::g_render_system->device->CreateRenderTargetView(t->device.resource, nullptr,
                                                                     view.put());
            }
            out.target_view = view.get();
        }
        return true;
    }
    static std::map<platform::gpu::ID3D11Resource*,
                    platform::gpu::com_ptr<platform::gpu::ID3D11RenderTargetView>>&
    target_views() {
        static std::map<platform::gpu::ID3D11Resource*,
                        platform::gpu::com_ptr<platform::gpu::ID3D11RenderTargetView>>
            views;
        return views;
    }

    std::vector<platform::gpu::recording::trace_entry> calls(std::string_view op) const {
        std::vector<platform::gpu::recording::trace_entry> out;
        for (const auto& e : platform::gpu::recording::trace(ds->context)) {
            if (op == e.op) {
                out.push_back(e);
            }
        }
        return out;
    }

    vmk::cgs_draw_state* ds = nullptr;

private:
    vmk::gs_device_calls previous_calls_;
    platform::gpu::ID3D11Device* previous_device_ = nullptr;
    vmk::gs_target_texture_lookup previous_lookup_ = nullptr;
};

// A draw state of its own (with constants and an upload ring) on the
// immediate context, made the graphics system's immediate draw state.
class own_draw_state_fixture : public render_device_fixture {
protected:
    void SetUp() override {
        render_device_fixture::SetUp();
        system = vmk::gs_context();
        ASSERT_TRUE(vmk::gs_draw_uploads_create(*system, 1, 4096, 4096));
        vmk::gs_free_list_push(system->constant_blocks, block.get(), vmk::k_constant_block_link);
        state = std::make_unique<vmk::cgs_draw_state>();
        state->construct();
        ASSERT_EQ(state->create(ds->context), 1);
        ASSERT_NE(state->constants, nullptr);
        previous_immediate_ = system->immediate_draw_state;
        system->immediate_draw_state = state.get();
        ds = state.get();
    }
    void TearDown() override {
        system->immediate_draw_state = previous_immediate_;
        state->destroy();
        state.reset();
        vmk::gs_draw_uploads_destroy(*system);
        vmk::gs_raster_state_cache_clear(*system);
        vmk::gs_blend_state_cache_clear(*system);
        vmk::gs_depth_stencil_state_cache_clear(*system);
        vmk::gs_sampler_state_cache_clear(*system);
        vmk::gs_sampler_state_array_free(*system);
        render_device_fixture::TearDown();
    }

    vmk::cgs_system* system = nullptr;
    std::unique_ptr<vmk::cgs_constant_block> block = std::make_unique<vmk::cgs_constant_block>();
    std::unique_ptr<vmk::cgs_draw_state> state;

private:
    vmk::cgs_draw_state* previous_immediate_ = nullptr;
};

}  // namespace gs_test
