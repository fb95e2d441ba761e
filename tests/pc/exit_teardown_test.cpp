#include "pc/exit_teardown.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using vmk::u32;
using vmk::u64;

std::string g_order;

struct named {
    explicit named(char c) : name(c) {}
    ~named() { g_order += name; }
    char name;
};

// ---- order ------------------------------------------------------------------------

TEST(ExitTeardown, RunsInReverseOrderOfRegistration) {
    static core::exit_routine_list list;
    const pc::exit_target target(list);
    static pc::exit_object<named> a, b, singleton;
    static pc::exit_array<named, 3> arr;
    g_order.clear();

    // Start-up: a, then the array, then b; during play: the singleton.
    a.construct(target, 'a');
    arr.construct(target, 'x');
    for (u32 i = 0; i < 3; ++i) {
        arr.at(i)->name = static_cast<char>('0' + i);
    }
    b.construct(target, 'b');
    singleton.construct(target, 's');
    singleton.construct(target, 'S');  // already built: nothing registered
    EXPECT_EQ(singleton.get()->name, 's');
    EXPECT_EQ(list.count(), 4u);

    list.run_all();
    EXPECT_EQ(g_order, "sb210a");  // elements last to first
    EXPECT_FALSE(a.alive());
    EXPECT_EQ(arr.at(0), nullptr);
    EXPECT_EQ(b.get(), nullptr);
}

pc::exit_object<named> g_early, g_late;

named& play_singleton() {
    static pc::exit_object<named> s;
    return s.construct({}, 'S');
}

TEST(ExitTeardownDeathTest, ProcessExitDestroysLaterGlobalsFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The printing handler is registered first, so it runs after every teardown.
    EXPECT_EXIT(
        {
            std::atexit([] {
                std::fprintf(stderr, "[%s]", g_order.c_str());
                std::fflush(stderr);
            });
            g_order.clear();
            g_early.construct({}, 'A');
            g_late.construct({}, 'B');
            play_singleton();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "\\[SBA\\]");
}

struct throws_at_exit {
    ~throws_at_exit() noexcept(false) { throw 1; }
};

void earlier_exit_function(void*) { _exit(3); }

TEST(ExitTeardownDeathTest, AnEscapingExceptionEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Had the earlier function run, the process would end with code 3.
    EXPECT_EXIT(
        {
            pc::exit_target{}.add(&earlier_exit_function, nullptr);
            static pc::exit_object<throws_at_exit> thrower;
            thrower.construct({});
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

// ---- lists ----------------------------------------------------------------------------

struct node {
    node* prev = nullptr;
    node* next = nullptr;
};

struct list_a {
    node* first = nullptr;
    node* last = nullptr;
    u64 count = 0;
};

struct list_b {
    node* first = nullptr;
    u32 count = 0;
};

template <class L>
void link_all(L& list, node* nodes, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        nodes[i].prev = i > 0 ? &nodes[i - 1] : nullptr;
        nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
    }
    list.first = &nodes[0];
    if constexpr (requires { list.last; }) {
        list.last = &nodes[n - 1];
    }
    list.count = n;
}

TEST(ExitTeardown, EmptiedListLeavesItsNodesDetached) {
    core::exit_routine_list list;
    node a_nodes[3], b_nodes[2];
    list_a a;
    list_b b;
    link_all(a, a_nodes, 3);
    link_all(b, b_nodes, 2);
    ASSERT_TRUE(pc::at_exit_empty_list(a, pc::exit_target(list)));
    ASSERT_TRUE(pc::at_exit_empty_list(b, pc::exit_target(list)));
    list.run_all();

    EXPECT_EQ(a.first, nullptr);
    EXPECT_EQ(a.last, nullptr);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(b.first, nullptr);
    EXPECT_EQ(b.count, 0u);
    for (node* n : {&a_nodes[0], &a_nodes[1], &a_nodes[2], &b_nodes[0], &b_nodes[1]}) {
        EXPECT_EQ(n->prev, nullptr);
        EXPECT_EQ(n->next, nullptr);
    }
    // A node taken out later touches nothing.
    pc::unlink_self(a_nodes[1]);
    EXPECT_EQ(a_nodes[0].next, nullptr);
    EXPECT_EQ(a_nodes[2].prev, nullptr);
}

TEST(ExitTeardown, DamagedListStopsAtItsCount) {
    node n[2];
    n[0].next = &n[1];
    n[1].next = &n[0];  // a loop the count does not know about
    n[1].prev = &n[0];
    list_b b{&n[0], 2};
    pc::empty_intrusive_list(b);
    EXPECT_EQ(b.first, nullptr);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(n[0].next, nullptr);
    EXPECT_EQ(n[1].next, nullptr);
}

TEST(ExitTeardown, LinkTakesItselfOut) {
    core::exit_routine_list list;
    node n[3];
    list_a holder;
    link_all(holder, n, 3);
    ASSERT_TRUE(pc::at_exit_unlink(n[1], pc::exit_target(list)));
    list.run_all();
    EXPECT_EQ(n[0].next, &n[2]);
    EXPECT_EQ(n[2].prev, &n[0]);
    EXPECT_EQ(n[1].prev, nullptr);
    EXPECT_EQ(n[1].next, nullptr);
}

// ---- counts, blocks, containers, locks ----------------------------------------------

int g_frees = 0;
void counting_free(void* p) {
    ++g_frees;
    std::free(p);
}

TEST(ExitTeardown, LengthsBlocksContainersAndLocks) {
    core::exit_routine_list list;
    const pc::exit_target target(list);
    u32 length = 42;
    named* owned = new named('o');
    named* empty_owner = nullptr;
    void* block = std::malloc(16);
    void* no_block = nullptr;
    std::map<int, int> tree{{1, 2}, {3, 4}};
    static vmk::critical_section lock;
    g_order.clear();
    g_frees = 0;

    EXPECT_TRUE(pc::at_exit_clear_length(length, target));
    EXPECT_TRUE(pc::at_exit_delete_owned(owned, target));
    EXPECT_TRUE(pc::at_exit_delete_owned(empty_owner, target));
    EXPECT_TRUE(pc::at_exit_free_block<&counting_free>(block, target));
    EXPECT_TRUE(pc::at_exit_free_block<&counting_free>(no_block, target));
    EXPECT_TRUE(pc::at_exit_clear(tree, target));
    EXPECT_TRUE(pc::at_exit_delete_lock(lock, target));
    list.run_all();

    EXPECT_EQ(length, 0u);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(g_order, "o");
    EXPECT_EQ(empty_owner, nullptr);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(g_frees, 1);
    EXPECT_TRUE(tree.empty());
}

TEST(ExitTeardown, FullListRefusesRegistration) {
    static core::exit_routine_list list;
    const pc::exit_target target(list);
    u32 length = 1;
    for (u32 i = 0; i < core::exit_routine_list::k_capacity; ++i) {
        ASSERT_TRUE(pc::at_exit_clear_length(length, target));
    }
    EXPECT_FALSE(pc::at_exit_clear_length(length, target));
    list.run_all();
    EXPECT_EQ(length, 0u);
}

}  // namespace
