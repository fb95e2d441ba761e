#include "src/file/file_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/file_request.h"
#include "file_manager_fixture.h"
#include "platform/clock/clock.h"
#include "tools/fixtures/parc_writer.h"

namespace {

using file_testing::FileManagerTest;
using vmk::u16;
using vmk::u32;
using vmk::u8;

struct completion {
    int id = 0;
    u32 size = 0;
    u32 success = 0;
    u32 handle = 0;
    u8 source = 0;
};

// Completions of tagged requests, in the order they ran.
class completion_log {
public:
    void* tag(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        tags_.push_back({this, id});
        return &tags_.back();
    }
    static void record(void* user, u32 size, u32 success, u32 handle, u8 source) {
        auto* t = static_cast<entry*>(user);
        std::lock_guard<std::mutex> lock(t->log->mutex_);
        t->log->calls_.push_back({t->id, size, success, handle, source});
    }
    std::vector<completion> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<int> ids() {
        std::vector<int> out;
        for (const completion& c : calls()) {
            out.push_back(c.id);
        }
        return out;
    }
    // The one completion of `id` (fails the test when there is not exactly one).
    completion of(int id) {
        completion found;
        int count = 0;
        for (const completion& c : calls()) {
            if (c.id == id) {
                found = c;
                ++count;
            }
        }
        EXPECT_EQ(count, 1) << "completions of request " << id;
        return found;
    }

private:
    struct entry {
        completion_log* log;
        int id;
    };
    std::mutex mutex_;
    std::deque<entry> tags_;
    std::vector<completion> calls_;
};

std::string bytes_text(const void* p, std::size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

std::string pattern(std::size_t n, u32 seed) {
    const fixtures::bytes b = fixtures::parc_pattern(n, seed);
    return std::string(b.begin(), b.end());
}

class ManagerTest : public FileManagerTest {
protected:
    // A whole-file read into a block the manager allocates (heap 13, ungated).
    u16 read_whole(const std::string& path, int id, void** slot, u8 sync = 0) {
        return manager_->Enqueue(path.c_str(), nullptr, FILE_WHOLE_FILE, &completion_log::record,
                                 log_.tag(id), sync, slot, k_heap_temp, 0, 0, 0, 1, 0);
    }
    u16 loaded(int id, u32 size = 4) {
        return manager_->EnqueueLoaded("", nullptr, size, &completion_log::record, log_.tag(id));
    }
    // Steps `slot` until its state is `state` (the engine answers meanwhile).
    void step_until(u16 slot, vmk::s32 state) {
        for (int i = 0; i < 100000 && manager_->Slot(slot).state.load() != state; ++i) {
            manager_->Step(slot);
            std::this_thread::yield();
        }
        ASSERT_EQ(manager_->Slot(slot).state.load(), state);
    }

    completion_log log_;
};

TEST_F(ManagerTest, CreateRefusesBadCountsAndASecondInstance) {
    EXPECT_EQ(CFileManager::Get(), manager_);
    EXPECT_EQ(CFileManager::Create(8192), nullptr);
    EXPECT_EQ(manager_->slot_count, 8192u);
    EXPECT_EQ(manager_->mask_word_count, 129u);
    EXPECT_EQ(manager_->Slot(8191).slot_index, 8191);
    CFileManager::Destroy();
    EXPECT_EQ(CFileManager::Get(), nullptr);
    EXPECT_EQ(CFileManager::Create(0), nullptr);
    EXPECT_EQ(CFileManager::Create(65536), nullptr);
    manager_ = CFileManager::Create(65535);
    ASSERT_NE(manager_, nullptr);
    EXPECT_EQ(manager_->mask_word_count, 65535u / 64 + 1);
}

TEST_F(ManagerTest, LoadsLooseFilesIntoNewBlocksAndCallerBuffers) {
    const std::string body = pattern(100000, 7);  // more than one 64 KiB read
    put("data/a.bin", body);
    struct row {
        u8 sync;
        bool caller_buffer;
        u32 buffer_size;
        u32 expected;
    };
    const row rows[] = {{0, false, 0, 100000},     {1, false, 0, 100000}, {0, true, 200000, 100000},
                        {1, true, 200000, 100000}, {0, true, 1000, 1000}, {1, true, 1000, 1000}};
    int id = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "sync " << int(r.sync) << " buffer " << r.buffer_size);
        void* block = nullptr;
        std::vector<char> buffer(r.buffer_size, '\0');
        const u16 slot = r.caller_buffer
                             ? manager_->Enqueue(at("data/a.bin").c_str(), buffer.data(),
                                                 r.buffer_size, &completion_log::record,
                                                 log_.tag(id), r.sync, nullptr, -1, 0, 0, 0, 0, 0)
                             : read_whole(at("data/a.bin"), id, &block, r.sync);
        EXPECT_EQ(manager_->WaitAll(), 1);
        const completion c = log_.of(id);
        EXPECT_EQ(c.success, 1u);
        EXPECT_EQ(c.size, r.expected);
        EXPECT_NE(c.handle, 0u);
        EXPECT_EQ(c.source, FILE_SOURCE_LOOSE);
        const void* data = r.caller_buffer ? static_cast<void*>(buffer.data()) : block;
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(bytes_text(data, r.expected), body.substr(0, r.expected));
        EXPECT_EQ(manager_->Slot(slot).state.load(), FILE_REQ_FREE) << "served past";
        mem_free(block);
        ++id;
    }
    EXPECT_EQ(manager_->IsBusy(), 0);
}

