#include "engine/file/completion_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/assert.h"
#include "engine/core/parallel_for.h"
#include "engine/core/system.h"

namespace vmk {
namespace {

// Counts what it hands out and takes back, so a test sees exactly when an
// event is freed.
class counting_allocator final : public isl_allocator {
public:
    void* allocate(std::size_t size, std::size_t alignment) override {
        if (refuse.load()) {
            return nullptr;
        }
        allocations.fetch_add(1);
        return system_alloc(size, alignment);
    }
    void* reallocate(void* pointer, std::size_t size, std::size_t alignment) override {
        return system_realloc(pointer, size, alignment);
    }
    void free(void* pointer) override {
        frees.fetch_add(1);
        system_free(pointer);
    }
    int live() const { return allocations.load() - frees.load(); }

    std::atomic<int> allocations{0};
    std::atomic<int> frees{0};
    std::atomic<bool> refuse{false};
};

// What callbacks record.
struct call {
    handle h;
    u64 a;
    u64 b;
    int tag;
};

struct recorder {
    std::vector<call> calls;
};

struct tagged {
    recorder* r;
    int tag;
};

void record_callback(handle h, u64 a, u64 b, void* user_data) {
    auto* t = static_cast<tagged*>(user_data);
    t->r->calls.push_back({h, a, b, t->tag});
}

std::vector<std::string> g_asserts;
void record_assert(const char*, int, const char* message) { g_asserts.emplace_back(message); }

class CompletionEvent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(system_init(nullptr), 0);
        g_asserts.clear();
        previous_handler_ = set_assert_handler(record_assert);
    }
    void TearDown() override {
        set_assert_handler(previous_handler_);
        mt_task_stop();
        system_shutdown();
        EXPECT_EQ(alloc_.live(), 0) << "events leaked or freed twice";
    }

    handle make(tagged* t) { return completion_event_create(record_callback, t, &alloc_); }

    std::vector<int> tags() const {
        std::vector<int> out;
        for (const call& c : rec_.calls) {
            out.push_back(c.tag);
        }
        return out;
    }

    counting_allocator alloc_;
    recorder rec_;

private:
    assert_handler previous_handler_ = nullptr;
};

TEST_F(CompletionEvent, FiresOnceByHandleAndStaysUntilDestroyed) {
    tagged t{&rec_, 7};
    const handle h = make(&t);
    ASSERT_NE(h, 0u);
    completion_event* event = completion_event_get(h);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->allocator, &alloc_);
    EXPECT_EQ(alloc_.live(), 1);

    completion_event_fire(h, 11, 22);
    completion_event_fire(h, 33, 44);  // the callback was taken by the first firing
    ASSERT_EQ(rec_.calls.size(), 1u);
    EXPECT_EQ(rec_.calls[0].h, h);
    EXPECT_EQ(rec_.calls[0].a, 11u);
    EXPECT_EQ(rec_.calls[0].b, 22u);
    EXPECT_EQ(event->flags.load(), 0u);
    EXPECT_EQ(event->running_thread.load(), 0u);
    EXPECT_EQ(completion_event_get(h), event);  // firing does not free

    completion_event_destroy_handle(h);
    EXPECT_EQ(completion_event_get(h), nullptr);
    EXPECT_EQ(alloc_.live(), 0);
}

