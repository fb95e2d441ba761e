// Window modes: placement, borderless and full screen, buffer resizes.
#include "tests/engine/tvmx/tvmx_fixture.h"

namespace tvmx_test {
namespace {

using gpu::HRESULT;

win::null_window_state window_state(win::handle w) {
    win::null_window_state s;
    EXPECT_TRUE(win::null_window_info(w, &s));
    return s;
}

class window_modes_fixture : public device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        ASSERT_EQ(create(3), gpu::S_OK);
    }
    // The window's frame corner.
    std::pair<std::int32_t, std::int32_t> frame_corner() {
        const win::null_window_state s = window_state(window);
        win::rect frame;
        win::frame_extents(window, &frame);
        return {s.client.left - frame.left, s.client.top - frame.top};
    }
    void check_size(std::uint32_t w, std::uint32_t h) {
        EXPECT_EQ(chain().BufferDesc.Width, w);
        EXPECT_EQ(chain().BufferDesc.Height, h);
        EXPECT_EQ(device->colour_record.width, w);
        EXPECT_EQ(device->depth_record.height, h);
        EXPECT_EQ(device->colour_record.packed_size >> 28, 1u);
        EXPECT_EQ(device->colour_record.packed_size & 0x3FFF, w - 1);
        EXPECT_EQ(device->back_buffer_index, 0u);
        ASSERT_NE(device->depth_texture, nullptr);
        gpu::D3D11_TEXTURE2D_DESC d{};
        device->depth_texture->GetDesc(&d);
        EXPECT_EQ(d.Width, w);
    }
};

TEST_F(window_modes_fixture, WindowedPlacement) {
    const std::int32_t centre_x = 960 - (1280 + 16) / 2;
    const std::int32_t centre_y = 540 - (720 + 39) / 2;
    struct row {
        const char* name;
        std::int32_t configured_x, configured_y;
        bool keep;
        std::int32_t saved_left, saved_top;
        std::int32_t x, y;
    };
    // In order: the first windowed placement of the process may take the
    // configured position; later ones centre, or take the saved corner when
    // the position is not kept.
    const row rows[] = {
        {"first, no configured position", 0, 0, true, 0, 0, centre_x, centre_y},
        {"second, configured position", 100, 50, true, 0, 0, centre_x, centre_y},
        {"saved corner", 0, 0, false, 30, 40, 30, 40},
        {"no saved corner", 0, 0, false, 0, 0, centre_x, centre_y},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        display.configured_x = r.configured_x;
        display.configured_y = r.configured_y;
        display.mode.window_mode = 2;  // nothing saved before the change
        device->saved_placement.left = r.saved_left;
        device->saved_placement.top = r.saved_top;
        ASSERT_EQ(tvmx_apply_display_mode(device, {1280, 720, 60, 1, 1, 0, 0}, r.keep), gpu::S_OK);
        EXPECT_EQ(frame_corner(), std::make_pair(r.x, r.y));
        EXPECT_EQ(window_state(window).style, win::frame_style::overlapped);
        check_size(1280, 720);
        EXPECT_EQ(display.mode.window_mode, 1u);
        EXPECT_FALSE(display.busy);
    }
    // The first placement of a process takes a configured position.
    tvmx::g_first_windowed_placement = true;
    display.configured_x = 100;
    display.configured_y = 50;
    ASSERT_EQ(tvmx_apply_display_mode(device, {1280, 720, 60, 1, 1, 0, 0}, true), gpu::S_OK);
    EXPECT_EQ(frame_corner(), std::make_pair(100, 50));
    // ...which the windowed change saves.
    EXPECT_EQ(device->saved_placement.left, 100);
    EXPECT_EQ(device->saved_placement.client_width, 1280u);
}

TEST_F(window_modes_fixture, BorderlessTakesTheNativeSize) {
    ASSERT_EQ(tvmx_apply_display_mode(device, {800, 600, 60, 1, 2, 0, 0}, true), gpu::S_OK);
    const win::null_window_state s = window_state(window);
    EXPECT_EQ(s.style, win::frame_style::popup);
    EXPECT_EQ(s.client, (win::rect{0, 0, 1920, 1080}));
    check_size(1920, 1080);
    EXPECT_EQ(display.mode.width, 1920u);
    EXPECT_EQ(display.mode.window_mode, 2u);
}

TEST_F(window_modes_fixture, FullScreenRefreshChangeRecreatesTheSwapChain) {
    // A chain counts its own presents: a new one starts again at 0.
    ASSERT_EQ(tvmx_present(device, 1), gpu::S_OK);
    const std::uint32_t made = presents();
    ASSERT_EQ(tvmx_apply_display_mode(device, {1920, 1080, 60, 1, 0, 0, 0}, true), gpu::S_OK);
    EXPECT_EQ(presents(), made);  // same rate: target and buffers only
    gpu::BOOL full = gpu::FALSE;
    device->swap_chain->GetFullscreenState(&full, nullptr);
    EXPECT_EQ(full, gpu::TRUE);
    check_size(1920, 1080);

    ASSERT_EQ(tvmx_apply_display_mode(device, {1920, 1080, 50, 1, 0, 0, 0}, true), gpu::S_OK);
    EXPECT_EQ(presents(), 0u);
    EXPECT_EQ(chain().BufferDesc.RefreshRate.Numerator, 50u);
    EXPECT_EQ(chain().BufferCount, 3u);
    device->swap_chain->GetFullscreenState(&full, nullptr);
    EXPECT_EQ(full, gpu::TRUE);
    check_size(1920, 1080);
    EXPECT_EQ(display.mode.refresh_numerator, 50u);
    // The new chain presents.
    EXPECT_EQ(tvmx_present(device, 1), gpu::S_OK);
}

