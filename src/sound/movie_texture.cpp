#include "src/sound/movie_texture.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "src/core/language.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_scene.h"

namespace snd {
namespace {

constexpr vmk::u32 k_movie_layer = 3;
constexpr vmk::u32 k_master_layer = 0;
constexpr vmk::s32 k_option_master = 18;
constexpr vmk::s32 k_option_movie = 19;

// The display width the size rule reads, taken as at least 800.
vmk::u32 display_width() {
    const vmk::cgs_system* s = vmk::gs_context();
    const vmk::u32 w = s != nullptr ? s->screen_width : 0;
    return w < 800 ? 800 : w;
}

// The name to open: a language variant of a few movies, else `path`.
void choose_name(const char* path, char (&out)[260], bool* advertise) {
    const char* base = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\' || *c == ':') {
            base = c + 1;
        }
    }
    const std::size_t folder = std::size_t(base - path);
    const char* dot = std::strchr(base, '.');
    const std::size_t stem = dot != nullptr ? std::size_t(dot - base) : std::strlen(base);
    auto is = [&](const char* name) {
        return stem == std::strlen(name) && std::strncmp(base, name, stem) == 0;
    };
    *advertise = is("advertise");
    const vmk::s32 language = core::get_language();
    const char* variant = nullptr;
    if (is("a1010")) {
        variant = language == 1   ? "a1010_ZH.usm"
                  : language == 2 ? "a1010_KO.usm"
                  : language == 0 ? "a1010_JA.usm"
                                  : nullptr;
    } else if (is("b2300") && language >= 0 && language <= 2) {
        variant = "b2300_JA.usm";
    }
    if (variant != nullptr && folder + std::strlen(variant) < sizeof(out)) {
        std::snprintf(out, sizeof(out), "%.*s%s", int(folder), path, variant);
    } else {
        std::snprintf(out, sizeof(out), "%s", path);
    }
}

}  // namespace

movie_texture::~movie_texture() {
    if (player_ != nullptr) {
        player_->stop(0);
    }
    for (vmk::s32& t : planes_) {
        if (t != -1) {
            vmk::gs_texture_release_id(t);
            t = -1;
        }
    }
    if ((flags_ & k_alpha) != 0 && output_ != -1) {
        vmk::gs_texture_release_id(output_);
    }
    player_.reset();
}

void movie_texture::open(const char* path, vmk::s32 width, vmk::s32 height, vmk::s32 caller_value,
                         vmk::s32 heap, vmk::s32 caller_flag, float volume, vmk::s32 plane_sets,
                         vmk::s32 alpha, vmk::s32 kit_loop, vmk::s32 caller_value2,
                         vmk::s32 caller_value3) {
    plane_sets_ = plane_sets;
    bool advertise = false;
    choose_name(path != nullptr ? path : "", name_, &advertise);
    flags_ |= alpha != 0 ? k_alpha : k_full_size;
    req_width_ = width;
    req_height_ = height;
    caller_value_ = caller_value;
    heap_ = heap;
    caller_flag_ = caller_flag;
    kit_loop_ = kit_loop;
    volume_ = volume;
    caller_value2_ = caller_value2;
    caller_value3_ = caller_value3;
    player_ = std::make_unique<movie_player_impl_sofdec2>();
    player_->open(name_, 0);
    if (g_movie_system != nullptr && g_movie_system->driver != nullptr) {
        g_movie_system->driver->set_heap(heap);
    }
    volume_scale_ = advertise ? 0.6f : 1.0f;
    state_ = opened;
}

void movie_texture::setup_textures(vmk::s32 width, vmk::s32 height) {
    if (width == 512) {
        flags_ &= ~k_full_size;
        if (height == 288 && display_width() < 1280) {
            flags_ |= k_full_size;
        }
    }
    if ((flags_ & k_full_size) != 0 && width != 1280) {
        width = 1280;
        height = 720;
    }
    tex_width_ = width;
    tex_height_ = height;
    player_->pause();
    player_->set_loop(kit_loop_);
    started_ = false;
    current_set_ = 0;
    last_set_ = plane_sets_ - 1;
    const vmk::u32 w = vmk::u32(width);
    const vmk::u32 h = vmk::u32(height);
    const vmk::u32 sizes[3][2] = {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}};
    for (int i = 0; i < 3; ++i) {
        planes_[i] = vmk::gs_create_texture(sizes[i][0], sizes[i][1], k_plane_format, 1, nullptr, 0,
                                            0, "movie plane");
        vmk::gs_set_texture_address(planes_[i], 0, 0, 0);
    }
    if ((flags_ & k_alpha) != 0) {
        output_ =
            vmk::gs_create_render_texture(w, h, nullptr, k_output_format, 1, 0, 0, "movie output");
    }
    fade_factor_ = 1.0f;
    state_ = preparing;
}

void movie_texture::begin_play() {
    if (!started_) {
        player_->start();
        started_ = true;
    }
    start_countdown_ = plane_sets_ + 1;
}

void movie_texture::play() {
    begin_play();
    if (state_ == ready || (state_ == stopped && (flags_ & k_loop) != 0)) {
        if ((flags_ & (k_system_pause | k_user_pause)) == 0) {
            player_->resume();
        }
        flags_ &= ~k_fading;
        state_ = playing;
        update_volume();
    }
}

bool movie_texture::is_ready() {
    return state_ == ready ||
           (state_ == stopped && (flags_ & k_loop) != 0 && player_->get_state() == 2);
}

bool movie_texture::try_play() {
    if (!is_ready()) {
        return false;
    }
    play();
    return true;
}

