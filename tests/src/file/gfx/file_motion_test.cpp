// The motion file over the file manager and a fresh graphics context: the
// two references it takes of one shared set and gives back, the caller's
// extra reference, and blocks that make no set.
#include "src/file/gfx/file_motion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/gs/gs_motion_set.h"
#include "engine/gs/gs_system.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tools/fixtures/gsgt_writer.h"

namespace {

using namespace file_testing;
using vmk::cgs_motion_set;

fixtures::gsgt_file one_motion(bool big_endian) {
    fixtures::gsgt_file f;
    f.name = "door_open";
    f.big_endian = big_endian;
    fixtures::gsgt_motion open{3, 10, 0, "open", {}};
    open.rows = {{"door", {fixtures::gsgt_floats(0x1, 6, {0, 10}, {0, 0, 0, 1, 2, 3})}}};
    f.motions = {open};
    return f;
}

class FileMotionTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        system_ = std::make_unique<vmk::cgs_system>();
        previous_ = vmk::g_cgs_system.exchange(system_.get());
    }
    void TearDown() override {
        vmk::g_cgs_system.store(previous_);
        system_.reset();
        FileManagerTest::TearDown();
    }
    std::unique_ptr<vmk::cgs_system> system_;
    vmk::cgs_system* previous_ = nullptr;
};

TEST_F(FileMotionTest, BothResourcesAreOneSharedSetReleasedWithTheFile) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        put("data/motion/door.gmt", fixtures::write_gsgt(one_motion(big)));
        cgs_motion_set* extra = nullptr;
        {
            CFileMotion f("data/motion/door.gmt", k_heap_instance, FILE_MODE_READ, 0);
            f.Wait();
            ASSERT_EQ(f.GetStatus(), FILE_STATUS_OK);
            ASSERT_NE(f.GetResource(), nullptr);
            EXPECT_EQ(f.EarlyResource(), f.GetResource());
            EXPECT_EQ(f.GetResource()->refs.load(), 2u);
            EXPECT_EQ(f.GetResource()->motion_count, 1u);
            EXPECT_EQ(f.data, nullptr);  // the set keeps its own copies
            extra = f.CreateResource();
            EXPECT_EQ(extra, f.GetResource());
            EXPECT_EQ(extra->refs.load(), 3u);
        }
        EXPECT_EQ(extra->refs.load(), 1u);
        EXPECT_EQ(vmk::gs_motion_set_release(extra), 0u);
    }
}

TEST_F(FileMotionTest, BlocksThatDoNotPrepareMakeNoSet) {
    std::vector<std::uint8_t> bad = fixtures::write_gsgt(one_motion(false));
    bad[0] = 'X';  // not the magic
    put("data/motion/bad.gmt", bad);
    put("data/motion/tiny.gmt", std::string(128, '\0'));
    for (const char* p : {"data/motion/bad.gmt", "data/motion/tiny.gmt", "data/motion/none.gmt"}) {
        SCOPED_TRACE(p);
        CFileMotion f(p, k_heap_instance, FILE_MODE_READ, 0);
        f.Wait();
        EXPECT_EQ(f.GetResource(), nullptr);
        EXPECT_EQ(f.EarlyResource(), nullptr);
        EXPECT_EQ(f.CreateResource(), nullptr);
    }
}

}  // namespace
