#include "src/file/gfx/file_boot_arrows.h"

#include <gtest/gtest.h>

#include <string>

#include "src/file/file_texture_simple.h"
#include "src/file/gfx/file_model.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tests/src/file/gfx/model_fakes.h"

namespace {

using namespace file_testing;
using namespace model_testing;
using vmk::u32;

class BootArrows : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        file_set_services(&builder_);
    }
    void TearDown() override {
        builder_.forget();
        models_.forget();
        scene_.forget();
        FileManagerTest::TearDown();
    }
    scripted_builder builder_;
    model_registry models_;
    scene_fake scene_;
};

TEST_F(BootArrows, QueuesEachPairTextureFirstAndWaitsForAllWhenDeleted) {
    for (u32 i = 0; i < k_boot_arrow_pairs; ++i) {
        put(std::string("data/boot/") + k_boot_arrow_files[i].model, "model " + std::to_string(i));
        put(std::string("data/boot/") + k_boot_arrow_files[i].texture, "not an image");
    }
    auto* arrows = new CFileBootArrows;
    u32 last_request = 0;
    for (u32 i = 0; i < k_boot_arrow_pairs; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(arrows->textures[i], nullptr);
        ASSERT_NE(arrows->models[i], nullptr);
        EXPECT_EQ(std::string(arrows->textures[i]->path),
                  at(std::string("data/boot/") + k_boot_arrow_files[i].texture));
        EXPECT_EQ(std::string(arrows->models[i]->path),
                  at(std::string("data/boot/") + k_boot_arrow_files[i].model));
        // Ring order: texture i, then model i, then pair i + 1.
        if (i > 0) {
            EXPECT_EQ(arrows->textures[i]->request, (last_request + 1) % 8192);
        }
        EXPECT_EQ(arrows->models[i]->request, (arrows->textures[i]->request + 1) % 8192);
        last_request = arrows->models[i]->request;
    }
    delete arrows;
    // Every model reached the builder, in pair order, before the object went.
    ASSERT_EQ(builder_.starts.size(), k_boot_arrow_pairs);
    for (u32 i = 0; i < k_boot_arrow_pairs; ++i) {
        EXPECT_EQ(builder_.starts[i].bytes, "model " + std::to_string(i));
        EXPECT_EQ(builder_.starts[i].kind, 7u);
        EXPECT_EQ(builder_.starts[i].flags, 16u);
    }
}

TEST_F(BootArrows, MissingFilesStillEndCleanly) {
    { CFileBootArrows arrows; }
    EXPECT_TRUE(builder_.starts.empty());
}

}  // namespace
