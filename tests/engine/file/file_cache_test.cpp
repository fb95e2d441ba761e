#include "engine/file/file_cache.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/system.h"
#include "engine/file/archive.h"
#include "engine/file/file_access.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/mount_tree.h"
#include "tests/engine/file/forwarding_access.h"
#include "tools/fixtures/parc_writer.h"

namespace vmk {
namespace {

using namespace std::chrono_literals;
constexpr u64 k_page = k_filecache_page_bytes;

// A file access over the engine's own that counts page reads by position and
// can fail them (after scribbling over the buffer) or cut them short.
class counting_access final : public forwarding_access {
public:
    explicit counting_access(isl_file_access* inner) : forwarding_access(inner) {}

    s64 read_at(handle h, void* buffer, u32 count, s64 position) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            positions_.push_back(position);
        }
        if (fail_reads.load() > 0) {
            fail_reads.fetch_sub(1);
            std::memset(buffer, 0xEE, count);  // junk that must never be served
            return -1;
        }
        if (short_reads.load() > 0) {
            short_reads.fetch_sub(1);
            count /= 2;
        }
        return inner_->read_at(h, buffer, count, position);
    }

    std::vector<s64> reads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return positions_;
    }
    std::size_t read_count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return positions_.size();
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        positions_.clear();
    }

    std::atomic<int> fail_reads{0};
    std::atomic<int> short_reads{0};

private:
    std::mutex mutex_;
    std::vector<s64> positions_;
};

// Byte strings compared without printing them whole.
::testing::AssertionResult same(const std::string& got, const std::string& want) {
    if (got == want) {
        return ::testing::AssertionSuccess();
    }
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) {
        ++i;
    }
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << i;
}

std::string pattern_bytes(std::size_t size, u32 seed) {
    std::string data(size, '\0');
    std::mt19937 random(seed);
    for (char& c : data) {
        c = static_cast<char>(random() & 0xFF);
    }
    return data;
}

// An engine with its file layer started with a cache of `cache_bytes()`, and a
// temporary data folder that is also the user folder.
class FileCache : public ::testing::Test {
protected:
    virtual u64 cache_bytes() const { return 4 * k_page; }  // three pages

    void SetUp() override {
        ASSERT_GE(system_init(nullptr), 0);
        settings_.size = cache_bytes();
        ASSERT_EQ(file_initialize(32, &settings_), k_ok);
        ASSERT_TRUE(filecache_active());
        char dir[] = "/tmp/vmk_fcache_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_TRUE(fs_set_data_root(root_.c_str()));
        const char* folders[] = {root_.c_str()};
        ASSERT_TRUE(fs_set_user_folders(folders, 1));
        access_ = std::make_unique<counting_access>(file_get_access());
        file_set_access(access_.get());
    }

    void TearDown() override {
        file_terminate();
        EXPECT_FALSE(filecache_active());
        system_shutdown();
        fs_set_user_folders(nullptr, 0);
        fs_set_data_root(nullptr);
        std::filesystem::remove_all(root_);
    }

