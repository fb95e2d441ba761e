// File requests by handle: the engine's file interface. Open, create, read,
// write, seek, close, cancel and wait on files named by engine handles,
// asynchronously through the file layer's two request queues or
// synchronously. Archive members and loose files sit behind the same handles.
//
// Callbacks are (handle, status word, user data); status words are
// kind << 16 | state << 8 | result (file_object.h). Refusals call back before
// the call returns: 0x82 when no file object is free (handle 0), 0x81 when an
// archive lacks the member, 0x85 for a stale handle or the wrong open mode,
// 0x86 while another request is in flight, 0x84 for a path that is longer than
// 259 characters (or null). Failures inside the queues (0x81, 0x84, 0x87,
// 0x88, 0x89) arrive with the completion. Synchronous forms return 0, -1 or
// k_fail instead and never call back.
//
// Threads: any thread may call these. Opens of archive members and immediate
// closes complete on the calling thread; queued opens, creates and closes call
// back on the queue thread; reads and writes on "vmk::file_callback". A
// callback may issue the next request on its own handle, close it or cancel
// it. Waiting calls never wait for a callback that runs on the calling
// thread. An open, create or close callback runs on a queue thread and must
// not wait for a request that the same queue has to serve.
//
// Priority levels are 0 (served first) to 5; larger values are taken as 5.
#pragma once

#include "engine/core/handle.h"
#include "engine/core/types.h"
#include "engine/file/file_object.h"

namespace vmk {

// ---- asynchronous requests ----

// Opens `path` for reading. No free object: *out = 0 and callback (0, 0x10182).
// An archive member opens at once (callback before the return); a path that an
// archive covers but lacks gives *out = 0 and callback (0, 0x10181); any other
// path is queued for the loose-file queue.
void file_open(handle* out, const char* path, file_callback callback, void* user_data,
               u32 priority);
// The same; k_fail when no object was free or the member is missing (whose
// callback then gets the handle that was taken, with 0x10181).
result file_open_checked(handle* out, const char* path, file_callback callback, void* user_data,
                         u32 priority);
// Creates (or truncates) `path` for writing on the loose-file queue.
void file_create(handle* out, const char* path, file_callback callback, void* user_data,
                 u32 priority);
// Reads `length` bytes at the position into `buffer`; the read stops at the
// end of the file and bytes done says how far it got. k_fail after calling
// back (handle, 0x40100 | 0x85 or 0x86) when refused.
result file_read(handle h, void* buffer, u32 length, file_callback callback, void* user_data,
                 u32 priority);
// Writes `length` bytes of `buffer`; refusals report 0x50185 or 0x50186.
result file_write(handle h, const void* buffer, u32 length, file_callback callback, void* user_data,
                  u32 priority);
// Waits until the handle is idle, then closes it: a loose file open for
// reading or writing on the loose-file queue, anything else at once (callback
// (handle, 0x30100) on this thread). The object returns to the pool when the
// close completes, or, when called from inside one of its callbacks, once that
// callback has returned. A stale handle calls back (handle, 0x30185), k_fail.
result file_close(handle h, file_callback callback, void* user_data, u32 priority);

// ---- waiting, status, cancelling ----

// The status word of the request in flight, or of the last one; 0 when stale.
u32 file_status(handle h);
// 0 after waiting for the request in flight, 1 when none was, k_fail when stale.
result file_wait(handle h);
// Waits for the request in flight, then while a callback of the object is
// pending or running (not for one on this thread, nor for a pending one once
// cancelled). The object, or null once the handle is stale.
file_object* file_wait_idle(handle h);
// Cancels the request in flight (it ends without its callback) and makes any
// queued callback be skipped; waits for a running callback unless called from
// inside it. k_fail for a stale handle or a request that cannot be cancelled
// (a close). The handle stays open.
result file_cancel_wait(handle h);
// 1 when the object carries the cancelled mark, else 0.
u32 file_is_cancelled(handle h);

// ---- synchronous operations ----

// Opens for reading; *out = 0 on any failure.
void file_open_sync(handle* out, const char* path);
// Creates or truncates for writing; *out = 0 on failure.
void file_create_sync(handle* out, const char* path);
// Bytes read (fewer at the end of the file), or -1.
s64 file_read_sync(handle h, void* buffer, u32 length);
// Bytes written, or -1.
s64 file_write_sync(handle h, const void* buffer, u32 length);
// 0, or k_fail for a stale handle, a failed close or a loose object that was
// never opened. The object returns to the pool in every case but the first.
result file_close_sync(handle h);
// Sets the position: `offset` from the start, or from the position when
// `relative`, clamped to 0 .. size. The new position, or -1 while busy, for a
// compressed archive member or a stale handle.
s64 file_seek(handle h, s64 offset, bool relative);
// The size of a file open for reading (stored) or writing (asked); else -1.
s64 file_size(handle h);
// True for a member of a mounted archive, or, outside every archive, a path
// the file access finds; false when an archive covers the path but lacks it.
bool file_exists(const char* path);
// The file access's delete result.
bool file_delete(const char* path);
// True when the folder was created or already exists.
bool dir_create(const char* path);
// True when the (empty) folder was removed.
bool dir_remove(const char* path);

}  // namespace vmk
