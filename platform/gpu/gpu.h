// The GPU layer: one device interface shaped as Direct3D 11 (device,
// immediate and deferred contexts, command lists, resources, views, shaders,
// input layouts, state objects, queries, swap chain and output).
//
// Contract:
// - Every object is reference-counted: creation hands out one reference,
//   AddRef adds one, Release drops one and frees the object at zero. Contexts
//   hold references to what is bound on them and command lists to what they
//   use, so a released view stays alive while it is bound.
// - The device is free-threaded: any thread may create objects on it. A
//   context belongs to one thread at a time. The device must outlive every
//   object made from it.
// - Backends: `recording` keeps every resource in CPU memory, acts on real
//   bytes (clears, copies, resolves, updates, maps), checks every draw and
//   keeps a call trace per context (platform/gpu/recording.h reads it).
//   `null` is the same device without the trace, for headless runs. `gl`
//   keeps the same objects and checks and draws with OpenGL 4.5 core on a
//   thread of its own (the program's backend when it has a GPU); device
//   creation fails with DXGI_ERROR_UNSUPPORTED where no such context exists.
// - Identifiers (the IIDs) are this layer's own values.
#pragma once

#include "platform/gpu/gpu_types.h"

namespace platform::gpu {

// The six shader stages in the order the binding tables use.
enum class stage : UINT { vertex = 0, hull = 1, domain = 2, geometry = 3, pixel = 4, compute = 5 };
constexpr UINT k_stage_count = 6;

// Capacities of the binding tables (Direct3D 11's).
constexpr UINT D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT = 16;
constexpr UINT D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT = 14;
constexpr UINT D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT = 128;
constexpr UINT D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT = 16;
constexpr UINT D3D11_PS_CS_UAV_REGISTER_COUNT = 8;
constexpr UINT D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT = 8;
constexpr UINT D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE = 16;
constexpr UINT D3D11_KEEP_UNORDERED_ACCESS_VIEWS = 0xFFFFFFFF;

// ---------------------------------------------------------------- identifiers

namespace iid {
constexpr GUID make(std::uint16_t n) {
    return GUID{0x564D4B47, 0x5055, n, {0x8A, 0x11, 0x56, 0x4F, 0x52, 0x4E, 0x41, 0x4B}};
}
}  // namespace iid

#define VMK_GPU_IID(n) static constexpr GUID iid = iid::make(n)

struct IUnknown {
    VMK_GPU_IID(0);
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct ID3D11Device;

struct ID3D11DeviceChild : IUnknown {
    VMK_GPU_IID(1);
    virtual void GetDevice(ID3D11Device** device) = 0;
    // Private data: a block of bytes (or one interface, held by reference)
    // under a GUID. Set with size 0 and no data removes the entry. Get with
    // null data answers the size; a buffer too small gets
    // DXGI_ERROR_MORE_DATA and the size; an absent GUID DXGI_ERROR_NOT_FOUND.
    virtual HRESULT GetPrivateData(REFGUID guid, UINT* data_size, void* data) = 0;
    virtual HRESULT SetPrivateData(REFGUID guid, UINT data_size, const void* data) = 0;
    virtual HRESULT SetPrivateDataInterface(REFGUID guid, IUnknown* data) = 0;

protected:
    ~ID3D11DeviceChild() = default;
};

struct ID3D11Resource : ID3D11DeviceChild {
    VMK_GPU_IID(2);
    virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;

protected:
    ~ID3D11Resource() = default;
};
struct ID3D11Buffer : ID3D11Resource {
    VMK_GPU_IID(3);
    virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;

protected:
    ~ID3D11Buffer() = default;
};
struct ID3D11Texture1D : ID3D11Resource {
    VMK_GPU_IID(4);
    virtual void GetDesc(D3D11_TEXTURE1D_DESC* desc) = 0;

protected:
    ~ID3D11Texture1D() = default;
};
struct ID3D11Texture2D : ID3D11Resource {
    VMK_GPU_IID(5);
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;

protected:
    ~ID3D11Texture2D() = default;
};
struct ID3D11Texture3D : ID3D11Resource {
    VMK_GPU_IID(6);
    virtual void GetDesc(D3D11_TEXTURE3D_DESC* desc) = 0;

protected:
    ~ID3D11Texture3D() = default;
};

struct ID3D11View : ID3D11DeviceChild {
    VMK_GPU_IID(7);
    // Adds a reference to the viewed resource.
    virtual void GetResource(ID3D11Resource** resource) = 0;

protected:
    ~ID3D11View() = default;
};
struct ID3D11ShaderResourceView : ID3D11View {
    VMK_GPU_IID(8);
    virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;

protected:
    ~ID3D11ShaderResourceView() = default;
};
struct ID3D11RenderTargetView : ID3D11View {
    VMK_GPU_IID(9);
    virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;

protected:
    ~ID3D11RenderTargetView() = default;
};
struct ID3D11DepthStencilView : ID3D11View {
    VMK_GPU_IID(10);
    virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;

protected:
    ~ID3D11DepthStencilView() = default;
};
struct ID3D11UnorderedAccessView : ID3D11View {
    VMK_GPU_IID(11);
    virtual void GetDesc(D3D11_UNORDERED_ACCESS_VIEW_DESC* desc) = 0;

protected:
    ~ID3D11UnorderedAccessView() = default;
};

#define VMK_GPU_PLAIN_CHILD(name, n)  \
    struct name : ID3D11DeviceChild { \
        VMK_GPU_IID(n);               \
                                      \
    protected:                        \
        ~name() = default;            \
    }
VMK_GPU_PLAIN_CHILD(ID3D11VertexShader, 12);
VMK_GPU_PLAIN_CHILD(ID3D11HullShader, 13);
VMK_GPU_PLAIN_CHILD(ID3D11DomainShader, 14);
VMK_GPU_PLAIN_CHILD(ID3D11GeometryShader, 15);
VMK_GPU_PLAIN_CHILD(ID3D11PixelShader, 16);
VMK_GPU_PLAIN_CHILD(ID3D11ComputeShader, 17);
VMK_GPU_PLAIN_CHILD(ID3D11InputLayout, 18);
VMK_GPU_PLAIN_CHILD(ID3D11ClassInstance, 19);
VMK_GPU_PLAIN_CHILD(ID3D11ClassLinkage, 20);
#undef VMK_GPU_PLAIN_CHILD

struct ID3D11BlendState : ID3D11DeviceChild {
    VMK_GPU_IID(21);
    virtual void GetDesc(D3D11_BLEND_DESC* desc) = 0;

protected:
    ~ID3D11BlendState() = default;
};
struct ID3D11DepthStencilState : ID3D11DeviceChild {
    VMK_GPU_IID(22);
    virtual void GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) = 0;

protected:
    ~ID3D11DepthStencilState() = default;
};
struct ID3D11RasterizerState : ID3D11DeviceChild {
    VMK_GPU_IID(23);
    virtual void GetDesc(D3D11_RASTERIZER_DESC* desc) = 0;

protected:
    ~ID3D11RasterizerState() = default;
};
struct ID3D11SamplerState : ID3D11DeviceChild {
    VMK_GPU_IID(24);
    virtual void GetDesc(D3D11_SAMPLER_DESC* desc) = 0;

protected:
    ~ID3D11SamplerState() = default;
};

struct ID3D11Asynchronous : ID3D11DeviceChild {
    VMK_GPU_IID(25);
    virtual UINT GetDataSize() = 0;

protected:
    ~ID3D11Asynchronous() = default;
};
struct ID3D11Query : ID3D11Asynchronous {
    VMK_GPU_IID(26);
    virtual void GetDesc(D3D11_QUERY_DESC* desc) = 0;

protected:
    ~ID3D11Query() = default;
};
struct ID3D11Predicate : ID3D11Query {
    VMK_GPU_IID(27);

protected:
    ~ID3D11Predicate() = default;
};

struct ID3D11CommandList : ID3D11DeviceChild {
    VMK_GPU_IID(28);
    virtual UINT GetContextFlags() = 0;

protected:
    ~ID3D11CommandList() = default;
};

// Per-stage calls: each stage's XXSetShaderResources and the like are the
// stage-indexed calls below under the stage's name.
#define VMK_GPU_STAGE_CALLS(XX, st)                                                           \
    void XX##SetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* views) { \
        SetShaderResources(st, start, n, views);                                              \
    }                                                                                         \
    void XX##SetSamplers(UINT start, UINT n, ID3D11SamplerState* const* samplers) {           \
        SetSamplers(st, start, n, samplers);                                                  \
    }                                                                                         \
    void XX##SetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers) {           \
        SetConstantBuffers(st, start, n, buffers);                                            \
    }                                                                                         \
    void XX##GetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView** views) {       \
        GetShaderResources(st, start, n, views);                                              \
    }                                                                                         \
    void XX##GetSamplers(UINT start, UINT n, ID3D11SamplerState** samplers) {                 \
        GetSamplers(st, start, n, samplers);                                                  \
    }                                                                                         \
    void XX##GetConstantBuffers(UINT start, UINT n, ID3D11Buffer** buffers) {                 \
        GetConstantBuffers(st, start, n, buffers);                                            \
    }

