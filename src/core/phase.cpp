#include "src/core/phase.h"

#include <immintrin.h>

#include <cstdint>
#include <cstdio>
#include <new>

#include "engine/core/assert.h"
#include "engine/core/job.h"
#include "engine/core/lock.h"
#include "engine/core/sync.h"
#include "engine/core/thread.h"
#include "engine/core/timer.h"
#include "platform/clock/clock.h"
#include "src/core/frame_core.h"
#include "src/memory/alloc.h"

namespace core {
namespace {

using vmk::s32;
using vmk::u16;
using vmk::u32;
using vmk::u64;

constexpr const char* k_source = "src/core/phase";

struct phase_row {
    const char* name;
    u32 capacity;
};

constexpr phase_row k_phase_table[k_phase_count] = {
    {"system_above_normal", 2},
    {"system_normal", 2},
    {"before_camera_normal", 2},
    {"before_camera_below_normal", 2},
    {"camera", 2},
    {"system_culling_setup", 64},
    {"after_camera_high", 8},
    {"action_pathedge_update", 1},
    {"after_camera_normal", 8},
    {"after_camera_below_normal", 256},
    {"after_camera_low", 512},
    {"static_collision_update", 16},
    {"static_collision_dynamics_update", 2},
    {"before_physics_high", 256},
    {"before_physics_below_normal", 2},
    {"before_physics_low", 512},
    {"physics_setup", 8},
    {"physics", 512},
    {"after_physics_high", 512},
    {"after_physics_above_normal", 512},
    {"stage_culling_phase1", 160},
    {"stage_culling_between", 1},
    {"after_physics_normal", 160},
    {"after_physics_normal_2", 580},
    {"after_physics_below_normal", 16},
    {"after_physics_low", 160},
    {"visible", 2},
    {"after_visible_high", 512},
    {"after_visible_cloth", 32},
    {"after_visible_above_normal", 4},
    {"after_visible_normal", 2},
    {"wanderer_update", 256},
    {"wanderer_update_2", 1},
    {"stage_clip_setup_before", 1},
    {"stage_clip_setup_normal", 128},
    {"stage_clip_setup_after", 1},
    {"draw", 2},
    {"render_", 2048},
    {"cleanup", 2},
    {"system_sync", 2},
};

constexpr u32 table_total() {
    u32 total = 0;
    for (const phase_row& row : k_phase_table) {
        total += row.capacity;
    }
    return total;
}
static_assert(table_total() == k_phase_shared_total);
static_assert(k_phase_shared_total + k_phase_count * k_phase_local_capacity == k_phase_slot_total);
static_assert(k_phase_table[k_phase_render].capacity - 1 <= k_job_after_mask);

// Flags a caller may give a job; the rest are the scheduler's own.
constexpr u32 k_caller_flags = k_job_fence | k_job_barrier | k_job_prerun | k_job_after |
                               (k_job_after_mask << k_job_after_shift) | k_job_local |
                               k_job_suspended;

// Suspension marker and snapshot states of the action manager's state mask.
constexpr u32 k_state_suspend = 0x4000;
constexpr u32 k_state_snapshot = 0x8000 | 0x1;

constinit standing_job g_standing_pool[k_phase_standing_capacity];

struct standing_names {
    const char* job = nullptr;
    const char* owner = nullptr;
};
constinit standing_names g_standing_names[k_phase_standing_capacity];

thread_local u32 t_worker_index = 0;

CoreState& state() { return g_core_state; }

[[noreturn]] void overflow(const char* what, u32 phase) {
    static thread_local char message[160];
    std::snprintf(message, sizeof(message), "phase scheduler: %s full in phase %u (%s)", what,
                  static_cast<unsigned>(phase),
                  phase < k_phase_count ? k_phase_table[phase].name : "?");
    VMK_FATAL(message);
}

bool valid_phase(u32 phase, const char* what) {
    if (phase >= k_phase_count) {
        VMK_ASSERT(false, what);
        return false;
    }
    if (!state().started) {
        VMK_ASSERT(false, "phase scheduler: not started");
        return false;
    }
    return true;
}

void pause_wait(vmk::spin_waiter& waiter) { waiter.spin(); }

// Writes a shared or local record and its name record; the ready bit is stored
// last, so a thread that sees it sees the whole record.
void write_job(phase_job& job, job_name_record& name, job_fn callback, void* object, u64 argument,
               u32 flags, const char* job_name, const char* owner_name) {
    job.callback = callback;
    job.object = object;
    job.argument = argument;
    name.job = job_name;
    name.owner = owner_name;
    name.callback = callback;
    name.object = object;
    name.argument = argument;
    name.flags = flags;
    name.thread = 0;
    name.start = 0;
    name.end = 0;
    job.flags.store(flags | k_job_ready, std::memory_order_seq_cst);
}

// Takes `count` consecutive shared slots; stops the program when they do not
// fit below the pre-run slots at the top.
u32 take_shared(phase_state& p, u32 phase, u32 count) {
    const u32 first = p.count.fetch_add(count, std::memory_order_acq_rel);
    const u32 limit = p.capacity - p.reserved_top.load(std::memory_order_acquire);
    if (first > limit || limit - first < count) {
        overflow("job table", phase);
    }
    return first;
}

job_name_record& name_of(const phase_state& p, u32 slot) {
    return state().names[p.name_offset + slot];
}

// Appends a fence (a resume job and W - 1 wait jobs) at `first`.
void write_fence(phase_state& p, u32 first, const char* resume_name, const char* wait_name,
                 const char* owner_name) {
    const u32 w = state().workers;
    write_job(p.jobs[first], name_of(p, first), phase_resume_job,
              reinterpret_cast<void*>(static_cast<std::uintptr_t>(first)), 0, k_job_resume,
              resume_name, owner_name);
    for (u32 i = 1; i < w; ++i) {
        write_job(p.jobs[first + i], name_of(p, first + i), phase_wait_job,
                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(first)), 0, 0, wait_name,
                  owner_name);
    }
}

u32 add_shared(u32 phase, job_fn callback, void* object, u64 argument, u32 flags,
               const char* job_name, const char* owner_name) {
    if (!valid_phase(phase, "phase_add_job: phase outside 0-39")) {
        return k_job_invalid;
    }
    if (callback == nullptr) {
        VMK_ASSERT(false, "phase_add_job: null callback");
        return k_job_invalid;
    }
    phase_state& p = state().phases[phase];
    const u32 index = take_shared(p, phase, 1);
    if ((flags & k_job_after) != 0) {
        const u32 after = (flags >> k_job_after_shift) & k_job_after_mask;
        if (after >= index) {
            // A wait for a later job (or itself) could never end.
            VMK_ASSERT(false, "phase_add_job_after: the job to wait for is not an earlier one");
            flags &= ~(k_job_after | (k_job_after_mask << k_job_after_shift));
        }
    }
    write_job(p.jobs[index], name_of(p, index), callback, object, argument, flags, job_name,
              owner_name);
    return index;
}

// ---- running ----

struct run_view {
    phase_job* jobs;
    job_name_record* names;
    u32 count;
    bool fenced;  // with a fence, indices go one at a time and completions count
    u32 chunk;    // indices taken at once otherwise
};

// Indices taken at once by a thread in a phase without fences: few enough
// that the threads share the work, enough to keep them off the shared counter.
u32 chunk_for(u32 n, u32 threads) {
    const u32 c = n / (threads * 4);
    return c < 1 ? 1 : (c > 32 ? 32 : c);
}

// The completion count reached `c`: when record c is the resume job of a
// fence, every job before it has finished; wake it (once).
void after_completion(phase_job* jobs, u32 c, u32 n) {
    if (c >= n) {
        return;
    }
    phase_job& next = jobs[c];
    const u32 f = next.flags.load(std::memory_order_seq_cst);
    if ((f & k_job_resume) != 0 && (f & k_job_resume_claimed) == 0) {
        const u32 before = next.flags.fetch_or(k_job_resume_claimed, std::memory_order_seq_cst);
        if ((before & k_job_resume_claimed) == 0) {
            vmk::semaphore_release(state().resume_semaphore, 1);
        }
    }
}

// A thread's busy and waiting ticks in one phase run, kept in registers
// while it runs and added to its slot once at the end.
struct thread_account {
    u64 busy = 0;
    u64 waiting = 0;
};

// The fence's own jobs only wait for the others.
bool waits_only(job_fn callback) {
    return callback == phase_resume_job || callback == phase_wait_job;
}

// Runs shared job `index`. `stamp` is the thread's last clock reading: the
// end of its previous job is the start of this one (one reading a job), and
// the time a job waited before it could start is the span to the reading
// taken when it could.
void run_one(const run_view& v, u32 index, u32 thread, u64& stamp, thread_account& account) {
    phase_job& job = v.jobs[index];
    u32 flags = job.flags.load(std::memory_order_seq_cst);
    if ((flags & k_job_ready) == 0) {
        // Counted but still being written by its registering thread.
        vmk::spin_waiter waiter;
        do {
            pause_wait(waiter);
            flags = job.flags.load(std::memory_order_seq_cst);
        } while ((flags & k_job_ready) == 0);
        const u64 now = perf_counter_now();
        account.waiting += now - stamp;
        stamp = now;
    }
    if ((flags & k_job_after) != 0) {
        const u32 after = (flags >> k_job_after_shift) & k_job_after_mask;
        if (after < index &&
            (v.jobs[after].flags.load(std::memory_order_acquire) & k_job_done) == 0) {
            do {
                vmk::yield();
            } while ((v.jobs[after].flags.load(std::memory_order_acquire) & k_job_done) == 0);
            const u64 now = perf_counter_now();
            account.waiting += now - stamp;
            stamp = now;
        }
    }
    job_name_record& name = v.names[index];
    name.thread = thread;
    name.start = stamp;
    const job_fn callback = job.callback;
    callback(job.object, job.argument, (index << 3) | thread);
    stamp = perf_counter_now();
    name.end = stamp;
    (waits_only(callback) ? account.waiting : account.busy) += stamp - name.start;
    job.flags.fetch_or(k_job_done, std::memory_order_release);
    if (v.fenced) {
        const u32 c = state().completed.fetch_add(1, std::memory_order_seq_cst) + 1;
        after_completion(v.jobs, c, v.count);
    }
}

// Takes indices from the shared counter until they run out; the jobs run.
// `stamp` is the thread's last clock reading, in and out.
u32 run_shared(const run_view& v, u32 thread, u64& stamp, thread_account& account) {
    CoreState& g = state();
    u32 ran = 0;
    if (v.fenced) {
        for (;;) {
            const u32 index = g.next_index.fetch_add(1, std::memory_order_acq_rel);
            if (index >= v.count) {
                return ran;
            }
            run_one(v, index, thread, stamp, account);
            ++ran;
        }
    }
    for (;;) {
        const u32 first = g.next_index.fetch_add(v.chunk, std::memory_order_acq_rel);
        if (first >= v.count) {
            return ran;
        }
        const u32 last = v.count - first < v.chunk ? v.count : first + v.chunk;
        for (u32 index = first; index < last; ++index) {
            run_one(v, index, thread, stamp, account);
        }
        ran += last - first;
    }
}

void run_local_job(phase_state& p, u32 position, u64& stamp) {
    phase_job& job = p.local_jobs[position];
    u32 flags = job.flags.load(std::memory_order_seq_cst);
    vmk::spin_waiter waiter;
    while ((flags & k_job_ready) == 0) {
        pause_wait(waiter);
        flags = job.flags.load(std::memory_order_seq_cst);
    }
    job_name_record& name = name_of(p, p.capacity + position);
    name.thread = 0;
    name.start = stamp;
    job.callback(job.object, job.argument, position << 3);
    stamp = perf_counter_now();
    name.end = stamp;
    job.flags.fetch_or(k_job_done, std::memory_order_release);
}

void wait_workers_parked() {
    CoreState& g = state();
    vmk::spin_waiter waiter;
    while (g.idle.load(std::memory_order_acquire) != g.workers) {
        pause_wait(waiter);
    }
}

u32 pool_index(const standing_job* job) { return static_cast<u32>(job - g_standing_pool); }

bool in_pool(const standing_job* job) {
    const auto a = reinterpret_cast<std::uintptr_t>(job);
    const auto b = reinterpret_cast<std::uintptr_t>(g_standing_pool);
    return a >= b && a < b + sizeof(g_standing_pool) && (a - b) % sizeof(standing_job) == 0;
}

// Phases follow each other closely within a frame: a worker that has finished
// one watches for the next for a moment before it blocks, and the calling
// thread watches for the workers' ends before it blocks on them. Nothing is
// watched longer than this.
constexpr u64 k_watch_ns = 50000;

u64 watch_ticks() {
    static const u64 ticks = [] {
        const std::uint64_t f = platform::clock::frequency();
        return f != 0 ? static_cast<u64>(static_cast<double>(k_watch_ns) * static_cast<double>(f) /
                                         1e9)
                      : 0;
    }();
    return ticks;
}

// Takes one count of the start semaphore.
void wait_for_start(u32 seen) {
    CoreState& g = state();
    u64 deadline = perf_counter_now() + watch_ticks();
    for (u32 spin = 1;; ++spin) {
        const u32 now_seen = g.generation.load(std::memory_order_acquire);
        if (now_seen != seen) {
            if (vmk::semaphore_try_wait(g.start_semaphore)) {
                return;
            }
            seen = now_seen;  // a phase that needed fewer threads: go on watching
            deadline = perf_counter_now() + watch_ticks();
        }
        _mm_pause();
        if ((spin & 63) == 0 && perf_counter_now() > deadline) {
            break;
        }
    }
    vmk::semaphore_wait(g.start_semaphore);
}

// Takes `count` counts of the done semaphore, once that many workers are through.
void wait_for_workers(u32 count) {
    CoreState& g = state();
    const u64 deadline = perf_counter_now() + watch_ticks();
    for (u32 spin = 1; g.workers_done.load(std::memory_order_acquire) < count; ++spin) {
        _mm_pause();
        if ((spin & 63) == 0 && perf_counter_now() > deadline) {
            break;
        }
    }
    for (u32 i = 0; i < count; ++i) {
        vmk::semaphore_wait(g.done_semaphore);
    }
}

struct prepared {
    u32 shared;
    u32 local;
    u32 standing;
    u32 prerun;
};

// Takes the phase's standing jobs into its arrays (pre-run ones into the top
// slots, run at once on the calling thread afterwards).
prepared prepare(u32 phase) {
    CoreState& g = state();
    phase_state& p = g.phases[phase];
    const u32 mask = g.host.state_mask != nullptr ? g.host.state_mask() : 0;
    const bool suspended = (mask & k_state_suspend) != 0;
    auto taken = [suspended](u32 flags) { return !suspended || (flags & k_job_suspended) != 0; };

    u32 standing = 0;
    u32 prerun = 0;
    if (p.standing_count.load(std::memory_order_acquire) != 0) {
        vmk::critical_section_guard guard(g_standing_job_lock);
        for (standing_job* j = p.standing; j != nullptr; j = j->phase_next) {
            const u32 f = j->flags.load(std::memory_order_relaxed);
            if (taken(f) && (f & k_job_prerun) != 0) {
                ++prerun;
            }
        }
        if (prerun > p.capacity || p.count.load(std::memory_order_acquire) > p.capacity - prerun) {
            overflow("job table (pre-run jobs)", phase);
        }
        p.reserved_top.store(prerun, std::memory_order_release);
        u32 placed = 0;
        for (standing_job* j = p.standing; j != nullptr; j = j->phase_next) {
            const u32 f = j->flags.load(std::memory_order_relaxed) & k_caller_flags;
            if (!taken(f)) {
                continue;
            }
            ++standing;
            const standing_names& n = g_standing_names[pool_index(j)];
            if ((f & k_job_prerun) != 0) {
                const u32 slot = p.capacity - 1 - placed++;
                write_job(p.jobs[slot], name_of(p, slot), j->callback, j->object, j->argument, f,
                          n.job, n.owner);
                continue;
            }
            if ((f & k_job_fence) != 0) {
                p.fenced.store(1, std::memory_order_release);
                write_fence(p, take_shared(p, phase, g.workers), "core::phase_resume_job(fence)",
                            "core::phase_wait_job(fence)", n.owner);
            }
            if ((f & k_job_local) != 0) {
                const u32 position = p.local_count.fetch_add(1, std::memory_order_acq_rel);
                if (position >= p.local_capacity) {
                    overflow("local job table", phase);
                }
                write_job(p.local_jobs[position], name_of(p, p.capacity + position), j->callback,
                          j->object, j->argument, f, n.job, n.owner);
            } else {
                const u32 index = take_shared(p, phase, 1);
                write_job(p.jobs[index], name_of(p, index), j->callback, j->object, j->argument,
                          f & ~k_job_after, n.job, n.owner);
            }
            if ((f & k_job_barrier) != 0) {
                p.fenced.store(1, std::memory_order_release);
                write_fence(p, take_shared(p, phase, g.workers), "core::phase_resume_job(barrier)",
                            "core::phase_wait_job(barrier)", n.owner);
            }
        }
    }
    // Pre-run jobs, top slot first, on the calling thread.
    for (u32 s = 0; s < prerun; ++s) {
        const u32 slot = p.capacity - 1 - s;
        phase_job& job = p.jobs[slot];
        job_name_record& name = name_of(p, slot);
        name.thread = 0;
        name.start = perf_counter_now();
        job.callback(job.object, job.argument, slot << 3);
        name.end = perf_counter_now();
        job.flags.fetch_or(k_job_done, std::memory_order_release);
    }
    const u32 local = p.local_count.load(std::memory_order_acquire);
    if (local > p.local_capacity) {
        overflow("local job table", phase);
    }
    p.local_total = local;
    prepared r{p.count.load(std::memory_order_acquire), local, standing, prerun};
    phase_stats& s = g.stats[phase];
    s.total = r.shared;
    s.standing = static_cast<u16>(standing);
    s.prerun = static_cast<u16>(prerun);
    s.local = local;
    return r;
}

void notify(u32 phase, bool local_run, const prepared& r) {
    CoreState& g = state();
    if (g.observer == nullptr) {
        return;
    }
    const phase_run_info info{
        phase, local_run, r.shared, r.local, r.prerun, g.phases[phase].capacity, &g.stats[phase]};
    g.observer(g.observer_user, info);
}

// The engine job groups the phase waits for at its end, as bits (1 << group):
// group 8, then group 9.
u32 job_groups_after(u32 phase) {
    switch (phase) {
        case k_phase_after_physics_normal:
        case k_phase_after_visible_above_normal:
            return 1u << 9;
        case k_phase_stage_clip_setup_before:
            return 1u << 8;
        case k_phase_render:
            return (1u << 8) | (1u << 9);
        default:
            return 0;
    }
}

// Stops `count` started workers (all parked or about to park) and joins them.
void stop_workers(u32 count) {
    CoreState& g = state();
    g.published_count.store(-1, std::memory_order_release);
    const u32 parked = 1 + count;
    vmk::spin_waiter waiter;
    while (g.idle.load(std::memory_order_acquire) != parked) {
        pause_wait(waiter);
    }
    if (count > 0) {
        g.idle.fetch_sub(count, std::memory_order_acq_rel);
        vmk::semaphore_release(g.start_semaphore, count);
        g.generation.fetch_add(1, std::memory_order_acq_rel);
        waiter.reset();
        while (g.idle.load(std::memory_order_acquire) != parked) {
            pause_wait(waiter);
        }
    }
    for (u32 i = 0; i < count; ++i) {
        vmk::thread_join(g.worker_threads[i]);
        g.worker_threads[i] = 0;
    }
}

void destroy_semaphores() {
    CoreState& g = state();
    for (vmk::handle* h :
         {&g.start_semaphore, &g.wait_semaphore, &g.resume_semaphore, &g.done_semaphore}) {
        vmk::semaphore_destroy(*h);
        *h = 0;
    }
}

void free_blocks() {
    CoreState& g = state();
    mem_free(g.names);
    mem_free(g.snapshot_names);
    mem_free(g.job_block);
    g.names = nullptr;
    g.snapshot_names = nullptr;
    g.job_block = nullptr;
    for (phase_state& p : g.phases) {
        p.jobs = nullptr;
        p.local_jobs = nullptr;
    }
    for (u32 i = 0; i < k_phase_count; ++i) {
        g.stats[i].names = nullptr;
        g.snapshot_stats[i].names = nullptr;
    }
}

}  // namespace

