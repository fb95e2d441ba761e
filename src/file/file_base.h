// CFileBase: the base of every data file. One object stands for one file: the
// constructor builds the full path, works out the file name and its trailing
// number, and then queues a request with the file-request manager (or reads
// the file at once, queues a write of a caller's buffer, or hands a caller's
// buffer in as the contents). When the request ends the manager calls
// OnRequestDone, which stores the outcome, runs the parse hook OnLoaded on the
// data in place and then marks the object loaded.
//
// Threads: OnLoaded runs on the thread that steps the request in the manager
// (the serving thread, or a thread blocked in Wait / WaitRequest / WaitAll).
// OnReadDone runs on the thread that delivers the read completion, before
// OnLoaded. `flags` and `status` are atomic: the completion writes `status`
// first and FILE_LOADED last (release); pollers read with acquire, so a
// poller that sees FILE_LOADED also sees the outcome and the parsed data.
// An object whose request is served by the main thread must be built on it
// (the completion may otherwise run before a subclass constructor returns),
// and Wait, CancelAndWait and the destructor step the request, so they too
// belong to the serving thread. A subclass whose OnLoaded or OnReadDone must
// see the end of a pending request calls CancelAndWait in its own destructor
// (the base destructor can only reach the base hooks).
#pragma once

#include <atomic>
#include <cstddef>

#include "engine/core/types.h"

// Flag bits of CFileBase::flags.
inline constexpr vmk::u8 FILE_LOADED = 0x01;          // the request has ended (success or not)
inline constexpr vmk::u8 FILE_BLOCKING = 0x02;        // served with blocking file calls
inline constexpr vmk::u8 FILE_FOREIGN_BUFFER = 0x04;  // `data` is not ours to free
inline constexpr vmk::u8 FILE_UNGATED = 0x08;         // allocates even while allocations are held

// Modes of CFileBase::mode.
inline constexpr vmk::u8 FILE_MODE_READ = 0;       // whole file into a new block
inline constexpr vmk::u8 FILE_MODE_READ_HIGH = 1;  // the same, block from the top of the area
inline constexpr vmk::u8 FILE_MODE_READ_INTO = 2;  // into the caller's buffer
inline constexpr vmk::u8 FILE_MODE_WRITE = 3;      // the caller's buffer to the file

// Values of CFileBase::status.
inline constexpr vmk::u8 FILE_STATUS_FAILED = 0;      // failed, cancelled or not found
inline constexpr vmk::u8 FILE_STATUS_OK = 1;          // ended normally
inline constexpr vmk::u8 FILE_STATUS_PENDING = 0xFF;  // not ended yet

// The heap whose data blocks wait while allocations are held, unless ungated.
inline constexpr int FILE_GATED_HEAP = 13;

// The path field: 259 characters and the NUL.
inline constexpr vmk::u32 FILE_PATH_BYTES = 260;

// No request held.
inline constexpr vmk::u16 FILE_NO_REQUEST = 0xFFFF;

// The caller's path with the language folder of the current text language:
// the first "data/minigame/x" becomes "data/minigame_en/x" (in English). False
// when `path` is null or the result does not fit `size` bytes (`out` is then
// unusable).
bool file_language_path(char* out, std::size_t size, const char* path);

class CFileBase {
public:
    // Arguments, in order: path below the data root (or a full path when
    // `verbatim`), heap id of the data block, FILE_MODE_*, blocking (1 sets
    // FILE_BLOCKING), sync (1 reads inside the constructor), header_only (read
    // only the header and directory of a PARC archive), the caller's buffer
    // or null, its size (or the most bytes to read), verbatim (path used
    // unchanged), ungated, keep_opening.
    CFileBase(const char* path, int heap, int mode, int blocking = 0, int sync = 0,
              vmk::u8 header_only = 0, void* buffer = nullptr, vmk::u32 buffer_size = 0,
              vmk::u8 verbatim = 0, vmk::u8 ungated = 0, vmk::u8 keep_opening = 0);

