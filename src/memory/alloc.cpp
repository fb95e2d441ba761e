#include "src/memory/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/assert.h"
#include "engine/core/bytes.h"
#include "engine/core/lock.h"
#include "engine/core/page.h"
#include "platform/threads/threads.h"
#include "platform/vmem/vmem.h"
#include "src/memory/startup.h"

using vmk::s32;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

// ---- heap table ----

struct heap_row {
    const char* name;
    u32 alignment;
    u32 size;
};

constexpr heap_row k_heap_table[k_mem_heap_count] = {
    {"NULL", 128, 768},        {"READBUF", 128, 8396800},  {"INSTANCE", 128, 100663296},
    {"RT", 128, 100663296},    {"MISSION", 128, 983040},   {"STAGE", 128, 16777216},
    {"CHARA", 128, 94371840},  {"WANDERER", 128, 9306112}, {"SOUND", 128, 58720256},
    {"PHYSICS", 32, 20512768}, {"EFFECT", 128, 12582912},  {"2D", 128, 16777216},
    {"MSG", 128, 8388608},     {"TEMP", 128, 142606336},   {"RESOURCE", 16, 37748736},
    {"DEBUG", 128, 134217728}, {"TOOL", 128, 268435456},
};

constexpr int k_area_records = k_mem_heap_count * k_mem_area_count;
constexpr int k_region_slots = 20;
constexpr int k_hook_stacks = 8;
constexpr u32 k_max_depth = k_mem_stack_entries - 1;
constexpr u64 k_size_mask = 0x7FFFFFFFu;
constexpr u64 k_max_alignment = u64{1} << 31;
constexpr u64 k_no_slot = ~u64{0};
constexpr u32 k_log_prefetch_distance = 16;  // entries

// ---- records ----

struct area_record {
    u8* start = nullptr;
    u8* end = nullptr;
    s32 heap = 0;
    s32 area = 0;
    u64 alignment = 32;
    u64 mask = ~u64{31};
    u8* lowest_free = nullptr;
    u8* highest_free = nullptr;
    u32 extra = 8;
    void* sentinel = nullptr;
};

struct region_slot {
    u32 state = 0;  // 0 empty slot, 1 free region, 2 region in use
    u8* start = nullptr;
    u32 size = 0;
    s32 prev = -1;
    s32 next = -1;
};

struct selection_entry {
    area_record* area = nullptr;
    s32 heap = 0;
    s32 area_index = 0;
    u32 flags = 0;
};

struct selection_stack {
    u32 depth = 0;
    u32 deepest = 0;
    selection_entry entries[k_mem_stack_entries];
};

// Where an area lies, packed apart from the area records: finding the area of a
// freed pointer reads these few lines instead of one record per heap.
struct area_span {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;  // start == end: the area is empty
};

}  // namespace

struct mem_context {
    area_record areas[k_area_records];
    u8* backing[k_area_records] = {};

    u32 range_size = 0;
    u8* range_start = nullptr;  // the managed range
    u8* page_block = nullptr;   // what the page allocator gave (null for a caller range)

    region_slot regions[k_region_slots];
    s32 heap_region[k_mem_heap_count] = {};
    s32 region_head = -1;

    u64 main_thread_id = 0;
    u64 thread_slots[k_mem_thread_slots] = {};
    u32 slots_in_use = 0;

    selection_stack stacks[k_mem_thread_slots + k_hook_stacks];

    area_span heap_spans[k_mem_heap_count];  // area 0 of each heap
    u8 sub_areas[k_mem_heap_count] = {};     // bit a set: sub-area a of the heap exists
    s32 last_freed_heap = 0;                 // where the last freed pointer lay: tried first

    void* module_block = nullptr;

    mem_log_entry* log = nullptr;
    u32 log_position = 0;

    bool started = false;
};

