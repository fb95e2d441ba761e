#include "engine/core/job.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "engine/core/assert.h"
#include "engine/core/format.h"
#include "engine/core/lock.h"
#include "engine/core/parallel_for.h"
#include "engine/core/sync.h"
#include "engine/core/thread.h"
#include "engine/core/thread_record.h"

namespace vmk {
namespace {

constexpr u32 k_index_mask = k_job_capacity - 1;
static_assert((k_job_capacity & k_index_mask) == 0, "the ring wraps by masking");
constexpr u32 k_pauses_before_yield = 1024;
constexpr u32 k_worker_spins = 256;
constexpr u32 k_server_idle_polls = 64;
constexpr u32 k_worker_stack = 512 * 1024;
constexpr u32 k_server_stack = 128 * 1024;

// The job-object arena, next to the context.
struct job_arena {
    alignas(64) std::atomic<u32> offset{0};
    alignas(64) unsigned char storage[k_job_arena_bytes]{};
};

constinit job_arena g_arena;
constinit csl_job::context_t g_context_object;

csl_job::context_t& ctx() { return g_context_object; }

// Waiting with the pause instruction, giving up the time slice now and then.
class pause_waiter {
public:
    void pause() {
        if (++count_ >= k_pauses_before_yield) {
            count_ = 0;
            yield();
        } else {
            _mm_pause();
        }
    }

private:
    u32 count_ = 0;
};

// Offsets the stack of each worker differently, so the hot frames of the
// workers do not map to the same cache sets.
#define VMK_STAGGER_STACK(bytes)                       \
    do {                                               \
        void* stagger_ = __builtin_alloca(bytes);      \
        asm volatile("" : : "r"(stagger_) : "memory"); \
    } while (0)

u32 slot_index(const csl_job_slot* slot) {
    const std::ptrdiff_t index = slot - ctx().slots;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(k_job_capacity)) [[unlikely]] {
        VMK_FATAL("job slot is not in the job slot table");
    }
    return static_cast<u32>(index);
}

void check_group(u32 group) {
    if (group >= k_job_groups) [[unlikely]] {
        VMK_FATAL("job group out of range (0 to 14)");
    }
}

csl_job_slot* reserve(u32 n) {
    if (n == 0 || n > k_job_max_batch) [[unlikely]] {
        VMK_FATAL("a job reservation takes 1 to 255 slots");
    }
    csl_job::context_t& c = ctx();
    const u32 first = c.reservations.fetch_add(n, std::memory_order_relaxed);
    if (first > k_job_capacity - n) [[unlikely]] {
        VMK_FATAL("more than 8,192 job slots reserved in one frame");
    }
    c.counts[first].store(static_cast<u8>(n), std::memory_order_relaxed);
    return &c.slots[first];
}

// Counts pushed jobs for the server, waking it when it sleeps. The server
// announces its sleep before it looks at `pending` a last time, and a pusher
// looks at the announcement after adding to `pending` (both sequentially
// consistent), so one of the two always sees the other.
void add_pending(u32 n) {
    csl_job::context_t& c = ctx();
    if (c.pending.fetch_add(n, std::memory_order_seq_cst) == 0 &&
        c.server_sleeping.load(std::memory_order_seq_cst) != 0 &&
        c.server_sleeping.exchange(0, std::memory_order_seq_cst) != 0) {
        semaphore_release(c.server_semaphore, 1);
    }
}

// Puts `count` consecutive slots from `first` onto the ring with tag `tag`
// (group + 1, or 0 for none).
void push_range(u32 tag, u32 first, u32 count) {
    csl_job::context_t& c = ctx();
    if (tag != 0) {
        c.groups[tag].fetch_add(count, std::memory_order_relaxed);
    }
    const u32 at = c.write_index.fetch_add(count, std::memory_order_relaxed);
    if (at > k_job_capacity - count) [[unlikely]] {
        VMK_FATAL("more than 8,192 jobs pushed in one frame");
    }
    for (u32 i = 0; i < count; ++i) {
        const u64 entry = tagged_word::compose(&c.slots[first + i], static_cast<u16>(tag)).bits;
        c.ring[(at + i) & k_index_mask].store(entry, std::memory_order_release);
    }
    add_pending(count);
}

void push_ticket_range(u32 first, u32 count) {
    if (first >= k_job_capacity || count > k_job_capacity - first) [[unlikely]] {
        VMK_FATAL("job ticket names slots outside the job slot table");
    }
    if (count != 0) {
        push_range(0, first, count);
    }
}

// Takes the next ring entry and runs its job.
void run_one() {
    csl_job::context_t& c = ctx();
    const u32 i = c.read_index.fetch_add(1, std::memory_order_relaxed) & k_index_mask;
    u64 entry = c.ring[i].load(std::memory_order_acquire);
    while (entry == 0) {
        _mm_pause();
        entry = c.ring[i].load(std::memory_order_acquire);
    }
    const tagged_word word{entry};
    csl_job_slot* slot = word.as<csl_job_slot>();
    csl_job* job = slot->job();
    VMK_ASSERT(job != nullptr, "a job slot was pushed without a job object");
    if (job != nullptr) {
        job->run();
    }
    const u32 group = word.tag();
    if (group != 0) {
        c.groups[group].fetch_sub(1, std::memory_order_release);
    }
    c.done[slot - c.slots].store(1, std::memory_order_release);
    c.completed[this_thread().job_worker_index & (k_job_completed_shards - 1)].fetch_add(
        1, std::memory_order_release);
}

// One step of a helping wait: runs a queued job when a wake-up can be taken.
void help(pause_waiter& waiter) {
    csl_job::context_t& c = ctx();
    if (c.semaphore != 0 && semaphore_try_wait(c.semaphore)) {
        run_one();
    } else {
        waiter.pause();
    }
}

// Every job reserved this frame has run (and every pushed one).
bool all_done() {
    csl_job::context_t& c = ctx();
    const u32 completed = csl_job_completed();
    return completed >= c.reservations.load(std::memory_order_relaxed) &&
           completed == c.write_index.load(std::memory_order_relaxed);
}

void wait_all_done() {
    pause_waiter waiter;
    while (!all_done()) {
        help(waiter);
    }
}

// Takes one wake-up, spinning a little before blocking: between the jobs of a
// frame the next wake-up is usually only microseconds away.
void wait_for_work(csl_job::context_t& c) {
    for (u32 i = 0; i < k_worker_spins; ++i) {
        if (semaphore_try_wait(c.semaphore)) {
            return;
        }
        _mm_pause();
    }
    semaphore_wait(c.semaphore);
}

u32 worker_main(void* argument) {
    const u32 w = static_cast<u32>(reinterpret_cast<std::uintptr_t>(argument));
    this_thread().job_worker_index = w;
    VMK_STAGGER_STACK(w * 512 + 64);
    csl_job::context_t& c = ctx();
    for (;;) {
        wait_for_work(c);
        for (;;) {
            if (c.quit.load(std::memory_order_acquire) != 0) {
                return 0;
            }
            run_one();
            // Pass surplus wake-ups on and keep running while work is pending.
            if (c.pending.load(std::memory_order_relaxed) == 0) {
                break;
            }
            const u32 k = c.pending.exchange(0, std::memory_order_acq_rel);
            if (k == 0) {
                break;
            }
            if (k > 1) {
                semaphore_release(c.semaphore, k - 1);
            }
        }
    }
}

u32 server_main(void*) {
    VMK_STAGGER_STACK(k_job_workers * 512 + 64);
    csl_job::context_t& c = ctx();
    u32 idle_polls = 0;
    while (c.quit.load(std::memory_order_acquire) == 0) {
        const u32 k = c.pending.exchange(0, std::memory_order_acq_rel);
        if (k != 0) {
            semaphore_release(c.semaphore, k);
            idle_polls = 0;
            yield();
        } else if (++idle_polls < k_server_idle_polls) {
            yield();  // more pushes usually follow within microseconds
        } else {
            // Nothing pending for a while: sleep until a push wakes the server.
            idle_polls = 0;
            c.server_sleeping.store(1, std::memory_order_seq_cst);
            if (c.pending.load(std::memory_order_seq_cst) != 0 ||
                c.quit.load(std::memory_order_seq_cst) != 0) {
                if (c.server_sleeping.exchange(0, std::memory_order_seq_cst) != 0) {
                    continue;  // no pusher took the announcement back
                }
            }
            semaphore_wait(c.server_semaphore);
        }
    }
    return 0;
}

void clear_frame() {
    csl_job::context_t& c = ctx();
    const u32 reserved = std::min(c.reservations.load(std::memory_order_relaxed), k_job_capacity);
    const u32 pushed = std::min(c.write_index.load(std::memory_order_relaxed), k_job_capacity);
    c.reservations.store(0, std::memory_order_relaxed);
    c.read_index.store(0, std::memory_order_relaxed);
    for (csl_job_counter& shard : c.completed) {
        shard.store(0, std::memory_order_relaxed);
    }
    for (u32 i = 0; i < reserved; ++i) {
        c.slots[i].word.store(0, std::memory_order_relaxed);
        c.done[i].store(0, std::memory_order_relaxed);
        c.counts[i].store(0, std::memory_order_relaxed);
    }
    c.write_index.store(0, std::memory_order_relaxed);
    for (u32 i = 0; i < pushed; ++i) {
        c.ring[i].store(0, std::memory_order_relaxed);
    }
}

}  // namespace

