#include "platform/sync/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <new>

namespace platform::sync {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// Absolute CLOCK_MONOTONIC time `ms` from now.
timespec deadline_after(std::uint32_t ms) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t ns = now.tv_nsec + static_cast<std::int64_t>(ms % 1000) * 1'000'000;
    timespec at{};
    at.tv_sec =
        now.tv_sec + static_cast<time_t>(ms / 1000) + static_cast<time_t>(ns / 1'000'000'000);
    at.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return at;
}

// Sleeps while `word` holds `expected`, until woken or `deadline` (null: no
// limit) passes. False only when the deadline passed.
bool futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                const timespec* deadline) {
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time.
    const long rc = ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
                              FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline, nullptr,
                              FUTEX_BITSET_MATCH_ANY);
    return !(rc != 0 && errno == ETIMEDOUT);
}

void futex_wake(std::atomic<std::uint32_t>& word, std::uint32_t count) {
    const int n = count > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG,
              n, nullptr, nullptr, 0);
}

}  // namespace

struct semaphore {
    std::atomic<std::uint32_t> count{0};
    std::atomic<std::uint32_t> waiters{0};
    std::uint32_t maximum = 0;
};

struct event {
    std::atomic<std::uint32_t> signalled{0};
    std::atomic<std::uint32_t> waiters{0};
    bool manual_reset = true;
};

namespace {

bool try_take(semaphore& s) {
    std::uint32_t c = s.count.load(std::memory_order_seq_cst);
    while (c != 0) {
        if (s.count.compare_exchange_weak(c, c - 1, std::memory_order_seq_cst)) {
            return true;
        }
    }
    return false;
}

bool try_take(event& e) {
    if (e.manual_reset) {
        return e.signalled.load(std::memory_order_seq_cst) != 0;
    }
    std::uint32_t expected = 1;
    return e.signalled.compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
}

// Waits until `take` succeeds on `object`, whose word is `word`, or the time runs out.
template <class Object>
bool wait_for(Object& object, std::atomic<std::uint32_t>& word, std::uint32_t timeout_ms) {
    if (try_take(object)) {
        return true;
    }
    if (timeout_ms == 0) {
        return false;
    }
    timespec deadline{};
    const timespec* limit = nullptr;
    if (timeout_ms != k_infinite) {
        deadline = deadline_after(timeout_ms);
        limit = &deadline;
    }
    // The waiter count is raised before the word is read again, and signallers
    // change the word before they read the count, so no wake-up is lost.
    object.waiters.fetch_add(1, std::memory_order_seq_cst);
    bool taken = false;
    for (;;) {
        if (try_take(object)) {
            taken = true;
            break;
        }
        if (!futex_wait(word, 0, limit)) {
            taken = try_take(object);
            break;
        }
    }
    object.waiters.fetch_sub(1, std::memory_order_seq_cst);
    return taken;
}

}  // namespace

semaphore* semaphore_create(std::uint32_t initial, std::uint32_t maximum) {
    if (initial > maximum) {
        return nullptr;
    }
    auto* s = new (std::nothrow) semaphore;
    if (s != nullptr) {
        s->count.store(initial, std::memory_order_relaxed);
        s->maximum = maximum;
    }
    return s;
}

void semaphore_destroy(semaphore* s) { delete s; }

bool semaphore_release(semaphore* s, std::uint32_t count) {
    if (s == nullptr || count == 0) {
        return false;
    }
    std::uint32_t c = s->count.load(std::memory_order_seq_cst);
    do {
        if (count > s->maximum - c) {
            return false;
        }
    } while (!s->count.compare_exchange_weak(c, c + count, std::memory_order_seq_cst));
    if (s->waiters.load(std::memory_order_seq_cst) != 0) {
        futex_wake(s->count, count);
    }
    return true;
}

bool semaphore_wait(semaphore* s, std::uint32_t timeout_ms) {
    return s != nullptr && wait_for(*s, s->count, timeout_ms);
}

event* event_create(bool manual_reset, bool signalled) {
    auto* e = new (std::nothrow) event;
    if (e != nullptr) {
        e->manual_reset = manual_reset;
        e->signalled.store(signalled ? 1 : 0, std::memory_order_relaxed);
    }
    return e;
}

void event_destroy(event* e) { delete e; }

void event_set(event* e) {
    if (e == nullptr) {
        return;
    }
    e->signalled.store(1, std::memory_order_seq_cst);
    if (e->waiters.load(std::memory_order_seq_cst) != 0) {
        futex_wake(e->signalled, e->manual_reset ? INT_MAX : 1);
    }
}

void event_reset(event* e) {
    if (e != nullptr) {
        e->signalled.store(0, std::memory_order_seq_cst);
    }
}

bool event_wait(event* e, std::uint32_t timeout_ms) {
    return e != nullptr && wait_for(*e, e->signalled, timeout_ms);
}

}  // namespace platform::sync
