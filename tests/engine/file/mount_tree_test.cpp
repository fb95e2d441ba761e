#include "engine/file/mount_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/file/archive.h"
#include "tests/engine/file/archive_fixture.h"
#include "tools/fixtures/parc_writer.h"

namespace vmk {
namespace {

using fixtures::bytes;
using testing::archive_ptr;
using testing::memory_archive;
using testing::mount_at;
using testing::text;

std::vector<std::string> split(const std::string& path) {
    mount_components c;
    EXPECT_GE(c.split(path.c_str()), 0);
    std::vector<std::string> out;
    for (u32 i = 0; i < c.count(); ++i) {
        std::string s = c.name(i);
        if (c.overlong(i)) {
            s += "+";
        }
        out.push_back(s);
        // Records are NUL-padded to their full size.
        for (std::size_t j = std::strlen(c.name(i)); j < k_mount_name_bytes; ++j) {
            EXPECT_EQ(c.name(i)[j], '\0');
        }
    }
    return out;
}

TEST(MountComponents, Split) {
    const std::string c63(63, 'c');
    const std::string c64(64, 'c');
    struct row {
        std::string path;
        std::vector<std::string> parts;
    };
    const row rows[] = {
        {"", {}},
        {"/", {}},
        {"././/.", {}},
        {"a/b/c", {"a", "b", "c"}},
        {"/A//B/./C/", {"a", "b", "c"}},
        {"a\\B\\c.BIN", {"a", "b", "c.bin"}},
        {"../x/..", {"..", "x", ".."}},
        {".hidden/.x", {".hidden", ".x"}},
        {"Data/" + c63, {"data", c63}},
        {"data/" + c64 + "/y", {"data", c63 + "+", "y"}},
        {"\xC3\x89t\xC3\xA9/Z", {"\xC3\x89t\xC3\xA9", "z"}},  // only A-Z are lowered
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(split(r.path), r.parts);
    }

    // Deeper than the 32 records kept inline: the list grows.
    std::string deep;
    std::vector<std::string> parts;
    for (int i = 0; i < 100; ++i) {
        deep += "d" + std::to_string(i) + "/";
        parts.push_back("d" + std::to_string(i));
    }
    EXPECT_EQ(split(deep), parts);

    // But not without bound.
    std::string too_deep;
    for (u32 i = 0; i <= k_mount_components_max; ++i) {
        too_deep += "x/";
    }
    mount_components c;
    EXPECT_EQ(c.split(too_deep.c_str()), k_fail);
    EXPECT_EQ(c.count(), k_mount_components_max);
    EXPECT_EQ(mount_find_file(too_deep.c_str(), nullptr, nullptr), -1);
}

TEST(MountComponents, MountPathSplit) {
    char key[64];
    mount_components folder;
    EXPECT_EQ(mount_path_split(key, folder, "Data/Chara/Body"), 2);
    EXPECT_STREQ(key, "body");
    EXPECT_STREQ(folder.name(1), "chara");
    EXPECT_EQ(mount_path_split(key, folder, "a/./b/"), 1);
    EXPECT_STREQ(key, "b");
    EXPECT_EQ(mount_path_split(key, folder, "top"), 0);
    EXPECT_STREQ(key, "top");
    EXPECT_EQ(mount_path_split(key, folder, "//./"), k_fail);
    EXPECT_EQ(mount_path_split(key, folder, ("a/" + std::string(64, 'k')).c_str()), k_fail);
}

TEST(MountComponents, NameOrderIsByteOrder) {
    char a[64] = "abc";
    char b[64] = "abd";
    char c[64] = "ab";
    char d[64] = "ab\xF0";
    EXPECT_LT(mount_name_compare(a, b), 0);
    EXPECT_GT(mount_name_compare(b, a), 0);
    EXPECT_LT(mount_name_compare(c, a), 0);
    EXPECT_GT(mount_name_compare(d, a), 0);  // bytes are unsigned
    EXPECT_EQ(mount_name_compare(a, a), 0);
}

TEST(MountHandles, GrowthRule) {
    const std::pair<u32, u32> rows[] = {{0, 16},  {1, 16},  {16, 32}, {17, 32},
                                        {32, 48}, {48, 80}, {80, 128}};
    for (const auto& [from, to] : rows) {
        EXPECT_EQ(archive_handle_array_grown(from), to) << from;
    }
}

// Archives for the tree: "chara" holds body/arm.bin and b.bin.
bytes chara_archive() {
    return fixtures::parc_write(
        {{"body/arm.bin", text("arm")}, {"B.bin", text("b")}, {"body/deep/x.bin", text("x")}});
}

class MountTree : public testing::EngineTest {};

TEST_F(MountTree, FindFile) {
    memory_archive chara(chara_archive(), "Chara");
    memory_archive other(fixtures::parc_write({{"o.bin", text("o")}}), "other");
    memory_archive open(fixtures::parc_write({{"open.bin", text("o")}}), "open");
    ASSERT_TRUE(chara.attach());
    ASSERT_TRUE(other.attach());
    ASSERT_TRUE(open.attach());
    open.arc->add_flags(k_archive_fall_through);
    ASSERT_EQ(mount_at(chara.arc.get(), "data"), k_ok);
    ASSERT_EQ(mount_at(other.arc.get(), "data"), k_ok);
    ASSERT_EQ(mount_at(open.arc.get(), "Data/"), k_ok);

    const handle c = chara.arc->archive_handle();
    const handle o = other.arc->archive_handle();
    u32 b_index = 0;
    u32 arm_index = 0;
    ASSERT_EQ(chara.arc->find_file("b.bin", &b_index), 0);
    ASSERT_EQ(chara.arc->find_file("body/arm.bin", &arm_index), 0);

    struct row {
        const char* path;
        s32 result;
        handle archive;
        u32 index;
    };
    const row rows[] = {
        {"data/chara/b.bin", 0, c, b_index},
        {"DATA/Chara/B.BIN", 0, c, b_index},
        {"./data/./chara//b.bin", 0, c, b_index},
        {"data\\chara\\body\\arm.bin", 0, c, arm_index},
        {"data/other/o.bin", 0, o, 0},
        {"data/chara/missing.bin", 1, c, 0},  // claimed, absent: no loose file
        {"data/chara/body/missing.bin", 1, c, 0},
        {"data/other/b.bin", 1, o, 0},
        {"data/open/missing.bin", -1, 0, 0},  // the archive lets it fall through
        {"data/nothing/b.bin", -1, 0, 0},     // another folder of the node
        {"data/chara", -1, 0, 0},             // the mount point itself
        {"data", -1, 0, 0},
        {"elsewhere/chara/b.bin", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        handle h = 0;
        u32 index = 0;
        EXPECT_EQ(mount_find_file(r.path, &h, &index), r.result);
        EXPECT_EQ(h, r.archive);
        EXPECT_EQ(index, r.index);
    }
    EXPECT_EQ(archive_find(nullptr, nullptr, "data/chara/b.bin"), 0);

    // A long component matches no archive key even if its first 63 bytes do.
    memory_archive long_key(chara_archive(), std::string(63, 'k').c_str());
    ASSERT_TRUE(long_key.attach());
    ASSERT_EQ(mount_at(long_key.arc.get(), "data"), k_ok);
    EXPECT_EQ(
        mount_find_file(("data/" + std::string(63, 'k') + "/b.bin").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(
        mount_find_file(("data/" + std::string(64, 'k') + "/b.bin").c_str(), nullptr, nullptr), -1);

    for (memory_archive* m : {&chara, &other, &open, &long_key}) {
        EXPECT_EQ(m->arc->unmount(), k_ok);
    }
}

TEST_F(MountTree, DeeperArchivesBelowAnArchive) {
    memory_archive chara(chara_archive(), "chara");
    memory_archive sub(fixtures::parc_write({{"s.bin", text("s")}}), "sub");
    ASSERT_TRUE(chara.attach());
    ASSERT_TRUE(sub.attach());
    ASSERT_EQ(mount_at(chara.arc.get(), "data"), k_ok);
    ASSERT_EQ(mount_at(sub.arc.get(), "data/chara"), k_ok);
    handle h = 0;
    EXPECT_EQ(mount_find_file("data/chara/b.bin", &h, nullptr), 0);
    EXPECT_EQ(h, chara.arc->archive_handle());
    EXPECT_EQ(mount_find_file("data/chara/sub/s.bin", &h, nullptr), 0);
    EXPECT_EQ(h, sub.arc->archive_handle());
    EXPECT_EQ(sub.arc->unmount(), k_ok);
    EXPECT_EQ(chara.arc->unmount(), k_ok);
}

TEST_F(MountTree, DuplicateKeyLeavesTheTreeAsItWas) {
    memory_archive first(chara_archive(), "y");
    memory_archive second(chara_archive(), "Y");
    ASSERT_TRUE(first.attach());
    ASSERT_TRUE(second.attach());
    ASSERT_EQ(mount_at(first.arc.get(), "a/x"), k_ok);
    const u32 nodes = mount_tree().node_count;
    EXPECT_EQ(nodes, 3u);  // root, a, x
    EXPECT_EQ(mount_at(second.arc.get(), "a/x"), k_fail);
    EXPECT_EQ(mount_tree().node_count, nodes);
    EXPECT_FALSE(second.arc->mounted());
    EXPECT_EQ(second.arc->node(), nullptr);
    EXPECT_EQ(mount_tree().root->refs, 1u);
    EXPECT_EQ(mount_at(first.arc.get(), "b"), k_fail);  // already mounted
    EXPECT_EQ(mount_tree().node_count, nodes);
    EXPECT_EQ(second.arc->unmount(), k_fail);
    EXPECT_EQ(first.arc->unmount(), k_ok);
    EXPECT_EQ(mount_tree().node_count, 0u);
    // Now the second one mounts there.
    EXPECT_EQ(mount_at(second.arc.get(), "a/x"), k_ok);
    EXPECT_EQ(second.arc->unmount(), k_ok);
}

// Refuses every allocation after the first `allowed`.
class limited_allocator final : public isl_allocator {
public:
    explicit limited_allocator(int allowed) : allowed_(allowed) {}
    void* allocate(std::size_t size, std::size_t alignment) override {
        if (allowed_-- <= 0) {
            return nullptr;
        }
        return system_alloc(size, alignment);
    }
    void* reallocate(void* p, std::size_t size, std::size_t alignment) override {
        return system_realloc(p, size, alignment);
    }
    void free(void* p) override { system_free(p); }

private:
    int allowed_;
};

TEST_F(MountTree, FailedNodeAllocationRollsBack) {
    memory_archive a(chara_archive(), "k");
    memory_archive b(chara_archive(), "k");
    ASSERT_TRUE(a.attach());
    ASSERT_TRUE(b.attach());
    ASSERT_EQ(mount_at(a.arc.get(), "p"), k_ok);  // root, p
    limited_allocator two_more(2);
    mount_tree().allocator = &two_more;
    // p exists; q, r, s are new and the third allocation fails.
    EXPECT_EQ(mount_at(b.arc.get(), "p/q/r/s"), k_fail);
    mount_tree().allocator = nullptr;
    EXPECT_EQ(mount_tree().node_count, 2u);
    EXPECT_EQ(mount_tree().root->refs, 1u);
    EXPECT_FALSE(b.arc->mounted());
    EXPECT_EQ(mount_find_file("p/k/b.bin", nullptr, nullptr), 0);
    EXPECT_EQ(a.arc->unmount(), k_ok);
    EXPECT_EQ(mount_tree().root, nullptr);
}

TEST_F(MountTree, UnmountFreesEmptyNodes) {
    memory_archive deep(chara_archive(), "deep");
    memory_archive side(chara_archive(), "side");
    memory_archive top(chara_archive(), "top");
    ASSERT_TRUE(deep.attach());
    ASSERT_TRUE(side.attach());
    ASSERT_TRUE(top.attach());
    ASSERT_EQ(mount_at(deep.arc.get(), "a/b/c"), k_ok);
    ASSERT_EQ(mount_at(side.arc.get(), "a/d"), k_ok);
    ASSERT_EQ(mount_at(top.arc.get(), ""), k_ok);
    EXPECT_EQ(mount_tree().node_count, 5u);  // root, a, b, c, d
    EXPECT_EQ(deep.arc->unmount(), k_ok);
    EXPECT_EQ(mount_tree().node_count, 3u);  // root, a, d
    EXPECT_EQ(mount_find_file("a/b/c/deep/b.bin", nullptr, nullptr), -1);
    EXPECT_EQ(mount_find_file("a/d/side/b.bin", nullptr, nullptr), 0);
    EXPECT_EQ(mount_find_file("top/b.bin", nullptr, nullptr), 0);
    EXPECT_EQ(side.arc->unmount(), k_ok);
    EXPECT_EQ(mount_tree().node_count, 1u);
    EXPECT_EQ(top.arc->unmount(), k_ok);
    EXPECT_EQ(mount_tree().node_count, 0u);
    EXPECT_EQ(mount_tree().root, nullptr);
}

TEST_F(MountTree, ReleaseUnmounts) {
    memory_archive m(chara_archive(), "gone");
    ASSERT_TRUE(m.attach());
    ASSERT_EQ(mount_at(m.arc.get(), "x"), k_ok);
    mount_components folder;
    folder.split("x");
    char key[64] = "gone";
    csl_archive* found = mount_find_archive(key, folder);
    ASSERT_EQ(found, m.arc.get());
    EXPECT_EQ(found->ref_count(), 2u);
    EXPECT_EQ(found->release(), 1u);
    char other[64] = "other";
    EXPECT_EQ(mount_find_archive(other, folder), nullptr);
    m.arc.reset();  // the last reference: out of the tree
    EXPECT_EQ(mount_tree().root, nullptr);
    EXPECT_EQ(mount_find_file("x/gone/b.bin", nullptr, nullptr), -1);
}

TEST_F(MountTree, FindFolder) {
    memory_archive chara(chara_archive(), "chara");
    ASSERT_TRUE(chara.attach());
    ASSERT_EQ(mount_at(chara.arc.get(), "data/Up"), k_ok);
    const handle h = chara.arc->archive_handle();
    const u32 body = chara.arc->folder_index(0, 0);
    const u32 deep = chara.arc->folder_index(body, 0);
    struct row {
        const char* path;
        result r;
        u32 folder;
    };
    const row rows[] = {
        {"data/up/chara", k_ok, 0},
        {"data/up/chara/", k_ok, 0},
        {"DATA/up/./chara/Body", k_ok, body},
        {"data/up/chara/body/deep/", k_ok, deep},
        {"data/up/chara/body/none", k_fail, 0},
        {"data/up/chara/b.bin", k_fail, 0},  // a file is not a folder
        {"data/up/other", k_fail, 0},
        {"data/chara", k_fail, 0},
        {"data/down/chara", k_fail, 0},
        {"data/up", k_fail, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        u32 folder = 0;
        EXPECT_EQ(mount_find_folder(h, r.path, &folder), r.r);
        EXPECT_EQ(folder, r.folder);
    }
    u32 position = 7;
    EXPECT_EQ(archive_list_start(&position, h, "data/up/chara/body"), k_ok);
    EXPECT_EQ(position, body);
    EXPECT_EQ(mount_find_folder(h + 1, "data/up/chara", &position), k_fail);
    EXPECT_EQ(chara.arc->unmount(), k_ok);
    EXPECT_EQ(mount_find_folder(h, "data/up/chara", &position), k_fail);
}

TEST_F(MountTree, ListArchivesInKeyOrder) {
    std::vector<std::unique_ptr<memory_archive>> archives;
    const bytes image = chara_archive();
    for (const char* key : {"m", "b", "z", "a"}) {
        archives.push_back(std::make_unique<memory_archive>(image, key));
        ASSERT_TRUE(archives.back()->attach());
        ASSERT_EQ(mount_at(archives.back()->arc.get(), "list/here"), k_ok);
    }
    archive_handle_array out;
    EXPECT_EQ(mount_list_archives("list/here", &out), 4);
    ASSERT_EQ(out.count, 4u);
    EXPECT_EQ(out.capacity, 16u);
    const char* order[] = {"a", "b", "m", "z"};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_STREQ(archive_from_handle(out.data[i])->key(), order[i]);
    }
    EXPECT_EQ(mount_list_archives("list", &out), 0);
    EXPECT_EQ(mount_list_archives("nowhere", &out), 0);
    EXPECT_EQ(out.count, 4u);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(out.push(0), k_ok);
    }
    EXPECT_EQ(out.capacity, 32u);
    for (auto& a : archives) {
        EXPECT_EQ(a->arc->unmount(), k_ok);
    }
}

TEST_F(MountTree, LookupsRunBesideChanges) {
    memory_archive stable(chara_archive(), "stable");
    ASSERT_TRUE(stable.attach());
    ASSERT_EQ(mount_at(stable.arc.get(), "root/data"), k_ok);
    const bytes image = chara_archive();
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                handle h = 0;
                if (mount_find_file("root/data/stable/body/arm.bin", &h, nullptr) != 0 ||
                    h != stable.arc->archive_handle()) {
                    misses.fetch_add(1);
                }
                mount_find_file("root/data/churn/b.bin", nullptr, nullptr);
                mount_components folder;
                folder.split("root/data");
                char key[64] = "churn";
                if (csl_archive* a = mount_find_archive(key, folder)) {
                    a->release();
                }
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        memory_archive churn(image, "churn");
        ASSERT_TRUE(churn.attach());
        ASSERT_EQ(mount_at(churn.arc.get(), i % 2 == 0 ? "root/data" : "root/data/x/y"), k_ok);
        // Out of the tree before its image goes; a reader may still hold a
        // reference, and the archive goes with the last one.
        ASSERT_EQ(churn.arc->unmount(), k_ok);
    }
    stop.store(true);
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(stable.arc->unmount(), k_ok);
}

}  // namespace
}  // namespace vmk
