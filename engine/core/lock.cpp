#include "engine/core/lock.h"

#include <immintrin.h>

#include "engine/core/thread_number.h"
#include "engine/core/thread_record.h"
#include "engine/core/timer.h"
#include "platform/threads/threads.h"

namespace vmk {
namespace {

constexpr u32 k_spins_before_yield = 65536;

u32 my_number() {
    const u32 n = this_thread().engine_thread_number;
    return n != 0 ? n : thread_number();
}

}  // namespace

void spin_waiter::spin() {
    if (++count_ > k_spins_before_yield) {
        yield();
        count_ = 0;
    }
    _mm_pause();
}

// ---- spin lock ----

void spin_lock(lock_word& word) {
    spin_waiter waiter;
    for (;;) {
        if (word.load(std::memory_order_relaxed) == 0) {
            u32 expected = 0;
            if (word.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
                return;
            }
            waiter.reset();
            continue;
        }
        waiter.spin();
    }
}

bool spin_try_lock(lock_word& word) {
    u32 expected = 0;
    return word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void spin_unlock(lock_word& word) { word.store(0, std::memory_order_release); }

// ---- owner lock ----

namespace {

// One attempt to take the word for `me` when `may_take` accepts the value read.
// Returns true when taken; `lost_race` tells a failed compare-exchange apart.
template <typename Test>
bool owner_attempt(lock_word& word, u32 me, u32 seen, Test may_take, bool& lost_race) {
    lost_race = false;
    if (!may_take(seen)) {
        return false;
    }
    const u32 wanted = (me << 16) | ((seen + 1) & 0xFFFFu);
    if ((seen >> 16) == me) {
        word.store(wanted, std::memory_order_release);
        return true;
    }
    if (word.compare_exchange_strong(seen, wanted, std::memory_order_acquire)) {
        return true;
    }
    lost_race = true;
    return false;
}

template <typename Test>
void owner_acquire(lock_word& word, Test may_take) {
    const u32 me = my_number();
    spin_waiter waiter;
    for (;;) {
        bool lost_race = false;
        if (owner_attempt(word, me, word.load(std::memory_order_acquire), may_take, lost_race)) {
            return;
        }
        if (lost_race) {
            waiter.reset();
        } else {
            waiter.spin();
        }
    }
}

struct plain_test {
    u32 me;
    bool operator()(u32 w) const { return (w >> 16) == 0 || (w >> 16) == me; }
};

struct exclusive_test {
    u32 me;
    bool operator()(u32 w) const { return w == 0 || (w >> 16) == me; }
};

}  // namespace

void owner_lock(lock_word& word) { owner_acquire(word, plain_test{my_number()}); }

bool owner_try_lock(lock_word& word) {
    const u32 me = my_number();
    bool lost_race = false;
    return owner_attempt(word, me, word.load(std::memory_order_acquire), plain_test{me}, lost_race);
}

void owner_lock_exclusive(lock_word& word) { owner_acquire(word, exclusive_test{my_number()}); }

bool owner_try_lock_exclusive(lock_word& word) {
    const u32 me = my_number();
    bool lost_race = false;
    return owner_attempt(word, me, word.load(std::memory_order_acquire), exclusive_test{me},
                         lost_race);
}

void owner_unlock_counted(lock_word& word, u32 seen) {
    // Shared holders may decrement the low half concurrently, so a release that
    // leaves holds behind is a compare-exchange rather than a plain store.
    for (;;) {
        const u32 count = (seen - 1) & 0xFFFFu;
        const u32 wanted = count == 0 ? 0u : ((seen & 0xFFFF0000u) | count);
        if (word.compare_exchange_weak(seen, wanted, std::memory_order_release,
                                       std::memory_order_relaxed)) {
            return;
        }
    }
}

void owner_unlock_exclusive(lock_word& word) { owner_unlock(word); }

void owner_lock_shared(lock_word& word) {
    spin_waiter waiter;
    for (;;) {
        u32 seen = word.load(std::memory_order_acquire);
        if ((seen >> 16) == 0) {
            if (word.compare_exchange_strong(seen, (seen + 1) & 0xFFFFu,
                                             std::memory_order_acquire)) {
                return;
            }
            waiter.reset();
            continue;
        }
        waiter.spin();
    }
}

bool owner_try_lock_shared(lock_word& word) {
    u32 seen = word.load(std::memory_order_acquire);
    while ((seen >> 16) == 0) {
        if (word.compare_exchange_weak(seen, (seen + 1) & 0xFFFFu, std::memory_order_acquire,
                                       std::memory_order_acquire)) {
            return true;
        }
        _mm_pause();
    }
    return false;
}

bool owner_is_mine(const lock_word& word) {
    const u32 owner = word.load(std::memory_order_acquire) >> 16;
    return owner != 0 && owner == my_number();
}

void rw_unlock_shared(lock_word& word) { word.fetch_sub(1, std::memory_order_release); }

// ---- reader/writer word ----

void rw_lock_shared(lock_word& word) {
    spin_waiter waiter;
    for (;;) {
        u32 seen = word.load(std::memory_order_acquire);
        if ((seen & k_rw_writer) == 0) {
            if (word.compare_exchange_strong(seen, seen + 1, std::memory_order_acquire)) {
                return;
            }
            waiter.reset();
            continue;
        }
        waiter.spin();
    }
}

bool rw_try_lock_shared(lock_word& word) {
    u32 seen = word.load(std::memory_order_acquire);
    while ((seen & k_rw_writer) == 0) {
        if (word.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                       std::memory_order_acquire)) {
            return true;
        }
        _mm_pause();
    }
    return false;
}

void rw_lock_exclusive(lock_word& word) {
    spin_waiter waiter;
    for (;;) {
        if (word.load(std::memory_order_relaxed) == 0) {
            u32 expected = 0;
            if (word.compare_exchange_strong(expected, k_rw_writer, std::memory_order_acquire)) {
                return;
            }
            waiter.reset();
            continue;
        }
        waiter.spin();
    }
}

bool rw_try_lock_exclusive(lock_word& word) {
    u32 expected = 0;
    return word.compare_exchange_strong(expected, k_rw_writer, std::memory_order_acquire);
}

void rw_unlock_exclusive(lock_word& word) { word.store(0, std::memory_order_release); }

// ---- waits ----

u32 wait_value(const lock_word& word, wait_compare compare, u32 value) {
    spin_waiter waiter;
    for (;;) {
        // A sequentially consistent load orders what follows as a full fence would.
        const u32 seen = word.load(std::memory_order_seq_cst);
        bool done = false;
        switch (compare) {
            case wait_compare::equal:
                done = seen == value;
                break;
            case wait_compare::at_least:
                done = seen >= value;
                break;
            case wait_compare::greater:
                done = seen > value;
                break;
            case wait_compare::at_most:
                done = seen <= value;
                break;
            case wait_compare::less:
                done = seen < value;
                break;
            case wait_compare::not_equal:
                done = seen != value;
                break;
        }
        if (done) {
            return seen;
        }
        waiter.spin();
    }
}

// ---- critical sections ----

void critical_section_init(critical_section&) {}
void critical_section_delete(critical_section&) {}
void critical_section_enter(critical_section& cs) { cs.mutex.lock(); }
bool critical_section_try_enter(critical_section& cs) { return cs.mutex.try_lock(); }
void critical_section_leave(critical_section& cs) { cs.mutex.unlock(); }

// ---- sleeping ----

void sleep(u32 milliseconds) { platform::threads::sleep_ms(milliseconds); }

void yield() { platform::threads::yield(); }

void sleep_us(u32 microseconds) {
    const u64 start = perf_counter_now();
    do {
        yield();
    } while (perf_ticks_to_us(perf_counter_now() - start) < microseconds);
}

}  // namespace vmk
