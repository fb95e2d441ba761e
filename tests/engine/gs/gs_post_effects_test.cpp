// The frame's targets and the post-effect passes: sizes and formats, the
// sharpening constants, the alternate sets, and what each packet binds and
// dispatches on the recording backend.
#include "engine/gs/gs_post_effects.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "platform/gpu/recording.h"
#include "tests/engine/gs/gs_post_fixture.h"

namespace {

using namespace vmk;
namespace rec = platform::gpu::recording;

// The system programs loaded from the packed containers the program carries.
class post_fixture : public gs_test::own_draw_state_fixture {
protected:
    void SetUp() override {
        own_draw_state_fixture::SetUp();
        // Render textures free their target records through the layer's
        // destroy hook.
        gs_target_textures_install();
        previous_source_ = gs_set_system_shader_source(gs_packed_system_source());
        gs_load_system_shaders();
        const gs_system_programs& p = gs_system_program_words();
        for (u32 program : {p.cmaa2[0], p.cmaa2[1], p.cmaa2[2], p.cmaa2[3], p.cas[0], p.cas[1],
                            p.fxaa, p.vertex[7]}) {
            ASSERT_NE(program, 0u);
        }
        gs_set_post_settings(settings);
    }
    void TearDown() override {
        gs_post_shutdown();
        gs_release_system_shaders();
        gs_set_system_shader_source(previous_source_);
        gs_set_post_settings({});
        gs_target_textures_uninstall();
        own_draw_state_fixture::TearDown();
    }

    void apply(const gs_post_settings& s) {
        settings = s;
        gs_set_post_settings(s);
    }

    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& e : rec::trace(ds->context)) {
            out.emplace_back(e.op);
        }
        return out;
    }

    static u64 resource(u32 handle) {
        const cgs_texture* t = gs_texture_object(handle);
        return t != nullptr ? rec::arg(t->device.resource) : 0;
    }

    gs_post_settings settings;

private:
    gs_system_shader_source previous_source_;
};

struct size_case {
    const char* name;
    u32 width, height;
    s32 scale;
    u32 final_w, final_h, scaled_w, scaled_h;
};

TEST_F(post_fixture, frame_and_work_sizes_follow_the_raised_screen) {
    const size_case cases[] = {
        {"below the minimum", 640, 480, 100, 800, 600, 800, 600},
        {"narrow only", 700, 900, 100, 800, 900, 800, 900},
        {"half scale", 1920, 1080, 50, 1920, 1080, 960, 540},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.name);
        gs_post_settings s;
        s.render_width = c.width;
        s.render_height = c.height;
        s.render_scale = c.scale;
        apply(s);
        gs_create_frame_targets();
        const cgs_post_state& p = gs_post_state();
        const auto size_of = [](u32 h) {
            const cgs_texture* t = gs_texture_object(h);
            return t != nullptr ? std::pair{t->width(), t->height()} : std::pair{0u, 0u};
        };
        const auto format_of = [](u32 h) {
            const cgs_texture* t = gs_texture_object(h);
            return t != nullptr ? t->format : 0u;
        };
        EXPECT_EQ(size_of(p.final_image), std::pair(c.final_w, c.final_h));
        EXPECT_EQ(format_of(p.final_image), k_format_final_image);
        EXPECT_EQ(size_of(p.scaled_frame), std::pair(c.scaled_w, c.scaled_h));
        EXPECT_EQ(format_of(p.scaled_frame), k_format_scaled_frame);
        const std::pair half{(c.scaled_w + 1) / 2, (c.scaled_h + 1) / 2};
        EXPECT_EQ(size_of(p.ao[0].normals), std::pair(c.scaled_w, c.scaled_h));
        EXPECT_EQ(size_of(p.ao[0].work[1]), half);
        EXPECT_EQ(size_of(p.ao[0].half_depths[3]), half);
        EXPECT_EQ(format_of(p.ao[0].half_depths[3]), k_format_ao_half_depth);
        EXPECT_EQ(gs_texture_object(p.ao[0].mips)->mip_count(), 4u);
        EXPECT_EQ(size_of(p.aa[0].edges), std::pair(c.scaled_w / 2, c.scaled_h));
        EXPECT_EQ(format_of(p.aa[0].edges), k_format_aa_edges);
        EXPECT_EQ(size_of(p.aa[0].heads), half);
        EXPECT_EQ(size_of(p.cas[0].output), std::pair(c.scaled_w, c.scaled_h));
        EXPECT_STREQ(gs_texture_object(p.ao[0].half_depths[2])->debug_name,
                     "assao_halfDepthsMipViews2");
        EXPECT_TRUE(p.ao_available && p.cmaa_available && p.cas_available);
        gs_post_shutdown();  // the sizes are kept until then
    }
}

