// Settings files in the roaming settings folder, and the path calls under them.
#include "pc/settings_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/services/ini.h"
#include "engine/file/fs_helpers.h"
#include "pc/path_utf8.h"
#include "tests/pc/settings_fixture.h"

namespace {

using pc_test::SettingsFolders;

// A settings file with one value, "Values"/"a" (default 7), version 1.
class test_settings final : public pc::SettingsFile {
public:
    const char* GetFileName() const override { return "test.ini"; }
    void Load() override {
        ++loads;
        a = GetInt("Values", "a", 7);
    }
    void WriteDefaults() override {
        ++defaults_written;
        a = 7;
        SetInt("Values", "a", 7, false);
    }
    vmk::s32 GetVersion() const override { return 1; }

    int loads = 0;
    int defaults_written = 0;
    vmk::s32 a = -100;
};

using SettingsFile = SettingsFolders;

TEST_F(SettingsFile, MissingFileIsCreatedWithDefaultsAndVersion) {
    test_settings s;
    EXPECT_TRUE(s.Open());
    EXPECT_EQ(std::string(s.GetPath()), settings_file("test.ini"));
    EXPECT_EQ(s.defaults_written, 1);
    EXPECT_EQ(s.loads, 0);
    EXPECT_EQ(s.a, 7);
    const std::string text = contents(settings_file("test.ini"));
    EXPECT_NE(text.find("version_number=1"), std::string::npos) << text;
    EXPECT_NE(text.find("a=7"), std::string::npos) << text;
}

TEST_F(SettingsFile, FileOfAnyOtherVersionIsReplacedByDefaults) {
    const std::vector<std::string> files = {
        "[System]\r\nversion_number=0\r\n[Values]\r\na=99\r\n",
        "[System]\r\nversion_number=2\r\n[Values]\r\na=99\r\n",
        "[Values]\r\na=99\r\n",                                    // no "System" section
        "[System]\r\nversion_number=one\r\n[Values]\r\na=99\r\n",  // not a number
        "a=99\r\n\x01\x02\xff garbage without any header",
        "",
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        put(settings_file("test.ini"), file);
        test_settings s;
        EXPECT_TRUE(s.Open());
        EXPECT_EQ(s.defaults_written, 1);
        EXPECT_EQ(s.loads, 0);
        EXPECT_EQ(s.a, 7);
        const std::string text = contents(settings_file("test.ini"));
        EXPECT_NE(text.find("version_number=1"), std::string::npos) << text;
        EXPECT_EQ(text.find("99"), std::string::npos) << "a stored value survived: " << text;
    }
}

TEST_F(SettingsFile, FileOfTheExpectedVersionIsLoadedAsItStands) {
    const std::string file = "[System]\r\nversion_number=1\r\n\r\n[Values]\r\na=99\r\n\r\n";
    put(settings_file("test.ini"), file);
    test_settings s;
    EXPECT_TRUE(s.Open());
    EXPECT_EQ(s.loads, 1);
    EXPECT_EQ(s.defaults_written, 0);
    EXPECT_EQ(s.a, 99);
    s.Close();
    EXPECT_EQ(contents(settings_file("test.ini")), file);
}

TEST_F(SettingsFile, SettersStayInMemoryUntilSaveAndCloseFreesTheDocument) {
    test_settings s;
    ASSERT_TRUE(s.Open());
    const std::string before = contents(settings_file("test.ini"));
    s.SetInt("Values", "b", 5, false);
    s.SetFloat("Values", "c", 1.5f, false);
    s.SetString("Values", "d", "text", false);
    EXPECT_EQ(s.GetInt("Values", "b", 0), 5);
    EXPECT_FLOAT_EQ(s.GetFloat("Values", "c", 0.0f), 1.5f);
    char buffer[8];
    s.GetString("Values", "d", buffer, sizeof(buffer), "");
    EXPECT_STREQ(buffer, "text");
    EXPECT_EQ(contents(settings_file("test.ini")), before);
    s.Save();
    EXPECT_NE(contents(settings_file("test.ini")).find("b=5"), std::string::npos);
    s.SetInt("Values", "e", 6, false);
    s.Close();
    EXPECT_FALSE(s.IsOpen());
    EXPECT_NE(contents(settings_file("test.ini")).find("e=6"), std::string::npos);
    // Closed: defaults and no-ops.
    EXPECT_EQ(s.GetInt("Values", "b", -1), -1);
    s.GetString("Values", "d", buffer, sizeof(buffer), "dflt");
    EXPECT_STREQ(buffer, "dflt");
    s.SetInt("Values", "f", 1, true);
    EXPECT_EQ(contents(settings_file("test.ini")).find("f=1"), std::string::npos);
}

TEST_F(SettingsFile, ReopeningSavesTheOpenDocumentFirst) {
    test_settings s;
    ASSERT_TRUE(s.Open());
    s.SetInt("Values", "a", 42, false);
    ASSERT_TRUE(s.Open());
    EXPECT_EQ(s.loads, 1);
    EXPECT_EQ(s.a, 42);
}

TEST_F(SettingsFile, NoSettingsFolderKeepsDefaultsInMemoryAndTouchesNothing) {
    // No roaming folder: neither variable names an absolute folder.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {nullptr, nullptr}, {"relative/config", nullptr}, {"", "not/absolute"}};
    for (const auto& [config, home] : cases) {
        config != nullptr ? ::setenv("XDG_CONFIG_HOME", config, 1) : ::unsetenv("XDG_CONFIG_HOME");
        home != nullptr ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
        test_settings s;
        EXPECT_FALSE(s.Open());
        EXPECT_FALSE(s.IsOpen());
        EXPECT_STREQ(s.GetPath(), "");
        EXPECT_EQ(s.a, 7);
        EXPECT_EQ(s.GetInt("Values", "a", 3), 3);
        char buffer[16] = "x";
        EXPECT_FALSE(s.GetPathIfExists(buffer, sizeof(buffer)));
        s.Close();
        EXPECT_FALSE(exists("/test.ini"));
        EXPECT_FALSE(exists(root_ + "/test.ini"));
    }
}

TEST_F(SettingsFile, PathThatDoesNotFitIsRefusedNotCut) {
    // 240 bytes of folder + "/Orvi/Vornak5/test.ini" passes 259 bytes.
    std::string deep = root_ + "/config/";
    deep += std::string(240 - deep.size(), 'd');
    std::filesystem::create_directories(deep);
    const char* folders[] = {deep.c_str()};
    ASSERT_TRUE(vmk::fs_set_user_folders(folders, 1));
    ::setenv("XDG_CONFIG_HOME", deep.c_str(), 1);
    test_settings s;
    EXPECT_FALSE(s.Open());
    EXPECT_STREQ(s.GetPath(), "");
    EXPECT_EQ(s.a, 7);
}

TEST_F(SettingsFile, UnreadableFileIsLeftAloneAndDefaultsStayInMemory) {
    // A folder where the file should be cannot be read as a document.
    std::filesystem::create_directories(settings_file("test.ini") + "/keep");
    test_settings s;
    EXPECT_FALSE(s.Open());
    EXPECT_EQ(s.a, 7);
    EXPECT_TRUE(exists(settings_file("test.ini") + "/keep"));
}

// The lines the settings file wrote on standard error, one string each.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST_F(SettingsFile, RefusedFilesAreLeftAloneWithOneLineEach) {
    const std::string path = settings_file("test.ini");
    // A valid file just over the cap: refused unread, never rewritten.
    std::string big = "[System]\r\nversion_number=1\r\n[Values]\r\na=99\r\n#";
    big.resize(vmk::k_ini_max_file_bytes + 1, 'x');
    struct refused {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const refused cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"folder", [&] { std::filesystem::create_directories(path + "/keep"); },
         "not a regular file"},
        {"oversized", [&] { put(path, big); }, "larger than 1 MiB"},
    };
    std::filesystem::create_directories(settings_folder());
    for (const refused& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        c.make();
        const auto type = std::filesystem::symlink_status(path).type();
        testing::internal::CaptureStderr();
        {
            test_settings s;
            EXPECT_FALSE(s.Open());  // does not wait for a writer of the FIFO
            EXPECT_EQ(s.a, 7);
            EXPECT_EQ(s.loads, 0);
            s.Save();
            s.Close();
        }
        const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "vornak5: " + path + ": " + c.reason +
                                "; the defaults apply and the file is left as it is");
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), type);
        if (type == std::filesystem::file_type::regular) {
            EXPECT_EQ(std::filesystem::file_size(path), big.size());
        }
    }
}

