#include "engine/file/async_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/sync.h"
#include "engine/core/thread.h"
#include "engine/file/file_access.h"
#include "engine/file/file_object.h"
#include "file_layer_fixture.h"

namespace vmk {
namespace {

using namespace std::chrono_literals;

// What the queue asked of the file access.
struct access_call {
    char op;  // 'o'pen, 'c'reate, 'x' close, 'e'xists, 'r'ead_at, 'w'rite, 's'ize
    handle h;
    u32 count;
    s64 position;
};

// A file access over the real one that records every call and can fail the
// Nth call, cut reads short, leave a failure code, or run a hook (to hold the
// queue thread or push more work) before a call.
class fault_access final : public isl_file_access {
public:
    explicit fault_access(isl_file_access* inner) : inner_(inner) {}

    bool open_read(const char* path, handle h) override {
        if (!enter({'o', h, 0, 0})) return fail_with(h, false);
        return inner_->open_read(path, h);
    }
    bool create_write(const char* path, handle h) override {
        if (!enter({'c', h, 0, 0})) return fail_with(h, false);
        return inner_->create_write(path, h);
    }
    bool remove(const char* path) override { return inner_->remove(path); }
    bool close(handle h) override {
        if (!enter({'x', h, 0, 0})) return fail_with(h, false);
        return inner_->close(h);
    }
    bool exists(const char* path) override {
        if (!enter({'e', 0, 0, 0})) return false;
        return inner_->exists(path);
    }
    s64 read(handle h, void* buffer, u32 count) override { return inner_->read(h, buffer, count); }
    s64 write(handle h, const void* buffer, u32 count) override {
        if (!enter({'w', h, count, 0})) return fail_with(h, -1);
        return inner_->write(h, buffer, count);
    }
    s64 size(handle h) override {
        if (!enter({'s', h, 0, 0})) return fail_with(h, -1);
        return inner_->size(h);
    }
    s64 seek(handle h, s64 distance, bool relative) override {
        return inner_->seek(h, distance, relative);
    }
    s64 read_at(handle h, void* buffer, u32 count, s64 position) override {
        if (!enter({'r', h, count, position})) return fail_with(h, -1);
        const u32 cap = max_read.load();
        return inner_->read_at(h, buffer, cap != 0 && count > cap ? cap : count, position);
    }

    std::vector<access_call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<access_call> calls_of(handle h) {
        std::vector<access_call> out;
        for (const access_call& c : calls()) {
            if (c.h == h) out.push_back(c);
        }
        return out;
    }

    std::atomic<int> fail_call{-1};                // 0-based number of the call to fail
    std::atomic<u32> max_read{0};                  // cut reads to this many bytes (0: no cut)
    std::atomic<s32> failure_code{0};              // left in the object when a call fails
    std::atomic<u32> delay_us{0};                  // every call takes at least this long
    std::function<void(const access_call&)> hook;  // set before the queue runs

private:
    bool enter(const access_call& call) {
        int number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            number = static_cast<int>(calls_.size());
            calls_.push_back(call);
        }
        if (hook) hook(call);
        if (const u32 us = delay_us.load(); us != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        return number != fail_call.load();
    }
    template <typename T>
    T fail_with(handle h, T value) {
        if (failure_code.load() != 0) file_set_failure_code(h, failure_code.load());
        return value;
    }

    isl_file_access* inner_;
    std::mutex mutex_;
    std::vector<access_call> calls_;
};

// A gate the queue thread waits at inside a hook.
class gate {
public:
    void hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return entered_; }));
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// Completion callbacks, in the order they ran.
struct callbacks {
    void add(handle h, u32 status) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({h, status});
        count.fetch_add(1);
    }
    bool wait_for(int n) {
        for (int i = 0; i < 2000 && count.load() < n; ++i) std::this_thread::sleep_for(5ms);
        return count.load() >= n;
    }
    std::vector<std::pair<handle, u32>> list() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    int of(handle h) {
        int n = 0;
        for (const auto& s : list()) n += s.first == h;
        return n;
    }
    std::mutex mutex;
    std::vector<std::pair<handle, u32>> seen;
    std::atomic<int> count{0};
};

