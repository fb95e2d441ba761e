// Lock words: 32-bit words in ordinary memory that threads spin on.
//
// Spin lock:         0 = free, 1 = held.
// Owner lock:        bits 16-31 the engine thread number of the owner (0 = none),
//                    bits 0-15 the hold count (recursion depth of the owner, or
//                    the number of shared holders when there is no owner).
// Reader/writer:     bit 31 set = a writer holds it, else the number of readers.
//
// Every wait spins with the pause instruction and gives up the time slice once
// per 65,537 failed checks; no lock enters the kernel otherwise.
#pragma once

#include <atomic>
#include <mutex>

#include "engine/core/types.h"

namespace vmk {

using lock_word = std::atomic<u32>;

inline constexpr u32 k_rw_writer = 0x80000000u;

// The spin rule shared by every wait loop.
class spin_waiter {
public:
    // One failed check: yields after 65,536 of them, then pauses.
    void spin();
    void reset() { count_ = 0; }
    u32 count() const { return count_; }

private:
    u32 count_ = 0;
};

// Spin lock.
void spin_lock(lock_word& word);
bool spin_try_lock(lock_word& word);
void spin_unlock(lock_word& word);

// Owner lock (recursive for its owner, with shared holds). The plain lock and
// try-lock do not wait for shared holders: they serve words that never have
// any. A word that has shared holds is changed under the exclusive forms,
// which wait for the readers to leave.
void owner_lock(lock_word& word);
bool owner_try_lock(lock_word& word);
void owner_lock_exclusive(lock_word& word);
bool owner_try_lock_exclusive(lock_word& word);
// The owner's last hold with no shared holder in (the common release) is one
// plain store, made here so that it costs no call; the other releases go
// through owner_unlock_counted. On an unowned word the call releases one
// shared hold, as rw_unlock_shared does.
void owner_unlock_counted(lock_word& word, u32 seen);
inline void owner_unlock(lock_word& word) {
    const u32 seen = word.load(std::memory_order_relaxed);
    if (seen > 0xFFFFu && (seen & 0xFFFFu) == 1) {
        // Shared holders only enter an unowned word and each counts one, so a
        // count of 1 on an owned word is the owner's own hold and nothing else
        // can change the word. Release order publishes what the owner did under
        // the lock before the word reads 0. An unowned word's count is its
        // readers', who enter and leave at any moment: a store here would wipe
        // out a reader that entered since the load.
        word.store(0, std::memory_order_release);
        return;
    }
    owner_unlock_counted(word, seen);
}
void owner_unlock_exclusive(lock_word& word);
void owner_lock_shared(lock_word& word);
bool owner_try_lock_shared(lock_word& word);
// True when the calling thread owns the word. Only the owner can make this
// change, so the answer stays true (or false) until the caller itself acts.
bool owner_is_mine(const lock_word& word);

// Releases a shared owner-lock hold or a reader.
void rw_unlock_shared(lock_word& word);

// Reader/writer word.
void rw_lock_shared(lock_word& word);
bool rw_try_lock_shared(lock_word& word);
void rw_lock_exclusive(lock_word& word);
bool rw_try_lock_exclusive(lock_word& word);
void rw_unlock_exclusive(lock_word& word);

enum class wait_compare { equal, at_least, greater, at_most, less, not_equal };

// Waits until `word` (unsigned) compares to `value` as asked; returns the value seen.
u32 wait_value(const lock_word& word, wait_compare compare, u32 value);

// A lock for long waits: recursive, blocking in the kernel.
struct critical_section {
    std::recursive_mutex mutex;
};
void critical_section_init(critical_section& cs);
void critical_section_delete(critical_section& cs);
void critical_section_enter(critical_section& cs);
bool critical_section_try_enter(critical_section& cs);
void critical_section_leave(critical_section& cs);

// Sleeping.
void sleep(u32 milliseconds);
void yield();
void sleep_us(u32 microseconds);

// Scoped holds.
class spin_guard {
public:
    explicit spin_guard(lock_word& word) : word_(word) { spin_lock(word_); }
    ~spin_guard() { spin_unlock(word_); }
    spin_guard(const spin_guard&) = delete;
    spin_guard& operator=(const spin_guard&) = delete;

private:
    lock_word& word_;
};

class owner_guard {
public:
    explicit owner_guard(lock_word& word) : word_(word) { owner_lock(word_); }
    ~owner_guard() { owner_unlock(word_); }
    owner_guard(const owner_guard&) = delete;
    owner_guard& operator=(const owner_guard&) = delete;

private:
    lock_word& word_;
};

// A reader's hold on an owner word whose writers take it exclusively: a
// shared hold, or nothing more when the calling thread owns the word already
// (a change that looks something up reads under its own hold; a shared hold
// would wait for that very owner).
class owner_read_guard {
public:
    explicit owner_read_guard(lock_word& word) : word_(word), owned_(owner_is_mine(word)) {
        if (!owned_) {
            owner_lock_shared(word_);
        }
    }
    ~owner_read_guard() {
        if (!owned_) {
            rw_unlock_shared(word_);
        }
    }
    owner_read_guard(const owner_read_guard&) = delete;
    owner_read_guard& operator=(const owner_read_guard&) = delete;

private:
    lock_word& word_;
    bool owned_;
};

// A look-up's hold on an owner word: shared, or one more hold of its own when
// the calling thread owns the word already.
class owner_lookup_guard {
public:
    explicit owner_lookup_guard(lock_word& word) : word_(word) {
        if (owner_is_mine(word_)) {
            owner_lock(word_);
        } else {
            owner_lock_shared(word_);
        }
    }
    ~owner_lookup_guard() { owner_unlock(word_); }
    owner_lookup_guard(const owner_lookup_guard&) = delete;
    owner_lookup_guard& operator=(const owner_lookup_guard&) = delete;

private:
    lock_word& word_;
};

// An exclusive hold on an owner word.
class owner_exclusive_guard {
public:
    explicit owner_exclusive_guard(lock_word& word) : word_(word) { owner_lock_exclusive(word_); }
    ~owner_exclusive_guard() { owner_unlock_exclusive(word_); }
    owner_exclusive_guard(const owner_exclusive_guard&) = delete;
    owner_exclusive_guard& operator=(const owner_exclusive_guard&) = delete;

private:
    lock_word& word_;
};

// Reader and writer holds on a reader/writer word.
class rw_read_guard {
public:
    explicit rw_read_guard(lock_word& word) : word_(word) { rw_lock_shared(word_); }
    ~rw_read_guard() { rw_unlock_shared(word_); }
    rw_read_guard(const rw_read_guard&) = delete;
    rw_read_guard& operator=(const rw_read_guard&) = delete;

private:
    lock_word& word_;
};

class rw_write_guard {
public:
    explicit rw_write_guard(lock_word& word) : word_(word) { rw_lock_exclusive(word_); }
    ~rw_write_guard() { rw_unlock_exclusive(word_); }
    rw_write_guard(const rw_write_guard&) = delete;
    rw_write_guard& operator=(const rw_write_guard&) = delete;

private:
    lock_word& word_;
};

class critical_section_guard {
public:
    explicit critical_section_guard(critical_section& cs) : cs_(cs) { critical_section_enter(cs_); }
    ~critical_section_guard() { critical_section_leave(cs_); }
    critical_section_guard(const critical_section_guard&) = delete;
    critical_section_guard& operator=(const critical_section_guard&) = delete;

private:
    critical_section& cs_;
};

}  // namespace vmk