// ---- arena ----

void* csl_job_alloc(std::size_t size, std::size_t alignment) {
    if (alignment < k_job_arena_align) {
        alignment = k_job_arena_align;
    }
    if ((alignment & (alignment - 1)) != 0 || alignment > 4096) [[unlikely]] {
        VMK_FATAL("job object alignment must be a power of two up to 4,096");
    }
    if (size > k_job_arena_bytes) [[unlikely]] {
        VMK_FATAL("job object larger than the 1 MiB job arena");
    }
    // Room for the object rounded to 16 bytes, plus what aligning it may skip.
    const u32 rounded = static_cast<u32>((size + k_job_arena_align - 1) & ~std::size_t{15}) +
                        static_cast<u32>(alignment - k_job_arena_align);
    const u32 at = g_arena.offset.fetch_add(rounded, std::memory_order_relaxed);
    if (at > k_job_arena_bytes - rounded || rounded > k_job_arena_bytes) [[unlikely]] {
        VMK_FATAL("job objects of one frame exceed the 1 MiB job arena");
    }
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(&g_arena.storage[at]);
    return reinterpret_cast<void*>((base + alignment - 1) & ~(alignment - 1));
}

// ---- context ----

csl_job::context_t::~context_t() {
    if (started.load(std::memory_order_acquire) != 0) {
        return;
    }
    // Job objects of the last frame that live in the arena are destroyed; any
    // other job object belongs to its submitter.
    const u32 reserved = std::min(reservations.load(std::memory_order_relaxed), k_job_capacity);
    const auto* begin = reinterpret_cast<const unsigned char*>(g_arena.storage);
    for (u32 i = 0; i < reserved; ++i) {
        csl_job* job = slots[i].job();
        const auto* at = reinterpret_cast<const unsigned char*>(job);
        if (job != nullptr && at >= begin && at < begin + k_job_arena_bytes) {
            slots[i].word.store(0, std::memory_order_relaxed);
            delete job;
        }
    }
}

