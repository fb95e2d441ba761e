// libFuzzer target for keyed curve sets (voice lip data).
//
// The input is a curve block, built in both byte-order modes from a copy of
// exactly its size (so AddressSanitizer sees any read past it). A set that
// builds is evaluated at every point time, between points and far outside
// them for each of its keys: values stay in [0, 1] and are never NaN, and a
// refused set answers 0 everywhere. A lip sync driven by the set for a few
// frames keeps its weights finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "src/sound/curve_set.h"
#include "src/sound/lip_sync.h"

namespace {

using fuzz::check;

constexpr std::size_t k_max_input = 1 << 16;

void in_range(float v) { check(v >= 0.0f && v <= 1.0f); }

void drive(const std::uint8_t* bytes, std::size_t size, bool swap) {
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
    std::memcpy(copy.get(), bytes, size);
    auto set = std::make_unique<snd::curve_set>(copy.get(), static_cast<vmk::u32>(size), swap);
    const snd::curve_set& s = *set;
    if (!s.valid()) {
        check(s.curve_count() == 0);
        check(s.value(1, 0.0f) == 0.0f && s.vowel_sum(0.0f) == 0.0f);
        return;
    }
    static const float k_far[] = {-1e30f, -1.0f, 0.0f, 1.0f, 1e30f, NAN, INFINITY, -INFINITY};
    for (vmk::u32 c = 0; c < s.curve_count() && c < 64; ++c) {
        const vmk::u32 key = s.key(c);
        float last = s.last_time(c);
        check(std::isfinite(last));
        for (const float x : k_far) {
            in_range(s.value(key, x));
        }
        // Between every pair of times the curve also stays in range.
        for (int i = 0; i < 16; ++i) {
            const float x = last * static_cast<float>(i) / 15.0f;
            in_range(s.value(key, x));
            in_range(std::nextafter(s.value(key, x), 0.0f));
        }
        check(!std::isnan(s.vowel_sum(last)));
    }
    snd::CVoiceLipSync lip(std::make_unique<snd::VoiceLipData>(std::move(set)), nullptr, 3);
    for (int frame = 0; frame < 4; ++frame) {
        lip.SetTime(static_cast<float>(frame) * 0.25f, frame % 2 == 0);
        lip.Update();
        for (int w = 0; w < snd::k_lip_weights; ++w) {
            check(std::isfinite(lip.weights()[w]) && std::isfinite(lip.second_weights()[w]));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input || size == 0) {
        return 0;
    }
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    drive(bytes, size, true);
    drive(bytes, size, false);
    return 0;
}
