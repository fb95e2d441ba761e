#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <set>
#include <thread>
#include <vector>

#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace {

using namespace vmk;
namespace gpu = platform::gpu;

class raster_fixture : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        gpu::set_backend(gpu::backend_kind::recording);
        const gpu::D3D_FEATURE_LEVEL level = gpu::D3D_FEATURE_LEVEL_11_0;
        ASSERT_EQ(gpu::D3D11CreateDevice(nullptr, gpu::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level,
                                         1, gpu::D3D11_SDK_VERSION, &device, nullptr, &immediate),
                  0);
    }
    void TearDown() override {
        gs_raster_state_cache_clear(*system);
        immediate->Release();
        device->Release();
        context_fixture::TearDown();
    }

    u32 cached() {
        u32 n = 0;
        using tree = avl_tree<avl_unsigned_traits<cgs_raster_node, 0, &key_of>>;
        for (auto it = tree::first(system->raster_cache); it; tree::next(it)) {
            ++n;
        }
        return n;
    }
    static u64 key_of(const cgs_raster_node& n) { return n.record.key; }

    gpu::ID3D11Device* device = nullptr;
    gpu::ID3D11DeviceContext* immediate = nullptr;
};

TEST(raster_key, decodes_every_field) {
    const u64 key = 0x9F | u64{0x40} | u64{0xFFFFFE} << 8 |  // antialiased lines, bias -2
                    u64{std::bit_cast<u32>(0.5f) >> 16} << 32 |
                    u64{std::bit_cast<u32>(-1.5f) >> 16} << 48;
    const gpu::D3D11_RASTERIZER_DESC d = gs_raster_desc(key);
    EXPECT_EQ(d.FillMode, gpu::D3D11_FILL_SOLID);
    EXPECT_EQ(d.CullMode, gpu::D3D11_CULL_BACK);
    EXPECT_TRUE(d.FrontCounterClockwise);
    EXPECT_TRUE(d.ScissorEnable);
    EXPECT_FALSE(d.MultisampleEnable);
    EXPECT_TRUE(d.AntialiasedLineEnable);
    EXPECT_TRUE(d.DepthClipEnable);
    EXPECT_EQ(d.DepthBias, -2);
    EXPECT_EQ(d.DepthBiasClamp, 0.5f);
    EXPECT_EQ(d.SlopeScaledDepthBias, -1.5f);
}

TEST_F(raster_fixture, one_node_per_key_and_refused_keys_are_not_kept) {
    cgs_raster_node* a = gs_raster_state_get(*system, device, 159);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->record.state, nullptr);
    EXPECT_EQ(a->record.key, 159u);
    EXPECT_EQ(gs_raster_state_get(*system, device, 159), a);
    EXPECT_NE(gs_raster_state_get(*system, device, 191), a);

    // Fill bits 0 name no fill mode: the device refuses, nothing is cached
    // and the default key keeps its own node.
    EXPECT_EQ(gs_raster_state_get(*system, device, 0x9C), nullptr);
    EXPECT_EQ(gs_raster_state_get(*system, nullptr, 0x17F), nullptr);
    EXPECT_EQ(cached(), 2u);
    EXPECT_EQ(gs_raster_state_get(*system, device, 159), a);

    gs_raster_state_cache_clear(*system);
    EXPECT_EQ(system->raster_cache, nullptr);
    EXPECT_EQ(system->registry_lock(k_lock_raster_states).load(), 0u);
}

TEST_F(raster_fixture, eight_threads_share_one_object_per_key) {
    constexpr u32 k_threads = 8;
    constexpr u32 k_keys = 64;
    std::vector<u64> keys;
    for (u32 i = 0; i < k_keys; ++i) {
        keys.push_back(0x9F | u64{i} << 8);  // depth biases 0..63
    }
    std::vector<std::vector<cgs_raster_node*>> seen(k_threads,
                                                    std::vector<cgs_raster_node*>(k_keys));
    std::atomic<u32> ready{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < k_threads) {
            }
            for (u32 round = 0; round < 4; ++round) {
                for (u32 i = 0; i < k_keys; ++i) {
                    const u32 k = (i + t * 7) % k_keys;
                    seen[t][k] = gs_raster_state_get(*system, device, keys[k]);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::set<gpu::ID3D11RasterizerState*> objects;
    for (u32 k = 0; k < k_keys; ++k) {
        ASSERT_NE(seen[0][k], nullptr);
        EXPECT_EQ(seen[0][k]->record.key, keys[k]);
        objects.insert(seen[0][k]->record.state);
        for (u32 t = 1; t < k_threads; ++t) {
            EXPECT_EQ(seen[t][k], seen[0][k]) << "thread " << t << " key " << k;
        }
    }
    EXPECT_EQ(objects.size(), k_keys);
    EXPECT_EQ(cached(), k_keys);
}

TEST(raster_request, reset_asks_for_the_default_key) {
    struct reset_case {
        const char* name;
        bool has_target;
        u8 kind;
        u64 key;
    };
    const reset_case cases[] = {
        {"no colour target", false, 0, 159},
        {"single-sampled target", true, 1, 159},
        {"multisampled target", true, 2, 191},
        {"kind 0", true, 0, 191},
    };
    for (const auto& c : cases) {
        cgs_raster_request r;
        r.requested_key = 0x1234;
        r.requested_words = 7;
        r.applied_key = 159;
        r.reset(c.has_target ? &c.kind : nullptr);
        EXPECT_EQ(r.requested_key, c.key) << c.name;
        EXPECT_EQ(r.requested_words, 0u) << c.name;
        EXPECT_EQ(r.applied_key, ~u64{0}) << c.name << ": the next draw binds again";
        EXPECT_EQ(r.dirty & 1, 1u) << c.name;
    }
}

}  // namespace
