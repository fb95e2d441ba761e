// Pixels drawn by the OpenGL backend (Mesa's software rasterizer in CI):
// clears, a triangle, reversed depth and texture sampling, each checked
// against values worked out here.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "gl_fixture.h"
#include "tests/platform/debug_capture.h"

namespace {

using namespace gpu_test;
using fixtures::shader_stage;

constexpr UINT k_size = 64;

const char* const k_vertex_glsl = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 extra;
layout(location = 0) out vec4 v_extra;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(position, 1.0); v_extra = extra; }
)";
const char* const k_colour_glsl = R"(#version 450
layout(location = 0) in vec4 v_extra;
layout(location = 0) out vec4 colour;
void main() { colour = v_extra; }
)";
// Pixel stage (4), resource and sampler slot 0: binding 64.
const char* const k_texture_glsl = R"(#version 450
layout(location = 0) in vec4 v_extra;
layout(location = 0) out vec4 colour;
layout(binding = 64) uniform sampler2D image;
void main() { colour = texture(image, v_extra.xy); }
)";

struct vertex {
    float x, y, z;
    float e[4];
};

const D3D11_INPUT_ELEMENT_DESC k_elements[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT,
     D3D11_INPUT_PER_VERTEX_DATA, 0},
};

std::array<std::uint8_t, 4> unorm(float r, float g, float b, float a) {
    auto q = [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255.0f)); };
    return {q(r), q(g), q(b), q(a)};
}

