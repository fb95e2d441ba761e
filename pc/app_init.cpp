#include "pc/app_init.h"

#include <cstdio>
#include <new>

#include "engine/core/lock.h"
#include "engine/core/services/folders.h"
#include "engine/core/services/shader_holder.h"
#include "engine/core/tick.h"
#include "engine/core/timer.h"
#include "engine/gs/gs_post_effects.h"
#include "engine/gs/gs_service.h"
#include "engine/pad/pad_service.h"
#include "pc/app_main.h"
#include "pc/cabaret_entry.h"
#include "pc/display_manager.h"
#include "pc/glyph_service.h"
#include "pc/graphics_settings.h"
#include "pc/screen_aspect.h"
#include "platform/storefront/storefront.h"
#include "platform/window/window.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/camera/camera_dead.h"
#include "src/camera/camera_manager.h"
#include "src/device/input_service.h"
#include "src/entity/entity_actions.h"
#include "src/file/file_manager.h"
#include "src/file/fs_default.h"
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

namespace pc {

constinit vmk::shader_holder* g_shader_archive = nullptr;
constinit ::isl_file_access* g_default_file_access = nullptr;

namespace {

constexpr vmk::u32 k_storage_wait_ms = 100;

storage_ready_fn g_storage_ready = system_utility::is_storage_ready;

using heap_scope = mem_heap_scope;

// The requested display configuration from the graphics settings; the
// storefront's big-screen mode asks for full screen whatever they say.
DisplayRequest read_requested_configuration() {
    GraphicSettings& settings = GraphicSettings::Instance();
    settings.Open();  // graphics.ini, render_scale clamped
    DisplayRequest request;
    request.adapter = 0;
    request.output = settings.GetOutputId(false);
    settings.GetResolution(&request.fullscreen_width, &request.fullscreen_height, false);
    request.window_mode = settings.GetWindowMode(false);
    request.refresh_numerator = settings.GetRefreshRateNum(false);
    request.refresh_denominator = settings.GetRefreshRateDenom(false);
    request.window_left = settings.GetWindowLeft();
    request.window_top = settings.GetWindowTop();
    request.window_width = settings.GetWindowWidth(false);
    request.window_height = settings.GetWindowHeight(false);
    if (platform::storefront::big_screen_mode()) {
        request.window_mode = static_cast<vmk::s32>(k_window_mode_fullscreen);
    }
    return request;
}

void create_action_manager() {
    if (CActionManager::Get() != nullptr) {
        return;
    }
    heap_scope heap(k_heap_instance);
    CActionManager* manager = new (std::nothrow) CActionManager();
    if (manager != nullptr) {
        // The passes run as standing jobs of their phases until the game
        // modes run them.
        action::create_pass_jobs(*manager);
    }
}

void create_random() {
    if (g_random != nullptr) {
        return;
    }
    CRandom* random = new (std::nothrow) CRandom();
    if (random != nullptr) {
        random_seed(random, vmk::ticks_to_3000ths(perf_counter_now()));
    }
    g_random = random;
}

}  // namespace

storage_ready_fn set_storage_ready_probe(storage_ready_fn probe) {
    storage_ready_fn previous = g_storage_ready;
    g_storage_ready = probe != nullptr ? probe : system_utility::is_storage_ready;
    return previous;
}

vmk::result InitDirect3D() {
    const shell_globals& sh = shell();
    vmk::gs_start_record record;
    record.width = static_cast<vmk::u32>(sh.width);
    record.height = static_cast<vmk::u32>(sh.height);
    record.window = sh.main_window;
    record.render_mode = sh.render_mode;
    record.heap_block = mem_graphics_region();

    CDisplayManager& display = CDisplayManager::Instance();
    DisplayWindowDesc window_desc;
    window_desc.window = sh.main_window;
    vmk::result status = vmk::k_fail;
    if (display.Enumerate(&window_desc) == 0) {
        display.request = read_requested_configuration();
        // What the frame's post-effect passes take from graphics.ini.
        const GraphicSettings& graphics = GraphicSettings::Instance();
        vmk::gs_post_settings post;
        post.render_width = record.width;
        post.render_height = record.height;
        post.render_scale = graphics.GetRenderScale();
        post.alternate_render_scale = post.render_scale;
        post.anti_aliasing_type = graphics.GetAntiAliasingType();
        post.cas_type = graphics.GetCasType();
        post.cas_sharpening_level = graphics.GetCasSharpeningLevel();
        vmk::gs_set_post_settings(post);
        status = vmk::gs_start_threads(record);
    }
    if (status == vmk::k_ok) {
        if (display.placed == 0) {
            // Nothing will apply the settings to a window (no display): their
            // values are checked and clamped all the same before they are kept.
            GraphicSettings::Instance().ValidateWithoutDisplay();
        }
        // The cameras build for the back buffer when there is one, else for
        // the size the device was asked for.
        vmk::u32 width = 0;
        vmk::u32 height = 0;
        if (vmk::gs_seam().swap_chain_size(&width, &height)) {
            publish_display_aspect(width, height);
        } else {
            publish_display_aspect(record.width, record.height);
        }
        vmk::gs_seam().sprite_batch_create(vmk::k_gs_sprite_batch_entries);
        for (vmk::u32 slot = 0; slot < vmk::k_gs_sampler_slots; ++slot) {
            // Through the seam: the engine's own gs_set_sampler_lod_bias is
            // the render context's call of the same name.
            vmk::gs_seam().set_sampler_lod_bias(slot, 0.0f);
        }
        return vmk::k_ok;
    }

    platform::window::message_box(sh.main_window, k_device_error_text, k_device_error_caption);
    // The close message ends the run once the main loop runs; it goes to the
    // main window when the display manager has none yet.
    platform::window::message close;
    close.window =
        display.window != platform::window::k_no_window ? display.window : sh.main_window;
    close.id = platform::window::k_msg_close;
    platform::window::post(close);
    return status;
}

vmk::result ApplyGraphicsSettings() {
    vmk::gs_wait_render(true);
    const vmk::result applied =
        static_cast<vmk::result>(GraphicSettings::Instance().ValidateAndApply());
    CDisplayManager::Instance().switching.exchange(0, std::memory_order_acq_rel);
    return applied;
}

bool DisplayPlaced() { return CDisplayManager::Instance().placed != 0; }

vmk::result InitApplication() {
    heap_scope instance_heap(k_heap_instance);

    // 1-2. An archive that earlier versions left beside the game stays where it
    // is: the game deletes nothing outside the user folders.
    action::seam().CreatePopupStack();

    // 3. The shader set; its archive only when the set loaded.
    {
        heap_scope heap(k_heap_instance);
        render::service& r = render::seam();
        if (r.create_shader_set() && r.load_shader_set() && g_shader_archive == nullptr) {
            char path[300];
            std::snprintf(path, sizeof(path), k_shader_archive_format, k_shader_archive_name);
            g_shader_archive = vmk::shader_holder_create(path);
        }
    }
    // 4. The sound system; the default file access once it initialised.
    {
        heap_scope heap(k_heap_sound);
        snd::service& s = snd::seam();
        if (s.create_sound_system() && s.initialize_sound_system()) {
            if (::isl_file_access* access = s.create_file_access(); access != nullptr) {
                g_default_file_access = access;
                vmk::fs_install(access);
            }
        }
    }
    // 5. The stream player.
    {
        heap_scope heap(k_heap_sound);
        snd::seam().create_stream_player();
        snd::seam().initialize_stream_player();
    }
    // 6.
    input::seam().create_device_manager(input::k_device_manager_pad_slots);
    // 7.
    render::seam().reset_globals();
    ui::seam().start_scene_player();
    ui::seam().create_ui_manager();
    render::seam().create_mesh_loader();
    render::seam().create_render_target_manager();
    vmk::gs_create_work_buffers();
    // 8.
    human::seam().create_draw_state();
    ui::seam().create_renderer_2d();
    render::seam().create_human_table();
    // 9-10. The action manager and the actions built so far that replace their
    // type's stand-in.
    create_action_manager();
    cabaret::install_entry_action();
    entity::install_entity_actions();
    camera::install_camera_actions();
    camera::install_stage_and_special_cameras();
    CFileManager::Create(k_file_manager_slots);
    // 11.
    render::seam().create_frustum_state();
    render::seam().create_occlusion();
    render::seam().cond_index_setup();
    // 12-13.
    user_data_folder_startup();
    util::create_exchange_board();
    seq::seam().create_sequence_manager();
    seq::seam().create_scenario_manager();
    // 14.
    create_random();
    // 15-16.
    render::seam().create_shadow_map();
    glyph::seam().load_maps();
    snd::seam().start_sound_system();
    // 17. The root action, under the slot's current occupant (none yet).
    if (CActionManager* manager = CActionManager::Get(); manager != nullptr) {
        manager->CreateActionById(action::k_type_root, manager->GetAction(action::k_type_root));
        // The entity registry, the visibility manager and the camera manager, live from the start
        // until the resident-data loader that creates them is built.
        if (CActionBase* root = manager->GetAction(action::k_type_root); root != nullptr) {
            manager->CreateActionById(entity::k_type_entity_registry, root);
            manager->CreateActionById(action::k_type_visible_manager, root);
            manager->CreateActionById(action::k_type_camera_manager, root);
        }
    }
    // 18.
    seq::seam().set_start_value(seq::k_start_sequence_none);
    return vmk::k_ok;
}

void ShutdownApplication() {
    // 1-2. Nothing is destroyed before the storage is ready.
    vmk::pad_shutdown();
    while (g_storage_ready() == 0) {
        vmk::sleep(k_storage_wait_ms);
    }
    // 3.
    action::seam().ReleasePopupStack();
    seq::seam().end_sequence_manager();
    GraphicSettings::Instance().Close();
    CDisplayManager::Instance().ReleaseAdapters();
    // 4. The root action and its subtree.
    CActionManager* manager = CActionManager::Get();
    if (manager != nullptr) {
        manager->RunDeletions();
        if (CActionBase* root = manager->GetAction(action::k_type_root); root != nullptr) {
            root->DeleteNow();
        }
    }
    // 5.
    seq::seam().delete_scenario_manager();
    seq::seam().delete_sequence_manager();
    util::destroy_exchange_board();
    user_data_folder_shutdown();
    // 6.
    if (manager != nullptr) {
        manager->DeleteAll();
        action::delete_pass_jobs();
        delete manager;
    }
    // 7-8.
    render::seam().cond_index_release();
    render::seam().destroy_shadow_map();
    render::seam().finalize_occlusion();
    render::seam().delete_frustum_state();
    glyph::seam().free_maps();
    // 9.
    CFileManager::Destroy();
    render::seam().release_human_table();
    ui::seam().release_renderer_2d();
    delete g_random;
    g_random = nullptr;
    // 10.
    render::seam().delete_shader_set();
    render::seam().destroy_render_target_manager();
    human::seam().free_draw_state();
    render::seam().release_mesh_loader();
    ui::seam().release_ui_manager();
    ui::seam().stop_scene_player();
    // 11.
    input::seam().delete_device_manager();
    // 12. The archive goes with its last reference.
    if (g_shader_archive != nullptr) {
        vmk::shader_holder_drop(g_shader_archive);
        g_shader_archive = nullptr;
    }
    // 13.
    snd::seam().stop_sound_system();
    snd::seam().shutdown_stream_player();
    snd::seam().shutdown_sound_system();
}

}  // namespace pc
