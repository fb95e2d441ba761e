// Motion clips written through the engine's file access: the file holds the
// clip's image, and writes outside the user folders fail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_gmt_export.h"
#include "tools/fixtures/gsgt_writer.h"

namespace vmk {
namespace {

class clip_files : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(system_init(nullptr), 0);
        char user[] = "/tmp/vmk_clip_user_XXXXXX";
        char other[] = "/tmp/vmk_clip_other_XXXXXX";
        ASSERT_NE(::mkdtemp(user), nullptr);
        ASSERT_NE(::mkdtemp(other), nullptr);
        user_ = user;
        other_ = other;
        const char* folders[] = {user};
        ASSERT_TRUE(fs_set_user_folders(folders, 1));
        ASSERT_EQ(file_initialize(32, nullptr), k_ok);
        source_ = fixtures::write_gsgt(fixtures::gsgt_sample(false));
        ASSERT_EQ(gs_gmt_relocate(source_.data(), static_cast<u32>(source_.size()), "source"),
                  k_ok);
    }
    void TearDown() override {
        file_terminate();
        fs_set_user_folders(nullptr, 0);
        system_shutdown();
        std::filesystem::remove_all(user_);
        std::filesystem::remove_all(other_);
    }
    static std::vector<u8> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string user_;
    std::string other_;
    std::vector<u8> source_;
};

TEST_F(clip_files, the_file_holds_the_clip) {
    const std::string path = user_ + "/walk_cut.gmt";
    ASSERT_EQ(gs_gmt_export_clip(source_.data(), path.c_str(), 0, 10, 20), k_ok);
    u8* image = nullptr;
    u32 size = 0;
    ASSERT_EQ(gs_gmt_build_clip(source_.data(), path.c_str(), 0, 10, 20, &image, &size), k_ok);
    const std::vector<u8> want(image, image + size);
    system_free(image);
    const std::vector<u8> written = read(path);
    EXPECT_EQ(written.size() % 2048, 0u);
    EXPECT_EQ(written, want);
}

TEST_F(clip_files, failures_write_nothing) {
    const std::string outside = other_ + "/walk_cut.gmt";
    EXPECT_EQ(gs_gmt_export_clip(source_.data(), outside.c_str(), 0, 10, 20), k_fail);
    EXPECT_FALSE(std::filesystem::exists(outside));
    const std::string escaping = user_ + "/../" + other_.substr(5) + "/walk_cut.gmt";
    EXPECT_EQ(gs_gmt_export_clip(source_.data(), escaping.c_str(), 0, 10, 20), k_fail);
    EXPECT_FALSE(std::filesystem::exists(outside));
    const std::string no_motion = user_ + "/none.gmt";
    EXPECT_EQ(gs_gmt_export_clip(source_.data(), no_motion.c_str(), 5, 10, 20), k_fail);
    EXPECT_FALSE(std::filesystem::exists(no_motion));
}

}  // namespace
}  // namespace vmk
