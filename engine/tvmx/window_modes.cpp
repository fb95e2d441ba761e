// Window modes and placement: resizing the swap-chain buffers, recreating the
// swap chain for another refresh rate, and moving the window between full
// screen, windowed and borderless.
//
// Full screen here is the window layer's: a popup window over the output at
// the mode's size, with the swap chain in its full-screen state (there is no
// exclusive mode). The window styles are the window layer's frame styles; the
// saved placement keeps them as the desktop's style words.
#include <cstring>

#include "engine/tvmx/device.h"
#include "engine/tvmx/device_internal.h"
#include "engine/tvmx/display_service.h"
#include "platform/window/window.h"

using namespace platform::gpu;
using namespace tvmx;
namespace win = platform::window;

namespace {

constexpr std::uint32_t k_style_overlapped_window = 0x00CF0000;
constexpr std::uint32_t k_style_popup = 0x80000000;

win::handle window_of(const cdevice* device) {
    return static_cast<win::handle>(reinterpret_cast<std::uintptr_t>(device->window));
}

shell::display_mode as_display_mode(const tvmx_mode_request& r) {
    return {r.width,   r.height, r.refresh_numerator, r.refresh_denominator, r.window_mode,
            r.adapter, r.output};
}

tvmx_mode_request as_request(const shell::display_mode& m) {
    return {m.width,   m.height, m.refresh_numerator, m.refresh_denominator, m.window_mode,
            m.adapter, m.output};
}

// The guards shared by resize and recreation: 1 (nothing done) without a swap
// chain or without the current device's immediate context.
bool can_change(const cdevice* device) {
    return device->swap_chain != nullptr && g_current_device != nullptr &&
           g_current_device->immediate != nullptr;
}

// A size the records can hold (the sizes come from settings and mode lists).
bool size_ok(std::uint32_t width, std::uint32_t height) {
    return width != 0 && height != 0 && width <= k_max_buffer_size && height <= k_max_buffer_size;
}

// After new views: the records' sizes and the index of the next buffer.
void views_remade(cdevice* device, std::uint32_t width, std::uint32_t height) {
    resize_record(device->colour_record, width, height);
    if (device->depth_view != nullptr) {
        resize_record(device->depth_record, width, height);
    }
    device->back_buffer_index = 0;
}

bool dm_current_is_windowed() { return shell::display_seam().current_mode().window_mode == 1; }

void set_window_style(cdevice* device, win::frame_style style) {
    win::set_style(window_of(device), style);
}

}  // namespace

tvmx_hresult tvmx_resize_buffers(cdevice* device, std::uint32_t width, std::uint32_t height) {
    if (!can_change(device)) {
        return 1;
    }
    if (!size_ok(width, height)) {
        return E_INVALIDARG;
    }
    tvmx_wait_gpu_idle(g_current_device);
    // Our references go once each, after the targets are unbound; a reference
    // held elsewhere makes the swap chain refuse the resize, and the views
    // are made again by the next resize that succeeds.
    release_views(device);
    HRESULT hr = device->swap_chain->ResizeBuffers(device->buffer_count, width, height,
                                                   view_format(device->colour_record.format_word),
                                                   DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH);
    if (FAILED(hr)) {
        return hr;
    }
    hr = tvmx_create_back_buffer_views(device, width, height, device->depth_record.format_word);
    if (FAILED(hr)) {
        return hr;
    }
    views_remade(device, width, height);
    return hr;
}

tvmx_hresult tvmx_recreate_swap_chain(cdevice* device, const tvmx_mode_request& request) {
    if (!can_change(device)) {
        return 1;
    }
    if (!size_ok(request.width, request.height)) {
        return E_INVALIDARG;
    }
    tvmx_wait_gpu_idle(g_current_device);
    release_views(device);
    IDXGIFactory1* factory = nullptr;
    HRESULT hr = tvmx_get_factory(device, &factory);
    if (FAILED(hr)) {
        return hr;
    }
    DXGI_SWAP_CHAIN_DESC desc{};
    device->swap_chain->GetDesc(&desc);
    desc.BufferDesc.Width = request.width;
    desc.BufferDesc.Height = request.height;
    desc.BufferDesc.RefreshRate = {request.refresh_numerator, request.refresh_denominator};
    desc.BufferDesc.Format = view_format(device->colour_record.format_word);
    desc.BufferDesc.ScanlineOrdering = 0;
    desc.BufferDesc.Scaling = 0;
    desc.Windowed = TRUE;
    device->swap_chain->SetFullscreenState(FALSE, nullptr);
    device->swap_chain->Release();
    device->swap_chain = nullptr;
    g_current_device->immediate->ClearState();
    tvmx_wait_gpu_idle(g_current_device);
    hr = factory->CreateSwapChain(g_device, &desc, &device->swap_chain);
    factory->Release();
    if (FAILED(hr)) {
        device->swap_chain = nullptr;
        return hr;
    }
    hr = tvmx_create_back_buffer_views(device, request.width, request.height,
                                       device->depth_record.format_word);
    if (FAILED(hr)) {
        return hr;
    }
    views_remade(device, request.width, request.height);
    return hr;
}

