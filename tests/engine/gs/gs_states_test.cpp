// Blend, depth-stencil and sampler words, keys and caches.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/gs/gs_device_fixture.h"

namespace {

using namespace vmk;
namespace g = platform::gpu;

constexpr u64 k_alpha_blend_word =
    1 | 5u << 1 | 6u << 6 | 1u << 11 | 5u << 14 | 6u << 19 | 1u << 24 | 15u << 27;

TEST(state_words, blend_packs_its_fields) {
    EXPECT_EQ(gs_pack_blend(1, 5, 6, 1, 2, 1, 1, 15),
              1u | 5u << 1 | 6u << 6 | 1u << 11 | 2u << 14 | 1u << 19 | 1u << 24 | 15u << 27);
    EXPECT_EQ(gs_pack_blend(0, 2, 1, 1, 2, 1, 1, 15), k_default_blend_word);
    const g::D3D11_RENDER_TARGET_BLEND_DESC t = gs_blend_target_desc(k_default_blend_word);
    EXPECT_EQ(t.BlendEnable, 0);
    EXPECT_EQ(t.SrcBlend, g::D3D11_BLEND(2));
    EXPECT_EQ(t.DestBlend, g::D3D11_BLEND(1));
    EXPECT_EQ(t.RenderTargetWriteMask, 15);
}

TEST(state_words, blend_keys_expand_by_mode) {
    struct key_case {
        const char* name;
        u64 key;
        u32 count;
        u32 words[8];  // the first `count` checked
    };
    const u32 add = gs_pack_blend(1, 2, 2, 1, 2, 2, 1, 15);
    const u32 opaque = k_default_blend_word;
    const u32 alpha = static_cast<u32>(k_alpha_blend_word);
    // Mode 2: colour of preset 1 (alpha blend), alpha of preset 4 (add), mask 7.
    const u32 split = (alpha & 0x3FFF) | (add & 0x07FFC000) | 7u << 27;
    const key_case cases[] = {
        {"default", k_default_blend_key, 1, {opaque}},
        {"preset 1, three targets", 0x01F1 | u64{3} << 59, 3, {alpha, alpha, alpha}},
        {"explicit ONE + ONE",
         0x0E | 0xF0 | u64{1} << 8 | u64{1} << 16 | u64{2} << 24 | u64{2} << 32 | u64{2} << 40 |
             u64{2} << 48 | u64{1} << 59,
         1,
         {add}},
        {"byte per target", 0xF4F1 | u64{1} << 57 | u64{2} << 59, 2, {alpha, add}},
        {"split, six targets",
         0x71 | u64{4} << 32 | u64{2} << 57 | u64{6} << 59,
         6,
         // targets 1-3: preset 0 both ways, mask 0; 4 and 5 repeat target 0
         {split, opaque & 0x07FFFFFF, opaque & 0x07FFFFFF, opaque & 0x07FFFFFF, split, split}},
        {"no targets", k_default_blend_key & ~(u64{7} << 59), 0, {}},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        u32 words[8];
        ASSERT_EQ(gs_blend_key_words(c.key, words), c.count);
        for (u32 i = 0; i < c.count; ++i) {
            EXPECT_EQ(words[i], c.words[i]) << i;
        }
        for (u32 i = c.count; i < 8; ++i) {
            EXPECT_EQ(words[i], opaque) << "unused words keep the default";
        }
    }
}

TEST(state_words, sampler_packing) {
    struct pack_case {
        const char* name;
        u64 word;
        u64 expected_mask;
        u64 expected;
    };
    const pack_case cases[] = {
        {"anisotropic, no comparison", gs_pack_sampler(64, 1, 1, 1, 4, 1, 1, 1, 0, 0, 15, 0), 0xFF,
         0x55},
        {"anisotropic, comparison", gs_pack_sampler(64, 1, 1, 3, 4, 1, 1, 1, 0, 0, 15, 0), 0xFF,
         0xD5},
        {"linear with comparison", gs_pack_sampler(1, 1, 1, 2, 0, 1, 1, 1, 0, 0, 15, 0), 0xFF,
         0x95},
        {"anisotropy 0", gs_pack_sampler(0, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0), 0xF00000, 0},
        {"anisotropy 1", gs_pack_sampler(0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0), 0xF00000, 0},
        {"anisotropy 20", gs_pack_sampler(0, 0, 0, 1, 20, 1, 1, 1, 0, 0, 0, 0), 0xF00000,
         u64{15} << 20},
        {"max LOD 1000", gs_pack_sampler(0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1000, 0), u64{0x3FF} << 54,
         u64{960} << 54},
        {"min LOD -1", gs_pack_sampler(0, 0, 0, 1, 1, 1, 1, 1, 0, -1, 0, 0), u64{0x3FF} << 44, 0},
        {"bias -0.5", gs_pack_sampler(0, 0, 0, 1, 1, 1, 1, 1, -0.5f, 0, 0, 0), u64{0xFFF} << 32,
         u64{0xFC0} << 32},
        {"bias 20 stays positive", gs_pack_sampler(0, 0, 0, 1, 1, 1, 1, 1, 20.0f, 0, 0, 0),
         u64{0xFFF} << 32, u64{0x7FF} << 32},
    };
    for (const pack_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.word & c.expected_mask, c.expected);
    }
    const g::D3D11_SAMPLER_DESC d =
        gs_sampler_desc(gs_pack_sampler(1, 1, 1, 1, 20, 3, 2, 1, -0.5f, 0, 1000, 2));
    EXPECT_EQ(d.MaxAnisotropy, 16u);
    EXPECT_EQ(d.MipLODBias, -0.5f);
    EXPECT_EQ(d.MaxLOD, 15.0f);
    EXPECT_EQ(d.AddressU, g::D3D11_TEXTURE_ADDRESS_MODE(3));
    EXPECT_EQ(d.AddressW, g::D3D11_TEXTURE_ADDRESS_MODE(1));
    EXPECT_EQ(d.BorderColor[0], 1.0f);  // entry 2: opaque white
    EXPECT_EQ(d.BorderColor[3], 1.0f);
    EXPECT_EQ(gs_sampler_desc(gs_pack_sampler(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 200)).BorderColor[3],
              0.0f);  // past the table
    EXPECT_EQ(gs_sampler_desc(gs_pack_sampler(1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0)).MaxAnisotropy,
              1u);
}