TEST_F(ManagerTest, LoadsMembersOfAMountedArchive) {
    const std::string plain = pattern(3000, 1);
    const std::string packed = pattern(150000, 2) + std::string(70000, 'z');
    const fixtures::bytes archive =
        fixtures::parc_write({{"stage/plain.bin", fixtures::bytes(plain.begin(), plain.end())},
                              {"stage/packed.bin", fixtures::bytes(packed.begin(), packed.end()),
                               fixtures::parc_packing::sllz_v2},
                              {"stage/old.bin", fixtures::bytes(plain.begin(), plain.end()),
                               fixtures::parc_packing::sllz_v1}});
    put("data/pack.par", archive);
    mount("data/pack.par");
    put("data/pack/stage/loose.bin", "not in the archive");  // the archive wins
    const std::pair<std::string, std::string> members[] = {
        {"stage/plain.bin", plain}, {"stage/packed.bin", packed}, {"stage/old.bin", plain}};
    int id = 0;
    for (u8 sync = 0; sync < 2; ++sync) {
        for (const auto& [name, body] : members) {
            SCOPED_TRACE(name + (sync ? " sync" : " async"));
            void* block = nullptr;
            read_whole(at("data/pack/" + name), id, &block, sync);
            manager_->WaitAll();
            const completion c = log_.of(id++);
            EXPECT_EQ(c.success, 1u);
            EXPECT_EQ(c.source, FILE_SOURCE_ARCHIVE);
            ASSERT_EQ(c.size, body.size());
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(bytes_text(block, c.size), body);
            mem_free(block);
        }
    }
    // A path the archive covers but lacks fails.
    void* block = nullptr;
    read_whole(at("data/pack/stage/loose.bin"), 99, &block);
    manager_->WaitAll();
    EXPECT_EQ(log_.of(99).success, 0u);
    EXPECT_EQ(block, nullptr);
}

TEST_F(ManagerTest, MissingFilesFailAndTheRequestsBehindThemGoOn) {
    put("data/real.bin", "real");
    // More missing files than the file layer has objects (32): a failed open
    // must give its object back.
    std::vector<void*> blocks(100, nullptr);
    for (int i = 0; i < 80; ++i) {
        read_whole(at("data/missing" + std::to_string(i) + ".bin"), i, &blocks[i],
                   static_cast<u8>(i % 2));
    }
    read_whole(at("data/real.bin"), 80, &blocks[80]);
    EXPECT_EQ(manager_->WaitAll(), 1);
    for (int i = 0; i < 80; ++i) {
        const completion c = log_.of(i);
        EXPECT_EQ(c.success, 0u) << i;
        EXPECT_EQ(c.size, 0u) << i;
        EXPECT_EQ(blocks[i], nullptr) << i;
    }
    EXPECT_EQ(log_.of(80).success, 1u);
    ASSERT_NE(blocks[80], nullptr);
    EXPECT_EQ(bytes_text(blocks[80], 4), "real");
    mem_free(blocks[80]);
    // WaitRequest on a missing file returns too.
    const u16 slot = read_whole(at("data/nothing.bin"), 100, &blocks[81]);
    EXPECT_EQ(manager_->WaitRequest(slot), 1);
    EXPECT_EQ(log_.of(100).success, 0u);
    EXPECT_EQ(manager_->IsBusy(), 0);
}

