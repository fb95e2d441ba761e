// Model files: preparation in place in both byte orders and every version
// layout, the refusal of corrupt files, index selection and vertex buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_gmd.h"
#include "engine/gs/gs_vertex_format.h"
#include "tests/engine/gs/gs_device_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/gsgm_writer.h"

namespace {

using namespace vmk;
using bytes = std::vector<u8>;

constexpr u32 k_versions[] = {0x10008, 0x20004, 0x30002, 0x30007, 0x40002};

gmd_header& header(bytes& b) { return *gmd_header_of(b.data()); }

// Writes a 32-bit value in the file's byte order.
void put32(bytes& b, u32 at, u32 v, bool big) {
    big ? store_be32(&b[at], v) : store_le32(&b[at], v);
}
void put16(bytes& b, u32 at, u16 v, bool big) {
    big ? store_be16(&b[at], v) : store_le16(&b[at], v);
}

// Relocates and answers the result with the lines the debug output got.
result relocate(bytes& b, std::vector<std::string>* lines = nullptr) {
    testing_support::debug_capture log;
    const result r = gs_gmd_relocate(b.data(), static_cast<u32>(b.size()), "test.gmd");
    if (lines != nullptr) {
        *lines = log.texts();
    }
    return r;
}

std::string text(const gmd_name& n) {
    char out[31];
    gmd_name_text(n, out);
    return out;
}

TEST(GsgmRelocate, BothByteOrdersPrepareToTheSameBlock) {
    for (const u32 version : k_versions) {
        for (const bool palette16 : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << version << " palette16 " << palette16);
            const fixtures::gsgm_plan plan = fixtures::gsgm_sample(version, false, palette16);
            bytes little = fixtures::gsgm_file(plan);
            bytes big = fixtures::gsgm_file(fixtures::gsgm_sample(version, true, palette16));
            ASSERT_EQ(little.size(), big.size());
            ASSERT_NE(little, big);
            ASSERT_EQ(relocate(little), k_ok);
            ASSERT_EQ(relocate(big), k_ok);
            EXPECT_EQ(little, big);

            const gmd_header& h = header(big);
            EXPECT_EQ(h.platform, 32);
            EXPECT_EQ(h.big_endian, 0);
            EXPECT_EQ(h.relocated, 0xFF);
            EXPECT_EQ(h.version, version);
            EXPECT_EQ(text(h.name), "model");
            EXPECT_EQ(h.node_count(), 4u);
            EXPECT_EQ(h.nodes()[1].child, 3u);
            EXPECT_EQ(h.nodes()[1].sibling, 2u);
            EXPECT_EQ(h.nodes()[2].translation[1], plan.nodes[2].floats[1]);
            EXPECT_EQ(text(h.node_names()[2]), "arm");
            EXPECT_EQ(text(h.effect_names()[1]), "rigid");
            EXPECT_EQ(h.bone_count(), 3u);
            EXPECT_EQ(h.inverse_binds()[2].m[5], 2 + 0.25f * 5);
            // Stored from 0x30007, read from the strip's first index before.
            EXPECT_EQ(h.meshes()[1].min_index, 6u);
            EXPECT_EQ(h.palette_count(h.meshes()[1]), 2u);
            EXPECT_EQ(h.palette_bone(h.meshes()[1], 1), 2u);
            const gmd_draw_list* list = h.draw_list(h.objects()[0]);
            EXPECT_EQ(list->count, 2);
            EXPECT_EQ(list->entries[1].mesh, 1);
            EXPECT_EQ(std::memcmp(h.materials()[0].bytes, plan.materials[0].bytes.data(), 4), 0);
            EXPECT_EQ(h.materials()[1].flags, 0x38u);
            EXPECT_EQ(h.materials()[1].block_b[7], 0x100Fu);
            EXPECT_EQ(h.params()[1].halves[29], 0x3C00 + 29);
            EXPECT_EQ(h.params()[1].last, 2.5f);
            EXPECT_EQ(h.list16()[2], 3);
            EXPECT_EQ(h.instance_words[3], 0x44u);
            EXPECT_EQ(h.bounds[11], 11 - 3.5f);
            EXPECT_EQ(h.extras() != nullptr, version >= k_gmd_version_material_extra);
            if (h.extras() != nullptr) {
                EXPECT_EQ(h.extras()[1].word16, 0xCAFE0001u);
                EXPECT_EQ(h.extras()[1].halves[7], 8);
            }
            const gmd_vertex_buffer& vb = h.vertex_buffers()[0];
            EXPECT_EQ(vb.format(), plan.vertex_buffers[0].format);
            EXPECT_TRUE(gs_vertex_format_is_skinned4(vb.format()));
            EXPECT_EQ(vb.word28, 0xABu) << "stays as stored";
            ASSERT_EQ(vb.data_size, plan.vertex_buffers[0].data.size());
            EXPECT_EQ(std::memcmp(h.vertex_data() + vb.data_offset,
                                  plan.vertex_buffers[0].data.data(), vb.data_size),
                      0);
            EXPECT_EQ(gs_gmd_gpu_memory_size(big.data()), 3u * 4096);

            const bytes once = big;
            EXPECT_EQ(relocate(big), 1);
            EXPECT_EQ(big, once);
        }
    }
}

