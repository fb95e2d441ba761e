// The shader set over the started file layer and a recording device: both
// archives written by the shader-set writer into a temporary data root.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/hashed_name.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_shader_stage.h"
#include "src/render/render_target_service.h"
#include "src/render/shader_set.h"
#include "tests/engine/gs/gs_device_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/shader_set_writer.h"

namespace {

using namespace vmk;
using fixtures::bytes;
using fixtures::shader_member;
using fixtures::shader_member_kind;

// Every member each archive of a full set holds.
std::vector<shader_member> scene_members() {
    std::vector<shader_member> out;
    for (const char* n : render::k_fx_names) {
        out.push_back({n, shader_member_kind::effect});
    }
    for (const char* n : render::k_scene_vs_names) {
        out.push_back({n, shader_member_kind::vertex});
    }
    for (const char* n : render::k_scene_ps_names) {
        out.push_back({n, shader_member_kind::pixel});
    }
    return out;
}
std::vector<shader_member> particle_members() {
    std::vector<shader_member> out;
    for (const render::shader_name& n : render::k_particle_vs_names) {
        out.push_back({n.name, shader_member_kind::vertex});
    }
    for (const render::shader_name& n : render::k_particle_ps_names) {
        out.push_back({n.name, shader_member_kind::pixel});
    }
    return out;
}
std::vector<shader_member> without(std::vector<shader_member> members,
                                   const std::vector<std::string>& names) {
    std::erase_if(members, [&](const shader_member& m) {
        return std::find(names.begin(), names.end(), m.name) != names.end();
    });
    return members;
}

class shader_set_fixture : public gs_test::device_fixture {
protected:
    void SetUp() override {
        device_fixture::SetUp();
        u32 capacities[k_gs_slot_table_count] = {4, 4, 1024, 1024, 4, 4, 4, 4, 16, 256};
        ASSERT_TRUE(gs_slot_tables_create(*system, capacities));
        ASSERT_GE(system_init(nullptr), 0);
        char pattern[] = "/tmp/vmk_shset_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/data/shader");
        // Set first: the file layer starts in it, so data paths resolve there.
        ASSERT_TRUE(fs_set_data_root(root_.c_str()));
        ASSERT_EQ(file_initialize(32, nullptr), k_ok);
    }
    void TearDown() override {
        file_terminate();
        system_shutdown();
        fs_set_data_root(nullptr);
        std::filesystem::remove_all(root_);
        for (avl_hook* root : system->shader_trees) {
            EXPECT_EQ(root, nullptr) << "a shader or program left behind";
        }
        gs_slot_tables_release(*system);
        device_fixture::TearDown();
    }