TEST_F(post_fixture, sharpening_output_is_full_size_when_upscaling) {
    gs_post_settings s;
    s.render_scale = 50;
    s.cas_type = 1;
    apply(s);
    gs_create_frame_targets();
    const cgs_texture* out = gs_texture_object(gs_post_state().cas[0].output);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width(), 1280u);
    EXPECT_EQ(out->height(), 720u);
}

struct cas_case {
    const char* name;
    float sharpness;
    s32 type;
    float scale;
    s32 percent;
    float const0[4];
    float k;
    u16 half_k;
    float eight_ratio;
};

TEST(post_constants, sharpening_constants) {
    const cas_case cases[] = {
        {"scale 100, type 1", 0.5f, 1, 1.0f, 100, {1, 1, 0, 0}, -1.0f / 6.5f, 0xB0EC, 8.0f},
        {"upscale from half",
         0.0f,
         1,
         0.5f,
         50,
         {0.5f, 0.5f, -0.25f, -0.25f},
         -0.125f,
         0xB000,
         4.0f},
        {"sharpen only at half", 1.0f, 0, 0.5f, 50, {2, 2, 0.5f, 0.5f}, -0.2f, 0xB266, 16.0f},
        {"sharpness clamped", 3.0f, 1, 1.0f, 100, {1, 1, 0, 0}, -0.2f, 0xB266, 8.0f},
    };
    for (const cas_case& c : cases) {
        SCOPED_TRACE(c.name);
        u32 c0[4];
        u32 c1[4];
        gs_cas_constants(1280, 720, c.sharpness, c.type, c.scale, c.percent, c0, c1);
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(std::bit_cast<float>(c0[i]), c.const0[i]) << i;
        }
        EXPECT_FLOAT_EQ(std::bit_cast<float>(c1[0]), c.k);
        EXPECT_EQ(c1[1], c.half_k);
        EXPECT_FLOAT_EQ(std::bit_cast<float>(c1[2]), c.eight_ratio);
        EXPECT_EQ(c1[3], 0u);
    }
    EXPECT_TRUE(gs_cas_supports_scaling(1920, 1080, 960, 540));
    EXPECT_FALSE(gs_cas_supports_scaling(1920, 1080, 640, 360));
}

TEST_F(post_fixture, alternate_sets_take_turns) {
    gs_create_frame_targets();
    cgs_post_state& p = gs_post_state();
    const auto name = [](u32 h) -> std::string {
        const cgs_texture* t = gs_texture_object(h);
        return t != nullptr && t->debug_name != nullptr ? t->debug_name : "";
    };
    const char* expected[] = {"assao_normals_copy", "assao_normals_c2", "assao_normals_copy"};
    const char* edges[] = {"<wokingEdges_c>", "<wokingEdges_c1>", "<wokingEdges_c>"};
    const u32 sets[] = {1, 2, 1};
    for (u32 i = 0; i < 3; ++i) {
        gs_create_alternate_targets();
        const u32 set = sets[i];
        EXPECT_EQ(name(p.ao[set].normals), expected[i]) << i;
        EXPECT_EQ(name(p.aa[set].edges), edges[i]) << i;
        EXPECT_NE(p.alternate_frames[set], 0u) << i;
        EXPECT_NE(p.cas[set].constants, nullptr) << i;
    }
    // A display-mode change: release the current set, then select the prepared one.
    gs_release_ao_targets(0);
    gs_release_aa_targets(0);
    gs_release_cas_targets(0);
    gs_release_frame_target(0);
    gs_select_ao_set(2);
    gs_select_aa_set(2);
    gs_select_cas_set(2);
    gs_select_frame_set(2);
    EXPECT_EQ(name(p.ao[0].normals), "assao_normals_c2");
    EXPECT_EQ(name(p.aa[0].edges), "<wokingEdges_c1>");
    EXPECT_NE(p.scaled_frame, 0u);
    // Other set numbers and other release arguments do nothing.
    const u32 normals = p.ao[0].normals;
    gs_select_ao_set(3);
    gs_release_ao_targets(1);
    EXPECT_EQ(p.ao[0].normals, normals);
}