// ---- table ----

const char* phase_name(u32 phase) {
    return phase < k_phase_count ? k_phase_table[phase].name : nullptr;
}

u32 phase_capacity(u32 phase) { return phase < k_phase_count ? k_phase_table[phase].capacity : 0; }

// ---- one-frame registration ----

u32 phase_add_job(u32 phase, job_fn callback, void* object, u64 argument, const char* job_name,
                  const char* owner_name) {
    return add_shared(phase, callback, object, argument, 0, job_name, owner_name);
}

u32 phase_add_job_after(u32 phase, u32 after, job_fn callback, void* object, u64 argument,
                        const char* job_name, const char* owner_name) {
    u32 flags = k_job_after | ((after & k_job_after_mask) << k_job_after_shift);
    if (after > k_job_after_mask) {
        VMK_ASSERT(false, "phase_add_job_after: job index out of range");
        flags = 0;
    }
    return add_shared(phase, callback, object, argument, flags, job_name, owner_name);
}

u32 phase_add_local_job(u32 phase, job_fn callback, void* object, u64 argument,
                        const char* job_name, const char* owner_name) {
    if (!valid_phase(phase, "phase_add_local_job: phase outside 0-39")) {
        return k_job_invalid;
    }
    if (callback == nullptr) {
        VMK_ASSERT(false, "phase_add_local_job: null callback");
        return k_job_invalid;
    }
    phase_state& p = state().phases[phase];
    const u32 position = p.local_count.fetch_add(1, std::memory_order_acq_rel);
    if (position >= p.local_capacity) {
        overflow("local job table", phase);
    }
    write_job(p.local_jobs[position], name_of(p, p.capacity + position), callback, object, argument,
              k_job_local, job_name, owner_name);
    return p.capacity + position;
}

