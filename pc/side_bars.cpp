#include "pc/side_bars.h"

#include <cmath>

#include "pc/graphics_settings.h"
#include "pc/screen_aspect.h"
#include "src/action/action_service.h"
#include "src/core/frame_clock.h"
#include "src/sequence/sequence_service.h"
#include "src/ui/ui_service.h"

namespace pc {

constinit side_bar_state g_side_bars;

namespace {

template <vmk::u32 N>
bool any_live(action::service& actions, const vmk::u32 (&types)[N]) {
    for (const vmk::u32 type : types) {
        if (actions.IsLive(type)) {
            return true;
        }
    }
    return false;
}

bool store_wanted(bool wanted) {
    g_side_bars.wanted = wanted ? 1 : 0;
    return wanted;
}

// Two triangles over the rectangle (x0, y0)-(x1, y1), texture corners
// (u0, v0)-(u1, v1).
void emit_quad(ui::vertex_2d* out, float x0, float y0, float x1, float y1, float u0, float v0,
               float u1, float v1, vmk::u32 argb) {
    constexpr float z = 0.5f;
    out[0] = {x0, y0, z, argb, u0, v0};
    out[1] = {x1, y0, z, argb, u1, v0};
    out[2] = {x0, y1, z, argb, u0, v1};
    out[3] = {x1, y0, z, argb, u1, v0};
    out[4] = {x1, y1, z, argb, u1, v1};
    out[5] = {x0, y1, z, argb, u0, v1};
}

}  // namespace

}  // namespace pc

void SideBars::SetEnabled(bool enabled) { pc::g_side_bars.enabled = enabled ? 1 : 0; }
bool SideBars::IsEnabled() { return pc::g_side_bars.enabled != 0; }
bool SideBars::IsWanted() { return pc::g_side_bars.wanted != 0; }
void SideBars::RequestForTalk() { pc::g_side_bars.talk_request = 1; }
void SideBars::ClearTalkRequest() { pc::g_side_bars.talk_request = 0; }

bool SideBars::UpdateWanted() {
    const float target = GraphicSettings::Instance().GetTargetAspect();
    if (std::fabs(pc::screen_aspect() - target) < 0x1p-23f) {
        return pc::store_wanted(false);
    }
    seq::service& sequence = seq::seam();
    const vmk::s32 stage = sequence.stage_id();
    const bool result = !(sequence.is_adventure() || sequence.is_battle());
    bool show = sequence.is_minigame() || result;

    action::service& actions = action::seam();
    const bool manager = actions.Exists();
    if (manager) {
        if (pc::any_live(actions, pc::k_side_bar_hiding_actions) ||
            (actions.IsLive(pc::k_side_bar_hiding_action_off_stage) &&
             stage != pc::k_side_bar_stage_kept)) {
            show = false;
        }
        if (pc::any_live(actions, pc::k_side_bar_showing_actions) ||
            stage == pc::k_side_bar_stage_shown) {
            show = true;
        }
    } else if (stage == pc::k_side_bar_stage_shown) {
        show = true;
    }
    show = show || pc::g_side_bars.talk_request != 0;
    if (manager && actions.IsLive(pc::k_side_bar_gate_action)) {
        if (actions.IsLive(pc::k_side_bar_keeper_action)) {
            pc::g_side_bars.fade = 1.0f;
        } else {
            show = false;
        }
    }
    bool wanted = show || (manager && pc::any_live(actions, pc::k_side_bar_forcing_actions));
    if (manager && actions.IsLive(pc::k_side_bar_veto_action)) {
        wanted = wanted && actions.IsLive(pc::k_side_bar_keeper_action);
    }
    return pc::store_wanted(wanted);
}

void SideBars::GetSize(float* horizontal, float* vertical, bool layout_units) {
    const pc::screen_extent screen = pc::floored_screen();
    const float r = GraphicSettings::Instance().GetTargetAspect() / (screen.width / screen.height);
    float h = 0.0f;
    float v = 0.0f;
    if (r < 1.0f) {
        h = screen.width * (1.0f - r) * 0.5f;
    } else if (1.0f / r < 1.0f) {
        v = screen.height * (1.0f - 1.0f / r) * 0.5f;
    }
    if (layout_units) {
        if (screen.height / screen.width < 0.5625f) {
            h *= pc::k_layout_height / screen.height;
        } else {
            v *= pc::k_layout_width / screen.width;
        }
    }
    if (horizontal != nullptr) {
        *horizontal = h;
    }
    if (vertical != nullptr) {
        *vertical = v;
    }
}

void SideBars::Draw(float x, float y, float width, float height) {
    pc::side_bar_state& state = pc::g_side_bars;
    state.pillar_width = 0.0f;
    state.letter_height = 0.0f;
    if (state.enabled == 0) {
        return;
    }
    const GraphicSettings& settings = GraphicSettings::Instance();
    const float r = settings.GetTargetAspect() / pc::screen_aspect();
    const bool letterbox = 1.0f / (r > 1.0f ? r : 1.0f) < 1.0f;
    const bool wanted = UpdateWanted();
    float step = core::clock().frame_time * pc::k_side_bar_fade_rate;
    if (!wanted && !letterbox) {
        step = -step;  // letterbox bars always fade in
    }
    float fade = state.fade + step;
    fade = fade < 0.0f ? 0.0f : (fade > pc::k_side_bar_fade_max ? pc::k_side_bar_fade_max : fade);
    state.fade = fade;
    if (fade <= 0.0f) {
        return;
    }
    const float alpha = fade < 1.0f ? fade : 1.0f;
    const vmk::u32 argb = (static_cast<vmk::u32>(alpha * 255.0f) << 24) | 0x00ffffffu;

    ui::service& ui2d = ui::seam();
    ui2d.set_2d_draw_state(pc::k_side_bar_depth_state);
    const bool textured = settings.Applied().get(pc::k_key_tattoos_enabled) == 1 &&
                          ui2d.has_texture_2d(ui::k_texture_side_bar);
    const vmk::s32 texture =
        textured ? static_cast<vmk::s32>(ui::k_texture_side_bar) : ui::k_no_texture;

    ui::vertex_2d quad[6];
    if (r < 1.0f) {
        const float pillar = (1.0f - r) * width * 0.5f;
        state.pillar_width = pillar;
        const float extent = 0.5f * pc::k_side_bar_texture_aspect / (height / pillar);
        pc::emit_quad(quad, x, y, x + pillar, y + height, 1.0f - extent, 0.0f, 1.0f, 1.0f, argb);
        ui2d.draw_triangles_2d(quad, 6, texture);
        pc::emit_quad(quad, x + width - pillar, y, x + width, y + height, 0.0f, 0.0f, extent, 1.0f,
                      argb);
        ui2d.draw_triangles_2d(quad, 6, texture);
    } else if (letterbox) {
        state.wanted = 0;
        const float letter = (1.0f - 1.0f / r) * height * 0.5f;
        state.letter_height = letter;
        const float extent = pc::k_side_bar_texture_aspect / (width / letter) * 0.5f * r;
        pc::emit_quad(quad, x, y, x + width, y + letter, 0.0f, 1.0f - extent, 1.0f, 1.0f, argb);
        ui2d.draw_triangles_2d(quad, 6, texture);
        pc::emit_quad(quad, x, y + height - letter, x + width, y + height, 0.0f, 0.0f, 1.0f, extent,
                      argb);
        ui2d.draw_triangles_2d(quad, 6, texture);
    }
}
