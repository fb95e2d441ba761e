// libFuzzer target for packed vertex-shader bytecode.
//
// The input is read as packed data: unpacking must agree between the
// counting and the writing pass, never write past the room it is given, and
// its result must pack and unpack back to itself. Read as bytecode, the
// input must survive a pack and unpack unchanged (its whole words).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/gs/gs_shader_input.h"
#include "fuzz/fuzz_check.h"

using fuzz::check;
using namespace vmk;

namespace {

std::vector<std::uint8_t> packed_form(const std::uint8_t* words, std::uint32_t size) {
    std::vector<std::uint8_t> packed(gs_pack_words(nullptr, words, size));
    check(gs_pack_words(packed.data(), words, size) == packed.size());
    return packed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    const auto n = static_cast<std::uint32_t>(size);
    const std::uint32_t full = gs_unpack_words(nullptr, 0, data, n);
    if (full != 0 && full <= (64u << 20)) {
        std::vector<std::uint8_t> words(full + 4, 0xA5);
        check(gs_unpack_words(words.data(), full, data, n) == full);
        check(words[full] == 0xA5);  // nothing past the room
        if (full >= 4) {
            check(gs_unpack_words(words.data(), full - 4, data, n) == 0);
        }
        const std::vector<std::uint8_t> again = packed_form(words.data(), full);
        std::vector<std::uint8_t> back(full);
        check(gs_unpack_words(back.data(), full, again.data(),
                              static_cast<std::uint32_t>(again.size())) == full);
        check(std::memcmp(back.data(), words.data(), full) == 0);
    }
    const std::uint32_t whole = n & ~3u;
    const std::vector<std::uint8_t> packed = packed_form(data, n);
    std::vector<std::uint8_t> back(whole);
    check(gs_unpack_words(back.data(), whole, packed.data(),
                          static_cast<std::uint32_t>(packed.size())) == whole);
    check(whole == 0 || std::memcmp(back.data(), data, whole) == 0);
    return 0;
}
