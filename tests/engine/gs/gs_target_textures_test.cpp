#include "engine/gs/gs_target_textures.h"

#include <gtest/gtest.h>

#include <string_view>

#include "engine/gs/gs_depth_target.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/tvmx/device.h"
#include "tests/engine/gs/gs_fixture.h"

namespace vmk {
namespace {

namespace gpu = platform::gpu;

constexpr gs_format k_rgba = 0x8110CD9C;  // R8G8B8A8_UNORM
const gs_format k_d24s8 = gs_format_from_dxgi(platform::gpu::DXGI_FORMAT_D24_UNORM_S8_UINT);
const gs_format k_d32 = gs_format_from_dxgi(platform::gpu::DXGI_FORMAT_D32_FLOAT);

// The render core on the recording backend with the graphics context, the
// texture release operations and the target texture providers.
class TargetTextures : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(gs_context_start(params), k_ok);
        gs_texture_install_release();
        kept_device_ = tvmx::g_device;
        tvmx::g_device = g_render_system->device;
        gs_target_textures_install();
    }
    void TearDown() override {
        gs_target_textures_uninstall();
        tvmx::g_device = kept_device_;
        gs_context_stop();
        core_fixture::TearDown();
    }
    static const cgs_texture& object(u32 handle) { return *gs_texture_object(handle); }

private:
    gpu::ID3D11Device* kept_device_ = nullptr;
};

TEST_F(TargetTextures, DepthTexturesSampleInTheReadableFormat) {
    struct row {
        gs_format depth;
        gpu::DXGI_FORMAT readable;
        bool stencil;
    };
    const row rows[] = {
        {k_d24s8, gpu::DXGI_FORMAT_R24_UNORM_X8_TYPELESS, true},
        {k_d32, gpu::DXGI_FORMAT_R32_FLOAT, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.depth);
        const u32 h = gs_create_depth_texture(64, 32, r.depth, 0, HashedName{}, 0x10, "depth");
        ASSERT_NE(h, 0u);
        const cgs_texture& t = object(h);
        EXPECT_EQ(gs_format_view_dxgi(t.format), static_cast<u32>(r.readable));
        EXPECT_EQ(t.kind(), k_texkind_2d);
        EXPECT_EQ(t.mip_count(), 1u);
        EXPECT_EQ(t.usage, k_usage_shader_resource);
        EXPECT_EQ(t.request_flags, 0x10u | k_texreq_depth_surface);
        cgs_depth_surface* s = gs_depth_surface_of(h);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ((s->flags & k_depth_stencil) != 0, r.stencil);
        EXPECT_NE(s->flags & k_depth_owned, 0u);
        EXPECT_EQ(s->texture, h);
        EXPECT_NE(s->view.dsv(), nullptr);
        EXPECT_EQ(t.refs.load(), 2u);  // the surface's reference is the texture's
        EXPECT_EQ(gs_depth_surface_release(s), 1u);
        EXPECT_EQ(gs_texture_release_handle(h), 0u);
        EXPECT_EQ(gs_texture_object(h), nullptr);
    }
    const u32 array = gs_create_depth_texture_array(16, 16, 4, k_d32, 0, HashedName{}, 0, nullptr);
    ASSERT_NE(array, 0u);
    EXPECT_EQ(object(array).kind(), k_texkind_2d_array);
    EXPECT_EQ(object(array).array_count(), 4u);
    const u32 slice = gs_view_depth_subresource(array, gs_make_subresource(0, 3, 0), HashedName{});
    ASSERT_NE(slice, 0u);
    EXPECT_EQ(object(slice).request_flags, k_texreq_view_of_other | k_texreq_depth_surface);
    EXPECT_EQ(gs_view_depth_subresource(array, gs_make_subresource(0, 4, 0), HashedName{}), 0u);
    EXPECT_EQ(gs_view_depth_subresource(slice, 0, HashedName{}), 0u);  // a view of a view
    EXPECT_EQ(gs_depth_surface_read_only_of(slice), nullptr);

    // Read-only views of another texture's depth count their own references.
    const u32 stencilled = gs_create_depth_texture(8, 8, k_d24s8, 0, HashedName{}, 0, nullptr);
    struct read_only_row {
        u32 handle;
        u32 flag;
        gpu::UINT view_flags;
    };
    const read_only_row read_only_rows[] = {
        {array, k_depth_view, gpu::D3D11_DSV_READ_ONLY_DEPTH},
        {stencilled, k_depth_read_only,
         gpu::D3D11_DSV_READ_ONLY_DEPTH | gpu::D3D11_DSV_READ_ONLY_STENCIL},
    };
    for (const read_only_row& r : read_only_rows) {
        cgs_depth_surface* view = gs_depth_surface_read_only_of(r.handle);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->flags & (k_depth_view | k_depth_read_only), r.flag);
        gpu::D3D11_DEPTH_STENCIL_VIEW_DESC d{};
        view->view.dsv()->GetDesc(&d);
        EXPECT_EQ(d.Flags, r.view_flags);
        EXPECT_EQ(object(r.handle).refs.load(), 1u);
        EXPECT_EQ(gs_depth_surface_release(view), 0u);
    }
    gs_texture_release_handle(stencilled);
    gs_texture_release_handle(slice);
    gs_texture_release_handle(array);
}

