// PARC archives: a directory tree of folders and files whose members are
// stored plain or SLLZ-compressed.
//
// Layout (multi-byte fields in the byte order of header byte 5; 0 = little):
//
//   header, 32 bytes:  "PARC", byte 5 byte order, byte 6 data size bits 32-39
//                      (prepared), byte 7 0xFF once prepared, 8 unused word,
//                      12 data size bits 0-31 (prepared), 16 folder count,
//                      20 folder entries offset, 24 file count, 28 file
//                      entries offset
//   names:             from 32, 64 bytes each, NUL-padded: folders, then files
//   folder entries:    32 bytes, see parc_folder_entry
//   file entries:      32 bytes, see parc_file_entry
//
// The directory is the first 32 + 96 x (folders + files) bytes; member data
// follows. Within a folder, subfolders and files are sorted by their lower-
// cased names in byte order; lookups rely on it.
//
// Every count, offset, index and member extent of a directory is checked
// against the block and the archive size before anything in the block is
// changed: a directory that fails a check is left as it was.
#pragma once

#include <atomic>
#include <cstddef>

#include "engine/core/avl.h"
#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

class isl_allocator;
class csl_archive;
struct mount_node;
class mount_components;

// ---- layout ----

inline constexpr std::size_t k_parc_header_bytes = 32;
inline constexpr std::size_t k_parc_name_bytes = 64;
inline constexpr std::size_t k_parc_entry_bytes = 32;
inline constexpr std::size_t k_parc_first_read = 2048;  // the first block of a load
inline constexpr u64 k_parc_data_alignment = 2048;      // the data size is rounded to it
inline constexpr u8 k_parc_prepared_mark = 0xFF;        // header byte 7

// Header field offsets.
inline constexpr std::size_t k_parc_byte_order = 5;
inline constexpr std::size_t k_parc_data_size_high = 6;
inline constexpr std::size_t k_parc_prepared = 7;
inline constexpr std::size_t k_parc_data_size_low = 12;
inline constexpr std::size_t k_parc_folder_count = 16;
inline constexpr std::size_t k_parc_folder_offset = 20;
inline constexpr std::size_t k_parc_file_count = 24;
inline constexpr std::size_t k_parc_file_offset = 28;

// Folder entry, 32 bytes.
struct parc_folder_entry {
    u32 folder_count;  // subfolders
    u32 first_folder;  // index of the first subfolder; subfolders are consecutive
    u32 file_count;
    u32 first_file;   // index of the first file; files are consecutive
    u32 name_prefix;  // compact form: the first 4 name bytes (as stored, NUL-padded)
    u32 name_length;  // compact form
    u64 name_rest;    // compact form: address of the characters after the fourth, or 0
};

// File entry, 32 bytes.
struct parc_file_entry {
    u32 flags;        // k_parc_file_*
    u32 size;         // size when read (uncompressed)
    u32 stored_size;  // bytes in the archive
    u32 offset_low;   // data offset from the start of the archive, bits 0-31
    u32 name_prefix;  // compact form
    u32 offset_high;  // bits 0-3: data offset bits 32-35; compact form: top byte name length
    u64 name_rest;    // compact form
};

static_assert(sizeof(parc_folder_entry) == k_parc_entry_bytes);
static_assert(sizeof(parc_file_entry) == k_parc_entry_bytes);

inline constexpr u32 k_parc_file_compressed = 0x80000000u;  // the member is an SLLZ container
inline constexpr u32 k_parc_file_compact = 0x40000000u;     // set in the compact form

inline u64 parc_file_offset(const parc_file_entry& e) {
    return (u64{e.offset_high & 0xFu} << 32) | e.offset_low;
}
inline u32 parc_file_name_length(const parc_file_entry& e) { return e.offset_high >> 24; }

// How refusal lines (refusal.h) name an archive loader.
inline constexpr const char* k_parc_what = "parc: archive";

