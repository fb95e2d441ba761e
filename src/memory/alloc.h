// The game's memory manager: 17 fixed heaps carved from one address range,
// each with up to five areas (area 0 is the whole heap, areas 1-4 are
// sub-areas carved out of it), chosen per thread by a stack of heap selections.
//
// Every area is a boundary-tag allocator: each block starts with a 56-byte
// header (free-list links, block-list links, a size word whose bit 31 marks a
// block in use, and the alignment gap); the 8 bytes just below the user pointer
// hold the distance back to the header. Free blocks are kept in address order
// and merged with their free neighbours at once.
//
// Code pushes a selection (`mem_push_heap`) before it allocates and pops it
// after; every allocation in between, the global operator new included, goes to
// the area the top selection names. An engine thread (one made by the thread
// layer) that never pushed allocates in the main thread's current selection.
// A foreign thread (std::thread, a driver's own) that never pushed has no
// selection: the global operator new gives it system memory, which its deletes
// recognise by address and hand back to the system, so such blocks may outlive
// the heaps. Every allocation is recorded in a ring of the last 65,536
// allocations.
//
// One recursive owner lock guards everything; every operation may be called
// from any thread.
#pragma once

#include <cstddef>

#include "engine/core/types.h"

// Heap ids.
inline constexpr int k_heap_null = 0;
inline constexpr int k_heap_readbuf = 1;
inline constexpr int k_heap_instance = 2;
inline constexpr int k_heap_rt = 3;
inline constexpr int k_heap_mission = 4;
inline constexpr int k_heap_stage = 5;
inline constexpr int k_heap_chara = 6;
inline constexpr int k_heap_wanderer = 7;
inline constexpr int k_heap_sound = 8;
inline constexpr int k_heap_physics = 9;
inline constexpr int k_heap_effect = 10;
inline constexpr int k_heap_2d = 11;
inline constexpr int k_heap_msg = 12;
inline constexpr int k_heap_temp = 13;
inline constexpr int k_heap_resource = 14;
inline constexpr int k_heap_debug = 15;
inline constexpr int k_heap_tool = 16;

inline constexpr int k_mem_heap_count = 17;
inline constexpr int k_mem_area_count = 5;                   // area 0 + sub-areas 1-4
inline constexpr vmk::u32 k_mem_header_size = 56;            // block header
inline constexpr vmk::u32 k_mem_region_slack = 512;          // a heap's region = size + 512
inline constexpr vmk::u32 k_mem_startup_extra = 10240;       // added to the heap sizes at start-up
inline constexpr std::size_t k_mem_range_skip = 0x20000000;  // left untouched below the range
inline constexpr std::size_t k_mem_module_block_size = 128u << 20;
inline constexpr int k_mem_thread_slots = 16;
inline constexpr int k_mem_stack_entries = 256;  // entry 0 is the empty bottom
inline constexpr vmk::u32 k_mem_log_entries = 65536;
inline constexpr vmk::u32 k_mem_in_use = 0x80000000u;  // size word bit

// The memory context: area records, the region table, the thread table, the
// selection stacks and the log. One global instance, usable from static
// initialisation on (all areas empty).
struct mem_context;
mem_context* mem_global_context();

// Start-up: carves the 17 heaps from [range_start, range_start + size), or,
// with a null range, from a block of size + 512 MiB that it takes from the page
// allocator (the heaps start 512 MiB in). Runs once, on the main thread, before
// any allocation through the heaps. k_fail when the range cannot be obtained or
// the context is already started (or is not the global one).
vmk::result mem_init(mem_context* context, void* range_start, vmk::u32 size);

// Resets every area, gives the range back when mem_init obtained it, frees the
// log. No allocation may be made afterwards.
void mem_shutdown(mem_context* context);

// The 512 MiB graphics region that mem_init left in front of the heaps when it
// took the range from the page allocator (the device start-up record hands it
// to the graphics system); null before, after, and for a caller's range.
void* mem_graphics_region();

// Selections of the calling thread. Heap 0 keeps the current heap and area and
// takes only the new flags (0 = bottom-up, non-zero = top-down). A push that
// cannot be honoured (bad heap or area, a full stack, no thread slot free, no
// heaps yet) selects nothing until its matching pop: allocations in it fail.
void mem_push_heap(int heap, int area, vmk::u32 flags);
void mem_pop_heap();
int mem_current_heap();

// A heap selection (bottom-up, first area) held for a scope.
class mem_heap_scope {
public:
    explicit mem_heap_scope(int heap) { mem_push_heap(heap, 0, 0); }
    ~mem_heap_scope() { mem_pop_heap(); }
    mem_heap_scope(const mem_heap_scope&) = delete;
    mem_heap_scope& operator=(const mem_heap_scope&) = delete;
};

