// Model buffers through the file layer: synchronous and background loads
// prepare the block or fail with one refusal line, the slot and the
// completion reporting the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/core/bytes.h"
#include "engine/gs/gs_gmd.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/gsgm_writer.h"

namespace vmk {
namespace {

class GsgmLoad : public testing::FileLayer {};

struct completion {
    std::atomic<s32> status{0};
    std::atomic<u32> state{k_buffer_not_loaded};
    std::atomic<bool> had_data{false};
    std::atomic<bool> prepared{false};
    std::atomic<cgs_async_resource_mesh*> owner{nullptr};
    std::atomic<int> calls{0};
};

completion g_completion;

u64 on_model(s32 status, cgs_gmd_buffer* buffer, cgs_async_resource_mesh* owner) {
    g_completion.status = status;
    g_completion.state = buffer->state();
    g_completion.had_data = buffer->data() != nullptr;
    g_completion.prepared = buffer->data() != nullptr && buffer->header()->prepared();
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

std::string model(bool big) {
    const std::vector<u8> b = fixtures::gsgm_file(fixtures::gsgm_sample(0x40002, big, false));
    return std::string(b.begin(), b.end());
}

struct load_case {
    const char* name;
    std::string contents;  // empty: no file
    const char* refusal;   // the check named in the one refusal line, or null
};

TEST_F(GsgmLoad, ModelsPrepareOnLoadOrFailWithOneRefusal) {
    std::string old = model(false);
    store_le32(reinterpret_cast<u8*>(old.data()) + 8, 0x10007);
    std::string marked = model(true);
    marked[7] = static_cast<char>(0xFF);
    std::string bad_material = model(true);
    fixtures::gsgm_layout layout;
    fixtures::gsgm_file(fixtures::gsgm_sample(0x40002, true, false), &layout);
    store_be32(reinterpret_cast<u8*>(bad_material.data()) + layout.meshes + 4, 9);
    const load_case cases[] = {
        {"little.gmd", model(false), nullptr},
        {"big.gmd", model(true), nullptr},
        {"old.gmd", old, "version"},
        {"marked.gmd", marked, "relocated flag"},
        {"material.gmd", bad_material, "mesh material index"},
        {"short.gmd", std::string("GSGM", 4), "magic"},
        {"other.gmd", std::string(300, 'x'), "magic"},
        {"missing.gmd", "", nullptr},
    };
    for (const load_case& f : cases) {
        if (!f.contents.empty()) put(f.name, f.contents);
    }
    int marker = 0;
    auto* owner = reinterpret_cast<cgs_async_resource_mesh*>(&marker);
    for (const bool async : {false, true}) {
        for (const load_case& f : cases) {
            SCOPED_TRACE(std::string(f.name) + (async ? " async" : " sync"));
            const bool good = f.refusal == nullptr && !f.contents.empty();
            testing_support::debug_capture log;
            g_completion.calls = 0;
            g_completion.owner = nullptr;
            cgs_gmd_buffer* buffer = nullptr;
            const result r = gs_gmd_load(&buffer, at(f.name).c_str(), async ? k_buffer_async : 0u,
                                         nullptr, on_model, owner);
            if (async && r == k_ok) {
                ASSERT_NE(buffer, nullptr);
                ASSERT_TRUE(settles(g_completion.calls));
                EXPECT_EQ(g_completion.status.load() >= 0, good);
                EXPECT_EQ(g_completion.state.load(), good ? k_buffer_ready : k_buffer_failed);
                EXPECT_EQ(g_completion.had_data.load(), good);
                EXPECT_EQ(g_completion.prepared.load(), good);
                EXPECT_EQ(g_completion.owner.load(), owner);
            } else if (!async) {
                EXPECT_EQ(g_completion.calls.load(), 0);
                EXPECT_EQ(r, good ? k_ok : k_fail);
                EXPECT_EQ(buffer != nullptr, good);
            } else {
                EXPECT_FALSE(good);
                EXPECT_EQ(buffer, nullptr);
            }
            if (good) {
                EXPECT_EQ(buffer->state(), k_buffer_ready);
                EXPECT_TRUE(buffer->header()->prepared());
                EXPECT_EQ(buffer->header()->mesh_count(), 3u);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % 16, 0u);
                EXPECT_EQ(gs_gmd_check(buffer), 1) << "prepared once";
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
    cgs_gmd_buffer* plain = gs_gmd_load_plain(at("big.gmd").c_str(), 0, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->callback(), nullptr);
    EXPECT_TRUE(plain->header()->prepared());
    csl_buffer::release(plain);
    EXPECT_EQ(gs_gmd_load_plain(at("old.gmd").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(contents("big.gmd"), model(true)) << "the file itself is never written";
}

}  // namespace
}  // namespace vmk
