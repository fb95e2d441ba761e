// The OpenGL backend's queue: 10,000 binding and draw calls made on the
// driving thread (queued to the GL thread, then waited for) against the same
// calls made on the GL thread itself (run at once). Both check and keep state
// the same way, so the difference is the queue's cost. Skipped where no
// OpenGL 4.5 core context can be made.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/gpu/gl_backend.h"
#include "platform/gpu/gpu.h"
#include "tools/fixtures/shader_blob_writer.h"

namespace {

using namespace platform::gpu;

constexpr int k_rounds = 2000;  // each round makes 5 calls

struct gl_scene {
    com_ptr<ID3D11Device> device;
    com_ptr<ID3D11DeviceContext> ctx;
    com_ptr<ID3D11VertexShader> vs;
    com_ptr<ID3D11PixelShader> ps;
    com_ptr<ID3D11InputLayout> layout;
    com_ptr<ID3D11Buffer> vb;
    com_ptr<ID3D11Buffer> cb;
    com_ptr<ID3D11ShaderResourceView> srv;
    com_ptr<ID3D11RenderTargetView> rtv;

    bool make() {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        if (!gl_available()) return false;
        set_backend(backend_kind::gl);
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        const HRESULT hr =
            D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                              D3D11_SDK_VERSION, device.put(), nullptr, ctx.put());
        set_backend(backend_kind::recording);
        if (FAILED(hr)) return false;
        fixtures::blob_plan v;
        v.inputs = {{"POSITION", 0, 0, 3, 0, 7}};
        v.glsl =
            "#version 450\nlayout(location = 0) in vec3 p;\n"
            "out gl_PerVertex { vec4 gl_Position; };\n"
            "void main() { gl_Position = vec4(p, 1.0); }\n";
        const auto vblob = fixtures::write_shader_blob(v);
        fixtures::blob_plan p;
        p.stage = fixtures::shader_stage::pixel;
        p.glsl =
            "#version 450\nlayout(location = 0) out vec4 c;\n"
            "layout(binding = 64) uniform sampler2D t;\n"
            "layout(std140, binding = 64) uniform k { vec4 tint; };\n"
            "void main() { c = texture(t, vec2(0.5)) * tint; }\n";
        const auto pblob = fixtures::write_shader_blob(p);
        device->CreateVertexShader(vblob.data(), vblob.size(), nullptr, vs.put());
        device->CreatePixelShader(pblob.data(), pblob.size(), nullptr, ps.put());
        const D3D11_INPUT_ELEMENT_DESC e{
            "POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
        device->CreateInputLayout(&e, 1, vblob.data(), vblob.size(), layout.put());
        // One small triangle: the GPU's share of each draw stays small.
        const float tri[9] = {-1, 1, 0.5f, -0.9f, 1, 0.5f, -1, 0.9f, 0.5f};
        D3D11_BUFFER_DESC bd{sizeof tri, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
        const D3D11_SUBRESOURCE_DATA bdata{tri, 0, 0};
        device->CreateBuffer(&bd, &bdata, vb.put());
        const float tint[4] = {1, 1, 1, 1};
        D3D11_BUFFER_DESC cd{16, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
        const D3D11_SUBRESOURCE_DATA cdata{tint, 0, 0};
        device->CreateBuffer(&cd, &cdata, cb.put());
        D3D11_TEXTURE2D_DESC td{64,
                                64,
                                1,
                                1,
                                DXGI_FORMAT_R8G8B8A8_UNORM,
                                {1, 0},
                                D3D11_USAGE_DEFAULT,
                                D3D11_BIND_RENDER_TARGET,
                                0,
                                0};
        com_ptr<ID3D11Texture2D> target;
        device->CreateTexture2D(&td, nullptr, target.put());
        device->CreateRenderTargetView(target.get(), nullptr, rtv.put());
        td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        td.Width = td.Height = 4;
        com_ptr<ID3D11Texture2D> image;
        device->CreateTexture2D(&td, nullptr, image.put());
        device->CreateShaderResourceView(image.get(), nullptr, srv.put());

        ctx->IASetInputLayout(layout.get());
        ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        ctx->VSSetShader(vs.get(), nullptr, 0);
        ctx->PSSetShader(ps.get(), nullptr, 0);
        ID3D11RenderTargetView* rt = rtv.get();
        ctx->OMSetRenderTargets(1, &rt, nullptr);
        const D3D11_VIEWPORT vp{0, 0, 64, 64, 0, 1};
        ctx->RSSetViewports(1, &vp);
        // Once before timing: the first draws compile the shaders and the
        // rasterizer's variants.
        calls();
        gl_run_on_thread(device.get(), [] {});
        return true;
    }

    void calls() {
        ID3D11Buffer* b = vb.get();
        ID3D11Buffer* c = cb.get();
        ID3D11ShaderResourceView* s = srv.get();
        const UINT stride = 12, offset = 0;
        for (int i = 0; i < k_rounds; ++i) {
            ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
            ctx->PSSetConstantBuffers(0, 1, &c);
            ctx->PSSetShaderResources(0, 1, &s);
            ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
            ctx->Draw(3, 0);
        }
    }
};

void BM_GlQueue(benchmark::State& state) {
    gl_scene s;
    if (!s.make()) {
        state.SkipWithError("no OpenGL 4.5 core context");
        return;
    }
    for (auto _ : state) {
        s.calls();
        gl_run_on_thread(s.device.get(), [] {});  // until the GL thread has drawn them
    }
    state.SetItemsProcessed(state.iterations() * k_rounds * 5);
}
BENCHMARK(BM_GlQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlQueue_Baseline(benchmark::State& state) {
    gl_scene s;
    if (!s.make()) {
        state.SkipWithError("no OpenGL 4.5 core context");
        return;
    }
    for (auto _ : state) {
        gl_run_on_thread(s.device.get(), [&] { s.calls(); });
    }
    state.SetItemsProcessed(state.iterations() * k_rounds * 5);
}
BENCHMARK(BM_GlQueue_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