namespace {

constinit mem_context g_context;

// The lock word has a cache line of its own. Threads waiting for it read the
// line over and over; anything else on it (the owner's data, or the words every
// operator new and delete reads) would move between cores with each of those
// reads and each release.
struct alignas(64) lock_line {
    vmk::lock_word word{0};
};
constinit lock_line g_lock_line;
vmk::lock_word& g_lock = g_lock_line.word;

// Read without the lock by every global operator new and delete, written only at
// start-up and shutdown: kept off the lock's line and off the context.
struct alignas(64) range_words {
    // The range the global operators send to mem_free; kept after shutdown.
    std::atomic<std::uintptr_t> low{0};
    std::atomic<std::uintptr_t> high{0};
    // Set while the heaps are up: lets the operators skip the lock before start-up.
    std::atomic<bool> heaps_up{false};
};
constinit range_words g_range;

// The calling thread's id, fetched once: every operation looks its thread up.
// Zero (never a thread id) until the first call.
constinit thread_local u64 t_thread_id = 0;

u64 my_thread_id() {
    if (t_thread_id == 0) {
        t_thread_id = platform::threads::current_id();
    }
    return t_thread_id;
}

// Pushes of this thread that selected nothing (refused, or nested inside a
// refused one); their pops only count down.
thread_local u32 t_refused_pushes = 0;

// ---- block headers: fields read and written bytewise, since a header may sit
// at any address ----

constexpr std::size_t k_next_free = 0;
constexpr std::size_t k_prev_free = 8;
constexpr std::size_t k_next = 16;
constexpr std::size_t k_prev = 24;
constexpr std::size_t k_size = 32;
constexpr std::size_t k_gap = 36;
constexpr u64 k_header = k_mem_header_size;

u8* load_ptr(const u8* h, std::size_t field) { return vmk::load_unaligned<u8*>(h + field); }
void store_ptr(u8* h, std::size_t field, u8* p) { vmk::store_unaligned(h + field, p); }

u8* next_free(const u8* h) { return load_ptr(h, k_next_free); }
u8* prev_free(const u8* h) { return load_ptr(h, k_prev_free); }
u8* next_block(const u8* h) { return load_ptr(h, k_next); }
u8* prev_block(const u8* h) { return load_ptr(h, k_prev); }
u32 size_word(const u8* h) { return vmk::load_u32(h + k_size); }
u64 block_size(const u8* h) { return size_word(h) & k_size_mask; }
bool is_free(const u8* h) { return (size_word(h) & k_mem_in_use) == 0; }

void clear_header(u8* h) { std::memset(h, 0, k_header); }

u64 gap_for(const u8* h, u64 alignment) {
    const u64 rest = (reinterpret_cast<std::uintptr_t>(h) + k_header) & (alignment - 1);
    return rest == 0 ? 0 : alignment - rest;
}

u64 pow2_at_least(u64 value) {
    u64 g = 1;
    while (g < value) {
        g <<= 1;
    }
    return g;
}

u64 working_alignment(u64 value) { return pow2_at_least(value < k_header ? k_header : value); }

bool is_pow2(u64 v) { return v != 0 && (v & (v - 1)) == 0; }

// Marks `h` in use with `gap` and returns its user pointer, with the back
// offset stored below it.
void* finish_block(u8* h, u64 gap) {
    vmk::store_u32(h + k_gap, static_cast<u32>(gap));
    store_ptr(h, k_next_free, nullptr);
    store_ptr(h, k_prev_free, nullptr);
    u8* user = h + k_header + gap;
    vmk::store_u64(user - 8, k_header + gap);
    return user;
}

// Removes `h` from the free list; the lowest and highest free blocks follow.
void unlink_free(area_record& a, u8* h) {
    u8* n = next_free(h);
    u8* p = prev_free(h);
    if (p != nullptr) {
        store_ptr(p, k_next_free, n);
    }
    if (n != nullptr) {
        store_ptr(n, k_prev_free, p);
    }
    if (a.lowest_free == h) {
        a.lowest_free = n;
    }
    if (a.highest_free == h) {
        a.highest_free = p;
    }
    store_ptr(h, k_next_free, nullptr);
    store_ptr(h, k_prev_free, nullptr);
}

// Puts `replacement` in the free-list place of `old`.
void replace_free(area_record& a, u8* old, u8* replacement) {
    u8* n = next_free(old);
    u8* p = prev_free(old);
    store_ptr(replacement, k_next_free, n);
    store_ptr(replacement, k_prev_free, p);
    if (p != nullptr) {
        store_ptr(p, k_next_free, replacement);
    }
    if (n != nullptr) {
        store_ptr(n, k_prev_free, replacement);
    }
    if (a.lowest_free == old) {
        a.lowest_free = replacement;
    }
    if (a.highest_free == old) {
        a.highest_free = replacement;
    }
}

// Links `h` into the block list right after `after`.
void link_block_after(u8* after, u8* h) {
    u8* n = next_block(after);
    store_ptr(h, k_next, n);
    store_ptr(h, k_prev, after);
    if (n != nullptr) {
        store_ptr(n, k_prev, h);
    }
    store_ptr(after, k_next, h);
}

// Takes `h` out of the block list.
void unlink_block(u8* h) {
    u8* n = next_block(h);
    u8* p = prev_block(h);
    if (p != nullptr) {
        store_ptr(p, k_next, n);
    }
    if (n != nullptr) {
        store_ptr(n, k_prev, p);
    }
}

// Request size plus the area's extra bytes; false for sizes of 4 GiB and more.
bool need_of(const area_record& a, u64 size, u64& need) {
    if (size > 0xFFFFFFFFu) {
        return false;
    }
    need = size + a.extra;
    return true;
}

// Bottom-up first fit. With `probe` nothing is changed: the block that would
// be used is returned.
u8* alloc_low(area_record& a, u64 size, u64 alignment, bool probe) {
    u64 need = 0;
    if (!need_of(a, size, need)) {
        return nullptr;
    }
    for (u8* f = a.lowest_free; f != nullptr; f = next_free(f)) {
        const u64 s = block_size(f);
        const u64 p = gap_for(f, alignment);
        if (s == p + need) {
            if (probe) {
                return f;
            }
            unlink_free(a, f);
            vmk::store_u32(f + k_size, static_cast<u32>(s) | k_mem_in_use);
            return static_cast<u8*>(finish_block(f, p));
        }
        if (s > p + need + k_header) {
            if (probe) {
                return f;
            }
            u8* rest = f + k_header + p + need;
            clear_header(rest);
            vmk::store_u32(rest + k_size, static_cast<u32>(s - p - need - k_header));
            link_block_after(f, rest);
            replace_free(a, f, rest);
            vmk::store_u32(f + k_size, static_cast<u32>(p + need) | k_mem_in_use);
            return static_cast<u8*>(finish_block(f, p));
        }
    }
    return nullptr;
}

// Top-down first fit from the highest free block; carved blocks end where the
// free block they come from ended.
void* alloc_high(area_record& a, u64 size, u64 alignment) {
    u64 need = 0;
    if (!need_of(a, size, need)) {
        return nullptr;
    }
    for (u8* f = a.highest_free; f != nullptr; f = prev_free(f)) {
        const u64 s = block_size(f);
        const u64 p = gap_for(f, alignment);
        if (s == p + need) {
            unlink_free(a, f);
            vmk::store_u32(f + k_size, static_cast<u32>(s) | k_mem_in_use);
            return finish_block(f, p);
        }
        if (s > p + need + k_header + alignment) {
            const u64 kept = s - need - p - alignment - k_header;
            vmk::store_u32(f + k_size, static_cast<u32>(kept));
            u8* h = f + k_header + kept;
            clear_header(h);
            vmk::store_u32(h + k_size, static_cast<u32>(need + p + alignment) | k_mem_in_use);
            link_block_after(f, h);
            return finish_block(h, gap_for(h, alignment));
        }
    }
    return nullptr;
}

void* alloc_low_block(area_record& a, u64 size, u64 alignment) {
    return alloc_low(a, size, alignment, false);
}

// Inserts `h` into the free list in address order.
void insert_free(area_record& a, u8* h) {
    u8* after = nullptr;
    u8* before = a.lowest_free;
    while (before != nullptr && before < h) {
        after = before;
        before = next_free(before);
    }
    store_ptr(h, k_prev_free, after);
    store_ptr(h, k_next_free, before);
    if (after != nullptr) {
        store_ptr(after, k_next_free, h);
    }
    if (before != nullptr) {
        store_ptr(before, k_prev_free, h);
    }
    if (a.lowest_free == nullptr || h < a.lowest_free) {
        a.lowest_free = h;
    }
    if (a.highest_free == nullptr || h > a.highest_free) {
        a.highest_free = h;
    }
}

// The header of user pointer `user` in area `a`, or null when the pointer does
// not lead back to a plausible block header of the area.
u8* header_in(const area_record& a, u8* user) {
    if (static_cast<u64>(user - a.start) < k_header) {
        return nullptr;
    }
    const u64 back = vmk::load_u64(user - 8);
    if (back < k_header || back > static_cast<u64>(user - a.start)) {
        return nullptr;
    }
    u8* h = user - back;
    if (vmk::load_u32(h + k_gap) != back - k_header) {
        return nullptr;
    }
    return h;
}

void free_in_area(area_record& a, void* pointer) {
    u8* h = header_in(a, static_cast<u8*>(pointer));
    if (h == nullptr || is_free(h)) {
        return;
    }
    u8* n = next_block(h);
    u8* v = prev_block(h);
    if (n != nullptr && is_free(n)) {
        replace_free(a, n, h);
        const u64 merged = block_size(h) + k_header + block_size(n);
        vmk::store_u32(h + k_size, static_cast<u32>(merged));
        unlink_block(n);
        clear_header(n);
        if (v != nullptr && is_free(v)) {
            vmk::store_u32(v + k_size, static_cast<u32>(block_size(v) + k_header + merged));
            unlink_block(h);
            unlink_free(a, h);
            clear_header(h);
        }
    } else if (v != nullptr && is_free(v)) {
        vmk::store_u32(v + k_size, static_cast<u32>(block_size(v) + k_header + block_size(h)));
        unlink_block(h);
        clear_header(h);
    } else {
        insert_free(a, h);
        vmk::store_u32(h + k_size, static_cast<u32>(block_size(h)));
    }
}

// Records where area record `a` lies (or that it is empty) in the packed spans.
void note_span(const area_record& a) {
    mem_context& c = g_context;
    const std::ptrdiff_t index = &a - c.areas;
    const int heap = static_cast<int>(index / k_mem_area_count);
    const int area = static_cast<int>(index % k_mem_area_count);
    if (area == 0) {
        c.heap_spans[heap].start = reinterpret_cast<std::uintptr_t>(a.start);
        c.heap_spans[heap].end = reinterpret_cast<std::uintptr_t>(a.end);
    } else if (a.start != nullptr) {
        c.sub_areas[heap] = static_cast<u8>(c.sub_areas[heap] | (1u << area));
    } else {
        c.sub_areas[heap] = static_cast<u8>(c.sub_areas[heap] & ~(1u << area));
    }
}

// Lays one free block over (base, size) and takes the sentinel from its top.
// False, with the area left empty, when the range cannot hold a block.
bool init_area(area_record& a, int heap, int area, u8* base, u64 size, u64 alignment, u32 extra) {
    const u64 g = working_alignment(alignment);
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t start = (b + g - 1) & ~(g - 1);
    const std::uintptr_t end = (b + size) & ~(g - 1);
    if (end <= start || end - start < 2 * g || end - start - g > k_size_mask) {
        return false;
    }
    a.start = reinterpret_cast<u8*>(start);
    a.end = reinterpret_cast<u8*>(end);
    a.heap = heap;
    a.area = area;
    a.alignment = g;
    a.mask = ~(g - 1);
    a.extra = extra;
    clear_header(a.start);
    vmk::store_u32(a.start + k_size, static_cast<u32>(end - g - start));
    a.lowest_free = a.start;
    a.highest_free = a.start;
    a.sentinel = alloc_high(a, 1, g);
    note_span(a);
    return true;
}

void reset_area(area_record& a) {
    if (a.sentinel != nullptr) {
        free_in_area(a, a.sentinel);
    }
    a.sentinel = nullptr;
    a.lowest_free = nullptr;
    a.highest_free = nullptr;
    a.start = nullptr;
    a.end = nullptr;
    a.heap = 0;
    a.area = 0;
    a.alignment = 32;
    a.mask = ~u64{31};
    note_span(a);
}

bool valid_heap(int heap) { return heap >= 0 && heap < k_mem_heap_count; }
bool valid_area(int area) { return area >= 0 && area < k_mem_area_count; }

area_record& area_of(int heap, int area) { return g_context.areas[heap * k_mem_area_count + area]; }

bool holds(const area_record& a, const u8* p) {
    return a.start != nullptr && p >= a.start && p < a.end;
}

// One unsigned compare tests start <= p < end; an empty span holds nothing.
bool span_holds(const area_span& span, std::uintptr_t p) {
    return p - span.start < span.end - span.start;
}

// The area that holds `p`: the heap whose area 0 holds it (heaps do not overlap,
// so the heap of the previous call is tried first), then the first of its
// sub-areas that does, else area 0.
area_record* area_holding(const void* pointer) {
    mem_context& c = g_context;
    const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(pointer);
    int heap = c.last_freed_heap;
    if (!span_holds(c.heap_spans[heap], p)) {
        heap = 0;
        while (heap < k_mem_heap_count && !span_holds(c.heap_spans[heap], p)) {
            ++heap;
        }
        if (heap == k_mem_heap_count) {
            return nullptr;
        }
        c.last_freed_heap = heap;
    }
    if (c.sub_areas[heap] != 0) {
        for (int area = 1; area < k_mem_area_count; ++area) {
            if (holds(area_of(heap, area), static_cast<const u8*>(pointer))) {
                return &area_of(heap, area);
            }
        }
    }
    return &area_of(heap, 0);
}

// ---- thread table and selection stacks ----

// The slot of the calling thread, or -1 when it holds none.
int find_slot(u64 id) {
    mem_context& c = g_context;
    if (c.slots_in_use == 0) {
        return -1;
    }
    if (id == c.main_thread_id) {
        return 0;
    }
    for (u32 i = 1; i < c.slots_in_use; ++i) {
        if (c.thread_slots[i] == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

selection_stack* hook_stack() {
    const int index = mem_stack_index_hook();
    if (index >= 0 && index < k_hook_stacks) {
        return &g_context.stacks[k_mem_thread_slots + index];
    }
    return nullptr;
}

// The stack a push goes to: the thread's own, a new slot, or a slot taken over
// whose stack is empty. Null when every slot is busy.
selection_stack* stack_for_push() {
    if (selection_stack* s = hook_stack()) {
        return s;
    }
    mem_context& c = g_context;
    const u64 id = my_thread_id();
    const int slot = find_slot(id);
    if (slot >= 0) {
        return &c.stacks[slot];
    }
    if (c.slots_in_use < k_mem_thread_slots) {
        const u32 i = c.slots_in_use++;
        c.thread_slots[i] = id;
        return &c.stacks[i];
    }
    for (int i = 1; i < k_mem_thread_slots; ++i) {
        if (c.stacks[i].depth == 0) {
            c.thread_slots[i] = id;
            return &c.stacks[i];
        }
    }
    return nullptr;
}

// The stack whose top selection the calling thread allocates with: its own;
// else the main thread's for an engine thread; else none. Threads the engine did
// not start (a GL driver's workers) may outlive the heaps with blocks they
// still hold, so their blocks must not come from them.
selection_stack* stack_for_use() {
    if (selection_stack* s = hook_stack()) {
        return s;
    }
    const int slot = find_slot(my_thread_id());
    if (slot >= 0) {
        return &g_context.stacks[slot];
    }
    return platform::threads::is_own_thread() ? &g_context.stacks[0] : nullptr;
}

// The calling thread's current selection; null when it names no area.
const selection_entry* current_selection() {
    if (t_refused_pushes != 0 || !g_context.started) {
        return nullptr;
    }
    const selection_stack* s = stack_for_use();
    if (s == nullptr) {
        return nullptr;
    }
    const selection_entry& e = s->entries[s->depth];
    return e.area != nullptr ? &e : nullptr;
}

enum class direction { from_flags, high };

// Allocation in the current selection; alignment 0 = the size rule of mem_alloc.
void* alloc_selected(std::size_t size, std::size_t alignment, direction dir, bool* selected) {
    const selection_entry* e = current_selection();
    if (selected != nullptr) {
        *selected = e != nullptr;
    }
    if (e == nullptr) {
        return nullptr;
    }
    area_record& a = *e->area;
    u64 align = alignment;
    if (align == 0) {
        align = size < 16 ? 16 : a.alignment;
    } else if (!is_pow2(align)) {
        VMK_ASSERT(false, "mem_alloc_aligned: alignment is not a power of two");
        return nullptr;
    }
    if (align > k_max_alignment) {
        return nullptr;
    }
    const bool top_down = dir == direction::high || e->flags != 0;
    return top_down ? alloc_high(a, size, align) : alloc_low_block(a, size, align);
}

void log_locked(const void* pointer, const char* file, u32 line) {
    mem_context& c = g_context;
    if (c.log == nullptr) {
        return;
    }
    const u32 position = c.log_position;
    c.log_position = (position + 1) & (k_mem_log_entries - 1);
    // The ring (17 MiB) is far larger than the caches, so each entry lands on
    // lines not touched for a long time. Asking for the first lines of an entry a
    // few places ahead lets them arrive while other operations run; without it
    // the lock's next compare-exchange waits for these stores to reach memory.
    const u8* ahead = reinterpret_cast<const u8*>(
        &c.log[(position + k_log_prefetch_distance) & (k_mem_log_entries - 1)]);
    __builtin_prefetch(ahead, 1);
    __builtin_prefetch(ahead + 63, 1);
    mem_log_entry& e = c.log[position];
    e.pointer = reinterpret_cast<std::uintptr_t>(pointer);
    // Every entry's name is NUL-filled (the ring starts zeroed and each write
    // clears what the previous name left), so only the bytes up to the old
    // name's end need clearing: a short name touches one or two lines of the
    // entry instead of all five.
    const std::size_t old_length = strnlen(e.file, sizeof(e.file));
    std::size_t length = 0;
    if (file != nullptr) {
        e.tag = 0;
        e.line = line;
        length = strnlen(file, sizeof(e.file) - 1);
        std::memcpy(e.file, file, length);
    } else {
        e.tag = line;
        e.line = 0;
    }
    if (old_length > length) {
        std::memset(e.file + length, 0, old_length - length);
    }
}

// ---- start-up ----

// Takes a region of `size` bytes from the region table; -1 when none fits or
// no slot is left to split into.
int take_region(u32 size) {
    mem_context& c = g_context;
    for (int i = 0; i < k_region_slots; ++i) {
        if (c.regions[i].state == 1 && c.regions[i].size == size) {
            c.regions[i].state = 2;
            return i;
        }
    }
    for (int i = 0; i < k_region_slots; ++i) {
        region_slot& r = c.regions[i];
        if (r.state != 1 || r.size <= size) {
            continue;
        }
        int empty = -1;
        for (int j = 0; j < k_region_slots; ++j) {
            if (c.regions[j].state == 0) {
                empty = j;
                break;
            }
        }
        if (empty < 0) {
            VMK_ASSERT(false, "mem_init: no region slot left to split a region");
            return -1;
        }
        region_slot& rest = c.regions[empty];
        rest.state = 1;
        rest.start = r.start + size;
        rest.size = r.size - size;
        rest.prev = i;
        rest.next = r.next;
        if (r.next >= 0) {
            c.regions[r.next].prev = empty;
        }
        r.next = empty;
        r.size = size;
        r.state = 2;
        return i;
    }
    return -1;
}

void reset_tables(mem_context& c) {
    for (region_slot& r : c.regions) {
        r = region_slot{};
    }
    for (s32& r : c.heap_region) {
        r = -1;
    }
    c.region_head = -1;
    for (u64& slot : c.thread_slots) {
        slot = k_no_slot;
    }
    c.slots_in_use = 0;
    c.main_thread_id = 0;
    for (selection_stack& s : c.stacks) {
        s.depth = 0;
        s.deepest = 0;
        s.entries[0] = selection_entry{};
    }
}

}  // namespace

mem_context* mem_global_context() { return &g_context; }

vmk::result mem_init(mem_context* context, void* range_start, u32 size) {
    vmk::owner_guard guard(g_lock);
    mem_context& c = g_context;
    if (context != &c || c.started) {
        VMK_ASSERT(false, "mem_init: not the global context, or already started");
        return vmk::k_fail;
    }
    c.log = static_cast<mem_log_entry*>(std::calloc(k_mem_log_entries, sizeof(mem_log_entry)));
    if (c.log != nullptr) {
        // Every allocation writes the next entry, so the ring is walked end to
        // end: large pages spare a translation miss every 15 entries.
        platform::vmem::prefer_large_pages(c.log, k_mem_log_entries * sizeof(mem_log_entry));
    }
    c.log_position = 0;

    reset_tables(c);
    const u64 me = platform::threads::current_id();
    c.main_thread_id = me;
    c.thread_slots[0] = me;
    c.slots_in_use = 1;

    u8* range = static_cast<u8*>(range_start);
    c.page_block = nullptr;
    if (range == nullptr) {
        c.page_block = static_cast<u8*>(vmk::page_alloc(std::size_t{size} + k_mem_range_skip));
        if (c.page_block == nullptr) {
            std::free(c.log);
            c.log = nullptr;
            reset_tables(c);
            return vmk::k_fail;
        }
        range = c.page_block + k_mem_range_skip;
    }
    c.range_start = range;
    c.range_size = size;

    c.regions[0] = region_slot{1, range, size, -1, -1};
    c.region_head = 0;

    for (int heap = 0; heap < k_mem_heap_count; ++heap) {
        const heap_row& row = k_heap_table[heap];
        if (row.size == 0) {
            continue;
        }
        const int region = take_region(row.size + k_mem_region_slack);
        if (region < 0) {
            continue;  // the heap gets no area
        }
        c.heap_region[heap] = region;
        u8* base = c.regions[region].start;
        if (init_area(area_of(heap, 0), heap, 0, base, row.size, row.alignment, 4)) {
            c.backing[heap * k_mem_area_count] = base;
        }
    }

    g_range.low.store(reinterpret_cast<std::uintptr_t>(range), std::memory_order_relaxed);
    g_range.high.store(reinterpret_cast<std::uintptr_t>(range) + size, std::memory_order_release);
    c.started = true;
    g_range.heaps_up.store(true, std::memory_order_release);
    return vmk::k_ok;
}

void mem_shutdown(mem_context* context) {
    vmk::owner_guard guard(g_lock);
    mem_context& c = g_context;
    if (context != &c || !c.started) {
        return;
    }
    c.started = false;
    g_range.heaps_up.store(false, std::memory_order_release);
    for (area_record& a : c.areas) {
        reset_area(a);
    }
    for (u8*& b : c.backing) {
        b = nullptr;
    }
    if (c.page_block != nullptr) {
        vmk::page_free(c.page_block);
        c.page_block = nullptr;
    }
    c.range_start = nullptr;
    c.range_size = 0;
    std::free(c.log);
    c.log = nullptr;
    c.log_position = 0;
    reset_tables(c);
}

void mem_push_heap(int heap, int area, u32 flags) {
    vmk::owner_guard guard(g_lock);
    if (t_refused_pushes != 0) {
        if (t_refused_pushes != 0xFFFFFFFFu) {
            ++t_refused_pushes;
        }
        return;
    }
    if (!g_context.started) {
        t_refused_pushes = 1;
        return;
    }
    if (!valid_heap(heap) || (heap != 0 && !valid_area(area))) {
        VMK_ASSERT(false, "mem_push_heap: heap or area out of range");
        t_refused_pushes = 1;
        return;
    }
    selection_stack* s = stack_for_push();
    if (s == nullptr) {
        VMK_ASSERT(false, "mem_push_heap: every thread slot is in use");
        t_refused_pushes = 1;
        return;
    }
    if (s->depth >= k_max_depth) {
        VMK_ASSERT(false, "mem_push_heap: selection stack full");
        t_refused_pushes = 1;
        return;
    }
    const selection_entry& below = s->entries[s->depth];
    selection_entry& e = s->entries[s->depth + 1];
    if (heap == 0) {
        e.area = below.area;
        e.heap = below.heap;
        e.area_index = below.area_index;
    } else {
        e.area = &area_of(heap, area);
        e.heap = heap;
        e.area_index = area;
    }
    e.flags = flags;
    ++s->depth;
    if (s->depth > s->deepest) {
        s->deepest = s->depth;
    }
}

void mem_pop_heap() {
    vmk::owner_guard guard(g_lock);
    if (t_refused_pushes != 0) {
        --t_refused_pushes;
        return;
    }
    selection_stack* s = hook_stack();
    if (s == nullptr) {
        // A thread without a slot has pushed nothing of its own: popping would
        // drop the main thread's selection.
        const int slot = find_slot(my_thread_id());
        if (slot < 0) {
            VMK_ASSERT(false, "mem_pop_heap: no selection pushed on this thread");
            return;
        }
        s = &g_context.stacks[slot];
    }
    if (s->depth == 0) {
        VMK_ASSERT(false, "mem_pop_heap: selection stack empty");
        return;
    }
    --s->depth;
}

int mem_current_heap() {
    vmk::owner_guard guard(g_lock);
    const selection_entry* e = current_selection();
    return e != nullptr ? e->heap : 0;
}

void* mem_alloc(std::size_t size, const char* file, u32 line) {
    vmk::owner_guard guard(g_lock);
    void* p = alloc_selected(size, 0, direction::from_flags, nullptr);
    log_locked(p, file, line);
    return p;
}

void* mem_alloc_aligned(std::size_t size, std::size_t alignment, const char* file, u32 line) {
    vmk::owner_guard guard(g_lock);
    void* p = alloc_selected(size, alignment == 0 ? 1 : alignment, direction::from_flags, nullptr);
    log_locked(p, file, line);
    return p;
}

void* mem_alloc_high(std::size_t size, const char* file, u32 line) {
    vmk::owner_guard guard(g_lock);
    void* p = alloc_selected(size, 0, direction::high, nullptr);
    log_locked(p, file, line);
    return p;
}

void* mem_alloc_high_aligned(std::size_t size, std::size_t alignment, const char* file, u32 line) {
    vmk::owner_guard guard(g_lock);
    void* p = alloc_selected(size, alignment == 0 ? 1 : alignment, direction::high, nullptr);
    log_locked(p, file, line);
    return p;
}

void* mem_alloc_for_operator(std::size_t size, std::size_t alignment, u32 tag, bool& selected) {
    if (!g_range.heaps_up.load(std::memory_order_acquire)) {
        selected = false;
        return nullptr;
    }
    vmk::owner_guard guard(g_lock);
    void* p = alloc_selected(size, alignment, direction::from_flags, &selected);
    if (selected) {
        log_locked(p, nullptr, tag);
    }
    return p;
}

void* mem_graphics_region() {
    vmk::owner_guard guard(g_lock);
    return g_context.page_block;
}

bool mem_range_holds(const void* pointer) {
    const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(pointer);
    const std::uintptr_t high = g_range.high.load(std::memory_order_acquire);
    return p >= g_range.low.load(std::memory_order_relaxed) && p < high;
}

void mem_free(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    vmk::owner_guard guard(g_lock);
    if (area_record* a = area_holding(pointer)) {
        free_in_area(*a, pointer);
    }
}

namespace {

int can_alloc(std::size_t size, std::size_t alignment) {
    vmk::owner_guard guard(g_lock);
    const selection_entry* e = current_selection();
    if (e == nullptr) {
        return 0;
    }
    u64 align = alignment == 0 ? e->area->alignment : alignment;
    if (!is_pow2(align) || align > k_max_alignment) {
        return 0;
    }
    return alloc_low(*e->area, size, align, true) != nullptr ? 1 : 0;
}

}  // namespace

int mem_can_alloc(std::size_t size) { return can_alloc(size, 0); }

int mem_can_alloc_aligned(std::size_t size, std::size_t alignment) {
    return can_alloc(size, alignment == 0 ? 1 : alignment);
}

vmk::result mem_create_area(int heap, int area, std::size_t size, u32 alignment, int top_down) {
    if (area == 0) {
        return vmk::k_fail;
    }
    // Heap 0 cannot be selected (a push of it keeps the caller's selection), so
    // it could only lend a block taken from some other heap.
    if (heap == k_heap_null || !valid_heap(heap) || !valid_area(area)) {
        VMK_ASSERT(false, "mem_create_area: heap or area out of range");
        return vmk::k_fail;
    }
    const u64 align = alignment == 0 ? 1 : alignment;
    if (!is_pow2(align) || align > k_max_alignment) {
        VMK_ASSERT(false, "mem_create_area: alignment is not a power of two");
        return vmk::k_fail;
    }
    vmk::owner_guard guard(g_lock);
    const int index = heap * k_mem_area_count + area;
    if (g_context.backing[index] != nullptr) {
        VMK_ASSERT(false, "mem_create_area: the sub-area exists already");
        return vmk::k_fail;
    }
    if (size > k_size_mask / 2) {
        return vmk::k_fail;
    }
    const u64 bytes = u64{size} * 2;
    // The backing block is an allocation of the heap's area 0 like any other:
    // made under a selection of that area and logged with its result.
    mem_push_heap(heap, 0, 0);
    void* block = top_down != 0 ? mem_alloc_high_aligned(bytes, align, __FILE__, __LINE__)
                                : mem_alloc_aligned(bytes, align, __FILE__, __LINE__);
    mem_pop_heap();
    if (block == nullptr) {
        return vmk::k_fail;
    }
    if (!init_area(area_of(heap, area), heap, area, static_cast<u8*>(block), bytes, align, 4)) {
        free_in_area(area_of(heap, 0), block);
        return vmk::k_fail;
    }
    g_context.backing[index] = static_cast<u8*>(block);
    return vmk::k_ok;
}

void mem_destroy_area(int heap, int area) {
    if (area == 0) {
        return;
    }
    if (!valid_heap(heap) || !valid_area(area)) {
        VMK_ASSERT(false, "mem_destroy_area: heap or area out of range");
        return;
    }
    vmk::owner_guard guard(g_lock);
    const int index = heap * k_mem_area_count + area;
    u8* block = g_context.backing[index];
    if (block == nullptr) {
        return;
    }
    reset_area(area_of(heap, area));
    if (area_record* holder = area_holding(block)) {
        free_in_area(*holder, block);
    }
    g_context.backing[index] = nullptr;
}

u32 mem_get_area_align(int heap, int area) {
    if (!valid_heap(heap) || !valid_area(area)) {
        VMK_ASSERT(false, "mem_get_area_align: heap or area out of range");
        return 0;
    }
    vmk::owner_guard guard(g_lock);
    return static_cast<u32>(area_of(heap, area).alignment);
}

void mem_set_area_align(u32 value, int heap, int area) {
    if (!valid_heap(heap) || !valid_area(area) || value > k_max_alignment) {
        VMK_ASSERT(false, "mem_set_area_align: heap, area or alignment out of range");
        return;
    }
    vmk::owner_guard guard(g_lock);
    area_of(heap, area).alignment = working_alignment(value);
}

const char* mem_heap_name(int heap) {
    return valid_heap(heap) ? k_heap_table[heap].name : "UNKNOWN";
}

u32 mem_debug_heap_size() { return k_heap_table[k_heap_debug].size; }

u32 mem_heap_sizes_without_debug() {
    u32 sum = 0;
    for (int heap = 0; heap < k_mem_heap_count; ++heap) {
        if (heap != k_heap_debug) {
            sum += k_heap_table[heap].size;
        }
    }
    return sum;
}

void mem_reserve_module_block(mem_context* context) {
    vmk::owner_guard guard(g_lock);
    if (context != &g_context) {
        VMK_ASSERT(false, "mem_reserve_module_block: not the global context");
        return;
    }
    if (g_context.module_block == nullptr) {
        g_context.module_block = vmk::page_alloc(k_mem_module_block_size);
    }
}

void* mem_module_block() {
    vmk::owner_guard guard(g_lock);
    return g_context.module_block;
}

// ---- log ----

void mem_log_alloc(const void* pointer, const char* file, u32 line) {
    vmk::owner_guard guard(g_lock);
    log_locked(pointer, file, line);
}

u32 mem_log_position() {
    vmk::owner_guard guard(g_lock);
    return g_context.log_position;
}

bool mem_log_read(u32 index, mem_log_entry& out) {
    vmk::owner_guard guard(g_lock);
    if (g_context.log == nullptr || index >= k_mem_log_entries) {
        return false;
    }
    out = g_context.log[index];
    return true;
}

bool mem_log_find(const void* pointer, mem_log_entry& out) {
    vmk::owner_guard guard(g_lock);
    const mem_log_entry* log = g_context.log;
    if (log == nullptr) {
        return false;
    }
    const u64 wanted = reinterpret_cast<std::uintptr_t>(pointer);
    const u32 position = g_context.log_position;
    for (u32 i = position; i-- > 0;) {
        if (log[i].pointer == wanted) {
            out = log[i];
            return true;
        }
    }
    for (u32 i = k_mem_log_entries; i-- > position;) {
        if (log[i].pointer == wanted) {
            out = log[i];
            return true;
        }
    }
    return false;
}

// ---- inspection ----

bool mem_get_area_info(int heap, int area, mem_area_info& out) {
    if (!valid_heap(heap) || !valid_area(area)) {
        return false;
    }
    vmk::owner_guard guard(g_lock);
    const area_record& a = area_of(heap, area);
    out.start = a.start;
    out.end = a.end;
    out.heap = a.heap;
    out.area = a.area;
    out.alignment = a.alignment;
    out.mask = a.mask;
    out.lowest_free = a.lowest_free;
    out.highest_free = a.highest_free;
    out.extra = a.extra;
    out.sentinel = a.sentinel;
    out.backing = g_context.backing[heap * k_mem_area_count + area];
    return true;
}

bool mem_get_block_info(const void* header, mem_block_info& out) {
    if (header == nullptr) {
        return false;
    }
    vmk::owner_guard guard(g_lock);
    const u8* h = static_cast<const u8*>(header);
    out.header = h;
    out.next_free = next_free(h);
    out.prev_free = prev_free(h);
    out.next = next_block(h);
    out.prev = prev_block(h);
    out.size = static_cast<u32>(block_size(h));
    out.in_use = !is_free(h);
    out.gap = vmk::load_u32(h + k_gap);
    return true;
}

const void* mem_header_of(const void* pointer) {
    if (pointer == nullptr) {
        return nullptr;
    }
    const u8* p = static_cast<const u8*>(pointer);
    const u64 back = vmk::load_u64(p - 8);
    return p - back;
}

int mem_check_area(int heap, int area) {
    if (!valid_heap(heap) || !valid_area(area)) {
        return -1;
    }
    vmk::owner_guard guard(g_lock);
    const area_record& a = area_of(heap, area);
    if (a.start == nullptr) {
        return -1;
    }
    int free_blocks = 0;
    u8* expected_free = a.lowest_free;
    u8* last_free = nullptr;
    u8* prev = nullptr;
    bool prev_was_free = false;
    u8* h = a.start;
    while (h != nullptr) {
        if (h < a.start || h >= a.end || prev_block(h) != prev) {
            return -1;
        }
        u8* n = next_block(h);
        u8* end_of_block = h + k_header + block_size(h);
        if (n != nullptr && n != end_of_block) {
            return -1;
        }
        if (n == nullptr && end_of_block > a.end) {
            return -1;
        }
        if (is_free(h)) {
            if (prev_was_free || h != expected_free || prev_free(h) != last_free) {
                return -1;
            }
            ++free_blocks;
            last_free = h;
            expected_free = next_free(h);
            prev_was_free = true;
        } else {
            prev_was_free = false;
        }
        prev = h;
        h = n;
    }
    if (expected_free != nullptr || a.highest_free != last_free) {
        return -1;
    }
    return free_blocks;
}

u32 mem_thread_slots_in_use() {
    vmk::owner_guard guard(g_lock);
    return g_context.slots_in_use;
}

u32 mem_stack_depth() {
    vmk::owner_guard guard(g_lock);
    if (selection_stack* s = hook_stack()) {
        return s->depth;
    }
    const int slot = find_slot(my_thread_id());
    return slot >= 0 ? g_context.stacks[slot].depth : 0;
}