TEST_F(TargetTextures, StandaloneDepthSurfacesCountTheirOwnReferences) {
    cgs_depth_surface* s = gs_depth_surface_create(32, 32, k_d24s8, 0x30000000, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, 0x30000000u | k_depth_standalone | k_depth_stencil);
    EXPECT_EQ(s->texture, 0u);
    s->references.fetch_add(1);
    EXPECT_EQ(gs_depth_surface_release(s), 1u);
    EXPECT_EQ(gs_depth_surface_release(s), 0u);
}

TEST_F(TargetTextures, RenderTexturesHoldAViewForEveryFaceMipAndSlice) {
    struct row {
        const char* name;
        u32 handle;
        u32 kind;
        u32 views;
    };
    const row rows[] = {
        {"2d single level",
         gs_create_render_texture_2d(64, 64, 1, k_rgba, 0, nullptr, false, 0, nullptr),
         k_texkind_2d, 1},
        {"2d with mips",
         gs_create_render_texture_2d(64, 64, 4, k_rgba, 0, nullptr, false, 0, nullptr),
         k_texkind_2d, 4},
        {"array", gs_create_render_texture_array(32, 32, 5, k_rgba, HashedName{}, 0, 0),
         k_texkind_2d_array, 5},
        {"cube of 128, 8 mips",
         gs_create_render_texture_cube(128, 8, k_rgba, HashedName{}, 0, nullptr, 0), k_texkind_cube,
         48},
        {"cube array",
         gs_create_render_texture_cube_array(16, 2, 3, k_rgba, HashedName{}, 0, nullptr, 0),
         k_texkind_cube_array, 36},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.handle, 0u);
        const cgs_texture& t = object(r.handle);
        EXPECT_EQ(t.kind(), r.kind);
        EXPECT_EQ(t.usage, k_usage_render_target);
        EXPECT_NE(t.request_flags & k_texreq_target_record, 0u);
        cgs_render_target* record = gs_render_target_of(r.handle);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->view_count, r.views);
        EXPECT_EQ(record->usable, r.views);
        for (u32 i = 0; i < record->usable; ++i) {
            EXPECT_NE(record->views[i].rtv(), nullptr);
        }
        EXPECT_EQ(gs_render_target_last_view(record), &record->views[r.views - 1]);
    }
    // Face fastest, then mip, then slice.
    cgs_render_target* cube = gs_render_target_of(rows[4].handle);
    const cgs_target* v = gs_render_target_view(cube, gs_make_subresource(1, 2, 5));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v - cube->views, 5 + 6 * (1 + 2 * 2));
    EXPECT_EQ(v->width, 8u);
    EXPECT_EQ(gs_render_target_view(cube, gs_make_subresource(2, 0, 0)), nullptr);
    EXPECT_EQ(gs_render_target_view(cube, gs_make_subresource(0, 3, 0)), nullptr);
    EXPECT_EQ(gs_render_target_view(cube, gs_make_subresource(0, 0, 6)), nullptr);
    for (const row& r : rows) {
        EXPECT_EQ(gs_texture_release_handle(r.handle), 0u);
    }
}

TEST_F(TargetTextures, RefusedArgumentsMakeNothing) {
    EXPECT_EQ(gs_create_render_texture_2d(0, 64, 1, k_rgba, 0, nullptr, false, 0, nullptr), 0u);
    EXPECT_EQ(gs_create_render_texture_2d(64, 0x4000, 1, k_rgba, 0, nullptr, false, 0, nullptr),
              0u);
    EXPECT_EQ(gs_create_render_texture_2d(64, 64, 1, k_d32, 0, nullptr, false, 0, nullptr), 0u);
    EXPECT_EQ(gs_create_render_texture_array(8, 8, 0, k_rgba, HashedName{}, 0, 0), 0u);
    EXPECT_EQ(gs_create_depth_texture(64, 64, k_rgba, 0, HashedName{}, 0, nullptr), 0u);
    EXPECT_EQ(gs_depth_surface_create(0, 8, k_d32, 0, nullptr), nullptr);
}