TEST(state_words, sampler_keys_become_device_words) {
    struct key_case {
        const char* name;
        u64 key;
        u64 mask;
        u64 expected;
    };
    const key_case cases[] = {
        {"default", k_default_sampler_key, ~u64{0},
         0x15 | 1u << 8 | 1u << 11 | 1u << 14 | u64{960} << 54},
        {"anisotropic, LESS", 0x10 | u64{2} << 17, 0xFF, 0xD5},
        {"max LOD 15.5", u64{992} << 54, u64{0x3FF} << 54, u64{960} << 54},
        {"anisotropy 8, border 9", u64{7} << 21 | u64{9} << 25, 0xFFF00000,
         u64{7} << 20 | u64{9} << 24},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gs_sampler_key_word(c.key) & c.mask, c.expected);
    }
}

TEST(state_words, depth_stencil_words_and_defaults) {
    const u64 w = gs_pack_depth_stencil(1, 1, 4, 1, 1, 0xFF, 0x0F, 0xAB, 1, 2, 3, 8, 4, 5, 6, 7);
    EXPECT_EQ(w, 0x76548321AB0FFFD3ull);
    const g::D3D11_DEPTH_STENCIL_DESC d = gs_depth_stencil_desc(w);
    EXPECT_EQ(d.DepthFunc, g::D3D11_COMPARISON_LESS_EQUAL);
    EXPECT_EQ(d.StencilWriteMask, 0x0F);
    EXPECT_EQ(d.FrontFace.StencilFunc, g::D3D11_COMPARISON_ALWAYS);
    EXPECT_EQ(d.BackFace.StencilFailOp, g::D3D11_STENCIL_OP(4));

    struct default_case {
        u32 flags;
        u64 low6;
        u32 travel;
    };
    for (const default_case c :
         {default_case{0, 8u << 2, 3}, default_case{0x100000, 1 | 4u << 2, 1},
          default_case{0x010000, 0x13, 0}}) {
        u32 travel = 99;
        const u64 key = gs_default_depth_stencil_key(c.flags, travel);
        EXPECT_EQ(key & 0x3F, c.low6) << c.flags;
        EXPECT_EQ(key >> 6, k_default_depth_stencil_key >> 6);
        EXPECT_EQ(travel, c.travel);
    }
    EXPECT_EQ(gs_default_blend_key(3) >> 59, 3u);
    EXPECT_EQ(gs_default_blend_key(-1) >> 59, 7u);
}

class states_fixture : public gs_test::device_fixture {
protected:
    void TearDown() override {
        gs_blend_state_cache_clear(*system);
        gs_depth_stencil_state_cache_clear(*system);
        gs_sampler_state_array_free(*system);
        device_fixture::TearDown();
    }
    g::ID3D11Device* d3d() { return ::tvmx::g_device; }
};