void tvmx_save_window_placement(cdevice* device) {
    const win::handle w = window_of(device);
    win::rect client;
    if (!win::client_rect(w, &client)) {
        return;
    }
    win::rect frame;
    win::frame_extents(w, &frame);
    window_placement& p = device->saved_placement;
    p.style =
        win::get_style(w) == win::frame_style::popup ? k_style_popup : k_style_overlapped_window;
    p.ex_style = 0;
    p.client_width = static_cast<std::uint32_t>(client.right - client.left);
    p.client_height = static_cast<std::uint32_t>(client.bottom - client.top);
    p.top = client.top - frame.top;
    p.left = client.left - frame.left;
}

namespace tvmx {
bool g_first_windowed_placement = true;
}  // namespace tvmx

tvmx_hresult tvmx_apply_display_mode(cdevice* device, const tvmx_mode_request& request,
                                     bool keep_position) {
    shell::display_service& dm = shell::display_seam();
    if (device->swap_chain == nullptr) {
        return 1;
    }
    if (dm.current_mode().window_mode == 1) {
        tvmx_save_window_placement(device);
    }
    dm.set_busy(true);
    tvmx_mode_request r = request;
    const bool full = r.window_mode == 0;

    device->swap_chain->SetFullscreenState(FALSE, nullptr);
    DXGI_SWAP_CHAIN_DESC desc{};
    device->swap_chain->GetDesc(&desc);
    tvmx_resize_buffers(device, desc.BufferDesc.Width, desc.BufferDesc.Height);

    shell::display_output output;
    if (!dm.output_record(r.adapter, r.output, &output)) {
        output = shell::display_output{};
    }
    const win::handle w = window_of(device);
    if (!full && r.window_mode == 1) {
        set_window_style(device, win::frame_style::overlapped);
        std::int32_t x = 0;
        std::int32_t y = 0;
        dm.windowed_position(r.output, r.width, r.height, &x, &y);
        const bool first = g_first_windowed_placement;
        g_first_windowed_placement = false;
        if (!keep_position) {
            const window_placement& p = device->saved_placement;
            if (p.left != 0 || p.top != 0) {
                x = p.left;
                y = p.top;
            }
        } else if (first) {
            std::int32_t cx = 0;
            std::int32_t cy = 0;
            dm.configured_window_position(&cx, &cy);
            if (cx != 0 || cy != 0) {
                x = cx;
                y = cy;
            }
        }
        dm.place_window(w, x, y, r.width, r.height);
    } else if (!full) {
        shell::display_mode native;
        if (dm.native_mode(r.adapter, r.output, &native)) {
            r.width = native.width;
            r.height = native.height;
        }
        set_window_style(device, win::frame_style::popup);
        dm.place_window(w, output.desktop.left, output.desktop.top, r.width, r.height);
    } else {
        // Full screen: a popup over the output at the mode's size.
        set_window_style(device, win::frame_style::popup);
        dm.place_window(w, output.desktop.left, output.desktop.top, r.width, r.height);
    }

    DXGI_MODE_DESC mode{};
    mode.Width = r.width;
    mode.Height = r.height;
    mode.RefreshRate = {r.refresh_numerator, r.refresh_denominator};
    mode.Format = view_format(k_back_buffer_format_word);
    HRESULT hr = S_OK;
    if (full && (desc.BufferDesc.RefreshRate.Numerator != r.refresh_numerator ||
                 desc.BufferDesc.RefreshRate.Denominator != r.refresh_denominator)) {
        hr = tvmx_recreate_swap_chain(device, r);
        if (SUCCEEDED(hr)) {
            tvmx_set_window_association(device, device->association_flags);
        }
    }
    if (device->swap_chain != nullptr) {
        hr = device->swap_chain->ResizeTarget(&mode);
        if (full) {
            IDXGIOutput* target = nullptr;
            IDXGIFactory1* factory = nullptr;
            if (SUCCEEDED(tvmx_get_factory(device, &factory))) {
                IDXGIAdapter1* adapter = nullptr;
                if (SUCCEEDED(factory->EnumAdapters1(0, &adapter))) {
                    adapter->EnumOutputs(r.output, &target);
                    adapter->Release();
                }
                factory->Release();
            }
            hr = device->swap_chain->SetFullscreenState(TRUE, target);
            if (target != nullptr) {
                target->Release();
            }
            if (FAILED(hr)) {
                hr = device->swap_chain->SetFullscreenState(TRUE, nullptr);
            }
        } else {
            hr = device->swap_chain->SetFullscreenState(FALSE, nullptr);
        }
        if (SUCCEEDED(hr)) {
            hr = tvmx_resize_buffers(device, r.width, r.height);
            if (SUCCEEDED(hr)) {
                dm.set_current_mode(as_display_mode(r));
            }
        }
    }
    if (!win::is_visible(w)) {
        win::show(w, true);
    }
    win::request_foreground(w);
    BOOL now_full = FALSE;
    if (device->swap_chain != nullptr) {
        device->swap_chain->GetFullscreenState(&now_full, nullptr);
    }
    if (now_full == FALSE && dm.current_mode().window_mode == 1) {
        tvmx_save_window_placement(device);
    }
    dm.set_busy(false);
    return hr;
}

