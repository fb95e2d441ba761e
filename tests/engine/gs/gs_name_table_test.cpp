// Shared name tables and the node maps between them: interning, look-up by
// position in the caller's list, reference counts, and the maps' sharing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gs/gs_name_table.h"
#include "engine/gs/gs_node_map.h"

namespace {

using namespace vmk;

std::vector<HashedName> names(std::initializer_list<const char*> texts) {
    std::vector<HashedName> out;
    for (const char* t : texts) {
        out.emplace_back(t);
    }
    return out;
}

gs_name_table* acquire(const std::vector<HashedName>& list) {
    return gs_name_table_acquire(list.data(), static_cast<u32>(list.size()));
}

TEST(NameTable, FindAnswersThePositionInTheCallersList) {
    // "ab" and "ba" share a sum and differ in their bytes; "B" keys as "b".
    const std::vector<HashedName> list = names({"b", "a", "ba", "ab", "root", "b"});
    gs_name_table* t = acquire(list);
    ASSERT_NE(t, nullptr);
    struct {
        const char* key;
        s32 at;
    } cases[] = {{"a", 1}, {"ba", 2}, {"ab", 3}, {"root", 4}, {"B", 0}, {"c", -1}, {"", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(gs_name_table_find(t, HashedName(c.key)), c.at) << c.key;
    }
    // The index is in name order: sums first, then bytes.
    for (u32 j = 1; j < t->count; ++j) {
        const HashedName& key = *reinterpret_cast<const HashedName*>(
            reinterpret_cast<const u8*>(&t->index[j]) + t->index[j]);
        EXPECT_LE(gs_name_compare(&t->index[j - 1], key), 0);
    }
    EXPECT_EQ(gs_name_table_size(t), 56u + 32 * 6 + 4 * 6);
    EXPECT_EQ(gs_name_table_release(t), 0u);
}

TEST(NameTable, EqualListsShareOneTable) {
    const std::vector<HashedName> ba = names({"b", "a"});
    const std::vector<HashedName> ab = names({"a", "b"});
    gs_name_table* first = acquire(ba);
    gs_name_table* second = acquire(ba);
    gs_name_table* other = acquire(ab);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->references.load(), 2u);
    EXPECT_NE(other, first) << "the order is part of the list";
    EXPECT_EQ(gs_name_table_find(other, HashedName("a")), 0);
    EXPECT_EQ(gs_name_table_add_ref(first), 3u);
    EXPECT_EQ(gs_name_table_release(first), 2u);
    EXPECT_EQ(gs_name_table_release(first), 1u);
    EXPECT_EQ(gs_name_table_release(second), 0u);
    EXPECT_EQ(gs_name_table_release(other), 0u);
    EXPECT_EQ(gs_name_table_release(nullptr), 0u);

    // The last release took the table out of the set: a new one is built
    // with a single reference.
    gs_name_table* again = acquire(ba);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->references.load(), 1u);
    EXPECT_EQ(gs_name_table_find(again, HashedName("a")), 1);
    EXPECT_EQ(gs_name_table_release(again), 0u);
}

TEST(NameTable, EmptyListsShareAnEmptyTable) {
    gs_name_table* a = gs_name_table_acquire(nullptr, 0);
    gs_name_table* b = gs_name_table_acquire(nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->count, 0u);
    EXPECT_EQ(gs_name_table_find(a, HashedName("")), -1);
    EXPECT_EQ(gs_name_table_find(nullptr, HashedName("a")), -1);
    EXPECT_EQ(gs_name_table_size(a), 88u);
    gs_name_table_release(a);
    EXPECT_EQ(gs_name_table_release(b), 0u);
}

TEST(NameTable, LongListsSortAndFindEveryName) {
    // Past the sort's stack room: the work memory comes from the allocator.
    std::vector<HashedName> list;
    for (int i = 0; i < 600; ++i) {
        list.emplace_back(("bone" + std::to_string(599 - i)).c_str());
    }
    gs_name_table* t = acquire(list);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(gs_name_table_find(t, list[i]), i);
    }
    EXPECT_EQ(gs_name_table_release(t), 0u);
}

TEST(NodeMap, MapsEveryNodeToItsRowOrNone) {
    // Nodes of a model of 10; rows of a motion, "hand" twice (the later wins)
    // and one name no node has.
    const std::vector<HashedName> node_list = names(
        {"root", "spine", "head", "arm_l", "arm_r", "hand_l", "hand_r", "leg_l", "leg_r", "tail"});
    const std::vector<HashedName> row_list = names({"spine", "hand_r", "wing", "root", "hand_r"});
    gs_name_table* nodes = acquire(node_list);
    gs_name_table* rows = acquire(row_list);
    cgs_node_map* map = gs_node_map_get(nodes, rows);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->node_count, 10u);
    const s16 expected[10] = {3, 0, -1, -1, -1, -1, 4, -1, -1, -1};
    for (u32 i = 0; i < 10; ++i) {
        EXPECT_EQ(map->group_of(i), expected[i]) << i;
    }

    // A second user of the same model and motion gets the same map; the map
    // holds both tables until the last user releases it.
    cgs_node_map* again = gs_node_map_get(nodes, rows);
    EXPECT_EQ(again, map);
    EXPECT_EQ(nodes->references.load(), 2u);
    EXPECT_EQ(gs_name_table_release(nodes), 1u);
    EXPECT_EQ(gs_name_table_release(rows), 1u);
    EXPECT_EQ(gs_node_map_add_ref(map), 3u);
    EXPECT_EQ(gs_node_map_release(map), 2u);
    EXPECT_EQ(gs_node_map_release(map), 1u);
    EXPECT_EQ(gs_name_table_find(nodes, HashedName("tail")), 9);
    EXPECT_EQ(gs_node_map_release(again), 0u);
    EXPECT_EQ(gs_node_map_release(nullptr), 0u);

    // Both tables went with the map: the same lists build new ones.
    gs_name_table* fresh = acquire(node_list);
    EXPECT_EQ(fresh->references.load(), 1u);
    gs_name_table_release(fresh);
}

TEST(NodeMap, DifferentPairsGetDifferentMaps) {
    gs_name_table* nodes = acquire(names({"a", "b"}));
    gs_name_table* rows_ab = acquire(names({"b", "a"}));
    gs_name_table* rows_c = acquire(names({"c"}));
    cgs_node_map* first = gs_node_map_get(nodes, rows_ab);
    cgs_node_map* second = gs_node_map_get(nodes, rows_c);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->group_of(0), 1);
    EXPECT_EQ(first->group_of(1), 0);
    EXPECT_EQ(second->group_of(0), -1);
    EXPECT_EQ(gs_node_map_get(nullptr, rows_c), nullptr);
    gs_node_map_release(first);
    gs_node_map_release(second);
    gs_name_table_release(nodes);
    gs_name_table_release(rows_ab);
    gs_name_table_release(rows_c);
}

}  // namespace