u32 phase_add_fence(u32 phase, job_fn callback, void* object, u64 argument, const char* job_name,
                    const char* owner_name) {
    if (!valid_phase(phase, "phase_add_fence: phase outside 0-39")) {
        return k_job_invalid;
    }
    if (callback == nullptr) {
        VMK_ASSERT(false, "phase_add_fence: null callback");
        return k_job_invalid;
    }
    CoreState& g = state();
    phase_state& p = g.phases[phase];
    // Marked before the slots are counted: whoever sees the count sees the mark.
    p.fenced.store(1, std::memory_order_release);
    const u32 first = take_shared(p, phase, g.workers + 1);
    write_fence(p, first, "core::phase_resume_job(fence)", "core::phase_wait_job(fence)",
                owner_name);
    const u32 index = first + g.workers;
    write_job(p.jobs[index], name_of(p, index), callback, object, argument, 0, job_name,
              owner_name);
    return index;
}

// ---- standing jobs ----

namespace {

standing_job* create_standing(u32 phase, job_fn callback, void* object, u64 argument, u32 flags,
                              const char* job_name, const char* owner_name) {
    if (phase >= k_phase_count || callback == nullptr) {
        VMK_ASSERT(false, "phase_create_job: phase outside 0-39 or null callback");
        return nullptr;
    }
    CoreState& g = state();
    vmk::critical_section_guard guard(g_standing_job_lock);
    standing_job* j = g.standing_free;
    if (j == nullptr) {
        if (g.standing_in_use == 0) {
            VMK_ASSERT(false, "phase_create_job: the scheduler is not started");
            return nullptr;
        }
        overflow("standing job pool", phase);
    }
    g.standing_free = j->phase_next;
    ++g.standing_in_use;
    phase_state& p = g.phases[phase];
    p.standing_count.fetch_add(1, std::memory_order_acq_rel);
    j->callback = callback;
    j->object = object;
    j->argument = argument;
    j->flags.store(flags, std::memory_order_relaxed);
    j->phase = phase;
    j->owner_next = nullptr;
    j->phase_prev = nullptr;
    j->phase_next = p.standing;
    if (p.standing != nullptr) {
        p.standing->phase_prev = j;
    }
    p.standing = j;
    g_standing_names[pool_index(j)] = {job_name, owner_name};
    return j;
}

// Opens a run of the phase: the workers are parked, the phase is the current
// one and its counters start from now.
phase_stats& open_run(CoreState& g, u32 phase) {
    wait_workers_parked();
    g.current_phase.store(static_cast<s32>(phase), std::memory_order_release);
    phase_stats& s = g.stats[phase];
    s.start = perf_counter_now();
    for (u32& n : s.per_thread) {
        n = 0;
    }
    return s;
}

// Marks the phase running and shows its records to the other threads.
void publish_run(CoreState& g, phase_state& p, u32 phase) {
    g.running.store(1, std::memory_order_release);
    g.published_names.store(&name_of(p, 0), std::memory_order_release);
    g.published_jobs.store(p.jobs, std::memory_order_release);
    g.published_phase.store(phase, std::memory_order_release);
}

}  // namespace

