// Device and swap chain: creation over the GPU layer, the back-buffer and
// depth views and their records, the timing queries, the constant table, the
// output gamma, the idle wait and teardown.
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/core/fast_math.h"
#include "engine/tvmx/device.h"
#include "engine/tvmx/device_internal.h"
#include "engine/tvmx/display_service.h"

using namespace platform::gpu;

namespace tvmx {

namespace {

constexpr std::uint32_t k_quiet_nan_bits = 0x7FC00000;

// One Release of a reference this layer took, and the pointer nulled.
template <class T>
void release_once(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

}  // namespace

std::uint32_t pack_record_size(std::uint32_t width, std::uint32_t height, std::uint32_t kind) {
    const std::uint32_t w = width != 0 ? width - 1 : 0;
    const std::uint32_t h = height != 0 ? height - 1 : 0;
    return (w & 0x3FFF) | ((h & 0x3FFF) << 14) | (kind << 28);
}

void resize_record(target_record& r, std::uint32_t width, std::uint32_t height) {
    r.packed_size = (r.packed_size & 0xF0000000u) | (pack_record_size(width, height, 0));
    r.width = static_cast<std::uint16_t>(width);
    r.height = static_cast<std::uint16_t>(height);
}

void bind_own_targets(cdevice* device) {
    ID3D11DeviceContext* c = device->immediate;
    c->ClearState();
    ID3D11RenderTargetView* colour = device->back_buffer_view;
    c->OMSetRenderTargets(colour != nullptr ? 1 : 0, &colour, device->depth_view);
    target_state& t = device->targets;
    t = target_state{};
    t.colour[0] = colour;
    t.colour_count = colour != nullptr ? 1 : 0;
    std::memcpy(t.clear_colour[0], device->clear_colour, sizeof device->clear_colour);
    t.depth = device->depth_view;
    t.width = device->colour_record.width;
    t.height = device->colour_record.height;
    t.clear_depth = device->depth_record.clear_value;
    const D3D11_VIEWPORT viewport{
        0.0f, 0.0f, static_cast<float>(t.width), static_cast<float>(t.height), 0.0f, 1.0f};
    c->RSSetViewports(1, &viewport);
    const D3D11_RECT scissor{0, 0, static_cast<std::int32_t>(t.width),
                             static_cast<std::int32_t>(t.height)};
    c->RSSetScissorRects(1, &scissor);
}

void clear_bound_targets(cdevice* device, const float colour[4], std::uint8_t stencil) {
    const target_state& t = device->targets;
    for (std::uint32_t i = 0; i < t.colour_count && i < 8; ++i) {
        if (t.colour[i] != nullptr) {
            device->immediate->ClearRenderTargetView(t.colour[i], colour);
        }
    }
    if (t.depth != nullptr) {
        device->immediate->ClearDepthStencilView(t.depth, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL,
                                                 t.clear_depth, stencil);
    }
}

void unbind_targets(cdevice* device) {
    if (device->immediate != nullptr) {
        device->immediate->OMSetRenderTargets(0, nullptr, nullptr);
    }
    target_state& t = device->targets;
    t = target_state{};
    t.clear_depth = 0.0f;
}

void release_views(cdevice* device) {
    unbind_targets(device);
    release_once(device->depth_view);
    release_once(device->depth_texture);
    release_once(device->back_buffer_view);
}

}  // namespace tvmx

using namespace tvmx;

tvmx_hresult tvmx_create_device(cdevice* device, tvmx_device_params* params,
                                allocator_t* allocator) {
    if (device == nullptr || params == nullptr) {
        return E_INVALIDARG;
    }
    if (allocator != nullptr) {
        g_allocator = allocator;
    }
    params->flags |= k_flag_no_alt_enter;
    shell::display_service& dm = shell::display_seam();
    const std::uint32_t setup = dm.init_window_mode();
    if (setup != 0) {
        return static_cast<tvmx_hresult>(setup);
    }
    const shell::display_mode mode = dm.current_mode();
    shell::display_output output;
    if (dm.output_record(mode.adapter, mode.output, &output)) {
        device->saved_placement.top = output.desktop.top;
        device->saved_placement.left = output.desktop.left;
    }
    dm.remember_creation_params(params);
    return tvmx_create_device_ags(device, params);
}

tvmx_hresult tvmx_create_device_ags(cdevice* device, tvmx_device_params* params) {
    if (device == nullptr || params == nullptr) {
        return E_INVALIDARG;
    }
    device->window = params->window;
    device->saved_placement.client_width = 1280;
    device->saved_placement.client_height = 720;
    const shell::display_mode mode = shell::display_seam().current_mode();
    // (A mode without a size gets the GPU layer's default size.)
    if (mode.width > k_max_buffer_size || mode.height > k_max_buffer_size) {
        return E_INVALIDARG;
    }
    const std::uint32_t buffer_count = params->buffer_count < 2 ? 2 : params->buffer_count;

    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc.Width = mode.width;
    desc.BufferDesc.Height = mode.height;
    desc.BufferDesc.RefreshRate = {mode.refresh_numerator, mode.refresh_denominator};
    desc.BufferDesc.Format = view_format(k_back_buffer_format_word);
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = buffer_count;
    desc.OutputWindow = params->window;
    desc.Windowed = TRUE;
    desc.SwapEffect = tvmx_os_at_least_6_2() && (params->flags & k_flag_sequential) == 0
                          ? DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL
                          : DXGI_SWAP_EFFECT_SEQUENTIAL;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};