TEST_F(SettingsFile, ResetAndUnsaveableFilesSayWhyOnce) {
    const std::string path = settings_file("test.ini");
    struct reset {
        const char* file;  // null: no file
        const char* line;  // null: nothing said
    };
    const reset cases[] = {
        {nullptr, nullptr},  // a first run is no fault
        {"[System]\r\nversion_number=2\r\n", "version 2, not 1; replaced by the defaults"},
        {"[Values]\r\na=1\r\n", "no valid version; replaced by the defaults"},
        {"\x01\x02 garbage", "no valid version; replaced by the defaults"},
    };
    for (const reset& c : cases) {
        SCOPED_TRACE(c.file != nullptr ? c.file : "(none)");
        std::filesystem::remove_all(path);
        if (c.file != nullptr) {
            put(path, c.file);
        }
        testing::internal::CaptureStderr();
        test_settings s;
        EXPECT_TRUE(s.Open());
        const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
        if (c.line == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "vornak5: " + path + ": " + c.line);
        }
    }

    // A save that cannot write (its temporary file cannot be made) says so
    // once, until a save succeeds again.
    test_settings s;
    ASSERT_TRUE(s.Open());
    std::filesystem::create_directories(path + ".tmp");
    testing::internal::CaptureStderr();
    s.SetInt("Values", "a", 1, false);
    s.Save();
    s.SetInt("Values", "a", 2, false);
    s.Save();
    std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "vornak5: " + path +
                            ": cannot be saved; the settings of this run are kept in memory only");
    std::filesystem::remove_all(path + ".tmp");
    testing::internal::CaptureStderr();
    s.Save();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(contents(path).find("a=2"), std::string::npos);
}