struct ID3D11DeviceContext : ID3D11DeviceChild {
    VMK_GPU_IID(29);

    // Stage-indexed bindings (null entries unbind; slots past a table's end
    // are refused as a whole call).
    virtual void SetShaderResources(stage s, UINT start, UINT n,
                                    ID3D11ShaderResourceView* const* views) = 0;
    virtual void SetSamplers(stage s, UINT start, UINT n, ID3D11SamplerState* const* samplers) = 0;
    virtual void SetConstantBuffers(stage s, UINT start, UINT n, ID3D11Buffer* const* buffers) = 0;
    virtual void GetShaderResources(stage s, UINT start, UINT n,
                                    ID3D11ShaderResourceView** views) = 0;
    virtual void GetSamplers(stage s, UINT start, UINT n, ID3D11SamplerState** samplers) = 0;
    virtual void GetConstantBuffers(stage s, UINT start, UINT n, ID3D11Buffer** buffers) = 0;
    VMK_GPU_STAGE_CALLS(VS, stage::vertex)
    VMK_GPU_STAGE_CALLS(HS, stage::hull)
    VMK_GPU_STAGE_CALLS(DS, stage::domain)
    VMK_GPU_STAGE_CALLS(GS, stage::geometry)
    VMK_GPU_STAGE_CALLS(PS, stage::pixel)
    VMK_GPU_STAGE_CALLS(CS, stage::compute)

