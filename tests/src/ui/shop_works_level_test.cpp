// Shop-works levels from the thresholds.
#include <gtest/gtest.h>

#include "src/ui/shop_works_level.h"

namespace {

TEST(ShopWorksLevel, AThresholdIsReachedAtItsValue) {
    const vmk::s32 expected[10] = {0,     5000,   15000,  30000,  50000,
                                   80000, 130000, 230000, 350000, 500000};
    for (vmk::u32 i = 0; i < 10; ++i) {
        EXPECT_EQ(ui::kShopWorksThresholds.at[i], expected[i]) << i;
    }
    struct row {
        vmk::s32 value;
        vmk::u32 level;
        vmk::s32 remaining;
    };
    const row rows[] = {{-1, 0, 1},     {0, 1, 5000},    {4999, 1, 1},       {5000, 2, 10000},
                        {499999, 9, 1}, {500000, 10, 0}, {2000000000, 10, 0}};
    for (const row& r : rows) {
        EXPECT_EQ(ui::shop_works_level(r.value), r.level) << r.value;
        EXPECT_EQ(ui::shop_works_remaining(r.value), r.remaining) << r.value;
    }
}

}  // namespace
