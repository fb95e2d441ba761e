#include "engine/ct/ct_gct_node.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/ct/ct_gct.h"
#include "engine/file/buffer.h"
#include "tests/engine/ct/ct_node_fixture.h"
#include "tests/engine/ct/ct_test_util.h"
#include "tools/fixtures/gctd_writer.h"

namespace {

using namespace vmk;
using bytes = std::vector<std::uint8_t>;
using ct_test::v;

class GctNode : public ct_test::CtNodes {
protected:
    // Registers a copy of `image` kept by the test.
    u32 add(bytes image) {
        images_.push_back(std::move(image));
        u32 id = 0;
        ct_register_gct(&id, images_.back().data(), static_cast<u32>(images_.back().size()));
        return id;
    }
    ct_node_gct* node(u32 id) { return static_cast<ct_node_gct*>(ct_node_from_id(id)); }

    std::vector<bytes> images_;  // (a vector of vectors: the data stays put)
};

ct_ray ray(vec4 a, vec4 b) {
    ct_ray r;
    static_cast<ct_capsule&>(r) = ct_test::capsule(a, b);
    return r;
}

bytes sample(std::uint32_t count, std::uint32_t groups, bool big = false,
             const char* name = "stage") {
    fixtures::gctd_plan plan = fixtures::gctd_sample(count, groups);
    plan.big_endian = big;
    plan.name = name;
    return fixtures::gctd_file(plan);
}

TEST_F(GctNode, RegistrySharesOneNodePerNameAndForgetsItOnRelease) {
    images_.reserve(8);
    const u32 a = add(sample(40, 2));
    ASSERT_NE(a, 0u);
    EXPECT_EQ(node(a)->kind_code(), k_ct_node_kind_gct);
    EXPECT_EQ(node(a)->element_count(), 40);
    // The same name from a raw big-endian copy: the same node, one more reference.
    const u32 again = add(sample(40, 2, true));
    EXPECT_EQ(again, a);
    EXPECT_EQ(node(a)->ref_count(), 2);
    EXPECT_EQ(images_[1][7], 0) << "the second image is not prepared: the node keeps the first";
    ct_node_gct* found = ct_gct_find_by_name(HashedName("STAGE"));
    EXPECT_EQ(found, node(a));
    found->release();

    const u32 b = add(sample(10, 1, false, "yard"));
    const u32 c = add(sample(10, 1, false, "attic"));
    ASSERT_NE(b, 0u);
    ASSERT_NE(c, 0u);
    EXPECT_NE(b, c);
    EXPECT_EQ(ct_release_node_id(a), 1u);
    EXPECT_EQ(ct_release_node_id(a), 0u);
    EXPECT_EQ(ct_gct_registry_find(HashedName("stage")), nullptr);
    EXPECT_NE(ct_gct_registry_find(HashedName("yard")), nullptr);

    // Bad input registers nothing.
    bytes bad = sample(4, 1, false, "bad");
    store_le32(&bad[gct::k_group_count], 65);
    EXPECT_EQ(add(bad), 0u);
    EXPECT_EQ(ct_gct_registry_find(HashedName("bad")), nullptr);
    bytes tiny(16, 0);
    std::memcpy(tiny.data(), "GCTD", 4);
    EXPECT_EQ(add(tiny), 0u);

    ct_gct_registry_teardown();
    EXPECT_EQ(ct_gct_registry_root, nullptr);
    EXPECT_EQ(ct_node_from_id(b), nullptr);
}

TEST_F(GctNode, LookupsByNameAndTheDescentPath) {
    images_.reserve(4);
    // Names whose keys sort by their byte sums: "b" < "c" < "d"; inserted in
    // increasing order the tree ends balanced with "c" at the root.
    const u32 b = add(sample(4, 1, false, "b"));
    const u32 c = add(sample(4, 1, false, "c"));
    const u32 d = add(sample(4, 1, false, "d"));
    ASSERT_NE(d, 0u);
    struct row {
        const char* name;
        u32 id;
        u32 steps;
        u16 side;
    };
    for (const row& r : {row{"c", c, 0, 0}, row{"b", b, 1, path_stack::k_left},
                         row{"d", d, 1, path_stack::k_right}, row{"a", 0, 2, path_stack::k_left},
                         row{"e", 0, 2, path_stack::k_right}}) {
        path_stack path;
        ct_node_gct* found = ct_gct_registry_find_path(HashedName(r.name), path);
        EXPECT_EQ(found != nullptr ? found->node_handle() : 0u, r.id) << r.name;
        ASSERT_EQ(path.count, r.steps) << r.name;
        if (r.steps > 0) {
            EXPECT_EQ(path.top().went_right(), r.side == path_stack::k_right) << r.name;
        }
    }
    EXPECT_EQ(ct_gct_registry::handle_of(HashedName("zz")), 0u);
    EXPECT_EQ(ct_gct_registry::handle_of(HashedName("C")), c);
    EXPECT_EQ(node(c)->ref_count(), 2) << "the lookup's reference is the caller's";
    ct_release_node_id(c);

    // At exit the registry is emptied: nothing is released or freed, and the
    // nodes stay usable by whoever still holds them.
    ct_gct_registry_unlink_all();
    EXPECT_EQ(ct_gct_registry_root, nullptr);
    EXPECT_EQ(ct_gct_registry::acquire(HashedName("b")), nullptr);
    for (u32 id : {b, c, d}) {
        ASSERT_NE(node(id), nullptr);
        EXPECT_EQ(node(id)->ref_count(), 1);
        EXPECT_TRUE(node(id)->overlap_bounds_sphere(ct_sphere{{0, 0, 0, 1e6f}}, ~0u));
    }
    ct_gct_registry_unlink_all();  // an empty registry: nothing to do
    for (u32 id : {b, c, d}) EXPECT_EQ(ct_release_node_id(id), 0u);
}

TEST_F(GctNode, ANodeFromABufferKeepsItAndASecondBufferIsNotKept) {
    const bytes image = sample(12, 1, true);
    csl_buffer* first = csl_buffer_create(static_cast<u32>(image.size()), 64, nullptr);
    csl_buffer* second = csl_buffer_create(static_cast<u32>(image.size()), 64, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::memcpy(first->data(), image.data(), image.size());
    std::memcpy(second->data(), image.data(), image.size());
    u32 a = 0, b = 0;
    ct_register_gct_buffer(&a, first);
    ct_register_gct_buffer(&b, second);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(b, a);
    EXPECT_EQ(first->ref_count(), 2u);
    EXPECT_EQ(second->ref_count(), 1u);
    EXPECT_EQ(static_cast<const u8*>(first->data())[7], 0xFF);
    ct_release_node_id(a);
    ct_release_node_id(a);
    EXPECT_EQ(first->ref_count(), 1u);
    csl_buffer::release(first);
    csl_buffer::release(second);
}

// Every query against brute force over the node's own shapes.
TEST_F(GctNode, QueriesAgreeWithEveryPrimitiveTestedInTurn) {
    const u32 id = add(sample(300, 2));
    ct_node_gct* n = node(id);
    ASSERT_NE(n, nullptr);
    std::vector<ct_shape> shapes(300);
    for (u32 e = 0; e < 300; ++e) {
        ASSERT_EQ(n->get_shape(&shapes[e], e), &shapes[e]);
        EXPECT_EQ(shapes[e].owner(), id);
        EXPECT_EQ(shapes[e].element(), e);
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-55.0f, 55.0f);
    int hits = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const vec4 a = v(pos(rng), pos(rng), pos(rng));
        // Every other ray aims through a primitive's centre; every fourth is
        // vertical (down or up), which the walk prunes with box tests.
        const vec4 c = shapes[rng() % 300].centre;
        const vec4 b = trial % 4 == 0   ? v(a.x, a.y + (trial % 8 == 0 ? -110.0f : 110.0f), a.z)
                       : trial % 2 == 0 ? v(2 * c.x - a.x, 2 * c.y - a.y, 2 * c.z - a.z)
                                        : v(pos(rng), pos(rng), pos(rng));
        const ct_ray r = ray(a, b);
        const u32 cat = trial % 3 == 0 ? 0x2u : ~0u;
        float best = ct_bits_lane(0x7f7fffffu);
        bool any = false;
        for (const ct_shape& s : shapes) {
            ct_hit h;
            h.clear();
            if ((s.category & cat) != 0 && s.nearest(h, r)) {
                any = true;
                best = std::min(best, h.result.w);
            }
        }
        ct_hit hit;
        ASSERT_EQ(n->nearest_ray(hit, r, cat), any) << trial;
        EXPECT_EQ(n->test_ray(r, cat), any);
        if (any) {
            ++hits;
            EXPECT_NEAR(hit.result.w, best, 1e-3f);
            EXPECT_EQ(hit.node_handle(), id);
            EXPECT_LT(hit.element_index(), 300u);
        }
        const ct_sphere sp = ct_test::sphere(a, 6.0f);
        u32 expected = 0;
        for (const ct_shape& s : shapes) {
            expected +=
                (s.category & cat) != 0 && ct_box_pretest(ct_shape_box(s), sp) && s.overlap(sp);
        }
        std::vector<ct_shape> storage(300);
        ct_contact_list list(storage.data(), 300);
        EXPECT_EQ(n->collect_sphere(list, sp, cat), 0);
        EXPECT_EQ(list.count, expected);
        EXPECT_EQ(n->overlap_sphere(sp, cat), expected > 0);
    }
    EXPECT_GT(hits, 40);  // one-sided polygons turn some aimed rays away
    ct_release_node_id(id);
}

TEST_F(GctNode, GroupMasksPickGroupsAndTheirSubtrees) {
    const u32 id = add(sample(64, 2));
    ct_node_gct* n = node(id);
    const ct_aabox all{v(0, 0, 0), v(100, 100, 100)};
    ct_shape storage[64];
    auto count = [&](u64 excl) {
        ct_contact_list list(storage, 64);
        const s32 r = n->collect_bounds_aabox_excl(list, all, excl, ~0u);
        return std::pair<s32, u32>{r, list.count};
    };
    struct mask_case {
        u64 excl;
        s32 result;
        u32 count;
    };
    const mask_case cases[] = {
        {0, 0, 64},              // nothing excluded
        {~u64{0}, 1, 0},         // everything excluded
        {~u64{1}, 0, 32},        // group 0 only, from its subtree
        {~u64{2}, 0, 32},        // group 1 only
        {~(u64{1} << 5), 1, 0},  // one group past the count
        {u64{1}, 0, 32},         // group 0 excluded
        {~u64{3}, 0, 64},        // two groups kept: the whole tree
    };
    for (const mask_case& c : cases) {
        const auto [r, got] = count(c.excl);
        EXPECT_EQ(r, c.result) << std::hex << c.excl;
        EXPECT_EQ(got, c.count) << std::hex << c.excl;
    }
    ct_contact_list list(storage, 64);
    n->collect_bounds_aabox_excl(list, all, ~u64{2}, ~0u);
    for (u32 i = 0; i < list.count; ++i) EXPECT_EQ(storage[i].group(), 1u);

    // A full list keeps what fitted and answers the push's failure.
    ct_contact_list small(storage, 2);
    EXPECT_EQ(n->collect_bounds_aabox(small, all, ~0u), k_fail);
    EXPECT_EQ(small.count, 2u);

    u32 user = 0, category = 0;
    EXPECT_EQ(n->get_attributes(&user, &category, 64), k_fail);
    EXPECT_EQ(n->get_attributes(&user, &category, 63), k_ok);
    EXPECT_EQ(user >> 8, 1u);
    EXPECT_EQ(category >> 31, 1u);
    ct_shape s;
    EXPECT_EQ(n->get_shape(&s, 64), nullptr);
    ct_release_node_id(id);
}

}  // namespace
