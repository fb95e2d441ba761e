// Reworks of a prepared model: mesh merging and the shared skinning table,
// their goldens and the limits that leave a model untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/gs/gs_gmd.h"
#include "tests/engine/gs/gs_device_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/gsgm_writer.h"

namespace {

using namespace vmk;
using bytes = std::vector<u8>;

// Fails every allocation once armed.
class failing_allocator final : public isl_allocator {
public:
    void* allocate(std::size_t size, std::size_t alignment) override {
        return fail ? nullptr : inner->allocate(size, alignment);
    }
    void* reallocate(void*, std::size_t, std::size_t) override { return nullptr; }
    void free(void* pointer) override { inner->free(pointer); }
    isl_allocator* inner = nullptr;
    bool fail = false;
};

class GsgmRework : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        failing.inner = &counting;
        system->gs_allocator = &failing;
    }
    void TearDown() override {
        EXPECT_EQ(counting.live.load(), 0) << "work memory left allocated";
        context_fixture::TearDown();
    }

    // A prepared model: a chain of `nodes` nodes, one skinned buffer and one
    // mesh of six vertices per palette (list of its six, strip of its first
    // `strip` vertices), all of one material and one object. `keys` gives
    // each mesh's merge key (default 0).
    static bytes model(const std::vector<std::vector<u16>>& palettes, u32 nodes, bool palette16,
                       std::vector<u32> keys = {}, u32 strip = 4, bool lists = true) {
        fixtures::gsgm_plan p;
        p.palette16 = palette16;
        for (u32 i = 0; i < nodes; ++i) {
            fixtures::gsgm_node n;
            n.child = i + 1 < nodes ? i + 1 : 0xFFFF;
            p.nodes.push_back(n);
        }
        p.bones = nodes;
        p.effect_names = {"skinned"};
        p.colours.resize(1);
        const u32 meshes = static_cast<u32>(palettes.size());
        p.vertex_buffers = {fixtures::gsgm_skinned_buffer(6 * meshes, false, 11)};
        p.objects.resize(1);
        for (u32 i = 0; i < meshes; ++i) {
            fixtures::gsgm_mesh m;
            m.vertex_count = 6;
            m.min_index = 6 * i;
            for (u16 v = 0; v < 6; ++v) {
                if (lists) m.list.push_back(static_cast<u16>(6 * i + v));
                if (v < strip) m.strip.push_back(static_cast<u16>(6 * i + v));
            }
            m.has_palette = !palettes[i].empty();
            m.palette = palettes[i];
            m.merge_key = i < keys.size() ? keys[i] : 0;
            p.meshes.push_back(m);
            p.objects[0].meshes.push_back(static_cast<u16>(i));
        }
        p.materials.resize(1);
        p.materials[0].mesh_count = meshes;
        bytes b = fixtures::gsgm_file(p);
        EXPECT_EQ(gs_gmd_relocate(b.data(), static_cast<u32>(b.size())), k_ok);
        return b;
    }

    static const gmd_header& h(const bytes& b) { return *gmd_header_of(b.data()); }
    // Vertex v's four bone-index bytes.
    static std::vector<u8> bone_indices(const bytes& b, u32 v) {
        const gmd_vertex_buffer& vb = h(b).vertex_buffers()[0];
        const u8* p = h(b).vertex_data() + vb.data_offset + v * vb.stride + 16;
        return {p[0], p[1], p[2], p[3]};
    }

    gs_test::counting_allocator counting;
    failing_allocator failing;
};

