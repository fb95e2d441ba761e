// Scenes: the one-time build of the cast nodes, the failed state a waiting
// screen can read, and the table getters.
#include "src/ui/sb_scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "tools/fixtures/sbb_writer.h"

namespace {

class sb_scene : public ::testing::Test {
protected:
    void SetUp() override { sb_init(); }
    void TearDown() override { sb_shutdown(); }

    // Marks `slot` loading as opening it does, and hands it `file`.
    static vmk::s32 hand_over(vmk::u32 slot, const fixtures::bytes& file) {
        sb_slot(slot)->flags = k_sb_slot_loading;
        return sb_bind_image(slot, "scene.sbb", nullptr, file.data(),
                             static_cast<vmk::u32>(file.size()));
    }
};

fixtures::sbb_scene sample() {
    fixtures::sbb_scene s = fixtures::sbb_sample_scene();
    s.flags |= k_sbb_flag_no_archive;
    return s;
}

TEST_F(sb_scene, update_builds_the_cast_nodes_exactly_once) {
    for (vmk::u32 flags : {1u, 0u}) {
        ASSERT_EQ(hand_over(2, fixtures::sbb_write(sample(), fixtures::byte_order::big)), 0);
        CSbScene scene;
        scene.Attach(2, "scene", 1);
        EXPECT_EQ(scene.GetCastNode(0), nullptr) << "not ready yet";
        EXPECT_EQ(scene.Update(flags), 1);
        EXPECT_EQ(scene.Update(flags), 0);
        ASSERT_TRUE(scene.IsLoaded());
        EXPECT_FALSE(scene.IsFailed());
        ASSERT_EQ(scene.GetCastNodeCount(), 2u);
        for (vmk::u32 i = 0; i < 2; ++i) {
            const CSbCastNode* n = scene.GetCastNode(i);
            ASSERT_NE(n, nullptr);
            ASSERT_NE(n->Layer(), nullptr);
            EXPECT_EQ(n->IsPlayingVisible(), flags != 0) << i;
            EXPECT_EQ(n->IsPausedHidden(), flags == 0) << i;
        }
        EXPECT_EQ(scene.GetCastNode(2), nullptr);
        EXPECT_EQ(sb_layer_count(), 2u);
        // The sample's tables; indexes past them answer 0 or null.
        ASSERT_NE(scene.GetIdList(), nullptr);
        EXPECT_EQ(scene.GetIdList()[2], 9u);
        EXPECT_EQ(scene.GetKeyCast(scene.GetKeyCount()), 0u);
        EXPECT_EQ(scene.GetPreset(1000), nullptr);
    }
    EXPECT_EQ(sb_layer_count(), 0u) << "destroying a scene deletes its layers";
    EXPECT_EQ(sb_slot(2)->flags, 0u) << "and unloads its slot";
}

TEST_F(sb_scene, a_refused_or_missing_load_reports_failed_and_never_builds) {
    fixtures::sbb_knobs bad;
    bad.bad_magic = true;
    EXPECT_NE(hand_over(3, fixtures::sbb_write(sample(), fixtures::byte_order::little, bad)), 0);
    CSbScene scene;
    scene.Attach(3, "scene", 1);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(scene.Update(1), 0);
    }
    EXPECT_TRUE(scene.IsFailed());
    EXPECT_FALSE(scene.IsLoaded());
    EXPECT_EQ(scene.GetCastNodeCount(), 0u);

    // Every slot busy: no slot, failed at once, and nothing is requested.
    for (vmk::u32 i = 0; i < k_sb_slot_count; ++i) {
        if (i != 3) {
            sb_slot(i)->flags = k_sb_slot_loading;
        }
    }
    alignas(CSbScene) unsigned char storage[sizeof(CSbScene)];
    CSbScene* none = sb_scene_open(storage, "menu", 0);
    EXPECT_EQ(none->GetSlot(), -1);
    EXPECT_TRUE(none->IsFailed());
    EXPECT_EQ(none->Update(1), 0);
    EXPECT_STREQ(none->Name(), "menu");
    none->~CSbScene();
    for (vmk::u32 i = 0; i < k_sb_slot_count; ++i) {
        if (i != 3) {
            sb_slot(i)->flags = 0;
        }
    }
}

}  // namespace
