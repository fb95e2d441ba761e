#include "platform/movie/movie.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/debug_output/debug_output.h"
#include "platform/debug_output/refusal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform::movie {
namespace {

namespace se = platform::sound_engine;
using s64 = std::int64_t;

constexpr int k_pool_frames = 2;
constexpr std::size_t k_max_queued_packets = 64;
constexpr int k_max_side = 8192;
constexpr int k_audio_rate = 48000;
constexpr int k_audio_channels = 2;
constexpr u32 k_feed_frames = 2 * k_audio_rate;
constexpr int k_io_buffer = 32 * 1024;
constexpr u8 k_blank_luma = 16;
constexpr u8 k_blank_chroma = 128;
// Frame times and the clock are doubles: a frame within this much of the
// clock counts as due (sums of 1/30 s steps do not land exactly).
constexpr double k_time_slack = 1e-6;

AVPixelFormat av_format_of(layout l) {
    switch (l) {
        case layout::yuv422p:
            return AV_PIX_FMT_YUV422P;
        case layout::yuv444p:
            return AV_PIX_FMT_YUV444P;
        default:
            return AV_PIX_FMT_YUV420P;
    }
}

// Destination texels past the frame take the plane's black (video-range
// luma 16, neutral chroma 128): a staging block is uploaded whole.
void blank_rest(const dest_plane& d, u32 cols, u32 rows, u8 blank) {
    const u32 width = std::min(d.width, d.pitch);
    for (u32 r = 0; r < d.height; ++r) {
        const u64 start = u64(r) * d.pitch + (r < rows ? cols : 0);
        const u64 end = std::min<u64>(u64(r) * d.pitch + width, d.size);
        if (start >= end) {
            if (start >= d.size) {
                return;
            }
            continue;
        }
        std::memset(d.data + start, blank, std::size_t(end - start));
    }
}

void copy_plane(const src_plane& s, const dest_plane& d, u8 blank) {
    if (d.data == nullptr || d.pitch == 0) {
        return;
    }
    if (s.data == nullptr || s.width <= 0 || s.height <= 0) {
        blank_rest(d, 0, 0, blank);
        return;
    }
    const u32 cols = std::min<u32>(u32(s.width), std::min(d.width, d.pitch));
    u32 rows = std::min<u32>(u32(s.height), d.height);
    // Never past the staging area: the last row must end inside `size`.
    if (cols == 0 || rows == 0 || d.size < cols) {
        blank_rest(d, 0, 0, blank);
        return;
    }
    rows = u32(std::min<u64>(rows, (d.size - cols) / d.pitch + 1));
    if (cols < std::min(d.width, d.pitch) || rows < d.height) {
        blank_rest(d, cols, rows, blank);
    }
    if (s.pitch >= 0 && u32(s.pitch) == d.pitch && cols == d.pitch) {
        // Whole rows on both sides: one block.
        std::memcpy(d.data, s.data, std::size_t(rows) * cols);
        return;
    }
    const u8* from = s.data;
    u8* to = d.data;
    for (u32 r = 0; r < rows; ++r) {
        std::memcpy(to, from, cols);
        from += s.pitch;
        to += d.pitch;
    }
}

// 4:2:2 and 4:4:4 chroma reduced to 4:2:0 by averaging the 2 (4:2:2: two
// rows) or 4 (4:4:4: a 2×2 block) samples of each 4:2:0 sample; an odd last
// row or column takes its own samples. Luma is copied. `dst` holds at least
// the 4:2:0 sizes (checked by the caller).
void reduce_chroma(layout from, int width, int height, const src_plane (&src)[3],
                   const dest_plane (&dst)[3]) {
    copy_plane(src_plane{src[0].data, src[0].pitch, width, height}, dst[0], k_blank_luma);
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < ch; ++y) {
            const u8* a = src[p].data + std::ptrdiff_t(2 * y) * src[p].pitch;
            const u8* b = 2 * y + 1 < height ? a + src[p].pitch : a;
            u8* out = dst[p].data + std::size_t(y) * dst[p].pitch;
            if (from == layout::yuv422p) {
                int x = 0;
                // pavgb is exactly (a + b + 1) >> 1, 16 samples at a time.
                for (; x + 16 <= cw; x += 16) {
                    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
                    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(va, vb));
                }
                for (; x < cw; ++x) {
                    out[x] = u8((a[x] + b[x] + 1) >> 1);
                }
            } else {
                for (int x = 0; x < cw; ++x) {
                    const int x1 = 2 * x + 1 < width ? 2 * x + 1 : 2 * x;
                    out[x] = u8((a[2 * x] + a[x1] + b[2 * x] + b[x1] + 2) >> 2);
                }
            }
        }
    }
}

