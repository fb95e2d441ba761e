#include "engine/gs/gs_texture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/gs/gs_fixture.h"
#include "tools/fixtures/image_writer.h"

namespace vmk {
namespace {

namespace gpu = platform::gpu;

constexpr gs_format k_rgba = 0x8110CD9C;  // R8G8B8A8_UNORM
constexpr gs_format k_bc1 = 0xA0E347;

// The render core on the recording backend, the context's slot tables and
// release list, and the texture release operations; releases happen at once.
class Textures : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(gs_context_start(params), k_ok);
        gs_texture_install_release();
    }
    void TearDown() override {
        gs_set_render_resolution_pairs(nullptr, 0);
        gs_context_stop();
        core_fixture::TearDown();
    }
    static u32 refs(u32 handle) {
        const cgs_texture* t = gs_texture_object(handle);
        return t != nullptr ? t->refs.load() : ~0u;
    }
    static u32 plain(u32 width = 8, u32 height = 8, u32 flags = 0,
                     const HashedName& key = HashedName{}) {
        return gs_texture_create_cached(k_texkind_2d, width, height, 1, 1, k_rgba,
                                        k_usage_shader_resource, key, flags, nullptr, false,
                                        nullptr);
    }
    // The render side frees what the game released this frame.
    static void run_release_list() {
        gs_release_list_swap();
        gs_process_release_queue();
    }
};

fixtures::bytes tga_2x2() {
    fixtures::tga_plan p;
    p.type = 2;
    p.depth = 24;
    p.width = 2;
    p.height = 2;
    p.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    return fixtures::tga_file(p);
}

TEST_F(Textures, KeysAreSharedPerGroupAndForgottenAtTheLastRelease) {
    const HashedName key("Textures/Rock.tga");
    const u32 a = plain(8, 8, 0, key);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(plain(8, 8, 0, HashedName("textures/rock.tga")), a);  // A-Z lower-cased
    EXPECT_EQ(refs(a), 2u);
    const u32 other_group = plain(8, 8, 3u << k_texreq_group_shift, key);
    EXPECT_NE(other_group, a);
    // Flag 24 skips the first look-up only: the key still names one texture.
    EXPECT_EQ(plain(8, 8, k_texreq_skip_lookup, key), a);
    EXPECT_EQ(refs(a), 3u);

    const u32 unnamed = plain();
    EXPECT_EQ(gs_texture_lookup(HashedName{}, 0), 0u);
    EXPECT_EQ(gs_texture_release_handle(unnamed), 0u);

    EXPECT_EQ(gs_texture_release_handle(a), 2u);
    EXPECT_EQ(gs_texture_release_handle(a), 1u);
    EXPECT_EQ(gs_texture_lookup(key, 0), a);
    EXPECT_EQ(gs_texture_release_handle(a), 1u);
    EXPECT_EQ(gs_texture_release_handle(a), 0u);
    EXPECT_EQ(gs_texture_object(a), nullptr);
    EXPECT_EQ(gs_texture_lookup(key, 0), 0u);
    EXPECT_EQ(gs_texture_lookup(key, 3u << k_texreq_group_shift), other_group);
    EXPECT_EQ(gs_texture_release_handle(other_group), 1u);
    EXPECT_EQ(gs_texture_release_handle(other_group), 0u);
}

std::vector<u32> g_destroyed;

TEST_F(Textures, FreedHandlesAreReusedLowestFirst) {
    g_destroyed.clear();
    gs_set_resource_hook(
        3, [](void* object) { g_destroyed.push_back(static_cast<cgs_texture*>(object)->handle); });
    const u32 a = plain();
    const u32 b = plain();
    const u32 c = plain();
    ASSERT_EQ(b, a + 1);
    ASSERT_EQ(c, a + 2);
    gs_texture_release_handle(c);
    gs_texture_release_handle(a);
    EXPECT_EQ(g_destroyed, (std::vector<u32>{c, a}));  // the callback sees the live object
    gs_set_resource_hook(3, nullptr);
    EXPECT_EQ(plain(), a);
    EXPECT_EQ(plain(), c);
    for (u32 h : {a, b, c}) {
        gs_texture_release_handle(h);
    }
}