// Header and directory bytes of an archive from its first 32 bytes: 32 + 96 x
// (folders + files), counts read in the header's byte order; 0 without the
// magic or when fewer than 32 bytes are given.
u64 parc_directory_size(const void* header, std::size_t size);

// ---- flags and status ----

inline constexpr u32 k_archive_on_memory = 0x80000000u;     // the whole archive is held in memory
inline constexpr u32 k_archive_compact = 0x40000000u;       // compact directory
inline constexpr u32 k_archive_no_mount = 0x20000000u;      // load without mounting
inline constexpr u32 k_archive_preload = 0x10000000u;       // open through the file cache (level 5)
inline constexpr u32 k_archive_close_sync = 0x08000000u;    // close the file synchronously
inline constexpr u32 k_archive_fall_through = 0x04000000u;  // a missed lookup may go to loose files
inline constexpr u32 k_archive_owns_directory = 0x00800000u;  // frees the block when done
inline constexpr u32 k_archive_mounted = 0x00200000u;
inline constexpr u32 k_archive_status_mask = 0xFFFFu;
inline constexpr u32 k_archive_status_loaded = 0x100u;
inline constexpr u32 k_archive_status_failed = 0x200u;

// Load error codes (status 0x200 | code).
inline constexpr u32 k_archive_error_format = 0x8Au;  // short file, bad header, bad directory
inline constexpr u32 k_archive_error_mount = 0x8Bu;   // not insertable into the mount tree
inline constexpr u32 k_archive_error_memory = 0x8Cu;  // directory block not allocatable

// Load states.
inline constexpr u8 k_archive_load_done = 0;
inline constexpr u8 k_archive_load_opening = 1;
inline constexpr u8 k_archive_load_header = 2;
inline constexpr u8 k_archive_load_rest = 3;

// Called when a load ends: (archive handle, status word, user data).
using archive_load_callback = void (*)(handle archive, u32 status, void* user);

// Entry kinds of a listing.
inline constexpr u32 k_archive_entry_file = 1;
inline constexpr u32 k_archive_entry_folder = 2;
// Source kinds (as vmk::file_source_kind reports them).
inline constexpr u32 k_archive_source_file = 2;
inline constexpr u32 k_archive_source_memory = 3;

// One entry of a folder listing.
struct archive_dir_entry {
    u32 kind;         // k_archive_entry_*
    u32 source_kind;  // k_archive_source_*
    u64 size;         // 0 for a folder, the size when read for a file
    u32 name_length;
    char name[k_parc_name_bytes];  // NUL-terminated (at most 63 characters)
};

inline constexpr u32 k_archive_no_index = 0xFFFFFFFFu;

// ---- the archive interface ----

class isl_archive {
public:
    virtual ~isl_archive() = default;
    // Drops one reference; returns the new count.
    virtual u32 release() = 0;
    // Subfolders of a folder (folder 0 is the root): count, index of the i-th
    // and its name (at most size - 1 characters, NUL-filled; returns its length).
    virtual u32 folder_count(u32 folder) const = 0;
    virtual u32 folder_index(u32 folder, u32 i) const = 0;
    virtual u32 folder_name(u32 folder, u32 i, char* buffer, u32 size) const = 0;
    // Files of a folder, the same way.
    virtual u32 file_count(u32 folder) const = 0;
    virtual u32 file_index(u32 folder, u32 i) const = 0;
    virtual u32 file_name(u32 folder, u32 i, char* buffer, u32 size) const = 0;
    // A path inside the archive: 0 found (index written), 1 not found, k_fail
    // when there is no directory.
    virtual result find_file(const char* path, u32* index) const = 0;
    // Reads a whole member into the buffer; the bytes placed (0 on failure).
    virtual u64 extract(u32 index, void* buffer, u64 size) = 0;
    // The member's size when read; 0 for an index past the last file.
    virtual u64 file_size(u32 index) const = 0;
};

// The link of an archive in its mount node's archive set.
struct archive_mount_link {
    avl_hook hook;
    csl_archive* archive = nullptr;
    mount_node* node = nullptr;     // set while mounted
    char key[k_parc_name_bytes]{};  // lower-cased, NUL-padded
};

