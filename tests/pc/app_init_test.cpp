// The application's bring-up and teardown run by the shell itself (no
// recording frame service): the order in which the managers are made and
// destroyed, the root action that lives through the frames, the globals
// cleared afterwards, the storage wait, and the device
// start with its failure box.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/services/folders.h"
#include "engine/core/system.h"
#include "engine/gs/gs_service.h"
#include "pc/app_init.h"
#include "pc/app_main.h"
#include "pc/display_manager.h"
#include "pc/glyph_service.h"
#include "pc/graphics_settings.h"
#include "platform/storefront/storefront.h"
#include "platform/window/window.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/camera/camera_base.h"
#include "src/device/input_service.h"
#include "src/file/file_manager.h"
#include "src/human/human_service.h"
#include "src/memory/alloc.h"
#include "src/render/render_service.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_service.h"
#include "src/system_utility/system_utility.h"
#include "src/system_utility/user_data_folder.h"
#include "src/ui/ui_service.h"
#include "src/util/exchange_board.h"
#include "src/util/random.h"
#include "tests/pc/saved_env.h"
#include "tests/src/core/call_log.h"

namespace {

testlog::call_log g_log;

std::string flag(const char* name, bool on) { return std::string(name) + (on ? " 1" : " 0"); }

bool root_live() {
    CActionManager* m = CActionManager::Get();
    return m != nullptr && m->GetAction(0) != nullptr;
}

std::string heap() { return "heap " + std::to_string(mem_current_heap()); }

class recording_render : public render::service {
public:
    bool loads = true;
    bool create_shader_set() override {
        g_log.add("render.create_shader_set(" + heap() + ")");
        return true;
    }
    bool load_shader_set() override {
        g_log.add("render.load_shader_set");
        return loads;
    }
    void delete_shader_set() override {
        g_log.add("render.delete_shader_set(" + flag("random", g_random != nullptr) + ")");
    }
    void reset_globals() override { g_log.add("render.reset_globals"); }
    void create_mesh_loader() override { g_log.add("render.create_mesh_loader"); }
    void release_mesh_loader() override { g_log.add("render.release_mesh_loader"); }
    void create_render_target_manager() override { g_log.add("render.create_rt_manager"); }
    void destroy_render_target_manager() override { g_log.add("render.destroy_rt_manager"); }
    void create_human_table() override { g_log.add("render.create_human_table"); }
    void release_human_table() override {
        g_log.add("render.release_human_table(" + flag("files", CFileManager::Get() != nullptr) +
                  ")");
    }
    void create_frustum_state() override {
        g_log.add("render.create_frustum_state(" +
                  flag("actions", CActionManager::Get() != nullptr) + ", " +
                  flag("files", CFileManager::Get() != nullptr) + ")");
    }
    void delete_frustum_state() override { g_log.add("render.delete_frustum_state"); }
    void create_occlusion() override { g_log.add("render.create_occlusion"); }
    void finalize_occlusion() override { g_log.add("render.finalize_occlusion"); }
    void cond_index_setup() override { g_log.add("render.cond_index_setup"); }
    void cond_index_release() override {
        g_log.add("render.cond_index_release(" + flag("actions", CActionManager::Get() != nullptr) +
                  ", " + flag("board", util::g_exchange_board != nullptr) + ", " +
                  flag("folder", g_user_data_folder != nullptr) + ")");
    }
    void create_shadow_map() override {
        g_log.add("render.create_shadow_map(" + flag("random", g_random != nullptr) + ")");
    }
    void destroy_shadow_map() override { g_log.add("render.destroy_shadow_map"); }
};

class recording_sound : public snd::service {
public:
    bool initializes = true;
    bool create_sound_system() override {
        g_log.add("snd.create_sound_system(" + heap() + ")");
        return true;
    }
    bool initialize_sound_system() override {
        g_log.add("snd.initialize_sound_system");
        return initializes;
    }
    ::isl_file_access* create_file_access() override {
        g_log.add("snd.create_file_access");
        return nullptr;
    }
    void create_stream_player() override { g_log.add("snd.create_stream_player(" + heap() + ")"); }
    void initialize_stream_player() override { g_log.add("snd.initialize_stream_player"); }
    void start_sound_system() override { g_log.add("snd.start_sound_system"); }
    void stop_sound_system() override { g_log.add("snd.stop_sound_system"); }
    void shutdown_stream_player() override { g_log.add("snd.shutdown_stream_player"); }
    void shutdown_sound_system() override { g_log.add("snd.shutdown_sound_system"); }
};

class recording_actions : public action::service {
public:
    void CreatePopupStack() override { g_log.add("action.create_popup_stack(" + heap() + ")"); }
    void ReleasePopupStack() override { g_log.add("action.release_popup_stack"); }
};

class recording_glyphs : public glyph::service {
public:
    void load_maps() override { g_log.add("glyph.load_maps"); }
    void free_maps() override { g_log.add("glyph.free_maps"); }
};

class recording_ui : public ui::service {
public:
    void start_scene_player() override { g_log.add("ui.start_scene_player"); }
    void stop_scene_player() override { g_log.add("ui.stop_scene_player"); }
    void create_ui_manager() override { g_log.add("ui.create_ui_manager"); }
    void release_ui_manager() override { g_log.add("ui.release_ui_manager"); }
    void create_renderer_2d() override { g_log.add("ui.create_renderer_2d"); }
    void release_renderer_2d() override { g_log.add("ui.release_renderer_2d"); }
};

class recording_input : public input::service {
public:
    void create_device_manager(vmk::u32 slots) override {
        g_log.add("input.create_device_manager(" + std::to_string(slots) + ")");
    }
    void delete_device_manager() override { g_log.add("input.delete_device_manager"); }
};

class recording_seq : public seq::service {
public:
    void create_sequence_manager() override {
        g_log.add("seq.create_sequence_manager(" +
                  flag("board", util::g_exchange_board != nullptr) + ", " +
                  flag("folder", g_user_data_folder != nullptr) + ")");
    }
    void set_start_value(vmk::s32 value) override {
        g_log.add("seq.set_start_value(" + std::to_string(value) + ", " +
                  flag("root", root_live()) + ")");
    }
    void end_sequence_manager() override { g_log.add("seq.end_sequence_manager"); }
    void delete_sequence_manager() override { g_log.add("seq.delete_sequence_manager"); }
    void create_scenario_manager() override { g_log.add("seq.create_scenario_manager"); }
    void delete_scenario_manager() override {
        g_log.add("seq.delete_scenario_manager(" + flag("root", root_live()) + ")");
    }
};

class recording_human : public human::service {
public:
    void create_draw_state() override { g_log.add("human.create_draw_state"); }
    void free_draw_state() override { g_log.add("human.free_draw_state"); }
};

class recording_device : public vmk::gs_service {
public:
    vmk::result start = vmk::k_ok;
    vmk::gs_start_record record;
    void* region = nullptr;
    std::vector<float> lod_bias = std::vector<float>(vmk::k_gs_sampler_slots, -1.0f);
    vmk::result start_threads(const vmk::gs_start_record& r) override {
        record = r;
        region = mem_graphics_region();
        g_log.add("gs.start_threads");
        return start;
    }
    void sprite_batch_create(vmk::u32 entries) override {
        g_log.add("gs.sprite_batch_create(" + std::to_string(entries) + ")");
    }
    void set_sampler_lod_bias(vmk::u32 slot, float value) override {
        if (slot < lod_bias.size()) {
            lod_bias[slot] = value;
        }
    }
    void create_work_buffers() override { g_log.add("gs.create_work_buffers"); }
};

// The real application, with what it left behind looked at around each call.
class observed_app : public pc::app_service {
public:
    struct globals {
        bool actions = false, root = false, files = false, folder = false, board = false,
             random = false;
    };
    static globals now() {
        return {CActionManager::Get() != nullptr,  root_live(),
                CFileManager::Get() != nullptr,    g_user_data_folder != nullptr,
                util::g_exchange_board != nullptr, g_random != nullptr};
    }
    vmk::result InitDirect3D() override {
        g_log.take();
        const vmk::result r = pc::app_service::InitDirect3D();
        keep(device_log);
        device_result = r;
        window_mode = CDisplayManager::Instance().request.window_mode;
        return r;
    }
    vmk::result InitApplication() override {
        g_log.take();
        const vmk::result r = pc::app_service::InitApplication();
        keep(init_log);
        after_init = now();
        return r;
    }
    void ShutdownApplication() override {
        g_log.take();
        pc::app_service::ShutdownApplication();
        keep(teardown_log);
        after_teardown = now();
    }
    // Lines taken while the engine heaps are up are kept in logs whose storage
    // outlives them.
    static void keep(testlog::call_log& into) {
        for (const std::string& line : g_log.take()) {
            into.add(line);
        }
    }
    vmk::result device_result = -1;
    vmk::u32 window_mode = 99;
    testlog::call_log device_log, init_log, teardown_log;
    globals after_init, after_teardown;
};

// The last box shown (fixed storage: boxes come while the engine heaps are up).
int g_boxes = 0;
char g_box_text[512];
char g_box_caption[128];
void box(platform::window::handle, const char* text, const char* caption) {
    ++g_boxes;
    std::snprintf(g_box_text, sizeof(g_box_text), "%s", text != nullptr ? text : "");
    std::snprintf(g_box_caption, sizeof(g_box_caption), "%s", caption != nullptr ? caption : "");
}

int g_storage_calls = 0;
vmk::s32 storage_ready_third_time() {
    ++g_storage_calls;
    g_log.add("storage(" + std::to_string(g_storage_calls >= 3) + ")");
    return g_storage_calls >= 3 ? 1 : 0;
}

class AppInit : public ::testing::Test {
protected:
    // The settings object is made on first use and kept for the process; made
    // here, before any run, it does not live in a run's engine heaps.
    static void SetUpTestSuite() { GraphicSettings::Instance(); }

