// A threaded frame of the render core on the OpenGL backend: work recorded in
// the main chain and in rows of the deferred threads reaches the GPU in chain
// order (skipped where no OpenGL 4.5 core context can be made).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/gpu/gl_backend.h"
#include "tests/engine/gs/gl_core_start.h"
#include "tests/engine/gs/gs_fixture.h"

namespace gs_test {
namespace {

namespace gpu = platform::gpu;

// Replays as a clear of the view in words[0] to the RGBA8 colour in words[1].
void clear_call(const gs_native_callable* self, cgs_draw_state** ds) {
    auto* view = reinterpret_cast<gpu::ID3D11RenderTargetView*>(self->words[0]);
    float c[4];
    for (int i = 0; i < 4; ++i) c[i] = static_cast<float>((self->words[1] >> (8 * i)) & 0xFF) / 255;
    (*ds)->context->ClearRenderTargetView(view, c);
}

void record_clear(gpu::ID3D11RenderTargetView* view, u32 rgba) {
    gs_native_callable c;
    c.call = clear_call;
    c.words[0] = reinterpret_cast<std::uintptr_t>(view);
    c.words[1] = rgba;
    gs_record_native_command(c);
}

class gl_core : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_core_start()) {
            return;
        }
        running_ = true;
        device_ = g_render_system->device;
    }
    void TearDown() override {
        views_.clear();
        if (running_) {
            gs_set_threaded(true);
            gs_core_stop();
            system_shutdown();
        }
    }
    gpu::ID3D11RenderTargetView* target(gpu::com_ptr<gpu::ID3D11Texture2D>* texture) {
        gpu::D3D11_TEXTURE2D_DESC d{4,
                                    4,
                                    1,
                                    1,
                                    gpu::DXGI_FORMAT_R8G8B8A8_UNORM,
                                    {1, 0},
                                    gpu::D3D11_USAGE_DEFAULT,
                                    gpu::D3D11_BIND_RENDER_TARGET,
                                    0,
                                    0};
        EXPECT_EQ(device_->CreateTexture2D(&d, nullptr, texture->put()), gpu::S_OK);
        gpu::com_ptr<gpu::ID3D11RenderTargetView> v;
        EXPECT_EQ(device_->CreateRenderTargetView(texture->get(), nullptr, v.put()), gpu::S_OK);
        views_.push_back(v);
        return v.get();
    }
    // The first texel, read through a staging copy on the idle render side.
    u32 texel(gpu::ID3D11Texture2D* t) {
        gpu::ID3D11DeviceContext* ctx = g_render_system->immediate->context;
        gpu::D3D11_TEXTURE2D_DESC d;
        t->GetDesc(&d);
        d.Usage = gpu::D3D11_USAGE_STAGING;
        d.BindFlags = 0;
        d.CPUAccessFlags = gpu::D3D11_CPU_ACCESS_READ;
        gpu::com_ptr<gpu::ID3D11Texture2D> staging;
        EXPECT_EQ(device_->CreateTexture2D(&d, nullptr, staging.put()), gpu::S_OK);
        ctx->CopyResource(staging.get(), t);
        gpu::D3D11_MAPPED_SUBRESOURCE m{};
        u32 v = 0;
        if (ctx->Map(staging.get(), 0, gpu::D3D11_MAP_READ, 0, &m) == gpu::S_OK) {
            std::memcpy(&v, m.pData, 4);
            ctx->Unmap(staging.get(), 0);
        }
        return v;
    }

    bool running_ = false;
    gpu::ID3D11Device* device_ = nullptr;
    std::vector<gpu::com_ptr<gpu::ID3D11RenderTargetView>> views_;
};

TEST_F(gl_core, ThreadedFrameWithDeferredRowsDrawsInChainOrder) {
    gpu::com_ptr<gpu::ID3D11Texture2D> a, b;
    gpu::ID3D11RenderTargetView* va = target(&a);
    gpu::ID3D11RenderTargetView* vb = target(&b);
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        gs_set_threaded(threaded);
        record_clear(va, 0xFF0000FF);  // red, then the rows' colours over it
        gs_fork_deferred();
        record_clear(va, 0xFF00FF00);  // green
        gs_join_deferred();
        gs_fork_deferred();
        record_clear(vb, 0xFFFF0000);  // blue
        gs_join_deferred();
        gs_core_frame();
        gs_core_wait_render(true);
        EXPECT_EQ(texel(a.get()), 0xFF00FF00u);
        EXPECT_EQ(texel(b.get()), 0xFFFF0000u);
        // The next frame starts from other colours.
        record_clear(va, 0xFF000000);
        record_clear(vb, 0xFF000000);
        gs_core_frame();
        gs_core_wait_render(true);
        EXPECT_EQ(texel(a.get()), 0xFF000000u);
    }
}

}  // namespace
}  // namespace gs_test
