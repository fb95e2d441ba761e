#include "engine/file/mount_tree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/lock.h"
#include "engine/core/thread_number.h"
#include "engine/file/archive.h"

namespace vmk {
namespace {

struct node_traits {
    using object_type = mount_node;
    using key_type = const char*;
    static constexpr std::ptrdiff_t hook_offset = 0;
    static const char* key_of(const mount_node& n) { return n.name; }
    static int compare(const char* a, const char* b) { return mount_name_compare(a, b); }
};
using node_set = avl_tree<node_traits>;

struct archive_traits {
    using object_type = archive_mount_link;
    using key_type = const char*;
    static constexpr std::ptrdiff_t hook_offset = 0;
    static const char* key_of(const archive_mount_link& l) { return l.key; }
    static int compare(const char* a, const char* b) { return mount_name_compare(a, b); }
};
using archive_set = avl_tree<archive_traits>;

mount_tree_state g_tree;

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// ---- holds ----

// Shared hold for lookups. A thread that already holds the word exclusively
// (a change that looks something up) reads under its own hold.
class shared_hold {
public:
    explicit shared_hold(lock_word& word) : word_(word) {
        const u32 owner = word_.load(std::memory_order_acquire) >> 16;
        owned_ = owner != 0 && owner == thread_number();
        if (!owned_) {
            owner_lock_shared(word_);
        }
    }
    ~shared_hold() {
        if (!owned_) {
            rw_unlock_shared(word_);
        }
    }
    shared_hold(const shared_hold&) = delete;
    shared_hold& operator=(const shared_hold&) = delete;

private:
    lock_word& word_;
    bool owned_ = false;
};

// ---- nodes ----

mount_node* node_alloc(const char* name) {
    void* memory = g_tree.allocator != nullptr ? g_tree.allocator->allocate(sizeof(mount_node), 16)
                                               : system_alloc(sizeof(mount_node), 16);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* n = new (memory) mount_node{};
    std::memcpy(n->name, name, k_mount_name_bytes);
    ++g_tree.node_count;
    return n;
}

void node_free(mount_node* n) {
    n->~mount_node();
    if (g_tree.allocator != nullptr) {
        g_tree.allocator->free(n);
    } else {
        system_free(n);
    }
    --g_tree.node_count;
}

// Drops one reference of `n` and of every ancestor; a node that reaches zero
// leaves its parent's child set (the root clears the tree root) and is freed.
void release_chain(mount_node* n) {
    while (n != nullptr) {
        mount_node* const parent = n->parent;
        if (--n->refs == 0) {
            if (parent != nullptr) {
                node_set::remove(parent->children, n);
            } else if (g_tree.root == n) {
                g_tree.root = nullptr;
            }
            n->children = nullptr;
            n->archives = nullptr;
            node_free(n);
        }
        n = parent;
    }
}

mount_node* find_child(mount_node* n, const mount_components& c, u32 i) {
    if (n == nullptr || c.overlong(i)) {
        return nullptr;
    }
    return node_set::find(n->children, c.name(i));
}

csl_archive* find_archive_at(mount_node* n, const mount_components& c, u32 i) {
    if (n == nullptr || n->archives == nullptr || c.overlong(i)) {
        return nullptr;
    }
    archive_mount_link* l = archive_set::find(n->archives, c.name(i));
    return l != nullptr ? l->archive : nullptr;
}

// The node at the end of folder components [0, count), or null.
mount_node* walk(const mount_components& c, u32 count) {
    mount_node* n = g_tree.root;
    for (u32 i = 0; i < count && n != nullptr; ++i) {
        n = find_child(n, c, i);
    }
    return n;
}

}  // namespace

// ---- component records ----

u32 mount_name_set(char* record, const char* text, std::size_t length) {
    std::memset(record, 0, k_mount_name_bytes);
    std::size_t n = 0;
    while (n < length && n < k_mount_name_max && text[n] != '\0') {
        char ch = text[n];
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
        record[n] = ch;
        ++n;
    }
    if (n == k_mount_name_max && n < length && text[n] != '\0') {
        return k_mount_overlong;
    }
    return static_cast<u32>(n);
}

mount_components::~mount_components() {
    if (names_ != inline_names_) {
        system_free(names_);
        system_free(lengths_);
    }
}

result mount_components::grow() {
    if (capacity_ >= k_mount_components_max) {
        return k_fail;
    }
    const u32 capacity = std::min(capacity_ * 2, k_mount_components_max);
    auto* names = static_cast<record*>(system_alloc(sizeof(record) * capacity, 16));
    auto* lengths = static_cast<u8*>(system_alloc(capacity, 16));
    if (names == nullptr || lengths == nullptr) {
        system_free(names);
        system_free(lengths);
        return k_fail;
    }
    std::memcpy(names, names_, sizeof(record) * count_);
    std::memcpy(lengths, lengths_, count_);
    if (names_ != inline_names_) {
        system_free(names_);
        system_free(lengths_);
    }
    names_ = names;
    lengths_ = lengths;
    capacity_ = capacity;
    return k_ok;
}

result mount_components::push(const char* text, std::size_t length) {
    if (count_ == capacity_ && failed(grow())) {
        return k_fail;
    }
    lengths_[count_] = static_cast<u8>(mount_name_set(names_[count_].text, text, length));
    ++count_;
    return static_cast<result>(count_);
}

void mount_components::pop() {
    if (count_ > 0) {
        --count_;
    }
}

result mount_components::split(const char* path) {
    if (path == nullptr) {
        return static_cast<result>(count_);
    }
    // One pass per component: scan, lower-case and copy together.
    const char* p = path;
    for (;;) {
        while (is_separator(*p)) {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        if (count_ == capacity_ && failed(grow())) {
            return k_fail;
        }
        char* record = names_[count_].text;
        std::memset(record, 0, k_mount_name_bytes);
        u32 n = 0;
        for (char c = *p; c != '\0' && !is_separator(c); c = *++p) {
            if (n < k_mount_name_max) {
                const bool upper = static_cast<unsigned char>(c - 'A') < 26;
                record[n] = static_cast<char>(c + (upper ? 'a' - 'A' : 0));
            }
            ++n;
        }
        if (n == 1 && record[0] == '.') {
            continue;  // "." names the folder it is in
        }
        lengths_[count_] = n > k_mount_name_max ? k_mount_overlong : static_cast<u8>(n);
        ++count_;
    }
    return static_cast<result>(count_);
}

result mount_path_split(char* key64, mount_components& folder, const char* path) {
    folder.clear();
    if (failed(folder.split(path)) || folder.count() == 0) {
        return k_fail;
    }
    const u32 last = folder.count() - 1;
    if (folder.overlong(last)) {
        return k_fail;
    }
    std::memcpy(key64, folder.name(last), k_mount_name_bytes);
    folder.pop();
    return static_cast<result>(folder.count());
}

// ---- the tree ----

mount_tree_state& mount_tree() { return g_tree; }

result mount_insert(csl_archive* archive, const mount_components& folder) {
    if (archive == nullptr) {
        return k_fail;
    }
    for (u32 i = 0; i < folder.count(); ++i) {
        if (folder.overlong(i)) {
            return k_fail;
        }
    }
    owner_exclusive_guard hold(g_tree.lock);
    if (archive->mounted()) {
        return k_fail;
    }
    if (g_tree.root == nullptr) {
        char root_name[k_mount_name_bytes]{};
        root_name[0] = '.';
        g_tree.root = node_alloc(root_name);
        if (g_tree.root == nullptr) {
            return k_fail;
        }
    }
    mount_node* n = g_tree.root;
    ++n->refs;
    for (u32 i = 0; i < folder.count(); ++i) {
        mount_node* child = node_set::find(n->children, folder.name(i));
        if (child == nullptr) {
            child = node_alloc(folder.name(i));
            if (child == nullptr) {
                release_chain(n);
                return k_fail;
            }
            child->parent = n;
            node_set::insert(n->children, child);
        }
        ++child->refs;
        n = child;
    }
    archive_mount_link& link = archive->link();
    link.archive = archive;
    if (!archive_set::insert(n->archives, &link)) {
        // Same key already mounted here: drop the references just taken.
        release_chain(n);
        return k_fail;
    }
    link.node = n;
    archive->add_flags(k_archive_mounted);
    return k_ok;
}

result mount_remove(csl_archive* archive) {
    if (archive == nullptr) {
        return k_fail;
    }
    owner_exclusive_guard hold(g_tree.lock);
    archive_mount_link& link = archive->link();
    if (!archive->mounted() || link.node == nullptr) {
        return k_fail;
    }
    mount_node* const n = link.node;
    archive_set::remove(n->archives, &link);
    link.node = nullptr;
    archive->clear_flags(k_archive_mounted);
    release_chain(n);
    return k_ok;
}

s32 mount_find_file(const mount_components& c, handle* archive, u32* index) {
    const u32 n = c.count();
    shared_hold hold(g_tree.lock);
    mount_node* node = g_tree.root;
    for (u32 i = 0; node != nullptr && i + 1 < n; ++i) {
        csl_archive* const a = find_archive_at(node, c, i);
        if (a != nullptr) {
            u32 found = 0;
            if (a->find_file(c, i + 1, n, &found) == 0) {
                if (archive != nullptr) {
                    *archive = a->archive_handle();
                }
                if (index != nullptr) {
                    *index = found;
                }
                return k_mount_found;
            }
        }
        node = find_child(node, c, i);
        if (node == nullptr) {
            if (a != nullptr && (a->flags() & k_archive_fall_through) == 0) {
                if (archive != nullptr) {
                    *archive = a->archive_handle();
                }
                return k_mount_absent;
            }
            return k_mount_not_covered;
        }
    }
    return k_mount_not_covered;
}

s32 mount_find_file(const char* path, handle* archive, u32* index) {
    mount_components c;
    if (failed(c.split(path))) {
        return k_mount_not_covered;
    }
    return mount_find_file(c, archive, index);
}

csl_archive* mount_find_archive(const char* key64, const mount_components& folder) {
    if (key64 == nullptr) {
        return nullptr;
    }
    shared_hold hold(g_tree.lock);
    mount_node* const n = walk(folder, folder.count());
    if (n == nullptr) {
        return nullptr;
    }
    archive_mount_link* l = archive_set::find(n->archives, key64);
    if (l == nullptr) {
        return nullptr;
    }
    l->archive->add_ref();
    return l->archive;
}

result mount_find_folder(handle archive, const char* path, u32* folder) {
    mount_components c;
    if (failed(c.split(path))) {
        return k_fail;
    }
    shared_hold hold(g_tree.lock);
    csl_archive* const a = archive_from_handle(archive);
    if (a == nullptr || !a->mounted() || a->node() == nullptr) {
        return k_fail;
    }
    // The node's depth (the root is depth 0 and has no component).
    u32 depth = 0;
    for (const mount_node* n = a->node(); n->parent != nullptr; n = n->parent) {
        ++depth;
    }
    if (c.count() < depth + 1) {
        return k_fail;
    }
    u32 i = depth;
    for (const mount_node* n = a->node(); n->parent != nullptr; n = n->parent) {
        --i;
        if (c.overlong(i) || mount_name_compare(c.name(i), n->name) != 0) {
            return k_fail;
        }
    }
    if (c.overlong(depth) || mount_name_compare(c.name(depth), a->key()) != 0) {
        return k_fail;
    }
    const u32 found = a->find_folder(c, depth + 1, c.count());
    if (found == k_archive_no_index) {
        return k_fail;
    }
    if (folder != nullptr) {
        *folder = found;
    }
    return k_ok;
}

csl_archive* archive_acquire(handle h) {
    shared_hold hold(g_tree.lock);
    csl_archive* const a = archive_from_handle(h);
    if (a != nullptr) {
        a->add_ref();
    }
    return a;
}

// ---- handle arrays ----

u32 archive_handle_array_grown(u32 capacity) {
    const u64 grown = u64{capacity} + (u64{capacity} + 1) / 2;
    u64 rounded = (grown + 15) / 16 * 16;
    if (rounded < 16) {
        rounded = 16;
    }
    return rounded > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<u32>(rounded);
}

archive_handle_array::~archive_handle_array() {
    if (data != nullptr) {
        if (allocator != nullptr) {
            allocator->free(data);
        } else {
            system_free(data);
        }
    }
}

result archive_handle_array::push(handle h) {
    if (count == capacity) {
        const u32 grown = archive_handle_array_grown(capacity);
        if (grown <= capacity) {
            return k_fail;
        }
        const std::size_t bytes = sizeof(handle) * grown;
        void* block = allocator != nullptr ? allocator->reallocate(data, bytes, 16)
                                           : system_realloc(data, bytes, 16);
        if (block == nullptr) {
            return k_fail;
        }
        data = static_cast<handle*>(block);
        capacity = grown;
    }
    data[count++] = h;
    return k_ok;
}

result mount_list_archives(const char* path, archive_handle_array* out) {
    if (out == nullptr) {
        return k_fail;
    }
    mount_components c;
    if (failed(c.split(path))) {
        return k_fail;
    }
    shared_hold hold(g_tree.lock);
    mount_node* const n = walk(c, c.count());
    if (n == nullptr) {
        return 0;
    }
    result added = 0;
    for (auto it = archive_set::first(n->archives); it; archive_set::next(it)) {
        if (failed(out->push(it->archive->archive_handle()))) {
            return k_fail;
        }
        ++added;
    }
    return added;
}

}  // namespace vmk