src_plane plane_of(const AVFrame* f, int i) {
    const int w = i == 0 ? f->width : (f->width + 1) / 2;
    const int h = i == 0 ? f->height : (f->height + 1) / 2;
    return {f->data[i], f->linesize[i], w, h};
}

// libavformat reads the engine's file through these.
struct io_state {
    se::file_source* file = nullptr;
    s64 size = 0;
    s64 pos = 0;
};

int io_read(void* opaque, uint8_t* buf, int n) {
    io_state& io = *static_cast<io_state*>(opaque);
    if (n <= 0) {
        return 0;
    }
    const s64 got = io.file->read_at(buf, u64(n), u64(io.pos));
    if (got < 0) {
        return AVERROR(EIO);
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    io.pos += got;
    return int(got);
}

int64_t io_seek(void* opaque, int64_t offset, int whence) {
    io_state& io = *static_cast<io_state*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        return io.size;
    }
    s64 to = -1;
    if (whence == SEEK_SET) {
        to = offset;
    } else if (whence == SEEK_CUR) {
        to = io.pos + offset;
    } else if (whence == SEEK_END) {
        to = io.size + offset;
    }
    if (to < 0) {
        return AVERROR(EINVAL);
    }
    io.pos = to;
    return to;
}

struct decoded {
    AVFrame* frame = nullptr;
    int index = 0;
    double time = 0.0;
};

}  // namespace

void copy_planes(const src_plane (&src)[3], const dest_plane (&dst)[3]) {
    for (int i = 0; i < 3; ++i) {
        copy_plane(src[i], dst[i], i == 0 ? k_blank_luma : k_blank_chroma);
    }
}

struct converter::impl {
    SwsContext* sws = nullptr;
    ~impl() { sws_freeContext(sws); }
};

converter::converter() : impl_(std::make_unique<impl>()) {}
converter::~converter() = default;