struct fx_case {
    const char* name;
    s32 cas_type;
    s32 render_scale;
    u32 upscale;
    float scale;
    u32 groups_x, groups_y;
    bool upscale_program;
    bool copy_back;
};

TEST_F(post_fixture, sharpening_packet_binds_and_dispatches) {
    const fx_case cases[] = {
        {"sharpen only", 0, 100, 0, 1.0f, 80, 45, false, false},
        {"upscale from 70", 1, 70, 1, 0.7f, 80, 45, true, true},
        {"upscale flag at 100 scales the dispatch", 1, 100, 1, 0.5f, 40, 23, false, false},
    };
    for (const fx_case& c : cases) {
        SCOPED_TRACE(c.name);
        gs_post_settings s;
        s.cas_type = c.cas_type;
        s.render_scale = c.render_scale;
        apply(s);
        gs_create_frame_targets();
        const cgs_post_state& p = gs_post_state();
        rec::clear_trace(ds->context);
        // A full-size target of the output's format to copy back into.
        const u32 back =
            gs_texture_create_cached(k_texkind_2d, 1280, 720, 0, 1, k_format_scaled_frame,
                                     k_usage_post_target, HashedName{}, 0, nullptr, false, "back");
        cpacket_cmd_fidelity_fx_execute packet;
        packet.constants = p.cas[0].constants;
        packet.source = p.scaled_frame;
        packet.copy_back = back;
        packet.output = p.cas[0].output;
        packet.scale = c.scale;
        packet.percent = static_cast<u32>(c.render_scale);
        packet.upscale = c.upscale;
        packet.execute(*ds);
        const auto dispatch = calls("Dispatch");
        ASSERT_EQ(dispatch.size(), 1u);
        EXPECT_EQ(dispatch[0].args[0], c.groups_x);
        EXPECT_EQ(dispatch[0].args[1], c.groups_y);
        EXPECT_EQ(dispatch[0].args[2], 1u);
        const u32 program =
            c.upscale_program ? gs_system_program_words().cas[0] : gs_system_program_words().cas[1];
        EXPECT_EQ(ds->compute_program, program);
        const auto cb = calls("SetConstantBuffers");
        ASSERT_FALSE(cb.empty());
        EXPECT_EQ(cb.back().args[0], u64(platform::gpu::stage::compute));
        EXPECT_EQ(cb.back().args[1], 0u);
        EXPECT_EQ(cb.back().args[3], rec::arg(p.cas[0].constants->gpu.buffer));
        const auto uav = calls("CSSetUnorderedAccessViews");
        ASSERT_FALSE(uav.empty());
        EXPECT_EQ(uav[0].args[0], 0u);
        EXPECT_EQ(uav[0].args[2], rec::arg(gs_texture_object(p.cas[0].output)->device.uav));
        const auto copy = calls("CopyResource");
        ASSERT_EQ(copy.size(), 1u);
        EXPECT_EQ(copy[0].args[0], resource(c.copy_back ? back : p.scaled_frame));
        EXPECT_EQ(copy[0].args[1], resource(p.cas[0].output));
        EXPECT_EQ(rec::warning_count(ds->context), 0u)
            << ::testing::PrintToString(rec::warnings(ds->context));
        gs_texture_release_handle(back);
        gs_post_shutdown();
    }
}

