// The collision world: tree builds, the walk's order and pruning, the ray
// and volume queries, gathering into lists and the update brackets.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "tests/engine/ct/world_fixture.h"

using namespace vmk;
using ct_test::CtWorld;
using ct_test::scripted_node;
using ct_test::v;

namespace {

ct_ray ray(vec4 a, vec4 b) { return {ct_test::capsule(a, b)}; }

// Walks the tree and checks what every build promises: each active leaf named
// once, node boxes enclosing their leaves' finite boxes, node masks the union
// of the masks below.
void check_tree(const ct_world& w, u32 active) {
    std::vector<int> named(w.leaf_count, 0);
    u32 total = 0;
    auto below = [&](auto&& self, u32 n) -> u32 {
        const ct_tree_node& node = w.nodes[n];
        const ct_bounds& nb = w.node_bounds(n);
        u32 mask = 0;
        for (u32 i = node.first; i < node.first + node.count; ++i) {
            const u16 leaf = w.leaf_list[i];
            ++named[leaf];
            ++total;
            const ct_bounds& lb = w.leaf_bounds(leaf);
            mask |= lb.category_mask();
            if (std::isnan(lb.centre.x)) continue;
            EXPECT_LE(std::fabs(lb.centre.x - nb.centre.x), nb.half.x - lb.half.x + 1e-4f);
            EXPECT_LE(std::fabs(lb.centre.y - nb.centre.y), nb.half.y - lb.half.y + 1e-4f);
            EXPECT_LE(std::fabs(lb.centre.z - nb.centre.z), nb.half.z - lb.half.z + 1e-4f);
        }
        for (u16 child : {node.left, node.right}) {
            if (child == 0) continue;
            EXPECT_LT(child, w.node_count);
            const ct_bounds& cb = w.node_bounds(child);
            EXPECT_LE(std::fabs(cb.centre.x - nb.centre.x), nb.half.x - cb.half.x + 1e-4f);
            mask |= self(self, child);
        }
        EXPECT_EQ(nb.category_mask(), mask) << "node " << n;
        return mask;
    };
    if (active > 0) below(below, 0);
    EXPECT_EQ(total, active);
    EXPECT_EQ(w.leaf_list_length, active);
    for (u32 i = 0; i < w.leaf_count; ++i) EXPECT_LE(named[i], 1) << "leaf " << i;
}

}  // namespace

// ---- tree builds ----

TEST_F(CtWorld, SevenLeavesStayInTheRootEightSplit) {
    make();
    for (int i = 0; i < 7; ++i) box(v(float(i) * 3, 0, 0));
    add();
    EXPECT_EQ(world->node_count, 1u);
    EXPECT_EQ(world->nodes[0].count, 7u);
    check_tree(*world, 7);

    box(v(30, 0, 0));
    add();
    EXPECT_GT(world->node_count, 1u);
    EXPECT_NE(world->nodes[0].left, 0u);
    EXPECT_NE(world->nodes[0].right, 0u);
    EXPECT_EQ(world->nodes[0].left + 1, world->nodes[0].right) << "children numbered in a row";
    check_tree(*world, 8);
    EXPECT_GE(world->stack_depth, 3u);
}

TEST_F(CtWorld, EqualCentresFailEveryAxisAndStayOneRun) {
    make();
    for (int i = 0; i < 8; ++i) box(v(1, 2, 3));
    add();
    EXPECT_EQ(world->node_count, 1u);
    EXPECT_EQ(world->nodes[0].count, 8u);
    EXPECT_EQ(world->stack_depth, 2u);
    check_tree(*world, 8);
}

TEST_F(CtWorld, ManyLeavesBuildASoundTree) {
    make(64);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> at(-50, 50);
    for (int i = 0; i < 40; ++i) box(v(at(rng), at(rng), at(rng)), 1.0f, 1u << (i % 5));
    add();
    check_tree(*world, 40);
    EXPECT_LE(world->node_count, 2 * 40u - 1);
}