standing_job* phase_create_job(u32 phase, job_fn callback, void* object, u64 argument,
                               const char* job_name, const char* owner_name) {
    return create_standing(phase, callback, object, argument, 0, job_name, owner_name);
}

standing_job* phase_create_job_barrier(u32 phase, job_fn callback, void* object, u64 argument,
                                       const char* job_name, const char* owner_name) {
    return create_standing(phase, callback, object, argument, k_job_barrier, job_name, owner_name);
}

standing_job* phase_create_job_fence(u32 phase, job_fn callback, void* object, u64 argument,
                                     const char* job_name, const char* owner_name) {
    return create_standing(phase, callback, object, argument, k_job_fence, job_name, owner_name);
}

void phase_delete_job(standing_job* job) {
    if (job == nullptr) {
        return;
    }
    CoreState& g = state();
    vmk::critical_section_guard guard(g_standing_job_lock);
    if (!in_pool(job) || job->phase >= k_phase_count) {
        VMK_ASSERT(false, "phase_delete_job: not a standing job in use");
        return;
    }
    phase_state& p = g.phases[job->phase];
    p.standing_count.fetch_sub(1, std::memory_order_acq_rel);
    if (job->phase_prev != nullptr) {
        job->phase_prev->phase_next = job->phase_next;
    } else {
        p.standing = job->phase_next;
    }
    if (job->phase_next != nullptr) {
        job->phase_next->phase_prev = job->phase_prev;
    }
    job->phase = k_phase_not_linked;
    job->callback = nullptr;
    job->object = nullptr;
    job->flags.store(0, std::memory_order_relaxed);
    job->owner_next = nullptr;
    job->phase_prev = nullptr;
    job->phase_next = g.standing_free;
    g.standing_free = job;
    --g.standing_in_use;
    g_standing_names[pool_index(job)] = {};
}