class GlPixels : public gl_fixture {
protected:
    void SetUp() override {
        gl_fixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const bytes vs = glsl_blob(shader_stage::vertex, k_vertex_glsl,
                                   {{"POSITION", 0, 0x7}, {"COLOR", 1, 0xF}});
        ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, vs_.put()), S_OK);
        ASSERT_EQ(device->CreateInputLayout(k_elements, 2, vs.data(), vs.size(), layout_.put()),
                  S_OK);
        target_ = texture2d(k_size, k_size, DXGI_FORMAT_R8G8B8A8_UNORM);
        rtv_ = target_view(target_.get());
    }

    void TearDown() override {
        // Everything made on the device goes before it.
        vs_.reset();
        layout_.reset();
        rtv_.reset();
        target_.reset();
        gl_fixture::TearDown();
    }

    com_ptr<ID3D11PixelShader> pixel_shader(const char* glsl) {
        const bytes ps = glsl_blob(shader_stage::pixel, glsl);
        com_ptr<ID3D11PixelShader> s;
        EXPECT_EQ(device->CreatePixelShader(ps.data(), ps.size(), nullptr, s.put()), S_OK);
        return s;
    }

    // Draws `vertices` as a triangle list into the target (and `depth`).
    void draw(const std::vector<vertex>& vertices, ID3D11PixelShader* ps,
              ID3D11DepthStencilView* depth = nullptr) {
        const auto size = static_cast<UINT>(vertices.size() * sizeof(vertex));
        com_ptr<ID3D11Buffer> vb =
            buffer(size, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, vertices.data());
        const UINT stride = sizeof(vertex), offset = 0;
        ID3D11Buffer* b = vb.get();
        ID3D11RenderTargetView* rt = rtv_.get();
        const D3D11_VIEWPORT vp{0, 0, float(k_size), float(k_size), 0, 1};
        ctx->IASetInputLayout(layout_.get());
        ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
        ctx->VSSetShader(vs_.get(), nullptr, 0);
        ctx->PSSetShader(ps, nullptr, 0);
        ctx->OMSetRenderTargets(1, &rt, depth);
        ctx->RSSetViewports(1, &vp);
        ctx->Draw(static_cast<UINT>(vertices.size()), 0);
    }

    static std::vector<vertex> quad(float x0, float y0, float x1, float y1, float z,
                                    std::array<float, 4> e0, std::array<float, 4> e1) {
        // Clockwise on screen (Direct3D's front face), uv from e0 (top left)
        // to e1 (bottom right) when they carry coordinates.
        const vertex tl{x0, y1, z, {e0[0], e0[1], e0[2], e0[3]}};
        const vertex tr{x1, y1, z, {e1[0], e0[1], e0[2], e0[3]}};
        const vertex bl{x0, y0, z, {e0[0], e1[1], e1[2], e1[3]}};
        const vertex br{x1, y0, z, {e1[0], e1[1], e1[2], e1[3]}};
        return {tl, tr, bl, tr, br, bl};
    }

    std::array<std::uint8_t, 4> pixel(const bytes& image, UINT x, UINT y) {
        const std::uint8_t* p = image.data() + (y * k_size + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    com_ptr<ID3D11VertexShader> vs_;
    com_ptr<ID3D11InputLayout> layout_;
    com_ptr<ID3D11Texture2D> target_;
    com_ptr<ID3D11RenderTargetView> rtv_;
};

TEST_F(GlPixels, ClearReachesEveryPixel) {
    const FLOAT colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    ctx->ClearRenderTargetView(rtv_.get(), colour);
    const bytes image = read(target_.get());
    ASSERT_EQ(image.size(), k_size * k_size * 4);
    const auto want = unorm(0.25f, 0.5f, 0.75f, 1.0f);
    for (UINT y = 0; y < k_size; ++y) {
        for (UINT x = 0; x < k_size; ++x) {
            ASSERT_EQ(pixel(image, x, y), want) << "at " << x << ", " << y;
        }
    }
}

TEST_F(GlPixels, TriangleCoversItsHalfInDirect3DRowOrder) {
    const FLOAT black[4] = {0, 0, 0, 1};
    ctx->ClearRenderTargetView(rtv_.get(), black);
    // Top left, top right, bottom left: the upper-left half, clockwise on
    // screen, so the default state (back faces culled) draws it.
    const std::vector<vertex> tri = {
        {-1, 1, 0.5f, {1, 0, 0, 1}}, {1, 1, 0.5f, {1, 0, 0, 1}}, {-1, -1, 0.5f, {1, 0, 0, 1}}};
    const com_ptr<ID3D11PixelShader> ps = pixel_shader(k_colour_glsl);
    draw(tri, ps.get());
    const bytes image = read(target_.get());
    const auto red = unorm(1, 0, 0, 1), cleared = unorm(0, 0, 0, 1);
    struct probe {
        UINT x, y;
        bool inside;
    };
    for (const probe p : {probe{8, 8, true}, probe{40, 8, true}, probe{8, 40, true},
                          probe{56, 56, false}, probe{40, 40, false}, probe{62, 20, false}}) {
        EXPECT_EQ(pixel(image, p.x, p.y), p.inside ? red : cleared) << p.x << ", " << p.y;
    }
}

// Indexed draws, direct and through an argument buffer, read the indices
// from the offset the index buffer is bound at: the first three indices name
// one vertex (nothing to draw), the three after them the triangle.
TEST_F(GlPixels, IndexedDrawsReadFromTheBoundIndexOffset) {
    const std::vector<vertex> tri = {
        {-1, 1, 0.5f, {1, 0, 0, 1}}, {1, 1, 0.5f, {1, 0, 0, 1}}, {-1, -1, 0.5f, {1, 0, 0, 1}}};
    const std::uint16_t indices[6] = {0, 0, 0, 0, 1, 2};
    const UINT command[5] = {3, 1, 0, 0, 0};
    const com_ptr<ID3D11Buffer> vb =
        buffer(static_cast<UINT>(tri.size() * sizeof(vertex)), D3D11_USAGE_IMMUTABLE,
               D3D11_BIND_VERTEX_BUFFER, 0, tri.data());
    const com_ptr<ID3D11Buffer> ib =
        buffer(sizeof indices, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, indices);
    const com_ptr<ID3D11Buffer> args = buffer(sizeof command, D3D11_USAGE_DEFAULT, 0, 0, command,
                                              D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS);
    const com_ptr<ID3D11PixelShader> ps = pixel_shader(k_colour_glsl);
    for (const bool indirect : {false, true}) {
        SCOPED_TRACE(indirect ? "indirect" : "direct");
        const FLOAT black[4] = {0, 0, 0, 1};
        ctx->ClearRenderTargetView(rtv_.get(), black);
        const UINT stride = sizeof(vertex), zero = 0;
        ID3D11Buffer* b = vb.get();
        ID3D11RenderTargetView* rt = rtv_.get();
        const D3D11_VIEWPORT vp{0, 0, float(k_size), float(k_size), 0, 1};
        ctx->IASetInputLayout(layout_.get());
        ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        ctx->IASetVertexBuffers(0, 1, &b, &stride, &zero);
        ctx->IASetIndexBuffer(ib.get(), DXGI_FORMAT_R16_UINT, 6);
        ctx->VSSetShader(vs_.get(), nullptr, 0);
        ctx->PSSetShader(ps.get(), nullptr, 0);
        ctx->OMSetRenderTargets(1, &rt, nullptr);
        ctx->RSSetViewports(1, &vp);
        if (indirect) {
            ctx->DrawIndexedInstancedIndirect(args.get(), 0);
        } else {
            ctx->DrawIndexed(3, 0, 0);
        }
        const bytes image = read(target_.get());
        EXPECT_EQ(pixel(image, 8, 8), unorm(1, 0, 0, 1));
        EXPECT_EQ(pixel(image, 56, 56), unorm(0, 0, 0, 1));
    }
}

// A pipeline-statistics query around one triangle of the upper-left half
// counts its three vertices, one primitive and the pixels it covers.
TEST_F(GlPixels, PipelineStatisticsCountOneTriangle) {
    const std::vector<vertex> tri = {
        {-1, 1, 0.5f, {1, 0, 0, 1}}, {1, 1, 0.5f, {1, 0, 0, 1}}, {-1, -1, 0.5f, {1, 0, 0, 1}}};
    const com_ptr<ID3D11PixelShader> ps = pixel_shader(k_colour_glsl);
    const D3D11_QUERY_DESC qd{D3D11_QUERY_PIPELINE_STATISTICS, 0};
    com_ptr<ID3D11Query> query;
    ASSERT_EQ(device->CreateQuery(&qd, query.put()), S_OK);
    ctx->Begin(query.get());
    draw(tri, ps.get());
    ctx->End(query.get());
    D3D11_QUERY_DATA_PIPELINE_STATISTICS stats{};
    HRESULT hr = S_FALSE;
    // The GPU answers when it has run the draw: a loaded machine takes longer.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((hr = ctx->GetData(query.get(), &stats, sizeof stats, 0)) == S_FALSE &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(stats.IAVertices, 3u);
    EXPECT_EQ(stats.IAPrimitives, 1u);
    EXPECT_GE(stats.VSInvocations, 3u);
    EXPECT_EQ(stats.CInvocations, 1u);
    // The triangle covers the pixels whose centres lie above the diagonal.
    EXPECT_GE(stats.PSInvocations, k_size * (k_size - 1) / 2);
    EXPECT_EQ(stats.CSInvocations, 0u);
}

TEST_F(GlPixels, ReversedDepthKeepsTheNearerQuadAndClipsBelowZero) {
    com_ptr<ID3D11Texture2D> depth =
        texture2d(k_size, k_size, DXGI_FORMAT_D32_FLOAT, 1, 1, D3D11_BIND_DEPTH_STENCIL);
    com_ptr<ID3D11DepthStencilView> dsv;
    ASSERT_EQ(device->CreateDepthStencilView(depth.get(), nullptr, dsv.put()), S_OK);
    D3D11_DEPTH_STENCIL_DESC greater{};
    greater.DepthEnable = TRUE;
    greater.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    greater.DepthFunc = D3D11_COMPARISON_GREATER;
    com_ptr<ID3D11DepthStencilState> state;
    ASSERT_EQ(device->CreateDepthStencilState(&greater, state.put()), S_OK);
    D3D11_DEPTH_STENCIL_DESC always = greater;
    always.DepthFunc = D3D11_COMPARISON_ALWAYS;
    com_ptr<ID3D11DepthStencilState> any;
    ASSERT_EQ(device->CreateDepthStencilState(&always, any.put()), S_OK);

    const FLOAT black[4] = {0, 0, 0, 1};
    ctx->ClearRenderTargetView(rtv_.get(), black);
    ctx->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH, 0.0f, 0);  // far is 0
    const com_ptr<ID3D11PixelShader> ps = pixel_shader(k_colour_glsl);
    ctx->OMSetDepthStencilState(state.get(), 0);
    // The near (green, z 0.75) left half first, then the far red full quad.
    draw(quad(-1, -1, 0, 1, 0.75f, {0, 1, 0, 1}, {0, 1, 0, 1}), ps.get(), dsv.get());
    draw(quad(-1, -1, 1, 1, 0.25f, {1, 0, 0, 1}, {1, 0, 0, 1}), ps.get(), dsv.get());
    // Below depth 0 is outside Direct3D's clip volume, whatever the test.
    ctx->OMSetDepthStencilState(any.get(), 0);
    draw(quad(-1, -1, 1, 1, -0.25f, {0, 0, 1, 1}, {0, 0, 1, 1}), ps.get(), dsv.get());

    const bytes image = read(target_.get());
    EXPECT_EQ(pixel(image, 8, 32), unorm(0, 1, 0, 1));
    EXPECT_EQ(pixel(image, 56, 32), unorm(1, 0, 0, 1));
    const bytes depths = read(depth.get());
    float left = 0, right = 0;
    std::memcpy(&left, depths.data() + (32 * k_size + 8) * 4, 4);
    std::memcpy(&right, depths.data() + (32 * k_size + 56) * 4, 4);
    EXPECT_FLOAT_EQ(left, 0.75f);
    EXPECT_FLOAT_EQ(right, 0.25f);
}