// A tight cluster far from one other leaf: the cluster shares one cell of
// the coarse grid yet still splits, below a node that is not the root.
TEST_F(CtWorld, ClusterInsideOneGridCellStillSplits) {
    make();
    std::vector<scripted_node*> cluster;
    for (int i = 0; i < 12; ++i) {
        cluster.push_back(box(v(float(i) * 0.001f, 0, 0), 0.0004f, 1u << (i % 3), i));
        cluster.back()->answer = true;
    }
    box(v(50, 0, 0), 0.5f, 8, 99);
    add();
    check_tree(*world, 13);
    EXPECT_GT(world->node_count, 3u) << "the cluster's node split again";
    for (int i = 0; i < 12; ++i) {
        const float x = float(i) * 0.001f;
        EXPECT_TRUE(world->raycast_any(ray(v(x, 1, 0), v(x, -1, 0)), ~0u)) << i;
        EXPECT_EQ(cluster[i]->calls.load(), 1) << i;
    }
    EXPECT_TRUE(world->overlap_any_bounds(ct_test::aabox(v(50, 0, 0), v(0.1f, 0.1f, 0.1f)), 8));
}

TEST_F(CtWorld, NaNCentresStayKeptWithoutSpoilingBoxes) {
    make();
    const float nan = std::nanf("");
    for (int i = 0; i < 10; ++i) box(v(float(i) * 4, 0, 0), 0.5f, 1, 100 + i);
    scripted_node* odd = box(v(nan, 0, 0), 0.5f, 1, 1);
    odd->distance = 0.0f;
    add();
    check_tree(*world, 11);
    const ct_bounds& root = world->node_bounds(0);
    EXPECT_FLOAT_EQ(root.centre.x, 18.0f);
    EXPECT_FLOAT_EQ(root.half.x, 18.5f);
    // The NaN leaf sits in a kept run of some node; the others still answer.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(world->overlap_any_bounds(
            ct_test::aabox(v(float(i) * 4, 0, 0), v(0.1f, 0.1f, 0.1f)), 1))
            << i;
    }
    ct_hit hit;
    EXPECT_FALSE(world->raycast(hit, ray(v(-1, 5, 0), v(-1, -5, 0)), 1)) << "NaN box never passes";
}

TEST_F(CtWorld, InactiveLeavesWaitForTheNextBuild) {
    make();
    scripted_node* a = box(v(0, 0, 0));
    a->answer = true;
    a->set_active(false);
    add();
    const ct_ray down = ray(v(0, 5, 0), v(0, -5, 0));
    EXPECT_FALSE(world->raycast_any(down, 1));
    a->set_active(true);
    EXPECT_FALSE(world->raycast_any(down, 1)) << "no build yet";
    world->begin_update();
    world->end_update();
    EXPECT_FALSE(world->raycast_any(down, 1)) << "a bracket that changes nothing does not build";
    world->update_tree();
    EXPECT_TRUE(world->raycast_any(down, 1));
}

// ---- the walk ----

TEST_F(CtWorld, EmptyWorldFindsNothing) {
    make();
    ct_hit hit;
    hit.flags = 7;
    EXPECT_FALSE(world->raycast(hit, ray(v(0, 0, 0), v(1, 0, 0)), ~0u));
    EXPECT_EQ(hit.flags, 0u);
    EXPECT_EQ(ct_lane_bits(hit.result.w), 0x7f7fffffu);
    EXPECT_FALSE(world->raycast_any(ray(v(0, 0, 0), v(1, 0, 0)), ~0u));
    EXPECT_FALSE(world->sphere_any({v(0, 0, 0, 100)}, ~0u));
}

TEST_F(CtWorld, MasksPruneLeavesAndSubtrees) {
    make();
    std::vector<scripted_node*> nodes;
    for (int i = 0; i < 16; ++i) {
        nodes.push_back(box(v(float(i) * 2, 0, 0), 0.5f, i < 8 ? 1u : 2u));
        nodes.back()->answer = false;
        nodes.back()->distance = 1.0f;
    }
    add();
    const ct_ray along = ray(v(-1, 0, 0), v(40, 0, 0));
    EXPECT_FALSE(world->raycast_any(along, 4));
    for (auto* n : nodes) EXPECT_EQ(n->calls.load(), 0);
    EXPECT_FALSE(world->raycast_any(along, 1));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(nodes[i]->calls.load(), i < 8 ? 1 : 0) << i;
}

