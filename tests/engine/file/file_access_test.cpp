#include "engine/file/file_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/core/sync.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "file_layer_fixture.h"

namespace vmk {
namespace {

using FileAccess = testing::FileLayer;

// A file object whose handle the access is given.
struct object_ref {
    explicit object_ref(const std::string& path) : object(file_object_alloc(path.c_str())) {}
    ~object_ref() { file_object_free(object); }
    handle h() const { return object->own_handle.load(); }
    file_object* object;
};

TEST_F(FileAccess, ReadsAtThePositionAndKeepsItCurrent) {
    put("a.bin", "0123456789");
    csl_file_access access;
    object_ref file(at("a.bin"));
    ASSERT_TRUE(access.open_read(at("a.bin").c_str(), file.h()));
    EXPECT_EQ(access.size(file.h()), 10);
    char buffer[16]{};
    EXPECT_EQ(access.read(file.h(), buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file.object->position.load(), 4);
    // A read at a position leaves the position after the bytes read.
    EXPECT_EQ(access.read_at(file.h(), buffer, 3, 6), 3);
    EXPECT_EQ(std::string(buffer, 3), "678");
    EXPECT_EQ(file.object->position.load(), 9);
    EXPECT_EQ(access.read(file.h(), buffer, 16), 1);  // the end of the file
    EXPECT_EQ(file.object->position.load(), 10);
    EXPECT_EQ(access.seek(file.h(), 2, false), 2);
    EXPECT_EQ(access.seek(file.h(), 3, true), 5);
    EXPECT_EQ(access.seek(file.h(), -6, true), -1);  // before the start
    EXPECT_EQ(file.object->position.load(), 5);
    EXPECT_EQ(access.read_at(file.h(), buffer, 1, -1), -1);
    EXPECT_EQ(file.object->position.load(), 5);

    EXPECT_TRUE(access.close(file.h()));
    EXPECT_EQ(file.object->system_handle.load(), k_file_invalid_system_handle);
    EXPECT_FALSE(access.close(file.h()));
    EXPECT_EQ(access.size(file.h()), -1);
    EXPECT_EQ(access.read(file.h(), buffer, 1), -1);
}

TEST_F(FileAccess, AFailedTransferIsAFailureAndKeepsThePosition) {
    // A file open for writing cannot be read: the read fails rather than
    // reporting bytes the buffer never got.
    csl_file_access access;
    object_ref file(at("user/w.bin"));
    ASSERT_TRUE(access.create_write(at("user/w.bin").c_str(), file.h()));
    EXPECT_EQ(access.write(file.h(), "abc", 3), 3);
    EXPECT_EQ(file.object->position.load(), 3);
    char buffer[4];
    EXPECT_EQ(access.read(file.h(), buffer, 3), -1);
    EXPECT_EQ(access.read_at(file.h(), buffer, 3, 0), -1);
    EXPECT_EQ(file.object->position.load(), 3);
    // An object that already holds an open file keeps it.
    put("r.bin", "r");
    EXPECT_FALSE(access.open_read(at("r.bin").c_str(), file.h()));
    EXPECT_EQ(access.write(file.h(), "d", 1), 1);
    EXPECT_TRUE(access.close(file.h()));
    EXPECT_EQ(contents("user/w.bin"), "abcd");
}

TEST_F(FileAccess, StaleHandlesAndOtherTypesFail) {
    put("a.bin", "x");
    csl_file_access access;
    handle stale = 0;
    {
        object_ref file(at("a.bin"));
        stale = file.h();
    }
    handle event = 0;
    ASSERT_NE(event_create(&event, 0), 0u);
    char buffer[4];
    for (const handle h : {stale, event, handle{0}}) {
        EXPECT_FALSE(access.open_read(at("a.bin").c_str(), h));
        EXPECT_FALSE(access.create_write(at("user/n.bin").c_str(), h));
        EXPECT_FALSE(access.close(h));
        EXPECT_EQ(access.read(h, buffer, 1), -1);
        EXPECT_EQ(access.write(h, buffer, 1), -1);
        EXPECT_EQ(access.size(h), -1);
        EXPECT_EQ(access.seek(h, 0, false), -1);
        EXPECT_EQ(access.read_at(h, buffer, 1, 0), -1);
    }
    EXPECT_FALSE(on_disk("user/n.bin"));  // nothing was created for them
    event_destroy(event);
}

TEST_F(FileAccess, NamesBelowTheDataRootResolveIgnoringCase) {
    put("Data/Stage/Area.BIN", "area");
    csl_file_access access;
    for (const char* asked :
         {"data/stage/area.bin", "DATA\\Stage\\area.BIN", "Data/Stage/Area.BIN"}) {
        object_ref file(at(asked));
        ASSERT_TRUE(access.open_read(at(asked).c_str(), file.h())) << asked;
        char buffer[8]{};
        EXPECT_EQ(access.read(file.h(), buffer, 8), 4);
        EXPECT_STREQ(buffer, "area");
        EXPECT_TRUE(access.close(file.h()));
        EXPECT_TRUE(access.exists(at(asked).c_str())) << asked;
    }
    EXPECT_FALSE(access.exists(at("data/stage/none.bin").c_str()));

    // Outside the data root names are taken as written.
    ASSERT_TRUE(fs_set_data_root(at("Data").c_str()));
    EXPECT_TRUE(access.exists(at("Data/stage/AREA.bin").c_str()));
    EXPECT_FALSE(access.exists(at("data/Stage/Area.BIN").c_str()));
}

TEST_F(FileAccess, WritesAndDeletesStayInTheUserFolders) {
    put("data.bin", "data");
    put("user/save.bin", "save");
    std::filesystem::create_symlink(root_, at("user/escape"));
    csl_file_access access;
    struct {
        const char* path;
        bool allowed;
    } const cases[] = {
        {"user/new.bin", true},
        {"user/deeper/../new.bin", false},  // no ".."
        {"new.bin", false},                 // the data root is not a user folder
        {"user", false},                    // the folder itself is not a file
        {"user/escape/new.bin", false},     // a link out of the folder
        {"/tmp/vmk_outside.bin", false},
    };
    for (const auto& c : cases) {
        const std::string path = c.path[0] == '/' ? std::string(c.path) : at(c.path);
        EXPECT_EQ(fs_path_writable(path.c_str()), c.allowed) << c.path;
        object_ref file(path);
        EXPECT_EQ(access.create_write(path.c_str(), file.h()), c.allowed) << c.path;
        access.close(file.h());
    }
    EXPECT_FALSE(on_disk("new.bin"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/vmk_outside.bin"));

    EXPECT_FALSE(access.remove(at("data.bin").c_str()));
    EXPECT_FALSE(access.remove(at("user/escape/data.bin").c_str()));
    EXPECT_TRUE(on_disk("data.bin"));
    EXPECT_TRUE(access.remove(at("user/save.bin").c_str()));
    EXPECT_FALSE(on_disk("user/save.bin"));
    EXPECT_FALSE(access.remove(at("user/save.bin").c_str()));
}

TEST_F(FileAccess, CreateTruncatesAndRefusesALinkAsTheLastName) {
    put("user/a.bin", "long old contents");
    put("data.bin", "keep");
    std::filesystem::create_symlink(at("data.bin"), at("user/link.bin"));
    csl_file_access access;
    object_ref a(at("user/a.bin"));
    ASSERT_TRUE(access.create_write(at("user/a.bin").c_str(), a.h()));
    EXPECT_EQ(access.size(a.h()), 0);
    EXPECT_TRUE(access.close(a.h()));
    object_ref link(at("user/link.bin"));
    EXPECT_FALSE(access.create_write(at("user/link.bin").c_str(), link.h()));
    EXPECT_EQ(contents("data.bin"), "keep");
}

TEST_F(FileAccess, InterfaceReadAtSeeksThenReads) {
    // What an access that has no read_at of its own gets.
    struct seek_read final : isl_file_access {
        bool open_read(const char*, handle) override { return false; }
        bool create_write(const char*, handle) override { return false; }
        bool remove(const char*) override { return false; }
        bool close(handle) override { return false; }
        bool exists(const char*) override { return false; }
        s64 read(handle, void*, u32 count) override { return at >= 0 ? count : -1; }
        s64 write(handle, const void*, u32) override { return -1; }
        s64 size(handle) override { return -1; }
        s64 seek(handle, s64 distance, bool relative) override {
            return at = relative ? at + distance : distance;
        }
        s64 at = 0;
    } access;
    char buffer[4];
    EXPECT_EQ(access.read_at(1, buffer, 4, 7), 4);
    EXPECT_EQ(access.at, 7);
    EXPECT_EQ(access.read_at(1, buffer, 4, -1), -1);
}

// ---- helpers ---------------------------------------------------------------------

using FsHelpers = testing::FileLayer;

TEST_F(FsHelpers, CreateDirectoriesOnlyInsideUserFolders) {
    EXPECT_TRUE(fs_create_directories(at("user/a/b\\c").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(at("user/a/b/c")));
    EXPECT_TRUE(fs_create_directories(at("user/a/b/c").c_str()));  // already there
    EXPECT_FALSE(fs_create_directories(at("outside/x").c_str()));
    EXPECT_FALSE(on_disk("outside"));
    EXPECT_FALSE(fs_create_directories(at("user/a/../../x").c_str()));
    put("user/file", "x");
    EXPECT_FALSE(fs_create_directories(at("user/file").c_str()));
    EXPECT_FALSE(fs_create_directories(at("user/file/sub").c_str()));

    // A missing user folder may be made, but nothing above it.
    const std::string fresh = at("home/config");
    const char* folders[] = {fresh.c_str()};
    ASSERT_TRUE(fs_set_user_folders(folders, 1));
    EXPECT_FALSE(fs_create_directories(at("home/config/app").c_str()));  // "home" is missing
    EXPECT_FALSE(on_disk("home"));
    std::filesystem::create_directory(at("home"));
    EXPECT_TRUE(fs_create_directories(at("home/config/app").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(at("home/config/app")));

    EXPECT_TRUE(fs_remove_directory(at("home/config/app").c_str()));
    EXPECT_FALSE(fs_remove_directory(at("home/config").c_str()));  // the folder itself stays
    EXPECT_TRUE(std::filesystem::is_directory(at("home/config")));
}

TEST_F(FsHelpers, CopyMoveAndDelete) {
    put("Data/Source.bin", "source");
    put("user/old.bin", "old");
    EXPECT_TRUE(fs_copy_file(at("data/source.bin").c_str(), at("user/copy.bin").c_str(), false));
    EXPECT_EQ(contents("user/copy.bin"), "source");
    EXPECT_FALSE(fs_copy_file(at("Data/Source.bin").c_str(), at("user/old.bin").c_str(), false));
    EXPECT_EQ(contents("user/old.bin"), "old");
    EXPECT_TRUE(fs_copy_file(at("Data/Source.bin").c_str(), at("user/old.bin").c_str(), true));
    EXPECT_EQ(contents("user/old.bin"), "source");
    EXPECT_FALSE(fs_copy_file(at("user/old.bin").c_str(), at("copy.bin").c_str(), true));
    EXPECT_FALSE(on_disk("copy.bin"));

    EXPECT_TRUE(fs_move_file(at("user/copy.bin").c_str(), at("user/moved.bin").c_str(), false));
    EXPECT_FALSE(on_disk("user/copy.bin"));
    EXPECT_FALSE(fs_move_file(at("user/moved.bin").c_str(), at("user/old.bin").c_str(), false));
    EXPECT_TRUE(fs_move_file(at("user/moved.bin").c_str(), at("user/old.bin").c_str(), true));
    // Moving takes the source away: it must be in a user folder too.
    EXPECT_FALSE(fs_move_file(at("Data/Source.bin").c_str(), at("user/x.bin").c_str(), true));
    EXPECT_FALSE(fs_move_file(at("user/old.bin").c_str(), at("x.bin").c_str(), true));
    EXPECT_TRUE(on_disk("Data/Source.bin"));
    EXPECT_TRUE(on_disk("user/old.bin"));

    EXPECT_FALSE(fs_delete_file(at("Data/Source.bin").c_str()));
    EXPECT_TRUE(fs_delete_file(at("user/old.bin").c_str()));
    EXPECT_FALSE(fs_exists(at("user/old.bin").c_str()));
    EXPECT_TRUE(fs_exists(at("DATA/source.BIN").c_str()));
    EXPECT_TRUE(fs_exists(u"/tmp"));
}

TEST_F(FsHelpers, FullPathFoldsDotsFromTheCurrentFolder) {
    char out[4096];
    EXPECT_EQ(fs_full_path("/a/./b/../c//d\\e", out, sizeof(out)), 8u);
    EXPECT_STREQ(out, "/a/c/d/e");
    EXPECT_EQ(fs_full_path("/..", out, sizeof(out)), 1u);
    EXPECT_STREQ(out, "/");
    const std::string cwd = std::filesystem::current_path().string();
    ASSERT_GT(fs_full_path("x/y", out, sizeof(out)), 0u);
    EXPECT_EQ(std::string(out), (cwd == "/" ? "" : cwd) + "/x/y");
    EXPECT_EQ(fs_full_path("/abc", out, 4), 0u);  // does not fit
    char16_t wide[64];
    EXPECT_EQ(fs_full_path(u"/caf\u00e9/../b", wide, 64), 2u);
    EXPECT_EQ(std::u16string(wide), u"/b");
}

TEST_F(FsHelpers, PlainFiles) {
    fs_file* out = fs_file_create(at("user/log.txt").c_str());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fs_file_write(out, "line one\n", 9), 9);
    EXPECT_EQ(fs_file_write(out, "x", 0), 0);
    EXPECT_TRUE(fs_file_flush(out));
    EXPECT_EQ(fs_file_close(out), k_ok);
    EXPECT_EQ(fs_file_create(at("log.txt").c_str()), nullptr);  // not a user folder

    fs_file* in = fs_file_open(u"/tmp/../tmp");  // a folder is not a file
    EXPECT_EQ(in, nullptr);
    in = fs_file_open(at("USER/LOG.TXT").c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fs_file_size(in), 9);
    EXPECT_EQ(fs_file_seek_end(in, -4), 5);
    char buffer[8]{};
    EXPECT_EQ(fs_file_read(in, buffer, 8), 4);
    EXPECT_STREQ(buffer, "one\n");
    EXPECT_EQ(fs_file_seek(in, 0, k_fs_seek_begin), 0);
    EXPECT_EQ(fs_file_write(in, "z", 1), -1);  // open for reading only
    EXPECT_EQ(fs_file_close(in), k_ok);

    // The full form: writing needs a user folder, reading finds any case.
    EXPECT_EQ(fs_file_open(at("x.bin").c_str(), k_fs_access_write, 0, k_fs_create_always), nullptr);
    fs_file* both = fs_file_open(at("user/log.txt").c_str(), k_fs_access_read | k_fs_access_write,
                                 1, k_fs_open_existing);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(fs_file_write(both, "L", 1), 1);
    EXPECT_EQ(fs_file_close(both), k_ok);
    EXPECT_EQ(contents("user/log.txt"), "Line one\n");
    EXPECT_EQ(fs_file_open(at("user/log.txt").c_str(), k_fs_access_read, 0, 9), nullptr);

    EXPECT_EQ(fs_file_close(nullptr), k_fail);
    EXPECT_EQ(fs_file_read(nullptr, buffer, 1), -1);
    EXPECT_EQ(fs_file_write(nullptr, buffer, 1), -1);
    EXPECT_EQ(fs_file_size(nullptr), -1);
}

TEST_F(FsHelpers, WidePathsAreConvertedWhole) {
    // Build the UTF-16 form of a path with non-ASCII names.
    const std::u16string folder =
        std::u16string(root_.begin(), root_.end()) + u"/user/\u00e9t\u00e9";
    EXPECT_TRUE(fs_create_directories(folder.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(at("user/\xc3\xa9t\xc3\xa9")));
    fs_file* f = fs_file_create((folder + u"/f.txt").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_file_close(f), k_ok);
    EXPECT_TRUE(fs_exists((folder + u"/F.TXT").c_str()));
    EXPECT_TRUE(fs_delete_file((folder + u"/f.txt").c_str()));
    EXPECT_TRUE(fs_remove_directory(folder.c_str()));
    // A path too long for the buffer is refused, never cut.
    const std::u16string long_path = folder + u"/" + std::u16string(5000, u'a');
    EXPECT_FALSE(fs_create_directories(long_path.c_str()));
    EXPECT_FALSE(fs_exists(static_cast<const char16_t*>(nullptr)));
}

TEST_F(FsHelpers, OverlongAndEmptyPathsAreRefused) {
    const std::string overlong = at("user/") + std::string(5000, 'a');
    EXPECT_FALSE(fs_create_directories(overlong.c_str()));
    EXPECT_FALSE(fs_exists(overlong.c_str()));
    EXPECT_FALSE(fs_path_writable(overlong.c_str()));
    EXPECT_EQ(fs_file_create(overlong.c_str()), nullptr);
    EXPECT_EQ(fs_file_open(overlong.c_str()), nullptr);
    char out[16];
    EXPECT_EQ(fs_full_path(overlong.c_str(), out, sizeof(out)), 0u);
    for (const char* bad : {"", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(fs_exists(bad));
        EXPECT_FALSE(fs_delete_file(bad));
        EXPECT_FALSE(fs_create_directories(bad));
        EXPECT_EQ(fs_file_open(bad), nullptr);
        EXPECT_EQ(fs_full_path(bad, out, sizeof(out)), 0u);
    }
    EXPECT_FALSE(fs_set_user_folders(nullptr, 1));
    const char* nine[9] = {"/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h", "/i"};
    EXPECT_FALSE(fs_set_user_folders(nine, 9));
    EXPECT_TRUE(fs_path_writable(at("user/still.bin").c_str()));  // unchanged
}

}  // namespace
}  // namespace vmk
