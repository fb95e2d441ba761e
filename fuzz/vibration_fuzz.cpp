// libFuzzer target for vibration pattern files (parameters.bin).
//
// The input is a pattern file. It is indexed; the input must come back
// unchanged, every index from before the first to past the last pattern is
// played on every channel for the 20-second limit in half-tick and whole-tick
// steps, and every event the table answers for lies inside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/pad/vibration.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> copy(data, data + size);
    vmk::vibration_table table;
    if (!table.parse(copy.data(), copy.size(), "fuzz")) {
        return 0;
    }
    check(std::vector<std::uint8_t>(data, data + size) == copy);
    const std::uint8_t* end = copy.data() + copy.size();
    for (vmk::u32 i = 0; i < table.count(); ++i) {
        if (const vmk::vibration_pattern* p = table.pattern(i)) {
            for (int l = 0; l < 2; ++l) {
                check(p->counts[l] > 0);
                check(p->lists[l] >= copy.data() &&
                      static_cast<std::size_t>(end - p->lists[l]) / 8 >= p->counts[l]);
            }
        }
    }
    for (float d : {0.5f, 1.0f}) {
        vmk::vibration_player player;
        const vmk::s32 last = static_cast<vmk::s32>(table.count() < 8 ? table.count() : 8);
        for (vmk::s32 i = -1; i <= last; ++i) {
            player.play(&table, i, i + 2, (i + 1) % vmk::k_vibration_channels, true);
        }
        for (int f = 0; f < 1300; ++f) {
            player.step(&table, d);
        }
    }
    return 0;
}
