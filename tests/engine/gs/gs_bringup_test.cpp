// Bring-up and teardown against fake neighbours that log their calls; the
// device is the device layer's own on the recording backend.
#include "engine/gs/gs_bringup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/system.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"
#include "engine/tvmx/device.h"
#include "platform/gpu/recording.h"
#include "platform/threads/threads.h"
#include "tests/engine/gs/gs_device_fixture.h"

namespace {

using namespace vmk;
namespace gpu = platform::gpu;

std::vector<std::string> g_log;
std::vector<gs_dummy_texture> g_textures;
tvmx_device_params g_creation;
gpu::HRESULT g_refuse = 0;

gpu::HWND fake_window() { return reinterpret_cast<gpu::HWND>(std::uintptr_t{0x5150}); }

gs_bringup_calls fake_calls() {
    gs_bringup_calls c;
    c.create_hidden_window = [] {
        g_log.push_back("create_hidden_window");
        return fake_window();
    };
    c.destroy_window = [](gpu::HWND) { g_log.push_back("destroy_window"); };
    c.client_size = [](gpu::HWND, u32* w, u32* h) {
        *w = 1024;
        *h = 600;
        return true;
    };
    c.desktop_size = [](u32* w, u32* h) {
        *w = 2560;
        *h = 1440;
        return true;
    };
    c.create_device = [](tvmx::cdevice* d, tvmx_device_params* p, tvmx::allocator_t* a) {
        g_log.push_back("create_device");
        g_creation = *p;
        if (g_refuse != 0) {
            return g_refuse;
        }
        tvmx_device_params plain = *p;
        plain.window = nullptr;
        return tvmx_create_device(d, &plain, a);
    };
    c.destroy_device = [](tvmx::cdevice* d) {
        g_log.push_back("destroy_device");
        tvmx_destroy_device(d);
    };
    c.wait_gpu_idle = [](tvmx::cdevice*) {
        g_log.push_back("wait_gpu_idle");
        return gpu::S_OK;
    };
    c.draw_state_create = [](cgs_draw_state* s, gpu::ID3D11DeviceContext* context) {
        g_log.push_back("draw_state_create");
        s->context = context;
        return true;
    };
    c.draw_state_destroy = [](cgs_draw_state*) { g_log.push_back("draw_state_destroy"); };
    c.builtin_shaders_init = [](bool flag) {
        g_log.push_back(flag ? "builtin_init 1" : "builtin_init 0");
    };
    c.builtin_shaders_release = [] { g_log.push_back("builtin_release"); };
    c.texture_find_or_create = [](const gs_dummy_texture& t) {
        g_textures.push_back(t);
        g_log.push_back("texture");
        return static_cast<u32>(g_textures.size());
    };
    c.texture_release_handle = [](u32 handle) {
        g_log.push_back("release " + std::to_string(handle));
    };
    c.overlay_init = [](u32 bytes) { g_log.push_back("overlay_init " + std::to_string(bytes)); };
    c.overlay_release = [] { g_log.push_back("overlay_release"); };
    return c;
}

class bringup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(system_init(nullptr), 0);
        gpu::set_backend(gpu::backend_kind::recording);
        g_log.clear();
        g_textures.clear();
        g_refuse = 0;
        previous_ = gs_install_bringup_calls(fake_calls());
        params = gs_default_device_params();
        params.allocator = &allocator;
        params.worker_count = 1;
        params.window = fake_window();
        params.width = 1280;
        params.height = 720;
    }
    void TearDown() override {
        gs_device_tear_down();
        gs_install_bringup_calls(previous_);
        EXPECT_EQ(allocator.live.load(), 0) << "graphics blocks left allocated";
        system_shutdown();
    }
    // The log entries from `from` on, with the texture runs folded.
    std::vector<std::string> steps(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < g_log.size(); ++i) {
            const std::string& e = g_log[i];
            if ((e == "texture" || e.rfind("release ", 0) == 0) && !out.empty() &&
                out.back().rfind(e.substr(0, 7), 0) == 0) {
                continue;
            }
            out.push_back(e);
        }
        return out;
    }
    static u32 list_length(cgs_tagged_head& head, u32 link) {
        std::vector<void*> members;
        while (void* m = gs_free_list_pop(head, link)) {
            members.push_back(m);
        }
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            gs_free_list_push(head, *it, link);
        }
        return static_cast<u32>(members.size());
    }

    gs_test::counting_allocator allocator;
    gs_device_params params;

