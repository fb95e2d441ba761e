// The frame core's objects that exist before the entry point: the core state
// object the phase scheduler works on, the lock of the standing-job pool, and
// the registry of deferred task deletions (`ctask`).
//
// All of them are constant-initialised: they hold their starting state from
// load on, allocate nothing and start nothing, so code may use them on its
// first call. Their teardown runs after the entry point has returned, in the
// reverse order of their definition: the task registry (its lists emptied,
// pending tasks not deleted - the heaps are gone by then), the standing-job
// lock, the core state object.
#pragma once

#include <atomic>

#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "src/core/phase.h"

namespace core {

// ---- the core state object ----

// Job state of one phase.
struct phase_state {
    std::atomic<vmk::u32> count{0};  // shared jobs (one-frame and taken standing ones)
    vmk::u32 capacity = 0;
    phase_job* jobs = nullptr;
    standing_job* standing = nullptr;  // head of the phase's standing list
    std::atomic<vmk::u32> local_count{0};
    vmk::u32 local_capacity = 0;
    phase_job* local_jobs = nullptr;
    vmk::u32 local_total = 0;                 // local jobs of this run
    std::atomic<vmk::u32> reserved_top{0};    // pre-run slots at the top of the shared array
    vmk::u32 name_offset = 0;                 // first name record of the phase
    std::atomic<vmk::u32> fenced{0};          // the shared array holds a fence
    std::atomic<vmk::u32> standing_count{0};  // records in the standing list
};

// The frame core's state: phase bookkeeping, the threads and their counters,
// timing. One global instance, g_core_state.
struct alignas(64) CoreState {
    constexpr CoreState() = default;
    // The scheduler is stopped by phase_shutdown; at exit only the pointers
    // into the (by then released) heaps are dropped.
    ~CoreState();
    CoreState(const CoreState&) = delete;
    CoreState& operator=(const CoreState&) = delete;

    phase_state phases[k_phase_count];
    phase_stats stats[k_phase_count];
    phase_stats snapshot_stats[k_phase_count];
    vmk::u32 high_water[k_phase_count]{};
    vmk::u32 snapshot_high_water[k_phase_count]{};

    void* job_block = nullptr;                  // heap 14: every shared and local array
    job_name_record* names = nullptr;           // heap 15: live name records
    job_name_record* snapshot_names = nullptr;  // heap 15: the snapshot

    vmk::u32 workers = 0;  // W while started
    bool started = false;
    std::atomic<vmk::s32> current_phase{-1};
    std::atomic<vmk::u32> running{0};
    // Deferred task deletion: on while the scheduler runs; released tasks are
    // then deleted by the pending-deletion pass at the end of a phase run.
    std::atomic<vmk::u32> deferred_task_deletion{0};

    // The running phase, as published to the workers.
    std::atomic<phase_job*> published_jobs{nullptr};
    std::atomic<job_name_record*> published_names{nullptr};
    std::atomic<vmk::s32> published_count{0};
    std::atomic<vmk::u32> published_phase{0};
    std::atomic<vmk::u32> published_fenced{0};
    std::atomic<vmk::u32> published_chunk{1};
    // Bumped at every start of a phase: workers that have just finished one
    // watch it for a moment before they block on the start semaphore.
    std::atomic<vmk::u32> generation{0};

    // Counters, each on a cache line of its own.
    alignas(64) std::atomic<vmk::u32> next_index{0};
    alignas(64) std::atomic<vmk::u32> completed{0};
    alignas(64) std::atomic<vmk::u32> idle{0};          // threads not busy in a phase
    alignas(64) std::atomic<vmk::u32> workers_done{0};  // workers through with this phase

    alignas(64) vmk::handle start_semaphore = 0;
    vmk::handle wait_semaphore = 0;
    vmk::handle resume_semaphore = 0;
    vmk::handle done_semaphore = 0;
    vmk::handle worker_threads[k_phase_workers - 1]{};

    // The standing-job pool (guarded by g_standing_job_lock).
    standing_job* standing_free = nullptr;
    vmk::u32 standing_in_use = 0;