    std::string put(const std::string& name, const std::string& bytes) {
        const std::string path = root_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Reads `length` bytes at `offset` through the file requests (and so
    // through the cache); the bytes read, or "<failed>".
    static std::string read_range(const std::string& path, u64 offset, u32 length) {
        handle h = 0;
        file_open_sync(&h, path.c_str());
        if (h == 0) {
            return "<no open>";
        }
        std::string out(length, '\0');
        std::string result = "<failed>";
        if (file_seek(h, static_cast<s64>(offset), false) == static_cast<s64>(offset)) {
            const s64 n = file_read_sync(h, out.data(), length);
            if (n >= 0) {
                result = out.substr(0, static_cast<std::size_t>(n));
            }
        }
        file_close_sync(h);
        return result;
    }

    static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    static filecache_stats stats() {
        filecache_stats s;
        EXPECT_EQ(filecache_get_stats(&s), k_ok);
        return s;
    }

    filecache_settings settings_;
    std::string root_;
    std::unique_ptr<counting_access> access_;
};

// ---- start-up, layout, entries -----------------------------------------------------------

TEST(FileCacheStartUp, SizeZeroMeansNoCacheAndEverythingFailsSoftly) {
    ASSERT_GE(system_init(nullptr), 0);
    ASSERT_EQ(file_initialize(8, nullptr), k_ok);
    EXPECT_FALSE(filecache_active());
    EXPECT_EQ(filecache_init(0), 1);
    EXPECT_EQ(filecache_preload_start(nullptr), 1);
    EXPECT_EQ(filecache_open("data/a.bin"), nullptr);
    EXPECT_EQ(filecache_preload_file("data/a.bin", 0), k_fail);
    EXPECT_EQ(filecache_exclude("*.bik", 0), k_fail);
    filecache_invalidate_path("data/a.bin");
    filecache_clear();
    filecache_flush();
    filecache_stats s;
    EXPECT_EQ(filecache_get_stats(&s), k_fail);

    // Too small to hold a page besides its bookkeeping.
    EXPECT_EQ(filecache_init(k_page), k_fail);
    EXPECT_EQ(filecache_init(k_page + 1000), k_fail);
    EXPECT_FALSE(filecache_active());

    ASSERT_EQ(filecache_init(2 * k_page), k_ok);
    EXPECT_EQ(filecache_init(2 * k_page), k_fail) << "a cache exists";
    file_terminate();
    EXPECT_FALSE(filecache_active());
    system_shutdown();
}

TEST(FileCacheStartUp, BlockLayoutGivesTheExpectedPageCount) {
    ASSERT_GE(system_init(nullptr), 0);
    struct layout_case {
        u64 size;
        u32 pages;
    };
    // T = S / 64 KiB; D = (T - 1) x 64 rounded up to 64 KiB is R, E = R - D;
    // E < 9,728 gives (S - 64 KiB - R) / 64 KiB pages, else (S - R) / 64 KiB.
    const layout_case cases[] = {
        {2 * k_page, 1},                                // D = 64, E = 65,472
        {4 * k_page, 3},       {4 * k_page + 4096, 3},  // a part page is not used
        {1000 * k_page, 998},   // D = 63,936, E = 1,600: a page goes to the records
        {1024 * k_page, 1022},  // D = 65,472, E = 64
        {1100 * k_page, 1098},  // D = 70,336, R = 131,072, E = 60,736
        {2000 * k_page, 1997},  // D = 127,936, R = 131,072, E = 3,136
    };
    for (const layout_case& c : cases) {
        ASSERT_EQ(filecache_init(c.size), k_ok) << c.size;
        filecache_stats s;
        ASSERT_EQ(filecache_get_stats(&s), k_ok);
        EXPECT_EQ(s.pages, c.pages) << c.size;
        EXPECT_EQ(s.cached_pages, 0u);
        filecache_release();
    }
    system_shutdown();
}

TEST_F(FileCache, NamesAreNormalisedLowerCasedAndKeyed) {
    filecache_name n;
    ASSERT_TRUE(filecache_make_name(&n, "Data\\Sound//A.WAV"));
    EXPECT_STREQ(n.text, "data/sound/a.wav");
    u32 sum = 0;
    for (const char c : std::string("data/sound/a.wav")) {
        sum += static_cast<u8>(c);
    }
    EXPECT_EQ(n.key, 16u | sum << 9);
    EXPECT_FALSE(filecache_make_name(&n, nullptr));
    EXPECT_FALSE(filecache_make_name(&n, std::string(300, 'a').c_str()));

    // Any letter case finds the same entry; it lives while referenced.
    filecache_entry* a = filecache_open("data/Map/Field.bin");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(filecache_open("DATA/map/FIELD.BIN"), a);
    EXPECT_NE(filecache_open("data/map/field.bim"), a);
    EXPECT_EQ(stats().entries, 2u);
    filecache_close(filecache_open("data/map/field.bim"));  // one reference left of it
    filecache_close(a);
    EXPECT_EQ(stats().entries, 2u);
    filecache_close(a);
    EXPECT_EQ(stats().entries, 1u);
}

TEST_F(FileCache, ExclusionPatterns) {
    ASSERT_EQ(filecache_exclude("*.BIK", 0), k_ok);   // suffix
    ASSERT_EQ(filecache_exclude("Sound/", 0), k_ok);  // prefix
    ASSERT_EQ(filecache_exclude("data/exact.bin", 0), k_ok);
    ASSERT_EQ(filecache_exclude("temp", k_filecache_exclude_contains), k_ok);
    ASSERT_EQ(filecache_exclude("log", k_filecache_exclude_prefix), k_ok);
    ASSERT_EQ(filecache_exclude(".tmp", k_filecache_exclude_suffix), k_ok);
    EXPECT_EQ(stats().patterns, 6u);
    // Already covered by a pattern: dropped.
    ASSERT_EQ(filecache_exclude("sound/voice/", 0), k_ok);
    ASSERT_EQ(filecache_exclude("x/a.bik", 0), k_ok);
    EXPECT_EQ(stats().patterns, 6u);
    EXPECT_EQ(filecache_exclude("", 0), k_fail);

    struct name_case {
        const char* name;
        bool excluded;
    };
    const name_case cases[] = {
        {"movie/a.bik", true},
        {"a.bik", false},  // no longer than the pattern
        {"b.bik", false},
        {"xa.bik", true},
        {"movie/a.bika", false},
        {"sound/se.wav", true},
        {"SOUND/bgm.wav", true},
        {"data/sound/se.wav", false},
        {"data/exact.bin", true},
        {"data/exact.bin2", false},
        {"data/my_temp_file", true},
        {"logs/x", true},
        {"a/logs/x", false},
        {"x.tmp", true},
        {"tmp", false},  // flag 8: longer names ending in "tmp"
        {"data/plain.bin", false},
    };
    for (const name_case& c : cases) {
        filecache_name n;
        ASSERT_TRUE(filecache_make_name(&n, c.name));
        EXPECT_EQ(filecache_is_excluded(n), c.excluded) << c.name;
        filecache_entry* e = filecache_open(c.name);
        EXPECT_EQ(e == nullptr, c.excluded) << c.name;
        filecache_close(e);
    }

    filecache_exclude_clear();
    EXPECT_EQ(stats().patterns, 0u);
    filecache_entry* e = filecache_open("movie/a.bik");
    EXPECT_NE(e, nullptr);
    filecache_close(e);
}

// ---- reads -----------------------------------------------------------------------------

class FileCacheLarge : public FileCache {
protected:
    u64 cache_bytes() const override { return 64 * k_page; }
};

TEST_F(FileCacheLarge, ReadsMatchTheFileForEveryOffsetAndLength) {
    const u64 size = 3 * k_page + 1234;
    const std::string data = pattern_bytes(size, 1);
    const std::string path = put("data/big.bin", data);
    struct range {
        u64 offset;
        u32 length;
    };
    const range cases[] = {
        {0, static_cast<u32>(size)},
        {60000, 100000},
        {65535, 2},
        {65536, 65536},
        {1, 65535},
        {size - 10, 100},
        {size, 10},
        {size - 1234, 1234},
        {131071, 70000},
        {7, 0},
    };
    for (const range& r : cases) {
        const u64 end = std::min<u64>(size, r.offset + r.length);
        const std::string expected = data.substr(r.offset, end - r.offset);
        access_->reset();
        EXPECT_TRUE(same(read_range(path, r.offset, r.length), expected))
            << r.offset << "+" << r.length;
        // The same range again comes from the cache alone.
        access_->reset();
        EXPECT_TRUE(same(read_range(path, r.offset, r.length), expected))
            << r.offset << "+" << r.length;
        EXPECT_EQ(access_->read_count(), 0u) << r.offset << "+" << r.length;
    }
    EXPECT_EQ(filecache_cached_pages(path.c_str()), 4u);
}

TEST_F(FileCacheLarge, AReadGoesInPiecesThatEndAtPageBoundaries) {
    const std::string data = pattern_bytes(4 * k_page, 2);
    const std::string path = put("data/pieces.bin", data);
    handle h = 0;
    file_open_sync(&h, path.c_str());
    ASSERT_NE(h, 0u);
    file_object* o = file_object_get(h);
    ASSERT_NE(o->cache_object, nullptr);

    // The read loop of a queue, by hand: 100,000 bytes from 60,000.
    std::string out(100000, '\0');
    o->position.store(60000);
    o->request_length = 100000;
    o->request_buffer = out.data();
    o->bytes_done.store(0);
    std::vector<s64> pieces;
    for (;;) {
        const s64 n = filecache_read(o, file_get_access(), false);
        ASSERT_GE(n, 0);
        if (n == 0) {
            break;
        }
        pieces.push_back(n);
        o->bytes_done.fetch_add(static_cast<u64>(n));
    }
    EXPECT_EQ(pieces, (std::vector<s64>{5536, 65536, 28928}));
    EXPECT_EQ(o->position.load(), 160000);
    EXPECT_TRUE(same(out, data.substr(60000, 100000)));
    // Whole pages were read at page offsets.
    EXPECT_EQ(access_->reads(), (std::vector<s64>{0, 65536, 131072}));

    // Without copying (a preload), nothing is written to the buffer.
    std::string untouched(1000, 'u');
    o->position.store(200000);
    o->request_length = 1000;
    o->request_buffer = untouched.data();
    o->bytes_done.store(0);
    EXPECT_EQ(filecache_read(o, file_get_access(), true), 1000);
    EXPECT_TRUE(same(untouched, std::string(1000, 'u')));
    EXPECT_EQ(o->position.load(), 201000);
    EXPECT_EQ(file_close_sync(h), k_ok);
}

TEST_F(FileCache, EvictsTheLeastRecentlyReadPage) {
    ASSERT_EQ(stats().pages, 3u);
    const std::string data = pattern_bytes(5 * k_page, 3);
    const std::string path = put("data/lru.bin", data);
    auto read_page = [&](u64 page) {
        access_->reset();
        EXPECT_TRUE(same(read_range(path, page * k_page, 100), data.substr(page * k_page, 100)))
            << page;
        return access_->reads();
    };
    const std::vector<s64> none;
    auto at = [](u64 page) { return std::vector<s64>{static_cast<s64>(page * k_page)}; };
    EXPECT_EQ(read_page(0), at(0));
    EXPECT_EQ(read_page(1), at(1));
    EXPECT_EQ(read_page(2), at(2));
    EXPECT_EQ(read_page(0), none);   // page 0 is now the most recent
    EXPECT_EQ(read_page(3), at(3));  // evicts page 1
    EXPECT_EQ(read_page(0), none);
    EXPECT_EQ(read_page(2), none);
    EXPECT_EQ(read_page(3), none);
    EXPECT_EQ(read_page(1), at(1));  // evicts page 0, the least recent
    EXPECT_EQ(read_page(0), at(0));
    EXPECT_EQ(stats().cached_pages, 3u);
}

TEST_F(FileCache, EntriesTakePagesWhenTheirRecordsRunOut) {
    // Three pages, 214 records in the block's record room: the 215th entry
    // takes a page for good and cuts it into records.
    std::vector<filecache_entry*> entries;
    for (int i = 0; i < 215; ++i) {
        filecache_entry* e = filecache_open(("data/e" + std::to_string(i)).c_str());
        ASSERT_NE(e, nullptr) << i;
        entries.push_back(e);
    }
    EXPECT_EQ(stats().pages, 2u);
    for (filecache_entry* e : entries) {
        filecache_close(e);
    }
    EXPECT_EQ(stats().entries, 0u);
    // The cache still works with what is left.
    const std::string data = pattern_bytes(3 * k_page, 4);
    const std::string path = put("data/after.bin", data);
    EXPECT_TRUE(same(read_range(path, 0, static_cast<u32>(data.size())), data));
}

// ---- invalidation ---------------------------------------------------------------------------

TEST_F(FileCacheLarge, CreatingOrInvalidatingAPathDropsItsPages) {
    const std::string old_data = pattern_bytes(2 * k_page, 5);
    const std::string path = put("data/save.bin", old_data);
    EXPECT_TRUE(same(read_range(path, 0, static_cast<u32>(old_data.size())), old_data));
    EXPECT_EQ(filecache_cached_pages(path.c_str()), 2u);

    // An explicit invalidation while a reader has the file open: its later
    // reads load the pages again.
    handle reader = 0;
    file_open_sync(&reader, path.c_str());
    ASSERT_NE(reader, 0u);
    filecache_invalidate_path(path.c_str());
    EXPECT_EQ(filecache_cached_pages(path.c_str()), 0u);
    access_->reset();
    std::string out(100, '\0');
    EXPECT_EQ(file_read_sync(reader, out.data(), 100), 100);
    EXPECT_EQ(out, old_data.substr(0, 100));
    EXPECT_EQ(access_->read_count(), 1u);
    EXPECT_EQ(file_close_sync(reader), k_ok);

    // Rewriting the file: a reader that opens while it is being written caches
    // what is there so far; the close of the writer drops that again.
    const std::string new_data = pattern_bytes(2 * k_page, 6);
    handle writer = 0;
    file_create_sync(&writer, path.c_str());
    ASSERT_NE(writer, 0u);
    EXPECT_EQ(filecache_cached_pages(path.c_str()), 0u);
    ASSERT_EQ(file_write_sync(writer, new_data.data(), 1000), 1000);
    EXPECT_TRUE(same(read_range(path, 0, 5000), new_data.substr(0, 1000)));
    const u32 rest = static_cast<u32>(new_data.size() - 1000);
    ASSERT_EQ(file_write_sync(writer, new_data.data() + 1000, rest), static_cast<s64>(rest));
    EXPECT_EQ(file_close_sync(writer), k_ok);
    EXPECT_TRUE(same(read_range(path, 0, static_cast<u32>(new_data.size())), new_data));

    // The same through the queue: an asynchronous create drops the pages too.
    const std::string third = pattern_bytes(k_page / 2, 7);
    std::atomic<u32> created{0};
    file_create(
        &writer, path.c_str(),
        [](handle, u32 status, void* user) { static_cast<std::atomic<u32>*>(user)->store(status); },
        &created, 0);
    ASSERT_NE(writer, 0u);
    ASSERT_TRUE(wait_until([&] { return created.load() != 0; }, 20s));
    EXPECT_EQ(file_status_result(created.load()), k_file_ok);
    EXPECT_EQ(filecache_cached_pages(path.c_str()), 0u);
    ASSERT_EQ(file_write_sync(writer, third.data(), static_cast<u32>(third.size())),
              static_cast<s64>(third.size()));
    EXPECT_EQ(file_close_sync(writer), k_ok);
    EXPECT_TRUE(same(read_range(path, 0, static_cast<u32>(new_data.size())), third));
}

TEST_F(FileCacheLarge, ClearDropsEveryPage) {
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        const std::string data = pattern_bytes(k_page + 10, 10 + i);
        paths.push_back(put("data/c" + std::to_string(i), data));
        EXPECT_TRUE(same(read_range(paths.back(), 0, static_cast<u32>(data.size())), data));
    }
    EXPECT_EQ(stats().cached_pages, 10u);
    handle held = 0;
    file_open_sync(&held, paths[2].c_str());  // an entry held open stays, empty
    filecache_clear();
    EXPECT_EQ(stats().cached_pages, 0u);
    EXPECT_EQ(stats().entries, 1u);
    for (const std::string& p : paths) {
        EXPECT_EQ(filecache_cached_pages(p.c_str()), 0u);
    }
    EXPECT_EQ(file_close_sync(held), k_ok);
    EXPECT_EQ(stats().entries, 0u);
}

// ---- failures ------------------------------------------------------------------------------

TEST_F(FileCache, AFailedPageReadIsNeverServedLater) {
    const std::string data = pattern_bytes(k_page + 500, 8);
    const std::string path = put("data/fail.bin", data);

    access_->fail_reads = 1;
    EXPECT_TRUE(same(read_range(path, 10, 100), "<failed>"));
    EXPECT_EQ(filecache_cached_pages(path.c_str()), 0u);
    EXPECT_EQ(stats().cached_pages, 0u);
    access_->reset();
    EXPECT_TRUE(same(read_range(path, 10, 100), data.substr(10, 100)));
    EXPECT_EQ(access_->read_count(), 1u) << "the page is read again";

    // The direct call reports the failure as -1.
    handle h = 0;
    file_open_sync(&h, path.c_str());
    file_object* o = file_object_get(h);
    std::string out(10, '\0');
    o->position.store(k_page + 10);
    o->request_length = 10;
    o->request_buffer = out.data();
    o->bytes_done.store(0);
    access_->fail_reads = 1;
    EXPECT_EQ(filecache_read(o, file_get_access(), false), -1);
    EXPECT_EQ(filecache_read(o, file_get_access(), false), 10);
    EXPECT_EQ(out, data.substr(k_page + 10, 10));
    EXPECT_EQ(file_close_sync(h), k_ok);

    // A short page read serves only what arrived; the rest of the request
    // finds the page short and loads it whole.
    filecache_invalidate_path(path.c_str());
    access_->short_reads = 1;
    access_->reset();
    EXPECT_TRUE(same(read_range(path, 0, 40000), data.substr(0, 40000)));
    EXPECT_EQ(access_->reads(), (std::vector<s64>{0, 0}));
    access_->reset();
    EXPECT_TRUE(same(read_range(path, 0, 40000), data.substr(0, 40000)));
    EXPECT_EQ(access_->read_count(), 0u);
}

TEST_F(FileCache, AShorterFileDoesNotServeAPageOfALongerOneBeyondItsEnd) {
    // The page of the first version holds 1,000 bytes; the file then grows
    // behind the cache's back. Its new reader must not get bytes past 1,000
    // from the old page.
    const std::string first = pattern_bytes(1000, 9);
    const std::string path = put("data/grow.bin", first);
    EXPECT_TRUE(same(read_range(path, 0, 1000), first));
    const std::string second = pattern_bytes(3000, 10);
    put("data/grow.bin", second);
    EXPECT_TRUE(same(read_range(path, 0, 3000), second));
}

// ---- preloading ------------------------------------------------------------------------------

TEST_F(FileCacheLarge, PreloadFillsPagesAheadOfTheRead) {
    const std::string data = pattern_bytes(3 * k_page + 77, 11);
    const std::string path = put("data/pre.bin", data);
    ASSERT_EQ(filecache_preload_file(path.c_str(), 0), k_ok);
    ASSERT_EQ(filecache_preload_file((root_ + "/data/missing.bin").c_str(), 0), k_ok);
    ASSERT_EQ(filecache_preload_file((root_ + "/data/really_missing.bin").c_str(),
                                     k_filecache_resolve_later),
              k_ok);
    ASSERT_TRUE(wait_until([] { return filecache_preload_idle(); }, 20s));
    EXPECT_EQ(filecache_cached_pages(path.c_str()), 4u);
    EXPECT_EQ(filecache_cached_pages((root_ + "/data/really_missing.bin").c_str()), 0u);

    access_->reset();
    EXPECT_TRUE(same(read_range(path, 0, static_cast<u32>(data.size())), data));
    EXPECT_EQ(access_->read_count(), 0u);
    // The preload's own object is closed again: only cached pages hold the entry.
    EXPECT_EQ(stats().entries, 1u);
}

TEST_F(FileCacheLarge, PreloadOfAnArchiveMemberCachesItsRangeOfTheArchiveFile) {
    // A standard archive over a file on disk, mounted at data/arc.
    fixtures::parc_layout layout;
    const fixtures::bytes archive =
        fixtures::parc_write({{"a.bin", fixtures::parc_pattern(100000, 1)},
                              {"sub/b.bin", fixtures::parc_pattern(150000, 2)}},
                             {}, &layout);
    const std::string file = put("data/arc.par", std::string(archive.begin(), archive.end()));
    handle data = 0;
    file_open_sync(&data, file.c_str());
    ASSERT_NE(data, 0u);
    std::vector<u8> directory(archive.begin(), archive.begin() + layout.directory_size);
    csl_archive* a = archive_create_standard("arc", "data/arc");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->attach_data(directory.data(), directory.size(), archive.size()), k_ok);
    a->set_file_handle(data);
    mount_components folder;
    ASSERT_GE(folder.split("data"), 0);
    ASSERT_EQ(a->mount(folder), k_ok);

