// The scene renderer's provider as the camera, the occluder file and the
// application start-up reach it: culling calls landing in the culling
// objects, and the conditional-rendering index.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "src/render/cond_index.h"
#include "src/render/render_service.h"
#include "src/render/render_target_service.h"
#include "tests/platform/debug_capture.h"
#include "tests/src/render/cull_fixture.h"

namespace {

using culltest::mat4;
using culltest::vec4;
using vmk::s32;
using vmk::u32;

class SceneCulling : public ::testing::Test {
protected:
    void SetUp() override {
        scene.create_frustum_state();
        scene.create_occlusion();
    }
    void TearDown() override {
        scene.finalize_occlusion();
        scene.delete_frustum_state();
    }
    // `quads` written back to back into the aligned block, as the occluder
    // file holds them, and the file's pointer array over them.
    void place(const std::vector<occluder_quad>& quads) {
        records.clear();
        for (std::size_t i = 0; i < quads.size(); ++i) {
            auto* at = block.data + i * sizeof(occluder_quad);
            *reinterpret_cast<occluder_quad*>(at) = quads[i];
            records.push_back(at);
        }
    }
    void hand_over() {
        for (void* r : records) {
            scene.occluder_prepare(r);
        }
        scene.occluders_set(static_cast<u32>(records.size()), records.data());
    }
    const occluder_quad& record(std::size_t i) const {
        return *reinterpret_cast<const occluder_quad*>(block.data + i * sizeof(occluder_quad));
    }

    render::service& scene = render::render_targets_provider();
    culltest::aligned_block block{8 * sizeof(occluder_quad)};
    std::vector<void*> records;
};

TEST_F(SceneCulling, TheCamerasCallsBuildTheVolumeAndRunTheOcclusionUpdate) {
    ASSERT_TRUE(scene.culling_exists());
    ASSERT_NE(culling::g_view_volume, nullptr);
    ASSERT_NE(culling::g_occlusion_manager, nullptr);
    EXPECT_EQ(scene.occlusion_culler(), culling::g_occlusion_manager);

    // A quarter-turn lens: t = 1, the right plane (1, 0, 16/9) normalised.
    scene.setup_frustum(0x4000, 2.0f, 800.0f, 16.0f / 9.0f);
    const cview_volume& v = *culling::g_view_volume;
    const float n = std::sqrt(1.0f + (16.0f / 9.0f) * (16.0f / 9.0f));
    EXPECT_NEAR(v.right.x, 1.0f / n, 1e-5f);
    EXPECT_NEAR(v.right.z, (16.0f / 9.0f) / n, 1e-5f);
    EXPECT_EQ(v.near_bound.x, -2.0f);
    EXPECT_EQ(v.far_bound.w, -800.0f);

    // One quad facing the eye, one facing away, one far behind the first;
    // the file's records are made the set and the update runs at once.
    scene.setup_frustum(culltest::k_fov, culltest::k_near, culltest::k_far, culltest::k_aspect);
    place({culltest::quad(-4, -4, 4, 4, -10), culltest::quad(-4, -4, 4, 4, -20, false),
           culltest::quad(-1, -1, 1, 1, -40)});
    hand_over();
    cocclusion_manager& m = *culling::g_occlusion_manager;
    EXPECT_EQ(m.active, 1);
    EXPECT_EQ(m.occluder_count, 3u);
    EXPECT_EQ(record(0).extents.x, 4.0f) << "bounds prepared from the corners";
    const mat4 view = mat4::identity();
    scene.cull_occlusion_for_view(&view.row[0].x);
    ASSERT_EQ(m.selected_count, 1u) << "the away-facing and the hidden quads are left out";
    EXPECT_EQ(m.selected_list[0], 0);
    const vec4 axis_x{0.5f, 0, 0, 0}, axis_y{0, 0.5f, 0, 0}, axis_z{0, 0, 0.5f, 0};
    EXPECT_EQ(culling::test_box_visible({0, 0, -30, 1}, axis_x, axis_y, axis_z), 0);
    EXPECT_EQ(culling::test_box_visible({0, 0, -5, 1}, axis_x, axis_y, axis_z), 1);

    // Dropping another array changes nothing; dropping the set switches the
    // queries back to "visible".
    void* other[1] = {block.data};
    scene.occluders_drop(other);
    EXPECT_EQ(m.active, 1);
    scene.occluders_drop(records.data());
    EXPECT_EQ(m.active, 0);
    scene.cull_occlusion_for_view(&view.row[0].x);
    EXPECT_EQ(culling::test_box_visible({0, 0, -30, 1}, axis_x, axis_y, axis_z), 1);

    scene.set_occlusion_far(-500.0f);
    scene.finalize_occlusion();
    scene.delete_frustum_state();
    EXPECT_FALSE(scene.culling_exists());
    EXPECT_EQ(culling::g_view_volume, nullptr);
    EXPECT_EQ(culling::g_occlusion_manager, nullptr);
    EXPECT_EQ(scene.occlusion_culler(), nullptr);
    // Without the objects every call does nothing.
    scene.setup_frustum(0x4000, 1.0f, 10.0f, 1.0f);
    hand_over();
    scene.cull_occlusion_for_view(&view.row[0].x);
}

TEST_F(SceneCulling, AHandOverThatIsNotOneBlockOfRecordsIsRefusedWithOneLine) {
    place({culltest::quad(-4, -4, 4, 4, -10), culltest::quad(-1, -1, 1, 1, -12),
           culltest::quad(-2, -2, 2, 2, -14)});
    struct corrupt_case {
        const char* name;
        std::vector<void*> list;
        const char* check;
    };
    const std::vector<corrupt_case> cases = {
        {"gap between records", {records[0], records[2]}, "back to back"},
        {"records out of order", {records[1], records[0]}, "back to back"},
        {"null first record", {nullptr, records[1]}, "no records"},
        {"misaligned block", {block.data + 4}, "aligned"},
    };
    for (const corrupt_case& c : cases) {
        testing_support::debug_capture output;
        scene.occluders_set(static_cast<u32>(c.list.size()), c.list.data());
        const auto texts = output.texts();
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_NE(texts[0].find(c.check), std::string::npos) << c.name << ": " << texts[0];
        EXPECT_EQ(culling::g_occlusion_manager->active, 0) << c.name;
    }
    testing_support::debug_capture output;
    scene.occluders_set(0, nullptr);
    EXPECT_EQ(output.texts().size(), 1u);
}

TEST(CondIndex, PairsReleaseOnlyTheirOwnBitsOfTheGlobalIndex) {
    render::service& scene = render::render_targets_provider();
    render::cond_pair pair;
    pair.id[0] = 5;
    pair.id[1] = 0x3FFF;
    CondIndex::ReleasePair(pair);  // before the index exists: nothing
    scene.cond_index_setup();
    CondIndex* global = CondIndex::Global();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->word_count, 257u);
    EXPECT_EQ(global->last, 0x3FFFu);
    for (u32 id : {5u, 6u, 0x3FFFu}) {
        CondIndex::Mark(*global, id);
    }
    // Ids past the index and "none" are ignored, not written past the words.
    CondIndex::Mark(*global, 0x4000);
    EXPECT_FALSE(CondIndex::InUse(*global, 0x4000));