    // Shaders (class instances are not supported: a count other than 0 is
    // refused as a whole call).
    virtual void VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const* ci, UINT n) = 0;
    virtual void HSSetShader(ID3D11HullShader* s, ID3D11ClassInstance* const* ci, UINT n) = 0;
    virtual void DSSetShader(ID3D11DomainShader* s, ID3D11ClassInstance* const* ci, UINT n) = 0;
    virtual void GSSetShader(ID3D11GeometryShader* s, ID3D11ClassInstance* const* ci, UINT n) = 0;
    virtual void PSSetShader(ID3D11PixelShader* s, ID3D11ClassInstance* const* ci, UINT n) = 0;
    virtual void CSSetShader(ID3D11ComputeShader* s, ID3D11ClassInstance* const* ci, UINT n) = 0;
    virtual void VSGetShader(ID3D11VertexShader** s, ID3D11ClassInstance** ci, UINT* n) = 0;
    virtual void PSGetShader(ID3D11PixelShader** s, ID3D11ClassInstance** ci, UINT* n) = 0;
    virtual void CSGetShader(ID3D11ComputeShader** s, ID3D11ClassInstance** ci, UINT* n) = 0;

    // Input assembly.
    virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
    virtual void IASetVertexBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers,
                                    const UINT* strides, const UINT* offsets) = 0;
    virtual void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
    virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
    virtual void IAGetInputLayout(ID3D11InputLayout** layout) = 0;
    virtual void IAGetVertexBuffers(UINT start, UINT n, ID3D11Buffer** buffers, UINT* strides,
                                    UINT* offsets) = 0;
    virtual void IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) = 0;
    virtual void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) = 0;

    // Compute unordered-access views; `initial_counts` may be null.
    virtual void CSSetUnorderedAccessViews(UINT start, UINT n,
                                           ID3D11UnorderedAccessView* const* views,
                                           const UINT* initial_counts) = 0;
    virtual void CSGetUnorderedAccessViews(UINT start, UINT n,
                                           ID3D11UnorderedAccessView** views) = 0;

    // Output merger. Binding a resource for output unbinds its shader-resource
    // views on every stage.
    virtual void OMSetRenderTargets(UINT n, ID3D11RenderTargetView* const* views,
                                    ID3D11DepthStencilView* depth) = 0;
    virtual void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4],
                                 UINT sample_mask) = 0;
    virtual void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencil_ref) = 0;
    virtual void OMGetRenderTargets(UINT n, ID3D11RenderTargetView** views,
                                    ID3D11DepthStencilView** depth) = 0;
    virtual void OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* sample_mask) = 0;
    virtual void OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencil_ref) = 0;

    // Rasterizer.
    virtual void RSSetState(ID3D11RasterizerState* state) = 0;
    virtual void RSSetViewports(UINT n, const D3D11_VIEWPORT* viewports) = 0;
    virtual void RSSetScissorRects(UINT n, const D3D11_RECT* rects) = 0;
    virtual void RSGetState(ID3D11RasterizerState** state) = 0;
    // With null viewports (or rects), answers the count.
    virtual void RSGetViewports(UINT* n, D3D11_VIEWPORT* viewports) = 0;
    virtual void RSGetScissorRects(UINT* n, D3D11_RECT* rects) = 0;

    // Draws and dispatches.
    virtual void Draw(UINT vertex_count, UINT start_vertex) = 0;
    virtual void DrawIndexed(UINT index_count, UINT start_index, INT base_vertex) = 0;
    virtual void DrawInstanced(UINT vertices_per_instance, UINT instance_count, UINT start_vertex,
                               UINT start_instance) = 0;
    virtual void DrawIndexedInstanced(UINT indices_per_instance, UINT instance_count,
                                      UINT start_index, INT base_vertex, UINT start_instance) = 0;
    virtual void DrawInstancedIndirect(ID3D11Buffer* args, UINT offset) = 0;
    virtual void DrawIndexedInstancedIndirect(ID3D11Buffer* args, UINT offset) = 0;
    virtual void Dispatch(UINT x, UINT y, UINT z) = 0;
    virtual void DispatchIndirect(ID3D11Buffer* args, UINT offset) = 0;

    // Clears, discards, copies, resolve, update.
    virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) = 0;
    virtual void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                                       UINT8 stencil) = 0;
    virtual void ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view,
                                              const UINT values[4]) = 0;
    virtual void ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view,
                                               const FLOAT values[4]) = 0;
    // The contents become undefined (here: the poison byte 0xCD).
    virtual void DiscardResource(ID3D11Resource* resource) = 0;
    virtual void DiscardView(ID3D11View* view) = 0;
    virtual void CopyResource(ID3D11Resource* dst, ID3D11Resource* src) = 0;
    virtual void CopySubresourceRegion(ID3D11Resource* dst, UINT dst_sub, UINT x, UINT y, UINT z,
                                       ID3D11Resource* src, UINT src_sub, const D3D11_BOX* box) = 0;
    virtual void ResolveSubresource(ID3D11Resource* dst, UINT dst_sub, ID3D11Resource* src,
                                    UINT src_sub, DXGI_FORMAT format) = 0;
    virtual void UpdateSubresource(ID3D11Resource* dst, UINT dst_sub, const D3D11_BOX* box,
                                   const void* data, UINT row_pitch, UINT depth_pitch) = 0;
    virtual void GenerateMips(ID3D11ShaderResourceView* view) = 0;

    // Maps. WRITE_DISCARD hands out fresh memory filled with 0xCD and
    // NO_OVERWRITE the bytes as they are (dynamic resources); READ, WRITE and
    // READ_WRITE are for staging resources on the immediate context. A
    // deferred context allows WRITE_DISCARD, and NO_OVERWRITE on a buffer
    // already discarded in the same command list; it captures the bytes at
    // Unmap, and the command list writes them when it runs.
    virtual HRESULT Map(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags,
                        D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void Unmap(ID3D11Resource* resource, UINT sub) = 0;

    // Queries and predication.
    virtual void Begin(ID3D11Asynchronous* async) = 0;
    virtual void End(ID3D11Asynchronous* async) = 0;
    virtual HRESULT GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) = 0;
    virtual void SetPredication(ID3D11Predicate* predicate, BOOL value) = 0;
    virtual void GetPredication(ID3D11Predicate** predicate, BOOL* value) = 0;

    // Context.
    virtual void ClearState() = 0;
    virtual void Flush() = 0;
    virtual D3D11_DEVICE_CONTEXT_TYPE GetType() = 0;
    virtual UINT GetContextFlags() = 0;
    // Deferred contexts: ends the recording into a command list. FALSE
    // returns the context to default state; TRUE keeps its state, and the
    // next command list starts by setting it.
    virtual HRESULT FinishCommandList(BOOL restore_deferred_state, ID3D11CommandList** list) = 0;
    // Immediate context: runs a command list from default state; afterwards
    // the state is as before (TRUE) or default (FALSE).
    virtual void ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) = 0;