TEST_F(GlPixels, TwoByTwoTextureSampledPointAndLinear) {
    const std::uint8_t texels[16] = {255, 0, 0,   255, 0,   255, 0,   255,
                                     0,   0, 255, 255, 255, 255, 255, 255};
    D3D11_TEXTURE2D_DESC td{2,
                            2,
                            1,
                            1,
                            DXGI_FORMAT_R8G8B8A8_UNORM,
                            {1, 0},
                            D3D11_USAGE_IMMUTABLE,
                            D3D11_BIND_SHADER_RESOURCE,
                            0,
                            0};
    const D3D11_SUBRESOURCE_DATA init{texels, 8, 16};
    com_ptr<ID3D11Texture2D> tex;
    ASSERT_EQ(device->CreateTexture2D(&td, &init, tex.put()), S_OK);
    com_ptr<ID3D11ShaderResourceView> srv;
    ASSERT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, srv.put()), S_OK);
    const com_ptr<ID3D11PixelShader> ps = pixel_shader(k_texture_glsl);

    auto texel = [&](int x, int y, int c) {
        x = std::clamp(x, 0, 1);
        y = std::clamp(y, 0, 1);
        return static_cast<float>(texels[(y * 2 + x) * 4 + c]);
    };
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "point");
        D3D11_SAMPLER_DESC sd{};
        sd.Filter = linear ? D3D11_FILTER_MIN_MAG_MIP_LINEAR : D3D11_FILTER_MIN_MAG_MIP_POINT;
        sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        sd.MaxLOD = 1000;
        com_ptr<ID3D11SamplerState> sampler;
        ASSERT_EQ(device->CreateSamplerState(&sd, sampler.put()), S_OK);
        ID3D11ShaderResourceView* v = srv.get();
        ID3D11SamplerState* s = sampler.get();
        ctx->PSSetShaderResources(0, 1, &v);
        ctx->PSSetSamplers(0, 1, &s);
        draw(quad(-1, -1, 1, 1, 0.5f, {0, 0, 0, 0}, {1, 1, 0, 0}), ps.get());
        const bytes image = read(target_.get());
        for (UINT y = 0; y < k_size; ++y) {
            for (UINT x = 0; x < k_size; ++x) {
                const float u = (x + 0.5f) / k_size * 2, w = (y + 0.5f) / k_size * 2;
                const auto got = pixel(image, x, y);
                for (int c = 0; c < 4; ++c) {
                    float want;
                    if (!linear) {
                        want = texel(int(u), int(w), c);
                    } else {
                        const float fx = u - 0.5f, fy = w - 0.5f;
                        const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
                        const float ax = fx - x0, ay = fy - y0;
                        want =
                            (texel(x0, y0, c) * (1 - ax) + texel(x0 + 1, y0, c) * ax) * (1 - ay) +
                            (texel(x0, y0 + 1, c) * (1 - ax) + texel(x0 + 1, y0 + 1, c) * ax) * ay;
                    }
                    ASSERT_NEAR(got[c], want, 1.0f) << x << ", " << y << " channel " << c;
                }
            }
        }
    }
}

