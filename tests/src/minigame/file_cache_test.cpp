// The minigame data-file cache: sharing by exact name, references, refusal
// and the exit routine.
#include <gtest/gtest.h>

#include <string>

#include "src/file/file_base.h"
#include "src/minigame/file_cache.h"

namespace {

int g_files_made = 0;
bool g_refuse_files = false;

CFileBase* counting_factory(const char* name, int heap, int mode) {
    if (g_refuse_files) {
        return nullptr;
    }
    ++g_files_made;
    // No file manager runs here: the object ends its request as failed at once.
    return new CFileBase(name, heap, mode);
}

class MinigameFileCache : public ::testing::Test {
protected:
    FileCache cache;
    void SetUp() override {
        g_files_made = 0;
        g_refuse_files = false;
        cache.SetFileFactory(counting_factory);
    }
    void TearDown() override {
        while (cache.First() != nullptr) {
            FileCacheEntry* e = cache.First();
            while (e->count > 1) {
                cache.Release(e);
            }
            cache.Release(e);
        }
    }
};

TEST_F(MinigameFileCache, SameNameSharesOneEntryAndFile) {
    FileCacheEntry* a = cache.Acquire("data/mg/bat.bin", 0, 0);
    FileCacheEntry* b = cache.Acquire("data/mg/bat.bin", 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->count, 2u);
    EXPECT_EQ(g_files_made, 1);
    EXPECT_EQ(cache.EntryCount(), 1u);

    // Case or slash differences make separate entries; the newest is first.
    for (const char* other : {"data/mg/BAT.bin", "data\\mg\\bat.bin", "data/mg/bat.bi"}) {
        FileCacheEntry* e = cache.Acquire(other, 0, 0);
        ASSERT_NE(e, nullptr) << other;
        EXPECT_NE(e, a) << other;
        EXPECT_EQ(cache.First(), e);
    }
    EXPECT_EQ(cache.EntryCount(), 4u);
    EXPECT_EQ(g_files_made, 4);

    EXPECT_TRUE(cache.Release(a));
    EXPECT_EQ(a->count, 1u);
    EXPECT_TRUE(cache.Release(a));  // last reference: file and entry gone (asan)
    EXPECT_EQ(cache.EntryCount(), 3u);
    FileCacheEntry stranger;
    EXPECT_FALSE(cache.Release(&stranger));
}

TEST_F(MinigameFileCache, RefusedNamesAndFilesMakeNoEntry) {
    const std::string longest(259, 'a');
    const std::string too_long(260, 'a');
    EXPECT_NE(cache.Acquire(longest.c_str(), 0, 0), nullptr);
    EXPECT_EQ(cache.Acquire(too_long.c_str(), 0, 0), nullptr);
    EXPECT_EQ(cache.Acquire(nullptr, 0, 0), nullptr);
    g_refuse_files = true;
    EXPECT_EQ(cache.Acquire("data/mg/other.bin", 0, 0), nullptr);
    EXPECT_EQ(cache.EntryCount(), 1u);
}

TEST_F(MinigameFileCache, ExitUnlinksEntriesWithoutFreeingThem) {
    FileCacheEntry* a = cache.Acquire("a", 0, 0);
    FileCacheEntry* b = cache.Acquire("b", 0, 0);
    cache.UnlinkAll();
    EXPECT_EQ(cache.First(), nullptr);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(a->count, 1u);
    // The holders still own them.
    delete a->file;
    delete a;
    delete b->file;
    delete b;
    EXPECT_NE(g_file_cache, nullptr);
}

}  // namespace
