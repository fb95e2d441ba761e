// The job system: small polymorphic job objects run by six worker threads
// ("vmk::job_func(%d)") during a frame.
//
// A submitter reserves job slots in the frame's slot table, puts a job object
// into each slot and pushes the slots onto the job ring, either into one of 15
// groups or (ticket pushes) without a group. A server thread ("vmk::server_job")
// turns pushed jobs into wake-ups of the workers through one counting
// semaphore. Waits for a group or a ticket are helping waits: the waiting
// thread runs queued jobs itself.
//
// Everything is per frame. The main loop calls csl_job_end_frame after every
// frame tick; it waits until every reserved job has run and then empties the
// slot table, the ring and the job-object arena. A frame holds at most 8,192
// slots, 8,192 pushes and 1 MiB of job objects; asking for more stops the
// program with a message. csl_job_end_frame must not run while other threads
// still reserve or push for the frame, and every slot reserved in a frame must
// be pushed in that frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

#include "engine/core/tagged_word.h"
#include "engine/core/types.h"

namespace vmk {

inline constexpr u32 k_job_capacity = 8192;            // slots and ring entries per frame
inline constexpr u32 k_job_workers = 6;                // "vmk::job_func(%d)" threads
inline constexpr u32 k_job_groups = 15;                // groups 0 to 14
inline constexpr u32 k_job_max_batch = 255;            // slots of one reservation
inline constexpr u32 k_job_arena_bytes = 1024 * 1024;  // job objects per frame
inline constexpr u32 k_job_arena_align = 16;
inline constexpr u32 k_job_completed_shards = 16;

// Takes `size` bytes (rounded up to 16) of the frame's job-object arena; the
// space is valid until the next csl_job_end_frame. Stops the program when the
// frame's arena is full.
void* csl_job_alloc(std::size_t size, std::size_t alignment = k_job_arena_align);

// A job object: run() is called once, on a worker or a helping waiter.
//
// `new SomeJob(...)` places the object in the frame's job-object arena and
// `delete` only runs the destructor (the arena is reset as a whole at the end
// of the frame). Job objects may also live anywhere else their owner keeps
// alive until they have run.
class csl_job {
public:
    struct context_t;

    csl_job() = default;
    csl_job(const csl_job&) = delete;
    csl_job& operator=(const csl_job&) = delete;
    virtual ~csl_job() = default;
    virtual void run() = 0;

    static void* operator new(std::size_t size) { return csl_job_alloc(size); }
    static void* operator new(std::size_t size, std::align_val_t alignment) {
        return csl_job_alloc(size, static_cast<std::size_t>(alignment));
    }
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*) noexcept {}
    static void operator delete(void*, std::align_val_t) noexcept {}
    static void operator delete(void*, void*) noexcept {}
};

// One slot of the frame's slot table: the job object's address in the low 48
// bits, the top 16 bits are the submitter's.
struct csl_job_slot {
    std::atomic<u64> word{0};

    void set(csl_job* job, u16 user = 0) {
        word.store(tagged_word::compose(job, user).bits, std::memory_order_relaxed);
    }
    csl_job* job() const { return tagged_word{word.load(std::memory_order_relaxed)}.as<csl_job>(); }
    u16 user() const { return tagged_word{word.load(std::memory_order_relaxed)}.tag(); }
};

// Ticket: bits 0-15 first slot index, bits 16-23 slot count, bits 24-31 the
// frame counter at reservation.
using csl_job_ticket = u32;

// A counter on a cache line of its own.
struct alignas(64) csl_job_counter : std::atomic<u32> {
    constexpr csl_job_counter() : std::atomic<u32>(0) {}
};

// The job context: one static object.
struct csl_job::context_t {
    constexpr context_t() = default;
    // Destroys the arena job objects that slots still name, once the threads
    // are stopped (while they run, a job might be running).
    virtual ~context_t();
    // The calling thread's job worker index.
    virtual u32 worker_index() const;