    // Frame times (phase.h). Slot k is written only by thread k while it runs
    // a phase; the calling thread reads and clears every slot only with every
    // worker parked (the idle count's acquire pairs with the increment each
    // worker makes after writing; the start of the next phase hands the
    // cleared slots back), so the slots need no atomics.
    struct alignas(64) thread_clock {
        vmk::u64 busy = 0;  // unused for the calling thread: its busy time is derived
        vmk::u64 waiting = 0;
    };
    thread_clock thread_clocks[k_phase_workers]{};
    vmk::u64 frame_begin = 0;
    vmk::u64 previous_frame_end = 0;
    bool in_frame = false;
    bool previous_frame_ended = false;
    frame_times last_frame{};
    run_times run{};

    phase_host host{};
    phase_observer_fn observer = nullptr;
    void* observer_user = nullptr;
};

extern CoreState g_core_state;

// The lock of the standing-job pool, the phase lists and the owner lists.
extern vmk::critical_section g_standing_job_lock;

// ---- deferred task deletion ----

class ctask;

inline constexpr vmk::u32 k_task_nodes = 16384;  // node 0 is the sentinel

// Node states.
inline constexpr vmk::u32 k_task_free = 0;
inline constexpr vmk::u32 k_task_in_use = 0x1;
inline constexpr vmk::u32 k_task_delete_requested = 0x2;
inline constexpr vmk::u32 k_task_pending = 0x4;
inline constexpr vmk::u32 k_task_sentinel = 0x80000000u;

struct task_node {
    ctask* task = nullptr;
    vmk::u32 state = k_task_free;
    task_node* prev = nullptr;
    task_node* next = nullptr;
};

struct task_list {
    task_node* first = nullptr;
    task_node* last = nullptr;
    vmk::u32 count = 0;
};

// Appends at the tail / unlinks anywhere / takes the first node (null when empty).
void task_list_append(task_list& list, task_node* node);
void task_list_unlink(task_list& list, task_node* node);
task_node* task_list_pop_front(task_list& list);

struct task_registry {
    constexpr task_registry() = default;
    // Exit teardown: see teardown().
    ~task_registry();
    task_registry(const task_registry&) = delete;
    task_registry& operator=(const task_registry&) = delete;

    // Empties the pending list, then the free list (the tasks of pending nodes
    // are not deleted: at exit the heaps they live in are gone), then deletes
    // the lock. Both counts end at 0 and every node's links are null.
    void teardown();

    vmk::critical_section lock;
    task_list pending;
    task_list free;
    task_node nodes[k_task_nodes];
    std::atomic<vmk::u32> requests{0};      // delete requests whose job has not run yet
    std::atomic<vmk::u32> pending_hint{0};  // nodes put on the pending list, not yet taken
    bool built = false;                     // the free list was built
};

extern task_registry g_task_registry;

// Puts nodes 1 to 16,383 on the free list in ascending order and marks node 0
// as the sentinel; nothing when already built (phase_init calls it).
void task_registry_build(task_registry& registry);

// The pending-deletion pass: takes nodes from the front of the pending list;
// for each, returns the node to the free list and runs the task's finish
// operation and its deleting destructor. The number of tasks deleted.
vmk::u32 task_run_pending(task_registry& registry = g_task_registry);

// Releases the tasks whose delete-request job was dropped by a reset (its phase
// did not run after the request); phase_reset calls it.
void task_release_dropped_requests(task_registry& registry = g_task_registry);

// A task: an object that the frame core deletes for its owner, at the end of a
// phase run when deferred deletion is on (so that jobs of the running phase
// may still use it), at once otherwise. Tasks are made with new.
class ctask {
public:
    // Takes a node of the registry; stops the program when all 16,383 are
    // taken. Before the registry is built the task has no node (index 0) and
    // is deleted at once when released.
    ctask();
    // Gives the node back when the task is deleted directly.
    virtual ~ctask();
    ctask(const ctask&) = delete;
    ctask& operator=(const ctask&) = delete;

    // Runs once just before the task is deleted.
    virtual void finish() {}

    // Deferred deletion on: the node goes to the tail of the pending list
    // (once). Off: the node goes back and the task is finished and deleted.
    void release();

    // Marks the task for deletion (once) and queues the one-frame job
    // "job_delete_request" in `phase`, which releases it. When `phase` is the
    // one running (its jobs would be dropped) or the scheduler is not started,
    // the task is released at once.
    static void delete_request(ctask* task, vmk::u32 phase);

    vmk::u16 node_index() const { return node_; }

private:
    friend vmk::u32 task_run_pending(task_registry&);
    friend void task_release_dropped_requests(task_registry&);

    vmk::u16 node_ = 0;
};

}  // namespace core
