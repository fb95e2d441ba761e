// libFuzzer target for the binding values of input.ini.
//
// The input is a value as the file stores it. An accepted value must name a
// pad button 0-32 and a key 0-264 or 300, and writing it back as "%d,%d"
// must parse to the same pair.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "engine/core/services/key_binding_table.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vmk::s32 pad = -1;
    vmk::s32 key = -1;
    if (!parse_binding_value(text, &pad, &key)) {
        return 0;
    }
    check(pad >= 0 && pad <= 32);
    check((key >= 0 && key <= 264) || key == 300);
    char again[32];
    const int n = std::snprintf(again, sizeof again, "%d,%d", pad, key);
    vmk::s32 pad2 = -1;
    vmk::s32 key2 = -1;
    check(parse_binding_value({again, static_cast<std::size_t>(n)}, &pad2, &key2));
    check(pad2 == pad && key2 == key);
    return 0;
}
