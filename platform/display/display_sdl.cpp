// The system backend of the display layer over SDL2's video layer.
//
// SDL knows displays, not adapters: while its video part is up there is one
// adapter (index 0, described by the video driver's name) driving every
// display. A display's monitor token is its index + 1. SDL gives whole-hertz
// rates: a rate of n Hz becomes (n * 1000) / 1000, and a mode whose rate the
// system does not report is taken as 60 Hz. Only modes in the desktop mode's
// pixel format are listed (all of them when none is).
#include <SDL.h>

#include <cstdio>

#include "platform/display/display.h"
#include "platform/window/lasting.h"

namespace platform::display {
namespace {

constexpr std::uint32_t k_unknown_rate_hz = 60;

bool video_up() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

int display_count() {
    if (!video_up()) {
        return 0;
    }
    const int n = SDL_GetNumVideoDisplays();
    return n > 0 ? n : 0;
}

std::uint32_t rotation_of(int display) {
    switch (SDL_GetDisplayOrientation(display)) {
        case SDL_ORIENTATION_PORTRAIT:
            return k_rotation_90;
        case SDL_ORIENTATION_LANDSCAPE_FLIPPED:
            return k_rotation_180;
        case SDL_ORIENTATION_PORTRAIT_FLIPPED:
            return k_rotation_270;
        default:
            return k_rotation_identity;
    }
}

mode mode_of(const SDL_DisplayMode& m) {
    const std::uint32_t hz =
        m.refresh_rate > 0 ? static_cast<std::uint32_t>(m.refresh_rate) : k_unknown_rate_hz;
    return mode{static_cast<std::uint32_t>(m.w), static_cast<std::uint32_t>(m.h), hz * 1000, 1000};
}

class sdl_display_backend final : public backend {
public:
    const char* name() const override { return "sdl"; }

    status adapter(std::uint32_t index, adapter_desc* out) override {
        if (index != 0 || !video_up()) {
            return status::not_found;
        }
        if (out != nullptr) {
            *out = adapter_desc{};
            set_name(out->description, SDL_GetCurrentVideoDriver());
        }
        return status::ok;
    }

    status output(std::uint32_t adapter, std::uint32_t index, output_desc* out) override {
        if (adapter != 0 || index >= static_cast<std::uint32_t>(display_count())) {
            return status::not_found;
        }
        const int display = static_cast<int>(index);
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(display, &bounds) != 0) {
            return status::failed;
        }
        if (out != nullptr) {
            *out = output_desc{};
            const char* sdl_name = SDL_GetDisplayName(display);
            char name[64];
            std::snprintf(name, sizeof(name), "DISPLAY%u %s", index + 1,
                          sdl_name != nullptr ? sdl_name : "");
            set_name(out->device_name, name);
            out->desktop = rect{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
            out->attached = true;
            out->rotation = rotation_of(display);
            out->monitor_token = index + 1;
        }
        return status::ok;
    }

    status modes(std::uint32_t adapter, std::uint32_t index, std::vector<mode>* out) override {
        if (adapter != 0 || index >= static_cast<std::uint32_t>(display_count())) {
            return status::not_found;
        }
        const int display = static_cast<int>(index);
        const int n = SDL_GetNumDisplayModes(display);
        if (n < 0) {
            return status::failed;
        }
        SDL_DisplayMode desktop{};
        const bool have_desktop = SDL_GetDesktopDisplayMode(display, &desktop) == 0;
        std::vector<mode> all;
        std::vector<mode> same_format;
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m{};
            if (SDL_GetDisplayMode(display, i, &m) != 0) {
                return status::failed;
            }
            all.push_back(mode_of(m));
            if (have_desktop && m.format == desktop.format) {
                same_format.push_back(mode_of(m));
            }
        }
        if (out != nullptr) {
            *out = same_format.empty() ? std::move(all) : std::move(same_format);
        }
        return status::ok;
    }

    // The video layer cannot tell a remote session.
    bool remote_session() override { return false; }

    monitor monitor_of_window(window::handle w) override {
        if (display_count() == 0 || w == window::k_no_window) {
            return k_no_monitor;
        }
        const std::int32_t display = window::display_of(w);
        // The nearest monitor: the primary one when the window's is unknown.
        return display >= 0 ? static_cast<monitor>(display) + 1 : 1;
    }

    monitor primary_monitor() override { return display_count() > 0 ? 1 : k_no_monitor; }

    bool settings_of(monitor m, current_settings* out) override {
        if (m == k_no_monitor || m > static_cast<monitor>(display_count())) {
            return false;
        }
        SDL_DisplayMode current{};
        if (SDL_GetCurrentDisplayMode(static_cast<int>(m - 1), &current) != 0) {
            return false;
        }
        if (out != nullptr) {
            out->width = static_cast<std::uint32_t>(current.w);
            out->height = static_cast<std::uint32_t>(current.h);
            out->frequency = current.refresh_rate > 0
                                 ? static_cast<std::uint32_t>(current.refresh_rate)
                                 : k_unknown_rate_hz;
            out->interlaced = false;
        }
        return true;
    }
};

}  // namespace

backend* system_backend() {
    static lasting<sdl_display_backend> instance;
    return &instance.get();
}

}  // namespace platform::display