bool converter::convert(layout from, int width, int height, const src_plane (&src)[3],
                        const dest_plane (&dst)[3]) {
    if (width <= 0 || height <= 0 || width > k_max_side || height > k_max_side) {
        return false;
    }
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    const u64 need[3] = {u64(dst[0].pitch) * u64(height - 1) + u64(width),
                         u64(dst[1].pitch) * u64(ch - 1) + u64(cw),
                         u64(dst[2].pitch) * u64(ch - 1) + u64(cw)};
    for (int i = 0; i < 3; ++i) {
        if (dst[i].data == nullptr || dst[i].size < need[i]) {
            return false;
        }
    }
    if (from != layout::yuv420p) {
        reduce_chroma(from, width, height, src, dst);
        return true;
    }
    impl_->sws = sws_getCachedContext(impl_->sws, width, height, av_format_of(from), width, height,
                                      AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (impl_->sws == nullptr) {
        return false;
    }
    const uint8_t* in[4] = {src[0].data, src[1].data, src[2].data, nullptr};
    const int in_pitch[4] = {src[0].pitch, src[1].pitch, src[2].pitch, 0};
    uint8_t* out[4] = {dst[0].data, dst[1].data, dst[2].data, nullptr};
    const int out_pitch[4] = {int(dst[0].pitch), int(dst[1].pitch), int(dst[2].pitch), 0};
    return sws_scale(impl_->sws, in, in_pitch, 0, height, out, out_pitch) == height;
}

struct player::impl {
    // ---- shared with the decoding thread, under `m` ----
    std::mutex m;
    std::condition_variable cv;
    std::deque<decoded> pool;
    bool video_done = false;  // the last frame of the movie was decoded
    movie_info header;
    std::atomic<int> st{int(status::stopped)};
    std::atomic<bool> quit{false};
    std::atomic<bool> loop{false};
    bool thread_ended = true;
    std::thread thread;

    // ---- the decoding thread's while it runs ----
    std::unique_ptr<se::file_source> file;
    std::string name;
    int start_frame = 0;
    std::shared_ptr<se::pcm_feed> feed;

    // ---- the owner's ----
    se::player* audio_out = nullptr;
    bool audio_started = false;
    bool start_requested = false;
    bool is_paused = false;
    float volume = 1.0f;
    int next_start_frame = 0;
    double manual_unit = 0.0;
    double manual_clock = 0.0;
    double run_base = 0.0;  // monotonic seconds played before the last resume
    std::chrono::steady_clock::time_point resumed_at{};
    bool running = false;  // the monotonic clock runs
    bool missing_reported = false;

    void join() {
        if (thread.joinable()) {
            thread.join();
        }
        pool_clear();
    }
    // Ends a running thread, then reads the file again from `first`.
    void launch(int first);
    void pool_clear() {
        std::lock_guard<std::mutex> hold(m);
        for (decoded& d : pool) {
            av_frame_free(&d.frame);
        }
        pool.clear();
    }
    void stop_audio() {
        if (audio_out != nullptr && audio_started) {
            audio_out->stop_immediate();
        }
        audio_started = false;
        if (feed != nullptr) {
            feed->finish();
        }
    }
    void clock_pause() {
        if (running) {
            run_base += std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed_at)
                            .count();
            running = false;
        }
    }
    void clock_resume() {
        if (!running) {
            resumed_at = std::chrono::steady_clock::now();
            running = true;
        }
    }
    void begin_playing() {
        st.store(int(status::playing), std::memory_order_release);
        start_requested = false;
        bool audio = false;
        {
            std::lock_guard<std::mutex> hold(m);
            audio = header.has_audio;
        }
        if (audio && audio_out != nullptr && feed != nullptr) {
            audio_out->set_feed(feed);
            audio_out->set_volume(volume);
            audio_out->pause(is_paused);
            audio_out->start();
            audio_started = true;
        }
        if (!is_paused) {
            clock_resume();
        }
        // The first service after the start leaves the manual clock at 0.
        manual_clock = -manual_unit;
    }
    double clock() const {
        if (manual_unit > 0.0) {
            return std::max(manual_clock, 0.0);
        }
        if (audio_started) {
            s64 samples = 0;
            se::s32 rate = 0;
            if (audio_out->played_samples(&samples, &rate) && rate > 0) {
                return double(samples) / double(rate);
            }
            return 0.0;
        }
        double t = run_base;
        if (running) {
            t += std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed_at)
                     .count();
        }
        return t;
    }

    void run();
};

namespace {

// One decoding thread's libav objects, freed on every way out.
struct decode_state {
    io_state io;
    AVIOContext* avio = nullptr;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    SwrContext* swr = nullptr;
    SwsContext* sws = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::deque<AVPacket*> queue;
    int video_index = -1;
    int audio_index = -1;
    double fps = 30.0;

