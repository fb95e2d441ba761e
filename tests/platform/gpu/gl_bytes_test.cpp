// Clears, copies and resolves on every backend from the same tables: the
// recording backend's bytes and the OpenGL backend's read back from the GPU
// must be the same.
#include <gtest/gtest.h>

#include <set>

#include "gl_fixture.h"

namespace {

using namespace gpu_test;

class AnyBackend : public gpu_fixture, public ::testing::WithParamInterface<backend_kind> {
protected:
    void SetUp() override {
        if (GetParam() == backend_kind::gl && !gl_ready()) {
            GTEST_SKIP() << "no OpenGL 4.5 core context through EGL here";
        }
        set_backend(GetParam());
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        const HRESULT hr =
            D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                              D3D11_SDK_VERSION, device.put(), nullptr, ctx.put());
        set_backend(backend_kind::recording);
        ASSERT_EQ(hr, S_OK);
    }
    // Warnings are counted on every backend (only the recording one keeps
    // their text).
    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(recording::warning_count(ctx.get()), 0u);
        }
        ctx.reset();
        device.reset();
    }
    UINT64 take_warning_count() {
        const UINT64 n = recording::warning_count(ctx.get());
        recording::clear_trace(ctx.get());
        return n;
    }
};

bytes repeat_bytes(const bytes& element, SIZE_T count) {
    bytes out;
    for (SIZE_T i = 0; i < count; ++i) out.insert(out.end(), element.begin(), element.end());
    return out;
}

TEST_P(AnyBackend, ClearsWriteTheViewFormatIntoTheViewedSubresourcesOnly) {
    struct clear_case {
        const char* name;
        DXGI_FORMAT resource;
        UINT mips, array, misc;
        DXGI_FORMAT view;       // DXGI_FORMAT_UNKNOWN: the default view
        UINT mip, first_slice;  // one mip, one slice of a 2D array view
        FLOAT colour[4];
        bytes element;
        std::set<UINT> cleared;  // subresources
    };
    const DXGI_FORMAT rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
    const clear_case cases[] = {
        {"2D RGBA8",
         rgba,
         1,
         1,
         0,
         DXGI_FORMAT_UNKNOWN,
         0,
         0,
         {1, 0.5f, 0, 1},
         {255, 128, 0, 255},
         {0}},
        {"BGRA8 swaps red and blue",
         DXGI_FORMAT_B8G8R8A8_UNORM,
         1,
         1,
         0,
         DXGI_FORMAT_UNKNOWN,
         0,
         0,
         {1, 0.5f, 0, 1},
         {0, 128, 255, 255},
         {0}},
        {"sRGB view of a typeless resource",
         DXGI_FORMAT_R8G8B8A8_TYPELESS,
         1,
         1,
         0,
         DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
         0,
         0,
         {0.5f, 0.5f, 0.5f, 1},
         {188, 188, 188, 255},
         {0}},
        {"half floats",
         DXGI_FORMAT_R16G16B16A16_FLOAT,
         1,
         1,
         0,
         DXGI_FORMAT_UNKNOWN,
         0,
         0,
         {1, -2, 0.5f, 0},
         {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0, 0},
         {0}},
        {"one array slice", rgba, 1, 3, 0, rgba, 0, 1, {0, 0, 1, 0}, {0, 0, 255, 0}, {1}},
        {"one cube face",
         rgba,
         1,
         6,
         D3D11_RESOURCE_MISC_TEXTURECUBE,
         rgba,
         0,
         4,
         {1, 1, 1, 1},
         {255, 255, 255, 255},
         {4}},
        {"one mip", rgba, 3, 1, 0, rgba, 1, 0, {0, 1, 0, 1}, {0, 255, 0, 255}, {1}},
    };
    for (const clear_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tex =
            texture2d(4, 4, c.resource, c.mips, c.array, D3D11_BIND_RENDER_TARGET, 1, c.misc);
        D3D11_RENDER_TARGET_VIEW_DESC view{c.view, D3D11_RTV_DIMENSION_TEXTURE2DARRAY, {}};
        view.Texture2DArray = {c.mip, c.first_slice, 1};
        com_ptr<ID3D11RenderTargetView> rtv;
        ASSERT_EQ(device->CreateRenderTargetView(
                      tex.get(), c.view != DXGI_FORMAT_UNKNOWN ? &view : nullptr, rtv.put()),
                  S_OK);
        ctx->ClearRenderTargetView(rtv.get(), c.colour);
        for (UINT sub = 0; sub < c.mips * c.array; ++sub) {
            const UINT mip = sub % c.mips;
            const SIZE_T texels = SIZE_T{4u >> mip} * (4u >> mip);
            bytes want(texels * c.element.size(), 0xCD);  // untouched since creation
            if (c.cleared.count(sub) != 0) {
                want.clear();
                for (SIZE_T i = 0; i < texels; ++i)
                    want.insert(want.end(), c.element.begin(), c.element.end());
            }
            EXPECT_EQ(read(tex.get(), sub), want) << "subresource " << sub;
        }
    }
}

