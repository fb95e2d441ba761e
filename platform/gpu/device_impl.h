// The recording backend's device and its DXGI side (private to the GPU layer).
#pragma once

#include "platform/gpu/objects.h"

namespace platform::gpu::detail {

class output_impl;
class adapter_impl;

class device_impl final : public ID3D11Device, public IDXGIDevice1 {
public:
    // `window`: the output window of the swap chain made with the device
    // (a native backend draws into its surface).
    explicit device_impl(backend_kind kind, HWND window = nullptr);

    // IUnknown (both sides)
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ID3D11Device
    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* init,
                         ID3D11Buffer** buffer) override;
    HRESULT CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* init,
                            ID3D11Texture1D** tex) override;
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* init,
                            ID3D11Texture2D** tex) override;
    HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* init,
                            ID3D11Texture3D** tex) override;
    HRESULT CreateShaderResourceView(ID3D11Resource* resource,
                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                     ID3D11ShaderResourceView** view) override;
    HRESULT CreateUnorderedAccessView(ID3D11Resource* resource,
                                      const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                      ID3D11UnorderedAccessView** view) override;
    HRESULT CreateRenderTargetView(ID3D11Resource* resource,
                                   const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                   ID3D11RenderTargetView** view) override;
    HRESULT CreateDepthStencilView(ID3D11Resource* resource,
                                   const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                   ID3D11DepthStencilView** view) override;
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT n,
                              const void* bytecode, SIZE_T size,
                              ID3D11InputLayout** layout) override;
    HRESULT CreateVertexShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                               ID3D11VertexShader** s) override;
    HRESULT CreateHullShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                             ID3D11HullShader** s) override;
    HRESULT CreateDomainShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                               ID3D11DomainShader** s) override;
    HRESULT CreateGeometryShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                 ID3D11GeometryShader** s) override;
    HRESULT CreatePixelShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                              ID3D11PixelShader** s) override;
    HRESULT CreateComputeShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                ID3D11ComputeShader** s) override;
    HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override;
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                    ID3D11DepthStencilState** state) override;
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                  ID3D11RasterizerState** state) override;
    HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override;
    HRESULT CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) override;
    HRESULT CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** predicate) override;
    HRESULT CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) override;
    HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) override;
    HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT count, UINT* levels) override;
    HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) override;
    HRESULT GetPrivateData(REFGUID guid, UINT* size, void* data) override;
    HRESULT SetPrivateData(REFGUID guid, UINT size, const void* data) override;
    HRESULT SetPrivateDataInterface(REFGUID guid, IUnknown* data) override;
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return D3D_FEATURE_LEVEL_11_0; }
    UINT GetCreationFlags() override { return creation_flags; }
    HRESULT GetDeviceRemovedReason() override { return removed.load(std::memory_order_acquire); }
    void GetImmediateContext(ID3D11DeviceContext** context) override;

    // IDXGIDevice1
    HRESULT GetParent(REFIID riid, void** parent) override;
    HRESULT GetAdapter(IDXGIAdapter1** adapter) override;
    HRESULT SetMaximumFrameLatency(UINT latency) override;
    HRESULT GetMaximumFrameLatency(UINT* latency) override;

    const backend_kind kind;
    UINT creation_flags = 0;
    bool tracing() const { return kind == backend_kind::recording; }
    std::atomic<HRESULT> removed{S_OK};
    std::atomic<UINT64> tick{0};
    recording::query_script script() {
        std::lock_guard<std::mutex> hold(script_mutex_);
        return script_;
    }
    void set_script(const recording::query_script& s) {
        std::lock_guard<std::mutex> hold(script_mutex_);
        script_ = s;
    }
    output_impl* output() const { return output_; }
    ID3D11DeviceContext* immediate() const { return immediate_; }
    // The GPU behind a native backend (null on the recording and null ones);
    // made before the immediate context, gone after it.
    native_device* native() const { return native_.get(); }
    // False when the backend asked for could not start.
    bool ready() const { return ready_; }

private:
    ~device_impl();
    template <class I>
    HRESULT create_shader(const void* bytecode, SIZE_T size, ID3D11ClassLinkage* link,
                          D3D11_SHADER_VERSION_TYPE type, I** out);

    std::atomic<ULONG> refs_{1};
    private_store data_;
    std::unique_ptr<native_device> native_;
    bool ready_ = true;
    ID3D11DeviceContext* immediate_ = nullptr;
    adapter_impl* adapter_ = nullptr;
    output_impl* output_ = nullptr;
    std::atomic<UINT> latency_{3};
    std::mutex script_mutex_;
    recording::query_script script_;
};

template <class I>
void child<I>::GetDevice(ID3D11Device** device) {
    device_->AddRef();
    *device = device_;
}

// The OpenGL backend's device (gl_device.cpp), drawing into `window` when
// it is a desktop window GL can reach (without a surface otherwise); null
// when no context of the version it needs can be made.
std::unique_ptr<native_device> make_gl_device(HWND window);

// Contexts (context.cpp).
ID3D11DeviceContext* make_context(device_impl* device, bool deferred);
// Clears a context's bindings (the device's teardown).
void release_bindings(ID3D11DeviceContext* context);

// The output's full-screen holders (swap chains in full-screen state on it).
void output_hold_fullscreen(output_impl* output, int delta);
IDXGIOutput* output_interface(output_impl* output);
HRESULT create_swap_chain(device_impl* device, const DXGI_SWAP_CHAIN_DESC* desc,
                          IDXGISwapChain** out);

}  // namespace platform::gpu::detail