    ~decode_state() {
        for (AVPacket*& p : queue) {
            av_packet_free(&p);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(sws);
        swr_free(&swr);
        avcodec_free_context(&audio);
        avcodec_free_context(&video);
        avformat_close_input(&fmt);
        if (avio != nullptr) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }
};

AVCodecContext* open_codec(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        return nullptr;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (c == nullptr) {
        return nullptr;
    }
    // One decoding thread per player: the codec adds none of its own.
    c->thread_count = 1;
    if (avcodec_parameters_to_context(c, stream->codecpar) < 0 ||
        avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

}  // namespace

void player::impl::run() {
    decode_state d;
    const s64 size = file->size();
    auto fail = [&](const char* check) {
        platform::debug_output::report_refusal("movie: file", {check, 0},
                                               u64(std::max<s64>(size, 0)), name.c_str(), nullptr);
        st.store(int(status::error), std::memory_order_release);
    };
    auto finish = [&] {
        std::lock_guard<std::mutex> hold(m);
        thread_ended = true;
        cv.notify_all();
    };
    d.io.file = file.get();
    d.io.size = size;
    if (size <= 0) {
        fail("file is empty or does not read");
        return finish();
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(k_io_buffer));
    d.avio = buffer != nullptr
                 ? avio_alloc_context(buffer, k_io_buffer, 0, &d.io, io_read, nullptr, io_seek)
                 : nullptr;
    if (d.avio == nullptr) {
        av_free(buffer);
        fail("no memory for reading");
        return finish();
    }
    d.fmt = avformat_alloc_context();
    if (d.fmt == nullptr) {
        fail("no memory for the container");
        return finish();
    }
    d.fmt->pb = d.avio;
    d.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&d.fmt, name.c_str(), nullptr, nullptr) < 0) {
        // avformat_open_input frees the context on failure.
        d.fmt = nullptr;
        fail("container not recognised");
        return finish();
    }
    if (avformat_find_stream_info(d.fmt, nullptr) < 0) {
        fail("stream information does not read");
        return finish();
    }
    d.video_index = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d.video_index < 0) {
        fail("no video stream");
        return finish();
    }
    const AVStream* vs = d.fmt->streams[d.video_index];
    const AVCodecParameters* vp = vs->codecpar;
    if (vp->width <= 0 || vp->height <= 0 || vp->width > k_max_side || vp->height > k_max_side) {
        fail("frame size out of range");
        return finish();
    }
    d.video = open_codec(vs);
    if (d.video == nullptr) {
        fail("video codec not supported");
        return finish();
    }
    AVRational rate = vs->avg_frame_rate.num > 0 && vs->avg_frame_rate.den > 0 ? vs->avg_frame_rate
                                                                               : vs->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000.0) {
        rate = AVRational{30, 1};
    }
    d.fps = av_q2d(rate);
    s64 frames = vs->nb_frames;
    if (frames <= 0) {
        double seconds = -1.0;
        if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0) {
            seconds = double(vs->duration) * av_q2d(vs->time_base);
        } else if (d.fmt->duration != AV_NOPTS_VALUE && d.fmt->duration > 0) {
            seconds = double(d.fmt->duration) / AV_TIME_BASE;
        }
        frames = seconds > 0.0 ? s64(std::llround(seconds * d.fps)) : 0;
    }
    frames = std::clamp<s64>(frames, 0, 0x7FFFFFFF);
    if (feed != nullptr) {
        d.audio_index =
            av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, d.video_index, nullptr, 0);
        if (d.audio_index >= 0) {
            d.audio = open_codec(d.fmt->streams[d.audio_index]);
            AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
            if (d.audio == nullptr || d.audio->sample_rate <= 0 ||
                swr_alloc_set_opts2(&d.swr, &out_layout, AV_SAMPLE_FMT_FLT, k_audio_rate,
                                    &d.audio->ch_layout, d.audio->sample_fmt, d.audio->sample_rate,
                                    0, nullptr) < 0 ||
                swr_init(d.swr) < 0) {
                // The picture plays without its sound.
                platform::debug_output::write("movie: audio stream not supported; played silent\n");
                avcodec_free_context(&d.audio);
                swr_free(&d.swr);
                d.audio_index = -1;
            }
        }
    }
    {
        std::lock_guard<std::mutex> hold(m);
        header.width = vp->width;
        header.height = vp->height;
        header.frames = int(frames);
        header.fps = d.fps;
        header.has_audio = d.audio_index >= 0;
    }
    {
        char line[400];
        std::snprintf(line, sizeof(line), "movie: opened %s (%dx%d, %d frames, %.3g fps, %s)\n",
                      name.c_str(), vp->width, vp->height, int(frames), d.fps,
                      d.audio_index >= 0 ? "with sound" : "no sound");
        platform::debug_output::write(line);
    }
    st.store(int(status::header_read), std::memory_order_release);

    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (d.packet == nullptr || d.frame == nullptr) {
        fail("no memory for decoding");
        return finish();
    }
    int first = start_frame;
    if (first > 0) {
        const s64 ts = av_rescale_q(first, av_inv_q(rate), vs->time_base);
        if (av_seek_frame(d.fmt, d.video_index, ts, AVSEEK_FLAG_BACKWARD) < 0) {
            first = 0;  // played from the start
        }
    }
    st.store(int(status::preparing), std::memory_order_release);

    // Frame times: (index - first) / fps plus the passes already played.
    double offset = 0.0;
    int last_index = -1;
    int counter = first;
    bool demux_eof = false;
    bool flushed = false;
    s64 audio_pushed = 0;
    std::vector<float> samples;
    const double audio_start = first / d.fps;

    auto push_audio = [&](const float* data, int count) -> bool {
        while (count > 0) {
            const u32 n = feed->push(data, u32(count));
            data += std::size_t(n) * k_audio_channels;
            count -= int(n);
            audio_pushed += n;
            if (count > 0) {
                if (quit.load(std::memory_order_relaxed)) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return true;
    };
    auto decode_audio = [&](AVPacket* p) -> bool {
        if (avcodec_send_packet(d.audio, p) < 0) {
            return true;  // a bad audio packet is skipped
        }
        while (avcodec_receive_frame(d.audio, d.frame) == 0) {
            const AVRational tb = d.fmt->streams[d.audio_index]->time_base;
            const double end =
                d.frame->pts == AV_NOPTS_VALUE
                    ? 1e300
                    : double(d.frame->pts +
                             d.frame->nb_samples * s64(tb.den) /
                                 std::max<s64>(1, s64(tb.num) * d.audio->sample_rate)) *
                          av_q2d(tb);
            if (offset == 0.0 && end <= audio_start) {
                av_frame_unref(d.frame);
                continue;
            }
            const int out = swr_get_out_samples(d.swr, d.frame->nb_samples);
            if (out > 0) {
                samples.resize(std::size_t(out) * k_audio_channels);
                uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(samples.data())};
                const int got = swr_convert(d.swr, dst, out,
                                            const_cast<const uint8_t**>(d.frame->extended_data),
                                            d.frame->nb_samples);
                if (got > 0 && !push_audio(samples.data(), got)) {
                    av_frame_unref(d.frame);
                    return false;
                }
            }
            av_frame_unref(d.frame);
        }
        return true;
    };
    // A decoded picture joins the pool (converted to 4:2:0 when needed).
    auto take_picture = [&]() -> bool {
        const AVFrame* f = d.frame;
        if (f->width <= 0 || f->height <= 0 || f->width > k_max_side || f->height > k_max_side) {
            return false;
        }
        int index = counter;
        if (f->best_effort_timestamp != AV_NOPTS_VALUE) {
            index = int(std::clamp<double>(
                std::llround(double(f->best_effort_timestamp) * av_q2d(vs->time_base) * d.fps), 0.0,
                1e9));
        }
        counter = index + 1;
        if (offset == 0.0 && index < first) {
            return true;  // before the start frame
        }
        AVFrame* keep = av_frame_alloc();
        if (keep == nullptr) {
            return false;
        }
        const bool is422 = f->format == AV_PIX_FMT_YUV422P || f->format == AV_PIX_FMT_YUVJ422P;
        const bool is444 = f->format == AV_PIX_FMT_YUV444P || f->format == AV_PIX_FMT_YUVJ444P;
        if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) {
            av_frame_move_ref(keep, d.frame);
        } else if (is422 || is444) {
            keep->format = AV_PIX_FMT_YUV420P;
            keep->width = f->width;
            keep->height = f->height;
            if (av_frame_get_buffer(keep, 0) < 0) {
                av_frame_free(&keep);
                return false;
            }
            const int cw = is444 ? f->width : (f->width + 1) / 2;
            const src_plane from[3] = {{f->data[0], f->linesize[0], f->width, f->height},
                                       {f->data[1], f->linesize[1], cw, f->height},
                                       {f->data[2], f->linesize[2], cw, f->height}};
            dest_plane to[3];
            for (int i = 0; i < 3; ++i) {
                const src_plane p = plane_of(keep, i);
                to[i] = {keep->data[i], u32(keep->linesize[i]), u32(p.width), u32(p.height),
                         u64(keep->linesize[i]) * u64(p.height)};
            }
            reduce_chroma(is422 ? layout::yuv422p : layout::yuv444p, f->width, f->height, from, to);
        } else {
            keep->format = AV_PIX_FMT_YUV420P;
            keep->width = f->width;
            keep->height = f->height;
            d.sws = sws_getCachedContext(d.sws, f->width, f->height, AVPixelFormat(f->format),
                                         f->width, f->height, AV_PIX_FMT_YUV420P, SWS_POINT,
                                         nullptr, nullptr, nullptr);
            if (d.sws == nullptr || av_frame_get_buffer(keep, 0) < 0 ||
                sws_scale(d.sws, f->data, f->linesize, 0, f->height, keep->data, keep->linesize) !=
                    f->height) {
                av_frame_free(&keep);
                return false;
            }
        }
        last_index = index;
        std::lock_guard<std::mutex> hold(m);
        pool.push_back({keep, index, offset + (index - (offset == 0.0 ? first : 0)) / d.fps});
        return true;
    };

    for (;;) {
        if (quit.load(std::memory_order_relaxed)) {
            break;
        }
        bool progressed = false;
        bool pool_room = false;
        {
            std::lock_guard<std::mutex> hold(m);
            pool_room = int(pool.size()) < k_pool_frames;
        }
        if (!pool_room && st.load(std::memory_order_relaxed) == int(status::preparing)) {
            st.store(int(status::ready), std::memory_order_release);
        }
        if (pool_room) {
            const int r = avcodec_receive_frame(d.video, d.frame);
            if (r == 0) {
                if (!take_picture()) {
                    fail("picture does not decode");
                    break;
                }
                av_frame_unref(d.frame);
                progressed = true;
            } else if (r == AVERROR(EAGAIN)) {
                if (!d.queue.empty()) {
                    AVPacket* p = d.queue.front();
                    d.queue.pop_front();
                    // A packet the codec refuses is skipped; a stream of them
                    // ends at the demuxer's end.
                    avcodec_send_packet(d.video, p);
                    av_packet_free(&p);
                    progressed = true;
                } else if (demux_eof && !flushed) {
                    avcodec_send_packet(d.video, nullptr);
                    flushed = true;
                    progressed = true;
                }
            } else if (r == AVERROR_EOF) {
                // The end of a pass.
                if (loop.load(std::memory_order_relaxed) && last_index >= 0) {
                    offset += (last_index + 1 - (offset == 0.0 ? first : 0)) / d.fps;
                    if (av_seek_frame(d.fmt, d.video_index, 0, AVSEEK_FLAG_BACKWARD) < 0) {
                        fail("movie does not seek back to its start");
                        break;
                    }
                    avcodec_flush_buffers(d.video);
                    if (d.audio != nullptr) {
                        avcodec_flush_buffers(d.audio);
                        // The sound of the next pass starts with its picture.
                        const s64 target = s64(std::llround(offset * k_audio_rate));
                        if (audio_pushed < target) {
                            std::vector<float> silence(
                                std::size_t(target - audio_pushed) * k_audio_channels, 0.0f);
                            if (!push_audio(silence.data(), int(target - audio_pushed))) {
                                break;
                            }
                        }
                    }
                    for (AVPacket*& p : d.queue) {
                        av_packet_free(&p);
                    }
                    d.queue.clear();
                    counter = 0;
                    demux_eof = false;
                    flushed = false;
                    progressed = true;
                } else {
                    if (feed != nullptr) {
                        feed->finish();
                    }
                    std::lock_guard<std::mutex> hold(m);
                    video_done = true;
                    if (st.load(std::memory_order_relaxed) == int(status::preparing)) {
                        st.store(int(status::ready), std::memory_order_release);
                    }
                    break;
                }
            } else {
                fail("picture does not decode");
                break;
            }
        }
        const bool audio_room = d.audio == nullptr || feed->room() >= u32(k_audio_rate / 10);
        if (!demux_eof && d.queue.size() < k_max_queued_packets && audio_room) {
            const int r = av_read_frame(d.fmt, d.packet);
            if (r < 0) {
                demux_eof = true;
                // The sound's last samples; without a loop no more follow.
                if (d.audio != nullptr) {
                    if (!decode_audio(nullptr)) {
                        break;
                    }
                    if (!loop.load(std::memory_order_relaxed)) {
                        feed->finish();
                    }
                }
            } else if (d.packet->stream_index == d.video_index) {
                AVPacket* p = av_packet_alloc();
                if (p == nullptr) {
                    fail("no memory for decoding");
                    break;
                }
                av_packet_move_ref(p, d.packet);
                d.queue.push_back(p);
            } else if (d.packet->stream_index == d.audio_index) {
                if (!decode_audio(d.packet)) {
                    av_packet_unref(d.packet);
                    break;
                }
            }
            av_packet_unref(d.packet);
            progressed = true;
        }
        if (!progressed) {
            std::unique_lock<std::mutex> hold(m);
            cv.wait_for(hold, std::chrono::milliseconds(2), [this] {
                return quit.load(std::memory_order_relaxed) || int(pool.size()) < k_pool_frames;
            });
        }
    }
    finish();
}

