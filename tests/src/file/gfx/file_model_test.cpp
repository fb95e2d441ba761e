// The model files over the file manager, with a scripted mesh builder: the
// immediate build, the step-by-step build sharing the one builder, partial
// models, cancels, failures, the folders and the texture drop and reload.
#include "src/file/gfx/file_model.h"

#include <gtest/gtest.h>

#include <string>

#include "src/file/gfx/mesh_model.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tests/src/file/gfx/model_fakes.h"

namespace {

using namespace file_testing;
using namespace model_testing;
using vmk::u32;
using vmk::u8;

class counting_model final : public CFileModel {
public:
    using CFileModel::CFileModel;
    void OnModelBuilt() override { ++built; }
    int built = 0;
};

class FileModelTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        file_set_services(&builder_);
        put("data/m/a.gmd", "model A");
        put("data/m/b.gmd", "model B");
    }
    void TearDown() override {
        file_set_default_model_folder(nullptr);
        builder_.forget();
        models_.forget();
        scene_.forget();
        FileManagerTest::TearDown();
    }
    std::string bytes_of(const CFileBase& f) const {
        return f.data == nullptr ? "(none)" : std::string(static_cast<char*>(f.data), f.size);
    }

    scripted_builder builder_;
    model_registry models_;
    scene_fake scene_;
};

TEST_F(FileModelTest, AnImmediateBuildMakesTheModelAndCallsTheHook) {
    {
        counting_model f("data/m/a.gmd", k_heap_temp, 5, nullptr, true, FILE_MODE_READ, 1, 0, 16);
        f.Wait();
        EXPECT_TRUE(f.IsDone());
        EXPECT_EQ(f.GetBuildState(), 5);
        EXPECT_EQ(f.built, 1);
        ASSERT_NE(f.GetModel(), nullptr);
        EXPECT_EQ(f.GetModel()->Resource(), &models_.at(7));
        EXPECT_EQ(f.caller_flag, 1);
        EXPECT_EQ(f.data, nullptr);
        ASSERT_EQ(builder_.starts.size(), 1u);
        EXPECT_EQ(builder_.starts[0].bytes, "model A");
        EXPECT_EQ(builder_.starts[0].folder, at("data/m/"));
        EXPECT_EQ(builder_.starts[0].flags, 16u);
        EXPECT_EQ(builder_.starts[0].kind, 5u);
        EXPECT_EQ(builder_.released_handles, (std::vector<vmk::s32>{7}));
        // The early resource keeps exactly the creation's reference.
        ASSERT_EQ(models_.loads.size(), 1u);
        EXPECT_EQ(models_.loads[0].bytes, "model A");
        EXPECT_EQ(f.EarlyResource(), &models_.at(3));
        EXPECT_EQ(models_.refs(3), 1);
        EXPECT_EQ(models_.refs(7), 2);  // the registry's own and the model object's
    }
    EXPECT_EQ(models_.refs(3), 0);
    EXPECT_EQ(models_.refs(7), 1);
    EXPECT_EQ(builder_.steps, 0);
}

TEST_F(FileModelTest, DeferredFilesShareTheBuilderOneAtATime) {
    builder_.script = {k_mesh_build_running, 5};
    CFileMeshModelDeferred a("data/m/a.gmd", k_heap_temp, 2, "tex", true, FILE_MODE_READ, 0, 0, 16);
    CFileMeshModelDeferred b("data/m/b.gmd", k_heap_temp, 2, "tex/", true, FILE_MODE_READ, 0, 0,
                             16);
    a.Wait();
    b.Wait();
    // a took the builder at its completion and made its first step; b waits.
    EXPECT_EQ(a.GetBuildState(), 3);
    EXPECT_EQ(b.GetBuildState(), 2);
    EXPECT_EQ(builder_.owner, &a);
    EXPECT_TRUE(models_.loads.empty());  // no early resource for a step-by-step build
    ASSERT_EQ(builder_.starts.size(), 1u);
    EXPECT_EQ(builder_.starts[0].folder, "tex/");
    EXPECT_EQ(builder_.starts[0].flags, 16u | 0xB60u);
    EXPECT_EQ(builder_.starts[0].second, "(null)");
    EXPECT_EQ(bytes_of(b), "model B");

    EXPECT_FALSE(b.IsDone());
    EXPECT_TRUE(a.IsDone());  // the step that finishes it
    EXPECT_EQ(a.GetBuildState(), 5);
    EXPECT_EQ(scene_.finished, (std::vector<CMeshModel*>{a.GetModel()}));
    EXPECT_EQ(builder_.owner, nullptr);
    EXPECT_EQ(a.data, nullptr);

    EXPECT_FALSE(b.IsDone());  // claims and starts; the step still runs
    EXPECT_EQ(b.GetBuildState(), 3);
    EXPECT_EQ(builder_.owner, &b);
    EXPECT_EQ(builder_.starts.size(), 2u);
}

