#include "src/file/file_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/file_request.h"
#include "file_manager_fixture.h"
#include "tools/fixtures/parc_writer.h"

namespace {

using file_testing::FileManagerTest;
using vmk::u32;
using vmk::u8;

// What a data file saw; kept outside the object so it survives deletion.
struct observed {
    struct load {
        u32 size;
        u8 status;
        u32 handle;
        bool loaded_flag_set;  // FILE_LOADED already set when OnLoaded ran
        bool data_present;
    };
    std::vector<load> loads;
    std::thread::id read_done_thread;
    int read_dones = 0;
    bool read_done_before_load = false;
};

// A data file the way subclasses are written: it parses in OnLoaded and, in
// its destructor, cancels and waits so that its own OnLoaded sees the end.
class probe_file final : public CFileBase {
public:
    probe_file(observed* seen, const char* p, int heap_id, int file_mode, int blocking = 0,
               int sync = 0, u8 header_only = 0, void* buffer = nullptr, u32 buffer_size = 0,
               u8 verbatim = 0, u8 ungated = 0)
        : CFileBase(p, heap_id, file_mode, blocking, sync, header_only, buffer, buffer_size,
                    verbatim, ungated),
          seen_(seen) {}
    ~probe_file() override {
        if (!HasFlag(FILE_LOADED)) {
            CancelAndWait();
        }
    }
    void OnLoaded(u32 loaded_size, u8 loaded_status, u32 loaded_handle) override {
        seen_->loads.push_back(
            {loaded_size, loaded_status, loaded_handle, HasFlag(FILE_LOADED), data != nullptr});
    }
    void OnReadDone(u32) override {
        seen_->read_done_thread = std::this_thread::get_id();
        seen_->read_done_before_load = seen_->loads.empty();
        ++seen_->read_dones;
    }

private:
    observed* seen_;
};

class FileBaseTest : public FileManagerTest {
protected:
    std::string full(const std::string& name) const { return root_ + "/" + name; }
    std::string text(const CFileBase& f) const {
        return std::string(static_cast<const char*>(f.data), f.size);
    }
    // True for a block of the heap's area 0 that is in use.
    static bool in_use(int heap, const void* p) {
        mem_area_info info{};
        if (p == nullptr || !mem_get_area_info(heap, 0, info) || p < info.start || p >= info.end) {
            return false;
        }
        mem_block_info block{};
        return mem_get_block_info(mem_header_of(p), block) && block.in_use;
    }
};

TEST_F(FileBaseTest, PathNameAndNumber) {
    struct row {
        const char* path;
        u32 language;
        u8 verbatim;
        std::string expected;  // "" + root for non-verbatim rows
        const char* name;
        u32 number;
        const char* relative;  // null: none
    };
    const row rows[] = {
        {"data/minigame/quiz/q01.bin", 1, 0, "/data/minigame_zh/quiz/q01.bin", "q01.bin", 1,
         "data/minigame_zh/quiz/q01.bin"},
        {"data/minigame/bowling/x.bin", 3, 0, "/data/minigame_en/bowling/x.bin", "x.bin", 0,
         "data/minigame_en/bowling/x.bin"},
        {"Data/MiniGame/x.bin", 0, 0, "/data/minigame/x.bin", "x.bin", 0, "data/minigame/x.bin"},
        {"Data/Stage/Stage12.BIN", 0, 0, "/data/stage/stage12.bin", "stage12.bin", 12,
         "data/stage/stage12.bin"},
        {"docs/readme.txt", 0, 0, "/docs/readme.txt", "readme.txt", 0, "docs/readme.txt"},
        {"data/007.a.b", 0, 0, "/data/007.a.b", "007.a.b", 7, "data/007.a.b"},
        {"data/100%d.bin", 0, 0, "/data/100%d.bin", "100%d.bin", 0, "data/100%d.bin"},
        {"Save/Photo3.dat", 0, 1, "Save/Photo3.dat", "Photo3.dat", 3, nullptr},
        {"Photo", 0, 1, "Photo", "Photo", 0, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        services_.language = r.language;
        observed seen;
        probe_file f(&seen, r.path, k_heap_temp, FILE_MODE_READ, 0, 0, 0, nullptr, 0, r.verbatim);
        const std::string expected = r.verbatim ? r.expected : root_ + r.expected;
        EXPECT_STREQ(f.path, expected.c_str());
        EXPECT_STREQ(f.name, r.name);
        EXPECT_EQ(f.number, r.number);
        if (r.relative == nullptr) {
            EXPECT_EQ(f.relative_path, nullptr);
        } else {
            ASSERT_NE(f.relative_path, nullptr);
            EXPECT_STREQ(f.relative_path, r.relative);
            EXPECT_GE(f.relative_path, f.path);
        }
        EXPECT_EQ(f.GetStatus(), FILE_STATUS_PENDING);
        EXPECT_EQ(f.manager_index, 0);
        EXPECT_EQ(f.source, 0);
        manager_->WaitAll();
        EXPECT_EQ(f.GetStatus(), FILE_STATUS_FAILED) << "none of these files exists";
    }
}

TEST_F(FileBaseTest, FlagsFollowBlockingAndTheGatedHeap) {
    observed seen;
    struct row {
        int heap;
        int blocking;
        u8 ungated;
        u8 flags;
    };
    const row rows[] = {{k_heap_temp, 0, 0, 0},
                        {k_heap_temp, 0, 1, FILE_UNGATED},
                        {k_heap_stage, 0, 0, FILE_UNGATED},
                        {k_heap_stage, 1, 0, FILE_UNGATED | FILE_BLOCKING}};
    for (const row& r : rows) {
        probe_file f(&seen, "data/none.bin", r.heap, FILE_MODE_READ, r.blocking, 0, 0, nullptr, 0,
                     0, r.ungated);
        EXPECT_EQ(f.GetFlags(), r.flags) << r.heap << " " << r.blocking;
        EXPECT_EQ(f.heap, r.heap);
        EXPECT_NE(f.request, FILE_NO_REQUEST);
        EXPECT_EQ(f.Cancel(), r.blocking ? f.GetFlags() : 1u);
        f.Wait();
        EXPECT_EQ(f.Cancel(), f.GetFlags()) << "a loaded object has nothing to cancel";
    }
}

TEST_F(FileBaseTest, ServesEachConstructorRow) {
    const std::string body = "0123456789abcdef";
    put("data/row.bin", body);
    mem_push_heap(k_heap_temp, 0, 0);
    char* caller = static_cast<char*>(mem_alloc(64, "test", 1));
    mem_pop_heap();
    ASSERT_NE(caller, nullptr);
    std::memset(caller, '.', 64);
    observed seen;

    // Write of a caller's buffer.
    {
        std::memcpy(caller, "written", 7);
        probe_file f(&seen, "user/w.bin", k_heap_temp, FILE_MODE_WRITE, 0, 0, 0, caller, 7);
        EXPECT_EQ(f.data, caller);
        EXPECT_EQ(f.GetFlags() & FILE_FOREIGN_BUFFER, FILE_FOREIGN_BUFFER);
        f.Wait();
        EXPECT_EQ(f.GetStatus(), FILE_STATUS_OK);
        EXPECT_EQ(f.size, 7u);
        EXPECT_EQ(contents("user/w.bin"), "written");
    }
    EXPECT_TRUE(in_use(k_heap_temp, caller)) << "the caller's buffer is never freed";
    // A caller's buffer handed in as the contents: no file is read.
    {
        seen = {};
        probe_file f(&seen, "data/not_there.bin", k_heap_temp, FILE_MODE_READ, 0, 0, 0, caller, 5);
        EXPECT_FALSE(f.IsLoaded());
        manager_->Serve();
        ASSERT_EQ(seen.loads.size(), 1u);
        EXPECT_EQ(seen.loads[0].size, 5u);
        EXPECT_EQ(seen.loads[0].status, FILE_STATUS_OK);
        EXPECT_TRUE(f.IsLoaded());
        EXPECT_EQ(f.data, caller);
    }
    EXPECT_TRUE(in_use(k_heap_temp, caller));
    // Synchronous whole-file reads (modes 0 and 1) and into a caller's buffer.
    for (int mode : {FILE_MODE_READ, FILE_MODE_READ_HIGH}) {
        seen = {};
        probe_file f(&seen, "data/row.bin", k_heap_temp, mode, 0, 1);
        EXPECT_EQ(text(f), body);
        EXPECT_TRUE(in_use(k_heap_temp, f.data));
        EXPECT_FALSE(f.IsLoaded()) << "a synchronous read is parsed by its owner";
        EXPECT_TRUE(seen.loads.empty());
        EXPECT_EQ(f.request, FILE_NO_REQUEST);
        EXPECT_EQ(f.GetStatus(), FILE_STATUS_OK);
        f.Wait();
        EXPECT_TRUE(f.IsLoaded());
        EXPECT_EQ(f.GetStatus(), FILE_STATUS_OK);
    }
    {
        seen = {};
        probe_file f(&seen, "data/row.bin", k_heap_temp, FILE_MODE_READ_INTO, 0, 1, 0, caller, 10);
        EXPECT_EQ(f.data, caller);
        EXPECT_EQ(text(f), body.substr(0, 10));
        EXPECT_EQ(f.GetFlags() & FILE_FOREIGN_BUFFER, FILE_FOREIGN_BUFFER);
    }
    EXPECT_TRUE(in_use(k_heap_temp, caller));
    // Queued whole-file reads: the block comes from the low or the high end.
    void* blocks[2] = {};
    {
        observed seen_low;
        observed seen_high;
        probe_file low(&seen_low, "data/row.bin", k_heap_temp, FILE_MODE_READ);
        probe_file high(&seen_high, "data/row.bin", k_heap_temp, FILE_MODE_READ_HIGH);
        EXPECT_EQ(low.data, nullptr) << "set by the manager when it allocates";
        low.Wait();
        high.Wait();
        for (const CFileBase* f : {static_cast<CFileBase*>(&low), static_cast<CFileBase*>(&high)}) {
            EXPECT_EQ(text(*f), body);
            EXPECT_EQ(f->GetStatus(), FILE_STATUS_OK);
            EXPECT_EQ(f->source, 1);
            EXPECT_NE(f->handle, 0u);
            EXPECT_EQ(f->GetFlags() & FILE_FOREIGN_BUFFER, 0);
        }
        mem_area_info area{};
        ASSERT_TRUE(mem_get_area_info(k_heap_temp, 0, area));
        const char* middle =
            static_cast<const char*>(area.start) +
            (static_cast<const char*>(area.end) - static_cast<const char*>(area.start)) / 2;
        EXPECT_LT(static_cast<const char*>(low.data), middle);
        EXPECT_GT(static_cast<const char*>(high.data), middle);
        ASSERT_EQ(seen_low.loads.size(), 1u);
        EXPECT_EQ(seen_low.loads[0].size, body.size());
        EXPECT_FALSE(seen_low.loads[0].loaded_flag_set) << "OnLoaded runs before FILE_LOADED";
        EXPECT_TRUE(seen_low.loads[0].data_present);
        blocks[0] = low.data;
        blocks[1] = high.data;
    }
    EXPECT_FALSE(in_use(k_heap_temp, blocks[0])) << "an owned block is freed with its file";
    EXPECT_FALSE(in_use(k_heap_temp, blocks[1]));
    // Queued read into a caller's buffer.
    {
        seen = {};
        std::memset(caller, '.', 64);
        probe_file f(&seen, "data/row.bin", k_heap_temp, FILE_MODE_READ_INTO, 0, 0, 0, caller, 64);
        f.Wait();
        EXPECT_EQ(f.size, body.size());
        EXPECT_EQ(std::string(caller, body.size()), body);
        EXPECT_EQ(caller[body.size()], '.');
    }
    EXPECT_TRUE(in_use(k_heap_temp, caller));
    mem_free(caller);
}

TEST_F(FileBaseTest, LoadsAMemberOfAMountedArchive) {
    const std::string body(90000, 'm');
    put("data/pack.par",
        fixtures::parc_write({{"chara/model.bin", fixtures::bytes(body.begin(), body.end()),
                               fixtures::parc_packing::sllz_v2}}));
    mount("data/pack.par");
    observed seen;
    probe_file f(&seen, "Data/Pack/Chara/Model.bin", k_heap_temp, FILE_MODE_READ);
    f.Wait();
    EXPECT_EQ(f.GetStatus(), FILE_STATUS_OK);
    EXPECT_EQ(f.source, 2);
    EXPECT_EQ(text(f), body);
    probe_file sync(&seen, "data/pack/chara/model.bin", k_heap_temp, FILE_MODE_READ, 0, 1);
    EXPECT_EQ(text(sync), body);
}

TEST_F(FileBaseTest, OnReadDoneRunsOnTheReadingThreadBeforeOnLoaded) {
    put("data/a.bin", "abc");
    observed seen;
    probe_file f(&seen, "data/a.bin", k_heap_temp, FILE_MODE_READ);
    f.Wait();
    EXPECT_EQ(seen.read_dones, 1);
    EXPECT_TRUE(seen.read_done_before_load);
    EXPECT_NE(seen.read_done_thread, std::this_thread::get_id());
    ASSERT_EQ(seen.loads.size(), 1u);
}

TEST_F(FileBaseTest, FailedLoadsEndWithATruthfulStatus) {
    put("data/100%s.bin", "percent");
    observed seen;
    const std::string long_name = "data/" + std::string(300, 'n') + ".bin";
    // Fits as it is (258 characters with the root), not once "_en" is added.
    const std::string long_minigame =
        "data/minigame/" + std::string(259 - root_.size() - 2 - 14, 'g');
    struct row {
        std::string path;
        u8 verbatim;
        int sync;
        u8 status;
    };
    const row rows[] = {
        {"data/missing.bin", 0, 0, FILE_STATUS_FAILED},
        {"data/missing.bin", 0, 1, FILE_STATUS_FAILED},
        {long_name, 0, 0, FILE_STATUS_FAILED},
        {long_name, 0, 1, FILE_STATUS_FAILED},
        {long_name, 1, 0, FILE_STATUS_FAILED},
        {long_minigame, 0, 0, FILE_STATUS_FAILED},  // too long once the language is in
        {"data/100%s.bin", 0, 0, FILE_STATUS_OK},
        {full("data/100%s.bin"), 1, 0, FILE_STATUS_OK},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path.substr(0, 40) + " sync " + std::to_string(r.sync));
        seen = {};
        probe_file f(&seen, r.path.c_str(), k_heap_temp, FILE_MODE_READ, 0, r.sync, 0, nullptr, 0,
                     r.verbatim);
        f.Wait();
        EXPECT_TRUE(f.IsLoaded());
        EXPECT_EQ(f.GetStatus(), r.status);
        if (r.status == FILE_STATUS_OK) {
            EXPECT_EQ(text(f), "percent");
        } else {
            EXPECT_EQ(f.data, nullptr);
            EXPECT_EQ(f.size, 0u);
        }
        EXPECT_EQ(seen.loads.size(), r.sync ? 0u : 1u);
        EXPECT_LE(std::strlen(f.path), 259u);
        const u8 before = f.GetStatus();
        f.Wait();  // loaded: returns at once and changes nothing
        EXPECT_EQ(f.GetStatus(), before);
    }
    EXPECT_EQ(manager_->IsBusy(), 0);
}

TEST_F(FileBaseTest, DeletingAPendingFileCancelsItAndEndsItOnce) {
    put("data/a.bin", "abcd");
    observed seen;
    auto* pending = new probe_file(&seen, "data/a.bin", k_heap_temp, FILE_MODE_READ);
    const vmk::u16 slot = pending->request;
    delete pending;
    ASSERT_EQ(seen.loads.size(), 1u);
    EXPECT_EQ(seen.loads[0].size, 0u);
    EXPECT_EQ(seen.loads[0].status, FILE_STATUS_FAILED);
    EXPECT_EQ(manager_->Slot(slot).state.load(), FILE_REQ_DONE);
    manager_->WaitAll();
    ASSERT_EQ(seen.loads.size(), 1u) << "no second completion";

    // A request already in flight, waiting for its data block.
    services_.hold = true;
    seen = {};
    pending = new probe_file(&seen, "data/a.bin", k_heap_temp, FILE_MODE_READ);
    for (int i = 0; i < 100000 && manager_->Slot(pending->request).state.load() != FILE_REQ_READ;
         ++i) {
        manager_->Step(pending->request);
        std::this_thread::yield();
    }
    delete pending;
    ASSERT_EQ(seen.loads.size(), 1u);
    EXPECT_EQ(seen.loads[0].status, FILE_STATUS_FAILED);
    services_.hold = false;

    // Blocking: not cancelled but finished first.
    seen = {};
    pending = new probe_file(&seen, "data/a.bin", k_heap_temp, FILE_MODE_READ, 1);
    EXPECT_EQ(pending->Cancel(), pending->GetFlags()) << "a blocking request is not cancelled";
    delete pending;
    ASSERT_EQ(seen.loads.size(), 1u);
    EXPECT_EQ(seen.loads[0].status, FILE_STATUS_OK);
    EXPECT_EQ(seen.loads[0].size, 4u);

    // The base class alone, through the minigame host functions.
    CFileBase* plain =
        CFileBase::Create("data/a.bin", k_heap_temp, FILE_MODE_READ, 0, 0, 0, nullptr, 0, 0, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->keep_opening, 0);
    CFileBase::Delete(plain);
    CFileBase::Delete(nullptr);
    EXPECT_EQ(manager_->IsBusy(), 0);
    EXPECT_EQ(mem_check_area(k_heap_temp, 0), 1) << "every block given back";
}

TEST_F(FileBaseTest, GatedHeapWaitsWhileAllocationsAreHeld) {
    put("data/a.bin", "abcd");
    services_.hold = true;
    observed gated_seen;
    observed ungated_seen;
    probe_file gated(&gated_seen, "data/a.bin", k_heap_temp, FILE_MODE_READ);
    probe_file ungated(&ungated_seen, "data/a.bin", k_heap_temp, FILE_MODE_READ, 0, 0, 0, nullptr,
                       0, 0, 1);
    ungated.Wait();
    EXPECT_EQ(ungated.GetStatus(), FILE_STATUS_OK);
    for (int i = 0; i < 20; ++i) {
        manager_->Serve();
    }
    EXPECT_FALSE(gated.IsLoaded());
    services_.hold = false;
    gated.Wait();
    EXPECT_EQ(text(gated), "abcd");
}

TEST_F(FileBaseTest, HeaderOnlyReadKeepsTheArchiveOpen) {
    fixtures::parc_layout layout;
    const fixtures::bytes archive =
        fixtures::parc_write({{"x/y.bin", fixtures::bytes(1000, 3)}}, {}, &layout);
    put("data/arc.par", archive);
    observed seen;
    probe_file f(&seen, "data/arc.par", k_heap_temp, FILE_MODE_READ, 0, 0, 1);
    f.Wait();
    EXPECT_EQ(f.GetStatus(), FILE_STATUS_OK);
    ASSERT_EQ(f.size, layout.directory_size);
    EXPECT_EQ(std::memcmp(f.data, archive.data(), f.size), 0);
    ASSERT_NE(f.handle, 0u);
    EXPECT_EQ(vmk::file_close_sync(f.handle), vmk::k_ok);
}

}  // namespace
