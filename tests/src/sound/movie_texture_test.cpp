#include "src/sound/movie_texture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/file/fs_helpers.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "src/core/language.h"
#include "src/sound/sound_def.h"
#include "src/sound/sound_scene.h"
#include "tests/engine/gs/gs_fixture.h"
#include "tools/fixtures/movie/movie_writer.h"

namespace {

namespace fs = std::filesystem;
namespace gpu = platform::gpu;
using snd::movie_texture;

// The render core on the recording backend, a movie system, and a data
// root with movies under data/mvstm.
class MovieTexture : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        vmk::gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(vmk::gs_context_start(params), vmk::k_ok);
        vmk::gs_texture_install_release();
        vmk::gs_set_threaded(false);
        root = fs::temp_directory_path() / ("movie_texture_" + std::to_string(::getpid()));
        fs::create_directories(root / "data/mvstm");
        had_root = vmk::fs_get_data_root(saved, sizeof(saved));
        ASSERT_TRUE(vmk::fs_set_data_root(root.string().c_str()));
        snd::g_movie_system = new snd::movie_system();
        snd::g_movie_system->init();
    }
    void TearDown() override {
        snd::g_movie_system->shutdown();
        delete snd::g_movie_system;
        snd::g_movie_system = nullptr;
        vmk::fs_set_data_root(had_root ? saved : nullptr);
        fs::remove_all(root);
        core::set_language(core::k_language_japanese);
        vmk::gs_release_list_swap();  // the render side frees what was released
        vmk::gs_process_release_queue();
        vmk::gs_context_stop();
        core_fixture::TearDown();
    }
    void write(const char* name, const fixtures::movie_plan& plan) {
        std::string error;
        const auto bytes = fixtures::make_movie(plan, &error);
        ASSERT_FALSE(bytes.empty()) << error;
        std::ofstream(root / "data/mvstm" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static void open(movie_texture& t, const char* path, int alpha = 1, int w = 0, int h = 0) {
        t.open(path, w, h, 0, 6, 0, 1.0f, 1, alpha, 0, 0, 0);
    }
    // One frame: the driver's service, then the texture's update.
    static void frame(movie_texture& t) {
        snd::g_movie_system->update();
        t.update();
    }
    template <class F>
    static bool run_until(movie_texture& t, F done) {
        for (int i = 0; i < 5000; ++i) {
            frame(t);
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The bytes of texture `id` as the GPU holds them, one row per texture row.
    std::vector<std::uint8_t> texels(vmk::s32 id) {
        vmk::gs_core_frame();  // the recorded uploads reach the device
        const vmk::u32 handle = vmk::u32(id) + 1;
        const auto* record = vmk::gs_texture_object(handle);
        const vmk::u32 w = record->width(), h = record->height();
        const vmk::u32 staging = vmk::gs_texture_create_cached(
            vmk::k_texkind_2d, w, h, 1, 1, movie_texture::k_plane_format,
            vmk::k_usage_staging_read_write, vmk::HashedName{}, 0, nullptr, false, nullptr);
        immediate->CopyResource(vmk::gs_texture_device_record(staging)->resource,
                                record->device.resource);
        const auto m = vmk::gs_texture_map(immediate, staging, gpu::D3D11_MAP_READ,
                                           vmk::gs_make_subresource(0, 0, 0));
        std::vector<std::uint8_t> out;
        for (vmk::u32 y = 0; m.data != nullptr && y < h; ++y) {
            const auto* row = static_cast<const std::uint8_t*>(m.data) + y * m.row_pitch;
            out.insert(out.end(), row, row + w);
        }
        vmk::gs_texture_unmap(immediate, staging, vmk::gs_make_subresource(0, 0, 0));
        vmk::gs_texture_release_handle(staging);
        return out;
    }

    fs::path root;
    char saved[1024] = {};
    bool had_root = false;
};

TEST_F(MovieTexture, LanguageVariantsAndTheAdvertisementVolume) {
    struct row {
        const char* path;
        vmk::s32 language;
        const char* opened;
        float scale;
    };
    const row rows[] = {
        {"data/mvstm/a1010.usm", 2, "data/mvstm/a1010_KO.usm", 1.0f},
        {"data/mvstm/a1010.usm", 1, "data/mvstm/a1010_ZH.usm", 1.0f},
        {"data/mvstm/a1010.usm", 0, "data/mvstm/a1010_JA.usm", 1.0f},
        {"data/mvstm/a1010.usm", 3, "data/mvstm/a1010.usm", 1.0f},
        {"data/mvstm/b2300.usm", 1, "data/mvstm/b2300_JA.usm", 1.0f},
        {"data\\mvstm\\b2300.usm", 0, "data\\mvstm\\b2300_JA.usm", 1.0f},
        {"data/mvstm/b2300.usm", 3, "data/mvstm/b2300.usm", 1.0f},
        {"a1010", 2, "a1010_KO.usm", 1.0f},
        {"data/mvstm/a10100.usm", 2, "data/mvstm/a10100.usm", 1.0f},
        {"data/mvstm/advertise.usm", 0, "data/mvstm/advertise.usm", 0.6f},
        {"data/mvstm/advertise2.usm", 0, "data/mvstm/advertise2.usm", 1.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        core::set_language(r.language);
        movie_texture t;
        open(t, r.path);
        EXPECT_STREQ(t.name(), r.opened);
        EXPECT_EQ(t.volume_scale(), r.scale);
        EXPECT_EQ(t.state(), movie_texture::opened);
    }
}

TEST(MovieVolume, SettingsSoloMuteAndFaders) {
    const snd::sound_def_view empty;
    struct row {
        const char* name;
        vmk::u32 layer;
        vmk::u32 flags;
        float expected;
    };
    // Master fader 0.5 at option 80, movie fader 0.75 at option 40.
    const float full = 0.8f * 0.5f * 0.4f * 0.75f;
    const row rows[] = {
        {"no flags", 3, 0, full},
        {"solo on the movie layer", 3, k_scene_solo, full},
        {"solo on another layer", 5, k_scene_solo, 0.0f},
        {"solo on the master layer", 0, k_scene_solo, 0.0f},
        {"movie layer muted", 3, k_scene_mute, 0.0f},
        {"master muted", 0, k_scene_mute, 0.0f},
        {"another layer muted", 7, k_scene_mute, full},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        CSoundSceneState scene(&empty);
        scene.Layer(0)->current = 0.5f;
        scene.Layer(3)->current = 0.75f;
        scene.SetLayerFlags(r.layer, r.flags);
        EXPECT_FLOAT_EQ(movie_texture::settings_volume(&scene, 80, 40), r.expected);
    }
    EXPECT_EQ(movie_texture::settings_volume(nullptr, 100, 100), 0.0f);
}

TEST_F(MovieTexture, TextureSizesFollowTheMovieTheFlagsAndTheDisplay) {
    fixtures::movie_plan plan;
    plan.frames = 1;
    const std::pair<int, int> sizes[] = {{512, 288}, {640, 400}, {1280, 540}};
    for (auto [w, h] : sizes) {
        plan.width = w;
        plan.height = h;
        write(("m" + std::to_string(w) + ".usm").c_str(), plan);
    }
    vmk::cgs_system* system = vmk::gs_context();
    struct row {
        const char* path;
        int alpha;
        vmk::u32 display;
        int req_w, req_h;
        int tex_w, tex_h;
    };
    const row rows[] = {
        {"data/mvstm/m512.usm", 0, 800, 0, 0, 1280, 720},
        {"data/mvstm/m512.usm", 1, 800, 0, 0, 1280, 720},
        {"data/mvstm/m512.usm", 0, 1920, 0, 0, 512, 288},
        {"data/mvstm/m512.usm", 1, 1920, 0, 0, 512, 288},
        {"data/mvstm/m640.usm", 0, 1920, 0, 0, 1280, 720},
        {"data/mvstm/m640.usm", 1, 1920, 0, 0, 640, 400},
        {"data/mvstm/m1280.usm", 0, 800, 0, 0, 1280, 540},
        {"data/mvstm/m1280.usm", 1, 800, 0, 0, 1280, 540},
        {"data/mvstm/m640.usm", 1, 800, 320, 200, 320, 200},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " alpha " + std::to_string(r.alpha) + " display " +
                     std::to_string(r.display));
        if (system == nullptr && r.display != 800) {
            continue;
        }
        if (system != nullptr) {
            system->screen_width = r.display;
        }
        movie_texture t;
        open(t, r.path, r.alpha, r.req_w, r.req_h);
        ASSERT_TRUE(run_until(t, [&] { return t.state() >= movie_texture::preparing; }));
        EXPECT_EQ(t.texture_width(), r.tex_w);
        EXPECT_EQ(t.texture_height(), r.tex_h);
        EXPECT_EQ(vmk::gs_texture_width(t.plane(0)), vmk::u32(r.tex_w));
        EXPECT_EQ(vmk::gs_texture_height(t.plane(1)), vmk::u32(r.tex_h / 2));
    }
}

TEST_F(MovieTexture, FramesReachTheYUVTexturesInOrderClippedToTheirSize) {
    fixtures::movie_plan plan;  // 34×18: chroma planes 17×9
    plan.frames = 4;
    write("frames.usm", plan);
    struct row {
        const char* name;
        int w, h;
    };
    const row rows[] = {{"the movie's size", 34, 18},
                        {"smaller textures: frames clipped", 16, 8},
                        {"larger textures: the rest black", 64, 32}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        movie_texture t;
        open(t, "data/mvstm/frames.usm", 1, r.w, r.h);
        t.player()->set_manual_timer();
        ASSERT_TRUE(run_until(t, [&] { return t.state() == movie_texture::ready; }));
        EXPECT_EQ(t.get_frame_count(), plan.frames);
        t.play();
        EXPECT_EQ(t.state(), movie_texture::playing);
        const int cw = r.w / 2;
        const int ch = r.h / 2;
        // The last texel the frame reaches in each plane, and one past it.
        const int yx = std::min(r.w, 34) - 1, yy = std::min(r.h, 18) - 1;
        const int cx = std::min(cw, 17) - 1, cy = std::min(ch, 9) - 1;
        int expected = 0;
        ASSERT_TRUE(run_until(t, [&] {
            if ((t.flags() & movie_texture::k_no_new_frame) == 0 &&
                t.state() == movie_texture::playing) {
                EXPECT_EQ(t.get_frame_number(), expected);
                const auto y = texels(t.plane(0));
                const auto u = texels(t.plane(1));
                const auto v = texels(t.plane(2));
                EXPECT_EQ(y.size(), std::size_t(r.w) * r.h);
                EXPECT_EQ(u.size(), std::size_t(cw) * ch);
                EXPECT_EQ(y[std::size_t(yy) * r.w + yx], fixtures::movie_luma(expected));
                EXPECT_EQ(u[std::size_t(cy) * cw + cx], fixtures::movie_u(expected));
                EXPECT_EQ(v[std::size_t(cy) * cw], fixtures::movie_v(expected));
                if (r.w > 34) {
                    EXPECT_EQ(y[35], 16) << "black past the frame's columns";
                    EXPECT_EQ(u[std::size_t(ch - 1) * cw], 128) << "neutral past the frame's rows";
                }
                ++expected;
            }
            return t.state() == movie_texture::stopped;
        }));
        EXPECT_EQ(expected, plan.frames);
    }
}

TEST_F(MovieTexture, StopFadesOverItsFramesAndLoopingRestartsWithoutReopening) {
    fixtures::movie_plan plan;
    plan.frames = 40;
    write("long.usm", plan);
    movie_texture t;
    EXPECT_FALSE(t.stop(30)) << "not playing";
    open(t, "data/mvstm/long.usm");
    t.player()->set_manual_timer();
    ASSERT_TRUE(run_until(t, [&] { return t.state() == movie_texture::ready; }));
    EXPECT_FALSE(t.stop(30));
    EXPECT_EQ(t.state(), movie_texture::ready);
    t.play();
    frame(t);
    ASSERT_TRUE(t.stop(30));
    for (int i = 29; i > 0; --i) {
        frame(t);
        EXPECT_FLOAT_EQ(t.fade_factor(), float(i) / 30.0f);
        EXPECT_EQ(t.state(), movie_texture::playing);
    }
    frame(t);
    EXPECT_EQ(t.state(), movie_texture::stopped);
    EXPECT_EQ(t.fade_factor(), 0.0f);

    plan.frames = 3;
    write("short.usm", plan);
    movie_texture loop;
    open(loop, "data/mvstm/short.usm");
    loop.set_loop(true);
    ASSERT_TRUE(run_until(loop, [&] { return loop.state() == movie_texture::ready; }));
    loop.play();
    ASSERT_TRUE(run_until(loop, [&] { return loop.state() == movie_texture::stopped; }));
    const snd::movie_player* same = loop.player();
    ASSERT_TRUE(run_until(loop, [&] { return loop.is_ready(); }));
    EXPECT_TRUE(loop.try_play());
    EXPECT_EQ(loop.state(), movie_texture::playing);
    EXPECT_EQ(loop.player(), same);
}

TEST_F(MovieTexture, AMissingOrBrokenFileRetriesFromPreparing) {
    std::ofstream(root / "data/mvstm/broken.usm") << "not a movie at all";
    for (const char* path : {"data/mvstm/missing.usm", "data/mvstm/broken.usm"}) {
        SCOPED_TRACE(path);
        movie_texture t;
        open(t, path);
        // The error is looked for between the driver's service and the
        // texture's update: the update restarts a failed player at once.
        bool failed = false;
        for (int i = 0; i < 5000 && !failed; ++i) {
            snd::g_movie_system->update();
            failed = t.player()->get_state() == 4;
            t.update();
            if (!failed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_TRUE(failed);
        EXPECT_EQ(t.state(), movie_texture::preparing);
        EXPECT_NE(t.flags() & movie_texture::k_auto_play, 0u);
    }
}

}  // namespace