private:
    gs_bringup_calls previous_;
};

TEST(bringup_words, defaults_size_word_and_output_bits) {
    const gs_device_params d = gs_default_device_params();
    EXPECT_EQ(d.worker_count, static_cast<s32>(platform::threads::processor_count()));
    EXPECT_EQ(d.buffer_count, 3u);
    EXPECT_EQ(d.texture_capacity, 16384u);
    EXPECT_EQ(d.output_format, 0x5000000u);
    EXPECT_EQ(d.window, gs_make_hidden_window_request());
    EXPECT_EQ(gs_packed_size_word(1280, 720, 0x5000000), 0x52CF4FFu);

    struct row {
        u32 code, bits;
    };
    const row rows[] = {
        {0x1000000, 0}, {0x5000000, 0xC0000}, {0x7000000, 0x40000}, {0x3000000, 0x1234}};
    for (const row& r : rows) {
        EXPECT_EQ(gs_output_format_bits(r.code, 0x1234), r.bits) << std::hex << r.code;
    }
    gs_device_params f;
    f.use_window_client_size = 0;
    EXPECT_EQ(gs_device_creation_flags(f), 0x20u);
    f.use_window_client_size = 1;
    f.debug_device = 1;
    f.device_flag_24 = 1;
    EXPECT_EQ(gs_device_creation_flags(f), 0x1000122u);
}

TEST(bringup_words, dummy_textures_in_creation_order) {
    gs_dummy_texture t[k_dummy_texture_count];
    gs_dummy_textures(t);
    EXPECT_STREQ(t[2].name, "dummy_nmap");
    EXPECT_EQ(t[2].category, 0u);  // handle 3
    EXPECT_STREQ(t[50].name, "dummy_nmap");
    EXPECT_EQ(t[50].category, 15u);  // handle 51
    EXPECT_STREQ(t[5].name, "dummy_depth");
    EXPECT_EQ(t[5].format_word, 0x811093A9u);
    float depth;
    std::memcpy(&depth, t[5].texel, 4);
    EXPECT_EQ(depth, 1.0f);
    EXPECT_EQ(std::memcmp(t[3].texel, "\xFF\xFF\xFF\x00", 4), 0);
    EXPECT_STREQ(t[6].name, "dummy_white");
    EXPECT_EQ(t[6].category, 1u);
}

