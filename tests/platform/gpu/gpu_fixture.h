// A recording device and immediate context per test, shader blobs from the
// fixture writer, and a read-back of any subresource through a staging copy
// and a READ map (the way an engine reads the GPU's bytes).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/recording.h"
#include "tools/fixtures/shader_blob_writer.h"

namespace gpu_test {

using namespace platform::gpu;
using bytes = std::vector<std::uint8_t>;

inline bytes vertex_blob() {
    fixtures::blob_plan s;
    s.stage = fixtures::shader_stage::vertex;
    s.inputs = {{"POSITION", 0, 0, 3, 0, 0x7},
                {"TEXCOORD", 0, 0, 3, 1, 0x3},
                {"SV_VertexID", 0, 6, 1, 2, 1}};
    s.outputs = {{"SV_Position", 0, 1, 3, 0, 0xF}, {"TEXCOORD", 0, 0, 3, 1, 0x3}};
    return fixtures::write_shader_blob(s);
}

inline bytes pixel_blob() {
    fixtures::blob_plan s;
    s.stage = fixtures::shader_stage::pixel;
    s.inputs = {{"SV_Position", 0, 1, 3, 0, 0xF}, {"TEXCOORD", 0, 0, 3, 1, 0x3}};
    s.outputs = {{"SV_Target", 0, 64, 3, 0, 0xF}};
    return fixtures::write_shader_blob(s);
}

inline bytes compute_blob(std::uint32_t x = 8, std::uint32_t y = 8, std::uint32_t z = 1) {
    fixtures::blob_plan s;
    s.stage = fixtures::shader_stage::compute;
    s.group[0] = x;
    s.group[1] = y;
    s.group[2] = z;
    return fixtures::write_shader_blob(s);
}

inline const D3D11_INPUT_ELEMENT_DESC k_layout[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
};

class gpu_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        set_backend(backend_kind::recording);
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                    D3D11_SDK_VERSION, device.put(), nullptr, ctx.put()),
                  S_OK);
    }
    // Tests fail on warnings they did not expect.
    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(recording::warnings(ctx.get()), std::vector<std::string>{});
        }
    }
    // Takes the warnings a test expects, leaving none.
    std::vector<std::string> take_warnings(ID3D11DeviceContext* c = nullptr) {
        c = c != nullptr ? c : ctx.get();
        auto w = recording::warnings(c);
        recording::clear_trace(c);
        return w;
    }

    com_ptr<ID3D11Texture2D> texture2d(UINT w, UINT h, DXGI_FORMAT f, UINT mips = 1, UINT array = 1,
                                       UINT bind = D3D11_BIND_RENDER_TARGET |
                                                   D3D11_BIND_SHADER_RESOURCE,
                                       UINT samples = 1, UINT misc = 0) {
        D3D11_TEXTURE2D_DESC d{w,    h, mips, array, f, {samples, 0}, D3D11_USAGE_DEFAULT,
                               bind, 0, misc};
        com_ptr<ID3D11Texture2D> t;
        EXPECT_EQ(device->CreateTexture2D(&d, nullptr, t.put()), S_OK);
        return t;
    }
    com_ptr<ID3D11Buffer> buffer(UINT size, D3D11_USAGE usage, UINT bind, UINT cpu = 0,
                                 const void* init = nullptr, UINT misc = 0) {
        D3D11_BUFFER_DESC d{size, usage, bind, cpu, misc, 0};
        D3D11_SUBRESOURCE_DATA data{init, 0, 0};
        com_ptr<ID3D11Buffer> b;
        EXPECT_EQ(device->CreateBuffer(&d, init != nullptr ? &data : nullptr, b.put()), S_OK);
        return b;
    }

    // The bytes of one subresource, rows packed, through a staging copy.
    bytes read(ID3D11Resource* r, UINT sub = 0) {
        D3D11_RESOURCE_DIMENSION dim;
        r->GetType(&dim);
        com_ptr<ID3D11Resource> staging;
        UINT rows = 1, depth = 1, row_bytes = 0;
        if (dim == D3D11_RESOURCE_DIMENSION_BUFFER) {
            D3D11_BUFFER_DESC d;
            static_cast<ID3D11Buffer*>(r)->GetDesc(&d);
            row_bytes = d.ByteWidth;
            d.Usage = D3D11_USAGE_STAGING;
            d.BindFlags = 0;
            d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            d.MiscFlags = 0;
            EXPECT_EQ(
                device->CreateBuffer(&d, nullptr, reinterpret_cast<ID3D11Buffer**>(staging.put())),
                S_OK);
        } else {
            D3D11_TEXTURE2D_DESC d;
            static_cast<ID3D11Texture2D*>(r)->GetDesc(&d);
            d.Usage = D3D11_USAGE_STAGING;
            d.BindFlags = 0;
            d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            d.MiscFlags &= D3D11_RESOURCE_MISC_TEXTURECUBE;
            EXPECT_EQ(device->CreateTexture2D(&d, nullptr,
                                              reinterpret_cast<ID3D11Texture2D**>(staging.put())),
                      S_OK);
            const UINT mip = sub % d.MipLevels;
            rows = std::max(1u, d.Height >> mip);
            row_bytes = std::max(1u, d.Width >> mip) * element_size(d.Format);
        }
        ctx->CopyResource(staging.get(), r);
        D3D11_MAPPED_SUBRESOURCE m{};
        EXPECT_EQ(ctx->Map(staging.get(), sub, D3D11_MAP_READ, 0, &m), S_OK);
        bytes out;
        if (m.pData != nullptr) {
            for (UINT z = 0; z < depth; ++z) {
                for (UINT y = 0; y < rows; ++y) {
                    const auto* p = static_cast<const std::uint8_t*>(m.pData) + z * m.DepthPitch +
                                    y * m.RowPitch;
                    out.insert(out.end(), p, p + row_bytes);
                }
            }
        }
        ctx->Unmap(staging.get(), sub);
        return out;
    }
    static UINT element_size(DXGI_FORMAT f) {
        switch (f) {
            case DXGI_FORMAT_R32G32B32A32_FLOAT:
                return 16;
            case DXGI_FORMAT_R16G16B16A16_FLOAT:
            case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
                return 8;
            case DXGI_FORMAT_R8_UNORM:
                return 1;
            case DXGI_FORMAT_R16_FLOAT:
                return 2;
            default:
                return 4;
        }
    }

    com_ptr<ID3D11Device> device;
    com_ptr<ID3D11DeviceContext> ctx;
};

inline bytes repeat(std::initializer_list<std::uint8_t> element, SIZE_T count) {
    bytes out;
    for (SIZE_T i = 0; i < count; ++i) out.insert(out.end(), element);
    return out;
}

}  // namespace gpu_test
