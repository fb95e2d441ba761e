#include "engine/core/bin_heap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <numeric>

#include "engine/core/allocator.h"
#include "engine/core/assert.h"
#include "engine/core/lock.h"
#include "engine/core/page.h"

namespace vmk {

struct bin_heap_block {
    u64 word;  // tag in bits 0-15, owning heap in bits 16-63
    s32 prev;  // 16-byte units to the previous header; 0 = none
    s32 next;  // 16-byte units to the next header; 0 = none
};
static_assert(sizeof(bin_heap_block) == 16);

namespace {

using block = bin_heap_block;

// Behind the header of a free block of span 32 or more.
struct free_links {
    u8 unused[6];
    s16 bin;        // -1 = in no bin
    s32 prev_free;  // 16-byte units from this block's header to the previous free block; 0 = none
    s32 next_free;  // the same to the next free block
};
static_assert(sizeof(free_links) == 16);

struct bin_list {
    block* first;
    block* last;
};

}  // namespace

struct bin_heap {
    block* first = nullptr;  // the low sentinel
    block* last = nullptr;   // the high sentinel
    void* owned = nullptr;   // the page range taken at creation, or none
    u8* start = nullptr;
    u64 size = 0;
    u32 used_blocks = 0;
    u32 flags = 0;
    u32 used_units = 0;
    critical_section cs;
    u64 map[2]{};
    bin_list bins[k_bin_count]{};
};

namespace {

constexpr u64 k_largest_small = 1024;        // bins 0-63, one per 16 bytes
constexpr u64 k_largest_octave = 130048;     // bins 64-126
constexpr u32 k_last_bin = k_bin_count - 1;  // everything larger

// ---- headers ----

u8* bytes(block* b) { return reinterpret_cast<u8*>(b); }
const u8* bytes(const block* b) { return reinterpret_cast<const u8*>(b); }
block* at(u8* p) { return reinterpret_cast<block*>(p); }

u16 tag_of(const block* b) { return static_cast<u16>(b->word); }
bin_heap* owner_of(const block* b) { return reinterpret_cast<bin_heap*>(b->word >> 16); }
void set_header(block* b, u16 tag, bin_heap* heap) {
    b->word = (reinterpret_cast<u64>(heap) << 16) | tag;
}
void set_tag(block* b, u16 tag) { b->word = (b->word & ~u64{0xFFFF}) | tag; }

s32 units_between(const block* from, const block* to) {
    return static_cast<s32>((bytes(to) - bytes(from)) / 16);
}
block* step(block* b, s32 units) { return at(bytes(b) + static_cast<s64>(units) * 16); }

block* next_of(block* b) { return b->next == 0 ? nullptr : step(b, b->next); }
block* prev_of(block* b) { return b->prev == 0 ? nullptr : step(b, b->prev); }
u64 span_of(const block* b) { return b->next <= 0 ? 16 : static_cast<u64>(b->next) * 16; }

void link(block* lower, block* upper) {
    lower->next = units_between(lower, upper);
    upper->prev = units_between(upper, lower);
}

// ---- free lists ----

free_links* links(block* b) { return reinterpret_cast<free_links*>(b + 1); }
block* next_free(block* b) {
    const s32 o = links(b)->next_free;
    return o == 0 ? nullptr : step(b, o);
}
block* prev_free(block* b) {
    const s32 o = links(b)->prev_free;
    return o == 0 ? nullptr : step(b, o);
}
void set_next_free(block* b, block* n) { links(b)->next_free = n ? units_between(b, n) : 0; }
void set_prev_free(block* b, block* p) { links(b)->prev_free = p ? units_between(b, p) : 0; }

// ---- size classes ----

// Bin of a data size (a multiple of 16, at least 16).
u32 data_class(u64 c) {
    if (c <= k_largest_small) {
        return static_cast<u32>(c / 16 - 1);
    }
    if (c > k_largest_octave) {
        return k_last_bin;
    }
    u64 e = 2048;
    u32 k = 6;
    u32 base = 64;
    u32 group = 32;
    while (2 * e - 1024 < c) {
        e *= 2;
        k += 2;
        base += group;
        group /= 2;
    }
    // c > e - 1024 here, so the sum stays positive.
    return base + static_cast<u32>((c + 1023 + (u64{1} << k) - e) >> k) - 1;
}

// Data bytes a request takes: rounded up to 16, at least 16.
u64 request_bytes(u64 size) { return size == 0 ? 16 : (size + 15) & ~u64{15}; }

// The alignment a request asks for, widened so that headers stay on 16-byte
// boundaries.
u64 alignment_of(u32 flags) {
    const u64 a = flags & k_bin_align_mask;
    if (a <= 16) {
        return 16;
    }
    return (a & 15) == 0 ? a : a / std::gcd(a, u64{16}) * 16;
}

u8* align_up(u8* p, u64 a) {
    const u64 v = reinterpret_cast<u64>(p);
    const u64 r = std::has_single_bit(a) ? (v + a - 1) & ~(a - 1) : (v + a - 1) / a * a;
    return reinterpret_cast<u8*>(r);
}

u8* align_down(u8* p, u64 a) {
    const u64 v = reinterpret_cast<u64>(p);
    const u64 r = std::has_single_bit(a) ? v & ~(a - 1) : v / a * a;
    return reinterpret_cast<u8*>(r);
}

// ---- the heap's lock ----

class heap_lock {
public:
    explicit heap_lock(bin_heap* heap)
        : heap_((heap->flags & k_bin_heap_locked) != 0 ? heap : nullptr) {
        if (heap_ != nullptr) {
            critical_section_enter(heap_->cs);
        }
    }
    ~heap_lock() {
        if (heap_ != nullptr) {
            critical_section_leave(heap_->cs);
        }
    }
    heap_lock(const heap_lock&) = delete;
    heap_lock& operator=(const heap_lock&) = delete;

private:
    bin_heap* heap_;
};

// ---- bins ----

void map_set(bin_heap* heap, u32 bin) { heap->map[bin >> 6] |= u64{1} << (bin & 63); }
void map_clear(bin_heap* heap, u32 bin) { heap->map[bin >> 6] &= ~(u64{1} << (bin & 63)); }

// The first bin at or above `from` that holds a block; -1 when none does.
int next_set_bin(const bin_heap* heap, u32 from) {
    if (from < 64) {
        const u64 m = heap->map[0] & (~u64{0} << from);
        if (m != 0) {
            return std::countr_zero(m);
        }
        from = 64;
    }
    if (from < k_bin_count) {
        const u64 m = heap->map[1] & (~u64{0} << (from - 64));
        if (m != 0) {
            return 64 + std::countr_zero(m);
        }
    }
    return -1;
}

void list_prepend(bin_list& list, block* b) {
    set_prev_free(b, nullptr);
    set_next_free(b, list.first);
    set_prev_free(list.first, b);
    list.first = b;
}

void list_append(bin_list& list, block* b) {
    set_next_free(b, nullptr);
    set_prev_free(b, list.last);
    set_next_free(list.last, b);
    list.last = b;
}

void list_insert_after(block* after, block* b) {
    block* n = next_free(after);
    set_prev_free(b, after);
    set_next_free(b, n);
    set_next_free(after, b);
    set_prev_free(n, b);
}

// Puts a free block into the bin of its size; a block of span 16 stays out.
void bin_block(bin_heap* heap, block* b) {
    const u64 span = span_of(b);
    if (span < 32) {
        return;
    }
    const u32 bin = data_class(span - 16);
    links(b)->bin = static_cast<s16>(bin);
    bin_list& list = heap->bins[bin];
    if (list.first == nullptr) {
        set_prev_free(b, nullptr);
        set_next_free(b, nullptr);
        list.first = list.last = b;
    } else if ((heap->flags & k_bin_heap_unordered) != 0) {
        if (bin == k_last_bin && b > list.last) {
            list_append(list, b);
        } else {
            list_prepend(list, b);
        }
    } else if (b < list.first) {
        list_prepend(list, b);
    } else if (b > list.last) {
        list_append(list, b);
    } else if (bytes(b) - bytes(list.first) <= bytes(list.last) - bytes(b)) {
        // Nearer the low end: walk up from the first block.
        block* after = list.first;
        for (block* n = next_free(after); n < b; n = next_free(n)) {
            after = n;
        }
        list_insert_after(after, b);
    } else {
        // Nearer the high end: walk down from the last block.
        block* before = list.last;
        for (block* p = prev_free(before); p > b; p = prev_free(p)) {
            before = p;
        }
        list_insert_after(prev_free(before), b);
    }
    map_set(heap, bin);
}

void unbin_block(bin_heap* heap, block* b) {
    if (span_of(b) < 32) {
        return;  // never binned
    }
    free_links* l = links(b);
    if (l->bin < 0) {
        return;
    }
    const u32 bin = static_cast<u32>(l->bin);
    bin_list& list = heap->bins[bin];
    block* p = prev_free(b);
    block* n = next_free(b);
    if (p != nullptr) {
        set_next_free(p, n);
    } else {
        list.first = n;
    }
    if (n != nullptr) {
        set_prev_free(n, p);
    } else {
        list.last = p;
    }
    if (list.first == nullptr) {
        map_clear(heap, bin);
    }
    l->bin = -1;
}

// ---- carving, freeing, resizing ----

// Places a block of `c` data bytes at data position `s` inside the free block
// `fb`, which is already out of its bin. What lies below stays free in `fb`;
// what lies above becomes a free block of its own.
block* carve(bin_heap* heap, block* fb, u8* s, u64 c) {
    block* after = next_of(fb);
    block* nb = at(s - 16);
    if (nb != fb) {
        link(fb, nb);
        bin_block(heap, fb);
    }
    set_header(nb, k_bin_tag_used, heap);
    u8* top = s + c;
    if (top < bytes(after)) {
        block* f = at(top);
        set_header(f, k_bin_tag_free, heap);
        link(nb, f);
        link(f, after);
        bin_block(heap, f);
    } else {
        link(nb, after);
    }
    heap->used_blocks += 1;
    heap->used_units += static_cast<u32>(span_of(nb) / 16);
    return nb;
}

void* alloc_locked(bin_heap* heap, u64 size, u32 flags) {
    if (size >= k_bin_heap_max_request || size >= heap->size) {
        return nullptr;
    }
    const u64 c = request_bytes(size);
    const u64 a = alignment_of(flags);
    const bool high = (flags & k_bin_high) != 0;
    for (int bin = next_set_bin(heap, data_class(c)); bin >= 0;
         bin = next_set_bin(heap, static_cast<u32>(bin) + 1)) {
        bin_list& list = heap->bins[bin];
        if (!high) {
            for (block* fb = list.first; fb != nullptr; fb = next_free(fb)) {
                u8* end = bytes(fb) + span_of(fb);
                u8* s = align_up(bytes(fb) + 16, a);
                if (s <= end && static_cast<u64>(end - s) >= c) {
                    unbin_block(heap, fb);
                    return carve(heap, fb, s, c) + 1;
                }
            }
        } else {
            for (block* fb = list.last; fb != nullptr; fb = prev_free(fb)) {
                u8* end = bytes(fb) + span_of(fb);
                if (static_cast<u64>(end - bytes(fb)) < c + 16) {
                    continue;
                }
                u8* s = align_down(end - c, a);
                if (s >= bytes(fb) + 16) {
                    unbin_block(heap, fb);
                    return carve(heap, fb, s, c) + 1;
                }
            }
        }
    }
    return nullptr;
}

void free_block(bin_heap* heap, block* b) {
    heap->used_blocks -= 1;
    heap->used_units -= static_cast<u32>(span_of(b) / 16);
    set_tag(b, k_bin_tag_free);
    block* p = prev_of(b);
    if (tag_of(p) == k_bin_tag_free) {
        unbin_block(heap, p);
        link(p, next_of(b));
        set_tag(b, k_bin_tag_merged);
        b = p;
    }
    block* n = next_of(b);
    if (tag_of(n) == k_bin_tag_free) {
        unbin_block(heap, n);
        link(b, next_of(n));
        set_tag(n, k_bin_tag_merged);
    }
    bin_block(heap, b);
}

// Cuts off what lies beyond `c` data bytes of the block in use `b` when that
// is 16 bytes or more; it joins a following free block.
void shrink_to(bin_heap* heap, block* b, u64 c) {
    const u64 excess = span_of(b) - 16 - c;
    if (excess < 16) {
        return;
    }
    block* n = next_of(b);
    block* f = at(bytes(b) + 16 + c);
    set_header(f, k_bin_tag_free, heap);
    link(b, f);
    heap->used_units -= static_cast<u32>(excess / 16);
    if (tag_of(n) == k_bin_tag_free) {
        unbin_block(heap, n);
        link(f, next_of(n));
        set_tag(n, k_bin_tag_merged);
    } else {
        link(f, n);
    }
    bin_block(heap, f);
}

// The header of `data` when it is a live block of `heap`, else null. Reads
// nothing outside the heap's memory.
block* live_block(bin_heap* heap, const void* data) {
    const u8* p = static_cast<const u8*>(data);
    if ((reinterpret_cast<u64>(p) & 15) != 0) {
        return nullptr;
    }
    // A block in use lies between the sentinels and spans at least 32 bytes.
    if (p < bytes(heap->first) + 32 || p > bytes(heap->last) - 16) {
        return nullptr;
    }
    block* b = at(const_cast<u8*>(p) - 16);
    if (tag_of(b) != k_bin_tag_used || owner_of(b) != heap || b->prev >= 0 || b->next <= 0) {
        return nullptr;
    }
    if (bytes(b) + static_cast<s64>(b->prev) * 16 < bytes(heap->first) ||
        bytes(b) + static_cast<s64>(b->next) * 16 > bytes(heap->last)) {
        return nullptr;
    }
    if (prev_of(b)->next != -b->prev || next_of(b)->prev != -b->next) {
        return nullptr;
    }
    return b;
}

// The next block of `b` when its link stays inside the heap and leads upwards;
// null otherwise.
block* checked_next(bin_heap* heap, block* b) {
    if (b->next <= 0) {
        return nullptr;
    }
    u8* n = bytes(b) + static_cast<s64>(b->next) * 16;
    return n <= bytes(heap->last) ? at(n) : nullptr;
}

// ---- the registry of live heaps ----
//
// bin_heap_free receives nothing but a data address; the heap whose memory
// holds it is found here before any byte of the block is read.

struct heap_slot {
    std::atomic<bin_heap*> heap{nullptr};
    std::atomic<u64> start{0};
    std::atomic<u64> end{0};
};

heap_slot g_slots[k_bin_heap_max_heaps];
std::atomic<u32> g_slots_used{0};  // slots at or above this one were never used
lock_word g_registry_lock{0};

bool register_heap(bin_heap* heap) {
    spin_guard guard(g_registry_lock);
    for (u32 i = 0; i < k_bin_heap_max_heaps; ++i) {
        heap_slot& slot = g_slots[i];
        if (slot.heap.load(std::memory_order_relaxed) == nullptr) {
            slot.start.store(reinterpret_cast<u64>(heap->start), std::memory_order_relaxed);
            slot.end.store(reinterpret_cast<u64>(heap->start) + heap->size,
                           std::memory_order_relaxed);
            slot.heap.store(heap, std::memory_order_release);
            if (i >= g_slots_used.load(std::memory_order_relaxed)) {
                g_slots_used.store(i + 1, std::memory_order_release);
            }
            return true;
        }
    }
    return false;
}

void unregister_heap(bin_heap* heap) {
    spin_guard guard(g_registry_lock);
    const u32 used = g_slots_used.load(std::memory_order_relaxed);
    for (u32 i = 0; i < used; ++i) {
        heap_slot& slot = g_slots[i];
        if (slot.heap.load(std::memory_order_relaxed) == heap) {
            slot.heap.store(nullptr, std::memory_order_release);
            slot.start.store(0, std::memory_order_relaxed);
            slot.end.store(0, std::memory_order_relaxed);
        }
    }
}

// The live heap whose memory holds `p`; the smallest one when heaps nest.
bin_heap* find_heap(const void* p) {
    const u64 a = reinterpret_cast<u64>(p);
    bin_heap* best = nullptr;
    u64 best_size = ~u64{0};
    const u32 used = g_slots_used.load(std::memory_order_acquire);
    for (u32 i = 0; i < used; ++i) {
        const heap_slot& slot = g_slots[i];
        bin_heap* heap = slot.heap.load(std::memory_order_acquire);
        if (heap == nullptr) {
            continue;
        }
        const u64 start = slot.start.load(std::memory_order_relaxed);
        const u64 end = slot.end.load(std::memory_order_relaxed);
        if (a >= start && a < end && end - start < best_size) {
            best = heap;
            best_size = end - start;
        }
    }
    return best;
}

void release_heap_object(bin_heap* heap) {
    if (heap->owned != nullptr) {
        page_free(heap->owned);
    }
    critical_section_delete(heap->cs);
    heap->~bin_heap();
    system_free(heap);
}

}  // namespace

u32 bin_heap_size_class(u64 size) {
    return size > k_largest_octave ? k_last_bin : data_class(request_bytes(size));
}

bin_heap* bin_heap_create(u64 size, u32 flags, void* memory) {
    void* object = system_alloc(sizeof(bin_heap), 16);
    if (object == nullptr) {
        return nullptr;
    }
    bin_heap* heap = new (object) bin_heap;
    critical_section_init(heap->cs);
    heap->flags = flags;
    const bool valid = size >= k_bin_heap_min_size && size <= k_bin_heap_max_size &&
                       size % 16 == 0 && reinterpret_cast<u64>(memory) % 16 == 0 &&
                       (reinterpret_cast<u64>(heap) >> 48) == 0;
    if (!valid) {
        release_heap_object(heap);
        return nullptr;
    }
    if (memory == nullptr) {
        memory = page_alloc(static_cast<std::size_t>(size));
        if (memory == nullptr) {
            release_heap_object(heap);
            return nullptr;
        }
        heap->owned = memory;
    }
    u8* m = static_cast<u8*>(memory);
    heap->start = m;
    heap->size = size;

    block* low = at(m);
    block* whole = at(m + 16);
    block* high = at(m + size - 16);
    set_header(low, k_bin_tag_sentinel, heap);
    set_header(whole, k_bin_tag_free, heap);
    set_header(high, k_bin_tag_sentinel, heap);
    low->prev = 0;
    link(low, whole);
    link(whole, high);
    high->next = 0;
    heap->first = low;
    heap->last = high;
    bin_block(heap, whole);

    if (!register_heap(heap)) {
        release_heap_object(heap);
        return nullptr;
    }
    return heap;
}

void bin_heap_destroy(bin_heap* heap) {
    if (heap == nullptr) {
        return;
    }
    unregister_heap(heap);
    {
        heap_lock lock(heap);
        std::memset(static_cast<void*>(heap->bins), 0, sizeof(heap->bins));
        heap->map[0] = heap->map[1] = 0;
    }
    release_heap_object(heap);
}

void* bin_heap_alloc(bin_heap* heap, u64 size, u32 flags) {
    if (heap == nullptr) {
        return nullptr;
    }
    heap_lock lock(heap);
    return alloc_locked(heap, size, flags);
}

void bin_heap_free(void* data) {
    if (data == nullptr) {
        return;
    }
    bin_heap* heap = find_heap(data);
    if (heap == nullptr) {
        VMK_ASSERT(false, "bin_heap_free: the pointer lies in no size-class heap");
        return;
    }
    bool freed = false;
    {
        heap_lock lock(heap);
        if (block* b = live_block(heap, data)) {
            free_block(heap, b);
            freed = true;
        }
    }
    VMK_ASSERT(freed, "bin_heap_free: the pointer is no live block of its heap");
}

void* bin_heap_realloc(bin_heap* heap, void* data, u64 size, u32 flags) {
    if (heap == nullptr) {
        return nullptr;
    }
    if (data == nullptr) {
        return bin_heap_alloc(heap, size, flags);
    }
    heap_lock lock(heap);
    block* b = live_block(heap, data);
    if (b == nullptr) {
        VMK_ASSERT(false, "bin_heap_realloc: the pointer is no live block of this heap");
        return nullptr;
    }
    if (size >= k_bin_heap_max_request || size >= heap->size) {
        return nullptr;  // the old block stays as it was
    }
    const u64 c = request_bytes(size);
    const u64 a = alignment_of(flags);
    const u64 have = span_of(b) - 16;
    const bool aligned = reinterpret_cast<u64>(data) % a == 0;
    if (aligned && have >= c) {
        shrink_to(heap, b, c);
        return data;
    }
    if (aligned) {
        block* n = next_of(b);
        const u64 n_span = span_of(n);
        if (tag_of(n) == k_bin_tag_free && have + n_span >= c) {
            unbin_block(heap, n);
            link(b, next_of(n));
            set_tag(n, k_bin_tag_merged);
            heap->used_units += static_cast<u32>(n_span / 16);
            shrink_to(heap, b, c);
            return data;
        }
    }
    void* moved = alloc_locked(heap, size, flags);
    if (moved == nullptr) {
        return nullptr;  // the old block stays as it was
    }
    std::memcpy(moved, data, static_cast<std::size_t>(std::min(size, have)));
    free_block(heap, b);
    return moved;
}

void* bin_heap_move(bin_heap* heap, void* data, u32 flags) {
    if (heap == nullptr || data == nullptr) {
        return data;
    }
    heap_lock lock(heap);
    block* b = live_block(heap, data);
    if (b == nullptr) {
        VMK_ASSERT(false, "bin_heap_move: the pointer is no live block of this heap");
        return data;
    }
    const u64 a = alignment_of(flags);
    const u64 d = span_of(b) - 16;
    if ((flags & k_bin_high) == 0) {
        block* p = prev_of(b);
        if (tag_of(p) != k_bin_tag_free) {
            return data;
        }
        u8* s = align_up(bytes(p) + 16, a);
        if (s >= bytes(b)) {
            return data;
        }
        block* after = next_of(b);
        unbin_block(heap, p);
        block* nb = at(s - 16);
        if (nb != p) {
            link(p, nb);
            bin_block(heap, p);
        }
        std::memmove(s, data, static_cast<std::size_t>(d));
        set_header(nb, k_bin_tag_used, heap);
        // The space left above the moved data (at least 32 bytes).
        block* f = at(s + d);
        set_header(f, k_bin_tag_free, heap);
        link(nb, f);
        if (tag_of(after) == k_bin_tag_free) {
            unbin_block(heap, after);
            link(f, next_of(after));
            set_tag(after, k_bin_tag_merged);
        } else {
            link(f, after);
        }
        bin_block(heap, f);
        return s;
    }

    block* n = next_of(b);
    if (tag_of(n) != k_bin_tag_free) {
        return data;
    }
    block* after = next_of(n);
    u8* s = align_down(bytes(after) - d, a);
    if (s <= static_cast<u8*>(data)) {
        return data;
    }
    unbin_block(heap, n);
    block* below = prev_of(b);
    std::memmove(s, data, static_cast<std::size_t>(d));
    block* nb = at(s - 16);
    set_header(nb, k_bin_tag_used, heap);
    // The space left below the moved data becomes free, joining a free block
    // below it.
    block* f = b;
    set_header(f, k_bin_tag_free, heap);
    link(f, nb);
    if (tag_of(below) == k_bin_tag_free) {
        unbin_block(heap, below);
        link(below, nb);
        set_tag(f, k_bin_tag_merged);
        f = below;
    }
    bin_block(heap, f);
    // What is left of the free block above.
    u8* top = s + d;
    if (top < bytes(after)) {
        block* g = at(top);
        set_header(g, k_bin_tag_free, heap);
        link(nb, g);
        link(g, after);
        bin_block(heap, g);
    } else {
        link(nb, after);
    }
    return s;
}

u64 bin_heap_size(const void* data) {
    if (data == nullptr) {
        return 0;
    }
    bin_heap* heap = find_heap(data);
    if (heap == nullptr) {
        return 0;
    }
    heap_lock lock(heap);
    const block* b = live_block(heap, data);
    return b != nullptr ? span_of(b) - 16 : 0;
}

result bin_heap_stats(bin_heap* heap, bin_heap_stats_record* out) {
    if (out == nullptr) {
        return k_fail;
    }
    *out = bin_heap_stats_record{};
    if (heap == nullptr) {
        return k_fail;
    }
    heap_lock lock(heap);
    bin_heap_stats_record r;
    r.memory_start = heap->start;
    r.first_block = heap->first;
    for (block* b = checked_next(heap, heap->first); b != heap->last; b = checked_next(heap, b)) {
        if (b == nullptr) {
            return k_fail;
        }
        const u64 span = span_of(b);
        r.blocks += 1;
        if (tag_of(b) == k_bin_tag_free) {
            r.free_blocks += 1;
            r.free_bytes += span;
            r.largest_free = std::max(r.largest_free, span);
        } else if (tag_of(b) == k_bin_tag_used) {
            r.used_blocks += 1;
            r.used_bytes += span;
            r.largest_used = std::max(r.largest_used, span);
        } else {
            return k_fail;
        }
    }
    *out = r;
    return k_ok;
}

result bin_heap_check(bin_heap* heap) {
    if (heap == nullptr) {
        return k_fail;
    }
    heap_lock lock(heap);
    u8* lo = heap->start;
    u8* hi = heap->start + heap->size;
    if (bytes(heap->first) != lo || bytes(heap->last) != hi - 16) {
        return k_fail;
    }
    block* first = heap->first;
    block* last = heap->last;
    if (tag_of(first) != k_bin_tag_sentinel || owner_of(first) != heap || first->prev != 0 ||
        tag_of(last) != k_bin_tag_sentinel || owner_of(last) != heap || last->next != 0) {
        return k_fail;
    }

    // Blocks, low to high.
    u64 binned = 0;
    u64 used_blocks = 0;
    u64 used_units = 0;
    bool previous_free = false;
    for (block* b = first; b != last;) {
        block* n = checked_next(heap, b);
        if (n == nullptr || owner_of(n) != heap || n->prev != -b->next) {
            return k_fail;
        }
        if (n == last) {
            break;
        }
        const u16 tag = tag_of(n);
        const u64 span = span_of(n);
        if (tag == k_bin_tag_free) {
            if (previous_free) {
                return k_fail;  // two free blocks touch: a merge was missed
            }
            if (span >= 32) {
                if (links(n)->bin != static_cast<s16>(data_class(span - 16))) {
                    return k_fail;
                }
                binned += 1;
            }
        } else if (tag == k_bin_tag_used) {
            used_blocks += 1;
            used_units += span / 16;
        } else {
            return k_fail;
        }
        previous_free = tag == k_bin_tag_free;
        b = n;
    }
    if (used_blocks != heap->used_blocks || used_units != heap->used_units) {
        return k_fail;
    }

    // Bins: each block free, of this bin, inside the memory, linked both ways.
    const bool ordered = (heap->flags & k_bin_heap_unordered) == 0;
    u64 in_bins = 0;
    for (u32 bin = 0; bin < k_bin_count; ++bin) {
        const bin_list& list = heap->bins[bin];
        const bool bit = ((heap->map[bin >> 6] >> (bin & 63)) & 1) != 0;
        if (bit != (list.first != nullptr) || (list.first == nullptr) != (list.last == nullptr)) {
            return k_fail;
        }
        block* previous = nullptr;
        for (block* b = list.first; b != nullptr;) {
            if (bytes(b) < lo + 16 || bytes(b) >= hi - 16 || (reinterpret_cast<u64>(b) & 15) != 0 ||
                tag_of(b) != k_bin_tag_free || owner_of(b) != heap || span_of(b) < 32 ||
                links(b)->bin != static_cast<s16>(bin) || prev_free(b) != previous ||
                (ordered && previous != nullptr && previous >= b)) {
                return k_fail;
            }
            if (++in_bins > binned) {
                return k_fail;  // more binned than there are: a loop or a stale block
            }
            previous = b;
            const s32 o = links(b)->next_free;
            if (o == 0) {
                break;
            }
            u8* n = bytes(b) + static_cast<s64>(o) * 16;
            if (n < lo || n >= hi) {
                return k_fail;
            }
            b = at(n);
        }
        if (previous != list.last) {
            return k_fail;
        }
    }
    return in_bins == binned ? k_ok : k_fail;
}

bin_heap_block* bin_heap_walk_begin(bin_heap* heap) {
    if (heap == nullptr) {
        return nullptr;
    }
    if ((heap->flags & k_bin_heap_locked) != 0) {
        critical_section_enter(heap->cs);
    }
    return next_of(heap->first);
}

bin_heap_block* bin_heap_walk_next(bin_heap* heap, bin_heap_block* b) {
    if (heap == nullptr || b == nullptr || b == heap->last) {
        return nullptr;
    }
    block* n = checked_next(heap, b);
    return n == heap->last ? nullptr : n;
}

void bin_heap_walk_end(bin_heap* heap) {
    if (heap != nullptr && (heap->flags & k_bin_heap_locked) != 0) {
        critical_section_leave(heap->cs);
    }
}

u16 bin_heap_block_tag(const bin_heap_block* b) { return b != nullptr ? tag_of(b) : 0; }

u64 bin_heap_block_span(const bin_heap_block* b) { return b != nullptr ? span_of(b) : 0; }

void* bin_heap_block_data(bin_heap_block* b) { return b != nullptr ? b + 1 : nullptr; }

int bin_heap_block_bin(const bin_heap_block* b) {
    if (b == nullptr || tag_of(b) != k_bin_tag_free || span_of(b) < 32) {
        return -1;
    }
    return links(const_cast<block*>(b))->bin;
}

bool bin_heap_sort(bin_heap* heap) {
    if (heap == nullptr || (heap->flags & k_bin_heap_unordered) == 0) {
        return false;
    }
    heap_lock lock(heap);
    bin_list& list = heap->bins[k_last_bin];
    if (list.first == nullptr) {
        return false;
    }
    std::size_t count = 0;
    for (block* b = list.first; b != nullptr; b = next_free(b)) {
        ++count;
    }
    auto** items = static_cast<block**>(system_alloc(2 * count * sizeof(block*), 16));
    if (items == nullptr) {
        return false;
    }
    std::size_t i = 0;
    for (block* b = list.first; b != nullptr; b = next_free(b)) {
        items[i++] = b;
    }
    // Bottom-up merge sort by address.
    block** src = items;
    block** dst = items + count;
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t lo = 0; lo < count; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, count);
            const std::size_t hi = std::min(lo + 2 * width, count);
            std::size_t l = lo;
            std::size_t r = mid;
            for (std::size_t k = lo; k < hi; ++k) {
                dst[k] = (l < mid && (r >= hi || src[l] < src[r])) ? src[l++] : src[r++];
            }
        }
        std::swap(src, dst);
    }
    for (std::size_t k = 0; k < count; ++k) {
        set_prev_free(src[k], k > 0 ? src[k - 1] : nullptr);
        set_next_free(src[k], k + 1 < count ? src[k + 1] : nullptr);
    }
    list.first = src[0];
    list.last = src[count - 1];
    system_free(items);
    return true;
}

u32 bin_heap_used_blocks(const bin_heap* heap) { return heap != nullptr ? heap->used_blocks : 0; }

u32 bin_heap_used_units(const bin_heap* heap) { return heap != nullptr ? heap->used_units : 0; }

u64 bin_heap_memory_size(const bin_heap* heap) { return heap != nullptr ? heap->size : 0; }

void* bin_heap_memory_start(const bin_heap* heap) {
    return heap != nullptr ? heap->start : nullptr;
}

}  // namespace vmk