player::player() : impl_(std::make_unique<impl>()) {
    // Refusals are ours to report, one line each; the libraries keep quiet.
    av_log_set_level(AV_LOG_QUIET);
}

player::~player() {
    impl_->quit.store(true);
    impl_->cv.notify_all();
    impl_->join();
    impl_->stop_audio();
}

void player::set_audio(sound_engine::player* out) { impl_->audio_out = out; }

void player::set_start_frame(int frame) { impl_->next_start_frame = std::max(frame, 0); }

void player::impl::launch(int first) {
    quit.store(true);
    cv.notify_all();
    join();
    stop_audio();
    quit.store(false);
    start_frame = std::max(first, 0);
    start_requested = false;
    running = false;
    run_base = 0.0;
    manual_clock = 0.0;
    {
        std::lock_guard<std::mutex> hold(m);
        header = {};
        video_done = false;
        thread_ended = false;
    }
    feed = audio_out != nullptr
               ? std::make_shared<se::pcm_feed>(k_audio_channels, k_audio_rate, k_feed_frames)
               : nullptr;
    if (file == nullptr) {
        // Once per open: a caller that retries a missing file every frame
        // does not fill the log.
        if (!missing_reported) {
            missing_reported = true;
            platform::debug_output::report_refusal("movie: file", {"file does not open", 0}, 0,
                                                   name.c_str(), nullptr);
        }
        st.store(int(status::error));
        std::lock_guard<std::mutex> hold(m);
        thread_ended = true;
        return;
    }
    st.store(int(status::header));
    thread = std::thread([this] { run(); });
}

