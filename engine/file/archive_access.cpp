#include "engine/file/archive_access.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/page.h"
#include "engine/file/archive.h"
#include "engine/file/async_queue.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "engine/file/mount_tree.h"
#include "engine/file/sllz.h"

namespace vmk {
namespace {

constexpr u64 k_block = k_archive_block_bytes;
constexpr u64 k_piece = k_archive_stream_piece;
constexpr std::size_t k_memory_bytes =
    std::size_t{k_archive_block_bytes} * k_archive_block_count + 3 * std::size_t{k_piece};

bool is_live(const file_object* o, handle h) {
    return o->own_handle.load(std::memory_order_acquire) == h;
}

// What a read needs of a member's file object.
struct record_view {
    handle archive = 0;
    u32 index = 0;
    s64 position = 0;
    u32 node = 0;  // queue node of the request being served, 0 when none
    u32 flags = 0;
};

bool view_record(handle h, record_view* v) {
    file_object* o = file_object_get(h);
    if (o == nullptr) {
        return false;
    }
    rw_read_guard hold(o->lock);
    const u32 flags = o->flags.load(std::memory_order_acquire);
    if (!is_live(o, h) || (flags & k_file_flag_archive) == 0) {
        return false;
    }
    v->archive = static_cast<handle>(o->system_handle.load(std::memory_order_relaxed));
    v->index = o->entry_index;
    v->position = o->position.load(std::memory_order_relaxed);
    v->node = o->queue_node.load(std::memory_order_acquire);
    v->flags = flags;
    return true;
}

void advance_position(handle h, u64 by) {
    file_object* o = file_object_get(h);
    if (o == nullptr) {
        return;
    }
    rw_write_guard hold(o->lock);
    if (is_live(o, h)) {
        o->position.fetch_add(static_cast<s64>(by), std::memory_order_relaxed);
    }
}

// True when the request that queue node `number` serves for `h` was cancelled.
bool cancelled(handle h, u32 number) {
    file_async_queue* q = file_archive_queue();
    if (q == nullptr || q->nodes == nullptr || number == 0 || number > q->node_count) {
        return false;
    }
    const file_async_node& n = q->nodes[number - 1];
    return n.file.load(std::memory_order_acquire) == h &&
           n.cancel.load(std::memory_order_acquire) != 0;
}

// ---- reads of the outermost file --------------------------------------------------

// Starts a read of `count` bytes at `position` of a loose file.
bool outer_start(handle file, u64 position, void* buffer, u32 count) {
    const s64 at = static_cast<s64>(position);
    return file_seek(file, at, false) == at &&
           succeeded(file_read(file, buffer, count, nullptr, nullptr, 0));
}

// Waits for the read begun by outer_start: the bytes read, or -1.
s64 outer_finish(handle file) {
    file_wait(file);
    file_object* o = file_object_get(file);
    if (o == nullptr) {
        return -1;
    }
    rw_read_guard hold(o->lock);
    if (!is_live(o, file)) {
        return -1;
    }
    const u32 status = o->status.load(std::memory_order_acquire);
    if (file_status_kind(status) != k_file_kind_read || file_status_result(status) != k_file_ok) {
        return -1;
    }
    return static_cast<s64>(o->bytes_done.load(std::memory_order_relaxed));
}

s64 outer_read(handle file, u64 position, void* buffer, u32 count) {
    if (!outer_start(file, position, buffer, count)) {
        return -1;
    }
    return outer_finish(file);
}

// A read of the outermost file that may still be in flight; waited for
// before its buffer is given up, whatever way the reader leaves.
class pending_read {
public:
    explicit pending_read(handle file) : file_(file) {}
    ~pending_read() { drain(); }
    pending_read(const pending_read&) = delete;
    pending_read& operator=(const pending_read&) = delete;

