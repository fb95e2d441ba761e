// libFuzzer target for GCTD collision images.
//
// The input is an image. A refused image must come back unchanged; a
// prepared one must prepare again to 1 without a change, and its tree is
// walked with the readers' fixed stack, every run and vertex read in place;
// then a raw copy is registered and queried through its node, and the node
// joins a collision world beside boxes whose floats come from the input
// (NaN and infinity included), which the world builds a tree over and queries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/handle.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_gct.h"
#include "engine/ct/ct_gct_node.h"
#include "engine/ct/ct_world.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz::check;

// A world of the node and up to 24 boxes read from the input, queried once
// per query kind; every query must leave the lock free.
void query_world(vmk::u32 gct_id, const std::uint8_t* data, std::size_t size) {
    using namespace vmk;
    ct_world* world = ct_world::create(32);
    check(world != nullptr);
    world->begin_update();
    check(world->add_node(gct_id) == 0);
    for (std::size_t at = 0; at + 24 <= size && world->leaf_count < 25; at += 24) {
        float f[6];
        std::memcpy(f, data + at, sizeof f);
        const ct_aabox box{{f[0], f[1], f[2], 1}, {f[3], f[4], f[5], 0}};
        u32 id = 0;
        ct_create_primitive_aabox(&id, box, static_cast<s32>(at), 1u << (at % 3));
        if (id != 0) {
            world->add_node(id);
            ct_release_node_id(id);
        }
    }
    world->end_update();
    ct_hit hit;
    ct_ray down;
    down.p0 = {0.5f, 100, 0.5f, 0};
    down.axis = {0, -1, 0, 0};
    down.p1 = {0.5f, -100, 0.5f, 200};
    ct_ray slant;
    slant.p0 = {-100, 50, -80, 0};
    slant.axis = {0.7f, -0.3f, 0.6480741f, 0};
    slant.p1 = {40, -10, 49.6148f, 200};
    world->raycast(hit, down, ~0u);
    world->raycast(hit, slant, 3);
    world->raycast_any(slant, ~0u);
    world->sphere_nearest(hit, ct_sphere{{0, 0, 0, 30}}, ~0u);
    ct_sweep sweep;
    static_cast<ct_capsule&>(sweep) = slant;
    sweep.p0.w = 2;
    sweep.motion = {140, -60, 129.6148f, 0};
    world->sweep_nearest(hit, sweep, ~0u);
    world->capsule_any(slant, ~0u);
    ct_shape storage[4];
    ct_contact_list list(storage, 4);
    world->collect(list, ct_aabox{{0, 0, 0, 0}, {1e6f, 1e6f, 1e6f, 0}}, ~0u);
    check(list.count <= 4);
    ct_node* nodes[4];
    ct_node_list node_list(nodes, 4);
    world->collect_nodes_bounds(node_list, ct_sphere{{0, 0, 0, 1e6f}}, ~0u);
    check(node_list.count <= 4);
    world->overlap_moving_any(ct_aabox{{0, 0, 0, 0}, {1e6f, 1e6f, 1e6f, 0}}, ~0u);
    check(world->lock.load() == 0);
    delete world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vmk::handle_table_init(128);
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
    query_world(id, data, size);
    ct_release_node_id(id);
    return 0;
}
