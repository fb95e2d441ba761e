// The mount tree: one tree of path components through which mounted archives
// are found.
//
// Each node is a folder name with an ordered set of child nodes and an ordered
// set of the archives mounted there, each keyed by its own name. A path is
// split at '/' (and '\'); empty components and "." are dropped, ".." is kept as
// a name; each component becomes a 64-byte record (NUL-padded), lower-cased
// (A-Z only). Records compare in plain byte order.
//
// A component of more than 63 characters keeps its first 63 in the record but
// is marked overlong: it matches no node, archive, folder or file, so a long
// name never finds an entry that merely shares its first 63 characters.
//
// The tree is guarded by one owner-lock word: lookups hold it shared, changes
// exclusively. A lookup that hands out an archive adds its reference first.
#pragma once

#include <cstddef>

#include "engine/core/avl.h"
#include "engine/core/bytes.h"
#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

class csl_archive;
class isl_allocator;

inline constexpr std::size_t k_mount_name_bytes = 64;
inline constexpr u32 k_mount_name_max = 63;
inline constexpr u32 k_mount_inline_components = 32;
// More components than any path the file layer takes can hold (2 characters
// each in 4 KiB): a longer split fails rather than grow without bound.
inline constexpr u32 k_mount_components_max = 2048;
inline constexpr u8 k_mount_overlong = 0xFF;  // the length of an overlong component

// A list of path components: the first 32 live inside the object (on the
// caller's stack); deeper paths grow it through the system allocator.
class mount_components {
public:
    mount_components() = default;
    ~mount_components();
    mount_components(const mount_components&) = delete;
    mount_components& operator=(const mount_components&) = delete;

    // Appends the components of `path`; the new count, or k_fail when the
    // list could not grow or would pass k_mount_components_max (the
    // components that fitted stay).
    result split(const char* path);
    // Appends one component of `length` bytes (no separators in it).
    result push(const char* text, std::size_t length);
    // Drops the last component.
    void pop();
    void clear() { count_ = 0; }

    u32 count() const { return count_; }
    // The 64-byte record of component i.
    const char* name(u32 i) const { return names_[i].text; }
    // Its length, or k_mount_overlong.
    u32 length(u32 i) const { return lengths_[i]; }
    bool overlong(u32 i) const { return lengths_[i] == k_mount_overlong; }

private:
    struct record {
        alignas(16) char text[k_mount_name_bytes];
    };
    result grow();

    record inline_names_[k_mount_inline_components];
    u8 inline_lengths_[k_mount_inline_components]{};
    record* names_ = inline_names_;
    u8* lengths_ = inline_lengths_;
    u32 count_ = 0;
    u32 capacity_ = k_mount_inline_components;
};

// Compares two 64-byte records in byte order: <0, 0, >0 (as eight 64-bit
// words read big-endian; most names differ in the first).
inline int mount_name_compare(const char* a, const char* b) {
    for (std::size_t i = 0; i < k_mount_name_bytes; i += 8) {
        const u64 x = load_be64(a + i);
        const u64 y = load_be64(b + i);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

// Copies `text` (at most `length` bytes, stopping at a NUL) into a 64-byte
// record: lower-cased, NUL-padded, cut at 63 characters. Returns the length
// copied, or k_mount_overlong when the text was longer than 63.
u32 mount_name_set(char* record, const char* text, std::size_t length);

// Splits a mount point: the last component (the archive's key) goes to
// `key64`, the others to `folder`. The number of folder components, or k_fail
// when the path has no component, the key is overlong or the list could not
// grow.
result mount_path_split(char* key64, mount_components& folder, const char* path);

// A node of the tree (112 bytes, 16-byte aligned).
struct alignas(16) mount_node {
    avl_hook hook;                  // in the parent's child set
    char name[k_mount_name_bytes];  // the root's is "."
    mount_node* parent;
    u32 refs;
    avl_hook* children;
    avl_hook* archives;
};
static_assert(sizeof(mount_node) == 112);

// The tree: its root and lock word (kept with the file system's state).
struct mount_tree_state {
    mount_node* root = nullptr;
    lock_word lock{0};
    isl_allocator* allocator = nullptr;  // for nodes; null = the system allocator
    u32 node_count = 0;                  // live nodes, for diagnostics and tests
};

// The file system's tree.
mount_tree_state& mount_tree();

// Mounts `archive` at the node of the folder components (created as needed).
// k_fail when it is already mounted, when an archive with the same key is
// mounted there (the tree is left as it was), for an overlong component, or
// when a node cannot be allocated.
result mount_insert(csl_archive* archive, const mount_components& folder);

// Takes `archive` out of the tree, freeing nodes that nothing holds any more.
// k_fail when it is not mounted.
result mount_remove(csl_archive* archive);

// Results of mount_find_file.
inline constexpr s32 k_mount_found = 0;
inline constexpr s32 k_mount_absent = 1;        // an archive claims the path but lacks it
inline constexpr s32 k_mount_not_covered = -1;  // no archive covers the path: a loose file

// Finds the archive member a path names. 0 with the archive handle and file
// index written; 1 with the handle of the archive that claims the path but
// lacks the member (it does not allow falling through to loose files); -1
// when no archive covers the path. `archive` and `index` may be null.
s32 mount_find_file(const char* path, handle* archive, u32* index);
s32 mount_find_file(const mount_components& path, handle* archive, u32* index);

// The archive keyed `key64` (a 64-byte record) at the node of `folder`, with
// one reference added; null when there is none.
csl_archive* mount_find_archive(const char* key64, const mount_components& folder);

// The folder of the mounted archive `archive` that `path` names: the path
// starts with the archive's mount point (its folder components and key); the
// rest are folders inside the archive (none = the root, 0). A trailing '/' is
// ignored. k_fail when the handle is stale, the archive is not mounted, the
// path lies outside the mount point or the folder is absent.
result mount_find_folder(handle archive, const char* path, u32* folder);

// A growable array of archive handles: when full it grows to its capacity
// plus half of it (rounded up), rounded up to a multiple of 16 (at least 16).
struct archive_handle_array {
    handle* data = nullptr;
    u32 count = 0;
    u32 capacity = 0;
    isl_allocator* allocator = nullptr;  // null = the system allocator

    archive_handle_array() = default;
    explicit archive_handle_array(isl_allocator* a) : allocator(a) {}
    ~archive_handle_array();
    archive_handle_array(const archive_handle_array&) = delete;
    archive_handle_array& operator=(const archive_handle_array&) = delete;

    result push(handle h);
    void clear() { count = 0; }
};
u32 archive_handle_array_grown(u32 capacity);

// Appends the handles of the archives mounted at the node the path names, in
// key order. The number appended, or k_fail when the array could not grow.
result mount_list_archives(const char* path, archive_handle_array* out);

// The names the engine's file API knows these by.
inline s32 archive_find(handle* archive, u32* index, const char* path) {
    return mount_find_file(path, archive, index);
}
inline csl_archive* archive_find_mounted(const char* key64, const mount_components& folder) {
    return mount_find_archive(key64, folder);
}
inline result archive_list_start(u32* position, handle archive, const char* folder_path) {
    return mount_find_folder(archive, folder_path, position);
}

}  // namespace vmk
