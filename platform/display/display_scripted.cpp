// The backend switch, the null display and the scripted backend of the display
// layer.
#include <atomic>
#include <iterator>

#include "platform/display/display.h"
#include "platform/window/lasting.h"

namespace platform::display {
namespace {

// The null display: one adapter driving one 1920 x 1080 monitor ("NULL1") at
// 60 Hz. Its answers are constants and it holds no blocks of memory, so it
// can be asked at any time up to the end of the process.
class null_display final : public backend {
public:
    const char* name() const override { return "null"; }

    status adapter(std::uint32_t index, adapter_desc* out) override {
        if (index != 0) {
            return status::not_found;
        }
        if (out != nullptr) {
            *out = adapter_desc{};
        }
        return status::ok;
    }

    status output(std::uint32_t adapter, std::uint32_t index, output_desc* out) override {
        if (adapter != 0 || index != 0) {
            return status::not_found;
        }
        if (out != nullptr) {
            *out = output_desc{};
            set_name(out->device_name, "NULL1");
            out->desktop = k_desktop;
            out->attached = true;
            out->rotation = k_rotation_identity;
            out->monitor_token = k_monitor;
        }
        return status::ok;
    }

    status modes(std::uint32_t adapter, std::uint32_t index, std::vector<mode>* out) override {
        if (adapter != 0 || index != 0) {
            return status::not_found;
        }
        if (out != nullptr) {
            out->assign(std::begin(k_modes), std::end(k_modes));
        }
        return status::ok;
    }

    bool remote_session() override { return false; }

    monitor monitor_of_window(window::handle w) override {
        return w == window::k_no_window ? k_no_monitor : k_monitor;
    }

    monitor primary_monitor() override { return k_monitor; }

    bool settings_of(monitor m, current_settings* out) override {
        if (m != k_monitor) {
            return false;
        }
        if (out != nullptr) {
            *out = current_settings{1920, 1080, 60, false};
        }
        return true;
    }

private:
    static constexpr monitor k_monitor = 1;
    static constexpr rect k_desktop{0, 0, 1920, 1080};
    static constexpr mode k_modes[] = {
        {800, 600, 60000, 1000}, {1280, 720, 60000, 1000}, {1920, 1080, 60000, 1000}};
};

// Never destroyed (it has nothing to free): still there for whatever asks
// during the process's exit.
backend& default_backend() {
    static lasting<null_display> instance;
    return instance.get();
}

std::atomic<backend*> g_backend{nullptr};

}  // namespace

backend& current() {
    backend* b = g_backend.load(std::memory_order_acquire);
    return b != nullptr ? *b : default_backend();
}

backend* set_backend(backend* b) {
    backend* previous = g_backend.exchange(b, std::memory_order_acq_rel);
    return previous != nullptr ? previous : &default_backend();
}

void set_name(char16_t* field, std::size_t units, const char* text) {
    std::size_t i = 0;
    if (text != nullptr) {
        for (; i + 1 < units && text[i] != '\0'; ++i) {
            field[i] = static_cast<unsigned char>(text[i]);
        }
    }
    for (; i < units; ++i) {
        field[i] = u'\0';
    }
}

backend& null_backend() { return default_backend(); }

status scripted_backend::adapter(std::uint32_t index, adapter_desc* out) {
    if (index >= adapters.size()) {
        return status::not_found;
    }
    if (out != nullptr) {
        *out = adapters[index].desc;
    }
    return status::ok;
}

status scripted_backend::output(std::uint32_t adapter, std::uint32_t index, output_desc* out) {
    if (adapter >= adapters.size() || index >= adapters[adapter].outputs.size()) {
        return status::not_found;
    }
    const output_script& o = adapters[adapter].outputs[index];
    if (o.fail_open) {
        return status::failed;
    }
    if (out != nullptr) {
        *out = o.desc;
        if (out->monitor_token == k_no_monitor) {
            out->monitor_token = index + 1;
        }
    }
    return status::ok;
}

status scripted_backend::modes(std::uint32_t adapter, std::uint32_t index, std::vector<mode>* out) {
    ++mode_queries;
    if (adapter >= adapters.size() || index >= adapters[adapter].outputs.size()) {
        return status::not_found;
    }
    const output_script& o = adapters[adapter].outputs[index];
    if (o.fail_modes || o.fail_open) {
        return status::failed;
    }
    if (out != nullptr) {
        *out = o.modes;
    }
    return status::ok;
}

monitor scripted_backend::monitor_of_window(window::handle w) {
    return w == window::k_no_window ? k_no_monitor : window_monitor;
}

const scripted_backend::output_script* scripted_backend::find_monitor(monitor m) const {
    if (m == k_no_monitor) {
        return nullptr;
    }
    for (const adapter_script& a : adapters) {
        for (std::size_t i = 0; i < a.outputs.size(); ++i) {
            const monitor token = a.outputs[i].desc.monitor_token != k_no_monitor
                                      ? a.outputs[i].desc.monitor_token
                                      : i + 1;
            if (token == m) {
                return &a.outputs[i];
            }
        }
    }
    return nullptr;
}

bool scripted_backend::settings_of(monitor m, current_settings* out) {
    const output_script* o = find_monitor(m);
    if (o == nullptr || !o->settings_readable) {
        return false;
    }
    if (out != nullptr) {
        *out = o->settings;
    }
    return true;
}

scripted_backend::output_script& scripted_backend::add_output(std::uint32_t adapter,
                                                              const char* device_name,
                                                              const rect& desktop,
                                                              std::vector<mode> output_modes) {
    while (adapters.size() <= adapter) {
        adapters.emplace_back();
    }
    output_script o;
    set_name(o.desc.device_name, device_name);
    o.desc.desktop = desktop;
    o.desc.attached = true;
    o.desc.rotation = k_rotation_identity;
    o.modes = std::move(output_modes);
    adapters[adapter].outputs.push_back(std::move(o));
    return adapters[adapter].outputs.back();
}

}  // namespace platform::display
