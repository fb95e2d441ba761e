// Streams: the ring between the decoder thread and the mixer, the WAV
// decoder, the libavformat/libavcodec decoder (FLAC, Ogg and whatever else
// the libraries read) and the decoder thread.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/bytes/bytes.h"
#include "platform/debug_output/refusal.h"
#include "platform/sound_engine/engine_internal.h"

namespace platform::sound_engine {

// ---- the ring ----

u32 stream::pull(float* out, u32 frames) {
    // The writer publishes samples before `written` (release); reading it with
    // acquire makes them visible here.
    const u64 w = written.load(std::memory_order_acquire);
    const u64 r = read.load(std::memory_order_relaxed);
    const u32 n = u32(std::min<u64>(frames, w - r));
    for (u32 done = 0; done < n;) {
        const u32 at = u32((r + done) & (capacity - 1));
        const u32 run = std::min(n - done, capacity - at);
        std::memcpy(out + std::size_t{done} * channels, ring.data() + std::size_t{at} * channels,
                    std::size_t{run} * channels * sizeof(float));
        done += run;
    }
    // Release: the writer may reuse the frames only after our copy.
    read.store(r + n, std::memory_order_release);
    return n;
}

bool stream::fill() {
    while (!cancelled.load(std::memory_order_relaxed)) {
        const u64 w = written.load(std::memory_order_relaxed);
        const u64 r = read.load(std::memory_order_acquire);
        const u32 room = capacity - u32(w - r);
        if (room < 1024) {
            return true;
        }
        const u32 at = u32(w & (capacity - 1));
        const u32 run = std::min(room, capacity - at);
        const s64 got = decoder->decode(ring.data() + std::size_t{at} * channels, run);
        if (got == k_decode_later) {
            return true;
        }
        if (got < 0) {
            state.store(phase::error, std::memory_order_release);
            return false;
        }
        if (got == 0) {
            at_end.store(true, std::memory_order_release);
            return false;
        }
        written.store(w + u64(got), std::memory_order_release);
    }
    return false;
}

namespace {

// ---- WAV ----

class wav_decoder final : public stream_decoder {
public:
    wav_decoder(std::unique_ptr<file_source> file, const wav_layout& layout, u64 start,
                bool loops = false)
        : file_(std::move(file)),
          w_(layout),
          next_(loops && layout.frames > 0 ? start % layout.frames
                                           : std::min(start, layout.frames)),
          loops_(loops && layout.frames > 0) {}

    int channels() const override { return w_.channels; }
    u32 rate() const override { return w_.rate; }
    s64 total_frames() const override { return s64(w_.frames); }

    s64 decode(float* out, u32 frames) override {
        // Read and converted a piece at a time, so that the raw words are
        // still in the cache when they are converted.
        const u64 piece = std::max<u64>(1, k_piece_bytes / w_.frame_bytes);
        u64 done = 0;
        while (done < frames) {
            const u64 want = std::min(piece, frames - done);
            if (loops_ && next_ == w_.frames) {
                next_ = 0;
            }
            const s64 got = decode_piece(out + done * w_.channels, want);
            if (got < 0) {
                return done > 0 ? s64(done) : -1;  // the error comes with the next call
            }
            if (loops_ && u64(got) < want && next_ == w_.frames) {
                done += u64(got);
                continue;  // the end: round again
            }
            done += u64(got);
            if (u64(got) < want) {
                break;  // the end, or a short read
            }
        }
        return s64(done);
    }

private:
    static constexpr u64 k_piece_bytes = 16384;

    // Up to `frames` frames in one read.
    s64 decode_piece(float* out, u64 frames) {
        const u64 n = std::min<u64>(frames, w_.frames - next_);
        if (n == 0) {
            return 0;
        }
        // Held as 16-bit words (frames are whole words), read as bytes.
        bytes_.resize(n * w_.frame_bytes / 2);
        const auto* raw = reinterpret_cast<const u8*>(bytes_.data());
        const s64 got = file_->read_at(bytes_.data(), n * w_.frame_bytes,
                                       w_.data_offset + next_ * w_.frame_bytes);
        if (got < 0) {
            return -1;
        }
        const u64 whole = u64(got) / w_.frame_bytes;
        if (whole == 0) {
            return 0;  // the file is shorter than its header said
        }
        const u64 samples = whole * w_.channels;
        if (w_.format == wav_sample::pcm16) {
            const auto order = w_.big_endian ? platform::bytes::byte_order::big
                                             : platform::bytes::byte_order::little;
            if (w_.big_endian == (std::endian::native == std::endian::big)) {
                s16_to_float(bytes_.data(), out, samples);
            } else {
                for (u64 i = 0; i < samples; ++i) {
                    out[i] = float(s16(platform::bytes::load_u16(raw + 2 * i, order))) *
                             (1.0f / 32768.0f);
                }
            }
        } else {
            for (u64 i = 0; i < samples; ++i) {
                const u32 bits = platform::bytes::load_le32(raw + 4 * i);
                float v;
                std::memcpy(&v, &bits, sizeof v);
                out[i] = std::isfinite(v) ? std::clamp(v, -8.0f, 8.0f) : 0.0f;
            }
        }
        next_ += whole;
        return s64(whole);
    }

