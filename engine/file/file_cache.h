// The file cache: recently read file data kept in 64 KiB pages carved from one
// block taken at start-up, indexed by file name and page number, with
// least-recently-used eviction; and the preload thread "vmk::filecache_preload"
// that fills it ahead of need.
//
// Reads of a loose file that has a cache entry go page by page through the
// cache (the queues call filecache_read), so a second read of the same data
// costs a copy instead of a disk access. The cache is optional: without one
// (size 0) lookups give null, preloads fail with k_fail and the rest does
// nothing.
//
// Names: the path normalised as every file operation does, A-Z lowered, at
// most 259 characters; its key is (byte count & 0x1FF) | (sum of the bytes) << 9.
//
// Locks: the entry tree and the LRU list each have an owner lock word (tree
// first, then LRU); every page has a reader/writer word, held as writer while
// the page is read from disk and as reader while its bytes are copied out. A
// page that is held is never evicted or reused: a page dropped while held
// (invalidation, clearing) is taken out of its entry at once and goes back to
// the pool when its last holder lets go. A page whose disk read failed is
// dropped as well, so its bytes are never served.
#pragma once

#include "engine/core/handle.h"
#include "engine/core/types.h"
#include "engine/file/file_object.h"

namespace vmk {

class isl_file_access;
struct filecache_entry;

inline constexpr u32 k_filecache_page_bytes = 65536;
inline constexpr u32 k_filecache_record_bytes = 304;  // entry and pattern records
inline constexpr u32 k_filecache_requests = 512;      // preload requests in flight
inline constexpr u32 k_filecache_preload_level = 5;   // queue level of preload work
inline constexpr u32 k_filecache_thread_stack = 64 * 1024;

// Status words of refused cached operations.
inline constexpr u32 k_filecache_open_no_object = 0x10182;
inline constexpr u32 k_filecache_open_missing = 0x10181;
inline constexpr u32 k_filecache_read_bad_handle = 0x60185;
inline constexpr u32 k_filecache_read_busy = 0x60186;

// Flags of filecache_preload_file / filecache_preload_archive.
inline constexpr u32 k_filecache_resolve_later = 0x1;  // the preload thread resolves the path

// Flags of filecache_exclude.
inline constexpr u32 k_filecache_exclude_prefix = 0x1;    // the name begins with the pattern
inline constexpr u32 k_filecache_exclude_contains = 0x2;  // the name contains the pattern
inline constexpr u32 k_filecache_exclude_suffix = 0x8;    // "*.ext": longer name ending so

// Pattern kinds.
inline constexpr u32 k_filecache_pattern_equal = 0;
inline constexpr u32 k_filecache_pattern_suffix = 1;
inline constexpr u32 k_filecache_pattern_prefix = 2;
inline constexpr u32 k_filecache_pattern_contains = 3;

// A name and its key.
struct filecache_name {
    u32 key = 0;
    u32 length = 0;
    char text[k_file_path_bytes]{};
};

// Builds the name of `path` (normalised, A-Z lowered); false for null or a
// path whose normal form is longer than 259 characters.
bool filecache_make_name(filecache_name* out, const char* path);

// ---- start-up and shutdown ----

// What the file layer's start-up hands to the cache (its preload parameter):
// null means no cache.
struct filecache_settings {
    u64 size = 0;  // bytes of the cache block; 0 = no cache
};

// Creates the cache with `size` bytes and starts the preload thread: 1 for a
// size of 0 (no cache), k_ok, or k_fail when the size cannot hold a page, the
// memory or a resource cannot be had, or a cache exists already.
result filecache_init(u64 size);
// The file layer's start-up: filecache_init with the settings the parameter
// points at (a filecache_settings, or null for none).
result filecache_preload_start(void* parameter);
// Cancels all preload work, stops the preload thread and frees its requests.
void filecache_preload_stop();
// Frees every page, entry and pattern and gives the block back (last, at
// file-layer shutdown). Nothing may read through the cache any more.
void filecache_release();
// True while a cache exists.
bool filecache_active();

// ---- entries ----

// The entry of `path` with one more reference, created when missing; null
// without a cache, when the name is excluded or no record can be had.
filecache_entry* filecache_open(const char* path);
// Drops one reference of an entry from filecache_open; the entry goes with its
// last reference (its cached pages hold one each).
void filecache_close(filecache_entry* entry);

// Attaches the entry of the object's path to an object opened for reading.
void filecache_attach(file_object* object);
// Drops the attached entry, if any. For an object that was opened for writing
// the path's pages are dropped again, so nothing cached while it was being
// written outlives the close.
void filecache_detach(file_object* object);
// Drops every cached page of the path an object open for writing rewrites
// (and marks the object so that its close drops them once more).
void filecache_invalidate(file_object* object);
// Drops every cached page of the path, unless the name is excluded.
void filecache_invalidate_path(const char* path);

// Reads the next piece of the object's current request through its entry:
// min(64 KiB - position % 64 KiB, size - position, length - bytes done) bytes
// of one page, copied to the request buffer at bytes done unless `no_copy`;
// the position moves on by the piece. Returns the bytes of the piece (0 at the
// end of the file or of the request), or -1 without an entry or when the
// page's disk read failed. Bytes done are the caller's to advance.
s64 filecache_read(file_object* object, isl_file_access* access, bool no_copy);

// Drops every cached page of every entry (after a flush of the preload work
// and once the loose-file queue is idle).
void filecache_clear();

// ---- exclusion ----

// Adds a pattern (kinds from the flags: prefix, else contains, else suffix;
// with none of them "*..." is a suffix, ".../" a prefix and anything else an
// exact name). A pattern that an existing one already matches is dropped.
// k_fail without a cache or a record.
result filecache_exclude(const char* pattern, u32 flags);
void filecache_exclude_clear();
bool filecache_is_excluded(const filecache_name& name);

// ---- preloading ----

// Opens a file for cached preloading: the object gets the deferred flag
// (0x100), so the queues serve it only when they have had nothing else for a
// second. An archive member is bound at once (callback (h, 0x10100) before the
// return); a path that an archive covers but lacks gives out 0 and callback
// (0, 0x10181); other paths are queued as an open on the loose-file queue. No
// free object: out 0 and callback (0, 0x10182).
void file_open_cached(handle* out, const char* path, file_callback callback, void* user_data,
                      u32 priority);
// Queues a read of `size` bytes at the position through the cache, without a
// destination (request kind 6). k_fail after calling back (h, 0x60185) for a
// stale handle or one not open for reading, (h, 0x60186) while busy.
result file_read_cached(handle h, u32 size, file_callback callback, void* user_data, u32 priority);

// Queues a preload of a file. Unless k_filecache_resolve_later is set, a path
// inside a mounted archive is resolved now to the archive file's range (and a
// failed resolution returns k_fail). k_fail without a cache or a free request.
result filecache_preload_file(const char* path, u32 flags);
// Queues the mounting of an archive whose reads go through the cache; without
// a mount name, the path without its extension. The archive stays mounted
// until a flush (or the preload's stop). k_fail without a cache or a free
// request.
result filecache_preload_archive(const char* path, const char* mount_name, u32 flags);
// Cancels and frees all preload work (archives mounted for preloading included).
void filecache_flush();
// True when the preload thread has nothing queued or in progress (archives
// mounted for preloading do not count).
bool filecache_preload_idle();

// How the preload thread mounts and lets go of archives: by default
// archive_mount_async (no allocator) and archive_destroy. The mount function
// starts an asynchronous mount of `path` at `mount_name` with the flags (the
// cache flag among them) and writes the archive handle; k_fail when nothing
// was started (no callback follows). Otherwise it calls `callback` (archive,
// status, user) once when the load ends: 0x100 on success, 0x200 | error
// otherwise. The unmount function unmounts and releases an archive it made;
// after it returns no callback of that mount runs any more. Null restores
// the default.
using filecache_mount_fn = result (*)(handle* out_archive, const char* path, u32 flags,
                                      file_callback callback, void* user_data, u32 level,
                                      const char* mount_name);
using filecache_unmount_fn = void (*)(handle archive);
inline constexpr u32 k_filecache_mount_flag = 0x10000000;  // the archive reads through the cache
void filecache_set_archive_hooks(filecache_mount_fn mount, filecache_unmount_fn unmount);

// ---- inspection ----

struct filecache_stats {
    u32 pages = 0;         // pages of the block still serving as pages
    u32 cached_pages = 0;  // pages holding file data
    u32 entries = 0;       // live entries
    u32 patterns = 0;      // exclusion patterns
};
// k_fail without a cache.
result filecache_get_stats(filecache_stats* out);
// Pages cached for the path (0 when it has no entry).
u32 filecache_cached_pages(const char* path);

}  // namespace vmk