    bool start(u64 position, void* buffer, u32 count) {
        count_ = count;
        active_ = outer_start(file_, position, buffer, count);
        return active_;
    }
    bool active() const { return active_; }
    u32 count() const { return count_; }
    // The bytes read, or -1.
    s64 finish() {
        active_ = false;
        return outer_finish(file_);
    }
    // Cancels it (or waits for it to end).
    void cancel() {
        if (active_) {
            active_ = false;
            file_cancel_wait(file_);
        }
    }
    void drain() {
        if (active_) {
            finish();
        }
    }

private:
    handle file_;
    u32 count_ = 0;
    bool active_ = false;
};

// ---- members ------------------------------------------------------------------------

struct member_facts {
    u64 offset = 0;  // of the data in its archive
    u64 stored = 0;  // stored bytes
    u64 size = 0;    // size when read
    u64 extent = 0;  // what may be read: the stored bytes, or the unpacked size when smaller
    bool compressed = false;
};

bool facts_of(const csl_archive* a, u32 index, member_facts* f) {
    csl_archive::member_info m{};
    if (failed(a->member(index, &m))) {
        return false;
    }
    f->offset = m.offset;
    f->stored = m.stored_size;
    f->size = m.size;
    f->compressed = m.compressed;
    f->extent = m.compressed ? m.stored_size : std::min<u64>(m.stored_size, m.size);
    return true;
}

// The container header of a packed member must describe exactly that member:
// its unpacked size, and no more bytes than are stored.
bool header_fits(const u8* header16, const member_facts& m) {
    if (sllz_check_header(header16, k_sllz_header_size) == nullptr) {
        return false;
    }
    const sllz_header h = sllz_read_header(header16);
    return h.raw_size == m.size && h.container_size <= m.stored;
}

// Decodes a whole compressed member from its stored bytes: its size, or -1
// when the container is not exactly the member the directory describes.
s64 decode_whole(u8* out, const member_facts& m, const u8* stored) {
    if (m.stored < k_sllz_header_size || !header_fits(stored, m)) {
        return -1;
    }
    if (m.size == 0) {
        return 0;  // nothing to decode (and maybe no buffer to decode into)
    }
    if (failed(sllz_decompress(out, static_cast<std::size_t>(m.size), stored,
                               static_cast<std::size_t>(m.stored)))) {
        return -1;
    }
    return static_cast<s64>(m.size);
}

// A read of member data that lies in memory.
s64 read_image(const u8* data, const member_facts& m, u64 position, u8* out, u64 count) {
    if (m.compressed) {
        if (position != 0 || count < m.size) {
            return -1;
        }
        return decode_whole(out, m, data);
    }
    if (position >= m.extent) {
        return 0;
    }
    const u64 n = std::min(count, m.extent - position);
    std::memcpy(out, data + position, static_cast<std::size_t>(n));
    return static_cast<s64>(n);
}

// A member of an archive held in memory.
s64 read_memory_member(csl_archive_on_memory* a, u32 index, u64 position, u8* out, u64 count) {
    member_facts m;
    if (!facts_of(a, index, &m) || a->image() == nullptr || m.offset > a->archive_size() ||
        m.stored > a->archive_size() - m.offset) {
        return -1;
    }
    return read_image(a->image() + m.offset, m, position, out, count);
}

// The archives a read walks through to its outermost file: each holds a
// reference and, when it reads from a file, its read lock (inner first), so
// that no two readers use one file at the same time.
class chain_hold {
public:
    chain_hold() = default;
    ~chain_hold() {
        for (u32 i = count_; i-- > 0;) {
            if (locked_[i] != nullptr) {
                critical_section_leave(locked_[i]->read_lock());
            }
            held_[i]->release();
        }
    }
    chain_hold(const chain_hold&) = delete;
    chain_hold& operator=(const chain_hold&) = delete;

