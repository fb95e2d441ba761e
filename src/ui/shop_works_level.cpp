#include "src/ui/shop_works_level.h"

namespace ui {

vmk::u32 shop_works_level(vmk::s32 value) {
    vmk::u32 level = 0;
    for (const vmk::s32 threshold : kShopWorksThresholds.at) {
        if (threshold <= value) {
            ++level;
        }
    }
    return level;
}

vmk::s32 shop_works_remaining(vmk::s32 value) {
    const vmk::u32 level = shop_works_level(value);
    if (level >= k_shop_works_levels) {
        return 0;
    }
    return kShopWorksThresholds.at[level] - value;
}

}  // namespace ui
