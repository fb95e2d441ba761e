// Fake monitors, hardware facts and render side for the graphics settings,
// installed for the life of a test by GraphicsSettingsTest.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gs/gs_service.h"
#include "pc/display_settings.h"
#include "pc/graphics_settings.h"
#include "pc/hardware_facts.h"
#include "platform/storefront/storefront.h"
#include "src/memory/alloc.h"
#include "src/render/render_service.h"
#include "tests/pc/settings_fixture.h"

namespace pc_test {

struct fake_output {
    DisplayRect desktop;
    DisplayModeDesc desktop_mode;
    std::vector<DisplayModeDesc> modes;  // full-screen modes, best last
};

// Monitors of adapter 0 and the display manager's mirrored fields.
class fake_display final : public pc::display_port {
public:
    bool has_adapter = true;
    DisplayAdapterDesc adapter;
    std::vector<fake_output> outputs;
    bool borderless = false;
    bool closest_fails = false;
    bool loose_fails = false;
    vmk::u32 switch_result = 0;

    // What the settings did.
    std::vector<DisplayModeDesc> switches;
    std::vector<bool> switch_used_settings_position;
    std::vector<bool> switching_during_switch;
    std::vector<DisplayModeDesc> closest_requests;
    int loose_searches = 0;
    int selected_output = -1;
    bool switching = false;
    DisplayModeDesc current;
    vmk::s32 req_width = 0, req_height = 0;
    vmk::s32 pos_left = 0, pos_top = 0;
    vmk::s32 render_scale = 0;
    vmk::s32 frame_rate_mode = -1;
    vmk::s32 fullscreen_flavour = -1;
    int dynamic_resolution = -1;
    int exclusive = -1;

    // One monitor of width x height at (x, y) with the given full-screen modes.
    fake_output& add(vmk::s32 x, vmk::s32 y, vmk::u32 width, vmk::u32 height,
                     std::vector<DisplayModeDesc> modes = {}) {
        fake_output o;
        o.desktop =
            DisplayRect{x, y, x + static_cast<vmk::s32>(width), y + static_cast<vmk::s32>(height)};
        o.desktop_mode = DisplayModeDesc{
            width, height, 60000, 1000, 2, 0, static_cast<vmk::u32>(outputs.size())};
        o.modes = std::move(modes);
        for (DisplayModeDesc& m : o.modes) {
            m.output = static_cast<vmk::u32>(outputs.size());
        }
        outputs.push_back(o);
        return outputs.back();
    }

