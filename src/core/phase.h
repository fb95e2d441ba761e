// The phase scheduler: every frame is cut into 40 named phases, and each phase
// runs the jobs that code all over the program registers for it.
//
// Three kinds of jobs:
// - one-frame jobs (`phase_add_job` and its variants), valid until the next
//   `phase_reset`; they may be added from any of the frame's threads, from
//   inside a running job too. A job added to the phase that is running is not
//   run (the phase's count was published before it came) and is dropped at the
//   next reset.
// - local jobs (`phase_add_local_job`), run by the calling (frame) thread only.
// - standing jobs (`phase_create_job` and variants), run at every run of their
//   phase until they are deleted; their records come from a pool of 16,383.
//
// A phase runs on the calling thread and three workers "core::worker_thread(%d)"
// (W = 4 threads), which take job indices from one shared counter. A job may
// wait for one earlier job of its phase (flag 0x20). A fence (flag 0x1 on a
// standing job, or `phase_add_fence`) makes every thread meet before the job:
// no job after it starts before every job before it has finished; a barrier
// (flag 0x2) is a fence placed right after its job.
//
// Every job slot has a name record (job name, owner name, timing) for
// profiling, with a snapshot copy that survives a paused frame; every frame
// between the frame marks says how long each thread was busy, waiting and
// idle (frame times, below).
//
// Capacities are fixed: a phase's shared array (the table below), 32 local
// slots a phase, 16,383 standing records. Going past any of them stops the
// program with a message.
#pragma once

#include <atomic>

#include "engine/core/types.h"

