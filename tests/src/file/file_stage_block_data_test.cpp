// The stage block's small data files: configuration, path layout, street
// bitmap, shading and switch tree, each fed a block of exactly its size (so
// asan sees a read past it), in both byte orders where the file has two.
#include "src/file/file_stage_block_data.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "be_patch.h"
#include "engine/core/bytes.h"
#include "reloc_support.h"
#include "src/action/action_service.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/stage_data_writer.h"

namespace {

using file_testing::block;
using file_testing::feed;
using fixtures::byte_order;
using fixtures::bytes;
using vmk::u32;
using vmk::u8;

class StageBlockData : public file_testing::heap_test {};

TEST_F(StageBlockData, ConfigSwapsWordZeroOnlyForVersionOne) {
    const bytes body = {1, 2, 3};
    const struct {
        u32 version;
        u32 word0;
    } cases[] = {
        {1, 0x11223344u},                         // swapped
        {0, vmk::load_le32("\x11\x22\x33\x44")},  // kept as stored
        {2, vmk::load_le32("\x11\x22\x33\x44")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        block b(fixtures::stage_config_write(0x11223344u, c.version, 7, 8, body));
        CFileStageConfig f("data/stage/CONFIG", 5, FILE_MODE_READ, 0);
        feed(f, b);
        ASSERT_NE(f.GetHeader(), nullptr);
        EXPECT_EQ(f.GetHeader()[0], c.word0);
        EXPECT_EQ(f.GetHeader()[1], c.version);
        EXPECT_EQ(f.GetHeader()[2], 7u);
        EXPECT_EQ(f.GetHeader()[3], 8u);
        ASSERT_EQ(f.GetBodySize(), 3u);
        EXPECT_EQ(f.GetBody()[2], 3);
    }
    testing_support::debug_capture output;
    block short_file(bytes(15, 0));
    CFileStageConfig f("data/stage/CONFIG", 5, FILE_MODE_READ, 0);
    feed(f, short_file);
    EXPECT_EQ(f.GetHeader(), nullptr);
    EXPECT_EQ(f.GetBody(), nullptr);
    ASSERT_EQ(output.texts().size(), 1u);
    EXPECT_NE(output.texts()[0].find("shorter than the header"), std::string::npos);
}

std::vector<fixtures::stage_layout_entry> layout_sample() {
    fixtures::stage_layout_entry gate;
    gate.id = 7;
    gate.points = {{1, 2, 3, 1, 0, 0, 1, 0}, {4, 5, 6, 1, 0, 1, 0, 0}};
    gate.has_extra = true;
    gate.extra = {10, 11, 12, 13, 14, 15, 16, 17};
    gate.has_tail = true;
    gate.tail_value = 0xBEEF;
    gate.tail_values = {21, 22, 23};
    fixtures::stage_layout_entry bare;
    bare.id = 9;
    fixtures::stage_layout_entry again = gate;
    again.points = {{7, 8, 9, 1, 0, 0, 0, 1}};
    again.tail_values = {};
    return {gate, bare, again};
}

TEST_F(StageBlockData, LayoutEntriesPointsAndTails) {
    block b(fixtures::stage_layout_write(layout_sample()));
    CFileStageLayout f("data/stage/PRGLAY", 5, FILE_MODE_READ, 0);
    feed(f, b);
    ASSERT_NE(f.table, nullptr);
    ASSERT_EQ(f.GetEntryCount(), 3u);
    EXPECT_EQ(f.GetEntry(3), nullptr);

    const StageLayoutEntry* gate = f.GetEntry(0);
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->id, 7u);
    EXPECT_EQ(gate->point_count, 2u);
    EXPECT_EQ(f.FindEntry(7), gate);
    EXPECT_EQ(f.FindEntry(8), nullptr);
    EXPECT_EQ(f.FindNextEntry(7, 1), 2u);
    EXPECT_EQ(f.FindNextEntry(9, 2), STAGE_LAYOUT_NONE);

    const float* p = f.GetPointPosition(0, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 4.0f);
    EXPECT_EQ(p[2], 6.0f);
    EXPECT_EQ(f.GetPointVector(0, 1)[1], 1.0f);
    EXPECT_EQ(f.GetPointPosition(0, 2), nullptr);
    EXPECT_EQ(f.GetPointPosition(2, 0)[0], 7.0f);
    EXPECT_EQ(f.GetPointPosition(1, 0), nullptr);

    ASSERT_NE(gate->Extra(), nullptr);
    EXPECT_EQ(gate->Extra()[7], 17u);
    const StageLayoutTail* tail = gate->Tail();
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->value, 0xBEEFu);
    ASSERT_EQ(tail->count, 3u);
    EXPECT_EQ(tail->values[2], 23u);
    EXPECT_EQ(f.GetEntry(2)->Tail()->count, 0u);

