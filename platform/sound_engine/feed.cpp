#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/debug_output/debug_output.h"
#include "platform/sound_engine/engine_internal.h"

namespace platform::sound_engine {

pcm_feed::pcm_feed(int channels, u32 rate, u32 capacity_frames)
    : channels_(std::max(channels, 1)), rate_(rate) {
    u32 cap = 1024;
    while (cap < capacity_frames && cap < (1u << 24)) {
        cap <<= 1;
    }
    capacity_ = cap;
    ring_.assign(std::size_t{capacity_} * std::size_t(channels_), 0.0f);
}

u32 pcm_feed::buffered() const {
    return u32(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

u32 pcm_feed::room() const { return capacity_ - buffered(); }

u32 pcm_feed::push(const float* interleaved, u32 frames) {
    const u64 w = written_.load(std::memory_order_relaxed);
    const u64 r = read_.load(std::memory_order_acquire);
    const u32 n = std::min(frames, capacity_ - u32(w - r));
    const std::size_t ch = std::size_t(channels_);
    for (u32 done = 0; done < n;) {
        const u32 at = u32((w + done) & (capacity_ - 1));
        const u32 run = std::min(n - done, capacity_ - at);
        std::memcpy(ring_.data() + at * ch, interleaved + done * ch, run * ch * sizeof(float));
        done += run;
    }
    written_.store(w + n, std::memory_order_release);
    return n;
}

u32 pcm_feed::pull(float* interleaved, u32 frames) {
    const u64 r = read_.load(std::memory_order_relaxed);
    const u64 w = written_.load(std::memory_order_acquire);
    const u32 n = std::min(frames, u32(w - r));
    const std::size_t ch = std::size_t(channels_);
    for (u32 done = 0; done < n;) {
        const u32 at = u32((r + done) & (capacity_ - 1));
        const u32 run = std::min(n - done, capacity_ - at);
        std::memcpy(interleaved + done * ch, ring_.data() + at * ch, run * ch * sizeof(float));
        done += run;
    }
    read_.store(r + n, std::memory_order_release);
    return n;
}

namespace {

class feed_decoder final : public stream_decoder {
public:
    explicit feed_decoder(std::shared_ptr<pcm_feed> feed) : feed_(std::move(feed)) {}
    s64 decode(float* out, u32 frames) override {
        // `finished` is read before the pull: a frame pushed before the
        // finish is then always seen.
        const bool done = feed_->finished();
        const u32 got = feed_->pull(out, frames);
        if (got > 0) {
            return got;
        }
        return done ? 0 : k_decode_later;
    }
    int channels() const override { return feed_->channels(); }
    u32 rate() const override { return feed_->rate(); }
    s64 total_frames() const override { return -1; }

private:
    std::shared_ptr<pcm_feed> feed_;
};

}  // namespace

std::unique_ptr<stream_decoder> open_feed_decoder(std::shared_ptr<pcm_feed> feed,
                                                  int max_channels) {
    if (feed->channels() > max_channels) {
        char line[128];
        std::snprintf(line, sizeof(line),
                      "sound: feed refused: %d channels on a stream pool of %d\n", feed->channels(),
                      max_channels);
        platform::debug_output::write(line);
        return nullptr;
    }
    return std::make_unique<feed_decoder>(std::move(feed));
}

}  // namespace platform::sound_engine