TEST_F(TargetTextures, ViewsThroughAnotherTexture) {
    const u32 cube =
        gs_create_render_texture_cube(32, 2, k_rgba, HashedName{}, 0x20000000, nullptr, 0x80FF0040);
    const u32 plain =
        gs_texture_create_cached(k_texkind_2d, 8, 8, 1, 1, k_rgba, k_usage_shader_resource,
                                 HashedName{}, 0, nullptr, false, nullptr);
    ASSERT_NE(cube, 0u);
    ASSERT_NE(plain, 0u);
    const gs_subresource face3_mip1 = gs_make_subresource(1, 0, 3);
    const u32 view = gs_view_texture_subresource(cube, face3_mip1, HashedName{});
    ASSERT_NE(view, 0u);
    EXPECT_EQ(object(view).request_flags, 0x20800002u);
    EXPECT_EQ(object(view).kind(), k_texkind_2d);
    EXPECT_EQ(object(view).width(), 16u);
    cgs_render_target* one = gs_render_target_of(view);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->view_count, 1u);
    EXPECT_EQ(one->selector, face3_mip1);
    EXPECT_FLOAT_EQ(one->views[0].clear_colour[0], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(one->views[0].clear_colour[3], 128.0f / 255.0f);

    const u32 uav = gs_view_texture_uav(cube, face3_mip1, HashedName{});
    if (uav != 0) {  // only where the format takes unordered access
        EXPECT_EQ(object(uav).request_flags, 0x20800000u);
        EXPECT_EQ(object(uav).usage, k_usage_uav_view);
        gs_texture_release_handle(uav);
    }
    struct refused {
        const char* name;
        u32 handle;
        gs_subresource selector;
    };
    const refused rows[] = {
        {"face past the record", cube, gs_make_subresource(0, 0, 6)},
        {"mip past the record", cube, gs_make_subresource(2, 0, 0)},
        {"slice past the record", cube, gs_make_subresource(0, 1, 0)},
        {"view of a view", view, 0},
        {"texture without a record", plain, 0},
        {"no texture", 999, 0},
    };
    for (const refused& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(gs_view_texture_subresource(r.handle, r.selector, HashedName{}), 0u);
        EXPECT_EQ(gs_view_texture_uav(r.handle, r.selector, HashedName{}), 0u);
    }
    gs_texture_release_handle(view);
    gs_texture_release_handle(plain);
    EXPECT_EQ(gs_texture_release_handle(cube), 0u);
}

