// Corrupt copies of big-endian fixtures for the corrupt-input tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/bytes.h"
#include "tools/fixtures/sllz_writer.h"

namespace file_testing {

inline constexpr std::size_t k_no_patch = SIZE_MAX;

// One named corruption: `keep` bytes kept (0: all), then the big-endian word
// at `at` (k_no_patch: none) set to `value`.
struct be_patch_case {
    const char* what;
    std::size_t keep;
    std::size_t at;
    std::uint32_t value;
};

// `good` cut to `keep` bytes (0: all of it), then, unless `at` is k_no_patch,
// the big-endian word at `at` set to `value`.
inline fixtures::bytes be_patched(const fixtures::bytes& good, std::size_t keep, std::size_t at,
                                  std::uint32_t value) {
    fixtures::bytes b = good;
    if (keep != 0) {
        b.resize(keep);
    }
    if (at != k_no_patch) {
        vmk::store_be32(&b[at], value);
    }
    return b;
}

inline fixtures::bytes be_patched(const fixtures::bytes& good, const be_patch_case& c) {
    return be_patched(good, c.keep, c.at, c.value);
}

}  // namespace file_testing
