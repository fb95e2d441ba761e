// CFileManager: the request manager through which every data file is loaded
// (and the few that are written). Requests sit in a fixed ring of slots and
// move, one small step at a time, through a state machine over the engine's
// handle-based file calls; the I/O itself runs on the file layer's queue
// threads. Requests finish strictly in ring order when served by Serve (once
// per frame within a time budget) or WaitAll; WaitRequest steps one request
// directly. Besides the ring there is a synchronous whole-file read.
//
// Every request ends: a file that cannot be opened, read, created or written
// ends as failed (callback with success 0), so the requests behind it go on.
//
// Threads. Enqueue and EnqueueLoaded may be called from any thread (the
// enqueue lock orders them). Serving - Step, Serve, WaitRequest, WaitAll,
// WaitFront, PopFront and ReadFileSync's drain - belongs to one thread (the
// main thread); completion callbacks run there. Cancel and CancelAll may be
// called from any thread. Engine callbacks write a slot's handle, transferred
// count and error mark first and then move its state from the pending value
// (release); the step reads the state with acquire before those fields.
#pragma once

#include <atomic>

#include "engine/core/lock.h"
#include "engine/core/types.h"

// Completion: (user data, size, success 1/0, engine handle, source kind).
// On failure size and success are 0.
using FileCompletionFn = void (*)(void* user_data, vmk::u32 size, vmk::u32 success, vmk::u32 handle,
                                  vmk::u8 source_kind);

// Request states (FileRequest::state).
enum : vmk::s32 {
    FILE_REQ_FREE = 0,
    FILE_REQ_DONE = 1,
    FILE_REQ_QUEUED = 2,
    FILE_REQ_OPEN = 3,
    FILE_REQ_OPEN_PENDING = 4,
    FILE_REQ_OPENED_SYNC = 5,
    FILE_REQ_OPENED = 6,
    FILE_REQ_READ = 7,
    FILE_REQ_READ_PENDING = 8,
    FILE_REQ_CLOSE_9 = 9,
    FILE_REQ_READ_DONE = 10,
    FILE_REQ_CLOSE_11 = 11,
    FILE_REQ_CLOSE_PENDING = 12,
    FILE_REQ_CLOSED = 13,
    FILE_REQ_FINISH = 14,
    FILE_REQ_DIR_START = 15,
    FILE_REQ_DIR_SIZE_PENDING = 16,
    FILE_REQ_DIR_OPEN = 17,
    FILE_REQ_DIR_OPEN_18 = 18,
    FILE_REQ_DIR_OPEN_PENDING = 19,
    FILE_REQ_DIR_OPENED = 20,
    FILE_REQ_DIR_READ = 21,
    FILE_REQ_DIR_READ_PENDING = 22,
    FILE_REQ_DIR_READ_DONE = 23,
    FILE_REQ_LOADED = 24,
    FILE_REQ_FAILED = 25,
    FILE_REQ_WRITE_OPEN = 26,
    FILE_REQ_WRITE_OPEN_PENDING = 27,
    FILE_REQ_WRITE_OPENED = 28,
    FILE_REQ_WRITE = 29,
    FILE_REQ_WRITE_PENDING = 30,
    FILE_REQ_WRITE_CLOSE = 31,
    // While its completion callback runs: steps report it pending, and waits
    // on it (from inside that callback) return at once, so the callback runs
    // exactly once even when it reads or waits for files itself.
    FILE_REQ_FINISHING = 0x40,
};

// Results of CFileManager::Step.
enum : int {
    FILE_STEP_NO_PROGRESS = 0,
    FILE_STEP_FREE = 1,
    FILE_STEP_PENDING = 2,
    FILE_STEP_FINISHED = 3,
};

// Source kinds reported at completion.
enum : vmk::u8 {
    FILE_SOURCE_NONE = 0,
    FILE_SOURCE_LOOSE = 1,
    FILE_SOURCE_ARCHIVE = 2,         // member of an archive read from its file
    FILE_SOURCE_ARCHIVE_MEMORY = 3,  // member of an archive held in memory
};