TEST_F(TargetTextures, DownsamplePlans) {
    struct row {
        u32 mode;
        u32 sw, sh, tw, th;
        bool fits;
        u32 selector;
        float offset_x;
    };
    const row rows[] = {
        {2, 300, 300, 100, 100, true, 0x12, -1.0f / 300},
        {2, 300, 300, 101, 100, false, 0, 0},
        {10, 300, 150, 100, 50, true, 0xF, -1.0f / 300},
        {3, 400, 400, 100, 100, true, 0x13, -1.5f / 400},
        {11, 400, 400, 100, 101, false, 0, 0},
        {1, 123, 77, 5, 5, true, 0x11, -0.5f / 123},
        {0x19, 64, 64, 7, 7, true, 0xE, -0.5f / 64},
        {5, 64, 64, 7, 7, true, 0xD, 0.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        gs_downsample_plan plan;
        EXPECT_EQ(gs_plan_downsample(r.mode, r.sw, r.sh, r.tw, r.th, &plan), r.fits);
        if (r.fits) {
            EXPECT_EQ(plan.selector, r.selector);
            EXPECT_FLOAT_EQ(plan.offset[0], r.offset_x);
        }
    }
}

// The blits against the immediate draw state, with a recording draw in place
// of the shader set.
struct blit_call {
    u32 texture = 0, shader = 0, selector = 0, width = 0, height = 0;
    int calls = 0;
};
blit_call g_blit;
result record_blit(cgs_draw_state&, u32 texture, u32 shader, u32 selector, const float*, u32 w,
                   u32 h) {
    g_blit = {texture, shader, selector, w, h, g_blit.calls + 1};
    return k_ok;
}

TEST_F(TargetTextures, BlitsIntoTheBoundTarget) {
    cgs_draw_state& ds = *g_render_system->immediate;
    const u32 big = gs_create_render_texture_2d(300, 300, 1, k_rgba, 0, nullptr, false, 0, nullptr);
    const u32 small =
        gs_create_render_texture_2d(100, 100, 1, k_rgba, 0, nullptr, false, 0, nullptr);
    const u32 odd = gs_create_render_texture_2d(101, 100, 1, k_rgba, 0, nullptr, false, 0, nullptr);
    ASSERT_NE(big, 0u);
    ASSERT_NE(small, 0u);
    ASSERT_NE(odd, 0u);
    EXPECT_EQ(gs_copy_to_target(ds, small), static_cast<result>(0x80004005));  // nothing bound

    const gs_blit_draw kept = gs_set_blit_draw(record_blit);
    g_blit = {};
    const u32 small_pair[1][2] = {{small, 0}};
    ds.set_targets(small_pair, 1, nullptr, 0);
    ASSERT_EQ(ds.target_width, 100u);
    EXPECT_EQ(gs_downsample_to_target(ds, big, 2), 0);
    EXPECT_EQ(g_blit.shader, 20u);
    EXPECT_EQ(g_blit.selector, 0x12u);
    EXPECT_EQ(gs_copy_to_target(ds, small), 1);  // itself: nothing drawn
    EXPECT_EQ(gs_downsample_to_target(ds, small, 2), 1);
    EXPECT_EQ(gs_copy_to_target(ds, big), static_cast<result>(0x80004005));
    EXPECT_EQ(g_blit.calls, 1);

    const u32 odd_pair[1][2] = {{odd, 0}};
    ds.set_targets(odd_pair, 1, nullptr, 0);
    EXPECT_EQ(gs_downsample_to_target(ds, big, 2), static_cast<result>(0x80004005));
    EXPECT_EQ(gs_downsample_to_target(ds, 999, 2), static_cast<result>(0x80004005));
    EXPECT_EQ(g_blit.calls, 1);
    gs_set_blit_draw(kept);

    // Without the shader set a same-size copy is a device copy.
    const u32 twin =
        gs_create_render_texture_2d(101, 100, 1, k_rgba, 0, nullptr, false, 0, nullptr);
    gpu::recording::clear_trace(ds.context);
    EXPECT_EQ(gs_copy_to_target(ds, twin), 0);
    bool copied = false;
    for (const auto& e : gpu::recording::trace(ds.context)) {
        copied |= std::string_view(e.op) == "CopySubresourceRegion";
    }
    EXPECT_TRUE(copied);

    // Slot 0 switched to another texture and back; an empty slot refuses.
    const u32 e_fail = 0x80004005;
    EXPECT_EQ(gs_switch_output(ds, 0, small, 0), k_ok);
    EXPECT_EQ(ds.target_handles[0][0], small);
    EXPECT_EQ(ds.target_width, 100u);
    EXPECT_EQ(gs_switch_output(ds, 0, small, 0), 1);
    EXPECT_EQ(gs_switch_output(ds, 0, odd, 0), k_ok);
    EXPECT_EQ(ds.target_handles[0][0], odd);
    EXPECT_EQ(gs_switch_output(ds, 3u << 8, small, 0), static_cast<result>(e_fail));
    ds.unbind_targets();
    for (u32 h : {big, small, odd, twin}) {
        EXPECT_EQ(gs_texture_release_handle(h), 0u);
    }
}

// The drawing API over these textures: a render texture with a depth target
// made for it binds both views.
TEST_F(TargetTextures, DrawingApiBindsRenderTexturesWithTheirDepth) {
    const s32 colour = gs_create_render_texture(64, 64, nullptr, 0, 1, 0, 0, "colour");
    ASSERT_GE(colour, 0);
    cgs_depth_target* depth = gs_create_depth_for_target(colour, "depth");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(gs_set_render_texture_object(colour, depth), k_ok);
    ASSERT_NE(depth->surface, nullptr);

    gs_target_texture found;
    ASSERT_TRUE(gs_look_up_texture(static_cast<u32>(colour) + 1, 0, found));
    EXPECT_NE(found.target_view, nullptr);
    EXPECT_EQ(found.width, 64u);

    cgs_draw_state& ds = *g_render_system->immediate;
    const u32 pair[1][2] = {{static_cast<u32>(colour) + 1, 0}};
    ds.set_targets(pair, 1, static_cast<const cgs_target*>(depth->surface), 0);
    EXPECT_EQ(ds.colour_targets[0], found.target_view);
    EXPECT_EQ(ds.depth_target, static_cast<const cgs_target*>(depth->surface)->dsv());
    ds.unbind_targets();

    gs_depth_target_release(depth);
    EXPECT_EQ(gs_texture_release_id(colour), 0u);
    gs_release_list_swap();  // the render side destroys what the game released
    gs_process_release_queue();
    EXPECT_EQ(gs_texture_object(static_cast<u32>(colour) + 1), nullptr);
    EXPECT_EQ(gs_render_texture_object(colour), nullptr);
}

}  // namespace
}  // namespace vmk