    std::unique_ptr<file_source> file_;
    wav_layout w_;
    u64 next_;
    bool loops_;
    std::vector<s16> bytes_;
};

// ---- libavformat / libavcodec ----

class av_decoder final : public stream_decoder {
public:
    ~av_decoder() override {
        swr_free(&swr_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        if (io_ != nullptr) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    // Null on failure, with `why` set.
    static std::unique_ptr<av_decoder> open(std::unique_ptr<file_source> file, int max_channels,
                                            u64 start_ms, const char** why) {
        auto d = std::unique_ptr<av_decoder>(new av_decoder);
        d->file_ = std::move(file);
        d->size_ = d->file_->size();
        constexpr int k_io_buffer = 32768;
        auto* buffer = static_cast<unsigned char*>(av_malloc(k_io_buffer));
        d->io_ = avio_alloc_context(buffer, k_io_buffer, 0, d.get(), &av_decoder::read_packet,
                                    nullptr, &av_decoder::seek);
        d->format_ = avformat_alloc_context();
        if (d->io_ == nullptr || d->format_ == nullptr) {
            *why = "out of memory";
            return nullptr;
        }
        d->format_->pb = d->io_;
        d->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&d->format_, nullptr, nullptr, nullptr) < 0) {
            *why = "unknown file format";
            return nullptr;  // avformat_open_input freed the context
        }
        if (avformat_find_stream_info(d->format_, nullptr) < 0) {
            *why = "no stream information";
            return nullptr;
        }
        const AVCodec* codec = nullptr;
        d->index_ = av_find_best_stream(d->format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (d->index_ < 0 || codec == nullptr) {
            *why = "no audio stream";
            return nullptr;
        }
        AVStream* st = d->format_->streams[d->index_];
        d->codec_ = avcodec_alloc_context3(codec);
        if (d->codec_ == nullptr || avcodec_parameters_to_context(d->codec_, st->codecpar) < 0 ||
            avcodec_open2(d->codec_, codec, nullptr) < 0) {
            *why = "decoder does not open";
            return nullptr;
        }
        const int in_channels = d->codec_->ch_layout.nb_channels;
        if (in_channels < 1 || d->codec_->sample_rate < 1) {
            *why = "no channels or no sampling rate";
            return nullptr;
        }
        d->channels_ = std::min(in_channels, max_channels);
        AVChannelLayout out_layout{};
        av_channel_layout_default(&out_layout, d->channels_);
        AVChannelLayout in_layout{};
        if (d->codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&in_layout, in_channels);
        } else {
            av_channel_layout_copy(&in_layout, &d->codec_->ch_layout);
        }
        const int r =
            swr_alloc_set_opts2(&d->swr_, &out_layout, AV_SAMPLE_FMT_FLT, k_rate, &in_layout,
                                d->codec_->sample_fmt, d->codec_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        av_channel_layout_uninit(&out_layout);
        if (r < 0 || swr_init(d->swr_) < 0) {
            *why = "resampler does not open";
            return nullptr;
        }
        if (st->duration > 0 && st->time_base.den > 0) {
            d->total_ = av_rescale_q(st->duration, st->time_base, AVRational{1, int(k_rate)});
        }
        d->skip_ = start_ms * k_rate / 1000;
        d->frame_ = av_frame_alloc();
        d->packet_ = av_packet_alloc();
        if (d->frame_ == nullptr || d->packet_ == nullptr) {
            *why = "out of memory";
            return nullptr;
        }
        return d;
    }

    int channels() const override { return channels_; }
    u32 rate() const override { return k_rate; }
    s64 total_frames() const override { return total_; }

    s64 decode(float* out, u32 frames) override {
        u32 done = 0;
        while (done < frames) {
            if (pending_at_ < pending_frames_) {
                const u32 n = std::min(frames - done, pending_frames_ - pending_at_);
                std::memcpy(out + std::size_t{done} * channels_,
                            pending_.data() + std::size_t{pending_at_} * channels_,
                            std::size_t{n} * channels_ * sizeof(float));
                pending_at_ += n;
                done += n;
                continue;
            }
            const int got = next_frames();
            if (got < 0) {
                return done > 0 ? s64(done) : -1;
            }
            if (got == 0) {
                break;
            }
        }
        return done;
    }

private:
    static constexpr u32 k_rate = 48000;

    av_decoder() = default;

    static int read_packet(void* opaque, uint8_t* buf, int size) {
        auto* d = static_cast<av_decoder*>(opaque);
        const s64 n = d->file_->read_at(buf, u64(size), d->pos_);
        if (n < 0) {
            return AVERROR(EIO);
        }
        if (n == 0) {
            return AVERROR_EOF;
        }
        d->pos_ += u64(n);
        return int(n);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* d = static_cast<av_decoder*>(opaque);
        s64 to = 0;
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return d->size_;
            case SEEK_SET:
                to = offset;
                break;
            case SEEK_CUR:
                to = s64(d->pos_) + offset;
                break;
            case SEEK_END:
                to = d->size_ + offset;
                break;
            default:
                return -1;
        }
        if (to < 0) {
            return -1;
        }
        d->pos_ = u64(to);
        return to;
    }