TEST_F(CtWorld, NearestKeepsStrictlySmallerAndFirstOfEquals) {
    make();
    // Three leaves in one place stay in the root's run, asked in slot order;
    // every scripted hit lies inside their box, so no shortening prunes them.
    scripted_node* a = box(v(0, 0, 0), 0.5f, 1, 1);
    scripted_node* b = box(v(0, 0, 0), 0.5f, 1, 2);
    scripted_node* c = box(v(0, 0, 0), 0.5f, 1, 3);
    add();
    const ct_ray along = ray(v(-2, 0, 0), v(10, 0, 0));
    struct row {
        float da, db, dc;
        u32 want;
    };
    for (const row& r : {row{1.5f, 1.5f, 1.5f, 1}, row{1.6f, 1.5f, 1.5f, 2}, row{-1, 1.7f, 1.6f, 3},
                         row{-1, -1, -1, 0}}) {
        a->distance = r.da, b->distance = r.db, c->distance = r.dc;
        ct_hit hit;
        EXPECT_EQ(world->raycast(hit, along, 1), r.want != 0);
        EXPECT_EQ(hit.user, r.want) << r.da << " " << r.db << " " << r.dc;
    }
}

TEST_F(CtWorld, NearestShortensTheRayPastTheBestHit) {
    make();
    scripted_node* near = box(v(0, 0, 0), 0.5f, 1, 1);
    scripted_node* far = box(v(8, 0, 0), 0.5f, 1, 2);
    near->distance = 1.5f;
    far->distance = 9.5f;
    add();
    ct_hit hit;
    ASSERT_TRUE(world->raycast(hit, ray(v(-1.5f, 0, 0), v(20, 0, 0)), 1));
    EXPECT_EQ(hit.user, 1u);
    EXPECT_EQ(far->calls.load(), 0) << "pruned behind the hit";
    EXPECT_FLOAT_EQ(hit.result.x, 0.0f);
}

TEST_F(CtWorld, AnyTestsStopAtTheFirstTrue) {
    make();
    scripted_node* n[3];
    for (int i = 0; i < 3; ++i) {
        n[i] = box(v(float(i), 0, 0), 0.5f);
        n[i]->answer = true;
    }
    add();
    EXPECT_TRUE(world->raycast_any(ray(v(-1, 0, 0), v(5, 0, 0)), 1));
    EXPECT_TRUE(world->sphere_any({v(1, 0, 0, 3)}, 1));
    EXPECT_TRUE(world->capsule_any(ct_test::capsule(v(-1, 0, 0), v(5, 0, 0), 0.1f), 1));
    EXPECT_EQ(n[0]->calls.load() + n[1]->calls.load() + n[2]->calls.load(), 3);
    EXPECT_EQ(world->lock.load(), 0u) << "early answers release the reader hold";
}

TEST_F(CtWorld, VerticalRaysTakeTheBoxPath) {
    make();
    scripted_node* below = box(v(0, -3, 0), 0.5f, 1, 1);
    scripted_node* beside = box(v(2, -3, 0), 0.5f, 1, 2);
    below->distance = 2.5f;
    beside->distance = 1.0f;
    add();
    struct row {
        vec4 a, b;
        u32 want;
        bool beside_called;
    };
    const row rows[] = {
        {v(0, 0, 0), v(0, -10, 0), 1, false},  // straight down
        {v(-0.0f, 0, 0), v(-0.0f, -10, 0), 1, false},
        {v(0, -3, 0), v(0, -3, 0), 0, false},   // length 0: a point inside the box
        {v(0, -10, 0), v(0, 10, 0), 1, false},  // straight up
    };
    for (const row& r : rows) {
        below->calls = 0;
        beside->calls = 0;
        ct_hit hit;
        const ct_ray q = ray(r.a, r.b);
        EXPECT_TRUE(ct_same_vertical(q.axis, v(0, 5, 0)));
        world->raycast(hit, q, 1);
        EXPECT_EQ(hit.user, r.want);
        EXPECT_EQ(beside->calls.load() != 0, r.beside_called);
        EXPECT_EQ(below->calls.load(), 1);
    }
    const ct_ray slanted = {{v(0, 0, 0, 0), v(0.001f, -1, 0), v(0.01f, -10, 0, 10)}};
    EXPECT_FALSE(ct_same_vertical(slanted.axis, v(0, 0, 0)));
    ct_hit hit;
    EXPECT_TRUE(world->raycast(hit, slanted, 1));
    EXPECT_EQ(hit.user, 1u);
}

