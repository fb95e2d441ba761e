// The DXGI side of the recording backend: one factory, one adapter (vendor id
// 0) with one output, swap chains, device creation and the backend choice.
#include <algorithm>
#include <atomic>
#include <new>

#include "platform/debug_output/debug_output.h"
#include "platform/gpu/device_impl.h"

namespace platform::gpu {
namespace detail {
namespace {

// A plain reference-counted DXGI object.
template <class I>
class dxgi_object : public I {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (riid == I::iid || riid == IDXGIObject::iid || riid == IUnknown::iid) {
            AddRef();
            *object = static_cast<I*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) {
            delete this;
        }
        return n;
    }
    ULONG references() const { return refs_.load(std::memory_order_acquire); }

protected:
    virtual ~dxgi_object() = default;

private:
    std::atomic<ULONG> refs_{1};
};

HRESULT answer(IUnknown* object, REFIID riid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    return object->QueryInterface(riid, out);
}

class factory_impl final : public dxgi_object<IDXGIFactory1> {
public:
    HRESULT GetParent(REFIID, void** parent) override {
        if (parent != nullptr) *parent = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
    HRESULT MakeWindowAssociation(HWND window, UINT flags) override {
        if ((flags & ~(DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER |
                       DXGI_MWA_NO_PRINT_SCREEN)) != 0) {
            return DXGI_ERROR_INVALID_CALL;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        window_ = window;
        flags_ = flags;
        return S_OK;
    }
    HRESULT GetWindowAssociation(HWND* window) override {
        if (window == nullptr) {
            return DXGI_ERROR_INVALID_CALL;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        *window = window_;
        return S_OK;
    }
    HRESULT CreateSwapChain(IUnknown* device, const DXGI_SWAP_CHAIN_DESC* desc,
                            IDXGISwapChain** swap_chain) override;
    IDXGIAdapter1* adapter = nullptr;  // not a reference: the adapter holds this factory

private:
    std::mutex mutex_;
    HWND window_ = nullptr;
    UINT flags_ = 0;
};

}  // namespace

class output_impl final : public dxgi_object<IDXGIOutput> {
public:
    explicit output_impl(IDXGIAdapter1* adapter) : adapter_(adapter) {
        gamma_.Scale = {1, 1, 1};
        for (UINT i = 0; i < 1025; ++i) {
            const float v = static_cast<float>(i) / 1024.0f;
            gamma_.GammaCurve[i] = {v, v, v};
        }
    }
    HRESULT GetParent(REFIID riid, void** parent) override {
        return answer(adapter_, riid, parent);
    }
    HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) override {
        if (desc == nullptr) {
            return E_INVALIDARG;
        }
        *desc = {};
        const char16_t name[] = u"\\\\.\\DISPLAY1";
        std::copy(std::begin(name), std::end(name), desc->DeviceName);
        desc->DesktopCoordinates = {0, 0, 1920, 1080};
        desc->AttachedToDesktop = TRUE;
        desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
        return S_OK;
    }
    HRESULT GetGammaControlCapabilities(DXGI_GAMMA_CONTROL_CAPABILITIES* caps) override {
        if (caps == nullptr) {
            return E_INVALIDARG;
        }
        caps->ScaleAndOffsetSupported = FALSE;
        caps->MaxConvertedValue = 1.0f;
        caps->MinConvertedValue = 0.0f;
        caps->NumGammaControlPoints = 1025;
        for (UINT i = 0; i < 1025; ++i) {
            caps->ControlPointPositions[i] = static_cast<float>(i) / 1024.0f;
        }
        return S_OK;
    }
    HRESULT SetGammaControl(const DXGI_GAMMA_CONTROL* gamma) override {
        if (gamma == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        if (fullscreen_holders_ == 0) {
            return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
        }
        gamma_ = *gamma;
        return S_OK;
    }
    HRESULT GetGammaControl(DXGI_GAMMA_CONTROL* gamma) override {
        if (gamma == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        *gamma = gamma_;
        return S_OK;
    }
    void hold(int delta) {
        std::lock_guard<std::mutex> hold(mutex_);
        fullscreen_holders_ += delta;
    }

private:
    IDXGIAdapter1* adapter_;  // the adapter owns this output
    std::mutex mutex_;
    int fullscreen_holders_ = 0;
    DXGI_GAMMA_CONTROL gamma_{};
};

class adapter_impl final : public dxgi_object<IDXGIAdapter1> {
public:
    explicit adapter_impl(backend_kind kind) : kind_(kind) {
        factory_ = new factory_impl;
        factory_->adapter = this;
        output_ = new output_impl(this);
    }
    HRESULT GetParent(REFIID riid, void** parent) override {
        return answer(factory_, riid, parent);
    }
    HRESULT EnumOutputs(UINT index, IDXGIOutput** output) override {
        if (output == nullptr) {
            return E_INVALIDARG;
        }
        if (index != 0) {
            *output = nullptr;
            return DXGI_ERROR_NOT_FOUND;
        }
        output_->AddRef();
        *output = output_;
        return S_OK;
    }
    HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
        if (desc == nullptr) {
            return E_INVALIDARG;
        }
        *desc = {};
        const char16_t recording[] = u"Vornak5 recording GPU";
        const char16_t null[] = u"Vornak5 null GPU";
        const char16_t gl[] = u"Vornak5 OpenGL GPU";
        if (kind_ == backend_kind::recording) {
            std::copy(std::begin(recording), std::end(recording), desc->Description);
        } else if (kind_ == backend_kind::gl) {
            std::copy(std::begin(gl), std::end(gl), desc->Description);
        } else {
            std::copy(std::begin(null), std::end(null), desc->Description);
        }
        desc->VendorId = 0;
        desc->DedicatedSystemMemory = SIZE_T{512} << 20;
        return S_OK;
    }
    output_impl* output() const { return output_; }

private:
    ~adapter_impl() override {
        output_->Release();
        factory_->Release();
    }
    backend_kind kind_;
    factory_impl* factory_;
    output_impl* output_;
};

HRESULT factory_impl::EnumAdapters1(UINT index, IDXGIAdapter1** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    if (index != 0) {
        *out = nullptr;
        return DXGI_ERROR_NOT_FOUND;
    }
    adapter->AddRef();
    *out = adapter;
    return S_OK;
}

void output_hold_fullscreen(output_impl* output, int delta) { output->hold(delta); }
IDXGIOutput* output_interface(output_impl* output) { return output; }

// ---------------------------------------------------------------- device parts that need DXGI

device_impl::device_impl(backend_kind k, HWND window) : kind(k) {
    adapter_ = new adapter_impl(k);
    output_ = adapter_->output();
    if (k == backend_kind::gl) {
        native_ = make_gl_device(window);
        ready_ = native_ != nullptr;
    }
    immediate_ = make_context(this, false);
}

device_impl::~device_impl() {
    if (immediate_ != nullptr) {
        release_bindings(immediate_);
        immediate_->Release();
    }
    adapter_->Release();
}

HRESULT device_impl::GetParent(REFIID riid, void** parent) {
    return answer(adapter_, riid, parent);
}

HRESULT device_impl::GetAdapter(IDXGIAdapter1** adapter) {
    if (adapter == nullptr) {
        return E_INVALIDARG;
    }
    adapter_->AddRef();
    *adapter = adapter_;
    return S_OK;
}

// ---------------------------------------------------------------- swap chain

namespace {

class swap_chain_impl final : public dxgi_object<IDXGISwapChain> {
public:
    swap_chain_impl(device_impl* device, const DXGI_SWAP_CHAIN_DESC& desc)
        : device_(device), desc_(desc) {
        device_->AddRef();
    }

    HRESULT make_buffers() {
        buffers_.clear();
        D3D11_TEXTURE2D_DESC t{};
        t.Width = desc_.BufferDesc.Width;
        t.Height = desc_.BufferDesc.Height;
        t.MipLevels = 1;
        t.ArraySize = 1;
        t.Format = desc_.BufferDesc.Format;
        t.SampleDesc = desc_.SampleDesc;
        t.Usage = D3D11_USAGE_DEFAULT;
        t.BindFlags =
            D3D11_BIND_RENDER_TARGET |
            ((desc_.BufferUsage & DXGI_USAGE_SHADER_INPUT) != 0 ? D3D11_BIND_SHADER_RESOURCE : 0u);
        for (UINT i = 0; i < desc_.BufferCount; ++i) {
            com_ptr<ID3D11Texture2D> b;
            const HRESULT hr = device_->CreateTexture2D(&t, nullptr, b.put());
            if (FAILED(hr)) {
                buffers_.clear();
                return hr;
            }
            buffers_.push_back(std::move(b));
        }
        return S_OK;
    }

    HRESULT GetParent(REFIID riid, void** parent) override {
        return device_->GetParent(riid, parent);
    }
    HRESULT GetDevice(REFIID riid, void** device) override {
        return answer(static_cast<ID3D11Device*>(device_), riid, device);
    }
    HRESULT Present(UINT sync_interval, UINT flags) override {
        const HRESULT removed = device_->GetDeviceRemovedReason();
        if (FAILED(removed)) {
            return removed;
        }
        if (sync_interval > 4) {
            return DXGI_ERROR_INVALID_CALL;
        }
        if ((flags & DXGI_PRESENT_TEST) != 0) {
            return S_OK;
        }
        if (native_device* n = device_->native(); n != nullptr && !buffers_.empty()) {
            const HRESULT hr = n->present(buffers_[0].get(), sync_interval);
            if (FAILED(hr)) {
                return hr;
            }
        }
        present_count_.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }
    HRESULT GetBuffer(UINT index, REFIID riid, void** surface) override {
        if (surface == nullptr) {
            return E_POINTER;
        }
        if (index >= buffers_.size()) {
            *surface = nullptr;
            return DXGI_ERROR_INVALID_CALL;
        }
        return buffers_[index]->QueryInterface(riid, surface);
    }
    HRESULT SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) override {
        output_impl* o = device_->output();
        if (target != nullptr && target != output_interface(o)) {
            return DXGI_ERROR_INVALID_CALL;
        }
        if ((fullscreen != FALSE) != fullscreen_) {
            output_hold_fullscreen(o, fullscreen ? 1 : -1);
            fullscreen_ = fullscreen != FALSE;
        }
        return S_OK;
    }
    HRESULT GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) override {
        if (fullscreen != nullptr) {
            *fullscreen = fullscreen_ ? TRUE : FALSE;
        }
        if (target != nullptr) {
            *target = nullptr;
            if (fullscreen_) {
                *target = output_interface(device_->output());
                (*target)->AddRef();
            }
        }
        return S_OK;
    }
    HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override {
        if (desc == nullptr) {
            return E_INVALIDARG;
        }
        *desc = desc_;
        desc->Windowed = fullscreen_ ? FALSE : TRUE;
        return S_OK;
    }
    HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                          UINT flags) override {
        for (const com_ptr<ID3D11Texture2D>& b : buffers_) {
            // Only the swap chain's own reference may remain: views, bindings
            // and callers' references keep the buffers in use.
            if (static_cast<texture2d_impl*>(b.get())->references() != 1) {
                return DXGI_ERROR_INVALID_CALL;
            }
        }
        const DXGI_SWAP_CHAIN_DESC before = desc_;
        if (count > 16 || (format != DXGI_FORMAT_UNKNOWN && !formats::known(format))) {
            return DXGI_ERROR_INVALID_CALL;
        }
        if (count != 0) desc_.BufferCount = count;
        if (width != 0) desc_.BufferDesc.Width = width;
        if (height != 0) desc_.BufferDesc.Height = height;
        if (format != DXGI_FORMAT_UNKNOWN) desc_.BufferDesc.Format = format;
        desc_.Flags = flags;
        const HRESULT hr = make_buffers();
        if (FAILED(hr)) {
            desc_ = before;
            make_buffers();
            return DXGI_ERROR_INVALID_CALL;
        }
        return S_OK;
    }
    HRESULT ResizeTarget(const DXGI_MODE_DESC* mode) override {
        if (mode == nullptr) {
            return DXGI_ERROR_INVALID_CALL;
        }
        target_ = *mode;
        return S_OK;
    }
    HRESULT GetContainingOutput(IDXGIOutput** output) override {
        if (output == nullptr) {
            return E_INVALIDARG;
        }
        *output = output_interface(device_->output());
        (*output)->AddRef();
        return S_OK;
    }
    HRESULT GetLastPresentCount(UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = present_count_.load(std::memory_order_relaxed);
        return S_OK;
    }

private:
    ~swap_chain_impl() override {
        if (fullscreen_) {
            output_hold_fullscreen(device_->output(), -1);
        }
        buffers_.clear();
        device_->Release();
    }