u32 g_found_in_callback = 0;

// The destroy callback runs under the destroyer's exclusive hold of the
// table; a look-up made there reads under that hold instead of waiting for it.
TEST_F(Textures, DestroyCallbackMayLookUpNames) {
    const HashedName key("kept");
    const u32 kept = plain(8, 8, 0, key);
    ASSERT_NE(kept, 0u);
    g_found_in_callback = 0;
    gs_set_resource_hook(3, [](void*) {
        g_found_in_callback = gs_texture_lookup(HashedName("kept"), 0);
        gs_texture_release_handle(g_found_in_callback);
    });
    gs_texture_release_handle(plain());
    gs_set_resource_hook(3, nullptr);
    EXPECT_EQ(g_found_in_callback, kept);
    EXPECT_EQ(refs(kept), 1u);
    EXPECT_EQ(gs_context()->registry_lock(k_lock_textures).load(), 0u);
    EXPECT_EQ(gs_texture_release_handle(kept), 0u);
}

TEST_F(Textures, CreationArgumentsAndTheirRecords) {
    struct row {
        const char* what;
        u32 kind, width, height, depth;
        gs_format format;
        u32 usage, flags;
        bool made;
        u32 usage_kept, array_count, depth_kept;
    };
    const row rows[] = {
        {"2D", k_texkind_2d, 256, 64, 1, k_rgba, k_usage_shader_resource, 0, true, 2080, 1, 1},
        {"BC1 30x32", k_texkind_2d, 30, 32, 1, k_bc1, k_usage_shader_resource, 0, false, 0, 0, 0},
        {"BC1 32x32", k_texkind_2d, 32, 32, 1, k_bc1, k_usage_shader_resource, 0, true, 2080, 1, 1},
        {"UAV 2D", k_texkind_2d, 16, 16, 1, k_rgba, k_usage_unordered_access, 0, true, 34848, 1, 1},
        {"UAV, flag 6", k_texkind_2d, 16, 16, 1, k_rgba, k_usage_unordered_access, k_texreq_no_uav,
         true, 2080, 1, 1},
        {"UAV cube", k_texkind_cube, 16, 16, 1, k_rgba, k_usage_unordered_access, 0, false, 0, 0,
         0},
        {"2D array", k_texkind_2d_array, 16, 16, 5, k_rgba, k_usage_shader_resource, 0, true, 2080,
         5, 1},
        {"volume", k_texkind_3d, 16, 16, 4, k_rgba, k_usage_shader_resource, 0, true, 2080, 1, 4},
        {"kind 5", 5, 16, 16, 1, k_rgba, k_usage_shader_resource, 0, false, 0, 0, 0},
        {"width 0", k_texkind_2d, 0, 16, 1, k_rgba, k_usage_shader_resource, 0, false, 0, 0, 0},
        {"too wide", k_texkind_2d, 16385, 16, 1, k_rgba, k_usage_shader_resource, 0, false, 0, 0,
         0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const u32 h =
            gs_texture_create_cached(r.kind, r.width, r.height, r.depth, 0, r.format, r.usage,
                                     HashedName{}, r.flags, nullptr, false, nullptr);
        EXPECT_EQ(h != 0, r.made);
        if (h == 0) {
            continue;
        }
        gs_texture_info_record info;
        ASSERT_EQ(gs_texture_info(&info, h), k_ok);
        EXPECT_EQ(info.usage, r.usage_kept);
        EXPECT_EQ(info.kind, r.kind);
        EXPECT_EQ(info.width, r.width);
        EXPECT_EQ(info.height, r.height);
        EXPECT_EQ(info.array_count, r.array_count);
        EXPECT_EQ(info.depth, r.depth_kept);
        EXPECT_EQ(info.complete, 1u);
        EXPECT_EQ(gs_texture_release_handle(h), 0u);
    }
    gs_texture_info_record untouched;
    EXPECT_EQ(gs_texture_info(&untouched, 0), k_fail);
    EXPECT_EQ(gs_texture_info(&untouched, 999), k_fail);
}

TEST_F(Textures, LevelCountAndMemorySize) {
    const u32 h =
        gs_texture_create_cached(k_texkind_2d, 256, 64, 1, 0, k_rgba, k_usage_shader_resource,
                                 HashedName{}, 0, nullptr, false, nullptr);
    ASSERT_NE(h, 0u);
    const cgs_texture& t = *gs_texture_object(h);
    EXPECT_EQ(t.mip_count(), 9u);
    u64 expected = 0;
    for (u32 w = 256, hh = 64, l = 0; l < 9;
         ++l, w = std::max(1u, w / 2), hh = std::max(1u, hh / 2)) {
        expected += u64{w} * hh * 4;
    }
    EXPECT_EQ(gs_texture_memory_size(t), expected);
    gs_texture_release_handle(h);

    struct row {
        u32 kind, size, depth;
        u64 bytes;
    };
    const row rows[] = {
        {k_texkind_cube, 4, 1, 6 * 4 * (16 + 4 + 1)},  // faces times levels
        {k_texkind_3d, 4, 4, 4 * (16 * 4 + 4 * 2 + 1)},
        {k_texkind_2d_array, 2, 3, 4 * 3 * (4 + 1)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        const u32 made = gs_texture_create_cached(r.kind, r.size, r.size, r.depth, 0, k_rgba,
                                                  k_usage_shader_resource, HashedName{}, 0, nullptr,
                                                  false, nullptr);
        ASSERT_NE(made, 0u);
        EXPECT_EQ(gs_texture_memory_size(*gs_texture_object(made)), r.bytes);
        gs_texture_release_handle(made);
    }
}

TEST_F(Textures, ImagesInMemoryBecomeSharedTextures) {
    const fixtures::bytes tga = tga_2x2();
    const HashedName key("ui/icon.tga");
    const u32 h = gs_texture_from_image_memory(key, tga.data(), tga.size(), 0);
    ASSERT_NE(h, 0u);
    gs_texture_info_record info;
    ASSERT_EQ(gs_texture_info(&info, h), k_ok);
    EXPECT_EQ(info.width, 2u);
    EXPECT_EQ(info.height, 2u);
    EXPECT_EQ(info.mip_count, 2u);
    EXPECT_EQ(info.format, k_rgba);
    EXPECT_EQ(info.usage, k_usage_loaded_texture);
    EXPECT_EQ(gs_texture_from_image_memory(key, tga.data(), tga.size(), 0), h);
    EXPECT_EQ(refs(h), 2u);
    gs_texture_release_handle(h);
    gs_texture_release_handle(h);

    fixtures::dds_plan d;
    d.width = 8;
    d.height = 8;
    d.dx10 = true;
    d.dxgi = 28;
    d.data.assign(8 * 8 * 4, 0x5A);
    const fixtures::bytes dds = fixtures::dds_file(d);
    const u32 dh = gs_texture_from_image_memory(HashedName{}, dds.data(), dds.size(), 0);
    ASSERT_NE(dh, 0u);
    EXPECT_EQ(gs_texture_object(dh)->width(), 8u);
    gs_texture_release_handle(dh);
}

TEST_F(Textures, CorruptImagesMakeNoTexture) {
    const fixtures::bytes good = tga_2x2();
    fixtures::dds_plan d;
    d.width = 64;
    d.height = 64;
    d.dx10 = true;
    d.dxgi = 28;
    d.data.assign(16, 0);  // far fewer bytes than one level
    const fixtures::bytes short_dds = fixtures::dds_file(d);
    fixtures::tga_plan huge;
    huge.width = 0xFFFF;
    huge.height = 0xFFFF;
    const fixtures::bytes huge_tga = fixtures::tga_file(huge);
    struct row {
        const char* what;
        fixtures::bytes image;
    };
    const std::vector<row> rows = {
        {"TGA cut in the pixels", fixtures::bytes(good.begin(), good.end() - 4)},
        {"TGA cut in the header", fixtures::bytes(good.begin(), good.begin() + 10)},
        {"DDS level past the end", short_dds},
        {"TGA huge sides", huge_tga},
        {"no image kind", fixtures::bytes(64, 0xEE)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(
            gs_texture_from_image_memory(HashedName("bad"), r.image.data(), r.image.size(), 0), 0u);
        EXPECT_EQ(
            gs_load_texture_image(r.image.data(), static_cast<u32>(r.image.size()), "bad", -1, 0),
            -1);
    }
    EXPECT_EQ(gs_find_texture(HashedName("bad"), 0), -1);
}

TEST_F(Textures, LoadByNameReadsTheFileOnceAndSharesIt) {
    ASSERT_EQ(file_initialize(32, nullptr), k_ok);
    char folder[] = "/tmp/vmk_texture_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ASSERT_TRUE(fs_set_data_root(folder));
    const std::string path = std::string(folder) + "/load_by_name_test.tga";
    ASSERT_GT(path.size(), 30u);
    {
        const fixtures::bytes tga = tga_2x2();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(tga.data()),
                  static_cast<std::streamsize>(tga.size()));
    }
    const s32 id = gs_load_texture_file(path.c_str(), 0, 1);
    ASSERT_GE(id, 0);
    // Found again by key before any read: any case of A-Z, anything after the
    // 30th character (neither of these files exists).
    std::string upper = path;
    for (u32 i = 0; i < 30; ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    EXPECT_EQ(gs_load_texture_file(upper.c_str(), 0, 1), id);
    EXPECT_EQ(gs_load_texture_file((path.substr(0, 30) + "-other").c_str(), 0, 1), id);
    EXPECT_EQ(refs(static_cast<u32>(id) + 1), 3u);
    EXPECT_EQ(gs_find_texture(HashedName(path.c_str()), 1), id);
    EXPECT_EQ(gs_find_texture(HashedName(path.c_str()), 0), -1);  // another category
    for (int i = 0; i < 4; ++i) {
        gs_texture_release_id(id);
    }
    run_release_list();
    std::filesystem::remove_all(folder);
    fs_set_data_root(nullptr);
    file_terminate();

    EXPECT_EQ(gs_load_texture_file("/nonexistent/texture.tga", 0, 0), -1);
    EXPECT_EQ(gs_load_texture_file(std::string(300, 'a').c_str(), 0, 0), -1);
    EXPECT_EQ(gs_load_texture_file("x.tga", 0, 16), -1);
}

TEST_F(Textures, UnalignedImageDataGivesTheSameTexture) {
    const fixtures::bytes tga = tga_2x2();
    std::vector<u8> shifted(tga.size() + 1);
    std::memcpy(shifted.data() + 1, tga.data(), tga.size());
    const s32 a = gs_load_texture_image(tga.data(), static_cast<u32>(tga.size()), "a", -1, 0);
    const s32 b =
        gs_load_texture_image(shifted.data() + 1, static_cast<u32>(tga.size()), "b", -1, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    gs_texture_desc da;
    gs_texture_desc db;
    ASSERT_EQ(gs_get_texture_desc(&da, a), k_ok);
    ASSERT_EQ(gs_get_texture_desc(&db, b), k_ok);
    EXPECT_EQ(da.width, db.width);
    EXPECT_EQ(da.format, db.format);
    EXPECT_EQ(da.mip_count, db.mip_count);
    EXPECT_EQ(db.name, &db.name_copy);
    EXPECT_EQ(db.name_copy, HashedName("b"));
    EXPECT_EQ(db.constant, 112u);
    gs_texture_desc untouched;
    untouched.width = 77;
    EXPECT_EQ(gs_get_texture_desc(&untouched, -1), k_fail);
    EXPECT_EQ(untouched.width, 77u);
    gs_texture_release_id(a);
    gs_texture_release_id(b);
    run_release_list();
}

TEST_F(Textures, ReleaseOfIdsKeepsOrDropsTheName) {
    const fixtures::bytes tga = tga_2x2();
    const s32 id = gs_load_texture_image(tga.data(), static_cast<u32>(tga.size()), "n", -1, 2);
    ASSERT_GE(id, 0);
    EXPECT_EQ(gs_texture_add_ref(id), 2u);
    EXPECT_EQ(gs_texture_add_ref(id), 3u);
    EXPECT_EQ(gs_texture_add_ref(-1), 0u);
    EXPECT_EQ(gs_texture_add_ref(id + 0x10000), 0u);  // not the same low 16 bits
    EXPECT_EQ(gs_texture_is_valid(id + 0x10000), 0u);

    // Count 3: one reference goes, the name stays.
    gs_texture_release_id(id);
    EXPECT_EQ(refs(static_cast<u32>(id) + 1), 2u);
    EXPECT_EQ(gs_find_texture(HashedName("n"), 2), id);  // adds one back
    gs_texture_release_id(id);
    gs_texture_release_id(id);
    EXPECT_EQ(refs(static_cast<u32>(id) + 1), 1u);

    // Count 1: count and name cleared at once, the handle queued for the render side.
    const u32 queued = gs_release_list_current_count();
    EXPECT_EQ(gs_texture_release_id(id), 0u);
    EXPECT_EQ(gs_texture_is_valid(id), 0u);
    EXPECT_EQ(gs_find_texture(HashedName("n"), 2), -1);
    EXPECT_EQ(gs_release_list_current_count(), queued + 1);
    ASSERT_NE(gs_texture_object(static_cast<u32>(id) + 1), nullptr);  // not destroyed yet
    EXPECT_EQ(gs_texture_add_ref(id), 0u);                            // released: not brought back
    run_release_list();
    EXPECT_EQ(gs_texture_object(static_cast<u32>(id) + 1), nullptr);
    EXPECT_EQ(gs_texture_release_id(id), 0u);  // a bad id does nothing
}

TEST_F(Textures, SizesPassTheRenderResolutionTable) {
    const s32 big = gs_create_texture(1920, 1080, k_rgba, 1, nullptr, 0, 0, nullptr);
    const s32 small = gs_create_texture(640, 360, k_rgba, 1, nullptr, 0, 0, nullptr);
    ASSERT_GE(big, 0);
    ASSERT_GE(small, 0);
    const u32 pairs[2][2] = {{1280u | 720u << 16, 1920u | 1080u << 16},
                             {100u | 100u << 16, 200u | 200u << 16}};
    gs_set_render_resolution_pairs(pairs, 2);
    EXPECT_EQ(gs_texture_width(big), 1280u);
    EXPECT_EQ(gs_texture_height(big), 720u);
    EXPECT_EQ(gs_texture_width(small), 640u);
    EXPECT_EQ(gs_texture_height(small), 360u);
    gs_texture_release_id(big);
    gs_texture_release_id(small);
    run_release_list();
}

TEST_F(Textures, StagedUpdatesUploadTheFirstBlockOncePerEnd) {
    gs_set_threaded(false);
    const s32 id = gs_create_texture(8, 4, k_rgba, 0, nullptr, 0, 0, nullptr);
    ASSERT_GE(id, 0);
    gs_update_desc d1;
    gs_update_desc d2;
    void* first = gs_texture_update_begin(&d1, id, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(d1.width, 4u);
    EXPECT_EQ(d1.height, 2u);
    EXPECT_EQ(d1.pitch, 16u);
    std::memset(first, 0xAB, 4 * 2 * 4);
    EXPECT_EQ(gs_texture_update_begin(&d2, id, 1), first);  // the pending block stays
    gs_update_desc past;
    void* level_past = gs_texture_update_begin(&past, id + 0, 30);
    EXPECT_EQ(level_past, first);
    EXPECT_EQ(past.width, 1u);
    EXPECT_EQ(past.height, 1u);
    EXPECT_EQ(gs_texture_update_begin(nullptr, -1, 0), nullptr);
    const s32 huge = gs_create_texture(8192, 2304, k_rgba, 1, nullptr, 0, 0, nullptr);
    ASSERT_GE(huge, 0);
    EXPECT_EQ(gs_texture_update_begin(nullptr, huge, 0), nullptr);  // larger than the scratch
    gs_texture_release_id(huge);

    gs_texture_update_end(id, 1);
    gs_texture_update_end(id, 1);  // nothing begun any more: nothing recorded
    gs_texture_update_end(-1, 0);
    gpu::recording::clear_trace(immediate);
    gs_core_frame();

    const auto* resource = gs_texture_object(static_cast<u32>(id) + 1)->device.resource;
    u32 updates = 0;
    for (const auto& e : gpu::recording::trace(immediate)) {
        if (std::string_view(e.op) == "UpdateSubresource") {
            ++updates;
            EXPECT_EQ(e.args[0], gpu::recording::arg(resource));
            EXPECT_EQ(e.args[1], 1u);
        }
    }
    EXPECT_EQ(updates, 1u);

    // The texels arrived: map a staging copy of level 1.
    const u32 staging =
        gs_texture_create_cached(k_texkind_2d, 8, 4, 1, 0, k_rgba, k_usage_staging_read_write,
                                 HashedName{}, 0, nullptr, false, nullptr);
    ASSERT_NE(staging, 0u);
    immediate->CopyResource(gs_texture_device_record(staging)->resource,
                            const_cast<gpu::ID3D11Resource*>(resource));
    const gs_texture_mapping m =
        gs_texture_map(immediate, staging, gpu::D3D11_MAP_READ, gs_make_subresource(1, 0, 0));
    ASSERT_NE(m.data, nullptr);
    EXPECT_EQ(m.width, 4u);
    EXPECT_EQ(m.height, 2u);
    EXPECT_EQ(static_cast<const u8*>(m.data)[0], 0xAB);
    gs_texture_unmap(immediate, staging, gs_make_subresource(1, 0, 0));
    gs_texture_release_handle(staging);
    gs_texture_release_id(id);
    run_release_list();
}

TEST_F(Textures, ClearEmptiesThePixelSlots) {
    cgs_render_context& c = main();
    g_render_system->sampler_words[0] = 0x1234;
    for (u32 slot = 0; slot < 16; ++slot) {
        c.pixel_textures[slot][0] = static_cast<u16>(slot + 5);
        c.sampler_words[slot] = 7;
    }
    c.dirty = 0;
    gs_clear_textures();
    for (u32 slot = 0; slot < 16; ++slot) {
        EXPECT_EQ(c.pixel_textures[slot][0], 0xFFFFu);
        EXPECT_EQ(c.sampler_words[slot], 0x1234u);
    }
    EXPECT_EQ(c.dirty & k_dirty_pixel_textures, k_dirty_pixel_textures);
}

TEST_F(Textures, TargetViewsOverATexture) {
    gpu::ID3D11Device* const kept = tvmx::g_device;
    tvmx::g_device = g_render_system->device;
    const u32 h =
        gs_texture_create_cached(k_texkind_2d_array, 16, 8, 3, 2, k_rgba, k_usage_render_target,
                                 HashedName{}, 0, nullptr, false, nullptr);
    ASSERT_NE(h, 0u);
    const gs_texture_view_source s = gs_texture_view_source_of(*gs_texture_object(h));
    EXPECT_EQ(s.width, 16u);
    EXPECT_EQ(s.height, 8u);
    EXPECT_EQ(s.array_size, 3u);
    EXPECT_EQ(s.mips, 2u);
    cgs_target view;
    EXPECT_EQ(
        gs_create_rt_view_of_texture(&view, *gs_texture_object(h), gs_make_subresource(1, 2, 0)),
        gpu::S_OK);
    EXPECT_NE(view.view, nullptr);
    gs_release_target(&view);
    cgs_target refused;
    EXPECT_EQ(
        gs_create_rt_view_of_texture(&refused, *gs_texture_object(h), gs_make_subresource(2, 0, 0)),
        gpu::E_INVALIDARG);
    gs_texture_release_handle(h);
    tvmx::g_device = kept;
}

}  // namespace
}  // namespace vmk
