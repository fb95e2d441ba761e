// The pad layer: ten device positions and ten pad records, filled once a
// frame from the game controllers, the joysticks and the keyboard.
//
// Positions 0-3 hold controllers with a known layout that are not
// PlayStation-type (kinds 1000-1003, at most four), positions 4-9 the other
// devices in the order they were found: PlayStation-type controllers (kinds
// 3000 + n, at most four) and joysticks (kinds 0-17 by USB vendor and product;
// 0 unknown). Position 9 is also the keyboard's: the keyboard joins the
// record read from it.
//
// Records: in single-player play record 0 is the merge of every device and
// record k (1-9) the device at position k; in two-player play records 0 and 8
// receive the two players' pads and record k (1-7, 9) holds position k - 1
// (record 9 position 9).
//
// The poll (`PadPoll`) runs on the main thread once a frame; everything here
// is main-thread only. After a device change it waits one second from the
// last normal poll, then rescans once. The device list is written to the
// debug output as "pads: N" at start-up and after each rescan.
//
// Capacities: 10 records and positions; start-up refuses fewer records.
#pragma once

#include "engine/core/types.h"
#include "engine/pad/pad_record.h"

namespace vmk {

inline constexpr u32 k_pad_records = 10;
inline constexpr u32 k_pad_positions = 10;
inline constexpr s32 k_pad_keyboard_position = 9;

inline constexpr s32 k_pad_kind_none = -1;
inline constexpr s32 k_pad_kind_xinput = 1000;   // + user 0-3
inline constexpr s32 k_pad_kind_library = 3000;  // + n
inline constexpr s32 k_pad_kind_last_model = 17;

// What the pad input block keeps besides the records.
struct pad_input_block {
    SixaxisPadRecord* records = nullptr;
    u32 record_count = 0;
    u8 keyboard_joins_pads = 1;
    u64 last_poll_time = 0;  // counter ticks of the last normal poll
    u8 device_change_pending = 0;
    u8 device_arrived = 0;
    s32 confirm_button = 1;
    u32 confirm_mask = 2;
    s32 cancel_button = 0;
    u32 cancel_mask = 1;
};
pad_input_block& pad_input();

struct pad_position {
    s32 kind = k_pad_kind_none;
    s32 device = -1;  // the platform device id
};
// Position `index` (0-9); null outside.
const pad_position* pad_position_at(s32 index);
// The model kind (1-17) of a joystick by USB vendor and product; 0 unknown.
s32 pad_model_kind(u16 vendor, u16 product);

// The button map of a model kind (joystick button i -> pad button code, 255
// none) and its axis flags; kind 17 and unknown kinds above it have none.
struct pad_model {
    const u8* buttons = nullptr;
    u32 button_count = 0;
    u32 axis_flags = 0;
};
pad_model pad_model_of(s32 kind);

// Start-up and shutdown (`pad_start`/`pad_shutdown` of the pad seam). `window`
// is the main window whose focus decides whether input is read. 0 or k_fail.
result PadInit(u32 record_count, u64 instance, u64 window, s32 library_choice);
void PadShutdown();
// The frame's poll: devices, keyboard, records; then the motor output.
void PadPoll(s32 step);
void PadOnDeviceChange(u64 event, s64 data);
void PadOnFocus(bool focused);
void PadSetConfirmCancel(s32 confirm, s32 cancel);

// Record `index` (0-9); null before start-up and outside.
SixaxisPadRecord* pad_record(u32 index);
// The devices found by the last scan (controllers and joysticks).
u32 pad_devices_found();

// Pieces of the poll, for tests.
// The radial dead zone of a stick already scaled to -1..1.
void pad_dead_zone(float& x, float& y);
void PadFinishRecord(SixaxisPadRecord& record, s32 step, bool scale_left_stick);

class CInputMouse;
// The mouse object, and its frame update from the platform's mouse (called
// by the frame tick before the pad poll).
CInputMouse& pad_mouse();
void pad_mouse_update();

// Installs the pad layer as the pad seam's provider (null: the default).
void pad_layer_install(bool on);
// The window-focus question the poll asks (null: the window layer's).
using pad_focus_query = bool (*)(u64 window);
void pad_layer_set_focus_query(pad_focus_query query);

}  // namespace vmk
