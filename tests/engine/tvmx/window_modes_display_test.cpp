// Window modes on a desktop window through the OpenGL backend (run by CTest
// under a virtual X display; skipped elsewhere): every mode change and every
// resize leaves the back buffer at the window's client size.
#include <cstdlib>
#include <cstring>

#include "platform/gpu/gl_backend.h"
#include "tests/engine/tvmx/tvmx_fixture.h"

namespace tvmx_test {
namespace {

bool display_required() {
    const char* v = std::getenv("VORNAK5_REQUIRE_DISPLAY");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

class WindowModesOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_required()) {
            GTEST_SKIP() << "set VORNAK5_REQUIRE_DISPLAY=1 on a display to run";
        }
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        char why[256] = {};
        const win::backend* system = win::open_system_backend(why, sizeof why);
        ASSERT_NE(system, nullptr) << why;
        win::set_backend(system);
        shell::install_display_seam(&display_);
        window_ = win::create_main({"window modes", 640, 360, false});
        ASSERT_NE(window_, win::k_no_window);
        display_.window = window_;
        display_.mode = {640, 360, 60, 1, 1, 0, 0};
        tvmx::g_first_windowed_placement = true;
        device_ = new tvmx::cdevice;
        params_.buffer_count = 2;
        params_.window = reinterpret_cast<gpu::HWND>(static_cast<std::uintptr_t>(window_));
        gpu::set_backend(gpu::backend_kind::gl);
        const gpu::HRESULT hr = tvmx_create_device(device_, &params_, nullptr);
        gpu::set_backend(gpu::backend_kind::recording);
        ASSERT_EQ(hr, gpu::S_OK);
        ASSERT_TRUE(gpu::gl_draws_into_window(tvmx::g_device));
    }
    void TearDown() override {
        if (device_ != nullptr) {
            tvmx_destroy_device(device_);
            delete device_;
        }
        if (window_ != win::k_no_window) {
            win::destroy(window_);
        }
        shell::install_display_seam(nullptr);
        win::set_backend(nullptr);
        if (display_required()) {
            win::close_system_backend();
        }
    }

    // The client size, the swap chain's buffers and the back buffer itself
    // agree, and a present of it succeeds.
    void expect_back_buffer_follows_client() {
        win::pump();
        win::rect client;
        ASSERT_TRUE(win::client_rect(window_, &client));
        const auto w = static_cast<std::uint32_t>(client.right - client.left);
        const auto h = static_cast<std::uint32_t>(client.bottom - client.top);
        gpu::DXGI_SWAP_CHAIN_DESC d{};
        device_->swap_chain->GetDesc(&d);
        EXPECT_EQ(d.BufferDesc.Width, w);
        EXPECT_EQ(d.BufferDesc.Height, h);
        gpu::com_ptr<gpu::ID3D11Texture2D> back;
        ASSERT_EQ(device_->swap_chain->GetBuffer(0, gpu::ID3D11Texture2D::iid,
                                                 reinterpret_cast<void**>(back.put())),
                  gpu::S_OK);
        gpu::D3D11_TEXTURE2D_DESC t{};
        back->GetDesc(&t);
        EXPECT_EQ(t.Width, w);
        EXPECT_EQ(t.Height, h);
        EXPECT_EQ(device_->colour_record.width, w);
        EXPECT_EQ(tvmx_present(device_, 0), gpu::S_OK);
    }

    scripted_display display_;
    win::handle window_ = win::k_no_window;
    tvmx::cdevice* device_ = nullptr;
    tvmx_device_params params_;
};

TEST_F(WindowModesOnDisplay, ModeChangesAndResizesKeepTheBackBufferAtTheClientSize) {
    struct mode_row {
        const char* name;
        tvmx_mode_request request;
    };
    const mode_row modes[] = {
        {"windowed", {800, 450, 60, 1, 1, 0, 0}},
        {"borderless", {800, 450, 60, 1, 2, 0, 0}},
        {"full screen", {1280, 720, 60, 1, 0, 0, 0}},
        {"windowed again", {640, 360, 60, 1, 1, 0, 0}},
    };
    for (const mode_row& m : modes) {
        SCOPED_TRACE(m.name);
        ASSERT_EQ(tvmx_apply_display_mode(device_, m.request, true), gpu::S_OK);
        EXPECT_EQ(display_.mode.window_mode, m.request.window_mode);
        expect_back_buffer_follows_client();
    }
    // The user drags the frame: the window message handler resizes the
    // buffers to the new client size.
    const std::int32_t sizes[][2] = {{720, 400}, {333, 211}, {1024, 576}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s[0]);
        ASSERT_TRUE(win::place(window_, 40, 40, s[0], s[1], true));
        win::pump();
        win::rect client;
        ASSERT_TRUE(win::client_rect(window_, &client));
        ASSERT_EQ(
            tvmx_resize_buffers(device_, static_cast<std::uint32_t>(client.right - client.left),
                                static_cast<std::uint32_t>(client.bottom - client.top)),
            gpu::S_OK);
        expect_back_buffer_follows_client();
    }
}

}  // namespace
}  // namespace tvmx_test