TEST_F(post_fixture, compute_anti_aliasing_packet_binds_and_dispatches) {
    gs_post_settings s;
    s.anti_aliasing_type = 2;
    apply(s);
    gs_create_frame_targets();
    const cgs_post_state& p = gs_post_state();
    rec::clear_trace(ds->context);
    cpacket_cmd_aa_execute packet;
    packet.source = p.scaled_frame;
    packet.edges = p.aa_copy;
    packet.texture_a = p.aa[0].edges;
    packet.texture_b = p.aa[0].heads;
    packet.scale = 1.0f;
    packet.execute(*ds);

    std::vector<std::string> dispatches;
    for (const auto& e : rec::trace(ds->context)) {
        const std::string op = e.op;
        if (op == "Dispatch") {
            dispatches.push_back(op + " " + std::to_string(e.args[0]) + "," +
                                 std::to_string(e.args[1]) + "," + std::to_string(e.args[2]));
        } else if (op == "DispatchIndirect") {
            EXPECT_EQ(e.args[0], rec::arg(p.aa_buffers[4]->gpu.buffer));
            EXPECT_EQ(e.args[1], 0u);
            dispatches.push_back(op);
        }
    }
    // 1280 / 28 and 720 / 28 rounded up.
    EXPECT_EQ(dispatches,
              (std::vector<std::string>{"Dispatch 46,26,1", "Dispatch 2,1,1", "DispatchIndirect",
                                        "Dispatch 1,2,1", "DispatchIndirect"}));
    std::vector<u64> slots;
    for (const auto& e : calls("CSSetUnorderedAccessViews")) {
        if (e.args[1] == 1 && e.args[2] != 0) {
            slots.push_back(e.args[0]);
        }
    }
    EXPECT_EQ(slots, (std::vector<u64>{1, 2, 5, 6, 3, 4, 0}));
    const auto copy = calls("CopyResource");
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].args[0], resource(p.aa_copy));
    EXPECT_EQ(copy[1].args[0], resource(p.scaled_frame));
    EXPECT_EQ(ds->compute_program, 0u) << "the compute program is unbound after";
    EXPECT_EQ(rec::warning_count(ds->context), 0u)
        << ::testing::PrintToString(rec::warnings(ds->context));
}

TEST_F(post_fixture, pixel_anti_aliasing_packet_draws_one_quad) {
    gs_post_settings s;
    s.anti_aliasing_type = 1;
    s.render_scale = 50;
    apply(s);
    gs_create_frame_targets();
    const cgs_post_state& p = gs_post_state();
    const auto target = [](const char* name) {
        return gs_texture_create_cached(k_texkind_2d, 640, 360, 0, 1, k_format_scaled_frame,
                                        k_usage_render_target, HashedName{}, 0, nullptr, false,
                                        name);
    };
    const u32 work = target("work");
    const u32 destination = target("destination");
    rec::clear_trace(ds->context);
    cpacket_cmd_aa_execute packet;
    packet.source = p.scaled_frame;
    packet.destination = destination;
    packet.work_target = work;
    packet.scale = 0.5f;
    packet.execute(*ds);
    std::vector<std::string> order;
    for (const auto& e : rec::trace(ds->context)) {
        const std::string op = e.op;
        if (op == "OMSetRenderTargets" || op == "Draw" || op == "CopyResource") {
            order.push_back(op);
        }
    }
    // Binding the destination unbinds the work target first.
    EXPECT_EQ(order, (std::vector<std::string>{"OMSetRenderTargets", "Draw", "OMSetRenderTargets",
                                               "OMSetRenderTargets", "CopyResource"}));
    const auto draw = calls("Draw");
    ASSERT_EQ(draw.size(), 1u);
    EXPECT_EQ(draw[0].args[0], 4u) << "one quad of four vertices";
    // (A draw without its vertex and pixel programs would be a warning.)
    const auto copy = calls("CopyResource");
    EXPECT_EQ(copy[0].args[0], resource(p.scaled_frame));
    EXPECT_EQ(copy[0].args[1], resource(work));
    EXPECT_EQ(rec::warning_count(ds->context), 0u)
        << ::testing::PrintToString(rec::warnings(ds->context));
    gs_texture_release_handle(work);
    gs_texture_release_handle(destination);
}