    void SetUp() override {
        char pattern[] = "/tmp/app_init_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        env_.save({"XDG_CONFIG_HOME", "XDG_DATA_HOME"});
        std::filesystem::create_directories(root_ + "/config");
        std::filesystem::create_directories(root_ + "/local");
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ + "/local").c_str(), 1);

        g_log.take();
        g_boxes = 0;
        pc::install_app_service(&app_);
        action::install_seam(&actions_);
        glyph::install_seam(&glyphs_);
        render::install_seam(&render_);
        snd::install_seam(&sound_);
        ui::install_seam(&ui_);
        input::install_seam(&input_);
        seq::install_seam(&seq_);
        human::install_seam(&human_);
        vmk::gs_seam_install(&device_);
        window_ = platform::window::null_backend();
        window_.message_box = box;
        platform::window::set_backend(&window_);
        platform::window::null_reset();
        system_utility::reset_all_for_tests();

        options_.instance_lock_folder = root_.c_str();
        options_.print_summary = false;
        options_.max_frames = 3;
    }
    void TearDown() override {
        pc::install_app_service(nullptr);
        action::install_seam(nullptr);
        glyph::install_seam(nullptr);
        render::install_seam(nullptr);
        snd::install_seam(nullptr);
        ui::install_seam(nullptr);
        input::install_seam(nullptr);
        seq::install_seam(nullptr);
        human::install_seam(nullptr);
        vmk::gs_seam_install(nullptr);
        platform::storefront::set_backend(nullptr);
        pc::set_storage_ready_probe(nullptr);
        platform::window::set_backend(nullptr);
        platform::window::null_reset();
        system_utility::reset_all_for_tests();
        env_.restore();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string root_;
    pc_test::saved_env env_;
    observed_app app_;
    recording_actions actions_;
    recording_glyphs glyphs_;
    recording_render render_;
    recording_sound sound_;
    recording_ui ui_;
    recording_input input_;
    recording_seq seq_;
    recording_human human_;
    recording_device device_;
    platform::window::backend window_{};
    pc::launch_options options_;
};

