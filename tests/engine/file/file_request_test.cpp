#include "engine/file/file_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/system.h"
#include "engine/core/thread.h"
#include "engine/file/file_access.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"
#include "platform/threads/threads.h"

namespace vmk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- a file access that fails, shortens and holds calls on demand ----------------

enum access_op : u32 {
    op_open,
    op_create,
    op_remove,
    op_close,
    op_exists,
    op_read,
    op_write,
    op_size,
    op_seek,
    op_read_at,
    op_count
};

class fault_access final : public isl_file_access {
public:
    explicit fault_access(isl_file_access* inner) : inner_(inner) {}

    // Calls number first..last (1-based) of `op` fail; the failing object gets
    // `code` as its failure code when it is not 0.
    void fail(access_op op, u32 first, u32 last = 0xFFFFFFFFu, s32 code = 0) {
        fail_op_.store(op);
        fail_first_.store(first);
        fail_last_.store(last);
        fail_code_.store(code);
    }
    // Reads move at most `bytes` per call (0: no limit).
    void short_reads(u32 bytes) { short_cap_.store(bytes); }
    // Reads wait until released.
    void hold_reads() {
        std::lock_guard<std::mutex> g(m_);
        held_ = true;
    }
    void release_reads() {
        {
            std::lock_guard<std::mutex> g(m_);
            held_ = false;
        }
        cv_.notify_all();
    }
    // Waits until `n` reads are being held.
    void wait_held(u32 n) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return waiting_ >= n; });
    }
    u32 calls(access_op op) const { return calls_[op].load(); }
    u32 total_calls() const {
        u32 total = 0;
        for (const auto& c : calls_) {
            total += c.load();
        }
        return total;
    }

    bool open_read(const char* path, handle h) override {
        return !fails(op_open, h) && inner_->open_read(path, h);
    }
    bool create_write(const char* path, handle h) override {
        return !fails(op_create, h) && inner_->create_write(path, h);
    }
    bool remove(const char* path) override { return !fails(op_remove, 0) && inner_->remove(path); }
    bool close(handle h) override { return !fails(op_close, h) && inner_->close(h); }
    bool exists(const char* path) override { return !fails(op_exists, 0) && inner_->exists(path); }
    s64 read(handle h, void* buffer, u32 count) override {
        const bool fail = fails(op_read, h);
        hold();
        return fail ? -1 : inner_->read(h, buffer, cap(count));
    }
    s64 write(handle h, const void* buffer, u32 count) override {
        return fails(op_write, h) ? -1 : inner_->write(h, buffer, count);
    }
    s64 size(handle h) override { return fails(op_size, h) ? -1 : inner_->size(h); }
    s64 seek(handle h, s64 distance, bool relative) override {
        return fails(op_seek, h) ? -1 : inner_->seek(h, distance, relative);
    }
    s64 read_at(handle h, void* buffer, u32 count, s64 position) override {
        const bool fail = fails(op_read_at, h);
        hold();
        return fail ? -1 : inner_->read_at(h, buffer, cap(count), position);
    }

private:
    bool fails(access_op op, handle h) {
        const u32 n = calls_[op].fetch_add(1) + 1;
        if (fail_op_.load() != op || n < fail_first_.load() || n > fail_last_.load()) {
            return false;
        }
        if (fail_code_.load() != 0 && h != 0) {
            file_set_failure_code(h, fail_code_.load());
        }
        return true;
    }
    u32 cap(u32 count) const {
        const u32 c = short_cap_.load();
        return c != 0 && count > c ? c : count;
    }
    void hold() {
        std::unique_lock<std::mutex> g(m_);
        if (!held_) {
            return;
        }
        ++waiting_;
        cv_.notify_all();
        cv_.wait(g, [&] { return !held_; });
        --waiting_;
    }

    isl_file_access* inner_;
    std::atomic<u32> calls_[op_count]{};
    std::atomic<u32> fail_op_{op_count};
    std::atomic<u32> fail_first_{0};
    std::atomic<u32> fail_last_{0};
    std::atomic<s32> fail_code_{0};
    std::atomic<u32> short_cap_{0};
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    u32 waiting_ = 0;
};

// ---- what callbacks report -------------------------------------------------------

struct delivery {
    handle h;
    u32 status;
    u64 thread;
    int tag;
};

class recorder {
public:
    void add(handle h, u32 status, int tag) {
        {
            std::lock_guard<std::mutex> g(m_);
            list_.push_back({h, status, platform::threads::current_id(), tag});
        }
        cv_.notify_all();
    }
    // Waits (up to 10 s) for `n` deliveries; a copy of them.
    std::vector<delivery> wait(std::size_t n) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait_for(g, 10s, [&] { return list_.size() >= n; });
        return list_;
    }
    std::vector<delivery> now() {
        std::lock_guard<std::mutex> g(m_);
        return list_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<delivery> list_;
};

struct tag_of {
    recorder* r;
    int tag;
};

void record(handle h, u32 status, void* user_data) {
    auto* t = static_cast<tag_of*>(user_data);
    t->r->add(h, status, t->tag);
}

// ---- fixture -------------------------------------------------------------------------

class FileRequests : public ::testing::Test {
protected:
    static constexpr u32 k_objects = 6;

    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vmk_file_request_" + std::to_string(platform::threads::current_id()) + "_" +
                std::to_string(counter_++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string folder = dir_.string();
        const char* folders[] = {folder.c_str()};
        ASSERT_TRUE(fs_set_user_folders(folders, 1));
        file_layer_install();
        system_init_params params;
        params.file_table_capacity = k_objects;
        ASSERT_GE(system_init(&params), 0);
        ASSERT_TRUE(file_layer_started());
        access_ = std::make_unique<fault_access>(file_get_access());
        file_set_access(access_.get());
    }