void player::open(std::unique_ptr<sound_engine::file_source> file, const std::string& name,
                  int start_frame) {
    impl& in = *impl_;
    in.quit.store(true);
    in.cv.notify_all();
    in.join();
    in.file = std::move(file);
    in.missing_reported = false;
    in.name = name;
    in.next_start_frame = std::max(start_frame, 0);
    in.launch(in.next_start_frame);
}

status player::get_status() const { return status(impl_->st.load(std::memory_order_acquire)); }

bool player::info(movie_info* out) const {
    std::lock_guard<std::mutex> hold(impl_->m);
    if (impl_->header.width == 0) {
        return false;
    }
    *out = impl_->header;
    return true;
}

void player::start() {
    impl& in = *impl_;
    const int s = in.st.load(std::memory_order_acquire);
    if (s == int(status::ready)) {
        in.begin_playing();
    } else if (s >= int(status::header) && s <= int(status::preparing)) {
        in.start_requested = true;
    } else if (s != int(status::playing)) {
        // Stopped, ended or failed: the same file again from the start
        // frame, played once ready.
        in.launch(in.next_start_frame);
        if (in.st.load() != int(status::error)) {
            in.start_requested = true;
        }
    }
}

void player::pause(bool on) {
    impl& in = *impl_;
    in.is_paused = on;
    if (in.audio_started) {
        in.audio_out->pause(on);
    }
    if (on) {
        in.clock_pause();
    } else if (in.st.load() == int(status::playing)) {
        in.clock_resume();
    }
}