void job_list_add(job_list& list, standing_job* job) {
    if (job == nullptr) {
        return;
    }
    vmk::critical_section_guard guard(g_standing_job_lock);
    job->owner_next = list.head;
    list.head = job;
}

void job_list_remove(job_list& list, standing_job* job) {
    if (job == nullptr) {
        return;
    }
    vmk::critical_section_guard guard(g_standing_job_lock);
    for (standing_job** link = &list.head; *link != nullptr; link = &(*link)->owner_next) {
        if (*link == job) {
            *link = job->owner_next;
            phase_delete_job(job);
            return;
        }
    }
}

void job_list_clear(job_list& list) {
    vmk::critical_section_guard guard(g_standing_job_lock);
    standing_job* j = list.head;
    list.head = nullptr;
    while (j != nullptr) {
        standing_job* next = j->owner_next;
        phase_delete_job(j);
        j = next;
    }
}

// ---- fence jobs ----

void phase_resume_job(void* object, u64, u32) {
    CoreState& g = state();
    const u32 index = static_cast<u32>(reinterpret_cast<std::uintptr_t>(object));
    phase_job* jobs = g.published_jobs.load(std::memory_order_acquire);
    phase_job& self = jobs[index];
    // Whoever sets the claim first decides: this job, when every job before it
    // had already finished (no wake-up then), or the thread whose completion
    // brought the count to this index (it wakes this job once).
    bool wait = true;
    if (g.completed.load(std::memory_order_seq_cst) >= index) {
        const u32 before = self.flags.fetch_or(k_job_resume_claimed, std::memory_order_seq_cst);
        wait = (before & k_job_resume_claimed) != 0;
    }
    if (wait) {
        vmk::semaphore_wait(g.resume_semaphore);
    }
    self.flags.fetch_or(k_job_fence_open, std::memory_order_release);
    if (g.workers > 1) {
        vmk::semaphore_release(g.wait_semaphore, g.workers - 1);
    }
}

void phase_wait_job(void* object, u64, u32) {
    CoreState& g = state();
    const u32 resume = static_cast<u32>(reinterpret_cast<std::uintptr_t>(object));
    phase_job* jobs = g.published_jobs.load(std::memory_order_acquire);
    // Every wait job takes exactly one count, and passes only once its own
    // fence is open: a count meant for another fence's wait job is put back.
    for (;;) {
        vmk::semaphore_wait(g.wait_semaphore);
        if ((jobs[resume].flags.load(std::memory_order_acquire) & k_job_fence_open) != 0) {
            return;
        }
        vmk::semaphore_release(g.wait_semaphore, 1);
        vmk::yield();
    }
}

// ---- workers ----

u32 worker_thread(void* argument) {
    CoreState& g = state();
    const u32 k = static_cast<u32>(reinterpret_cast<std::uintptr_t>(argument));
    t_worker_index = k;
    vmk::csl_job_set_worker_index(k);
    // Offsets each worker's stack differently, so that their hot frames do not
    // share cache sets.
    void* stagger = __builtin_alloca(k * 512 + 128);
    asm volatile("" : : "r"(stagger) : "memory");
    if (g.host.worker_start != nullptr) {
        g.host.worker_start(k);
    }
    u32 seen = g.generation.load(std::memory_order_acquire);
    for (;;) {
        g.idle.fetch_add(1, std::memory_order_acq_rel);
        wait_for_start(seen);
        seen = g.generation.load(std::memory_order_acquire);
        const s32 count = g.published_count.load(std::memory_order_acquire);
        if (count < 0) {
            break;
        }
        const run_view v{g.published_jobs.load(std::memory_order_acquire),
                         g.published_names.load(std::memory_order_acquire), static_cast<u32>(count),
                         g.published_fenced.load(std::memory_order_acquire) != 0,
                         g.published_chunk.load(std::memory_order_acquire)};
        const u32 phase = g.published_phase.load(std::memory_order_acquire);
        u64 stamp = perf_counter_now();
        thread_account account;
        const u32 ran = run_shared(v, k, stamp, account);
        g.stats[phase].per_thread[k] = ran;
        // Written before the done count and the idle count below: the calling
        // thread reads the slot only after it has seen both.
        CoreState::thread_clock& clock = g.thread_clocks[k];
        clock.busy += account.busy;
        clock.waiting += account.waiting;
        g.workers_done.fetch_add(1, std::memory_order_acq_rel);
        vmk::semaphore_release(g.done_semaphore, 1);
    }
    g.idle.fetch_add(1, std::memory_order_acq_rel);
    if (g.host.worker_exit != nullptr) {
        g.host.worker_exit(k);
    }
    return k;
}

