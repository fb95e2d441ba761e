// The movie system, the movie driver and the movie player: the thin layer
// over our movie decoder (platform/movie).
//
// - `snd::movie_system`: one for the run, reached through `g_movie_system`
//   (null before `init` and after `shutdown`); owns the driver.
// - The driver services every live movie player once per frame (`update`):
//   hand-over of a stopped decoding thread, the manual clock, play end.
// - `snd::movie_player_impl_sofdec2`: one decoding movie. Only the movie
//   texture (movie_texture.h) makes and owns players. Its sound plays on a
//   stream player borrowed from the sound driver's stream pools (none when
//   no sound engine runs: the movie then plays silent on a monotonic clock).
//
// States (`get_state`): 0 stopped, 1 preparing, 2 ready or playing, 3 played
// to the end, 4 error, from the decoder's statuses 0, 1-3, 4-5, 6, 7.
//
// Files: paths are read through the engine's data files (names matched
// whatever their case); a file that does not open ends in state 4.
//
// Stop: `stop(0)` returns at once; any other value waits until the decoding
// thread has ended, at most 5 seconds (a longer wait is logged, and the
// thread is collected later).
//
// Threads: the main thread only; each player decodes on a thread of its own.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/types.h"

namespace platform::movie {
class player;
}

namespace snd {

class movie_player {
public:
    virtual ~movie_player() = default;
    virtual void open(const char* path, vmk::s32 start_frame) = 0;
    virtual bool is_prepared() = 0;
    // out[0] width, out[1] height (0 before the header is read); 1.
    virtual vmk::s32 get_size(vmk::s32 out[2]) = 0;
    virtual vmk::s32 get_frame_count() = 0;
    virtual void update() = 0;
    virtual void set_start_frame(vmk::s32 frame) = 0;
    virtual void start() = 0;
    virtual void set_loop(vmk::s32 on) = 0;
    virtual void stop(vmk::s32 wait) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Copies the due frame into the Y, U and V textures (texture ids): its
    // number, or -1 when none is due.
    virtual vmk::s32 copy_frame(vmk::s32 y, vmk::s32 u, vmk::s32 v) = 0;
    virtual vmk::s32 is_busy() = 0;
    virtual vmk::s32 get_state() = 0;
    virtual void set_volume(float volume) = 0;
    virtual vmk::s32 get_frame_number() = 0;
    virtual float get_time() = 0;
    virtual void set_manual_timer() {}
};

class movie_player_impl_sofdec2 final : public movie_player {
public:
    movie_player_impl_sofdec2();
    ~movie_player_impl_sofdec2() override;

    void open(const char* path, vmk::s32 start_frame) override;
    bool is_prepared() override { return get_state() > 1; }
    vmk::s32 get_size(vmk::s32 out[2]) override;
    vmk::s32 get_frame_count() override;
    void update() override {}
    void set_start_frame(vmk::s32 frame) override;
    void start() override;
    void set_loop(vmk::s32 on) override;
    void stop(vmk::s32 wait) override;
    void pause() override;
    void resume() override;
    vmk::s32 copy_frame(vmk::s32 y, vmk::s32 u, vmk::s32 v) override;
    vmk::s32 is_busy() override { return 0; }
    vmk::s32 get_state() override;
    void set_volume(float volume) override;
    vmk::s32 get_frame_number() override { return last_frame_; }
    float get_time() override { return float(last_frame_) / 60.0f; }
    void set_manual_timer() override;

    // The decoder's status (0-7).
    vmk::s32 status() const;
    // The driver's per-frame service.
    void service();

private:
    std::unique_ptr<platform::movie::player> player_;
    void* sound_ = nullptr;  // the borrowed stream player
    int sound_pool_ = -1;
    vmk::s32 start_frame_ = 0;
    vmk::s32 last_frame_ = -1;
};

class movie_driver {
public:
    virtual ~movie_driver() = default;
    virtual void init() = 0;
    virtual void finalize() = 0;
    virtual void update() = 0;
    virtual void set_heap(vmk::s32 /*heap*/) {}
};

class movie_driver_impl_sofdec2_pc final : public movie_driver {
public:
    void init() override { ready_ = true; }
    void finalize() override { ready_ = false; }
    // Services every live player.
    void update() override;
    void set_heap(vmk::s32 heap) override { heap_ = heap; }
    vmk::s32 heap() const { return heap_; }

private:
    bool ready_ = false;
    vmk::s32 heap_ = 6;
};

class movie_system {
public:
    ~movie_system() { delete driver; }
    void init();
    void update();
    void shutdown();
    movie_driver* driver = nullptr;
};

extern movie_system* g_movie_system;

// Players alive now, in the order they were made (the driver walks them).
const std::vector<movie_player_impl_sofdec2*>& live_movie_players();

}  // namespace snd