bool player::paused() const { return impl_->is_paused; }

void player::set_loop(bool on) { impl_->loop.store(on); }

void player::set_volume(float volume) {
    impl& in = *impl_;
    in.volume = volume;
    if (in.audio_started) {
        in.audio_out->set_volume(volume);
        in.audio_out->update();
    }
}

void player::set_manual_timer(double unit_seconds) {
    impl_->manual_unit = unit_seconds > 0.0 ? unit_seconds : 0.0;
}

void player::stop() {
    impl& in = *impl_;
    in.quit.store(true);
    in.cv.notify_all();
    in.stop_audio();
    in.start_requested = false;
    in.clock_pause();
    service();
}

bool player::stop_and_wait(int timeout_ms) {
    impl& in = *impl_;
    stop();
    {
        std::unique_lock<std::mutex> hold(in.m);
        if (!in.cv.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                            [&in] { return in.thread_ended; })) {
            char line[320];
            std::snprintf(line, sizeof(line), "movie: %s did not stop within %d ms\n",
                          in.name.c_str(), timeout_ms);
            platform::debug_output::write(line);
            return false;
        }
    }
    service();
    return get_status() == status::stopped;
}

void player::service() {
    impl& in = *impl_;
    bool ended = false;
    {
        std::lock_guard<std::mutex> hold(in.m);
        ended = in.thread_ended;
    }
    if (in.quit.load() && ended) {
        in.join();
        in.st.store(int(status::stopped));
        return;
    }
    const int s = in.st.load(std::memory_order_acquire);
    if (s == int(status::ready) && in.start_requested) {
        in.begin_playing();
    } else if (s == int(status::playing)) {
        if (in.manual_unit > 0.0 && !in.is_paused) {
            in.manual_clock += in.manual_unit;
        }
        std::lock_guard<std::mutex> hold(in.m);
        if (in.video_done && in.pool.empty()) {
            in.st.store(int(status::play_end));
        }
    }
}