TEST_F(bringup, brings_up_and_tears_down_in_order) {
    ASSERT_EQ(gs_device_bring_up(&params), gpu::S_OK);
    cgs_system& s = *gs_context();
    EXPECT_EQ(&s, &gs_builtin_context());
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"create_device", "draw_state_create", "builtin_init 0",
                                        "texture", "overlay_init 8192"}));
    ASSERT_EQ(g_textures.size(), k_dummy_texture_count);
    gs_dummy_texture expected[k_dummy_texture_count];
    gs_dummy_textures(expected);
    for (u32 i = 0; i < k_dummy_texture_count; ++i) {
        EXPECT_STREQ(g_textures[i].name, expected[i].name) << i;
        EXPECT_EQ(g_textures[i].category, expected[i].category) << i;
        EXPECT_EQ(g_textures[i].format_word, expected[i].format_word) << i;
        EXPECT_EQ(std::memcmp(g_textures[i].texel, expected[i].texel, 4), 0) << i;
    }
    EXPECT_EQ(g_creation.packed_size, 0x52CF4FFu);
    EXPECT_EQ(g_creation.flags, 0x120u);
    EXPECT_EQ(g_creation.buffer_count, 3u);
    EXPECT_EQ(g_creation.tail, 1u);

    EXPECT_EQ(s.gs_allocator, &s.pooled_allocator);
    EXPECT_NE(s.allocator_pool, nullptr);
    EXPECT_EQ(s.slot_tables[k_slots_textures].capacity, 16384u);
    EXPECT_EQ(s.slot_tables[k_slots_compute_shaders].capacity, 1024u);
    EXPECT_EQ(s.output_format_bits, 0xC0000u);
    EXPECT_GE(s.sampler_states.capacity, 64u);
    EXPECT_EQ(s.device.constants[9][2], 1.0f);
    EXPECT_EQ(s.device.constants[11][0], 0.5f);
    EXPECT_NE(s.uv_identity_buffer, nullptr);
    EXPECT_NE(s.immediate_draw_state, nullptr);
    EXPECT_EQ(s.immediate_draw_state->context, s.device.immediate);
    EXPECT_NE(gs_debug_meshes().spheres[0], nullptr);
    EXPECT_EQ(list_length(s.cbuffer_pools, k_cbuffer_pool_link), 2u);
    EXPECT_EQ(list_length(s.geometry_rings, k_geometry_ring_link), 2u);
    EXPECT_EQ(list_length(s.constant_blocks, k_constant_block_link), 2u);
    EXPECT_EQ(gs_device_bring_up(&params), gpu::E_FAIL) << "up already";

    const std::size_t before = g_log.size();
    EXPECT_EQ(gs_device_tear_down(), 0);
    std::vector<std::string> down = steps(before);
    EXPECT_EQ(down, (std::vector<std::string>{"wait_gpu_idle", "overlay_release", "release 1",
                                              "builtin_release", "draw_state_destroy",
                                              "destroy_device"}));
    EXPECT_EQ(g_log[before + 2 + 50], "release 51");
    EXPECT_EQ(gs_context(), nullptr);
    EXPECT_EQ(s.gs_allocator, &s.default_allocator);
    EXPECT_EQ(s.allocator_pool, nullptr);
    EXPECT_EQ(s.slot_tables[k_slots_textures].items, nullptr);
    EXPECT_EQ(list_length(s.constant_blocks, k_constant_block_link), 0u);
    EXPECT_EQ(gs_debug_meshes().spheres[0], nullptr);
}

// The running program's calls make the dummies in the texture registry:
// handles 1-51 in creation order, each a 1 x 1 texture of its name in its
// category, found again by name and released once each at teardown.
TEST_F(bringup, dummy_textures_live_in_the_texture_registry) {
    gs_bringup_calls calls = fake_calls();
    const gs_bringup_calls running = gs_default_bringup_calls();
    calls.texture_find_or_create = running.texture_find_or_create;
    calls.texture_release_handle = running.texture_release_handle;
    gs_install_bringup_calls(calls);
    ASSERT_EQ(gs_device_bring_up(&params), gpu::S_OK);
    gs_dummy_texture expected[k_dummy_texture_count];
    gs_dummy_textures(expected);
    for (u32 i = 0; i < k_dummy_texture_count; ++i) {
        const cgs_texture* t = gs_texture_object(i + 1);
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->key, HashedName(expected[i].name)) << i;
        EXPECT_EQ(t->group(), expected[i].category) << i;
        EXPECT_EQ(t->format, expected[i].format_word) << i;
        EXPECT_EQ(t->width() * t->height() * t->mip_count(), 1u) << i;
    }
    struct row {
        const char* name;
        u32 category;
        u32 handle;
    };
    for (const row& r : {row{"dummy_nmap", 0, 3}, row{"dummy_depth", 0, 6},
                         row{"dummy_black", 5, 20}, row{"dummy_nmap", 15, 51}}) {
        const u32 found = gs_texture_lookup(HashedName(r.name), r.category << k_texreq_group_shift);
        EXPECT_EQ(found, r.handle) << r.name << " " << r.category;
        gs_texture_release_handle(found);
    }
    EXPECT_EQ(gs_texture_lookup(HashedName("dummy_depth"), 1u << k_texreq_group_shift), 0u);
    EXPECT_EQ(gs_device_tear_down(), 0);
}

TEST_F(bringup, sizes_come_from_the_window_or_the_desktop) {
    struct row {
        const char* name;
        u32 use_client, width, height;
        u32 packed;
    };
    const row rows[] = {
        {"client height", 1, 800, 0, (599u << 12) | 799u},
        {"both from the client", 1, 0, 0, (599u << 12) | 1023u},
        {"desktop", 0, 0, 0, (1439u << 12) | 2559u},
        {"given", 0, 640, 480, (479u << 12) | 639u},
    };
    for (const row& r : rows) {
        params.use_window_client_size = r.use_client;
        params.width = r.width;
        params.height = r.height;
        params.worker_count = k_worker_count_none;
        ASSERT_EQ(gs_device_bring_up(&params), gpu::S_OK) << r.name;
        EXPECT_EQ(g_creation.packed_size, r.packed | 0x5000000u) << r.name;
        gs_device_tear_down();
    }
}

