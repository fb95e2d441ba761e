#include "src/sound/sound_system.h"

#include <cstring>

#include "src/file/file_base.h"
#include "src/memory/alloc.h"
#include "src/sound/cue_player.h"

namespace snd {

const char* const k_aisac_names[k_aisac_controls] = {
    "any",
    "distance",
    "volume",
    "qorm_p_voice",
    "qorm_cab_voice",
    "qorm_arm_volume",
    "metro_distance",
    "filter",
    "aisec_reserve08",
    "p_taxi_speed",
    "p_taxi_rpm_brake",
    "p_taxi_skid",
    "p_taxi_turbo",
    "e_car_distance",
    "p_taxi_speed_city",
    "amb_yukiyama",
    "snowmobile_engine",
    "snowmobile_curve",
    "p_taxi_hit",
    "snowmobile_enemy_engine",
    "snowmobile_enemy_curve",
    "fukubiki_round",
    "taxi_spark",
    "brennhart_laser_control",
};

sound_system* g_sound_system = nullptr;

namespace {

// The table is written on the main thread while no cue plays an AISAC yet;
// readers load each id and the valid flag with acquire.
std::atomic<vmk::u16> g_aisac_ids[k_aisac_controls];
std::atomic<bool> g_aisac_valid{false};
std::atomic<bool> g_acf_registered{false};
std::atomic<bool> g_suspended{false};

void fill_aisac_table(se::engine& e) {
    for (int i = 0; i < k_aisac_controls; ++i) {
        g_aisac_ids[i].store(e.aisac_control_id(k_aisac_names[i]), std::memory_order_relaxed);
    }
    g_aisac_valid.store(true, std::memory_order_release);
}

class acf_file_source final : public acf_source {
public:
    acf_file_source() : file_(k_acf_path, k_heap_sound, FILE_MODE_READ) {}
    bool finished() override { return file_.IsLoaded(); }
    const void* data() override { return file_.Succeeded() ? file_.data : nullptr; }
    std::size_t size() override { return file_.Succeeded() ? file_.size : 0; }

private:
    CFileBase file_;
};

class acf_memory_source final : public acf_source {
public:
    acf_memory_source(const void* data, std::size_t size)
        : bytes_(static_cast<const vmk::u8*>(data), static_cast<const vmk::u8*>(data) + size) {}
    bool finished() override { return true; }
    const void* data() override { return bytes_.data(); }
    std::size_t size() override { return bytes_.size(); }

private:
    std::vector<vmk::u8> bytes_;
};

}  // namespace

vmk::u16 aisac_control_id(int index) {
    // Indices come from game data and scripts: anything outside the table
    // has no control.
    if (index < 0 || index >= k_aisac_controls || !g_aisac_valid.load(std::memory_order_acquire)) {
        return k_no_aisac;
    }
    return g_aisac_ids[index].load(std::memory_order_relaxed);
}

bool aisac_table_valid() { return g_aisac_valid.load(std::memory_order_acquire); }

std::unique_ptr<acf_source> make_acf_file_source() { return std::make_unique<acf_file_source>(); }

std::unique_ptr<acf_source> make_acf_memory_source(const void* data, std::size_t size) {
    return std::make_unique<acf_memory_source>(data, size);
}

// ---- the project-settings holder ----

audio_port_manager_impl_adx2::audio_port_manager_impl_adx2(std::unique_ptr<acf_source> source)
    : source_(std::move(source)) {}

audio_port_manager_impl_adx2::~audio_port_manager_impl_adx2() {
    detach();
    g_aisac_valid.store(false, std::memory_order_release);
    acf_.clear();
    source_.reset();
}

void audio_port_manager_impl_adx2::detach() {
    se::engine* e = kit();
    if (dsp_bus_attached_) {
        if (e != nullptr) {
            e->detach_bus_setting();
        }
        dsp_bus_attached_ = false;
    }
    if (g_acf_registered.load(std::memory_order_acquire)) {
        if (e != nullptr) {
            e->unregister_project();
        }
        g_acf_registered.store(false, std::memory_order_release);
    }
}

void audio_port_manager_impl_adx2::update() {
    if (g_acf_registered.load(std::memory_order_acquire) ||
        g_suspended.load(std::memory_order_acquire) || acf_refused_ || source_ == nullptr) {
        return;
    }
    se::engine* e = kit();
    if (e == nullptr || !source_->finished()) {
        return;
    }
    const void* data = source_->data();
    const std::size_t size = source_->size();
    if (data == nullptr) {
        return;  // the read failed: looked at again next frame
    }
    // The engine checks the bytes and logs its refusal once; the same bytes
    // would be refused every frame, so they are not offered again.
    if (!e->register_project(data, size, k_acf_path)) {
        acf_refused_ = true;
        return;
    }
    acf_.assign(static_cast<const vmk::u8*>(data), static_cast<const vmk::u8*>(data) + size);
    g_acf_registered.store(true, std::memory_order_release);
    if (e->attach_bus_setting(k_dsp_bus_setting)) {
        dsp_bus_attached_ = true;
        dsp_bus_kept_ = true;
        fill_aisac_table(*e);
    }
}

bool audio_port_manager_impl_adx2::is_acf_registered() {
    return g_acf_registered.load(std::memory_order_acquire);
}

acb_holder* audio_port_manager_impl_adx2::create_acb_holder() {
    mem_heap_scope heap(k_heap_sound);
    return new acb_holder_impl_adx2();
}

void audio_port_manager_impl_adx2::suspend() {
    detach();
    g_suspended.store(true, std::memory_order_release);
}

void audio_port_manager_impl_adx2::resume() {
    g_suspended.store(false, std::memory_order_release);
    se::engine* e = kit();
    if (e == nullptr) {
        return;
    }
    if (!acf_.empty() && !g_acf_registered.load(std::memory_order_acquire) &&
        e->register_project(acf_.data(), acf_.size(), k_acf_path)) {
        g_acf_registered.store(true, std::memory_order_release);
    }
    if (dsp_bus_kept_ && !dsp_bus_attached_ && g_acf_registered.load(std::memory_order_acquire)) {
        dsp_bus_attached_ = e->attach_bus_setting(k_dsp_bus_setting);
    }
}

bool audio_port_manager_impl_adx2::suspended() const {
    return g_suspended.load(std::memory_order_acquire);
}

// ---- the sound system ----

sound_system::sound_system(se::backend_kind backend)
    : driver_(std::make_unique<sound_driver_impl_adx2_pc>(backend)) {}

sound_system::sound_system(std::unique_ptr<sound_driver> driver) : driver_(std::move(driver)) {}

sound_system::~sound_system() {
    if (lock_depth_ > 0) {
        driver_->unlock();
    }
    driver_.reset();
}

bool sound_system::init() {
    if (!driver_->initialize(fs_config{}) || !driver_->is_ready()) {
        return false;
    }
    initialized_ = 1;
    return true;
}

audio_port_manager_impl* sound_system::create_audio_port_manager_impl() {
    mem_heap_scope heap(k_heap_sound);
    return driver_->create_audio_port_manager_impl();
}

void sound_system::setup() {
    mem_heap_scope heap(k_heap_sound);
    driver_->setup();
}

void sound_system::teardown() { driver_->teardown(); }

void sound_system::execute_server() { driver_->execute_server(); }

void sound_system::server_and_yield() { driver_->server_and_yield(); }

void sound_system::shutdown() {
    driver_->stop_output();
    driver_->finalize();
    initialized_ = 0;
}

void sound_system::lock() {
    if (lock_depth_ == 0) {
        driver_->lock();
    }
    ++lock_depth_;
}

void sound_system::unlock() {
    if (lock_depth_ <= 0) {
        return;  // an unlock without its lock would release someone else's hold
    }
    if (--lock_depth_ == 0) {
        driver_->unlock();
    }
}

}  // namespace snd
