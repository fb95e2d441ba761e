// libFuzzer target for GCTD collision images.
//
// The input is an image. A refused image must come back unchanged; a
// prepared one must prepare again to 1 without a change, and its tree is
// walked with the readers' fixed stack, every run and vertex read in place;
// then a raw copy is registered and queried through its node.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/handle.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_gct.h"
#include "engine/ct/ct_gct_node.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vmk::handle_table_init(64);
    vmk::ct_initialize(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vmk;
    std::vector<std::uint8_t> image(data, data + size);
    if (ct_gct_prepare(image.data(), image.size(), "fuzz") == k_fail) {
        check(std::memcmp(image.data(), data, size) == 0);
        return 0;
    }
    const std::vector<std::uint8_t> prepared = image;
    check(ct_gct_prepare(image.data(), image.size(), "fuzz") == 1);
    check(image == prepared);

    const std::uint8_t* b = image.data();
    const std::uint8_t* tree = b + load_le32(b + gct::k_tree_offset);
    const std::uint8_t* prims = b + load_le32(b + gct::k_primitive_offset);
    const std::uint8_t* verts = b + load_le32(b + gct::k_vertex_offset);
    u32 stack[gct::k_walk_slots] = {};
    u32 top = 1;  // slot 0: the empty bottom; slot 1: the root
    volatile float sink = 0;
    while (top > 0) {
        const u32 node = stack[top];
        const std::uint8_t* n = tree + 16 * node;
        const u32 run = load_le32(n), first = load_le32(n + 4);
        for (u32 i = first; i < first + run; ++i) {
            const std::uint8_t* p = prims + 32 * i;
            const u32 kind = load_le32(p) & 0xF;
            check(kind >= 1 && kind <= 4);
            sink = sink + load_unaligned<float>(verts + 12 * load_le32(p + 8) + 8);
        }
        const u32 left = load_le32(n + 8), right = load_le32(n + 12);
        --top;
        if (left != 0) {
            stack[++top] = left;
        }
        if (right != 0) {
            check(top + 1 < gct::k_walk_slots);
            stack[++top] = right;
        }
        check(top < gct::k_walk_slots);
    }

    std::vector<std::uint8_t> raw(data, data + size);
    u32 id = 0;
    ct_register_gct(&id, raw.data(), static_cast<u32>(raw.size()));
    check(id != 0);
    ct_node* n = ct_node_from_id(id);
    ct_ray ray;
    ray.p0 = {0, 100, 0, 0};
    ray.axis = {0, -1, 0, 0};
    ray.p1 = {0, -100, 0, 200};
    ct_hit hit;
    n->nearest_ray(hit, ray, ~0u);
    n->test_sphere_excl(ct_sphere{{1, 2, 3, 50}}, ~vmk::u64{1}, ~0u);
    ct_shape storage[8];
    ct_contact_list list(storage, 8);
    n->collect_bounds_aabox(list, ct_aabox{{0, 0, 0, 0}, {1e6f, 1e6f, 1e6f, 0}}, ~0u);
    ct_release_node_id(id);
    return 0;
}