// Allocation in the selected area. `file` names the source file (with `line`);
// without a file, `line` is a caller tag. Alignment is 16 for sizes below 16,
// else the area's alignment. Null when nothing fits; sizes of 4 GiB and more are
// refused.
void* mem_alloc(std::size_t size, const char* file, vmk::u32 line);
void* mem_alloc_aligned(std::size_t size, std::size_t alignment, const char* file, vmk::u32 line);
// Always from the top of the area.
void* mem_alloc_high(std::size_t size, const char* file, vmk::u32 line);
void* mem_alloc_high_aligned(std::size_t size, std::size_t alignment, const char* file,
                             vmk::u32 line);

// Frees; null, pointers outside every heap and blocks already free are ignored.
void mem_free(void* pointer);

// 1 when a bottom-up allocation of `size` (at the area's alignment, or the
// given one) would succeed in the selected area, else 0.
int mem_can_alloc(std::size_t size);
int mem_can_alloc_aligned(std::size_t size, std::size_t alignment);

// Sub-area (heap 1-16, area 1-4) over a block of 2 x size bytes taken from
// area 0 (from its top when top_down is set) under a selection of that area
// pushed on the calling thread's stack for the length of the call; the block is
// logged like any allocation. Area 0 is left alone. k_fail when the block
// cannot be had (a refused push included) or the sub-area already exists.
vmk::result mem_create_area(int heap, int area, std::size_t size, vmk::u32 alignment, int top_down);
// Tears a sub-area down and gives its block back; area 0 and sub-areas never
// created are left alone.
void mem_destroy_area(int heap, int area);

// An area's alignment; setting it makes it the smallest power of two that is at
// least max(value, 56), for later requests of 16 bytes and more.
vmk::u32 mem_get_area_align(int heap, int area);
void mem_set_area_align(vmk::u32 value, int heap, int area);

// The heap table.
const char* mem_heap_name(int heap);  // "UNKNOWN" outside 0-16
vmk::u32 mem_debug_heap_size();
vmk::u32 mem_heap_sizes_without_debug();

// On the first call takes a 128 MiB block from the page allocator for the
// minigame module; later calls do nothing. The block is never given back.
void mem_reserve_module_block(mem_context* context);
void* mem_module_block();

// ---- allocation log ----

struct mem_log_entry {
    vmk::u64 pointer;
    vmk::u32 tag;   // without a file
    vmk::u32 line;  // with a file
    char file[256];
};
static_assert(sizeof(mem_log_entry) == 272);

// Appends an entry (the allocation operations call it for every result).
void mem_log_alloc(const void* pointer, const char* file, vmk::u32 line);
// The write position (the index the next entry goes to).
vmk::u32 mem_log_position();
// Copies entry `index`; false without a log or for an index out of range.
bool mem_log_read(vmk::u32 index, mem_log_entry& out);
// The newest entry of `pointer`; false when none.
bool mem_log_find(const void* pointer, mem_log_entry& out);

// ---- for the global operators ----

// Allocates like mem_alloc (alignment 0) or mem_alloc_aligned, logging the
// tag. `selected` tells whether the calling thread's selection names an area at
// all; when it does not (or the heaps are down) the result is null and the
// caller should use the C run-time heap instead.
void* mem_alloc_for_operator(std::size_t size, std::size_t alignment, vmk::u32 tag, bool& selected);
// True for a pointer inside the current or the last managed range: such
// pointers go to mem_free, every other one to the C run-time heap.
bool mem_range_holds(const void* pointer);

// ---- inspection (debugging and tests) ----

struct mem_area_info {
    const void* start;
    const void* end;
    int heap;
    int area;
    vmk::u64 alignment;
    vmk::u64 mask;
    const void* lowest_free;
    const void* highest_free;
    vmk::u32 extra;
    const void* sentinel;
    const void* backing;
};
bool mem_get_area_info(int heap, int area, mem_area_info& out);

struct mem_block_info {
    const void* header;
    const void* next_free;
    const void* prev_free;
    const void* next;
    const void* prev;
    vmk::u32 size;  // without the in-use bit
    bool in_use;
    vmk::u32 gap;
};
// The block whose header is at `header`.
bool mem_get_block_info(const void* header, mem_block_info& out);
// The header of the block at user pointer `pointer` (through its back offset).
const void* mem_header_of(const void* pointer);

// Walks the area's block list and free list; the number of free blocks, or -1
// when the lists disagree (or the area is empty).
int mem_check_area(int heap, int area);

vmk::u32 mem_thread_slots_in_use();
// Depth of the calling thread's stack (its own slot's, else 0).
vmk::u32 mem_stack_depth();