    void put(const char* path, const bytes& data) const {
        std::ofstream(root_ + "/" + path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
    }
    void put_both(const std::vector<shader_member>& scene,
                  const std::vector<shader_member>& particle) const {
        put(render::k_scene_shader_archive, fixtures::write_shader_set_archive(scene));
        put(render::k_particle_shader_archive, fixtures::write_shader_set_archive(particle));
    }
    // Both archives are no longer mounted.
    static void expect_unmounted() {
        for (const char* member : {"data/shader/sh_kelvo_w64/fx_grass_test.fxo",
                                   "data/shader/sh_ptc_w64/ps_ptc_xx_x_x_x_x.pso"}) {
            char path[k_path_max];
            EXPECT_FALSE(file_exists(path_format(path, sizeof path, "%s", member))) << member;
        }
    }
    // The lines that start with `prefix`.
    static std::vector<std::string> lines(testing_support::debug_capture& c, const char* prefix) {
        std::vector<std::string> out;
        for (const std::string& t : c.texts()) {
            if (t.rfind(prefix, 0) == 0) {
                out.push_back(t);
            }
        }
        return out;
    }

    std::string root_;
};

// The handle loading the member by itself gives (the shared shader, with a
// reference the caller drops again).
u64 same_shader(const shader_member& m) {
    const bytes data = fixtures::write_shader_member(m);
    switch (m.kind) {
        case shader_member_kind::effect: {
            const u64 h = gs_effect_program_create(data.data(), data.size());
            gs_program_release(h);
            return h;
        }
        case shader_member_kind::vertex: {
            const u64 h = gs_stage_load(gs_shader_stage::vertex, data.data(), data.size(), nullptr);
            gs_stage_release(gs_shader_stage::vertex, h);
            return h & 0xFFFF;
        }
        case shader_member_kind::pixel: {
            const u64 h = gs_stage_load(gs_shader_stage::pixel, data.data(), data.size(), nullptr);
            gs_stage_release(gs_shader_stage::pixel, h);
            return h & 0xFFFF0000u;
        }
    }
    return 0;
}

TEST_F(shader_set_fixture, a_full_set_loads_every_member_at_its_index) {
    put_both(scene_members(), particle_members());
    testing_support::debug_capture output;
    CShaderSet set;
    const s32 got = set.Load();
    ASSERT_EQ(got, 1);
    EXPECT_EQ(set.missing(), 0u);
    EXPECT_EQ(lines(output, "shader set:"),
              std::vector<std::string>{"shader set: 675 loaded, 0 missing\n"});
    expect_unmounted();

    struct probe {
        u64 got;
        shader_member member;
    };
    const probe probes[] = {
        {set.fx[0], {"fx_grass_test", shader_member_kind::effect}},
        {set.fx[136], {render::k_fx_names[136], shader_member_kind::effect}},
        {set.vs[1600], {"vs_grass_instancing", shader_member_kind::vertex}},
        {set.vs[1703], {render::k_scene_vs_names[103], shader_member_kind::vertex}},
        {set.ps[108], {"ps_texture", shader_member_kind::pixel}},
        {set.ps[299], {"ps_plexa7_disp", shader_member_kind::pixel}},
        {set.vs[0], {"vs_ptc_bill_xx_xx_x_x_x_x", shader_member_kind::vertex}},
        {set.vs[1552], {"vs_ptc_msnb_me_lc_x_x_x_x", shader_member_kind::vertex}},
        {set.ps[3], {"ps_ptc_mb_x_x_x_x", shader_member_kind::pixel}},
        {set.ps[106], {"ps_ptc_gs_meta_bmp_c_e", shader_member_kind::pixel}},
    };
    for (const probe& p : probes) {
        EXPECT_NE(p.got, 0u) << p.member.name;
        EXPECT_EQ(p.got, same_shader(p.member)) << p.member.name;
    }
    // Effect handles carry the draw pair in their low half.
    EXPECT_EQ(set.fx_pair(0), static_cast<u32>(set.fx[0]));
    EXPECT_EQ(set.fx_pair(137), 0u);
    // Empty particle indices stay 0; a pixel handle has only its high half.
    for (u32 empty : {2u, 5u, 107u}) {
        EXPECT_EQ(set.ps[empty], 0u) << empty;
    }
    for (u32 empty : {3u, 6u, 1599u}) {
        EXPECT_EQ(set.vs[empty], 0u) << empty;
    }
    EXPECT_EQ(set.ps[108] & 0xFFFFu, 0u);
    EXPECT_EQ(set.vs[1600] >> 16, 0u);
}

TEST_F(shader_set_fixture, missing_and_refused_members_keep_zero_and_the_rest_loads) {
    std::vector<shader_member> scene = without(scene_members(), {"fx_ripple", "ps_texture_mask"});
    std::vector<shader_member> particle = without(particle_members(), {"ps_ptc_mb_x_x_x_x"});
    put_both(scene, particle);
    // A member cut short is refused by the container reader.
    std::vector<fixtures::parc_member> files;
    for (const shader_member& m : particle) {
        bytes data = fixtures::write_shader_member(m);
        if (m.name == "vs_ptc_bill_xx_xx_f_x_x_x") {
            data.resize(100);
        }
        files.push_back({m.name + (m.kind == shader_member_kind::vertex ? ".vso" : ".pso"), data});
    }
    put(render::k_particle_shader_archive, fixtures::parc_write(files));

    testing_support::debug_capture output;
    CShaderSet set;
    ASSERT_EQ(set.Load(), 1) << "both archives mounted";
    EXPECT_EQ(set.fx[14], 0u);
    EXPECT_EQ(set.ps[117], 0u);
    EXPECT_EQ(set.ps[3], 0u);
    EXPECT_EQ(set.vs[1], 0u);
    EXPECT_NE(set.fx[13], 0u);
    EXPECT_NE(set.fx[15], 0u) << "indices are not compacted";
    EXPECT_EQ(set.fx[15], same_shader({"fx_ripple2", shader_member_kind::effect}));
    EXPECT_NE(set.vs[2], 0u);
    EXPECT_EQ(set.missing(), 4u);
    EXPECT_EQ(set.loaded(), 671u);
    EXPECT_STREQ(set.first_missing(), "fx_ripple");
    EXPECT_EQ(
        lines(output, "shader set:"),
        std::vector<std::string>{"shader set: 671 loaded, 4 missing (first \"fx_ripple\")\n"});
    EXPECT_EQ(lines(output, "gs:").size(), 1u) << "the cut member's refusal";
}

TEST_F(shader_set_fixture, an_archive_that_cannot_be_read_or_mounted_ends_with_zero) {
    bytes not_parc = fixtures::write_shader_set_archive(particle_members());
    not_parc[0] = 'X';
    bytes cut = fixtures::write_shader_set_archive(particle_members());
    cut.resize(cut.size() / 2);
    fixtures::parc_layout layout;
    bytes far_member = fixtures::write_shader_set_archive(scene_members(), &layout);
    fixtures::parc_put32(far_member, layout.file_offset + 12, 0x7FFFFFF0);  // data offset
    bytes many_files = fixtures::write_shader_set_archive(particle_members(), &layout);
    fixtures::parc_put32(many_files, layout.folder_offset + 8, 0x00FFFFFF);  // root's file count
    struct damage {
        const char* name;
        const char* file;
        const bytes* data;  // null: the file is missing
        bool scene_loaded;  // the scene programs loaded before the stop
    };
    const damage cases[] = {
        {"scene missing", render::k_scene_shader_archive, nullptr, false},
        {"particle missing", render::k_particle_shader_archive, nullptr, true},
        {"scene not an archive", render::k_scene_shader_archive, &not_parc, false},
        {"particle cut short", render::k_particle_shader_archive, &cut, true},
        {"scene member past the end", render::k_scene_shader_archive, &far_member, false},
        {"particle file count past the end", render::k_particle_shader_archive, &many_files, true},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.name);
        put_both(scene_members(), particle_members());
        if (d.data == nullptr) {
            std::filesystem::remove(root_ + "/" + d.file);
        } else {
            put(d.file, *d.data);
        }
        testing_support::debug_capture output;
        auto set = std::make_unique<CShaderSet>();
        EXPECT_EQ(set->Load(), 0);
        const std::vector<std::string> said = lines(output, "shader set:");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(d.file), std::string::npos) << said[0];
        EXPECT_EQ(set->fx[0] != 0, d.scene_loaded);
        EXPECT_EQ(set->vs[0], 0u);
        expect_unmounted();
        set.reset();  // releases what loaded; teardown finds nothing left
    }
}

