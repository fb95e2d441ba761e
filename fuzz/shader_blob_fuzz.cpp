// libFuzzer target for shader blobs: the parser, reflection over what it
// accepts, and shader creation on a recording device must never read outside
// the input, and must agree on what they accept.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/shader_blob.h"

namespace {

using fuzz::check;

void drop(const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::gpu;
    platform::debug_output::set_sink(&drop, nullptr);
    shader_blob_info info;
    const HRESULT parsed = parse_shader_blob(data, size, &info);
    ID3D11ShaderReflection* r = nullptr;
    const HRESULT reflected =
        D3DReflect(data, size, IID_ID3D11ShaderReflection, reinterpret_cast<void**>(&r));
    check(parsed == reflected);
    if (SUCCEEDED(reflected)) {
        D3D11_SHADER_DESC d;
        check(r->GetDesc(&d) == S_OK);
        check(d.InputParameters == info.inputs.size());
        for (UINT i = 0; i < d.InputParameters; ++i) {
            D3D11_SIGNATURE_PARAMETER_DESC p;
            check(r->GetInputParameterDesc(i, &p) == S_OK && p.SemanticName != nullptr);
        }
        r->Release();
    }
    static ID3D11Device* device = [] {
        set_backend(backend_kind::null);
        ID3D11Device* d = nullptr;
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                          D3D11_SDK_VERSION, &d, nullptr, nullptr);
        return d;
    }();
    ID3D11PixelShader* ps = nullptr;
    const HRESULT made = device->CreatePixelShader(data, size, nullptr, &ps);
    check(SUCCEEDED(made) == (SUCCEEDED(parsed) && info.type() == D3D11_SHVER_PIXEL_SHADER));
    if (ps != nullptr) {
        ps->Release();
    }
    return 0;
}