void record_callback(handle h, u32 status, void* user_data) {
    static_cast<callbacks*>(user_data)->add(h, status);
}

class AsyncQueue : public testing::FileLayer {
protected:
    void SetUp() override {
        FileLayer::SetUp();
        access_ = std::make_unique<fault_access>(&real_);
        slot_.store(access_.get());
    }
    void TearDown() override {
        if (started_) file_async_queue_stop(&queue_);
        FileLayer::TearDown();
    }

    void start(u32 nodes = 40) {
        ASSERT_EQ(file_async_queue_init(&queue_, &slot_, nodes), k_ok);
        started_ = true;
    }

    // An object open for reading, as a synchronous open leaves it.
    file_object* opened(const std::string& name) {
        file_object* o = file_object_alloc(at(name).c_str());
        EXPECT_NE(o, nullptr);
        const handle h = o->own_handle.load();
        EXPECT_TRUE(real_.open_read(at(name).c_str(), h));
        o->size.store(static_cast<u64>(real_.size(h)));
        o->flags.fetch_or(k_file_flag_read);
        return o;
    }

    // Begins a request as the file requests do, then queues it.
    void queue(file_object* o, u32 kind, u32 level, void* buffer = nullptr, u32 length = 0) {
        o->request_buffer = buffer;
        o->request_length = length;
        o->bytes_done.store(0);
        file_object_set_request(o, kind - 1, record_callback, &done_);
        file_object_begin(o);
        ASSERT_EQ(file_async_queue_push(&queue_, o->own_handle.load(), kind, level), k_ok);
    }

    // Holds the queue thread inside its first call to the access.
    void hold_first_call(gate& g) {
        access_->hook = [&g,
                         first = std::make_shared<std::atomic<bool>>(true)](const access_call&) {
            if (first->exchange(false)) g.hold();
        };
    }

    // Starts the thread held inside a read of `name` into `buffer`, so that
    // requests queued next wait behind it; the held file.
    file_object* start_held(gate& g, const char* name, void* buffer, u32 length, u32 level = 0) {
        hold_first_call(g);
        start();
        file_object* hold = opened(name);
        queue(hold, k_file_kind_read, level, buffer, length);
        g.wait_entered();
        return hold;
    }

    bool ended(file_object* o) { return event_wait(o->event, 10000) == k_wait_object_0; }

    csl_file_access real_;
    std::unique_ptr<fault_access> access_;
    std::atomic<isl_file_access*> slot_{nullptr};
    file_async_queue queue_;
    bool started_ = false;
    callbacks done_;
};

TEST_F(AsyncQueue, LevelZeroOvertakesAndLevelsRunInOrder) {
    put("hold.bin", std::string(10, 'h'));
    for (int i = 0; i < 5; ++i) put("f" + std::to_string(i) + ".bin", std::string(10, 'a' + i));
    gate g;
    char buffers[6][10];
    file_object* hold = start_held(g, "hold.bin", buffers[5], 10, 3);

    // Queued while the thread is busy: levels 5, 1, 3, 2 first, then level 0.
    const u32 levels[5] = {5, 1, 3, 2, 0};
    file_object* files[5];
    for (int i = 0; i < 5; ++i) {
        files[i] = opened("f" + std::to_string(i) + ".bin");
        queue(files[i], k_file_kind_read, levels[i], buffers[i], 10);
    }
    g.open();
    for (file_object* f : files) ASSERT_TRUE(ended(f));

    std::vector<handle> served;
    for (const access_call& c : access_->calls()) {
        if (c.op == 'r' && c.h != hold->own_handle.load()) served.push_back(c.h);
    }
    const std::vector<handle> expected = {files[4]->own_handle, files[1]->own_handle,
                                          files[3]->own_handle, files[2]->own_handle,
                                          files[0]->own_handle};
    EXPECT_EQ(served, expected);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(buffers[i], 10), std::string(10, 'a' + i));
    EXPECT_EQ(std::string(thread_name(queue_.thread)).rfind("vmk::file_async(", 0), 0u);
}