struct ao_draw_case {
    const char* name;
    s32 quality;
    s32 blur_passes;
    bool depth;
    bool picture;
    u32 draws;             // the depth preparation, the estimate, the blur passes, the apply
    bool prepare = false;  // normals and half depths given
};

TEST_F(post_fixture, ambient_occlusion_packet_draws_its_passes) {
    const ao_draw_case cases[] = {
        {"default quality, six blurs and the apply", 2, 6, true, true, 8},
        {"lowest quality holds one blur", 0, 6, true, true, 3},
        {"no picture: the visibility stays in a work texture", 3, 2, true, false, 3},
        {"no depth: nothing drawn", 2, 6, false, true, 0},
        {"prepared depths: normals, half depths and three levels first", 2, 6, true, true, 13,
         true},
        {"prepared depths at quality 1: no levels", 1, 6, true, true, 10, true},
    };
    for (const ao_draw_case& c : cases) {
        SCOPED_TRACE(c.name);
        gs_create_frame_targets();
        const cgs_post_state& p = gs_post_state();
        ASSERT_TRUE(p.ao_available);
        g_render_system->ao_quality = c.quality;
        g_render_system->ao_blur_passes = c.blur_passes;
        const u32 target = gs_texture_create_cached(k_texkind_2d, 1280, 720, 0, 1,
                                                    k_format_scaled_frame, k_usage_render_target,
                                                    HashedName{}, 0, nullptr, false, "target");
        rec::clear_trace(ds->context);
        cpacket_cmd_assao_execute packet;
        packet.textures[k_ao_depth] = c.depth ? p.scaled_frame : 0;
        packet.textures[k_ao_picture] = c.picture ? p.scaled_frame : 0;
        packet.textures[k_ao_target] = target;
        packet.textures[k_ao_work_a] = p.ao[0].work[0];
        packet.textures[k_ao_work_b] = p.ao[0].work[1];
        if (c.prepare) {
            packet.textures[k_ao_normals] = p.ao[0].normals;
            std::memcpy(packet.half_depths, p.ao[0].half_depths, sizeof packet.half_depths);
        }
        packet.projection[0] = packet.projection[5] = packet.projection[10] = 1.0f;
        packet.execute(*ds);
        const auto draws = calls("Draw");
        EXPECT_EQ(draws.size(), c.draws);
        for (const auto& d : draws) {
            EXPECT_EQ(d.args[0], 4u) << "one quad of four vertices";
        }
        EXPECT_EQ(rec::warning_count(ds->context), 0u)
            << ::testing::PrintToString(rec::warnings(ds->context));
        gs_texture_release_handle(target);
        gs_post_shutdown();
    }
    g_render_system->ao_quality = 2;
    g_render_system->ao_blur_passes = 6;
}

struct quiet_case {
    const char* name;
    s32 aa_type;
    void (*spoil)(cgs_post_state&);
    int packet;  // 0 anti-aliasing, 1 sharpening, 2 ambient occlusion
};

