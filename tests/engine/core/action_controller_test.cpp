#include "engine/core/action_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/assert.h"
#include "engine/core/parallel_for.h"
#include "engine/core/system.h"

namespace vmk {
namespace {

std::atomic<int> g_asserts{0};
void count_assert(const char*, int, const char*) { g_asserts.fetch_add(1); }

// An action that writes its name into a log when run, counts its destruction,
// and runs an optional hook inside its run.
struct log_action : csl_action {
    log_action(std::string n, std::vector<std::string>* l, int* destroyed = nullptr)
        : name(std::move(n)), log(l), destroyed_count(destroyed) {}
    ~log_action() override {
        if (destroyed_count != nullptr) {
            ++*destroyed_count;
        }
    }
    void run(u64 argument) override {
        last_argument = argument;
        log->push_back(name);
        if (hook) {
            // A copy: the hook may destroy this action, and its own hook with it.
            const std::function<void()> h = hook;
            h();
        }
    }
    std::string name;
    std::vector<std::string>* log;
    int* destroyed_count;
    u64 last_argument = ~u64{0};
    std::function<void()> hook;
};

class ActionCtrlTest : public ::testing::Test {
public:
    void SetUp() override {
        g_asserts = 0;
        previous_ = set_assert_handler(count_assert);
    }
    void TearDown() override { set_assert_handler(previous_); }

    log_action* add(csl_action_ctrl& c, const std::string& name, u32 cls) {
        auto* a = new log_action(name, &log, &destroyed);
        EXPECT_NE(csl_action_register(&c, a, cls), 0u);
        return a;
    }
    std::vector<std::string> pass(csl_action_ctrl& c) {
        log.clear();
        c.run(0);
        return log;
    }

