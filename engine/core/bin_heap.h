// The size-class heap: one contiguous block of memory carved into blocks with
// 16-byte headers, free blocks kept in 128 bins by size.
//
// Every block starts with a 16-byte header at a 16-byte boundary: a two-letter
// tag ("FR" free, "US" in use, "SR" sentinel, "VO" a header merged into its
// lower neighbour) in the low 16 bits of its first word, the owning heap's
// address in the upper 48 bits, and 32-bit signed links to the previous and
// the next header, counted in 16-byte units (0 = none). A block's span runs
// from its header to the next header; its data size is the span minus 16.
//
// Free blocks of span 32 or more are kept in bins: bins 0-63 one per 16 bytes
// of data up to 1,024, bins 64-126 in octaves up to 130,048, bin 127 above. A
// 128-bit map tells which bins hold blocks, so finding one is a bit scan. A
// free block of span 16 cannot hold its free-list links and waits in no bin
// until a neighbour is freed and absorbs it.
//
// Without the locked flag a heap belongs to one thread; with it, every
// operation takes the heap's critical section.
#pragma once

#include "engine/core/types.h"

namespace vmk {

struct bin_heap;
struct bin_heap_block;

// Heap flags.
inline constexpr u32 k_bin_heap_locked = 0x40000000u;     // serialise every operation
inline constexpr u32 k_bin_heap_unordered = 0x20000000u;  // bins not kept in address order

// Request flags: bits 0-23 the alignment (below 16 means 16; an alignment
// that is not a multiple of 16 is widened to the least common multiple with
// 16, since headers sit on 16-byte boundaries); bit 31 places the block at
// the high end of the free block it comes from (and moves blocks up).
inline constexpr u32 k_bin_align_mask = 0x00FFFFFFu;
inline constexpr u32 k_bin_high = 0x80000000u;

// Block tags as read from the first two bytes of a header.
inline constexpr u16 k_bin_tag_free = 0x5246;      // "FR"
inline constexpr u16 k_bin_tag_used = 0x5355;      // "US"
inline constexpr u16 k_bin_tag_sentinel = 0x5253;  // "SR"
inline constexpr u16 k_bin_tag_merged = 0x4F56;    // "VO"

inline constexpr u32 k_bin_count = 128;
// Heap sizes: at least 145 bytes (so 160, as sizes are multiples of 16), at
// most 8 GiB.
inline constexpr u64 k_bin_heap_min_size = 145;
inline constexpr u64 k_bin_heap_max_size = u64{1} << 33;
// Requests of 4 GiB and more are refused.
inline constexpr u64 k_bin_heap_max_request = u64{1} << 32;
// Live heaps at once (pointers are traced back to their heap through them).
inline constexpr u32 k_bin_heap_max_heaps = 256;

// The bin a request of `size` bytes starts its search in (the size rounded
// up to 16; 0 counts as 16). For a free block, the bin of its data size.
u32 bin_heap_size_class(u64 size);

// Creates a heap over `size` bytes: over `memory` when given (16-byte
// aligned, not owned), else over a range taken from the page allocator. Null
// when the size is under 145 or over 8 GiB or not a multiple of 16, when the
// memory is misaligned or cannot be had, or when 256 heaps are already live.
bin_heap* bin_heap_create(u64 size, u32 flags, void* memory);

// Gives owned memory back to the page allocator and frees the heap; every
// block of it becomes invalid. Null is ignored.
void bin_heap_destroy(bin_heap* heap);

// `size` bytes at the alignment the request flags name; null when size is 4 GiB
// or more, at least the heap's memory size, or when nothing fits.
void* bin_heap_alloc(bin_heap* heap, u64 size, u32 flags);

// Frees a block through the heap named in its header. Null is ignored. A
// pointer that is no live block of a live heap (a foreign pointer, an interior
// pointer, a second free) fails an assertion and is otherwise ignored: the
// heap is left untouched.
void bin_heap_free(void* data);

// Resizes a block: shrinks or grows it in place when its address meets the
// alignment and the room is there, else moves it to a new block (copying the
// smaller of the two sizes). Null `data` allocates. Null when size is 4 GiB or
// more, at least the memory size, or no block can be found; the old block then
// stays valid. A pointer that is no live block of this heap fails an assertion
// and gives null.
void* bin_heap_realloc(bin_heap* heap, void* data, u64 size, u32 flags);

// Moves a block into the free block below it (bit 31 clear) or above it (bit
// 31 set), to the lowest / highest position meeting the alignment. Returns the
// new data address, or `data` when nothing moved.
void* bin_heap_move(bin_heap* heap, void* data, u32 flags);

// Data size of a live block (its span minus 16); 0 for null or a pointer that
// is no live block of a live heap.
u64 bin_heap_size(const void* data);

// What a walk of the blocks between the two sentinels found. Bytes are spans.
struct bin_heap_stats_record {
    u64 blocks = 0;
    u64 free_blocks = 0;
    u64 used_blocks = 0;
    u64 free_bytes = 0;
    u64 used_bytes = 0;
    u64 largest_free = 0;
    u64 largest_used = 0;
    void* memory_start = nullptr;
    bin_heap_block* first_block = nullptr;
};

// k_fail (and a zeroed record) when a block carries a tag other than "FR" or
// "US" or a link leads nowhere.
result bin_heap_stats(bin_heap* heap, bin_heap_stats_record* out);

// Walks every block and every bin: each block lies inside the memory, belongs
// to the heap and is the next of its previous and the previous of its next;
// tags are valid and no two free blocks touch; every free block of span 32 or
// more sits in exactly the bin of its size, bins are linked both ways (and in
// address order where the heap keeps them so) and match the bin map; the in-use
// counters match. k_ok, or k_fail at the first fault.
result bin_heap_check(bin_heap* heap);

// Walks: begin takes the critical section (locked heaps) and returns the block
// after the low sentinel; next returns the following block, null at the high
// sentinel; end leaves the critical section.
bin_heap_block* bin_heap_walk_begin(bin_heap* heap);
bin_heap_block* bin_heap_walk_next(bin_heap* heap, bin_heap_block* block);
void bin_heap_walk_end(bin_heap* heap);

// What a walk sees of a block.
u16 bin_heap_block_tag(const bin_heap_block* block);
u64 bin_heap_block_span(const bin_heap_block* block);
void* bin_heap_block_data(bin_heap_block* block);
// The bin of a free block, -1 when it is in none.
int bin_heap_block_bin(const bin_heap_block* block);

// With the unordered flag and a non-empty bin 127: sorts that bin by address
// and returns true.
bool bin_heap_sort(bin_heap* heap);

// The heap's counters.
u32 bin_heap_used_blocks(const bin_heap* heap);
u32 bin_heap_used_units(const bin_heap* heap);  // spans in use, 16-byte units
u64 bin_heap_memory_size(const bin_heap* heap);
void* bin_heap_memory_start(const bin_heap* heap);

}  // namespace vmk
