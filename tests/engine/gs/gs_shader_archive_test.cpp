// Shader archives: PARC files of effects opened into lists of programs.
#include <gtest/gtest.h>

#include <string>

#include "engine/file/sllz.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_shader_archive.h"
#include "engine/gs/gs_shader_stage.h"
#include "tests/engine/gs/gs_archive_fixture.h"

namespace {

using namespace vmk;
using fixtures::bytes;
using gs_test::archive_fixture;

TEST_F(archive_fixture, effects_become_programs_in_member_order) {
    const std::string path =
        put("set.par", {effect("b.FXO", "fx_b", 2, fixtures::parc_packing::sllz_v2),
                        {"notes.txt", bytes(40, 'x')},
                        effect("sub/c.fxo", "fx_c", 3),
                        effect("a.fxo", "fx_a", 1)});
    for (u32 flags : {0u, k_shader_archive_read_async}) {
        cgs_shader_archive* a = gs_shader_archive_open(path.c_str(), flags, nullptr);
        ASSERT_NE(a, nullptr);
        wait_done(a);
        EXPECT_EQ(gs_shader_archive_failed(a), 0u);
        ASSERT_EQ(gs_shader_archive_count(a), 3u) << "the capital extension counts";
        EXPECT_EQ(gs_shader_archive_program(a, 0),
                  gs_program_find_object(HashedName("fx_a"))->handle);
        EXPECT_EQ(gs_shader_archive_program(a, 1),
                  gs_program_find_object(HashedName("fx_b"))->handle);
        EXPECT_EQ(gs_shader_archive_program(a, 3), 0u);
        gs_shader_archive_destroy(a);
        EXPECT_EQ(gs_program_find_object(HashedName("fx_a")), nullptr);
    }
}

TEST_F(archive_fixture, archive_without_effects_loads_empty) {
    const std::string path = put("none.par", {{"readme.txt", bytes(20, 'r')}});
    cgs_shader_archive* a = gs_shader_archive_open(path.c_str(), 0, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(gs_shader_archive_is_done(a));
    EXPECT_EQ(gs_shader_archive_failed(a), 0u);
    EXPECT_EQ(gs_shader_archive_count(a), 0u);
    gs_shader_archive_destroy(a);
}

TEST_F(archive_fixture, one_corrupt_effect_fails_the_archive) {
    const std::string path = with_one_corrupt();
    cgs_shader_archive* async =
        gs_shader_archive_open(path.c_str(), k_shader_archive_read_async, nullptr);
    ASSERT_NE(async, nullptr);
    wait_done(async);
    EXPECT_EQ(gs_shader_archive_failed(async), 1u);
    EXPECT_EQ(gs_shader_archive_count(async), 2u) << "the others stay until destroy";
    EXPECT_NE(gs_program_find_object(HashedName("fx_c")), nullptr);
    gs_shader_archive_destroy(async);
    EXPECT_EQ(gs_shader_archive_open(path.c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(gs_program_find_object(HashedName("fx_a")), nullptr) << "the sync open released them";
}

TEST_F(archive_fixture, unreadable_archives_end_failed) {
    bytes not_parc = fixtures::parc_write({effect("a.fxo", "fx_a", 1)});
    not_parc[0] = 'X';
    bytes lying = fixtures::parc_write({effect("a.fxo", "fx_a", 1)});
    fixtures::parc_layout layout;
    fixtures::parc_write({effect("a.fxo", "fx_a", 1)}, {}, &layout);
    fixtures::parc_put32(lying, layout.file_offset + 8, 0x7FFFFFF0);  // stored size
    const std::string paths[] = {root_ + "/missing.par", put_bytes("bad.par", not_parc),
                                 put_bytes("lying.par", lying), put_bytes("empty.par", {})};
    for (const std::string& path : paths) {
        EXPECT_EQ(gs_shader_archive_open(path.c_str(), 0, nullptr), nullptr) << path;
        cgs_shader_archive* a =
            gs_shader_archive_open(path.c_str(), k_shader_archive_read_async, nullptr);
        if (a != nullptr) {
            wait_done(a);
            EXPECT_EQ(gs_shader_archive_failed(a), 1u) << path;
            EXPECT_EQ(gs_shader_archive_count(a), 0u) << path;
            gs_shader_archive_destroy(a);
        }
    }
}

TEST_F(archive_fixture, members_claiming_more_than_they_hold_fail_the_archive) {
    const std::vector<fixtures::parc_member> members = {
        effect("a.fxo", "fx_a", 1), effect("b.fxo", "fx_b", 2, fixtures::parc_packing::sllz_v2)};
    fixtures::parc_layout layout;
    const bytes good = fixtures::parc_write(members, {}, &layout);
    struct lie {
        const char* name;
        u32 file;
        u32 size;
    };
    for (const lie& l : {lie{"stored member", 0, 0x10000}, lie{"packed member", 1, 0xF0000000u}}) {
        bytes bad = good;
        fixtures::parc_put32(bad, layout.file_offset + 32 * l.file + 4, l.size);
        const std::string path = put_bytes("lying.par", bad);
        cgs_shader_archive* a =
            gs_shader_archive_open(path.c_str(), k_shader_archive_read_async, nullptr);
        ASSERT_NE(a, nullptr) << l.name;
        wait_done(a);
        EXPECT_EQ(gs_shader_archive_failed(a), 1u) << l.name;
        EXPECT_EQ(gs_shader_archive_count(a), 1u) << l.name << ": the other member loads";
        gs_shader_archive_destroy(a);
    }
}

TEST_F(archive_fixture, two_opens_share_programs_with_a_reference_each) {
    const std::string path = put("twice.par", {effect("a.fxo", "fx_a", 1)});
    cgs_shader_archive* first = gs_shader_archive_open(path.c_str(), 0, nullptr);
    cgs_shader_archive* second = gs_shader_archive_open(path.c_str(), 0, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(gs_shader_archive_program(first, 0), gs_shader_archive_program(second, 0));
    cgs_effect_program* p = gs_program_find_object(HashedName("fx_a"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->references.load(), 2u);
    gs_shader_archive_unload(first);
    EXPECT_EQ(gs_shader_archive_count(first), 0u);
    EXPECT_EQ(p->references.load(), 1u);
    EXPECT_EQ(gs_shader_archive_open_into(first, path.c_str(), 0, nullptr), 0);
    EXPECT_EQ(gs_shader_archive_open_into(first, path.c_str(), 0, nullptr), 0);
    EXPECT_EQ(p->references.load(), 2u) << "a second load into the object replaces the first";
    gs_shader_archive_destroy(second);
    gs_shader_archive_destroy(first);
    EXPECT_EQ(gs_program_find_object(HashedName("fx_a")), nullptr);
}

TEST_F(archive_fixture, effect_and_stage_files_load_whole) {
    const bytes effect = fixtures::write_effect(gs_test::simple("fx_file", 1));
    bytes packed(effect.size() + 64);
    const result n = sllz_encode(packed.data(), packed.size(), effect.data(), effect.size(), 2);
    ASSERT_GT(n, 0);
    packed.resize(static_cast<std::size_t>(n));
    const std::string plain = put_bytes("plain.fxo", effect);
    const std::string compressed = put_bytes("packed.fxo", packed);
    const u64 a = gs_effect_program_load(plain.c_str());
    ASSERT_NE(a, 0u);
    EXPECT_EQ(gs_effect_program_load(compressed.c_str()), a) << "decoded, then found by name";
    EXPECT_EQ(gs_effect_program_load((root_ + "/missing.fxo").c_str()), 0u);
    EXPECT_EQ(gs_program_release(a), 1);
    EXPECT_EQ(gs_program_release(a), 0);

    const std::string pixel = put_bytes("pixel.pso", gs_test::stage("GSPS", 5));
    const u64 ps = gs_stage_load_file(gs_shader_stage::pixel, pixel.c_str());
    EXPECT_EQ(ps, u64{1} << 16);
    EXPECT_EQ(gs_stage_load_file(gs_shader_stage::vertex, pixel.c_str()), 0u) << "wrong stage";
    EXPECT_EQ(gs_stage_release(gs_shader_stage::pixel, ps), 0);
}

}  // namespace
