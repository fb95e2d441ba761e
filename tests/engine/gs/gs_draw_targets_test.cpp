#include "engine/gs/gs_draw_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/gs/gs_draw_constants.h"
#include "engine/gs/gs_targets.h"
#include "tests/engine/gs/gs_device_fixture.h"

namespace {

namespace gpu = platform::gpu;
namespace rec = platform::gpu::recording;
using namespace vmk;

// Textures by handle for the draw state's lookup: handles 1-8 are render
// textures of 64 x 32, 9 and 10 four-sample sources, 11 a plain texture.
struct fake_texture {
    gpu::ID3D11Texture2D* texture = nullptr;
    gpu::ID3D11RenderTargetView* view = nullptr;
    gpu::ID3D11ShaderResourceView* srv = nullptr;
    bool render = false;
};
fake_texture g_textures[12];

bool fake_lookup(u32 handle, gs_subresource, gs_target_texture& out) {
    if (handle == 0 || handle >= 12 || g_textures[handle].texture == nullptr) {
        return false;
    }
    const fake_texture& f = g_textures[handle];
    out.resource = f.texture;
    out.holder = f.render ? &f : nullptr;
    out.target_view = f.view;
    out.view = f.srv;
    out.view_format = gpu::DXGI_FORMAT_R8G8B8A8_UNORM;
    out.width = 64;
    out.height = 32;
    out.samples = handle == 9 || handle == 10 ? 4 : 1;
    return true;
}

class draw_targets : public gs_test::device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        previous_lookup_ = gs_set_target_texture_lookup(fake_lookup);
        for (u32 h = 1; h < 12; ++h) {
            const bool multisampled = h == 9 || h == 10;
            gpu::D3D11_TEXTURE2D_DESC d{};
            d.Width = 64;
            d.Height = 32;
            d.MipLevels = 1;
            d.ArraySize = 1;
            d.Format = gpu::DXGI_FORMAT_R8G8B8A8_UNORM;
            d.SampleDesc = {multisampled ? 4u : 1u, 0};
            d.BindFlags = gpu::D3D11_BIND_SHADER_RESOURCE | gpu::D3D11_BIND_RENDER_TARGET;
            ASSERT_EQ(::tvmx::g_device->CreateTexture2D(&d, nullptr, &g_textures[h].texture),
                      gpu::S_OK);
            g_textures[h].render = h != 11;
            ASSERT_EQ(::tvmx::g_device->CreateRenderTargetView(g_textures[h].texture, nullptr,
                                                               &g_textures[h].view),
                      gpu::S_OK);
            ASSERT_EQ(::tvmx::g_device->CreateShaderResourceView(g_textures[h].texture, nullptr,
                                                                 &g_textures[h].srv),
                      gpu::S_OK);
        }
        ASSERT_EQ(gs_create_ds_2d(&depth, 64, 32, gs_format_from_dxgi(20), 1, 0x4000), gpu::S_OK);
        block = std::make_unique<cgs_constant_block>();
        ds.context = context;
        ds.constants = block.get();
        rec::clear_trace(context);
    }
    void TearDown() override {
        ds.unbind_targets();
        ds.release_resolves();
        gs_release_target(&depth);
        for (fake_texture& f : g_textures) {
            if (f.view != nullptr) f.view->Release();
            if (f.srv != nullptr) f.srv->Release();
            if (f.texture != nullptr) f.texture->Release();
            f = {};
        }
        gs_set_target_texture_lookup(previous_lookup_);
        device_fixture::TearDown();
    }
    vec4 camera(u32 v) const {
        vec4 out;
        std::memcpy(&out, block->data + (gs_descriptor_offset(k_cbuffer_camera) + v) * 16,
                    sizeof out);
        return out;
    }
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& e : rec::trace(context)) {
            out.emplace_back(e.op);
        }
        return out;
    }

    cgs_draw_state ds;
    cgs_target depth;
    std::unique_ptr<cgs_constant_block> block;

private:
    gs_target_texture_lookup previous_lookup_ = nullptr;
};

