#include "src/sound/movie_player.h"

#include <algorithm>

#include "engine/gs/gs_texture.h"
#include "platform/movie/movie.h"
#include "src/sound/cpk_mount.h"
#include "src/sound/sound_driver.h"

namespace snd {

movie_system* g_movie_system = nullptr;

namespace {

namespace mv = platform::movie;

std::vector<movie_player_impl_sofdec2*>& players() {
    static std::vector<movie_player_impl_sofdec2*> list;
    return list;
}

// The longest stop-and-wait.
constexpr int k_stop_wait_ms = 5000;
// Stream pools a movie's sound may borrow from, the widest first.
constexpr int k_sound_pools[] = {1, 0, 2};

}  // namespace

const std::vector<movie_player_impl_sofdec2*>& live_movie_players() { return players(); }

movie_player_impl_sofdec2::movie_player_impl_sofdec2() : player_(std::make_unique<mv::player>()) {
    players().push_back(this);
}

movie_player_impl_sofdec2::~movie_player_impl_sofdec2() {
    player_->stop_and_wait(k_stop_wait_ms);
    player_.reset();  // joins the decoding thread
    if (sound_ != nullptr) {
        stream_player_pool(sound_pool_)->give_back(static_cast<se::player*>(sound_));
    }
    std::erase(players(), this);
}

void movie_player_impl_sofdec2::open(const char* path, vmk::s32 start_frame) {
    if (sound_ == nullptr && kit() != nullptr) {
        for (int pool : k_sound_pools) {
            if (player_pool* p = stream_player_pool(pool); p != nullptr) {
                if (se::player* s = p->take(this); s != nullptr) {
                    sound_ = s;
                    sound_pool_ = pool;
                    break;
                }
            }
        }
    }
    player_->set_audio(static_cast<se::player*>(sound_));
    const char* name = path != nullptr ? path : "";
    player_->open(data_file_system().open(name), name, std::max(start_frame, 0));
    start_frame_ = start_frame;
    last_frame_ = -1;
}

vmk::s32 movie_player_impl_sofdec2::get_size(vmk::s32 out[2]) {
    mv::movie_info info;
    const bool known = player_->info(&info);
    out[0] = known ? info.width : 0;
    out[1] = known ? info.height : 0;
    return 1;
}

vmk::s32 movie_player_impl_sofdec2::get_frame_count() {
    mv::movie_info info;
    return player_->info(&info) ? info.frames : 0;
}

void movie_player_impl_sofdec2::set_start_frame(vmk::s32 frame) {
    start_frame_ = frame;
    player_->set_start_frame(frame);
}

void movie_player_impl_sofdec2::start() { player_->start(); }

void movie_player_impl_sofdec2::set_loop(vmk::s32 on) { player_->set_loop(on != 0); }

void movie_player_impl_sofdec2::stop(vmk::s32 wait) {
    if (wait == 0) {
        player_->stop();
    } else {
        player_->stop_and_wait(k_stop_wait_ms);
    }
}

void movie_player_impl_sofdec2::pause() { player_->pause(true); }

void movie_player_impl_sofdec2::resume() { player_->pause(false); }

vmk::s32 movie_player_impl_sofdec2::status() const { return vmk::s32(player_->get_status()); }

vmk::s32 movie_player_impl_sofdec2::get_state() {
    switch (status()) {
        case 0:
            return 0;
        case 1:
        case 2:
        case 3:
            return 1;
        case 4:
        case 5:
            return 2;
        case 6:
            return 3;
        default:
            return 4;
    }
}

vmk::s32 movie_player_impl_sofdec2::copy_frame(vmk::s32 y, vmk::s32 u, vmk::s32 v) {
    bool due = false;
    const int number = player_->current_frame(&due);
    if (number < 0) {
        return -1;
    }
    last_frame_ = number;
    if (!due) {
        return -1;
    }
    const vmk::s32 ids[3] = {y, u, v};
    vmk::gs_update_desc desc[3];
    mv::dest_plane dst[3];
    for (int i = 0; i < 3; ++i) {
        void* at = vmk::gs_texture_update_begin(&desc[i], ids[i], 0);
        if (at == nullptr || desc[i].width == 0 || desc[i].height == 0) {
            // No staging block: the frame is copied where there is one.
            continue;
        }
        dst[i] = {static_cast<mv::u8*>(at), desc[i].pitch, desc[i].width, desc[i].height,
                  vmk::u64(desc[i].pitch) * desc[i].height};
    }
    const int copied = player_->copy_due_frame(dst);
    for (int i = 0; i < 3; ++i) {
        vmk::gs_texture_update_end(ids[i], 0);
    }
    return copied;
}

void movie_player_impl_sofdec2::set_volume(float volume) { player_->set_volume(volume); }

void movie_player_impl_sofdec2::set_manual_timer() { player_->set_manual_timer(1.0 / 30.0); }

void movie_player_impl_sofdec2::service() { player_->service(); }

void movie_driver_impl_sofdec2_pc::update() {
    if (!ready_) {
        return;
    }
    // A copy: a service never makes or destroys a player, but stay safe.
    const std::vector<movie_player_impl_sofdec2*> list = players();
    for (movie_player_impl_sofdec2* p : list) {
        p->service();
    }
}

void movie_system::init() {
    delete driver;
    driver = new movie_driver_impl_sofdec2_pc();
    driver->init();
}

void movie_system::update() {
    if (driver != nullptr) {
        driver->update();
    }
}

void movie_system::shutdown() {
    if (driver != nullptr) {
        driver->finalize();
        delete driver;
        driver = nullptr;
    }
}

}  // namespace snd
