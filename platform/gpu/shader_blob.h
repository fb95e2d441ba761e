// Shader blobs and their reflection.
//
// A shader's bytecode here is a blob in the DXBC chunk layout (all fields
// little-endian):
//
//   header   "DXBC", 16 checksum bytes (not checked), u32 1, u32 total size,
//            u32 chunk count, u32 chunk offset per chunk
//   chunk    fourcc, u32 data size, data
//
// Chunks read (each at most once; others are skipped):
//   ISGN, OSGN, PCSG  signatures: u32 element count, u32 offset of the first
//                     element (from the chunk data), then 24-byte elements:
//                     name offset (from the chunk data), semantic index,
//                     system value (D3D_NAME), component type, register,
//                     u8 mask, u8 read-write mask, 2 bytes padding
//   SINF (required)   stage info: u32 version word (program type << 16,
//                     D3D11_SHVER_*), u32 control points (hull: output,
//                     domain: input), u32 thread group x, y, z
//   GLSL (required)   u32 language version (450), u32 source length, source
//
// Blobs come from data files: every offset, count and size is checked against
// the blob. A refusal writes one line to the debug output,
//   "gpu: shader blob refused: <check> (byte <offset> of <size>, block 0x<address>)"
// and answers E_INVALIDARG.
#pragma once

#include <string>
#include <vector>

#include "platform/gpu/gpu.h"

namespace platform::gpu {

constexpr UINT k_blob_header_size = 32;
constexpr UINT k_signature_element_size = 24;
constexpr UINT k_stage_info_size = 20;
constexpr UINT k_glsl_version = 450;
// Compute thread groups: at most 1024 threads, x and y up to 1024, z up to 64.
constexpr UINT k_max_group_threads = 1024;
constexpr UINT k_max_group_z = 64;
// Hull and domain control points: 1 to 32.
constexpr UINT k_max_control_points = 32;

struct signature_element {
    std::string name;
    UINT semantic_index = 0;
    D3D_NAME system_value = D3D_NAME_UNDEFINED;
    D3D_REGISTER_COMPONENT_TYPE component_type = D3D_REGISTER_COMPONENT_UNKNOWN;
    UINT reg = 0;
    UINT8 mask = 0;
    UINT8 rw_mask = 0;
};

struct shader_blob_info {
    UINT version = 0;  // the version word of the stage-info chunk
    D3D11_SHADER_VERSION_TYPE type() const {
        return static_cast<D3D11_SHADER_VERSION_TYPE>(D3D11_SHVER_GET_TYPE(version));
    }
    std::vector<signature_element> inputs;
    std::vector<signature_element> outputs;
    std::vector<signature_element> patch_constants;
    UINT control_points = 0;
    UINT group[3] = {0, 0, 0};
    std::string glsl;
};

// Parses a blob. S_OK fills `info`; E_INVALIDARG after the refusal's line.
HRESULT parse_shader_blob(const void* data, SIZE_T size, shader_blob_info* info);
// Writes the refusal's line for a check made after parsing (the stage a
// creation call wants, for one) and answers E_INVALIDARG.
HRESULT refuse_shader_blob(const char* check, UINT64 offset, const void* data, SIZE_T size);

// ---------------------------------------------------------------- reflection

struct ID3D11ShaderReflection : IUnknown {
    static constexpr GUID iid = iid::make(50);
    virtual HRESULT GetDesc(D3D11_SHADER_DESC* desc) = 0;
    // Names stay valid while the reflection lives. An index past the count
    // gives E_INVALIDARG.
    virtual HRESULT GetInputParameterDesc(UINT index, D3D11_SIGNATURE_PARAMETER_DESC* desc) = 0;
    virtual HRESULT GetOutputParameterDesc(UINT index, D3D11_SIGNATURE_PARAMETER_DESC* desc) = 0;
    virtual HRESULT GetPatchConstantParameterDesc(UINT index,
                                                  D3D11_SIGNATURE_PARAMETER_DESC* desc) = 0;
    // The thread-group size of a compute shader (0 for other stages); answers
    // the product.
    virtual UINT GetThreadGroupSize(UINT* x, UINT* y, UINT* z) = 0;

protected:
    ~ID3D11ShaderReflection() = default;
};
inline constexpr const GUID& IID_ID3D11ShaderReflection = ID3D11ShaderReflection::iid;

// Reads a blob's signatures and stage info; E_INVALIDARG for a malformed blob,
// E_NOINTERFACE for another interface.
HRESULT D3DReflect(const void* data, SIZE_T size, REFIID riid, void** reflector);

}  // namespace platform::gpu