// A texture drawn into through its target view, then sampled: a cleared
// colour with a drawn left half; and a depth texture cleared through its
// depth view and sampled through its readable view.
TEST_F(GlPixels, TargetTexturesAreSampledAfterDrawingIntoThem) {
    constexpr UINT k_side = k_size;  // the draw helper's viewport
    const com_ptr<ID3D11Texture2D> colour = texture2d(k_side, k_side, DXGI_FORMAT_R8G8B8A8_UNORM);
    com_ptr<ID3D11ShaderResourceView> colour_view;
    ASSERT_EQ(device->CreateShaderResourceView(colour.get(), nullptr, colour_view.put()), S_OK);
    const com_ptr<ID3D11Texture2D> depth =
        texture2d(k_side, k_side, DXGI_FORMAT_R24G8_TYPELESS, 1, 1,
                  D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE);
    D3D11_DEPTH_STENCIL_VIEW_DESC dd{};
    dd.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    dd.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    com_ptr<ID3D11DepthStencilView> dsv;
    ASSERT_EQ(device->CreateDepthStencilView(depth.get(), &dd, dsv.put()), S_OK);
    D3D11_SHADER_RESOURCE_VIEW_DESC sd{};
    sd.Format = DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
    sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    sd.Texture2D = {0, 1};
    com_ptr<ID3D11ShaderResourceView> depth_view;
    ASSERT_EQ(device->CreateShaderResourceView(depth.get(), &sd, depth_view.put()), S_OK);

    // Into the colour texture: blue everywhere, green on the left half.
    const com_ptr<ID3D11PixelShader> flat = pixel_shader(k_colour_glsl);
    com_ptr<ID3D11RenderTargetView> into = target_view(colour.get());
    const FLOAT blue[4] = {0, 0, 1, 1};
    ctx->ClearRenderTargetView(into.get(), blue);
    ctx->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH, 0.25f, 0);
    std::swap(rtv_, into);
    draw(quad(-1, -1, 0, 1, 0.5f, {0, 1, 0, 1}, {0, 1, 0, 1}), flat.get());
    std::swap(rtv_, into);
    ID3D11RenderTargetView* none = nullptr;
    ctx->OMSetRenderTargets(1, &none, nullptr);

    D3D11_SAMPLER_DESC point{};
    point.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    point.AddressU = point.AddressV = point.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    point.MaxLOD = 1000;
    com_ptr<ID3D11SamplerState> sampler;
    ASSERT_EQ(device->CreateSamplerState(&point, sampler.put()), S_OK);
    ID3D11SamplerState* s = sampler.get();
    ctx->PSSetSamplers(0, 1, &s);
    const com_ptr<ID3D11PixelShader> sample = pixel_shader(k_texture_glsl);

    struct row {
        const char* name;
        ID3D11ShaderResourceView* view;
        std::array<std::uint8_t, 4> left, right;
    };
    const std::uint8_t quarter = static_cast<std::uint8_t>(std::lround(0.25f * 255));
    const row rows[] = {
        {"colour", colour_view.get(), unorm(0, 1, 0, 1), unorm(0, 0, 1, 1)},
        {"depth", depth_view.get(), {quarter, 0, 0, 255}, {quarter, 0, 0, 255}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ID3D11ShaderResourceView* v = r.view;
        ctx->PSSetShaderResources(0, 1, &v);
        draw(quad(-1, -1, 1, 1, 0.5f, {0, 0, 0, 0}, {1, 1, 0, 0}), sample.get());
        const bytes image = read(target_.get());
        for (const UINT y : {2u, 31u, 60u}) {
            const auto left = pixel(image, 5, y);
            const auto right = pixel(image, 58, y);
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(left[c], r.left[c], 1) << "left, row " << y << " channel " << c;
                EXPECT_NEAR(right[c], r.right[c], 1) << "right, row " << y << " channel " << c;
            }
        }
    }
}

