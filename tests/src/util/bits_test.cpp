#include "src/util/bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "src/stage/stage_service.h"

namespace util {
namespace {

TEST(UtilBits, CountsAndLeadingZeros) {
    struct row {
        u64 mask;
        s32 pop64;
        s32 clz64;
    };
    const row rows[] = {
        {0, 0, 64}, {1, 1, 63}, {0x8000000000000000ull, 1, 0}, {~0ull, 64, 0}, {0x00F0, 4, 56},
    };
    for (const row& r : rows) {
        EXPECT_EQ(popcount64(r.mask), r.pop64) << r.mask;
        EXPECT_EQ(count_leading_zeros64(r.mask), r.clz64) << r.mask;
    }
    EXPECT_EQ(count_leading_zeros32(0), 32);
    EXPECT_EQ(count_leading_zeros32(1), 31);
    EXPECT_EQ(count_leading_zeros32(0x80000000u), 0);
    EXPECT_EQ(popcount32(0xFFFFFFFFu), 32);
}

TEST(UtilBits, NormalizeInRangeClampsInEitherOrder) {
    struct row {
        float value, a, b, result;
    };
    const row rows[] = {
        {5, 0, 10, 0.5f}, {-3, 0, 10, 0}, {12, 0, 10, 1},
        {2, 10, 0, 0.8f}, {11, 10, 0, 0}, {-1, 10, 0, 1},
    };
    for (const row& r : rows) {
        EXPECT_FLOAT_EQ(normalize_in_range(r.value, r.a, r.b), r.result) << r.value;
    }
    EXPECT_TRUE(std::isnan(normalize_in_range(3, 4, 4)));
}

std::vector<sort_element> elements(std::initializer_list<float> keys) {
    std::vector<sort_element> e;
    u32 i = 0;
    for (float k : keys) {
        e.push_back({i++, k});
    }
    return e;
}

bool sorted(const std::vector<sort_element>& e) {
    return std::is_sorted(e.begin(), e.end(), [](const sort_element& a, const sort_element& b) {
        return a.key < b.key;
    });
}

TEST(UtilSort, SortsByKeyCarryingTheValues) {
    auto two = elements({3, 1});
    sort_by_key(two.data(), 2);
    EXPECT_EQ(two[0].value, 1u);
    EXPECT_EQ(two[1].value, 0u);

    // Equal keys: every value is still there (the order is not kept).
    auto equal = elements({2, 2, 2, 2, 2});
    sort_by_key(equal.data(), 5);
    std::vector<u32> values;
    for (const auto& e : equal) {
        values.push_back(e.value);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<u32>{0, 1, 2, 3, 4}));

    // Only the first count elements move.
    auto part = elements({5, 4, 3, 0});
    sort_by_key(part.data(), 3);
    EXPECT_EQ(part[0].key, 3);
    EXPECT_EQ(part[3].key, 0);
    sort_by_key(part.data(), 0);
    sort_by_key(nullptr, 0);
}

TEST(UtilSort, HardInputsSortAndStayInTheirRange) {
    const float big = std::numeric_limits<float>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        const char* name;
        std::vector<sort_element> e;
        bool check_order;
    };
    std::vector<sort_element> organ;  // up then down: a poor pivot every time
    for (u32 i = 0; i < 20000; ++i) {
        organ.push_back({i, static_cast<float>(i < 10000 ? i : 20000 - i)});
    }
    std::vector<sort_element> shuffled;
    std::mt19937 rng(7);
    for (u32 i = 0; i < 5000; ++i) {
        shuffled.push_back({i, static_cast<float>(rng() % 100)});
    }
    std::vector<row> rows = {
        {"organ pipe", organ, true},
        {"few distinct keys", shuffled, true},
        {"ends whose sum overflows", elements({big, 1, big * 0.9f, -big, big}), true},
        {"infinities", elements({INFINITY, -INFINITY, 0, INFINITY}), true},
        {"NaN keys", elements({nan, 1, nan, 0, nan}), false},
    };
    for (row& r : rows) {
        // Sorted in a copy with guard elements around it, so that a scan past
        // the range's ends shows.
        std::vector<sort_element> guarded(r.e.size() + 2, sort_element{0xDEAD, -1e30f});
        std::copy(r.e.begin(), r.e.end(), guarded.begin() + 1);
        guarded.back().key = 1e30f;
        sort_by_key(guarded.data() + 1, static_cast<u32>(r.e.size()));
        EXPECT_EQ(guarded.front().value, 0xDEADu) << r.name;
        EXPECT_EQ(guarded.back().value, 0xDEADu) << r.name;
        const std::vector<sort_element> inner(guarded.begin() + 1, guarded.end() - 1);
        if (r.check_order) {
            EXPECT_TRUE(sorted(inner)) << r.name;
        }
    }
}

class stage_at : public stage::service {
public:
    explicit stage_at(vmk::s32 index) : index_(index) {}
    vmk::s32 current_stage_index() override { return index_; }

private:
    vmk::s32 index_;
};

TEST(UtilBits, MainTownStageAndAddressName) {
    EXPECT_FALSE(is_main_town_stage());  // no stage action
    for (const auto& [index, town] : {std::pair{0, true}, {4, true}, {5, false}, {-1, false}}) {
        stage_at s(index);
        stage::install_seam(&s);
        EXPECT_EQ(is_main_town_stage(), town) << index;
        stage::install_seam(nullptr);
    }
    char buffer[4] = {'a', 'b', 'c', 'd'};
    address_name(&buffer, buffer, sizeof buffer);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'b');
    buffer[0] = 'x';
    address_name(&buffer, buffer, 0);
    EXPECT_EQ(buffer[0], 'x');
}

}  // namespace
}  // namespace util