    void TearDown() override {
        access_->release_reads();
        system_shutdown();
        file_layer_uninstall();
        fs_set_user_folders(nullptr, 0);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    // A fixture file of `size` bytes: byte i is (i * 7 + i / 251) & 0xFF.
    std::string make_file(const char* name, std::size_t size) {
        std::vector<char> data = pattern(size);
        std::ofstream out(path(name), std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        return path(name);
    }
    static std::vector<char> pattern(std::size_t size) {
        std::vector<char> data(size);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        }
        return data;
    }
    std::string contents(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Opens synchronously and expects success.
    handle open_sync(const std::string& p) {
        handle h = 0;
        file_open_sync(&h, p.c_str());
        EXPECT_NE(h, 0u) << p;
        return h;
    }

    static u64 callback_thread_id() { return thread_os_id(context().files.callback_thread); }

    static inline int counter_ = 0;
    fs::path dir_;
    std::unique_ptr<fault_access> access_;
    recorder rec_;
};

// ---- start-up ------------------------------------------------------------------------------

TEST_F(FileRequests, StartUpTakesTheCurrentDirectoryAndShutdownIsRepeatable) {
    const std::string cwd = fs::current_path().string();
    EXPECT_STREQ(context().files.current_dir, cwd.c_str());
    EXPECT_EQ(context().files.current_dir_length, cwd.size());
    std::size_t length = 0;
    EXPECT_STREQ(path_startup_dir(&length), cwd.c_str());
    EXPECT_NE(file_loose_queue(), nullptr);
    EXPECT_NE(file_archive_queue(), nullptr);

    // The scratch block is lent to one taker at a time.
    void* scratch = inflate_scratch_take();
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(inflate_scratch_take(), nullptr);
    inflate_scratch_return(scratch);
    EXPECT_EQ(inflate_scratch_take(), scratch);
    inflate_scratch_return(scratch);

    file_terminate();
    EXPECT_FALSE(file_layer_started());
    file_terminate();  // nothing left to stop
    EXPECT_EQ(file_initialize(3, nullptr), k_ok);
    EXPECT_EQ(file_initialize(3, nullptr), k_fail) << "already started";
    access_ = std::make_unique<fault_access>(file_get_access());
    file_set_access(access_.get());
    handle h = open_sync(make_file("a.bin", 10));
    EXPECT_EQ(file_size(h), 10);
    EXPECT_EQ(file_close_sync(h), k_ok);
}

TEST_F(FileRequests, ADataRootSetBeforeTheStartIsTheStartUpFolder) {
    // Data paths are built under the data root, not under the current folder,
    // which the file layer still records as it is.
    file_terminate();
    const std::string data = (dir_ / "Game Data").string();  // its case is kept
    ASSERT_TRUE(fs_set_data_root(data.c_str()));
    ASSERT_EQ(file_initialize(3, nullptr), k_ok);
    EXPECT_STREQ(path_startup_dir(nullptr), data.c_str());
    EXPECT_STREQ(context().files.current_dir, fs::current_path().string().c_str());
    char built[k_path_max];
    path_format(built, sizeof built, "Data/%s", "Profile.CFG");
    EXPECT_EQ(std::string(built), data + "/data/profile.cfg");
    file_terminate();

    // A root too long for a start-up folder leaves none rather than a cut one.
    const std::string deep = "/" + std::string(300, 'd');
    ASSERT_TRUE(fs_set_data_root(deep.c_str()));
    ASSERT_EQ(file_initialize(3, nullptr), k_ok);
    EXPECT_STREQ(path_startup_dir(nullptr), "");
    file_terminate();

    ASSERT_TRUE(fs_set_data_root(nullptr));
    ASSERT_EQ(file_initialize(3, nullptr), k_ok);
    EXPECT_STREQ(path_startup_dir(nullptr), fs::current_path().string().c_str());
    access_ = std::make_unique<fault_access>(file_get_access());
    file_set_access(access_.get());
}

TEST(FileLayerStartUp, AFailedStartEndsEngineStartUpWithItsCode) {
    file_layer_install();
    system_init_params params;
    params.file_table_capacity = k_handle_max_capacity + 1;  // more objects than handles
    EXPECT_EQ(system_init(&params), k_fail);
    EXPECT_FALSE(file_layer_started());
    system_shutdown();
    file_layer_uninstall();
}

TEST(FileLayerStartUp, EachStartWritesBelowTheUserFoldersOfItsOwnTime) {
    // Start, create, stop, then the same with other default folders: the second
    // start must not keep the folders of the first.
    const fs::path base = fs::temp_directory_path() /
                          ("vmk_file_restart_" + std::to_string(platform::threads::current_id()));
    fs::remove_all(base);
    const char* const names[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    std::vector<std::pair<bool, std::string>> saved;  // set, value
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.emplace_back(value != nullptr, value != nullptr ? value : "");
    }
    ASSERT_TRUE(fs_set_user_folders(nullptr, 0));  // the defaults
    file_layer_install();
    for (const char* run : {"first", "second"}) {
        const fs::path config = base / run / "config";
        fs::create_directories(config);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (base / run / "local").c_str(), 1);
        system_init_params params;
        params.file_table_capacity = 4;
        EXPECT_GE(system_init(&params), 0) << run;
        handle h = 0;
        file_create_sync(&h, (config / "made.bin").c_str());
        EXPECT_NE(h, 0u) << run;
        if (h != 0) {
            EXPECT_EQ(file_close_sync(h), k_ok);
        }
        EXPECT_TRUE(fs::exists(config / "made.bin")) << run;
        system_shutdown();
    }
    file_layer_uninstall();
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].first) {
            ::setenv(names[i], saved[i].second.c_str(), 1);
        } else {
            ::unsetenv(names[i]);
        }
    }
    fs_set_user_folders(nullptr, 0);
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

