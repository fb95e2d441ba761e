#include "engine/file/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/core/packed_string.h"

namespace {

// Sets the start-up directory for one test and restores the previous one.
class PathTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::size_t length = 0;
        saved_ = vmk::path_startup_dir(&length);
        vmk::path_set_startup_dir("/home/user/game");
    }
    void TearDown() override { vmk::path_set_startup_dir(saved_.c_str()); }

    std::string saved_;
};

// Normalises into a heap block of exactly `size` bytes, so that a write past
// it is caught by the sanitizer.
std::string normalize_tight(const std::string& in, std::size_t size) {
    auto out = std::make_unique<char[]>(size);
    EXPECT_EQ(vmk::path_normalize(out.get(), size, in.c_str()), out.get());
    return std::string(out.get(), strnlen(out.get(), size));
}

TEST_F(PathTest, NormalizeTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"./data\\x.bin", "/home/user/game/data/x.bin"},
        {"../x", "/home/user/x"},
        {".x", "/home/user/game/.x"},  // any leading '.' is relative to the start-up dir
        {"data/x.bin", "data/x.bin"},  // relative, but never joined
        {"data//a///b", "data/a/b"},
        {"//server/share//x", "//server/share/x"},
        {"///x", "//x"},
        {"a\\\\b\\c", "a/b/c"},
        {"a/./b/./c", "a/b/c"},
        {"a/././b", "a/b"},
        {"a/b/c/../../d", "a/d"},
        {"a/../c", "c"},
        {"/../x", "x"},
        {"/./../x", "x"},
        {"a/b/..", "a/b/.."},  // a final "/.." or "/." stays
        {"a/b/.", "a/b/."},
        {"c:/x/../y", "c:/y"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(normalize_tight(in, vmk::k_path_max), out);
    }
}

TEST_F(PathTest, NormalizeInPlace) {
    const std::pair<std::string, std::string> cases[] = {
        {"./a\\b//c/../d", "/home/user/game/a/b/d"},
        {"x\\y/./z", "x/y/z"},
    };
    for (const auto& [in, out] : cases) {
        char buffer[vmk::k_path_max];
        std::strcpy(buffer, in.c_str());
        EXPECT_EQ(vmk::path_normalize(buffer, sizeof buffer, buffer), buffer);
        EXPECT_EQ(std::string(buffer), out);
    }
    char fixed[vmk::k_path_max];
    EXPECT_STREQ(vmk::path_normalize(fixed, "a//b"), "a/b");
    EXPECT_STREQ(vmk::path_normalize_fixed(fixed, "a\\.\\b"), "a/b");
}

TEST_F(PathTest, NormalizeCutsOverLongInputs) {
    const std::string long_path(400, 'p');
    EXPECT_EQ(normalize_tight(long_path, vmk::k_path_max), long_path.substr(0, 259));
    EXPECT_EQ(normalize_tight("./" + long_path, vmk::k_path_max),
              "/home/user/game/" + std::string(241, 'p'));  // cut at 259, then "/./" removed
    EXPECT_EQ(normalize_tight("abcdef", 4), "abc");
    EXPECT_EQ(normalize_tight("./abc", 5), "/hom");  // the directory alone fills it
    EXPECT_EQ(normalize_tight("./abc", 17), "/home/user/game/");
    EXPECT_EQ(normalize_tight("./abc", 19), "/home/user/game/");  // "/./" removed
    EXPECT_EQ(normalize_tight("./abc", 1), "");

    // Size 0 writes nothing.
    char untouched[2] = {'z', 'z'};
    vmk::path_normalize(untouched, 0, "abc");
    EXPECT_EQ(untouched[0], 'z');

    // In place, the result still respects the size the caller gives.
    char buffer[vmk::k_path_max];
    std::strcpy(buffer, "./abcdefgh");
    vmk::path_normalize(buffer, 20, buffer);
    EXPECT_STREQ(buffer, "/home/user/game/a");
    std::strcpy(buffer, "abcdefgh");
    vmk::path_normalize(buffer, 4, buffer);
    EXPECT_STREQ(buffer, "abc");

    // A start-up directory that fills the buffer leaves no room for the path.
    vmk::path_set_startup_dir(std::string(300, 'd').c_str());
    std::size_t length = 0;
    vmk::path_startup_dir(&length);
    EXPECT_EQ(length, 259u);
    EXPECT_EQ(normalize_tight("./x", vmk::k_path_max), std::string(259, 'd'));
}