TEST_F(shader_set_fixture, the_callback_ends_the_load_early) {
    put_both(scene_members(), particle_members());
    // Says stop at once, or once the first effect program has loaded.
    struct stopper {
        const CShaderSet* set;
        bool at_once;
        static s32 step(void* user) {
            const auto* s = static_cast<const stopper*>(user);
            return s->at_once || s->set->fx[0] != 0 ? -1 : 0;
        }
    };
    // Stopping at once may catch the reads in flight; stopping after the
    // first program keeps that program.
    for (bool at_once : {true, false}) {
        SCOPED_TRACE(at_once);
        testing_support::debug_capture output;
        CShaderSet set;
        stopper stop{&set, at_once};
        EXPECT_EQ(set.Load(&stopper::step, &stop), 0);
        EXPECT_EQ(lines(output, "shader set:").size(), 1u);
        expect_unmounted();
        EXPECT_EQ(set.fx[1], 0u);
        EXPECT_EQ(set.vs[1600], 0u);
        if (!at_once) {
            EXPECT_NE(set.fx[0], 0u) << "what loaded before the stop stays";
        }
    }
    // A set loaded again after a stop starts from nothing and loads whole.
    CShaderSet set;
    stopper stop{&set, true};
    EXPECT_EQ(set.Load(&stopper::step, &stop), 0);
    EXPECT_EQ(set.Load(), 1);
    EXPECT_EQ(set.missing(), 0u);
}

TEST_F(shader_set_fixture, the_application_set_is_made_once_and_loaded_from_its_archives) {
    ASSERT_TRUE(render::shader_set_create());
    CShaderSet* made = render::g_shader_set;
    EXPECT_TRUE(render::shader_set_create());
    EXPECT_EQ(render::g_shader_set, made) << "a second create keeps the set";
    EXPECT_FALSE(render::shader_set_load()) << "no archives yet";
    put_both(scene_members(), particle_members());
    EXPECT_TRUE(render::shader_set_load());
    EXPECT_NE(render::g_shader_set->fx[0], 0u);
    render::shader_set_delete();
    EXPECT_EQ(render::g_shader_set, nullptr);
    render::shader_set_delete();
}

// The start-up steps through the scene renderer's provider: without the
// archives the set stays empty and start-up goes on; with them the set
// loads. Either way the load keeps one line for the run's summary and
// writes nothing.
TEST_F(shader_set_fixture, the_provider_makes_and_loads_the_set_with_or_without_archives) {
    render::service& scene = render::render_targets_provider();
    testing_support::debug_capture output;
    ASSERT_TRUE(scene.create_shader_set());
    EXPECT_FALSE(scene.load_shader_set());
    EXPECT_STREQ(render::shader_set_report(),
                 "shader set: 0 loaded, 0 missing; load stopped: cannot read "
                 "data/shader/sh_kelvo_w64.par");
    EXPECT_EQ(render::g_shader_set->fx[0], 0u);

    put_both(without(scene_members(), {"vs_lerp"}), particle_members());
    EXPECT_TRUE(scene.load_shader_set());
    const u32 listed = render::k_shader_fx_count +
                       (render::k_shader_vs_count - render::k_scene_vs_first) +
                       (render::k_shader_ps_count - render::k_scene_ps_first) +
                       static_cast<u32>(std::size(render::k_particle_vs_names)) +
                       static_cast<u32>(std::size(render::k_particle_ps_names));
    EXPECT_EQ(
        std::string(render::shader_set_report()),
        "shader set: " + std::to_string(listed - 1) + " loaded, 1 missing (first \"vs_lerp\")");
    EXPECT_EQ(render::g_shader_set->vs[1664], 0u) << "vs_lerp keeps its index, empty";
    EXPECT_NE(render::g_shader_set->vs[1665], 0u);
    EXPECT_TRUE(lines(output, "shader set:").empty());
    scene.delete_shader_set();
    EXPECT_EQ(render::g_shader_set, nullptr);
    EXPECT_NE(std::string(render::shader_set_report()).find("1 missing"), std::string::npos)
        << "the line outlives the set, for the summary";
}

}  // namespace
