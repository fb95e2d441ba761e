// The OpenGL backend drawing into a desktop window (run by CTest under a
// virtual X display; skipped elsewhere): presents reach the window's surface
// and the back buffer keeps what was drawn.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gl_fixture.h"

namespace {

using namespace gpu_test;

bool display_required() {
    const char* v = std::getenv("VORNAK5_REQUIRE_DISPLAY");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

class GlWindow : public gpu_fixture {
protected:
    void SetUp() override {
        if (!display_required()) {
            GTEST_SKIP() << "set VORNAK5_REQUIRE_DISPLAY=1 on a display to run";
        }
        ASSERT_TRUE(gl_ready());
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("gl window", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   320, 200, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        DXGI_SWAP_CHAIN_DESC d{};
        d.BufferDesc.Width = 320;
        d.BufferDesc.Height = 200;
        d.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        d.SampleDesc = {1, 0};
        d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        d.BufferCount = 2;
        d.OutputWindow = reinterpret_cast<HWND>(std::uintptr_t{SDL_GetWindowID(window_)});
        d.Windowed = TRUE;
        set_backend(backend_kind::gl);
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        const HRESULT hr = D3D11CreateDeviceAndSwapChain(
            nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &d,
            chain_.put(), device.put(), nullptr, ctx.put());
        set_backend(backend_kind::recording);
        ASSERT_EQ(hr, S_OK);
    }
    void TearDown() override {
        chain_.reset();
        ctx.reset();
        device.reset();
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        if (display_required()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Clears the back buffer, presents, and reads the back buffer back.
    bytes clear_and_present(const FLOAT colour[4]) {
        com_ptr<ID3D11Texture2D> back;
        EXPECT_EQ(chain_->GetBuffer(0, ID3D11Texture2D::iid, reinterpret_cast<void**>(back.put())),
                  S_OK);
        com_ptr<ID3D11RenderTargetView> rtv;
        EXPECT_EQ(device->CreateRenderTargetView(back.get(), nullptr, rtv.put()), S_OK);
        ctx->ClearRenderTargetView(rtv.get(), colour);
        EXPECT_EQ(chain_->Present(0, 0), S_OK);
        return read(back.get());
    }

    SDL_Window* window_ = nullptr;
    com_ptr<IDXGISwapChain> chain_;
};

TEST_F(GlWindow, PresentsAndTheBackBufferKeepsTheClearColour) {
    EXPECT_TRUE(gl_draws_into_window(device.get()));
    const FLOAT colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    for (int frame = 0; frame < 3; ++frame) {
        const bytes image = clear_and_present(colour);
        ASSERT_EQ(image.size(), SIZE_T{320} * 200 * 4);
        EXPECT_EQ(image, repeat({255, 128, 0, 255}, SIZE_T{320} * 200)) << "frame " << frame;
    }
    UINT presents = 0;
    EXPECT_EQ(chain_->GetLastPresentCount(&presents), S_OK);
    EXPECT_EQ(presents, 3u);
}

TEST_F(GlWindow, ResizedBuffersFollowTheWindow) {
    for (const auto& [w, h] : {std::pair{400, 300}, std::pair{160, 90}, std::pair{640, 360}}) {
        SDL_SetWindowSize(window_, w, h);
        int cw = 0, ch = 0;
        SDL_GetWindowSize(window_, &cw, &ch);
        ASSERT_EQ(chain_->ResizeBuffers(0, UINT(cw), UINT(ch), DXGI_FORMAT_UNKNOWN, 0), S_OK);
        const FLOAT colour[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        const bytes image = clear_and_present(colour);
        EXPECT_EQ(image.size(), SIZE_T(cw) * ch * 4);
        DXGI_SWAP_CHAIN_DESC d{};
        chain_->GetDesc(&d);
        EXPECT_EQ(d.BufferDesc.Width, UINT(cw));
        EXPECT_EQ(d.BufferDesc.Height, UINT(ch));
    }
}

}  // namespace
