#include "engine/pad/input_mouse.h"

#include <cmath>

#include "engine/core/services/input_config.h"
#include "engine/core/services/keyboard_state.h"

namespace vmk {
namespace {

constexpr s32 k_device_keyboard_mouse = 1;

void mouse_used() {
    if (g_input_keyboard != nullptr) {
        g_input_keyboard->SetActiveDevice(k_device_keyboard_mouse);
    }
}

bool inside(float px, float py, float left, float top, float width, float height) {
    return px >= left && px < left + width && py >= top && py < top + height;
}

// In two-player play the mouse belongs to the current player only when that
// player uses keyboard and mouse.
bool reads_other_player() {
    const InputStatus* s = g_input_settings;
    const CInputKeyboard* k = g_input_keyboard;
    return s != nullptr && s->two_player != 0 && k != nullptr &&
           k->player_kind[k->current_player & 1] != k_device_keyboard_mouse;
}

}  // namespace

mouse_window_request CInputMouse::Update(const mouse_report& r, u32 elapsed_us) {
    // 1. Skipped once when asked.
    if (skip_next_update != 0) {
        skip_next_update = 0;
        return {};
    }
    // 2. The client area, a pixel smaller on every side while the cursor is
    // hidden.
    const s32 inset = cursor_visible != 0 ? 0 : 1;
    mouse_window_request q;
    q.left = inset;
    q.top = inset;
    q.right = r.client_width - inset;
    q.bottom = r.client_height - inset;
    moved_this_frame = 0;
    const u8 was_held[8] = {held[0], held[1], held[2], held[3], held[4], held[5], held[6], held[7]};
    motion_left = motion_right = motion_up = motion_down = 0.0f;
    wheel_up = wheel_down = 0;
    for (u8& c : clicked) {
        c = 0;
    }
    // 3. Outside the window nothing is read and the state is cleared. Full
    // screen and borderless windows hold the cursor themselves.
    const bool over = r.inside && r.x >= q.left && r.x < q.right && r.y >= q.top && r.y < q.bottom;
    const bool holds_cursor = r.window_mode == 0 || r.window_mode == 2;
    if (!r.focused || (!holds_cursor && !over) || reads_other_player()) {
        for (u8& h : held) {
            h = 0;
        }
        has_remembered_ = false;
        return {};
    }
    // 4. The pointer's image; 5. its clip: a visible cursor is held only in
    // full screen, a hidden one always.
    q.apply = true;
    q.image = cursor_visible == 0     ? mouse_window_request::k_hidden
              : alternate_cursor != 0 ? mouse_window_request::k_alternate
                                      : mouse_window_request::k_normal;
    q.clip = cursor_visible == 0 || r.window_mode == 0;
    // 7. The cursor on the layout screen.
    if (r.x != last_x_ || r.y != last_y_) {
        if (last_x_ >= 0) {
            moved_this_frame = 1;
            mouse_used();
        }
        last_x_ = r.x;
        last_y_ = r.y;
    }
    const float w = static_cast<float>(r.client_width) - 2.0f * r.margin_x;
    const float h = static_cast<float>(r.client_height) - 2.0f * r.margin_y;
    if (w > 0.0f && h > 0.0f) {
        cursor_x = std::round((static_cast<float>(r.x) - r.margin_x) * 1280.0f / w);
        cursor_y = std::round((static_cast<float>(r.y) - r.margin_y) * 720.0f / h);
    }
    // 8. Motion (horizontal normalised to 16 ms frames), wheel and buttons.
    float dx = r.dx;
    if (elapsed_us >= 10000) {
        dx = r.dx * 16000.0f / static_cast<float>(elapsed_us);
        remembered_dx_ = dx;
        has_remembered_ = true;
    } else if (has_remembered_) {
        dx = remembered_dx_;
        has_remembered_ = false;
    }
    (dx < 0.0f ? motion_left : motion_right) = dx;
    (r.dy < 0.0f ? motion_up : motion_down) = r.dy;
    if (r.wheel > 0) {
        wheel_up = -1;
    } else if (r.wheel < 0) {
        wheel_down = 1;
    }
    bool changed = dx != 0.0f || r.dy != 0.0f || r.wheel != 0;
    for (int b = 0; b < 8; ++b) {
        held[b] = r.buttons[b] != 0 ? 1 : 0;
        clicked[b] = was_held[b] != 0 && held[b] == 0 ? 1 : 0;
        changed = changed || held[b] != was_held[b];
    }
    if (changed) {
        moved_this_frame = 1;
        mouse_used();
    }
    // 9. Idleness.
    if (moved_this_frame != 0) {
        idle_frames = 0;
        idle = 0;
    } else if (++idle_frames >= k_idle_frames) {
        idle = 1;
    }
    return q;
}

bool CInputMouse::HitRect(float top, float left, float width, float height) {
    hovering = inside(cursor_x, cursor_y, left, top, width, height) ? 1 : 0;
    return hovering != 0;
}

bool CInputMouse::HitRectButton(float top, float left, float width, float height, s32 button) {
    return HitRect(top, left, width, height) && IsButtonClicked(button);
}

bool CInputMouse::HitList(float x, float y, float height, float width, float gap, s32 count,
                          s32& index) {
    for (s32 i = 0; i < count; ++i) {
        if (inside(cursor_x, cursor_y, x + static_cast<float>(i) * (width + gap), y, width,
                   height)) {
            if (i == index) {
                return false;
            }
            index = i;
            return true;
        }
    }
    return false;
}

bool CInputMouse::HitGrid(s32 columns, s32 count, s32 first_column, s32 start, float x, float y,
                          float height, float width, float row_gap, float column_gap, s32& column,
                          s32& row, bool special_rows, float special_x, float special_column_gap,
                          s32 special_row) {
    s32 c = start;
    s32 r = start;
    float top = y + static_cast<float>(start) * (height + row_gap);
    float row_x = x;
    float gap = column_gap;
    for (s32 i = 0; i <= count; ++i) {
        const float left = row_x + static_cast<float>(c) * (width + gap);
        if (inside(cursor_x, cursor_y, left, top, width, height)) {
            if (c == column && r == row) {
                return false;
            }
            column = c;
            row = r;
            return true;
        }
        if (i > 0 && columns > 0 && i % columns == 0) {
            top += height + row_gap;
            ++r;
            c = first_column;
            if (special_rows) {
                row_x = r == special_row ? special_x : x;
                gap = r == special_row ? special_column_gap : column_gap;
            }
        } else if (c != columns - 1) {
            ++c;
        }
    }
    return false;
}

bool CInputMouse::NearestPoint(std::span<const mouse_point> points, s32& index) const {
    float best = 10000.0f;
    s32 found = -1;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float dx = points[i].x - cursor_x;
        const float dy = points[i].y - cursor_y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d < best) {
            best = d;
            found = static_cast<s32>(i);
        }
    }
    if (found < 0) {
        return false;
    }
    index = found;
    return true;
}

void CInputMouse::CheckConfirmCancel(bool force, s32& decision) const {
    if (reads_other_player()) {
        return;
    }
    if (IsButtonClicked(0) && (hovering != 0 || force)) {
        decision = 1;
    } else if (IsButtonClicked(1)) {
        decision = 2;
    }
}

namespace {

float sensitivity_factor(s32 sensitivity) {
    return (static_cast<float>(sensitivity) / 10.0f - 5.0f) / 5.0f + 1.0f;
}

}  // namespace

float CInputMouse::GetScaledDeltaX(s32 sensitivity) const {
    return (motion_left + motion_right) / 25.0f * sensitivity_factor(sensitivity);
}

float CInputMouse::GetScaledDeltaY(s32 sensitivity) const {
    return (motion_up + motion_down) / 25.0f * sensitivity_factor(sensitivity);
}

}  // namespace vmk
