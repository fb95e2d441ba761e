#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/debug_output/debug_output.h"
#include "platform/sound_engine/engine_internal.h"

namespace platform::sound_engine {

voice_params::voice_params() { pan.fill(std::numeric_limits<float>::quiet_NaN()); }

namespace {

class manual_backend final : public backend {
public:
    const char* name() const override { return "manual"; }
    bool manual() const override { return true; }
};

bool headless() {
    const char* v = std::getenv("VORNAK5_HEADLESS");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace

void engine::impl::report(const char* fmt, ...) {
    if (on_error == nullptr) {
        return;
    }
    char line[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    on_error(line, error_user);
}

const char* select_program_backend(bool headless) {
    static std::atomic<bool> logged{false};
    const char* name = !headless && sdl_audio_starts() ? "sdl" : "manual";
    if (!logged.exchange(true)) {
        char line[64];
        std::snprintf(line, sizeof line, "sound: %s\n", name);
        platform::debug_output::write(line);
    }
    return name;
}

engine::engine() : impl_(std::make_unique<impl>()) {}

engine::~engine() { finalize(); }

bool engine::initialize(const engine_config& config, error_callback on_error, void* user) {
    finalize();
    impl& e = *impl_;
    if (config.sample_rate < 8000 || config.sample_rate > 192000 || config.output_channels != 6 ||
        config.num_buses < 1 || config.num_buses > k_max_buses || config.max_virtual_voices < 1 ||
        config.max_categories < 0 || config.max_categories > 256 ||
        !(config.server_frequency > 0) || config.device_frames < 64 ||
        config.device_frames > 8192) {
        if (on_error != nullptr) {
            on_error("sound: configuration out of range", user);
        }
        return false;
    }
    e.config = config;
    e.on_error = on_error;
    e.error_user = user;
    e.players.assign(std::size_t(config.max_virtual_voices), {});
    e.voices.reserve(k_max_voices);
    e.category_volume.clear();
    for (auto& b : e.bus_buffers) {
        b.assign(std::size_t{k_max_block} * k_out_channels, 0.0f);
    }
    for (auto& r : e.reverbs) {
        r = std::make_unique<reverb>(float(config.sample_rate));
    }
    e.bus_snapshot = {};
    e.voice_out.assign(std::size_t{k_max_block} * k_out_channels, 0.0f);
    e.filter_lanes.assign(std::size_t{k_max_block} * band_pass::k_max_lanes, 0.0f);
    e.start_decoder();
    e.ready = true;

    backend_kind kind = config.backend;
    if (kind == backend_kind::automatic) {
        kind = headless() ? backend_kind::manual : backend_kind::sdl;
    }
    e.manual.store(kind != backend_kind::sdl, std::memory_order_relaxed);
    if (kind == backend_kind::sdl) {
        e.output = open_sdl_backend(e);
    }
    if (e.output == nullptr) {
        e.manual.store(true, std::memory_order_relaxed);
        e.output = std::make_unique<manual_backend>();
    }
    e.backend_name = e.output->name();
    char line[64];
    std::snprintf(line, sizeof line, "sound: %s\n", e.backend_name);
    platform::debug_output::write(line);
    return true;
}

void engine::finalize() {
    impl& e = *impl_;
    if (!e.ready) {
        return;
    }
    e.output.reset();  // the SDL callback has stopped when this returns
    e.stop_decoder();
    std::lock_guard<std::recursive_mutex> hold(e.mutex);
    for (std::size_t i = 0; i < e.voices.size(); ++i) {
        e.release_voice(int(i));
    }
    e.voices.clear();
    e.pools.clear();
    for (auto& p : e.players) {
        p.voice = -1;
        p.status = playback_status::stopped;
    }
    e.registered = false;
    e.attached_setting = -1;
    e.project = {};
    e.ready = false;
    e.backend_name = "none";
}

bool engine::initialized() const { return impl_->ready; }
const engine_config& engine::config() const { return impl_->config; }
const char* engine::backend_name() const { return impl_->backend_name; }

void engine::lock() { impl_->mutex.lock(); }
void engine::unlock() { impl_->mutex.unlock(); }

void engine::execute_server() {
    impl& e = *impl_;
    if (!e.ready || !e.output->manual()) {
        return;
    }
    const u32 frames = u32(std::lround(e.config.sample_rate / e.config.server_frequency));
    e.server_scratch.resize(std::size_t{frames} * k_out_channels);
    e.render(e.server_scratch.data(), frames);
}

void engine::render(float* out, u32 frames) {
    if (!impl_->ready) {
        std::fill(out, out + std::size_t{frames} * k_out_channels, 0.0f);
        return;
    }
    impl_->render(out, frames);
}

int engine::create_voice_pool(const voice_pool_config& c) {
    impl& e = *impl_;
    std::lock_guard<std::recursive_mutex> hold(e.mutex);
    if (!e.ready || c.voices < 1 || c.voices > 256 || c.channels < 1 ||
        c.channels > k_max_source_channels || c.max_rate < 1 || c.max_rate > 192000 ||
        e.voices.size() + std::size_t(c.voices) > k_max_voices) {
        e.report("sound: voice pool refused: parameters out of range");
        return -1;
    }
    pool_record p;
    p.config = c;
    const int id = int(e.pools.size());
    for (int i = 0; i < c.voices; ++i) {
        p.voices.push_back(int(e.voices.size()));
        e.voices.emplace_back();
        e.voices.back().pool = id;
    }
    e.pools.push_back(std::move(p));
    return id;
}

int engine::free_voices(int pool) const {
    impl& e = *impl_;
    std::lock_guard<std::recursive_mutex> hold(e.mutex);
    if (pool < 0 || pool >= int(e.pools.size())) {
        return 0;
    }
    int n = 0;
    for (const int v : e.pools[pool].voices) {
        n += e.voices[v].owner < 0 ? 1 : 0;
    }
    return n;
}

int engine::voice_count(int pool) const {
    impl& e = *impl_;
    std::lock_guard<std::recursive_mutex> hold(e.mutex);
    return pool < 0 || pool >= int(e.pools.size()) ? 0 : int(e.pools[pool].voices.size());
}

int engine::impl::acquire_voice(int pool, int priority) {
    if (pool < 0 || pool >= int(pools.size())) {
        return -1;
    }
    int lowest = -1;
    for (const int v : pools[pool].voices) {
        if (voices[v].owner < 0) {
            return v;
        }
        if (voices[v].priority < priority &&
            (lowest < 0 || voices[v].priority < voices[lowest].priority)) {
            lowest = v;
        }
    }
    if (lowest >= 0) {
        // A voice of lower priority gives way; its playback stops.
        player::slot& loser = players[voices[lowest].owner];
        loser.status = playback_status::stopped;
        loser.voice = -1;
        release_voice(lowest);
    }
    return lowest;
}

void engine::impl::release_voice(int index, bool wait) {
    voice& v = voices[index];
    if (v.source != nullptr) {
        if (wait) {
            // The decoder holds `io` for one open or fill at most.
            std::lock_guard<std::mutex> hold(v.source->io);
            v.source->cancelled.store(true, std::memory_order_relaxed);
        } else {
            v.source->cancelled.store(true, std::memory_order_relaxed);
        }
    }
    v.owner = -1;
    ++v.generation;
    v.sheet.reset();
    v.source.reset();
    v.cue = -1;
    v.priority = std::numeric_limits<int>::min();
}

// ---- project settings ----

bool engine::register_project(const void* data, std::size_t size, const char* source) {
    impl& e = *impl_;
    project_settings s;
    if (!read_project_settings(data, size, source, &s)) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> hold(e.mutex);
    if (int(s.categories.size()) > e.config.max_categories) {
        e.report("sound: project settings refused: %zu categories, at most %d", s.categories.size(),
                 e.config.max_categories);
        return false;
    }
    e.project = std::move(s);
    e.registered = true;
    e.attached_setting = -1;
    e.category_volume.clear();
    for (const auto& c : e.project.categories) {
        e.category_volume.push_back(c.volume);
    }
    return true;
}

void engine::unregister_project() {
    impl& e = *impl_;
    std::lock_guard<std::recursive_mutex> hold(e.mutex);
    e.registered = false;
    e.attached_setting = -1;
    e.project = {};
    e.category_volume.clear();
}

bool engine::project_registered() const {
    std::lock_guard<std::recursive_mutex> hold(impl_->mutex);
    return impl_->registered;
}

bool engine::attach_bus_setting(const char* name) {
    impl& e = *impl_;
    std::lock_guard<std::recursive_mutex> hold(e.mutex);
    if (!e.registered || name == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < e.project.bus_settings.size(); ++i) {
        if (e.project.bus_settings[i].name == name) {
            e.attached_setting = int(i);
            return true;
        }
    }
    e.report("sound: no bus setting \"%s\"", name);
    return false;
}

void engine::detach_bus_setting() {
    std::lock_guard<std::recursive_mutex> hold(impl_->mutex);
    impl_->attached_setting = -1;
}

bool engine::bus_setting_attached() const {
    std::lock_guard<std::recursive_mutex> hold(impl_->mutex);
    return impl_->attached_setting >= 0;
}

u16 engine::aisac_control_id(const char* name) const {
    impl& e = *impl_;
    std::lock_guard<std::recursive_mutex> hold(e.mutex);
    if (e.registered && name != nullptr) {
        for (const auto& a : e.project.aisac_names) {
            if (a.name == name) {
                return a.id;
            }
        }
    }
    return k_no_id;
}

int engine::category_index(const char* name) const {
    impl& e = *impl_;
    std::lock_guard<std::recursive_mutex> hold(e.mutex);
    for (std::size_t i = 0; name != nullptr && i < e.project.categories.size(); ++i) {
        if (e.project.categories[i].name == name) {
            return int(i);
        }
    }
    return -1;
}

void engine::set_category_volume(int index, float volume) {
    impl& e = *impl_;
    std::lock_guard<std::recursive_mutex> hold(e.mutex);
    if (index >= 0 && index < int(e.category_volume.size()) && std::isfinite(volume)) {
        e.category_volume[index] = std::clamp(volume, 0.0f, 16.0f);
    }
}

}  // namespace platform::sound_engine