    EXPECT_EQ(filecache_preload_file("data/arc/none.bin", 0), k_fail) << "the archive lacks it";
    ASSERT_EQ(filecache_preload_file("Data/Arc/sub/b.bin", 0), k_ok);
    ASSERT_TRUE(wait_until([] { return filecache_preload_idle(); }, 20s));
    // Only the pages the member's stored bytes lie in.
    const auto b = static_cast<std::size_t>(
        std::find(layout.files.begin(), layout.files.end(), "sub/b.bin") - layout.files.begin());
    ASSERT_LT(b, layout.files.size());
    const u64 first = layout.data_offsets[b] / k_page;
    const u64 last = (layout.data_offsets[b] + layout.stored_sizes[b] - 1) / k_page;
    EXPECT_EQ(filecache_cached_pages(file.c_str()), last - first + 1);

    access_->reset();
    const std::string bytes(archive.begin(), archive.end());
    EXPECT_TRUE(same(read_range(file, layout.data_offsets[b], layout.stored_sizes[b]),
                     bytes.substr(layout.data_offsets[b], layout.stored_sizes[b])));
    EXPECT_EQ(access_->read_count(), 0u);

    EXPECT_EQ(a->unmount(), k_ok);
    a->set_file_handle(0);  // the file is the test's to close
    a->release();
    EXPECT_EQ(file_close_sync(data), k_ok);
}

