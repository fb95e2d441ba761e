// GCTD files through the file layer: registered by name (loose files and
// members of a mounted archive, shared by file name, refused when corrupt),
// and loaded into GCT buffers that prepare the image when the load ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/core/bytes.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_gct.h"
#include "engine/ct/ct_gct_buffer.h"
#include "engine/ct/ct_gct_node.h"
#include "engine/file/archive_mount.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/gctd_writer.h"
#include "tools/fixtures/parc_writer.h"

namespace vmk {
namespace {

class GctLoad : public testing::FileLayer {
protected:
    void SetUp() override {
        FileLayer::SetUp();
        ct_system& sys = ct_system_static();
        saved_current_ = ct_system_current;
        saved_allocator_ = sys.allocator;
        saved_root_ = sys.registry_root;
        sys.allocator = nullptr;
        ASSERT_EQ(ct_initialize(nullptr), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(ct_gct_registry_root, nullptr) << "a test left GCT nodes registered";
        ct_system& sys = ct_system_static();
        sys.allocator = saved_allocator_;
        sys.registry_root = saved_root_;
        ct_system_current = saved_current_;
        if (archive_ != 0) archive_destroy(archive_);
        FileLayer::TearDown();
    }

    static std::string image(const char* name, std::uint32_t count = 12, bool big = false) {
        fixtures::gctd_plan plan = fixtures::gctd_sample(count, 2);
        plan.name = name;
        plan.big_endian = big;
        const std::vector<std::uint8_t> bytes = fixtures::gctd_file(plan);
        return std::string(bytes.begin(), bytes.end());
    }

    handle archive_ = 0;

private:
    ct_system* saved_current_ = nullptr;
    isl_allocator* saved_allocator_ = nullptr;
    void* saved_root_ = nullptr;
};

TEST_F(GctLoad, MembersOfAMountedArchiveAndLooseFilesRegisterByFileName) {
    const std::string inside = image("yard.gctd", 20, true);
    put("data/stage.par", [&] {
        const fixtures::bytes parc = fixtures::parc_write(
            {{"col/yard.gctd", fixtures::bytes(inside.begin(), inside.end())}});
        return std::string(parc.begin(), parc.end());
    }());
    ASSERT_NE(archive_mount(&archive_, at("data/stage.par").c_str(), 0, nullptr, nullptr), 0u);
    put("loose/attic.gctd", image("attic.gctd"));

    u32 yard = 0, again = 0, attic = 0;
    ct_load_gct(&yard, at("data/stage/col/yard.gctd").c_str());
    ASSERT_NE(yard, 0u);
    ct_node* node = ct_node_from_id(yard);
    EXPECT_EQ(node->element_count(), 20);
    // The same file name anywhere finds the registered node without a load.
    ct_load_gct(&again, "elsewhere\\col:yard.gctd");
    EXPECT_EQ(again, yard);
    EXPECT_EQ(node->ref_count(), 2);
    ct_load_gct(&attic, at("loose/attic.gctd").c_str());
    ASSERT_NE(attic, 0u);
    EXPECT_NE(attic, yard);
    EXPECT_TRUE(node->overlap_bounds_sphere(ct_sphere{{0, 0, 0, 1e6f}}, ~0u));

    EXPECT_EQ(ct_release_node_id(yard), 1u);
    EXPECT_EQ(ct_release_node_id(yard), 0u);
    EXPECT_EQ(ct_release_node_id(attic), 0u);
}

TEST_F(GctLoad, MissingShortAndCorruptFilesGiveNoNode) {
    std::string corrupt = image("broken.gctd");
    u8* header = reinterpret_cast<u8*>(corrupt.data());
    store_le32(header + gct::k_tree_depth, 1);
    put("broken.gctd", corrupt);
    put("short.gctd", "GCTD");
    put("other.gctd", std::string(300, 'x'));
    for (const char* name : {"missing.gctd", "broken.gctd", "short.gctd", "other.gctd"}) {
        u32 id = 7;
        ct_load_gct(&id, at(name).c_str());
        EXPECT_EQ(id, 0u) << name;
    }
    EXPECT_EQ(contents("broken.gctd"), corrupt) << "the file itself is never written";
}

// ---- GCT buffers ----

// What a completion saw, from the thread that finished the load.
struct gct_completion {
    std::atomic<s32> status{0};
    std::atomic<u32> state{k_buffer_not_loaded};
    std::atomic<bool> had_data{false};
    std::atomic<u32> id{0};  // the node registered from the callback
    std::atomic<int> calls{0};
};

// Registers a prepared image at once, as game code does.
void register_on_load(s32 status, csl_buffer* buffer, void* user_data) {
    auto* c = static_cast<gct_completion*>(user_data);
    c->status.store(status);
    c->state.store(buffer->state());
    c->had_data.store(buffer->data() != nullptr);
    if (status >= 0) {
        u32 id = 0;
        ct_register_gct_buffer(&id, buffer);
        c->id.store(id);
    }
    c->calls.fetch_add(1);
}

bool settles(const std::atomic<int>& calls) {
    for (int i = 0; i < 10000 && calls.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return calls.load() == 1;
}

// Collision memory: 64-byte aligned, no path kept after the image.
constexpr u32 k_gct_flags = 0x10000040u;

struct gct_file_case {
    const char* name;
    std::string contents;  // empty: no file
    const char* refusal;   // the check named in the one refusal line, or null
};

TEST_F(GctLoad, GctBuffersPrepareOnLoadOrFailWithOneRefusal) {
    std::string deep = image("deep.gctd");
    store_le32(reinterpret_cast<u8*>(deep.data()) + gct::k_tree_depth, 1);
    std::string past = image("past.gctd", 12, true);
    store_be32(reinterpret_cast<u8*>(past.data()) + gct::k_vertex_offset, 0x7FFFFFF0u);
    const gct_file_case cases[] = {
        {"little.gctd", image("little.gctd", 16), nullptr},
        {"big.gctd", image("big.gctd", 16, true), nullptr},
        {"deep.gctd", deep, "depth"},
        {"past.gctd", past, "vertex"},
        {"short.gctd", std::string("GCTD", 4), "256-byte header"},
        {"other.gctd", std::string(300, 'x'), "magic"},
        {"missing.gctd", "", nullptr},
    };
    for (const gct_file_case& f : cases) {
        if (!f.contents.empty()) put(f.name, f.contents);
    }
    for (const bool async : {false, true}) {
        for (const gct_file_case& f : cases) {
            SCOPED_TRACE(std::string(f.name) + (async ? " async" : " sync"));
            const bool good = f.refusal == nullptr && !f.contents.empty();
            testing_support::debug_capture log;
            gct_completion c;
            cct_gct_buffer* buffer = cct_gct_buffer::create(
                at(f.name).c_str(), k_gct_flags | (async ? k_buffer_async : 0u), nullptr,
                register_on_load, &c);
            u32 id = 0;
            if (async) {
                ASSERT_TRUE(settles(c.calls));
                EXPECT_EQ(c.status.load(), good ? 1 : -1);
                // The callback already sees the state the buffer ends in.
                EXPECT_EQ(c.state.load(), good ? k_buffer_ready : k_buffer_failed);
                EXPECT_EQ(c.had_data.load(), good);
                id = c.id.load();
                // A file that cannot be opened fails before create returns.
                if (!f.contents.empty()) {
                    ASSERT_NE(buffer, nullptr);
                }
            } else {
                EXPECT_EQ(c.calls.load(), 0);
                EXPECT_EQ(buffer != nullptr, good);
                if (buffer != nullptr) ct_register_gct_buffer(&id, buffer);
            }
            if (good) {
                ASSERT_NE(buffer, nullptr);
                EXPECT_EQ(buffer->state(), k_buffer_ready);
                const u8* data = static_cast<const u8*>(buffer->data());
                EXPECT_EQ(data[gct::k_prepared_flag], gct::k_prepared);
                EXPECT_EQ(data[gct::k_swap], 0);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
                ASSERT_NE(id, 0u);
                EXPECT_EQ(ct_node_from_id(id)->element_count(), 16);
                EXPECT_EQ(buffer->ref_count(), 2u) << "the node keeps the buffer";
            } else {
                EXPECT_EQ(id, 0u);
                if (buffer != nullptr) {
                    EXPECT_EQ(buffer->state(), k_buffer_failed);
                    EXPECT_EQ(buffer->data(), nullptr);
                    EXPECT_EQ(buffer->size(), 0u);
                }
            }
            if (f.refusal != nullptr) {
                const std::vector<std::string> lines = log.texts();
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_NE(lines[0].find(f.refusal), std::string::npos) << lines[0];
                EXPECT_NE(lines[0].find(f.name), std::string::npos) << lines[0];
            }
            const handle own = buffer != nullptr ? buffer->own_handle() : 0;
            csl_buffer::release(buffer);
            if (id != 0) {
                EXPECT_NE(csl_buffer_from_handle(own), nullptr);
                EXPECT_EQ(ct_release_node_id(id), 0u);
            }
            if (own != 0) {
                EXPECT_EQ(csl_buffer_from_handle(own), nullptr) << "last reference";
            }
        }
    }
    EXPECT_EQ(contents("deep.gctd"), deep) << "the file itself is never written";
}

// The callback holds the only reference when it releases the caller's.
void release_on_load(s32 status, csl_buffer* buffer, void* user_data) {
    auto* c = static_cast<gct_completion*>(user_data);
    c->status.store(status);
    csl_buffer::release(buffer);
    c->calls.fetch_add(1);
}

TEST_F(GctLoad, GctBufferCallbackMayReleaseTheLastReference) {
    put("yard.gctd", image("yard.gctd"));
    gct_completion c;
    cct_gct_buffer* buffer = cct_gct_buffer::create(
        at("yard.gctd").c_str(), k_gct_flags | k_buffer_async, nullptr, release_on_load, &c);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(settles(c.calls));
    EXPECT_EQ(c.status.load(), 1);
}

}  // namespace
}  // namespace vmk