TEST_F(states_fixture, one_object_per_key_with_its_device_description) {
    cgs_blend_state* a = gs_blend_state_get(*system, d3d(), k_default_blend_key);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(gs_blend_state_get(*system, d3d(), k_default_blend_key), a);
    ASSERT_NE(a->record.state, nullptr);
    EXPECT_EQ(a->record.count, 1u);
    EXPECT_EQ(a->record.words[0], k_default_blend_word);

    // No targets: every target description of the device state is zero.
    cgs_blend_state* none =
        gs_blend_state_get(*system, d3d(), k_default_blend_key & ~(u64{7} << 59));
    ASSERT_NE(none, nullptr);
    ASSERT_NE(none->record.state, nullptr);
    g::D3D11_BLEND_DESC bd{};
    none->record.state->GetDesc(&bd);
    EXPECT_TRUE(bd.IndependentBlendEnable);
    EXPECT_EQ(bd.RenderTarget[0].RenderTargetWriteMask, 0);
    EXPECT_EQ(bd.RenderTarget[0].BlendEnable, 0);

    // The array form with three words leaves targets 3-7 zero.
    cgs_blend_record three;
    const u32 words[3] = {k_default_blend_word, static_cast<u32>(k_alpha_blend_word),
                          k_default_blend_word};
    ASSERT_EQ(gs_create_blend_state_n(d3d(), three, words, 3, 1), g::S_OK);
    three.state->GetDesc(&bd);
    EXPECT_TRUE(bd.AlphaToCoverageEnable);
    EXPECT_EQ(bd.RenderTarget[1].SrcBlend, g::D3D11_BLEND(5));
    EXPECT_EQ(bd.RenderTarget[3].RenderTargetWriteMask, 0);
    gs_release_state(three);
    EXPECT_EQ(three.state, nullptr);

    cgs_sampler_state* s = gs_sampler_state_get(*system, d3d(), k_default_sampler_key);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->record.state, nullptr);
    g::D3D11_SAMPLER_DESC sd{};
    s->record.state->GetDesc(&sd);
    EXPECT_EQ(sd.Filter, g::D3D11_FILTER_MIN_MAG_MIP_LINEAR);
    EXPECT_EQ(sd.ComparisonFunc, g::D3D11_COMPARISON_NEVER);
    EXPECT_EQ(sd.MaxLOD, 15.0f);

    cgs_depth_stencil_state* ds =
        gs_depth_stencil_state_get(*system, d3d(), k_default_depth_stencil_key);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->record.word, k_default_depth_stencil_key);
    EXPECT_EQ(gs_depth_stencil_state_get(*system, d3d(), k_default_depth_stencil_key), ds);
}

TEST_F(states_fixture, sampler_array_grows_in_key_order) {
    std::vector<cgs_sampler_state*> made;
    for (u64 i = 0; i < 40; ++i) {
        const u64 key = k_default_sampler_key ^ ((i * 7919) % 40) << 32;  // scattered biases
        made.push_back(gs_sampler_state_get(*system, d3d(), key));
        ASSERT_NE(made.back(), nullptr);
    }
    EXPECT_EQ(system->sampler_states.count, 40u);
    EXPECT_EQ(system->sampler_states.capacity % 4, 0u);
    const auto* entries = static_cast<const cgs_sampler_entry*>(system->sampler_states.entries);
    for (u32 i = 1; i < 40; ++i) {
        EXPECT_LT(entries[i - 1].key, entries[i].key);
    }
    for (u64 i = 0; i < 40; ++i) {
        const u64 key = k_default_sampler_key ^ ((i * 7919) % 40) << 32;
        EXPECT_EQ(gs_sampler_state_get(*system, d3d(), key), made[i]);
    }
}

TEST_F(states_fixture, a_refused_key_stays_cached_without_an_object) {
    // A depth test of comparison function 0: the device refuses it and the
    // cache keeps the node, binding null (the device default).
    const u64 refused = gs_pack_depth_stencil(1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 8, 1, 1, 1, 8);
    cgs_depth_stencil_state* ds = gs_depth_stencil_state_get(*system, d3d(), refused);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->record.state, nullptr);
    EXPECT_EQ(gs_depth_stencil_state_get(*system, d3d(), refused), ds);
    EXPECT_EQ(gs_blend_state_get(*system, nullptr, 0x1234)->record.state, nullptr);
}

TEST_F(states_fixture, two_threads_asking_for_new_keys_share_each_object) {
    constexpr u32 k_keys = 64;
    std::vector<cgs_sampler_state*> seen[2];
    std::vector<cgs_blend_state*> blends[2];
    std::atomic<int> ready{0};
    auto ask = [&](int t) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (u64 i = 0; i < k_keys; ++i) {
            seen[t].push_back(
                gs_sampler_state_get(*system, d3d(), k_default_sampler_key + (i << 44)));
            blends[t].push_back(gs_blend_state_get(*system, d3d(), (i & 15) | 0xF0 | u64{1} << 59));
        }
    };
    std::thread a(ask, 0);
    std::thread b(ask, 1);
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(blends[0], blends[1]);
    EXPECT_EQ(system->sampler_states.count, k_keys);
}

}  // namespace