TEST_F(GsgmRework, MergingJoinsPalettesStripsAndLists) {
    for (const bool lists_only : {false, true}) {
        SCOPED_TRACE(lists_only ? "lists only" : "strips");
        // Meshes 0 and 1 join; mesh 2 differs in its key and stays.
        bytes b = model({{0, 1}, {1, 2}, {3}}, 4, false, {0, 0, 7}, 4);
        // Strip of mesh 1 is five long.
        gmd_mesh* meshes = h(b).meshes();
        meshes[1].strip_count = 5;
        ASSERT_EQ(bone_indices(b, 6), (std::vector<u8>{0, 1, 0, 0}));
        ASSERT_EQ(gs_gmd_merge_meshes(b.data(), lists_only), k_ok);

        const gmd_header& m = h(b);
        ASSERT_EQ(m.mesh_count(), 2u);
        EXPECT_EQ(m.meshes()[1].number, 1u);
        EXPECT_EQ(m.meshes()[1].merge_key, 7u);
        EXPECT_EQ(m.palette_count(m.meshes()[0]), 3u);
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_EQ(m.palette_bone(m.meshes()[0], k), k);
        }
        EXPECT_EQ(m.meshes()[0].has_palette, 3u);
        EXPECT_EQ(m.palette_bone(m.meshes()[1], 0), 3u);
        // Mesh 1's bones B and C are now joined positions 1 and 2; mesh 0 keeps its.
        EXPECT_EQ(bone_indices(b, 6), (std::vector<u8>{1, 2, 0, 0}));
        EXPECT_EQ(bone_indices(b, 0), (std::vector<u8>{0, 1, 0, 0}));
        const gmd_mesh& head = m.meshes()[0];
        EXPECT_EQ(head.third_count, 0u);
        EXPECT_EQ(head.min_index, 0u);
        EXPECT_EQ(head.vertex_count, 12u) << "the group's vertices";
        if (lists_only) {
            EXPECT_EQ(head.list_count, 12u);
            EXPECT_EQ(head.strip_count, k_gmd_merge_none);
            EXPECT_EQ(m.indices()[head.list_first + 6], 6);
        } else {
            EXPECT_EQ(head.strip_count, 10u);
            EXPECT_EQ(head.list_count, k_gmd_merge_none);
            EXPECT_EQ(m.indices()[head.strip_first + 4], 0xFFFF);
            EXPECT_EQ(m.indices()[head.strip_first + 5], 6);
            EXPECT_EQ(gs_gmd_mesh_index_count(head, false, false), 10u);
        }
        EXPECT_EQ(m.materials()[0].first_mesh, 0u);
        EXPECT_EQ(m.materials()[0].mesh_count, 2u);
        const gmd_draw_list* list = m.draw_list(m.objects()[0]);
        ASSERT_EQ(list->count, 2);
        EXPECT_EQ(list->entries[1].mesh, 1);
    }
}

TEST_F(GsgmRework, MergingPastALimitLeavesTheModelAsItWas) {
    std::vector<u16> low, high;
    for (u16 i = 0; i < 200; ++i) {
        low.push_back(i);
        high.push_back(static_cast<u16>(56 + i));
    }
    std::vector<std::vector<u16>> long_group(129, std::vector<u16>{0});
    std::vector<std::vector<u16>> many;
    std::vector<u32> many_keys;
    for (u16 i = 0; i < 130; ++i) {
        many.push_back({i});
        many_keys.push_back(i < 129 ? i : 128u);
    }
    struct row {
        const char* name;
        bytes model;
        const char* check;
        bool no_memory = false;
    };
    const row rows[] = {
        {"group of 129", model(long_group, 2, false), "merge group above 128"},
        {"256 bones joined", model({low, high}, 256, false), "above 255 bones"},
        {"129 palettes", model(many, 131, false, many_keys), "more than 128 joined palettes"},
        {"strips only", model({{0}, {1}}, 2, false, {}, 5, false), "outgrow the index array"},
        {"no work memory", model({{0}, {1}}, 2, false), "no memory", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes b = r.model;
        testing_support::debug_capture log;
        failing.fail = r.no_memory;
        EXPECT_EQ(gs_gmd_merge_meshes(b.data(), false), k_fail);
        failing.fail = false;
        EXPECT_EQ(b, r.model);
        const std::vector<std::string> lines = log.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(r.check), std::string::npos) << lines[0];
    }
}

TEST_F(GsgmRework, SixteenBitPalettesAndUnpreparedBlocksAreNotMerged) {
    const bytes wide = model({{0, 1}, {1, 2}}, 3, true);
    bytes b = wide;
    EXPECT_EQ(gs_gmd_merge_meshes(b.data(), false), k_ok);
    EXPECT_EQ(b, wide);
    fixtures::gsgm_plan plan = fixtures::gsgm_sample(0x40002, false, false);
    const bytes stored = fixtures::gsgm_file(plan);
    b = stored;
    testing_support::debug_capture log;
    EXPECT_EQ(gs_gmd_merge_meshes(b.data(), false), k_fail);
    cgs_gmd_skin_table table;
    EXPECT_EQ(gs_gmd_build_skin_table(b.data(), &table), k_fail);
    EXPECT_EQ(b, stored);
    EXPECT_EQ(log.texts().size(), 2u);
}

u16 word16(const cgs_gmd_skin_table& t, u32 at) {
    u16 v;
    std::memcpy(&v, t.table + at, 2);
    return v;
}