// Written with stage-local slots (binding 0): the backend moves them to the
// pixel stage's range, so the shader reads pixel slot 0, not vertex slot 0.
TEST_F(GlPixels, PixelSlotZeroReadsWhatIsBoundAtPixelSlotZero) {
    const char* const glsl = R"(#version 450
layout(location = 0) in vec4 v_extra;
layout(location = 0) out vec4 colour;
layout(std140, binding = 0) uniform tint_block { vec4 tint; };
layout(binding = 0) uniform sampler2D image;
void main() { colour = tint * texture(image, v_extra.xy); }
)";
    const float pixel_tint[4] = {0, 1, 0, 1}, vertex_tint[4] = {1, 0, 0, 1};
    const com_ptr<ID3D11Buffer> pixel_cb =
        buffer(16, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER, 0, pixel_tint);
    const com_ptr<ID3D11Buffer> vertex_cb =
        buffer(16, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER, 0, vertex_tint);
    const std::uint8_t white[4] = {255, 255, 255, 255};
    D3D11_TEXTURE2D_DESC td{1,
                            1,
                            1,
                            1,
                            DXGI_FORMAT_R8G8B8A8_UNORM,
                            {1, 0},
                            D3D11_USAGE_IMMUTABLE,
                            D3D11_BIND_SHADER_RESOURCE,
                            0,
                            0};
    const D3D11_SUBRESOURCE_DATA init{white, 4, 4};
    com_ptr<ID3D11Texture2D> tex;
    ASSERT_EQ(device->CreateTexture2D(&td, &init, tex.put()), S_OK);
    com_ptr<ID3D11ShaderResourceView> srv;
    ASSERT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, srv.put()), S_OK);
    const com_ptr<ID3D11PixelShader> ps = pixel_shader(glsl);

    ID3D11Buffer* pb = pixel_cb.get();
    ID3D11Buffer* vb = vertex_cb.get();
    ID3D11ShaderResourceView* v = srv.get();
    ctx->VSSetConstantBuffers(0, 1, &vb);
    ctx->PSSetConstantBuffers(0, 1, &pb);
    ctx->PSSetShaderResources(0, 1, &v);
    const FLOAT black[4] = {0, 0, 0, 1};
    ctx->ClearRenderTargetView(rtv_.get(), black);
    draw(quad(-1, -1, 1, 1, 0.5f, {0, 0, 0, 0}, {1, 1, 0, 0}), ps.get());
    const bytes image = read(target_.get());
    EXPECT_EQ(pixel(image, 8, 8), unorm(0, 1, 0, 1));
    EXPECT_EQ(pixel(image, 56, 56), unorm(0, 1, 0, 1));
}