u32 csl_job::context_t::worker_index() const { return this_thread().job_worker_index; }

csl_job::context_t& csl_job_context() { return ctx(); }

u32 csl_job_completed() {
    u32 sum = 0;
    for (const csl_job_counter& shard : ctx().completed) {
        sum += shard.load(std::memory_order_acquire);
    }
    return sum;
}

// ---- start and stop ----

void csl_job_start() {
    csl_job::context_t& c = ctx();
    if (c.started.exchange(1, std::memory_order_acq_rel) != 0) {
        return;
    }
    c.capacity = k_job_capacity;
    c.quit.store(0, std::memory_order_relaxed);
    semaphore_create(&c.semaphore, 0);
    semaphore_create(&c.server_semaphore, 0);
    if (c.semaphore == 0 || c.server_semaphore == 0) {
        VMK_FATAL("job system: cannot create its semaphores");
    }
    this_thread().job_worker_index = 0;
    for (u32 w = 1; w <= k_job_workers; ++w) {
        char name[32];
        str_nprintf(name, sizeof name, "vmk::job_func(%d)", static_cast<int>(w - 1));
        thread(&c.worker_threads[w - 1], worker_main,
               reinterpret_cast<void*>(static_cast<std::uintptr_t>(w)), name,
               k_thread_any_processor, k_thread_priority_normal, k_worker_stack);
        if (c.worker_threads[w - 1] == 0) {
            VMK_FATAL("job system: cannot start its worker threads");
        }
    }
    thread(&c.server_thread, server_main, nullptr, "vmk::server_job", k_thread_any_processor,
           k_thread_priority_normal, k_server_stack);
    if (c.server_thread == 0) {
        VMK_FATAL("job system: cannot start its server thread");
    }
}