TEST_F(AsyncQueue, LongLooseReadGoesInStepsWithOneCallback) {
    std::string data(250000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    put("big.bin", data);
    put("small.bin", "small");
    put("urgent.bin", "urgent");
    file_object* hold = opened("small.bin");
    file_object* big = opened("big.bin");
    file_object* small = opened("small.bin");
    file_object* urgent = opened("urgent.bin");
    const handle big_h = big->own_handle.load();
    const handle urgent_h = urgent->own_handle.load();
    std::vector<char> buffer(200000);
    char hold_buffer[5];
    char small_buffer[5];
    char urgent_buffer[6];
    // The thread is held in its first call while the big read and a later
    // one of the same level are queued; after the big read's second step an
    // urgent level-0 read arrives.
    gate g;
    access_->hook = [&, steps = std::make_shared<int>(0),
                     first = std::make_shared<bool>(true)](const access_call& c) {
        if (*first) {
            *first = false;
            g.hold();
        }
        if (c.op == 'r' && c.h == big_h && ++*steps == 2) {
            queue(urgent, k_file_kind_read, 0, urgent_buffer, 6);
        }
    };
    start();
    queue(hold, k_file_kind_read, 0, hold_buffer, 5);
    g.wait_entered();
    queue(big, k_file_kind_read, 3, buffer.data(), 200000);
    queue(small, k_file_kind_read, 3, small_buffer, 5);
    g.open();
    ASSERT_TRUE(ended(small));
    ASSERT_TRUE(done_.wait_for(4));

    std::vector<std::pair<handle, u32>> reads;
    for (const access_call& c : access_->calls()) {
        if (c.op == 'r' && c.h != hold->own_handle.load()) reads.push_back({c.h, c.count});
    }
    const std::vector<std::pair<handle, u32>> expected = {
        {big_h, 65536}, {big_h, 65536}, {urgent_h, 6},
        {big_h, 65536}, {big_h, 3392},  {small->own_handle.load(), 5}};
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(std::memcmp(buffer.data(), data.data(), 200000), 0);
    EXPECT_EQ(big->bytes_done.load(), 200000u);
    EXPECT_EQ(big->position.load(), 200000);
    EXPECT_EQ(big->status.load(), 0x40100u);
    EXPECT_EQ(done_.of(big_h), 1);
    for (file_object* o : {hold, big, small, urgent}) {
        real_.close(o->own_handle);
        file_object_free(o);
    }
}

TEST_F(AsyncQueue, StatusWordsThroughARequestsLife) {
    put("a.bin", "abc");
    gate g;
    char c3[3];
    file_object* hold = start_held(g, "a.bin", c3, 3);
    EXPECT_EQ(file_async_queue_status(&queue_, hold->own_handle), 0x40300u);  // running
    EXPECT_EQ(file_async_queue_current(&queue_), hold->own_handle.load());

    file_object* open = file_object_alloc(at("A.BIN").c_str());
    file_object* missing = file_object_alloc(at("missing.bin").c_str());
    file_object* create = file_object_alloc(at("user/out.bin").c_str());
    file_object* refused = file_object_alloc(at("out.bin").c_str());
    queue(open, k_file_kind_open, 1);
    EXPECT_EQ(file_async_queue_status(&queue_, open->own_handle), 0x10200u);  // queued
    EXPECT_EQ(open->status.load(), 0x10200u);
    queue(missing, k_file_kind_open, 1);
    queue(create, k_file_kind_create, 1);
    queue(refused, k_file_kind_create, 1);
    g.open();
    for (file_object* o : {open, missing, create, refused}) ASSERT_TRUE(ended(o));
    EXPECT_EQ(file_async_queue_current(&queue_), 0u);

    EXPECT_EQ(file_async_queue_status(&queue_, open->own_handle), 0x10100u);
    EXPECT_EQ(open->size.load(), 3u);
    EXPECT_NE(open->flags.load() & k_file_flag_read, 0u);
    EXPECT_EQ(file_async_queue_status(&queue_, missing->own_handle), 0x10184u);
    EXPECT_EQ(file_async_queue_status(&queue_, create->own_handle), 0x20100u);
    EXPECT_NE(create->flags.load() & k_file_flag_write, 0u);
    EXPECT_EQ(file_async_queue_status(&queue_, refused->own_handle), 0x20184u);

    // Write, then close: the close returns the object to the pool.
    queue(create, k_file_kind_write, 2, const_cast<char*>("written"), 7);
    ASSERT_TRUE(ended(create));
    EXPECT_EQ(create->status.load(), 0x50100u);
    EXPECT_EQ(create->bytes_done.load(), 7u);
    const handle create_h = create->own_handle.load();
    queue(create, k_file_kind_close, 2);
    ASSERT_TRUE(done_.wait_for(7));
    EXPECT_EQ(file_object_get(create_h), nullptr);
    const auto seen = done_.list();
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(create_h, 0x30100u)), seen.end());
    EXPECT_EQ(contents("user/out.bin"), "written");
    EXPECT_EQ(file_async_queue_status(&queue_, create_h), 0u);  // stale

    // A request the object is not open for.
    queue(open, k_file_kind_write, 2, c3, 3);
    ASSERT_TRUE(ended(open));
    EXPECT_EQ(open->status.load(), 0x50185u);
    // A cache read without a cache.
    queue(open, k_file_kind_cache_read, 2, nullptr, 3);
    ASSERT_TRUE(ended(open));
    EXPECT_EQ(open->status.load(), 0x60180u);
    real_.close(open->own_handle);
    real_.close(hold->own_handle);
    for (file_object* o : {hold, open, missing, refused}) file_object_free(o);
}

