// Motion sets read by path: a file read twice gives one set, a file that
// cannot be read or prepared gives none.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/gs/gs_motion_set.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tools/fixtures/gsgt_writer.h"

namespace vmk {
namespace {

class GsMotionSetLoad : public testing::FileLayer {
protected:
    void SetUp() override {
        FileLayer::SetUp();
        previous_ = g_cgs_system.exchange(system_.get());
    }
    void TearDown() override {
        g_cgs_system.store(previous_);
        FileLayer::TearDown();
    }

private:
    std::unique_ptr<cgs_system> system_ = std::make_unique<cgs_system>();
    cgs_system* previous_ = nullptr;
};

TEST_F(GsMotionSetLoad, AFileReadTwiceGivesOneSet) {
    fixtures::gsgt_file file;
    file.name = "walk";  // the name record matches the file's stem
    file.big_endian = true;
    file.motions = {{1,
                     10,
                     0,
                     "step",
                     {{"hips", {fixtures::gsgt_floats(0x1, 6, {0, 10}, {0, 0, 0, 1, 2, 3})}}}}};
    const std::vector<u8> bytes = fixtures::write_gsgt(file);
    put("motion/walk.gmt", std::string(bytes.begin(), bytes.end()));
    put("motion/broken.gmt", std::string(bytes.begin(), bytes.begin() + 128));

    cgs_motion_set* first = gs_motion_set_load(at("motion/walk.gmt").c_str(), 0, nullptr);
    ASSERT_NE(first, nullptr);
    cgs_motion_set* second = gs_motion_set_load(at("motion/WALK.gmt").c_str(), 0, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->refs.load(), 2u);
    gs_anim_values v;
    gs_anim_evaluate(gs_motion_set_clip(first, 0), &v, 0, 5, ~0u);
    EXPECT_EQ(v.translation, (vec4{0.5f, 1, 1.5f, 0}));
    EXPECT_EQ(gs_motion_set_load(at("motion/broken.gmt").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(gs_motion_set_load(at("motion/missing.gmt").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(gs_motion_set_release(second), 1u);
    EXPECT_EQ(gs_motion_set_release(first), 0u);
}

}  // namespace
}  // namespace vmk
