// What the test module library and the tests that load it share.
#pragma once

#include <cstdint>

namespace module_fixture {

// module_start refuses (returns -1) when given this value, and starts (returns 0) otherwise.
inline constexpr std::uint32_t k_refuse = 0xBADu;

// The context pointer both exports receive.
struct log {
    std::int32_t starts = 0;
    std::int32_t stops = 0;
    std::uint32_t start_value = 0;
    std::uint32_t stop_value = 0;
    // How many times module_start ran in this copy of the library: 1 on a
    // fresh load, so a count above 1 means the library was never unloaded.
    std::int32_t starts_in_image = 0;
};

}  // namespace module_fixture
