// Device, DXGI side, swap chain, private data and scripted queries.
#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "platform/gpu/gpu_probe.h"
#include "tests/platform/debug_capture.h"

namespace {

using namespace gpu_test;

class Device : public gpu_fixture {};

TEST_F(Device, OneAdapterWithoutVendorExtensionsOrInfoQueue) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(device->QueryInterface(ID3D11InfoQueue::iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    com_ptr<IDXGIDevice1> dxgi;
    ASSERT_EQ(device->QueryInterface(IDXGIDevice1::iid, reinterpret_cast<void**>(dxgi.put())),
              S_OK);
    UINT latency = 0;
    ASSERT_EQ(dxgi->GetMaximumFrameLatency(&latency), S_OK);
    EXPECT_EQ(latency, 3u);
    com_ptr<IDXGIAdapter1> adapter;
    ASSERT_EQ(dxgi->GetParent(IDXGIAdapter1::iid, reinterpret_cast<void**>(adapter.put())), S_OK);
    DXGI_ADAPTER_DESC1 desc;
    ASSERT_EQ(adapter->GetDesc1(&desc), S_OK);
    EXPECT_EQ(desc.VendorId, 0u);
    com_ptr<IDXGIFactory1> factory;
    ASSERT_EQ(adapter->GetParent(IDXGIFactory1::iid, reinterpret_cast<void**>(factory.put())),
              S_OK);
    EXPECT_EQ(factory->MakeWindowAssociation(nullptr, DXGI_MWA_NO_ALT_ENTER), S_OK);
    com_ptr<IDXGIAdapter1> second;
    EXPECT_EQ(factory->EnumAdapters1(1, second.put()), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);

    // Feature level lists without 11_0 are refused; the probe passes.
    const D3D_FEATURE_LEVEL old = D3D_FEATURE_LEVEL_10_1;
    com_ptr<ID3D11Device> none;
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &old, 1,
                                D3D11_SDK_VERSION, none.put(), nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_TRUE(platform::gpu::probe());
}

TEST_F(Device, PrivateDataSetSizeGetRemove) {
    const GUID key{0xA84B07F7, 0x3BD0, 0x4C4E, {0x89, 0x90, 0xE9, 0xD5, 0xAF, 0x6E, 0xFB, 0xA2}};
    auto b = buffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
    ID3D11DeviceChild* holders[] = {b.get(), ctx.get()};
    for (ID3D11DeviceChild* h : holders) {
        const std::uint64_t value = 0x1122334455667788;
        ASSERT_EQ(h->SetPrivateData(key, 8, &value), S_OK);
        UINT size = 0;
        ASSERT_EQ(h->GetPrivateData(key, &size, nullptr), S_OK);
        EXPECT_EQ(size, 8u);
        std::uint64_t got = 0;
        size = 4;
        EXPECT_EQ(h->GetPrivateData(key, &size, &got), DXGI_ERROR_MORE_DATA);
        EXPECT_EQ(size, 8u);
        ASSERT_EQ(h->GetPrivateData(key, &size, &got), S_OK);
        EXPECT_EQ(got, value);
        ASSERT_EQ(h->SetPrivateData(key, 0, nullptr), S_OK);
        EXPECT_EQ(h->GetPrivateData(key, &size, &got), DXGI_ERROR_NOT_FOUND);
    }
    // An interface is held by reference until removed.
    auto other = buffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
    ASSERT_EQ(b->SetPrivateDataInterface(key, other.get()), S_OK);
    EXPECT_EQ(other->AddRef(), 3u);
    other->Release();
    ASSERT_EQ(b->SetPrivateDataInterface(key, nullptr), S_OK);
    EXPECT_EQ(other->AddRef(), 2u);
    other->Release();
}

TEST_F(Device, ResizeBuffersWaitsForEveryOtherBackBufferReference) {
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc = {640, 360, {60, 1}, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 0};
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    com_ptr<IDXGISwapChain> chain;
    com_ptr<ID3D11Device> dev;
    com_ptr<ID3D11DeviceContext> imm;
    ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level,
                                            1, D3D11_SDK_VERSION, &desc, chain.put(), dev.put(),
                                            nullptr, imm.put()),
              S_OK);
    com_ptr<ID3D11Texture2D> back;
    ASSERT_EQ(chain->GetBuffer(0, ID3D11Texture2D::iid, reinterpret_cast<void**>(back.put())),
              S_OK);
    com_ptr<ID3D11RenderTargetView> rtv;
    ASSERT_EQ(dev->CreateRenderTargetView(back.get(), nullptr, rtv.put()), S_OK);
    ID3D11RenderTargetView* v = rtv.get();
    imm->OMSetRenderTargets(1, &v, nullptr);
    back.reset();
    rtv.reset();
    EXPECT_EQ(chain->ResizeBuffers(0, 1280, 720, DXGI_FORMAT_UNKNOWN, 0),
              DXGI_ERROR_INVALID_CALL);  // still bound
    imm->OMSetRenderTargets(0, nullptr, nullptr);
    ASSERT_EQ(chain->ResizeBuffers(0, 1280, 720, DXGI_FORMAT_UNKNOWN, 0), S_OK);
    ASSERT_EQ(chain->GetBuffer(1, ID3D11Texture2D::iid, reinterpret_cast<void**>(back.put())),
              S_OK);
    D3D11_TEXTURE2D_DESC t;
    back->GetDesc(&t);
    EXPECT_EQ(t.Width, 1280u);
    EXPECT_EQ(t.Format, DXGI_FORMAT_B8G8R8A8_UNORM);

