#include "src/file/file_handover.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "be_patch.h"
#include "engine/core/bytes.h"
#include "file_manager_fixture.h"
#include "src/effect/effect_service.h"
#include "src/item/item_service.h"
#include "src/render/render_service.h"
#include "src/save_data/save_data_service.h"
#include "src/ui/ui_service.h"
#include "tools/fixtures/small_data_writer.h"

namespace {

using file_testing::FileManagerTest;
using fixtures::bytes;
using vmk::u32;

// Every seam the hand-over files call, recording what they are handed.
class receivers final : public render::service,
                        public effect::service,
                        public save_data::service,
                        public item::service,
                        public ui::service {
public:
    receivers() {
        render::install_seam(this);
        effect::install_seam(this);
        save_data::install_seam(this);
        item::install_seam(this);
        ui::install_seam(this);
    }
    ~receivers() override {
        render::install_seam(nullptr);
        effect::install_seam(nullptr);
        save_data::install_seam(nullptr);
        item::install_seam(nullptr);
        ui::install_seam(nullptr);
    }
    receivers(const receivers&) = delete;
    receivers& operator=(const receivers&) = delete;

    void occluder_prepare(void* record) override {
        float first;
        std::memcpy(&first, record, 4);
        prepared.push_back(first);
    }
    void occluders_set(u32 count, void* const* records) override {
        set_count = count;
        current = records;
    }
    void occluders_drop(void* const* records) override {
        if (records == current) {
            current = nullptr;
            ++drops;
        }
    }

    bool ptc_manager_live() override { return live; }
    void ptc_set_current_name(const char* n) override { particle_name = n; }
    void* ptc_create_resource(const void* data, u32 size) override {
        particle_bytes.assign(static_cast<const char*>(data), size);
        return &particle_bytes;
    }
    void ptc_release_resource(void* r) override { released = r; }

    void restore_image(const vmk::u8*, u32 size) override {
        calls.push_back("image " + std::to_string(size));
    }
    void restore_section(const vmk::u8*, u32, u32 section) override {
        if (section == 0 || section == 7 || section == 54) {
            calls.push_back("section " + std::to_string(section));
        }
    }
    void restore_finish() override { calls.push_back("finish"); }
    u32 inventory_item(u32 entry, u32 kind) override { return entry == 7 && kind == 0 ? held : 0; }
    bool is_equip_hand(u32 id) override { return id == 500; }
    void consume(u32 entry, u32, vmk::s32, vmk::s32) override {
        calls.push_back("consume " + std::to_string(entry));
    }

    vmk::s32 scene_load_data(vmk::s32 slot, const char* n, const char* folder, const void*,
                             u32 size) override {
        scene = std::to_string(slot) + " " + n + " " + (folder != nullptr ? folder : "(none)") +
                " " + std::to_string(size);
        return 0;
    }

    std::vector<float> prepared;
    u32 set_count = 0;
    void* const* current = nullptr;
    int drops = 0;
    bool live = true;
    std::string particle_name = "unset";
    std::string particle_bytes;
    void* released = nullptr;
    std::vector<std::string> calls;
    u32 held = 0;
    std::string scene;
};

class HandoverTest : public FileManagerTest {
protected:
    receivers seams_;
};

TEST_F(HandoverTest, OccludersAreRegisteredInNativeOrderAndDropped) {
    put("data/stage/occ.bin", fixtures::occluder_write({1, {7}, {1, 2}, {{1.5f}, {-2.0f}}}));
    put("data/stage/old.bin", fixtures::occluder_write({2, {7}, {}, {{1.5f}}}));
    {
        CFileOccluder f("data/stage/occ.bin", k_heap_stage, FILE_MODE_READ, 0);
        f.Wait();
        ASSERT_EQ(f.count, 2u);
        EXPECT_EQ(seams_.prepared, (std::vector<float>{1.5f, -2.0f}));
        EXPECT_EQ(seams_.set_count, 2u);
        EXPECT_EQ(seams_.current, f.records);
        const auto* p = static_cast<const vmk::u8*>(f.data);
        EXPECT_EQ(vmk::load_u32(p + 256), 7u);                 // the word block
        EXPECT_EQ(vmk::load_u16(p + 256 + 16 + 512 + 2), 2u);  // the 16-bit block
    }
    EXPECT_EQ(seams_.drops, 1);
    CFileOccluder old("data/stage/old.bin", k_heap_stage, FILE_MODE_READ, 0);
    old.Wait();
    EXPECT_EQ(old.count, 0u);
    EXPECT_EQ(seams_.prepared.size(), 2u);
}

// Corrupt occluder files register nothing and touch nothing outside the
// loaded bytes (the asan preset checks that).
TEST_F(HandoverTest, CorruptOccluderFilesRegisterNothing) {
    const bytes good = fixtures::occluder_write({1, {}, {3}, {{1.0f}}});
    const file_testing::be_patch_case cases[] = {
        {"short header", 255, file_testing::k_no_patch, 0},
        {"word block past the end", 0, 16, 0x7FFFFFFC},
        {"word block not whole words", 0, 16, 2},
        {"16-bit block past the end", 0, 20, 0xFFFFFFFE},
        {"count past the end", 0, 24, 0x01000000},
        {"first record past the end", 0, 32, static_cast<u32>(good.size() - 4)},
        {"first record not on 16 bytes", 0, 32, 260},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes b = file_testing::be_patched(good, c);
        put("data/stage/occ.bin", b);
        CFileOccluder f("data/stage/occ.bin", k_heap_stage, FILE_MODE_READ, 0);
        f.Wait();
        EXPECT_EQ(f.count, 0u);
        EXPECT_EQ(f.records, nullptr);
    }
    EXPECT_TRUE(seams_.prepared.empty());
}

TEST_F(HandoverTest, ParticleDataGoesToALiveManagerOnly) {
    put("data/reactor/p.bin", std::string("PTCL"));
    {
        CFileParticle f("data/reactor/p.bin", k_heap_effect, FILE_MODE_READ, 0);
        f.Wait();
        EXPECT_EQ(seams_.particle_name, "");
        EXPECT_EQ(seams_.particle_bytes, "PTCL");
        EXPECT_EQ(f.resource, &seams_.particle_bytes);
        EXPECT_EQ(f.data, nullptr);
    }
    EXPECT_EQ(seams_.released, &seams_.particle_bytes);
    seams_.live = false;
    seams_.released = nullptr;
    {
        CFileParticle f("data/reactor/p.bin", k_heap_effect, FILE_MODE_READ, 0);
        f.Wait();
        EXPECT_EQ(f.resource, nullptr);
        EXPECT_EQ(f.data, nullptr);
    }
    EXPECT_EQ(seams_.released, nullptr);
}

TEST_F(HandoverTest, BackupRestoresWithTheItemFixBeforeSectionSeven) {
    put("user/backup_001.bin", std::string(40, 'x'));
    CFileBackup f(at("user/backup_001.bin").c_str(), k_heap_temp, FILE_MODE_READ, 0);
    f.Wait();
    ASSERT_NE(f.image, nullptr);
    f.Restore();
    EXPECT_EQ(seams_.calls, (std::vector<std::string>{"image 40"}));
    const struct {
        u32 held;
        bool consumed;
    } cases[] = {{12, true}, {0, false}, {0xFFFE, false}, {500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        seams_.held = c.held;
        seams_.calls.clear();
        f.RestoreSectionsWithItemFix();
        std::vector<std::string> want = {"section 0", "section 7", "section 54", "finish"};
        if (c.consumed) {
            want.insert(want.begin() + 1, "consume 7");
        }
        EXPECT_EQ(seams_.calls, want);
    }
    seams_.held = 12;
    seams_.calls.clear();
    f.RestoreSections();
    EXPECT_EQ(seams_.calls,
              (std::vector<std::string>{"section 0", "section 7", "section 54", "finish"}));

    CFileBackup none(at("user/none.bin").c_str(), k_heap_temp, FILE_MODE_READ, 0);
    none.Wait();
    seams_.calls.clear();
    none.Restore();
    none.RestoreSections();
    EXPECT_TRUE(seams_.calls.empty());
}

TEST_F(HandoverTest, SceneDataIsHandedToItsSlot) {
    put("data/2d/title.sbd", std::string("SURB...."));
    CFileSceneData with("data/2d/title.sbd", k_heap_2d, FILE_MODE_READ, 0, 3, "data/2d");
    with.Wait();
    EXPECT_EQ(seams_.scene, "3 title.sbd data/2d 8");
    EXPECT_EQ(with.result, 0);
    CFileSceneData without("data/2d/title.sbd", k_heap_2d, FILE_MODE_READ, 0, 4, nullptr);
    without.Wait();
    EXPECT_EQ(seams_.scene, "4 title.sbd (none) 8");
    const std::string long_folder(300, 'f');
    CFileSceneData cut("data/2d/title.sbd", k_heap_2d, FILE_MODE_READ, 0, 5, long_folder.c_str());
    EXPECT_EQ(std::string(cut.folder), long_folder.substr(0, 259));
    cut.Wait();
}

}  // namespace
