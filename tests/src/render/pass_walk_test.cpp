// The render passes' walk as the scene renderer's provider records it, read
// back from the recording device: the calls a walk's entries are drawn with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_pass_state.h"
#include "engine/gs/gs_post_effects.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "engine/tvmx/device.h"
#include "src/render/draw_snapshot.h"
#include "src/render/pass_walk.h"
#include "src/render/render_service.h"
#include "src/render/render_target_pool.h"
#include "src/render/render_target_service.h"
#include "tests/engine/gs/gs_buffer_draw_fixture.h"

namespace {

using namespace vmk;
namespace gpu = platform::gpu;

// The device calls of a replay that place and issue draws.
std::vector<std::string> device_calls(gpu::ID3D11DeviceContext* context) {
    std::vector<std::string> out;
    for (const auto& e : gpu::recording::trace(context)) {
        const std::string op = e.warning() ? "warning " + e.note : e.op;
        if (op == "RSSetViewports" || op == "RSSetScissorRects" || op == "Draw" ||
            op.rfind("warning", 0) == 0) {
            out.push_back(op);
        }
    }
    return out;
}

// What a draw packet carries of the context's fixed-function state.
struct drawn_with {
    u32 blend_index;
    u32 cull;  // the device's cull mode (3 back, 2 front, 1 none)
    u32 depth_byte;
    bool operator==(const drawn_with&) const = default;
};
drawn_with drawn(const cpacket* p) {
    const gs_draw_snapshot& s = static_cast<const cpacket_base*>(p)->snapshot();
    return {static_cast<u32>(s.blend_key & 0xF), static_cast<u32>(s.rasterizer_key >> 2) & 3,
            static_cast<u32>(s.depth_key & 0x3F)};
}

// A pass table row's entry state.
struct pass_row_state {
    u32 blend, alpha, lighting;
};

class PassWalk : public gs_test::buffer_draw_test {
protected:
    void TearDown() override {
        scene.set_thread_lighting(false);
        gs_set_mirrored_culling(false);
        buffer_draw_test::TearDown();
    }
    // A draw with state unlike any pass's: cull none, blend 5, depth off,
    // alpha test flipped.
    void scramble() {
        gs_set_cull_mode(2);
        gs_set_blend_index(5);
        gs_set_depth_state(3);
        gs_set_alpha_test(gs_alpha_test() ^ k_alpha_test_on);
        gs_draw_triangles(&vb, 0, 3);
    }
    // One entry: the pass's state, then its draw; the draw packet.
    const cpacket* entry(const pass_row_state& r) {
        scene.pass_entry_state(r.blend, r.alpha, r.lighting);
        u8* from = main().write;
        gs_draw_triangles(&vb, 0, 3);
        const auto packets = gs_test::packets_since(main(), from);
        return packets.size() == 1 ? packets[0] : nullptr;
    }
    render::service& scene = render::render_targets_provider();
};

// Before every entry the pass's blend index and alpha test, depth state 0
// (greater-or-equal with writes under reversed depth) and cull mode 0 (back
// faces; front faces with mirrored culling), whatever the entry before left.
TEST_F(PassWalk, EveryEntryIsDrawnWithItsPassesState) {
    struct row {
        s32 pass;
        pass_row_state state;
        bool mirrored;
        u32 cull;
    } const rows[] = {
        {15, {1, 0, 1}, false, 3},
        {11, {0, 1, 1}, false, 3},
        {23, {0, 0, 0}, true, 2},
    };
    const mat4 view = mat4::identity();
    mat4 projection = mat4::identity();
    projection.row[0].x = 2.0f;
    const u32 depth0 = k_depth_state_bytes[k_depth_state_swap[0]];
    const u64 groups = k_dirty_rasterizer | k_dirty_blend | k_dirty_depth_stencil;
    for (const row& r : rows) {
        gs_set_mirrored_culling(r.mirrored);
        scramble();
        replay();
        scene.load_camera(&view.row[0].x, &projection.row[0].x);
        scene.pass_walk_begin(r.pass, 7);
        EXPECT_EQ(gs_current_pass(), r.pass);
        ASSERT_TRUE(scene.pass_precheck(r.pass)) << r.pass;
        const drawn_with want{r.state.blend, r.cull, depth0};
        for (int i = 0; i < 2; ++i) {
            const cpacket* p = entry(r.state);
            ASSERT_NE(p, nullptr) << r.pass;
            EXPECT_EQ(p->change_mask & groups, groups) << "pass " << r.pass << " entry " << i;
            EXPECT_EQ(drawn(p), want) << "pass " << r.pass << " entry " << i;
            EXPECT_EQ(gs_alpha_test(), r.state.alpha != 0 ? k_alpha_test_on : 0u) << r.pass;
            scramble();
        }
        scene.pass_post_walk(r.pass);
        scene.pass_walk_end(r.pass);
        EXPECT_EQ(gs_current_pass(), -1);
        // The viewport and scissor, then each entry and the draw after it.
        const std::vector<std::string> calls = {
            "RSSetViewports", "RSSetScissorRects", "Draw", "Draw", "Draw", "Draw"};
        gpu::recording::clear_trace(immediate);
        gs_core_frame();
        gs_core_wait_render(false);
        EXPECT_EQ(device_calls(immediate), calls) << "pass " << r.pass;
        EXPECT_EQ(gs_view_of(&main()).projection.row[0].x, 2.0f) << "the camera row is loaded";
        // The thread's lighting switch follows the pass.
        EXPECT_EQ(scene.set_thread_lighting(r.state.lighting != 0), r.state.lighting != 0);
    }
}

// Which passes run, which walk their entries, and the texture and sampler
// set-up around the walks of passes 6, 14 and 15.
TEST_F(PassWalk, GatesChecksAndTheStageSetUpAroundAWalk) {
    for (s32 pass = 0; pass < 26; ++pass) {
        const bool gated = (pass >= 2 && pass <= 4) || pass == 9 || pass == 10;
        EXPECT_EQ(scene.pass_gate(pass), !gated) << "no stage effect, no reflection plane";
        if (pass != 6 && pass != 14 && pass != 15) {
            EXPECT_EQ(scene.pass_precheck(pass), pass != 8) << "pass 8 waits for the normal pass";
        }
    }

    const auto previous = render::set_pass_settings_source([](render::pass_settings& s) {
        s.anisotropy = 8;
        s.lod_bias = 0.25f;
    });
    struct row {
        s32 pass;
        bool low_stages;
        bool stage_12;
    } const rows[] = {{6, true, false}, {14, true, true}, {15, false, true}};
    for (const row& r : rows) {
        for (u32 slot = 0; slot < 16; ++slot) {
            gs_set_pixel_texture(slot, -1);
        }
        for (u32 slot : {0u, 3u, 7u, 9u}) {
            gs_set_pixel_texture(slot, 2);
        }
        u8* from = main().write;
        ASSERT_TRUE(scene.pass_precheck(r.pass));
        const auto packets = gs_test::packets_since(main(), from);
        for (u32 slot : {0u, 3u, 7u}) {
            EXPECT_EQ(gs_pixel_texture(slot), r.low_stages ? -1 : 2) << r.pass << " " << slot;
        }
        EXPECT_EQ(gs_pixel_texture(9), 2) << "stages past 7 are left alone";
        EXPECT_EQ(gs_pixel_texture(12), r.stage_12 ? 0 : -1) << "texture 0 without the effect";
        if (r.low_stages) {
            ASSERT_EQ(packets.size(), 9u) << "anisotropy of 0-5 and eight LOD biases";
            const auto* a = static_cast<const cpacket_cmd_tex_sampler_mask_anisotropy*>(packets[0]);
            EXPECT_EQ(a->mask, 0x3Fu);
            EXPECT_EQ(a->level, 8u);
            for (u32 slot = 0; slot < 8; ++slot) {
                EXPECT_EQ(main().lod_biases[slot], slot < 6 ? 0.25f : 0.75f) << slot;
            }
        } else {
            EXPECT_TRUE(packets.empty());
        }
        scene.pass_post_walk(r.pass);
        EXPECT_EQ(gs_pixel_texture(0), r.low_stages ? -1 : 2);
        EXPECT_EQ(gs_pixel_texture(12), -1);
        if (r.low_stages) {
            for (u32 slot = 0; slot < 8; ++slot) {
                EXPECT_EQ(main().lod_biases[slot], 0.0f) << slot;
            }
        }
        gs_set_pixel_texture(9, -1);
    }
    render::set_pass_settings_source(previous);
}

// The render core with the graphics system's texture layer, so that the pool
// targets own real textures.
class PassWalkTargets : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(gs_context_start(params), k_ok);
        gs_texture_install_release();
        kept_device_ = ::tvmx::g_device;
        ::tvmx::g_device = g_render_system->device;
        gs_target_textures_install();
    }
    void TearDown() override {
        render::set_render_targets(nullptr);
        pool.reset();
        for (int i = 0; i < 3; ++i) {
            gs_release_list_swap();
            gs_process_release_queue();
        }
        gs_target_textures_uninstall();
        ::tvmx::g_device = kept_device_;
        gs_context_stop();
        core_fixture::TearDown();
    }
    // The ambient-occlusion packets recorded by the end of a walk of `pass`.
    std::vector<const cpacket_cmd_assao_execute*> walk_end(s32 pass) {
        u8* from = main().write;
        scene.pass_walk_end(pass);
        std::vector<const cpacket_cmd_assao_execute*> out;
        for (const cpacket* p : gs_test::packets_since(main(), from)) {
            if (const auto* a = dynamic_cast<const cpacket_cmd_assao_execute*>(p)) {
                out.push_back(a);
            }
        }
        return out;
    }

    render::service& scene = render::render_targets_provider();
    std::unique_ptr<render::CRenderTargetManager> pool;