    // Decodes the next frame into `pending_`; frames there, 0 at the end,
    // -1 on error.
    int next_frames() {
        for (;;) {
            int produced = 0;
            if (flushed_) {
                // What the resampler still holds.
                produced = convert(nullptr, 0);
                if (produced <= 0) {
                    return produced;
                }
            } else {
                const int r = avcodec_receive_frame(codec_, frame_);
                if (r == AVERROR_EOF) {
                    flushed_ = true;
                    continue;
                }
                if (r == AVERROR(EAGAIN)) {
                    if (!feed()) {
                        return -1;
                    }
                    continue;
                }
                if (r < 0) {
                    return -1;
                }
                produced =
                    convert(const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
                av_frame_unref(frame_);
                if (produced < 0) {
                    return -1;
                }
            }
            if (pending_frames_ > pending_at_) {
                return int(pending_frames_ - pending_at_);
            }
        }
    }

    // Hands the decoder its next packet, or the end; false on error.
    bool feed() {
        const int rd = av_read_frame(format_, packet_);
        if (rd < 0) {
            // The end of the file (or a read error): drain the decoder.
            return avcodec_send_packet(codec_, nullptr) >= 0 || (flushed_ = true);
        }
        const bool ok =
            packet_->stream_index != index_ || avcodec_send_packet(codec_, packet_) >= 0;
        av_packet_unref(packet_);
        return ok;
    }

    // Resamples into `pending_`, dropping frames still to skip; frames the
    // resampler gave, -1 on error.
    int convert(const uint8_t** in, int in_frames) {
        const int room = swr_get_out_samples(swr_, in_frames);
        if (room <= 0) {
            pending_at_ = pending_frames_ = 0;
            return room < 0 ? -1 : 0;
        }
        pending_.resize(std::size_t(room) * channels_);
        auto* dst = reinterpret_cast<uint8_t*>(pending_.data());
        const int n = swr_convert(swr_, &dst, room, in, in_frames);
        if (n < 0) {
            return -1;
        }
        const u64 first = std::min<u64>(skip_, u64(n));
        skip_ -= first;
        pending_at_ = u32(first);
        pending_frames_ = u32(n);
        return n;
    }

    std::unique_ptr<file_source> file_;
    s64 size_ = 0;
    u64 pos_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int index_ = -1;
    int channels_ = 0;
    s64 total_ = -1;
    u64 skip_ = 0;
    bool flushed_ = false;
    std::vector<float> pending_;
    u32 pending_at_ = 0;
    u32 pending_frames_ = 0;
};

}  // namespace

std::unique_ptr<stream_decoder> open_decoder(std::unique_ptr<file_source> file, const char* name,
                                             int max_channels, u64 start_ms) {
    if (file == nullptr) {
        platform::debug_output::report_refusal("sound: stream", {"file does not open", 0}, 0, name,
                                               nullptr);
        return nullptr;
    }
    const s64 size = file->size();
    u8 head[4096];
    const s64 got = size > 0 ? file->read_at(head, sizeof head, 0) : 0;
    if (got < 12) {
        platform::debug_output::report_refusal("sound: stream", {"file shorter than any header", 0},
                                               u64(std::max<s64>(size, 0)), name, nullptr);
        return nullptr;
    }
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        wav_layout w;
        if (!read_wav_layout(head, std::size_t(got), u64(size), name, &w)) {
            return nullptr;
        }
        if (w.channels > max_channels) {
            platform::debug_output::report_refusal("sound: WAV file",
                                                   {"more channels than the voice has", 22},
                                                   u64(size), name, nullptr);
            return nullptr;
        }
        return std::make_unique<wav_decoder>(std::move(file), w, start_ms * w.rate / 1000);
    }
    const char* why = nullptr;
    auto d = av_decoder::open(std::move(file), max_channels, start_ms, &why);
    if (d == nullptr) {
        platform::debug_output::report_refusal("sound: stream", {why, 0}, u64(size), name, nullptr);
    }
    return d;
}

std::unique_ptr<stream_decoder> open_pcm_decoder(std::unique_ptr<file_source> file,
                                                 const wav_layout& layout, u64 start_ms,
                                                 bool loops) {
    return std::make_unique<wav_decoder>(std::move(file), layout, start_ms * layout.rate / 1000,
                                         loops);
}

// ---- the decoder thread ----

void engine::impl::start_decoder() {
    decoder_quit = false;
    decoder_thread = std::thread([this] { decoder_loop(); });
}

void engine::impl::stop_decoder() {
    {
        std::lock_guard<std::mutex> hold(decoder_mutex);
        decoder_quit = true;
    }
    decoder_wake.notify_all();
    if (decoder_thread.joinable()) {
        decoder_thread.join();
    }
    streams.clear();
    decoder_jobs.clear();
}

void engine::impl::add_stream(std::shared_ptr<stream> s) {
    {
        std::lock_guard<std::mutex> hold(decoder_mutex);
        streams.push_back(std::move(s));
    }
    decoder_wake.notify_one();
}

void engine::impl::post_job(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> hold(decoder_mutex);
        decoder_jobs.push_back(std::move(job));
    }
    decoder_wake.notify_one();
}