TEST_F(FileRequests, SetAccessRoutesLooseFileCallsThroughTheInstalledOne) {
    EXPECT_EQ(file_get_access(), access_.get());
    handle h = open_sync(make_file("a.bin", 4));
    EXPECT_EQ(access_->calls(op_open), 1u);
    EXPECT_EQ(access_->calls(op_size), 1u);
    EXPECT_EQ(file_close_sync(h), k_ok);
    EXPECT_EQ(access_->calls(op_close), 1u);
}

// ---- synchronous requests -------------------------------------------------------------------

TEST_F(FileRequests, SynchronousCreateWriteOpenReadSeekClose) {
    handle w = 0;
    file_create_sync(&w, path("out.bin").c_str());
    ASSERT_NE(w, 0u);
    EXPECT_EQ(file_kind(w), 1u);
    const std::vector<char> data = pattern(1000);
    EXPECT_EQ(file_write_sync(w, data.data(), 600), 600);
    EXPECT_EQ(file_write_sync(w, data.data() + 600, 400), 400);
    EXPECT_EQ(file_size(w), 1000);
    EXPECT_EQ(file_read_sync(w, nullptr, 0), -1) << "not open for reading";
    EXPECT_EQ(file_close_sync(w), k_ok);
    EXPECT_EQ(contents("out.bin"), std::string(data.begin(), data.end()));

    handle r = open_sync(path("out.bin"));
    EXPECT_EQ(file_size(r), 1000);
    EXPECT_EQ(file_write_sync(r, data.data(), 1), -1) << "not open for writing";
    std::vector<char> got(1000);
    EXPECT_EQ(file_read_sync(r, got.data(), 300), 300);
    EXPECT_EQ(std::memcmp(got.data(), data.data(), 300), 0);
    EXPECT_EQ(file_read_sync(r, got.data(), 1000), 700) << "reads stop at the end";
    EXPECT_EQ(std::memcmp(got.data(), data.data() + 300, 700), 0);
    EXPECT_EQ(file_read_sync(r, got.data(), 10), 0);

    struct seek_case {
        s64 offset;
        bool relative;
        s64 expected;
    };
    const seek_case seeks[] = {
        {100, false, 100}, {-50, true, 50}, {-500, true, 0},         {5000, false, 1000},
        {-1, false, 0},    {10, true, 10},  {INT64_MAX, true, 1000}, {999, false, 999},
    };
    for (const seek_case& c : seeks) {
        EXPECT_EQ(file_seek(r, c.offset, c.relative), c.expected)
            << c.offset << (c.relative ? " relative" : "");
    }
    EXPECT_EQ(file_read_sync(r, got.data(), 10), 1);
    EXPECT_EQ(got[0], data[999]);
    EXPECT_EQ(file_close_sync(r), k_ok);
}

TEST_F(FileRequests, OpenFailuresReturnTheObject) {
    handle h = 7;
    file_open_sync(&h, path("missing.bin").c_str());
    EXPECT_EQ(h, 0u);
    const std::string p = make_file("a.bin", 16);
    access_->fail(op_size, 1, 1);
    file_open_sync(&h, p.c_str());
    EXPECT_EQ(h, 0u) << "a size of -1 closes the file again";
    EXPECT_EQ(access_->calls(op_close), 1u);
    // Every object is back: all of them can be taken.
    std::vector<handle> open;
    for (u32 i = 0; i < k_objects; ++i) {
        open.push_back(open_sync(p));
    }
    for (handle o : open) {
        EXPECT_EQ(file_close_sync(o), k_ok);
    }
}

TEST_F(FileRequests, StaleHandlesFailWithoutTouchingTheFileAccess) {
    handle h = open_sync(make_file("a.bin", 64));
    ASSERT_EQ(file_close_sync(h), k_ok);
    const u32 before = access_->total_calls();
    char buffer[8];
    EXPECT_EQ(file_read_sync(h, buffer, 8), -1);
    EXPECT_EQ(file_write_sync(h, buffer, 8), -1);
    EXPECT_EQ(file_close_sync(h), k_fail);
    EXPECT_EQ(file_seek(h, 0, false), -1);
    EXPECT_EQ(file_size(h), -1);
    EXPECT_EQ(file_status(h), 0u);
    EXPECT_EQ(file_wait(h), k_fail);
    EXPECT_EQ(file_cancel_wait(h), k_fail);
    EXPECT_EQ(file_kind(h), 0u);
    EXPECT_EQ(file_get_path(h), nullptr);
    EXPECT_EQ(file_wait_idle(h), nullptr);
    tag_of t{&rec_, 1};
    EXPECT_EQ(file_read(h, buffer, 8, record, &t, 0), k_fail);
    EXPECT_EQ(file_write(h, buffer, 8, nullptr, nullptr, 0), k_fail);
    EXPECT_EQ(file_close(h, nullptr, nullptr, 0), k_fail);
    EXPECT_EQ(access_->total_calls(), before);
    const auto got = rec_.now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 0x40185u);
    EXPECT_EQ(got[0].thread, platform::threads::current_id()) << "refusals call back at once";
}