TEST_F(AppInit, ManagersAreMadeAndDestroyedInTheirOrderAndTheRootActionLivesThroughTheRun) {
    pc::run_report report;
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    EXPECT_EQ(report.end, pc::run_end::quit_message);
    EXPECT_EQ(report.frames, 3u);

    EXPECT_EQ(app_.init_log.take(), (std::vector<std::string>{
                                        "action.create_popup_stack(heap 2)",
                                        "render.create_shader_set(heap 2)",
                                        "render.load_shader_set",
                                        "snd.create_sound_system(heap 8)",
                                        "snd.initialize_sound_system",
                                        "snd.create_file_access",
                                        "snd.create_stream_player(heap 8)",
                                        "snd.initialize_stream_player",
                                        "input.create_device_manager(9)",
                                        "render.reset_globals",
                                        "ui.start_scene_player",
                                        "ui.create_ui_manager",
                                        "render.create_mesh_loader",
                                        "render.create_rt_manager",
                                        "gs.create_work_buffers",
                                        "human.create_draw_state",
                                        "ui.create_renderer_2d",
                                        "render.create_human_table",
                                        "render.create_frustum_state(actions 1, files 1)",
                                        "render.create_occlusion",
                                        "render.cond_index_setup",
                                        "seq.create_sequence_manager(board 1, folder 1)",
                                        "seq.create_scenario_manager",
                                        "render.create_shadow_map(random 1)",
                                        "glyph.load_maps",
                                        "snd.start_sound_system",
                                        "seq.set_start_value(-1, root 1)",
                                    }));
    EXPECT_TRUE(app_.after_init.actions);
    EXPECT_TRUE(app_.after_init.root);
    EXPECT_TRUE(app_.after_init.files);
    EXPECT_TRUE(app_.after_init.folder);
    EXPECT_TRUE(app_.after_init.board);
    EXPECT_TRUE(app_.after_init.random);

    EXPECT_EQ(app_.teardown_log.take(),
              (std::vector<std::string>{
                  "action.release_popup_stack",
                  "seq.end_sequence_manager",
                  "seq.delete_scenario_manager(root 0)",
                  "seq.delete_sequence_manager",
                  "render.cond_index_release(actions 0, board 0, folder 0)",
                  "render.destroy_shadow_map",
                  "render.finalize_occlusion",
                  "render.delete_frustum_state",
                  "glyph.free_maps",
                  "render.release_human_table(files 0)",
                  "ui.release_renderer_2d",
                  "render.delete_shader_set(random 0)",
                  "render.destroy_rt_manager",
                  "human.free_draw_state",
                  "render.release_mesh_loader",
                  "ui.release_ui_manager",
                  "ui.stop_scene_player",
                  "input.delete_device_manager",
                  "snd.stop_sound_system",
                  "snd.shutdown_stream_player",
                  "snd.shutdown_sound_system",
              }));
    const observed_app::globals& g = app_.after_teardown;
    EXPECT_FALSE(g.actions || g.root || g.files || g.folder || g.board || g.random);
    EXPECT_EQ(pc::g_shader_archive, nullptr);  // there is no shader archive to open here
}

