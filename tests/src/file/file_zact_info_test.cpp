#include "src/file/file_zact_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/memory/alloc.h"
#include "src/stage/stage_parts_service.h"
#include "tests/platform/debug_capture.h"
#include "tests/src/file/column_table_support.h"
#include "tools/fixtures/zact_writer.h"

namespace {

namespace zact = fixtures::zact;
using csvtest::block;
using csvtest::feed;
using fixtures::byte_order;
using vmk::u32;

class ZactInfo : public csvtest::TableTest {};

TEST_F(ZactInfo, CopiesRecordsAndSwapsTheirValue) {
    block image(zact::build({{0x11, 0x01020304u}, {0x22, 0xA0B0C0D0u}}));
    CFileZactInfo f;
    feed(f, image);
    ASSERT_EQ(f.record_count, 2u);
    ASSERT_NE(f.records, nullptr);
    EXPECT_EQ(f.GetRecord(0)->value, 0x01020304u);
    EXPECT_EQ(f.GetRecord(1)->value, 0xA0B0C0D0u);
    EXPECT_EQ(f.GetRecord(1)->head[0], 0x22);
    EXPECT_EQ(f.GetRecord(1)->tail[11], 0x22);
    EXPECT_EQ(f.GetRecord(2), nullptr);
    EXPECT_EQ(f.data, nullptr) << "the file's bytes are let go once copied";
    EXPECT_NE(static_cast<const void*>(f.records), static_cast<const void*>(image.get()));

    block none_image(zact::build({}));
    CFileZactInfo none;
    feed(none, none_image);
    EXPECT_EQ(none.record_count, 0u);
    EXPECT_EQ(none.GetRecord(0), nullptr);
}

TEST_F(ZactInfo, RefusesFilesThatDoNotHoldTheirRecords) {
    const fixtures::bytes two = zact::build({{1, 1}, {2, 2}});
    struct {
        const char* name;
        fixtures::bytes image;
        const char* check;
    } cases[] = {
        {"cut header", fixtures::bytes(two.begin(), two.begin() + 31), "shorter than the header"},
        {"cut record", fixtures::bytes(two.begin(), two.end() - 1), "records past the end"},
        {"count wraps", zact::build({{1, 1}}, byte_order::big, 0x08000000u),
         "records past the end"},
        {"little-endian count", zact::build({{1, 1}}, byte_order::little), "records past the end"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        block b(c.image);
        CFileZactInfo f;
        testing_support::debug_capture output;
        feed(f, b);
        EXPECT_EQ(f.records, nullptr);
        EXPECT_EQ(f.record_count, 0u);
        const std::vector<std::string> lines = output.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("zact: info file refused: ") + c.check),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find("zact_info.bin"), std::string::npos) << lines[0];
    }
    CFileZactInfo failed;
    block none(fixtures::bytes{});
    feed(failed, none, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.records, nullptr);
}

TEST_F(ZactInfo, StateAndDeleters) {
    ZactState s;
    s.words[3] = 7;
    s.Init();
    EXPECT_EQ(s.words[3], 0u);
    EXPECT_EQ(s.vector[0], 0.125f);
    EXPECT_EQ(s.vector[2], 3.75f);
    EXPECT_EQ(s.scale, 1.0f);

    auto* file = new CFileZactInfo("data/boot/none.bin", 2, FILE_MODE_READ);
    file->flags.fetch_or(FILE_LOADED);
    delete_owned(file);
    EXPECT_EQ(file, nullptr);
    delete_owned(file);
    void* block = ::operator new(32);
    delete_block(block);
    EXPECT_EQ(block, nullptr);
    void* sized = ::operator new(48);
    delete_sized(sized, 48);
    EXPECT_EQ(sized, nullptr);
    void* engine = mem_alloc(16, "test", 1);
    free_block(engine);
    EXPECT_EQ(engine, nullptr);

    CFileParticleArchive archive("data/particle/cut.par");
    archive.OnMember("data/particle/cut/readme.txt");
    EXPECT_EQ(archive.has_particle_archive + archive.has_cut_data, 0u);
    archive.OnMember("data/particle/cut/a/ptc.par");
    archive.OnMember(nullptr);
    EXPECT_EQ(archive.has_particle_archive, 1u);
    EXPECT_EQ(archive.has_cut_data, 0u);
    archive.OnMember("data/particle/cut/cutdata.bin");
    EXPECT_EQ(archive.has_cut_data, 1u);
    archive.flags.fetch_or(FILE_LOADED);
}

// The stage parts' seam, recording what the owner file asks of it.
struct part_recorder : stage_parts::service {
    StagePartData* made = reinterpret_cast<StagePartData*>(&storage);
    int storage = 0;
    std::vector<std::string> calls;
    StagePartData* create_part_data() override {
        calls.push_back("create");
        return made;
    }
    void destroy_part_data(StagePartData* d) override {
        calls.push_back(d == made ? "destroy" : "destroy other");
    }
    void attach_part_data(StagePartData* d, CFileStagePartOwner& file) override {
        calls.push_back(d == made && file.GetPart() == d ? "attach" : "attach other");
    }
};

TEST_F(ZactInfo, StagePartOwnerHandsItsLoadedFileToItsHelper) {
    part_recorder parts;
    stage_parts::service* const before = stage_parts::install_seam(&parts);
    for (const vmk::u8 status : {FILE_STATUS_OK, FILE_STATUS_FAILED}) {
        SCOPED_TRACE(status);
        parts.calls.clear();
        {
            CFileStagePartOwner owner("data/stage/st_part.bin", 2, FILE_MODE_READ);
            EXPECT_EQ(owner.GetPart(), parts.made);
            EXPECT_EQ(owner.GetValue(), 1u);
            owner.SetValue(5);
            EXPECT_EQ(owner.GetValue(), 5u);
            block b(fixtures::bytes(16, 0));
            feed(owner, b, status);
        }
        const std::vector<std::string> expected =
            status == FILE_STATUS_OK ? std::vector<std::string>{"create", "attach", "destroy"}
                                     : std::vector<std::string>{"create", "destroy"};
        EXPECT_EQ(parts.calls, expected);
    }
    stage_parts::install_seam(before);
    // With no stage-part code there is no helper, and a load hands nothing on.
    CFileStagePartOwner alone("data/stage/st_part.bin", 2, FILE_MODE_READ);
    block b(fixtures::bytes(16, 0));
    feed(alone, b);
    EXPECT_EQ(alone.GetPart(), nullptr);
}

}  // namespace