bool movie_texture::stop(vmk::s32 fade_frames) {
    if (state_ != playing) {
        return false;
    }
    fade_length_ = fade_frames;
    fade_remaining_ = fade_frames;
    fade_factor_ = 1.0f;
    if (fade_frames > 0) {
        flags_ |= k_fading;
    } else {
        player_->stop(0);
        state_ = stopped;
    }
    return true;
}

void movie_texture::set_pause(bool on) {
    if (on) {
        flags_ |= k_user_pause;
        player_->pause();
        return;
    }
    flags_ &= ~k_user_pause;
    if (state_ != preparing && state_ != ready && (flags_ & k_system_pause) == 0) {
        player_->resume();
    }
}

void movie_texture::set_system_pause(bool on) {
    if (on) {
        if ((flags_ & k_system_pause) == 0) {
            flags_ |= k_system_pause;
            player_->pause();
        }
        return;
    }
    if (state_ != preparing && state_ != ready && (flags_ & k_user_pause) == 0 &&
        (flags_ & k_system_pause) != 0) {
        player_->resume();
    }
    flags_ &= ~k_system_pause;
}

void movie_texture::restart(vmk::s32 start_frame) {
    if (state_ != stopped) {
        player_->stop(1);
    }
    player_->open(name_, start_frame);
    started_ = false;
    player_->pause();
    fade_factor_ = 1.0f;
    state_ = preparing;
}

void movie_texture::update() {
    if (player_ == nullptr) {
        return;
    }
    player_->update();
    flags_ &= ~k_no_new_frame;
    switch (state_) {
        case opened:
            if (player_->is_prepared()) {
                vmk::s32 size[2] = {0, 0};
                if (req_width_ != 0 && req_height_ != 0) {
                    size[0] = req_width_;
                    size[1] = req_height_;
                } else {
                    player_->get_size(size);
                }
                setup_textures(size[0] != 0 ? size[0] : 1280, size[1] != 0 ? size[1] : 720);
            }
            break;
        case preparing:
            if (player_->is_prepared()) {
                const vmk::s32 s = player_->get_state();
                if (s == 2) {
                    state_ = ready;
                } else if (s == 0) {
                    state_ = stopped;  // preparing failed
                }
            }
            break;
        case ready:
            if ((flags_ & k_auto_play) != 0) {
                begin_play();
                if ((flags_ & (k_system_pause | k_user_pause)) == 0) {
                    player_->resume();
                }
                flags_ &= ~k_fading;
                state_ = playing;
                update_volume();
            }
            break;
        case playing: {
            if (start_countdown_ > 0) {
                --start_countdown_;
            }
            update_volume();
            const auto t0 = std::chrono::steady_clock::now();
            const vmk::s32 frame = player_->copy_frame(planes_[0], planes_[1], planes_[2]);
            copy_time_ = vmk::s32(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - t0)
                                      .count());
            if (frame == -1) {
                flags_ |= k_no_new_frame;
            }
            current_set_ = plane_sets_ > 0 ? (current_set_ + 1) % plane_sets_ : 0;
            if ((flags_ & k_fading) != 0 && player_->is_busy() == 0) {
                --fade_remaining_;
                if (fade_remaining_ <= 0) {
                    flags_ &= ~k_fading;
                    fade_factor_ = 0.0f;
                    state_ = stopped;
                    player_->stop(0);
                } else {
                    fade_factor_ = float(fade_remaining_) / float(fade_length_);
                    update_volume();
                }
            }
            if (player_->get_state() == 3) {
                fade_factor_ = 0.0f;
                player_->stop(0);
                flags_ &= ~k_fading;
                state_ = stopped;
                if ((flags_ & k_loop) != 0) {
                    player_->pause();
                    player_->start();
                }
            }
            break;
        }
        default:
            break;
    }
    if (player_->get_state() == 4) {
        player_->stop(0);
        player_->pause();
        player_->start();
        current_set_ = 0;
        flags_ &= ~(k_system_pause | k_fading);
        flags_ |= k_auto_play;
        fade_factor_ = 1.0f;
        state_ = preparing;
    }
}

float movie_texture::settings_volume() {
    const CSoundSceneState* scene = snd_scene_state();
    if (scene == nullptr) {
        return 0.0f;
    }
    return settings_volume(scene, seq::seam().system_option(k_option_master),
                           seq::seam().system_option(k_option_movie));
}

float movie_texture::settings_volume(const CSoundSceneState* scene, vmk::s32 master_option,
                                     vmk::s32 movie_option) {
    if (scene == nullptr) {
        return 0.0f;
    }
    float movie = 0.0f;
    const bool solo_elsewhere =
        scene->AnyLayerSolo() && (scene->LayerFlags(k_movie_layer) & k_scene_solo) == 0;
    if (!solo_elsewhere && (scene->LayerFlags(k_movie_layer) & k_scene_mute) == 0) {
        movie = float(movie_option) / 100.0f * scene->Layer(k_movie_layer)->current;
    }
    float master = 0.0f;
    if ((scene->LayerFlags(k_master_layer) & k_scene_mute) == 0) {
        master = float(master_option) / 100.0f * scene->Layer(k_master_layer)->current;
    }
    return master * movie;
}

void movie_texture::update_volume() {
    const float v = settings_volume() * volume_ * fade_factor_ * volume_scale_;
    if (std::fabs(v - last_volume_) >= 1.1920929e-7f) {
        last_volume_ = v;
        player_->set_volume(v);
    }
}

}  // namespace snd
