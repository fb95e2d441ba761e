// libFuzzer target for the cue-sheet reader. An accepted sheet is walked as
// the mixer walks it: every cue's wave, every sheet wave's samples (read
// through), every AISAC curve evaluated across its range.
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
    se::cue_sheet_data s;
    if (!se::read_cue_sheet(data, size, "fuzz.acb", &s)) {
        check(s.cues.empty() && s.waves.empty() && s.samples.empty());
        return 0;
    }
    long sum = 0;
    for (const auto& w : s.waves) {
        if (w.in_bank) {
            check(s.bank_id != se::k_no_id);
            continue;
        }
        const std::uint64_t end = std::uint64_t{w.offset} + std::uint64_t{w.frames} * w.channels;
        check(end <= s.samples.size());
        for (std::uint64_t i = w.offset; i < end; ++i) {
            sum += s.samples[i];
        }
    }
    for (const auto& c : s.cues) {
        check(c.wave < s.waves.size());
        for (const auto& a : c.aisacs) {
            check(!a.points.empty());
            for (float x = 0; x <= 1.0f; x += 0.125f) {
                const float y = se::evaluate_curve(a.points, x);
                check(y == y);
            }
        }
    }
    volatile long keep = sum;
    (void)keep;
    return 0;
}