TEST_F(GlPixels, FormatsGlCannotMakeAreRefused) {
    // Alpha-only and the packed 4:2:2 forms have no GL storage.
    for (const DXGI_FORMAT f : {DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_R8G8_B8G8_UNORM}) {
        SCOPED_TRACE(f);
        UINT support = 1;
        EXPECT_EQ(device->CheckFormatSupport(f, &support), E_FAIL);
        EXPECT_EQ(support, 0u);
        D3D11_TEXTURE2D_DESC d{
            4, 4, 1, 1, f, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
        com_ptr<ID3D11Texture2D> t;
        EXPECT_EQ(device->CreateTexture2D(&d, nullptr, t.put()), E_FAIL);
        EXPECT_EQ(t.get(), nullptr);
    }
    UINT support = 0;
    EXPECT_EQ(device->CheckFormatSupport(DXGI_FORMAT_R8G8B8A8_UNORM, &support), S_OK);
    EXPECT_NE(support & D3D11_FORMAT_SUPPORT_RENDER_TARGET, 0u);
}

TEST_F(GlPixels, GlslThatDoesNotCompileIsLoggedOnceAndDrawsNothing) {
    const char* broken =
        "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = nope; }\n";
    const bytes blob = glsl_blob(shader_stage::pixel, broken);
    std::string log;
    EXPECT_EQ(gl_compile_blob(device.get(), blob.data(), blob.size(), &log), E_FAIL);
    EXPECT_NE(log, "");
    const bytes good = glsl_blob(shader_stage::pixel, k_colour_glsl);
    EXPECT_EQ(gl_compile_blob(device.get(), good.data(), good.size(), &log), S_OK);

    testing_support::debug_capture capture;
    const FLOAT black[4] = {0, 0, 0, 1};
    ctx->ClearRenderTargetView(rtv_.get(), black);
    const com_ptr<ID3D11PixelShader> ps = pixel_shader(broken);  // a well-formed blob
    const auto all = quad(-1, -1, 1, 1, 0.5f, {1, 1, 1, 1}, {1, 1, 1, 1});
    draw(all, ps.get());
    draw(all, ps.get());
    EXPECT_EQ(read(target_.get()), repeat({0, 0, 0, 255}, k_size * k_size));
    int lines = 0;
    for (const std::string& t : capture.texts()) {
        if (t.rfind("gpu: GLSL of a pixel shader does not compile: ", 0) == 0) ++lines;
    }
    EXPECT_EQ(lines, 1);
}

}  // namespace

