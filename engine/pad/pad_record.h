// The pad record: one device position's buttons, sticks, analog values and
// motor requests as the pad poll leaves them each frame.
#pragma once

#include "engine/core/types.h"

namespace vmk {

// Pad button codes: bit n of the button masks.
inline constexpr s32 k_pad_cross = 0;
inline constexpr s32 k_pad_circle = 1;
inline constexpr s32 k_pad_square = 2;
inline constexpr s32 k_pad_triangle = 3;
inline constexpr s32 k_pad_l2 = 4;
inline constexpr s32 k_pad_r2 = 5;
inline constexpr s32 k_pad_l1 = 6;
inline constexpr s32 k_pad_r1 = 7;
inline constexpr s32 k_pad_start = 8;
inline constexpr s32 k_pad_select = 9;
inline constexpr s32 k_pad_l3 = 10;
inline constexpr s32 k_pad_r3 = 11;
inline constexpr s32 k_pad_dpad_up = 12;  // down, left, right follow
inline constexpr s32 k_pad_ls_up = 16;    // down, left, right follow
inline constexpr s32 k_pad_rs_up = 20;    // down, left, right follow
inline constexpr s32 k_pad_any_up = 24;   // d-pad or either stick: up, down, left, right
inline constexpr s32 k_pad_move_up = 28;  // d-pad or left stick: up, down, left, right
inline constexpr s32 k_pad_button_none = 255;

// A button counts as pressed above this analog value.
inline constexpr u8 k_pad_press_threshold = 48;

struct SixaxisPadRecord {
    u32 pressed = 0;
    u32 triggered = 0;  // pressed this frame, not in the previous one
    u32 released = 0;   // pressed in the previous frame, not in this one
    u32 previous = 0;
    float sticks[4] = {};  // left X, left Y, right X, right Y; -1..1, Y down
    s32 hold[32] = {};
    u8 analog[32] = {};
    u8 analog_previous[32] = {};
    s32 position = -1;  // device position, -1 none
    // Motor requests and the values last sent.
    u8 large_motor_on = 0;
    u8 small_motor_speed = 0;
    u8 sent_large = 0;
    u8 sent_small = 0;
    u8 vibrating = 0;
    u8 connected = 0;
    u32 raw = 0;  // physical buttons and stick directions seen, before remapping
};

}  // namespace vmk