    CFileBase(const CFileBase&) = delete;
    CFileBase& operator=(const CFileBase&) = delete;

    // Overridable operations, in slot order.
    // 0: cancels (unless blocking) and waits for a request still running, so
    // no completion reaches a destroyed object; frees `data` unless foreign.
    virtual ~CFileBase();
    // 1: the flags byte when FILE_LOADED or FILE_BLOCKING is set; otherwise
    // the manager's cancel result (1 when `request` names a slot, else 0).
    virtual vmk::u32 Cancel();
    // 2: Cancel, then waits for the request; the manager's wait result.
    virtual vmk::u32 CancelAndWait();
    // 3: the parse hook, on the data in place; runs before FILE_LOADED is
    // set. `status` is FILE_STATUS_OK or FILE_STATUS_FAILED (then size 0).
    virtual void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle);
    // 4: whether FILE_LOADED is set.
    virtual bool IsLoaded();
    // 5: builds run-time objects from loaded data; `request_handle` is a
    // caller's engine file-request handle to poll for a cancel.
    virtual void CreateResources(vmk::u32 request_handle);
    // Runs on the thread that delivers the completion of the asynchronous
    // read (before OnLoaded), with the engine file handle of the read;
    // `data` and `size` already hold the block and the bytes read into it.
    virtual void OnReadDone(vmk::u32 file_handle);

    // Blocks until the request has ended (the completion, and so OnLoaded,
    // runs inside the wait), then sets FILE_LOADED. `status` keeps the
    // outcome. A loaded object (or one without a request) returns at once.
    void Wait();

    // The completion callback handed to the manager with the object as user
    // data: (object, size, success 1/0, engine handle, source kind).
    static void OnRequestDone(void* owner, vmk::u32 size, vmk::u32 success, vmk::u32 handle,
                              vmk::u8 source);

    // Host functions of the minigame module: a base object made with the
    // global operator new (keep_opening 0), or null; deleting through slot 0.
    static CFileBase* Create(const char* path, int heap, int mode, int blocking, int sync,
                             vmk::u8 header_only, void* buffer, vmk::u32 buffer_size,
                             vmk::u8 verbatim, vmk::u8 ungated);
    static void Delete(CFileBase* file);

    // Reads of the shared bytes.
    vmk::u8 GetFlags() const { return flags.load(std::memory_order_acquire); }
    vmk::u8 GetStatus() const { return status.load(std::memory_order_acquire); }
    bool HasFlag(vmk::u8 bit) const { return (GetFlags() & bit) != 0; }
    // True once the request has ended normally (status FILE_STATUS_OK).
    bool Succeeded() const { return HasFlag(FILE_LOADED) && GetStatus() == FILE_STATUS_OK; }

    // Fields, in order.
    std::atomic<vmk::u8> flags{0};                     // FILE_* bits
    vmk::u8 mode = FILE_MODE_READ;                     // FILE_MODE_*
    std::atomic<vmk::u8> status{FILE_STATUS_PENDING};  // FILE_STATUS_*
    vmk::u8 heap = 0;                                  // heap id of the data block
    vmk::u8 source = 0;                                // source kind (0 none, 1 loose, 2/3 archive)
    vmk::u8 manager_index = 0;                         // always 0
    char path[FILE_PATH_BYTES]{};                      // full path, NUL-terminated
    const char* name = nullptr;                        // after the last '/' of `path`
    const char* relative_path = nullptr;               // caller's path inside `path`, or null
    vmk::u32 number = 0;                               // trailing number of the file name
    void* data = nullptr;                              // the data block
    vmk::u32 size = 0;                                 // bytes loaded (or written)
    vmk::u16 request = FILE_NO_REQUEST;                // manager slot index
    vmk::u32 handle = 0;                               // engine handle reported at completion
    vmk::u8 keep_opening = 0;                          // a cancel leaves a running open alone
};