TEST(GsgmRelocate, AFileWithoutTablesChangesOnlyItsFlagBytes) {
    fixtures::gsgm_plan plan;
    plan.version = 0x10008;
    plan.platform = 1;
    plan.unread_words = 0;
    const bytes stored = fixtures::gsgm_file(plan);
    bytes b = stored;
    ASSERT_EQ(relocate(b), k_ok);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i != 4 && i != 5 && i != 7) {
            EXPECT_EQ(b[i], stored[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(b[4], 32);
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(b[7], 0xFF);
}

struct corrupt_case {
    const char* name;
    const char* check;  // in the one refusal line
    // Corrupts a file of the sample in the given byte order.
    std::function<void(bytes&, const fixtures::gsgm_layout&, bool)> corrupt;
    u32 version = 0x40002;
    bool stays_as_stored = false;  // refused before anything is written
};

// Offsets inside records.
constexpr u32 k_node = 128, k_object = 64, k_mesh = 64, k_material = 128, k_vb = 32;

std::vector<corrupt_case> corrupt_cases() {
    using L = fixtures::gsgm_layout;
    auto header_word = [](u32 at, u32 v) {
        return [at, v](bytes& b, const L&, bool big) { put32(b, at, v, big); };
    };
    auto past_end = [](u32 at) {
        return
            [at](bytes& b, const L&, bool big) { put32(b, at, static_cast<u32>(b.size()), big); };
    };
    std::vector<corrupt_case> c = {
        {"reversed magic", "magic", [](bytes& b, const L&, bool) { std::memcpy(&b[0], "MGSG", 4); },
         0x40002, true},
        {"version below 0x10008", "version", header_word(8, 0x10007), 0x40002, true},
        {"truncated header", "header size", [](bytes& b, const L&, bool) { b.resize(200); },
         0x40002, true},
        {"truncated file", "vertex data offset",
         [](bytes& b, const L& l, bool) { b.resize(l.params); }, 0x40002, true},
        {"node table inside the header", "node table", header_word(0x30, 0x40), 0x40002, true},
        {"misaligned mesh table", "mesh table",
         [](bytes& b, const L& l, bool big) { put32(b, 0x40, l.meshes + 2, big); }, 0x40002, true},
        {"node count overflow", "node table", header_word(0x34, 0x02000001), 0x40002, true},
        {"index count overflow", "index array", header_word(0x8C, 0x80000001), 0x40002, true},
        {"vertex data offset", "vertex data offset", header_word(0x68, 0x7FFFFFF0), 0x40002, true},
        {"extra table past the end", "material extra table", past_end(0xE0), 0x40002, true},
        {"vertex buffer data range", "vertex buffer data range",
         [](bytes& b, const L& l, bool big) { put32(b, l.vertex_buffers + 20, 0xFFFFFF00u, big); },
         0x40002, true},
        {"vertex buffer vertex count", "vertex buffer vertex count",
         [](bytes& b, const L& l, bool big) { put32(b, l.vertex_buffers + 4, 13, big); }, 0x40002,
         true},
        {"node child link", "node child link",
         [](bytes& b, const L& l, bool big) { put32(b, l.nodes + 3 * k_node + 4, 9, big); }},
        {"node sibling link", "node sibling link",
         [](bytes& b, const L& l, bool big) { put32(b, l.nodes + 2 * k_node + 8, 4, big); }},
        {"node linked twice", "node linked twice",
         [](bytes& b, const L& l, bool big) { put32(b, l.nodes + 2 * k_node + 4, 3, big); }},
        {"node link cycle", "node link cycle",
         [](bytes& b, const L& l, bool big) { put32(b, l.nodes + 3 * k_node + 4, 0, big); }},
        {"node name index", "node name index",
         [](bytes& b, const L& l, bool big) { put32(b, l.nodes + 24, 4, big); }},
        {"bone count", "bone count", header_word(0x34, 2)},
        {"object node index", "object node index",
         [](bytes& b, const L& l, bool big) { put32(b, l.objects + k_object + 4, 4, big); }},
        {"object draw list offset", "object draw list offset",
         [](bytes& b, const L& l, bool big) { put32(b, l.objects + 12, 1000, big); }},
        {"odd draw list offset", "object draw list offset",
         [](bytes& b, const L& l, bool big) { put32(b, l.objects + 12, 1, big); }},
        {"draw list size", "object draw list size",
         [](bytes& b, const L& l, bool big) { put16(b, l.draw_lists, 0x7FFF, big); }},
        {"draw list mesh index", "draw list mesh index",
         [](bytes& b, const L& l, bool big) { put16(b, l.draw_lists + 6, 3, big); }},
        {"mesh material index", "mesh material index",
         [](bytes& b, const L& l, bool big) { put32(b, l.meshes + 4, 2, big); }},
        {"mesh vertex buffer index", "mesh vertex buffer index",
         [](bytes& b, const L& l, bool big) { put32(b, l.meshes + k_mesh + 8, 2, big); }},
        {"mesh list past the indices", "mesh list range",
         [](bytes& b, const L& l, bool big) { put32(b, l.meshes + 20, l.index_count - 2, big); }},
        {"mesh list count overflow", "mesh list range",
         [](bytes& b, const L& l, bool big) { put32(b, l.meshes + 16, 0xFFFFFFFFu, big); }},
        {"mesh strip range", "mesh strip range",
         [](bytes& b, const L& l, bool big) {
             put32(b, l.meshes + 2 * k_mesh + 32, 0x10000, big);
         }},
        {"palette offset", "mesh palette offset",
         [](bytes& b, const L& l, bool big) { put32(b, l.meshes + k_mesh + 44, 0x100, big); }},
        {"palette size", "mesh palette size",
         [](bytes& b, const L& l, bool big) {
             put16(b, l.palettes, 200, big);
             b[l.palettes] = 200;
         }},
        {"palette bone index", "palette bone index",
         [](bytes& b, const L& l, bool big) {
             put16(b, l.palettes + 2, 9, big);
             b[l.palettes + 1] = 9;
         }},
        {"mesh node index", "mesh node index",
         [](bytes& b, const L& l, bool big) { put32(b, l.meshes + 2 * k_mesh + 48, 4, big); }},
        {"mesh vertex range", "mesh vertex range",
         [](bytes& b, const L& l, bool big) { put32(b, l.meshes + k_mesh + 12, 7, big); }},
        {"mesh base vertex overflow", "mesh vertex range",
         [](bytes& b, const L& l, bool big) { put32(b, l.meshes + 56, 0xFFFFFFFFu, big); }},
        {"index outside the buffer", "mesh index outside its vertex buffer",
         [](bytes& b, const L& l, bool big) { put16(b, l.indices + 2, 12, big); }},
        {"strip first past the indices", "mesh strip first index",
         [](bytes& b, const L& l, bool big) {
             put32(b, l.meshes + 2 * k_mesh + 36, l.index_count, big);
         },
         0x30002},
        {"material mesh range", "material mesh range",
         [](bytes& b, const L& l, bool big) { put32(b, l.materials + k_material + 16, 2, big); }},
        {"material effect index", "material effect name index",
         [](bytes& b, const L& l, bool big) { put32(b, l.materials + 8, 2, big); }},
        {"material colour index", "material colour index",
         [](bytes& b, const L& l, bool big) { put32(b, l.materials + k_material + 4, 2, big); }},
        {"material texture index", "material texture index",
         [](bytes& b, const L& l, bool big) { put32(b, l.materials + 32, 2, big); }},
        {"material parameter count", "material parameter table", header_word(0xD4, 1)},
    };
    const std::pair<u32, const char*> tables[] = {
        {0x30, "node table"},
        {0x38, "object table"},
        {0x40, "mesh table"},
        {0x48, "material table"},
        {0x50, "material colour table"},
        {0x58, "inverse bind matrix table"},
        {0x60, "vertex buffer table"},
        {0x70, "texture name table"},
        {0x78, "effect name table"},
        {0x80, "node name table"},
        {0x88, "index array"},
        {0x90, "draw list block"},
        {0x98, "bone palette block"},
        {0xD0, "material parameter table"},
        {0xD8, "16-bit list"},
    };
    for (const auto& [field, check] : tables) {
        c.push_back({check, check, past_end(field), 0x40002, true});
    }
    return c;
}

TEST(GsgmRelocate, CorruptFilesAreRefusedWithOneLine) {
    for (const corrupt_case& c : corrupt_cases()) {
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (big ? " big-endian" : " little-endian"));
            fixtures::gsgm_layout layout;
            bytes b = fixtures::gsgm_file(fixtures::gsgm_sample(c.version, big, false), &layout);
            c.corrupt(b, layout, big);
            const bytes stored = b;
            std::vector<std::string> lines;
            EXPECT_EQ(relocate(b, &lines), k_fail);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.check), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("test.gmd"), std::string::npos) << lines[0];
            if (b.size() >= 8) {
                EXPECT_EQ(b[7], 0) << "never marked prepared";
            }
            if (c.stays_as_stored) {
                EXPECT_EQ(b, stored);
            }
        }
    }
}