void engine::impl::decoder_loop() {
    std::vector<std::shared_ptr<stream>> work;
    std::vector<std::function<void()>> jobs;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(decoder_mutex);
            // A short wait: the mixer's call for a refill comes without the
            // mutex and may slip in just before we sleep; the timeout covers it.
            decoder_wake.wait_for(hold, std::chrono::milliseconds(4), [this] {
                return decoder_quit || !decoder_jobs.empty() ||
                       decoder_kick.load(std::memory_order_relaxed);
            });
            decoder_kick.store(false, std::memory_order_relaxed);
            if (decoder_quit) {
                // Loads still queued end as errors: nobody polls forever.
                jobs.swap(decoder_jobs);
                hold.unlock();
                for (auto& j : jobs) {
                    j();
                }
                return;
            }
            // Streams no voice plays any more, or that are done, leave the list.
            std::erase_if(streams, [](const std::shared_ptr<stream>& s) {
                return s->cancelled.load(std::memory_order_relaxed) || s.use_count() == 1 ||
                       s->state.load(std::memory_order_relaxed) == stream::phase::error ||
                       s->at_end.load(std::memory_order_relaxed);
            });
            work = streams;
            jobs.swap(decoder_jobs);
        }
        for (auto& j : jobs) {
            j();
        }
        jobs.clear();
        for (auto& s : work) {
            std::lock_guard<std::mutex> io(s->io);
            if (s->cancelled.load(std::memory_order_relaxed)) {
                s->decoder.reset();
                s->file.reset();
                continue;
            }
            if (s->state.load(std::memory_order_relaxed) == stream::phase::opening) {
                s->decoder = s->feed != nullptr ? open_feed_decoder(s->feed, s->max_channels)
                             : s->bank_wave     ? open_pcm_decoder(std::move(s->file), s->layout,
                                                                   s->start_ms, s->loops)
                                                : open_decoder(std::move(s->file), s->name.c_str(),
                                                               s->max_channels, s->start_ms);
                if (s->decoder == nullptr) {
                    s->state.store(stream::phase::error, std::memory_order_release);
                    continue;
                }
                s->channels = s->decoder->channels();
                s->rate = s->decoder->rate();
                s->total_frames = s->decoder->total_frames();
                s->capacity = k_ring_frames;
                s->ring.assign(std::size_t{k_ring_frames} * s->channels, 0.0f);
                s->state.store(stream::phase::ready, std::memory_order_release);
            }
            if (s->state.load(std::memory_order_relaxed) == stream::phase::ready) {
                s->fill();
            }
        }
        work.clear();
    }
}

}  // namespace platform::sound_engine