TEST_F(PathTest, StartupDirIsKeptWithSlashes) {
    vmk::path_set_startup_dir("C:\\Games\\Run");
    EXPECT_STREQ(vmk::path_startup_dir(nullptr), "C:/Games/Run");
    EXPECT_EQ(normalize_tight("./a", vmk::k_path_max), "C:/Games/Run/a");
}

std::string part(const std::string& path, vmk::u32 flags, std::size_t size = vmk::k_path_max) {
    auto out = std::make_unique<char[]>(size);
    vmk::path_part(out.get(), size, path.c_str(), flags);
    return std::string(out.get(), strnlen(out.get(), size));
}

TEST(PathPart, ModesTable) {
    struct Case {
        std::string path;
        vmk::u32 flags;
        std::string out;
    };
    const vmk::u32 lower = vmk::k_path_part_lower;
    const vmk::u32 upper = vmk::k_path_part_upper;
    const Case cases[] = {
        {"dir/name.tar.gz", 0, "name"},
        {"dir/name.tar.gz", 1, "gz"},
        {"dir/name.tar.gz", 2, "name.tar.gz"},
        {"dir/name.tar.gz", 3, "dir/"},
        {"dir/name.tar.gz", 4, "dir/name.tar"},
        {"dir.old/readme", 1, "old/readme"},  // the '.' search runs over the whole path
        {"dir.old/readme", 4, "dir"},
        {"dir.old/readme", 0, "readme"},
        {".profile", 4, ".profile"},
        {".profile", 1, "profile"},
        {".profile", 0, ""},
        {"a\\b:c.d", 0, "c"},  // '\' and ':' separate too
        {"a\\b:c.d", 3, "a\\b:"},
        {"a/b\\c", 2, "c"},
        {"name", 3, ""},
        {"name", 1, ""},
        {"name", 2, "name"},
        {"", 2, ""},
        {"dir/", 2, ""},
        {"dir/name.txt", 5, ""},
        {"dir/name.txt", 15, ""},
        {"Dir/NAME.Txt", 2 | lower, "name.txt"},
        {"Dir/name.Txt", 2 | upper, "NAME.TXT"},
        {"Dir/NAME.Txt", 3 | lower | upper, "dir/"},  // lower-case wins
        {"Dir/NAME.Txt", 1 | 0x10, "Txt"},            // flag bits outside mode and case are ignored
        // The byte after a byte of 0x80 or above is never lower-cased.
        {"\x82"
         "AB",
         2 | lower,
         "\x82"
         "Ab"},
        {"X\x82", 2 | lower, "x\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
        EXPECT_EQ(part(c.path, c.flags), c.out);
    }
}

TEST(PathPart, CutsToTheOutputAndTheLimit) {
    EXPECT_EQ(part("dir/name.tar.gz", 2, 4), "nam");
    EXPECT_EQ(part("dir/name.tar.gz", 3, 1), "");
    char untouched = 'z';
    vmk::path_part(&untouched, 0, "dir/name", 2);
    EXPECT_EQ(untouched, 'z');

    // A path longer than 259 characters is read as its first 259.
    const std::string long_path = std::string(300, 'a') + "/b.txt";
    EXPECT_EQ(part(long_path, 2), std::string(259, 'a'));
    EXPECT_EQ(part(long_path, 1), "");
    EXPECT_EQ(part(long_path, 3), "");
    const std::string long_name = "d/" + std::string(400, 'n');
    EXPECT_EQ(part(long_name, 0), std::string(257, 'n'));
    EXPECT_EQ(part(long_name, 3), "d/");
}

TEST(PathPart, PackedStringForm) {
    vmk::packed_string s =
        vmk::path_part_string("Data/Stage/Map01.PAR", 0 | vmk::k_path_part_lower);
    EXPECT_STREQ(vmk::packed_string_text(s), "map01");
    EXPECT_EQ(vmk::packed_string_length(s), 5u);
    packed_string_free(&s);
    EXPECT_EQ(s, 0u);
}

TEST_F(PathTest, FormatUnderTheStartupDir) {
    // Only the formatted text is lower-cased: the folder keeps its case, since
    // on a case-sensitive disk another case names another folder.
    vmk::path_set_startup_dir("/Home/Game");
    char out[vmk::k_path_max];
    EXPECT_EQ(vmk::path_format(out, sizeof out, "Data/%s_%02d.BIN", "Stage", 3), out);
    EXPECT_STREQ(out, "/Home/Game/data/stage_03.bin");
    vmk::path_format(out, sizeof out, "a\\%s", "B\\c");
    EXPECT_STREQ(out, "/Home/Game/a/b/c");
    vmk::path_format(out, sizeof out, "%d", 0);
    EXPECT_STREQ(out, "/Home/Game/0");
    vmk::path_format(out, sizeof out,
                     "\x82"
                     "A%s",
                     "Q");
    EXPECT_STREQ(out,
                 "/Home/Game/\x82"
                 "Aq");

    vmk::packed_string s = vmk::path_format_string("Save/%u.DAT", 7u);
    EXPECT_STREQ(vmk::packed_string_text(s), "/Home/Game/save/7.dat");
    packed_string_free(&s);
}

TEST_F(PathTest, FormatCutsAtTheSize) {
    vmk::path_set_startup_dir("/Home/Game");  // 10 characters
    struct Case {
        std::size_t size;
        std::string out;
    };
    const Case cases[] = {
        {5, "/Hom"},         // the directory alone, cut, not lower-cased
        {11, "/Home/Game"},  // no room for the separator and text
        {12, "/Home/Game/"},
        {15, "/Home/Game/abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto out = std::make_unique<char[]>(c.size);
        vmk::path_format(out.get(), c.size, "ABCDEF%d", 12345);
        EXPECT_EQ(std::string(out.get()), c.out);
    }
    char untouched = 'z';
    vmk::path_format(&untouched, 0, "x");
    EXPECT_EQ(untouched, 'z');

    const std::string long_arg(500, 'x');
    char out[vmk::k_path_max];
    vmk::path_format(out, sizeof out, "%s", long_arg.c_str());
    EXPECT_EQ(std::string(out), "/Home/Game/" + std::string(248, 'x'));
}

TEST(PathSlashes, ToSlashesAndFromWide) {
    char path[] = "a\\b\\c";
    EXPECT_EQ(vmk::path_to_slashes(path), 0);
    EXPECT_STREQ(path, "a/b/c");

    char out[vmk::k_path_max];
    EXPECT_EQ(vmk::path_from_wide(out, u"C:\\Users\\\u00e9t\u00e9\\x"), out);
    EXPECT_STREQ(out, "C:/Users/\xC3\xA9t\xC3\xA9/x");
}

TEST(PathSlashes, FromWideCutsAtTheBuffer) {
    std::u16string long_path(300, u'\u00e9');  // two UTF-8 bytes each
    auto out = std::make_unique<char[]>(vmk::k_path_max);
    vmk::path_from_wide(out.get(), long_path.c_str());
    const std::size_t n = strnlen(out.get(), vmk::k_path_max);
    EXPECT_LT(n, vmk::k_path_max);
    EXPECT_EQ(n % 2, 0u);  // never half a character
}

}  // namespace
