#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "tests/engine/gs/gs_fixture.h"

namespace vmk {
namespace {

constexpr gs_format k_rgba = 0x8110CD9C;  // R8G8B8A8_UNORM

class TextureThreads : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(gs_context_start(params), k_ok);
        gs_texture_install_release();
    }
    void TearDown() override {
        gs_context_stop();
        core_fixture::TearDown();
    }
};

// Threads creating, finding and releasing the same few keys: every creator of
// a key gets the one texture of that key while it lives, and everything is
// released in the end.
TEST_F(TextureThreads, CreatorsOfOneKeyShareOneTexture) {
    constexpr u32 k_threads = 4;
    constexpr u32 k_rounds = 200;
    const HashedName keys[3] = {HashedName("a"), HashedName("b"), HashedName("c")};
    const u32 held =
        gs_texture_create_cached(k_texkind_2d, 4, 4, 1, 1, k_rgba, k_usage_shader_resource, keys[0],
                                 0, nullptr, false, nullptr);
    ASSERT_NE(held, 0u);
    std::atomic<u32> mismatches{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (u32 i = 0; i < k_rounds; ++i) {
                const HashedName& key = keys[(i + t) % 3];
                const u32 h = gs_texture_create_cached(k_texkind_2d, 4, 4, 1, 1, k_rgba,
                                                       k_usage_shader_resource, key, 0, nullptr,
                                                       false, nullptr);
                if (h == 0 || (key == keys[0] && h != held)) {
                    mismatches.fetch_add(1);
                }
                if (const u32 again = gs_texture_lookup(key, 0)) {
                    if (key == keys[0] && again != held) {
                        mismatches.fetch_add(1);
                    }
                    gs_texture_release_handle(again);
                }
                gs_texture_release_handle(h);
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(mismatches.load(), 0u);
    EXPECT_EQ(gs_texture_object(held)->refs.load(), 1u);
    EXPECT_EQ(gs_texture_lookup(keys[1], 0), 0u);
    EXPECT_EQ(gs_texture_lookup(keys[2], 0), 0u);
    EXPECT_EQ(gs_texture_release_handle(held), 0u);
    EXPECT_EQ(gs_context()->registry_lock(k_lock_textures).load(), 0u);
}

}  // namespace
}  // namespace vmk
