#include "engine/file/archive_mount.h"

#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/lock.h"
#include "engine/core/system.h"
#include "engine/file/file_request.h"
#include "engine/file/mount_tree.h"
#include "engine/file/path.h"
#include "engine/file/refusal.h"

namespace vmk {
namespace {

constexpr u32 k_kind_bits = k_archive_on_memory | k_archive_compact;
constexpr u32 k_load_flags = 0x00C00000u;  // set on every archive an asynchronous mount loads
constexpr u32 k_max_level = 5;
constexpr u32 k_listing_tag = 0x44524148u;  // the bytes "HARD" read as a 32-bit value

// A path of at most 259 characters in normal form; false for null and for a
// longer one (refused, never cut into another path).
bool normalize(char (&out)[k_path_max], const char* path) {
    if (path == nullptr) {
        return false;
    }
    char work[k_path_max + 1];
    path_normalize(work, sizeof work, path);
    const std::size_t length = std::strlen(work);
    if (length >= k_path_max) {
        return false;
    }
    std::memcpy(out, work, length + 1);
    return true;
}

// The default mount point: the path without the extension of its last
// component.
void default_mount_point(char (&out)[k_path_max], const char* normal) {
    std::strcpy(out, normal);
    char* slash = std::strrchr(out, '/');
    char* dot = std::strrchr(slash != nullptr ? slash : out, '.');
    if (dot != nullptr) {
        *dot = '\0';
    }
}

bool mount_point_of(char (&out)[k_path_max], const char* given, const char* normal) {
    if (given != nullptr) {
        return normalize(out, given);
    }
    default_mount_point(out, normal);
    return true;
}

// True when an archive is mounted with this key at this folder.
bool mount_point_taken(const char* key64, const mount_components& folder) {
    csl_archive* existing = archive_find_mounted(key64, folder);
    if (existing == nullptr) {
        return false;
    }
    existing->release();
    return true;
}

// Lets go of an archive whose mount failed: the block it was given stays the
// caller's (the archive no longer owns or names it).
void abandon(csl_archive* a) {
    if (a != nullptr) {
        a->clear_flags(k_archive_owns_directory);
        a->drop_directory();
        a->release();
    }
}

// Shrinks the block of a compact archive to its directory and attaches it
// again; `block` follows the block wherever it moves. False when the moved
// block could not be attached: the archive then has none, and the block is
// the caller's again.
bool shrink_compact(csl_archive* a, isl_allocator* allocator, void*& block, std::size_t block_size,
                    u64 archive_size) {
    parc_tables tables = a->tables();
    const std::size_t resident = tables.resident_size;
    if (resident == 0 || resident >= block_size) {
        return true;
    }
    // Not the archive's while it moves.
    a->clear_flags(k_archive_owns_directory);
    void* moved = allocator->reallocate(block, resident, 16);
    if (moved == nullptr) {
        a->add_flags(k_archive_owns_directory);
        return true;  // still whole where it was
    }
    block = moved;
    parc_relocate(&tables, moved, true);
    if (failed(a->attach_data(moved, resident, archive_size))) {
        a->drop_directory();
        return false;
    }
    a->add_flags(k_archive_owns_directory);
    return true;
}

struct alignas(16) archive_listing {
    u32 tag = k_listing_tag;
    handle archive = 0;
    u32 start = 0;
    std::atomic<u32> counter{0};
};
static_assert(sizeof(archive_listing) == 16);

archive_listing* listing_of(handle h) {
    auto* l = static_cast<archive_listing*>(handle_get(h, k_handle_type_archive_directory));
    return l != nullptr && l->tag == k_listing_tag ? l : nullptr;
}

}  // namespace

// ---- mounting ----

handle archive_mount(handle* out, const char* path, u32 flags, isl_allocator* allocator,
                     const char* mount_point) {
    if (out != nullptr) {
        *out = 0;
    }
    char normal[k_path_max];
    char point[k_path_max];
    char key[k_mount_name_bytes];
    mount_components folder;
    if (!normalize(normal, path) || !mount_point_of(point, mount_point, normal) ||
        failed(mount_path_split(key, folder, point))) {
        return 0;
    }
    isl_allocator* const alloc = allocator != nullptr ? allocator : context().default_allocator;
    handle file = 0;
    file_open_sync(&file, normal);
    if (file == 0) {
        return 0;
    }
    void* block = nullptr;
    csl_archive* a = nullptr;
    auto refuse = [&](const char* check, u64 offset, u64 size) {
        report_refusal(k_parc_what, {check, offset}, size, normal, block);
    };
    auto fail = [&]() -> handle {
        if (a != nullptr) {
            a->set_file_handle(0);  // closed here, not by the archive
        }
        abandon(a);
        if (block != nullptr) {
            alloc->free(block);
        }
        file_close_sync(file);
        return 0;
    };

    const s64 size = file_size(file);
    if (size < static_cast<s64>(k_parc_header_bytes)) {
        refuse("shorter than the header", 0, size > 0 ? static_cast<u64>(size) : 0);
        return fail();
    }
    const u64 archive_size = static_cast<u64>(size);
    std::size_t block_size = 0;
    // One read moves at most 4 GiB - 1 bytes: a whole archive or a directory
    // larger than that is refused.
    constexpr u64 k_read_max = 0xFFFFFFFFu;
    if ((flags & k_archive_mount_memory) != 0) {
        // The whole archive.
        if (archive_size > k_read_max) {
            refuse("larger than one read", 0, archive_size);
            return fail();
        }
        block = alloc->allocate(static_cast<std::size_t>(archive_size), 16);
        if (block == nullptr) {
            return fail();
        }
        if (file_read_sync(file, block, static_cast<u32>(archive_size)) != size) {
            refuse("the file ended before its size", 0, archive_size);
            return fail();
        }
        block_size = static_cast<std::size_t>(archive_size);
    } else {
        // The header and directory: the first block, then what the header
        // says is left. An archive may be shorter than the first block.
        if (archive_size <= k_parc_header_bytes) {
            refuse("nothing after the header", k_parc_header_bytes, archive_size);
            return fail();
        }
        const u64 first = std::min<u64>(k_parc_first_read, archive_size);
        block = alloc->allocate(static_cast<std::size_t>(first), 16);
        if (block == nullptr) {
            return fail();
        }
        if (file_read_sync(file, block, static_cast<u32>(first)) != static_cast<s64>(first)) {
            refuse("the file ended before its size", 0, archive_size);
            return fail();
        }
        const u64 directory = parc_directory_size(block, static_cast<std::size_t>(first));
        if (directory == 0) {
            refuse("no PARC magic", 0, archive_size);
            return fail();
        }
        if (directory > archive_size) {
            refuse("directory counts larger than the archive", k_parc_folder_count, archive_size);
            return fail();
        }
        if (directory > k_read_max) {
            refuse("directory larger than one read", k_parc_folder_count, archive_size);
            return fail();
        }
        if (directory != first) {
            void* moved = alloc->reallocate(block, static_cast<std::size_t>(directory), 16);
            if (moved == nullptr) {
                return fail();
            }
            block = moved;
        }
        if (directory > first) {
            const u64 rest = directory - first;
            if (file_read_sync(file, static_cast<u8*>(block) + first, static_cast<u32>(rest)) !=
                static_cast<s64>(rest)) {
                refuse("the file ended before its size", first, archive_size);
                return fail();
            }
        }
        block_size = static_cast<std::size_t>(directory);
    }

    if (mount_point_taken(key, folder)) {
        return fail();
    }
    a = archive_create(key, point, flags & k_kind_bits);
    if (a == nullptr) {
        return fail();
    }
    a->set_allocator(allocator);
    a->add_flags(flags & k_archive_fall_through);
    if (failed(a->attach_data(block, block_size, archive_size))) {
        return fail();
    }
    a->add_flags(k_archive_owns_directory);
    if (a->is_compact() && !shrink_compact(a, alloc, block, block_size, archive_size)) {
        return fail();
    }
    if (!a->in_memory()) {
        a->set_file_handle(file);  // members are read from it, from the moment it is mounted
    }
    if ((flags & k_archive_mount_no_mount) == 0 && failed(a->mount(folder))) {
        return fail();
    }
    a->add_flags(k_archive_status_loaded);
    if (a->in_memory()) {
        file_close_sync(file);
    }
    const handle h = a->archive_handle();
    if (out != nullptr) {
        *out = h;
    }
    return h;
}

handle archive_mount_async(handle* out, const char* path, u32 flags, archive_load_callback callback,
                           void* user_data, u32 priority, isl_allocator* allocator,
                           const char* mount_point) {
    if (out != nullptr) {
        *out = 0;
    }
    char normal[k_path_max];
    char point[k_path_max];
    char key[k_mount_name_bytes];
    mount_components folder;
    if (!normalize(normal, path) || !mount_point_of(point, mount_point, normal) ||
        failed(mount_path_split(key, folder, point))) {
        return 0;
    }
    csl_archive* a = archive_create(key, point, flags & k_kind_bits);
    if (a == nullptr) {
        return 0;
    }
    const u32 kind = a->flags() & k_kind_bits;
    const u32 caller =
        flags & 0xFFFF0000u & ~(k_kind_bits | k_archive_mounted | k_archive_destroyed);
    a->set_flags(caller | kind | k_load_flags);
    const handle h = a->archive_handle();
    // Written before the load starts: its callback may run before the return.
    if (out != nullptr) {
        *out = h;
    }
    a->start_load(normal, callback, user_data,
                  static_cast<u8>(priority > k_max_level ? k_max_level : priority), allocator);
    return h;
}

result archive_mount_preload(handle* out, const char* path, u32 flags,
                             archive_load_callback callback, void* user_data, u32 level,
                             const char* mount_name) {
    return archive_mount_async(out, path, flags, callback, user_data, level, nullptr, mount_name) !=
                   0
               ? k_ok
               : k_fail;
}

void archive_destroy_preload(handle archive) { archive_destroy(archive); }

handle archive_mount_memory(handle* out, const char* mount_point, void* data, u64 size, u32 flags) {
    if (out != nullptr) {
        *out = 0;
    }
    if (data == nullptr || mount_point == nullptr) {
        return 0;
    }
    if (size < k_parc_header_bytes) {
        report_refusal(k_parc_what, {"shorter than the header", 0}, size, mount_point, data);
        return 0;
    }
    char point[k_path_max];
    if ((flags & k_archive_mount_owned) != 0) {
        if (!normalize(point, mount_point)) {
            return 0;
        }
    } else {
        const std::size_t length = strnlen(mount_point, k_path_max);
        if (length >= k_path_max) {
            return 0;
        }
        std::memcpy(point, mount_point, length + 1);
    }
    char key[k_mount_name_bytes];
    mount_components folder;
    if (failed(mount_path_split(key, folder, point)) || mount_point_taken(key, folder)) {
        return 0;
    }
    csl_archive* a = archive_create(key, point, flags & k_kind_bits);
    if (a == nullptr) {
        return 0;
    }
    a->add_flags(flags & k_archive_fall_through);
    // The real size bounds every member.
    if (failed(a->attach_data(data, static_cast<std::size_t>(size), size))) {
        abandon(a);
        return 0;
    }
    if ((flags & k_archive_mount_no_mount) == 0 && failed(a->mount(folder))) {
        abandon(a);
        return 0;
    }
    if ((flags & k_archive_mount_owned) != 0) {
        a->add_flags(k_archive_owns_directory);  // handed over only once mounted
    }
    a->add_flags(k_archive_status_loaded);
    const handle h = a->archive_handle();
    if (out != nullptr) {
        *out = h;
    }
    return h;
}

handle archive_mount_stream(handle* out, const char* mount_point, void* directory, u64 size,
                            handle file, u32 flags) {
    if (out != nullptr) {
        *out = 0;
    }
    if (directory == nullptr || mount_point == nullptr || file == 0) {
        return 0;
    }
    const s64 file_bytes = file_size(file);
    if (size < k_parc_header_bytes || file_bytes < 0 || size > static_cast<u64>(file_bytes)) {
        report_refusal(k_parc_what, {"directory block larger than the file", 0},
                       file_bytes > 0 ? static_cast<u64>(file_bytes) : 0, mount_point, directory);
        return 0;
    }
    const std::size_t length = strnlen(mount_point, k_path_max);
    if (length >= k_path_max) {
        return 0;
    }
    char point[k_path_max];
    std::memcpy(point, mount_point, length + 1);
    char key[k_mount_name_bytes];
    mount_components folder;
    if (failed(mount_path_split(key, folder, point)) || mount_point_taken(key, folder)) {
        return 0;
    }
    csl_archive* a = archive_create(key, point, 0);
    if (a == nullptr) {
        return 0;
    }
    a->add_flags(flags & k_archive_fall_through);
    // The file's size bounds every member the directory names.
    if (failed(a->attach_data(directory, static_cast<std::size_t>(size),
                              static_cast<u64>(file_bytes)))) {
        abandon(a);
        return 0;
    }
    a->set_file_handle(file);
    if ((flags & k_archive_mount_no_mount) == 0 && failed(a->mount(folder))) {
        a->set_file_handle(0);  // still the caller's
        abandon(a);
        return 0;
    }
    a->add_flags(k_archive_status_loaded);
    const handle h = a->archive_handle();
    if (out != nullptr) {
        *out = h;
    }
    return h;
}

// ---- handles ----

result archive_remount(handle archive) {
    csl_archive* a = archive_acquire(archive);
    if (a == nullptr) {
        return k_fail;
    }
    char key[k_mount_name_bytes];
    mount_components folder;
    result r = k_fail;
    if (succeeded(mount_path_split(key, folder, a->path())) && !mount_point_taken(key, folder)) {
        r = a->mount(folder);
    }
    a->release();
    return r;
}

result archive_unmount(handle archive) {
    csl_archive* a = archive_acquire(archive);
    if (a == nullptr) {
        return k_fail;
    }
    if (a->mounted()) {
        a->unmount();
    }
    a->release();
    return k_ok;
}

result archive_destroy(handle archive) {
    lock_word& lock = mount_tree().lock;
    owner_lock_exclusive(lock);
    csl_archive* a = archive_from_handle(archive);
    if (a == nullptr || (a->flags() & k_archive_destroyed) != 0) {
        owner_unlock_exclusive(lock);
        return k_fail;
    }
    a->add_flags(k_archive_destroyed);
    a->add_ref();
    owner_unlock_exclusive(lock);

    // A load in flight: its file request is cancelled, so that no callback of
    // it runs after this returns.
    if (a->load_state() != k_archive_load_done) {
        if (const handle file = a->file_handle(); file != 0) {
            file_cancel_wait(file);
        }
    }
    if (a->mounted()) {
        a->unmount();
    }
    a->release();  // the mount's reference
    a->release();  // ours
    return k_ok;
}

csl_archive* archive_add_ref(handle archive) { return archive_acquire(archive); }

result archive_set_data(handle archive, void* data, u64 size) {
    csl_archive* a = archive_acquire(archive);
    if (a == nullptr) {
        return k_fail;
    }
    result r = k_fail;
    if (data != nullptr && (!a->mounted() || data == a->directory())) {
        u64 archive_size = size;
        if (!a->in_memory()) {
            // A directory block: its members lie in the archive file.
            archive_size = a->archive_size();
            const handle file = a->file_handle();
            if (archive_size == 0 && file != 0) {
                const s64 s = file_size(file);
                archive_size = s > 0 ? static_cast<u64>(s) : 0;
            }
        }
        r = a->attach_data(data, static_cast<std::size_t>(size), archive_size);
    }
    a->release();
    return r;
}

result archive_info(archive_info_record* out, handle archive) {
    if (out == nullptr) {
        return k_fail;
    }
    csl_archive* a = archive_acquire(archive);
    if (a == nullptr) {
        *out = archive_info_record{};
        out->flags = k_archive_status_failed | k_file_bad_handle;
        return k_fail;
    }
    out->flags = a->flags();
    out->data_size = a->in_memory() ? a->archive_size() : a->resident_size();
    out->mount_path = a->path();
    out->data = a->directory();
    a->release();
    return k_ok;
}

// ---- listings ----

handle archive_list_open(handle* out, handle archive, const char* folder_path) {
    if (out != nullptr) {
        *out = 0;
    }
    char normal[k_path_max];
    u32 start = 0;
    if (!normalize(normal, folder_path) || failed(archive_list_start(&start, archive, normal))) {
        return 0;
    }
    void* memory = system_alloc(sizeof(archive_listing), 16);
    if (memory == nullptr) {
        return 0;
    }
    auto* l = new (memory) archive_listing();
    l->archive = archive;
    l->start = start;
    const handle h = handle_register(l, k_handle_type_archive_directory);
    if (h == 0) {
        l->~archive_listing();
        system_free(memory);
        return 0;
    }
    if (out != nullptr) {
        *out = h;
    }
    return h;
}

result archive_list_next(archive_dir_entry* out, handle listing) {
    archive_listing* l = listing_of(listing);
    if (l == nullptr || out == nullptr) {
        return k_fail;
    }
    csl_archive* a = archive_acquire(l->archive);
    if (a == nullptr) {
        std::memset(out, 0, sizeof(*out));
        return k_fail;
    }
    const result r = a->read_dir_entry(out, l->start, l->counter.load(std::memory_order_relaxed));
    if (succeeded(r)) {
        l->counter.fetch_add(1, std::memory_order_relaxed);
    }
    a->release();
    return r;
}

void archive_list_close(handle listing) {
    archive_listing* l = listing_of(listing);
    if (l == nullptr || failed(handle_unregister(listing))) {
        return;
    }
    l->~archive_listing();
    system_free(l);
}

result archive_entry_info(void* out32, handle archive, u32 index) {
    csl_archive* a = archive_acquire(archive);
    if (a == nullptr) {
        if (out32 != nullptr) {
            std::memset(out32, 0, k_parc_entry_bytes);
        }
        return k_fail;
    }
    const result r = a->get_file_entry(out32, index);
    a->release();
    return r;
}

// ---- helpers ----

s64 parc_header_size(const void* first32) {
    const u64 size = parc_directory_size(first32, k_parc_header_bytes);
    return size == 0 ? -1 : static_cast<s64>(size);
}

result path_components(mount_components& list, const char* path) { return list.split(path); }

s32 name_table_index(const char* table, u32 count, const char* name64) {
    if (table == nullptr || name64 == nullptr) {
        return -1;
    }
    u32 lo = 0;
    u32 hi = count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        const int c = mount_name_compare(name64, table + std::size_t{k_mount_name_bytes} * mid);
        if (c == 0) {
            return static_cast<s32>(mid);
        }
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

const char* name_table_find(const char* table, u32 count, const char* name64) {
    const s32 i = name_table_index(table, count, name64);
    return i < 0 ? nullptr : table + std::size_t{k_mount_name_bytes} * static_cast<u32>(i);
}

}  // namespace vmk