TEST_F(AppInit, FailedSoundInitialisationAndShaderLoadSkipTheirFollowers) {
    sound_.initializes = false;
    render_.loads = false;
    options_.max_frames = 1;
    EXPECT_EQ(pc::app_main(options_), 0);
    const std::vector<std::string> log = app_.init_log.take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "snd.create_file_access"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "snd.create_stream_player(heap 8)"), 1);
    EXPECT_EQ(pc::g_default_file_access, nullptr);
    EXPECT_EQ(pc::g_shader_archive, nullptr);
    EXPECT_TRUE(app_.after_init.root);  // everything else goes on
}

TEST_F(AppInit, TeardownWithoutAnythingMadeIsHarmlessAndCanRunTwice) {
    pc::ShutdownApplication();
    pc::ShutdownApplication();
    EXPECT_EQ(CActionManager::Get(), nullptr);
    EXPECT_EQ(CFileManager::Get(), nullptr);
    EXPECT_EQ(util::g_exchange_board, nullptr);
    EXPECT_EQ(g_random, nullptr);
    EXPECT_EQ(g_user_data_folder, nullptr);
    // Every release was still asked for: each does nothing without its object.
    const std::vector<std::string> log = g_log.take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "snd.shutdown_sound_system"), 2);
}

TEST_F(AppInit, TeardownWaitsForTheStorageBeforeDestroyingAnything) {
    g_storage_calls = 0;
    pc::set_storage_ready_probe(storage_ready_third_time);
    options_.max_frames = 1;
    EXPECT_EQ(pc::app_main(options_), 0);
    const std::vector<std::string> log = app_.teardown_log.take();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
              (std::vector<std::string>{"storage(0)", "storage(0)", "storage(1)",
                                        "action.release_popup_stack"}));
}