inline constexpr vmk::u32 FILE_REQUEST_PATH_BYTES = 264;
inline constexpr vmk::u32 FILE_WHOLE_FILE = 0xFFFFFFFFu;  // size: the whole file
inline constexpr vmk::u16 FILE_REQUEST_NONE = 0xFFFF;     // no request (refused)

// Allocation tags of the data blocks.
inline constexpr const char* FILE_MANAGER_TAG = "src\\file\\file_manager";
inline constexpr vmk::u32 FILE_MANAGER_LINE_READ = 638;
inline constexpr vmk::u32 FILE_MANAGER_LINE_DIR = 913;
inline constexpr vmk::u32 FILE_MANAGER_LINE_SYNC = 1238;

// One ring slot.
struct FileRequest {
    std::atomic<vmk::s32> state{FILE_REQ_FREE};
    std::atomic<vmk::u32> handle{0};  // engine file handle; 0 = none
    vmk::u16 slot_index = 0;          // never changes
    vmk::u8 source_kind = FILE_SOURCE_NONE;
    vmk::u8 write = 0;              // write the buffer instead of reading
    vmk::u8 archive_directory = 0;  // read a PARC header + directory, keep it open
    std::atomic<vmk::u8> cancel{0};
    vmk::u8 keep_open_on_cancel = 0;  // a cancel leaves a pending open alone
    vmk::u8 heap_flags = 0;
    vmk::u8 synchronous = 0;       // blocking file calls on the stepping thread
    void** buffer_slot = nullptr;  // not null: the manager allocates and stores here
    vmk::s8 heap_id = 0;
    vmk::u8 allocate_unchecked = 0;  // allocate even while the mesh builder holds a model
    vmk::u32 size = 0;               // bytes wanted (FILE_WHOLE_FILE = all)
    std::atomic<vmk::u32> transferred{0};
    void* buffer = nullptr;
    FileCompletionFn callback = nullptr;
    void* user_data = nullptr;
    char path[FILE_REQUEST_PATH_BYTES]{};

    // Bookkeeping of this implementation.
    std::atomic<vmk::u8> io_error{0};   // an engine operation of the request failed
    std::atomic<vmk::u8> dir_phase{0};  // progress of the archive-directory size query
    vmk::u8 path_refused = 0;           // the path did not fit: the request fails
    vmk::u8 handle_held = 0;            // `handle` names an engine object still to close
    vmk::u32 capacity = 0;              // a caller's buffer: its size
    vmk::u8 header[32]{};               // first bytes of an archive (directory requests)
};

class CFileManager {
public:
    // The one instance: allocated under heap selection (2, 0, 0) with
    // `slot_count` slots (1 to 65,535; the game uses 8,192). Null when the
    // count is out of range, an instance exists or memory is short.
    static CFileManager* Create(vmk::u32 slot_count);
    // Cancels and finishes what is still queued, frees the instance.
    static void Destroy();
    static CFileManager* Get();
    static CFileManager* Instance() { return Get(); }

    virtual ~CFileManager();

    // Queues a request; the slot index, or FILE_REQUEST_NONE when the ring is
    // full (the slot at the enqueue position still holds a request). The path
    // is copied (at most 259 characters; a longer one makes the request fail
    // at its first step).
    vmk::u16 Enqueue(const char* path, void* buffer, vmk::u32 size, FileCompletionFn callback,
                     void* user_data, vmk::u8 synchronous, void** buffer_slot, vmk::s8 heap_id,
                     vmk::u8 heap_flags, vmk::u8 archive_directory, vmk::u8 write,
                     vmk::u8 allocate_unchecked, vmk::u8 keep_open_on_cancel);
    // Queues a request whose data is already in memory: its first step calls
    // the callback with success, `size` and handle 0, in ring order.
    vmk::u16 EnqueueLoaded(const char* path, void* buffer, vmk::u32 size, FileCompletionFn callback,
                           void* user_data);
    vmk::u16 EnqueueInMemory(const char* path, void* buffer, vmk::u32 size,
                             FileCompletionFn callback, void* user_data) {
        return EnqueueLoaded(path, buffer, size, callback, user_data);
    }

