// Scene files and their texture packages loaded through the data-file
// manager into scene slots, over a temporary data folder.
#include <gtest/gtest.h>

#include <string>

#include "src/ui/sb_slots.h"
#include "src/ui/ui_service.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tests/src/file/texture_fake.h"
#include "tools/fixtures/sbb_writer.h"

using fixtures::byte_order;

namespace {

class SbLoading : public file_testing::FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        previous_ = ui::install_seam(&sb_scene_slots_service());
        ui::seam().start_scene_player();
    }
    void TearDown() override {
        ui::seam().stop_scene_player();
        ui::install_seam(previous_);
        EXPECT_EQ(textures_.live(), 0);  // the package's textures went with it
        textures_.forget();
        FileManagerTest::TearDown();
    }
    // Serves every request, then runs one frame pass (which drops finished
    // file objects).
    void settle() {
        manager_->WaitAll();
        manager_->WaitAll();
        sb_frame(false);
    }

    file_testing::texture_fake textures_;
    ui::service* previous_ = nullptr;
};

TEST_F(SbLoading, AScenesTexturePackageIsLoadedAndItsTexturesBound) {
    for (byte_order order : {byte_order::little, byte_order::big}) {
        SCOPED_TRACE(order == byte_order::big ? "big" : "little");
        fixtures::sbb_scene scene = fixtures::sbb_sample_scene();
        scene.texture_count = 3;
        put("data/2d/ui/surfboard/menu.sbb", fixtures::sbb_write(scene, order));
        put("data/2d/ui/surfboard/menu.par",
            fixtures::sbb_texture_archive("menu", {"menu_a.dds", "", "menu_c.dds"}, {}, order));
        ASSERT_EQ(0, sb_open_slot(2, "menu.sbb", "menu"));
        EXPECT_STREQ("menu", sb_slot_name(2));
        EXPECT_EQ(k_sb_slot_loading, sb_slot(2)->flags);
        settle();
        const CSbSlot& s = *sb_slot(2);
        ASSERT_EQ(k_sb_slot_bound | k_sb_slot_widgets, s.flags);
        EXPECT_FALSE(sb_slot_file_pending(2));
        EXPECT_FALSE(sb_slot_archive_pending(2));
        EXPECT_TRUE(sb_slot_archive_requested(2));
        ASSERT_EQ(3u, s.texture_count);  // one per line of the package's list
        EXPECT_GE(s.textures[0], 0);
        EXPECT_EQ(-1, s.textures[1]);
        EXPECT_GE(s.textures[2], 0);
        EXPECT_EQ(2, textures_.live());
        EXPECT_EQ(2, sb_find_slot("menu"));
        sb_unload_slot(2);
        EXPECT_EQ(0, textures_.live());
        EXPECT_EQ(0u, sb_slot(2)->flags);
        EXPECT_STREQ("", sb_slot_name(2));
        EXPECT_EQ(-1, sb_find_slot("menu"));
    }
}

TEST_F(SbLoading, PathsWithAFolderAreTakenAsGivenAndOwnTextureFilesNeedNoPackage) {
    fixtures::sbb_scene scene = fixtures::sbb_sample_scene();
    scene.flags = 4;
    scene.texture_count = 0;
    put("data/other/hud.sbb", fixtures::sbb_write(scene, byte_order::big));
    ASSERT_EQ(0, sb_open_slot(0, "data/other/hud.sbb", "hud"));
    settle();
    const CSbSlot& s = *sb_slot(0);
    EXPECT_EQ(k_sb_slot_bound | k_sb_slot_no_archive, s.flags);
    EXPECT_FALSE(sb_slot_archive_requested(0));  // "hud.par" never asked for
    ASSERT_EQ(1u, s.texture_count);
    EXPECT_EQ(0, s.textures[0]);
    EXPECT_STREQ("data/other/hud", sb_slot_name(0));
}

TEST_F(SbLoading, MissingRefusedAndUnloadedFilesLeaveNoWaiterStuck) {
    fixtures::sbb_knobs knobs;
    knobs.anims_33 = true;
    put("data/2d/ui/surfboard/bad.sbb",
        fixtures::sbb_write(fixtures::sbb_sample_scene(), byte_order::little, knobs));
    put("data/2d/ui/surfboard/late.sbb", fixtures::sbb_write(fixtures::sbb_sample_scene()));
    put("data/2d/ui/surfboard/nopkg.sbb", fixtures::sbb_write(fixtures::sbb_sample_scene()));
    ASSERT_EQ(0, sb_open_slot(0, "missing.sbb", nullptr));
    ASSERT_EQ(0, sb_open_slot(1, "bad.sbb", nullptr));
    ASSERT_EQ(0, sb_open_slot(2, "late.sbb", nullptr));
    ASSERT_EQ(0, sb_open_slot(3, "nopkg.sbb", "nopkg"));
    // Unloading a slot whose file is still on its way cancels the request.
    sb_unload_slot(2);
    EXPECT_FALSE(sb_slot_file_pending(2));
    EXPECT_EQ(0u, sb_slot(2)->flags);
    settle();
    for (vmk::u32 slot : {0u, 1u}) {
        EXPECT_TRUE(sb_slot_failed(slot)) << slot;
        EXPECT_EQ(k_sb_slot_loading | k_sb_slot_failed, sb_slot(slot)->flags) << slot;
        EXPECT_FALSE(sb_slot_file_pending(slot)) << slot;
    }
    EXPECT_EQ(0u, sb_slot(2)->flags);
    EXPECT_EQ(2, sb_free_slot());
    // A texture package that never comes binds the scene without textures.
    settle();
    EXPECT_EQ(k_sb_slot_bound | k_sb_slot_widgets, sb_slot(3)->flags);
    EXPECT_FALSE(sb_slot_archive_pending(3));
    ASSERT_EQ(1u, sb_slot(3)->texture_count);
    EXPECT_EQ(0, sb_slot(3)->textures[0]);
}

}  // namespace