TEST_F(draw_targets, resolves_into_bound_targets_wait_for_the_unbind_in_order) {
    const u32 pairs[3][2] = {{1, 0}, {2, 0}, {3, 0}};
    ds.set_targets(pairs, 3, &depth, 0);
    ASSERT_EQ(ds.colour_count, 3);
    EXPECT_TRUE(ds.is_bound_target(3));
    EXPECT_FALSE(ds.is_bound_target(4));
    rec::clear_trace(context);

    ds.resolve_texture(9, 3, 0, 0, 0);
    ds.resolve_texture(10, 3, 0, 0, 0);
    ds.resolve_texture(9, 3, 0, 0, 0);
    EXPECT_TRUE(calls("ResolveSubresource").empty()) << "colour target 2 is still bound";
    EXPECT_EQ(ds.resolve_count, 3u);
    EXPECT_EQ(ds.resolve_capacity, 4u);  // grown 2, then 4

    // Not deferred: the never-defer flag, a target not bound, a plain texture.
    ds.resolve_texture(10, 3, 0, 0, k_resolve_now);
    ds.resolve_texture(9, 5, 0, 0, 0);
    ds.resolve_texture(4, 11, 0, 0, 0);
    EXPECT_EQ(calls("ResolveSubresource").size(), 2u);
    ASSERT_EQ(calls("CopySubresourceRegion").size(), 1u);
    rec::clear_trace(context);

    ds.unbind_targets();
    const auto resolved = calls("ResolveSubresource");
    ASSERT_EQ(resolved.size(), 3u);
    const u64 sources[3] = {rec::arg(g_textures[9].texture), rec::arg(g_textures[10].texture),
                            rec::arg(g_textures[9].texture)};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(resolved[i].args[0], rec::arg(g_textures[3].texture));
        EXPECT_EQ(resolved[i].args[2], sources[i]);
    }
    EXPECT_EQ(ops().front(), "OMSetRenderTargets") << "targets unbound before the resolves";
    EXPECT_EQ(ds.resolve_count, 0u);
    EXPECT_EQ(ds.resolves, nullptr);
    EXPECT_EQ(ds.colour_count, 0);
    EXPECT_FALSE(ds.is_bound_target(3));
}

TEST_F(draw_targets, clear_drops_what_the_binding_cannot_take) {
    struct clear_case {
        const char* name;
        s32 colours;  // 0: depth only
        u32 target_flags;
        u32 flags;
        std::vector<std::string> expected;
        u32 depth_flags;
    };
    const std::vector<clear_case> cases = {
        {"7 without stencil",
         2,
         0x20000,
         7,
         {"ClearRenderTargetView", "ClearRenderTargetView", "ClearDepthStencilView"},
         1},
        {"0xF with depth and stencil",
         2,
         0xA0000,
         0xF,
         {"DiscardView", "DiscardView", "DiscardView", "ClearDepthStencilView"},
         3},
        {"depth of the variant kind", 1, 0x300000, 3, {"ClearRenderTargetView"}, 0},
        {"no depth bound", 1, 0, 6, {}, 0},
        {"depth only drops colour", 0, 0x20000 | 0x80000, 5, {"ClearDepthStencilView"}, 2},
    };
    const u32 pairs[2][2] = {{1, 0}, {2, 0}};
    for (const clear_case& c : cases) {
        SCOPED_TRACE(c.name);
        ds.set_targets(pairs, c.colours, &depth, 0);
        ds.target_flags = c.target_flags;
        rec::clear_trace(context);
        ds.clear(c.flags, 0xFF0080FF, 0x1FF);
        EXPECT_EQ(ops(), c.expected);
        for (const auto& e : calls("ClearDepthStencilView")) {
            EXPECT_EQ(e.args[1], c.depth_flags);
            EXPECT_EQ(e.args[2], 0xFFu) << "the stencil value's low 8 bits";
        }
        ds.unbind_targets();
    }
}