TEST_F(CompletionEvent, NullAllocatorUsesTheDefaultOne) {
    const handle h = completion_event_create(record_callback, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(completion_event_get(h)->allocator, context().default_allocator);
    completion_event_destroy_handle(h);
    EXPECT_EQ(completion_event_get(h), nullptr);
}

TEST_F(CompletionEvent, StaleAndZeroHandlesDoNothing) {
    tagged t{&rec_, 1};
    const handle h = make(&t);
    completion_event_destroy_handle(h);
    completion_list list;
    completion_list_init(&list, 5);

    for (const handle bad : {handle{0}, h}) {
        completion_event_fire(bad, 1, 2);
        completion_list_add_handle(&list, bad);
        completion_list_remove_handle(&list, bad);
        completion_event_destroy_handle(bad);
    }
    EXPECT_EQ(list.head, nullptr);
    EXPECT_TRUE(rec_.calls.empty());

    // A live handle of another type is not an event either.
    alignas(16) static char object[16];
    const handle other = handle_register(object, k_handle_type_event);
    ASSERT_NE(other, 0u);
    completion_event_fire(other, 1, 2);
    completion_event_destroy_handle(other);
    EXPECT_EQ(handle_get(other, k_handle_type_event), object);
    handle_unregister(other);
}

TEST_F(CompletionEvent, CreateFailsCleanly) {
    alloc_.refuse = true;
    EXPECT_EQ(completion_event_create(record_callback, nullptr, &alloc_), 0u);
    alloc_.refuse = false;

    // A full handle table: the event is freed again.
    ASSERT_EQ(handle_table_init(2), k_ok);
    alignas(16) static char objects[2][16];
    const handle a = handle_register(objects[0], k_handle_type_event);
    const handle b = handle_register(objects[1], k_handle_type_event);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(completion_event_create(record_callback, nullptr, &alloc_), 0u);
    EXPECT_EQ(alloc_.allocations.load(), 1);
    EXPECT_EQ(alloc_.live(), 0);
}

TEST_F(CompletionEvent, ListFiresAllInOrderWithItsValue) {
    completion_list list;
    completion_list_init(&list, 0xB0B);
    tagged t[3] = {{&rec_, 0}, {&rec_, 1}, {&rec_, 2}};
    handle h[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = make(&t[i]);
        completion_list_add_handle(&list, h[i]);
    }
    EXPECT_EQ(completion_event_get(h[1])->list.load(), &list);

    completion_list_fire_all(&list, 99);
    EXPECT_EQ(tags(), (std::vector<int>{0, 1, 2}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rec_.calls[i].h, h[i]);
        EXPECT_EQ(rec_.calls[i].a, 99u);
        EXPECT_EQ(rec_.calls[i].b, 0xB0Bu);
        EXPECT_EQ(completion_event_get(h[i])->list.load(), nullptr);
    }
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);

    // Each fires once: firing the list again, or the handles, calls nothing.
    for (int i = 0; i < 3; ++i) {
        completion_list_add_handle(&list, h[i]);
    }
    completion_list_fire_all(&list, 1);
    completion_event_fire(h[0], 1, 1);
    EXPECT_EQ(rec_.calls.size(), 3u);
    for (const handle x : h) {
        completion_event_destroy_handle(x);
    }
}