TEST_P(AnyBackend, DepthStencilClearsKeepTheOtherAspect) {
    struct depth_case {
        DXGI_FORMAT format;
        bytes after_depth;    // cleared to 0.5 with stencil untouched (poison)
        bytes after_stencil;  // then stencil 7
    };
    const depth_case cases[] = {
        {DXGI_FORMAT_D24_UNORM_S8_UINT, {0x00, 0x00, 0x80, 0xCD}, {0x00, 0x00, 0x80, 0x07}},
        {DXGI_FORMAT_D32_FLOAT, {0x00, 0x00, 0x00, 0x3F}, {0x00, 0x00, 0x00, 0x3F}},
        {DXGI_FORMAT_D32_FLOAT_S8X24_UINT,
         {0x00, 0x00, 0x00, 0x3F, 0xCD, 0xCD, 0xCD, 0xCD},
         {0x00, 0x00, 0x00, 0x3F, 0x07, 0xCD, 0xCD, 0xCD}},
    };
    for (const depth_case& c : cases) {
        SCOPED_TRACE(c.format);
        auto tex = texture2d(2, 1, c.format, 1, 1, D3D11_BIND_DEPTH_STENCIL);
        com_ptr<ID3D11DepthStencilView> dsv;
        ASSERT_EQ(device->CreateDepthStencilView(tex.get(), nullptr, dsv.put()), S_OK);
        ctx->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH, 0.5f, 99);
        bytes want;
        for (int i = 0; i < 2; ++i)
            want.insert(want.end(), c.after_depth.begin(), c.after_depth.end());
        // D24: 0.5 * 0xFFFFFF rounds to 0x800000.
        EXPECT_EQ(read(tex.get()), want);
        ctx->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_STENCIL, 0.0f, 7);
        want.clear();
        for (int i = 0; i < 2; ++i)
            want.insert(want.end(), c.after_stencil.begin(), c.after_stencil.end());
        EXPECT_EQ(read(tex.get()), want);
    }
}

TEST_P(AnyBackend, CopiesMoveWholeResourcesRegionsAndBoxes) {
    bytes pixels(16);
    for (int i = 0; i < 16; ++i) pixels[i] = static_cast<std::uint8_t>(i);
    D3D11_TEXTURE2D_DESC d{
        4, 4, 1, 1, DXGI_FORMAT_R8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
        0, 0};
    D3D11_SUBRESOURCE_DATA init{pixels.data(), 4, 0};
    com_ptr<ID3D11Texture2D> src, whole;
    ASSERT_EQ(device->CreateTexture2D(&d, &init, src.put()), S_OK);
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, whole.put()), S_OK);
    ctx->CopyResource(whole.get(), src.get());
    EXPECT_EQ(read(whole.get()), pixels);

    // The 2×2 box at (1, 1) lands at (0, 2); the rest stays as it was.
    auto region = texture2d(4, 4, DXGI_FORMAT_R8_UNORM, 1, 1, D3D11_BIND_SHADER_RESOURCE);
    const D3D11_BOX box{1, 1, 0, 3, 3, 1};
    ctx->CopySubresourceRegion(region.get(), 0, 0, 2, 0, src.get(), 0, &box);
    const std::uint8_t p = 0xCD;
    EXPECT_EQ(read(region.get()), (bytes{p, p, p, p, p, p, p, p, 5, 6, p, p, 9, 10, p, p}));

    // Buffers: a byte box to a byte offset.
    const std::uint8_t numbers[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto from = buffer(8, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, numbers);
    auto to = buffer(8, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, numbers);
    const D3D11_BOX bytes_box{4, 0, 0, 8, 1, 1};
    ctx->CopySubresourceRegion(to.get(), 0, 1, 0, 0, from.get(), 0, &bytes_box);
    EXPECT_EQ(read(to.get()), (bytes{1, 5, 6, 7, 8, 6, 7, 8}));

    // A box that leaves the source or a region that leaves the destination
    // copies nothing and is a warning.
    const D3D11_BOX outside{3, 0, 0, 5, 1, 1};
    ctx->CopySubresourceRegion(region.get(), 0, 0, 0, 0, src.get(), 0, &outside);
    ctx->CopySubresourceRegion(region.get(), 0, 3, 3, 0, src.get(), 0, &box);
    EXPECT_EQ(take_warning_count(), 2u);
    EXPECT_EQ(read(region.get())[0], 0xCD);
}

