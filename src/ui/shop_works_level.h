// The shop-works level thresholds: level n (1 to 10) is reached at threshold
// n - 1; a value equal to a threshold has reached it.
#pragma once

#include "engine/core/types.h"

namespace ui {

inline constexpr vmk::u32 k_shop_works_levels = 10;

struct shop_works_thresholds {
    vmk::s32 at[k_shop_works_levels];
};

// The first keeps its zero fill; the second is the first plus 5000; the others
// the second plus 10000, 25000, 45000, 75000, 125000, 225000, 345000, 495000.
constexpr shop_works_thresholds make_shop_works_thresholds() {
    shop_works_thresholds t{};
    t.at[1] = t.at[0] + 5000;
    constexpr vmk::s32 k_steps[8] = {10000, 25000, 45000, 75000, 125000, 225000, 345000, 495000};
    for (vmk::u32 i = 0; i < 8; ++i) {
        t.at[i + 2] = t.at[1] + k_steps[i];
    }
    return t;
}
inline constexpr shop_works_thresholds kShopWorksThresholds = make_shop_works_thresholds();

// The count of thresholds at or below `value` (1 to 10; 0 for a value below 0).
vmk::u32 shop_works_level(vmk::s32 value);
// What remains to the next level; 0 at level 10.
vmk::s32 shop_works_remaining(vmk::s32 value);

}  // namespace ui
