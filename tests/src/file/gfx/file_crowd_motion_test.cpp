#include "src/file/gfx/file_crowd_motion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_motion_ctrl.h"
#include "engine/gs/gs_motion_set.h"
#include "engine/gs/gs_name_table.h"
#include "engine/gs/gs_system.h"
#include "src/file/gfx/mesh_model.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tools/fixtures/gsgt_writer.h"
#include "tools/fixtures/parc_writer.h"

namespace {

using namespace file_testing;
using vmk::HashedName;
using vmk::u32;

// A one-bone skeleton ("root") whose resource the test owns.
class skeleton final : public CMeshModel {
public:
    skeleton() : CMeshModel(-1) {
        node.index = 0;
        node.translation = {0, 0, 0, 1};
        node.rotation = {0, 0, 0, 1};
        HashedName names[1] = {HashedName("root")};
        instance.nodes = &node;
        instance.node_count = 1;
        instance.bone_count = 1;
        instance.bone_stack_flags = &flags;
        instance.bone_names = vmk::gs_name_table_acquire(names, 1);
        resource_ = &instance;
    }
    ~skeleton() override {
        resource_ = nullptr;
        vmk::gs_name_table_release(instance.bone_names);
    }
    vmk::cgs_model_instance instance;
    vmk::cgs_model_node node;
    vmk::u8 flags = 0;
};

// A motion file of one motion that moves the root.
fixtures::bytes motion_file(const std::string& name, float x) {
    fixtures::gsgt_file file;
    file.name = name;
    file.motions.push_back(
        {0,
         30,
         0,
         name,
         {{"root", {fixtures::gsgt_floats(vmk::gmt_type(1, 0), 6, {0}, {x, 0, 0})}}}});
    return fixtures::write_gsgt(file);
}

class CrowdMotion : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        system_ = std::make_unique<vmk::cgs_system>();
        previous_system_ = vmk::g_cgs_system.exchange(system_.get());
        previous_calls_ = vmk::gs_install_device_calls({});
    }
    void TearDown() override {
        vmk::gs_install_device_calls(previous_calls_);
        vmk::g_cgs_system.store(previous_system_);
        FileManagerTest::TearDown();
    }

    void put_archive(const std::vector<fixtures::parc_member>& members) {
        put("data/chara/crowd_motion.par", fixtures::parc_write(members));
    }

    skeleton model;

private:
    std::unique_ptr<vmk::cgs_system> system_;
    vmk::cgs_system* previous_system_ = nullptr;
    vmk::gs_device_calls previous_calls_;
};

TEST_F(CrowdMotion, ListedMembersFillTheirSlotsAndMissingOnesStayUnbound) {
    put_archive({{"crowd_a.gmt", motion_file("crowd_a", 1)},
                 {"sub/crowd_b.gmt", motion_file("crowd_b", 2)},
                 {"crowd_tiny.gmt", fixtures::bytes(64, 0)},
                 {"crowd_other.gmt", motion_file("crowd_other", 3)}});
    const HashedName list[] = {HashedName("crowd_a"), HashedName("crowd_b"),
                               HashedName("crowd_missing"), HashedName("crowd_tiny")};
    {
        CFileCrowdMotionPar archive(&model, "data/chara/crowd_motion.par");
        archive.SetMotionList(list, 4);
        archive.Wait();
        ASSERT_EQ(archive.GetStatus(), FILE_STATUS_OK);
        EXPECT_EQ(archive.data, nullptr) << "the image is freed after the walk";
        ASSERT_NE(archive.motions[0], nullptr);
        ASSERT_NE(archive.motions[1], nullptr);
        EXPECT_EQ(archive.motions[2], nullptr);
        EXPECT_EQ(archive.motions[3], nullptr) << "an image under 128 bytes makes no set";
        ASSERT_NE(archive.binding, nullptr);
        ASSERT_NE(archive.controller, nullptr);
        EXPECT_EQ(archive.binding->motion_count(), 4u);
        EXPECT_EQ(archive.binding->at(0)->motion, vmk::gs_motion_set_clip(archive.motions[0], 0));
        EXPECT_EQ(archive.binding->at(1)->motion, vmk::gs_motion_set_clip(archive.motions[1], 0));
        EXPECT_EQ(archive.binding->at(2)->motion, nullptr);
        EXPECT_EQ(archive.binding->at(3)->motion, nullptr);
        EXPECT_EQ(model.instance.references.load(), 2u) << "the binding holds the skeleton";
    }
    EXPECT_EQ(model.instance.references.load(), 1u) << "everything is released";
}

TEST_F(CrowdMotion, FallbackMemberFillsSlotZeroAndOthersAreIgnored) {
    put_archive({{"setyoroi_stand_yari.gmt", motion_file("yari", 1)},
                 {"crowd_seventh.gmt", motion_file("crowd_seventh", 2)},
                 {"crowd_b.gmt", motion_file("crowd_b", 3)}});
    std::vector<HashedName> list;
    for (const char* name : {"crowd_first", "crowd_b", "c3", "c4", "c5", "c6"}) {
        list.emplace_back(name);
    }
    CFileCrowdMotionPar archive(&model, "data/chara/crowd_motion.par");
    archive.SetMotionList(list.data(), static_cast<u32>(list.size()));
    archive.Wait();
    ASSERT_NE(archive.motions[0], nullptr);
    EXPECT_EQ(vmk::gs_motion_set_find_motion(archive.motions[0], HashedName("yari")), 0);
    ASSERT_NE(archive.motions[1], nullptr);
    for (u32 i = 2; i < 6; ++i) {
        EXPECT_EQ(archive.motions[i], nullptr) << i;
    }
    ASSERT_NE(archive.binding, nullptr);
    EXPECT_NE(archive.binding->at(0)->motion, nullptr);
}

TEST_F(CrowdMotion, NoListOrNoArchiveBindsNothing) {
    put_archive({{"crowd_a.gmt", motion_file("crowd_a", 1)}});
    {
        CFileCrowdMotionPar archive(&model, "data/chara/crowd_motion.par");
        archive.Wait();
        EXPECT_EQ(archive.binding, nullptr);
        EXPECT_EQ(archive.controller, nullptr);
    }
    const HashedName list[] = {HashedName("crowd_a")};
    CFileCrowdMotionPar missing(&model, "data/chara/crowd_motion_live.par");
    missing.SetMotionList(list, 1);
    missing.Wait();
    EXPECT_EQ(missing.binding, nullptr);
    EXPECT_EQ(missing.motions[0], nullptr);
    put("data/chara/bad.par", "PARC but not really an archive");
    CFileCrowdMotionPar bad(&model, "data/chara/bad.par");
    bad.SetMotionList(list, 1);
    bad.Wait();
    EXPECT_EQ(bad.binding, nullptr);
}

}  // namespace