tvmx_hresult tvmx_toggle_fullscreen(cdevice* device) {
    if (device->swap_chain == nullptr) {
        return 1;
    }
    BOOL full = FALSE;
    HRESULT hr = device->swap_chain->GetFullscreenState(&full, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    const win::handle w = window_of(device);
    if (full != FALSE) {
        device->swap_chain->SetFullscreenState(FALSE, nullptr);
        // Leaving the window layer's full screen: the saved windowed frame.
        const window_placement& p = device->saved_placement;
        if (p.style != k_style_popup) {
            set_window_style(device, win::frame_style::overlapped);
        }
        shell::display_seam().place_window(w, p.left, p.top, p.client_width, p.client_height);
        return tvmx_resize_buffers(device, p.client_width, p.client_height);
    }
    // Entering: the window covers its output at the chain's size.
    if (dm_current_is_windowed()) {
        tvmx_save_window_placement(device);
    }
    win::show(w, true);
    hr = device->swap_chain->SetFullscreenState(TRUE, nullptr);
    if (SUCCEEDED(hr)) {
        shell::display_service& dm = shell::display_seam();
        const shell::display_mode mode = dm.current_mode();
        shell::display_output output;
        if (!dm.output_record(mode.adapter, mode.output, &output)) {
            output = shell::display_output{};
        }
        DXGI_SWAP_CHAIN_DESC desc{};
        device->swap_chain->GetDesc(&desc);
        set_window_style(device, win::frame_style::popup);
        dm.place_window(w, output.desktop.left, output.desktop.top, desc.BufferDesc.Width,
                        desc.BufferDesc.Height);
    }
    return hr;
}

tvmx_hresult tvmx_set_fullscreen(cdevice* device, bool on) {
    if (device->swap_chain == nullptr) {
        return 1;
    }
    device->swap_chain->SetFullscreenState(on ? TRUE : FALSE, nullptr);
    DXGI_SWAP_CHAIN_DESC desc{};
    device->swap_chain->GetDesc(&desc);
    return tvmx_resize_buffers(device, desc.BufferDesc.Width, desc.BufferDesc.Height);
}

tvmx_hresult tvmx_apply_display_settings(cdevice* device, std::uint32_t output_index) {
    shell::display_service& dm = shell::display_seam();
    if (device->swap_chain == nullptr) {
        return 1;
    }
    dm.set_busy(true);
    BOOL full = FALSE;
    HRESULT hr = device->swap_chain->GetFullscreenState(&full, nullptr);
    if (FAILED(hr)) {
        dm.set_busy(false);
        return hr;
    }
    // The output showing the window: the swap chain's, matched by name.
    std::uint32_t d = output_index;
    bool matched = false;
    IDXGIOutput* containing = nullptr;
    if (SUCCEEDED(device->swap_chain->GetContainingOutput(&containing)) && containing != nullptr) {
        DXGI_OUTPUT_DESC od{};
        if (SUCCEEDED(containing->GetDesc(&od))) {
            for (std::uint32_t a = 0; !matched && dm.output_count(a) != 0; ++a) {
                const std::uint32_t n = dm.output_count(a);
                for (std::uint32_t o = 0; o < n; ++o) {
                    shell::display_output rec;
                    if (dm.output_record(a, o, &rec) &&
                        std::memcmp(rec.device_name, od.DeviceName, sizeof rec.device_name) == 0) {
                        d = o;
                        matched = true;
                        break;
                    }
                }
            }
        }
        containing->Release();
    }
    if (!matched && output_index >= dm.output_count(0)) {
        dm.set_busy(false);
        return 1;
    }
    const shell::display_mode current = dm.current_mode();
    tvmx_mode_request r = as_request(current);
    if (full != FALSE || current.window_mode == 0 ||
        (dm.fullscreen_style() == 1 && current.window_mode == 2)) {
        device->swap_chain->SetFullscreenState(FALSE, nullptr);
        r.width = device->saved_placement.client_width;
        r.height = device->saved_placement.client_height;
        r.window_mode = 1;
        hr = tvmx_apply_display_mode(device, r, false);
    } else if (dm.fullscreen_style() == 1) {
        r.window_mode = 2;
        r.output = d;
        hr = tvmx_apply_display_mode(device, r, false);
    } else {
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        dm.configured_fullscreen_size(&w, &h);
        const shell::display_mode sought{
            w, h, current.refresh_numerator, current.refresh_denominator, 0, 0, output_index};
        shell::display_mode found;
        if (!dm.find_mode(0, output_index, sought, &found) &&
            !dm.find_closest_mode(0, output_index, sought, &found)) {
            std::vector<shell::display_mode> list;
            if (!dm.mode_list(0, output_index, &list) || list.empty()) {
                dm.set_busy(false);
                return 1;
            }
            found = list.back();
        }
        found.window_mode = 0;
        hr = tvmx_apply_display_mode(device, as_request(found), false);
    }
    dm.set_busy(false);
    return hr;
}