TEST_F(FileRequests, OverlongPathsAreRefusedCleanly) {
    const std::string long_name = path(std::string(300, 'x').c_str());
    tag_of t{&rec_, 1};
    handle h = 9;
    file_open(&h, long_name.c_str(), record, &t, 0);
    EXPECT_EQ(h, 0u);
    file_open_sync(&h, long_name.c_str());
    EXPECT_EQ(h, 0u);
    file_create_sync(&h, long_name.c_str());
    EXPECT_EQ(h, 0u);
    file_open(&h, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(h, 0u);
    EXPECT_FALSE(file_exists(long_name.c_str()));
    EXPECT_FALSE(file_delete(long_name.c_str()));
    EXPECT_FALSE(dir_create(std::string(5000, 'd').c_str()));
    EXPECT_EQ(access_->total_calls(), 0u);
    const auto got = rec_.now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].h, 0u);
    EXPECT_EQ(got[0].status, 0x10184u);

    // A path of exactly 259 characters is taken whole.
    std::string exact = path("");
    exact += std::string(259 - exact.size(), 'y');
    ASSERT_EQ(exact.size(), 259u);
    file_create_sync(&h, exact.c_str());
    if (h != 0) {  // names longer than the file system allows are the system's to refuse
        EXPECT_STREQ(file_get_path(h), exact.c_str());
        EXPECT_EQ(file_close_sync(h), k_ok);
    }
}

TEST_F(FileRequests, ExistsDeleteAndFolders) {
    const std::string p = make_file("a.bin", 1);
    EXPECT_TRUE(file_exists(p.c_str()));
    EXPECT_FALSE(file_exists(path("b.bin").c_str()));
    EXPECT_TRUE(file_delete(p.c_str()));
    EXPECT_FALSE(file_exists(p.c_str()));
    EXPECT_FALSE(file_delete(p.c_str()));

    const std::string sub = path("sub");
    EXPECT_TRUE(dir_create(sub.c_str()));
    EXPECT_TRUE(dir_create(sub.c_str())) << "an existing folder counts as created";
    EXPECT_TRUE(fs::is_directory(sub));
    EXPECT_TRUE(dir_remove(sub.c_str()));
    EXPECT_FALSE(fs::exists(sub));
    EXPECT_FALSE(dir_remove(sub.c_str()));
}

// ---- asynchronous requests -----------------------------------------------------------------

TEST_F(FileRequests, AsynchronousOpenReadCloseReportStatusWordsOnTheirThreads) {
    const std::size_t size = 200000;
    const std::string p = make_file("big.bin", size);
    tag_of open_tag{&rec_, 1}, read_tag{&rec_, 2}, close_tag{&rec_, 3};

    handle h = 0;
    file_open(&h, p.c_str(), record, &open_tag, 2);
    ASSERT_NE(h, 0u);
    auto got = rec_.wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].h, h);
    EXPECT_EQ(got[0].status, 0x10100u);
    EXPECT_NE(got[0].thread, platform::threads::current_id()) << "opens call back on the queue";
    EXPECT_NE(got[0].thread, callback_thread_id());
    const u64 queue_thread = got[0].thread;
    EXPECT_EQ(file_wait(h), 1) << "nothing in flight";
    EXPECT_EQ(file_status(h), 0x10100u);
    EXPECT_EQ(file_size(h), static_cast<s64>(size));

    std::vector<char> buffer(size + 10);
    ASSERT_EQ(file_read(h, buffer.data(), static_cast<u32>(buffer.size()), record, &read_tag, 3),
              k_ok);
    got = rec_.wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].status, 0x40100u);
    EXPECT_EQ(got[1].thread, callback_thread_id()) << "reads call back on vmk::file_callback";
    EXPECT_EQ(file_object_get(h)->bytes_done.load(), size);
    const std::vector<char> expected = pattern(size);
    EXPECT_EQ(std::memcmp(buffer.data(), expected.data(), size), 0);
    EXPECT_GE(access_->calls(op_read_at), 4u) << "long reads go in steps";

    ASSERT_EQ(file_close(h, record, &close_tag, 0), k_ok);
    got = rec_.wait(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].status, 0x30100u);
    EXPECT_EQ(got[2].thread, queue_thread);
    for (int i = 0; i < 1000 && file_object_get(h) != nullptr; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(file_object_get(h), nullptr) << "the close returns the object";
    EXPECT_EQ(got.size(), rec_.now().size()) << "one callback per request";
}

TEST_F(FileRequests, AsynchronousCreateWriteClose) {
    tag_of t{&rec_, 1};
    handle h = 0;
    file_create(&h, path("new.bin").c_str(), record, &t, 0);
    ASSERT_NE(h, 0u);
    auto got = rec_.wait(1);
    EXPECT_EQ(got.at(0).status, 0x20100u);
    const std::vector<char> data = pattern(70000);
    ASSERT_EQ(file_write(h, data.data(), static_cast<u32>(data.size()), record, &t, 0), k_ok);
    got = rec_.wait(2);
    EXPECT_EQ(got.at(1).status, 0x50100u);
    EXPECT_EQ(got.at(1).thread, callback_thread_id());
    EXPECT_EQ(file_size(h), 70000);
    ASSERT_EQ(file_close(h, record, &t, 0), k_ok);
    got = rec_.wait(3);
    EXPECT_EQ(got.at(2).status, 0x30100u);
    EXPECT_EQ(contents("new.bin"), std::string(data.begin(), data.end()));
}

