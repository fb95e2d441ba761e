#include "pc/seams.h"

#include "engine/ct/ct_service.h"
#include "engine/file/file_object.h"
#include "engine/file/file_service.h"
#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/render_service.h"
#include "engine/pad/pad_service.h"
#include "engine/tvmx/display_service.h"
#include "pc/display_manager.h"
#include "pc/display_provider.h"
#include "pc/glyph_service.h"
#include "pc/graphics_settings.h"
#include "pc/module_bridge.h"
#include "pc/screen_aspect.h"
#include "pc/shell_provider.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/action/shell_service.h"
#include "src/camera/camera_base.h"
#include "src/camera/camera_dead.h"
#include "src/camera/camera_manager.h"
#include "src/camera/camera_service.h"
#include "src/camera/camera_special.h"
#include "src/camera/camera_stage.h"
#include "src/core/module_service.h"
#include "src/device/input_layer.h"
#include "src/device/input_service.h"
#include "src/effect/effect_service.h"
#include "src/entity/entity_actions.h"
#include "src/entity/entity_service.h"
#include "src/fighter/fighter_service.h"
#include "src/file/file_services.h"
#include "src/human/human_service.h"
#include "src/item/item_service.h"
#include "src/motion/motion_service.h"
#include "src/msg/msg_service.h"
#include "src/pause/pause_service.h"
#include "src/phys_app/physics_service.h"
#include "src/render/pass_walk.h"
#include "src/render/render_service.h"
#include "src/render/render_target_service.h"
#include "src/save_data/save_data_service.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_provider.h"
#include "src/sound/sound_service.h"
#include "src/stage/stage_parts_service.h"
#include "src/stage/stage_service.h"
#include "src/string_tbl/text_db_service.h"
#include "src/system_utility/user_data_folder.h"
#include "src/ui/sb_slots.h"
#include "src/ui/ui_service.h"
#include "src/util/random.h"