TEST_F(FileCacheLarge, CachedOpenAndReadReportRefusals) {
    struct result_box {
        std::atomic<u32> status{0};
        std::atomic<handle> h{0};
    };
    auto store = [](handle h, u32 status, void* user) {
        auto* box = static_cast<result_box*>(user);
        box->h.store(h);
        box->status.store(status);
    };
    // A write handle is not open for reading.
    handle writer = 0;
    file_create_sync(&writer, (root_ + "/w.bin").c_str());
    ASSERT_NE(writer, 0u);
    result_box box;
    EXPECT_EQ(file_read_cached(writer, 10, store, &box, 5), k_fail);
    EXPECT_EQ(box.status.load(), k_filecache_read_bad_handle);
    EXPECT_EQ(file_read_cached(0x12345, 10, store, &box, 5), k_fail);
    EXPECT_EQ(box.status.load(), k_filecache_read_bad_handle);
    EXPECT_EQ(file_close_sync(writer), k_ok);

    // A cached open of a missing loose file completes with "missing" (0x81).
    result_box opened;
    handle h = 0;
    file_open_cached(&h, (root_ + "/absent.bin").c_str(), store, &opened, 0);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(wait_until([&] { return opened.status.load() != 0; }, 20s));
    EXPECT_EQ(opened.status.load(), file_status_make(k_file_kind_open, 1, k_file_missing));
    file_close_sync(h);
}