    // Plain creation: there is no vendor extension library here.
    ID3D11Device* d = nullptr;
    HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                               params->flags & 0x3F, levels, 1, D3D11_SDK_VERSION,
                                               &desc, &device->swap_chain, &d,
                                               &device->feature_level, &device->immediate);
    if (FAILED(hr)) {
        return hr;
    }
    g_device = d;
    // The chain's own size (the GPU layer gives a mode without a size its
    // default size).
    DXGI_SWAP_CHAIN_DESC made{};
    device->swap_chain->GetDesc(&made);
    const std::uint32_t width = made.BufferDesc.Width;
    const std::uint32_t height = made.BufferDesc.Height;

    D3D11_FEATURE_DATA_THREADING threading{};
    if (SUCCEEDED(d->CheckFeatureSupport(D3D11_FEATURE_THREADING, &threading, sizeof threading))) {
        g_feature_flags = (g_feature_flags & ~1u) | (threading.DriverCommandLists != 0 ? 1u : 0u);
    }
    device->association_flags = (params->flags >> 16) & 7;
    tvmx_set_window_association(device, device->association_flags);

    hr = tvmx_create_back_buffer_views(device, width, height, k_depth_format_word);
    if (SUCCEEDED(hr)) {
        const D3D11_QUERY_DESC event{D3D11_QUERY_EVENT, 0};
        hr = d->CreateQuery(&event, &device->event_query);
    }
    if (SUCCEEDED(hr)) {
        for (std::uint32_t i = 0; i < k_constant_count; ++i) {
            for (float& f : device->constants[i]) {
                std::memcpy(&f, &k_quiet_nan_bits, sizeof f);
            }
        }
        const float fixed[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
        std::memcpy(device->constants, fixed, sizeof fixed);
        std::memset(device->clear_colour, 0, sizeof device->clear_colour);
        g_current_device = device;
        g_primary_device = device;
        device->buffer_count = static_cast<std::uint8_t>(buffer_count);
        device->back_buffer_index = 0;
        device->swap_chain_origin = 1;
        device->window = params->window;
        device->saved_placement.client_width = 1280;
        device->saved_placement.client_height = 720;
        *g_present_counter = 0;

        device->max_frame_latency = 3;
        IDXGIDevice1* dxgi = nullptr;
        if (SUCCEEDED(d->QueryInterface(IID_IDXGIDevice1, reinterpret_cast<void**>(&dxgi)))) {
            UINT latency = 0;
            if (SUCCEEDED(dxgi->GetMaximumFrameLatency(&latency))) {
                device->max_frame_latency = latency;
            }
            dxgi->Release();
        }
        target_state* block = &device->targets;
        device->immediate->SetPrivateData(k_target_state_guid, sizeof block, &block);
        tvmx_set_back_buffer_records(device, width, height, k_back_buffer_format_word,
                                     k_depth_format_word);

        // Every buffer of the chain shows black before the first frame.
        const float black[4] = {0, 0, 0, 0};
        for (std::uint32_t i = 0; i < buffer_count; ++i) {
            bind_own_targets(device);
            clear_bound_targets(device, black, 0);
            unbind_targets(device);
            tvmx_present(device, 0);
        }
    }
    tvmx_create_timing_queries(device);
    return hr;
}