    // Advances one request by one step: FILE_STEP_*.
    int Step(vmk::u16 slot);
    // One serving pass within the step limit and the time budget.
    void Serve();
    // Steps one request until it has finished; 1 when it had to wait.
    int WaitRequest(vmk::u16 slot);
    // Serves until no request is busy; 1 when anything was busy.
    int WaitAll();
    int IsBusy() const;
    vmk::u32 CountBusy() const;
    // Sets the cancel flag of a slot in use: 0 for an index out of range, else 1.
    int Cancel(vmk::u16 slot);
    // Sets the cancel flag of every slot in use; returns 0.
    int CancelAll();
    // Reads a file at once: into `buffer` when `use_caller_buffer`, else into
    // a new block of heap selection (heap_id, 0, heap_flags). At most
    // `max_size` bytes (FILE_WHOLE_FILE: all). The bytes read go to
    // *bytes_read. Null (and 0 bytes, a new block freed) when the file cannot
    // be opened or read whole; an empty file gives a smallest block and 0 bytes.
    // Unless `skip_drain`, first finishes a request in flight at the serve
    // position (a queued one is not started).
    void* ReadFileSync(const char* path, vmk::s8 heap_id, vmk::u8 heap_flags,
                       bool use_caller_buffer, void* buffer, vmk::u32 max_size,
                       vmk::u32* bytes_read, bool skip_drain);
    // Back to the start-up state: positions 0, defaults, every slot cleared.
    // Only while nothing is in flight.
    void Reset();
    // The drain of ReadFileSync; 1 when it had to wait.
    int WaitFront();
    // Frees the slot at the serve position and advances it; the new position.
    vmk::u16 PopFront();

    // Serving modes: negative n = boost (stay on pending, budget -n ms, step
    // limit 0x7FFFFFFF); zero or positive = normal (budget n, default limit).
    void SetBudget(vmk::s32 n);
    // Ends the current serving pass after its current step.
    void EndPass() { stop_after_step.store(1, std::memory_order_relaxed); }

    FileRequest& Slot(vmk::u16 index) { return slots[index]; }
    const FileRequest& Slot(vmk::u16 index) const { return slots[index]; }
    vmk::u16 EnqueuePosition() const { return enqueue_position.load(std::memory_order_acquire); }
    vmk::u16 ServePosition() const { return serve_position.load(std::memory_order_acquire); }

    // Fields; the four tuning words are written directly by callers.
    vmk::u32 slot_count = 0;
    vmk::u32 mask_word_count = 0;
    vmk::critical_section enqueue_lock;
    FileRequest* slots = nullptr;
    std::atomic<vmk::u16> enqueue_position{0};
    std::atomic<vmk::u16> serve_position{0};
    std::atomic<vmk::u64>* busy_mask = nullptr;
    vmk::s32 default_step_limit = 0xFFFF;
    std::atomic<vmk::s32> step_limit{0xFFFF};
    std::atomic<vmk::u32> time_budget{16};
    std::atomic<vmk::u32> force_synchronous{0};
    std::atomic<vmk::s32> stay_on_pending{0};
    std::atomic<vmk::s32> stop_after_step{0};

private:
    explicit CFileManager(vmk::u32 count);
    FileRequest* Take(const char* path, void* buffer, vmk::u32 size, FileCompletionFn callback,
                      void* user_data, vmk::u8 synchronous);
    vmk::u16 Publish(FileRequest& r, vmk::s32 state);
    void ClearSlot(FileRequest& r);
    void SetBusy(vmk::u16 slot);
    void ClearBusy(vmk::u16 slot);
    int Finish(FileRequest& r);
    int Fail(FileRequest& r);
    int Close(FileRequest& r, bool* go_on);
    int StepOnce(FileRequest& r, bool* go_on);
    int StepRead(FileRequest& r, bool* go_on);
    int StepDirSize(FileRequest& r);
    int StepDirRead(FileRequest& r);
};