namespace {

using namespace gpu_test;

// Storage buffers reach compute programs through the packed bindings: the
// resources of the stage at their slots, the views by the "_view<n>" block
// names, views 6 and 7 past what a plain 96 + n binding would allow.
TEST_F(GlPixels, StorageViewsAndResourcesReachTheComputeStage) {
    EXPECT_EQ(gl_storage_binding(96 + 0), 0);
    EXPECT_EQ(gl_storage_binding(96 + 7), 7);
    EXPECT_EQ(gl_storage_binding(96 + 8), -1);
    EXPECT_EQ(gl_storage_binding(16 * 5 + 7), 8 + 8 * 5 + 7);
    EXPECT_EQ(gl_storage_binding(16 * 5 + 8), -1);
    constexpr UINT n = 64;
    const auto structured = [&](UINT bind, const std::vector<std::uint32_t>* init) {
        D3D11_BUFFER_DESC d{
            n * 4, D3D11_USAGE_DEFAULT, bind, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4};
        D3D11_SUBRESOURCE_DATA data{init != nullptr ? init->data() : nullptr, 0, 0};
        com_ptr<ID3D11Buffer> b;
        EXPECT_EQ(device->CreateBuffer(&d, init != nullptr ? &data : nullptr, b.put()), S_OK);
        return b;
    };
    std::vector<std::uint32_t> a(n), b(n);
    for (UINT i = 0; i < n; ++i) {
        a[i] = i * 3;
        b[i] = 1000 + i;
    }
    com_ptr<ID3D11Buffer> in_a = structured(D3D11_BIND_SHADER_RESOURCE, &a);
    com_ptr<ID3D11Buffer> in_b = structured(D3D11_BIND_SHADER_RESOURCE, &b);
    com_ptr<ID3D11Buffer> sum = structured(D3D11_BIND_UNORDERED_ACCESS, nullptr);
    const std::vector<std::uint32_t> zero(n, 0);
    com_ptr<ID3D11Buffer> count = structured(D3D11_BIND_UNORDERED_ACCESS, &zero);
    const auto srv = [&](ID3D11Buffer* buffer) {
        D3D11_SHADER_RESOURCE_VIEW_DESC d{};
        d.Format = DXGI_FORMAT_UNKNOWN;
        d.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
        d.Buffer = {0, n};
        com_ptr<ID3D11ShaderResourceView> v;
        EXPECT_EQ(device->CreateShaderResourceView(buffer, &d, v.put()), S_OK);
        return v;
    };
    const auto uav = [&](ID3D11Buffer* buffer) {
        D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
        d.Format = DXGI_FORMAT_UNKNOWN;
        d.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
        d.Buffer = {0, n, 0};
        com_ptr<ID3D11UnorderedAccessView> v;
        EXPECT_EQ(device->CreateUnorderedAccessView(buffer, &d, v.put()), S_OK);
        return v;
    };
    com_ptr<ID3D11ShaderResourceView> ra = srv(in_a.get()), rb = srv(in_b.get());
    com_ptr<ID3D11UnorderedAccessView> us = uav(sum.get()), uc = uav(count.get());
    fixtures::blob_plan plan;
    plan.stage = shader_stage::compute;
    plan.group[0] = n;
    plan.group[1] = plan.group[2] = 1;
    plan.glsl =
        "#version 450 core\n"
        "layout(local_size_x = 64) in;\n"
        "layout(std430, binding = 2) readonly buffer in_a { uint a[]; };\n"
        "layout(std430, binding = 7) readonly buffer in_b { uint b[]; };\n"
        "layout(std430) buffer sum_view6 { uint sum[]; };\n"
        "layout(std430) buffer count_view7 { uint count[]; };\n"
        "void main() {\n"
        "    uint i = gl_GlobalInvocationID.x;\n"
        "    sum[i] = a[i] + b[i];\n"
        "    atomicAdd(count[0], 1u);\n"
        "}\n";
    const bytes blob = fixtures::write_shader_blob(plan);
    com_ptr<ID3D11ComputeShader> cs;
    ASSERT_EQ(device->CreateComputeShader(blob.data(), blob.size(), nullptr, cs.put()), S_OK);
    ID3D11ShaderResourceView* resources[2] = {ra.get(), rb.get()};
    ctx->CSSetShaderResources(2, 1, &resources[0]);
    ctx->CSSetShaderResources(7, 1, &resources[1]);
    ID3D11UnorderedAccessView* views[2] = {us.get(), uc.get()};
    ctx->CSSetUnorderedAccessViews(6, 2, views, nullptr);
    ctx->CSSetShader(cs.get(), nullptr, 0);
    ctx->Dispatch(1, 1, 1);
    const bytes s = read(sum.get());
    const bytes c = read(count.get());
    ASSERT_EQ(s.size(), n * 4u);
    for (UINT i = 0; i < n; ++i) {
        std::uint32_t v = 0;
        std::memcpy(&v, s.data() + i * 4, 4);
        ASSERT_EQ(v, a[i] + b[i]) << "element " << i;
    }
    std::uint32_t counted = 0;
    std::memcpy(&counted, c.data(), 4);
    EXPECT_EQ(counted, n);
}

}  // namespace
