// The map archives over the file manager: slots by member name in the common
// and sheet archives, records in load order with kind-9 numbering, and what
// the archives give back when destroyed.
#include "src/file/gfx/file_map_par.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_service.h"
#include "src/file/file_map_info.h"
#include "src/msg/msg_service.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tools/fixtures/map_writer.h"
#include "tools/fixtures/parc_writer.h"

namespace {

using namespace file_testing;
using fixtures::bytes;
using vmk::s32;
using vmk::u32;

// Models made from member bytes, textures by name, references counted.
class graphics_fake final : public vmk::gs_service, public CFileServices {
public:
    explicit graphics_fake(CFileServices* inner) : inner_(inner) {
        previous_gs_ = vmk::gs_seam_install(this);
        file_set_services(this);
    }
    ~graphics_fake() override {
        file_set_services(inner_);
        vmk::gs_seam_install(previous_gs_);
    }
    graphics_fake(const graphics_fake&) = delete;
    graphics_fake& operator=(const graphics_fake&) = delete;

    const char* GetLanguageSuffix() override { return inner_->GetLanguageSuffix(); }
    const char* GetUserDataPath() override { return inner_->GetUserDataPath(); }

    s32 MeshModelCreate(void* data, u32 size, const char* folder, u32 flags, u32 kind) override {
        model_loads.push_back({std::string(static_cast<const char*>(data), size), folder});
        EXPECT_EQ(flags, 16u);
        EXPECT_EQ(kind, 7u);
        const s32 handle = static_cast<s32>(models.size());
        models.push_back(std::make_unique<vmk::cgs_model_instance>());  // the creation's reference
        return handle;
    }
    void MeshModelRelease(s32 handle) override { models.at(handle)->references.fetch_sub(1); }
    vmk::cgs_model_instance* model_from_handle(s32 handle) override {
        models.at(handle)->references.fetch_add(1);
        return models.at(handle).get();
    }
    void model_release(vmk::cgs_model_instance* m) override { m->references.fetch_sub(1); }

    s32 load_texture_memory(const void*, u32, const char* name, s32, s32 group) override {
        EXPECT_EQ(group, 7);
        texture_names.push_back(name);
        live_textures++;
        return static_cast<s32>(texture_names.size());
    }
    void release_texture(s32) override { live_textures--; }

    int live_models() const {
        int n = 0;
        for (const auto& m : models) {
            n += static_cast<int>(m->references.load());
        }
        return n;
    }

    struct model_load {
        std::string bytes;
        std::string folder;
    };
    std::vector<model_load> model_loads;
    std::vector<std::unique_ptr<vmk::cgs_model_instance>> models;
    std::vector<std::string> texture_names;
    int live_textures = 0;

private:
    CFileServices* inner_;
    vmk::gs_service* previous_gs_ = nullptr;
};

// Records the condition blocks handed to the message layer.
class message_fake final : public msg::service {
public:
    message_fake() { previous_ = msg::install_seam(this); }
    ~message_fake() override { msg::install_seam(previous_); }
    message_fake(const message_fake&) = delete;
    message_fake& operator=(const message_fake&) = delete;
    void swap_record_block(void* block, u32 bytes) override {
        blocks.emplace_back(static_cast<const char*>(block), bytes);
    }
    std::vector<std::string> blocks;

private:
    msg::service* previous_ = nullptr;
};

fixtures::map_info sheets() {
    fixtures::map_info info;
    fixtures::map_sheet town;
    town.map_id = 7;
    town.name = "town";
    town.records = 2;
    town.groups = {{{"north"}, {"shop"}, {"gate"}, {"bridge"}}};
    info.sheets = {town};
    info.common_records = 3;
    return info;
}

bytes record(std::uint8_t kind, std::uint32_t flags = 0, bytes condition = {}) {
    fixtures::imb_record r;
    r.position[1] = 2.5f;
    r.kind = kind;
    r.value18 = 0x1234;
    r.map_id = 7;
    r.category = 4;
    r.flags = flags;
    r.condition = std::move(condition);
    r.texts[0] = "item";
    return fixtures::imb_record_write(r);
}

class MapParTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        graphics_ = std::make_unique<graphics_fake>(&services_);
        put("data/map_par_hd/map_cmn.bin", fixtures::map_info_write(sheets()));
        info_ = std::make_unique<CFileMapInfo>();
        info_->Wait();
        ASSERT_NE(info_->header, nullptr);
    }
    void TearDown() override {
        info_.reset();
        graphics_.reset();
        FileManagerTest::TearDown();
    }
    void put_archive(const std::string& name, const std::vector<fixtures::parc_member>& members) {
        put("data/map_par_hd/" + name, fixtures::parc_write(members));
    }
    std::unique_ptr<graphics_fake> graphics_;
    std::unique_ptr<CFileMapInfo> info_;
    message_fake messages_;
};

