// The process-wide COM start-up count and the file-dialog rule.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "src/core/import_redirect.h"

namespace {

using vmk::s32;
using vmk::u32;

struct fake_system {
    int init_calls = 0;
    int uninit_calls = 0;
    s32 init_result = core::k_s_ok;

    s32 init() {
        ++init_calls;
        return init_result;
    }
    void uninit() { ++uninit_calls; }
};

TEST(ComInitCount, OnlyTheFirstInitAndTheLastUninitReachTheSystem) {
    core::com_init_counter count;
    fake_system sys;
    auto init = [&] { return sys.init(); };
    auto uninit = [&] { sys.uninit(); };

    EXPECT_EQ(count.initialize(init), core::k_s_ok);
    EXPECT_EQ(sys.init_calls, 1);
    EXPECT_EQ(count.initialize(init), core::k_s_ok);  // a second one: no system call
    EXPECT_EQ(count.count(), 2u);
    EXPECT_EQ(sys.init_calls, 1);

    EXPECT_FALSE(count.uninitialize(uninit));
    EXPECT_EQ(count.count(), 1u);
    EXPECT_EQ(sys.uninit_calls, 0);
    EXPECT_TRUE(count.uninitialize(uninit));  // back to 0: reaches the system
    EXPECT_EQ(count.count(), 0u);
    EXPECT_EQ(sys.uninit_calls, 1);

    // Unbalanced: ignored, the count stays 0.
    EXPECT_FALSE(count.uninitialize(uninit));
    EXPECT_EQ(count.count(), 0u);
    EXPECT_EQ(sys.uninit_calls, 1);

    // After the count returned to 0 the next init reaches the system again.
    count.initialize(init);
    EXPECT_EQ(sys.init_calls, 2);
}

TEST(ComInitCount, FailedFirstInitStillCounts) {
    core::com_init_counter count;
    fake_system sys;
    sys.init_result = static_cast<s32>(0x80004005u);
    auto init = [&] { return sys.init(); };
    // The caller sees the failure.
    EXPECT_EQ(count.initialize(init), static_cast<s32>(0x80004005u));
    EXPECT_EQ(count.count(), 1u);
    EXPECT_EQ(count.initialize(init), core::k_s_ok);  // later callers get S_OK
    EXPECT_EQ(sys.init_calls, 1);
}

TEST(ComInitCount, CountsOverAllThreads) {
    core::com_init_counter count;
    std::atomic<int> inits{0};
    std::atomic<int> uninits{0};
    constexpr int k_threads = 8;
    constexpr int k_rounds = 2000;
    // Thread 0 holds the process's initialisation throughout, as the entry point does.
    count.initialize([&] { return ++inits, core::k_s_ok; });
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < k_rounds; ++i) {
                count.initialize([&] { return ++inits, core::k_s_ok; });
                count.uninitialize([&] { ++uninits; });
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(count.count(), 1u);
    EXPECT_EQ(inits.load(), 1);
    EXPECT_EQ(uninits.load(), 0);
    EXPECT_TRUE(count.uninitialize([&] { ++uninits; }));
    EXPECT_EQ(uninits.load(), 1);
}

struct open_file_request {
    u32 lStructSize = 0;
    u32 Flags = 0;
};

TEST(FileDialogRule, AddsNoChangeDirAndPassesTheResult) {
    struct row {
        u32 flags_in;
        s32 system_result;
    };
    for (const row r : {row{0x0, 1}, row{0x1004, 0}, row{0x8, 1}, row{0xFFFFFFF7u, 1}}) {
        open_file_request request{sizeof(open_file_request), r.flags_in};
        u32 flags_seen = 0;
        const s32 result = core::redirect_file_dialog(&request, [&](open_file_request* q) {
            flags_seen = q->Flags;
            return r.system_result;
        });
        EXPECT_EQ(result, r.system_result);
        EXPECT_EQ(flags_seen, r.flags_in | core::k_ofn_nochangedir);     // set before the dialog
        EXPECT_EQ(request.Flags, r.flags_in | core::k_ofn_nochangedir);  // and kept
    }
}

TEST(FileDialogRule, NullRequestMakesNoSystemCall) {
    int calls = 0;
    const s32 result = core::redirect_file_dialog(static_cast<open_file_request*>(nullptr),
                                                  [&](open_file_request*) { return ++calls; });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls, 0);
}

TEST(ComInitCount, ProcessCountStartsAtZero) { EXPECT_EQ(core::g_com_init_count.count(), 0u); }

}  // namespace