TEST_F(ManagerTest, FailuresAreReportedAsFailures) {
    put("data/real.bin", "0123456789");
    put("data/short.par", "PARC");  // shorter than a header
    fixtures::parc_layout layout;
    fixtures::bytes archive =
        fixtures::parc_write({{"a.bin", fixtures::bytes(40, 1)}}, {}, &layout);
    put("data/good.par", archive);
    fixtures::bytes past_end = archive;
    past_end.resize(layout.directory_size - 1);  // directory past the end of the file
    put("data/cut.par", past_end);
    const std::string long_path = at("data/" + std::string(300, 'x') + ".bin");
    char small[16];
    void* block = nullptr;
    auto with_reads_failing = [&](u8 sync, int id) {
        access_->fail_reads = true;
        read_whole(at("data/real.bin"), id, &block, sync);
        manager_->WaitAll();
        access_->fail_reads = false;
    };
    struct row {
        const char* what;
        std::function<void(int)> start;
    };
    const std::vector<row> rows = {
        {"async read error", [&](int id) { with_reads_failing(0, id); }},
        {"sync read error", [&](int id) { with_reads_failing(1, id); }},
        {"over-long path", [&](int id) { read_whole(long_path, id, &block); }},
        {"null path",
         [&](int id) {
             manager_->Enqueue(nullptr, nullptr, FILE_WHOLE_FILE, &completion_log::record,
                               log_.tag(id), 0, &block, k_heap_temp, 0, 0, 0, 1, 0);
         }},
        {"create outside the user folder",
         [&](int id) {
             manager_->Enqueue(at("data/out.bin").c_str(), small, 4, &completion_log::record,
                               log_.tag(id), 0, nullptr, 0, 0, 0, 1, 0, 0);
         }},
        {"sync create outside the user folder",
         [&](int id) {
             manager_->Enqueue(at("data/out.bin").c_str(), small, 4, &completion_log::record,
                               log_.tag(id), 1, nullptr, 0, 0, 0, 1, 0, 0);
         }},
        {"directory of a file that is no archive",
         [&](int id) {
             manager_->Enqueue(at("data/real.bin").c_str(), nullptr, FILE_WHOLE_FILE,
                               &completion_log::record, log_.tag(id), 0, &block, k_heap_temp, 0, 1,
                               0, 1, 0);
         }},
        {"directory of a file shorter than a header",
         [&](int id) {
             manager_->Enqueue(at("data/short.par").c_str(), nullptr, FILE_WHOLE_FILE,
                               &completion_log::record, log_.tag(id), 0, &block, k_heap_temp, 0, 1,
                               0, 1, 0);
         }},
        {"directory past the end of the file",
         [&](int id) {
             manager_->Enqueue(at("data/cut.par").c_str(), nullptr, FILE_WHOLE_FILE,
                               &completion_log::record, log_.tag(id), 0, &block, k_heap_temp, 0, 1,
                               0, 1, 0);
         }},
        {"directory larger than the caller's buffer",
         [&](int id) {
             manager_->Enqueue(at("data/good.par").c_str(), small, sizeof small,
                               &completion_log::record, log_.tag(id), 0, nullptr, -1, 0, 1, 0, 0,
                               0);
         }},
        {"directory of a missing file",
         [&](int id) {
             manager_->Enqueue(at("data/none.par").c_str(), nullptr, FILE_WHOLE_FILE,
                               &completion_log::record, log_.tag(id), 0, &block, k_heap_temp, 0, 1,
                               0, 1, 0);
         }},
    };
    int id = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.start(id);
        read_whole(at("data/real.bin"), 1000 + id, &block);  // the ring goes on behind it
        manager_->WaitAll();
        const completion c = log_.of(id);
        EXPECT_EQ(c.success, 0u);
        EXPECT_EQ(c.size, 0u);
        EXPECT_EQ(log_.of(1000 + id).success, 1u);
        mem_free(block);
        block = nullptr;
        ++id;
    }
    EXPECT_FALSE(std::filesystem::exists(at("data/out.bin")));
    EXPECT_EQ(manager_->IsBusy(), 0);
}

