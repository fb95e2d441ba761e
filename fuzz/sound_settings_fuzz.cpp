// libFuzzer target for the sound project settings reader. An accepted file
// must hold only what the reader promises: names that fit their fields,
// ids other than 0xffff, finite volumes and bus parameters in range.
#include <cmath>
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
    se::project_settings s;
    if (!se::read_project_settings(data, size, "fuzz.acf", &s)) {
        check(s.aisac_names.empty() && s.categories.empty() && s.bus_settings.empty());
        return 0;
    }
    for (const auto& a : s.aisac_names) {
        check(a.name.size() < se::k_name_size && a.id != se::k_no_id);
    }
    check(s.categories.size() <= 255);
    for (const auto& c : s.categories) {
        check(std::isfinite(c.volume) && c.volume >= 0);
    }
    for (const auto& b : s.bus_settings) {
        for (const auto& bus : b.buses) {
            check(bus.room >= 0 && bus.room <= 1 && bus.wet >= 0 && bus.wet <= 1);
        }
    }
    return 0;
}