    const StageLayoutEntry* bare = f.GetEntry(1);
    EXPECT_EQ(bare->Points(), nullptr);
    EXPECT_EQ(bare->Extra(), nullptr);
    EXPECT_EQ(bare->Tail(), nullptr);
}

TEST_F(StageBlockData, CorruptLayoutsLoadAsAbsent) {
    fixtures::stage_layout_where where;
    const bytes good = fixtures::stage_layout_write(layout_sample(), &where);
    const u32 e0 = where.entries;
    const file_testing::be_patch_case cases[] = {
        {"empty", 1, file_testing::k_no_patch, 0},
        {"truncated", good.size() - 2, file_testing::k_no_patch, 0},
        {"entry count past the end", 0, 0, 0x10000000},
        {"entry table unaligned", 0, 4, e0 + 2},
        {"entry table missing", 0, 4, 0},
        {"points past the end", 0, e0 + 4, static_cast<u32>(good.size() - 32)},
        {"points shared by two entries", 0, e0 + 32 + 4, where.points[0]},
        {"points missing", 0, e0 + 4, 0},
        {"extra block over the header", 0, e0 + 8, 4},
        {"tail count past the end", 0, where.tails[0] + 32, 0x40000000},
        {"tail past the end", 0, e0 + 12, static_cast<u32>(good.size() - 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        block b(file_testing::be_patched(good, c));
        testing_support::debug_capture output;
        CFileStageLayout f("data/stage/PRGLAY", 5, FILE_MODE_READ, 0);
        feed(f, b);
        EXPECT_EQ(f.table, nullptr);
        EXPECT_EQ(f.GetEntry(0), nullptr);
        EXPECT_EQ(f.GetPointPosition(0, 0), nullptr);
        EXPECT_EQ(output.texts().size(), 1u);
    }
}

TEST_F(StageBlockData, StreetMapCellsAndTheirEdges) {
    // 16 x 3 cells; rows of 2 bytes. Cell (0, 1) is what a read of column 16
    // of row 0 would hit, cell (15, 2) the last one.
    block b(fixtures::street_map_write(16, 3, {{0, 0}, {9, 0}, {0, 1}, {15, 2}}));
    CFileStreetMap f("data/stage/STRMAP", 5, FILE_MODE_READ, 0);
    feed(f, b);
    ASSERT_NE(f.header, nullptr);
    EXPECT_EQ(f.header->width, 16u);
    EXPECT_EQ(f.header->height, 3u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float x, z;
        u32 street;
    } cases[] = {
        {-256.0f, -256.0f, 1}, {-256.999f, -256.0f, 1},  // truncation toward zero: still column 0
        {-257.0f, -256.0f, 0}, {-246.5f, -256.0f, 1},    // column 9
        {-247.5f, -256.0f, 0}, {-241.0f, -254.0f, 1},    // (15, 2)
        {-240.0f, -256.0f, 0},                           // column 16 = the width
        {-256.0f, -253.0f, 0},                           // row 3 = the height
        {nan, -256.0f, 0},     {-256.0f, 1e30f, 0},     {-1e30f, -256.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        EXPECT_EQ(f.TestPoint(c.x, c.z), c.street);
    }
    vmk::s32 cx = 0;
    vmk::s32 cz = 0;
    EXPECT_TRUE(CFileStreetMap::CellOf(-255.5f, -250.25f, &cx, &cz));
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cz, 5);

    // Rows past the end, a header cut short, a map never loaded: no street.
    for (bytes image : {bytes{0, 16, 0, 3, 0, 0, 0}, bytes{0, 16, 0}}) {
        block cut(image);
        testing_support::debug_capture output;
        CFileStreetMap g("data/stage/STRMAP", 5, FILE_MODE_READ, 0);
        feed(g, cut);
        EXPECT_EQ(g.header, nullptr);
        EXPECT_EQ(g.TestPoint(-256.0f, -256.0f), 0u);
        EXPECT_EQ(output.texts().size(), 1u);
    }
}

// The stage lighting action as the shading file sees it.
class fake_lighting final : public action::service, public action::classes {
public:
    fake_lighting() {
        previous_ = action::install_seam(this);
        previous_classes_ = action::install_classes_seam(this);
    }
    ~fake_lighting() override {
        action::install_classes_seam(previous_classes_);
        action::install_seam(previous_);
    }
    CActionBase* GetLive(u32 type_id) override {
        return live && type_id == 129 ? reinterpret_cast<CActionBase*>(&marker) : nullptr;
    }
    void set_stage_shading(CActionBase* a, float f, const float* v) override {
        EXPECT_EQ(a, reinterpret_cast<CActionBase*>(&marker));
        factor = f;
        vectors.assign(v, v + 48);
        ++sets;
    }
    void reset_stage_shading(CActionBase*) override { ++resets; }

    bool live = true;
    int marker = 0;
    float factor = 0;
    std::vector<float> vectors;
    int sets = 0;
    int resets = 0;

private:
    action::service* previous_ = nullptr;
    action::classes* previous_classes_ = nullptr;
};

TEST_F(StageBlockData, ShadingGoesToTheLightingAndTheBytesGo) {
    std::array<float, 48> vectors{};
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        vectors[i] = 0.5f * static_cast<float>(i);
    }
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "big-endian" : "as stored");
        fake_lighting lighting;
        block b(fixtures::stage_shading_write(0.75f, vectors, big));
        {
            CFileStageShading f("data/stage/STGSHL", 5, FILE_MODE_READ, 0);
            feed(f, b);
            EXPECT_EQ(f.data, nullptr);
            EXPECT_EQ(lighting.sets, 1);
            EXPECT_EQ(lighting.factor, 0.75f);
            ASSERT_EQ(lighting.vectors.size(), 48u);
            EXPECT_EQ(lighting.vectors[47], 23.5f);
            EXPECT_EQ(lighting.resets, 0);
        }
        EXPECT_EQ(lighting.resets, 1);
    }
    // No lighting action: nothing handed, nothing reset. A short file:
    // refused, nothing handed, the bytes dropped all the same.
    fake_lighting lighting;
    lighting.live = false;
    {
        block b(fixtures::stage_shading_write(0.75f, vectors, true));
        CFileStageShading f("data/stage/STGSHL", 5, FILE_MODE_READ, 0);
        feed(f, b);
    }
    EXPECT_EQ(lighting.sets + lighting.resets, 0);
    lighting.live = true;
    testing_support::debug_capture output;
    block cut(bytes(223, 1));
    CFileStageShading f("data/stage/STGSHL", 5, FILE_MODE_READ, 0);
    feed(f, cut);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(lighting.sets, 0);
    EXPECT_EQ(output.texts().size(), 1u);
}