// ---- primitives: sphere, sweep, capsule, collect ----

TEST_F(CtWorld, VolumeQueriesOverPrimitives) {
    make();
    u32 ids[3];
    for (int i = 0; i < 3; ++i) {
        ct_create_primitive_aabox(&ids[i], ct_test::aabox(v(float(i) * 4, 0, 0), v(1, 1, 1)),
                                  10 + i, 1);
    }
    world->begin_update();
    for (u32 id : ids) EXPECT_EQ(world->add_node(id), 0);
    world->end_update();
    for (u32 id : ids) ct_release_node_id(id);

    ct_hit hit;
    // A sweep along x from the left first touches box 0.
    ASSERT_TRUE(world->sweep_nearest(hit, ct_test::sweep(v(-5, 0, 0), v(12, 0, 0), 0.5f), 1));
    EXPECT_EQ(hit.user, 10u);
    EXPECT_NEAR(hit.result.x, -1.5f, 1e-4f);
    // ... from the right, box 2.
    ASSERT_TRUE(world->sweep_nearest(hit, ct_test::sweep(v(12, 0, 0), v(-5, 0, 0), 0.5f), 1));
    EXPECT_EQ(hit.user, 12u);
    EXPECT_TRUE(world->sphere_nearest(hit, {v(4, 1.5f, 0, 1)}, 1));
    EXPECT_EQ(hit.user, 11u);
    EXPECT_FALSE(world->sphere_nearest(hit, {v(2, 0, 0, 0.5f)}, 1));
    EXPECT_TRUE(world->capsule_any(ct_test::capsule(v(2, -3, 0), v(2, 3, 0), 1.1f), 1));
    EXPECT_FALSE(world->capsule_any(ct_test::capsule(v(2, -3, 0), v(2, 3, 0), 0.9f), 1));
    EXPECT_FALSE(world->capsule_any(ct_test::capsule(v(2, -3, 0), v(2, 3, 0), 1.1f), 2));

    // Collect into a list of 2 over 3 hits: 2 kept, E_FAIL.
    ct_shape storage[3];
    ct_contact_list two(storage, 2);
    const ct_aabox all = ct_test::aabox(v(4, 0, 0), v(10, 2, 2));
    EXPECT_EQ(world->collect(two, all, 1), 2u);
    EXPECT_EQ(two.result, k_fail);
    ct_contact_list three(storage, 3);
    EXPECT_EQ(world->collect(three, all, 1), 3u);
    EXPECT_EQ(three.result, 0);
    EXPECT_FLOAT_EQ(three.box_lo.x, 4.0f) << "finished: the centre";
    EXPECT_FLOAT_EQ(three.box_hi.x, 5.0f) << "finished: the half extents";
    // Nothing found: centre 0, half extents -FLT_MAX, radius infinity.
    EXPECT_EQ(world->collect(three, ct_test::aabox(v(0, 9, 0), v(1, 1, 1)), 1), 0u);
    EXPECT_EQ(three.result, 0);
    EXPECT_EQ(three.box_lo.x, 0.0f);
    EXPECT_EQ(three.box_hi.x, -FLT_MAX);
    EXPECT_TRUE(std::isinf(three.box_lo.w));
    // Capacity 0 stops at the first primitive.
    ct_contact_list none(storage, 0);
    EXPECT_EQ(world->collect(none, all, 1), 0u);
    EXPECT_EQ(none.result, k_fail);

    // Nodes: every form and overload answers the same boxes.
    ct_node* found[3];
    ct_node_list nodes(found, 3);
    EXPECT_EQ(world->collect_nodes(nodes, ct_test::sphere(v(2, 0, 0), 1.5f), 1), 2u);
    EXPECT_EQ(world->collect_nodes_bounds(nodes, ray(v(-9, 0, 0), v(9, 0, 0)), 1), 3u);
    EXPECT_EQ(nodes.category_union, 1u);
    ct_node_list one(found, 1);
    EXPECT_EQ(world->collect_nodes(one, all, 1), 1u);
    EXPECT_EQ(one.result, k_fail);
    EXPECT_TRUE(world->overlap_any(ct_test::aabox(v(4, 1, 0), v(0.1f, 0.1f, 0.1f)), 1));
    EXPECT_FALSE(world->overlap_any(ct_test::aabox(v(2, 0, 0), v(0.1f, 0.1f, 0.1f)), 1));
    EXPECT_EQ(world->collect_bounds(three, ct_test::capsule(v(0, -5, 0), v(0, 5, 0), 0.2f), 1), 1u);
    EXPECT_EQ(three.contacts[0].user(), 10u);
    EXPECT_EQ(world->lock.load(), 0u);
}