TEST_F(FileCacheLarge, ArchivePreloadMountsTheArchiveUntilAFlush) {
    const fixtures::bytes archive =
        fixtures::parc_write({{"a.bin", fixtures::parc_pattern(70000, 3)}});
    const std::string file = put("data/pre.par", std::string(archive.begin(), archive.end()));
    ASSERT_EQ(filecache_preload_archive(file.c_str(), "data/pm", 0), k_ok);
    ASSERT_TRUE(wait_until([] { return filecache_preload_idle(); }, 20s));
    EXPECT_EQ(mount_find_file("data/pm/a.bin", nullptr, nullptr), k_mount_found);
    filecache_flush();
    EXPECT_TRUE(wait_until(
        [] { return mount_find_file("data/pm/a.bin", nullptr, nullptr) == k_mount_not_covered; },
        20s));
    // A file that is no archive ends its request without a mount.
    ASSERT_EQ(filecache_preload_archive(put("data/bad.par", "not an archive").c_str(), nullptr, 0),
              k_ok);
    ASSERT_TRUE(wait_until([] { return filecache_preload_idle(); }, 20s));
    EXPECT_EQ(mount_tree().root, nullptr);
}

// Mounting through stand-ins, to see what the preload thread asks of them.
struct fake_mounts {
    static inline std::atomic<int> mounted{0};
    static inline std::atomic<int> unmounted{0};
    static inline std::atomic<u32> answer{0x100};
    static inline std::string last_mount_name;
    static result mount(handle* out, const char*, u32 flags, file_callback callback, void* user,
                        u32 level, const char* mount_name) {
        EXPECT_EQ(flags & k_filecache_mount_flag, k_filecache_mount_flag);
        EXPECT_EQ(level, k_filecache_preload_level);
        last_mount_name = mount_name;
        *out = 0x700001;
        ++mounted;
        callback(*out, answer.load(), user);
        return k_ok;
    }
    static void unmount(handle archive) {
        EXPECT_EQ(archive, 0x700001u);
        ++unmounted;
    }
};