protected:
    ~ID3D11DeviceContext() = default;
};
#undef VMK_GPU_STAGE_CALLS

struct ID3D11Device : IUnknown {
    VMK_GPU_IID(30);
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* init,
                                 ID3D11Buffer** buffer) = 0;
    virtual HRESULT CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* init, ID3D11Texture1D** tex) = 0;
    // Initial data: one entry per subresource (mip + slice * mips). Unlike
    // Direct3D, multisampled textures take it too, the samples of a texel
    // side by side, so that tests can give each sample its bytes.
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* init, ID3D11Texture2D** tex) = 0;
    virtual HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* init, ID3D11Texture3D** tex) = 0;
    // A null description views the whole resource in its own format.
    virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource,
                                             const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** view) = 0;
    virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource,
                                              const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                              ID3D11UnorderedAccessView** view) = 0;
    virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource,
                                           const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** view) = 0;
    virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource,
                                           const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** view) = 0;
    // The bytecode is a shader blob (platform/gpu/shader_blob.h). A malformed
    // blob, a blob of another stage, or a layout lacking an input the vertex
    // signature needs gives E_INVALIDARG.
    virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT n,
                                      const void* vs_bytecode, SIZE_T size,
                                      ID3D11InputLayout** layout) = 0;
    virtual HRESULT CreateVertexShader(const void* bytecode, SIZE_T size, ID3D11ClassLinkage* link,
                                       ID3D11VertexShader** shader) = 0;
    virtual HRESULT CreateHullShader(const void* bytecode, SIZE_T size, ID3D11ClassLinkage* link,
                                     ID3D11HullShader** shader) = 0;
    virtual HRESULT CreateDomainShader(const void* bytecode, SIZE_T size, ID3D11ClassLinkage* link,
                                       ID3D11DomainShader** shader) = 0;
    virtual HRESULT CreateGeometryShader(const void* bytecode, SIZE_T size,
                                         ID3D11ClassLinkage* link,
                                         ID3D11GeometryShader** shader) = 0;
    virtual HRESULT CreatePixelShader(const void* bytecode, SIZE_T size, ID3D11ClassLinkage* link,
                                      ID3D11PixelShader** shader) = 0;
    virtual HRESULT CreateComputeShader(const void* bytecode, SIZE_T size, ID3D11ClassLinkage* link,
                                        ID3D11ComputeShader** shader) = 0;
    virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
    virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                            ID3D11DepthStencilState** state) = 0;
    virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                          ID3D11RasterizerState** state) = 0;
    virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc,
                                       ID3D11SamplerState** state) = 0;
    virtual HRESULT CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) = 0;
    virtual HRESULT CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** predicate) = 0;
    virtual HRESULT CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) = 0;
    virtual HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) = 0;
    virtual HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT count, UINT* levels) = 0;
    virtual HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) = 0;
    virtual HRESULT GetPrivateData(REFGUID guid, UINT* data_size, void* data) = 0;
    virtual HRESULT SetPrivateData(REFGUID guid, UINT data_size, const void* data) = 0;
    virtual HRESULT SetPrivateDataInterface(REFGUID guid, IUnknown* data) = 0;
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
    virtual UINT GetCreationFlags() = 0;
    virtual HRESULT GetDeviceRemovedReason() = 0;
    virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;

