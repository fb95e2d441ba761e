#include "platform/gpu/shader_blob.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/bytes/bytes.h"
#include "platform/debug_output/debug_output.h"

namespace platform::gpu {
namespace {

// Blob fields are little-endian.
std::uint32_t load_u32(const std::uint8_t* p) { return bytes::load_le32(p); }

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
           std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}

struct refusal {
    const char* check = nullptr;
    std::uint64_t offset = 0;
};

HRESULT refuse(const refusal& why, SIZE_T size, const void* block) {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "gpu: shader blob refused: %s (byte %llu of %llu, block 0x%llx)\n", why.check,
                  static_cast<unsigned long long>(why.offset),
                  static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(block)));
    debug_output::write(line);
    return E_INVALIDARG;
}

// One signature chunk whose data spans [begin, begin + size) of the blob.
refusal read_signature(const std::uint8_t* blob, std::uint64_t begin, std::uint64_t size,
                       std::vector<signature_element>* out) {
    const std::uint8_t* data = blob + begin;
    if (size < 8) {
        return {"signature header past the chunk", begin};
    }
    const std::uint64_t count = load_u32(data);
    const std::uint64_t first = load_u32(data + 4);
    if (first > size || count > (size - first) / k_signature_element_size) {
        return {"signature elements past the chunk", begin};
    }
    out->clear();
    out->reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = first + i * k_signature_element_size;
        const std::uint8_t* e = data + at;
        const std::uint64_t name = load_u32(e);
        if (name >= size) {
            return {"semantic name past the chunk", begin + at};
        }
        const void* end = std::memchr(data + name, 0, size - name);
        if (end == nullptr) {
            return {"semantic name not terminated in the chunk", begin + name};
        }
        signature_element el;
        el.name.assign(reinterpret_cast<const char*>(data + name),
                       static_cast<const std::uint8_t*>(end) - (data + name));
        el.semantic_index = load_u32(e + 4);
        el.system_value = static_cast<D3D_NAME>(load_u32(e + 8));
        el.component_type = static_cast<D3D_REGISTER_COMPONENT_TYPE>(load_u32(e + 12));
        el.reg = load_u32(e + 16);
        el.mask = e[20];
        el.rw_mask = e[21];
        out->push_back(std::move(el));
    }
    return {};
}

refusal read_stage_info(std::uint64_t begin, const std::uint8_t* data, std::uint64_t size,
                        shader_blob_info* info) {
    if (size < k_stage_info_size) {
        return {"stage info shorter than 20 bytes", begin};
    }
    info->version = load_u32(data);
    info->control_points = load_u32(data + 4);
    for (int i = 0; i < 3; ++i) {
        info->group[i] = load_u32(data + 8 + 4 * i);
    }
    const UINT type = info->type();
    if (type > D3D11_SHVER_COMPUTE_SHADER) {
        return {"unknown program type", begin};
    }
    if (type == D3D11_SHVER_HULL_SHADER || type == D3D11_SHVER_DOMAIN_SHADER) {
        if (info->control_points < 1 || info->control_points > k_max_control_points) {
            return {"control points outside 1-32", begin + 4};
        }
    }
    if (type == D3D11_SHVER_COMPUTE_SHADER) {
        const std::uint64_t x = info->group[0], y = info->group[1], z = info->group[2];
        if (x < 1 || y < 1 || z < 1 || x > k_max_group_threads || y > k_max_group_threads ||
            z > k_max_group_z || x * y * z > k_max_group_threads) {
            return {"thread group outside the limits", begin + 8};
        }
    }
    return {};
}

refusal read_glsl(std::uint64_t begin, const std::uint8_t* data, std::uint64_t size,
                  shader_blob_info* info) {
    if (size < 8) {
        return {"GLSL header past the chunk", begin};
    }
    if (load_u32(data) != k_glsl_version) {
        return {"GLSL version is not 450", begin};
    }
    const std::uint64_t length = load_u32(data + 4);
    if (length > size - 8) {
        return {"GLSL source past the chunk", begin + 4};
    }
    info->glsl.assign(reinterpret_cast<const char*>(data + 8), length);
    return {};
}

