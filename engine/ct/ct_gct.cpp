#include "engine/ct/ct_gct.h"

#include <vector>

#include "engine/core/bytes.h"

namespace vmk {

using namespace gct;

namespace {

// The image's fields in the order they are stored in.
struct reader {
    const u8* image;
    byte_order order;

    u32 word(u64 at) const { return load_u32(image + at, order); }
};

// An array of `count` records of `stride` bytes at the offset stored at
// header field `field`: inside the body and on the 32-bit word grid, so that
// preparation swaps its words as words.
refusal check_array(const reader& r, u32 field, u64 count, u64 stride, u64 body_end,
                    const char* check) {
    const u64 offset = r.word(field);
    if (offset < k_header_size || offset % 4 != 0 || offset > body_end ||
        count * stride > body_end - offset) {
        return {check, field};
    }
    return {};
}

}  // namespace

refusal ct_gct_check(const void* image, u64 size) {
    const u8* bytes = static_cast<const u8*>(image);
    if (size < k_header_size) {
        return {"image shorter than its 256-byte header", 0};
    }
    if (load_le32(bytes) != k_magic) {
        return {"magic is not GCTD", 0};
    }
    const bool prepared = bytes[k_prepared_flag] == k_prepared;
    const reader r{bytes, !prepared && bytes[k_swap] != 0 ? byte_order::big : byte_order::little};

    const u64 group_count = r.word(k_group_count);
    if (group_count > k_max_groups) {
        return {"group count above 64", k_group_count};
    }
    const u64 total = r.word(k_total_size);
    if (total > size || total < k_header_size + k_name_size * group_count) {
        return {"total size outside header, group names and the loaded bytes", k_total_size};
    }
    const u64 body_end = total - k_name_size * group_count;

    const u64 primitive_count = r.word(k_primitive_count);
    if (primitive_count > k_max_primitives) {
        return {"primitive count past the 18-bit primitive index", k_primitive_count};
    }
    if (refusal why = check_array(r, k_primitive_offset, primitive_count, k_primitive_size,
                                  body_end, "primitive array outside the body")) {
        return why;
    }
    if (refusal why = check_array(r, k_primitive_bounds_offset, primitive_count, k_bounds_size,
                                  body_end, "primitive bounds outside the body")) {
        return why;
    }
    if (refusal why = check_array(r, k_vertex_offset, 0, k_vertex_size, body_end,
                                  "vertex pool outside the body")) {
        return why;
    }
    if (group_count > 0) {
        if (refusal why = check_array(r, k_group_matrix_offset, group_count, k_matrix_size,
                                      body_end, "group matrices outside the body")) {
            return why;
        }
    }
    // Tree nodes and their bounds: as many as both arrays hold (at least the
    // root); every child index is checked against that.
    if (refusal why = check_array(r, k_tree_offset, 1, k_node_size, body_end,
                                  "tree node array outside the body")) {
        return why;
    }
    if (refusal why = check_array(r, k_tree_bounds_offset, 1, k_bounds_size, body_end,
                                  "tree bounds outside the body")) {
        return why;
    }
    const u64 tree_offset = r.word(k_tree_offset);
    const u64 node_limit = std::min((body_end - tree_offset) / k_node_size,
                                    (body_end - r.word(k_tree_bounds_offset)) / k_bounds_size);

    // The walk readers make: the popped slot takes the left child, the right
    // child goes on top; slot 0 is the empty bottom. Every node is reached
    // once, and the deepest stack is what tree_depth must allow.
    std::vector<bool> reached(node_limit, false);
    std::vector<u32> stack{0, 0};
    u64 depth_needed = 2;
    u64 last_node = 0;
    reached[0] = true;
    while (stack.size() > 1) {
        const u32 node = stack.back();
        stack.pop_back();
        const u64 at = tree_offset + u64{node} * k_node_size;
        const u64 run = r.word(at);
        const u64 first = r.word(at + 4);
        if (first > primitive_count || run > primitive_count - first) {
            return {"tree node run outside the primitives", at};
        }
        for (u32 side = 0; side < 2; ++side) {
            const u32 child = r.word(at + 8 + 4 * side);
            if (child == 0) {
                continue;
            }
            if (child >= node_limit) {
                return {"tree child past the node array", at + 8 + 4 * side};
            }
            if (reached[child]) {
                return {"tree node reached twice", at + 8 + 4 * side};
            }
            reached[child] = true;
            last_node = std::max<u64>(last_node, child);
            stack.push_back(child);
        }
        depth_needed = std::max<u64>(depth_needed, stack.size());
    }
    // The upgrades of older versions rewrite primitive words 0 and 1 and the
    // primitive bounds' masks: those words must not be any the checks here
    // passed (tree nodes, primitive kinds and vertex indices), or the image
    // would change under them after the check.
    const u32 version = r.word(k_version);
    if (!prepared && version < k_version_current && primitive_count > 0) {
        auto overlap = [](u64 a, u64 a_size, u64 b, u64 b_size) {
            return a < b + b_size && b < a + a_size;
        };
        const u64 tree_size = (last_node + 1) * k_node_size;
        const u64 primitives = r.word(k_primitive_offset);
        const u64 bounds = r.word(k_primitive_bounds_offset);
        const u64 array_size = primitive_count * k_primitive_size;
        if (overlap(primitives, array_size, tree_offset, tree_size)) {
            return {"primitives to upgrade overlap the tree", k_primitive_offset};
        }
        if (version < k_version_attribute_in_bounds &&
            (overlap(bounds, array_size, tree_offset, tree_size) ||
             overlap(bounds, array_size, primitives, array_size))) {
            return {"primitive bounds to upgrade overlap the tree or the primitives",
                    k_primitive_bounds_offset};
        }
    }
    const u64 depth = r.word(k_tree_depth);
    if (depth < depth_needed || depth > k_walk_slots) {
        return {"tree depth below the walk's need or above 256", k_tree_depth};
    }
    for (u32 g = 0; g < group_count; ++g) {
        const u8 root = bytes[k_group_roots + g];
        if (root >= node_limit || !reached[root]) {
            return {"group root names no node of the tree", k_group_roots + g};
        }
    }

    const u64 primitives = r.word(k_primitive_offset);
    const u64 vertex_count = (body_end - r.word(k_vertex_offset)) / k_vertex_size;
    for (u64 i = 0; i < primitive_count; ++i) {
        const u64 at = primitives + i * k_primitive_size;
        const u32 kind = r.word(at) & k_kind_mask;
        // The words that name vertices, by kind.
        u32 first = 2;
        u32 last = 0;
        switch (kind) {
            case k_triangle:
                first = 2, last = 6;
                break;
            case k_quadrangle:
                first = 2, last = 6;
                break;
            case k_aabox:
                first = 2, last = 2;
                break;
            case k_orbox:
                first = 2, last = 4;
                break;
            default:
                return {"primitive kind other than 1 to 4", at};
        }
        for (u32 w = first; w <= last; ++w) {
            if (kind == k_triangle && w == 5) {
                continue;  // not used
            }
            if (r.word(at + 4 * w) >= vertex_count) {
                return {"vertex index past the vertex pool", at + 4 * w};
            }
        }
    }
    return {};
}

result ct_gct_prepare(void* image, u64 size, const char* source) {
    if (const refusal why = ct_gct_check(image, size)) {
        report_refusal("ct: GCTD image", why, size, source, image);
        return k_fail;
    }
    u8* bytes = static_cast<u8*>(image);
    if (bytes[k_prepared_flag] == k_prepared) {
        return 1;
    }
    if (bytes[k_swap] != 0) {
        for (u32 at = k_version; at < k_group_roots; at += 4) {
            store_u32(bytes + at, byte_swap(load_u32(bytes + at)));
        }
        store_u16(bytes + k_name_key, byte_swap(load_u16(bytes + k_name_key)));
        const u64 group_count = load_le32(bytes + k_group_count);
        const u64 body_end = load_le32(bytes + k_total_size) - k_name_size * group_count;
        for (u64 g = 0; g < group_count; ++g) {
            u8* name = bytes + body_end + g * k_name_size;
            store_u16(name, byte_swap(load_u16(name)));
        }
        for (u64 at = k_header_size; at + 4 <= body_end; at += 4) {
            store_u32(bytes + at, byte_swap(load_u32(bytes + at)));
        }
        bytes[k_swap] = 0;
    }
    const u32 version = load_le32(bytes + k_version);
    const u32 count = load_le32(bytes + k_primitive_count);
    u8* primitives = bytes + load_le32(bytes + k_primitive_offset);
    u8* bounds = bytes + load_le32(bytes + k_primitive_bounds_offset);
    if (version < k_version_attribute_in_bounds) {
        for (u32 i = 0; i < count; ++i) {
            u8* attribute = primitives + u64{i} * k_primitive_size + 4;
            u8* mask = bounds + u64{i} * k_bounds_size + 28;
            const u32 old_attribute = load_le32(attribute);
            store_le32(attribute, load_le32(mask) & 0x7FFFFFFFu);
            store_le32(mask, old_attribute | 0x80000000u);
        }
    }
    if (version < k_version_current) {
        for (u32 i = 0; i < count; ++i) {
            u8* word = primitives + u64{i} * k_primitive_size;
            store_le32(word, (load_le32(word) & ~k_index_mask) | (i << k_index_shift));
        }
    }
    bytes[k_prepared_flag] = k_prepared;
    return 0;
}

}  // namespace vmk