int player::current_frame(bool* due) {
    impl& in = *impl_;
    *due = false;
    if (in.st.load(std::memory_order_acquire) != int(status::playing)) {
        return -1;
    }
    const double now = in.clock() + k_time_slack;
    std::lock_guard<std::mutex> hold(in.m);
    bool dropped = false;
    // A late frame is dropped when the next is due too; on the manual clock
    // every frame is handed out.
    while (in.manual_unit <= 0.0 && in.pool.size() >= 2 && in.pool[1].time <= now) {
        av_frame_free(&in.pool.front().frame);
        in.pool.pop_front();
        dropped = true;
    }
    if (dropped) {
        in.cv.notify_all();
    }
    if (in.pool.empty()) {
        if (in.video_done) {
            in.st.store(int(status::play_end));
        }
        return -1;
    }
    *due = in.pool.front().time <= now;
    return in.pool.front().index;
}

int player::copy_due_frame(const dest_plane (&dst)[3]) {
    impl& in = *impl_;
    bool due = false;
    if (current_frame(&due) < 0 || !due) {
        return -1;
    }
    decoded d;
    {
        std::lock_guard<std::mutex> hold(in.m);
        d = in.pool.front();
        in.pool.pop_front();
        in.cv.notify_all();
    }
    const src_plane src[3] = {plane_of(d.frame, 0), plane_of(d.frame, 1), plane_of(d.frame, 2)};
    copy_planes(src, dst);
    av_frame_free(&d.frame);
    return d.index;
}

double player::clock() const { return impl_->clock(); }

}  // namespace platform::movie