protected:
    ~ID3D11Device() = default;
};

// Answered by ID3D11Device::QueryInterface with ID3D11InfoQueue's identifier:
// never (E_NOINTERFACE). There is no debug layer here.
struct ID3D11InfoQueue : IUnknown {
    VMK_GPU_IID(31);

protected:
    ~ID3D11InfoQueue() = default;
};

// ---------------------------------------------------------------- DXGI

struct IDXGIObject : IUnknown {
    VMK_GPU_IID(40);
    virtual HRESULT GetParent(REFIID riid, void** parent) = 0;

protected:
    ~IDXGIObject() = default;
};

struct IDXGIOutput : IDXGIObject {
    VMK_GPU_IID(41);
    virtual HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) = 0;
    virtual HRESULT GetGammaControlCapabilities(DXGI_GAMMA_CONTROL_CAPABILITIES* caps) = 0;
    // Only while a swap chain on this output is in full-screen state.
    virtual HRESULT SetGammaControl(const DXGI_GAMMA_CONTROL* gamma) = 0;
    virtual HRESULT GetGammaControl(DXGI_GAMMA_CONTROL* gamma) = 0;

protected:
    ~IDXGIOutput() = default;
};

struct IDXGIAdapter1 : IDXGIObject {
    VMK_GPU_IID(42);
    virtual HRESULT EnumOutputs(UINT index, IDXGIOutput** output) = 0;
    // One adapter, vendor id 0.
    virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;

protected:
    ~IDXGIAdapter1() = default;
};
using IDXGIAdapter = IDXGIAdapter1;