namespace pc {
namespace {

// One seam: whether it is on its default, and its name.
struct seam_entry {
    bool (*installed)();
    const char* (*name)();
};

template <auto& Slot>
constexpr seam_entry entry() {
    return {[] { return Slot.installed(); }, [] { return Slot.name(); }};
}

// Every seam of the program, lowest layer first.
constexpr seam_entry k_seams[] = {
    entry<vmk::file_detail::g_seam>(),
    entry<vmk::gs_detail::g_seam>(),
    entry<vmk::pad_detail::g_seam>(),
    entry<vmk::ct_detail::g_seam>(),
    entry<action::g_seam>(),
    entry<action::g_classes_seam>(),
    entry<camera::g_seam>(),
    entry<camera::g_manager>(),
    entry<camera::g_stage_world>(),
    entry<camera::g_special_world>(),
    entry<camera::g_dead_world>(),
    entry<input::g_seam>(),
    entry<effect::g_seam>(),
    entry<entity::g_seam>(),
    entry<fighter::g_seam>(),
    entry<human::g_seam>(),
    entry<item::g_seam>(),
    entry<motion::g_seam>(),
    entry<msg::g_seam>(),
    entry<pause_screen::g_seam>(),
    entry<physics::g_seam>(),
    entry<render::g_seam>(),
    entry<save_data::g_seam>(),
    entry<seq::g_seam>(),
    entry<snd::g_seam>(),
    entry<stage::g_seam>(),
    entry<stage_parts::g_seam>(),
    entry<db::g_seam>(),
    entry<ui::g_seam>(),
    entry<shell::g_seam>(),
    entry<shell::g_display_seam>(),
    entry<glyph::g_seam>(),
    entry<mgdll::g_seam>(),
};

// The providers this file installed, so that removal leaves a caller's alone.
struct installed_providers {
    bool files = false;
    bool modules = false;
    bool action = false;
    bool entities = false;
    bool cameras = false;
    bool shell = false;
    bool graphics = false;
    bool display = false;
    bool input = false;
    bool file_services = false;
    bool sound = false;
    bool margins = false;
    bool render = false;
    bool ui = false;
};
installed_providers g_installed;

// What the data files ask of the game: the text language as set, the user
// data folder and the game's random numbers, once those exist.
class game_file_services final : public CFileServices {
public:
    const char* GetUserDataPath() override {
        return g_user_data_folder != nullptr ? g_user_data_folder->GetPath() : "";
    }
    vmk::u32 NextRandom() override { return g_random != nullptr ? random_next(g_random) : 0; }
    void PumpSound() override { snd::pump(); }
};
game_file_services g_game_file_services;

// The display facts the pad layer's mouse asks for, as the shell answers them.
class shell_display final : public vmk::pad_display {
public:
    vmk::s32 window_mode() override { return shell::seam().window_mode(); }
    void picture_margins(float* horizontal, float* vertical) override {
        shell::seam().picture_margins(horizontal, vertical);
    }
};
shell_display g_shell_display;

// The display's fixed-aspect margins in screen pixels, as the scissor asks
// for them: present whenever the target aspect leaves pillars or bars.
bool display_margins(vmk::gs_display_margins& out) {
    float horizontal = 0.0f;
    float vertical = 0.0f;
    shell::seam().picture_margins(&horizontal, &vertical);
    const screen_extent screen = floored_screen();
    out.fixed_aspect = horizontal > 0.0f || vertical > 0.0f;
    out.x = screen.width * horizontal;
    out.y = screen.height * vertical;
    const vmk::s32 scale = GraphicSettings::Instance().GetRenderScale();
    out.render_scale = scale > 0 ? static_cast<vmk::u32>(scale) : 100;
    return true;
}

}  // namespace

void install_seam_providers(const seam_options& options) {
    if (!file_services_installed()) {
        file_set_services(&g_game_file_services);
        g_installed.file_services = true;
    }
    if (!vmk::file_detail::g_seam.installed()) {
        vmk::file_layer_install();
        g_installed.files = true;
    }
    if (!mgdll::g_seam.installed()) {
        mgdll::install_seam(&mgdll::bridge_provider());
        g_installed.modules = true;
    }
    if (!action::g_seam.installed()) {
        action::install_seam(&action::manager_service());
        g_installed.action = true;
    }
    if (!entity::g_seam.installed()) {
        entity::install_seam(&entity::entities_provider());
        g_installed.entities = true;
    }
    if (!camera::g_seam.installed() && !camera::g_manager.installed()) {
        camera::install_seam(&camera::cameras_provider());
        camera::install_manager(&camera::manager_provider());
        g_installed.cameras = true;
    }
    if (!shell::g_seam.installed()) {
        shell::install_seam(&the_shell_provider());
        g_installed.shell = true;
    }
    if (!input::g_seam.installed() && !vmk::pad_detail::g_seam.installed()) {
        input::install_input_layer(true);
        vmk::pad_display_install(&g_shell_display);
        g_installed.input = true;
    }
    if (!vmk::gs_detail::g_seam.installed()) {
        static vmk::gs_render_service graphics;
        vmk::gs_seam_install(&graphics);
        g_installed.graphics = true;
    }
    if (!shell::g_display_seam.installed()) {
        shell::install_display_seam(&display_provider(options.desktop_window));
        g_installed.display = true;
    }
    if (!snd::g_seam.installed()) {
        snd::install_sound_layer(true);
        g_installed.sound = true;
    }
    if (!render::g_seam.installed()) {
        render::set_render_scale_source(
            [] { return GraphicSettings::Instance().GetRenderScaleFactor(); });
        render::set_pass_settings_source([](render::pass_settings& out) {
            const GraphicSettings& g = GraphicSettings::Instance();
            out.anisotropy = g_texture_max_anisotropy;
            out.lod_bias = g_texture_lod_bias;
            out.ambient_occlusion = g.IsSsaoActive();
            out.ao_quality = g.GetSsaoQuality();
            out.render_scale = g.GetRenderScaleFactor();
            out.sharpening = g.GetCasSharpeningLevel() > 0;
        });
        render::set_present_option_source(
            [](vmk::s32 index) { return seq::seam().system_option(index); });
        render::install_seam(&render::render_targets_provider());
        g_installed.render = true;
    }
    if (!ui::g_seam.installed()) {
        ui::install_seam(&sb_scene_slots_service());
        g_installed.ui = true;
    }
    if (const auto own = vmk::gs_set_display_margins_source(display_margins); own != nullptr) {
        vmk::gs_set_display_margins_source(own);
    } else {
        g_installed.margins = true;
    }
}

void remove_seam_providers() {
    if (g_installed.ui) {
        ui::install_seam(nullptr);
    }
    if (g_installed.render) {
        render::install_seam(nullptr);
        render::set_render_scale_source(nullptr);
        render::set_pass_settings_source(nullptr);
        render::set_present_option_source(nullptr);
    }
    if (g_installed.margins) {
        vmk::gs_set_display_margins_source(nullptr);
    }
    if (g_installed.sound) {
        snd::install_sound_layer(false);
    }
    if (g_installed.input) {
        vmk::pad_display_install(nullptr);
        input::install_input_layer(false);
    }
    if (g_installed.display) {
        shell::install_display_seam(nullptr);
    }
    if (g_installed.graphics) {
        vmk::gs_seam_install(nullptr);
    }
    if (g_installed.shell) {
        shell::install_seam(nullptr);
    }
    if (g_installed.cameras) {
        camera::install_manager(nullptr);
        camera::install_seam(nullptr);
    }
    if (g_installed.entities) {
        entity::install_seam(nullptr);
    }
    if (g_installed.action) {
        action::install_seam(nullptr);
    }
    if (g_installed.modules) {
        mgdll::install_seam(nullptr);
    }
    if (g_installed.files) {
        vmk::file_layer_uninstall();
    }
    if (g_installed.file_services) {
        file_set_services(nullptr);
    }
    g_installed = {};
}

std::size_t seams_on_default(const char** names, std::size_t capacity) {
    std::size_t n = 0;
    for (const seam_entry& s : k_seams) {
        if (!s.installed()) {
            if (n < capacity) {
                names[n] = s.name();
            }
            ++n;
        }
    }
    return n;
}

std::size_t seam_count() { return sizeof(k_seams) / sizeof(k_seams[0]); }

}  // namespace pc
