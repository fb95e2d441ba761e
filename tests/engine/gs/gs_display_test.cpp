// Display-mode calls, back-buffer resize and the present step, over
// scripted device calls and a recording device.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "engine/gs/gs_display.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/render_core.h"
#include "platform/gpu/recording.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace {

using namespace vmk;
namespace gpu = platform::gpu;

// What the scripted device layer was asked, and what it answers.
struct script {
    tvmx_hresult answer = 0;
    u16 new_width = 0;
    u16 new_height = 0;
    std::vector<u32> presents;  // sync intervals
    u32 resizes = 0;
    u32 waits = 0;
};
script g_script;

tvmx_hresult scripted(tvmx::cdevice* d) {
    if (g_script.answer >= 0) {
        d->colour_record.width = g_script.new_width;
        d->colour_record.height = g_script.new_height;
    }
    return g_script.answer;
}

gs_device_calls scripted_calls() {
    gs_device_calls c;
    c.present = [](tvmx::cdevice*, u32 interval) -> tvmx_hresult {
        g_script.presents.push_back(interval);
        return 0;
    };
    c.resize_buffers = [](tvmx::cdevice* d, u32, u32) {
        ++g_script.resizes;
        return scripted(d);
    };
    c.apply_display_mode = [](tvmx::cdevice* d, const tvmx_mode_request&, bool) {
        return scripted(d);
    };
    c.toggle_fullscreen = [](tvmx::cdevice* d) { return scripted(d); };
    c.set_fullscreen = [](tvmx::cdevice* d, bool) { return scripted(d); };
    c.apply_display_settings = [](tvmx::cdevice* d, u32) { return scripted(d); };
    c.wait_gpu_idle = [](tvmx::cdevice*) -> tvmx_hresult {
        ++g_script.waits;
        return 0;
    };
    return c;
}

class display_fixture : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        g_script = script{};
        gs_install_device_calls(scripted_calls());
    }
    void TearDown() override {
        if (immediate != nullptr) {
            swap_chain->Release();
            immediate->Release();
            device->Release();
        }
        context_fixture::TearDown();
    }
    // A recording device and swap chain in the context's device object, with
    // a back buffer of w x h.
    void make_device(u32 w, u32 h) {
        gpu::set_backend(gpu::backend_kind::recording);
        gpu::DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferDesc.Width = w;
        desc.BufferDesc.Height = h;
        desc.BufferDesc.Format = gpu::DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.BufferUsage = gpu::DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.Windowed = 1;
        desc.SwapEffect = gpu::DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
        const gpu::D3D_FEATURE_LEVEL level = gpu::D3D_FEATURE_LEVEL_11_0;
        ASSERT_EQ(gpu::D3D11CreateDeviceAndSwapChain(
                      nullptr, gpu::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                      gpu::D3D11_SDK_VERSION, &desc, &swap_chain, &device, nullptr, &immediate),
                  0);
        system->device.swap_chain = swap_chain;
        system->device.immediate = immediate;
        system->device.colour_record.width = static_cast<u16>(w);
        system->device.colour_record.height = static_cast<u16>(h);
        system->screen_width = w;
        system->screen_height = h;
    }

    gpu::ID3D11Device* device = nullptr;
    gpu::ID3D11DeviceContext* immediate = nullptr;
    gpu::IDXGISwapChain* swap_chain = nullptr;
};

TEST_F(display_fixture, without_a_device_layer_nothing_happens) {
    system->screen_width = 640;
    EXPECT_EQ(gs_set_window_mode(1), 0);
    EXPECT_EQ(gs_set_fullscreen_state(1), 0);
    EXPECT_EQ(gs_apply_display_mode({}, false), 0);
    EXPECT_EQ(gs_toggle_fullscreen(), 0);
    EXPECT_EQ(gs_resize_back_buffer(800, 600, 87), 1);
    EXPECT_EQ(system->screen_width, 640u);
    EXPECT_EQ(g_script.resizes, 0u);
}