TEST_F(MapParTest, CommonArchiveSlotsByNameAndRecordsInLoadOrder) {
    put_archive("map_cmn.par", {{"map_for_pause.gmd", {'M', '1'}},
                                {"map_unknown.gmd", {'M', '2'}},
                                {"2d_qv_map_arrow.dds", {'T'}},
                                {"2d_qv_map_arrow01.dds", {'T'}},
                                {"2d_qv_map_yuki_trap.dds", {'T'}},
                                {"a_imb", record(9, 0, {1, 2, 3})},
                                {"b_imb", record(3)},
                                {"c_imb", record(9, 0x20000000)},
                                {"d_imb", record(9)}});
    {
        CFileMapParCommon par(info_.get(), "data/map_par_hd/map_cmn.par", k_heap_2d, "data/map",
                              FILE_MODE_READ);
        par.Wait();
        ASSERT_EQ(par.GetStatus(), FILE_STATUS_OK);
        EXPECT_EQ(par.data, nullptr);  // the archive bytes are freed

        ASSERT_EQ(graphics_->model_loads.size(), 1u);  // the unknown name is never read
        EXPECT_EQ(graphics_->model_loads[0].bytes, "M1");
        EXPECT_EQ(graphics_->model_loads[0].folder, "data/map/common/tex");
        EXPECT_NE(par.GetModel(0), nullptr);
        EXPECT_EQ(par.GetModel(1), nullptr);
        EXPECT_EQ(par.GetModel(2), nullptr);

        EXPECT_EQ(par.GetTexture(14), 1);  // "map_arrow"
        EXPECT_EQ(par.GetTexture(44), 2);  // "map_arrow01"
        EXPECT_EQ(par.GetTexture(28), 3);  // a prefix of "map_yuki_trap00"
        EXPECT_EQ(par.GetTexture(0), -1);
        EXPECT_EQ(par.GetTexture(57), 0);

        // Capacity 3: the fourth record is skipped.
        ASSERT_EQ(par.GetImbCount(), 3u);
        const MapImbRecord* a = par.GetImb(0);
        const MapImbRecord* b = par.GetImb(1);
        const MapImbRecord* c = par.GetImb(2);
        ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
        EXPECT_EQ(par.GetImb(3), nullptr);
        EXPECT_EQ(a->number, 0);
        EXPECT_EQ(c->number, 1);
        EXPECT_EQ(a->position[1], 2.5f);
        EXPECT_EQ(a->value18, 0x1234);
        EXPECT_EQ(a->map_id, 7u);
        EXPECT_EQ(a->category, 4u);
        EXPECT_STREQ(static_cast<const char*>(a->Target(0)), "item");
        EXPECT_EQ(a->Target(1), nullptr);
        EXPECT_EQ(a->flags, 0u);  // it has a condition block
        ASSERT_EQ(messages_.blocks.size(), 1u);
        EXPECT_EQ(messages_.blocks[0].substr(0, 3), std::string("\1\2\3"));
        EXPECT_EQ(c->flags, 0xA0000000u);
        EXPECT_EQ(graphics_->live_models(), 1);  // the model's own reference
        EXPECT_EQ(graphics_->live_textures, 3);
    }
    EXPECT_EQ(graphics_->live_models(), 0);
    EXPECT_EQ(graphics_->live_textures, 0);
}

