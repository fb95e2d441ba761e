#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/module.h"
#include "engine/core/packed_string.h"
#include "engine/core/services/crc32c.h"
#include "engine/core/services/folders.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"
#include "platform/modules/modules.h"
#include "tools/fixtures/sllz_writer.h"

namespace vmk {
namespace {

namespace fsys = std::filesystem;

// Sets an environment variable for the life of the object.
class scoped_env {
public:
    scoped_env(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~scoped_env() { set(old_ ? old_->c_str() : nullptr); }
    void set(const char* value) {
        if (value != nullptr) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A started engine and file layer; a temporary folder that is the data root,
// with "data/" and "config/" as the local and roaming folders (and the only
// user folders).
class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(system_init(nullptr), 0);
        ASSERT_EQ(file_initialize(32, nullptr), k_ok);
        char pattern[] = "/tmp/vmk_folders_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fsys::create_directories(at("data"));
        fsys::create_directories(at("config"));
        data_env_.set(at("data").c_str());
        config_env_.set(at("config").c_str());
        ASSERT_TRUE(fs_set_data_root(root_.c_str()));
        use_user_folders({at("data"), at("config")});
    }

    void TearDown() override {
        file_terminate();
        system_shutdown();
        fs_set_user_folders(nullptr, 0);
        fs_set_data_root(nullptr);
        fsys::remove_all(root_);
    }

    void use_user_folders(const std::vector<std::string>& folders) {
        std::vector<const char*> pointers;
        for (const auto& f : folders) {
            pointers.push_back(f.c_str());
        }
        ASSERT_TRUE(fs_set_user_folders(pointers.data(), static_cast<u32>(pointers.size())));
    }

    std::string at(const std::string& name) const { return root_ + "/" + name; }

    void put(const std::string& name, const std::string& bytes) const {
        fsys::create_directories(fsys::path(at(name)).parent_path());
        std::ofstream(at(name), std::ios::binary) << bytes;
    }

    std::string contents(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Names in a folder, sorted.
    std::vector<std::string> listing(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fsys::directory_iterator(folder)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A program of /bin/sh that writes its arguments, one a line, to `out`.
    std::string write_script(const std::string& name, const std::string& out) const {
        const std::string path = at(name);
        put(name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    std::string root_;
    scoped_env data_env_{"XDG_DATA_HOME", nullptr};
    scoped_env config_env_{"XDG_CONFIG_HOME", nullptr};
    scoped_env home_env_{"HOME", std::getenv("HOME")};
};

std::string take(packed_string handle) {
    std::string text = packed_string_text(handle);
    packed_string_free(&handle);
    return text;
}

// ---- Packed strings --------------------------------------------------------------------------

TEST(PackedStringAssign, ReusesABlockThatFitsElseReplacesIt) {
    packed_string handle = 0;
    packed_string_assign(&handle, "hello");
    EXPECT_STREQ(packed_string_text(handle), "hello");
    EXPECT_EQ(packed_string_length(handle), 5u);
    EXPECT_EQ(handle >> 44, 1u);  // (5 + 20) rounded down to 16: one unit

    // Up to 11 characters still fit the 16-byte block: same handle.
    const packed_string before = handle;
    packed_string_assign(&handle, "eleven char");
    EXPECT_EQ(handle, before);
    EXPECT_STREQ(packed_string_text(handle), "eleven char");
    EXPECT_EQ(packed_string_length(handle), 11u);

    // Longer text gets a block of its own size.
    packed_string_assign(&handle, "twelve chars");
    EXPECT_EQ(handle >> 44, 2u);
    EXPECT_STREQ(packed_string_text(handle), "twelve chars");

    // Text taken from the handle's own block, and null as "".
    packed_string_assign(&handle, packed_string_text(handle) + 7);
    EXPECT_STREQ(packed_string_text(handle), "chars");
    const std::string long_text(100, 'q');
    packed_string_assign(&handle, long_text.c_str());
    packed_string_assign(&handle, packed_string_text(handle) + 1);
    EXPECT_EQ(packed_string_text(handle), long_text.substr(1));
    packed_string_assign(&handle, nullptr);
    EXPECT_STREQ(packed_string_text(handle), "");
    EXPECT_EQ(packed_string_length(handle), 0u);
    packed_string_free(&handle);
    packed_string_assign(nullptr, "ignored");
}

// ---- Folders ---------------------------------------------------------------------------------

TEST_F(Folders, SpecialFolderIsLocalElseRoaming) {
    EXPECT_EQ(take(special_folder(nullptr, 0)), at("data"));

    // The local folder missing: the roaming one, unless asked to create it.
    data_env_.set(at("data/new/").c_str());
    EXPECT_EQ(take(special_folder(nullptr, 0)), at("config"));
    EXPECT_EQ(take(special_folder(nullptr, 0x101)), at("data/new"));  // trailing '/' dropped
    EXPECT_TRUE(fsys::is_directory(at("data/new")));

    // A relative variable is ignored in favour of the home folder's default.
    data_env_.set("relative/path");
    home_env_.set(root_.c_str());
    fsys::create_directories(at(".local/share"));
    char buffer[k_path_max];
    ASSERT_TRUE(special_folder(buffer, nullptr, 0));
    EXPECT_EQ(std::string(buffer), at(".local/share"));

    // Neither folder: false and "", an empty packed string.
    data_env_.set(at("none1").c_str());
    config_env_.set(at("none2").c_str());
    EXPECT_FALSE(special_folder(buffer, nullptr, 0));
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(special_folder(nullptr, 0), 0u);
    // A folder of 260 characters or more does not fit the buffer.
    const std::string part(100, 'd');
    const std::string deep = at(part + "/" + part + "/" + part);
    fsys::create_directories(deep);
    data_env_.set(deep.c_str());
    EXPECT_FALSE(special_folder(buffer, nullptr, 0));
}

TEST_F(Folders, CurrentAndModuleFolders) {
    EXPECT_EQ(take(current_folder()), fsys::current_path().string());

    const std::string program_folder = fsys::read_symlink("/proc/self/exe").parent_path();
    char buffer[k_path_max];
    module_folder(buffer, 0);
    EXPECT_EQ(std::string(buffer), program_folder);

    // A module built into the program lives in the program's file.
    static s32 (*start)(u32, void*) = [](u32, void*) -> s32 { return 0; };
    static const platform::modules::builtin_export exports[] = {
        {"module_start", reinterpret_cast<void*>(start)}};
    ASSERT_TRUE(platform::modules::register_builtin("folders_test_module", exports, 1));
    handle module = 0;
    ASSERT_NE(module_load(&module, "folders_test_module", 0, nullptr), 0u);
    std::strcpy(buffer, "junk");
    module_folder(buffer, module);
    EXPECT_EQ(std::string(buffer), program_folder);
    module_unload(module, 0, nullptr);
    platform::modules::unregister_builtin("folders_test_module");

    // A handle that names no module: "".
    std::strcpy(buffer, "junk");
    module_folder(buffer, module);
    EXPECT_STREQ(buffer, "");
}

// ---- File information --------------------------------------------------------------------------

TEST_F(Folders, FileAttributes) {
    put("files/Plain.txt", "x");
    put("files/.hidden", "x");
    put("files/other.bin", "x");
    fsys::create_directories(at("files/sub.dir"));
    struct {
        std::string path;
        u32 expected;
    } cases[] = {
        {at("files/Plain.txt"), k_file_attribute_archive},
        {at("files/plain.TXT"), k_file_attribute_archive},  // found ignoring case
        {at("files\\Plain.txt"), k_file_attribute_archive},
        {at("files/.hidden"), k_file_attribute_archive | k_file_attribute_hidden},
        {at("files/sub.dir"), k_file_attribute_directory},
        {at("files/*.txt"), k_file_attribute_archive},
        {at("files/*.DIR"), k_file_attribute_directory},
        {at("files/s?b.*"), k_file_attribute_directory},
        {at("files/*.none"), 0},
        {at("files/missing.txt"), 0},
        {at("missing/*.txt"), 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_attributes(c.path.c_str()), c.expected) << c.path;
    }
    EXPECT_EQ(file_attributes(nullptr), 0u);
    if (::geteuid() != 0) {  // the superuser may write anything
        ::chmod(at("files/other.bin").c_str(), 0444);
        EXPECT_EQ(file_attributes(at("files/other.bin").c_str()),
                  k_file_attribute_archive | k_file_attribute_read_only);
    }
}

TEST(FileTimeConversion, CalendarFieldsOfRawTimes) {
    struct {
        u64 raw;
        date_time expected;
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},  // a Monday
        {k_file_time_unix_epoch, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {k_file_time_unix_epoch + 9517824123450000ull + 9999,  // 2000-02-29 00:00:12.3459999
         {2000, 2, 2, 29, 0, 0, 12, 345}},
        {k_file_time_unix_epoch + 41024447990000000ull,  // 2099-12-31 23:59:59
         {2099, 12, 4, 31, 23, 59, 59, 0}},
        {k_file_time_unix_epoch + 41075424000000000ull,  // 2100-03-01 (no leap day in 2100)
         {2100, 3, 1, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const date_time d = date_time_from_file_time(c.raw);
        EXPECT_EQ(std::memcmp(&d, &c.expected, sizeof d), 0)
            << c.raw << ": " << d.year << "-" << d.month << "-" << d.day << " (" << d.day_of_week
            << ") " << d.hour << ":" << d.minute << ":" << d.second << "." << d.milliseconds;
    }
    EXPECT_EQ(file_time_from_unix_ns(0), k_file_time_unix_epoch);
    EXPECT_EQ(file_time_from_unix_ns(1500), k_file_time_unix_epoch + 15);
    EXPECT_EQ(file_time_from_unix_ns(-1), k_file_time_unix_epoch - 1);  // rounds to the past
}

TEST_F(Folders, FileTimesBySelector) {
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    put("timed.txt", "x");
    const auto after = std::chrono::system_clock::now() + std::chrono::seconds(2);
    const std::string path = at("timed.txt");
    // The creation time is now, whatever the file system keeps.
    u64 created = 0;
    ASSERT_EQ(file_time_raw(&created, path.c_str(), k_file_time_creation), k_ok);
    const auto to_raw = [](std::chrono::system_clock::time_point t) {
        return file_time_from_unix_ns(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    EXPECT_GE(created, to_raw(before));
    EXPECT_LE(created, to_raw(after));

    struct timespec times[2] = {{1577934245, 678000000}, {1614834367, 89000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const u64 access = k_file_time_unix_epoch + 15779342456780000ull;
    const u64 write = k_file_time_unix_epoch + 16148343670890000ull;
    struct {
        u32 selector;
        u64 expected;
    } cases[] = {{1, access}, {2, write}, {3, write}, {0x7FFFFFFF, write}};
    for (const auto& c : cases) {
        u64 raw = 0;
        ASSERT_EQ(file_time_raw(&raw, path.c_str(), c.selector), k_ok) << c.selector;
        EXPECT_EQ(raw, c.expected) << c.selector;
    }

    // Bit 31: local time, here nine hours east of UTC.
    scoped_env tz("TZ", "UTC-9");
    u64 local = 0;
    ASSERT_EQ(file_time_raw(&local, path.c_str(), k_file_time_local | k_file_time_write), k_ok);
    EXPECT_EQ(local, write + 9ull * 3600 * 10000000);
    date_time d{};
    ASSERT_EQ(file_time(&d, path.c_str(), 0x80000002u), k_ok);
    EXPECT_EQ(d.hour, 14);
    EXPECT_EQ(d.day, 4);
    ASSERT_EQ(file_time(&d, path.c_str(), 2), k_ok);
    EXPECT_EQ(d.hour, 5);

    // A path found ignoring case, and failures that leave the output alone.
    u64 raw = 0;
    EXPECT_EQ(file_time_raw(&raw, at("TIMED.txt").c_str(), 2), k_ok);
    EXPECT_EQ(raw, write);
    fsys::create_directories(at("folder"));
    for (const std::string& bad : {at("missing.txt"), at("folder"), std::string()}) {
        raw = 77;
        EXPECT_EQ(file_time_raw(&raw, bad.c_str(), 2), k_fail) << bad;
        EXPECT_EQ(raw, 77u);
        d.year = 1;
        EXPECT_EQ(file_time(&d, bad.c_str(), 2), k_fail);
        EXPECT_EQ(d.year, 1);
    }
    EXPECT_EQ(file_time(nullptr, path.c_str(), 2), k_fail);
    EXPECT_EQ(file_time_raw(&raw, nullptr, 2), k_fail);
}

TEST_F(Folders, FileCrc32cOfPlainAndSllzFiles) {
    std::string bytes;
    for (int i = 0; i < 200000; ++i) {
        bytes.push_back(static_cast<char>((i * 7) % 251));
    }
    put("plain.bin", bytes);
    put("empty.bin", "");
    const auto* raw = reinterpret_cast<const u8*>(bytes.data());
    const auto v1 = fixtures::sllz_v1_encode(raw, 5000);
    const auto v2 = fixtures::sllz_v2(raw, bytes.size());
    put("v1.sllz", std::string(v1.begin(), v1.end()));
    put("v2.sllz", std::string(v2.begin(), v2.end()));
    auto corrupt = v2;
    corrupt[corrupt.size() / 2] ^= 0x5A;
    put("corrupt.sllz", std::string(corrupt.begin(), corrupt.end()));
    put("truncated.sllz", std::string(v2.begin(), v2.begin() + v2.size() / 2));

    const u32 whole = crc32c(bytes.data(), bytes.size());
    EXPECT_EQ(file_crc32c(at("plain.bin").c_str()), whole);
    EXPECT_EQ(file_crc32c(at("PLAIN.bin").c_str()), whole);
    EXPECT_EQ(file_crc32c(at("v2.sllz").c_str()), whole);  // summed after decoding
    EXPECT_EQ(file_crc32c(at("v1.sllz").c_str()), crc32c(raw, 5000));
    EXPECT_EQ(file_crc32c(at("empty.bin").c_str()), 0u);
    EXPECT_EQ(file_crc32c(at("missing.bin").c_str()), 0u);
    // A block that does not decode is a failed load.
    EXPECT_EQ(file_crc32c(at("corrupt.sllz").c_str()), 0u);
    EXPECT_EQ(file_crc32c(at("truncated.sllz").c_str()), 0u);
    EXPECT_EQ(file_crc32c(nullptr), 0u);
}

// ---- Module versions and shortcuts -----------------------------------------------------------

TEST(ModuleVersion, PacksUpToFourNumbersOfEightBits) {
    struct {
        const char* text;
        u32 expected;
    } cases[] = {
        {"1.2.3.4", 0x01020304u},
        {"1.2", 0x01020000u},
        {"300.1", 0x2C010000u},
        {"1, 2, 3, 4", 0x01020304u},
        {"10 20.30", 0x0A141E00u},
        {"1.2.3.4.5", 0x01020304u},
        {"..7..", 0x07000000u},
        {"", 0u},
        {"x.y", 0u},
        {"-1", 0xFF000000u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(module_version_pack(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(module_version_pack(nullptr), 0u);
}

TEST_F(Folders, ModuleVersionIsMissingHere) {
    char text[16] = "junk";
    EXPECT_EQ(module_version_string(0, text, sizeof(text), nullptr), k_fail);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(module_version_string(12345, text, sizeof(text), "\\StringFileInfo"), k_fail);
    EXPECT_EQ(module_version(0), 0u);
}

TEST(Shortcut, ResolvingFailsAndGivesBackTheShortcut) {
    EXPECT_EQ(shortcut_resolve(nullptr, "/x/link.lnk"), 0u);
    char buffer[k_path_max];
    EXPECT_EQ(shortcut_resolve(buffer, nullptr, "/x/link.lnk"), k_fail);
    EXPECT_STREQ(buffer, "/x/link.lnk");
    const std::string long_path(400, 'p');
    EXPECT_EQ(shortcut_resolve(buffer, nullptr, long_path.c_str()), k_fail);
    EXPECT_EQ(std::string(buffer), long_path.substr(0, k_path_max - 1));
}

// ---- Temporary files -------------------------------------------------------------------------

TEST_F(Folders, TempFileNamesAreNewFilesInTheTempFolder) {
    char folder[k_path_max];
    ASSERT_TRUE(temp_folder(folder, sizeof(folder), true));
    EXPECT_EQ(std::string(folder), at("data/tmp/"));

    char first[k_path_max];
    char second[k_path_max];
    ASSERT_EQ(temp_file_name(first, "abc"), k_ok);
    ASSERT_EQ(temp_file_name(second, "abc"), k_ok);
    EXPECT_STRNE(first, second);
    for (const char* name : {first, second}) {
        const std::string text = name;
        ASSERT_EQ(text.size(), at("data/tmp/").size() + 3 + 8 + 4) << text;
        EXPECT_EQ(text.substr(0, at("data/tmp/abc").size()), at("data/tmp/abc"));
        EXPECT_EQ(text.substr(text.size() - 4), ".tmp");
        EXPECT_TRUE(fsys::is_regular_file(text));
        EXPECT_EQ(fsys::file_size(text), 0u);
    }

    // No prefix is fine; a prefix that leaves the folder is not.
    char name[k_path_max];
    EXPECT_EQ(temp_file_name(name, nullptr), k_ok);
    EXPECT_EQ(temp_file_name(name, "../x"), k_fail);
    EXPECT_EQ(temp_file_name(name, "a\\b"), k_fail);
    EXPECT_EQ(temp_file_name(nullptr, "abc"), k_fail);
    // A name that would not fit 260 bytes.
    EXPECT_EQ(temp_file_name(name, std::string(250, 'p').c_str()), k_fail);
}

TEST_F(Folders, TempFolderOfTooLongAPathOrOutsideTheUserFoldersFails) {
    char name[k_path_max];
    // 255 characters: "tmp/" makes it 260.
    const std::string deep = at(std::string(255 - root_.size() - 1, 'd'));
    ASSERT_EQ(deep.size(), 255u);
    fsys::create_directories(deep);
    data_env_.set(deep.c_str());
    use_user_folders({deep});
    EXPECT_FALSE(temp_folder(name, sizeof(name), true));
    EXPECT_EQ(temp_file_name(name, "abc"), k_fail);
    EXPECT_EQ(temp_files_delete("abc"), 0u);

    // A local folder where nothing may be written.
    data_env_.set(at("data").c_str());
    use_user_folders({at("config")});
    EXPECT_EQ(temp_file_name(name, "abc"), k_fail);
    EXPECT_FALSE(fsys::exists(at("data/tmp")));
}

TEST_F(Folders, TempFilesDeleteRemovesOnlyMatchingFiles) {
    char folder[k_path_max];
    ASSERT_TRUE(temp_folder(folder, sizeof(folder), true));
    char made[3][k_path_max];
    for (auto& m : made) {
        ASSERT_EQ(temp_file_name(m, "abc"), k_ok);
    }
    put("data/tmp/ABC_upper.TMP", "");                       // case does not matter
    put("data/tmp/abc.txt", "");                             // another extension
    put("data/tmp/xyzabc1.tmp", "");                         // another prefix
    put("data/tmp/ab.tmp", "");                              // too short for the prefix
    fsys::create_directories(at("data/tmp/abcfolder.tmp"));  // a folder
    put("outside.tmp", "keep");
    fsys::create_symlink(at("outside.tmp"), at("data/tmp/abclink.tmp"));

    // The three made files, the upper-case one and the link (not its target).
    EXPECT_EQ(temp_files_delete("abc"), 5u);
    EXPECT_EQ(listing(at("data/tmp")),
              (std::vector<std::string>{"ab.tmp", "abc.txt", "abcfolder.tmp", "xyzabc1.tmp"}));
    EXPECT_EQ(contents(at("outside.tmp")), "keep");

    // An empty prefix matches every remaining ".tmp" file; wildcards in it count.
    put("data/tmp/q1.tmp", "");
    EXPECT_EQ(temp_files_delete("q?"), 1u);
    EXPECT_EQ(temp_files_delete(nullptr), 2u);
    EXPECT_EQ(listing(at("data/tmp")), (std::vector<std::string>{"abc.txt", "abcfolder.tmp"}));
}

TEST_F(Folders, TempFilesDeleteWithoutATempFolderDeletesNothing) {
    EXPECT_EQ(temp_files_delete("abc"), 0u);
    EXPECT_FALSE(fsys::exists(at("data/tmp")));
}

// ---- Starting programs -----------------------------------------------------------------------

TEST(ShellSplitParameters, FollowsCommandLineRules) {
    struct {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  lead  trail  ", {"lead", "trail"}},
        {"\"with space\" x", {"with space", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"a\\b", {"a\\b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"\"unterminated arg", {"unterminated arg"}},
        {"; rm -rf x", {";", "rm", "-rf", "x"}},
    };
    for (const auto& c : cases) {
        std::string out(std::strlen(c.text) + 1, '\0');
        const s32 count = shell_split_parameters(c.text, out.data(), out.size());
        ASSERT_EQ(count, static_cast<s32>(c.expected.size())) << c.text;
        const char* p = out.data();
        for (const auto& e : c.expected) {
            EXPECT_EQ(std::string(p), e) << c.text;
            p += std::strlen(p) + 1;
        }
    }
    char tiny[4];
    EXPECT_EQ(shell_split_parameters("abcd", tiny, sizeof(tiny)), -1);
    EXPECT_EQ(shell_split_parameters("abc", tiny, sizeof(tiny)), 1);
    EXPECT_EQ(shell_split_parameters(nullptr, tiny, sizeof(tiny)), 0);
}

TEST_F(Folders, ShellOpenStartsAProgramWithItsArgumentsAsAList) {
    const std::string out = at("args.txt");
    const std::string script = write_script("show args.sh", out);
    ASSERT_EQ(shell_open(script.c_str(), "one \"two words\" ';' '$(touch pwned)' a\\\"b", true),
              k_ok);
    EXPECT_EQ(contents(out), "one\ntwo words\n';'\n'$(touch\npwned)'\na\"b\n");
    EXPECT_FALSE(fsys::exists(at("pwned")));
    EXPECT_FALSE(fsys::exists(fsys::current_path() / "pwned"));

    // No parameters; a program found through PATH.
    scoped_env path("PATH", (root_ + ":" + std::getenv("PATH")).c_str());
    write_script("vmk-test-program", out);
    ASSERT_EQ(shell_open("vmk-test-program", nullptr, true), k_ok);
    EXPECT_EQ(contents(out), "");
    ASSERT_EQ(shell_open("vmk-test-program", "x", true), k_ok);
    EXPECT_EQ(contents(out), "x\n");
}

TEST_F(Folders, ShellOpenWithoutWaitingReturnsAtOnce) {
    // The program cannot end before the test lets it: it first reads a line
    // from a pipe that only the test writes (held open here, read-write, so
    // that the program's open of it does not wait for a writer).
    const std::string gate = at("gate");
    const std::string marker = at("gated.txt");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const int gate_fd = ::open(gate.c_str(), O_RDWR);
    ASSERT_GE(gate_fd, 0);
    put("gated.sh", "#!/bin/sh\nread line < '" + gate + "'\ntouch '" + marker + "'\n");
    ::chmod(at("gated.sh").c_str(), 0755);
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    bool forced = false;
    auto release = [&] {
        std::lock_guard<std::mutex> hold(m);
        if (!released) {
            released = true;
            EXPECT_EQ(::write(gate_fd, "go\n", 3), 3);
        }
        cv.notify_all();
    };
    // Should the open wait for the program after all, this lets the program
    // end so that the failure is reported instead of the test hanging.
    std::thread rescue([&] {
        std::unique_lock<std::mutex> hold(m);
        if (!cv.wait_for(hold, std::chrono::seconds(20), [&] { return released; })) {
            forced = true;
            hold.unlock();
            release();
        }
    });
    const result opened = shell_open(at("gated.sh").c_str(), nullptr, false);
    {
        std::lock_guard<std::mutex> hold(m);
        EXPECT_FALSE(released) << "the open waited for the program";
        EXPECT_FALSE(forced);
    }
    EXPECT_EQ(opened, k_ok);
    EXPECT_FALSE(fsys::exists(marker));
    release();
    rescue.join();
    // Let the program finish before the folder goes.
    for (int i = 0; i < 60000 && opened == k_ok && !fsys::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(opened != k_ok || fsys::exists(marker));
    ::close(gate_fd);

    // Waiting: the program has ended when the open returns.
    const std::string slow_marker = at("done.txt");
    put("slow.sh", "#!/bin/sh\nsleep 1\ntouch '" + slow_marker + "'\n");
    ::chmod(at("slow.sh").c_str(), 0755);
    ASSERT_EQ(shell_open(at("slow.sh").c_str(), nullptr, true), k_ok);
    EXPECT_TRUE(fsys::exists(slow_marker));
}

TEST_F(Folders, ShellOpenHandsDocumentsAndAddressesToTheOpener) {
    // A stand-in opener on PATH records what it was given.
    const std::string out = at("opened.txt");
    fsys::create_directories(at("bin"));
    write_script("bin/xdg-open", out);
    scoped_env path("PATH", (at("bin") + ":" + std::getenv("PATH")).c_str());

    put("readme.txt", "doc");
    ASSERT_EQ(shell_open(at("readme.txt").c_str(), "ignored", true), k_ok);
    EXPECT_EQ(contents(out), at("readme.txt") + "\n");
    ASSERT_EQ(shell_open("https://example.invalid/a b", nullptr, true), k_ok);
    EXPECT_EQ(contents(out), "https://example.invalid/a b\n");
    fsys::create_directories(at("folder"));
    ASSERT_EQ(shell_open(at("folder").c_str(), nullptr, true), k_ok);
    EXPECT_EQ(contents(out), at("folder") + "\n");
}

TEST_F(Folders, ShellOpenFailsWhenNothingCanBeStarted) {
    scoped_env path("PATH", at("empty").c_str());  // no opener, no programs
    EXPECT_EQ(shell_open(at("missing/program").c_str(), nullptr, true), k_fail);
    EXPECT_EQ(shell_open("vmk-no-such-program", nullptr, true), k_fail);
    EXPECT_EQ(shell_open("", nullptr, true), k_fail);
    EXPECT_EQ(shell_open(nullptr, nullptr, true), k_fail);
    put("doc.txt", "x");
    EXPECT_EQ(shell_open(at("doc.txt").c_str(), nullptr, true), k_fail);  // no opener
    const std::string huge(40000, 'x');
    EXPECT_EQ(shell_open("/bin/true", huge.c_str(), true), k_fail);
    EXPECT_EQ(shell_open("/bin/true", "harmless", true), k_ok);
}

}  // namespace
}  // namespace vmk