// The tables of a prepared directory. Entries are read and written by value
// (parc_folder / parc_file), so a block at any address serves.
struct parc_tables {
    u8* block = nullptr;  // the block the tables lie in
    u8* names = nullptr;  // null in the compact form
    u8* folders = nullptr;
    u8* files = nullptr;
    u32 folder_count = 0;
    u32 file_count = 0;
    u64 data_size = 0;              // largest member end rounded up to 2048
    u64 member_end = 0;             // largest member end
    std::size_t resident_size = 0;  // bytes of the block in use
};

parc_folder_entry parc_folder(const parc_tables& t, u32 index);
parc_file_entry parc_file(const parc_tables& t, u32 index);

// Prepares a directory in place (the work of csl_archive::prepare, without an
// object): checks it against `block_size` (the bytes of the block) and
// `archive_size` (the real size of the archive, which bounds the members);
// swaps a big-endian directory, lower-cases the names and marks it prepared;
// with `compact`, folds the names into the entries. A block already marked
// prepared is only checked (in the form `compact` names) and its tables found.
// k_fail and the block untouched when a check fails; the refusal line
// (refusal.h) names the archive `name` (null: the block's address).
result parc_prepare(void* block, std::size_t block_size, u64 archive_size, bool compact,
                    parc_tables* tables, const char* name);

// Moves the addresses of a prepared directory that now lies at `block`
// (copied or reallocated from where it was prepared).
void parc_relocate(parc_tables* tables, void* block, bool compact);

// ---- the archive base ----

class alignas(16) csl_archive : public isl_archive {
public:
    // Registers the archive as handle type 6 (0 when the table is full), with
    // one reference. `key` is the archive's name in its mount folder (cut at
    // 63 characters, lower-cased); `path` the archive path without extension.
    csl_archive(const char* key, const char* path, u32 flags);
    ~csl_archive() override;
    csl_archive(const csl_archive&) = delete;
    csl_archive& operator=(const csl_archive&) = delete;

    // isl_archive
    u32 release() override;
    u32 folder_count(u32 folder) const override;
    u32 folder_index(u32 folder, u32 i) const override;
    u32 folder_name(u32 folder, u32 i, char* buffer, u32 size) const override;
    u32 file_count(u32 folder) const override;
    u32 file_index(u32 folder, u32 i) const override;
    u32 file_name(u32 folder, u32 i, char* buffer, u32 size) const override;
    result find_file(const char* path, u32* index) const override;
    u64 file_size(u32 index) const override;

    // Prepares `block` as this archive's directory (or whole image) in place
    // and takes it: `block_size` bytes are readable there, `archive_size` is
    // the archive's real size. The block stays the caller's unless the flags
    // say the archive owns it. k_fail (and nothing taken) when it fails; a
    // refused directory is named by the archive's path in the refusal line.
    virtual result prepare(void* block, std::size_t block_size, u64 archive_size) = 0;

    // Runs one step of an asynchronous load (`state` is the load state the
    // step completes); see start_load.
    virtual void on_load_event(u8 state, u32 status) = 0;

    // Adds a reference under the mount lock; returns the new count.
    u32 add_ref();
    u32 ref_count() const { return refs_.load(std::memory_order_acquire); }

    // attach_data: the block must start with "PARC" (k_fail otherwise);
    // prepares it (see prepare).
    result attach_data(void* block, std::size_t block_size, u64 archive_size);

    // Links the archive into the mount tree under the folder components;
    // unmount takes it out (k_fail when not mounted).
    result mount(const mount_components& folder);
    result unmount();

    // Entry i of a folder, subfolders first and then files. k_fail when there
    // is no directory, the folder index is out of range or i is past the last
    // file.
    result read_dir_entry(archive_dir_entry* entry, u32 folder, u32 i) const;
    // The prepared 32-byte file entry; zero-filled and k_fail for an index at
    // or past the file count.
    result get_file_entry(void* out32, u32 index) const;