    device_impl* device_;
    DXGI_SWAP_CHAIN_DESC desc_;
    DXGI_MODE_DESC target_{};
    std::vector<com_ptr<ID3D11Texture2D>> buffers_;
    bool fullscreen_ = false;
    std::atomic<UINT> present_count_{0};
};

}  // namespace

HRESULT create_swap_chain(device_impl* device, const DXGI_SWAP_CHAIN_DESC* desc,
                          IDXGISwapChain** out) {
    if (desc == nullptr || out == nullptr || desc->BufferCount == 0 || desc->BufferCount > 16 ||
        (desc->BufferUsage & DXGI_USAGE_RENDER_TARGET_OUTPUT) == 0) {
        return DXGI_ERROR_INVALID_CALL;
    }
    DXGI_SWAP_CHAIN_DESC d = *desc;
    if (d.BufferDesc.Width == 0 || d.BufferDesc.Height == 0) {
        d.BufferDesc.Width = 1280;
        d.BufferDesc.Height = 720;
    }
    if (d.SampleDesc.Count == 0) {
        return DXGI_ERROR_INVALID_CALL;
    }
    auto* s = new (std::nothrow) swap_chain_impl(device, d);
    if (s == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = s->make_buffers();
    if (FAILED(hr)) {
        s->Release();
        return DXGI_ERROR_INVALID_CALL;
    }
    if (!d.Windowed) {
        s->SetFullscreenState(TRUE, nullptr);
    }
    *out = s;
    return S_OK;
}

HRESULT factory_impl::CreateSwapChain(IUnknown* device, const DXGI_SWAP_CHAIN_DESC* desc,
                                      IDXGISwapChain** swap_chain) {
    if (swap_chain == nullptr) {
        return DXGI_ERROR_INVALID_CALL;
    }
    *swap_chain = nullptr;
    if (device == nullptr) {
        return DXGI_ERROR_INVALID_CALL;
    }
    ID3D11Device* d = nullptr;
    if (FAILED(device->QueryInterface(ID3D11Device::iid, reinterpret_cast<void**>(&d)))) {
        return DXGI_ERROR_INVALID_CALL;
    }
    auto* impl = static_cast<device_impl*>(d);
    HRESULT hr = DXGI_ERROR_INVALID_CALL;
    // Only a device of this factory's own adapter.
    IDXGIAdapter1* its_adapter = nullptr;
    if (SUCCEEDED(impl->GetAdapter(&its_adapter))) {
        if (its_adapter == adapter) {
            hr = create_swap_chain(impl, desc, swap_chain);
        }
        its_adapter->Release();
    }
    d->Release();
    return hr;
}

}  // namespace detail

// ---------------------------------------------------------------- creation and backends

namespace {
std::atomic<backend_kind> g_backend{backend_kind::recording};
std::atomic<bool> g_logged{false};
}  // namespace

backend_kind current_backend() { return g_backend.load(std::memory_order_acquire); }
void set_backend(backend_kind kind) { g_backend.store(kind, std::memory_order_release); }
const char* backend_name(backend_kind kind) {
    switch (kind) {
        case backend_kind::recording:
            return "recording";
        case backend_kind::gl:
            return "opengl";
        default:
            return "null";
    }
}

void select_program_backend(bool headless) {
    const backend_kind kind = headless ? backend_kind::null : backend_kind::gl;
    set_backend(kind);
    if (!g_logged.exchange(true)) {
        debug_output::write(kind == backend_kind::gl ? "gpu: opengl\n" : "gpu: null\n");
    }
}

HRESULT D3D11CreateDevice(IDXGIAdapter1* adapter, D3D_DRIVER_TYPE driver, void* software,
                          UINT flags, const D3D_FEATURE_LEVEL* levels, UINT level_count,
                          UINT sdk_version, ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                          ID3D11DeviceContext** context) {
    return D3D11CreateDeviceAndSwapChain(adapter, driver, software, flags, levels, level_count,
                                         sdk_version, nullptr, nullptr, device, level, context);
}

HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter1* adapter, D3D_DRIVER_TYPE driver,
                                      void* software, UINT flags, const D3D_FEATURE_LEVEL* levels,
                                      UINT level_count, UINT sdk_version,
                                      const DXGI_SWAP_CHAIN_DESC* swap_desc,
                                      IDXGISwapChain** swap_chain, ID3D11Device** device,
                                      D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context) {
    if (swap_chain != nullptr) *swap_chain = nullptr;
    if (device != nullptr) *device = nullptr;
    if (context != nullptr) *context = nullptr;
    if (sdk_version != D3D11_SDK_VERSION || software != nullptr ||
        (adapter == nullptr) != (driver != D3D_DRIVER_TYPE_UNKNOWN) ||
        (swap_chain != nullptr && swap_desc == nullptr)) {
        return E_INVALIDARG;
    }
    if (levels != nullptr && level_count > 0 &&
        std::find(levels, levels + level_count, D3D_FEATURE_LEVEL_11_0) == levels + level_count) {
        return E_INVALIDARG;
    }
    if (level != nullptr) {
        *level = D3D_FEATURE_LEVEL_11_0;
    }
    auto* d = new (std::nothrow) detail::device_impl(
        current_backend(), swap_desc != nullptr ? swap_desc->OutputWindow : nullptr);
    if (d == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (!d->ready()) {
        static_cast<ID3D11Device*>(d)->Release();
        return DXGI_ERROR_UNSUPPORTED;
    }
    d->creation_flags = flags;
    if (swap_chain != nullptr) {
        const HRESULT hr = detail::create_swap_chain(d, swap_desc, swap_chain);
        if (FAILED(hr)) {
            static_cast<ID3D11Device*>(d)->Release();
            return hr;
        }
    }
    if (context != nullptr) {
        d->GetImmediateContext(context);
    }
    if (device != nullptr) {
        *device = d;
    } else {
        static_cast<ID3D11Device*>(d)->Release();
    }
    return S_OK;
}

}  // namespace platform::gpu