TEST_F(display_fixture, present_interval_is_at_most_4) {
    struct interval_case {
        u32 asked;
        u32 stored;
        u32 previous;
    };
    const interval_case cases[] = {{7, 4, 1}, {4, 4, 4}, {0, 0, 4}, {2, 2, 0}, {0xFFFFFFFF, 4, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(gs_set_present_interval(c.asked), c.previous) << c.asked;
        EXPECT_EQ(system->present_interval, c.stored) << c.asked;
    }
}

TEST_F(display_fixture, screen_size_follows_only_successful_mode_changes) {
    make_device(1280, 720);
    struct mode_case {
        const char* name;
        result (*call)();
        bool follows;
    };
    const mode_case cases[] = {
        {"window mode", [] { return gs_set_window_mode(2); }, true},
        {"display mode", [] { return gs_apply_display_mode({}, true); }, true},
        {"toggle", [] { return gs_toggle_fullscreen(); }, true},
        {"full-screen state", [] { return gs_set_fullscreen_state(0x101); }, false},
    };
    for (const auto& c : cases) {
        system->screen_width = 1280;
        system->screen_height = 720;
        g_script.answer = static_cast<tvmx_hresult>(0x887A0001);  // refused
        g_script.new_width = 1920;
        g_script.new_height = 1080;
        EXPECT_EQ(c.call(), g_script.answer) << c.name;
        EXPECT_EQ(system->screen_width, 1280u) << c.name;
        g_script.answer = 0;
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(system->screen_width, c.follows ? 1920u : 1280u) << c.name;
        EXPECT_EQ(system->screen_height, c.follows ? 1080u : 720u) << c.name;
    }
}

TEST_F(display_fixture, resize_changes_only_what_differs) {
    make_device(1, 1);
    system->resize_format = 87;
    g_script.new_width = 1;
    g_script.new_height = 1;
    EXPECT_EQ(gs_resize_back_buffer(1, 1, 87), 1);
    EXPECT_EQ(gs_resize_back_buffer(0, 1, 87), 1) << "sizes below 2 are 1";
    EXPECT_EQ(g_script.resizes, 0u);

    g_script.answer = static_cast<tvmx_hresult>(0x887A0001);
    EXPECT_EQ(gs_resize_back_buffer(800, 600, 87), g_script.answer);
    EXPECT_EQ(system->screen_width, 1u);

    g_script.answer = 0;
    g_script.new_width = 800;
    g_script.new_height = 600;
    EXPECT_EQ(gs_resize_back_buffer(800, 600, 28), 0);
    EXPECT_EQ(system->screen_width, 800u);
    EXPECT_EQ(system->screen_height, 600u);
    EXPECT_EQ(system->resize_format, 28u);
    EXPECT_EQ(g_script.resizes, 2u);
}

TEST_F(display_fixture, present_advances_the_frame_and_hands_over) {
    make_device(64, 32);
    cgs_draw_state draw_state;
    system->immediate_draw_state = &draw_state;
    gs_set_present_interval(2);
    system->device.targets.colour[0] = reinterpret_cast<gpu::ID3D11RenderTargetView*>(0x40);
    system->device.targets.colour_count = 1;
    gs_present();
    EXPECT_EQ(system->device.targets.colour[0], nullptr);
    EXPECT_EQ(system->device.targets.colour_count, 0u);
    gs_present();
    EXPECT_EQ(g_script.presents, (std::vector<u32>{2, 2}));
    EXPECT_EQ(system->frame_number, 3u);
    EXPECT_EQ(system->present_count, 2u);
    EXPECT_NE(system->present_time, 0u);
    EXPECT_EQ(draw_state.context, immediate);
    bool unbound = false;
    for (const auto& e : gpu::recording::trace(immediate)) {
        unbound |= std::string_view(e.op) == "OMSetRenderTargets" && e.args[0] == 0;
    }
    EXPECT_TRUE(unbound);

    gs_unbind_and_wait_idle();
    EXPECT_EQ(g_script.waits, 1u);
}

}  // namespace