TEST_F(ManagerTest, EmptyPathAndEmptyFileFinishWithSuccess) {
    const u16 slot = manager_->Enqueue("", nullptr, 12, &completion_log::record, log_.tag(1), 0,
                                       nullptr, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(manager_->Step(slot), FILE_STEP_FINISHED);
    completion c = log_.of(1);
    EXPECT_EQ(c.success, 1u);
    EXPECT_EQ(c.size, 12u);
    EXPECT_EQ(c.handle, 0u);
    EXPECT_EQ(manager_->WaitRequest(slot), 0) << "a finished request returns at once";
    EXPECT_EQ(manager_->Slot(slot).state.load(), FILE_REQ_DONE) << "kept until served past";
    manager_->Serve();
    EXPECT_EQ(manager_->Slot(slot).state.load(), FILE_REQ_FREE);

    put("data/empty.bin", "");
    void* block = nullptr;
    read_whole(at("data/empty.bin"), 2, &block);
    manager_->WaitAll();
    c = log_.of(2);
    EXPECT_EQ(c.success, 1u);
    EXPECT_EQ(c.size, 0u);
    EXPECT_EQ(block, nullptr) << "no block for 0 bytes";
}

TEST_F(ManagerTest, LoadedRequestsFinishInRingOrderBehindEarlierReads) {
    put("data/held.bin", "first");
    void* block = nullptr;
    read_whole(at("data/held.bin"), 0, &block);
    loaded(1);
    loaded(2);
    manager_->Serve();  // the open waits in the file layer: the pass ends there
    access_->wait_held();
    manager_->Serve();
    EXPECT_TRUE(log_.calls().empty()) << "in-memory requests wait for the read before them";
    EXPECT_EQ(manager_->CountBusy(), 3u);
    access_->release();
    manager_->WaitAll();
    EXPECT_EQ(log_.ids(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(log_.of(1).size, 4u);
    EXPECT_EQ(log_.of(1).handle, 0u);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(bytes_text(block, 5), "first");
    mem_free(block);
}

// Stands in for the performance counter while it lives: it starts at the
// system reading and moves only by step(). The system counter comes back
// once it has caught up, so that no reader sees the counter go back.
class pass_clock {
public:
    pass_clock() {
        now_ = platform::clock::now();
        frequency_ = platform::clock::frequency();
        previous_ = platform::clock::set_backend(&k_backend);
    }
    ~pass_clock() {
        while (previous_->now() < now_.load()) {
            std::this_thread::yield();
        }
        platform::clock::set_backend(previous_);
    }
    pass_clock(const pass_clock&) = delete;
    pass_clock& operator=(const pass_clock&) = delete;

    static void step() { now_ += frequency_.load() * 6 / 10000; }  // 0.6 ms

private:
    static std::uint64_t now() { return now_.load(); }
    static std::uint64_t frequency() { return frequency_.load(); }

    static inline std::atomic<std::uint64_t> now_{0};
    static inline std::atomic<std::uint64_t> frequency_{0};
    static constexpr platform::clock::backend k_backend{now, frequency};
    const platform::clock::backend* previous_;
};

TEST_F(ManagerTest, ServingPassFollowsItsModeLimitAndBudget) {
    put("data/a.bin", "abc");
    void* block = nullptr;
    // The mesh builder holds gated allocations: the read stays in its read
    // state and every step asks again.
    services_.hold = true;
    const u16 slot = manager_->Enqueue(at("data/a.bin").c_str(), nullptr, FILE_WHOLE_FILE,
                                       &completion_log::record, log_.tag(0), 0, &block, k_heap_temp,
                                       0, 0, 0, 0, 0);
    step_until(slot, FILE_REQ_READ);
    loaded(1);

    services_.hold_queries = 0;
    manager_->Serve();
    EXPECT_EQ(services_.hold_queries.load(), 1) << "normal mode ends at a pending request";

    manager_->SetBudget(-2);
    EXPECT_EQ(manager_->stay_on_pending.load(), 1);
    EXPECT_EQ(manager_->time_budget.load(), 2u);
    EXPECT_EQ(manager_->step_limit.load(), 0x7FFFFFFF);
    services_.hold_queries = 0;
    {
        // The pass runs on a counter that only its steps move, 0.6 ms each,
        // however long a loaded machine makes them: the 2 ms budget is spent
        // after the fourth.
        pass_clock clock;
        services_.hold_query_hook = pass_clock::step;
        manager_->Serve();
        services_.hold_query_hook = nullptr;
    }
    EXPECT_EQ(services_.hold_queries.load(), 4) << "boost mode steps until the budget is spent";

    manager_->step_limit = 5;
    services_.hold_queries = 0;
    manager_->Serve();
    EXPECT_EQ(services_.hold_queries.load(), 5) << "the step limit bounds a pass";

    manager_->EndPass();
    services_.hold_queries = 0;
    manager_->Serve();
    EXPECT_EQ(services_.hold_queries.load(), 1);
    EXPECT_EQ(manager_->stop_after_step.load(), 0) << "one-shot";

    manager_->SetBudget(16);
    EXPECT_EQ(manager_->stay_on_pending.load(), 0);
    EXPECT_EQ(manager_->time_budget.load(), 16u);
    EXPECT_EQ(manager_->step_limit.load(), manager_->default_step_limit);
    EXPECT_TRUE(log_.calls().empty());

    services_.hold = false;
    manager_->WaitAll();
    EXPECT_EQ(log_.ids(), (std::vector<int>{0, 1}));
    ASSERT_NE(block, nullptr);
    mem_free(block);
}

TEST_F(ManagerTest, UngatedRequestsAllocateWhileTheMeshBuilderHolds) {
    put("data/a.bin", "abc");
    services_.hold = true;
    void* block = nullptr;
    read_whole(at("data/a.bin"), 0, &block);  // allocate unchecked
    manager_->WaitAll();
    EXPECT_EQ(log_.of(0).success, 1u);
    EXPECT_EQ(services_.hold_queries.load(), 0);
    mem_free(block);
}

TEST_F(ManagerTest, FileLargerThanItsHeapFailsInsteadOfWaiting) {
    // The mission heap holds 960 KiB: a larger file could never be had.
    put("data/big.bin", std::string(4096, 'b'));
    void* block = nullptr;
    manager_->Enqueue(at("data/big.bin").c_str(), nullptr, FILE_WHOLE_FILE, &completion_log::record,
                      log_.tag(0), 0, &block, k_heap_mission, 0, 0, 0, 1, 0);
    manager_->Enqueue(at("data/big.bin").c_str(), nullptr, FILE_WHOLE_FILE, &completion_log::record,
                      log_.tag(1), 0, &block, 99, 0, 0, 0, 1, 0);
    put("data/huge.bin", "");
    std::filesystem::resize_file(at("data/huge.bin"), 2u << 20);  // mission heap: 960 KiB
    manager_->Enqueue(at("data/huge.bin").c_str(), nullptr, FILE_WHOLE_FILE,
                      &completion_log::record, log_.tag(2), 0, &block, k_heap_mission, 0, 0, 0, 1,
                      0);
    manager_->WaitAll();
    EXPECT_EQ(log_.of(0).success, 1u) << "4 KiB fits the mission heap";
    mem_free(block);
    block = nullptr;
    EXPECT_EQ(log_.of(1).success, 0u) << "no such heap";
    EXPECT_EQ(log_.of(2).success, 0u) << "larger than the heap";
    EXPECT_EQ(block, nullptr);
}

TEST_F(ManagerTest, RingWrapsAt8191AndRefusesToOverrunItself) {
    for (int i = 0; i < 8191; ++i) {
        ASSERT_EQ(loaded(i), i);
        manager_->Serve();
    }
    EXPECT_EQ(manager_->EnqueuePosition(), 8191);
    EXPECT_EQ(manager_->ServePosition(), 8191);
    EXPECT_EQ(loaded(8191), 8191);
    EXPECT_EQ(loaded(8192), 0);
    EXPECT_EQ(manager_->EnqueuePosition(), 1);
    manager_->Serve();
    EXPECT_EQ(manager_->ServePosition(), 1);
    const std::vector<int> ids = log_.ids();
    ASSERT_EQ(ids.size(), 8193u);
    EXPECT_EQ(ids[8191], 8191);
    EXPECT_EQ(ids[8192], 8192);

    // A full ring refuses the next request rather than overwrite the oldest.
    for (int i = 0; i < 8192; ++i) {
        ASSERT_NE(loaded(10000 + i), FILE_REQUEST_NONE);
    }
    EXPECT_EQ(manager_->CountBusy(), 8192u);
    EXPECT_EQ(loaded(99999), FILE_REQUEST_NONE);
    EXPECT_EQ(file_testing::g_asserts.load(), 1);
    manager_->WaitAll();
    const std::vector<int> after = log_.ids();
    ASSERT_EQ(after.size(), 8193u + 8192u);
    for (int i = 0; i < 8192; ++i) {
        ASSERT_EQ(after[8193 + i], 10000 + i);
    }
}

TEST_F(ManagerTest, CancelledRequestsEndAsFailures) {
    put("data/a.bin", "abc");
    put("data/held.bin", "held");
    EXPECT_EQ(manager_->Cancel(8192), 0);
    EXPECT_EQ(manager_->Cancel(0xFFFF), 0);
    EXPECT_EQ(manager_->Cancel(5), 1) << "a free slot: nothing to flag";
    EXPECT_EQ(manager_->Slot(5).cancel.load(), 0);

    // Queued, and waiting for memory with its file open.
    void* blocks[3] = {};
    const u16 queued = read_whole(at("data/a.bin"), 0, &blocks[0]);
    EXPECT_EQ(manager_->Cancel(queued), 1);
    manager_->WaitAll();
    EXPECT_EQ(log_.of(0).success, 0u);

    services_.hold = true;
    const u16 gated = manager_->Enqueue(at("data/a.bin").c_str(), nullptr, FILE_WHOLE_FILE,
                                        &completion_log::record, log_.tag(1), 0, &blocks[1],
                                        k_heap_temp, 0, 0, 0, 0, 0);
    step_until(gated, FILE_REQ_READ);
    manager_->CancelAll();
    manager_->WaitAll();
    EXPECT_EQ(log_.of(1).success, 0u);
    EXPECT_EQ(blocks[1], nullptr);
    EXPECT_EQ(manager_->Slot(gated).cancel.load(), 0) << "cleared when it failed";
    services_.hold = false;

    // Keep open on cancel: the pending open is not interrupted.
    const u16 held = manager_->Enqueue(at("data/held.bin").c_str(), nullptr, FILE_WHOLE_FILE,
                                       &completion_log::record, log_.tag(2), 0, &blocks[2],
                                       k_heap_temp, 0, 0, 0, 1, 1);
    manager_->Step(held);
    access_->wait_held();
    manager_->Cancel(held);
    EXPECT_EQ(manager_->Step(held), FILE_STEP_PENDING);
    access_->release();
    EXPECT_EQ(manager_->WaitRequest(held), 1);
    EXPECT_EQ(log_.of(2).success, 0u);
    EXPECT_EQ(manager_->IsBusy(), 0);
}

TEST_F(ManagerTest, WaitsPumpTheFrameServicesOnlyWhenBusy) {
    EXPECT_EQ(manager_->WaitAll(), 0);
    EXPECT_EQ(manager_->WaitRequest(3), 0);
    EXPECT_EQ(
        services_.sound_pumps.load() + services_.stage_updates.load() + services_.mesh_pumps.load(),
        0);
    put("data/a.bin", "abc");
    put("data/b.bin", "bcd");
    void* blocks[2] = {};
    read_whole(at("data/a.bin"), 0, &blocks[0]);
    const u16 second = read_whole(at("data/b.bin"), 1, &blocks[1]);
    // WaitRequest steps its own request wherever the serve position is.
    EXPECT_EQ(manager_->WaitRequest(second), 1);
    EXPECT_GT(services_.sound_pumps.load(), 0);
    EXPECT_EQ(log_.ids(), (std::vector<int>{1}));
    EXPECT_EQ(manager_->Slot(second).state.load(), FILE_REQ_DONE);
    EXPECT_EQ(manager_->ServePosition(), 0);
    EXPECT_EQ(manager_->WaitAll(), 1);
    EXPECT_GT(services_.stage_updates.load(), 0);
    EXPECT_GT(services_.mesh_pumps.load(), 0);
    EXPECT_EQ(log_.ids(), (std::vector<int>{1, 0}));
    manager_->Serve();
    EXPECT_EQ(manager_->ServePosition(), 2);
    mem_free(blocks[0]);
    mem_free(blocks[1]);
}

TEST_F(ManagerTest, ReadFileSyncDrainsOnlyARequestInFlight) {
    put("data/a.bin", "abcdef");
    put("data/empty.bin", "");
    void* blocks[2] = {};
    const u16 queued = read_whole(at("data/a.bin"), 0, &blocks[0]);
    u32 got = 99;
    mem_push_heap(k_heap_temp, 0, 0);
    void* data = manager_->ReadFileSync(at("data/a.bin").c_str(), k_heap_temp, 0, false, nullptr,
                                        FILE_WHOLE_FILE, &got, false);
    mem_pop_heap();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(bytes_text(data, 6), "abcdef");
    mem_free(data);
    EXPECT_EQ(manager_->Slot(queued).state.load(), FILE_REQ_QUEUED) << "not started";

    manager_->Step(queued);  // now in flight
    char buffer[4] = {};
    data = manager_->ReadFileSync(at("data/a.bin").c_str(), -1, 0, true, buffer, sizeof buffer,
                                  &got, false);
    EXPECT_EQ(data, buffer);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(bytes_text(buffer, 4), "abcd");
    EXPECT_EQ(log_.ids(), (std::vector<int>{0})) << "the request in flight was finished";
    mem_free(blocks[0]);

    data = manager_->ReadFileSync(at("data/none.bin").c_str(), k_heap_temp, 0, false, nullptr,
                                  FILE_WHOLE_FILE, &got, true);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(got, 0u);

    data = manager_->ReadFileSync(at("data/empty.bin").c_str(), k_heap_temp, 0, false, nullptr,
                                  FILE_WHOLE_FILE, &got, true);
    EXPECT_NE(data, nullptr) << "an empty file is no failure";
    EXPECT_EQ(got, 0u);
    mem_free(data);

    access_->fail_reads = true;
    got = 99;
    data = manager_->ReadFileSync(at("data/a.bin").c_str(), k_heap_temp, 0, false, nullptr,
                                  FILE_WHOLE_FILE, &got, true);
    access_->fail_reads = false;
    EXPECT_EQ(data, nullptr) << "a failed read gives nothing (and frees its block)";
    EXPECT_EQ(got, 0u);
    const std::string long_path = at(std::string(300, 'l'));
    EXPECT_EQ(manager_->ReadFileSync(long_path.c_str(), k_heap_temp, 0, false, nullptr,
                                     FILE_WHOLE_FILE, &got, true),
              nullptr);
}

TEST_F(ManagerTest, ArchiveDirectoryRequestsKeepTheArchiveOpen) {
    fixtures::parc_layout layout;
    const fixtures::bytes archive = fixtures::parc_write(
        {{"a/one.bin", fixtures::bytes(5000, 1)}, {"b/two.bin", fixtures::bytes(300, 2)}}, {},
        &layout);
    put("data/dir.par", archive);
    void* block = nullptr;
    manager_->Enqueue(at("data/dir.par").c_str(), nullptr, FILE_WHOLE_FILE, &completion_log::record,
                      log_.tag(0), 0, &block, k_heap_temp, 0, 1, 0, 1, 0);
    std::vector<char> caller(layout.directory_size + 10);
    manager_->Enqueue(at("data/dir.par").c_str(), caller.data(), static_cast<u32>(caller.size()),
                      &completion_log::record, log_.tag(1), 0, nullptr, -1, 0, 1, 0, 0, 0);
    manager_->WaitAll();
    for (int id = 0; id < 2; ++id) {
        const completion c = log_.of(id);
        EXPECT_EQ(c.success, 1u);
        EXPECT_EQ(c.size, layout.directory_size);
        ASSERT_NE(c.handle, 0u);
        const void* bytes = id == 0 ? block : caller.data();
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::memcmp(bytes, archive.data(), layout.directory_size), 0);
        // The archive file is still open for its owner.
        EXPECT_EQ(vmk::file_size(c.handle), static_cast<vmk::s64>(archive.size()));
        EXPECT_EQ(vmk::file_close_sync(c.handle), vmk::k_ok);
    }
    mem_free(block);
}

TEST_F(ManagerTest, WritesCreateTheirFiles) {
    const std::string body = pattern(70000, 3);
    for (u8 sync = 0; sync < 2; ++sync) {
        const std::string name = "user/out" + std::to_string(sync) + ".bin";
        manager_->Enqueue(at(name).c_str(), const_cast<char*>(body.data()),
                          static_cast<u32>(body.size()), &completion_log::record, log_.tag(sync),
                          sync, nullptr, 0, 0, 0, 1, 0, 0);
        manager_->WaitAll();
        const completion c = log_.of(sync);
        EXPECT_EQ(c.success, 1u);
        EXPECT_EQ(c.size, body.size());
        EXPECT_EQ(contents(name), body);
    }
    // Cancelled before it started: nothing is written and it fails.
    const u16 slot =
        manager_->Enqueue(at("user/never.bin").c_str(), const_cast<char*>(body.data()), 4,
                          &completion_log::record, log_.tag(2), 0, nullptr, 0, 0, 0, 1, 0, 0);
    manager_->Cancel(slot);
    manager_->WaitAll();
    EXPECT_EQ(log_.of(2).success, 0u);
    EXPECT_FALSE(std::filesystem::exists(at("user/never.bin")));
}

TEST_F(ManagerTest, RequestsFromManyThreadsEachFinishOnce) {
    put("data/a.bin", pattern(5000, 9));
    constexpr int k_threads = 4;
    constexpr int k_each = 300;
    std::vector<void*> blocks(k_threads * k_each, nullptr);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) {
                const int id = t * k_each + i;
                if (i % 10 == 0) {
                    read_whole(at("data/a.bin"), id, &blocks[id]);
                } else {
                    loaded(id);
                }
                ++started;
            }
        });
    }
    while (started.load() < k_threads * k_each || manager_->IsBusy() != 0) {
        manager_->Serve();
        std::this_thread::yield();
    }
    for (std::thread& t : threads) {
        t.join();
    }
    manager_->WaitAll();
    const std::vector<completion> calls = log_.calls();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(k_threads * k_each));
    std::vector<int> seen(k_threads * k_each, 0);
    for (const completion& c : calls) {
        ++seen[c.id];
        EXPECT_EQ(c.success, 1u);
    }
    for (int id = 0; id < k_threads * k_each; ++id) {
        EXPECT_EQ(seen[id], 1) << id;
        mem_free(blocks[id]);
    }
}