// Removing (by pointer or handle), destroying and clearing keep the links of
// the others intact.
TEST_F(CompletionEvent, RemoveDestroyAndClearKeepTheListSound) {
    completion_list list;
    completion_list_init(&list, 0);
    tagged t[5] = {{&rec_, 0}, {&rec_, 1}, {&rec_, 2}, {&rec_, 3}, {&rec_, 4}};
    handle h[5];
    for (int i = 0; i < 5; ++i) {
        h[i] = make(&t[i]);
        completion_list_add(&list, completion_event_get(h[i]));
    }
    completion_list_remove(&list, completion_event_get(h[0]));  // head
    completion_list_remove_handle(&list, h[4]);                 // tail
    completion_event_destroy_handle(h[2]);                      // middle, freed

    completion_list other;
    completion_list_init(&other, 0);
    completion_list_remove_handle(&other, h[1]);  // not in that list: untouched
    EXPECT_EQ(completion_event_get(h[1])->list.load(), &list);

    completion_list_fire_all(&list, 0);
    EXPECT_EQ(tags(), (std::vector<int>{1, 3}));

    // Clearing leaves the events alive and in no list.
    rec_.calls.clear();
    completion_list_add_handle(&list, h[0]);
    completion_list_add_handle(&list, h[4]);
    completion_list_clear(&list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(completion_event_get(h[0])->list.load(), nullptr);
    completion_list_fire_all(&list, 0);
    EXPECT_TRUE(rec_.calls.empty());
    completion_event_fire(h[4], 0, 0);
    EXPECT_EQ(tags(), (std::vector<int>{4}));

    for (const int i : {0, 1, 3, 4}) {
        completion_event_destroy(completion_event_get(h[i]));
    }
}

TEST_F(CompletionEvent, AddingAnEventTwiceIsRefused) {
    completion_list a;
    completion_list b;
    completion_list_init(&a, 0);
    completion_list_init(&b, 0);
    tagged t{&rec_, 0};
    const handle h = make(&t);
    completion_list_add_handle(&a, h);
    completion_list_add_handle(&a, h);
    completion_list_add_handle(&b, h);
    EXPECT_EQ(g_asserts.size(), 2u);
    EXPECT_EQ(a.head, a.tail);
    EXPECT_EQ(b.head, nullptr);
    completion_list_fire_all(&a, 0);  // a cycle would never end
    EXPECT_EQ(rec_.calls.size(), 1u);
    completion_event_destroy_handle(h);
}

// A callback that destroys its own event, by handle or by pointer, and then
// still touches it through the engine.
struct self_destroy {
    counting_allocator* alloc;
    bool by_handle;
    int frees_during = -1;
    bool still_registered = false;
};

void self_destroy_callback(handle h, u64, u64, void* user_data) {
    auto* s = static_cast<self_destroy*>(user_data);
    if (s->by_handle) {
        completion_event_destroy_handle(h);
    } else {
        completion_event_destroy(completion_event_get(h));
    }
    completion_event_fire(h, 0, 0);  // already firing: nothing
    s->still_registered = completion_event_get(h) != nullptr;
    s->frees_during = s->alloc->frees.load();
}

TEST_F(CompletionEvent, DestroyInsideItsOwnCallbackFreesAfterIt) {
    for (const bool by_handle : {true, false}) {
        for (const bool from_list : {false, true}) {
            SCOPED_TRACE(testing::Message() << "by_handle " << by_handle << " list " << from_list);
            self_destroy s{&alloc_, by_handle};
            const int frees_before = alloc_.frees.load();
            const handle h = completion_event_create(self_destroy_callback, &s, &alloc_);
            completion_list list;
            completion_list_init(&list, 0);
            completion_list_add_handle(&list, h);
            if (from_list) {
                completion_list_fire_all(&list, 0);
            } else {
                completion_event_fire(h, 0, 0);
            }
            EXPECT_EQ(s.frees_during, frees_before);
            EXPECT_TRUE(s.still_registered);
            EXPECT_EQ(alloc_.frees.load(), frees_before + 1);
            EXPECT_EQ(completion_event_get(h), nullptr);
            EXPECT_EQ(list.head, nullptr);
        }
    }
}

// An event added to the list by a callback during the firing fires too.
struct chain {
    completion_list* list;
    handle next;
    std::vector<int>* order;
    int tag;
};

void chain_callback(handle, u64, u64, void* user_data) {
    auto* c = static_cast<chain*>(user_data);
    c->order->push_back(c->tag);
    if (c->next != 0) {
        completion_list_add_handle(c->list, c->next);
    }
}

TEST_F(CompletionEvent, EventAddedWhileTheListFiresFiresToo) {
    completion_list list;
    completion_list_init(&list, 0);
    std::vector<int> order;
    chain second{&list, 0, &order, 2};
    const handle h2 = completion_event_create(chain_callback, &second, &alloc_);
    chain first{&list, h2, &order, 1};
    const handle h1 = completion_event_create(chain_callback, &first, &alloc_);
    completion_list_add_handle(&list, h1);
    completion_list_fire_all(&list, 0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    completion_event_destroy_handle(h1);
    completion_event_destroy_handle(h2);
}

// A callback that holds its firing open until the test lets it go.
struct gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> go{false};
    std::atomic<bool> returned{false};
};

void gate_callback(handle, u64, u64, void* user_data) {
    auto* g = static_cast<gate*>(user_data);
    g->entered = true;
    while (!g->go.load()) {
        std::this_thread::yield();
    }
    g->returned = true;
}

TEST_F(CompletionEvent, DestroyByHandleWaitsForAnotherThreadsFiring) {
    gate g;
    const handle h = completion_event_create(gate_callback, &g, &alloc_);
    std::thread firer([h] { completion_event_fire(h, 0, 0); });
    while (!g.entered.load()) {
        std::this_thread::yield();
    }
    // A second firing meanwhile finds nothing to do and must not end the first.
    completion_event_fire(h, 0, 0);
    std::atomic<bool> destroyed{false};
    bool returned_first = false;
    std::thread destroyer([&] {
        completion_event_destroy_handle(h);
        returned_first = g.returned.load();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ(alloc_.frees.load(), 0);
    g.go = true;
    destroyer.join();
    firer.join();
    EXPECT_TRUE(returned_first);
    EXPECT_EQ(completion_event_get(h), nullptr);
    EXPECT_EQ(alloc_.live(), 0);
}

TEST_F(CompletionEvent, DestroyByPointerDuringAnotherThreadsFiringIsDeferred) {
    gate g;
    const handle h = completion_event_create(gate_callback, &g, &alloc_);
    std::thread firer([h] { completion_event_fire(h, 0, 0); });
    while (!g.entered.load()) {
        std::this_thread::yield();
    }
    completion_event_destroy(completion_event_get(h));  // returns at once
    EXPECT_EQ(alloc_.frees.load(), 0);
    g.go = true;
    firer.join();
    EXPECT_EQ(completion_event_get(h), nullptr);
    EXPECT_EQ(alloc_.live(), 0);
}

// Many threads fire, fire lists and release the same events at once: every
// callback runs at most once, never after its release returned, and every
// event is freed exactly once.
struct stress_slot {
    std::atomic<int> calls{0};
    std::atomic<bool> released{false};
    std::atomic<int> late{0};
};

void stress_callback(handle, u64, u64, void* user_data) {
    auto* s = static_cast<stress_slot*>(user_data);
    if (s->released.load()) {
        s->late.fetch_add(1);
    }
    s->calls.fetch_add(1);
}

TEST_F(CompletionEvent, ConcurrentFireAndReleaseAreClean) {
    constexpr int k_events = 64;
    constexpr int k_rounds = 40;
    for (int round = 0; round < k_rounds; ++round) {
        std::vector<stress_slot> slots(k_events);
        std::vector<handle> handles(k_events);
        completion_list lists[2];
        completion_list_init(&lists[0], 0);
        completion_list_init(&lists[1], 1);
        for (int i = 0; i < k_events; ++i) {
            handles[i] = completion_event_create(stress_callback, &slots[i], &alloc_);
            ASSERT_NE(handles[i], 0u);
            completion_list_add_handle(&lists[i & 1], handles[i]);
        }
        std::atomic<bool> start{false};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            while (!start) {
            }
            for (int i = 0; i < k_events; ++i) {
                completion_event_fire(handles[i], 1, 2);
            }
        });
        threads.emplace_back([&] {
            while (!start) {
            }
            for (int i = k_events - 1; i >= 0; --i) {
                completion_event_fire(handles[i], 1, 2);
            }
        });
        threads.emplace_back([&] {
            while (!start) {
            }
            completion_list_fire_all(&lists[0], 3);
            completion_list_fire_all(&lists[1], 3);
        });
        threads.emplace_back([&] {
            while (!start) {
            }
            for (int i = 0; i < k_events; i += 2) {
                completion_event_destroy_handle(handles[i]);
                slots[i].released = true;
            }
        });
        threads.emplace_back([&] {
            while (!start) {
            }
            for (int i = k_events - 1; i > 0; i -= 2) {
                completion_event_destroy_handle(handles[i]);
                slots[i].released = true;
            }
        });
        start = true;
        for (std::thread& t : threads) {
            t.join();
        }
        for (int i = 0; i < k_events; ++i) {
            EXPECT_LE(slots[i].calls.load(), 1) << i;
            EXPECT_EQ(slots[i].late.load(), 0) << i;
            EXPECT_EQ(completion_event_get(handles[i]), nullptr);
        }
        EXPECT_EQ(lists[0].head, nullptr);
        EXPECT_EQ(lists[1].head, nullptr);
        ASSERT_EQ(alloc_.live(), 0);
    }
}

// Parallel dispatch runs on the parallel-for pool.
struct dispatch_record {
    explicit dispatch_record(u32 count) : runs(count) {}
    std::vector<std::atomic<u32>> runs;
    std::atomic<int> nested_inline{0};
    std::atomic<u32> workers_seen{0};
};

void dispatch_body(u32 worker, void* argument, u32 index) {
    auto* r = static_cast<dispatch_record*>(argument);
    r->runs[index].fetch_add(1);
    r->workers_seen.fetch_or(1u << worker);
}

void nesting_body(u32 worker, void* argument, u32 index) {
    auto* r = static_cast<dispatch_record*>(argument);
    dispatch_record inner(3);
    if (parallel_dispatch(dispatch_body, &inner, 3) == 1 && inner.runs[0] == 1 &&
        inner.runs[1] == 1 && inner.runs[2] == 1) {
        r->nested_inline.fetch_add(1);
    }
    dispatch_body(worker, argument, index);
}

TEST_F(CompletionEvent, ParallelDispatchUsesThePool) {
    ASSERT_EQ(mt_task_start(2), 0);
    dispatch_record one(1);
    EXPECT_EQ(parallel_dispatch(dispatch_body, &one, 1), 1);
    EXPECT_EQ(one.runs[0], 1u);

    dispatch_record many(100);
    EXPECT_EQ(parallel_dispatch(dispatch_body, &many, 100), 0);
    for (u32 i = 0; i < 100; ++i) {
        EXPECT_EQ(many.runs[i], 1u) << i;
    }

    dispatch_record nested(8);
    EXPECT_EQ(parallel_dispatch(nesting_body, &nested, 8), 0);
    EXPECT_EQ(nested.nested_inline.load(), 8);
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(nested.runs[i], 1u) << i;
    }
    mt_task_stop();

    ASSERT_EQ(mt_task_start(1), 1);
    dispatch_record alone(10);
    EXPECT_EQ(parallel_dispatch(dispatch_body, &alone, 10), 1);
    EXPECT_EQ(alone.workers_seen.load(), 1u);
}

}  // namespace
}  // namespace vmk
