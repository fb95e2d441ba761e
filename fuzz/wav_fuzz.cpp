// libFuzzer target for WAV files: the header reader, then the stream decoder
// over the same bytes, which must give exactly the frames the header allows
// (fewer only when the file is cut), all finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "platform/sound_engine/engine_internal.h"

namespace se = platform::sound_engine;

namespace {

using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    se::wav_layout w;
    const bool ok = se::read_wav_layout(data, size, size, "fuzz.wav", &w);
    if (!ok || size < 12 || std::memcmp(data, "RIFF", 4) != 0) {
        return 0;
    }
    check(w.channels >= 1 && w.channels <= 8 && w.data_offset <= size);
    check(w.frames * w.frame_bytes <= size - w.data_offset);
    auto d = se::open_decoder(se::memory_source(data, size), "fuzz.wav", 8, 0);
    if (d == nullptr) {
        return 0;  // a header past the first 4,096 bytes
    }
    std::vector<float> out(std::size_t{512} * w.channels);
    std::uint64_t frames = 0;
    for (;;) {
        const std::int64_t n = d->decode(out.data(), 512);
        check(n >= 0 && n <= 512);
        if (n == 0) {
            break;
        }
        for (std::int64_t i = 0; i < n * w.channels; ++i) {
            check(std::isfinite(out[std::size_t(i)]));
        }
        frames += std::uint64_t(n);
    }
    check(frames == w.frames);
    return 0;
}