TEST_F(FileCache, ArchivePreloadsStayMountedUntilAFlush) {
    filecache_set_archive_hooks(fake_mounts::mount, fake_mounts::unmount);
    fake_mounts::mounted = 0;
    fake_mounts::unmounted = 0;

    fake_mounts::answer = 0x100;
    ASSERT_EQ(filecache_preload_archive("data/stage/a.par", nullptr, 0), k_ok);
    ASSERT_TRUE(wait_until([] { return fake_mounts::mounted.load() == 1; }, 20s));
    ASSERT_TRUE(wait_until([] { return filecache_preload_idle(); }, 20s));
    EXPECT_EQ(fake_mounts::last_mount_name, "data/stage/a");
    EXPECT_EQ(fake_mounts::unmounted.load(), 0) << "mounted archives stay";

    // A failed load ends its request (and lets go of the archive).
    fake_mounts::answer = 0x28A;
    ASSERT_EQ(filecache_preload_archive("data/b.par", "data/bee", 0), k_ok);
    ASSERT_TRUE(wait_until([] { return fake_mounts::unmounted.load() == 1; }, 20s));
    EXPECT_EQ(fake_mounts::last_mount_name, "data/bee");

    filecache_flush();
    ASSERT_TRUE(wait_until([] { return fake_mounts::unmounted.load() == 2; }, 20s));
    EXPECT_EQ(fake_mounts::mounted.load(), 2);
    filecache_set_archive_hooks(nullptr, nullptr);
}

