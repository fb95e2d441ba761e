#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/action/action_base.h"
#include "src/action/action_type_table.h"

namespace {

using action::find_type;
using action::find_type_row;
using action::type_row;

const std::vector<int> k_null_ids = {7,   61,  93,  107, 114, 115, 120, 121,
                                     231, 238, 244, 246, 250, 377, 402};

std::vector<int> range(int lo, int hi) {
    std::vector<int> ids;
    for (int i = lo; i <= hi; ++i) ids.push_back(i);
    return ids;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> ids;
    for (const auto& p : parts) ids.insert(ids.end(), p.begin(), p.end());
    return ids;
}

std::set<int> ids_where(bool (*pred)(const type_row&, int), int value) {
    std::set<int> ids;
    for (int id = 0; id < action::k_type_count; ++id) {
        const type_row* r = find_type(id);
        if (r != nullptr && pred(*r, value)) ids.insert(id);
    }
    return ids;
}

bool heap_is(const type_row& r, int h) { return r.heap == h; }
bool priority_is(const type_row& r, int p) { return r.priority == p; }

TEST(ActionTypeTable, RowsCoverEveryIdButTheNullOnesOnce) {
    // Rows ascending, disjoint, inside 0..405; one range row (13..29).
    int previous = -1;
    int ranges = 0;
    for (int row = 0; row < action::k_type_row_count; ++row) {
        const type_row& r = action::type_row_at(row);
        ASSERT_GT(r.lowest, previous) << "row " << row;
        ASSERT_LE(r.lowest, r.highest) << "row " << row;
        ASSERT_LT(r.highest, action::k_type_count) << "row " << row;
        ASSERT_NE(r.class_name, nullptr);
        if (r.highest != r.lowest) {
            ++ranges;
            EXPECT_EQ(r.lowest, 13);
            EXPECT_EQ(r.highest, 29);
        }
        for (int id = r.lowest; id <= r.highest; ++id) EXPECT_EQ(find_type_row(id), row);
        previous = r.highest;
    }
    EXPECT_EQ(ranges, 1);
    EXPECT_EQ(action::type_row_at(-1).class_name, nullptr);
    EXPECT_EQ(action::type_row_at(action::k_type_row_count).class_name, nullptr);

    std::vector<int> without;
    for (int id = 0; id < action::k_type_count; ++id) {
        if (find_type_row(id) < 0) without.push_back(id);
    }
    EXPECT_EQ(without, k_null_ids);
    EXPECT_EQ(action::k_type_count - static_cast<int>(without.size()),
              action::k_type_ids_with_class);
}

TEST(ActionTypeTable, IdsOutsideTheTableHaveNoRow) {
    for (int id : {-1, -2, 406, 407, 408, 1000, INT_MIN, INT_MAX}) {
        EXPECT_EQ(find_type_row(id), -1) << id;
        EXPECT_EQ(find_type(id), nullptr) << id;
        EXPECT_EQ(action::type_builder(id), nullptr) << id;
        EXPECT_FALSE(action::type_has_class(id)) << id;
    }
}

TEST(ActionTypeTable, IdsPerPriorityMatchTheUpdateOrderList) {
    // Priority -> number of ids, as the update-order list of the table states.
    const std::map<int, int> expected = {{0, 5},  {1, 1},   {2, 7},   {3, 1},   {6, 2},  {7, 1},
                                         {8, 17}, {9, 44},  {10, 6},  {11, 61}, {12, 3}, {13, 7},
                                         {14, 6}, {15, 1},  {17, 1},  {18, 1},  {19, 1}, {20, 158},
                                         {21, 1}, {22, 12}, {23, 12}, {24, 3},  {25, 1}, {26, 21},
                                         {27, 1}, {28, 3},  {29, 6},  {30, 2},  {31, 6}};
    std::map<int, int> actual;
    for (int id = 0; id < action::k_type_count; ++id) {
        if (const type_row* r = find_type(id)) ++actual[r->priority];
    }
    EXPECT_EQ(actual, expected);

    // The small priorities by their ids.
    const std::map<int, std::vector<int>> listed = {
        {0, {0, 133, 195, 315, 328}},
        {1, {123}},
        {2, {39, 40, 59, 398, 399, 400, 401}},
        {6, {2, 177}},
        {10, range(41, 46)},
        {12, {8, 175, 189}},
        {14, {3, 4, 48, 140, 141, 275}},
        {29, {50, 110, 111, 112, 113, 181}},
        {31, {10, 11, 60, 122, 134, 196}},
        {9, join({range(162, 169), {227, 294, 295, 305}, range(364, 376), range(378, 396)})},
    };
    for (const auto& [priority, ids] : listed) {
        EXPECT_EQ(ids_where(priority_is, priority), std::set<int>(ids.begin(), ids.end()))
            << "priority " << priority;
    }
}

TEST(ActionTypeTable, IdsPerHeapCategoryMatchTheHeapList) {
    const std::map<int, int> expected = {{2, 212}, {11, 109}, {10, 36}, {12, 11},
                                         {7, 11},  {6, 9},    {5, 2},   {4, 1}};
    std::map<int, int> actual;
    for (int id = 0; id < action::k_type_count; ++id) {
        if (const type_row* r = find_type(id)) ++actual[r->heap];
    }
    EXPECT_EQ(actual, expected);

    const std::map<int, std::vector<int>> listed = {
        {12, join({range(41, 46), range(155, 157), {160, 161}})},
        {7, join({range(30, 37), {47, 48, 183}})},
        {6, {3, 4, 5, 6, 129, 140, 141, 275, 394}},
        {5, {8, 9}},
        {4, {1}},
    };
    for (const auto& [heap, ids] : listed) {
        EXPECT_EQ(ids_where(heap_is, heap), std::set<int>(ids.begin(), ids.end()))
            << "heap " << heap;
    }
}

TEST(ActionTypeTable, SpotChecksOfRows) {
    struct expect_row {
        int id;
        const char* class_name;
        int priority;
        int heap;
    };
    const expect_row rows[] = {
        {0, "CActionRoot", 0, 2},
        {1, "CActionSequenceRoot", 8, 4},
        {8, "CActionStage", 12, 5},
        {10, "CActionVisibleManager", 31, 2},
        {13, "CActionExtBase", 11, 2},
        {29, "CActionExtBase", 11, 2},
        {41, "CCC", 10, 12},
        {43, "CCCRoot", 10, 12},
        {59, "CActionEventEffect", 2, 10},
        {123, "CActionCameraManager", 1, 2},
        {133, "CActionLightFrameBegin", 0, 2},
        {134, "CActionLightFrameEnd", 31, 2},
        {195, "CActionScreenFilterBegin", 0, 10},
        {196, "CActionScreenFilterEnd", 31, 10},
        {201, "CActionChaseText", 8, 2},
        {202, "CActionChaseText", 8, 2},
        {337, "CActionTenkeiBtl", 23, 11},
        {357, "CActionScreenFill", 20, 2},
        {394, "CActionMini51Shooting3", 9, 6},
        {397, "CActionSaveMenu", 20, 11},
        {401, "CActionCommonPopupBase", 2, 2},
        {405, "CActionStageSound405", 26, 2},
    };
    for (const auto& e : rows) {
        const type_row* r = find_type(e.id);
        ASSERT_NE(r, nullptr) << e.id;
        EXPECT_STREQ(r->class_name, e.class_name) << e.id;
        EXPECT_EQ(r->priority, e.priority) << e.id;
        EXPECT_EQ(r->heap, e.heap) << e.id;
    }
    // One creator for the range; two each for the shared classes of 201/202
    // and 398..401.
    EXPECT_EQ(find_type_row(13), find_type_row(29));
    EXPECT_NE(find_type_row(201), find_type_row(202));
    std::set<int> popup_rows;
    for (int id = 398; id <= 401; ++id) popup_rows.insert(find_type_row(id));
    EXPECT_EQ(popup_rows.size(), 4u);

    // Every minigame (priority 9 through the minigame ids) is in heap 2 but the
    // retro shooter.
    for (int id : join({range(364, 376), range(378, 396)})) {
        EXPECT_EQ(find_type(id)->heap, id == 394 ? 6 : 2) << id;
    }
}

CActionBase* fake_builder(int, int, int, int) { return nullptr; }
CActionBase* other_builder(int, int, int, int) { return nullptr; }

TEST(ActionTypeTable, BuilderSlotsAreReplaceablePerRow) {
    // Rows start with the stand-in, except the framework's own small actions.
    EXPECT_EQ(action::type_builder(397), &action::build_stand_in);
    EXPECT_FALSE(action::type_has_class(397));
    EXPECT_TRUE(action::type_has_class(357));

    EXPECT_TRUE(action::set_type_builder(397, &fake_builder));
    EXPECT_EQ(action::type_builder(397), &fake_builder);
    EXPECT_TRUE(action::type_has_class(397));
    EXPECT_EQ(action::type_builder(398), &action::build_stand_in);  // its own row

    // A null builder or an id without a row changes nothing.
    EXPECT_FALSE(action::set_type_builder(397, nullptr));
    EXPECT_EQ(action::type_builder(397), &fake_builder);
    for (int id : {7, 402, -1, 406}) {
        EXPECT_FALSE(action::set_type_builder(id, &other_builder)) << id;
        EXPECT_FALSE(action::reset_type_builder(id)) << id;
        EXPECT_EQ(action::type_builder(id), nullptr) << id;
    }

    EXPECT_TRUE(action::reset_type_builder(397));
    EXPECT_EQ(action::type_builder(397), &action::build_stand_in);
    const auto own_357 = action::type_builder(357);
    EXPECT_TRUE(action::set_type_builder(357, &fake_builder));
    EXPECT_TRUE(action::reset_type_builder(357));
    EXPECT_EQ(action::type_builder(357), own_357);

    // The range row has one slot for its 17 ids.
    EXPECT_TRUE(action::set_type_builder(20, &fake_builder));
    for (int id = 13; id <= 29; ++id) EXPECT_EQ(action::type_builder(id), &fake_builder) << id;
    EXPECT_NE(action::type_builder(30), &fake_builder);
    EXPECT_TRUE(action::reset_type_builder(13));
    EXPECT_EQ(action::type_builder(29), &action::build_stand_in);
}

}  // namespace