    // Gamma only in full-screen state; presents are counted.
    com_ptr<IDXGIOutput> output;
    ASSERT_EQ(chain->GetContainingOutput(output.put()), S_OK);
    static DXGI_GAMMA_CONTROL gamma{};
    EXPECT_EQ(output->SetGammaControl(&gamma), DXGI_ERROR_NOT_CURRENTLY_AVAILABLE);
    ASSERT_EQ(chain->SetFullscreenState(TRUE, nullptr), S_OK);
    EXPECT_EQ(output->SetGammaControl(&gamma), S_OK);
    ASSERT_EQ(chain->SetFullscreenState(FALSE, nullptr), S_OK);
    EXPECT_EQ(chain->Present(0, 0), S_OK);
    EXPECT_EQ(chain->Present(1, 0), S_OK);
    UINT presents = 0;
    ASSERT_EQ(chain->GetLastPresentCount(&presents), S_OK);
    EXPECT_EQ(presents, 2u);
    recording::remove_device(dev.get(), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(chain->Present(0, 0), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(dev->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
}

TEST_F(Device, ScriptedQueries) {
    recording::query_script script;
    script.polls_before_data = 2;
    script.timestamp_step = 500;
    script.frequency = 1000000;
    script.disjoint = true;
    recording::script_queries(device.get(), script);

    auto make = [&](D3D11_QUERY type) {
        D3D11_QUERY_DESC d{type, 0};
        com_ptr<ID3D11Query> q;
        EXPECT_EQ(device->CreateQuery(&d, q.put()), S_OK);
        return q;
    };
    auto event = make(D3D11_QUERY_EVENT);
    ctx->End(event.get());
    BOOL done = FALSE;
    EXPECT_EQ(ctx->GetData(event.get(), &done, sizeof(done), 0), S_FALSE);
    EXPECT_EQ(ctx->GetData(event.get(), &done, sizeof(done), D3D11_ASYNC_GETDATA_DONOTFLUSH),
              S_FALSE);
    EXPECT_EQ(ctx->GetData(event.get(), &done, sizeof(done), 0), S_OK);
    EXPECT_EQ(done, TRUE);

    script.polls_before_data = 0;
    recording::script_queries(device.get(), script);
    // Occlusion counts the vertices drawn between Begin and End.
    const bytes vs = vertex_blob();
    com_ptr<ID3D11VertexShader> v;
    com_ptr<ID3D11InputLayout> layout;
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, v.put()), S_OK);
    ASSERT_EQ(device->CreateInputLayout(k_layout, 2, vs.data(), vs.size(), layout.put()), S_OK);
    auto vb = buffer(64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
    ID3D11Buffer* vbs[] = {vb.get()};
    const UINT stride = 20, offset = 0;
    ctx->IASetVertexBuffers(0, 1, vbs, &stride, &offset);
    ctx->IASetInputLayout(layout.get());
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ctx->VSSetShader(v.get(), nullptr, 0);
    auto occlusion = make(D3D11_QUERY_OCCLUSION);
    ctx->Draw(3, 0);
    ctx->Begin(occlusion.get());
    ctx->Draw(6, 0);
    ctx->DrawInstanced(3, 4, 0, 0);
    ctx->End(occlusion.get());
    UINT64 samples = 0;
    ASSERT_EQ(ctx->GetData(occlusion.get(), &samples, sizeof(samples), 0), S_OK);
    EXPECT_EQ(samples, 18u);

    auto t0 = make(D3D11_QUERY_TIMESTAMP), t1 = make(D3D11_QUERY_TIMESTAMP);
    auto disjoint = make(D3D11_QUERY_TIMESTAMP_DISJOINT);
    ctx->Begin(disjoint.get());
    ctx->End(t0.get());
    ctx->End(t1.get());
    ctx->End(disjoint.get());
    UINT64 a = 0, b = 0;
    ASSERT_EQ(ctx->GetData(t0.get(), &a, sizeof(a), 0), S_OK);
    ASSERT_EQ(ctx->GetData(t1.get(), &b, sizeof(b), 0), S_OK);
    EXPECT_EQ(b - a, 500u);
    D3D11_QUERY_DATA_TIMESTAMP_DISJOINT dj{};
    ASSERT_EQ(ctx->GetData(disjoint.get(), &dj, sizeof(dj), 0), S_OK);
    EXPECT_EQ(dj.Frequency, 1000000u);
    EXPECT_EQ(dj.Disjoint, TRUE);
    EXPECT_EQ(ctx->GetData(disjoint.get(), &a, sizeof(a), 0), E_INVALIDARG);  // wrong size

    recording::remove_device(device.get(), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(ctx->GetData(t0.get(), &a, sizeof(a), 0), DXGI_ERROR_DEVICE_REMOVED);
}

TEST(GpuBackend, TheProgramLogsItsBackendOnce) {
    testing_support::debug_capture capture;
    select_program_backend(true);
    EXPECT_EQ(current_backend(), backend_kind::null);
    select_program_backend(false);
    EXPECT_EQ(current_backend(), backend_kind::gl);  // a run with a window draws with OpenGL
    const auto lines = capture.texts();
    // Once per process: an earlier test in this process may have taken it.
    EXPECT_LE(lines.size(), 1u);
    if (!lines.empty()) {
        EXPECT_EQ(lines[0], "gpu: null\n");
    }
    set_backend(backend_kind::recording);
}

}  // namespace
