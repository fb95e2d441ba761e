// Real bytes: resolve, updates and maps (clears and copies, run on every
// backend, are in gl_bytes_test.cpp).
#include <gtest/gtest.h>

#include <set>

#include "gpu_fixture.h"

namespace {

using namespace gpu_test;

class Bytes : public gpu_fixture {};

TEST_F(Bytes, ResolveWritesTheMeanOfTheSamples) {
    // One pixel of four samples (samples sit side by side per pixel).
    const bytes samples = {0, 0, 0, 255, 255, 0, 0, 255, 0, 100, 0, 255, 1, 0, 0, 255};
    D3D11_TEXTURE2D_DESC d{1,
                           1,
                           1,
                           1,
                           DXGI_FORMAT_R8G8B8A8_UNORM,
                           {4, 0},
                           D3D11_USAGE_DEFAULT,
                           D3D11_BIND_RENDER_TARGET,
                           0,
                           0};
    D3D11_SUBRESOURCE_DATA init{samples.data(), 16, 0};
    com_ptr<ID3D11Texture2D> ms;
    ASSERT_EQ(device->CreateTexture2D(&d, &init, ms.put()), S_OK);
    auto single = texture2d(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM);
    ctx->ResolveSubresource(single.get(), 0, ms.get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(read(single.get()), (bytes{64, 25, 0, 255}));

    // Into a multisampled destination, or in a format of another family: refused.
    ctx->ResolveSubresource(ms.get(), 0, ms.get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    ctx->ResolveSubresource(single.get(), 0, ms.get(), 0, DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(take_warnings().size(), 2u);
}

TEST_F(Bytes, UpdatesReachBuffersAndTextureSubresources) {
    auto b = buffer(8, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
    const std::uint8_t two[2] = {7, 9};
    const D3D11_BOX box{2, 0, 0, 4, 1, 1};
    ctx->UpdateSubresource(b.get(), 0, &box, two, 0, 0);
    EXPECT_EQ(read(b.get()), (bytes{0xCD, 0xCD, 7, 9, 0xCD, 0xCD, 0xCD, 0xCD}));

    // Mip 1 of slice 1 of a mipped array: 2×2 texels with a row pitch of 16.
    auto tex = texture2d(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 3, 2, D3D11_BIND_SHADER_RESOURCE);
    bytes rows(32, 0);
    for (int i = 0; i < 8; ++i) rows[i] = static_cast<std::uint8_t>(i + 1);
    for (int i = 0; i < 8; ++i) rows[16 + i] = static_cast<std::uint8_t>(i + 11);
    const UINT sub = D3D11_CalcSubresource(1, 1, 3);
    ctx->UpdateSubresource(tex.get(), sub, nullptr, rows.data(), 16, 0);
    EXPECT_EQ(read(tex.get(), sub),
              (bytes{1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(read(tex.get(), D3D11_CalcSubresource(1, 0, 3)), bytes(16, 0xCD));

    // Immutable and dynamic resources are not updated.
    auto dynamic =
        buffer(16, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE);
    ctx->UpdateSubresource(dynamic.get(), 0, nullptr, rows.data(), 0, 0);
    EXPECT_EQ(take_warnings().size(), 1u);
}

TEST_F(Bytes, MapsFollowTheirType) {
    auto b = buffer(8, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE);
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(ctx->Map(b.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    EXPECT_EQ(bytes(static_cast<std::uint8_t*>(m.pData), static_cast<std::uint8_t*>(m.pData) + 8),
              bytes(8, 0xCD));
    std::memset(m.pData, 1, 8);
    ctx->Unmap(b.get(), 0);
    ASSERT_EQ(ctx->Map(b.get(), 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &m), S_OK);
    EXPECT_EQ(static_cast<std::uint8_t*>(m.pData)[7], 1);  // kept
    static_cast<std::uint8_t*>(m.pData)[7] = 2;
    ctx->Unmap(b.get(), 0);
    EXPECT_EQ(read(b.get()), (bytes{1, 1, 1, 1, 1, 1, 1, 2}));
    ASSERT_EQ(ctx->Map(b.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    EXPECT_EQ(static_cast<std::uint8_t*>(m.pData)[7], 0xCD);  // fresh memory
    ctx->Unmap(b.get(), 0);

    // A staging cube with mips: write one face's mip, read it back.
    D3D11_TEXTURE2D_DESC d{4,
                           4,
                           2,
                           6,
                           DXGI_FORMAT_R8G8B8A8_UNORM,
                           {1, 0},
                           D3D11_USAGE_STAGING,
                           0,
                           D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE,
                           D3D11_RESOURCE_MISC_TEXTURECUBE};
    com_ptr<ID3D11Texture2D> cube;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, cube.put()), S_OK);
    const UINT sub = D3D11_CalcSubresource(1, 3, 2);
    ASSERT_EQ(ctx->Map(cube.get(), sub, D3D11_MAP_WRITE, 0, &m), S_OK);
    EXPECT_EQ(m.RowPitch, 8u);
    std::memset(m.pData, 0x42, 16);
    ctx->Unmap(cube.get(), sub);
    ASSERT_EQ(ctx->Map(cube.get(), sub, D3D11_MAP_READ, 0, &m), S_OK);
    EXPECT_EQ(bytes(static_cast<std::uint8_t*>(m.pData), static_cast<std::uint8_t*>(m.pData) + 16),
              bytes(16, 0x42));
    ctx->Unmap(cube.get(), sub);
}

TEST_F(Bytes, MapRules) {
    auto dynamic =
        buffer(16, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE);
    auto staging = buffer(16, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
    auto plain = buffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
    auto dynamic_tex = [&] {
        D3D11_TEXTURE2D_DESC d{4,
                               4,
                               1,
                               1,
                               DXGI_FORMAT_R8G8B8A8_UNORM,
                               {1, 0},
                               D3D11_USAGE_DYNAMIC,
                               D3D11_BIND_SHADER_RESOURCE,
                               D3D11_CPU_ACCESS_WRITE,
                               0};
        com_ptr<ID3D11Texture2D> t;
        EXPECT_EQ(device->CreateTexture2D(&d, nullptr, t.put()), S_OK);
        return t;
    }();
    com_ptr<ID3D11DeviceContext> deferred;
    ASSERT_EQ(device->CreateDeferredContext(0, deferred.put()), S_OK);
    struct rule {
        const char* name;
        ID3D11Resource* resource;
        D3D11_MAP type;
        bool on_deferred;
        HRESULT expected;
    };
    const rule rules[] = {
        {"READ of a staging buffer", staging.get(), D3D11_MAP_READ, false, S_OK},
        {"WRITE of a staging buffer without write access", staging.get(), D3D11_MAP_WRITE, false,
         E_INVALIDARG},
        {"READ of a dynamic buffer", dynamic.get(), D3D11_MAP_READ, false, E_INVALIDARG},
        {"READ on a deferred context", staging.get(), D3D11_MAP_READ, true, E_INVALIDARG},
        {"DISCARD of a default buffer", plain.get(), D3D11_MAP_WRITE_DISCARD, false, E_INVALIDARG},
        {"DISCARD of a dynamic texture", dynamic_tex.get(), D3D11_MAP_WRITE_DISCARD, false, S_OK},
        {"NO_OVERWRITE of a dynamic texture", dynamic_tex.get(), D3D11_MAP_WRITE_NO_OVERWRITE,
         false, E_INVALIDARG},
        {"deferred NO_OVERWRITE before any DISCARD", dynamic.get(), D3D11_MAP_WRITE_NO_OVERWRITE,
         true, D3D11_ERROR_DEFERRED_CONTEXT_MAP_WITHOUT_INITIAL_DISCARD},
        {"deferred DISCARD", dynamic.get(), D3D11_MAP_WRITE_DISCARD, true, S_OK},
        {"deferred NO_OVERWRITE after a DISCARD", dynamic.get(), D3D11_MAP_WRITE_NO_OVERWRITE, true,
         S_OK},
    };
    for (const rule& r : rules) {
        SCOPED_TRACE(r.name);
        ID3D11DeviceContext* c = r.on_deferred ? deferred.get() : ctx.get();
        D3D11_MAPPED_SUBRESOURCE m;
        EXPECT_EQ(c->Map(r.resource, 0, r.type, 0, &m), r.expected);
        if (r.expected == S_OK) {
            c->Unmap(r.resource, 0);
        }
    }
    // Mapping a mapped subresource twice is refused.
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(ctx->Map(dynamic.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    EXPECT_EQ(ctx->Map(dynamic.get(), 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &m), E_INVALIDARG);
    ctx->Unmap(dynamic.get(), 0);
}

TEST_F(Bytes, CreationRefusesBadDescriptions) {
    struct bad {
        const char* name;
        D3D11_TEXTURE2D_DESC desc;
    };
    const UINT rt = D3D11_BIND_RENDER_TARGET;
    const bad cases[] = {
        {"unknown format",
         {4, 4, 1, 1, static_cast<DXGI_FORMAT>(200), {1, 0}, D3D11_USAGE_DEFAULT, rt, 0, 0}},
        {"too many mips",
         {4, 4, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, rt, 0, 0}},
        {"too wide",
         {16385, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, rt, 0, 0}},
        {"three samples",
         {4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {3, 0}, D3D11_USAGE_DEFAULT, rt, 0, 0}},
        {"cube of five faces",
         {4,
          4,
          1,
          5,
          DXGI_FORMAT_R8G8B8A8_UNORM,
          {1, 0},
          D3D11_USAGE_DEFAULT,
          rt,
          0,
          D3D11_RESOURCE_MISC_TEXTURECUBE}},
        {"staging with bind flags",
         {4,
          4,
          1,
          1,
          DXGI_FORMAT_R8G8B8A8_UNORM,
          {1, 0},
          D3D11_USAGE_STAGING,
          rt,
          D3D11_CPU_ACCESS_READ,
          0}},
        {"immutable without data",
         {4,
          4,
          1,
          1,
          DXGI_FORMAT_R8G8B8A8_UNORM,
          {1, 0},
          D3D11_USAGE_IMMUTABLE,
          D3D11_BIND_SHADER_RESOURCE,
          0,
          0}},
        {"block format of width 6",
         {6,
          4,
          1,
          1,
          DXGI_FORMAT_BC1_UNORM,
          {1, 0},
          D3D11_USAGE_DEFAULT,
          D3D11_BIND_SHADER_RESOURCE,
          0,
          0}},
        {"past the size cap",
         {16384,
          16384,
          1,
          2,
          DXGI_FORMAT_R32G32B32A32_FLOAT,
          {1, 0},
          D3D11_USAGE_DEFAULT,
          D3D11_BIND_SHADER_RESOURCE,
          0,
          0}},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.name);
        com_ptr<ID3D11Texture2D> t;
        EXPECT_EQ(device->CreateTexture2D(&c.desc, nullptr, t.put()), E_INVALIDARG);
        EXPECT_FALSE(t);
    }
    D3D11_BUFFER_DESC cb{20, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    com_ptr<ID3D11Buffer> b;
    EXPECT_EQ(device->CreateBuffer(&cb, nullptr, b.put()), E_INVALIDARG);  // not a multiple of 16
}

}  // namespace

namespace {

using namespace gpu_test;

TEST_F(Bytes, ViewsAreCheckedAgainstTheirResource) {
    auto tex = texture2d(8, 8, DXGI_FORMAT_R8G8B8A8_TYPELESS, 2, 3);
    auto srv_only = texture2d(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, D3D11_BIND_SHADER_RESOURCE);
    struct view_case {
        const char* name;
        ID3D11Resource* resource;
        D3D11_RTV_DIMENSION dimension;
        DXGI_FORMAT format;
        UINT mip, first, count;
        HRESULT expected;
    };
    const DXGI_FORMAT unorm = DXGI_FORMAT_R8G8B8A8_UNORM;
    const view_case cases[] = {
        {"last mip, last slice", tex.get(), D3D11_RTV_DIMENSION_TEXTURE2DARRAY, unorm, 1, 2, 1,
         S_OK},
        {"mip past the end", tex.get(), D3D11_RTV_DIMENSION_TEXTURE2DARRAY, unorm, 2, 0, 1,
         E_INVALIDARG},
        {"slices past the end", tex.get(), D3D11_RTV_DIMENSION_TEXTURE2DARRAY, unorm, 0, 2, 2,
         E_INVALIDARG},
        {"slice count overflow", tex.get(), D3D11_RTV_DIMENSION_TEXTURE2DARRAY, unorm, 0, 1,
         0xFFFFFFFF, E_INVALIDARG},
        {"typeless view", tex.get(), D3D11_RTV_DIMENSION_TEXTURE2DARRAY,
         DXGI_FORMAT_R8G8B8A8_TYPELESS, 0, 0, 1, E_INVALIDARG},
        {"format of another family", tex.get(), D3D11_RTV_DIMENSION_TEXTURE2DARRAY,
         DXGI_FORMAT_R32_FLOAT, 0, 0, 1, E_INVALIDARG},
        {"3D view of a 2D texture", tex.get(), D3D11_RTV_DIMENSION_TEXTURE3D, unorm, 0, 0, 1,
         E_INVALIDARG},
        {"multisampled view of a single-sampled texture", tex.get(),
         D3D11_RTV_DIMENSION_TEXTURE2DMS, unorm, 0, 0, 1, E_INVALIDARG},
        {"target view without the bind flag", srv_only.get(), D3D11_RTV_DIMENSION_TEXTURE2D, unorm,
         0, 0, 1, E_INVALIDARG},
    };
    for (const view_case& c : cases) {
        SCOPED_TRACE(c.name);
        D3D11_RENDER_TARGET_VIEW_DESC d{c.format, c.dimension, {}};
        d.Texture2DArray = {c.mip, c.first, c.count};
        com_ptr<ID3D11RenderTargetView> v;
        EXPECT_EQ(device->CreateRenderTargetView(c.resource, &d, v.put()), c.expected);
    }
    // A typeless resource has no default view.
    com_ptr<ID3D11ShaderResourceView> s;
    EXPECT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, s.put()), S_OK);
    com_ptr<ID3D11RenderTargetView> r;
    EXPECT_EQ(device->CreateRenderTargetView(tex.get(), nullptr, r.put()), E_INVALIDARG);
}

TEST(NullBackend, KeepsNoTraceButCountsWarnings) {
    set_backend(backend_kind::null);
    com_ptr<ID3D11Device> device;
    com_ptr<ID3D11DeviceContext> ctx;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                D3D11_SDK_VERSION, device.put(), nullptr, ctx.put()),
              S_OK);
    set_backend(backend_kind::recording);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ctx->Draw(3, 0);
    EXPECT_TRUE(recording::trace(ctx.get()).empty());
    EXPECT_EQ(recording::warning_count(ctx.get()), 1u);
    // Bytes are real on the null backend too.
    D3D11_BUFFER_DESC d{
        4, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, 0, 0};
    com_ptr<ID3D11Buffer> b;
    ASSERT_EQ(device->CreateBuffer(&d, nullptr, b.put()), S_OK);
    const std::uint8_t four[4] = {1, 2, 3, 4};
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(ctx->Map(b.get(), 0, D3D11_MAP_WRITE, 0, &m), S_OK);
    std::memcpy(m.pData, four, 4);
    ctx->Unmap(b.get(), 0);
    ASSERT_EQ(ctx->Map(b.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    EXPECT_EQ(std::memcmp(m.pData, four, 4), 0);
    ctx->Unmap(b.get(), 0);
}

}  // namespace
