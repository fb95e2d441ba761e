// The game's text language: 0 Japanese, 1 traditional Chinese, 2 Korean,
// 3 any other. Set once at start-up from the storefront's game language and
// read by the text and number formatting everywhere.
#pragma once

#include <atomic>

#include "engine/core/types.h"

namespace core {

inline constexpr vmk::s32 k_language_japanese = 0;
inline constexpr vmk::s32 k_language_tchinese = 1;
inline constexpr vmk::s32 k_language_korean = 2;
inline constexpr vmk::s32 k_language_other = 3;

namespace detail {
inline std::atomic<vmk::s32> g_language{k_language_japanese};
}

// Values outside 0 to 3 are stored as 3.
inline void set_language(vmk::s32 language) {
    detail::g_language.store(language >= 0 && language <= 3 ? language : k_language_other,
                             std::memory_order_relaxed);
}
inline vmk::s32 get_language() { return detail::g_language.load(std::memory_order_relaxed); }

}  // namespace core
