#include "platform/files/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace pf = platform::files;
namespace fsys = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vmk_files_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fsys::remove_all(root_); }

    std::string at(const std::string& name) const { return root_ + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const {
        fsys::create_directories(fsys::path(at(name)).parent_path());
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
    std::string contents(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string root_;
};

TEST_F(Files, ReadWriteSeekAndSize) {
    const pf::file f = pf::open(at("a.bin").c_str(), pf::k_access_read | pf::k_access_write,
                                pf::creation::create_always);
    ASSERT_TRUE(pf::is_open(f));
    EXPECT_EQ(pf::write_at(f, "hello world", 11, 0), 11);
    EXPECT_EQ(pf::size(f), 11);
    char buffer[16]{};
    EXPECT_EQ(pf::read_at(f, buffer, 5, 6), 5);
    EXPECT_STREQ(buffer, "world");
    // A read past the end stops at the end; at the end it moves nothing.
    EXPECT_EQ(pf::read_at(f, buffer, 16, 8), 3);
    EXPECT_EQ(pf::read_at(f, buffer, 16, 11), 0);
    // The file's own pointer.
    EXPECT_EQ(pf::seek(f, 2, pf::origin::begin), 2);
    EXPECT_EQ(pf::read(f, buffer, 3), 3);
    EXPECT_EQ(pf::seek(f, 0, pf::origin::current), 5);
    EXPECT_EQ(pf::seek(f, -1, pf::origin::end), 10);
    EXPECT_EQ(pf::seek(f, -20, pf::origin::current), -1);
    EXPECT_TRUE(pf::flush(f));
    EXPECT_TRUE(pf::close(f));
    EXPECT_FALSE(pf::close(pf::k_invalid));
    EXPECT_EQ(pf::last_error(), pf::error::bad_file);
    EXPECT_EQ(pf::read_at(pf::k_invalid, buffer, 1, 0), -1);
}

TEST_F(Files, OpenFailuresSayWhy) {
    struct {
        const char* name;
        std::uint32_t access;
        pf::creation how;
        pf::error expected;
    } const cases[] = {
        {"missing.bin", pf::k_access_read, pf::creation::open_existing, pf::error::not_found},
        {"missing.bin", pf::k_access_write, pf::creation::truncate_existing, pf::error::not_found},
        {"there.bin", pf::k_access_write, pf::creation::create_new, pf::error::exists},
        {"folder", pf::k_access_read, pf::creation::open_existing, pf::error::is_directory},
        {"there.bin/x", pf::k_access_read, pf::creation::open_existing, pf::error::not_directory},
        // Neither waits for a writer nor takes a device: only regular files open.
        {"fifo", pf::k_access_read, pf::creation::open_existing, pf::error::not_regular},
        {"fifo", pf::k_access_read, pf::creation::open_always, pf::error::not_regular},
        {"/dev/null", pf::k_access_read, pf::creation::open_existing, pf::error::not_regular},
        {"/dev/null", pf::k_access_write, pf::creation::open_existing, pf::error::not_regular},
    };
    put("there.bin", "x");
    fsys::create_directory(at("folder"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    for (const auto& c : cases) {
        const std::string path = c.name[0] == '/' ? std::string(c.name) : at(c.name);
        EXPECT_EQ(pf::open(path.c_str(), c.access, c.how), pf::k_invalid) << c.name;
        EXPECT_EQ(pf::last_error(), c.expected) << c.name;
    }
    EXPECT_EQ(pf::open("", pf::k_access_read, pf::creation::open_existing), pf::k_invalid);
    EXPECT_EQ(pf::last_error(), pf::error::invalid);
}

TEST_F(Files, OpenKeepsClearOfTheStandardStreams) {
    put("a.bin", "x");
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    const pf::file f =
        pf::open(at("a.bin").c_str(), pf::k_access_read, pf::creation::open_existing);
    EXPECT_GT(f, 2);
    EXPECT_EQ(::fcntl(0, F_GETFD), -1);  // 0 stays free
    pf::close(f);
    ::dup2(saved, 0);
    ::close(saved);
}

TEST_F(Files, NoFollowRefusesALinkAsTheLastName) {
    put("target.bin", "keep");
    fsys::create_symlink(at("target.bin"), at("link.bin"));
    EXPECT_EQ(
        pf::open(at("link.bin").c_str(), pf::k_access_write, pf::creation::create_always, true),
        pf::k_invalid);
    EXPECT_EQ(pf::last_error(), pf::error::access_denied);
    EXPECT_EQ(contents("target.bin"), "keep");
}

TEST_F(Files, RenameAndCopyRespectExistingTargets) {
    put("a.bin", "aaa");
    put("b.bin", "bbb");
    EXPECT_FALSE(pf::rename(at("a.bin").c_str(), at("b.bin").c_str(), false));
    EXPECT_EQ(pf::last_error(), pf::error::exists);
    EXPECT_EQ(contents("b.bin"), "bbb");
    EXPECT_TRUE(pf::rename(at("a.bin").c_str(), at("b.bin").c_str(), true));
    EXPECT_EQ(contents("b.bin"), "aaa");
    EXPECT_FALSE(pf::exists(at("a.bin").c_str()));

    put("c.bin", "ccc");
    EXPECT_FALSE(pf::copy_file(at("c.bin").c_str(), at("b.bin").c_str(), false));
    EXPECT_EQ(contents("b.bin"), "aaa");
    EXPECT_TRUE(pf::copy_file(at("c.bin").c_str(), at("b.bin").c_str(), true));
    EXPECT_EQ(contents("b.bin"), "ccc");
    EXPECT_TRUE(pf::copy_file(at("c.bin").c_str(), at("d.bin").c_str(), false));
    EXPECT_EQ(contents("d.bin"), "ccc");
    EXPECT_FALSE(pf::copy_file(at("none.bin").c_str(), at("e.bin").c_str(), true));
    EXPECT_FALSE(pf::exists(at("e.bin").c_str()));
}

TEST_F(Files, FoldersAndListing) {
    EXPECT_TRUE(pf::make_directory(at("f").c_str()));
    EXPECT_FALSE(pf::make_directory(at("f").c_str()));
    EXPECT_EQ(pf::last_error(), pf::error::exists);
    put("f/one.txt", "1");
    fsys::create_directory(at("f/sub"));
    EXPECT_FALSE(pf::remove_directory(at("f").c_str()));
    EXPECT_EQ(pf::last_error(), pf::error::not_empty);

    std::set<std::string> seen;
    pf::directory* d = pf::directory_open(at("f").c_str());
    ASSERT_NE(d, nullptr);
    bool is_dir = false;
    while (const char* name = pf::directory_next(d, &is_dir)) {
        seen.insert(std::string(name) + (is_dir ? "/" : ""));
    }
    pf::directory_close(d);
    EXPECT_EQ(seen, (std::set<std::string>{"one.txt", "sub/"}));

    pf::info info;
    ASSERT_TRUE(pf::stat(at("f/one.txt").c_str(), &info));
    EXPECT_FALSE(info.is_directory);
    EXPECT_EQ(info.size, 1u);
    EXPECT_TRUE(pf::remove_file(at("f/one.txt").c_str()));
    EXPECT_TRUE(pf::remove_directory(at("f/sub").c_str()));
    EXPECT_TRUE(pf::remove_directory(at("f").c_str()));
    EXPECT_EQ(pf::directory_open(at("f").c_str()), nullptr);
}

TEST_F(Files, ResolveIgnoringCase) {
    put("Data/Stage/Area01.BIN", "x");
    put("Data/Stage/other.bin", "y");
    const std::size_t fixed = root_.size() + 1;
    struct {
        const char* asked;
        const char* found;  // null: no match
    } const cases[] = {
        {"Data/Stage/Area01.BIN", "Data/Stage/Area01.BIN"},
        {"data/stage/area01.bin", "Data/Stage/Area01.BIN"},
        {"DATA//STAGE/AREA01.bin", "Data/Stage/Area01.BIN"},
        {"data/stage/OTHER.BIN", "Data/Stage/other.bin"},
        {"data/stage/area02.bin", nullptr},
        {"data/other.bin/x", nullptr},
    };
    for (const auto& c : cases) {
        char out[4096];
        const std::string asked = at(c.asked);
        const bool ok = pf::resolve_ignoring_case(asked.c_str(), fixed, out, sizeof(out));
        if (c.found == nullptr) {
            EXPECT_FALSE(ok) << c.asked;
        } else {
            ASSERT_TRUE(ok) << c.asked;
            EXPECT_EQ(std::string(out), at(c.found)) << c.asked;
        }
    }
    // The fixed part is taken as it stands.
    std::string upper_root = root_;
    for (char& ch : upper_root) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    char out[4096];
    EXPECT_FALSE(pf::resolve_ignoring_case((upper_root + "/data/stage/area01.bin").c_str(),
                                           upper_root.size() + 1, out, sizeof(out)));
    // A result that does not fit is refused.
    EXPECT_FALSE(pf::resolve_ignoring_case(at("data/stage/area01.bin").c_str(), fixed, out, 8));
}

TEST_F(Files, ResolveIgnoringCasePrefersTheSmallestName) {
    put("dir/File.txt", "upper");
    put("dir/file.txt", "lower");
    char out[4096];
    ASSERT_TRUE(
        pf::resolve_ignoring_case(at("dir/FILE.TXT").c_str(), root_.size() + 1, out, sizeof(out)));
    EXPECT_EQ(std::string(out), at("dir/File.txt"));
}

}  // namespace
