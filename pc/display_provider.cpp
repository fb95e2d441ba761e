#include "pc/display_provider.h"

#include <cstring>

#include "pc/display_manager.h"

namespace pc {
namespace {

shell::display_mode to_mode(const DisplayModeDesc& d) {
    return {d.width,   d.height, d.refresh_numerator, d.refresh_denominator, d.window_mode,
            d.adapter, d.output};
}

DisplayModeDesc to_desc(const shell::display_mode& m) {
    return {m.width,   m.height, m.refresh_numerator, m.refresh_denominator, m.window_mode,
            m.adapter, m.output};
}

class display_manager_provider final : public shell::display_service {
public:
    bool desktop = false;

    std::uint32_t init_window_mode() override { return desktop ? dm().ApplyRequestedMode() : 0; }
    bool output_record(std::uint32_t adapter, std::uint32_t output,
                       shell::display_output* out) override {
        if (!dm().HasOutput(adapter, output)) {
            return false;
        }
        DisplayOutputInfo info;
        dm().GetOutputRecord(info, adapter, output);
        *out = shell::display_output{};
        out->desktop = info.desktop;
        std::memcpy(out->device_name, info.device_name, sizeof out->device_name);
        return true;
    }
    std::uint32_t output_count(std::uint32_t adapter) override {
        return dm().AdapterExists(adapter) ? dm().adapters[adapter].outputs.count() : 0;
    }
    void remember_creation_params(const void* block32) override {
        // The parameter block and the display manager's record share their
        // layout: the window is the third 8-byte field.
        std::memcpy(&dm().window_desc, block32, sizeof dm().window_desc);
        dm().has_window_desc = true;
    }
    shell::display_mode current_mode() override {
        const DisplayModeDesc& a = dm().applied;
        if (a.width == 0 || a.height == 0) {
            return shell::display_service::current_mode();
        }
        shell::display_mode m = to_mode(a);
        m.adapter = dm().current_adapter;
        m.output = dm().current_output;
        return m;
    }
    void set_current_mode(const shell::display_mode& mode) override {
        dm().applied = to_desc(mode);
        dm().current_adapter = mode.adapter;
        dm().current_output = mode.output;
    }
    std::int32_t frame_rate_mode() override { return dm().frame_rate_mode; }
    bool dynamic_resolution() override { return dm().IsDynamicResolution(); }
    bool half_rate() override { return dm().IsHalfRate(); }
    void set_half_rate(bool on) override { dm().SetHalfRate(on); }
    float monitor_refresh_rate() override { return dm().GetMonitorRefreshRate(); }
    std::int32_t fullscreen_style() override { return dm().fullscreen_mode; }
    void configured_fullscreen_size(std::uint32_t* width, std::uint32_t* height) override {
        *width = static_cast<std::uint32_t>(dm().requested_width);
        *height = static_cast<std::uint32_t>(dm().requested_height);
    }
    void configured_window_position(std::int32_t* x, std::int32_t* y) override {
        *x = dm().saved_window_x;
        *y = dm().saved_window_y;
    }
    void set_busy(bool on) override { dm().SetSwitching(on); }
    void windowed_position(std::uint32_t output, std::uint32_t width, std::uint32_t height,
                           std::int32_t* x, std::int32_t* y) override {
        dm().GetWindowedPosition(output, width, height, x, y);
    }
    void place_window(platform::window::handle window, std::int32_t x, std::int32_t y,
                      std::uint32_t width, std::uint32_t height) override {
        dm().PlaceWindow(window, x, y, width, height);
    }
    bool mode_list(std::uint32_t adapter, std::uint32_t output,
                   std::vector<shell::display_mode>* out) override {
        DisplayModeList list;
        if (dm().GetModeList(adapter, output, list) != 0) {
            return false;
        }
        out->clear();
        for (const DisplayModeDesc& d : list) {
            out->push_back(to_mode(d));
        }
        return true;
    }
    bool native_mode(std::uint32_t adapter, std::uint32_t output,
                     shell::display_mode* out) override {
        DisplayModeList list;
        if (dm().GetNativeModes(adapter, output, list) != 0 || list.empty()) {
            return false;
        }
        *out = to_mode(list[0]);
        return true;
    }
    bool find_mode(std::uint32_t adapter, std::uint32_t output, const shell::display_mode& request,
                   shell::display_mode* out) override {
        DisplayModeDesc found;
        if (dm().FindMode(adapter, output, to_desc(request), found) != 0) {
            return false;
        }
        *out = to_mode(found);
        return true;
    }
    bool find_closest_mode(std::uint32_t adapter, std::uint32_t output,
                           const shell::display_mode& request, shell::display_mode* out) override {
        DisplayModeDesc found;
        if (dm().FindClosestMode(adapter, output, to_desc(request), found) != 0) {
            return false;
        }
        *out = to_mode(found);
        return true;
    }

private:
    static CDisplayManager& dm() { return CDisplayManager::Instance(); }
};

}  // namespace

shell::display_service& display_provider(bool desktop) {
    static display_manager_provider provider;
    provider.desktop = desktop;
    return provider;
}

}  // namespace pc