    std::atomic<u32> frame_counter{0};  // 0 until the first end of frame, then 1..255
    std::atomic<u32> frame_tag{0};      // frame counter << 24
    u32 capacity = 0;
    u32 server_thread = 0;
    u32 worker_threads[k_job_workers]{};
    u32 semaphore = 0;         // one count per pushed job: wakes workers
    u32 server_semaphore = 0;  // wakes the server when work arrives
    std::atomic<u32> quit{0};
    std::atomic<u32> started{0};

    // Each busy counter on its own cache line.
    alignas(64) std::atomic<u32> reservations{0};  // slots handed out this frame
    alignas(64) std::atomic<u32> write_index{0};   // ring entries pushed this frame
    alignas(64) std::atomic<u32> read_index{0};    // ring entries taken this frame
    // Jobs run this frame: the sum of the shards; a thread counts into shard
    // (its job worker index & 15), so the workers do not share one line.
    csl_job_counter completed[k_job_completed_shards];
    alignas(64) std::atomic<u32> pending{0};   // pushed jobs not yet turned into wake-ups
    std::atomic<u32> server_sleeping{0};       // 1 while the server blocks for work
    csl_job_counter groups[k_job_groups + 1];  // [g + 1]: group g pushed and not finished

    alignas(64) csl_job_slot slots[k_job_capacity];
    std::atomic<u8> done[k_job_capacity]{};
    std::atomic<u8> counts[k_job_capacity]{};
    std::atomic<u64> ring[k_job_capacity]{};
};

// The job context.
csl_job::context_t& csl_job_context();

// Jobs run so far this frame.
u32 csl_job_completed();

// Starts the six workers and the server thread; nothing when already started.
void csl_job_start();

// Stops and joins them; nothing when not started.
void csl_job_stop();

// Reserves one slot / n consecutive slots (1 to 255) of the frame.
csl_job_slot* csl_job_reserve();
csl_job_slot* csl_job_reserve_n(u32 n);
csl_job_slot* csl_job_reserve_ticket(csl_job_ticket* ticket);
csl_job_slot* csl_job_reserve_ticket_n(csl_job_ticket* ticket, u32 n);

// Pushes one slot / every slot of the reservation that starts at `first`, in
// group 0 to 14.
void csl_job_push(u32 group, csl_job_slot* slot);
void csl_job_push_batch(u32 group, csl_job_slot* first);

// Pushes a ticket's first slot / all its slots, without a group.
void csl_job_push_ticket(csl_job_ticket ticket);
void csl_job_push_ticket_n(csl_job_ticket ticket);

// Returns when every pushed job of the group has run; runs queued jobs meanwhile.
void csl_job_wait(u32 group);

// 1 when the ticket is from another frame, names slots beyond this frame's
// reservations, or all its slots have run; else 0.
int csl_job_ticket_done(csl_job_ticket ticket);

// Returns when csl_job_ticket_done would answer 1; runs queued jobs meanwhile.
void csl_job_wait_ticket(csl_job_ticket ticket);

// Returns when every job reserved this frame has run.
void csl_job_wait_all();

// Spins until every job pushed so far has been taken by a worker or a helping
// waiter (taken, not necessarily finished); runs nothing itself. Returns at
// once while the job system is not started.
void csl_job_wait_idle();

// End of frame (main thread, after the frame tick): waits for every reserved
// job, resets the arena, advances the frame counter (1 to 255, skipping 0) and
// empties the slots and the ring.
void csl_job_end_frame();

// The calling thread's job worker index: 0 main thread, 1 to 6 job workers,
// 7 and up the parallel-for threads and the phase workers.
u32 csl_job_worker_index();

// Gives a phase worker its index: number + parallel-for pool size + 6.
void csl_job_set_worker_index(u32 phase_worker_number);

}  // namespace vmk