u32 get_worker_index() { return t_worker_index; }

s32 phase_current() { return state().current_phase.load(std::memory_order_acquire); }

// ---- running ----

void phase_run(u32 phase) {
    if (!valid_phase(phase, "phase_run: phase outside 0-39")) {
        return;
    }
    CoreState& g = state();
    phase_state& p = g.phases[phase];
    phase_stats& s = open_run(g, phase);
    const prepared r = prepare(phase);
    const u32 n = r.shared;
    thread_account account;
    u64 stamp = 0;      // the calling thread's last clock reading
    bool read = false;  // ... once there is one

    if (n != 0 || r.local != 0) {
        publish_run(g, p, phase);
        const u32 wanted = r.local != 0 ? n + 1 : n;
        const u32 threads = wanted < g.workers ? wanted : g.workers;
        const bool fenced = p.fenced.load(std::memory_order_acquire) != 0;
        const run_view v{p.jobs, &name_of(p, 0), n, fenced, chunk_for(n, threads)};
        g.published_fenced.store(fenced ? 1 : 0, std::memory_order_release);
        g.published_chunk.store(v.chunk, std::memory_order_release);
        g.published_count.store(static_cast<s32>(n), std::memory_order_release);
        g.next_index.store(0, std::memory_order_release);
        g.completed.store(0, std::memory_order_seq_cst);
        g.workers_done.store(0, std::memory_order_release);

        if (threads > 1) {
            // Counts first: a watching worker that sees the new generation
            // finds its count.
            g.idle.fetch_sub(threads - 1, std::memory_order_acq_rel);
            vmk::semaphore_release(g.start_semaphore, threads - 1);
            g.generation.fetch_add(1, std::memory_order_acq_rel);
        }
        stamp = perf_counter_now();
        read = true;
        for (u32 i = 0; i < r.local; ++i) {
            run_local_job(p, i, stamp);
        }
        s.per_thread[0] = run_shared(v, 0, stamp, account) + r.local;
        if (threads > 1) {
            // Out of jobs while the workers may still run theirs: waiting.
            wait_for_workers(threads - 1);
            const u64 now = perf_counter_now();
            account.waiting += now - stamp;
            stamp = now;
        }
        g.running.store(0, std::memory_order_release);
    }
    if (const u32 groups = job_groups_after(phase); groups != 0) {
        const u64 from = read ? stamp : perf_counter_now();
        for (const u32 group : {8u, 9u}) {
            if ((groups & (1u << group)) != 0) {
                vmk::csl_job_wait(group);
            }
        }
        stamp = perf_counter_now();
        read = true;
        account.waiting += stamp - from;
    }
    g.thread_clocks[0].waiting += account.waiting;
    // The last reading ends the phase unless tasks were deleted after it; an
    // empty phase that waited for nothing took no time worth a reading.
    const bool deleted = task_run_pending() != 0;
    if (deleted || (!read && r.prerun != 0)) {
        s.end = perf_counter_now();
    } else {
        s.end = read ? stamp : s.start;
    }
    notify(phase, false, r);
}

void phase_run_local(u32 phase) {
    if (!valid_phase(phase, "phase_run_local: phase outside 0-39")) {
        return;
    }
    CoreState& g = state();
    phase_state& p = g.phases[phase];
    phase_stats& s = open_run(g, phase);
    u32 standing = 0;
    if (p.standing_count.load(std::memory_order_acquire) != 0) {
        vmk::critical_section_guard guard(g_standing_job_lock);
        for (standing_job* j = p.standing; j != nullptr; j = j->phase_next) {
            const u32 f = j->flags.load(std::memory_order_relaxed) & k_caller_flags &
                          ~(k_job_after | (k_job_after_mask << k_job_after_shift));
            const standing_names& nm = g_standing_names[pool_index(j)];
            const u32 index = take_shared(p, phase, 1);
            write_job(p.jobs[index], name_of(p, index), j->callback, j->object, j->argument, f,
                      nm.job, nm.owner);
            ++standing;
        }
    }
    const u32 n = p.count.load(std::memory_order_acquire);
    u64 stamp = 0;
    if (n != 0) {
        publish_run(g, p, phase);
        g.completed.store(0, std::memory_order_seq_cst);
        // Counted as with a fence: a fence added as a one-frame job still works.
        const run_view v{p.jobs, &name_of(p, 0), n, true, 1};
        stamp = perf_counter_now();
        thread_account account;
        for (u32 i = 0; i < n; ++i) {
            run_one(v, i, 0, stamp, account);
        }
        g.thread_clocks[0].waiting += account.waiting;
        g.running.store(0, std::memory_order_release);
        // The count goes back to 0: clear the records so that a later one is
        // not taken for written before it is.
        for (u32 i = 0; i < n; ++i) {
            p.jobs[i].flags.store(0, std::memory_order_relaxed);
        }
        p.count.store(0, std::memory_order_release);
        p.fenced.store(0, std::memory_order_release);
    }
    s.total = n;
    s.standing = static_cast<u16>(standing);
    s.prerun = 0;
    s.local = 0;
    s.per_thread[0] = n;
    const bool deleted = task_run_pending() != 0;
    s.end = deleted ? perf_counter_now() : (n != 0 ? stamp : s.start);
    notify(phase, true, prepared{n, 0, standing, 0});
}