TEST_F(bringup, no_workers_make_no_per_draw_state_objects) {
    params.worker_count = k_worker_count_none;
    params.use_block_pool = 0;
    params.constant_block_user_bytes = 16;
    ASSERT_EQ(gs_device_bring_up(&params), gpu::S_OK);
    cgs_system& s = *gs_context();
    EXPECT_EQ(s.gs_allocator, &allocator);
    EXPECT_EQ(list_length(s.cbuffer_pools, k_cbuffer_pool_link), 0u);
    EXPECT_EQ(list_length(s.geometry_rings, k_geometry_ring_link), 0u);
    EXPECT_EQ(list_length(s.constant_blocks, k_constant_block_link), 0u);
}

TEST_F(bringup, constant_blocks_are_prepared) {
    int user = 0;
    params.constant_block_user_bytes = 32;
    params.constant_block_user_data = &user;
    params.worker_count = 0;
    ASSERT_EQ(gs_device_bring_up(&params), gpu::S_OK);
    cgs_system& s = *gs_context();
    auto* b = static_cast<u8*>(gs_free_list_pop(s.constant_blocks, k_constant_block_link));
    ASSERT_NE(b, nullptr);
    u32 count;
    void* data;
    std::memcpy(&count, b + k_constant_block_user_count_at, 4);
    std::memcpy(&data, b + k_constant_block_user_data_at, sizeof data);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(data, &user);
    float v[4][4];
    std::memcpy(v, b + k_constant_block_data_at + 813 * 16, sizeof v);
    EXPECT_EQ(v[1][2], 1.0f);
    EXPECT_EQ(v[1][0], 0.0f);
    EXPECT_EQ(v[3][3], 1.0f);
    EXPECT_EQ(b[k_constant_block_data_at + 812 * 16], 0);
    gs_free_list_push(s.constant_blocks, b, k_constant_block_link);
}

TEST_F(bringup, a_refused_device_leaves_the_context_empty) {
    struct row {
        const char* name;
        gpu::HRESULT refusal;
        gpu::HRESULT answer;
    };
    const row rows[] = {
        {"device layer failure", static_cast<gpu::HRESULT>(0x887A0004u),
         static_cast<gpu::HRESULT>(0x887A0004u)},
        {"display refusal without a device", 1, gpu::E_FAIL},
    };
    for (const row& r : rows) {
        g_log.clear();
        g_refuse = r.refusal;
        params.window = gs_make_hidden_window_request();
        EXPECT_EQ(gs_device_bring_up(&params), r.answer) << r.name;
        EXPECT_EQ(gs_context(), nullptr) << r.name;
        cgs_system& s = gs_builtin_context();
        EXPECT_EQ(s.gs_allocator, &s.default_allocator) << r.name;
        EXPECT_EQ(s.slot_tables[k_slots_models].items, nullptr) << r.name;
        EXPECT_EQ(s.immediate_draw_state, nullptr) << r.name;
        EXPECT_EQ(steps(), (std::vector<std::string>{"create_hidden_window", "create_device",
                                                     "destroy_window"}))
            << r.name;
        EXPECT_EQ(allocator.live.load(), 0) << r.name;
    }
}

TEST_F(bringup, bad_records_are_refused_before_anything_is_made) {
    params.texture_capacity = 70000;
    EXPECT_EQ(gs_device_bring_up(&params), gpu::E_INVALIDARG);
    params.texture_capacity = 16384;
    params.ring_vertex_bytes = 0;
    EXPECT_EQ(gs_device_bring_up(&params), gpu::E_INVALIDARG);
    params.ring_vertex_bytes = 65536;
    params.worker_count = -2;
    EXPECT_EQ(gs_device_bring_up(&params), gpu::E_INVALIDARG);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(gs_context(), nullptr);
}

}  // namespace
