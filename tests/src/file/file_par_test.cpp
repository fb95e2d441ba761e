#include "src/file/file_par.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file/archive_mount.h"
#include "engine/file/file_request.h"
#include "file_manager_fixture.h"
#include "tools/fixtures/parc_writer.h"

namespace {

using file_testing::FileManagerTest;
using fixtures::byte_order;
using fixtures::bytes;
using vmk::u32;
using vmk::u8;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Records the walk: every member path, what reading it inside the hook gave,
// and whether the archive was still mounted at the end-of-walk call.
class walk_probe final : public CFileParEx {
public:
    using CFileParEx::CFileParEx;
    ~walk_probe() override {
        if (!HasFlag(FILE_LOADED)) {
            CancelAndWait();
        }
    }
    void OnMember(const char* member) override {
        if (member == nullptr) {
            members.push_back("<end>");
            mounted_at_end = mount != 0;
            return;
        }
        members.push_back(member);
        u32 n = 0;
        void* got = CFileManager::Get()->ReadFileSync(member, k_heap_readbuf, 0, false, nullptr,
                                                      FILE_WHOLE_FILE, &n, true);
        contents.push_back(got != nullptr ? std::string(static_cast<char*>(got), n) : "<none>");
        mem_free(got);
    }
    std::vector<std::string> members;
    std::vector<std::string> contents;
    bool mounted_at_end = false;
};

class FileParTest : public FileManagerTest {
protected:
    std::string full(const std::string& name) const { return root_ + "/" + name; }

    // x.pib at the root and in sub, a deeper member, and a text file.
    bytes nested(byte_order order) const {
        fixtures::parc_options o;
        o.order = order;
        return fixtures::parc_write({{"x.pib", text("root pib")},
                                     {"sub/x.pib", text("sub pib")},
                                     {"sub/deeper/y.bin", text("deep")},
                                     {"a.txt", text("a")}},
                                    o);
    }
};

TEST_F(FileParTest, FolderTakesTheLanguageFolderOrTheArchivePath) {
    services_.language = 2;  // Korean
    const std::string too_long(300, 'f');
    const struct {
        const char* path;
        const char* folder;  // given, or null
        std::string expected;
    } cases[] = {
        {"data/x.par", "data/minigame/fishing_river", full("data/minigame_ko/fishing_river")},
        {"data/x.par", "Data/Other/X", full("data/other/x")},
        {"data/effect/ptc_arc/abc.par", nullptr, full("data/effect/ptc_arc/abc")},
        {"data/x.par", too_long.c_str(), ""},  // never cut: not mounted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        CFileParBase f(c.path, k_heap_temp, c.folder, FILE_MODE_READ, 0, 0);
        EXPECT_EQ(std::string(f.folder), c.expected);
        f.Wait();
    }
}

TEST_F(FileParTest, LoadedArchivesServeTheirFolder) {
    services_.language = 2;
    put("data/fish.par", nested(byte_order::little));
    for (u8 stream : {0, 1}) {
        SCOPED_TRACE(stream ? "stream" : "memory");
        CFileParBase f("data/fish.par", k_heap_temp, "data/minigame/fishing_river", FILE_MODE_READ,
                       0, stream);
        f.Wait();
        ASSERT_NE(f.mount, 0u);
        u32 n = 0;
        void* got =
            manager_->ReadFileSync(full("data/minigame_ko/fishing_river/sub/deeper/y.bin").c_str(),
                                   k_heap_readbuf, 0, false, nullptr, FILE_WHOLE_FILE, &n, true);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(static_cast<char*>(got), n), "deep");
        mem_free(got);
        // Nothing is mounted at the archive's own path.
        EXPECT_EQ(manager_->ReadFileSync(full("data/fish/a.txt").c_str(), k_heap_readbuf, 0, false,
                                         nullptr, FILE_WHOLE_FILE, &n, true),
                  nullptr);
    }
}

TEST_F(FileParTest, WalksHandOverEveryMemberThenNullOnce) {
    const std::string F = full("data/arc");
    const std::vector<std::string> expected = {F + "//sub/deeper/y.bin", F + "//sub/x.pib",
                                               F + "/a.txt", F + "/x.pib", "<end>"};
    for (byte_order order : {byte_order::little, byte_order::big}) {
        put("data/arc.par", nested(order));
        for (u8 stream : {0, 1}) {
            SCOPED_TRACE(std::string(stream ? "stream" : "memory") +
                         (order == byte_order::big ? " big" : " little"));
            walk_probe f("data/arc.par", k_heap_temp, nullptr, FILE_MODE_READ, 0, stream, 1);
            f.Wait();
            EXPECT_EQ(f.members, expected);
            EXPECT_EQ(f.contents, (std::vector<std::string>{"deep", "sub pib", "a", "root pib"}));
            // Memory mode ends unmounted, stream mode stays mounted.
            EXPECT_EQ(f.mounted_at_end, stream == 1);
            EXPECT_EQ(f.mount != 0, stream == 1);
        }
    }
}

TEST_F(FileParTest, RequestWalkBeforeAndAfterTheLoad) {
    put("data/arc.par", nested(byte_order::little));
    {
        walk_probe f("data/arc.par", k_heap_temp, nullptr, FILE_MODE_READ, 0, 0, 0);
        f.RequestWalk();
        EXPECT_EQ(f.walk, 1);
        f.Wait();
        EXPECT_EQ(f.members.size(), 5u);
        f.RequestWalk();  // unmounted after the memory-mode walk: nothing
        EXPECT_EQ(f.members.size(), 5u);
    }
    {
        walk_probe f("data/arc.par", k_heap_temp, nullptr, FILE_MODE_READ, 0, 1, 0);
        f.Wait();
        EXPECT_TRUE(f.members.empty());
        f.RequestWalk();  // still mounted: walks now
        EXPECT_EQ(f.members.size(), 5u);
        EXPECT_EQ(f.members.back(), "<end>");
    }
}