TEST_F(FileModelTest, APartialModelIsDoneWithoutTheHook) {
    builder_.script = {k_mesh_build_running | k_mesh_build_partial};
    builder_.partial_handle = 9;
    counting_model f("data/m/a.gmd", k_heap_temp, 0, nullptr, true, FILE_MODE_READ, 0, 0, 16);
    f.SetBuildState(1);  // a step-by-step build, asked before the bytes arrive
    f.Wait();
    EXPECT_TRUE(f.IsDone());
    EXPECT_EQ(f.GetBuildState(), 4);
    ASSERT_NE(f.GetModel(), nullptr);
    EXPECT_EQ(f.GetModel()->Resource(), &models_.at(9));
    EXPECT_EQ(f.built, 0);
    EXPECT_EQ(builder_.partials_taken, 1);
    EXPECT_EQ(builder_.owner, &f);  // the builder finishes the rest on its own
    EXPECT_EQ(builder_.released_handles, (std::vector<vmk::s32>{9}));
    // Further polls leave it alone.
    EXPECT_TRUE(f.IsDone());
    EXPECT_EQ(builder_.steps, 1);
}

TEST_F(FileModelTest, CancelsAndFailuresEndInStateSix) {
    struct failure_case {
        const char* name;
        const char* path;
        bool cancel_while_building;
        vmk::s32 step;
        int aborts;
    };
    const failure_case cases[] = {
        {"cancel while building", "data/m/a.gmd", true, k_mesh_build_running, 1},
        {"failed step", "data/m/a.gmd", false, -1, 1},
        {"missing file", "data/m/none.gmd", false, 0, 0},
        {"empty file", "data/m/empty.gmd", false, 0, 0},
    };
    put("data/m/empty.gmd", "");
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        builder_.script = {c.step};
        builder_.aborts = 0;
        CFileMeshModelDeferred f(c.path, k_heap_temp, 0, nullptr, true, FILE_MODE_READ, 0, 0, 0);
        f.Wait();
        if (c.cancel_while_building) {
            EXPECT_EQ(f.GetBuildState(), 3);
            f.Cancel();
        }
        EXPECT_TRUE(f.IsDone());
        EXPECT_EQ(f.GetBuildState(), 6);
        EXPECT_EQ(f.GetModel(), nullptr);
        EXPECT_EQ(f.data, nullptr);
        EXPECT_EQ(builder_.aborts, c.aborts);
        EXPECT_EQ(builder_.owner, nullptr);
    }
}

TEST_F(FileModelTest, WithoutBuildOnLoadTheBytesAreKept) {
    CFileModel f("data/m/a.gmd", k_heap_temp, 0, nullptr, false, FILE_MODE_READ, 0, 0, 16);
    f.Wait();
    EXPECT_TRUE(f.IsDone());
    EXPECT_EQ(f.GetBuildState(), 0);
    EXPECT_EQ(f.GetModel(), nullptr);
    EXPECT_EQ(bytes_of(f), "model A");
    EXPECT_TRUE(builder_.starts.empty());
    EXPECT_TRUE(models_.loads.empty());
}