// ---- threads ------------------------------------------------------------------------------

TEST_F(FileCache, ConcurrentReadersInvalidatorsAndClearsSeeOnlyFileBytes) {
    // Three pages for two files of three pages each: constant eviction.
    std::vector<std::string> datas;
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        datas.push_back(pattern_bytes(3 * k_page - 100 * i, 20 + i));
        paths.push_back(put("data/mt" + std::to_string(i), datas.back()));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    auto reader = [&](u32 seed) {
        std::mt19937 random(seed);
        for (int round = 0; round < 1000; ++round) {
            const std::size_t which = random() % paths.size();
            const std::string& data = datas[which];
            handle h = 0;
            file_open_sync(&h, paths[which].c_str());
            if (h == 0) {
                ++failures;
                continue;
            }
            file_object* o = file_object_get(h);
            const u64 offset = random() % data.size();
            const u32 length = 1 + random() % 100000;
            std::string out(length, '\0');
            o->position.store(static_cast<s64>(offset));
            o->request_length = length;
            o->request_buffer = out.data();
            o->bytes_done.store(0);
            for (;;) {
                const s64 n = filecache_read(o, file_get_access(), false);
                if (n <= 0) {
                    if (n < 0) ++failures;
                    break;
                }
                o->bytes_done.fetch_add(static_cast<u64>(n));
            }
            const u64 got = o->bytes_done.load();
            const u64 expect = std::min<u64>(length, data.size() - offset);
            if (got != expect || std::memcmp(out.data(), data.data() + offset, got) != 0) {
                ++mismatches;
            }
            file_close_sync(h);
        }
    };
    std::thread spoiler([&] {
        int i = 0;
        while (!stop.load()) {
            if (++i % 8 == 0) {
                filecache_clear();
            } else {
                filecache_invalidate_path(paths[i % paths.size()].c_str());
            }
            std::this_thread::sleep_for(200us);
        }
    });
    std::vector<std::thread> readers;
    for (u32 t = 0; t < 4; ++t) {
        readers.emplace_back(reader, 100 + t);
    }
    for (std::thread& t : readers) {
        t.join();
    }
    stop = true;
    spoiler.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    // Nothing is held any more: every page can be taken again.
    filecache_clear();
    EXPECT_EQ(stats().cached_pages, 0u);
    EXPECT_EQ(stats().entries, 0u);
    EXPECT_TRUE(same(read_range(paths[0], 0, static_cast<u32>(datas[0].size())), datas[0]));
}

TEST_F(FileCacheLarge, ConcurrentReadsThroughTheQueuesMatchTheFile) {
    const std::string data = pattern_bytes(6 * k_page + 3, 30);
    const std::string path = put("data/queue.bin", data);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int i = 0; i < 20; ++i) {
                const u64 offset = random() % data.size();
                const u32 length = random() % 200000;
                const u64 end = std::min<u64>(data.size(), offset + length);
                if (read_range(path, offset, length) != data.substr(offset, end - offset)) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vmk
