#include "engine/core/avl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

namespace vmk {
namespace {

struct item {
    avl_hook hook;
    u64 key;
};
using item_tree = avl_tree<avl_unsigned_traits<item, offsetof(item, hook), &item::key>>;

// Checks order, balance tags, offset tags and AVL shape; returns the height.
int check_subtree(avl_hook* n, const u64* low, const u64* high, s16 offset_tag,
                  std::size_t& count) {
    if (n == nullptr) {
        return 0;
    }
    const u64 key = item_tree::object_of(n)->key;
    if (low != nullptr) {
        EXPECT_LT(*low, key);
    }
    if (high != nullptr) {
        EXPECT_LT(key, *high);
    }
    EXPECT_EQ(n->right.signed_tag(), offset_tag);
    ++count;
    const int hl = check_subtree(n->left.as<avl_hook>(), low, &key, offset_tag, count);
    const int hr = check_subtree(n->right.as<avl_hook>(), &key, high, offset_tag, count);
    EXPECT_EQ(n->left.signed_tag(), hl - hr) << "balance tag of key " << key;
    EXPECT_LE(std::abs(hl - hr), 1) << "unbalanced at key " << key;
    return 1 + std::max(hl, hr);
}

int check_tree(avl_hook* root, std::size_t expected_count) {
    std::size_t count = 0;
    const int height = check_subtree(root, nullptr, nullptr, 0, count);
    EXPECT_EQ(count, expected_count);
    return height;
}

std::vector<u64> walk(avl_hook*& root) {
    std::vector<u64> keys;
    for (auto it = item_tree::first(root); it; avl_next(it)) {
        keys.push_back(it->key);
    }
    return keys;
}

std::vector<u64> walk_from(item_tree::iterator it) {
    std::vector<u64> keys;
    for (; it; item_tree::next(it)) {
        keys.push_back(it->key);
    }
    return keys;
}

TEST(AvlTree, AgreesWithStdSetUnderRandomOperations) {
    constexpr u64 k_keys = 600;
    std::vector<item> items(k_keys);
    for (u64 k = 0; k < k_keys; ++k) {
        items[k].key = k * 2 + 10;  // even keys: odd probes fall between them
    }
    avl_hook* root = nullptr;
    std::set<u64> model;
    std::mt19937_64 rng(12345);

    for (int step = 0; step < 30000; ++step) {
        item& it = items[rng() % k_keys];
        const u64 probe = rng() % (k_keys * 2 + 20);
        switch (rng() % 6) {
            case 0:
            case 1:
                EXPECT_EQ(item_tree::insert(root, &it), model.insert(it.key).second);
                break;
            case 2:
            case 3:
                EXPECT_EQ(item_tree::remove(root, &it), model.erase(it.key) == 1);
                break;
            case 4: {
                item* found = item_tree::find(root, probe);
                if (model.count(probe) != 0) {
                    ASSERT_NE(found, nullptr);
                    EXPECT_EQ(found->key, probe);
                } else {
                    EXPECT_EQ(found, nullptr);
                }
                break;
            }
            case 5: {
                const auto lb = item_tree::lower_bound(root, probe);
                const auto ub = item_tree::upper_bound(root, probe);
                const auto mlb = model.lower_bound(probe);
                const auto mub = model.upper_bound(probe);
                EXPECT_EQ(lb ? lb->key : ~u64{0}, mlb != model.end() ? *mlb : ~u64{0});
                EXPECT_EQ(ub ? ub->key : ~u64{0}, mub != model.end() ? *mub : ~u64{0});
                if (step % 50 == 0) {
                    // Walking on from a bound uses the path the bound left behind.
                    EXPECT_EQ(walk_from(lb), std::vector<u64>(mlb, model.end()));
                    EXPECT_EQ(walk_from(ub), std::vector<u64>(mub, model.end()));
                }
                break;
            }
        }
        const int height = check_tree(root, model.size());
        // An AVL tree of n nodes is less than 1.4405 log2(n + 2) high.
        EXPECT_LT(height, 1.4405 * std::log2(model.size() + 2.0));
        if (step % 100 == 0) {
            EXPECT_EQ(walk(root), std::vector<u64>(model.begin(), model.end()));
        }
        if (testing::Test::HasFailure()) {
            FAIL() << "first failure at step " << step;
        }
    }
    // Clearing: remove the root until the tree is empty.
    while (root != nullptr) {
        ASSERT_TRUE(item_tree::remove(root, item_tree::object_of(root)));
        model.erase(model.begin());  // size bookkeeping only
        check_tree(root, model.size());
    }
}

TEST(AvlTree, IncreasingKeysGiveAMinimalHeight) {
    std::vector<item> items(1000);
    avl_hook* root = nullptr;
    for (u64 k = 1; k <= 1000; ++k) {
        items[k - 1].key = k;
        ASSERT_TRUE(item_tree::insert(root, &items[k - 1]));
    }
    EXPECT_EQ(check_tree(root, 1000), 10);
    const std::vector<u64> keys = walk(root);
    ASSERT_EQ(keys.size(), 1000u);
    for (u64 k = 1; k <= 1000; ++k) {
        EXPECT_EQ(keys[k - 1], k);
    }
    EXPECT_EQ(item_tree::last(root)->key, 1000u);
    auto after_last = item_tree::last(root);
    item_tree::next(after_last);
    EXPECT_FALSE(after_last);
}

TEST(AvlTree, DuplicateKeysAreRefusedAndStrangersAreNotRemoved) {
    item a{{}, 5};
    item b{{}, 7};
    item twin{{}, 5};
    avl_hook* root = nullptr;
    ASSERT_TRUE(item_tree::insert(root, &a));
    ASSERT_TRUE(item_tree::insert(root, &b));
    const avl_hook before_root = *root;
    avl_hook* const old_root = root;

    EXPECT_FALSE(item_tree::insert(root, &twin));
    EXPECT_FALSE(item_tree::remove(root, &twin));  // same key, but not in the tree
    EXPECT_EQ(root, old_root);
    EXPECT_EQ(root->left, before_root.left);
    EXPECT_EQ(root->right, before_root.right);
    EXPECT_EQ(item_tree::find(root, 5), &a);
    EXPECT_FALSE(item_tree::insert(root, nullptr));
    EXPECT_FALSE(item_tree::remove(root, nullptr));
}

TEST(AvlTree, RemovingTheRootOfThreeNodesPromotesTheRightChild) {
    item one{{}, 1};
    item two{{}, 2};
    item three{{}, 3};
    avl_hook* root = nullptr;
    for (item* i : {&one, &two, &three}) {
        ASSERT_TRUE(item_tree::insert(root, i));
    }
    ASSERT_EQ(item_tree::object_of(root), &two);
    ASSERT_TRUE(item_tree::remove(root, &two));
    EXPECT_EQ(item_tree::object_of(root), &three);
    EXPECT_EQ(item_tree::object_of(root->left.as<avl_hook>()), &one);
    EXPECT_EQ(root->right.pointer(), nullptr);
    EXPECT_EQ(root->left.signed_tag(), 1);
    check_tree(root, 2);
}

TEST(AvlTree, BoundsAndEmptyTrees) {
    avl_hook* root = nullptr;
    EXPECT_FALSE(item_tree::first(root));
    EXPECT_FALSE(item_tree::last(root));
    EXPECT_FALSE(item_tree::lower_bound(root, 1));
    EXPECT_EQ(item_tree::find(root, 1), nullptr);

    std::vector<item> items(5);
    for (u64 i = 0; i < items.size(); ++i) {
        items[i].key = 10 * (i + 1);  // 10 .. 50
        ASSERT_TRUE(item_tree::insert(root, &items[i]));
    }
    struct bound_case {
        u64 key;
        u64 lower;  // 0 = end
        u64 upper;
    };
    const bound_case cases[] = {{0, 10, 10},  {10, 10, 20}, {25, 30, 30},
                                {30, 30, 40}, {50, 50, 0},  {51, 0, 0}};
    for (const bound_case& c : cases) {
        const auto lb = item_tree::lower_bound(root, c.key);
        const auto ub = item_tree::upper_bound(root, c.key);
        EXPECT_EQ(lb ? lb->key : 0, c.lower) << "lower bound of " << c.key;
        EXPECT_EQ(ub ? ub->key : 0, c.upper) << "upper bound of " << c.key;
    }
}

// A cell in two trees: by column (hook at 0) and by row (hook 16 bytes in).
struct cell {
    avl_hook by_column;
    avl_hook by_row;
    u32 row;
    u32 column;
};
u64 column_key(const cell& c) { return (u64{c.column} << 32) | c.row; }
u64 row_key(const cell& c) { return (u64{c.row} << 32) | c.column; }
using column_tree = avl_tree<avl_unsigned_traits<cell, 0, &column_key>>;
using row_tree = avl_tree<avl_unsigned_traits<cell, 16, &row_key>>;

TEST(AvlTree, AnObjectLivesInTwoTrees) {
    std::vector<cell> cells;
    for (u32 r = 0; r < 4; ++r) {
        for (u32 c = 0; c < 3; ++c) {
            cells.push_back(cell{{}, {}, r, c});
        }
    }
    avl_hook* columns = nullptr;
    avl_hook* rows = nullptr;
    for (cell& c : cells) {
        ASSERT_TRUE(column_tree::insert(columns, &c));
        ASSERT_TRUE(row_tree::insert(rows, &c));
    }
    EXPECT_EQ(cells[0].by_column.right.signed_tag(), 0);
    EXPECT_EQ(cells[0].by_row.right.signed_tag(), -16);

    // Column order walks column 0 first; row order walks row 0 first.
    auto by_column = column_tree::first(columns);
    column_tree::next(by_column);
    EXPECT_EQ(by_column->row, 1u);
    EXPECT_EQ(by_column->column, 0u);
    auto by_row = row_tree::first(rows);
    row_tree::next(by_row);
    EXPECT_EQ(by_row->row, 0u);
    EXPECT_EQ(by_row->column, 1u);

    cell& target = cells[7];  // row 2, column 1
    ASSERT_TRUE(column_tree::remove(columns, &target));
    EXPECT_EQ(column_tree::find(columns, column_key(target)), nullptr);
    EXPECT_EQ(row_tree::find(rows, row_key(target)), &target);
    ASSERT_TRUE(row_tree::remove(rows, &target));
    EXPECT_EQ(row_tree::find(rows, row_key(target)), nullptr);
    EXPECT_EQ(row_tree::find(rows, row_key(cells[8])), &cells[8]);
}

TEST(AvlTree, StringKeysCompareAsSignedBytes) {
    struct comparison {
        const char* a;
        const char* b;
        int expected;
    };
    const comparison cases[] = {
        {"abc", "abc", 0},   {"", "", 0},    {"abc", "abd", -1},
        {"ab", "abc", -1},    // prefix before a longer string with an ASCII next byte
        {"ab", "ab\x90", 1},  // ...and after one whose next byte is 0x80 or above
        {"\x7f", "\x80", 1}, {"A", "a", -1},
    };
    for (const comparison& c : cases) {
        EXPECT_EQ(avl_compare_string(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(avl_compare_string(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }

    struct named {
        avl_hook hook;
        char name[16];
    };
    using name_tree = avl_tree<avl_string_traits<named, 0, &named::name>>;
    named entries[] = {
        {{}, "video"}, {{}, "sound"}, {{}, "input"}, {{}, "sound2"}, {{}, "\xe9t\xe9"}};
    avl_hook* root = nullptr;
    for (named& n : entries) {
        ASSERT_TRUE(name_tree::insert(root, &n));
    }
    EXPECT_EQ(name_tree::find(root, "sound"), &entries[1]);
    EXPECT_EQ(name_tree::find(root, "sound2"), &entries[3]);
    EXPECT_EQ(name_tree::find(root, "soun"), nullptr);
    EXPECT_STREQ(name_tree::first(root)->name, "\xe9t\xe9");  // a high byte sorts first
    EXPECT_STREQ(name_tree::lower_bound(root, "j")->name, "sound");
}

}  // namespace
}  // namespace vmk