TEST_F(post_fixture, packets_without_their_effect_do_nothing) {
    const quiet_case cases[] = {
        {"anti-aliasing type 0", 0, [](cgs_post_state&) {}, 0},
        {"compute pass unavailable", 2, [](cgs_post_state& p) { p.cmaa_available = false; }, 0},
        {"pixel pass unavailable", 1, [](cgs_post_state& p) { p.pixel_aa_available = false; }, 0},
        {"anti-aliasing disabled", 2, [](cgs_post_state& p) { p.aa_disabled = true; }, 0},
        {"sharpening unavailable", 1, [](cgs_post_state& p) { p.cas_available = false; }, 1},
        {"ambient occlusion unavailable", 1, [](cgs_post_state& p) { p.ao_available = false; }, 2},
    };
    for (const quiet_case& c : cases) {
        SCOPED_TRACE(c.name);
        gs_post_settings s;
        s.anti_aliasing_type = c.aa_type;
        apply(s);
        gs_create_frame_targets();
        cgs_post_state& p = gs_post_state();
        c.spoil(p);
        rec::clear_trace(ds->context);
        cpacket_cmd_aa_execute aa;
        aa.source = p.scaled_frame;
        aa.edges = p.aa_copy;
        cpacket_cmd_fidelity_fx_execute fx;
        fx.constants = p.cas[0].constants;
        fx.source = p.scaled_frame;
        fx.output = p.cas[0].output;
        cpacket_cmd_assao_execute ao;
        cpacket_cmd* packets[] = {&aa, &fx, &ao};
        packets[c.packet]->execute(*ds);
        EXPECT_EQ(ops(), std::vector<std::string>{});
        gs_post_shutdown();
    }
}

struct hostile_case {
    const char* name;
    u32 width;
    s32 scale;
    bool available;
};

TEST_F(post_fixture, settings_out_of_range_make_no_texture_past_the_limits) {
    const hostile_case cases[] = {
        {"width past every texture limit", 40000, 100, false},
        {"scale held at 400 percent, past the limit", 5000, 100000, false},
        {"zero scale taken as 50 percent", 1280, 0, true},
        {"negative scale taken as 50 percent", 1280, -50, true},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.name);
        gs_post_settings s;
        s.render_width = c.width;
        s.render_scale = c.scale;
        s.cas_type = 1;
        apply(s);
        gs_create_frame_targets();
        const cgs_post_state& p = gs_post_state();
        EXPECT_EQ(p.ao_available, c.available);
        EXPECT_EQ(p.cmaa_available, c.available);
        EXPECT_EQ(p.cas_available, c.available);
        EXPECT_EQ(p.ao[0].normals != 0, c.available);
        EXPECT_EQ(p.aa[0].edges != 0, c.available);
        EXPECT_EQ(p.cas[0].output != 0, c.available);
        if (c.available) {
            EXPECT_EQ(gs_texture_object(p.scaled_frame)->width(), 640u);
        }
        gs_post_shutdown();
    }
}

TEST(post_constants, ambient_occlusion_host_values) {
    const float settings[14] = {0.8f, 0.6f,  1.1f, 0.98f, 0.16f, 50.0f, 300.0f,
                                2.0f, 0.45f, 6.0f, 0.98f, 0.0f,  1.0f,  2.5f};
    float projection[16] = {};
    projection[0] = 2.0f;
    projection[5] = 4.0f;
    struct ao_case {
        s32 quality, blur, expect_blur, depth_mips, sub_passes;
        float near_limit;
    } cases[] = {
        {2, 6, 6, 3, 4, 0.96f},  {3, 0, 1, 3, 4, 0.96f}, {0, 6, 1, 0, 4, 1.44f},
        {-1, 6, 1, 0, 2, 1.44f}, {1, 9, 6, 0, 4, 0.96f},
    };
    for (const ao_case& c : cases) {
        SCOPED_TRACE(c.quality);
        const gs_ao_constants k =
            gs_ao_make_constants(settings, c.quality, c.blur, 1280, 720, projection);
        EXPECT_EQ(k.blur_passes, c.expect_blur);
        EXPECT_EQ(k.depth_mips, c.depth_mips);
        EXPECT_EQ(k.sub_passes, c.sub_passes);
        EXPECT_FLOAT_EQ(k.radius_near_limit, c.near_limit);
        EXPECT_FLOAT_EQ(k.shadow_strength, 0.6f * 5.8f);
        EXPECT_NEAR(k.inverse_sharpness, 0.02f, 1e-6f);
        EXPECT_FLOAT_EQ(k.detail_strength, 2.5f);
        EXPECT_FLOAT_EQ(k.half_viewport[0], 640.0f);
        EXPECT_FLOAT_EQ(k.camera[1], 0.25f);
    }
}

}  // namespace
