// libFuzzer target for shader stage containers.
//
// The first byte picks the stage; the rest is the container. An accepted
// container's bytecode, binding words and format name must lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/gs/gs_shader_container.h"
#include "fuzz/fuzz_check.h"

using fuzz::check;
using namespace vmk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto stage = static_cast<gs_shader_stage>(data[0] % k_shader_stage_count);
    // A copy of exactly the container's size, so reads past it are seen.
    const std::vector<std::uint8_t> container(data + 1, data + size);
    const std::uint8_t* begin = container.data();
    const std::uint8_t* end = begin + container.size();
    gs_stage_container out;
    if (gs_stage_container_check(begin, container.size(), stage, out)) {
        return 0;
    }
    check(out.bytecode >= begin && out.bytecode_size != 0 &&
          out.bytecode_size <= static_cast<std::size_t>(end - out.bytecode));
    check(out.binding_count <= k_stage_max_bindings);
    check(64 + 4 * out.binding_count <= container.size());
    if (stage == gs_shader_stage::vertex) {
        check(out.format_name >= reinterpret_cast<const char*>(begin) &&
              std::strlen(out.format_name) < 128);
    }
    // Touch every byte the reader hands out.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < out.bytecode_size; ++i) {
        sum += out.bytecode[i];
    }
    check(sum != 0xFFFFFFFFu);
    return 0;
}
