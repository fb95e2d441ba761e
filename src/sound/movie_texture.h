// The game-side movie: `snd::movie_texture` opens one movie on its own
// movie player (movie_player.h), owns the Y, U and V plane textures the
// decoded frames go to (and, with the alpha flag, an output render texture),
// and runs the per-frame state machine: opened → textures made → ready →
// playing → stopped, with pause, fade-out, looping and recovery from player
// errors. Every movie consumer (the movie-screen actions, the movie pool)
// plays through one of these.
//
// Textures: the Y plane at (w, h) and U, V at (w/2, h/2), one byte per texel
// (format word 0x8104DE3D); (w, h) is the requested size, else the movie's,
// 1280×720 for a movie that opened without the alpha flag unless it is 1280
// wide (or 512 wide on a display at least 1280 wide). A frame larger than
// its textures is clipped; a smaller one leaves the rest of the texture.
//
// Language variants: "a1010" opens "a1010_ZH.usm", "a1010_KO.usm" or
// "a1010_JA.usm" of the same folder for text languages 1, 2 and 0;
// "b2300" opens "b2300_JA.usm" for languages 0-2. "advertise" plays at 0.6 of
// the volume.
//
// Threads: the main thread only. Lifetimes: the texture owns its player and
// textures; `open` is called once, right after construction.
#pragma once

#include <memory>

#include "engine/core/types.h"
#include "src/sound/movie_player.h"

class CSoundSceneState;

namespace snd {

class movie_texture {
public:
    // Flags.
    static constexpr vmk::u32 k_system_pause = 0x1;
    static constexpr vmk::u32 k_user_pause = 0x2;
    static constexpr vmk::u32 k_fading = 0x4;
    static constexpr vmk::u32 k_auto_play = 0x10;
    static constexpr vmk::u32 k_alpha = 0x40;
    static constexpr vmk::u32 k_loop = 0x80;
    static constexpr vmk::u32 k_full_size = 0x100;
    static constexpr vmk::u32 k_no_new_frame = 0x200;
    // Texture format words: one byte per texel, and the output's B8G8R8A8.
    static constexpr vmk::u32 k_plane_format = 0x8104DE3D;
    static constexpr vmk::u32 k_output_format = 0x8110ED57;

    enum state : vmk::s32 { opened = 0, preparing = 1, ready = 2, playing = 3, stopped = 4 };

    movie_texture() = default;
    virtual ~movie_texture();
    movie_texture(const movie_texture&) = delete;
    movie_texture& operator=(const movie_texture&) = delete;

    void open(const char* path, vmk::s32 width, vmk::s32 height, vmk::s32 caller_value,
              vmk::s32 heap, vmk::s32 caller_flag, float volume, vmk::s32 plane_sets,
              vmk::s32 alpha, vmk::s32 kit_loop, vmk::s32 caller_value2, vmk::s32 caller_value3);
    void update();
    void play();
    bool try_play();
    bool is_ready();
    bool stop(vmk::s32 fade_frames);
    void set_pause(bool on);
    void set_system_pause(bool on);
    void restart(vmk::s32 start_frame);
    // The loop flag (restart at the end).
    void set_loop(bool on) { flags_ = on ? flags_ | k_loop : flags_ & ~k_loop; }

    vmk::s32 get_frame_count() { return player_ ? player_->get_frame_count() : 0; }
    vmk::s32 get_frame_number() { return player_ ? player_->get_frame_number() : -1; }
    float get_time() { return player_ ? player_->get_time() : 0.0f; }
    vmk::s32 output_texture() const { return output_; }
    vmk::s32 state() const { return state_; }
    vmk::u32 flags() const { return flags_; }
    float fade_factor() const { return fade_factor_; }
    float last_volume() const { return last_volume_; }
    float volume_scale() const { return volume_scale_; }
    const char* name() const { return name_; }
    vmk::s32 plane(int i) const { return planes_[i]; }
    vmk::s32 texture_width() const { return tex_width_; }
    vmk::s32 texture_height() const { return tex_height_; }
    vmk::s32 copy_time_us() const { return copy_time_; }
    movie_player* player() { return player_.get(); }

    // The movie volume the sound settings give (before the open volume,
    // fade and scale): master × movie layer, from the run's scene state and
    // system options 18 (master) and 19 (movies), each 0-100.
    static float settings_volume();
    // The same rule over a given scene state (null: silent) and options.
    static float settings_volume(const CSoundSceneState* scene, vmk::s32 master_option,
                                 vmk::s32 movie_option);

private:
    void setup_textures(vmk::s32 width, vmk::s32 height);
    void update_volume();
    void begin_play();

    vmk::s32 req_width_ = 0;
    vmk::s32 req_height_ = 0;
    vmk::s32 caller_value_ = 0;
    vmk::s32 heap_ = 17;
    vmk::s32 caller_flag_ = 0;
    vmk::s32 kit_loop_ = 0;
    std::unique_ptr<movie_player> player_;
    vmk::s32 planes_[3] = {-1, -1, -1};
    vmk::s32 current_set_ = 0;
    vmk::s32 last_set_ = 0;
    vmk::s32 output_ = -1;
    vmk::s32 plane_sets_ = 0;
    vmk::s32 tex_width_ = 0;
    vmk::s32 tex_height_ = 0;
    vmk::s32 start_countdown_ = 0;
    vmk::u32 flags_ = 0;
    vmk::s32 fade_length_ = 0;
    vmk::s32 fade_remaining_ = 0;
    float fade_factor_ = 0.0f;
    vmk::s32 state_ = preparing;
    char name_[260] = {};
    vmk::s32 copy_time_ = 0;
    float volume_ = 1.0f;
    vmk::s32 caller_value2_ = 0;
    vmk::s32 caller_value3_ = 0;
    bool started_ = false;
    float last_volume_ = -1.0f;
    float volume_scale_ = 1.0f;
};

}  // namespace snd