void phase_reset() {
    CoreState& g = state();
    if (!g.started) {
        return;
    }
    const u32 mask = g.host.state_mask != nullptr ? g.host.state_mask() : 0;
    const bool requested = g.host.snapshot_requested != nullptr && g.host.snapshot_requested();
    if ((mask & k_state_snapshot) != 0 || requested) {
        for (u32 i = 0; i < k_phase_count; ++i) {
            const phase_state& p = g.phases[i];
            const phase_stats& live = g.stats[i];
            phase_stats& snap = g.snapshot_stats[i];
            snap = live;
            snap.names = g.snapshot_names + p.name_offset;
            g.snapshot_high_water[i] = g.high_water[i];
            // Only the records in use: the jobs of the last run, the pre-run
            // slots at the top and the local slots.
            const u32 shared = live.total < p.capacity ? live.total : p.capacity;
            for (u32 j = 0; j < shared; ++j) {
                snap.names[j] = live.names[j];
            }
            for (u32 j = p.capacity - live.prerun; j < p.capacity; ++j) {
                snap.names[j] = live.names[j];
            }
            const u32 local = live.local < p.local_capacity ? live.local : p.local_capacity;
            for (u32 j = 0; j < local; ++j) {
                snap.names[p.capacity + j] = live.names[p.capacity + j];
            }
        }
    }
    g.current_phase.store(-1, std::memory_order_release);
    for (u32 i = 0; i < k_phase_count; ++i) {
        phase_state& p = g.phases[i];
        if (g.stats[i].total > g.high_water[i]) {
            g.high_water[i] = g.stats[i].total;
        }
        // Loads first: most phases have nothing to clear.
        u32 count = p.count.load(std::memory_order_acquire);
        if (count != 0) {
            count = p.count.exchange(0, std::memory_order_acq_rel);
        }
        const u32 used = count < p.capacity ? count : p.capacity;
        for (u32 j = 0; j < used; ++j) {
            p.jobs[j].flags.store(0, std::memory_order_relaxed);
        }
        u32 local = p.local_count.load(std::memory_order_acquire);
        if (local != 0) {
            local = p.local_count.exchange(0, std::memory_order_acq_rel);
        }
        const u32 local_used = local < p.local_capacity ? local : p.local_capacity;
        for (u32 j = 0; j < local_used; ++j) {
            p.local_jobs[j].flags.store(0, std::memory_order_relaxed);
        }
        if (p.fenced.load(std::memory_order_acquire) != 0) {
            p.fenced.store(0, std::memory_order_release);
        }
        u32 top = p.reserved_top.load(std::memory_order_acquire);
        if (top != 0) {
            top = p.reserved_top.exchange(0, std::memory_order_acq_rel);
        }
        for (u32 j = p.capacity - top; j < p.capacity; ++j) {
            p.jobs[j].flags.store(0, std::memory_order_relaxed);
        }
        p.local_total = 0;
    }
    task_release_dropped_requests();
}

// ---- frame times ----

namespace {

u64 span_of(u64 from, u64 to) { return to > from ? to - from : 0; }

void add_times(frame_times& sum, const frame_times& f) {
    sum.span += f.span;
    sum.tick += f.tick;
    for (u32 t = 0; t < k_phase_workers; ++t) {
        sum.threads[t].busy += f.threads[t].busy;
        sum.threads[t].waiting += f.threads[t].waiting;
        sum.threads[t].idle += f.threads[t].idle;
    }
}

void clear_thread_clocks(CoreState& g) {
    for (CoreState::thread_clock& c : g.thread_clocks) {
        c = CoreState::thread_clock{};
    }
}

}  // namespace

void phase_frame_begin() {
    CoreState& g = state();
    if (!g.started) {
        return;
    }
    wait_workers_parked();
    clear_thread_clocks(g);
    g.frame_begin = perf_counter_now();
    g.in_frame = true;
}

void phase_frame_end() {
    CoreState& g = state();
    if (!g.started || !g.in_frame) {
        return;
    }
    // Every worker parked: their slots are complete and visible (frame_core.h).
    wait_workers_parked();
    const u64 end = perf_counter_now();
    frame_times f;
    f.tick = span_of(g.frame_begin, end);
    f.span = span_of(g.previous_frame_ended ? g.previous_frame_end : g.frame_begin, end);
    if (f.span < f.tick) {
        f.span = f.tick;  // a clock set back in between
    }
    // A clamp keeps busy + waiting + idle = span should a clock misbehave.
    thread_times& main = f.threads[0];
    main.waiting = g.thread_clocks[0].waiting < f.tick ? g.thread_clocks[0].waiting : f.tick;
    main.busy = f.tick - main.waiting;
    main.idle = f.span - f.tick;
    for (u32 k = 1; k < k_phase_workers; ++k) {
        const CoreState::thread_clock& c = g.thread_clocks[k];
        thread_times& t = f.threads[k];
        t.busy = c.busy < f.span ? c.busy : f.span;
        t.waiting = c.waiting < f.span - t.busy ? c.waiting : f.span - t.busy;
        t.idle = f.span - t.busy - t.waiting;
    }
    clear_thread_clocks(g);
    g.last_frame = f;
    if (g.run.frames == 0 || f.span > g.run.worst.span) {
        g.run.worst = f;
        g.run.worst_frame = g.run.frames;
    }
    ++g.run.frames;
    add_times(g.run.total, f);
    g.previous_frame_end = end;
    g.previous_frame_ended = true;
    g.in_frame = false;
}

const frame_times& phase_last_frame() { return state().last_frame; }

const run_times& phase_run_times() { return state().run; }

void phase_clear_run_times() {
    CoreState& g = state();
    g.run = run_times{};
    g.last_frame = frame_times{};
    g.previous_frame_ended = false;
}

// ---- start and stop ----

void phase_set_host(const phase_host& host) { state().host = host; }

void phase_set_observer(phase_observer_fn observer, void* user) {
    CoreState& g = state();
    g.observer = observer;
    g.observer_user = user;
}

bool phase_started() { return state().started; }