TEST_F(window_modes_fixture, LeavingFullScreenResizesToTheSavedSize) {
    ASSERT_EQ(tvmx_toggle_fullscreen(device), gpu::S_OK);  // on: over the output
    EXPECT_EQ(window_state(window).style, win::frame_style::popup);
    EXPECT_EQ(window_state(window).client, (win::rect{0, 0, 1280, 720}));
    ASSERT_EQ(tvmx_set_fullscreen(device, true), gpu::S_OK);
    ASSERT_EQ(tvmx_resize_buffers(device, 1920, 1080), gpu::S_OK);
    check_size(1920, 1080);
    ASSERT_EQ(tvmx_toggle_fullscreen(device), gpu::S_OK);  // off
    check_size(1280, 720);
    gpu::BOOL full = gpu::TRUE;
    device->swap_chain->GetFullscreenState(&full, nullptr);
    EXPECT_EQ(full, gpu::FALSE);
    const win::null_window_state s = window_state(window);
    EXPECT_EQ(s.style, win::frame_style::overlapped);
    EXPECT_EQ(s.client.right - s.client.left, 1280);
}

TEST_F(window_modes_fixture, ResizeWithAnOutsideBufferReferenceIsRefusedThenSucceeds) {
    ASSERT_EQ(tvmx_present(device, 1), gpu::S_OK);
    EXPECT_NE(device->back_buffer_index, 0u);
    gpu::ID3D11Texture2D* held = nullptr;
    ASSERT_EQ(
        device->swap_chain->GetBuffer(0, gpu::IID_ID3D11Texture2D, reinterpret_cast<void**>(&held)),
        gpu::S_OK);
    EXPECT_EQ(tvmx_resize_buffers(device, 1600, 900), gpu::DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(device->back_buffer_view, nullptr);
    EXPECT_EQ(device->colour_record.width, 1280u);  // records unchanged
    held->Release();
    ASSERT_EQ(tvmx_resize_buffers(device, 1600, 900), gpu::S_OK);
    check_size(1600, 900);
    // Resizing after the render side bound the back buffer unbinds it first.
    tvmx::bind_own_targets(device);
    ASSERT_EQ(tvmx_resize_buffers(device, 1280, 720), gpu::S_OK);
    check_size(1280, 720);
}

TEST_F(window_modes_fixture, SizesTheRecordsCannotHoldAreRefusedBeforeAnythingIsReleased) {
    struct row {
        std::uint32_t w, h;
    };
    for (const row r : {row{0, 720}, row{1280, 0}, row{16385, 720}, row{1280, 0x40000000}}) {
        SCOPED_TRACE(r.w);
        EXPECT_EQ(tvmx_resize_buffers(device, r.w, r.h), gpu::E_INVALIDARG);
        EXPECT_EQ(tvmx_recreate_swap_chain(device, {r.w, r.h, 60, 1, 0, 0, 0}), gpu::E_INVALIDARG);
        EXPECT_NE(device->back_buffer_view, nullptr);
        check_size(1280, 720);
    }
    EXPECT_EQ(tvmx_resize_buffers(device, 16384, 8), gpu::S_OK);
}

TEST_F(window_modes_fixture, NothingToDoWithoutSwapChainOrContext) {
    tvmx::cdevice empty;
    EXPECT_EQ(tvmx_resize_buffers(&empty, 640, 480), 1);
    EXPECT_EQ(tvmx_toggle_fullscreen(&empty), 1);
    EXPECT_EQ(tvmx_apply_display_settings(&empty, 0), 1);
}

TEST_F(window_modes_fixture, DisplaySettingsSwitch) {
    struct row {
        const char* name;
        std::int32_t style;
        std::uint32_t from_mode;
        std::uint32_t to_mode;
        std::uint32_t width;
    };
    const row rows[] = {
        {"window to exclusive", 0, 1, 0, 1920},
        {"exclusive back to the saved window", 0, 0, 1, 1280},
        {"window to borderless", 1, 1, 2, 1920},
        {"borderless back to the window", 1, 2, 1, 1280},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        display.style = r.style;
        ASSERT_EQ(display.mode.window_mode, r.from_mode);
        ASSERT_EQ(tvmx_apply_display_settings(device, 0), gpu::S_OK);
        EXPECT_EQ(display.mode.window_mode, r.to_mode);
        check_size(r.width, r.width == 1920 ? 1080 : 720);
        EXPECT_FALSE(display.busy);
    }
    // An output index past the list: the output showing the window is found
    // by name, and without a match there is nothing to switch to.
    display.style = 1;
    EXPECT_EQ(tvmx_apply_display_settings(device, 5), gpu::S_OK);
    EXPECT_EQ(display.mode.window_mode, 2u);
    display.outputs[0].record.device_name[4] = u'X';
    EXPECT_EQ(tvmx_apply_display_settings(device, 5), 1);
    EXPECT_FALSE(display.busy);
}

}  // namespace
}  // namespace tvmx_test