TEST_F(CtWorld, FiltersDecideWhatFilteredCollectsKeep) {
    make();
    u32 ids[4];
    for (int i = 0; i < 4; ++i) {
        ct_create_primitive_aabox(&ids[i], ct_test::aabox(v(float(i) * 3, 0, 0), v(1, 1, 1)), i, 1);
    }
    world->begin_update();
    for (u32 id : ids) world->add_node(id);
    world->end_update();
    for (u32 id : ids) ct_release_node_id(id);

    struct even_users final : ct_filter {
        bool accept(const ct_shape& s, const mat4*) override { return ++asked, s.user() % 2 == 0; }
        int asked = 0;
    } filter;
    ct_shape storage[4];
    ct_contact_list list(storage, 4);
    const ct_orbox around = ct_test::orbox(v(4.5f, 0, 0), v(6, 2, 2), 0, 1, 0, 0.3f);
    EXPECT_EQ(world->collect(list, around, 1), 4u);
    EXPECT_EQ(world->collect_filtered(list, filter, around, 1), 2u);
    EXPECT_EQ(filter.asked, 4);
    EXPECT_EQ(list.contacts[0].user() % 2, 0u);
    EXPECT_EQ(world->collect_filtered_bounds(list, filter, around, 1), 2u);
    // A quadrangle standing across x = 3 touches box 1 only.
    const ct_quadrangle wall =
        ct_test::quadrangle(v(3, -2, -2), v(3, 2, -2), v(3, 2, 2), v(3, -2, 2));
    EXPECT_EQ(world->collect(list, wall, 1), 1u);
    EXPECT_EQ(list.contacts[0].user(), 1u);
    EXPECT_TRUE(world->overlap_any(wall, 1));
    EXPECT_FALSE(world->overlap_any(wall, 2));
}

TEST_F(CtWorld, NodeBoundsGatherByTheWorldsCopyOfTheMask) {
    make();
    scripted_node* n = box(v(0, 0, 0), 1.0f, 1);
    add();
    ct_node* found[2];
    ct_node_list list(found, 2);
    const ct_sphere near = ct_test::sphere(v(0, 0, 0), 1);
    n->set_category(2);  // changed since the build
    EXPECT_EQ(world->collect_nodes_bounds(list, near, 1), 1u)
        << "the node's own test sees every bit";
    EXPECT_EQ(world->collect_nodes(list, near, 1), 0u)
        << "the precise form passes the query's mask";
    n->set_category(0);
    EXPECT_EQ(world->collect_nodes_bounds(list, near, 1), 0u) << "a node with no category";
}

