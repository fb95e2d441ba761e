#include "src/file/file_snapbooth_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/src/file/file_manager_fixture.h"

namespace {

using file_testing::FileManagerTest;
using vmk::u32;

std::string pack(u32 i) { return "user/snapboothpak" + std::to_string(i); }

class SnapboothCacheFiles : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        services_.user_path = at("user");
        put("data/boot/syscache/snapboothpak0", std::string(k_snapbooth_cache_bytes + 16, 'T'));
    }
    int writers(const CFileSnapboothCache& cache) const {
        int n = 0;
        for (const auto* w : cache.writers) {
            n += w != nullptr ? 1 : 0;
        }
        return n;
    }
};

TEST_F(SnapboothCacheFiles, WritesOnlyTheMissingFiles) {
    for (u32 i = 0; i < 23; ++i) {
        put(pack(i), std::string("kept"));
    }
    {
        CFileSnapboothCache cache;
        cache.Wait();
        ASSERT_EQ(writers(cache), 1);
        ASSERT_NE(cache.writers[23], nullptr);
        EXPECT_EQ(cache.writers[23]->index, 23u);
        EXPECT_NE(cache.data, nullptr);
        cache.writers[23]->Wait();
        EXPECT_EQ(cache.writers[23]->GetStatus(), FILE_STATUS_OK);
        EXPECT_EQ(cache.data, nullptr) << "the template is freed once the last file is written";
    }
    EXPECT_EQ(contents(pack(23)), std::string(k_snapbooth_cache_bytes, 'T'));
    EXPECT_EQ(contents(pack(0)), "kept");

    // Every file present: no writer, the template stays.
    CFileSnapboothCache again;
    again.Wait();
    EXPECT_EQ(writers(again), 0);
    EXPECT_NE(again.data, nullptr);
}

TEST_F(SnapboothCacheFiles, AllMissingAreWrittenAndTheTemplateGoesLast) {
    CFileSnapboothCache cache;
    cache.Wait();
    ASSERT_EQ(writers(cache), 24);
    // The last file's write ends before the others: the template stays until
    // none of them reads it.
    cache.writers[23]->Wait();
    EXPECT_NE(cache.data, nullptr);
    manager_->WaitAll();
    EXPECT_EQ(cache.data, nullptr);
    for (u32 i = 0; i < 24; ++i) {
        EXPECT_EQ(std::filesystem::file_size(at(pack(i))), k_snapbooth_cache_bytes) << i;
    }
}

TEST_F(SnapboothCacheFiles, RefusedFoldersAndShortTemplatesWriteNothing) {
    // A folder that cannot be written: every write fails, the template stays.
    services_.user_path = at("user/absent");
    {
        CFileSnapboothCache cache;
        cache.Wait();
        ASSERT_EQ(writers(cache), 24);
        manager_->WaitAll();
        for (const auto* w : cache.writers) {
            EXPECT_EQ(w->GetStatus(), FILE_STATUS_FAILED);
        }
        EXPECT_NE(cache.data, nullptr);
    }
    // No folder, or one too long for the names: nothing is queued.
    for (const std::string& folder : {std::string(), std::string(300, 'u')}) {
        services_.user_path = folder;
        CFileSnapboothCache cache;
        cache.Wait();
        EXPECT_EQ(writers(cache), 0);
    }
    // A template shorter than a cache file.
    services_.user_path = at("user");
    put("data/boot/syscache/snapboothpak0", std::string(100, 'T'));
    CFileSnapboothCache cache;
    cache.Wait();
    EXPECT_EQ(writers(cache), 0);
    EXPECT_FALSE(std::filesystem::exists(at(pack(0))));
}

TEST_F(SnapboothCacheFiles, DestroyingTheCacheWithWritesQueuedCancelsThem) {
    {
        CFileSnapboothCache cache;
        cache.Wait();
        ASSERT_EQ(writers(cache), 24);
    }
    manager_->WaitAll();
    for (u32 i = 0; i < 24; ++i) {
        EXPECT_FALSE(std::filesystem::exists(at(pack(i)))) << i;
    }
}

}  // namespace