struct IDXGISwapChain;

struct IDXGIFactory1 : IDXGIObject {
    VMK_GPU_IID(43);
    virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
    virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;
    virtual HRESULT GetWindowAssociation(HWND* window) = 0;
    // A swap chain for `device` (a device of this factory's adapter, asked
    // for through QueryInterface); the same checks as creation with a device.
    virtual HRESULT CreateSwapChain(IUnknown* device, const DXGI_SWAP_CHAIN_DESC* desc,
                                    IDXGISwapChain** swap_chain) = 0;

protected:
    ~IDXGIFactory1() = default;
};

// The device's DXGI side (QueryInterface of the device).
struct IDXGIDevice1 : IDXGIObject {
    VMK_GPU_IID(44);
    virtual HRESULT GetAdapter(IDXGIAdapter1** adapter) = 0;
    virtual HRESULT SetMaximumFrameLatency(UINT latency) = 0;
    // 3 until set.
    virtual HRESULT GetMaximumFrameLatency(UINT* latency) = 0;

protected:
    ~IDXGIDevice1() = default;
};
using IDXGIDevice = IDXGIDevice1;

struct IDXGISwapChain : IDXGIObject {
    VMK_GPU_IID(45);
    virtual HRESULT GetDevice(REFIID riid, void** device) = 0;
    virtual HRESULT Present(UINT sync_interval, UINT flags) = 0;
    // Buffer `index` as ID3D11Texture2D (or ID3D11Resource).
    virtual HRESULT GetBuffer(UINT index, REFIID riid, void** surface) = 0;
    virtual HRESULT SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) = 0;
    virtual HRESULT GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) = 0;
    virtual HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) = 0;
    // Refused with DXGI_ERROR_INVALID_CALL while any reference to a buffer
    // other than the swap chain's own remains. A count of 0 keeps the count,
    // a size of 0 the size, DXGI_FORMAT_UNKNOWN the format.
    virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                  UINT flags) = 0;
    virtual HRESULT ResizeTarget(const DXGI_MODE_DESC* mode) = 0;
    virtual HRESULT GetContainingOutput(IDXGIOutput** output) = 0;
    virtual HRESULT GetLastPresentCount(UINT* count) = 0;

protected:
    ~IDXGISwapChain() = default;
};

#undef VMK_GPU_IID