    bool adapter_description(DisplayAdapterDesc* out) override {
        if (!has_adapter) {
            return false;
        }
        *out = adapter;
        return true;
    }
    vmk::u32 output_count() override { return static_cast<vmk::u32>(outputs.size()); }
    bool output_desktop(vmk::u32 o, DisplayRect* out) override {
        if (o >= outputs.size()) {
            return false;
        }
        *out = outputs[o].desktop;
        return true;
    }
    bool desktop_mode(vmk::u32 o, DisplayModeDesc* out) override {
        if (o >= outputs.size()) {
            return false;
        }
        *out = outputs[o].desktop_mode;
        return true;
    }
    bool best_mode(vmk::u32 o, DisplayModeDesc* out) override {
        if (o >= outputs.size() || outputs[o].modes.empty()) {
            return false;
        }
        *out = outputs[o].modes.back();
        return true;
    }
    void window_position(vmk::u32 o, vmk::u32 width, vmk::u32 height, vmk::s32* left,
                         vmk::s32* top) override {
        if (o >= outputs.size()) {
            *left = *top = 0;
            return;
        }
        const DisplayRect& d = outputs[o].desktop;
        *left = d.left + ((d.right - d.left) - static_cast<vmk::s32>(width)) / 2;
        *top = d.top + ((d.bottom - d.top) - static_cast<vmk::s32>(height)) / 2;
    }
    // The listed mode of the same size, else the largest.
    vmk::u32 find_closest_mode(vmk::u32 o, const DisplayModeDesc& request,
                               DisplayModeDesc* out) override {
        closest_requests.push_back(request);
        if (closest_fails || o >= outputs.size() || outputs[o].modes.empty()) {
            *out = DisplayModeDesc{};  // a failed search leaves junk behind
            return 1;
        }
        *out = outputs[o].modes.back();
        for (const DisplayModeDesc& m : outputs[o].modes) {
            if (m.width == request.width && m.height == request.height) {
                *out = m;
            }
        }
        return 0;
    }
    vmk::u32 find_closest_mode_loose(vmk::u32 o, const DisplayModeDesc& request,
                                     DisplayModeDesc* out) override {
        ++loose_searches;
        if (loose_fails || o >= outputs.size() || outputs[o].modes.empty()) {
            *out = DisplayModeDesc{};
            return 2;
        }
        (void)request;
        *out = outputs[o].modes.front();
        return 0;
    }
    void select_output(vmk::u32, vmk::u32 o) override { selected_output = static_cast<int>(o); }
    vmk::u32 switch_mode(const DisplayModeDesc& mode, bool use_settings_position) override {
        switches.push_back(mode);
        switch_used_settings_position.push_back(use_settings_position);
        switching_during_switch.push_back(switching);
        if (switch_result == 0) {
            current = mode;
        }
        return switch_result;
    }
    DisplayModeDesc current_mode() override { return current; }
    bool borderless_default() override { return borderless; }
    void requested_resolution(vmk::s32* width, vmk::s32* height) override {
        *width = req_width;
        *height = req_height;
    }
    void set_requested_resolution(vmk::s32 width, vmk::s32 height) override {
        req_width = width;
        req_height = height;
    }
    void set_window_position(vmk::s32 left, vmk::s32 top) override {
        pos_left = left;
        pos_top = top;
    }
    void set_render_scale(vmk::s32 percent) override { render_scale = percent; }
    void set_frame_rate_mode(vmk::s32 mode) override { frame_rate_mode = mode; }
    void set_fullscreen_mode(vmk::s32 flavour) override { fullscreen_flavour = flavour; }
    void set_dynamic_resolution(bool on) override { dynamic_resolution = on ? 1 : 0; }
    void set_exclusive_fullscreen(bool on) override { exclusive = on ? 1 : 0; }
    void set_switching(bool on) override { switching = on; }
};

// Hardware facts: processor count and video memory in MiB, or no adapter.
class fake_hardware final : public pc::hardware_provider {
public:
    bool adapter_found = true;
    vmk::u32 processors = 8;
    vmk::u64 memory_mib = 4096;
    bool probe(pc::hardware_facts* out) override {
        if (!adapter_found) {
            return false;
        }
        out->processor_count = processors;
        out->dedicated_video_memory = memory_mib << 20;
        out->vendor_id = 0x1234;
        out->is_x64 = true;
        return true;
    }
};

// The graphics system's main object, the renderer and the storefront's
// big-screen mode as the settings see them.
inline bool g_big_screen = false;

class fake_render final : public vmk::gs_service, public render::service {
public:
    bool exists = true;
    bool cas = true;
    bool ssao = true;
    bool ssao_switch = true;
    bool shadows = true;
    int aa_off = -1;
    int target_rebuilds = 0;
    int shadow_rebuilds = 0;
    int shadow_rebuild_heap = -1;
    int waits = 0;
    std::vector<vmk::gs_screen_size> screens;

    void wait_render(bool) override { ++waits; }
    bool graphics_exists() override { return exists; }
    void set_anti_aliasing_off(bool off) override { aa_off = off ? 1 : 0; }
    bool cas_supported() override { return cas; }
    bool ssao_supported() override { return ssao; }
    void set_screen_size(const vmk::gs_screen_size& r) override { screens.push_back(r); }
    bool ssao_enabled() override { return ssao_switch; }
    void rebuild_render_targets() override { ++target_rebuilds; }
    bool shadow_maps_exist() override { return shadows; }
    void rebuild_shadow_maps() override {
        ++shadow_rebuilds;
        shadow_rebuild_heap = mem_current_heap();
    }
};

// The settings folders plus the fakes above; "data/profile_*.cfg" written by
// put_profile.
class GraphicsSettingsTest : public SettingsFolders {
protected:
    void SetUp() override {
        SettingsFolders::SetUp();
        pc::install_display_port(&display);
        pc::install_hardware_provider(&hardware);
        render::install_seam(&render);
        vmk::gs_seam_install(&render);
        g_big_screen = false;
        storefront_ = platform::storefront::null_backend();
        storefront_.big_screen_mode = [] { return g_big_screen; };
        platform::storefront::set_backend(&storefront_);
    }
    void TearDown() override {
        platform::storefront::set_backend(nullptr);
        vmk::gs_seam_install(nullptr);
        render::install_seam(nullptr);
        pc::install_hardware_provider(nullptr);
        pc::install_display_port(nullptr);
        SettingsFolders::TearDown();
    }

    void put_profile(const char* level, const std::string& keys) {
        put(root_ + "/data/profile_" + level + ".cfg", "[GraphicSettings]\r\n" + keys);
    }
    void put_graphics_ini(const std::string& text) { put(settings_file("graphics.ini"), text); }
    std::string graphics_ini() const { return contents(settings_file("graphics.ini")); }
    // "key=value" appears in graphics.ini.
    bool ini_has(const std::string& line) const {
        return graphics_ini().find("\r\n" + line + "\r\n") != std::string::npos;
    }

    fake_display display;
    fake_hardware hardware;
    fake_render render;
    fake_render& frame = render;  // the graphics system's side of the same fake
    platform::storefront::backend storefront_{};
};

}  // namespace pc_test
