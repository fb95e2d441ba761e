// Device buffers, target records and views, binding and clears, over the
// device layer's device on the recording GPU backend.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "engine/gs/gs_targets.h"
#include "platform/gpu/recording.h"

namespace {

using namespace vmk;
namespace g = platform::gpu;

const gs_format k_rgba8 = gs_format_from_dxgi(28);  // R8G8B8A8_UNORM
const gs_format k_d32 = gs_format_from_dxgi(40);    // D32_FLOAT
constexpr u32 k_rt_flags = 0x2000 | 0x0800;         // render target + shader resource
constexpr u32 k_ds_flags = 0x4000;                  // depth stencil

class targets_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        g::set_backend(g::backend_kind::recording);
        device = new tvmx::cdevice;
        tvmx_device_params params;
        params.buffer_count = 2;
        ASSERT_EQ(tvmx_create_device(device, &params, nullptr), g::S_OK);
        context = device->immediate;
        g::recording::clear_trace(context);
    }
    void TearDown() override {
        tvmx_destroy_device(device);
        delete device;
    }
    std::vector<g::recording::trace_entry> calls(std::string_view op) const {
        std::vector<g::recording::trace_entry> out;
        for (const auto& e : g::recording::trace(context)) {
            if (op == e.op) {
                out.push_back(e);
            }
        }
        return out;
    }
    // The first texel of a 2D texture, read back through a staging copy.
    std::vector<u8> first_texel(g::ID3D11Resource* resource, u32 bytes) {
        g::D3D11_TEXTURE2D_DESC d{};
        static_cast<g::ID3D11Texture2D*>(resource)->GetDesc(&d);
        d.Usage = g::D3D11_USAGE_STAGING;
        d.BindFlags = 0;
        d.CPUAccessFlags = g::D3D11_CPU_ACCESS_READ;
        g::ID3D11Texture2D* staging = nullptr;
        EXPECT_EQ(tvmx::g_device->CreateTexture2D(&d, nullptr, &staging), g::S_OK);
        context->CopyResource(staging, resource);
        g::D3D11_MAPPED_SUBRESOURCE m{};
        EXPECT_EQ(context->Map(staging, 0, g::D3D11_MAP_READ, 0, &m), g::S_OK);
        std::vector<u8> out(static_cast<const u8*>(m.pData),
                            static_cast<const u8*>(m.pData) + bytes);
        context->Unmap(staging, 0);
        staging->Release();
        return out;
    }

    tvmx::cdevice* device = nullptr;
    g::ID3D11DeviceContext* context = nullptr;
};