TEST_F(FileRequests, RefusalsReportThroughTheCallback) {
    const std::string p = make_file("a.bin", 100);
    handle r = open_sync(p);
    handle w = 0;
    file_create_sync(&w, path("w.bin").c_str());
    ASSERT_NE(w, 0u);
    char buffer[100];
    tag_of t{&rec_, 1};

    EXPECT_EQ(file_write(r, buffer, 10, record, &t, 0), k_fail);
    EXPECT_EQ(file_read(w, buffer, 10, record, &t, 0), k_fail);
    auto got = rec_.now();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].status, 0x50185u);
    EXPECT_EQ(got[1].status, 0x40185u);

    // A second read while the first is in flight is refused; the first completes.
    access_->hold_reads();
    ASSERT_EQ(file_read(r, buffer, 100, record, &t, 0), k_ok);
    access_->wait_held(1);
    EXPECT_EQ(file_read(r, buffer, 10, record, &t, 0), k_fail);
    got = rec_.now();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].status, 0x40186u);
    EXPECT_EQ(file_status_state(file_status(r)), k_file_state_running);
    EXPECT_EQ(file_close_sync(w), k_ok);
    access_->release_reads();
    got = rec_.wait(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].status, 0x40100u);
    EXPECT_EQ(file_close_sync(r), k_ok);
}

TEST_F(FileRequests, RunningOutOfObjectsReports0x82UntilOneIsClosed) {
    const std::string p = make_file("a.bin", 8);
    std::vector<handle> open;
    for (u32 i = 0; i < k_objects; ++i) {
        open.push_back(open_sync(p));
    }
    tag_of t{&rec_, 1};
    handle h = 5;
    file_open(&h, p.c_str(), record, &t, 0);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(file_open_checked(&h, p.c_str(), record, &t, 0), k_fail);
    file_create(&h, path("c.bin").c_str(), record, &t, 0);
    EXPECT_EQ(h, 0u);
    auto got = rec_.now();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].h, 0u);
    EXPECT_EQ(got[0].status, 0x10182u);
    EXPECT_EQ(got[1].status, 0x10182u);
    EXPECT_EQ(got[2].status, 0x20182u);

    EXPECT_EQ(file_close_sync(open.back()), k_ok);
    open.pop_back();
    file_open(&h, p.c_str(), record, &t, 0);
    EXPECT_NE(h, 0u);
    got = rec_.wait(4);
    EXPECT_EQ(got.at(3).status, 0x10100u);
    open.push_back(h);
    for (handle o : open) {
        EXPECT_EQ(file_close(o, nullptr, nullptr, 0), k_ok);
    }
}

// ---- failures driven by the file access ----------------------------------------------------

TEST_F(FileRequests, AccessFailuresArriveAsFailedStatuses) {
    const std::string p = make_file("a.bin", 300000);
    struct fail_case {
        const char* what;
        access_op op;
        u32 first;
        s32 code;
        u32 kind;
        u32 expected;
    };
    const fail_case cases[] = {
        {"open", op_open, 1, 0, k_file_kind_open, 0x10184},
        {"open with a failure code", op_open, 1, 0x9A, k_file_kind_open, 0x1019A},
        {"first read step", op_read_at, 1, 0, k_file_kind_read, 0x40187},
        {"third read step", op_read_at, 3, 0, k_file_kind_read, 0x40187},
        {"read with a failure code", op_read_at, 2, 0x9B, k_file_kind_read, 0x4019B},
        {"create", op_create, 1, 0, k_file_kind_create, 0x20184},
        {"write", op_write, 1, 0, k_file_kind_write, 0x50188},
    };
    int tag = 0;
    std::vector<std::unique_ptr<fault_access>> keep;
    for (const fail_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fault layer over the engine's own access for each case; the
        // earlier ones stay alive while their last close may still run.
        keep.push_back(std::move(access_));
        access_ = std::make_unique<fault_access>(context().files.default_access);
        file_set_access(access_.get());
        access_->fail(c.op, c.first, c.first, c.code);
        recorder rec;
        tag_of t{&rec, ++tag};
        std::vector<char> buffer(300000, 0x55);
        handle h = 0;
        if (c.kind == k_file_kind_open || c.kind == k_file_kind_read) {
            file_open(&h, p.c_str(), record, &t, 0);
        } else {
            file_create(&h, path("w.bin").c_str(), record, &t, 0);
        }
        ASSERT_NE(h, 0u);
        auto got = rec.wait(1);
        ASSERT_EQ(got.size(), 1u);
        if (c.kind == k_file_kind_read || c.kind == k_file_kind_write) {
            ASSERT_EQ(got[0].status & 0xFF, 0u);
            if (c.kind == k_file_kind_read) {
                ASSERT_EQ(file_read(h, buffer.data(), 300000, record, &t, 0), k_ok);
            } else {
                ASSERT_EQ(file_write(h, buffer.data(), 1000, record, &t, 0), k_ok);
            }
            got = rec.wait(2);
            ASSERT_EQ(got.size(), 2u);
        }
        EXPECT_EQ(got.back().status, c.expected);
        EXPECT_EQ(file_status(h), c.expected);
        // A file that never opened has nothing to close, but its object still goes back.
        const bool opened = c.op != op_open && c.op != op_create;
        EXPECT_EQ(file_close_sync(h), opened ? k_ok : k_fail);
        EXPECT_EQ(file_object_get(h), nullptr);
    }
}