TEST_F(GsgmRework, ObjectsWithoutPalettesGetOneSlotWindowsEach) {
    fixtures::gsgm_plan p = fixtures::gsgm_sample(0x40002, false, false);
    for (fixtures::gsgm_mesh& m : p.meshes) {
        m.has_palette = false;
        m.bone_node = 2;
    }
    p.objects.push_back(p.objects[1]);
    p.objects[1].node = 2;
    p.objects[1].meshes = {1};
    p.objects[0].meshes = {0};
    bytes b = fixtures::gsgm_file(p);
    ASSERT_EQ(gs_gmd_relocate(b.data(), static_cast<u32>(b.size())), k_ok);
    cgs_gmd_skin_table t;
    ASSERT_EQ(gs_gmd_build_skin_table(b.data(), &t), k_ok);
    EXPECT_EQ(t.table_size, (10u * 3 + 29) & ~15u);
    EXPECT_EQ(t.palette_offsets, nullptr);
    const u16 records[3][4] = {{0, 3, 0, 1}, {0, 2, 1, 1}, {0, 1, 2, 1}};
    for (u32 l = 0; l < 3; ++l) {
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_EQ(word16(t, 8 * l + 2 * k), records[l][k]) << l << "," << k;
        }
    }
    EXPECT_EQ(word16(t, 24), 0);  // the buffer slot
    EXPECT_EQ(word16(t, 32), 3);  // slot count
    EXPECT_EQ(word16(t, 34), 0);  // object nodes
    EXPECT_EQ(word16(t, 36), 2);
    EXPECT_EQ(word16(t, 38), 3);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(h(b).meshes()[i].has_palette, 1u);
        EXPECT_EQ(h(b).meshes()[i].palette, 8 * i);
    }
    gs_gmd_free_skin_table(&t);
}

TEST_F(GsgmRework, ThreeHundredBonesGiveWindowsAboveZeroAndDuplicates) {
    std::vector<u16> first, second;
    for (u16 i = 0; i < 200; ++i) first.push_back(i);
    for (u16 i = 200; i < 300; ++i) second.push_back(i);
    // Mesh 2's palette spans slots 10 and 290.
    bytes b = model({first, second, {10, 290}}, 300, true);
    const gmd_header& m = h(b);
    cgs_gmd_skin_table t;
    ASSERT_EQ(gs_gmd_build_skin_table(b.data(), &t), k_ok);
    EXPECT_EQ(t.window_count, 3u);
    EXPECT_EQ(t.slot_count, 301u);
    const u16 records[3][4] = {{0, 3, 0, 200}, {0, 2, 200, 100}, {0, 1, 290, 11}};
    for (u32 r = 0; r < 3; ++r) {
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_EQ(word16(t, 8 * r + 2 * k), records[r][k]) << r << "," << k;
        }
    }
    EXPECT_EQ(word16(t, 32), 301);
    EXPECT_EQ(word16(t, 34 + 2 * 290), 290);
    EXPECT_EQ(word16(t, 34 + 2 * 300), 10) << "bone of slot 10 again";
    EXPECT_EQ(t.table_size, (3u * 8 + 2 * 301 + 25) & ~15u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(m.meshes()[i].palette, 8 * i);
    }
    // Influences (0, 1) then unused slots copying the first index.
    EXPECT_EQ(bone_indices(b, 0), (std::vector<u8>{0, 1, 0, 0}));
    EXPECT_EQ(bone_indices(b, 6), (std::vector<u8>{0, 1, 0, 0}));
    EXPECT_EQ(bone_indices(b, 12), (std::vector<u8>{10, 0, 10, 10}));
    // The palette offsets: one per mesh, then the palettes as they are.
    u32 offset = 0;
    std::memcpy(&offset, t.palette_offsets + 8, 4);
    u16 count = 0;
    std::memcpy(&count, t.palette_offsets + offset, 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(t.palette_offsets_size, 12 + m.palettes_table.count);
    gs_gmd_free_skin_table(&t);
}

TEST_F(GsgmRework, SkinningTablesPastTheirLimitsLeaveTheModelAsItWas) {
    std::vector<u16> all;
    for (u16 i = 0; i < 1024; ++i) all.push_back(i);
    struct row {
        const char* name;
        bytes model;
        const char* check;
        bool no_memory = false;
    };
    const row rows[] = {
        {"1024 slots", model({all}, 1024, true), "more than 1023"},
        {"no work memory", model({{0, 1}}, 2, false), "no memory", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes b = r.model;
        testing_support::debug_capture log;
        failing.fail = r.no_memory;
        cgs_gmd_skin_table t;
        EXPECT_EQ(gs_gmd_build_skin_table(b.data(), &t), k_fail);
        failing.fail = false;
        EXPECT_EQ(t.table, nullptr);
        EXPECT_EQ(b, r.model);
        const std::vector<std::string> lines = log.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(r.check), std::string::npos) << lines[0];
    }
}

TEST_F(GsgmRework, MergedModelsBuildTheirTableFromTheJoinedPalettes) {
    bytes b = model({{0, 1}, {1, 2}, {2}}, 3, false, {0, 0, 1});
    ASSERT_EQ(gs_gmd_merge_meshes(b.data(), false), k_ok);
    cgs_gmd_skin_table t;
    ASSERT_EQ(gs_gmd_build_skin_table(b.data(), &t), k_ok);
    EXPECT_EQ(t.window_count, 2u);
    EXPECT_EQ(t.slot_count, 3u);
    EXPECT_EQ(word16(t, 6), 3) << "the joined palette's window";
    EXPECT_EQ(bone_indices(b, 6), (std::vector<u8>{1, 2, 1, 1}));
    gs_gmd_free_skin_table(&t);
}

}  // namespace