    std::vector<std::string> log;
    int destroyed = 0;
    std::vector<csl_action*> retired;  // unregistered by a test, deleted by it

private:
    assert_handler previous_ = nullptr;
};

using names = std::vector<std::string>;

TEST_F(ActionCtrlTest, ClassesRunHighestFirstThenInRegistrationOrder) {
    csl_action_ctrl c;
    log_action* a = add(c, "0a", 0);
    log_action* b = add(c, "2", 2);
    log_action* d = add(c, "1", 1);
    log_action* e = add(c, "0b", 0);
    EXPECT_EQ(pass(c), (names{"2", "1", "0a", "0b"}));
    EXPECT_EQ(c.action_count(), 4u);
    EXPECT_EQ(c.first_action(), b);
    EXPECT_EQ(c.last_action(0), e);

    // Ids count registrations and carry the class on top.
    EXPECT_EQ(a->id(), 1u);
    EXPECT_EQ(b->id(), 2u | 2u << 30);
    EXPECT_EQ(d->id(), 3u | 1u << 30);
    EXPECT_EQ(e->id(), 4u);
    for (log_action* x : {a, b, d, e}) {
        EXPECT_EQ(csl_action_find(&c, x->id()), x);
        EXPECT_EQ(x->controller(), &c);
        EXPECT_EQ(x->controller_number(), c.number());
    }
    EXPECT_EQ(csl_action_find(&c, 5u), nullptr);
    EXPECT_EQ(csl_action_find(&c, 1u | 1u << 30), nullptr);  // right counter, wrong class
    EXPECT_EQ(csl_action_find(&c, 3u << 30), nullptr);

    csl_action_ctrl other;
    EXPECT_NE(other.number(), c.number());
}

TEST_F(ActionCtrlTest, RemovalKeepsClassTailsAndOrder) {
    csl_action_ctrl c;
    log_action* a = add(c, "2a", 2);
    log_action* b = add(c, "2b", 2);
    log_action* x = add(c, "0", 0);
    csl_action_unregister(&c, b);
    EXPECT_EQ(c.last_action(2), a);
    EXPECT_EQ(b->controller(), nullptr);
    EXPECT_EQ(b->id(), 0u);
    EXPECT_EQ(b->next_action(), nullptr);
    csl_action_unregister(&c, a);
    EXPECT_EQ(c.last_action(2), nullptr);
    EXPECT_EQ(c.first_action(), x);
    // Re-registered, they go back in front of class 0.
    EXPECT_NE(csl_action_register(&c, b, 2), 0u);
    EXPECT_NE(csl_action_register(&c, a, 1), 0u);
    EXPECT_EQ(pass(c), (names{"2b", "2a", "0"}));
    // Destroying an action takes it out.
    delete a;
    EXPECT_EQ(pass(c), (names{"2b", "0"}));
    EXPECT_EQ(c.action_count(), 2u);
    // The tail of a class never points into another class.
    log_action* one = add(c, "1", 1);
    delete one;
    EXPECT_EQ(c.last_action(1), nullptr);
    delete b;
    add(c, "1b", 1);
    EXPECT_EQ(pass(c), (names{"1b", "0"}));
}

// Registration and removal from inside a pass, by the running action.
TEST_F(ActionCtrlTest, ChangesDuringAPass) {
    struct scenario {
        const char* what;
        std::function<void(ActionCtrlTest&, csl_action_ctrl&, log_action* runner,
                           log_action* after)>
            hook;
        names first_pass;
        names second_pass;
    };
    // The list is "first" (class 2), "runner" (class 1), "after" (class 1),
    // "last" (class 0); the hook runs inside "runner".
    const scenario scenarios[] = {
        {"registers right after itself",
         [](ActionCtrlTest& t, csl_action_ctrl& c, log_action*, log_action* after) {
             delete after;  // so that the runner is the tail of class 1
             t.add(c, "new", 1);
         },
         {"first", "runner", "new", "last"},
         {"first", "runner", "new", "last"}},
        {"registers behind the running point",
         [](ActionCtrlTest& t, csl_action_ctrl& c, log_action*, log_action*) {
             t.add(c, "new", 2);
         },
         {"first", "runner", "after", "last"},
         {"first", "new", "runner", "after", "last"}},
        {"registers ahead, after the cursor",
         [](ActionCtrlTest& t, csl_action_ctrl& c, log_action*, log_action*) {
             t.add(c, "new", 0);
         },
         {"first", "runner", "after", "last", "new"},
         {"first", "runner", "after", "last", "new"}},
        {"unregisters the next action",
         [](ActionCtrlTest& t, csl_action_ctrl& c, log_action*, log_action* after) {
             csl_action_unregister(&c, after);
             t.retired.push_back(after);
         },
         {"first", "runner", "last"},
         {"first", "runner", "last"}},
        {"deletes the next action",
         [](ActionCtrlTest&, csl_action_ctrl&, log_action*, log_action* after) { delete after; },
         {"first", "runner", "last"},
         {"first", "runner", "last"}},
        {"deletes itself",
         [](ActionCtrlTest&, csl_action_ctrl&, log_action* runner, log_action*) { delete runner; },
         {"first", "runner", "after", "last"},
         {"first", "after", "last"}},
        {"deletes itself, then registers where it stood",
         [](ActionCtrlTest& t, csl_action_ctrl& c, log_action* runner, log_action* after) {
             delete after;
             delete runner;
             t.add(c, "new", 1);  // class 1 is empty: lands right behind "first"
         },
         {"first", "runner", "new", "last"},
         {"first", "new", "last"}},
        {"deletes the action that ran before it",
         [](ActionCtrlTest&, csl_action_ctrl&, log_action* runner, log_action*) {
             delete runner->previous_action();
         },
         {"first", "runner", "after", "last"},
         {"runner", "after", "last"}},
        {"marks the next action",
         [](ActionCtrlTest&, csl_action_ctrl&, log_action*, log_action* after) {
             after->mark_for_deletion();
         },
         {"first", "runner", "last"},
         {"first", "runner", "last"}},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        csl_action_ctrl c;
        add(c, "last", 0);
        add(c, "first", 2);
        log_action* runner = add(c, "runner", 1);
        log_action* after = add(c, "after", 1);
        bool fired = false;
        runner->hook = [&, runner, after] {
            if (!fired) {
                fired = true;
                s.hook(*this, c, runner, after);
            }
        };
        EXPECT_EQ(pass(c), s.first_pass);
        EXPECT_EQ(pass(c), s.second_pass);
        for (csl_action* a : retired) {
            delete a;
        }
        retired.clear();
    }
    EXPECT_EQ(g_asserts, 0);
}

TEST_F(ActionCtrlTest, MarkedActionsAreDestroyedNotRun) {
    csl_action_ctrl c;
    log_action* a = add(c, "a", 0);
    log_action* b = add(c, "b", 0);
    add(c, "c", 0);
    b->mark_for_deletion();
    EXPECT_EQ(pass(c), (names{"a", "c"}));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(c.action_count(), 2u);

    // Sweep destroys without running.
    a->mark_for_deletion();
    log.clear();
    EXPECT_EQ(csl_action_sweep(&c), 1u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(csl_action_sweep(&c), 0u);

    // Run one: null, marked, plain.
    EXPECT_EQ(csl_action_run_one(nullptr, 0), nullptr);
    log_action* d = add(c, "d", 1);
    EXPECT_EQ(csl_action_run_one(d, 42), d);
    EXPECT_EQ(d->last_argument, 42u);
    d->mark_for_deletion();
    EXPECT_EQ(csl_action_run_one(d, 0), nullptr);
    EXPECT_EQ(destroyed, 3);

    csl_action_clear(&c);
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(c.action_count(), 0u);
    EXPECT_EQ(c.first_action(), nullptr);
}

TEST_F(ActionCtrlTest, ControllersNestAndTakeTheirActionsWithThem) {
    auto* root = new csl_action_ctrl;
    auto* child = new csl_action_ctrl;
    add(*root, "root-2", 2);
    EXPECT_NE(csl_action_register(root, child, 1), 0u);
    add(*root, "root-0", 0);
    add(*child, "child", 0);
    EXPECT_EQ(pass(*root), (names{"root-2", "child", "root-0"}));

    // A marked controller is destroyed by its parent's pass, with its actions.
    child->mark_for_deletion();
    EXPECT_EQ(pass(*root), (names{"root-2", "root-0"}));
    EXPECT_EQ(destroyed, 1);
    delete root;
    EXPECT_EQ(destroyed, 3);
}

TEST_F(ActionCtrlTest, MisuseIsRefused) {
    csl_action_ctrl c;
    csl_action_ctrl other;
    log_action* a = add(c, "a", 0);
    EXPECT_EQ(csl_action_register(&c, nullptr, 0), 0u);
    EXPECT_EQ(g_asserts, 0);
    EXPECT_EQ(csl_action_register(&other, a, 0), 0u);  // already registered
    EXPECT_EQ(csl_action_register(&c, a, 1), 0u);
    EXPECT_EQ(g_asserts, 2);
    log_action loose("loose", &log);
    EXPECT_EQ(csl_action_register(&c, &loose, 3), 0u);  // no such class
    EXPECT_EQ(g_asserts, 3);
    csl_action_unregister(&other, a);  // not its controller
    EXPECT_EQ(g_asserts, 4);
    EXPECT_EQ(a->controller(), &c);
    EXPECT_EQ(pass(c), (names{"a"}));
    EXPECT_EQ(other.action_count(), 0u);
}

// The guarded controller: registration from many threads, parallel runs.
class ActionCtrlMtTest : public ActionCtrlTest {
public:
    void SetUp() override {
        ActionCtrlTest::SetUp();
        ASSERT_GE(system_init(nullptr), 0);
    }
    void TearDown() override {
        mt_task_stop();
        system_shutdown();
        ActionCtrlTest::TearDown();
    }
};

struct counting_action : csl_action {
    explicit counting_action(std::atomic<int>* destroyed_count) : destroyed(destroyed_count) {}
    ~counting_action() override { destroyed->fetch_add(1); }
    void run(u64 worker) override {
        runs.fetch_add(1);
        if (worker >= k_mt_task_max) {
            bad_worker = true;
        }
        workers_seen.fetch_or(1u << (worker & 31));
        if (self_delete_on_run) {
            delete this;
        }
    }
    std::atomic<int>* destroyed;
    std::atomic<int> runs{0};
    std::atomic<u32> workers_seen{0};
    std::atomic<bool> bad_worker{false};
    bool self_delete_on_run = false;
};

TEST_F(ActionCtrlMtTest, RegistersFromThreadsAndRunsOnThePool) {
    mt_task_start(4);
    std::atomic<int> destroyed_count{0};
    auto* c = new csl_action_ctrl_mt;
    constexpr int k_threads = 4;
    constexpr int k_per_thread = 200;
    std::vector<std::vector<counting_action*>> made(k_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_per_thread; ++i) {
                auto* a = new counting_action(&destroyed_count);
                const u32 id = csl_action_register_mt(c, a, static_cast<u32>(i % 3));
                if (id == 0 || csl_action_find_mt(c, id) != a ||
                    (a->flags() & k_action_guarded) == 0) {
                    ++g_asserts;
                }
                made[t].push_back(a);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(g_asserts, 0);
    EXPECT_EQ(c->action_count(), static_cast<u32>(k_threads * k_per_thread));

    // Some leave by marking, some delete themselves while running, some are
    // unregistered by their owner before the pass.
    made[0][0]->mark_for_deletion();
    made[1][5]->self_delete_on_run = true;
    counting_action* kept_out = made[2][7];
    csl_action_unregister_mt(c, kept_out);
    EXPECT_EQ(kept_out->flags() & k_action_guarded, 0u);

    c->run(0);
    u32 workers = 0;
    int ran = 0;
    for (int t = 0; t < k_threads; ++t) {
        for (int i = 0; i < k_per_thread; ++i) {
            counting_action* a = made[t][i];
            if ((t == 0 && i == 0) || (t == 1 && i == 5)) {
                continue;  // destroyed
            }
            ran += a->runs.load();
            EXPECT_FALSE(a->bad_worker.load());
            EXPECT_EQ(a->runs.load(), a == kept_out ? 0 : 1);
            workers |= a->workers_seen.load();
        }
    }
    EXPECT_EQ(ran, k_threads * k_per_thread - 3);
    EXPECT_EQ(destroyed_count.load(), 2);
    EXPECT_NE(workers, 0u);
    EXPECT_EQ(workers & ~0xFu, 0u);  // worker numbers 0 to 3
    EXPECT_EQ(c->action_count(), static_cast<u32>(k_threads * k_per_thread - 3));

    // A second pass runs each remaining action once more.
    c->run(0);
    EXPECT_EQ(made[3][199]->runs.load(), 2);

    delete kept_out;
    delete c;
    EXPECT_EQ(destroyed_count.load(), k_threads * k_per_thread);
}

TEST_F(ActionCtrlMtTest, RunsOnTheCallingThreadWithoutAPool) {
    // No pool started: every action runs on the calling thread as worker 0.
    mt_task_stop();
    std::atomic<int> destroyed_count{0};
    csl_action_ctrl_mt c;
    std::vector<counting_action*> made;
    for (int i = 0; i < 300; ++i) {  // more than one round of collection
        made.push_back(new counting_action(&destroyed_count));
        csl_action_register_mt(&c, made.back(), 0);
    }
    made[299]->mark_for_deletion();
    c.run(0);
    for (int i = 0; i < 299; ++i) {
        EXPECT_EQ(made[i]->runs.load(), 1);
        EXPECT_EQ(made[i]->workers_seen.load(), 1u);
    }
    EXPECT_EQ(destroyed_count.load(), 1);
    EXPECT_EQ(c.action_count(), 299u);
}

}  // namespace
}  // namespace vmk