// A mask word with every bit set reads as a NaN float; the box tests must
// ignore that lane for every query shape.
TEST_F(CtWorld, EveryCategoryBitInTheMaskWordStillPrunesRight) {
    make();
    std::vector<u32> ids(12);
    for (int i = 0; i < 12; ++i) {
        ct_create_primitive_aabox(&ids[i], ct_test::aabox(v(float(i) * 4, 0, 0), v(1, 1, 1)), i,
                                  0xFFFFFFFFu);
    }
    world->begin_update();
    for (u32 id : ids) world->add_node(id);
    world->end_update();
    for (u32 id : ids) ct_release_node_id(id);
    EXPECT_EQ(world->node_bounds(0).category_mask(), 0xFFFFFFFFu);
    ASSERT_GT(world->node_count, 1u);

    const vec4 at = v(20, 0, 0);  // box 5
    ct_hit hit;
    EXPECT_TRUE(world->raycast(hit, ray(v(20, 5, 0), v(20, -5, 0)), ~0u));
    EXPECT_EQ(hit.user, 5u);
    EXPECT_TRUE(world->raycast(hit, ray(v(13.5f, 0.5f, 0), v(27, -0.5f, 0.3f)), ~0u));
    EXPECT_EQ(hit.user, 4u);
    EXPECT_TRUE(world->capsule_any(ct_test::capsule(v(20, 3, -3), v(20, 3, 3), 2.5f), ~0u));
    EXPECT_TRUE(world->sphere_any(ct_test::sphere(v(20, 2.5f, 0), 2), ~0u));
    EXPECT_TRUE(world->overlap_any(ct_test::orbox(at, v(0.5f, 0.5f, 0.5f), 0, 0, 1, 0.4f), ~0u));
    EXPECT_TRUE(world->overlap_any(
        ct_test::quadrangle(v(20, -2, -2), v(20, 2, -2), v(20, 2, 2), v(20, -2, 2)), ~0u));
    EXPECT_TRUE(world->overlap_any(ct_test::aabox(at, v(0.2f, 0.2f, 0.2f)), ~0u));
    EXPECT_FALSE(world->overlap_any(ct_test::aabox(v(22, 0, 0), v(0.2f, 0.2f, 0.2f)), ~0u));
}

TEST_F(CtWorld, TouchingFacesPassTheBoxTest) {
    make();
    u32 id;
    ct_create_primitive_aabox(&id, ct_test::aabox(v(0, 0, 0), v(1, 1, 1)), 0, 1);
    world->begin_update();
    world->add_node(id);
    world->end_update();
    ct_release_node_id(id);
    EXPECT_TRUE(world->overlap_any_bounds(ct_test::aabox(v(2, 0, 0), v(1, 1, 1)), 1));
    EXPECT_FALSE(world->overlap_any_bounds(ct_test::aabox(v(2.01f, 0, 0), v(1, 1, 1)), 1));
}

// ---- brackets ----

TEST_F(CtWorld, BracketsCountAddsAndRemoves) {
    make(3);
    scripted_node* n = scripted_node::make(ct_test::aabox(v(0, 0, 0), v(1, 1, 1)), 1, 0);
    const u32 id = n->node_handle();

    EXPECT_EQ(world->add_node(id), k_fail) << "outside a bracket";
    world->remove_node(id);  // nothing
    world->begin_update();
    EXPECT_EQ(world->add_node(id), 0);
    EXPECT_EQ(world->add_node(id), 1);
    EXPECT_EQ(world->add_node(0xDEAD0001u), k_fail) << "stale";
    world->end_update();
    EXPECT_EQ(world->leaf_count, 1u);
    EXPECT_EQ(world->leaf_refs[0], 2);
    EXPECT_EQ(n->ref_count(), 2);
    EXPECT_EQ(world->add_node_ref(id), 3);
    EXPECT_EQ(world->add_node_ref(0), 0);

    world->begin_update();
    world->remove_node(id);
    world->remove_node(id);
    EXPECT_EQ(world->leaves[0], n);
    world->remove_node(id);
    EXPECT_EQ(world->leaves[0], nullptr);
    EXPECT_EQ(n->ref_count(), 1);
    world->end_update();
    EXPECT_EQ(world->leaf_count, 0u);
    n->release();
}

