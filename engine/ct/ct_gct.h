// GCTD images: static collision geometry used where it was loaded.
//
// An image is a 256-byte header, a body of arrays made of 32-bit words (tree
// nodes, primitives, tree bounds, primitive bounds, the vertex pool, group
// matrices) and, in its last 32 × group_count bytes, one name key per group.
// Until it is prepared every multi-byte field is in the order the swap byte
// names; preparation turns it little-endian, upgrades older versions in place
// and marks it prepared (byte 7 = 0xFF).
//
// Preparation checks the whole image before it writes a byte: readers that
// come after it (the GCT node's walks) trust every offset, count and index
// the check has passed, and walk with a fixed stack of k_gct_walk_slots.
#pragma once

#include "engine/core/types.h"
#include "engine/file/refusal.h"

namespace vmk {

namespace gct {
inline constexpr u32 k_magic = 0x44544347u;  // "GCTD" read little-endian
inline constexpr u32 k_header_size = 256;
inline constexpr u32 k_max_groups = 64;
inline constexpr u32 k_version_current = 0x10008u;
inline constexpr u32 k_version_attribute_in_bounds =
    0x10004u;  // below: attribute and mask exchanged
inline constexpr u8 k_prepared = 0xFF;

// Header fields (byte offsets).
inline constexpr u32 k_swap = 5;
inline constexpr u32 k_prepared_flag = 7;
inline constexpr u32 k_version = 8;
inline constexpr u32 k_total_size = 12;
inline constexpr u32 k_tree_offset = 16;
inline constexpr u32 k_primitive_offset = 24;
inline constexpr u32 k_primitive_count = 28;
inline constexpr u32 k_tree_bounds_offset = 32;
inline constexpr u32 k_primitive_bounds_offset = 36;
inline constexpr u32 k_vertex_offset = 40;
inline constexpr u32 k_category_mask = 48;
inline constexpr u32 k_tree_depth = 52;
inline constexpr u32 k_centre = 64;
inline constexpr u32 k_half_extents = 80;
inline constexpr u32 k_group_count = 96;
inline constexpr u32 k_group_matrix_offset = 104;
inline constexpr u32 k_group_roots = 160;
inline constexpr u32 k_name_key = 224;

inline constexpr u32 k_node_size = 16;       // {run count; run first; left; right}
inline constexpr u32 k_primitive_size = 32;  // eight words
inline constexpr u32 k_bounds_size = 32;     // {centre, radius; half extents, mask}
inline constexpr u32 k_vertex_size = 12;     // x, y, z
inline constexpr u32 k_matrix_size = 64;
inline constexpr u32 k_name_size = 32;

// Primitive word 0.
inline constexpr u32 k_kind_mask = 0xFu;
inline constexpr u32 k_index_shift = 4;
inline constexpr u32 k_index_mask = 0x3FFFFu << k_index_shift;
inline constexpr u32 k_group_shift = 22;
inline constexpr u32 k_max_primitives = 0x40000u;  // the index field's 18 bits

enum kind : u32 { k_triangle = 1, k_quadrangle = 2, k_aabox = 3, k_orbox = 4 };

// Traversal stacks hold this many node slots; images whose tree needs more
// are refused.
inline constexpr u32 k_walk_slots = 256;
}  // namespace gct

// Checks an image of `size` bytes, reading its fields in their stored order
// (little-endian once prepared). Reads only; an empty refusal is a pass.
refusal ct_gct_check(const void* image, u64 size);

// Prepares the image of `size` bytes in place: k_fail when the check refuses
// it (one line names the check and `source`, null: the block's address), and
// then no byte has changed; 1 when it was prepared already; else 0 after the
// byte swap, the upgrades of its version and the prepared mark.
result ct_gct_prepare(void* image, u64 size, const char* source = nullptr);

}  // namespace vmk
