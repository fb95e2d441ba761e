// Archive mounting and listing: the engine's interface to PARC archives.
//
// An archive file (or a block in memory) is mounted at a mount point: a path
// whose last component is the archive's name (its key) and whose earlier
// components are folders of the mount tree. Paths below the mount point then
// open the archive's members (archive_lookup.h decides). Archives are named by
// engine handles of type 6, listings of an archive folder by handles of type 8.
//
// Mount flags (the caller's flags word):
//   bit 31  load the whole archive into memory; members are read by copying
//   bit 30  compact archive (names folded into the entries)
//   bit 29  load without mounting
//   bit 28  asynchronous mounts: open through the file cache's preload path
//   bit 26  a path below the archive that it lacks falls through to loose files
//   bit 23  memory mounts: the archive takes the block (from the default
//           allocator) and the mount point is normalised first
//
// Outside data: the archive file is checked whole (header, directory, every
// member's extent against the archive's real size) before anything in it is
// used; an archive of any size from its first 32 bytes on mounts, including
// one shorter than the 2,048-byte first read.
#pragma once

#include "engine/core/handle.h"
#include "engine/core/types.h"
#include "engine/file/archive.h"

namespace vmk {

class isl_allocator;
class mount_components;

inline constexpr u32 k_archive_mount_memory = 0x80000000u;
inline constexpr u32 k_archive_mount_compact = 0x40000000u;
inline constexpr u32 k_archive_mount_no_mount = 0x20000000u;
inline constexpr u32 k_archive_mount_preload = 0x10000000u;
inline constexpr u32 k_archive_mount_fall_through = 0x04000000u;
inline constexpr u32 k_archive_mount_owned = 0x00800000u;
// Set on an archive by archive_destroy: later destroys of its handle fail.
inline constexpr u32 k_archive_destroyed = 0x01000000u;

// Mounts the archive file `path` (normalised) synchronously at `mount_point`
// (null: the path without its extension). The directory block comes from
// `allocator` (null: the engine's default allocator), which the archive
// keeps. The archive handle, also written to *out; 0 when the file cannot be
// opened or read, is no archive, is corrupt, or the mount point is taken.
// A standard or compact archive keeps its file open to read members.
handle archive_mount(handle* out, const char* path, u32 flags, isl_allocator* allocator,
                     const char* mount_point);

// Starts mounting the archive file `path` asynchronously: the archive is
// created and its handle written at once (0 when the path or mount point is
// unusable or no handle is free); `callback` runs once, on a file-layer
// thread, with (archive handle, status 0x100 or 0x200 | error, user data).
// A failed archive stays registered (with its status) until destroyed.
handle archive_mount_async(handle* out, const char* path, u32 flags, archive_load_callback callback,
                           void* user_data, u32 priority, isl_allocator* allocator,
                           const char* mount_point);

// The forms the file cache's preload takes for its archive hooks
// (filecache_set_archive_hooks): an asynchronous mount at `mount_name` (null:
// the path without its extension) that returns k_ok once the archive exists
// (its callback reports the load), and a destroy.
result archive_mount_preload(handle* out, const char* path, u32 flags,
                             archive_load_callback callback, void* user_data, u32 level,
                             const char* mount_name);
void archive_destroy_preload(handle archive);

// Mounts an archive held in memory (`size` bytes at `data`, checked against
// that size) at `mount_point`. The block stays the caller's and must outlive
// the archive, unless bit 23 hands it over. 0 on failure (the block is then
// untouched by the archive and still the caller's).
handle archive_mount_memory(handle* out, const char* mount_point, void* data, u64 size, u32 flags);

// Mounts an archive read through a file that is already open: `directory`
// holds its header and directory (`size` bytes, checked), `file` is the open
// archive file, whose size bounds every member. The block stays the caller's
// and must outlive the archive. On success the archive takes the file (it is
// closed when the archive is freed) and members are read from it; on failure
// (0) the file and the block are still the caller's. Flags: bit 29 and bit 26
// as above; the archive is a standard one whatever the other bits say.
handle archive_mount_stream(handle* out, const char* mount_point, void* directory, u64 size,
                            handle file, u32 flags);

// Mounts the archive again at its mount path: the mount result, or k_fail
// for a stale handle or a taken mount point.
result archive_remount(handle archive);
// Takes the archive out of the mount tree: 0, or k_fail for a stale handle.
result archive_unmount(handle archive);
// Unmounts the archive and drops the reference its mount made; it is freed
// once no reader holds it any more. The file request of a load still in
// flight is cancelled; a load step already running on another thread may
// still finish and call back. k_fail for a stale handle or one destroyed
// before.
result archive_destroy(handle archive);
// The archive with one reference added (give it back with release()), or null.
csl_archive* archive_add_ref(handle archive);

// Attaches a new directory block (`size` bytes, starting with "PARC") to the
// archive: the attach result, or k_fail for a stale handle or when the
// archive is mounted and `data` is not the block it has.
result archive_set_data(handle archive, void* data, u64 size);

struct archive_info_record {
    u32 flags = 0;
    u64 data_size = 0;  // the image (held in memory) or the directory block
    const char* mount_path = nullptr;
    const void* data = nullptr;
};
// 0 with the archive's facts, or k_fail with {0x285, 0, null, null}.
result archive_info(archive_info_record* out, handle archive);

// ---- listings ----

// Opens a listing of a folder of a mounted archive: `folder_path` is the
// archive's mount point followed by folders inside it. The listing handle,
// also written to *out; 0 when the folder is not in the archive.
handle archive_list_open(handle* out, handle archive, const char* folder_path);
// The next entry of the folder (subfolders first, then files): 0, or k_fail
// past the last one and for a stale listing or archive handle.
result archive_list_next(archive_dir_entry* out, handle listing);
// Ends a listing.
void archive_list_close(handle listing);
// The 32-byte file entry `index` of the archive: 0, or k_fail (zero-filled)
// for a stale handle or an index past the last file.
result archive_entry_info(void* out32, handle archive, u32 index);

// ---- helpers ----

// Header and directory bytes from the first 32 bytes of an archive, or -1
// without the magic.
s64 parc_header_size(const void* first32);
// Appends the components of `path` to `list`: the new count, or k_fail.
result path_components(mount_components& list, const char* path);
// Binary search of a sorted table of `count` 64-byte names for the 64-byte
// record `name`: the entry, or null / its index, or -1.
const char* name_table_find(const char* table, u32 count, const char* name64);
s32 name_table_index(const char* table, u32 count, const char* name64);

}  // namespace vmk
