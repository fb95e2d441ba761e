// Stage-block members that are not plain data: the animated model sets made
// from profile entries (their files, slot and build through the stage seam),
// the tokenizer they use, and the collision files handed to the physics
// seam once their bytes are prepared.
#include "src/file/gfx/stage_anim_model_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ct/ct_gct.h"
#include "src/file/gfx/file_model.h"
#include "src/file/gfx/file_motion.h"
#include "src/phys_app/physics_service.h"
#include "src/stage/stage_service.h"
#include "tests/platform/debug_capture.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tests/src/file/gfx/model_fakes.h"
#include "tools/fixtures/gctd_writer.h"

namespace {

using namespace file_testing;
using vmk::u32;
using vmk::u8;

TEST(TextToken, KeepsItsPositionInTheCallersWord) {
    char first[] = ",,a,,bc,";
    char second[] = "x;y";
    char* rest1 = nullptr;
    char* rest2 = nullptr;
    EXPECT_STREQ(text_token(first, ",", &rest1), "a");
    EXPECT_STREQ(text_token(second, ";", &rest2), "x");  // a second text meanwhile
    EXPECT_STREQ(text_token(nullptr, ",", &rest1), "bc");
    EXPECT_STREQ(text_token(nullptr, ";", &rest2), "y");
    EXPECT_EQ(text_token(nullptr, ",", &rest1), nullptr);
    EXPECT_EQ(text_token(nullptr, ",", &rest1), nullptr);
    char only[] = ",;,";
    EXPECT_EQ(text_token(only, ",;", &rest1), nullptr);
    char empty[] = "";
    EXPECT_EQ(text_token(empty, ",", &rest1), nullptr);
}

// The stage as the model sets see it: the models it makes, registers and
// deletes.
class fake_stage final : public stage::service {
public:
    StageAnimModel* make_anim_model(CFileModel* model, CFileMotion* const* motions, u8 count,
                                    u8 root) override {
        made.push_back({model, count, root, motions});
        return reinterpret_cast<StageAnimModel*>(&token);
    }
    void register_anim_model(u8 slot, StageAnimModel* model) override {
        registered.push_back({slot, model});
    }
    void destroy_anim_model(StageAnimModel* model) override { destroyed.push_back(model); }

    struct make_call {
        CFileModel* model;
        u8 count;
        u8 root;
        CFileMotion* const* motions;
    };
    int token = 0;
    std::vector<make_call> made;
    std::vector<std::pair<u8, StageAnimModel*>> registered;
    std::vector<StageAnimModel*> destroyed;
};

class StageAnimModelSetTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        file_set_services(&builder_);
        previous_ = stage::install_seam(&stage_);
    }
    void TearDown() override {
        stage::install_seam(previous_);
        builder_.forget();
        FileManagerTest::TearDown();
    }
    static std::string rel(const CFileBase* f) {
        return f == nullptr || f->relative_path == nullptr ? "(none)" : f->relative_path;
    }

    model_testing::scripted_builder builder_;
    fake_stage stage_;
    stage::service* previous_ = nullptr;
};

TEST_F(StageAnimModelSetTest, AnmEntriesNameOneMotionBesideTheModel) {
    const struct {
        const char* entry;
        const char* motion;
        u8 slot;
    } cases[] = {
        {"stage/obj/door.gmd,3", "stage/obj/door.gmt", 3},
        {"stage/obj/door.gmd", "stage/obj/door.gmt", 0},       // no ",": no slot
        {"stage/obj/door.mdl,300", "stage/obj/door.mdl", 44},  // 8 bits kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        {
            StageAnimModelSetAnm set(c.entry, k_heap_stage, 2, "stage/tex/", true, FILE_MODE_READ,
                                     1, 0);
            ASSERT_EQ(set.count, 1);
            EXPECT_EQ(set.root, 0);
            EXPECT_EQ(set.slot, c.slot);
            EXPECT_EQ(rel(set.motions[0]), c.motion);
            EXPECT_EQ(set.motions[0]->heap, k_heap_stage);
            ASSERT_NE(set.model, nullptr);
            EXPECT_EQ(rel(set.model), std::string(c.entry).substr(0, 18));
            EXPECT_EQ(set.model->heap, STAGE_ANIM_MODEL_HEAP);
            EXPECT_EQ(set.model->creation_flags, STAGE_ANIM_CREATION_FLAGS);
            EXPECT_EQ(set.model->model_kind, 2u);
            set.WaitAll();
            EXPECT_TRUE(set.IsLoaded());
            set.Build();
            ASSERT_EQ(stage_.made.size(), 1u);
            EXPECT_EQ(stage_.made[0].model, set.model);
            EXPECT_EQ(stage_.made[0].count, 1);
            if (c.slot == 0) {
                EXPECT_TRUE(stage_.registered.empty());
            } else {
                ASSERT_EQ(stage_.registered.size(), 1u);
                EXPECT_EQ(stage_.registered[0].first, c.slot);
            }
        }
        EXPECT_EQ(stage_.destroyed.size(), 1u);  // the built model went with the set
        stage_.made.clear();
        stage_.registered.clear();
        stage_.destroyed.clear();
    }
}