TEST_F(FileRequests, FailedSynchronousReadIsNeverSuccess) {
    const std::string p = make_file("a.bin", 1000);
    handle h = open_sync(p);
    std::vector<char> buffer(1000, 0);
    access_->fail(op_read_at, 1, 1);
    EXPECT_EQ(file_read_sync(h, buffer.data(), 1000), -1);
    // The next read works again from where the position is.
    EXPECT_EQ(file_read_sync(h, buffer.data(), 1000), 1000);
    const std::vector<char> expected = pattern(1000);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(file_close_sync(h), k_ok);

    handle w = 0;
    file_create_sync(&w, path("w.bin").c_str());
    access_->fail(op_write, 1, 1);
    EXPECT_EQ(file_write_sync(w, buffer.data(), 10), -1);
    EXPECT_EQ(file_write_sync(w, buffer.data(), 10), 10);
    access_->fail(op_close, 1);
    EXPECT_EQ(file_close_sync(w), k_fail);
    EXPECT_EQ(file_object_get(w), nullptr) << "a failed close still returns the object";
}

TEST_F(FileRequests, ShortReadsStillFillTheRequest) {
    const std::size_t size = 150000;
    const std::string p = make_file("a.bin", size);
    handle h = open_sync(p);
    access_->short_reads(1000);
    std::vector<char> buffer(size);
    EXPECT_EQ(file_read_sync(h, buffer.data(), static_cast<u32>(size)), static_cast<s64>(size));
    EXPECT_EQ(buffer, pattern(size));
    EXPECT_EQ(file_close_sync(h), k_ok);
}

// ---- cancelling --------------------------------------------------------------------------------

TEST_F(FileRequests, CancelEndsQueuedAndRunningRequestsWithoutTheirCallbacks) {
    const std::string p = make_file("a.bin", 1000);
    handle first = open_sync(p);
    handle second = open_sync(p);
    char a[1000], b[1000];
    tag_of t{&rec_, 1};
    access_->hold_reads();
    ASSERT_EQ(file_read(first, a, 1000, record, &t, 0), k_ok);
    access_->wait_held(1);
    ASSERT_EQ(file_read(second, b, 1000, record, &t, 0), k_ok);
    EXPECT_EQ(file_status(second), 0x40200u) << "queued behind the held read";

    const u32 reads_before = access_->calls(op_read_at);
    EXPECT_EQ(file_cancel_wait(second), k_ok);
    EXPECT_EQ(file_status(second), 0x40489u);
    EXPECT_EQ(file_is_cancelled(second), 1u);
    EXPECT_EQ(file_is_cancelled(first), 0u);

    // The running one: the cancel waits until the read has ended. The held
    // read goes only once the cancel has marked it.
    std::thread releaser([&] {
        for (int i = 0; i < 5000 && file_is_cancelled(first) == 0; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        access_->release_reads();
    });
    EXPECT_EQ(file_cancel_wait(first), k_ok);
    releaser.join();
    EXPECT_EQ(file_object_busy(file_object_get(first)), 0u);
    EXPECT_EQ(file_wait(first), 1);
    EXPECT_EQ(access_->calls(op_read_at), reads_before) << "the queued read never ran";

    // Handles stay open and usable; no callback of the cancelled reads came.
    EXPECT_EQ(file_read_sync(second, b, 1000), 1000);
    EXPECT_EQ(file_close_sync(first), k_ok);
    EXPECT_EQ(file_close_sync(second), k_ok);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(rec_.now().empty());
}

// A read callback that holds the callback thread until told to go on. A
// test that ends early still lets a held callback finish before the gate goes.
struct gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    bool left = false;
    recorder* rec = nullptr;

    gate() = default;
    gate(const gate&) = delete;
    gate& operator=(const gate&) = delete;
    ~gate() {
        std::unique_lock<std::mutex> lock(m);
        open = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !entered || left; });
    }
};

void gated(handle h, u32 status, void* user_data) {
    auto* g = static_cast<gate*>(user_data);
    std::unique_lock<std::mutex> lock(g->m);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(lock, [&] { return g->open; });
    g->rec->add(h, status, 0);
    g->left = true;
    g->cv.notify_all();
}

void wait_entered(gate& g) {
    std::unique_lock<std::mutex> lock(g.m);
    g.cv.wait(lock, [&] { return g.entered; });
}

void open_gate(gate& g) {
    {
        std::lock_guard<std::mutex> lock(g.m);
        g.open = true;
    }
    g.cv.notify_all();
}

