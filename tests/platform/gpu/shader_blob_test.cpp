#include "platform/gpu/shader_blob.h"

#include <gtest/gtest.h>

#include <functional>

#include "gpu_fixture.h"
#include "tests/platform/debug_capture.h"

namespace {

using namespace platform::gpu;
using fixtures::blob_plan;
using fixtures::shader_stage;

com_ptr<ID3D11ShaderReflection> reflect(const gpu_test::bytes& blob) {
    com_ptr<ID3D11ShaderReflection> r;
    EXPECT_EQ(D3DReflect(blob.data(), blob.size(), IID_ID3D11ShaderReflection,
                         reinterpret_cast<void**>(r.put())),
              S_OK);
    return r;
}

struct param {
    std::string name;
    UINT index;
    D3D_NAME system_value;
    UINT8 mask;
};

std::vector<param> params(ID3D11ShaderReflection* r,
                          HRESULT (ID3D11ShaderReflection::*get)(UINT,
                                                                 D3D11_SIGNATURE_PARAMETER_DESC*),
                          UINT count) {
    std::vector<param> out;
    for (UINT i = 0; i < count; ++i) {
        D3D11_SIGNATURE_PARAMETER_DESC d;
        EXPECT_EQ((r->*get)(i, &d), S_OK);
        out.push_back({d.SemanticName, d.SemanticIndex, d.SystemValueType, d.Mask});
    }
    D3D11_SIGNATURE_PARAMETER_DESC past;
    EXPECT_EQ((r->*get)(count, &past), E_INVALIDARG);
    return out;
}

bool operator==(const param& a, const param& b) {
    return a.name == b.name && a.index == b.index && a.system_value == b.system_value &&
           a.mask == b.mask;
}

TEST(ShaderReflection, VertexOutputsAndPixelInputs) {
    auto vs = reflect(gpu_test::vertex_blob());
    D3D11_SHADER_DESC d;
    ASSERT_EQ(vs->GetDesc(&d), S_OK);
    EXPECT_EQ(D3D11_SHVER_GET_TYPE(d.Version), UINT(D3D11_SHVER_VERTEX_SHADER));
    EXPECT_EQ(d.InputParameters, 3u);
    const std::vector<param> outputs = {{"SV_Position", 0, D3D_NAME_POSITION, 0xF},
                                        {"TEXCOORD", 0, D3D_NAME_UNDEFINED, 0x3}};
    EXPECT_EQ(params(vs.get(), &ID3D11ShaderReflection::GetOutputParameterDesc, d.OutputParameters),
              outputs);

    auto ps = reflect(gpu_test::pixel_blob());
    ASSERT_EQ(ps->GetDesc(&d), S_OK);
    EXPECT_EQ(params(ps.get(), &ID3D11ShaderReflection::GetInputParameterDesc, d.InputParameters),
              outputs);
    EXPECT_EQ(params(ps.get(), &ID3D11ShaderReflection::GetOutputParameterDesc, d.OutputParameters),
              (std::vector<param>{{"SV_Target", 0, D3D_NAME_TARGET, 0xF}}));
    EXPECT_EQ(ps->GetThreadGroupSize(nullptr, nullptr, nullptr), 0u);
}

TEST(ShaderReflection, HullControlPointsAndComputeGroup) {
    blob_plan hull;
    hull.stage = shader_stage::hull;
    hull.control_points = 3;
    hull.patch_constants = {{"SV_TessFactor", 0, 13, 3, 0, 1},
                            {"SV_TessFactor", 1, 13, 3, 1, 1},
                            {"SV_TessFactor", 2, 13, 3, 2, 1},
                            {"SV_InsideTessFactor", 0, 14, 3, 3, 1}};
    auto h = reflect(fixtures::write_shader_blob(hull));
    D3D11_SHADER_DESC d;
    ASSERT_EQ(h->GetDesc(&d), S_OK);
    EXPECT_EQ(d.cControlPoints, 3u);
    EXPECT_EQ(d.PatchConstantParameters, 4u);
    D3D11_SIGNATURE_PARAMETER_DESC p;
    ASSERT_EQ(h->GetPatchConstantParameterDesc(3, &p), S_OK);
    EXPECT_STREQ(p.SemanticName, "SV_InsideTessFactor");

    auto cs = reflect(gpu_test::compute_blob(8, 8, 1));
    UINT x = 0, y = 0, z = 0;
    EXPECT_EQ(cs->GetThreadGroupSize(&x, &y, &z), 64u);
    EXPECT_EQ(x, 8u);
    EXPECT_EQ(y, 8u);
    EXPECT_EQ(z, 1u);
}

TEST(ShaderReflection, OtherInterfacesAreRefused) {
    const auto blob = gpu_test::pixel_blob();
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(D3DReflect(blob.data(), blob.size(), ID3D11Device::iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

// Corruptions of a valid blob: each must be refused with one line naming the
// check, and never read outside the blob (asan).
TEST(ShaderBlob, CorruptBlobsAreRefusedCleanly) {
    blob_plan plan;
    plan.stage = shader_stage::vertex;
    plan.inputs = {{"POSITION", 0, 0, 3, 0, 7}};
    plan.outputs = {{"SV_Position", 0, 1, 3, 0, 15}};
    const fixtures::blob_layout good = fixtures::write_shader_blob_layout(plan);
    const std::uint32_t isgn = good.chunk_offsets[0];
    auto put = [](gpu_test::bytes& b, std::uint32_t at, std::uint32_t v) {
        vmk::store_u32(b.data() + at, v, vmk::byte_order::little);
    };
    struct corruption {
        const char* name;
        std::function<void(gpu_test::bytes&)> apply;
        const char* check;
    };
    const corruption cases[] = {
        {"bad magic", [](gpu_test::bytes& b) { b[0] = 'X'; }, "bad magic"},
        {"shorter than the header", [](gpu_test::bytes& b) { b.resize(31); },
         "blob shorter than its header"},
        {"container version", [&](gpu_test::bytes& b) { put(b, 20, 2); },
         "container version is not 1"},
        {"total size past the blob",
         [&](gpu_test::bytes& b) { put(b, 24, std::uint32_t(b.size() + 1)); },
         "total size past the blob"},
        {"chunk count past the blob", [&](gpu_test::bytes& b) { put(b, 28, 0x40000000); },
         "chunk table past the blob"},
        {"chunk offset past the end",
         [&](gpu_test::bytes& b) { put(b, 32, std::uint32_t(b.size() - 4)); },
         "chunk past the end"},
        {"chunk size past the end", [&](gpu_test::bytes& b) { put(b, isgn + 4, 0xFFFFFFF0u); },
         "chunk past the end"},
        {"truncated signature", [&](gpu_test::bytes& b) { put(b, isgn + 8, 5); },
         "signature elements past the chunk"},
        {"signature element offset past the chunk",
         [&](gpu_test::bytes& b) { put(b, isgn + 12, 0xFFFFFFFFu); },
         "signature elements past the chunk"},
        {"name offset past the chunk", [&](gpu_test::bytes& b) { put(b, isgn + 16, 0x10000); },
         "semantic name past the chunk"},
        {"name not terminated",
         [&](gpu_test::bytes& b) {
             // The name runs to the chunk's end: shrink the chunk to cut its NUL.
             put(b, isgn + 4, 8 + 24 + 3);
         },
         "semantic name not terminated in the chunk"},
        {"no stage info", [&](gpu_test::bytes& b) { b[good.chunk_offsets[2]] = 'X'; },
         "no stage-info chunk"},
        {"no GLSL", [&](gpu_test::bytes& b) { b[good.chunk_offsets[3]] = 'X'; }, "no GLSL chunk"},
        {"repeated chunk", [&](gpu_test::bytes& b) { put(b, 36, isgn); }, "chunk repeated"},
        {"unknown program type",
         [&](gpu_test::bytes& b) { put(b, good.chunk_offsets[2] + 8, 9u << 16); },
         "unknown program type"},
        {"GLSL version", [&](gpu_test::bytes& b) { put(b, good.chunk_offsets[3] + 8, 330); },
         "GLSL version is not 450"},
        {"GLSL past the chunk",
         [&](gpu_test::bytes& b) { put(b, good.chunk_offsets[3] + 12, 0xFFFFFFF0u); },
         "GLSL source past the chunk"},
    };
    for (const corruption& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_test::bytes blob = good.blob;
        c.apply(blob);
        testing_support::debug_capture capture;
        shader_blob_info info;
        EXPECT_EQ(parse_shader_blob(blob.data(), blob.size(), &info), E_INVALIDARG);
        const auto lines = capture.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("gpu: shader blob refused: ") + c.check + " (byte "),
                  std::string::npos)
            << lines[0];
    }
}

TEST(ShaderBlob, StageLimitsAreChecked) {
    struct limit {
        const char* name;
        shader_stage stage;
        std::uint32_t points;
        std::uint32_t group[3];
        HRESULT expected;
    };
    const limit cases[] = {
        {"hull without points", shader_stage::hull, 0, {0, 0, 0}, E_INVALIDARG},
        {"hull with 33 points", shader_stage::hull, 33, {0, 0, 0}, E_INVALIDARG},
        {"domain with 32 points", shader_stage::domain, 32, {0, 0, 0}, S_OK},
        {"compute 1024 threads", shader_stage::compute, 0, {32, 32, 1}, S_OK},
        {"compute 1025+ threads", shader_stage::compute, 0, {33, 32, 1}, E_INVALIDARG},
        {"compute z 65", shader_stage::compute, 0, {1, 1, 65}, E_INVALIDARG},
        {"compute empty group", shader_stage::compute, 0, {8, 0, 1}, E_INVALIDARG},
    };
    for (const limit& c : cases) {
        SCOPED_TRACE(c.name);
        blob_plan s;
        s.stage = c.stage;
        s.control_points = c.points;
        std::copy(c.group, c.group + 3, s.group);
        const auto blob = fixtures::write_shader_blob(s);
        testing_support::debug_capture quiet;
        EXPECT_EQ(parse_shader_blob(blob.data(), blob.size(), nullptr), c.expected);
    }
}

}  // namespace