// The identifiers under their usual names.
inline constexpr const GUID& IID_IUnknown = IUnknown::iid;
inline constexpr const GUID& IID_ID3D11Device = ID3D11Device::iid;
inline constexpr const GUID& IID_ID3D11DeviceContext = ID3D11DeviceContext::iid;
inline constexpr const GUID& IID_ID3D11Resource = ID3D11Resource::iid;
inline constexpr const GUID& IID_ID3D11Buffer = ID3D11Buffer::iid;
inline constexpr const GUID& IID_ID3D11Texture1D = ID3D11Texture1D::iid;
inline constexpr const GUID& IID_ID3D11Texture2D = ID3D11Texture2D::iid;
inline constexpr const GUID& IID_ID3D11Texture3D = ID3D11Texture3D::iid;
inline constexpr const GUID& IID_ID3D11InfoQueue = ID3D11InfoQueue::iid;
inline constexpr const GUID& IID_IDXGIObject = IDXGIObject::iid;
inline constexpr const GUID& IID_IDXGIDevice = IDXGIDevice1::iid;
inline constexpr const GUID& IID_IDXGIDevice1 = IDXGIDevice1::iid;
inline constexpr const GUID& IID_IDXGIAdapter = IDXGIAdapter1::iid;
inline constexpr const GUID& IID_IDXGIAdapter1 = IDXGIAdapter1::iid;
inline constexpr const GUID& IID_IDXGIFactory1 = IDXGIFactory1::iid;
inline constexpr const GUID& IID_IDXGIOutput = IDXGIOutput::iid;
inline constexpr const GUID& IID_IDXGISwapChain = IDXGISwapChain::iid;

// ---------------------------------------------------------------- creation

// Creates a device (and its immediate context) on the current backend. One
// adapter (null or the device's own) and feature level 11_0 are offered: a
// level list without 11_0 gives E_INVALIDARG. The swap chain's size is the
// description's; a size of 0 is taken as 1280 x 720 (the window's size is
// not known to this layer).
HRESULT D3D11CreateDevice(IDXGIAdapter1* adapter, D3D_DRIVER_TYPE driver, void* software,
                          UINT flags, const D3D_FEATURE_LEVEL* levels, UINT level_count,
                          UINT sdk_version, ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                          ID3D11DeviceContext** context);
HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter1* adapter, D3D_DRIVER_TYPE driver,
                                      void* software, UINT flags, const D3D_FEATURE_LEVEL* levels,
                                      UINT level_count, UINT sdk_version,
                                      const DXGI_SWAP_CHAIN_DESC* swap_desc,
                                      IDXGISwapChain** swap_chain, ID3D11Device** device,
                                      D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context);

// ---------------------------------------------------------------- backends

enum class backend_kind { recording, null, gl };

// The backend new devices use (default: recording).
backend_kind current_backend();
void set_backend(backend_kind kind);
const char* backend_name(backend_kind kind);

// The program's choice: the null backend when `headless` is set ("1"),
// otherwise OpenGL. Writes the line "gpu: <name>" to the debug output once
// per process.
void select_program_backend(bool headless);

// ---------------------------------------------------------------- references

// A counted reference, for callers that prefer not to pair AddRef/Release.
template <class T>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(std::nullptr_t) {}
    // Adopts a reference the caller already holds.
    static com_ptr adopt(T* p) {
        com_ptr r;
        r.p_ = p;
        return r;
    }
    // Adds a reference.
    explicit com_ptr(T* p) : p_(p) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    com_ptr(const com_ptr& o) : com_ptr(o.p_) {}
    com_ptr(com_ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    com_ptr& operator=(const com_ptr& o) {
        com_ptr(o).swap(*this);
        return *this;
    }
    com_ptr& operator=(com_ptr&& o) noexcept {
        com_ptr(static_cast<com_ptr&&>(o)).swap(*this);
        return *this;
    }
    ~com_ptr() { reset(); }

    void reset() {
        if (p_ != nullptr) {
            T* p = p_;
            p_ = nullptr;
            p->Release();
        }
    }
    void swap(com_ptr& o) noexcept {
        T* t = p_;
        p_ = o.p_;
        o.p_ = t;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what it held.
    T** put() {
        reset();
        return &p_;
    }
    // Hands the reference to the caller.
    T* detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_ = nullptr;
};

}  // namespace platform::gpu
