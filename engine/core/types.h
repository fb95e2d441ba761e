// Basic engine types and status codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmk {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

// Engine status codes: 0 (or a positive value) is success, negative is failure.
using result = s32;
inline constexpr result k_ok = 0;
inline constexpr result k_fail = static_cast<result>(0x80004005u);  // E_FAIL

inline constexpr bool succeeded(result r) { return r >= 0; }
inline constexpr bool failed(result r) { return r < 0; }

}  // namespace vmk
