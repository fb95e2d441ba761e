// The mouse object: the cursor on the 1280 x 720 layout screen, motion,
// wheel and buttons of the frame, clicks (a button let go), idleness, the
// hover tests of menus and minigames, and the confirm and cancel decision a
// click makes.
//
// The frame tick calls Update once a frame before the pad poll. Main thread
// only.
#pragma once

#include <span>

#include "engine/core/types.h"

namespace vmk {

// What the platform and the display report of the mouse this frame.
struct mouse_report {
    bool focused = false;  // the game window has the focus
    bool inside = false;   // the cursor is over the window's client area
    s32 x = 0, y = 0;      // cursor in client pixels
    s32 client_width = 1280, client_height = 720;
    s32 window_mode = 1;                     // 0 full screen, 1 windowed, 2 borderless
    float margin_x = 0.0f, margin_y = 0.0f;  // letterbox or pillarbox margins (client pixels)
    float dx = 0.0f, dy = 0.0f;              // motion summed since the last report
    s32 wheel = 0;                           // > 0 up, < 0 down
    u8 buttons[8] = {};                      // held
};

// What an update asks of the window. Nothing (`apply` clear) while the update
// is skipped or the mouse is not read; otherwise the pointer's image and its
// clip: held inside `area` (client pixels, right and bottom exclusive), or
// let go.
struct mouse_window_request {
    enum image_kind : u8 { k_hidden, k_normal, k_alternate };
    bool apply = false;
    image_kind image = k_normal;
    bool clip = false;
    s32 left = 0, top = 0, right = 0, bottom = 0;
};

struct mouse_point {
    float x = 0.0f;
    float y = 0.0f;
};

class CInputMouse {
public:
    static constexpr s32 k_idle_frames = 300;

    // One frame from `r`; `elapsed_us` microseconds since the previous read
    // (horizontal motion is normalised to 16 ms frames once 10 ms passed).
    // The mouse is read while the window has the focus and, in windowed mode,
    // the cursor is over the client area (inset by a pixel while the cursor
    // is hidden); in two-player play only while the current player uses
    // keyboard and mouse. Otherwise its state is cleared.
    mouse_window_request Update(const mouse_report& r, u32 elapsed_us);

    bool HitRect(float top, float left, float width, float height);
    bool HitRectButton(float top, float left, float width, float height, s32 button);
    // A row of `count` cells from x, each `width` wide and `gap` apart: true
    // when the cursor is in a cell other than `index` (which then names it).
    bool HitList(float x, float y, float height, float width, float gap, s32 count, s32& index);
    bool HitGrid(s32 columns, s32 count, s32 first_column, s32 start, float x, float y,
                 float height, float width, float row_gap, float column_gap, s32& column, s32& row,
                 bool special_rows, float special_x, float special_column_gap, s32 special_row);
    // The nearest of the points closer than 10000 to the cursor (ties keep
    // the earlier); false when none is.
    bool NearestPoint(std::span<const mouse_point> points, s32& index) const;
    // The click's decision into `decision` (1 confirm: left click while
    // hovering or forced; 2 cancel: right click).
    void CheckConfirmCancel(bool force, s32& decision) const;
    bool IsButtonHeld(s32 button) const { return button >= 0 && button < 8 && held[button] != 0; }
    bool IsButtonClicked(s32 button) const {
        return button >= 0 && button < 8 && clicked[button] != 0;
    }
    // Motion scaled by the mouse sensitivity (1-100; 50 gives factor 1).
    float GetScaledDeltaX(s32 sensitivity) const;
    float GetScaledDeltaY(s32 sensitivity) const;

    u8 cursor_visible = 1;  // set by the frame tick every frame
    u8 moved_this_frame = 0;
    u8 hovering = 0;
    u8 alternate_cursor = 0;  // the alternate pointer image (a player's option)
    u8 cursor_wanted = 0;     // requests of menus and minigames for this frame,
    u8 cursor_blocked = 0;    // read and cleared by the frame tick
    u8 idle = 0;
    u8 skip_next_update = 0;  // set by the window procedure
    float motion_left = 0.0f, motion_right = 0.0f, motion_up = 0.0f, motion_down = 0.0f;
    s32 wheel_up = 0, wheel_down = 0;
    u8 held[8] = {};
    u8 clicked[8] = {};
    float cursor_x = 0.0f, cursor_y = 0.0f;  // layout screen
    s32 idle_frames = 0;

private:
    float remembered_dx_ = 0.0f;
    bool has_remembered_ = false;
    s32 last_x_ = -1, last_y_ = -1;
};

}  // namespace vmk