TEST_F(FileRequests, CancelOnAnIdleHandleSkipsItsQueuedCallback) {
    const std::string p = make_file("a.bin", 100);
    handle blocker = open_sync(p);
    handle h = open_sync(p);
    handle later = open_sync(p);
    char a[100], b[100], c[100];
    gate g;
    g.rec = &rec_;
    tag_of t{&rec_, 2}, t3{&rec_, 3};
    ASSERT_EQ(file_read(blocker, a, 100, gated, &g, 0), k_ok);
    wait_entered(g);
    ASSERT_EQ(file_read(h, b, 100, record, &t, 0), k_ok);
    file_wait(h);
    EXPECT_NE(file_object_get(h)->flags.load() & k_file_flag_cb_pending, 0u);
    ASSERT_EQ(file_read(later, c, 100, record, &t3, 0), k_ok);
    file_wait(later);

    EXPECT_EQ(file_cancel_wait(h), k_ok) << "does not wait for a queued callback";
    EXPECT_EQ(file_is_cancelled(h), 1u);
    open_gate(g);
    const auto got = rec_.wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].h, blocker);
    EXPECT_EQ(got[1].h, later) << "h's callback was skipped";
    EXPECT_EQ(file_close_sync(h), k_ok);
    EXPECT_EQ(file_close_sync(blocker), k_ok);
    EXPECT_EQ(file_close_sync(later), k_ok);
}

TEST_F(FileRequests, CallbackOfAReusedObjectIsSkipped) {
    const std::string p = make_file("a.bin", 100);
    handle blocker = open_sync(p);
    handle h = open_sync(p);
    char a[100], b[100];
    gate g;
    g.rec = &rec_;
    tag_of t{&rec_, 2};
    ASSERT_EQ(file_read(blocker, a, 100, gated, &g, 0), k_ok);
    wait_entered(g);
    ASSERT_EQ(file_read(h, b, 100, record, &t, 0), k_ok);
    file_wait(h);
    // The object goes back to the pool under the queued callback and is taken again.
    file_object* o = file_object_get(h);
    access_->close(h);
    file_object_free(o);
    std::vector<handle> taken;
    handle again = 0;
    do {
        again = open_sync(p);
        taken.push_back(again);
    } while (file_object_get(again) != o && taken.size() < k_objects);
    ASSERT_EQ(file_object_get(again), o);
    EXPECT_NE(again, h);
    open_gate(g);
    rec_.wait(1);
    std::this_thread::sleep_for(20ms);
    const auto got = rec_.now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].h, blocker);
    EXPECT_NE(file_object_get(again), nullptr) << "the new owner is untouched";
    for (handle x : taken) {
        EXPECT_EQ(file_close_sync(x), k_ok);
    }
    EXPECT_EQ(file_close_sync(blocker), k_ok);
}

// ---- requests from inside a request's own callback --------------------------------------------

struct inside {
    handle h = 0;
    int action = 0;  // 0 close, 1 close_sync, 2 cancel, 3 read_sync, 4 read again
    std::atomic<int> result{-100};
    std::atomic<bool> still_valid_in_callback{false};
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    char buffer[64]{};
    s64 second_read = -100;
    recorder* rec = nullptr;
};

void close_recorder(handle h, u32 status, void* user_data) {
    static_cast<recorder*>(user_data)->add(h, status, 99);
}

void acting(handle h, u32 status, void* user_data) {
    auto* in = static_cast<inside*>(user_data);
    if (in->calls.fetch_add(1) > 0) {
        in->rec->add(h, status, 2);  // the chained read's callback
        return;
    }
    switch (in->action) {
        case 0:
            in->result = file_close(h, close_recorder, in->rec, 0);
            break;
        case 1:
            in->result = file_close_sync(h);
            break;
        case 2:
            in->result = file_cancel_wait(h);
            break;
        case 3:
            in->second_read = file_read_sync(h, in->buffer, 64);
            in->result = 0;
            break;
        case 4:
            in->result = file_read(h, in->buffer, 64, acting, in, 0);
            break;
    }
    in->still_valid_in_callback = file_get_path(h) != nullptr;
    std::this_thread::sleep_for(5ms);  // let a queued close finish meanwhile
    in->still_valid_in_callback = in->still_valid_in_callback && file_get_path(h) != nullptr;
    in->rec->add(h, status, 1);
}

TEST_F(FileRequests, RequestsFromInsideTheirOwnReadCallback) {
    const std::string p = make_file("a.bin", 128);
    const std::vector<char> data = pattern(128);
    const char* names[] = {"close", "close_sync", "cancel", "read_sync", "read again"};
    for (int action = 0; action < 5; ++action) {
        SCOPED_TRACE(names[action]);
        recorder rec;
        inside in;
        in.action = action;
        in.rec = &rec;
        handle h = open_sync(p);
        in.h = h;
        char first[64];
        ASSERT_EQ(file_read(h, first, 64, acting, &in, 0), k_ok);
        std::vector<delivery> got = rec.wait(action == 0 || action == 4 ? 2 : 1);
        EXPECT_EQ(in.result.load(), 0);
        EXPECT_TRUE(in.still_valid_in_callback.load()) << "the handle lives until it returns";
        switch (action) {
            case 0:  // the close completes; the object waits for the read callback
                ASSERT_EQ(got.size(), 2u);
                EXPECT_EQ(got[0].tag + got[1].tag, 100);
                EXPECT_EQ((got[0].tag == 99 ? got[0] : got[1]).status, 0x30100u);
                break;
            case 1:
                break;
            case 2:
                EXPECT_EQ(file_is_cancelled(h), 1u);
                break;
            case 3:
                EXPECT_EQ(in.second_read, 64);
                EXPECT_EQ(std::memcmp(in.buffer, data.data() + 64, 64), 0);
                break;
            case 4:
                ASSERT_EQ(got.size(), 2u);
                EXPECT_EQ(got[1].tag, 2);
                EXPECT_EQ(got[1].status, 0x40100u);
                EXPECT_EQ(std::memcmp(in.buffer, data.data() + 64, 64), 0);
                break;
        }
        if (action >= 2) {
            EXPECT_EQ(file_close_sync(h), k_ok);
        }
        for (int i = 0; i < 2000 && file_object_get(h) != nullptr; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(file_object_get(h), nullptr);
    }
    // Every object went back to the pool.
    std::vector<handle> all;
    for (u32 i = 0; i < k_objects; ++i) {
        all.push_back(open_sync(p));
    }
    for (handle x : all) {
        EXPECT_EQ(file_close_sync(x), k_ok);
    }
}

void close_inside_open(handle h, u32 status, void* user_data) {
    auto* in = static_cast<inside*>(user_data);
    in->result = file_close(h, close_recorder, in->rec, 0);
    in->still_valid_in_callback = file_get_path(h) != nullptr;
    in->rec->add(h, status, 1);
}

TEST_F(FileRequests, CloseFromInsideItsOwnOpenCallback) {
    const std::string p = make_file("a.bin", 16);
    recorder rec;
    inside in;
    in.rec = &rec;
    handle h = 0;
    file_open(&h, p.c_str(), close_inside_open, &in, 0);
    ASSERT_NE(h, 0u);
    const auto got = rec.wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].status, 0x10100u);
    EXPECT_EQ(got[1].status, 0x30100u);
    EXPECT_EQ(in.result.load(), 0);
    EXPECT_TRUE(in.still_valid_in_callback.load());
    for (int i = 0; i < 2000 && file_object_get(h) != nullptr; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(file_object_get(h), nullptr);
}