    render::cond_pair none;
    CondIndex::ReleasePair(none);
    EXPECT_TRUE(CondIndex::InUse(*global, 5));
    CondIndex::ReleasePair(pair);
    EXPECT_FALSE(CondIndex::InUse(*global, 5));
    EXPECT_FALSE(CondIndex::InUse(*global, 0x3FFF));
    EXPECT_TRUE(CondIndex::InUse(*global, 6));
    CondIndex::ResetPair(pair);
    EXPECT_EQ(pair.id[0], render::k_cond_none);
    EXPECT_EQ(pair.id[1], render::k_cond_none);

    render::cond_begin_pass6(pair);
    render::cond_end_pass9(pair);
    scene.cond_index_release();
    EXPECT_EQ(CondIndex::Global(), nullptr);
    CondIndex::ReleasePair(pair);  // after it is gone: nothing
    scene.cond_index_release();

    CondIndex local;
    EXPECT_FALSE(CondIndex::Init(local, 10, 9));
    EXPECT_EQ(local.words, nullptr);
    ASSERT_TRUE(CondIndex::Init(local, 64, 127));
    EXPECT_EQ(local.word_count, 2u);
    CondIndex::Mark(local, 63);
    CondIndex::Mark(local, 127);
    EXPECT_FALSE(CondIndex::InUse(local, 63));
    EXPECT_TRUE(CondIndex::InUse(local, 127));
    CondIndex::Free(local);
    EXPECT_EQ(local.words, nullptr);
}

}  // namespace