bool tvmx_os_at_least_6_2() { return true; }

tvmx_hresult tvmx_get_factory(cdevice*, IDXGIFactory1** factory) {
    if (factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    if (g_device == nullptr) {
        return E_FAIL;
    }
    IDXGIDevice1* dxgi = nullptr;
    HRESULT hr = g_device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgi));
    if (FAILED(hr)) {
        return hr;
    }
    IDXGIAdapter1* adapter = nullptr;
    hr = dxgi->GetParent(IID_IDXGIAdapter1, reinterpret_cast<void**>(&adapter));
    dxgi->Release();
    if (FAILED(hr)) {
        return hr;
    }
    hr = adapter->GetParent(IID_IDXGIFactory1, reinterpret_cast<void**>(factory));
    adapter->Release();
    return hr;
}

tvmx_hresult tvmx_set_window_association(cdevice* device, std::uint32_t flags) {
    IDXGIFactory1* factory = nullptr;
    HRESULT hr = tvmx_get_factory(device, &factory);
    if (FAILED(hr)) {
        return hr;
    }
    hr = factory->MakeWindowAssociation(device->window, flags);
    factory->Release();
    return hr;
}

tvmx_hresult tvmx_create_back_buffer_views(cdevice* device, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t depth_format_word) {
    if (device->swap_chain == nullptr || g_device == nullptr) {
        return E_FAIL;
    }
    ID3D11Texture2D* buffer = nullptr;
    HRESULT hr =
        device->swap_chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer));
    if (FAILED(hr)) {
        return hr;
    }
    hr = g_device->CreateRenderTargetView(buffer, nullptr, &device->back_buffer_view);
    buffer->Release();
    if (FAILED(hr) || depth_format_word == 0) {
        return hr;
    }
    D3D11_TEXTURE2D_DESC t{};
    t.Width = width;
    t.Height = height;
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = resource_format(depth_format_word);
    t.SampleDesc = {1, 0};
    t.Usage = D3D11_USAGE_DEFAULT;
    t.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    hr = g_device->CreateTexture2D(&t, nullptr, &device->depth_texture);
    if (FAILED(hr)) {
        return hr;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC v{};
    v.Format = view_format(depth_format_word);
    v.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    v.Flags = 0;
    v.Texture2D.MipSlice = 0;
    return g_device->CreateDepthStencilView(device->depth_texture, &v, &device->depth_view);
}

namespace {

void fill_record(target_record& r, std::uint32_t width, std::uint32_t height,
                 std::uint32_t format_word, std::uint32_t usage_word) {
    r.format_word = format_word;
    r.usage_word = usage_word;
    r.packed_size = pack_record_size(width, height, 1);
    r.flags &= 0x80000000u;
    r.width = static_cast<std::uint16_t>(width);
    r.height = static_cast<std::uint16_t>(height);
    r.one = 1;
    r.clear_value = 1.0f;
}

}  // namespace

void tvmx_set_back_buffer_records(cdevice* device, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t colour_format_word,
                                  std::uint32_t depth_format_word) {
    fill_record(device->colour_record, width, height, colour_format_word, k_colour_usage_word);
    if (depth_format_word != 0) {
        fill_record(device->depth_record, width, height, depth_format_word, k_depth_usage_word);
    }
}

