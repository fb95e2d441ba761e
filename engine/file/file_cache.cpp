#include "engine/file/file_cache.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/avl.h"
#include "engine/core/lock.h"
#include "engine/core/page.h"
#include "engine/core/pool.h"
#include "engine/core/sync.h"
#include "engine/core/thread.h"
#include "engine/file/archive.h"
#include "engine/file/archive_access.h"
#include "engine/file/archive_lookup.h"
#include "engine/file/archive_mount.h"
#include "engine/file/async_queue.h"
#include "engine/file/file_access.h"
#include "engine/file/file_request.h"
#include "engine/file/mount_tree.h"
#include "engine/file/path.h"
#include "platform/threads/threads.h"

namespace vmk {

// ---- records --------------------------------------------------------------------------

// A file's entry: the tree of its cached pages. References: every object that
// attached it, every cached page, and short holds of the cache's own walks.
struct filecache_entry {
    avl_hook hook;             // in the entry tree
    std::atomic<u32> refs{0};  // raised under the tree lock shared, dropped exclusive
    u32 key = 0;
    avl_hook* pages = nullptr;  // page tree, under the tree lock
    char name[k_file_path_bytes]{};
};
static_assert(sizeof(filecache_entry) <= k_filecache_record_bytes);

namespace {

// The page's reader/writer word also carries this mark once the page is out
// of its entry's tree and the LRU list (set under the tree lock). Mark and
// holds share one word so that exactly one thread sees the last hold of a
// dropped page end and gives it back: the dropper when nobody held it, else
// the holder whose release leaves the bare mark. A separate state word read
// after the release could already belong to a later use of the descriptor.
constexpr u32 k_page_dropped = 0x40000000u;
static_assert((k_page_dropped & k_rw_writer) == 0);

struct filecache_page {
    avl_hook hook;           // in the entry's page tree (tree lock)
    filecache_entry* entry;  // tree lock
    u8* data;                // the 64 KiB page
    u32 number;              // file offset / 64 KiB
    lock_word lock;          // reader/writer word and k_page_dropped
    filecache_page* prev;    // LRU links (LRU lock)
    filecache_page* next;
    u32 valid;  // bytes read into the page (written by its loader)
};
static_assert(sizeof(filecache_page) == 64);

struct filecache_pattern {
    u32 kind;
    u32 key;
    filecache_pattern* prev;
    filecache_pattern* next;
    u32 length;
    char text[k_file_path_bytes];
};
static_assert(sizeof(filecache_pattern) <= k_filecache_record_bytes);

// Request kinds, then states of the preload thread's requests.
constexpr s32 k_kind_file = 1;
constexpr s32 k_kind_archive = 5;
constexpr s32 k_kind_flush = -2;
constexpr s32 k_state_resolve = 2;
constexpr s32 k_state_opening = 3;
constexpr s32 k_state_reading = 4;
constexpr s32 k_state_mount = 6;
constexpr s32 k_state_mounting = 7;
constexpr s32 k_state_mounted = 8;

constexpr u32 k_waiting = 0xFFFFFFFFu;  // result of a request whose completion is awaited
constexpr u32 k_request_block = 640;

struct preload_request {
    std::atomic<handle> file{0};
    u32 flags = 0;
    std::atomic<u32> result{k_waiting};  // status word of the awaited completion
    s32 state = 0;                       // request kind, then state
    u64 member_offset = 0;
    u64 member_size = 0;
    bool ranged = false;  // the member range above, not the whole file
    preload_request* prev = nullptr;
    preload_request* next = nullptr;
    struct request_list* list = nullptr;  // the list it is in, or null
    std::atomic<handle> archive{0};
    char path[k_file_path_bytes]{};
    char mount_name[k_file_path_bytes]{};
};
static_assert(sizeof(preload_request) <= k_request_block);

struct request_list {
    preload_request* head = nullptr;
    preload_request* tail = nullptr;

    void append(preload_request* r) {
        r->list = this;
        r->next = nullptr;
        r->prev = tail;
        if (tail != nullptr) {
            tail->next = r;
        } else {
            head = r;
        }
        tail = r;
    }
    void unlink(preload_request* r) {
        (r->prev != nullptr ? r->prev->next : head) = r->next;
        (r->next != nullptr ? r->next->prev : tail) = r->prev;
        r->prev = r->next = nullptr;
        r->list = nullptr;
    }
    preload_request* pop() {
        preload_request* r = head;
        if (r != nullptr) {
            unlink(r);
        }
        return r;
    }
};

struct cache_state {
    std::atomic<bool> active{false};
    u8* block = nullptr;
    lockfree_pool* page_pool = nullptr;   // descriptors; popped under the tree lock
    lockfree_pool* entry_pool = nullptr;  // 304-byte records; under the tree lock
    filecache_page* descriptors = nullptr;
    u32 page_count = 0;  // pages still serving as pages (tree lock)

    lock_word lru_lock{0};
    filecache_page* lru_head = nullptr;  // least recently used
    filecache_page* lru_tail = nullptr;  // most recently used
    u32 lru_count = 0;

    lock_word tree_lock{0};
    avl_hook* entries = nullptr;
    u32 entry_count = 0;
    filecache_pattern* patterns = nullptr;  // exclusion list (tree lock)
    filecache_pattern* patterns_tail = nullptr;
    u32 pattern_count = 0;

