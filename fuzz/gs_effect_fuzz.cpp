// libFuzzer target for effect containers.
//
// An accepted effect's parts must lie inside its total size, and the total
// inside the bytes given; the hull and domain containers inside the
// tessellation block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/gs/gs_effect.h"
#include "fuzz/fuzz_check.h"

using fuzz::check;
using namespace vmk;

namespace {

void check_part(const gs_effect_part& part, const std::uint8_t* begin, std::uint32_t total) {
    if (part.size == 0) {
        check(part.data == nullptr);
        return;
    }
    check(part.data >= begin && part.data + part.size <= begin + total);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < part.size; ++i) {
        sum += part.data[i];
    }
    check(sum != 0xFFFFFFFFu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so reads past it are seen.
    const std::vector<std::uint8_t> effect(data, data + size);
    gs_effect_container out;
    if (gs_effect_check(effect.data(), effect.size(), out)) {
        return 0;
    }
    check(out.total_size >= k_effect_header_bytes && out.total_size <= effect.size());
    check(out.version >= k_effect_min_version);
    for (const gs_effect_part* part :
         {&out.vertex, &out.pixel, &out.geometry, &out.hull, &out.domain}) {
        check_part(*part, effect.data(), out.total_size);
    }
    check(out.tessellation == (out.hull.size != 0 && out.domain.size != 0));
    return 0;
}
