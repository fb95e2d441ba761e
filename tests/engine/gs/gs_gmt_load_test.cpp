// Motion buffers through the file layer: synchronous and background loads
// prepare the block or fail with one refusal line, the slot and the
// completion reporting the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/core/bytes.h"
#include "engine/gs/gs_gmt.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/gsgt_writer.h"

namespace vmk {
namespace {

class GsgtLoad : public testing::FileLayer {};

struct completion {
    std::atomic<s32> status{0};
    std::atomic<u32> state{k_buffer_not_loaded};
    std::atomic<bool> prepared{false};
    std::atomic<void*> owner{nullptr};
    std::atomic<int> calls{0};
};

completion g_completion;

u64 on_motion(s32 status, cgs_gmt_buffer* buffer, void* owner) {
    g_completion.status = status;
    g_completion.state = buffer->state();
    g_completion.prepared = buffer->data() != nullptr && buffer->header()->is_prepared();
    g_completion.owner = owner;
    g_completion.calls.fetch_add(1);
    return 0;
}

bool settles(const std::atomic<int>& calls) {
    for (int i = 0; i < 10000 && calls.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return calls.load() == 1;
}

std::string motions(bool big, fixtures::gsgt_layout* layout = nullptr) {
    const std::vector<u8> b = fixtures::write_gsgt(fixtures::gsgt_sample(big), layout);
    return std::string(b.begin(), b.end());
}

struct load_case {
    const char* name;
    std::string contents;  // empty: no file
    const char* refusal;   // the check named in the one refusal line, or null
};

TEST_F(GsgtLoad, MotionsPrepareOnLoadOrFailWithOneRefusal) {
    std::string marked = motions(true);
    marked[7] = static_cast<char>(0xFF);
    fixtures::gsgt_layout layout;
    std::string bad_track = motions(true, &layout);
    store_be16(reinterpret_cast<u8*>(bad_track.data()) + layout.tracks[0], 0);
    std::string header_only = motions(false).substr(0, 128);
    const load_case cases[] = {
        {"little.gmt", motions(false), nullptr},
        {"big.gmt", motions(true), nullptr},
        {"marked.gmt", marked, "prepared flag"},
        {"track.gmt", bad_track, "time track key count"},
        {"header.gmt", header_only, "header size"},
        {"other.gmt", std::string(300, 'x'), "magic"},
        {"missing.gmt", "", nullptr},
    };
    for (const load_case& f : cases) {
        if (!f.contents.empty()) put(f.name, f.contents);
    }
    int marker = 0;
    for (const bool async : {false, true}) {
        for (const load_case& f : cases) {
            SCOPED_TRACE(std::string(f.name) + (async ? " async" : " sync"));
            const bool good = f.refusal == nullptr && !f.contents.empty();
            testing_support::debug_capture log;
            g_completion.calls = 0;
            g_completion.owner = nullptr;
            cgs_gmt_buffer* buffer = nullptr;
            const result r = gs_gmt_load(&buffer, at(f.name).c_str(), async ? k_buffer_async : 0u,
                                         nullptr, on_motion, &marker);
            if (async && r == k_ok) {
                ASSERT_NE(buffer, nullptr);
                ASSERT_TRUE(settles(g_completion.calls));
                EXPECT_EQ(g_completion.status.load() >= 0, good);
                EXPECT_EQ(g_completion.state.load(), good ? k_buffer_ready : k_buffer_failed);
                EXPECT_EQ(g_completion.prepared.load(), good);
                EXPECT_EQ(g_completion.owner.load(), &marker);
                EXPECT_EQ(buffer->owner(), &marker);
            } else if (!async) {
                EXPECT_EQ(g_completion.calls.load(), 0);
                EXPECT_EQ(r, good ? k_ok : k_fail);
                EXPECT_EQ(buffer != nullptr, good);
                // Kept only for background loads.
                EXPECT_TRUE(buffer == nullptr || buffer->callback() == nullptr);
            } else {
                EXPECT_FALSE(good);
                EXPECT_EQ(buffer, nullptr);
            }
            if (good) {
                EXPECT_EQ(buffer->state(), k_buffer_ready);
                EXPECT_TRUE(buffer->header()->is_prepared());
                EXPECT_EQ(buffer->header()->motion_count(), 2u);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % 16, 0u);
                EXPECT_EQ(gs_gmt_check(buffer), 1) << "prepared once";
            }
            if (f.refusal != nullptr) {
                const std::vector<std::string> lines = log.texts();
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_NE(lines[0].find(f.refusal), std::string::npos) << lines[0];
                EXPECT_NE(lines[0].find(f.name), std::string::npos) << lines[0];
            }
            csl_buffer::release(buffer);
        }
    }
    cgs_gmt_buffer* plain = gs_gmt_load_plain(at("big.gmt").c_str(), 0, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->header()->is_prepared());
    csl_buffer::release(plain);
    EXPECT_EQ(gs_gmt_load_plain(at("track.gmt").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(contents("big.gmt"), motions(true)) << "the file itself is never written";
}

}  // namespace
}  // namespace vmk