    bool full() const { return count_ == k_archive_nesting_max; }
    // Takes over the reference of `a` and locks it.
    void add(csl_archive* a) {
        auto* standard = dynamic_cast<csl_archive_standard*>(a);
        if (standard != nullptr) {
            critical_section_enter(standard->read_lock());
        }
        held_[count_] = a;
        locked_[count_] = standard;
        ++count_;
    }

private:
    csl_archive* held_[k_archive_nesting_max] = {};
    csl_archive_standard* locked_[k_archive_nesting_max] = {};
    u32 count_ = 0;
};

}  // namespace

// Where a member's data lies: in a loose file, or in the image of an archive
// held in memory.
struct csl_file_access_archive::source {
    handle file = 0;  // the outermost loose file
    u64 file_size = 0;
    u64 offset = 0;             // of the data in the file
    const u8* image = nullptr;  // the data itself, when an in-memory archive ends the walk
};

struct csl_file_access_archive::member_read {
    member_facts m;
    handle h = 0;  // the member's file object
    u32 node = 0;  // its queue node
    u64 position = 0;
};

namespace {

// Follows `length` bytes at `offset` of `file` out to the outermost file:
// through archive members that are read from files (adding their data
// offsets), ending at a loose file or at an archive held in memory. Every
// range is checked against the member or file that holds it.
template <typename Source>
bool resolve(handle file, u64 offset, u64 length, Source* out, chain_hold& hold) {
    for (;;) {
        file_object* x = file_object_get(file);
        if (x == nullptr) {
            return false;
        }
        u32 flags = 0;
        u64 size = 0;
        handle archive = 0;
        u32 index = 0;
        {
            rw_read_guard lock(x->lock);
            if (!is_live(x, file)) {
                return false;
            }
            flags = x->flags.load(std::memory_order_acquire);
            size = x->size.load(std::memory_order_relaxed);
            archive = static_cast<handle>(x->system_handle.load(std::memory_order_relaxed));
            index = x->entry_index;
        }
        if ((flags & k_file_flag_archive) == 0) {
            if ((flags & k_file_flag_read) == 0 || offset > size || length > size - offset) {
                return false;
            }
            out->file = file;
            out->file_size = size;
            out->offset = offset;
            return true;
        }
        if (hold.full()) {
            return false;  // nested deeper than any archive needs
        }
        csl_archive* a = archive_acquire(archive);
        if (a == nullptr) {
            return false;
        }
        hold.add(a);
        member_facts m;
        if (!facts_of(a, index, &m) || m.compressed || offset > m.extent ||
            length > m.extent - offset) {
            return false;  // a packed member holds no archive that can be read in place
        }
        if (auto* memory = dynamic_cast<csl_archive_on_memory*>(a)) {
            const u64 at = m.offset + offset;
            if (memory->image() == nullptr || at > memory->archive_size() ||
                length > memory->archive_size() - at) {
                return false;
            }
            out->image = memory->image() + at;
            out->offset = at;
            return true;
        }
        offset += m.offset;
        file = a->file_handle();
        if (file == 0) {
            return false;
        }
    }
}

}  // namespace

// ---- the access object --------------------------------------------------------------

csl_file_access_archive::csl_file_access_archive() {
    critical_section_init(block_lock_);
    critical_section_init(stream_lock_);
    memory_ = static_cast<u8*>(page_alloc(k_memory_bytes));
    if (memory_ != nullptr) {
        u8* p = memory_ + std::size_t{k_archive_block_bytes} * k_archive_block_count;
        stream_[0] = p;
        stream_[1] = p + k_piece;
        staging_ = p + 2 * k_piece;
    }
    for (u32 i = 0; i < k_archive_block_count; ++i) {
        push_back(static_cast<s8>(i));
    }
}

csl_file_access_archive::~csl_file_access_archive() {
    if (memory_ != nullptr) {
        page_free(memory_);
        memory_ = nullptr;
    }
    most_recent_ = least_recent_ = -1;
    critical_section_delete(stream_lock_);
    critical_section_delete(block_lock_);
}

bool csl_file_access_archive::open_read(const char* path, handle h) {
    handle archive = 0;
    u32 index = 0;
    if (mount_find_file(path, &archive, &index) != k_mount_found) {
        return false;
    }
    return succeeded(archive_member_bind(file_object_get(h), archive, index));
}

bool csl_file_access_archive::exists(const char* path) {
    return mount_find_file(path, nullptr, nullptr) == k_mount_found;
}

s64 csl_file_access_archive::read(handle h, void* buffer, u32 count) {
    record_view v;
    if (!view_record(h, &v) || v.position < 0 || (buffer == nullptr && count != 0)) {
        return -1;
    }
    csl_archive* a = archive_acquire(v.archive);
    if (a == nullptr) {
        return -1;
    }
    s64 r = -1;
    const u64 position = static_cast<u64>(v.position);
    auto* out = static_cast<u8*>(buffer);
    if (auto* memory = dynamic_cast<csl_archive_on_memory*>(a)) {
        r = read_memory_member(memory, v.index, position, out, count);
    } else if (auto* standard = dynamic_cast<csl_archive_standard*>(a)) {
        if (valid()) {
            critical_section_guard hold(standard->read_lock());
            r = read_standard(standard, v.index, h, v.node, position, out, count);
        }
    }
    a->release();
    if (r > 0) {
        advance_position(h, static_cast<u64>(r));
    }
    return r;
}

s64 csl_file_access_archive::size(handle h) { return archive_member_size(h); }

s64 csl_file_access_archive::seek(handle h, s64 distance, bool relative) {
    file_object* o = file_object_get(h);
    if (o == nullptr) {
        return -1;
    }
    rw_write_guard hold(o->lock);
    const u32 flags = o->flags.load(std::memory_order_acquire);
    if (!is_live(o, h) || (flags & k_file_flag_archive) == 0 ||
        (flags & k_file_flag_compressed) != 0) {
        return -1;
    }
    const s64 size = static_cast<s64>(o->size.load(std::memory_order_relaxed));
    s64 target = distance;
    if (relative) {
        const s64 position = o->position.load(std::memory_order_relaxed);
        target = distance > 0 && position > INT64_MAX - distance ? INT64_MAX : position + distance;
    }
    target = std::clamp<s64>(target, 0, size);
    o->position.store(target, std::memory_order_relaxed);
    return target;
}

s64 csl_file_access_archive::read_at(handle h, void* buffer, u32 count, s64 position) {
    record_view v;
    if (!view_record(h, &v)) {
        return -1;
    }
    // A packed member has no positions but its start; its read checks that.
    if ((v.flags & k_file_flag_compressed) == 0 && seek(h, position, false) < 0) {
        return -1;
    }
    return read(h, buffer, count);
}

void csl_file_access_archive::forget(handle file) {
    if (file == 0) {
        return;
    }
    critical_section_guard hold(block_lock_);
    for (u32 i = 0; i < k_archive_block_count; ++i) {
        if (nodes_[i].file == file) {
            nodes_[i].file = 0;
            nodes_[i].valid = 0;
            unlink(static_cast<s8>(i));
            push_back(static_cast<s8>(i));
        }
    }
}

// ---- member reads -------------------------------------------------------------------

s64 csl_file_access_archive::read_standard(csl_archive_standard* archive, u32 index, handle h,
                                           u32 node, u64 position, void* buffer, u64 count) {
    member_read r;
    if (!facts_of(archive, index, &r.m)) {
        return -1;
    }
    r.h = h;
    r.node = node;
    r.position = position;
    auto* out = static_cast<u8*>(buffer);
    if (r.m.compressed) {
        if (position != 0 || count < r.m.size) {
            return -1;  // only whole reads of a packed member
        }
    } else {
        if (position >= r.m.extent) {
            return 0;
        }
        count = std::min(count, r.m.extent - position);
    }
    const handle file = archive->file_handle();
    if (file == 0) {
        return -1;
    }
    chain_hold hold;
    source src;
    if (!resolve(file, r.m.offset, r.m.stored, &src, hold)) {
        return -1;
    }
    if (src.image != nullptr) {
        return read_image(src.image, r.m, position, out, count);
    }
    if (r.m.stored <= k_block) {
        if (!r.m.compressed) {
            return read_blocks(src, src.offset + position, out, count);
        }
        u8 packed[k_archive_block_bytes];
        if (read_blocks(src, src.offset, packed, r.m.stored) != static_cast<s64>(r.m.stored)) {
            return -1;
        }
        return decode_whole(out, r.m, packed);
    }
    if (!r.m.compressed) {
        return read_direct(src, r, out, count);
    }
    return read_stream(src, r, out);
}

s64 csl_file_access_archive::read_blocks(const source& src, u64 offset, u8* out, u64 count) {
    // A small member may cross a block boundary: it is copied from both blocks.
    critical_section_guard hold(block_lock_);
    u64 done = 0;
    while (done < count) {
        const u64 at = offset + done;
        const u64 block = at - at % k_block;
        u32 valid = 0;
        const u8* data = fetch_block(src.file, src.file_size, block, &valid);
        const u64 within = at - block;
        if (data == nullptr || within >= valid) {
            return -1;
        }
        // Copied under the block lock: the block stays while it is copied.
        const u64 n = std::min(count - done, valid - within);
        std::memcpy(out + done, data + within, static_cast<std::size_t>(n));
        done += n;
    }
    return static_cast<s64>(done);
}

s64 csl_file_access_archive::read_direct(const source& src, const member_read& r, u8* out,
                                         u64 count) {
    u64 at = src.offset + r.position;
    u64 done = 0;
    while (done < count) {
        if (cancelled(r.h, r.node)) {
            return k_file_access_cancelled;
        }
        // Pieces end at 64 KiB boundaries of the file.
        const u64 piece = std::min(count - done, k_piece - at % k_piece);
        if (outer_read(src.file, at, out + done, static_cast<u32>(piece)) !=
            static_cast<s64>(piece)) {
            return -1;
        }
        done += piece;
        at += piece;
    }
    return static_cast<s64>(done);
}

s64 csl_file_access_archive::read_stream(const source& src, const member_read& r, u8* out) {
    critical_section_guard hold(stream_lock_);
    // The shared scratch block stages partial chunks when it is free; our own
    // staging block when it is lent out.
    std::atomic<u8*> shared{static_cast<u8*>(inflate_scratch_take())};
    SllzStream stream;
    stream.Open(&shared, staging_, file_get_path(r.h));

    s64 outcome = -1;
    {
        pending_read next(src.file);
        u64 at = src.offset;
        u64 left = r.m.stored;
        auto piece = [&]() { return static_cast<u32>(std::min(left, k_piece - at % k_piece)); };
        u32 cur = 0;
        const u32 first = piece();
        result state = k_fail;
        bool stop = false;
        // The header is checked against the member once its 16 bytes are in
        // (the first piece may end inside it).
        u8 header[k_sllz_header_size];
        u32 header_have = 0;
        auto take_header = [&](const u8* p, u32 n) {
            const u32 take = std::min<u32>(n, k_sllz_header_size - header_have);
            std::memcpy(header + header_have, p, take);
            header_have += take;
            return header_have < k_sllz_header_size || header_fits(header, r.m);
        };
        if (outer_read(src.file, at, stream_[0], first) == static_cast<s64>(first)) {
            at += first;
            left -= first;
            if (cancelled(r.h, r.node)) {
                outcome = k_file_access_cancelled;
                stop = true;
            } else if (!take_header(stream_[0], first) ||
                       (left > 0 && !next.start(at, stream_[1], piece()))) {
                stop = true;
            } else {
                state = stream.Begin(out, static_cast<std::size_t>(r.m.size), stream_[0], first);
            }
        } else {
            stop = true;
        }
        while (!stop && state == k_sllz_more) {
            if (!next.active()) {
                state = k_fail;  // the container runs past the member's stored bytes
                break;
            }
            if (cancelled(r.h, r.node)) {
                next.cancel();
                outcome = k_file_access_cancelled;
                stop = true;
                break;
            }
            const u32 wanted = next.count();
            const s64 got = next.finish();
            if (got != static_cast<s64>(wanted)) {
                state = k_fail;
                break;
            }
            if (cancelled(r.h, r.node)) {
                outcome = k_file_access_cancelled;
                stop = true;
                break;
            }
            at += wanted;
            left -= wanted;
            cur ^= 1;
            if (!take_header(stream_[cur], wanted) ||
                (left > 0 && !next.start(at, stream_[cur ^ 1], piece()))) {
                state = k_fail;
                break;
            }
            state = stream.Feed(stream_[cur], wanted);
        }
        next.drain();
        if (!stop && state == k_ok && stream.raw_size() == r.m.size &&
            stream.produced() == r.m.size) {
            outcome = static_cast<s64>(r.m.size);
        }
    }
    stream.Close();
    inflate_scratch_return(shared.exchange(nullptr, std::memory_order_acq_rel));
    return outcome;
}

// ---- the block cache ----------------------------------------------------------------

const u8* csl_file_access_archive::fetch_block(handle file, u64 file_size, u64 block, u32* valid) {
    for (s8 i = most_recent_; i >= 0; i = nodes_[i].next) {
        if (nodes_[i].file == file && nodes_[i].block == block) {
            unlink(i);
            push_front(i);
            *valid = nodes_[i].valid;
            return memory_ + std::size_t{k_archive_block_bytes} * static_cast<u32>(i);
        }
    }
    if (block >= file_size || least_recent_ < 0) {
        return nullptr;
    }
    // The least recent node is taken out of the list while its block is read,
    // so no other reader uses or takes it; the block lock is not held over
    // the read, so that forget() (run where archives are released, possibly
    // on the loose-file queue thread this read waits for) never waits on it.
    const s8 i = least_recent_;
    unlink(i);
    cache_node& n = nodes_[i];
    u8* data = memory_ + std::size_t{k_archive_block_bytes} * static_cast<u32>(i);
    const u32 want = static_cast<u32>(std::min<u64>(k_block, file_size - block));
    n.file = 0;
    n.valid = 0;
    critical_section_leave(block_lock_);
    const bool ok = outer_read(file, block, data, want) == static_cast<s64>(want);
    critical_section_enter(block_lock_);
    if (!ok) {
        push_back(i);
        return nullptr;
    }
    n.file = file;
    n.block = block;
    n.valid = want;
    push_front(i);
    *valid = want;
    return data;
}

void csl_file_access_archive::unlink(s8 i) {
    cache_node& n = nodes_[i];
    if (n.prev >= 0) {
        nodes_[n.prev].next = n.next;
    } else if (most_recent_ == i) {
        most_recent_ = n.next;
    }
    if (n.next >= 0) {
        nodes_[n.next].prev = n.prev;
    } else if (least_recent_ == i) {
        least_recent_ = n.prev;
    }
    n.prev = n.next = -1;
}

void csl_file_access_archive::push_front(s8 i) {
    cache_node& n = nodes_[i];
    n.prev = -1;
    n.next = most_recent_;
    if (most_recent_ >= 0) {
        nodes_[most_recent_].prev = i;
    } else {
        least_recent_ = i;
    }
    most_recent_ = i;
}

void csl_file_access_archive::push_back(s8 i) {
    cache_node& n = nodes_[i];
    n.next = -1;
    n.prev = least_recent_;
    if (least_recent_ >= 0) {
        nodes_[least_recent_].next = i;
    } else {
        most_recent_ = i;
    }
    least_recent_ = i;
}

// ---- the file layer's side ----------------------------------------------------------

isl_file_access* archive_access_create() {
    void* memory = system_alloc(sizeof(csl_file_access_archive), alignof(csl_file_access_archive));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* access = new (memory) csl_file_access_archive();
    if (!access->valid()) {
        access->~csl_file_access_archive();
        system_free(memory);
        return nullptr;
    }
    return access;
}

csl_file_access_archive* archive_access() {
    return dynamic_cast<csl_file_access_archive*>(
        file_archive_access_slot()->load(std::memory_order_acquire));
}

void archive_access_forget(handle file) {
    if (csl_file_access_archive* access = archive_access()) {
        access->forget(file);
    }
}

result archive_member_bind(file_object* object, handle archive, u32 index) {
    if (object == nullptr) {
        return k_fail;
    }
    csl_archive* a = archive_acquire(archive);
    if (a == nullptr) {
        return k_fail;
    }
    member_facts m;
    const bool found = facts_of(a, index, &m);
    const bool memory = dynamic_cast<csl_archive_on_memory*>(a) != nullptr;
    const handle container = memory ? 0 : a->file_handle();
    a->release();
    if (!found) {
        return k_fail;
    }
    file_object_attach_entry(object, archive, index);
    rw_write_guard hold(object->lock);
    u32 bits = 0;
    if (memory) {
        bits |= k_file_flag_in_memory;
    }
    if (m.compressed) {
        bits |= k_file_flag_compressed;
    }
    object->flags.fetch_or(bits, std::memory_order_acq_rel);
    object->data_handle = container;
    object->entry_offset = m.offset;
    object->size.store(m.extent, std::memory_order_relaxed);
    object->position.store(0, std::memory_order_relaxed);
    return k_ok;
}

s64 archive_member_read_now(handle h, void* buffer, u32 length) {
    file_object* o = file_object_get(h);
    if (o == nullptr || (buffer == nullptr && length != 0)) {
        return -1;
    }
    constexpr u32 k_needed = k_file_flag_archive | k_file_flag_in_memory | k_file_flag_read;
    {
        rw_write_guard hold(o->lock);
        const u32 flags = o->flags.load(std::memory_order_acquire);
        if (!is_live(o, h) || (flags & k_needed) != k_needed || (flags & k_file_flag_busy) != 0) {
            return -1;
        }
        o->bytes_done.store(0, std::memory_order_relaxed);
        o->request_length = length;
        o->request_buffer = buffer;
        o->operation = k_file_op_read;
        file_object_begin_locked(o);
    }
    // The copy needs none of the access's caches.
    s64 r = -1;
    record_view v;
    if (view_record(h, &v) && v.position >= 0) {
        csl_archive* a = archive_acquire(v.archive);
        if (a != nullptr) {
            if (auto* memory = dynamic_cast<csl_archive_on_memory*>(a)) {
                r = read_memory_member(memory, v.index, static_cast<u64>(v.position),
                                       static_cast<u8*>(buffer), length);
            }
            a->release();
        }
    }
    {
        rw_write_guard hold(o->lock);
        if (is_live(o, h)) {
            if (r > 0) {
                o->position.fetch_add(r, std::memory_order_relaxed);
            }
            o->bytes_done.store(r > 0 ? static_cast<u64>(r) : 0, std::memory_order_relaxed);
            o->status.store(file_status_make(k_file_kind_read, k_file_state_finished,
                                             r < 0 ? k_file_read_failed : k_file_ok),
                            std::memory_order_release);
            file_object_end_locked(o);
        }
    }
    return r < 0 ? -1 : r;
}

s64 archive_member_size(handle h) {
    record_view v;
    if (!view_record(h, &v)) {
        return -1;
    }
    csl_archive* a = archive_acquire(v.archive);
    if (a == nullptr) {
        return -1;
    }
    member_facts m;
    const bool found = facts_of(a, v.index, &m);
    a->release();
    return found ? static_cast<s64>(m.size) : -1;
}

}  // namespace vmk