// A completion that reads a file at once, serves and waits on its own
// request still runs once, and the ring goes on afterwards.
struct reentrant {
    CFileManager* manager = nullptr;
    std::string path;
    u16 slot = 0;
    int calls = 0;
    u32 read = 0;
};
void reenter(void* user, u32, u32, u32, u8) {
    auto* r = static_cast<reentrant*>(user);
    ++r->calls;
    char buffer[8] = {};
    r->manager->ReadFileSync(r->path.c_str(), -1, 0, true, buffer, sizeof buffer, &r->read, false);
    r->manager->WaitRequest(r->slot);
    r->manager->Serve();
}

TEST_F(ManagerTest, CompletionThatReadsAndWaitsRunsOnce) {
    put("data/a.bin", "abc");
    reentrant loaded_case{manager_, at("data/a.bin")};
    reentrant read_case{manager_, at("data/a.bin")};
    void* block = nullptr;
    loaded_case.slot = manager_->EnqueueLoaded("", nullptr, 0, &reenter, &loaded_case);
    read_case.slot = manager_->Enqueue(at("data/a.bin").c_str(), nullptr, FILE_WHOLE_FILE, &reenter,
                                       &read_case, 0, &block, k_heap_temp, 0, 0, 0, 1, 0);
    loaded(7);
    manager_->WaitAll();
    EXPECT_EQ(loaded_case.calls, 1);
    EXPECT_EQ(read_case.calls, 1);
    EXPECT_EQ(loaded_case.read, 3u);
    EXPECT_EQ(log_.ids(), (std::vector<int>{7}));
    EXPECT_EQ(manager_->IsBusy(), 0);
    mem_free(block);
}

TEST_F(ManagerTest, DestroyEndsWhatIsStillQueued) {
    put("data/a.bin", "abc");
    void* blocks[3] = {};
    read_whole(at("data/a.bin"), 0, &blocks[0]);
    manager_->Step(0);
    read_whole(at("data/a.bin"), 1, &blocks[1]);
    loaded(2);
    CFileManager::Destroy();
    manager_ = nullptr;
    EXPECT_EQ(log_.calls().size(), 3u);
    for (void* b : blocks) {
        mem_free(b);
    }
}

}  // namespace
