// Replaying a recorded command list against making the same calls directly on
// the immediate context: 10,000 binding and draw calls either way, on the null
// backend (no trace), so that the figure is the cost of recording's replay.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/gpu/gpu.h"
#include "tools/fixtures/shader_blob_writer.h"

namespace {

using namespace platform::gpu;

constexpr int k_calls = 10000;  // each round below makes 5 calls

struct scene {
    com_ptr<ID3D11Device> device;
    com_ptr<ID3D11DeviceContext> immediate;
    com_ptr<ID3D11VertexShader> vs;
    com_ptr<ID3D11PixelShader> ps;
    com_ptr<ID3D11InputLayout> layout;
    com_ptr<ID3D11Buffer> vb;
    com_ptr<ID3D11Buffer> cb;
    com_ptr<ID3D11RenderTargetView> rtv;

    scene() {
        set_backend(backend_kind::null);
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                          D3D11_SDK_VERSION, device.put(), nullptr, immediate.put());
        fixtures::blob_plan v;
        v.inputs = {{"POSITION", 0, 0, 3, 0, 7}};
        v.outputs = {{"SV_Position", 0, 1, 3, 0, 15}};
        const auto vb_blob = fixtures::write_shader_blob(v);
        fixtures::blob_plan p;
        p.stage = fixtures::shader_stage::pixel;
        p.outputs = {{"SV_Target", 0, 64, 3, 0, 15}};
        const auto pb = fixtures::write_shader_blob(p);
        device->CreateVertexShader(vb_blob.data(), vb_blob.size(), nullptr, vs.put());
        device->CreatePixelShader(pb.data(), pb.size(), nullptr, ps.put());
        const D3D11_INPUT_ELEMENT_DESC e{
            "POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
        device->CreateInputLayout(&e, 1, vb_blob.data(), vb_blob.size(), layout.put());
        D3D11_BUFFER_DESC bd{1024, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
        device->CreateBuffer(&bd, nullptr, vb.put());
        D3D11_BUFFER_DESC cd{256, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
        device->CreateBuffer(&cd, nullptr, cb.put());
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
    }

    // The calls, on any context.
    void calls(ID3D11DeviceContext* c) const {
        ID3D11RenderTargetView* r = rtv.get();
        c->OMSetRenderTargets(1, &r, nullptr);
        c->IASetInputLayout(layout.get());
        c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        c->VSSetShader(vs.get(), nullptr, 0);
        c->PSSetShader(ps.get(), nullptr, 0);
        ID3D11Buffer* b = vb.get();
        ID3D11Buffer* cbs = cb.get();
        const UINT stride = 12, offset = 0;
        for (int i = 0; i < k_calls / 5; ++i) {
            c->IASetVertexBuffers(0, 1, &b, &stride, &offset);
            c->VSSetConstantBuffers(0, 1, &cbs);
            c->PSSetConstantBuffers(0, 1, &cbs);
            c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
            c->Draw(3, 0);
        }
    }
};

void BM_CommandListReplay(benchmark::State& state) {
    scene s;
    com_ptr<ID3D11DeviceContext> deferred;
    s.device->CreateDeferredContext(0, deferred.put());
    s.calls(deferred.get());
    com_ptr<ID3D11CommandList> list;
    deferred->FinishCommandList(FALSE, list.put());
    for (auto _ : state) {
        s.immediate->ExecuteCommandList(list.get(), FALSE);
    }
    state.SetItemsProcessed(state.iterations() * k_calls);
}
BENCHMARK(BM_CommandListReplay);

void BM_CommandListReplay_Baseline(benchmark::State& state) {
    scene s;
    for (auto _ : state) {
        s.calls(s.immediate.get());
        s.immediate->ClearState();
    }
    state.SetItemsProcessed(state.iterations() * k_calls);
}
BENCHMARK(BM_CommandListReplay_Baseline);

}  // namespace
