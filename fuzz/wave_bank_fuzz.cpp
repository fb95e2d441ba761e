// libFuzzer target for the wave-bank readers: an accepted bank's waves lie
// inside its samples, which are read through; the index read from the bank's
// first bytes (for streaming) agrees with the whole read and places every
// wave inside the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "platform/sound_engine/sound_formats.h"

namespace se = platform::sound_engine;

namespace {

using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    se::wave_bank_data b;
    const bool whole = se::read_wave_bank(data, size, "fuzz.awb", &b);
    const std::uint64_t head = std::min<std::uint64_t>(se::wave_bank_index_bytes(data, size), size);
    se::wave_bank_data index;
    const bool indexed =
        se::read_wave_bank_index(data, std::size_t(head), size, "fuzz.awb", &index);
    check(whole == indexed);
    if (!whole) {
        check(b.waves.empty() && b.samples.empty() && index.waves.empty());
        return 0;
    }
    check(index.waves.size() == b.waves.size() && index.sample_bytes.size() == b.waves.size() &&
          index.samples.empty());
    for (std::size_t i = 0; i < index.waves.size(); ++i) {
        const auto& w = index.waves[i];
        check(index.sample_bytes[i] + std::uint64_t{w.frames} * w.channels * 2 <= size);
    }
    long sum = 0;
    for (const auto& w : b.waves) {
        check(!w.in_bank && w.channels >= 1 && w.rate >= 1);
        const std::uint64_t end = std::uint64_t{w.offset} + std::uint64_t{w.frames} * w.channels;
        check(end <= b.samples.size());
        for (std::uint64_t i = w.offset; i < end; ++i) {
            sum += b.samples[i];
        }
    }
    volatile long keep = sum;
    (void)keep;
    return 0;
}