TEST_F(SettingsFile, GetPathIfExistsCopiesWithinTheBuffer) {
    test_settings s;
    char buffer[300];
    EXPECT_FALSE(s.GetPathIfExists(buffer, sizeof(buffer)));
    ASSERT_TRUE(s.Open());
    ASSERT_TRUE(s.GetPathIfExists(buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(buffer), settings_file("test.ini"));
    char small[6];
    ASSERT_TRUE(s.GetPathIfExists(small, sizeof(small)));
    EXPECT_EQ(std::string(small), settings_file("test.ini").substr(0, 5));
}

TEST_F(SettingsFile, KnownFoldersByKind) {
    char buffer[260];
    for (const vmk::s32 kind : {0, 5}) {
        ASSERT_TRUE(pc::get_known_folder(kind, buffer, sizeof(buffer)));
        EXPECT_EQ(std::string(buffer), root_ + "/local");
    }
    for (const vmk::s32 kind : {1, 2, 3, 4, 6}) {
        ASSERT_TRUE(pc::get_known_folder(kind, buffer, sizeof(buffer)));
        EXPECT_EQ(std::string(buffer), root_ + "/config");
    }
    for (const vmk::s32 kind : {-1, 7}) {
        EXPECT_FALSE(pc::get_known_folder(kind, buffer, sizeof(buffer)));
        EXPECT_STREQ(buffer, "");
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", (root_ + "/home/").c_str(), 1);
    ASSERT_TRUE(pc::get_known_folder(2, buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(buffer), root_ + "/home/.config");

    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ASSERT_TRUE(pc::make_settings_folder(2, buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(buffer), settings_folder());
    EXPECT_TRUE(std::filesystem::is_directory(settings_folder()));
    char tiny[20];
    EXPECT_FALSE(pc::make_settings_folder(2, tiny, sizeof(tiny)));
}

// ---- the path calls ----------------------------------------------------------------

using PathCalls = SettingsFolders;

TEST_F(PathCalls, SlashesAndBackslashesNameTheSameFile) {
    put(root_ + "/config/a/b.txt", "x");
    const std::string forward = root_ + "/config/a/b.txt";
    std::string backward = forward;
    for (char& c : backward) {
        c = c == '/' ? '\\' : c;
    }
    EXPECT_TRUE(pc::file_exists(forward.c_str()));
    EXPECT_TRUE(pc::file_exists(backward.c_str()));
    EXPECT_FALSE(pc::file_exists((root_ + "/config/a/none.txt").c_str()));
    EXPECT_FALSE(pc::file_exists(nullptr));
    EXPECT_EQ(pc::get_file_attributes(backward.c_str()), pc::k_file_attribute_archive);
    EXPECT_EQ(pc::get_file_attributes((root_ + "/config/a").c_str()),
              pc::k_file_attribute_directory);
    EXPECT_EQ(pc::get_file_attributes((root_ + "/none").c_str()), pc::k_invalid_file_attributes);
}

TEST_F(PathCalls, OverlongPathsAreRefusedRatherThanCut) {
    put(root_ + "/config/victim", "keep");
    // A path whose first 1039 bytes name an existing file ends somewhere else.
    std::string longer = root_ + "/config/victim";
    longer += std::string(1040 - longer.size(), '/') + "x";
    ASSERT_GT(longer.size(), 1039u);
    EXPECT_FALSE(pc::file_exists(longer.c_str()));
    EXPECT_FALSE(pc::delete_file(longer.c_str()));
    pc::remove_file_if_exists(longer.c_str());
    EXPECT_EQ(pc::get_file_attributes(longer.c_str()), pc::k_invalid_file_attributes);
    EXPECT_EQ(contents(root_ + "/config/victim"), "keep");
    // 1039 bytes are taken whole.
    const std::string head = root_ + "/config";
    const std::string fits = head + std::string(1039 - head.size() - 7, '/') + "/victim";
    ASSERT_EQ(fits.size(), 1039u);
    EXPECT_TRUE(pc::file_exists(fits.c_str()));
    EXPECT_FALSE(pc::file_exists(("/" + fits).c_str()));
}

TEST_F(PathCalls, DeletesAndCopiesStayInsideTheUserFolders) {
    put(root_ + "/data/game.bin", "data");
    put(root_ + "/config/mine.txt", "mine");
    EXPECT_FALSE(pc::delete_file((root_ + "/data/game.bin").c_str()));
    pc::remove_file_if_exists((root_ + "/data/game.bin").c_str());
    EXPECT_TRUE(exists(root_ + "/data/game.bin"));

    EXPECT_TRUE(pc::copy_file((root_ + "/data/game.bin").c_str(),
                              (root_ + "/config/copy.bin").c_str(), true));
    EXPECT_EQ(contents(root_ + "/config/copy.bin"), "data");
    EXPECT_FALSE(pc::copy_file((root_ + "/config/mine.txt").c_str(),
                               (root_ + "/config/copy.bin").c_str(), true));
    EXPECT_TRUE(pc::copy_file((root_ + "/config/mine.txt").c_str(),
                              (root_ + "/config/copy.bin").c_str(), false));
    EXPECT_EQ(contents(root_ + "/config/copy.bin"), "mine");
    EXPECT_FALSE(pc::copy_file((root_ + "/config/mine.txt").c_str(),
                               (root_ + "/data/out.bin").c_str(), false));

    pc::remove_file_if_exists((root_ + "\\config\\copy.bin").c_str());
    EXPECT_FALSE(exists(root_ + "/config/copy.bin"));
    pc::remove_file_if_exists((root_ + "/config/copy.bin").c_str());  // nothing there
    EXPECT_TRUE(pc::delete_file((root_ + "/config/mine.txt").c_str()));
    EXPECT_FALSE(pc::delete_file((root_ + "/config/mine.txt").c_str()));
}

TEST_F(PathCalls, CreateDirectoryMakesOneLevel) {
    const std::string one = root_ + "/config/one";
    EXPECT_TRUE(pc::create_directory(one.c_str(), nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(one));
    EXPECT_FALSE(pc::create_directory(one.c_str(), nullptr));  // exists
    EXPECT_FALSE(pc::create_directory((root_ + "/config/x/y").c_str(), nullptr));
    EXPECT_FALSE(exists(root_ + "/config/x"));
    EXPECT_FALSE(pc::create_directory((root_ + "/data/new").c_str(), nullptr));
    EXPECT_TRUE(pc::remove_directory(one.c_str()));
    EXPECT_FALSE(exists(one));
}

TEST_F(PathCalls, CreateFileWritesOnlyWhereAllowed) {
    vmk::fs_file* f = pc::create_file((root_ + "\\config\\new.bin").c_str(), vmk::k_fs_access_write,
                                      0, nullptr, vmk::k_fs_create_new, 0, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vmk::fs_file_write(f, "abc", 3), 3);
    EXPECT_EQ(vmk::fs_file_close(f), vmk::k_ok);
    EXPECT_EQ(contents(root_ + "/config/new.bin"), "abc");
    EXPECT_EQ(pc::create_file((root_ + "/config/new.bin").c_str(), vmk::k_fs_access_write, 0,
                              nullptr, vmk::k_fs_create_new, 0, nullptr),
              nullptr);
    EXPECT_EQ(pc::create_file((root_ + "/data/new.bin").c_str(), vmk::k_fs_access_write, 0, nullptr,
                              vmk::k_fs_create_always, 0, nullptr),
              nullptr);
}

TEST_F(PathCalls, DirectorySearchMatchesIgnoringCase) {
    put(root_ + "/data/list/Alpha.CFG", "12345");
    put(root_ + "/data/list/beta.cfg", "");
    put(root_ + "/data/list/gamma.txt", "");
    put(root_ + "/data/list/noext", "");
    std::filesystem::create_directories(root_ + "/data/list/sub.cfg");
    auto search = [&](const std::string& pattern) {
        std::vector<std::string> names;
        pc::FindData data;
        pc::FindHandle h = pc::find_first_file(pattern.c_str(), &data);
        if (h == nullptr) {
            return names;
        }
        do {
            names.push_back(data.file_name);
            EXPECT_STREQ(data.alternate_file_name, "");
            if (names.back() == "Alpha.CFG") {
                EXPECT_EQ(data.size_low, 5u);
                EXPECT_EQ(data.attributes & pc::k_file_attribute_directory, 0u);
                EXPECT_NE(data.last_write_time.high, 0u);
            }
            if (names.back() == "sub.cfg") {
                EXPECT_NE(data.attributes & pc::k_file_attribute_directory, 0u);
            }
        } while (pc::find_next_file(h, &data) != 0);
        EXPECT_TRUE(pc::find_close(h));
        std::sort(names.begin(), names.end());
        return names;
    };
    using names = std::vector<std::string>;
    EXPECT_EQ(search(root_ + "/data/list/*.cfg"), (names{"Alpha.CFG", "beta.cfg", "sub.cfg"}));
    EXPECT_EQ(search(root_ + "\\data\\list\\?ETA.*"), (names{"beta.cfg"}));
    EXPECT_EQ(search(root_ + "/data/list/*.*").size(), 5u);
    EXPECT_EQ(search("data/list/noext"), (names{"noext"}));
    EXPECT_TRUE(search(root_ + "/data/list/*.none").empty());
    EXPECT_TRUE(search(root_ + "/data/missing/*").empty());
    EXPECT_FALSE(pc::find_close(nullptr));
    pc::FindData data;
    EXPECT_EQ(pc::find_next_file(nullptr, &data), 0);
}

TEST_F(PathCalls, FullPathNameAndItsFilePart) {
    char buffer[600];
    char* part = nullptr;
    const vmk::u32 n =
        pc::get_full_path_name("data\\x\\..\\file.bin", sizeof(buffer), buffer, &part);
    const std::string expected = root_ + "/data/file.bin";
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, "file.bin");
    // Too small: the size needed, the buffer left alone.
    char small[8] = "keep";
    EXPECT_EQ(pc::get_full_path_name("data/file.bin", sizeof(small), small, &part),
              expected.size() + 1);
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(part, nullptr);
}

TEST_F(PathCalls, TemporaryFileNames) {
    const std::string folder = root_ + "/config";
    char name[pc::k_path_buffer];
    EXPECT_EQ(pc::get_temp_file_name(folder.c_str(), "abcdef", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(std::string(name), folder + "/abc1A2B.tmp");
    EXPECT_FALSE(exists(name));
    const vmk::u32 first = pc::get_temp_file_name(folder.c_str(), "tm", 0, name);
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(exists(name));
    const std::string first_name = name;
    const vmk::u32 second = pc::get_temp_file_name(folder.c_str(), "tm", 0, name);
    ASSERT_NE(second, 0u);
    EXPECT_NE(std::string(name), first_name);
    // Not below a user folder, or a prefix with a separator: no file.
    EXPECT_EQ(pc::get_temp_file_name((root_ + "/data").c_str(), "tm", 0, name), 0u);
    EXPECT_EQ(pc::get_temp_file_name(folder.c_str(), "a/b", 0, name), 0u);
    char temp[600];
    const vmk::u32 length = pc::get_temp_path(sizeof(temp), temp);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(temp[length - 1], '/');
}

TEST_F(PathCalls, PathPrintfStopsAt259Characters) {
    char buffer[300];
    std::memset(buffer, 'z', sizeof(buffer));
    const std::string long_name(400, 'n');
    EXPECT_EQ(pc::path_printf(buffer, "data/%s/%d.bin", long_name.c_str(), 7), buffer);
    EXPECT_EQ(std::strlen(buffer), 259u);
    EXPECT_EQ(buffer[260], 'z');
    pc::path_printf(buffer, "data/profile_%s.cfg", "low");
    EXPECT_STREQ(buffer, "data/profile_low.cfg");
}

}  // namespace
