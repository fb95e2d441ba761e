// The game's work folders: in the user data folder, made only when asked for.
#include "pc/game_folders.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "tests/pc/settings_fixture.h"

namespace {

using GameFolders = pc_test::SettingsFolders;

TEST_F(GameFolders, EachIsMadeInTheUserDataFolderByItsFirstUse) {
    const std::string base = root_ + "/local/Orvi/Vornak5";
    struct row {
        pc::game_folder which;
        const char* relative;
    };
    const row rows[] = {
        {pc::game_folder::capture_screen, "/CaptureScreen"},
        {pc::game_folder::main_tmp, "/main/tmp"},  // makes "main" on the way
        {pc::game_folder::main, "/main"},
    };
    EXPECT_FALSE(exists(base + "/CaptureScreen"));
    EXPECT_FALSE(exists(base + "/main"));
    for (const row& r : rows) {
        char out[300];
        ASSERT_TRUE(pc::make_game_folder(r.which, out, sizeof(out))) << r.relative;
        EXPECT_EQ(std::string(out), base + r.relative);
        EXPECT_TRUE(std::filesystem::is_directory(out)) << out;
        // Again: the folder is there already.
        EXPECT_TRUE(pc::make_game_folder(r.which, out, sizeof(out))) << r.relative;
    }
    // Nothing beside the data or in the current folder.
    EXPECT_FALSE(exists(root_ + "/CaptureScreen"));
    EXPECT_FALSE(exists(root_ + "/main"));
}

TEST_F(GameFolders, NoUserDataFolderOrNoRoomGivesNothing) {
    char out[300] = "x";
    EXPECT_FALSE(pc::make_game_folder(pc::game_folder::main, out, 10));
    EXPECT_STREQ(out, "");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::unsetenv("HOME");
    EXPECT_FALSE(pc::make_game_folder(pc::game_folder::capture_screen, out, sizeof(out)));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(exists("relative"));
}

}  // namespace