TEST_F(CtWorld, AFullWorldRefusesEvenAPresentNode) {
    make(2);
    box(v(0, 0, 0));
    box(v(3, 0, 0));
    add();
    scripted_node* third = scripted_node::make(ct_test::aabox(v(6, 0, 0), v(1, 1, 1)), 1, 0);
    world->begin_update();
    EXPECT_EQ(world->add_node(world->leaves[0]->node_handle()), k_fail);
    EXPECT_EQ(world->add_node(third->node_handle()), k_fail);
    world->end_update();
    EXPECT_EQ(world->leaf_refs[0], 1);
    third->release();
}

TEST_F(CtWorld, RemovingTheFirstOfThreeKeepsTheOrder) {
    make();
    scripted_node* a = box(v(0, 0, 0));
    scripted_node* b = box(v(3, 0, 0));
    scripted_node* c = box(v(6, 0, 0));
    add();
    world->begin_update();
    world->remove_node(a->node_handle());
    world->end_update();
    ASSERT_EQ(world->leaf_count, 2u);
    EXPECT_EQ(world->leaves[0], b);
    EXPECT_EQ(world->leaves[1], c);
    EXPECT_EQ(world->leaf_bounds(1).centre.x, 6.0f);
    check_tree(*world, 2);
}

TEST_F(CtWorld, CapacityOutsideTheIndexRangeIsRefused) {
    struct row {
        u32 capacity;
        bool ok;
    };
    for (const row& r :
         {row{0, false}, row{1, true}, row{32768, true}, row{32769, false}, row{65535, false}}) {
        ct_world* w = ct_world::create(r.capacity);
        EXPECT_EQ(w != nullptr, r.ok) << r.capacity;
        delete w;
    }
    alloc.refuse = true;
    EXPECT_EQ(ct_world::create(16), nullptr);
    ct_world w;
    EXPECT_EQ(w.allocate(16), k_fail);
    EXPECT_EQ(w.block, nullptr);
    alloc.refuse = false;
}

TEST_F(CtWorld, MovingNodesAreJudgedWhereTheyAreNow) {
    make();
    scripted_node* still = box(v(0, 0, 0));
    scripted_node* moving = box(v(1, 0, 0));
    moving->set_moving(true);
    add();
    EXPECT_FALSE(world->overlap_moving_any(ct_test::aabox(v(0, 0, 0), v(0.1f, 0.1f, 0.1f)), 1))
        << "a node that does not move is ignored even inside the box";
    EXPECT_TRUE(world->overlap_moving_any(ct_test::aabox(v(1, 0, 0), v(0.1f, 0.1f, 0.1f)), 1));
    EXPECT_FALSE(world->overlap_moving_any(ct_test::aabox(v(1, 0, 0), v(0.1f, 0.1f, 0.1f)), 2));
    // Moved to where the tree still covers (the root spans -0.5 .. 1.5).
    moving->move_to(v(-0.2f, 0, 0));
    EXPECT_TRUE(world->overlap_moving_any(ct_test::aabox(v(-0.2f, 0, 0), v(0.1f, 0.1f, 0.1f)), 1));
    EXPECT_FALSE(world->overlap_moving_any(ct_test::aabox(v(1.2f, 0, 0), v(0.1f, 0.1f, 0.1f)), 1));
    (void)still;
}

TEST_F(CtWorld, ALeafThrowingReleasesTheReaderHold) {
    make();
    struct boom {};
    class throwing final : public ct_node_primitive {
    public:
        ct_node* destroy(u32 flags) override { return ct_node_destroy_as(this, flags); }
        bool test_sphere(const ct_sphere&, u32) override { throw boom{}; }
        void init() {
            ct_shape_sphere::init(shape_, ct_test::sphere(v(0, 0, 0), 1), 0, 1);
            adopt(1);
        }
    };
    auto* node = new (ct_allocate(sizeof(throwing), 16)) throwing;
    node->init();
    world->begin_update();
    world->add_node(node->node_handle());
    world->end_update();
    node->release();
    EXPECT_THROW(world->sphere_any({v(0, 0, 0, 1)}, 1), boom);
    EXPECT_EQ(world->lock.load(), 0u);
}