vmk::result phase_init() {
    CoreState& g = state();
    if (g.started) {
        VMK_ASSERT(false, "phase_init: the scheduler is already started");
        return vmk::k_fail;
    }
    t_worker_index = 0;

    // The standing pool: every record free, phase 256.
    {
        vmk::critical_section_guard guard(g_standing_job_lock);
        standing_job* next = nullptr;
        for (u32 i = k_phase_standing_capacity; i-- > 0;) {
            standing_job& j = g_standing_pool[i];
            j.callback = nullptr;
            j.object = nullptr;
            j.argument = 0;
            j.flags.store(0, std::memory_order_relaxed);
            j.phase = k_phase_not_linked;
            j.owner_next = nullptr;
            j.phase_prev = nullptr;
            j.phase_next = next;
            next = &j;
            g_standing_names[i] = {};
        }
        g.standing_free = next;
        g.standing_in_use = 0;
        for (phase_state& p : g.phases) {
            p.standing = nullptr;
            p.standing_count.store(0, std::memory_order_relaxed);
        }
    }

    // The job block (heap 14) and the two name blocks (heap 15).
    mem_push_heap(k_heap_resource, 0, 0);
    void* block = mem_alloc_aligned(sizeof(phase_job) * k_phase_slot_total, 128, k_source, 81);
    mem_pop_heap();
    mem_push_heap(k_heap_debug, 0, 0);
    void* live = mem_alloc(sizeof(job_name_record) * k_phase_slot_total, k_source, 143);
    void* snapshot = mem_alloc(sizeof(job_name_record) * k_phase_slot_total, k_source, 156);
    mem_pop_heap();
    g.job_block = block;
    g.names = static_cast<job_name_record*>(live);
    g.snapshot_names = static_cast<job_name_record*>(snapshot);
    if (block == nullptr || live == nullptr || snapshot == nullptr) {
        free_blocks();
        return vmk::k_fail;
    }
    phase_job* jobs = new (block) phase_job[k_phase_slot_total];
    new (live) job_name_record[k_phase_slot_total];
    new (snapshot) job_name_record[k_phase_slot_total];

    u32 offset = 0;
    for (u32 i = 0; i < k_phase_count; ++i) {
        phase_state& p = g.phases[i];
        p.capacity = k_phase_table[i].capacity;
        p.local_capacity = k_phase_local_capacity;
        p.jobs = jobs + offset;
        p.local_jobs = jobs + offset + p.capacity;
        p.name_offset = offset;
        p.count.store(0, std::memory_order_relaxed);
        p.local_count.store(0, std::memory_order_relaxed);
        p.local_total = 0;
        p.reserved_top.store(0, std::memory_order_relaxed);
        g.stats[i] = phase_stats{};
        g.stats[i].name = k_phase_table[i].name;
        g.stats[i].names = g.names + offset;
        g.snapshot_stats[i] = phase_stats{};
        g.snapshot_stats[i].name = k_phase_table[i].name;
        g.snapshot_stats[i].names = g.snapshot_names + offset;
        g.high_water[i] = 0;
        g.snapshot_high_water[i] = 0;
        offset += p.capacity + p.local_capacity;
    }

    // Threads and semaphores.
    g.workers = k_phase_workers;
    g.current_phase.store(-1, std::memory_order_relaxed);
    g.running.store(0, std::memory_order_relaxed);
    g.published_count.store(0, std::memory_order_relaxed);
    g.idle.store(1, std::memory_order_release);
    vmk::semaphore_create(&g.start_semaphore, 0);
    vmk::semaphore_create(&g.wait_semaphore, 0);
    vmk::semaphore_create(&g.resume_semaphore, 0);
    vmk::semaphore_create(&g.done_semaphore, 0);
    if (g.start_semaphore == 0 || g.wait_semaphore == 0 || g.resume_semaphore == 0 ||
        g.done_semaphore == 0) {
        destroy_semaphores();
        free_blocks();
        g.workers = 0;
        return vmk::k_fail;
    }
    u32 started = 0;
    for (u32 k = 1; k < k_phase_workers; ++k) {
        char name[vmk::k_thread_name_bytes];
        std::snprintf(name, sizeof(name), "core::worker_thread(%u)", static_cast<unsigned>(k));
        vmk::thread(&g.worker_threads[k - 1], worker_thread,
                    reinterpret_cast<void*>(static_cast<std::uintptr_t>(k)), name,
                    vmk::k_thread_any_processor, vmk::k_thread_priority_normal,
                    k_phase_worker_stack);
        if (g.worker_threads[k - 1] == 0) {
            break;
        }
        ++started;
    }
    if (started != k_phase_workers - 1) {
        stop_workers(started);
        destroy_semaphores();
        free_blocks();
        g.workers = 0;
        return vmk::k_fail;
    }

    // Every worker up and parked before the first phase.
    wait_workers_parked();

    task_registry_build(g_task_registry);
    g.deferred_task_deletion.store(1, std::memory_order_release);
    clear_thread_clocks(g);
    g.in_frame = false;
    phase_clear_run_times();
    g.started = true;
    return vmk::k_ok;
}

void phase_shutdown() {
    CoreState& g = state();
    if (!g.started) {
        return;
    }
    stop_workers(g.workers - 1);
    // Tasks released in the last phase are deleted now; later releases delete
    // at once.
    task_run_pending();
    g.deferred_task_deletion.store(0, std::memory_order_release);
    destroy_semaphores();
    free_blocks();
    g.started = false;
    g.workers = 0;
    g.idle.store(0, std::memory_order_release);
    g.current_phase.store(-1, std::memory_order_release);
}

// ---- inspection ----

const phase_stats* phase_statistics(u32 phase, bool snapshot) {
    const CoreState& g = state();
    if (phase >= k_phase_count || !g.started) {
        return nullptr;
    }
    return snapshot ? &g.snapshot_stats[phase] : &g.stats[phase];
}

u32 phase_high_water(u32 phase, bool snapshot) {
    const CoreState& g = state();
    if (phase >= k_phase_count) {
        return 0;
    }
    return snapshot ? g.snapshot_high_water[phase] : g.high_water[phase];
}

u32 phase_job_count(u32 phase) {
    return phase < k_phase_count ? state().phases[phase].count.load(std::memory_order_acquire) : 0;
}

u32 phase_local_count(u32 phase) {
    return phase < k_phase_count ? state().phases[phase].local_count.load(std::memory_order_acquire)
                                 : 0;
}

u32 phase_standing_in_use() {
    vmk::critical_section_guard guard(g_standing_job_lock);
    return state().standing_in_use;
}

}  // namespace core