private:
    gpu::ID3D11Device* kept_device_ = nullptr;
};

// After passes 6 and 14, while the settings switch it on and the pool
// exists: the scene's depth (pass 6 only) and picture applied into target 38.
TEST_F(PassWalkTargets, AmbientOcclusionFollowsPassesSixAndFourteen) {
    static bool on = false;
    const auto previous = render::set_pass_settings_source([](render::pass_settings& s) {
        s.ambient_occlusion = on;
        s.ao_quality = 3;
        s.render_scale = 0.5f;
    });
    on = true;
    EXPECT_TRUE(walk_end(6).empty()) << "no pool, no step";
    render::pool_sizes sizes;
    sizes.render_width = 320;
    sizes.render_height = 180;
    sizes.shadow_width = sizes.shadow_height = 128;
    pool = std::make_unique<render::CRenderTargetManager>(sizes);
    render::set_render_targets(pool.get());
    const auto handle = [](s32 id) { return id >= 0 ? static_cast<u32>(id) + 1 : 0u; };
    ASSERT_GE(pool->texture(38), 0);
    for (s32 pass : {6, 14}) {
        const auto steps = walk_end(pass);
        ASSERT_EQ(steps.size(), 1u) << pass;
        const cpacket_cmd_assao_execute& a = *steps[0];
        EXPECT_EQ(a.textures[k_ao_depth], pass == 6 ? handle(pool->depth_texture(137)) : 0u);
        EXPECT_EQ(a.textures[k_ao_picture], handle(pool->texture(137)));
        EXPECT_EQ(a.textures[k_ao_target], handle(pool->texture(38)));
        EXPECT_EQ(a.render_scale, 0.5f);
        EXPECT_EQ(a.value, 3.0f);
        EXPECT_EQ(a.flag, pass == 6 ? 1 : 0);
    }
    EXPECT_TRUE(walk_end(15).empty());
    on = false;
    EXPECT_TRUE(walk_end(6).empty()) << "switched off";
    render::set_pass_settings_source(previous);
}

}  // namespace