TEST_F(StageAnimModelSetTest, AndEntriesNameTheirMotionsInTheModelsFolder) {
    const struct {
        const char* entry;
        u8 slot;
        std::vector<std::string> motions;
    } cases[] = {
        {"stage/obj/fan.gmd,2,2,spin.gmt,stop.gmt",
         2,
         {"stage/obj/spin.gmt", "stage/obj/stop.gmt"}},
        {"stage/obj/fan.gmd,2,3,spin.gmt", 2, {"stage/obj/spin.gmt"}},  // fewer names
        {"stage/obj/fan.gmd,5,0,spin.gmt", 5, {}},                      // count 0
        {"fan.gmd,1,1,spin.gmt", 1, {"spin.gmt"}},                      // no folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        StageAnimModelSetAnd set(c.entry, k_heap_stage, 0, nullptr, false, FILE_MODE_READ, 0, 0);
        EXPECT_EQ(set.root, 1);
        EXPECT_EQ(set.slot, c.slot);
        ASSERT_EQ(set.count, c.motions.size());
        for (u32 i = 0; i < set.count; ++i) {
            EXPECT_EQ(rel(set.motions[i]), c.motions[i]);
        }
        ASSERT_NE(set.model, nullptr);
        set.WaitAll();
        set.Build();
        ASSERT_FALSE(stage_.made.empty());
        EXPECT_EQ(stage_.made.back().count, c.motions.size());
        EXPECT_EQ(stage_.made.back().root, 1);
    }
}

TEST_F(StageAnimModelSetTest, AnEntryTooLongForItsCopyHoldsNoFiles) {
    testing_support::debug_capture output;
    const std::string entry = "stage/" + std::string(260, 'x') + ".gmd,3";
    StageAnimModelSetAnm set(entry.c_str(), k_heap_stage, 0, nullptr, false, FILE_MODE_READ, 0, 0);
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.model, nullptr);
    EXPECT_TRUE(set.IsLoaded());
    set.Cancel();
    EXPECT_EQ(output.texts().size(), 1u);
}

// The physics layer's collision objects, recorded.
class fake_physics final : public physics::service {
public:
    u32 make_collision(void* data, u32 size) override {
        made.push_back({data, size});
        return next_handle;
    }
    void set_collision_active(u32 handle, u32 active, u32 world) override {
        calls.push_back("active " + std::to_string(handle) + " " + std::to_string(active) + " " +
                        std::to_string(world));
    }
    void remove_collision(u32 handle, u32 world) override {
        calls.push_back("remove " + std::to_string(handle) + " " + std::to_string(world));
    }
    u32 next_handle = 7;
    std::vector<std::pair<void*, u32>> made;
    std::vector<std::string> calls;
};

class CollisionFileTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        previous_ = physics::install_seam(&physics_);
    }
    void TearDown() override {
        physics::install_seam(previous_);
        FileManagerTest::TearDown();
    }
    fake_physics physics_;
    physics::service* previous_ = nullptr;
};

TEST_F(CollisionFileTest, APreparedFileBecomesAnInactiveObjectOfItsWorld) {
    fixtures::gctd_plan plan = fixtures::gctd_sample(6, 2);
    plan.big_endian = true;
    put("data/stage/b/efcoli.bin", fixtures::gctd_file(plan));
    {
        CFileCollision f(COLLISION_WORLD_EFFECT, "data/stage/b/efcoli.bin", k_heap_stage,
                         FILE_MODE_READ, 0);
        f.Wait();
        ASSERT_EQ(physics_.made.size(), 1u);
        EXPECT_EQ(physics_.made[0].first, f.data);
        EXPECT_EQ(physics_.made[0].second, f.size);
        EXPECT_EQ(static_cast<const u8*>(f.data)[vmk::gct::k_prepared_flag], vmk::gct::k_prepared);
        EXPECT_EQ(static_cast<const u8*>(f.data)[vmk::gct::k_swap], 0);
        EXPECT_EQ(f.collision, 7u);
        EXPECT_EQ(f.active, 0u);
        f.SetActive(1);
        EXPECT_EQ(f.active, 1u);
    }
    const std::vector<std::string> expected = {"active 7 0 1", "active 7 1 1", "active 7 0 1",
                                               "remove 7 1"};
    EXPECT_EQ(physics_.calls, expected);
}

TEST_F(CollisionFileTest, AFileThatDoesNotPrepareMakesNoObject) {
    std::vector<u8> image = fixtures::gctd_file(fixtures::gctd_sample(4, 1));
    image[0] = 'X';
    put("data/stage/b/stcoli.bin", image);
    put("data/stage/b/cut.bin", std::vector<u8>(image.begin(), image.begin() + 100));
    testing_support::debug_capture output;
    for (const char* name :
         {"data/stage/b/stcoli.bin", "data/stage/b/cut.bin", "data/stage/b/missing.bin"}) {
        SCOPED_TRACE(name);
        CFileCollision f(COLLISION_WORLD_STAGE, name, k_heap_stage, FILE_MODE_READ, 0);
        f.Wait();
        EXPECT_EQ(f.collision, 0u);
        f.SetActive(1);
        EXPECT_EQ(f.active, 0u);
    }
    EXPECT_TRUE(physics_.made.empty());
    EXPECT_TRUE(physics_.calls.empty());
    physics_.next_handle = 0;  // a physics layer that makes nothing
    put("data/stage/b/good.bin", fixtures::gctd_file(fixtures::gctd_sample(4, 1)));
    CFileCollision g(COLLISION_WORLD_STAGE, "data/stage/b/good.bin", k_heap_stage, FILE_MODE_READ,
                     0);
    g.Wait();
    EXPECT_EQ(physics_.made.size(), 1u);
    EXPECT_EQ(g.collision, 0u);
    g.SetActive(1);
    EXPECT_TRUE(physics_.calls.empty());
}

}  // namespace
