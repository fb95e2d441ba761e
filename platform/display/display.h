// The display layer: the graphics adapters, the outputs (monitors) each one
// drives, their display modes and desktop modes, and the current settings of a
// monitor.
//
// A backend answers the questions; the display manager of the shell builds its
// lists from the answers. Two backends exist:
// - the system backend, over the desktop's video layer: one adapter (index 0),
//   one output per display, whole-hertz rates given as (hz * 1000) / 1000;
// - the scripted backend, for tests: adapters, outputs, mode lists, failures
//   and a remote-session switch set up by the test (see scripted_backend).
// - the null display: one adapter driving one 1920 x 1080 monitor ("NULL1")
//   with 800 x 600, 1280 x 720 and 1920 x 1080 at 60 Hz; the backend in use
//   until another is installed, so headless runs have a display to place
//   their window on. It holds no memory and is never destroyed, so it answers
//   until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/window/window.h"

namespace platform::display {

// Outcome of a query that walks an index: found, the index is past the end,
// or the system refused to answer.
enum class status { ok, not_found, failed };

// Output rotation, numbered as the desktop's swap-chain layer numbers it.
inline constexpr std::uint32_t k_rotation_unspecified = 0;
inline constexpr std::uint32_t k_rotation_identity = 1;
inline constexpr std::uint32_t k_rotation_90 = 2;
inline constexpr std::uint32_t k_rotation_180 = 3;
inline constexpr std::uint32_t k_rotation_270 = 4;

// A monitor, as a token: equal tokens name the same monitor; 0 names none.
using monitor = std::uint64_t;
inline constexpr monitor k_no_monitor = 0;

using rect = window::rect;

// One display mode: its size and its refresh rate as numerator / denominator
// in hertz (0 / 0: no rate known).
struct mode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_numerator = 0;
    std::uint32_t refresh_denominator = 0;
    friend bool operator==(const mode&, const mode&) = default;
};

// An adapter's description. The desktop's video layer gives no vendor or
// device numbers and no unique adapter id here: they stay 0.
struct adapter_desc {
    char16_t description[128] = {};
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::uint32_t subsystem_id = 0;
    std::uint32_t revision = 0;
    std::uint64_t dedicated_video_memory = 0;
    std::uint64_t dedicated_system_memory = 0;
    std::uint64_t shared_system_memory = 0;
    std::uint64_t luid = 0;
    std::uint32_t flags = 0;
};

// An output's description: its device name (terminated, at most 31 units),
// its desktop rectangle, whether it is part of the desktop, its rotation and
// its monitor token.
struct output_desc {
    char16_t device_name[32] = {};
    rect desktop;
    bool attached = false;
    std::uint32_t rotation = k_rotation_unspecified;
    monitor monitor_token = k_no_monitor;
};

// The settings a monitor currently runs at (0 hertz when unknown).
struct current_settings {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frequency = 0;  // whole hertz
    bool interlaced = false;
};

class backend {
public:
    virtual ~backend() = default;
    virtual const char* name() const = 0;
    // Adapter `index`: ok, or not_found past the last one.
    virtual status adapter(std::uint32_t index, adapter_desc* out) = 0;
    // Output `index` of an adapter: ok, not_found past the last one, failed.
    virtual status output(std::uint32_t adapter, std::uint32_t index, output_desc* out) = 0;
    // The display modes of an output in the system's order (32-bit colour);
    // failed when the system refuses the list.
    virtual status modes(std::uint32_t adapter, std::uint32_t output, std::vector<mode>* out) = 0;
    // True in a remote-desktop session (the system's mode list is not trusted).
    virtual bool remote_session() = 0;
    // The monitor showing most of a window (the nearest one), and the primary.
    virtual monitor monitor_of_window(window::handle w) = 0;
    virtual monitor primary_monitor() = 0;
    // The settings a monitor runs at; false when they cannot be read.
    virtual bool settings_of(monitor m, current_settings* out) = 0;
};

// The backend in use (never null). Installing null restores the null
// display. Returns the previous backend.
backend& current();
backend* set_backend(backend* b);
backend& null_backend();

// The system backend over the desktop's video layer (its video part must be
// up: the window layer's system backend brings it up). Null when this build
// has none.
backend* system_backend();

// The scripted backend for tests. Adapters and outputs are listed in order;
// an output's monitor token defaults to its position + 1 when left 0.
class scripted_backend final : public backend {
public:
    struct output_script {
        output_desc desc;
        std::vector<mode> modes;
        bool fail_modes = false;    // the mode query fails
        bool fail_open = false;     // opening the output fails
        current_settings settings;  // what settings_of reports for its monitor
        bool settings_readable = true;
    };
    struct adapter_script {
        adapter_desc desc;
        std::vector<output_script> outputs;
    };

    std::vector<adapter_script> adapters;
    bool remote = false;
    monitor window_monitor = k_no_monitor;  // monitor_of_window's answer
    monitor primary = k_no_monitor;         // primary_monitor's answer
    std::uint32_t mode_queries = 0;         // calls of modes(), for tests

    const char* name() const override { return "scripted"; }
    status adapter(std::uint32_t index, adapter_desc* out) override;
    status output(std::uint32_t adapter, std::uint32_t index, output_desc* out) override;
    status modes(std::uint32_t adapter, std::uint32_t output, std::vector<mode>* out) override;
    bool remote_session() override { return remote; }
    monitor monitor_of_window(window::handle w) override;
    monitor primary_monitor() override { return primary; }
    bool settings_of(monitor m, current_settings* out) override;

    // Adds an attached output at `desktop` with the given modes and returns it.
    output_script& add_output(std::uint32_t adapter, const char* device_name, const rect& desktop,
                              std::vector<mode> output_modes);

private:
    const output_script* find_monitor(monitor m) const;
};

// Copies a narrow name into a name field of `units` units (truncated,
// terminated, the rest cleared).
void set_name(char16_t* field, std::size_t units, const char* text);
template <std::size_t N>
void set_name(char16_t (&field)[N], const char* text) {
    set_name(field, N, text);
}

}  // namespace platform::display