TEST_F(AsyncQueue, FailuresAreReportedNotPassedOffAsData) {
    put("big.bin", std::string(200000, 'b'));
    put("a.bin", "abc");
    start();
    struct {
        const char* what;
        int fail_call;  // counted from the first call of the request
        s32 failure_code;
        u32 status;
        u64 bytes_done;
    } const cases[] = {
        {"second step fails", 1, 0, 0x40187, 65536},
        {"first step fails", 0, 0, 0x40187, 0},
        {"access leaves its code", 2, 0x9A, 0x4019A, 131072},
    };
    for (const auto& c : cases) {
        file_object* big = opened("big.bin");
        std::vector<char> buffer(200000);
        access_->fail_call.store(static_cast<int>(access_->calls().size()) + c.fail_call);
        access_->failure_code.store(c.failure_code);
        const int before = done_.count.load();
        queue(big, k_file_kind_read, 1, buffer.data(), 200000);
        ASSERT_TRUE(ended(big)) << c.what;
        EXPECT_EQ(big->status.load(), c.status) << c.what;
        EXPECT_EQ(big->bytes_done.load(), c.bytes_done) << c.what;
        ASSERT_TRUE(done_.wait_for(before + 1));
        EXPECT_EQ(done_.list().back(), std::make_pair(big->own_handle.load(), c.status)) << c.what;
        real_.close(big->own_handle);
        file_object_free(big);
    }
    access_->fail_call.store(-1);
    access_->failure_code.store(0);

    // A failing open, create, size and write.
    file_object* open = file_object_alloc(at("a.bin").c_str());
    access_->fail_call.store(static_cast<int>(access_->calls().size()) + 1);  // the size
    queue(open, k_file_kind_open, 0);
    ASSERT_TRUE(ended(open));
    EXPECT_EQ(open->status.load(), 0x10184u);
    EXPECT_EQ(open->flags.load() & k_file_flag_read, 0u);
    EXPECT_EQ(open->system_handle.load(), k_file_invalid_system_handle);  // closed again
    file_object* create = file_object_alloc(at("user/w.bin").c_str());
    queue(create, k_file_kind_create, 0);
    ASSERT_TRUE(ended(create));
    access_->fail_call.store(static_cast<int>(access_->calls().size()));
    queue(create, k_file_kind_write, 0, const_cast<char*>("data"), 4);
    ASSERT_TRUE(ended(create));
    EXPECT_EQ(create->status.load(), 0x50188u);
    real_.close(create->own_handle);
    file_object_free(open);
    file_object_free(create);
}