    // Searches components [begin, end) from the root folder: the folders for
    // all but the last, then the last among that folder's files. 0 found, 1
    // not found, k_fail without a directory.
    result find_file(const mount_components& path, u32 begin, u32 end, u32* index) const;
    // Walks components [begin, end) through the folders from the root: the
    // folder reached, or k_archive_no_index.
    u32 find_folder(const mount_components& path, u32 begin, u32 end) const;

    // Member facts, all checked against the archive at preparation: offset
    // from the start of the archive, stored size, size when read, compressed.
    struct member_info {
        u64 offset;
        u32 stored_size;
        u32 size;
        bool compressed;
    };
    result member(u32 index, member_info* info) const;

    // Starts an asynchronous load of the archive file `path` at queue level
    // `level`; `callback` runs once when the load ends, with the status.
    // k_fail when the open could not be queued (the callback has then run).
    result start_load(const char* path, archive_load_callback callback, void* user, u8 level,
                      isl_allocator* allocator);

    // Fields.
    handle archive_handle() const { return handle_; }
    handle file_handle() const { return file_.load(std::memory_order_acquire); }
    void set_file_handle(handle file) { file_.store(file, std::memory_order_release); }
    u32 flags() const { return flags_.load(std::memory_order_acquire); }
    void set_flags(u32 flags) { flags_.store(flags, std::memory_order_release); }
    void add_flags(u32 bits) { flags_.fetch_or(bits, std::memory_order_acq_rel); }
    void clear_flags(u32 bits) { flags_.fetch_and(~bits, std::memory_order_acq_rel); }
    u32 status() const { return flags() & k_archive_status_mask; }
    bool mounted() const { return (flags() & k_archive_mounted) != 0; }
    bool loaded() const { return tables_.folders != nullptr || tables_.files != nullptr; }
    bool is_compact() const { return (flags() & k_archive_compact) != 0; }
    bool in_memory() const { return (flags() & k_archive_on_memory) != 0; }
    const char* key() const { return link_.key; }
    const char* path() const { return path_; }
    mount_node* node() const { return link_.node; }
    archive_mount_link& link() { return link_; }
    const parc_tables& tables() const { return tables_; }
    void* directory() const { return directory_; }
    std::size_t resident_size() const { return tables_.resident_size; }
    u64 archive_size() const { return archive_size_; }
    u64 data_size() const { return tables_.data_size; }
    isl_allocator* allocator() const { return allocator_; }
    void set_allocator(isl_allocator* allocator) { allocator_ = allocator; }
    // Any thread. Acquire: pairs with the release of the step that wrote the
    // state, so a reader that sees k_archive_load_done also sees that the
    // load's last file request has ended (nothing of it is left to cancel).
    u8 load_state() const { return load_state_.load(std::memory_order_acquire); }
    u8 queue_level() const { return queue_level_; }

    // Drops the directory (freed when owned) and the tables.
    void drop_directory();

protected:
    // Takes a prepared directory.
    void take_directory(void* block, std::size_t block_size, const parc_tables& tables,
                        u64 archive_size);
    // Ends a load: status 0x100, or 0x200 | error after closing the file and
    // freeing the block; then the completion callback.
    void finish(u32 error);
    // Ends a load whose input a check refused: the refusal line (refusal.h,
    // `size` the bytes the check had), then finish(error).
    void refuse(const char* check, u64 offset, u64 size, u32 error);
    // Ends a load whose directory is prepared: mounts it unless
    // k_archive_no_mount is set (a refusal ends it with k_archive_error_mount).
    void finish_mounted();
    void set_status(u32 status);
    // Only the thread running the load's current step writes the state (the
    // file queue orders the steps one after another); see load_state.
    void set_load_state(u8 state) { load_state_.store(state, std::memory_order_release); }
    // Closes and forgets the file handle.
    void close_file();
    // Completion routine of the file operations of a load.
    static void load_event(handle file, u32 status, void* user);