TEST_F(StageBlockData, SwitchTreeSwapsByItsFlagAndRebasesItsLink) {
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "big-endian" : "as stored");
        const bytes image = fixtures::switch_tree_write(
            {'S', 'W', 'T', 'R'}, 0x42, {1, 2, 3, 36, 5, 0}, {0xA0A1A2A3u, 0xB0B1B2B3u}, big);
        block b(image);
        CFileSwitchTree f("data/stage/SWTREE", 5, FILE_MODE_READ, 0);
        feed(f, b);
        const u8* t = f.GetData();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::memcmp(t, image.data(), 6), 0);  // tag, byte 4, flag as stored
        if (big) {
            EXPECT_EQ(t[6], image[5]);  // the swapped word's leftovers
            EXPECT_EQ(t[7], image[4]);
        }
        EXPECT_EQ(vmk::load_le32(t + 8), 1u);
        EXPECT_EQ(f.GetDataBytes(), 8u);
        EXPECT_EQ(f.GetWords()[1], 0xB0B1B2B3u);
        EXPECT_EQ(f.GetLinked(), t + 36);
    }
    const struct {
        const char* what;
        bytes image;
    } corrupt[] = {
        {"short", bytes(31, 0)},
        {"data past the end",
         [] {
             bytes b = fixtures::switch_tree_write({'S', 'W', 'T', 'R'}, 0, {}, {1, 2}, true);
             b.pop_back();
             return b;
         }()},
        {"link past the end",
         fixtures::switch_tree_write({'S', 'W', 'T', 'R'}, 0, {0, 0, 0, 40, 0, 0}, {1, 2}, true)},
    };
    for (const auto& c : corrupt) {
        SCOPED_TRACE(c.what);
        block b(c.image);
        testing_support::debug_capture output;
        CFileSwitchTree f("data/stage/SWTREE", 5, FILE_MODE_READ, 0);
        feed(f, b);
        EXPECT_EQ(f.GetData(), nullptr);
        EXPECT_EQ(f.GetWords(), nullptr);
        EXPECT_EQ(f.GetLinked(), nullptr);
        EXPECT_EQ(output.texts().size(), 1u);
    }
}

}  // namespace
