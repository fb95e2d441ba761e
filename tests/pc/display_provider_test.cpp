// The device layer over the display manager: creation places the window for
// the configured mode, the device reads the mode and the monitor's rate and
// writes the half-rate flag and the applied mode back.
#include <gtest/gtest.h>

#include "engine/tvmx/device.h"
#include "pc/display_manager.h"
#include "pc/display_provider.h"
#include "platform/clock/clock.h"
#include "platform/display/display.h"
#include "platform/gpu/gpu.h"
#include "platform/window/window.h"

namespace {

namespace pd = platform::display;
namespace pw = platform::window;

TEST(DisplayProvider, DeviceFollowsTheDisplayManager) {
    pd::scripted_backend system;
    pd::backend* previous = pd::set_backend(&system);
    pw::null_reset();
    platform::gpu::set_backend(platform::gpu::backend_kind::recording);
    auto& out = system.add_output(0, "A", {0, 0, 1920, 1080},
                                  {{1280, 720, 50000, 1000}, {1920, 1080, 50000, 1000}});
    out.settings = pd::current_settings{1920, 1080, 50, false};
    system.primary = 1;
    system.window_monitor = 1;

    CDisplayManager& dm = CDisplayManager::Instance();
    const pw::handle window = pw::create_main(pw::window_desc{"test", 640, 480, false});
    DisplayWindowDesc desc;
    desc.window = window;
    ASSERT_EQ(dm.Enumerate(&desc), 0u);
    dm.window = window;
    dm.request.window_mode = 1;
    dm.request.window_width = 1280;
    dm.request.window_height = 720;
    dm.request.refresh_numerator = 50;
    dm.request.refresh_denominator = 1;
    dm.frame_rate_mode = 1;
    dm.SetDynamicResolution(false);
    dm.SetHalfRate(false);
    shell::install_display_seam(&pc::display_provider(true));

    auto* device = new tvmx::cdevice;
    tvmx_device_params params;
    params.window = reinterpret_cast<platform::gpu::HWND>(static_cast<std::uintptr_t>(window));
    ASSERT_EQ(tvmx_create_device(device, &params, nullptr), platform::gpu::S_OK);
    // Placed for the configuration, and the chain is the applied mode's size.
    EXPECT_EQ(dm.placed, 1u);
    pw::null_window_state s;
    ASSERT_TRUE(pw::null_window_info(window, &s));
    EXPECT_EQ(s.client.right - s.client.left, 1280);
    EXPECT_EQ(device->colour_record.width, 1280u);
    EXPECT_EQ(dm.window_desc.window, window);
    // A 50 Hz monitor: the presents ran at half rate.
    EXPECT_TRUE(dm.IsHalfRate());

    // A borderless change takes the desktop size and becomes the applied mode.
    ASSERT_EQ(tvmx_apply_display_mode(device, {1280, 720, 50, 1, 2, 0, 0}, true),
              platform::gpu::S_OK);
    EXPECT_EQ(dm.applied.width, 1920u);
    EXPECT_EQ(dm.applied.window_mode, 2u);
    EXPECT_FALSE(dm.IsSwitching());

    tvmx_destroy_device(device);
    delete device;
    shell::install_display_seam(nullptr);
    dm.ReleaseAdapters();
    dm.applied = {};
    dm.placed = 0;
    dm.SetHalfRate(false);
    dm.window = pw::k_no_window;
    pw::destroy(window);
    pd::set_backend(previous);
}

}  // namespace
