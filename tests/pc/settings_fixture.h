// A started engine with its file layer, and a temporary folder laid out as
// the settings code expects it:
//   <root>/config   $XDG_CONFIG_HOME (the roaming folder, the one user folder)
//   <root>/local    $XDG_DATA_HOME
//   <root>/data     the data folder; <root> is the current folder, the data
//                   root and the file layer's start-up folder
// The environment, the user folders, the data root and the current folder are
// restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "tests/pc/saved_env.h"

namespace pc_test {

class SettingsFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pc_settings_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The data root before the file layer starts: data paths are built under it.
        ASSERT_TRUE(vmk::fs_set_data_root(root_.c_str()));
        ASSERT_GE(vmk::system_init(nullptr), 0);
        ASSERT_EQ(vmk::file_initialize(32, nullptr), vmk::k_ok);
        std::filesystem::create_directories(root_ + "/config");
        std::filesystem::create_directories(root_ + "/local");
        std::filesystem::create_directories(root_ + "/data");
        env_.save({"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"});
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ + "/local").c_str(), 1);
        const std::string config = root_ + "/config";
        const std::string local = root_ + "/local";
        const char* folders[] = {config.c_str(), local.c_str()};
        ASSERT_TRUE(vmk::fs_set_user_folders(folders, 2));
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(root_);
    }

    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        vmk::file_terminate();
        vmk::system_shutdown();
        vmk::fs_set_user_folders(nullptr, 0);
        vmk::fs_set_data_root(nullptr);
        env_.restore();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // The settings folder and a file in it.
    std::string settings_folder() const { return root_ + "/config/Orvi/Vornak5"; }
    std::string settings_file(const std::string& name) const {
        return settings_folder() + "/" + name;
    }

    static void put(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool exists(const std::string& path) {
        return std::filesystem::exists(std::filesystem::symlink_status(path));
    }

    std::string root_;

private:
    saved_env env_;
    std::filesystem::path old_cwd_;
};

}  // namespace pc_test