refusal parse(const std::uint8_t* blob, std::uint64_t size, shader_blob_info* info) {
    if (blob == nullptr || size < k_blob_header_size) {
        return {"blob shorter than its header", 0};
    }
    if (load_u32(blob) != fourcc('D', 'X', 'B', 'C')) {
        return {"bad magic", 0};
    }
    if (load_u32(blob + 20) != 1) {
        return {"container version is not 1", 20};
    }
    const std::uint64_t total = load_u32(blob + 24);
    if (total < k_blob_header_size || total > size) {
        return {"total size past the blob", 24};
    }
    const std::uint64_t count = load_u32(blob + 28);
    if (count > (total - k_blob_header_size) / 4) {
        return {"chunk table past the blob", 28};
    }
    bool seen_isgn = false, seen_osgn = false, seen_pcsg = false, seen_sinf = false,
         seen_glsl = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t table = k_blob_header_size + 4 * i;
        const std::uint64_t at = load_u32(blob + table);
        if (at > total || total - at < 8) {
            return {"chunk past the end", table};
        }
        const std::uint32_t kind = load_u32(blob + at);
        const std::uint64_t chunk_size = load_u32(blob + at + 4);
        if (chunk_size > total - at - 8) {
            return {"chunk past the end", at + 4};
        }
        const std::uint64_t begin = at + 8;
        const std::uint8_t* data = blob + begin;
        refusal r;
        auto once = [&](bool* seen) {
            if (*seen) {
                r = {"chunk repeated", at};
                return false;
            }
            *seen = true;
            return true;
        };
        if (kind == fourcc('I', 'S', 'G', 'N')) {
            if (once(&seen_isgn)) {
                r = read_signature(blob, begin, chunk_size, &info->inputs);
            }
        } else if (kind == fourcc('O', 'S', 'G', 'N')) {
            if (once(&seen_osgn)) {
                r = read_signature(blob, begin, chunk_size, &info->outputs);
            }
        } else if (kind == fourcc('P', 'C', 'S', 'G')) {
            if (once(&seen_pcsg)) {
                r = read_signature(blob, begin, chunk_size, &info->patch_constants);
            }
        } else if (kind == fourcc('S', 'I', 'N', 'F')) {
            if (once(&seen_sinf)) {
                r = read_stage_info(begin, data, chunk_size, info);
            }
        } else if (kind == fourcc('G', 'L', 'S', 'L')) {
            if (once(&seen_glsl)) {
                r = read_glsl(begin, data, chunk_size, info);
            }
        }
        if (r.check != nullptr) {
            return r;
        }
    }
    if (!seen_sinf) {
        return {"no stage-info chunk", 28};
    }
    if (!seen_glsl) {
        return {"no GLSL chunk", 28};
    }
    return {};
}

class reflection final : public ID3D11ShaderReflection {
public:
    explicit reflection(shader_blob_info info) : info_(std::move(info)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (riid == ID3D11ShaderReflection::iid || riid == IUnknown::iid) {
            AddRef();
            *object = static_cast<ID3D11ShaderReflection*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        // acq_rel: the last owner's writes are seen before the delete.
        const ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) {
            delete this;
        }
        return n;
    }

    HRESULT GetDesc(D3D11_SHADER_DESC* desc) override {
        if (desc == nullptr) {
            return E_INVALIDARG;
        }
        *desc = {};
        desc->Version = info_.version;
        desc->Creator = "vornak5 shader blob";
        desc->InputParameters = static_cast<UINT>(info_.inputs.size());
        desc->OutputParameters = static_cast<UINT>(info_.outputs.size());
        desc->PatchConstantParameters = static_cast<UINT>(info_.patch_constants.size());
        desc->cControlPoints = info_.control_points;
        return S_OK;
    }
    HRESULT GetInputParameterDesc(UINT i, D3D11_SIGNATURE_PARAMETER_DESC* d) override {
        return describe(info_.inputs, i, d);
    }
    HRESULT GetOutputParameterDesc(UINT i, D3D11_SIGNATURE_PARAMETER_DESC* d) override {
        return describe(info_.outputs, i, d);
    }
    HRESULT GetPatchConstantParameterDesc(UINT i, D3D11_SIGNATURE_PARAMETER_DESC* d) override {
        return describe(info_.patch_constants, i, d);
    }
    UINT GetThreadGroupSize(UINT* x, UINT* y, UINT* z) override {
        const bool compute = info_.type() == D3D11_SHVER_COMPUTE_SHADER;
        const UINT g[3] = {compute ? info_.group[0] : 0, compute ? info_.group[1] : 0,
                           compute ? info_.group[2] : 0};
        if (x != nullptr) *x = g[0];
        if (y != nullptr) *y = g[1];
        if (z != nullptr) *z = g[2];
        return g[0] * g[1] * g[2];
    }

private:
    ~reflection() = default;

    static HRESULT describe(const std::vector<signature_element>& table, UINT i,
                            D3D11_SIGNATURE_PARAMETER_DESC* d) {
        if (d == nullptr || i >= table.size()) {
            return E_INVALIDARG;
        }
        const signature_element& e = table[i];
        *d = {};
        d->SemanticName = e.name.c_str();
        d->SemanticIndex = e.semantic_index;
        d->Register = e.reg;
        d->SystemValueType = e.system_value;
        d->ComponentType = e.component_type;
        d->Mask = e.mask;
        d->ReadWriteMask = e.rw_mask;
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    shader_blob_info info_;
};

}  // namespace

HRESULT parse_shader_blob(const void* data, SIZE_T size, shader_blob_info* info) {
    shader_blob_info parsed;
    const refusal r = parse(static_cast<const std::uint8_t*>(data), size, &parsed);
    if (r.check != nullptr) {
        return refuse(r, size, data);
    }
    if (info != nullptr) {
        *info = std::move(parsed);
    }
    return S_OK;
}

HRESULT refuse_shader_blob(const char* check, UINT64 offset, const void* data, SIZE_T size) {
    return refuse({check, offset}, size, data);
}

HRESULT D3DReflect(const void* data, SIZE_T size, REFIID riid, void** reflector) {
    if (reflector == nullptr) {
        return E_POINTER;
    }
    *reflector = nullptr;
    if (!(riid == ID3D11ShaderReflection::iid)) {
        return E_NOINTERFACE;
    }
    shader_blob_info info;
    const HRESULT hr = parse_shader_blob(data, size, &info);
    if (FAILED(hr)) {
        return hr;
    }
    auto* r = new (std::nothrow) reflection(std::move(info));
    if (r == nullptr) {
        return E_OUTOFMEMORY;
    }
    *reflector = static_cast<ID3D11ShaderReflection*>(r);
    return S_OK;
}

}  // namespace platform::gpu