TEST(GsgmRelocate, UnusedTextureSlotsAndAbsentNodeNamesPass) {
    fixtures::gsgm_plan plan = fixtures::gsgm_sample(0x40002, true, true);
    plan.materials[0].textures[3] = 0xFFFF;  // none
    plan.node_names.clear();                 // the instance refuses names it lacks itself
    bytes b = fixtures::gsgm_file(plan);
    EXPECT_EQ(relocate(b), k_ok);
}

TEST(GsgmIndexSelection, ShorterRangeUnlessListsAreForced) {
    struct row {
        u32 list, strip;
        bool explicit_list, lists_only;
        u32 topology, count, first, draw_count, draw_plus, draw_first;
    };
    // List first 100, strip first 200.
    const row rows[] = {
        {9, 9, false, false, 5, 9, 200, 9, 10, 200},   {6, 9, false, false, 4, 6, 100, 9, 10, 200},
        {12, 9, false, false, 5, 9, 200, 9, 10, 200},  {12, 9, true, false, 5, 12, 100, 9, 10, 200},
        {12, 9, false, true, 4, 12, 100, 12, 12, 100},
    };
    u8 block[512] = {};
    auto* h = gmd_header_of(block);
    h->indices_table.offset = 256 - 0x88;
    const u16* indices = h->indices();
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.list << "/" << r.strip << " explicit "
                                        << r.explicit_list << " lists only " << r.lists_only);
        gmd_mesh m{};
        m.list_count = r.list;
        m.strip_count = r.strip;
        m.list_first = 100;
        m.strip_first = 200;
        EXPECT_EQ(gs_gmd_mesh_topology(m, r.lists_only), r.topology);
        EXPECT_EQ(gs_gmd_mesh_index_count(m, r.explicit_list, r.lists_only), r.count);
        EXPECT_EQ(gs_gmd_mesh_first_index(h, m, r.explicit_list, r.lists_only), indices + r.first);
        EXPECT_EQ(gs_gmd_mesh_draw_count(m, r.lists_only), r.draw_count);
        EXPECT_EQ(gs_gmd_mesh_draw_count_plus(m, r.lists_only), r.draw_plus);
        EXPECT_EQ(gs_gmd_mesh_draw_first(h, m, r.lists_only), indices + r.draw_first);
    }
}

