// Movies over ffmpeg's libraries: one `player` decodes one movie file.
//
// The file is read through a `sound_engine::file_source` (the game hands in
// one over its own file layer); the container is opened by libavformat, the
// first video stream decoded by libavcodec on one thread per player (the
// codec itself runs single-threaded), into a pool of 2 decoded frames. Frames
// in yuv420p are handed out as they are; yuv422p and yuv444p have their
// chroma averaged down to 4:2:0 by our own loop (libswscale's general path
// takes 20 times a frame copy for them); any other layout is converted to
// yuv420p by libswscale. All of it on the decoding thread. The first audio stream, when
// the player has a sound-engine player for it, goes through libswresample
// (stereo float at 48 kHz) into a `pcm_feed` played on that player.
//
// Statuses: 0 stopped, 1 reading the header, 2 header read, 3 preparing
// (filling the frame pool), 4 ready, 5 playing, 6 played to the end, 7
// error. `stop` asks the decoding thread to end; the status becomes 0 once
// the thread has been joined (by `service`, `stop_and_wait` or the
// destructor). An error leaves the thread ended at 7.
//
// Clock: with audio, the position of the audio playback; without, a
// monotonic clock that runs only while playing and not paused; with the
// manual timer, each `service` call while playing advances it by one unit
// while a decoded frame waits (it waits for a decoder that is behind). A
// frame is due when its time (frame index over the frame rate, plus the
// length of the passes already looped) is at or before the clock. When two
// frames are due the older one is dropped, except on the manual clock, which
// hands out every frame.
//
// Frame copy: each plane copies min(frame, destination) columns and rows;
// the destination's texels past the frame become black (luma 16, chroma
// 128); nothing is written past the destination's `size` bytes. Odd sizes have
// chroma planes of ((w+1)/2, (h+1)/2).
//
// Threads: every member function is called from one thread (the owner's);
// the decoding thread is internal. Lifetimes: the sound-engine player given
// to `set_audio` must outlive this player or the next `set_audio`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sound_engine/sound_engine.h"

namespace platform::movie {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

enum class status : int {
    stopped = 0,
    header = 1,
    header_read = 2,
    preparing = 3,
    ready = 4,
    playing = 5,
    play_end = 6,
    error = 7
};

struct movie_info {
    int width = 0;
    int height = 0;
    int frames = 0;  // 0 when the container does not tell
    double fps = 0.0;
    bool has_audio = false;
};

// A destination plane: `size` bytes writable at `data`, rows `pitch` apart.
struct dest_plane {
    u8* data = nullptr;
    u32 pitch = 0;
    u32 width = 0;
    u32 height = 0;
    u64 size = 0;
};

// A source plane.
struct src_plane {
    const u8* data = nullptr;
    int pitch = 0;
    int width = 0;
    int height = 0;
};

// Copies min(source, destination) columns and rows of each of the three
// planes and blackens the rest of each destination, never past its `size`.
void copy_planes(const src_plane (&src)[3], const dest_plane (&dst)[3]);

// Planar frames to 4:2:0: 4:2:2 and 4:4:4 by averaging their chroma, 4:2:0
// through libswscale (one object per size and layout; reused across frames).
enum class layout : int { yuv420p, yuv422p, yuv444p };
class converter {
public:
    converter();
    ~converter();
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;
    // Converts a frame of `width` × `height` into `dst` (planes of at least
    // the 4:2:0 sizes); false when the conversion cannot be set up.
    bool convert(layout from, int width, int height, const src_plane (&src)[3],
                 const dest_plane (&dst)[3]);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class player {
public:
    player();
    ~player();  // stops, joins the decoding thread
    player(const player&) = delete;
    player& operator=(const player&) = delete;

    // Sound output for the next open (null: none; the clock is then the
    // monotonic one). The player must be on a stream pool of 2 channels or more.
    void set_audio(sound_engine::player* out);

    // Stops what plays, then reads the header and prepares from
    // `start_frame` on the decoding thread. `name` is for the log lines.
    void open(std::unique_ptr<sound_engine::file_source> file, const std::string& name,
              int start_frame);
    // The frame the next open starts at.
    void set_start_frame(int frame);
    status get_status() const;
    // False until the header is read.
    bool info(movie_info* out) const;

    // Plays once ready (at once when ready).
    void start();
    void pause(bool on);
    bool paused() const;
    void set_loop(bool on);
    void set_volume(float volume);
    // Each `service` while playing advances the clock by `unit` seconds.
    void set_manual_timer(double unit_seconds);

    // Asks the decoding thread to stop; returns at once.
    void stop();
    // Stops and waits at most `timeout_ms` for the thread; true when it
    // ended (status 0). A thread that does not end in time is logged and
    // joined later.
    bool stop_and_wait(int timeout_ms);

    // Once per frame: joins an ended thread, moves the manual clock, sets
    // play end once the last frame was handed out.
    void service();

    // The number of the oldest decoded frame (-1 when none is decoded or
    // the movie is not playing); `due` tells whether its time has come.
    int current_frame(bool* due);
    // Copies the due frame into the planes and hands it back to the pool:
    // its number, or -1 when none is due.
    int copy_due_frame(const dest_plane (&dst)[3]);
    // The playback clock in seconds.
    double clock() const;

    struct impl;

private:
    std::unique_ptr<impl> impl_;
};

}  // namespace platform::movie