TEST_F(targets_fixture, BufferDescriptionsFollowTheFlagsWord) {
    struct row {
        const char* name;
        u32 count, stride, flags;
        u32 bytes, bind, misc, structure_stride;
    };
    const row rows[] = {
        {"3 x 2 bytes", 3, 2, 0x0100, 8, 0x1, 0, 0},
        {"structured", 4, 12, 0x0800, 48, 0x8, 0x40, 12},
        // (the device keeps a stride only for structured buffers)
        {"raw with indirect arguments", 4, 4, 0x0800 | (1u << 27) | (1u << 31), 16, 0x8, 0x30, 0},
        {"typed", 4, 4, 0x8000 | (8u << 27), 16, 0x80, 0, 0},
        {"staging keeps no bind flags", 4, 4, 0x3 | 0x10 | 0x0800, 16, 0, 0, 0},
        {"stride 0 counts bytes", 10, 0, 0x0100, 12, 0x1, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        cgs_device_buffer b;
        ASSERT_EQ(b.create(nullptr, r.count, r.stride, r.flags), g::S_OK);
        g::D3D11_BUFFER_DESC d{};
        b.buffer->GetDesc(&d);
        EXPECT_EQ(d.ByteWidth, r.bytes);
        EXPECT_EQ(b.byte_size, r.bytes);
        EXPECT_EQ(b.flags, r.flags);
        EXPECT_EQ(d.BindFlags, r.bind);
        EXPECT_EQ(d.MiscFlags, r.misc);
        EXPECT_EQ(d.StructureByteStride, r.structure_stride);
        b.release();
        EXPECT_EQ(b.buffer, nullptr);
        EXPECT_EQ(b.byte_size, 0u);
    }
    // Sizes past 32 bits are refused before the device sees them.
    cgs_device_buffer huge;
    EXPECT_EQ(huge.create(nullptr, 0x40000000, 16, 0x0100), g::E_INVALIDARG);
    EXPECT_EQ(huge.buffer, nullptr);
    EXPECT_EQ(huge.flags, 0u);
}

TEST_F(targets_fixture, BufferViews) {
    cgs_device_buffer raw;
    ASSERT_EQ(gs_create_raw_buffer(&raw, 10, 0x0800 | 0x8000), g::S_OK);
    EXPECT_EQ(raw.byte_size, 12u);  // 3 words
    g::D3D11_SHADER_RESOURCE_VIEW_DESC v{};
    raw.views[0]->GetDesc(&v);
    EXPECT_EQ(v.Format, g::DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(v.ViewDimension, g::D3D11_SRV_DIMENSION_BUFFEREX);
    EXPECT_EQ(v.BufferEx.NumElements, 3u);
    EXPECT_EQ(v.BufferEx.Flags, g::D3D11_BUFFEREX_SRV_FLAG_RAW);
    g::D3D11_UNORDERED_ACCESS_VIEW_DESC u{};
    raw.unordered_access->GetDesc(&u);
    EXPECT_EQ(u.Buffer.Flags, g::D3D11_BUFFER_UAV_FLAG_RAW);
    raw.release();

    cgs_device_buffer append;
    ASSERT_EQ(gs_create_append_buffer(&append, 8, 16, 0x0800 | 0x8000), g::S_OK);
    append.unordered_access->GetDesc(&u);
    EXPECT_EQ(u.Buffer.Flags, g::D3D11_BUFFER_UAV_FLAG_APPEND);
    EXPECT_EQ(u.Buffer.NumElements, 8u);
    append.views[0]->GetDesc(&v);
    EXPECT_EQ(v.BufferEx.Flags, 0u);
    append.release();

    cgs_device_buffer typed;
    const gs_format rgba32f = gs_format_from_dxgi(2);  // R32G32B32A32_FLOAT, 16 bytes
    ASSERT_EQ(gs_create_typed_buffer(&typed, rgba32f, 5, 0x0800), g::S_OK);
    EXPECT_EQ(typed.byte_size, 80u);
    EXPECT_EQ((typed.flags >> 16) & 0x7FF, 15u);
    EXPECT_EQ(typed.flags >> 27 & 0xF, 8u);
    typed.views[0]->GetDesc(&v);
    EXPECT_EQ(v.Format, g::DXGI_FORMAT(2));
    typed.release();
    // A format without an element size gives no buffer.
    EXPECT_EQ(gs_create_typed_buffer(&typed, 0, 5, 0x0800), g::E_INVALIDARG);
    EXPECT_EQ(typed.buffer, nullptr);
}

TEST_F(targets_fixture, TargetCreation) {
    cgs_target ms;
    ASSERT_EQ(gs_create_rt_2d(&ms, 64, 32, k_rgba8, 4 | (99u << 8), k_rt_flags), g::S_OK);
    g::D3D11_TEXTURE2D_DESC t{};
    static_cast<g::ID3D11Texture2D*>(ms.resource)->GetDesc(&t);
    g::UINT levels = 0;
    tvmx::g_device->CheckMultisampleQualityLevels(g::DXGI_FORMAT(28), 4, &levels);
    ASSERT_GE(levels, 1u);
    EXPECT_EQ(t.SampleDesc.Count, 4u);
    EXPECT_EQ(t.SampleDesc.Quality, levels - 1);  // 99 lowered
    EXPECT_EQ(ms.sample_count(), 4u);
    EXPECT_EQ(ms.flags & k_target_shape_mask, 0x9u << 16);
    g::D3D11_RENDER_TARGET_VIEW_DESC v{};
    ms.rtv()->GetDesc(&v);
    EXPECT_EQ(v.ViewDimension, g::D3D11_RTV_DIMENSION_TEXTURE2DMS);
    gs_release_target(&ms);

    struct row {
        u32 array;
        g::D3D11_RTV_DIMENSION dimension;
        u32 shape;
    };
    // The array entry marks the record an array either way.
    for (const row r : {row{1, g::D3D11_RTV_DIMENSION_TEXTURE2D, 0x19},
                        row{6, g::D3D11_RTV_DIMENSION_TEXTURE2DARRAY, 0x19}}) {
        SCOPED_TRACE(r.array);
        cgs_target a;
        ASSERT_EQ(gs_create_rt_2d_array(&a, 16, 16, r.array, k_rgba8, 1, k_rt_flags), g::S_OK);
        a.rtv()->GetDesc(&v);
        EXPECT_EQ(v.ViewDimension, r.dimension);
        if (r.array > 1) {
            EXPECT_EQ(v.Texture2DArray.ArraySize, r.array);
        }
        EXPECT_EQ(a.array_size(), r.array);
        EXPECT_EQ((a.flags >> 16) & 0xFF, r.shape);
        gs_release_target(&a);
    }

    for (const bool reversed : {false, true}) {
        cgs_target d;
        ASSERT_EQ(gs_create_ds_2d(&d, 32, 32, k_d32, 1,
                                  k_ds_flags | (reversed ? k_target_reversed_depth : 0)),
                  g::S_OK);
        EXPECT_EQ(d.clear_value, reversed ? 0.0f : 1.0f);
        EXPECT_EQ(gs_target_depth_clear(&d), d.clear_value);
        gs_release_target(&d);
    }

    // Sizes the record cannot hold are refused, and the record stays empty.
    cgs_target big;
    EXPECT_EQ(gs_create_rt_2d(&big, 16385, 8, k_rgba8, 1, k_rt_flags), g::E_INVALIDARG);
    EXPECT_EQ(gs_create_rt_1d_array(&big, 8, 0, k_rgba8, k_rt_flags), g::E_INVALIDARG);
    EXPECT_EQ(big.resource, nullptr);
    EXPECT_EQ(big.view, nullptr);
}

TEST_F(targets_fixture, ViewRecordsOfMipsAndTheirRelease) {
    g::D3D11_TEXTURE2D_DESC t{};
    t.Width = 1024;
    t.Height = 256;
    t.MipLevels = 11;
    t.ArraySize = 1;
    t.Format = g::DXGI_FORMAT(28);
    t.SampleDesc = {1, 0};
    t.BindFlags = g::D3D11_BIND_RENDER_TARGET | g::D3D11_BIND_SHADER_RESOURCE;
    g::ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(tvmx::g_device->CreateTexture2D(&t, nullptr, &texture), g::S_OK);
    gs_texture_view_source source;
    source.resource = texture;
    source.format = k_rgba8;
    source.flags = k_dimension_2d | 0x2800;
    source.width = 1024;
    source.height = 256;
    source.mips = 11;

    struct row {
        u32 mip, width, height;
    };
    for (const row r : {row{2, 256, 64}, row{10, 1, 1}}) {
        SCOPED_TRACE(r.mip);
        cgs_target view;
        ASSERT_EQ(gs_create_rt_view_of_texture(&view, source, gs_make_subresource(r.mip, 0, 0)),
                  g::S_OK);
        EXPECT_EQ(view.width, r.width);
        EXPECT_EQ(view.height, r.height);
        EXPECT_TRUE(view.is_view_record());
        EXPECT_EQ((view.flags >> 16) & 0xFF, 0x49u);
        gs_release_target(&view);
    }
    cgs_target past;
    EXPECT_EQ(gs_create_rt_view_of_texture(&past, source, gs_make_subresource(11, 0, 0)),
              g::E_INVALIDARG);

    // Views of a target record: releasing the view keeps the source, and
    // releasing the source first leaves the view working.
    cgs_target target;
    ASSERT_EQ(gs_create_rt_2d(&target, 64, 64, k_rgba8, 1, k_rt_flags), g::S_OK);
    cgs_target view;
    ASSERT_EQ(gs_create_rt_view_of(&view, &target, 0), g::S_OK);
    EXPECT_EQ(view.resource, target.resource);
    gs_release_target(&view);
    EXPECT_EQ(view.view, nullptr);
    const float red[4] = {1, 0, 0, 1};
    context->ClearRenderTargetView(target.rtv(), red);
    EXPECT_EQ(first_texel(target.resource, 4), (std::vector<u8>{255, 0, 0, 255}));
    ASSERT_EQ(gs_create_rt_view_of(&view, &target, 0), g::S_OK);
    gs_release_target(&target);
    context->ClearRenderTargetView(view.rtv(), red);
    gs_release_target(&view);
    texture->Release();

    cgs_target depth;
    ASSERT_EQ(gs_create_ds_2d(&depth, 32, 32, gs_format_from_dxgi(20), 1, k_ds_flags), g::S_OK);
    cgs_target read_only;
    ASSERT_EQ(gs_create_ds_read_only_view(&read_only, &depth, true), g::S_OK);
    g::D3D11_DEPTH_STENCIL_VIEW_DESC dv{};
    read_only.dsv()->GetDesc(&dv);
    EXPECT_EQ(dv.Flags, g::D3D11_DSV_READ_ONLY_DEPTH | g::D3D11_DSV_READ_ONLY_STENCIL);
    EXPECT_TRUE(read_only.is_view_record());
    gs_release_target(&read_only);
    gs_release_target(&depth);
}

TEST_F(targets_fixture, BindingRecordsTargetsAndViewport) {
    tvmx::target_state* state = gs_target_state_of(context);
    ASSERT_EQ(state, &device->targets);

    // The back buffer (-1) with its clear colour.
    device->clear_colour[1] = 0.5f;
    gs_bind_targets(context, k_default_target, k_default_target);
    EXPECT_EQ(state->colour_count, 1u);
    EXPECT_EQ(state->colour[0], device->back_buffer_view);
    EXPECT_EQ(state->depth, device->depth_view);
    EXPECT_EQ(state->clear_colour[0][1], 0.5f);
    EXPECT_EQ(state->width, 1280u);
    float colour[4];
    gs_target_clear_colour(k_default_target, colour);
    EXPECT_EQ(colour[1], 0.5f);

    // Depth without colour: the depth target's size, no colours.
    cgs_target depth;
    ASSERT_EQ(gs_create_ds_2d(&depth, 320, 200, k_d32, 1, k_ds_flags), g::S_OK);
    gs_bind_targets(context, nullptr, &depth);
    EXPECT_EQ(state->colour_count, 0u);
    EXPECT_EQ(state->colour[0], nullptr);
    EXPECT_EQ(state->depth, depth.dsv());
    EXPECT_EQ(state->width, 320u);
    EXPECT_EQ(state->clear_depth, 1.0f);
    g::UINT n = 1;
    g::D3D11_VIEWPORT viewport{};
    context->RSGetViewports(&n, &viewport);
    EXPECT_EQ(viewport.Width, 320.0f);
    EXPECT_EQ(viewport.Height, 200.0f);
    g::ID3D11RenderTargetView* bound = nullptr;
    g::ID3D11DepthStencilView* bound_depth = nullptr;
    context->OMGetRenderTargets(1, &bound, &bound_depth);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(bound_depth, depth.dsv());
    if (bound_depth != nullptr) {
        bound_depth->Release();
    }
    gs_bind_targets(context, nullptr, nullptr);
    EXPECT_EQ(state->depth, nullptr);
    gs_release_target(&depth);
}

TEST_F(targets_fixture, ClearingThreeBoundTargets) {
    cgs_target colours[3];
    const float own[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}};
    const cgs_target* list[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(gs_create_rt_2d(&colours[i], 8, 8, k_rgba8, 1, k_rt_flags), g::S_OK);
        std::memcpy(colours[i].clear_colour, own[i], sizeof own[i]);
        list[i] = &colours[i];
    }
    cgs_target depth;
    ASSERT_EQ(gs_create_ds_2d(&depth, 8, 8, k_d32, 1, k_ds_flags | k_target_reversed_depth),
              g::S_OK);
    gs_bind_targets_multi(context, list, 3, &depth);
    g::recording::clear_trace(context);
    gs_clear_bound_targets(context, 7);
    EXPECT_EQ(calls("ClearRenderTargetView").size(), 3u);
    const auto depth_clears = calls("ClearDepthStencilView");
    ASSERT_EQ(depth_clears.size(), 1u);
    const std::vector<u8> expected[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first_texel(colours[i].resource, 4), expected[i]) << i;
    }
    std::vector<u8> zero(4, 0);
    EXPECT_EQ(first_texel(depth.resource, 4), zero);  // cleared to 0.0

    // One colour for all, and explicit records.
    const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    gs_clear_bound_targets(context, grey, 0);
    EXPECT_EQ(first_texel(colours[2].resource, 1)[0], 128);
    gs_clear_target_views(context, list, 3, static_cast<const float(*)[4]>(nullptr), nullptr, 0);
    EXPECT_EQ(first_texel(colours[0].resource, 4), zero);
    for (cgs_target& c : colours) {
        gs_release_target(&c);
    }
    gs_release_target(&depth);
}

}  // namespace
