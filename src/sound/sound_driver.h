// The sound driver: brings the sound engine up and down and keeps its fixed
// resources, the voice pools and the pools of engine players that the SE and
// stream ports borrow from.
//
// - `sound_driver` is the interface the sound system forwards to; the common
//   implementation owns the voice pools, the PC one also the engine itself.
// - The engine the PC driver initialised is the process's sound engine
//   (`kit()`), null before `initialize` and after `finalize`.
// - Player pools: one of 36 cue players and three of stream players (kinds
//   0, 1, 2 with 2, 4 and 2 players). `setup` fills them and `teardown`
//   empties them; a pool stops filling at the first player the engine
//   refuses and then holds fewer. A pool lends each player to one owner at a
//   time; a player given back is stopped, reset and at the lowest priority.
//
// Threads: pools take their own lock, so ports may borrow and return players
// from any thread. `initialize`, `setup`, `teardown` and `finalize` run on the
// main thread. `server_and_yield` runs the engine's server only on the thread
// that made the driver; elsewhere it only yields.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/types.h"
#include "platform/sound_engine/sound_engine.h"

namespace snd {

namespace se = platform::sound_engine;

class audio_port_manager_impl;

// The engine file system's set-up: two binders (the "se" and "speech"
// archives), 111 loaders, 69 binds, 74 open files, paths of 256 bytes.
struct fs_config {
    int thread_model = 0;
    int num_binders = 2;
    int num_loaders = 111;
    int num_group_loaders = 0;
    int num_stdio_handles = 0;
    int num_installers = 0;
    int max_binds = 69;
    int max_files = 74;
    int max_path = 256;
    vmk::u32 version = 0x02770300;
};

// The process's sound engine, null while none is initialised.
se::engine* kit();

// Players per pool, and the pools' voice settings.
inline constexpr int k_cue_players = 36;
inline constexpr int k_stream_kinds = 3;
inline constexpr int k_stream_players[k_stream_kinds] = {2, 4, 2};
inline constexpr int k_stream_channels[k_stream_kinds] = {2, 6, 2};
inline constexpr int k_stream_max_path = 260;
inline constexpr int k_lowest_priority = -255;
inline constexpr int k_highest_priority = 255;

// A fixed set of engine players, each free or lent to one owner.
class player_pool {
public:
    player_pool() = default;
    player_pool(const player_pool&) = delete;
    player_pool& operator=(const player_pool&) = delete;
    ~player_pool();

    // Creates up to `count` players; stops at the first one the engine
    // refuses. Anything held before is emptied first.
    void fill(se::engine& engine, const se::player_config& config, int count);
    // Stops every player, waits (running the server) until each reports
    // stopped, play end or error, and destroys them.
    void empty();

    // The first free player, now lent to `owner`; null when none is free.
    se::player* take(const void* owner);
    // Takes back a lent player: stopped at once, parameters reset, lowest
    // priority, owner cleared. A player this pool did not lend is ignored.
    void give_back(se::player* player);

    bool has_free() const;
    int size() const;
    int free_count() const;
    // The owner of a lent player, null when free or unknown.
    const void* owner_of(const se::player* player) const;

private:
    struct node {
        std::unique_ptr<se::player> player;
        const void* owner = nullptr;
    };
    mutable std::mutex lock_;
    se::engine* engine_ = nullptr;
    std::vector<node> nodes_;
    std::vector<int> free_;  // node indices, first lent first
    std::vector<int> used_;
};

player_pool& cue_player_pool();
// Kinds 0 to 2; null for any other.
player_pool* stream_player_pool(int kind);

class sound_driver {
public:
    virtual ~sound_driver() = default;
    virtual bool initialize(const fs_config& config) = 0;
    virtual void finalize() = 0;
    virtual bool is_ready() = 0;
    virtual void stop_output() = 0;
    virtual void setup() = 0;
    virtual void teardown() = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual void server_and_yield() = 0;
    virtual void execute_server() = 0;
    virtual audio_port_manager_impl* create_audio_port_manager_impl() = 0;
};

// The common driver: the voice pools and the player pools over `kit()`.
class sound_driver_impl_adx2 : public sound_driver {
public:
    sound_driver_impl_adx2();
    ~sound_driver_impl_adx2() override;

    bool initialize(const fs_config& config) override;
    void finalize() override {}
    bool is_ready() override { return true; }
    void stop_output() override {}
    void setup() override;
    void teardown() override;
    void lock() override;
    void unlock() override;
    void server_and_yield() override;
    void execute_server() override;

    // Voice pool ids: the cue pool, then stream kinds 0-2; -1 when refused.
    int voice_pool(int index) const { return voice_pools_[index]; }

    // The sound heap's area for cue-sheet banks, made with the driver when
    // the heap can give it.
    static constexpr int k_bank_area = 2;
    static constexpr std::size_t k_bank_area_bytes = 5845238;
    static constexpr vmk::u32 k_bank_area_alignment = 128;
    bool has_bank_area() const { return bank_area_; }

private:
    bool bank_area_ = false;
    int voice_pools_[1 + k_stream_kinds] = {-1, -1, -1, -1};
    std::thread::id owner_thread_;
};

// The PC driver: initialises the engine for 5.1 at 48 kHz, 60 server steps a
// second, 64 players.
class sound_driver_impl_adx2_pc final : public sound_driver_impl_adx2 {
public:
    explicit sound_driver_impl_adx2_pc(se::backend_kind backend = se::backend_kind::automatic);
    ~sound_driver_impl_adx2_pc() override;

    bool initialize(const fs_config& config) override;
    void finalize() override;
    audio_port_manager_impl* create_audio_port_manager_impl() override;

    // The engine settings `initialize` uses.
    static se::engine_config engine_settings(se::backend_kind backend);

private:
    se::backend_kind backend_;
    std::unique_ptr<se::engine> engine_;
};

}  // namespace snd