void csl_job_stop() {
    csl_job::context_t& c = ctx();
    if (c.started.load(std::memory_order_acquire) == 0) {
        return;
    }
    c.quit.store(1, std::memory_order_seq_cst);
    semaphore_release(c.semaphore, k_job_workers);
    semaphore_release(c.server_semaphore, 1);
    for (u32& worker : c.worker_threads) {
        thread_join(worker);
        worker = 0;
    }
    // The server may still release the semaphore until it has ended.
    thread_join(c.server_thread);
    c.server_thread = 0;
    semaphore_destroy(c.semaphore);
    semaphore_destroy(c.server_semaphore);
    c.semaphore = 0;
    c.server_semaphore = 0;
    c.started.store(0, std::memory_order_release);
}

// ---- reservation and push ----

csl_job_slot* csl_job_reserve() { return reserve(1); }

csl_job_slot* csl_job_reserve_n(u32 n) { return reserve(n); }

csl_job_slot* csl_job_reserve_ticket(csl_job_ticket* ticket) {
    return csl_job_reserve_ticket_n(ticket, 1);
}

csl_job_slot* csl_job_reserve_ticket_n(csl_job_ticket* ticket, u32 n) {
    csl_job_slot* first = reserve(n);
    *ticket = slot_index(first) | n << 16 | ctx().frame_tag.load(std::memory_order_relaxed);
    return first;
}

void csl_job_push(u32 group, csl_job_slot* slot) {
    check_group(group);
    push_range(group + 1, slot_index(slot), 1);
}

void csl_job_push_batch(u32 group, csl_job_slot* first) {
    check_group(group);
    const u32 index = slot_index(first);
    const u32 count = ctx().counts[index].load(std::memory_order_relaxed);
    if (count == 0) [[unlikely]] {
        VMK_FATAL("job batch push of a slot that starts no reservation");
    }
    push_range(group + 1, index, count);
}

void csl_job_push_ticket(csl_job_ticket ticket) { push_ticket_range(ticket & 0xFFFFu, 1); }

void csl_job_push_ticket_n(csl_job_ticket ticket) {
    push_ticket_range(ticket & 0xFFFFu, (ticket >> 16) & 0xFFu);
}

// ---- waits ----

void csl_job_wait(u32 group) {
    check_group(group);
    csl_job::context_t& c = ctx();
    pause_waiter waiter;
    while (c.groups[group + 1].load(std::memory_order_acquire) != 0) {
        help(waiter);
    }
}

int csl_job_ticket_done(csl_job_ticket ticket) {
    csl_job::context_t& c = ctx();
    const u32 first = ticket & 0xFFFFu;
    const u32 count = (ticket >> 16) & 0xFFu;
    if ((ticket >> 24) != c.frame_counter.load(std::memory_order_relaxed) ||
        first + count > c.reservations.load(std::memory_order_relaxed)) {
        return 1;
    }
    for (u32 i = first; i < first + count; ++i) {
        if (c.done[i].load(std::memory_order_acquire) == 0) {
            return 0;
        }
    }
    return 1;
}

void csl_job_wait_ticket(csl_job_ticket ticket) {
    csl_job::context_t& c = ctx();
    const u32 first = ticket & 0xFFFFu;
    const u32 count = (ticket >> 16) & 0xFFu;
    if ((ticket >> 24) != c.frame_counter.load(std::memory_order_relaxed) ||
        first + count > c.reservations.load(std::memory_order_relaxed)) {
        return;
    }
    pause_waiter waiter;
    for (u32 i = first; i < first + count; ++i) {
        while (c.done[i].load(std::memory_order_acquire) == 0) {
            help(waiter);
        }
    }
}

void csl_job_wait_all() { wait_all_done(); }

void csl_job_wait_idle() {
    csl_job::context_t& c = ctx();
    pause_waiter waiter;
    // A taker advances the read index only for a pushed entry, so it never
    // passes the write index.
    while (c.started.load(std::memory_order_acquire) != 0 &&
           c.read_index.load(std::memory_order_acquire) !=
               c.write_index.load(std::memory_order_acquire)) {
        waiter.pause();
    }
}

void csl_job_end_frame() {
    csl_job::context_t& c = ctx();
    wait_all_done();
    g_arena.offset.store(0, std::memory_order_relaxed);
    u32 counter = (c.frame_counter.load(std::memory_order_relaxed) + 1) & 0xFFu;
    if (counter == 0) {
        counter = 1;
    }
    c.frame_counter.store(counter, std::memory_order_relaxed);
    c.frame_tag.store(counter << 24, std::memory_order_relaxed);
    clear_frame();
}

u32 csl_job_worker_index() { return this_thread().job_worker_index; }

void csl_job_set_worker_index(u32 phase_worker_number) {
    this_thread().job_worker_index = phase_worker_number + mt_task_count() + k_job_workers;
}

}  // namespace vmk