TEST(GsgmVertexBuffers, SkinnedFormatsAreFourWeightBytesWithIndices) {
    const std::pair<u64, bool> rows[] = {
        {0x3C3, true},      // weight bytes and indices
        {0x1C3, false},     // indices missing... weight count 4 with type 3 but bit 9 clear
        {0x343, false},     // four f32 weights with indices
        {0x10003C3, true},  // with a texture coordinate
        {0x3B3, false},     // three weight bytes
    };
    for (const auto& [word, skinned] : rows) {
        EXPECT_EQ(gs_vertex_format_is_skinned4(word), skinned) << std::hex << word;
    }
}

TEST(GsgmVertexBuffers, NamesCarryAThirtyCharacterModelNameWhole) {
    const std::pair<const char*, const char*> rows[] = {
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwxyz0123<VB:0>"},
        {"abcdefghijklmnopqrstuvwxyz01234", "abcdefghijklmnopqrstuvwxyz0123<VB:0>"},
        {"crate", "crate<VB:0>"},
    };
    for (const auto& [name, expected] : rows) {
        fixtures::gsgm_plan plan = fixtures::gsgm_sample(0x40002, false, false);
        plan.name = name;
        bytes b = fixtures::gsgm_file(plan);
        ASSERT_EQ(relocate(b), k_ok);
        char out[64];
        EXPECT_EQ(gs_gmd_vertex_buffer_name(out, header(b).vertex_buffers(), b.data()),
                  std::strlen(expected));
        EXPECT_STREQ(out, expected);
    }
}