    isl_allocator* block_allocator() const;

    archive_mount_link link_;
    std::atomic<u32> refs_{1};
    std::atomic<u32> flags_{0};
    handle handle_ = 0;
    std::atomic<handle> file_{0};
    void* directory_ = nullptr;
    std::size_t block_size_ = 0;  // bytes of the block as allocated or given
    parc_tables tables_;
    isl_allocator* allocator_ = nullptr;
    u64 archive_size_ = 0;
    std::atomic<u8> load_state_{k_archive_load_done};  // archive_destroy reads it on any thread
    u8 queue_level_ = 0;
    archive_load_callback callback_ = nullptr;
    void* user_ = nullptr;
    char path_[260]{};

private:
    u32 name_of(bool folder, u32 index, char* buffer, u32 size) const;
    int compare_folder(const char* record, u32 length, u32 index) const;
    int compare_file(const char* record, u32 length, u32 index) const;
};

// The whole archive held in memory; members are read by copying.
class alignas(16) csl_archive_on_memory final : public csl_archive {
public:
    csl_archive_on_memory(const char* key, const char* path, u32 flags);
    u64 extract(u32 index, void* buffer, u64 size) override;
    result prepare(void* block, std::size_t block_size, u64 archive_size) override;
    void on_load_event(u8 state, u32 status) override;

    // Reads from a member's data at `position` into `buffer`: a stored member
    // copies min(size, stored - position) bytes; a compressed one is decoded
    // whole when position is 0 and size holds its uncompressed size. The bytes
    // placed, or -1.
    s64 read_member(u32 index, u64 position, void* buffer, u64 size) const;
    const u8* image() const { return static_cast<const u8*>(directory_); }
};

// Directory in memory, members read from the archive file.
class alignas(16) csl_archive_standard : public csl_archive {
public:
    csl_archive_standard(const char* key, const char* path, u32 flags);
    ~csl_archive_standard() override;
    u64 extract(u32 index, void* buffer, u64 size) override;
    result prepare(void* block, std::size_t block_size, u64 archive_size) override;
    void on_load_event(u8 state, u32 status) override;
    // The last step of a load: prepare, shrink (compact), mount, callback.
    virtual void finish_load();

    // Serialises member reads of this archive.
    critical_section& read_lock() { return read_lock_; }

protected:
    critical_section read_lock_;
};

// The standard archive with its names folded into the entries.
class alignas(16) csl_archive_compact final : public csl_archive_standard {
public:
    csl_archive_compact(const char* key, const char* path, u32 flags);
    result prepare(void* block, std::size_t block_size, u64 archive_size) override;
    void finish_load() override;
};

// Creates an archive of the kind and registers it as handle type 6, with one
// reference and the kind's flag bit. `key` is the archive's name in its mount
// folder, `path` the archive path without extension (the mount point a load
// mounts it at). Null when the handle table is full. The archive owns a
// directory block (bit 23) only when its own load allocated it or the caller
// sets the bit for a block it hands over from the archive's allocator.
csl_archive* archive_create_on_memory(const char* key, const char* path);
csl_archive* archive_create_standard(const char* key, const char* path);
csl_archive* archive_create_compact(const char* key, const char* path);
// The kind that `flags` names (bit 31 in memory, else bit 30 compact, else standard).
csl_archive* archive_create(const char* key, const char* path, u32 flags);

// The archive of a handle, or null when stale (no reference added: for
// callers that hold the mount lock or a reference).
csl_archive* archive_from_handle(handle h);
// The archive of a handle with one reference added under the mount lock, or
// null when stale. Give it back with release().
csl_archive* archive_acquire(handle h);

// Entry i of a folder of the archive named by the handle (see read_dir_entry).
result csl_archive_read_dir_entry(csl_archive* archive, archive_dir_entry* entry, u32 folder,
                                  u32 i);
// The prepared file entry (see get_file_entry).
result csl_archive_get_file_entry(csl_archive* archive, void* out32, u32 index);

}  // namespace vmk
