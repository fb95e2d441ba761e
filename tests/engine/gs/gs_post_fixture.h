// The render core on the recording backend with a graphics-system context,
// its device serving textures, buffers and shaders, and texture handles
// resolving to their resources for the draw state's copies.
#pragma once

#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_release.h"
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
        vmk::gs_release_list_swap();
        vmk::gs_process_release_queue();
        vmk::gs_set_target_texture_lookup(previous_lookup_);
        vmk::gs_install_device_calls(previous_calls_);
        ::tvmx::g_device = previous_device_;
        vmk::gs_context_stop();
        core_fixture::TearDown();
    }

    static bool look_up(vmk::u32 handle, vmk::gs_subresource, vmk::gs_target_texture& out) {
        const vmk::cgs_texture* t = vmk::gs_texture_object(handle);
        if (t == nullptr) {
            return false;
        }
        out.resource = t->device.resource;
        out.width = t->width();
        out.height = t->height();
        return true;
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

}  // namespace gs_test