TEST_F(FileModelTest, FoldersEndWithASlash) {
    file_set_default_model_folder("data/stage/");
    struct folder_case {
        const char* given;
        const char* second;
        std::string texture_folder;
        std::string second_folder;
    };
    const folder_case cases[] = {
        {nullptr, nullptr, at("data/m/"), "data/stage/"},
        {"data/tex", "data/more", "data/tex/", "data/more/"},
        {"data/tex/", "", "data/tex/", "/"},
    };
    for (const folder_case& c : cases) {
        CFileModel f("data/m/a.gmd", k_heap_temp, 0, c.given, false, FILE_MODE_READ, 0, 0, 16,
                     c.second);
        f.Wait();
        EXPECT_EQ(f.texture_folder, c.texture_folder);
        EXPECT_EQ(f.second_folder, c.second_folder);
    }
    const std::string long_folder(300, 'x');
    CFileModel f("data/m/a.gmd", k_heap_temp, 0, long_folder.c_str(), false, FILE_MODE_READ, 0, 0,
                 16);
    f.Wait();
    EXPECT_EQ(std::string(f.texture_folder), std::string(258, 'x') + "/");
}

TEST_F(FileModelTest, TexturesDropOnceAndReloadOnlyWithTheBuilderFree) {
    CFileModel f("data/m/a.gmd", k_heap_temp, 4, "tex/", true, FILE_MODE_READ, 0, 0, 16);
    f.Wait();
    ASSERT_NE(f.GetModel(), nullptr);
    vmk::cgs_model_instance* resource = f.GetModel()->Resource();

    int other = 0;
    builder_.owner = &other;  // another file holds the builder
    EXPECT_FALSE(f.DropTextures());
    builder_.owner = nullptr;
    EXPECT_TRUE(f.DropTextures());
    EXPECT_TRUE(f.DropTextures());  // already dropped: the resource is left alone
    EXPECT_EQ(models_.drops, (std::vector<vmk::cgs_model_instance*>{resource}));
    EXPECT_EQ(f.creation_flags, 16u | k_model_textures_dropped);

    builder_.owner = &other;
    EXPECT_FALSE(f.ReloadTextures());
    EXPECT_EQ(f.creation_flags, 16u | k_model_textures_dropped);
    builder_.owner = nullptr;
    EXPECT_TRUE(f.ReloadTextures());
    EXPECT_EQ(builder_.owner, &f);
    ASSERT_EQ(builder_.reloads.size(), 1u);
    EXPECT_EQ(builder_.reloads[0].model, resource);
    EXPECT_EQ(builder_.reloads[0].folder, "tex/");
    EXPECT_EQ(builder_.reloads[0].flags, 16u);
    EXPECT_TRUE(f.ReloadTextures());  // nothing dropped
    EXPECT_EQ(builder_.reloads.size(), 1u);
}

TEST_F(FileModelTest, ACreationRefusedStillGivesAnEmptyModel) {
    builder_.create_handle = -1;
    models_.load_handle = -1;
    CFileStageModel f("data/m/a.gmd", k_heap_temp, 0, nullptr, true, FILE_MODE_READ, 0, 0, 16);
    f.Wait();
    EXPECT_EQ(f.GetBuildState(), 5);
    ASSERT_NE(f.GetModel(), nullptr);
    EXPECT_EQ(f.GetModel()->Resource(), nullptr);
    EXPECT_EQ(f.GetModel()->PassMask(), 0u);
    EXPECT_EQ(f.EarlyResource(), nullptr);
    EXPECT_EQ(builder_.starts[0].flags, 16u | 0x320u);
    EXPECT_TRUE(builder_.released_handles.empty());
    f.GetModel()->DrawParts(~0u, 0, 0, nullptr, 0, 100);  // draws nothing, touches nothing
}

}  // namespace

namespace {

TEST_F(FileModelTest, AStageMeshWhosePartsFailEndsFailedAndKeepsNoReference) {
    scene_.refuse_stage_parts = true;
    {
        CFileMeshModel f("data/m/a.gmd", k_heap_temp, 0, nullptr, true, FILE_MODE_READ, 0, 0, 16);
        f.Wait();
        EXPECT_TRUE(f.IsDone());
        EXPECT_EQ(f.GetBuildState(), 6);
        EXPECT_EQ(f.GetModel(), nullptr);
        EXPECT_EQ(f.data, nullptr);
        EXPECT_EQ(builder_.released_handles, (std::vector<vmk::s32>{7}));
    }
    EXPECT_EQ(models_.refs(7), 1);  // the model object's reference went with it
}

}  // namespace