TEST_F(draw_targets, binding_unbinding_and_clearing_reset_the_state) {
    struct bind_case {
        std::vector<u32> handles;
        u64 raster;
        u64 blend_targets;
    };
    // Without colour targets the count is -1, whose low three bits the blend
    // key carries.
    const bind_case cases[] = {{{1}, 0x9F, 1}, {{9}, 0xBF, 1}, {{9, 1}, 0xBF, 2}, {{}, 0x9F, 7}};
    for (const bind_case& c : cases) {
        u32 pairs[k_colour_targets][2] = {};
        for (std::size_t i = 0; i < c.handles.size(); ++i) {
            pairs[i][0] = c.handles[i];
        }
        ds.program = 0x12;
        ds.raster_key = 0x9D;
        ds.set_targets(pairs, static_cast<s32>(c.handles.size()), &depth, 0);
        EXPECT_EQ(ds.raster_key, c.raster) << c.handles.size();
        EXPECT_EQ(ds.target_samples, c.raster == 0xBF ? 4u : 1u);
        EXPECT_EQ(ds.blend_key >> 59 & 7, c.blend_targets);
        EXPECT_EQ(ds.program, 0u) << "binding resets the programs";
        ds.program = 0x12;
        ds.clear(k_clear_colour, 0, 0);
        EXPECT_EQ(ds.program, 0u) << "a clear resets the programs";
        ds.program = 0x12;
        ds.request_raster(0x9D, 0, 0);
        ds.unbind_targets();
        if (!c.handles.empty()) {
            EXPECT_EQ(ds.program, 0u) << "unbinding colour targets resets";
            EXPECT_EQ(ds.raster_key, 0x9Fu) << "no multisampled target is left";
        }
    }
}

TEST_F(draw_targets, binding_cuts_counts_and_sets_size_and_screen) {
    const u32 pairs[9][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0},
                             {6, 0}, {7, 0}, {8, 0}, {1, 0}};
    ds.set_targets(pairs, 9, nullptr, 0);
    EXPECT_EQ(ds.colour_count, 7);
    EXPECT_EQ(ds.blend_key >> 59 & 7, 7u);
    const auto bound = calls("OMSetRenderTargets");
    ASSERT_FALSE(bound.empty());
    EXPECT_EQ(bound.back().args[0], 7u);
    EXPECT_EQ(ds.target_width, 64u);
    EXPECT_EQ(ds.target_height, 32u);
    const vec4 size = camera(k_camera_target_size);
    EXPECT_EQ(size, (vec4{64, 32, 1.0f / 64, 1.0f / 32}));
    const vec4 screen = camera(k_camera_screen);
    EXPECT_EQ(screen, (vec4{2.0f / 64, -2.0f / 32, -1, 1}));

    // The same binding again only resets the viewports.
    rec::clear_trace(context);
    ds.set_targets(pairs, 7, nullptr, 0);
    EXPECT_TRUE(calls("OMSetRenderTargets").empty());
    EXPECT_EQ(calls("RSSetViewports").size(), 1u);
}

TEST_F(draw_targets, handle_0_binds_the_back_buffer_with_its_default_depth) {
    system->screen_width = 1280;
    system->screen_height = 720;
    system->output_format_bits = 0x90000;
    const u32 pairs[1][2] = {{0, 0}};
    ds.set_targets(pairs, 1, nullptr, 0);
    EXPECT_EQ(ds.colour_count, 1);
    EXPECT_EQ(ds.depth_record, k_default_target);
    EXPECT_EQ(ds.target_width, 1280u);
    EXPECT_EQ(ds.target_height, 720u);
    EXPECT_EQ(ds.target_flags, 0x90000u);
    const auto bound = calls("OMSetRenderTargets");
    ASSERT_FALSE(bound.empty());
    EXPECT_EQ(bound.back().args[1], rec::arg(device->back_buffer_view));
    EXPECT_EQ(bound.back().args[2], rec::arg(device->depth_view));
    const vec4 screen = camera(k_camera_screen);
    EXPECT_EQ(screen, (vec4{2.0f / 1280, -2.0f / 720, -1, 1}));
}

TEST_F(draw_targets, viewports_are_clamped_cut_and_the_rest_zeroed) {
    const u32 pairs[1][2] = {{1, 0}};
    ds.set_targets(pairs, 1, nullptr, 0);
    const gs_scissor_record rects[6] = {{-10, 4, 40, 50}, {8, 8, 16, 16}, {0, 0, 1, 1},
                                        {0, 0, 2, 2},     {0, 0, 3, 3},   {0, 0, 4, 4}};
    const gs_scissor_record cuts[2] = {{0, 10, 20, 100}, {0, 0, 64, 32}};
    rec::clear_trace(context);
    ds.set_viewports(rects, cuts, nullptr, 2);
    EXPECT_EQ(ds.viewport_count, 2u);
    EXPECT_EQ(ds.viewports[0].left, 0);
    EXPECT_EQ(ds.viewports[0].bottom, 32);
    EXPECT_EQ(ds.scissors[0].top, 10);
    EXPECT_EQ(ds.scissors[0].right, 20);
    EXPECT_EQ(ds.viewports[2].right, 0);
    EXPECT_EQ(ds.viewports[3].right, 0);
    EXPECT_EQ(ds.size_constants[0], 40.0f);
    EXPECT_EQ(ds.size_constants[1], 28.0f);
    ASSERT_EQ(calls("RSSetViewports").size(), 1u);
    EXPECT_EQ(calls("RSSetViewports")[0].args[0], 2u);
    const vec4 screen = camera(k_camera_screen);
    EXPECT_EQ(screen.x, 2.0f / 40);

    ds.set_viewports(rects, nullptr, nullptr, 6);
    EXPECT_EQ(ds.viewport_count, 4u);
    EXPECT_EQ(calls("RSSetViewports").back().args[0], 4u);
}