TEST_P(AnyBackend, VolumeClearsReachTheirDepthSlicesOnly) {
    D3D11_TEXTURE3D_DESC d{2,
                           2,
                           4,
                           1,
                           DXGI_FORMAT_R8_UNORM,
                           D3D11_USAGE_DEFAULT,
                           D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS,
                           0,
                           0};
    com_ptr<ID3D11Texture3D> vol;
    ASSERT_EQ(device->CreateTexture3D(&d, nullptr, vol.put()), S_OK);
    D3D11_RENDER_TARGET_VIEW_DESC rd{DXGI_FORMAT_R8_UNORM, D3D11_RTV_DIMENSION_TEXTURE3D, {}};
    rd.Texture3D = {0, 1, 2};
    com_ptr<ID3D11RenderTargetView> rtv;
    ASSERT_EQ(device->CreateRenderTargetView(vol.get(), &rd, rtv.put()), S_OK);
    const FLOAT one[4] = {1, 1, 1, 1};
    ctx->ClearRenderTargetView(rtv.get(), one);
    com_ptr<ID3D11UnorderedAccessView> uav;
    ASSERT_EQ(device->CreateUnorderedAccessView(vol.get(), nullptr, uav.put()), S_OK);
    D3D11_TEXTURE3D_DESC sd = d;
    sd.Usage = D3D11_USAGE_STAGING;
    sd.BindFlags = 0;
    sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    com_ptr<ID3D11Texture3D> staging;
    ASSERT_EQ(device->CreateTexture3D(&sd, nullptr, staging.put()), S_OK);
    auto slices = [&] {
        ctx->CopyResource(staging.get(), vol.get());
        D3D11_MAPPED_SUBRESOURCE m;
        EXPECT_EQ(ctx->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
        EXPECT_EQ(m.DepthPitch, 4u);
        bytes out(static_cast<std::uint8_t*>(m.pData), static_cast<std::uint8_t*>(m.pData) + 16);
        ctx->Unmap(staging.get(), 0);
        return out;
    };
    const std::uint8_t p = 0xCD;
    EXPECT_EQ(slices(), (bytes{p, p, p, p, 255, 255, 255, 255, 255, 255, 255, 255, p, p, p, p}));
    const UINT seven[4] = {7, 0, 0, 0};
    ctx->ClearUnorderedAccessViewUint(uav.get(), seven);
    EXPECT_EQ(slices(), bytes(16, 7));
}

TEST_P(AnyBackend, ResolveOfEqualSamplesGivesTheirColour) {
    for (const DXGI_FORMAT f : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT}) {
        SCOPED_TRACE(f);
        auto ms = texture2d(4, 2, f, 1, 1, D3D11_BIND_RENDER_TARGET, 4);
        com_ptr<ID3D11RenderTargetView> rtv;
        ASSERT_EQ(device->CreateRenderTargetView(ms.get(), nullptr, rtv.put()), S_OK);
        const FLOAT colour[4] = {0.25f, 1.0f, 0.5f, 1.0f};
        ctx->ClearRenderTargetView(rtv.get(), colour);
        auto single = texture2d(4, 2, f);
        ctx->ResolveSubresource(single.get(), 0, ms.get(), 0, f);
        const bytes element = f == DXGI_FORMAT_R8G8B8A8_UNORM
                                  ? bytes{64, 255, 128, 255}
                                  : bytes{0x00, 0x34, 0x00, 0x3C, 0x00, 0x38, 0x00, 0x3C};
        EXPECT_EQ(read(single.get()), repeat_bytes(element, 8));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, AnyBackend,
                         ::testing::Values(backend_kind::recording, backend_kind::gl),
                         [](const ::testing::TestParamInfo<backend_kind>& info) {
                             return std::string(backend_name(info.param));
                         });

}  // namespace