TEST_F(FileParTest, FailedLoadsAndMountsNeitherMountNorWalk) {
    bytes bad_magic = nested(byte_order::little);
    bad_magic[0] = 'X';
    bytes bad_count = nested(byte_order::little);
    fixtures::parc_put32(bad_count, 24, 0x00FFFFFF);
    put("data/magic.par", bad_magic);
    put("data/count.par", bad_count);
    put("data/short.par", bytes(20, 0));
    for (const char* path :
         {"data/missing.par", "data/magic.par", "data/count.par", "data/short.par"}) {
        for (u8 stream : {0, 1}) {
            SCOPED_TRACE(std::string(path) + (stream ? " stream" : " memory"));
            walk_probe f(path, k_heap_temp, nullptr, FILE_MODE_READ, 0, stream, 1);
            f.Wait();
            EXPECT_EQ(f.mount, 0u);
            EXPECT_TRUE(f.members.empty());
        }
    }
}

// Directories and members past 259 characters are skipped, never cut.
TEST_F(FileParTest, OverLongPathsAreSkipped) {
    const std::string a(60, 'a');
    const std::string b(60, 'b');
    const std::string c(60, 'c');
    const std::string d(60, 'd');
    put("data/long.par",
        fixtures::parc_write({{"short.txt", text("s")},
                              {a + "/" + b + "/" + c + "/" + d + "/far.txt", text("far")},
                              {a + "/near.txt", text("near")}}));
    for (u8 stream : {0, 1}) {
        walk_probe f("data/long.par", k_heap_temp, nullptr, FILE_MODE_READ, 0, stream, 1);
        f.Wait();
        const std::string F = full("data/long");
        EXPECT_EQ(f.members, (std::vector<std::string>{F + "//" + a + "/near.txt", F + "/short.txt",
                                                       "<end>"}));
    }
}

TEST_F(FileParTest, EffectSetMarksMemberKinds) {
    put("data/effect/set.par",
        fixtures::parc_write({{"a/ply.chp", text("1")},
                              {"ptc.par.evt.spd", text("2")},  // both names: bit 0 only
                              {"x.txt", text("3")}}));
    CFileParEffectSet f("data/effect/set.par", k_heap_temp, nullptr, FILE_MODE_READ);
    EXPECT_STREQ(f.Prefix(), "data/effect/set/");
    f.Wait();
    EXPECT_EQ(f.kind_mask, 0u);  // the load only mounts
    f.WalkIfMounted();
    EXPECT_EQ(f.kind_mask, 0x9u);
    EXPECT_STREQ(CFileParEffectSet::KindName(2), "evt.ind");
    EXPECT_EQ(CFileParEffectSet::KindName(4), nullptr);
    f.ClearPrefix();
    EXPECT_STREQ(f.Prefix(), "");
}

TEST_F(FileParTest, ListingsReadTheFolderEntryByEntry) {
    put("data/chara.par", nested(byte_order::big));
    {
        CFileParListing f("data/chara.par", k_heap_temp, nullptr, FILE_MODE_READ, 0, 1, 0);
        f.Wait();
        ASSERT_NE(f.listing, 0u);
        auto read_all = [&] {
            std::vector<std::string> names;
            ParDirRecord r;
            while (f.ReadEntry(&r)) {
                names.push_back(std::string(r.is_file ? "file " : "folder ") + r.name);
            }
            EXPECT_FALSE(f.ReadEntry(&r));
            return names;
        };
        const std::vector<std::string> expected = {"folder sub", "file a.txt", "file x.pib"};
        EXPECT_EQ(read_all(), expected);
        f.Rewind();
        EXPECT_EQ(read_all(), expected);
    }

    CFileParDirList dirs("data/chara.par", k_heap_temp, nullptr, FILE_MODE_READ);
    dirs.Wait();
    ASSERT_EQ(dirs.listings.size(), 1u);
    const vmk::handle sub = dirs.OpenDir((full("data/chara") + "/sub").c_str());
    ASSERT_NE(sub, 0u);
    EXPECT_EQ(dirs.listings.front(), sub);
    dirs.Close();
    EXPECT_EQ(dirs.mount, 0u);
    EXPECT_EQ(dirs.data, nullptr);
    EXPECT_TRUE(dirs.listings.empty());
}

TEST_F(FileParTest, StreamFilesCloseWithTheObject) {
    put("data/arc.par", nested(byte_order::little));
    vmk::handle file = 0;
    {
        CFilePar* f = CFilePar::Create("data/arc.par", k_heap_temp, nullptr, FILE_MODE_READ);
        ASSERT_NE(f, nullptr);
        f->Wait();
        ASSERT_NE(f->mount, 0u);
        file = f->handle;
        EXPECT_GE(vmk::file_size(file), 0);
        CFilePar::Delete(f);
    }
    for (int i = 0; i < 2000 && vmk::file_size(file) >= 0; ++i) {
        manager_->Serve();
    }
    EXPECT_LT(vmk::file_size(file), 0);
}

}  // namespace