class GsgmDevice : public gs_test::device_fixture {};

TEST_F(GsgmDevice, VertexBuffersComeFromTheBlockOrAConvertedCopy) {
    bytes b = fixtures::gsgm_file(fixtures::gsgm_sample(0x40002, true, false));
    ASSERT_EQ(relocate(b), k_ok);
    const gmd_header& h = header(b);
    const gmd_vertex_buffer* vb = h.vertex_buffers();
    cgs_buffer* same = gs_gmd_create_vertex_buffer(vb, b.data(), 0x30000000u);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->format, vb->format());
    EXPECT_EQ(same->count, 12u);
    EXPECT_EQ(same->head.byte_size, vb->data_size);

    const u64 target = 0x10000003;  // position and one coordinate pair
    cgs_buffer* converted = gs_gmd_create_vertex_buffer_as(vb, b.data(), target, 0);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->format, target);
    EXPECT_EQ(converted->head.byte_size, 12u * gs_vertex_size(target));
    cgs_buffer* own = gs_gmd_create_vertex_buffer_as(vb, b.data(), vb->format(), 0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->format, vb->format());
    EXPECT_EQ(gs_gmd_create_vertex_buffer_as(vb, b.data(), 0xF, 0), nullptr) << "invalid target";
    for (cgs_buffer* buffer : {same, converted, own}) {
        gs_buffer_release(buffer);
    }
}

}  // namespace