void tvmx_create_timing_queries(cdevice* device) {
    if (g_device == nullptr) {
        return;
    }
    const D3D11_QUERY_DESC disjoint{D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
    const D3D11_QUERY_DESC stamp{D3D11_QUERY_TIMESTAMP, 0};
    for (std::uint32_t s = 0; s < k_timing_slots; ++s) {
        if (device->timing_queries[s] != nullptr) {
            continue;
        }
        g_device->CreateQuery(&disjoint, &device->timing_queries[s]);
        g_device->CreateQuery(&stamp, &device->timing_queries[3 + s]);
        g_device->CreateQuery(&stamp, &device->timing_queries[6 + s]);
    }
}

void tvmx_set_constant(cdevice* device, std::uint32_t index, const float value[4]) {
    if (index >= k_constant_count || value == nullptr) {
        return;
    }
    std::memcpy(device->constants[index], value, sizeof device->constants[index]);
}

void tvmx_get_clear_color(const cdevice* device, float out[4]) {
    std::memcpy(out, device->clear_colour, sizeof device->clear_colour);
}

float tvmx_get_depth_clear_value(const cdevice* device) { return device->depth_record.clear_value; }

tvmx_hresult tvmx_set_output_gamma(cdevice* device, float exponent) {
    BOOL fullscreen = FALSE;
    if (device->swap_chain == nullptr ||
        FAILED(device->swap_chain->GetFullscreenState(&fullscreen, nullptr)) ||
        fullscreen == FALSE) {
        return E_ABORT;
    }
    IDXGIOutput* output = nullptr;
    HRESULT hr = device->swap_chain->GetContainingOutput(&output);
    if (FAILED(hr)) {
        return hr;
    }
    // One block for the process: the curve is too large for the stack.
    static DXGI_GAMMA_CONTROL_CAPABILITIES caps;
    static DXGI_GAMMA_CONTROL gamma;
    hr = output->GetGammaControlCapabilities(&caps);
    if (SUCCEEDED(hr)) {
        const float e = exponent < 0.1f ? 0.1f : exponent > 2.0f ? 2.0f : exponent;
        gamma.Scale = {1.0f, 1.0f, 1.0f};
        gamma.Offset = {0.0f, 0.0f, 0.0f};
        const UINT points = caps.NumGammaControlPoints > 1025 ? 1025 : caps.NumGammaControlPoints;
        for (UINT i = 0; i < points; ++i) {
            const float v = vmk::fast_powf(caps.ControlPointPositions[i], e);
            gamma.GammaCurve[i] = {v, v, v};
        }
        hr = output->SetGammaControl(&gamma);
    }
    output->Release();
    return hr;
}

tvmx_hresult tvmx_wait_gpu_idle(cdevice* device) {
    if (device->immediate == nullptr || device->event_query == nullptr) {
        return S_OK;
    }
    device->immediate->End(device->event_query);
    device->immediate->Flush();
    for (;;) {
        std::uint32_t done = 0;
        const HRESULT hr = device->immediate->GetData(device->event_query, &done, sizeof done,
                                                      D3D11_ASYNC_GETDATA_DONOTFLUSH);
        // Only "not yet" keeps the wait going; a removed device ends it.
        if (hr != S_FALSE) {
            return hr;
        }
        std::this_thread::yield();
    }
}

void tvmx_unbind_targets(cdevice* device) { unbind_targets(device); }

void tvmx_release_back_buffer(cdevice* device) {
    release_views(device);
    if (device->swap_chain != nullptr) {
        device->swap_chain->SetFullscreenState(FALSE, nullptr);
        release_once(device->swap_chain);
    }
}

void tvmx_destroy_device(cdevice* device) {
    if (device->immediate != nullptr) {
        device->immediate->ClearState();
        tvmx_wait_gpu_idle(device);
        device->immediate->SetPrivateData(k_target_state_guid, 0, nullptr);
    }
    release_once(device->event_query);
    for (ID3D11Query*& q : device->timing_queries) {
        release_once(q);
    }
    for (std::uint32_t s = 0; s < k_timing_slots; ++s) {
        device->slot_running[s] = 0;
        device->slot_pending[s] = 0;
    }
    tvmx_release_back_buffer(device);
    release_once(device->immediate);
    release_once(g_device);
    if (g_current_device == device) {
        g_current_device = nullptr;
    }
    if (g_primary_device == device) {
        g_primary_device = nullptr;
    }
}

void tvmx_export_state(tvmx_device_state* state) {
    state->device = g_device;
    state->current = g_current_device;
    state->primary = g_primary_device;
    state->feature_flags = g_feature_flags;
    state->association_holds = g_association_holds;
    state->allocator = g_allocator;
}

void tvmx_import_state(const tvmx_device_state* state) {
    g_device = state->device;
    g_current_device = state->current;
    g_primary_device = state->primary;
    g_feature_flags = state->feature_flags;
    g_association_holds = state->association_holds;
    g_allocator = state->allocator;
}
