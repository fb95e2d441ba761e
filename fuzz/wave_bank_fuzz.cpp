// libFuzzer target for the wave-bank reader: an accepted bank's waves lie
// inside its samples, which are read through.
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
    if (!se::read_wave_bank(data, size, "fuzz.awb", &b)) {
        check(b.waves.empty() && b.samples.empty());
        return 0;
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