TEST_F(draw_targets, restored_textures_skip_bound_targets_and_raster_keeps_multisampling) {
    const u32 pairs[2][2] = {{1, 0}, {2, 0}};
    ds.set_targets(pairs, 2, nullptr, 0);
    ds.texture_handles[16 + 3] = 6;
    ds.raster_key = 0xBF;  // multisampled targets
    cgs_state_snapshot s;
    s.init();
    s.groups = k_snapshot_vertex_textures | k_snapshot_pixel_textures | k_snapshot_raster;
    s.textures[0][0] = 2;
    const u32 pixel[4] = {1, 5, 2, 6};
    std::copy(pixel, pixel + 4, s.textures[1]);
    s.raster_key = 0x9D;
    ds.dirty_groups = 0;
    rec::clear_trace(context);
    ds.restore_state(s);
    const auto bound = calls("SetShaderResources");
    ASSERT_EQ(bound.size(), 1u) << "targets 1 and 2 and the unchanged slot are skipped";
    EXPECT_EQ(bound[0].args[0], u64(gpu::stage::pixel));
    EXPECT_EQ(bound[0].args[1], 1u);
    EXPECT_EQ(bound[0].args[3], rec::arg(g_textures[5].srv));
    EXPECT_EQ(ds.texture_handles[16], 0u);
    EXPECT_EQ(ds.texture_handles[17], 5u);
    EXPECT_EQ(ds.dirty_groups, (u64{1} << 17) | 0x1);
    EXPECT_EQ(ds.raster_key, 0xBDu);

    // Binding new targets carries the groups asked for and fills the empty
    // pixel slots with texture 1.
    cgs_state_snapshot saved;
    ds.save_state(saved, k_snapshot_pixel_textures | 0x80000000u);
    EXPECT_EQ(saved.groups, k_snapshot_pixel_textures) << "only bits 16-29 are taken";
    const u32 other[1][2] = {{3, 0}};
    ds.set_targets(other, 1, nullptr, k_snapshot_pixel_textures | k_fill_pixel);
    EXPECT_EQ(ds.texture_handles[17], 5u);
    EXPECT_EQ(ds.texture_handles[18], 1u);
    EXPECT_EQ(ds.texture_handles[0], 0u) << "vertex slots were not asked for";
}

TEST_F(draw_targets, restored_depth_state_follows_the_bound_depth) {
    struct depth_case {
        const char* name;
        u32 target_flags;
        u64 key;
        u32 word;
    };
    const depth_case cases[] = {
        {"depth and stencil", 0xA0000, 0x1234567800ABCD17ull, 9},
        {"read-only depth", 0x1A0000, 0x1234567800ABCD15ull, 9},
        {"depth without stencil", 0x20000, 0x8111811100FFFF17ull, 9},
        {"no depth", 0, 0x8111811100FFFF20ull, 3},
    };
    cgs_state_snapshot s;
    s.init();
    s.groups = k_snapshot_depth_stencil;
    s.depth_stencil_key = 0x1234567800ABCD17ull;
    s.depth_stencil_word = 9;
    for (const depth_case& c : cases) {
        SCOPED_TRACE(c.name);
        ds.target_flags = c.target_flags;
        ds.restore_state(s);
        EXPECT_EQ(ds.depth_stencil_key, c.key);
        EXPECT_EQ(ds.depth_stencil_word, c.word);
        EXPECT_NE(ds.dirty_groups & 0x4, 0u);
    }
}

}  // namespace