TEST_F(MapParTest, SheetArchiveSlotsFollowTheGroups) {
    put_archive("town.par", {{"north.gmd", {'N'}},
                             {"bridge.gmd", {'B'}},
                             {"2d_qv_shop.dds", {'S'}},
                             {"2d_qv_gate.dds", {'G'}},  // group 3: no texture slot
                             {"r_imb", record(13)}});
    CFileMapParEntry par(info_.get(), 7, "data/map_par_hd/town.par", k_heap_2d, "data/map",
                         FILE_MODE_READ);
    par.Wait();
    EXPECT_EQ(par.model_count, 4u);
    EXPECT_EQ(par.texture_count, 2u);
    EXPECT_EQ(par.GetImbCount(), 2u);
    ASSERT_NE(par.owner_words, nullptr);
    EXPECT_EQ(par.owner_words[1], 0u);
    ASSERT_EQ(graphics_->model_loads.size(), 2u);
    EXPECT_EQ(graphics_->model_loads[0].folder, "data/map/town");
    EXPECT_NE(par.GetModelOfKind(MAP_KIND_GROUP4, 0), nullptr);  // slot 3
    EXPECT_EQ(par.GetModelOfKind(MAP_KIND_GROUP4, 1), nullptr);
    EXPECT_NE(par.GetModelOfKind(MAP_KIND_GROUP1, 0), nullptr);
    EXPECT_EQ(par.GetKindBase(MAP_KIND_GROUP3), 2u);
    EXPECT_EQ(par.GetKindCount(MAP_KIND_GROUP2), 1u);
    EXPECT_EQ(par.GetKindCount(MAP_KIND_GROUP1), 0u);
    EXPECT_EQ(par.GetTexture(1), 1);
    EXPECT_EQ(graphics_->texture_names.size(), 1u);
    ASSERT_NE(par.GetImb(0), nullptr);
    EXPECT_EQ(par.GetImb(0)->kind, 13);
    EXPECT_EQ(par.GetImb(1), nullptr);

    // A sheet without an entry has no slots and loads nothing.
    put_archive("gone.par", {{"north.gmd", {'N'}}, {"r_imb", record(1)}});
    CFileMapParEntry gone(info_.get(), 99, "data/map_par_hd/gone.par", k_heap_2d, "data/map",
                          FILE_MODE_READ);
    gone.Wait();
    EXPECT_EQ(gone.model_count, 0u);
    EXPECT_EQ(gone.GetImbCount(), 0u);
    EXPECT_EQ(gone.GetModel(0), nullptr);
    EXPECT_EQ(gone.GetTexture(0), 0);
    EXPECT_EQ(graphics_->model_loads.size(), 2u);
}

// Short records and records whose offsets leave them take their position
// empty; nothing outside a record is touched (the asan preset checks that).
TEST_F(MapParTest, CorruptRecordsTakeTheirPositionEmpty) {
    bytes good = record(9, 0, {1, 2, 3, 4});
    const struct {
        const char* what;
        std::size_t keep;
        std::size_t at;
        u32 value;
    } cases[] = {
        {"empty", 0, SIZE_MAX, 0},
        {"shorter than a record", 63, SIZE_MAX, 0},
        {"condition past the end", good.size(), 24, static_cast<u32>(good.size())},
        {"offset past the end", good.size(), 32, 0xFFFFFFF0},
    };
    std::vector<fixtures::parc_member> members;
    char name[] = "a_imb";
    for (const auto& c : cases) {
        bytes b = good;
        b.resize(c.keep);
        if (c.at != SIZE_MAX) {
            vmk::store_be32(&b[c.at], c.value);
        }
        members.push_back({name, b});
        ++name[0];
    }
    members.push_back({name, good});
    put_archive("map_cmn.par", members);
    fixtures::map_info more = sheets();
    more.common_records = 5;
    put("data/map_par_hd/map_cmn.bin", fixtures::map_info_write(more));
    info_ = std::make_unique<CFileMapInfo>();
    info_->Wait();
    CFileMapParCommon par(info_.get(), "data/map_par_hd/map_cmn.par", k_heap_2d, "data/map",
                          FILE_MODE_READ);
    par.Wait();
    for (u32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(par.GetImb(i), nullptr);
    }
    ASSERT_NE(par.GetImb(4), nullptr);
    EXPECT_EQ(par.GetImb(4)->number, 0);  // the only kind-9 record that loaded
}

}  // namespace