    // Preloading.
    handle thread = 0;
    handle semaphore = 0;
    std::atomic<lockfree_pool*> request_pool{nullptr};  // popped under the incoming lock
    lock_word incoming_lock{0};
    request_list incoming;        // incoming lock
    std::atomic<u32> pending{0};  // requests in the incoming list
    std::atomic<u32> busy{0};     // requests queued or in progress
    std::atomic<u32> quit{0};
    std::atomic<u32> flush_all{0};                       // a flush that found no free request
    request_list progress;                               // preload thread only
    request_list mounted;                                // preload thread only
    preload_request* current = nullptr;                  // preload thread only
    std::atomic<filecache_mount_fn> mount{nullptr};      // null: default_mount
    std::atomic<filecache_unmount_fn> unmount{nullptr};  // null: default_unmount
};

// The engine's archive mounting, as the preload thread uses it by default.
result default_mount(handle* out, const char* path, u32 flags, file_callback callback,
                     void* user_data, u32 level, const char* mount_name) {
    return archive_mount_async(out, path, flags, callback, user_data, level, nullptr, mount_name) !=
                   0
               ? k_ok
               : k_fail;
}

void default_unmount(handle archive) { archive_destroy(archive); }

cache_state g_cache;
cache_state& st() { return g_cache; }

// Marks an object opened for writing: its close drops the path's pages again.
filecache_entry g_writer_mark;

// ---- trees ----------------------------------------------------------------------------

struct entry_key {
    u32 key;
    const char* name;
};

struct entry_traits {
    using object_type = filecache_entry;
    using key_type = entry_key;
    static constexpr std::ptrdiff_t hook_offset = 0;
    static entry_key key_of(const filecache_entry& e) { return {e.key, e.name}; }
    static int compare(const entry_key& a, const entry_key& b) {
        if (a.key != b.key) {
            return a.key < b.key ? -1 : 1;
        }
        return avl_compare_string(a.name, b.name);
    }
};
using entry_tree = avl_tree<entry_traits>;
using page_tree = avl_tree<avl_unsigned_traits<filecache_page, 0, &filecache_page::number>>;

// ---- lock holds -------------------------------------------------------------------------

class tree_exclusive {
public:
    tree_exclusive() { owner_lock_exclusive(st().tree_lock); }
    ~tree_exclusive() { owner_unlock_exclusive(st().tree_lock); }
    tree_exclusive(const tree_exclusive&) = delete;
    tree_exclusive& operator=(const tree_exclusive&) = delete;
};

class tree_shared {
public:
    tree_shared() { owner_lock_shared(st().tree_lock); }
    ~tree_shared() { rw_unlock_shared(st().tree_lock); }
    tree_shared(const tree_shared&) = delete;
    tree_shared& operator=(const tree_shared&) = delete;
};

class lru_hold {
public:
    lru_hold() { owner_lock_exclusive(st().lru_lock); }
    ~lru_hold() { owner_unlock_exclusive(st().lru_lock); }
    lru_hold(const lru_hold&) = delete;
    lru_hold& operator=(const lru_hold&) = delete;
};

// ---- names ------------------------------------------------------------------------------

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

u32 name_key(const char* text, u32 length) {
    u32 sum = 0;
    for (u32 i = 0; i < length; ++i) {
        sum += static_cast<u8>(text[i]);
    }
    return (length & 0x1FFu) | sum << 9;
}

// ---- LRU list (LRU lock held) -----------------------------------------------------------

void lru_unlink(filecache_page* d) {
    cache_state& c = st();
    (d->prev != nullptr ? d->prev->next : c.lru_head) = d->next;
    (d->next != nullptr ? d->next->prev : c.lru_tail) = d->prev;
    d->prev = d->next = nullptr;
    --c.lru_count;
}

void lru_append(filecache_page* d) {
    cache_state& c = st();
    d->next = nullptr;
    d->prev = c.lru_tail;
    (c.lru_tail != nullptr ? c.lru_tail->next : c.lru_head) = d;
    c.lru_tail = d;
    ++c.lru_count;
}

// ---- entries and pages (tree lock held exclusive) ------------------------------------

void entry_release_locked(filecache_entry* e) {
    cache_state& c = st();
    if (e->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        entry_tree::remove(c.entries, e);
        --c.entry_count;
        e->~filecache_entry();
        lockfree_pool_push(c.entry_pool, e);
    }
}

// Ends a reader hold; the last holder of a dropped page gives it back.
void page_unhold(filecache_page* d) {
    // The release orders this holder's copy before any later use of the page;
    // the acquire lets the thread that gives it back see the other holders'.
    if (d->lock.fetch_sub(1, std::memory_order_acq_rel) == (k_page_dropped | 1)) {
        lockfree_pool_push(st().page_pool, d);
    }
}

// Takes a live page out of its entry's tree and the LRU list and drops the
// entry's reference. A page nobody holds goes back to the pool now, a held one
// when its holder lets go.
void page_drop_locked(filecache_page* d) {
    filecache_entry* e = d->entry;
    page_tree::remove(e->pages, d);
    {
        lru_hold hold;
        lru_unlink(d);
    }
    d->entry = nullptr;
    // Acquire: a page nobody holds any more is reused only after its last
    // holder's copy.
    if (d->lock.fetch_or(k_page_dropped, std::memory_order_acq_rel) == 0) {
        lockfree_pool_push(st().page_pool, d);
    }
    entry_release_locked(e);
}

// Drops every page of an entry (which stays while the caller holds it).
void entry_drop_pages_locked(filecache_entry* e) {
    e->refs.fetch_add(1, std::memory_order_acq_rel);
    while (e->pages != nullptr) {
        page_drop_locked(page_tree::object_of(e->pages));
    }
    entry_release_locked(e);
}

// A descriptor for a new page: a free one, else the least recently used page
// that nobody holds, taken out of its entry. Null when every page is held.
filecache_page* page_take_locked() {
    cache_state& c = st();
    if (void* block = lockfree_pool_pop(c.page_pool, sizeof(filecache_page))) {
        return static_cast<filecache_page*>(block);  // its word still carries the mark
    }
    filecache_page* d = nullptr;
    {
        lru_hold hold;
        // Holds are only taken under the tree lock, which this thread has: a
        // page seen free here stays free.
        for (d = c.lru_head; d != nullptr; d = d->next) {
            if (d->lock.load(std::memory_order_acquire) == 0) {
                break;
            }
        }
        if (d != nullptr) {
            lru_unlink(d);
        }
    }
    if (d == nullptr) {
        return nullptr;
    }
    filecache_entry* e = d->entry;
    page_tree::remove(e->pages, d);
    d->entry = nullptr;
    entry_release_locked(e);
    return d;
}

// A 304-byte record for an entry or a pattern. When the pool is empty, a page
// leaves the cache for good and is cut into records.
void* record_take_locked() {
    cache_state& c = st();
    if (void* r = lockfree_pool_pop(c.entry_pool, k_filecache_record_bytes)) {
        return r;
    }
    filecache_page* d = page_take_locked();
    if (d == nullptr) {
        return nullptr;
    }
    u8* page = d->data;
    d->data = nullptr;
    d->number = 0;
    d->valid = 0;
    --c.page_count;
    constexpr u32 records = k_filecache_page_bytes / k_filecache_record_bytes;
    for (u32 i = 0; i + 1 < records; ++i) {
        lockfree_pool_push(c.entry_pool,
                           page + static_cast<std::size_t>(i) * k_filecache_record_bytes);
    }
    return page + static_cast<std::size_t>(records - 1) * k_filecache_record_bytes;
}

// ---- exclusion --------------------------------------------------------------------------

bool pattern_matches(const filecache_pattern& p, const filecache_name& n) {
    switch (p.kind) {
        case k_filecache_pattern_equal:
            return p.key == n.key && p.length == n.length &&
                   std::memcmp(p.text, n.text, n.length) == 0;
        case k_filecache_pattern_suffix: {
            const u32 tail = p.length - 1;  // the pattern without its first character
            return n.length > p.length &&
                   std::memcmp(n.text + (n.length - tail), p.text + 1, tail) == 0;
        }
        case k_filecache_pattern_prefix:
            return n.length >= p.length && std::memcmp(n.text, p.text, p.length) == 0;
        case k_filecache_pattern_contains:
            return std::strstr(n.text, p.text) != nullptr;
        default:
            return false;
    }
}

// Tree lock held (either way).
bool excluded_locked(const filecache_name& name) {
    for (const filecache_pattern* p = st().patterns; p != nullptr; p = p->next) {
        if (pattern_matches(*p, name)) {
            return true;
        }
    }
    return false;
}

// ---- preload requests -------------------------------------------------------------------

preload_request* request_new() {
    cache_state& c = st();
    spin_guard hold(c.incoming_lock);
    lockfree_pool* pool = c.request_pool.load(std::memory_order_acquire);
    void* block = pool != nullptr ? lockfree_pool_pop(pool, sizeof(preload_request)) : nullptr;
    return block != nullptr ? new (block) preload_request() : nullptr;
}

void request_free(preload_request* r) {
    r->~preload_request();
    lockfree_pool_push(st().request_pool.load(std::memory_order_acquire), r);
}

void request_queue(preload_request* r) {
    cache_state& c = st();
    if (r->state != k_kind_flush) {
        c.busy.fetch_add(1, std::memory_order_acq_rel);
    }
    {
        spin_guard hold(c.incoming_lock);
        c.incoming.append(r);
    }
    c.pending.fetch_add(1, std::memory_order_acq_rel);
    semaphore_release(c.semaphore, 1);
}

// Completion of the files and archives the preload thread waits for.
void request_done(handle, u32 status, void* user) {
    auto* r = static_cast<preload_request*>(user);
    r->result.store(status, std::memory_order_release);
    semaphore_release(st().semaphore, 1);
}

// Cancels and closes the request's file and archive, then frees it. Once the
// cancel has returned, no callback of the file runs any more.
void request_end(preload_request* r) {
    cache_state& c = st();
    if (const handle h = r->file.exchange(0, std::memory_order_acq_rel); h != 0) {
        file_cancel_wait(h);
        file_close_sync(h);
    }
    if (const handle a = r->archive.exchange(0, std::memory_order_acq_rel); a != 0) {
        filecache_unmount_fn unmount = c.unmount.load(std::memory_order_acquire);
        (unmount != nullptr ? unmount : default_unmount)(a);
    }
    if (c.current == r) {
        c.current = nullptr;
    }
    if (r->list != nullptr) {
        r->list->unlink(r);
    }
    if (r->state != k_state_mounted) {
        c.busy.fetch_sub(1, std::memory_order_acq_rel);
    }
    request_free(r);
}

// Everything the preload thread holds or has been given: waiting requests,
// the ones in progress and the archives mounted for preloading.
void requests_end_all() {
    cache_state& c = st();
    for (;;) {
        preload_request* r;
        {
            spin_guard hold(c.incoming_lock);
            r = c.incoming.pop();
        }
        if (r == nullptr) {
            break;
        }
        c.pending.fetch_sub(1, std::memory_order_acq_rel);
        if (r->state != k_kind_flush) {
            c.busy.fetch_sub(1, std::memory_order_acq_rel);
        }
        request_free(r);
    }
    while (preload_request* r = c.progress.pop()) {
        request_end(r);
    }
    while (preload_request* r = c.mounted.pop()) {
        request_end(r);
    }
    c.current = nullptr;
}

// Resolves a path inside a mounted archive to the archive file's path and the
// member's range. k_ok for a loose path (left as it is) or a resolved member;
// k_fail when an archive covers the path but lacks it, or the member cannot be
// read from a file (an archive held in memory).
result resolve(char (&path)[k_file_path_bytes], u64& offset, u64& size, bool& ranged) {
    handle archive = 0;
    u32 index = 0;
    const s32 found = archive_find(&archive, &index, path);
    if (found == k_mount_not_covered) {
        return k_ok;
    }
    if (found != k_mount_found) {
        return k_fail;
    }
    csl_archive* a = archive_acquire(archive);
    if (a == nullptr) {
        return k_fail;
    }
    csl_archive::member_info info{};
    result r = a->member(index, &info);
    const handle file = a->file_handle();
    const char* file_path = file != 0 ? file_get_path(file) : nullptr;
    if (succeeded(r) && !a->in_memory() && file_path != nullptr && file_path[0] != '\0') {
        char copy[k_file_path_bytes];
        std::strncpy(copy, file_path, sizeof copy - 1);
        copy[sizeof copy - 1] = '\0';
        std::memcpy(path, copy, sizeof copy);
        offset = info.offset;
        size = info.stored_size;
        ranged = true;
    } else {
        r = k_fail;
    }
    a->release();
    return r;
}

// One step of a request; true when it moved on (or ended).
bool request_step(preload_request* r) {
    cache_state& c = st();
    switch (r->state) {
        case k_state_resolve: {
            if ((r->flags & k_filecache_resolve_later) != 0 &&
                failed(resolve(r->path, r->member_offset, r->member_size, r->ranged))) {
                request_end(r);
                return true;
            }
            r->result.store(k_waiting, std::memory_order_release);
            r->state = k_state_opening;
            handle h = 0;
            file_open_cached(&h, r->path, request_done, r, k_filecache_preload_level);
            r->file.store(h, std::memory_order_release);
            return true;
        }
        case k_state_opening: {
            const u32 status = r->result.load(std::memory_order_acquire);
            if (status == k_waiting) {
                return false;
            }
            const handle h = r->file.load(std::memory_order_acquire);
            file_object* o = file_object_get(h);
            bool cached = false;
            if (o != nullptr && file_status_result(status) == k_file_ok) {
                rw_read_guard hold(o->lock);
                cached = o->own_handle.load(std::memory_order_relaxed) == h &&
                         o->cache_object != nullptr && o->cache_object != &g_writer_mark;
            }
            const s64 whole = cached ? file_size(h) : -1;
            const u64 offset = r->ranged ? r->member_offset : 0;
            const u64 size = r->ranged ? r->member_size : static_cast<u64>(whole < 0 ? 0 : whole);
            if (!cached || whole < 0 || size == 0 || size > 0xFFFFFFFFu ||
                file_seek(h, static_cast<s64>(offset), false) != static_cast<s64>(offset)) {
                request_end(r);
                return true;
            }
            r->result.store(k_waiting, std::memory_order_release);
            r->state = k_state_reading;
            // A refusal calls back with its status, which ends the request.
            file_read_cached(h, static_cast<u32>(size), request_done, r, k_filecache_preload_level);
            return true;
        }
        case k_state_reading:
            if (r->result.load(std::memory_order_acquire) == k_waiting) {
                return false;
            }
            request_end(r);
            return true;
        case k_state_mount: {
            filecache_mount_fn mount = c.mount.load(std::memory_order_acquire);
            if (mount == nullptr) {
                mount = default_mount;
            }
            r->result.store(k_waiting, std::memory_order_release);
            r->state = k_state_mounting;
            handle archive = 0;
            const result m = mount(&archive, r->path, k_filecache_mount_flag, request_done, r,
                                   k_filecache_preload_level, r->mount_name);
            r->archive.store(archive, std::memory_order_release);
            if (failed(m)) {
                request_end(r);
            }
            return true;
        }
        case k_state_mounting: {
            const u32 status = r->result.load(std::memory_order_acquire);
            if (status == k_waiting) {
                return false;
            }
            if ((status & 0xFFFFu) != k_archive_status_loaded) {
                request_end(r);
                return true;
            }
            c.progress.unlink(r);
            r->state = k_state_mounted;
            c.mounted.append(r);
            c.current = nullptr;
            c.busy.fetch_sub(1, std::memory_order_acq_rel);
            return true;
        }
        default:
            request_end(r);
            return true;
    }
}

u32 preload_thread(void*) {
    cache_state& c = st();
    for (;;) {
        semaphore_wait(c.semaphore, k_infinite);
        if (c.quit.load(std::memory_order_acquire) != 0) {
            requests_end_all();
            return 0;
        }
        if (c.flush_all.exchange(0, std::memory_order_acq_rel) != 0) {
            requests_end_all();
        }
        while (c.pending.load(std::memory_order_acquire) != 0) {
            preload_request* r;
            {
                spin_guard hold(c.incoming_lock);
                r = c.incoming.pop();
            }
            if (r == nullptr) {
                break;
            }
            c.pending.fetch_sub(1, std::memory_order_acq_rel);
            if (r->state == k_kind_flush) {
                request_free(r);
                requests_end_all();
                continue;
            }
            r->state = r->state == k_kind_archive ? k_state_mount : k_state_resolve;
            c.progress.append(r);
        }
        if (c.current == nullptr) {
            c.current = c.progress.head;
        }
        // Waiting requests are woken by their completion; a step that moved on
        // comes back at once while work remains.
        if (c.current != nullptr && request_step(c.current) && c.progress.head != nullptr) {
            semaphore_release(c.semaphore, 1);
        }
    }
}

}  // namespace

// ---- names ----------------------------------------------------------------------------------

bool filecache_make_name(filecache_name* out, const char* path) {
    if (out == nullptr || path == nullptr) {
        return false;
    }
    // Normalising may shorten a path ("/../" folds a component away): take
    // input of up to four path lengths and check the length of the result.
    char work[4 * k_file_path_bytes];
    std::size_t length = 0;
    while (length < sizeof work && path[length] != '\0') {
        ++length;
    }
    if (length >= sizeof work) {
        return false;
    }
    path_normalize(work, sizeof work, path);
    length = std::strlen(work);
    if (length >= k_file_path_bytes) {
        return false;
    }
    std::memset(out->text, 0, sizeof out->text);
    for (std::size_t i = 0; i < length; ++i) {
        out->text[i] = lower_ascii(work[i]);
    }
    out->length = static_cast<u32>(length);
    out->key = name_key(out->text, out->length);
    return true;
}

// ---- start-up and shutdown ------------------------------------------------------------

result filecache_init(u64 size) {
    cache_state& c = st();
    if (size == 0) {
        return 1;
    }
    if (c.active.load(std::memory_order_acquire) || c.block != nullptr) {
        return k_fail;
    }
    // Layout: P pages, the record room, P descriptors of 64 bytes.
    constexpr u64 page = k_filecache_page_bytes;
    const u64 t = size / page;
    if (t < 2) {
        return k_fail;  // no room for a page and its bookkeeping
    }
    const u64 d = (t - 1) * sizeof(filecache_page);
    const u64 r = (d + page - 1) / page * page;
    const u64 e = r - d;
    u64 pages;
    u64 room;
    if (e < 32 * k_filecache_record_bytes) {
        if (size < page + r + page) {
            return k_fail;
        }
        pages = (size - page - r) / page;
        room = e + page;
    } else {
        pages = (size - r) / page;
        room = e;
    }
    const u64 records = room / k_filecache_record_bytes;
    if (pages == 0 || pages > 0xFFFFFFFFu / sizeof(filecache_page) || records == 0 ||
        pages * page + room + pages * sizeof(filecache_page) > size) {
        return k_fail;
    }
    auto* block = static_cast<u8*>(page_alloc(static_cast<std::size_t>(size)));
    if (block == nullptr) {
        return k_fail;
    }
    u8* record_room = block + pages * page;
    auto* descriptors = reinterpret_cast<filecache_page*>(record_room + room);
    for (u64 i = 0; i < pages; ++i) {
        filecache_page* dp = new (&descriptors[i]) filecache_page();
        dp->data = block + i * page;
    }
    c.entry_pool =
        lockfree_pool_create_over(k_filecache_record_bytes, static_cast<u32>(records), record_room);
    c.page_pool =
        lockfree_pool_create_over(sizeof(filecache_page), static_cast<u32>(pages), descriptors);
    lockfree_pool* requests = lockfree_pool_create_owning(k_request_block, k_filecache_requests);
    c.block = block;
    c.descriptors = descriptors;
    c.page_count = static_cast<u32>(pages);
    c.lru_head = c.lru_tail = nullptr;
    c.lru_count = 0;
    c.entries = nullptr;
    c.entry_count = 0;
    c.patterns = c.patterns_tail = nullptr;
    c.pattern_count = 0;
    c.request_pool.store(requests, std::memory_order_release);
    c.pending.store(0, std::memory_order_relaxed);
    c.busy.store(0, std::memory_order_relaxed);
    c.quit.store(0, std::memory_order_relaxed);
    c.flush_all.store(0, std::memory_order_relaxed);
    c.incoming = request_list{};
    c.progress = request_list{};
    c.mounted = request_list{};
    c.current = nullptr;
    if (c.entry_pool == nullptr || c.page_pool == nullptr || requests == nullptr ||
        semaphore_create(&c.semaphore, 0) == 0) {
        filecache_release();
        return k_fail;
    }
    c.active.store(true, std::memory_order_release);
    if (thread(&c.thread, preload_thread, nullptr, "vmk::filecache_preload", k_thread_any_processor,
               k_thread_priority_normal, k_filecache_thread_stack) == 0) {
        filecache_release();
        return k_fail;
    }
    return k_ok;
}

result filecache_preload_start(void* parameter) {
    if (parameter == nullptr) {
        return 1;
    }
    return filecache_init(static_cast<const filecache_settings*>(parameter)->size);
}

void filecache_preload_stop() {
    cache_state& c = st();
    if (c.thread != 0) {
        c.quit.store(1, std::memory_order_release);
        semaphore_release(c.semaphore, 1);
        thread_join(c.thread);
        c.thread = 0;
    }
    if (c.semaphore != 0) {
        semaphore_destroy(c.semaphore);
        c.semaphore = 0;
    }
    lockfree_pool* requests = nullptr;
    {
        spin_guard hold(c.incoming_lock);
        requests = c.request_pool.exchange(nullptr, std::memory_order_acq_rel);
    }
    lockfree_pool_destroy(requests);
}

void filecache_release() {
    cache_state& c = st();
    filecache_preload_stop();
    c.active.store(false, std::memory_order_release);
    {
        tree_exclusive hold;
        lockfree_pool_destroy(c.page_pool);
        lockfree_pool_destroy(c.entry_pool);
        c.page_pool = nullptr;
        c.entry_pool = nullptr;
        c.descriptors = nullptr;
        c.page_count = 0;
        c.lru_head = c.lru_tail = nullptr;
        c.lru_count = 0;
        c.entries = nullptr;
        c.entry_count = 0;
        c.patterns = c.patterns_tail = nullptr;
        c.pattern_count = 0;
    }
    if (c.block != nullptr) {
        page_free(c.block);
        c.block = nullptr;
    }
}

bool filecache_active() { return st().active.load(std::memory_order_acquire); }

// ---- entries ------------------------------------------------------------------------------

filecache_entry* filecache_open(const char* path) {
    cache_state& c = st();
    filecache_name name;
    if (!c.active.load(std::memory_order_acquire) || !filecache_make_name(&name, path)) {
        return nullptr;
    }
    const entry_key key{name.key, name.text};
    {
        tree_shared hold;
        if (excluded_locked(name)) {
            return nullptr;
        }
        if (filecache_entry* e = entry_tree::find(c.entries, key)) {
            e->refs.fetch_add(1, std::memory_order_acq_rel);
            return e;
        }
    }
    tree_exclusive hold;
    if (excluded_locked(name)) {
        return nullptr;
    }
    if (filecache_entry* e = entry_tree::find(c.entries, key)) {
        e->refs.fetch_add(1, std::memory_order_acq_rel);
        return e;
    }
    void* record = record_take_locked();
    if (record == nullptr) {
        return nullptr;
    }
    auto* e = new (record) filecache_entry();
    e->refs.store(1, std::memory_order_relaxed);
    e->key = name.key;
    std::memcpy(e->name, name.text, sizeof e->name);
    entry_tree::insert(c.entries, e);
    ++c.entry_count;
    return e;
}

void filecache_close(filecache_entry* entry) {
    if (entry == nullptr || entry == &g_writer_mark || !filecache_active()) {
        return;
    }
    tree_exclusive hold;
    entry_release_locked(entry);
}

void filecache_attach(file_object* object) {
    if (object == nullptr || !filecache_active()) {
        return;
    }
    char path[k_file_path_bytes];
    {
        rw_read_guard hold(object->lock);
        std::memcpy(path, object->path, sizeof path);
    }
    path[sizeof path - 1] = '\0';
    filecache_entry* entry = filecache_open(path);
    filecache_entry* old;
    {
        rw_write_guard hold(object->lock);
        old = object->cache_object;
        object->cache_object = entry;
    }
    filecache_close(old);
}

void filecache_detach(file_object* object) {
    if (object == nullptr) {
        return;
    }
    char path[k_file_path_bytes];
    filecache_entry* old;
    {
        rw_write_guard hold(object->lock);
        old = object->cache_object;
        object->cache_object = nullptr;
        std::memcpy(path, object->path, sizeof path);
    }
    path[sizeof path - 1] = '\0';
    if (old == &g_writer_mark) {
        filecache_invalidate_path(path);
    } else {
        filecache_close(old);
    }
}

void filecache_invalidate(file_object* object) {
    if (object == nullptr || !filecache_active()) {
        return;
    }
    char path[k_file_path_bytes];
    {
        rw_write_guard hold(object->lock);
        std::memcpy(path, object->path, sizeof path);
        if (object->cache_object == nullptr &&
            (object->flags.load(std::memory_order_acquire) & k_file_flag_write) != 0) {
            object->cache_object = &g_writer_mark;
        }
    }
    path[sizeof path - 1] = '\0';
    filecache_invalidate_path(path);
}

void filecache_invalidate_path(const char* path) {
    cache_state& c = st();
    filecache_name name;
    if (!c.active.load(std::memory_order_acquire) || !filecache_make_name(&name, path)) {
        return;
    }
    tree_exclusive hold;
    if (excluded_locked(name)) {
        return;
    }
    if (filecache_entry* e = entry_tree::find(c.entries, entry_key{name.key, name.text})) {
        entry_drop_pages_locked(e);
    }
}

s64 filecache_read(file_object* object, isl_file_access* access, bool no_copy) {
    cache_state& c = st();
    if (object == nullptr || access == nullptr || !c.active.load(std::memory_order_acquire)) {
        return -1;
    }
    filecache_entry* const e = object->cache_object;
    if (e == nullptr || e == &g_writer_mark) {
        return -1;
    }
    const handle h = object->own_handle.load(std::memory_order_acquire);
    const s64 position = object->position.load(std::memory_order_acquire);
    const u64 file_size = object->size.load(std::memory_order_acquire);
    const u64 length = object->request_length;
    const u64 done = object->bytes_done.load(std::memory_order_acquire);
    if (position < 0) {
        return -1;
    }
    const u64 p = static_cast<u64>(position);
    if (p >= file_size || done >= length) {
        return 0;
    }
    constexpr u64 page_bytes = k_filecache_page_bytes;
    const u64 number = p / page_bytes;
    if (number > 0xFFFFFFFFu) {
        return -1;
    }
    const u64 page_offset = number * page_bytes;
    u64 piece = page_bytes - (p - page_offset);
    piece = piece < file_size - p ? piece : file_size - p;
    piece = piece < length - done ? piece : length - done;
    // The bytes this file has in the page: a page holding fewer was read from
    // a shorter file (or cut short) and is read again.
    const u64 wanted = file_size - page_offset < page_bytes ? file_size - page_offset : page_bytes;

    filecache_page* d = nullptr;
    spin_waiter waiter;
    for (;;) {
        owner_lock_exclusive(c.tree_lock);
        d = page_tree::find(e->pages, number);
        if (d != nullptr) {
            // The hold is taken before the tree lock goes, so the page cannot be
            // evicted between the lookup and the copy.
            if (!rw_try_lock_shared(d->lock)) {
                // Another thread is loading it: wait for that without any lock.
                owner_unlock_exclusive(c.tree_lock);
                while ((d->lock.load(std::memory_order_acquire) & k_rw_writer) != 0) {
                    waiter.spin();
                }
                continue;
            }
            if (d->valid < wanted) {
                page_drop_locked(d);
                owner_unlock_exclusive(c.tree_lock);
                page_unhold(d);
                continue;
            }
            {
                lru_hold hold;
                lru_unlink(d);
                lru_append(d);
            }
            owner_unlock_exclusive(c.tree_lock);
            break;
        }
        d = page_take_locked();
        if (d == nullptr) {
            // Every page is being read or copied: let their holders finish.
            owner_unlock_exclusive(c.tree_lock);
            yield();
            continue;
        }
        d->entry = e;
        e->refs.fetch_add(1, std::memory_order_acq_rel);
        d->number = static_cast<u32>(number);
        d->valid = 0;
        d->lock.store(k_rw_writer, std::memory_order_release);
        page_tree::insert(e->pages, d);
        {
            lru_hold hold;
            lru_append(d);
        }
        owner_unlock_exclusive(c.tree_lock);

        const s64 got =
            access->read_at(h, d->data, static_cast<u32>(wanted), static_cast<s64>(page_offset));
        if (got < 0 || static_cast<u64>(got) > wanted) {
            // The page holds nothing worth serving: out of the cache with it
            // (unless it was dropped meanwhile; the mark is only set under the
            // tree lock), and back to the pool as its last hold ends.
            {
                tree_exclusive hold;
                if ((d->lock.load(std::memory_order_relaxed) & k_page_dropped) == 0) {
                    page_drop_locked(d);
                }
            }
            d->lock.fetch_sub(k_rw_writer - 1, std::memory_order_release);  // writer to reader
            page_unhold(d);
            return -1;
        }
        d->valid = static_cast<u32>(got);
        // The writer becomes a reader; a drop mark set meanwhile stays.
        d->lock.fetch_sub(k_rw_writer - 1, std::memory_order_release);
        break;
    }

    const u64 in_page = p - page_offset;
    u64 served = 0;
    if (d->valid > in_page) {
        served = d->valid - in_page < piece ? d->valid - in_page : piece;
    }
    if (served != 0 && !no_copy && object->request_buffer != nullptr) {
        std::memcpy(static_cast<u8*>(object->request_buffer) + done, d->data + in_page, served);
    }
    object->position.store(static_cast<s64>(p + served), std::memory_order_release);
    page_unhold(d);
    return static_cast<s64>(served);
}

void filecache_clear() {
    cache_state& c = st();
    if (!c.active.load(std::memory_order_acquire)) {
        return;
    }
    filecache_flush();
    // Wait until the loose-file queue serves nothing (not on its own thread,
    // where that could never happen).
    file_async_queue* queue = file_loose_queue();
    if (queue == nullptr ||
        queue->thread_id.load(std::memory_order_acquire) != platform::threads::current_id()) {
        file_queue_current_record record;
        while (succeeded(file_queue_current(&record, 0))) {
            yield();
        }
    }
    tree_exclusive hold;
    char name[k_file_path_bytes];
    entry_tree::iterator it = entry_tree::first(c.entries);
    while (it.current != nullptr) {
        filecache_entry* e = it.current;
        const u32 key = e->key;
        std::memcpy(name, e->name, sizeof name);
        entry_drop_pages_locked(e);  // may free the entry
        it = entry_tree::upper_bound(c.entries, entry_key{key, name});
    }
}

// ---- exclusion ----------------------------------------------------------------------------

result filecache_exclude(const char* pattern, u32 flags) {
    cache_state& c = st();
    if (pattern == nullptr || !c.active.load(std::memory_order_acquire)) {
        return k_fail;
    }
    filecache_name text;
    std::size_t length = 0;
    while (length < k_file_path_bytes && pattern[length] != '\0') {
        ++length;
    }
    if (length == 0 || length >= k_file_path_bytes) {
        return k_fail;
    }
    for (std::size_t i = 0; i < length; ++i) {
        text.text[i] = pattern[i] == '\\' ? '/' : lower_ascii(pattern[i]);
    }
    text.length = static_cast<u32>(length);
    text.key = name_key(text.text, text.length);
    u32 kind;
    if ((flags & k_filecache_exclude_prefix) != 0) {
        kind = k_filecache_pattern_prefix;
    } else if ((flags & k_filecache_exclude_contains) != 0) {
        kind = k_filecache_pattern_contains;
    } else if ((flags & k_filecache_exclude_suffix) != 0) {
        kind = k_filecache_pattern_suffix;
    } else if (text.text[0] == '*') {
        kind = k_filecache_pattern_suffix;
    } else if (text.text[length - 1] == '/') {
        kind = k_filecache_pattern_prefix;
    } else {
        kind = k_filecache_pattern_equal;
    }
    tree_exclusive hold;
    if (excluded_locked(text)) {
        return k_ok;  // an existing pattern covers it
    }
    void* record = record_take_locked();
    if (record == nullptr) {
        return k_fail;
    }
    auto* p = new (record) filecache_pattern();
    p->kind = kind;
    p->key = text.key;
    p->length = text.length;
    std::memcpy(p->text, text.text, sizeof p->text);
    p->next = nullptr;
    p->prev = c.patterns_tail;
    (c.patterns_tail != nullptr ? c.patterns_tail->next : c.patterns) = p;
    c.patterns_tail = p;
    ++c.pattern_count;
    return k_ok;
}

void filecache_exclude_clear() {
    cache_state& c = st();
    if (!c.active.load(std::memory_order_acquire)) {
        return;
    }
    tree_exclusive hold;
    while (filecache_pattern* p = c.patterns) {
        c.patterns = p->next;
        p->~filecache_pattern();
        lockfree_pool_push(c.entry_pool, p);
    }
    c.patterns_tail = nullptr;
    c.pattern_count = 0;
}

bool filecache_is_excluded(const filecache_name& name) {
    if (!filecache_active()) {
        return false;
    }
    tree_shared hold;
    return excluded_locked(name);
}

// ---- preloading -----------------------------------------------------------------------------

void file_open_cached(handle* out, const char* path, file_callback callback, void* user_data,
                      u32 priority) {
    if (out != nullptr) {
        *out = 0;
    }
    char normal[k_file_path_bytes];
    filecache_name unused;
    if (!filecache_make_name(&unused, path)) {
        if (callback != nullptr) {
            callback(0,
                     file_status_make(k_file_kind_open, k_file_state_finished, k_file_open_failed),
                     user_data);
        }
        return;
    }
    path_normalize(normal, sizeof normal, path);
    file_object* o = file_object_alloc(normal);
    if (o == nullptr) {
        if (callback != nullptr) {
            callback(0, k_filecache_open_no_object, user_data);
        }
        return;
    }
    const handle h = o->own_handle.load(std::memory_order_acquire);
    {
        rw_write_guard hold(o->lock);
        o->flags.fetch_or(k_file_flag_preload, std::memory_order_acq_rel);
        file_object_set_request_locked(o, k_file_op_open, callback, user_data);
        file_object_begin_locked(o);
    }
    if (out != nullptr) {
        *out = h;
    }
    handle archive = 0;
    u32 entry = 0;
    const s32 found = archive_lookup(&archive, &entry, normal);
    if (found == -1) {
        file_async_queue* queue = file_loose_queue();
        const u32 level = priority < k_file_async_levels ? priority : k_file_async_levels - 1;
        if (queue == nullptr || failed(file_async_queue_push(queue, h, k_file_kind_open, level))) {
            file_object_complete(
                o, k_file_op_open,
                file_status_make(k_file_kind_open, k_file_state_finished, k_file_open_failed));
        }
        return;
    }
    if (found == 0 && succeeded(archive_member_bind(o, archive, entry))) {
        o->flags.fetch_or(k_file_flag_read, std::memory_order_acq_rel);
        file_object_complete(o, k_file_op_open,
                             file_status_make(k_file_kind_open, k_file_state_finished, k_file_ok));
        return;
    }
    // An archive covers the path but lacks the member (or went away meanwhile).
    if (out != nullptr) {
        *out = 0;
    }
    {
        rw_write_guard hold(o->lock);
        o->status.store(k_filecache_open_missing, std::memory_order_release);
        o->callback = nullptr;
        file_object_end_locked(o);
    }
    if (callback != nullptr) {
        callback(0, k_filecache_open_missing, user_data);
    }
    file_object_release(o, h);
}

result file_read_cached(handle h, u32 size, file_callback callback, void* user_data, u32 priority) {
    file_object* o = file_object_get(h);
    u32 refusal = k_filecache_read_bad_handle;
    file_async_queue* queue = nullptr;
    if (o != nullptr) {
        rw_write_guard hold(o->lock);
        const u32 flags = o->flags.load(std::memory_order_acquire);
        if (o->own_handle.load(std::memory_order_relaxed) != h || (flags & k_file_flag_read) == 0) {
            refusal = k_filecache_read_bad_handle;
        } else if ((flags & k_file_flag_busy) != 0) {
            refusal = k_filecache_read_busy;
        } else {
            refusal = 0;
            o->bytes_done.store(0, std::memory_order_relaxed);
            o->request_length = size;
            o->request_buffer = nullptr;
            file_object_set_request_locked(o, k_file_op_cache_read, callback, user_data);
            file_object_begin_locked(o);
            queue = (flags & k_file_flag_archive) != 0 ? file_archive_queue() : file_loose_queue();
        }
    }
    if (refusal != 0) {
        if (callback != nullptr) {
            callback(h, refusal, user_data);
        }
        return k_fail;
    }
    const u32 level = priority < k_file_async_levels ? priority : k_file_async_levels - 1;
    if (queue == nullptr ||
        failed(file_async_queue_push(queue, h, k_file_kind_cache_read, level))) {
        file_object_complete(
            o, k_file_op_cache_read,
            file_status_make(k_file_kind_cache_read, k_file_state_finished, k_file_no_cached_data));
    }
    return k_ok;
}

result filecache_preload_file(const char* path, u32 flags) {
    if (!filecache_active()) {
        return k_fail;
    }
    filecache_name name;
    if (!filecache_make_name(&name, path)) {
        return k_fail;
    }
    char normal[k_file_path_bytes];
    path_normalize(normal, sizeof normal, path);
    u64 offset = 0;
    u64 size = 0;
    bool ranged = false;
    if ((flags & k_filecache_resolve_later) == 0) {
        if (const result r = resolve(normal, offset, size, ranged); failed(r)) {
            return r;
        }
    }
    preload_request* r = request_new();
    if (r == nullptr) {
        return k_fail;
    }
    r->flags = flags;
    r->state = k_kind_file;
    r->member_offset = offset;
    r->member_size = size;
    r->ranged = ranged;
    std::memcpy(r->path, normal, sizeof r->path);
    request_queue(r);
    return k_ok;
}

result filecache_preload_archive(const char* path, const char* mount_name, u32 flags) {
    filecache_name name;
    if (!filecache_active() || !filecache_make_name(&name, path)) {
        return k_fail;
    }
    char normal[k_file_path_bytes];
    path_normalize(normal, sizeof normal, path);
    char mount[k_file_path_bytes];
    if (mount_name != nullptr) {
        std::size_t length = 0;
        while (length < k_file_path_bytes && mount_name[length] != '\0') {
            ++length;
        }
        if (length >= k_file_path_bytes) {
            return k_fail;
        }
        std::memcpy(mount, mount_name, length + 1);
    } else {
        path_part(mount, sizeof mount, normal, k_path_part_no_extension);
    }
    preload_request* r = request_new();
    if (r == nullptr) {
        return k_fail;
    }
    r->flags = flags;
    r->state = k_kind_archive;
    std::memcpy(r->path, normal, sizeof r->path);
    std::memcpy(r->mount_name, mount, sizeof r->mount_name);
    request_queue(r);
    return k_ok;
}

void filecache_flush() {
    cache_state& c = st();
    if (!filecache_active() || c.semaphore == 0) {
        return;
    }
    if (preload_request* r = request_new()) {
        r->state = k_kind_flush;
        request_queue(r);
        return;
    }
    // Every request is taken: flush all that the thread has when it wakes.
    c.flush_all.store(1, std::memory_order_release);
    semaphore_release(c.semaphore, 1);
}

bool filecache_preload_idle() { return st().busy.load(std::memory_order_acquire) == 0; }

void filecache_set_archive_hooks(filecache_mount_fn mount, filecache_unmount_fn unmount) {
    st().unmount.store(unmount, std::memory_order_release);
    st().mount.store(mount, std::memory_order_release);
}

// ---- inspection -------------------------------------------------------------------------

result filecache_get_stats(filecache_stats* out) {
    cache_state& c = st();
    if (out == nullptr || !c.active.load(std::memory_order_acquire)) {
        return k_fail;
    }
    tree_shared hold;
    out->pages = c.page_count;
    out->entries = c.entry_count;
    out->patterns = c.pattern_count;
    {
        lru_hold lru;
        out->cached_pages = c.lru_count;
    }
    return k_ok;
}

u32 filecache_cached_pages(const char* path) {
    cache_state& c = st();
    filecache_name name;
    if (!c.active.load(std::memory_order_acquire) || !filecache_make_name(&name, path)) {
        return 0;
    }
    tree_shared hold;
    filecache_entry* e = entry_tree::find(c.entries, entry_key{name.key, name.text});
    if (e == nullptr) {
        return 0;
    }
    u32 count = 0;
    for (page_tree::iterator it = page_tree::first(e->pages); it.current != nullptr;
         page_tree::next(it)) {
        ++count;
    }
    return count;
}

}  // namespace vmk
