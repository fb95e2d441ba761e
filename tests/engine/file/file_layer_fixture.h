// A started engine with its file layer, and a temporary folder that is both
// the data root and the only user folder (below "user/").
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"

namespace vmk::testing {

class FileLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(system_init(nullptr), 0);
        ASSERT_EQ(file_initialize(32, nullptr), k_ok);
        char pattern[] = "/tmp/vmk_file_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/user");
        ASSERT_TRUE(fs_set_data_root(root_.c_str()));
        const std::string user = root_ + "/user";
        const char* folders[] = {user.c_str()};
        ASSERT_TRUE(fs_set_user_folders(folders, 1));
    }

    void TearDown() override {
        file_terminate();
        system_shutdown();
        fs_set_user_folders(nullptr, 0);
        fs_set_data_root(nullptr);
        std::filesystem::remove_all(root_);
    }

    std::string at(const std::string& name) const { return root_ + "/" + name; }

    void put(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(at(name)).parent_path());
        std::ofstream(at(name), std::ios::binary) << bytes;
    }

    std::string contents(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool on_disk(const std::string& name) const {
        return std::filesystem::exists(std::filesystem::symlink_status(at(name)));
    }

    std::string root_;
};

}  // namespace vmk::testing
