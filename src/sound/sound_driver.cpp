#include "src/sound/sound_driver.h"

#include <algorithm>
#include <atomic>

#include "src/memory/alloc.h"
#include "src/sound/sound_system.h"

namespace snd {
namespace {

std::atomic<se::engine*> g_kit{nullptr};

// Engine errors and warnings are the engine's to log; the game hears nothing.
void ignore_kit_error(const char*, void*) {}

bool player_settled(se::playback_status s) {
    return s == se::playback_status::stopped || s == se::playback_status::play_end ||
           s == se::playback_status::error;
}

}  // namespace

se::engine* kit() { return g_kit.load(std::memory_order_acquire); }

// ---- player pools ----

player_pool::~player_pool() { empty(); }

void player_pool::fill(se::engine& engine, const se::player_config& config, int count) {
    empty();
    std::lock_guard<std::mutex> hold(lock_);
    engine_ = &engine;
    nodes_.reserve(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<se::player>(engine, config);
        if (!p->valid()) {
            break;
        }
        nodes_.push_back({std::move(p), nullptr});
    }
    // Reserved to the full count so that lending and returning never allocate.
    free_.reserve(nodes_.size());
    used_.reserve(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        free_.push_back(int(i));
    }
}

void player_pool::empty() {
    std::lock_guard<std::mutex> hold(lock_);
    for (node& n : nodes_) {
        n.player->stop();
        while (!player_settled(n.player->status())) {
            engine_->execute_server();
            std::this_thread::yield();
        }
        n.player.reset();
    }
    nodes_.clear();
    free_.clear();
    used_.clear();
    engine_ = nullptr;
}

se::player* player_pool::take(const void* owner) {
    std::lock_guard<std::mutex> hold(lock_);
    if (free_.empty()) {
        return nullptr;
    }
    const int i = free_.front();
    free_.erase(free_.begin());
    used_.push_back(i);
    nodes_[std::size_t(i)].owner = owner;
    return nodes_[std::size_t(i)].player.get();
}

void player_pool::give_back(se::player* player) {
    if (player == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = used_.begin(); it != used_.end(); ++it) {
        node& n = nodes_[std::size_t(*it)];
        if (n.player.get() == player) {
            player->stop_immediate();
            player->reset_parameters();
            player->set_priority(k_lowest_priority);
            n.owner = nullptr;
            const int i = *it;
            used_.erase(it);
            free_.push_back(i);
            return;
        }
    }
}

bool player_pool::has_free() const {
    std::lock_guard<std::mutex> hold(lock_);
    return !free_.empty();
}

int player_pool::size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return int(nodes_.size());
}

int player_pool::free_count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return int(free_.size());
}

const void* player_pool::owner_of(const se::player* player) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const node& n : nodes_) {
        if (n.player.get() == player) {
            return n.owner;
        }
    }
    return nullptr;
}

player_pool& cue_player_pool() {
    static player_pool pool;
    return pool;
}

player_pool* stream_player_pool(int kind) {
    static player_pool pools[k_stream_kinds];
    return kind >= 0 && kind < k_stream_kinds ? &pools[kind] : nullptr;
}

// ---- the common driver ----

sound_driver_impl_adx2::sound_driver_impl_adx2() : owner_thread_(std::this_thread::get_id()) {
    // Ordinary cue-sheet banks live in their own area of the sound heap.
    bank_area_ = vmk::succeeded(
        mem_create_area(k_heap_sound, k_bank_area, k_bank_area_bytes, k_bank_area_alignment, 0));
}

sound_driver_impl_adx2::~sound_driver_impl_adx2() {
    if (bank_area_) {
        mem_destroy_area(k_heap_sound, k_bank_area);
    }
}

bool sound_driver_impl_adx2::initialize(const fs_config&) { return true; }

void sound_driver_impl_adx2::setup() {
    se::engine* e = kit();
    if (e == nullptr) {
        return;
    }
    // Voice pools: cue voices for cue playback; stream voices for ADX (kind
    // 0), six-channel HCA (kind 1) and stereo HCA (kind 2).
    voice_pools_[0] = e->create_voice_pool({se::voice_kind::cue, k_cue_players, 2, 56000});
    for (int k = 0; k < k_stream_kinds; ++k) {
        voice_pools_[1 + k] = e->create_voice_pool(
            {se::voice_kind::stream, k_stream_players[k], k_stream_channels[k], 48000});
    }
    // Cue players play cues only (no path); stream players take files.
    cue_player_pool().fill(*e, se::player_config{-1, 0}, k_cue_players);
    for (int k = 0; k < k_stream_kinds; ++k) {
        stream_player_pool(k)->fill(*e, se::player_config{voice_pools_[1 + k], k_stream_max_path},
                                    k_stream_players[k]);
    }
}

void sound_driver_impl_adx2::teardown() {
    for (int k = k_stream_kinds - 1; k >= 0; --k) {
        stream_player_pool(k)->empty();
    }
    cue_player_pool().empty();
    // The engine keeps its voice pools until it is finalised.
    std::fill(std::begin(voice_pools_), std::end(voice_pools_), -1);
}

void sound_driver_impl_adx2::lock() {
    if (se::engine* e = kit(); e != nullptr) {
        e->lock();
    }
}

void sound_driver_impl_adx2::unlock() {
    if (se::engine* e = kit(); e != nullptr) {
        e->unlock();
    }
}

void sound_driver_impl_adx2::server_and_yield() {
    // Threads that wait for a file only give up their time slice: the server
    // belongs to the thread that runs the frame.
    if (std::this_thread::get_id() == owner_thread_) {
        execute_server();
    }
    std::this_thread::yield();
}

void sound_driver_impl_adx2::execute_server() {
    if (se::engine* e = kit(); e != nullptr && e->initialized()) {
        e->execute_server();
    }
}

// ---- the PC driver ----

sound_driver_impl_adx2_pc::sound_driver_impl_adx2_pc(se::backend_kind backend)
    : backend_(backend) {}

sound_driver_impl_adx2_pc::~sound_driver_impl_adx2_pc() { finalize(); }

se::engine_config sound_driver_impl_adx2_pc::engine_settings(se::backend_kind backend) {
    se::engine_config c;
    c.sample_rate = 48000;
    c.output_channels = 6;
    c.server_frequency = 60.0f;
    c.max_virtual_voices = 64;
    c.num_buses = 8;
    c.max_categories = 16;
    c.max_pitch_cents = 2400.0f;
    // Panning needs surround left < front left < front right < surround right.
    c.speakers = {-45.0f, 45.0f, -135.0f, 135.0f};
    c.backend = backend;
    return c;
}

bool sound_driver_impl_adx2_pc::initialize(const fs_config& config) {
    if (!sound_driver_impl_adx2::initialize(config)) {
        return false;
    }
    if (engine_ != nullptr) {
        return true;
    }
    auto e = std::make_unique<se::engine>();
    if (!e->initialize(engine_settings(backend_), &ignore_kit_error, nullptr)) {
        return false;
    }
    engine_ = std::move(e);
    g_kit.store(engine_.get(), std::memory_order_release);
    return true;
}

void sound_driver_impl_adx2_pc::finalize() {
    if (engine_ == nullptr) {
        return;
    }
    // Players borrow the engine: they go before it.
    teardown();
    g_kit.store(nullptr, std::memory_order_release);
    engine_->finalize();
    engine_.reset();
}

audio_port_manager_impl* sound_driver_impl_adx2_pc::create_audio_port_manager_impl() {
    return new audio_port_manager_impl_adx2(make_acf_file_source());
}

}  // namespace snd
