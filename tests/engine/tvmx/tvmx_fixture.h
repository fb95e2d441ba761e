// The device layer over the recording GPU backend and the null window, with a
// scripted display manager and a fake clock that moves 1 ms at every read.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/tvmx/device.h"
#include "engine/tvmx/device_internal.h"
#include "engine/tvmx/display_service.h"
#include "platform/clock/clock.h"
#include "platform/gpu/recording.h"
#include "platform/window/window.h"

namespace tvmx_test {

namespace gpu = platform::gpu;
namespace win = platform::window;

// The clock: a counter at 1 MHz that advances `step` ticks per read.
inline std::atomic<std::uint64_t> g_ticks{1'000'000'000};
inline std::atomic<std::uint64_t> g_step{1000};
inline std::atomic<std::uint64_t> g_frequency{1'000'000};
inline std::uint64_t fake_now() { return g_ticks.fetch_add(g_step.load()) + g_step.load(); }
inline std::uint64_t fake_frequency() { return g_frequency.load(); }
inline const platform::clock::backend k_fake_clock{fake_now, fake_frequency};

// One adapter with scripted outputs; the settings and flags a test sets.
class scripted_display final : public shell::display_service {
public:
    struct output {
        shell::display_output record;
        std::vector<shell::display_mode> modes;
        shell::display_mode native;
    };
    std::vector<output> outputs;
    shell::display_mode mode{1280, 720, 60, 1, 1, 0, 0};
    std::int32_t fps_mode = 1;
    bool dynamic = false;
    bool half = false;
    float monitor_rate = 60.0f;
    std::int32_t style = 0;
    std::int32_t configured_x = 0;
    std::int32_t configured_y = 0;
    std::uint32_t setup_answer = 0;
    std::uint32_t busy_sets = 0;
    bool busy = false;
    std::uint8_t params[32] = {};

    scripted_display() {
        output o;
        o.record.desktop = {0, 0, 1920, 1080};
        const char16_t name[] = u"\\\\.\\DISPLAY1";  // the GPU layer's output
        std::memcpy(o.record.device_name, name, sizeof name);
        o.modes = {{1280, 720, 60, 1, 0, 0, 0},
                   {1920, 1080, 50, 1, 0, 0, 0},
                   {1920, 1080, 60, 1, 0, 0, 0}};
        o.native = {1920, 1080, 60, 1, 2, 0, 0};
        outputs.push_back(o);
    }

    std::uint32_t init_window_mode() override { return setup_answer; }
    bool output_record(std::uint32_t adapter, std::uint32_t index,
                       shell::display_output* out) override {
        if (adapter != 0 || index >= outputs.size()) {
            return false;
        }
        *out = outputs[index].record;
        return true;
    }
    std::uint32_t output_count(std::uint32_t adapter) override {
        return adapter == 0 ? static_cast<std::uint32_t>(outputs.size()) : 0;
    }
    void remember_creation_params(const void* block) override { std::memcpy(params, block, 32); }
    shell::display_mode current_mode() override { return mode; }
    void set_current_mode(const shell::display_mode& m) override { mode = m; }
    std::int32_t frame_rate_mode() override { return fps_mode; }
    bool dynamic_resolution() override { return dynamic; }
    bool half_rate() override { return half; }
    void set_half_rate(bool on) override { half = on; }
    float monitor_refresh_rate() override { return monitor_rate; }
    std::int32_t fullscreen_style() override { return style; }
    void configured_fullscreen_size(std::uint32_t* w, std::uint32_t* h) override {
        *w = 1920;
        *h = 1080;
    }
    void configured_window_position(std::int32_t* x, std::int32_t* y) override {
        *x = configured_x;
        *y = configured_y;
    }
    void set_busy(bool on) override {
        busy = on;
        ++busy_sets;
    }
    void windowed_position(std::uint32_t index, std::uint32_t w, std::uint32_t h, std::int32_t* x,
                           std::int32_t* y) override {
        const win::rect& d = outputs.at(index).record.desktop;
        win::rect frame;
        win::frame_extents(window, &frame);
        *x = d.left + (d.right - d.left) / 2 -
             (static_cast<std::int32_t>(w) + frame.left + frame.right) / 2;
        *y = d.top + (d.bottom - d.top) / 2 -
             (static_cast<std::int32_t>(h) + frame.top + frame.bottom) / 2;
    }
    void place_window(win::handle w, std::int32_t x, std::int32_t y, std::uint32_t width,
                      std::uint32_t height) override {
        win::rect frame;
        win::frame_extents(w, &frame);
        win::place(w, x + frame.left, y + frame.top, static_cast<std::int32_t>(width),
                   static_cast<std::int32_t>(height), true);
    }
    bool mode_list(std::uint32_t adapter, std::uint32_t index,
                   std::vector<shell::display_mode>* out) override {
        if (adapter != 0 || index >= outputs.size()) {
            return false;
        }
        *out = outputs[index].modes;
        return true;
    }
    bool native_mode(std::uint32_t adapter, std::uint32_t index,
                     shell::display_mode* out) override {
        if (adapter != 0 || index >= outputs.size()) {
            return false;
        }
        *out = outputs[index].native;
        return true;
    }
    bool find_mode(std::uint32_t adapter, std::uint32_t index, const shell::display_mode& r,
                   shell::display_mode* out) override {
        std::vector<shell::display_mode> list;
        if (!mode_list(adapter, index, &list)) {
            return false;
        }
        for (const shell::display_mode& m : list) {
            if (m.width == r.width && m.height == r.height &&
                m.refresh_numerator == r.refresh_numerator &&
                m.refresh_denominator == r.refresh_denominator) {
                *out = m;
                return true;
            }
        }
        return false;
    }
    bool find_closest_mode(std::uint32_t, std::uint32_t, const shell::display_mode&,
                           shell::display_mode*) override {
        return false;
    }

    win::handle window = win::k_no_window;
};

class device_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        gpu::set_backend(gpu::backend_kind::recording);
        win::set_backend(nullptr);
        win::null_reset();
        platform::clock::set_backend(&k_fake_clock);
        g_step = 1000;
        shell::install_display_seam(&display);
        window = win::create_main({"test", 1280, 720, false});
        display.window = window;
        tvmx::g_pacing = {};
        tvmx::g_first_windowed_placement = true;
        device = new tvmx::cdevice;
    }
    void TearDown() override {
        tvmx_destroy_device(device);
        delete device;
        win::destroy(window);
        shell::install_display_seam(nullptr);
        platform::clock::set_backend(nullptr);
    }

    // Creates the device with `buffers` buffers; the creation's own
    // presents are left out of the traces.
    gpu::HRESULT create(std::uint32_t buffers = 2, std::uint32_t flags = 0) {
        params.buffer_count = buffers;
        params.flags = flags;
        params.window = reinterpret_cast<gpu::HWND>(static_cast<std::uintptr_t>(window));
        return tvmx_create_device(device, &params, nullptr);
    }
    gpu::ID3D11DeviceContext* immediate() const { return device->immediate; }
    std::uint32_t presents() const {
        gpu::UINT n = 0;
        device->swap_chain->GetLastPresentCount(&n);
        return n;
    }
    gpu::DXGI_SWAP_CHAIN_DESC chain() const {
        gpu::DXGI_SWAP_CHAIN_DESC d{};
        device->swap_chain->GetDesc(&d);
        return d;
    }
    std::size_t count(std::string_view op) const {
        std::size_t n = 0;
        for (const auto& e : gpu::recording::trace(immediate())) {
            n += std::string_view(e.op) == op ? 1 : 0;
        }
        return n;
    }

    scripted_display display;
    win::handle window = win::k_no_window;
    tvmx::cdevice* device = nullptr;
    tvmx_device_params params;
};

}  // namespace tvmx_test