// ---- shutdown -----------------------------------------------------------------------------------

TEST_F(FileRequests, ShutdownDeliversQueuedCallbacksInOrder) {
    const std::string p = make_file("a.bin", 100);
    handle handles[4];
    for (handle& h : handles) {
        h = open_sync(p);
    }
    char buffers[4][100];
    gate g;
    g.rec = &rec_;
    tag_of tags[3] = {{&rec_, 1}, {&rec_, 2}, {&rec_, 3}};
    ASSERT_EQ(file_read(handles[0], buffers[0], 100, gated, &g, 0), k_ok);
    wait_entered(g);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(file_read(handles[i + 1], buffers[i + 1], 100, record, &tags[i], 0), k_ok);
        file_wait(handles[i + 1]);
    }
    std::thread opener([&] {
        std::this_thread::sleep_for(30ms);
        open_gate(g);
    });
    file_terminate();  // handles still open: closed and retired here
    opener.join();
    const auto got = rec_.now();
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].tag, i) << i;
        EXPECT_EQ(got[i].status, 0x40100u);
    }
    for (handle h : handles) {
        EXPECT_EQ(file_object_get(h), nullptr);
    }
}

// ---- many threads at once ------------------------------------------------------------------

struct counted {
    std::atomic<int> reads{0};
    std::atomic<int> closes{0};
};

void count_read(handle, u32 status, void* user_data) {
    if (file_status_result(status) == k_file_ok) {
        static_cast<counted*>(user_data)->reads.fetch_add(1);
    }
}

void count_close(handle, u32, void* user_data) {
    static_cast<counted*>(user_data)->closes.fetch_add(1);
}

TEST_F(FileRequests, ThreadsOpenReadCancelAndCloseTogether) {
    const std::size_t size = 100000;
    const std::string p = make_file("shared.bin", size);
    const std::vector<char> expected = pattern(size);
    counted counts;
    std::atomic<int> wrong{0};
    std::atomic<int> completed_sync{0};
    constexpr int k_threads = 4;
    constexpr int k_rounds = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> buffer(size);
            for (int round = 0; round < k_rounds; ++round) {
                handle h = 0;
                file_open_sync(&h, p.c_str());
                if (h == 0) {
                    continue;  // every object in use by the other threads
                }
                switch ((t + round) % 4) {
                    case 0:  // read, wait, check
                        if (file_read(h, buffer.data(), static_cast<u32>(size), count_read, &counts,
                                      round % 6) == k_ok) {
                            file_wait(h);
                            if (file_status(h) == 0x40100u &&
                                std::memcmp(buffer.data(), expected.data(), size) != 0) {
                                wrong.fetch_add(1);
                            }
                        }
                        file_close(h, count_close, &counts, 0);
                        break;
                    case 1:  // read and cancel at once
                        file_read(h, buffer.data(), static_cast<u32>(size), count_read, &counts, 5);
                        file_cancel_wait(h);
                        file_close_sync(h);
                        break;
                    case 2:  // close while the read may still be in flight
                        file_read(h, buffer.data(), static_cast<u32>(size), count_read, &counts, 1);
                        file_close(h, count_close, &counts, 2);
                        break;
                    case 3:  // synchronous
                        if (file_read_sync(h, buffer.data(), static_cast<u32>(size)) ==
                            static_cast<s64>(size)) {
                            completed_sync.fetch_add(1);
                            if (std::memcmp(buffer.data(), expected.data(), size) != 0) {
                                wrong.fetch_add(1);
                            }
                        }
                        file_close_sync(h);
                        break;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(completed_sync.load(), 0);
    // Every object comes back once the queued closes are through.
    std::vector<handle> all;
    for (int i = 0; i < 2000 && all.size() < k_objects; ++i) {
        handle h = 0;
        file_open_sync(&h, p.c_str());
        if (h != 0) {
            all.push_back(h);
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(all.size(), k_objects);
    for (handle h : all) {
        EXPECT_EQ(file_close_sync(h), k_ok);
    }
}

}  // namespace
}  // namespace vmk
