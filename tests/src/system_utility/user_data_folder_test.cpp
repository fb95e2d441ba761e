// The per-user data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/file/fs_helpers.h"
#include "src/system_utility/user_data_folder.h"

namespace {

namespace fs = std::filesystem;

// A fresh roaming folder: $XDG_CONFIG_HOME points at it and it is the user
// folder writes are allowed under. Restores both afterwards.
class UserDataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/udf_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        save_env("XDG_CONFIG_HOME", config_, had_config_);
        save_env("HOME", home_, had_home_);
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        const char* folders[] = {root_.c_str()};
        ASSERT_TRUE(vmk::fs_set_user_folders(folders, 1));
    }
    void TearDown() override {
        restore_env("XDG_CONFIG_HOME", config_, had_config_);
        restore_env("HOME", home_, had_home_);
        vmk::fs_set_user_folders(nullptr, 0);
        user_data_folder_shutdown();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    static void save_env(const char* name, std::string& value, bool& had) {
        const char* v = std::getenv(name);
        had = v != nullptr;
        value = had ? v : "";
    }
    static void restore_env(const char* name, const std::string& value, bool had) {
        if (had) {
            setenv(name, value.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    std::string root_;
    std::string config_, home_;
    bool had_config_ = false, had_home_ = false;
};

TEST_F(UserDataFolder, EmptyBeforeCreate) {
    CUserDataFolder folder;
    EXPECT_STREQ(folder.GetPath(), "");
}

TEST_F(UserDataFolder, CreateComposesAndMakesTheFolders) {
    CUserDataFolder folder;
    EXPECT_EQ(folder.Create(), 1);
    folder.Initialize();
    const std::string expected = root_ + "/Orvi/Vornak5/pb";
    EXPECT_EQ(std::string(folder.GetPath()), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    // A second Create finds everything in place.
    EXPECT_EQ(folder.Create(), 1);
    EXPECT_EQ(std::string(folder.GetPath()), expected);
}

TEST_F(UserDataFolder, TrailingSlashOfTheRoamingFolderIsDropped) {
    setenv("XDG_CONFIG_HOME", (root_ + "//").c_str(), 1);
    CUserDataFolder folder;
    folder.Create();
    EXPECT_EQ(std::string(folder.GetPath()), root_ + "/Orvi/Vornak5/pb");
}

TEST_F(UserDataFolder, HomeConfigWhenNoConfigHome) {
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", root_.c_str(), 1);
    const std::string config = root_ + "/.config";
    const char* folders[] = {config.c_str()};
    ASSERT_TRUE(vmk::fs_set_user_folders(folders, 1));
    CUserDataFolder folder;
    folder.Create();
    EXPECT_EQ(std::string(folder.GetPath()), config + "/Orvi/Vornak5/pb");
    EXPECT_TRUE(fs::is_directory(config + "/Orvi/Vornak5/pb"));
}

TEST_F(UserDataFolder, BadOrOverlongRoamingFolderLeavesThePathEmpty) {
    // 259 bytes up to ".../Vornak5": "/pb" no longer fits.
    const std::string long_root = root_ + "/" + std::string(259 - root_.size() - 14, 'd');
    ASSERT_EQ((long_root + "/Orvi/Vornak5").size(), 259u);
    const std::string too_long = long_root;
    struct row {
        const char* config;  // null: unset
        const char* home;
    };
    const row rows[] = {
        {too_long.c_str(), "/nonexistent"},  // the whole path does not fit 259 bytes
        {"relative/config", nullptr},        // not absolute, and no home
        {nullptr, "relative-home"},
        {nullptr, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.config != nullptr ? r.config : "(unset)");
        r.config != nullptr ? setenv("XDG_CONFIG_HOME", r.config, 1) : unsetenv("XDG_CONFIG_HOME");
        r.home != nullptr ? setenv("HOME", r.home, 1) : unsetenv("HOME");
        CUserDataFolder folder;
        EXPECT_EQ(folder.Create(), 1);
        EXPECT_STREQ(folder.GetPath(), "");
    }
    // Nothing was made for a cut path.
    EXPECT_TRUE(fs::is_directory(long_root + "/Orvi/Vornak5"));
    EXPECT_FALSE(fs::exists(long_root + "/Orvi/Vornak5/p"));
    EXPECT_FALSE(fs::exists(long_root + "/Orvi/Vornak5/pb"));
}

TEST_F(UserDataFolder, ApplicationObject) {
    EXPECT_EQ(g_user_data_folder, nullptr);
    CUserDataFolder* folder = user_data_folder_startup();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(g_user_data_folder, folder);
    EXPECT_EQ(user_data_folder_startup(), folder);  // one object
    EXPECT_EQ(std::string(folder->GetPath()), root_ + "/Orvi/Vornak5/pb");
    user_data_folder_shutdown();
    EXPECT_EQ(g_user_data_folder, nullptr);
    user_data_folder_shutdown();  // nothing when none
}

}  // namespace