TEST_F(AppInit, DeviceStartGetsItsRecordAndTheRenderStateIsSetUp) {
    options_.max_frames = 1;
    camera::set_display_aspect(0.0f);
    EXPECT_EQ(pc::app_main(options_), 0);
    // Without a swap chain the cameras build for the size asked for.
    EXPECT_FLOAT_EQ(camera::display_aspect(), 1920.0f / 1080.0f);
    EXPECT_EQ(app_.device_result, vmk::k_ok);
    EXPECT_EQ(app_.device_log.take(),
              (std::vector<std::string>{"gs.start_threads", "gs.sprite_batch_create(2560)"}));
    EXPECT_EQ(g_boxes, 0);
    const vmk::gs_start_record& r = device_.record;
    EXPECT_EQ(r.width, 1920u);
    EXPECT_EQ(r.height, 1080u);
    EXPECT_EQ(r.flags, 0x8003u);
    EXPECT_NE(r.window, 0u);
    EXPECT_EQ(r.heap_block, device_.region);
    EXPECT_EQ(r.heap_size, 0x20000000u);
    EXPECT_EQ(r.options[0], 1u);
    EXPECT_EQ(r.options[1], 1u);
    EXPECT_EQ(device_.lod_bias, std::vector<float>(vmk::k_gs_sampler_slots, 0.0f));
}

TEST_F(AppInit, BigScreenModeStartsInFullScreenWhateverTheSettingsSay) {
    options_.max_frames = 1;
    EXPECT_EQ(pc::app_main(options_), 0);
    // The settings object keeps the path it built first (in this process it
    // may name the folder of an earlier test): the file is made there, so the
    // runs below take that roaming folder as theirs (writes go only below it).
    const std::filesystem::path ini = GraphicSettings::Instance().GetPath();
    ASSERT_FALSE(ini.empty());
    ::setenv("XDG_CONFIG_HOME", ini.parent_path().parent_path().parent_path().c_str(), 1);
    std::filesystem::path made;  // the topmost folder made here, removed at the end
    for (std::filesystem::path p = ini.parent_path();
         !p.empty() && p != p.root_path() && !std::filesystem::exists(p); p = p.parent_path()) {
        made = p;
    }
    std::filesystem::create_directories(ini.parent_path());
    EXPECT_EQ(pc::app_main(options_), 0);  // writes the settings file
    std::string text;
    {
        std::ifstream in(ini);
        ASSERT_TRUE(in.good()) << ini;
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::regex mode_line(R"(window_mode\s*=\s*-?\d+)");
    ASSERT_TRUE(std::regex_search(text, mode_line)) << text;
    std::ofstream(ini, std::ios::trunc) << std::regex_replace(text, mode_line, "window_mode=1");

    EXPECT_EQ(pc::app_main(options_), 0);
    EXPECT_EQ(app_.window_mode, 1u);  // a window, as the settings say

    platform::storefront::backend big_screen = platform::storefront::null_backend();
    big_screen.big_screen_mode = [] { return true; };
    platform::storefront::set_backend(&big_screen);
    EXPECT_EQ(pc::app_main(options_), 0);
    platform::storefront::set_backend(nullptr);
    EXPECT_EQ(app_.window_mode, 0u);
    if (!made.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    }
}

TEST_F(AppInit, DeviceFailureShowsItsBoxAndTheCloseRequestEndsTheRun) {
    device_.start = vmk::k_fail;
    options_.max_frames = 100;  // only a bound: the close request ends the run first
    pc::run_report report;
    EXPECT_EQ(pc::app_main(options_, &report), 0);
    EXPECT_EQ(app_.device_result, vmk::k_fail);
    EXPECT_EQ(g_boxes, 1);
    EXPECT_STREQ(g_box_text, pc::k_device_error_text);
    EXPECT_STREQ(g_box_caption, pc::k_device_error_caption);
    EXPECT_EQ(app_.device_log.take(), std::vector<std::string>{"gs.start_threads"});
    EXPECT_EQ(report.end, pc::run_end::quit_message);
    EXPECT_LT(report.frames, 10u);
}

}  // namespace