namespace core {

// ---- phases ----

inline constexpr vmk::u32 k_phase_count = 40;
inline constexpr vmk::u32 k_phase_workers = 4;          // W: the calling thread + 3 workers
inline constexpr vmk::u32 k_phase_local_capacity = 32;  // local slots of every phase
inline constexpr vmk::u32 k_phase_shared_total = 7261;  // sum of the shared capacities
inline constexpr vmk::u32 k_phase_slot_total = 8541;    // shared + 40 x 32 local slots
inline constexpr vmk::u32 k_phase_standing_capacity = 16383;
inline constexpr vmk::u32 k_phase_not_linked = 256;  // phase of a free standing record
inline constexpr vmk::u32 k_phase_worker_stack = 0x80000;
inline constexpr vmk::u32 k_job_invalid = 0xFFFFFFFFu;

enum phase_id : vmk::u32 {
    k_phase_system_above_normal = 0,
    k_phase_system_normal = 1,
    k_phase_before_camera_normal = 2,
    k_phase_before_camera_below_normal = 3,
    k_phase_camera = 4,
    k_phase_system_culling_setup = 5,
    k_phase_after_camera_high = 6,
    k_phase_action_pathedge_update = 7,
    k_phase_after_camera_normal = 8,
    k_phase_after_camera_below_normal = 9,
    k_phase_after_camera_low = 10,
    k_phase_static_collision_update = 11,
    k_phase_static_collision_dynamics_update = 12,
    k_phase_before_physics_high = 13,
    k_phase_before_physics_below_normal = 14,
    k_phase_before_physics_low = 15,
    k_phase_physics_setup = 16,
    k_phase_physics = 17,
    k_phase_after_physics_high = 18,
    k_phase_after_physics_above_normal = 19,
    k_phase_stage_culling_phase1 = 20,
    k_phase_stage_culling_between = 21,
    k_phase_after_physics_normal = 22,
    k_phase_after_physics_normal_2 = 23,
    k_phase_after_physics_below_normal = 24,
    k_phase_after_physics_low = 25,
    k_phase_visible = 26,
    k_phase_after_visible_high = 27,
    k_phase_after_visible_cloth = 28,
    k_phase_after_visible_above_normal = 29,
    k_phase_after_visible_normal = 30,
    k_phase_wanderer_update = 31,
    k_phase_wanderer_update_2 = 32,
    k_phase_stage_clip_setup_before = 33,
    k_phase_stage_clip_setup_normal = 34,
    k_phase_stage_clip_setup_after = 35,
    k_phase_draw = 36,
    k_phase_render = 37,
    k_phase_cleanup = 38,
    k_phase_system_sync = 39,
};

// "system_above_normal" ... "system_sync"; null outside 0-39.
const char* phase_name(vmk::u32 phase);
// The phase's shared capacity from the table; 0 outside 0-39.
vmk::u32 phase_capacity(vmk::u32 phase);

// ---- jobs ----

// Job flags.
inline constexpr vmk::u32 k_job_fence = 0x1;        // a fence before the job
inline constexpr vmk::u32 k_job_barrier = 0x2;      // a barrier after the job
inline constexpr vmk::u32 k_job_resume = 0x4;       // generated resume job of a fence
inline constexpr vmk::u32 k_job_prerun = 0x8;       // run on the calling thread while preparing
inline constexpr vmk::u32 k_job_after = 0x20;       // wait for the job in bits 16-29
inline constexpr vmk::u32 k_job_local = 0x400;      // calling thread only
inline constexpr vmk::u32 k_job_suspended = 0x800;  // runs also while jobs are suspended
inline constexpr vmk::u32 k_job_done = 0x8000;      // set once the callback has returned
inline constexpr vmk::u32 k_job_after_shift = 16;
inline constexpr vmk::u32 k_job_after_mask = 0x3FFFu;  // bits 16-29
// Scheduler-private bits of a shared record.
inline constexpr vmk::u32 k_job_resume_claimed = 0x10;  // a fence's resume decided
inline constexpr vmk::u32 k_job_fence_open = 0x40;      // a fence's resume job let the rest go
inline constexpr vmk::u32 k_job_ready = 0x80000000u;    // the record is completely written

// Context word handed to a job: (job index << 3) | thread index (0 the calling
// thread, 1-3 the workers). Local jobs get their local position, pre-run jobs
// their slot.
inline constexpr vmk::u32 context_thread(vmk::u32 context) { return context & 7u; }
inline constexpr vmk::u32 context_index(vmk::u32 context) { return context >> 3; }

using job_fn = void (*)(void* object, vmk::u64 argument, vmk::u32 context);

// The unit that threads execute.
struct phase_job {
    job_fn callback = nullptr;
    void* object = nullptr;
    vmk::u64 argument = 0;
    std::atomic<vmk::u32> flags{0};
};

// One per shared or local slot (the local slots of a phase follow its shared
// ones: index capacity + local position).
struct job_name_record {
    const char* job = nullptr;
    const char* owner = nullptr;
    job_fn callback = nullptr;
    void* object = nullptr;
    vmk::u64 argument = 0;
    vmk::u32 flags = 0;
    vmk::u32 thread = 0;  // thread index that ran it
    vmk::u64 start = 0;   // performance-counter stamps
    vmk::u64 end = 0;
};

// Per-phase statistics of the last run.
struct phase_stats {
    const char* name = nullptr;
    job_name_record* names = nullptr;  // the phase's capacity + 32 name records
    vmk::u32 total = 0;                // shared jobs of the last run
    vmk::u16 standing = 0;             // standing jobs taken
    vmk::u16 prerun = 0;               // pre-run jobs
    vmk::u64 start = 0;
    vmk::u64 end = 0;
    vmk::u32 per_thread[k_phase_workers]{};  // jobs run by each thread
    vmk::u32 local = 0;                      // local jobs of the last run
};

// A standing job.
struct standing_job {
    job_fn callback = nullptr;
    void* object = nullptr;
    vmk::u64 argument = 0;
    std::atomic<vmk::u32> flags{0};  // callers may add k_job_prerun, k_job_local, k_job_suspended
    vmk::u32 phase = k_phase_not_linked;
    standing_job* owner_next = nullptr;
    standing_job* phase_prev = nullptr;
    standing_job* phase_next = nullptr;
};

// An owner's list of standing jobs (through their owner links).
struct job_list {
    standing_job* head = nullptr;
};

// ---- one-frame registration ----

// Appends a shared job (flags 0) → its index.
vmk::u32 phase_add_job(vmk::u32 phase, job_fn callback, void* object, vmk::u64 argument,
                       const char* job_name, const char* owner_name);
// The same, starting only after job `after` of the phase has finished. `after`
// must name an earlier job of the phase; any other index is reported and the
// job is added without the wait.
vmk::u32 phase_add_job_after(vmk::u32 phase, vmk::u32 after, job_fn callback, void* object,
                             vmk::u64 argument, const char* job_name, const char* owner_name);
// Appends a local job (calling thread only) → capacity + local position.
vmk::u32 phase_add_local_job(vmk::u32 phase, job_fn callback, void* object, vmk::u64 argument,
                             const char* job_name, const char* owner_name);
// Appends a fence (W records) and then the job → the job's index.
vmk::u32 phase_add_fence(vmk::u32 phase, job_fn callback, void* object, vmk::u64 argument,
                         const char* job_name, const char* owner_name);

// ---- standing jobs ----

// Takes a record (flags 0), links it at the head of the phase's list.
standing_job* phase_create_job(vmk::u32 phase, job_fn callback, void* object, vmk::u64 argument,
                               const char* job_name, const char* owner_name);
// The same with k_job_barrier / k_job_fence.
standing_job* phase_create_job_barrier(vmk::u32 phase, job_fn callback, void* object,
                                       vmk::u64 argument, const char* job_name,
                                       const char* owner_name);
standing_job* phase_create_job_fence(vmk::u32 phase, job_fn callback, void* object,
                                     vmk::u64 argument, const char* job_name,
                                     const char* owner_name);
// Unlinks the record from its phase and gives it back. Null is ignored; a
// record that is not taken (or not from the pool) is reported and ignored.
void phase_delete_job(standing_job* job);

// Owner lists: push on the front; find, unlink and delete (nothing when absent
// or null); delete every record and empty the list.
void job_list_add(job_list& list, standing_job* job);
void job_list_remove(job_list& list, standing_job* job);
void job_list_clear(job_list& list);

// ---- running ----

// Runs the phase on all threads.
void phase_run(vmk::u32 phase);
// Runs the phase on the calling thread only: its one-frame shared jobs, then
// its standing jobs, in index order (phases 38 and 39).
void phase_run_local(vmk::u32 phase);
// Prepares the next pass: snapshot when asked for, high-water marks, counts 0.
void phase_reset();

// Thread index of the calling thread (0 the main thread, 1-3 the workers).
vmk::u32 get_worker_index();
// The running (or last run) phase; -1 after a reset.
vmk::s32 phase_current();

// Fence job bodies and the worker body.
void phase_resume_job(void* object, vmk::u64 argument, vmk::u32 context);
void phase_wait_job(void* object, vmk::u64 argument, vmk::u32 context);
vmk::u32 worker_thread(void* argument);

// ---- start and stop ----

// What the scheduler needs of the rest of the program; every member may be
// null. Install before phase_init.
struct phase_host {
    // The action manager's game-state mask: bit 0x4000 suspends ordinary
    // standing jobs; bit 0x8000 or 0x1 takes the profiling snapshot at reset.
    vmk::u32 (*state_mask)() = nullptr;
    // True when the action manager's state-request queue holds the code
    // 0x7FFFFFFC at its request count (snapshot at reset as well).
    bool (*snapshot_requested)() = nullptr;
    // Run on each worker thread as it starts and as it ends (render-context
    // slot, matrix stack, game thread table).
    void (*worker_start)(vmk::u32 worker) = nullptr;
    void (*worker_exit)(vmk::u32 worker) = nullptr;
};
void phase_set_host(const phase_host& host);

// Starts the scheduler on the calling thread (it becomes thread 0): the
// standing pool, the job and name blocks (heaps 14 and 15), the semaphores and
// the three workers. k_fail when a block, a semaphore or a worker cannot be
// had (then nothing stays started). Needs the engine system and the heaps.
vmk::result phase_init();
// Stops and joins the workers, deletes pending tasks, frees the blocks.
void phase_shutdown();
bool phase_started();

// ---- inspection ----

// Statistics of the live or the snapshot copy; null outside 0-39 or before init.
const phase_stats* phase_statistics(vmk::u32 phase, bool snapshot = false);
vmk::u32 phase_high_water(vmk::u32 phase, bool snapshot = false);
// Current one-frame and local counts of a phase.
vmk::u32 phase_job_count(vmk::u32 phase);
vmk::u32 phase_local_count(vmk::u32 phase);
// Standing records taken.
vmk::u32 phase_standing_in_use();

// ---- frame times ----
//
// Where each of the W threads spent a frame, in performance-counter ticks:
// - busy: running jobs; on the calling thread, all of its frame that is not
//   waiting (its jobs, the phases' set-up, and the frame's own work between
//   the phases);
// - waiting: blocked while work of the running phase is still outstanding
//   elsewhere: a fence or barrier, a job waiting for the job it depends on or
//   for a record still being written, and on the calling thread the end of a
//   phase run (the workers finishing their jobs, the engine job groups the
//   phase waits for);
// - idle: the rest: a worker parked between phases or out of jobs, the
//   calling thread outside its frame (the main loop, waiting out the frame
//   interval). Phases run outside a frame count as idle.
// A frame runs from the end of the previous frame (from its own begin for the
// first one after phase_init or phase_clear_run_times) to its end, so for
// every thread busy + waiting + idle is the frame's span.
//
// Cost: the clock is read where the scheduler reads it anyway (job ends,
// phase ends), once after the calling thread's end-of-phase wait and once at
// each frame mark; a job adds two additions to its thread's counters.
struct thread_times {
    vmk::u64 busy = 0;
    vmk::u64 waiting = 0;
    vmk::u64 idle = 0;
};
struct frame_times {
    vmk::u64 span = 0;                        // from the previous frame's end to this one's
    vmk::u64 tick = 0;                        // from phase_frame_begin to phase_frame_end
    thread_times threads[k_phase_workers]{};  // 0 the calling thread, 1-3 the workers
};
// Since phase_init (or phase_clear_run_times); kept after phase_shutdown.
struct run_times {
    vmk::u64 frames = 0;
    frame_times total;         // sums over the frames
    frame_times worst;         // the frame with the longest span
    vmk::u64 worst_frame = 0;  // its ordinal, 0 the first
};

// The frame marks, calling thread only, first and last thing of a frame (the
// frame tick calls them). Begin forgets the times of phases run since the last
// frame; end without a begin does nothing; neither does anything before init.
void phase_frame_begin();
void phase_frame_end();
// The last frame ended, and the run so far.
const frame_times& phase_last_frame();
const run_times& phase_run_times();
// Forgets the run's times; the next frame starts at its begin.
void phase_clear_run_times();

// Called on the calling thread at the end of every phase run, with every
// worker parked; the name records of the run are complete then.
struct phase_run_info {
    vmk::u32 phase;
    bool local_run;   // phase_run_local
    vmk::u32 shared;  // shared jobs run: name records [0, shared)
    vmk::u32 local;   // local jobs run: records [capacity, capacity + local)
    vmk::u32 prerun;  // pre-run jobs: records capacity - 1 down to capacity - prerun
    vmk::u32 capacity;
    const phase_stats* stats;  // names, stamps, per-thread counts
};
using phase_observer_fn = void (*)(void* user, const phase_run_info& run);
void phase_set_observer(phase_observer_fn observer, void* user);

}  // namespace core
