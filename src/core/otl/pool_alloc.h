// The node pool of the core template library: 2,048 nodes of 64 bytes in one
// 128 KiB block, on a singly linked free list guarded by a spin lock. Code all
// over the program takes a node and gives it back; the pool never grows, so at
// most 2,048 nodes are held at once.
//
// The core start-up creates the pool and the core shutdown releases it. Taking
// and giving back may happen on any thread.
#pragma once

#include "engine/core/types.h"

namespace otl {

inline constexpr vmk::u32 k_pool_node_count = 2048;
inline constexpr vmk::u32 k_pool_node_size = 64;
inline constexpr vmk::u32 k_pool_block_size = k_pool_node_count * k_pool_node_size;  // 0x20000
inline constexpr vmk::u32 k_pool_alignment = 16;
inline constexpr const char* k_pool_source = "src\\core\\otl\\pool_alloc";
inline constexpr vmk::u32 k_pool_source_line = 108;

// Allocates the block from heap 2 and links the nodes in address order (the
// first node at the head). True when the pool exists afterwards; creating it
// twice keeps the first one.
bool pool_create();
// Frees the block; nodes still held become invalid.
void pool_release();
bool pool_exists();

// Takes the node at the head; null when every node is held or the pool does
// not exist.
void* pool_alloc();
// Gives a node back (at the head). Null is ignored; a pointer that is not the
// start of a node of the block is reported and ignored.
void pool_free(void* node);

// Nodes on the free list now.
vmk::u32 pool_free_count();
// The block (null when the pool does not exist).
const void* pool_block();

}  // namespace otl