TEST_F(AsyncQueue, ShortReadsAreContinuedAndAShrunkFileEndsTheRead) {
    std::string data(5000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
    put("a.bin", data);
    start();
    access_->max_read.store(1000);
    file_object* a = opened("a.bin");
    std::vector<char> buffer(5000);
    queue(a, k_file_kind_read, 2, buffer.data(), 5000);
    ASSERT_TRUE(ended(a));
    EXPECT_EQ(a->status.load(), 0x40100u);
    EXPECT_EQ(access_->calls_of(a->own_handle).size(), 5u);
    EXPECT_EQ(std::memcmp(buffer.data(), data.data(), 5000), 0);
    access_->max_read.store(0);

    // A read at the end of the file moves nothing and does not call the access.
    queue(a, k_file_kind_read, 2, buffer.data(), 10);
    ASSERT_TRUE(ended(a));
    EXPECT_EQ(a->status.load(), 0x40100u);
    EXPECT_EQ(a->bytes_done.load(), 0u);
    EXPECT_EQ(access_->calls_of(a->own_handle).size(), 5u);

    // The file is cut after the open: the read ends with what there was.
    file_object* b = opened("a.bin");
    std::filesystem::resize_file(at("a.bin"), 100);
    queue(b, k_file_kind_read, 2, buffer.data(), 5000);
    ASSERT_TRUE(ended(b));
    EXPECT_EQ(b->status.load(), 0x40100u);
    EXPECT_EQ(b->bytes_done.load(), 100u);
    EXPECT_EQ(access_->calls_of(b->own_handle).size(), 2u);
    for (file_object* o : {a, b}) {
        real_.close(o->own_handle);
        file_object_free(o);
    }
}

TEST_F(AsyncQueue, InstallingAnotherAccessTakesEffectAtOnce) {
    put("a.bin", "abc");
    start();
    file_object* a = opened("a.bin");
    char buffer[3];
    slot_.store(&real_);
    queue(a, k_file_kind_read, 0, buffer, 3);
    ASSERT_TRUE(ended(a));
    EXPECT_TRUE(access_->calls().empty());
    slot_.store(access_.get());
    a->position.store(0);
    queue(a, k_file_kind_read, 0, buffer, 3);
    ASSERT_TRUE(ended(a));
    EXPECT_EQ(access_->calls().size(), 1u);
    slot_.store(nullptr);  // none at all: a failure, not a crash
    a->position.store(0);
    queue(a, k_file_kind_read, 0, buffer, 3);
    ASSERT_TRUE(ended(a));
    EXPECT_EQ(a->status.load(), 0x40187u);
    real_.close(a->own_handle);
    file_object_free(a);
}

TEST_F(AsyncQueue, CancellingAQueuedRequestNeverReachesTheAccess) {
    put("a.bin", "abc");
    gate g;
    char c3[3];
    file_object* hold = start_held(g, "a.bin", c3, 3);

    file_object* a = opened("a.bin");
    const handle h = a->own_handle.load();
    queue(a, k_file_kind_read, 2, c3, 3);
    EXPECT_EQ(file_async_queue_cancel(&queue_, h), k_ok);
    // Ended at once: status, event, not busy.
    EXPECT_EQ(file_async_queue_status(&queue_, h), 0x40489u);
    EXPECT_EQ(a->status.load(), 0x40489u);
    EXPECT_EQ(event_wait(a->event, 0), k_wait_object_0);
    EXPECT_EQ(file_object_busy(a), 0u);
    EXPECT_EQ(file_async_queue_cancel(&queue_, h), 1);  // nothing left to cancel

    // A new request of the same object is served normally afterwards.
    g.open();
    queue(a, k_file_kind_read, 2, c3, 3);
    ASSERT_TRUE(ended(a));
    ASSERT_TRUE(done_.wait_for(2));
    EXPECT_EQ(access_->calls_of(h).size(), 1u);
    EXPECT_EQ(done_.of(h), 1);
    EXPECT_EQ(a->status.load(), 0x40100u);

    // Stale handles and closes.
    EXPECT_EQ(file_async_queue_cancel(&queue_, 0), 1);
    EXPECT_EQ(file_async_queue_push(&queue_, 0, k_file_kind_read, 0), k_fail);
    EXPECT_EQ(file_async_queue_push(&queue_, h, 7, 0), k_fail);
    for (file_object* o : {a, hold}) {
        real_.close(o->own_handle);
        file_object_free(o);
    }
}

TEST_F(AsyncQueue, ACloseCannotBeCancelled) {
    put("a.bin", "abc");
    gate g;
    char c3[3];
    file_object* hold = start_held(g, "a.bin", c3, 3);
    file_object* a = opened("a.bin");
    const handle h = a->own_handle.load();
    queue(a, k_file_kind_close, 1);
    EXPECT_EQ(file_async_queue_cancel(&queue_, h), k_fail);
    g.open();
    ASSERT_TRUE(done_.wait_for(2));
    EXPECT_EQ(file_object_get(h), nullptr);
    real_.close(hold->own_handle);
    file_object_free(hold);
}

TEST_F(AsyncQueue, CancellingARunningReadWaitsWithoutBlockingTheQueue) {
    put("big.bin", std::string(300000, 'b'));
    start();
    file_object* big = opened("big.bin");
    const handle h = big->own_handle.load();
    gate g;
    access_->hook = [&g, h](const access_call& c) {
        if (c.op == 'r' && c.h == h) g.hold();
    };
    std::vector<char> buffer(300000);
    queue(big, k_file_kind_read, 2, buffer.data(), 300000);
    g.wait_entered();
    EXPECT_EQ(file_async_queue_status(&queue_, h), 0x40300u);

    // The cancel waits for the running step; the step then puts the read
    // back (which needs the level lock) and the thread ends it as cancelled.
    const u32 node = big->queue_node.load();
    ASSERT_NE(node, 0u);
    auto cancelled =
        std::async(std::launch::async, [&] { return file_async_queue_cancel(&queue_, h); });
    for (int i = 0; i < 2000 && queue_.nodes[node - 1].cancel.load() == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(cancelled.wait_for(20ms), std::future_status::timeout);
    g.open();
    if (cancelled.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "cancel of a running read did not return";
        std::_Exit(1);
    }
    EXPECT_EQ(cancelled.get(), k_ok);
    EXPECT_EQ(big->status.load(), 0x40189u);
    EXPECT_EQ(big->bytes_done.load(), 65536u);
    EXPECT_EQ(access_->calls_of(h).size(), 1u);
    EXPECT_EQ(file_object_busy(big), 0u);

    // The queue goes on serving.
    put("a.bin", "abc");
    file_object* a = opened("a.bin");
    char c3[3];
    queue(a, k_file_kind_read, 0, c3, 3);
    ASSERT_TRUE(ended(a));
    ASSERT_TRUE(done_.wait_for(1));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(done_.of(h), 0);  // the cancelled read never called back
    for (file_object* o : {a, big}) {
        real_.close(o->own_handle);
        file_object_free(o);
    }
}

TEST_F(AsyncQueue, StoppingServesEverythingStillQueued) {
    put("a.bin", "abcdef");
    gate g;
    char c6[6];
    file_object* hold = start_held(g, "a.bin", c6, 6);
    std::vector<file_object*> files;
    std::vector<std::array<char, 6>> buffers(12);
    for (int i = 0; i < 12; ++i) {
        files.push_back(opened("a.bin"));
        queue(files.back(), k_file_kind_read, static_cast<u32>(i % 6), buffers[i].data(), 6);
    }
    auto stopped = std::async(std::launch::async, [&] { file_async_queue_stop(&queue_); });
    started_ = false;
    EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
    g.open();
    stopped.get();
    for (file_object* f : files) {
        EXPECT_EQ(f->status.load(), 0x40100u);
        EXPECT_EQ(event_wait(f->event, 0), k_wait_object_0);
    }
    ASSERT_TRUE(done_.wait_for(13));
    files.push_back(hold);
    for (file_object* f : files) {
        real_.close(f->own_handle);
        file_object_free(f);
    }
    // A stopped queue takes nothing more.
    EXPECT_EQ(file_async_queue_push(&queue_, 1, k_file_kind_read, 0), k_fail);
    EXPECT_EQ(file_async_queue_cancel(&queue_, 1), 1);
}

// The processor time a thread has used, in clock ticks.
long thread_cpu_ticks(u64 tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%llu/stat",
                  static_cast<unsigned long long>(tid));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

TEST_F(AsyncQueue, PreloadsWaitForAQuietQueueWithoutSpinning) {
    put("a.bin", "abc");
    start();
    const u64 tid = queue_.thread_id.load();
    for (int i = 0; i < 100 && queue_.thread_id.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    const long idle_start = thread_cpu_ticks(queue_.thread_id.load());
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(thread_cpu_ticks(queue_.thread_id.load()) - idle_start, 2) << tid;

    file_object* preload = file_object_alloc(at("A.bin").c_str());
    preload->flags.fetch_or(k_file_flag_preload);
    file_object* missing = file_object_alloc(at("none.bin").c_str());
    missing->flags.fetch_or(k_file_flag_preload);
    file_object* normal = opened("a.bin");
    char c3[3];
    const long held_start = thread_cpu_ticks(queue_.thread_id.load());
    const auto begin = std::chrono::steady_clock::now();
    queue(preload, k_file_kind_open, 5);
    queue(missing, k_file_kind_open, 5);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(access_->calls().empty());      // held back
    queue(normal, k_file_kind_read, 5, c3, 3);  // other work of their level goes first
    ASSERT_TRUE(ended(normal));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 900ms);
    ASSERT_TRUE(ended(preload));
    ASSERT_TRUE(ended(missing));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1000ms);
    EXPECT_LE(thread_cpu_ticks(queue_.thread_id.load()) - held_start, 20);
    EXPECT_EQ(preload->status.load(), 0x10100u);
    EXPECT_EQ(missing->status.load(), 0x10181u);  // asked whether it exists, not opened
    for (const access_call& c : access_->calls()) EXPECT_NE(c.h, missing->own_handle.load());
    for (file_object* o : {preload, normal}) real_.close(o->own_handle);
    for (file_object* o : {preload, missing, normal}) file_object_free(o);
}

TEST_F(AsyncQueue, ManyThreadsPushingThroughASmallPool) {
    std::string data(150000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    put("a.bin", data);
    start(4);
    access_->delay_us.store(100);  // so that cancels also meet running steps
    constexpr int k_threads = 4;
    constexpr int k_rounds = 25;
    std::vector<file_object*> files;
    for (int t = 0; t < k_threads; ++t) files.push_back(opened("a.bin"));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            file_object* o = files[t];
            std::vector<char> buffer(150000);
            for (int r = 0; r < k_rounds; ++r) {
                o->position.store(0);
                queue(o, k_file_kind_read, static_cast<u32>((t + r) % 6), buffer.data(), 150000);
                if (r % 5 == 4) file_async_queue_cancel(&queue_, o->own_handle);
                if (event_wait(o->event, 10000) != k_wait_object_0) {
                    bad.fetch_add(1);
                    return;
                }
                const u32 status = o->status.load();
                if (status == 0x40100u) {
                    bad.fetch_add(std::memcmp(buffer.data(), data.data(), 150000) != 0);
                } else if (file_status_result(status) != k_file_cancelled) {
                    bad.fetch_add(1);
                }
                (void)file_async_queue_status(&queue_, o->own_handle);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    for (file_object* o : files) {
        real_.close(o->own_handle);
        file_object_free(o);
    }
}

}  // namespace
}  // namespace vmk
