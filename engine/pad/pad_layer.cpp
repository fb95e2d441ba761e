#include "engine/pad/pad_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/services/input_config.h"
#include "engine/core/services/keyboard_state.h"
#include "engine/pad/input_mouse.h"
#include "engine/pad/pad_bindings.h"
#include "engine/pad/pad_service.h"
#include "platform/clock/clock.h"
#include "platform/debug_output/debug_output.h"
#include "platform/pads/pads.h"
#include "platform/window/window.h"

namespace vmk {
namespace {

namespace pads = platform::pads;

// ---- the known joystick models ----

constexpr u8 k_map_0[] = {0, 1, 2, 3, 6, 7, 4, 5, 9, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr u8 k_map_1[] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 9, 8};
constexpr u8 k_map_2[] = {0, 1, 4, 2, 3, 5, 6, 7, 8};
constexpr u8 k_map_3[] = {3, 1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr u8 k_map_4[] = {3, 1, 0, 2, 4, 5, 6, 7, 9, 8, 10, 11, 12, 15, 13, 14};
constexpr u8 k_map_5[] = {0, 2, 1, 3, 6, 4, 7, 5, 9, 8, 10, 11};
constexpr u8 k_map_8[] = {0, 1, 2, 3, 6, 7, 4, 5, 9, 8};
constexpr u8 k_map_10[] = {2, 0, 1, 3, 6, 7, 4, 5, 9, 8, 10, 11};
constexpr u8 k_map_11[] = {2, 0, 1, 3, 6, 7, 255, 255, 255, 8, 10, 11, 255, 9};
constexpr u8 k_map_12[] = {2, 3, 0, 1, 6, 7, 4, 5, 9, 8, 10, 11};
constexpr u8 k_map_13[] = {0, 1, 2, 3, 6, 7, 9, 8, 10, 11, 255, 255, 255, 255};
constexpr u8 k_map_14[] = {2, 0, 1, 3, 6, 7, 4, 5, 9, 8, 255, 255, 9, 12, 13, 14, 15};

struct model_row {
    u16 vendor;
    u16 product;
    const u8* buttons;
    u32 count;
    u32 axis_flags;
};

#define VMK_MAP(m) m, static_cast<u32>(sizeof(m))
constexpr model_row k_models[] = {
    {0, 0, VMK_MAP(k_map_0), 0},                // 0: unknown, and the keyboard
    {0x1241, 0x5004, VMK_MAP(k_map_1), 0x1},    // 1
    {0x04B4, 0x010A, VMK_MAP(k_map_2), 0},      // 2
    {0x0925, 0x8888, VMK_MAP(k_map_3), 0x3},    // 3
    {0x0B43, 0x0001, VMK_MAP(k_map_4), 0},      // 4
    {0x11C0, 0x5041, VMK_MAP(k_map_5), 0x3},    // 5
    {0x054C, 0x0268, VMK_MAP(k_map_3), 0x3},    // 6
    {0x0B43, 0x0003, VMK_MAP(k_map_4), 0},      // 7
    {0x0483, 0x0002, VMK_MAP(k_map_8), 0x2},    // 8
    {0x0925, 0x1801, VMK_MAP(k_map_3), 0x3},    // 9
    {0x046D, 0xC216, VMK_MAP(k_map_10), 0x3},   // 10
    {0x054C, 0x05C4, VMK_MAP(k_map_11), 0x7},   // 11
    {0x05B8, 0x1006, VMK_MAP(k_map_12), 0x3},   // 12
    {0x045E, 0x02D1, VMK_MAP(k_map_13), 0x1A},  // 13
    {0x10C4, 0x82C0, VMK_MAP(k_map_14), 0x2},   // 14
    {0x054C, 0x0BA0, VMK_MAP(k_map_11), 0x7},   // 15
    {0x054C, 0x09CC, VMK_MAP(k_map_11), 0x7},   // 16
    {0x045E, 0x02A1, nullptr, 0, 0},            // 17: sticks and hat only
};
#undef VMK_MAP

constexpr u32 k_axis_right_z_rz = 0x1;
constexpr u32 k_axis_hat = 0x2;
constexpr u32 k_axis_triggers_rx_ry = 0x4;
constexpr u32 k_axis_right_rx_ry = 0x8;
constexpr u32 k_axis_combined_trigger = 0x10;

// Joystick axes in platform order.
constexpr int k_x = 0, k_y = 1, k_z = 2, k_rx = 3, k_ry = 4, k_rz = 5;

constexpr s32 k_device_keyboard_mouse = 1;
constexpr s32 k_device_generic = 4;
constexpr s32 k_device_ps = 5;
constexpr float k_raw_stick = 0.75f;
constexpr float k_direction_stick = 0.25f;

// ---- state ----

struct ramp {
    float level = 0.0f;
    float release_level = 0.0f;  // the level when the button was let go
    u64 released_at = 0;         // last tick seen released
    u64 held_at = 0;             // last tick seen held
};

struct layer_state {
    bool started = false;
    u64 window = 0;
    pad_input_block block;
    SixaxisPadRecord records[k_pad_records];
    pad_position positions[k_pad_positions];
    s32 position_count = 4;
    s32 xinput_count = 0;
    s32 library_count = 0;
    s32 keyboards = 0;
    s32 mice = 0;
    u32 devices_found = 0;
    s32 last_queried_user = 0;
    bool keyboard_input = false;   // the keyboard pad produced input in its latest poll
    ramp ramps[k_pad_records][3];  // L2, R2, keyboard steering
    pad_focus_query focus = nullptr;
};

layer_state g;
CInputMouse g_mouse;
u64 g_mouse_read = 0;

u64 now_ticks() { return platform::clock::now(); }

u64 ms_between(u64 earlier, u64 later) {
    const u64 f = platform::clock::frequency();
    if (f == 0 || later <= earlier) {
        return 0;
    }
    return (later - earlier) * 1000 / f;
}

double seconds_between(u64 earlier, u64 later) {
    const u64 f = platform::clock::frequency();
    if (f == 0 || later <= earlier) {
        return 0.0;
    }
    return static_cast<double>(later - earlier) / static_cast<double>(f);
}

bool has_focus() {
    return g.focus != nullptr
               ? g.focus(g.window)
               : platform::window::has_focus(static_cast<platform::window::handle>(g.window));
}

CInputKeyboard* keyboard() { return g_input_keyboard; }
InputStatus* status() { return g_input_settings; }

s32 active_kind() {
    const CInputKeyboard* k = keyboard();
    return k != nullptr ? k->detected_kind : k_device_keyboard_mouse;
}

void set_active_kind(s32 kind) {
    if (CInputKeyboard* k = keyboard()) {
        k->SetActiveDevice(kind);
    }
}

// The pad bit a device button sets, and the button remembered for the
// key-binding screen.
s32 remap(s32 pad_button) {
    CInputKeyboard* k = keyboard();
    if (k == nullptr) {
        return pad_button;
    }
    const s32 r = k->RemapPadButton(pad_button, k_input_context_current);
    k->last_pad_button = r;
    return r;
}

void press(SixaxisPadRecord& r, s32 pad_button) {
    if (pad_button >= 0 && pad_button < 32) {
        r.pressed |= 1u << pad_button;
    }
}

void set_analog(SixaxisPadRecord& r, s32 pad_button, s32 value) {
    if (pad_button >= 0 && pad_button < 32) {
        const u8 v = static_cast<u8>(std::clamp(value, 0, 255));
        r.analog[pad_button] = std::max(r.analog[pad_button], v);
    }
}

void raw_stick_bits(SixaxisPadRecord& r, float lx, float ly, float rx, float ry) {
    auto dir = [&r](float v, s32 negative_bit, s32 positive_bit) {
        if (v < -k_raw_stick) {
            r.raw |= 1u << negative_bit;
        } else if (v > k_raw_stick) {
            r.raw |= 1u << positive_bit;
        }
    };
    dir(ly, 16, 17);
    dir(lx, 18, 19);
    dir(ry, 20, 21);
    dir(rx, 22, 23);
}

float axis_unit(s32 value, float full) {
    return std::clamp(static_cast<float>(value) / full, -1.0f, 1.0f);
}

void add_stick(SixaxisPadRecord& r, int first, float x, float y) {
    pad_dead_zone(x, y);
    r.sticks[first] = std::clamp(r.sticks[first] + x, -1.0f, 1.0f);
    r.sticks[first + 1] = std::clamp(r.sticks[first + 1] + y, -1.0f, 1.0f);
}

// ---- enumeration ----

void log_pads() {
    char line[32];
    std::snprintf(line, sizeof line, "pads: %u\n", g.devices_found);
    platform::debug_output::write(line);
}

void enumerate() {
    g.position_count = 4;
    g.xinput_count = 0;
    g.library_count = 0;
    g.devices_found = 0;
    for (pad_position& p : g.positions) {
        p = pad_position{};
    }
    // The scan sees every change made so far.
    pads::take_device_change(nullptr);
    pads::device_info found[16];
    const int n = pads::list(found, 16);
    for (int i = 0; i < n; ++i) {
        const pads::device_info& d = found[i];
        if (d.type == pads::device_type::controller) {
            if (g.xinput_count < 4) {
                g.positions[g.xinput_count] = {k_pad_kind_xinput + g.xinput_count, d.id};
                ++g.xinput_count;
                ++g.devices_found;
            }
            continue;
        }
        if (g.position_count > static_cast<s32>(k_pad_positions) - 1) {
            continue;
        }
        s32 kind = 0;
        if (d.type == pads::device_type::ps_controller) {
            if (g.library_count >= 4) {
                continue;
            }
            kind = k_pad_kind_library + g.library_count++;
        } else {
            kind = pad_model_kind(d.vendor, d.product);
        }
        g.positions[g.position_count++] = {kind, d.id};
        ++g.devices_found;
    }
    if (InputStatus* s = status()) {
        s->pad_count = g.position_count + g.xinput_count - 3;
    }
    g.keyboards = pads::keyboard_count();
    g.mice = pads::mouse_count();
    log_pads();
}

void reenumerate() {
    InputStatus* s = status();
    if (s != nullptr) {
        if (s->rescan_allowed == 0) {
            return;
        }
        s->rescan_allowed = 0;
    }
    enumerate();
}

// ---- reading devices ----

s32 user_of(s32 kind) { return kind - k_pad_kind_xinput; }

void read_controller(SixaxisPadRecord& r, const pad_position& p, bool library) {
    pads::pad_state st;
    if (!pads::read(p.device, &st)) {
        r.connected = 0;
        return;
    }
    r.connected = 1;
    bool input = false;
    // Triggers: 0..32767 as 0..255; above 48 the button is pressed.
    const s32 triggers[2] = {st.left_trigger * 255 / 32767, st.right_trigger * 255 / 32767};
    for (int t = 0; t < 2; ++t) {
        const s32 code = k_pad_l2 + t;
        set_analog(r, code, triggers[t]);
        if (triggers[t] > k_pad_press_threshold) {
            press(r, remap(code));
            r.raw |= 1u << code;
            input = true;
        }
    }
    const float lx = axis_unit(st.left_x, 32767.0f), ly = axis_unit(st.left_y, 32767.0f);
    const float rx = axis_unit(st.right_x, 32767.0f), ry = axis_unit(st.right_y, 32767.0f);
    add_stick(r, 0, lx, ly);
    add_stick(r, 2, rx, ry);
    static constexpr struct {
        u32 bit;
        s32 code;
    } k_buttons[] = {
        {pads::k_button_a, k_pad_cross},
        {pads::k_button_b, k_pad_circle},
        {pads::k_button_x, k_pad_square},
        {pads::k_button_y, k_pad_triangle},
        {pads::k_button_left_shoulder, k_pad_l1},
        {pads::k_button_right_shoulder, k_pad_r1},
        {pads::k_button_start, k_pad_start},
        {pads::k_button_back, k_pad_select},
        {pads::k_button_touchpad, k_pad_select},
        {pads::k_button_left_stick, k_pad_l3},
        {pads::k_button_right_stick, k_pad_r3},
        {pads::k_button_dpad_up, k_pad_dpad_up},
        {pads::k_button_dpad_down, k_pad_dpad_up + 1},
        {pads::k_button_dpad_left, k_pad_dpad_up + 2},
        {pads::k_button_dpad_right, k_pad_dpad_up + 3},
    };
    for (const auto& b : k_buttons) {
        if ((st.buttons & b.bit) != 0) {
            press(r, remap(b.code));
            r.raw |= 1u << b.code;
            input = true;
        }
    }
    raw_stick_bits(r, lx, ly, rx, ry);
    input = input || r.sticks[0] != 0.0f || r.sticks[1] != 0.0f || r.sticks[2] != 0.0f ||
            r.sticks[3] != 0.0f;
    if (library) {
        if (input) {
            set_active_kind(k_device_ps);
        }
        return;
    }
    CInputKeyboard* k = keyboard();
    const s32 user = user_of(p.kind);
    const bool recheck = k != nullptr && k->steam_recheck != 0 && user == g.last_queried_user;
    if (input || recheck) {
        pads::device_info found[16];
        const int n = pads::list(found, 16);
        s32 type = pads::k_input_type_unknown;
        for (int i = 0; i < n; ++i) {
            if (found[i].id == p.device) {
                type = found[i].input_type;
            }
        }
        set_active_kind(type == pads::k_input_type_ps4          ? 4
                        : type == pads::k_input_type_ps5        ? 5
                        : type == pads::k_input_type_switch_pro ? 6
                                                                : 3);
        g.last_queried_user = user;
        if (k != nullptr) {
            k->steam_recheck = 0;
        }
    }
}

// Applies a model's map to a joystick state (the keyboard pad included).
void map_joystick(SixaxisPadRecord& r, const pads::pad_state& st, s32 kind, bool from_keyboard) {
    const pad_model m = pad_model_of(kind);
    bool input = false;
    const u32 count = std::min<u32>(m.button_count, pads::k_joystick_buttons);
    for (u32 i = 0; i < count; ++i) {
        const s32 code = m.buttons[i];
        if (code == k_pad_button_none) {
            continue;
        }
        const u8 value = st.joystick_buttons[i] != 0 ? 255 : 0;
        set_analog(r, code, value);
        if (value > k_pad_press_threshold) {
            press(r, g.keyboard_input ? code : remap(code));
            if (!from_keyboard) {
                r.raw |= 1u << code;
            }
            input = true;
        }
    }
    // Sticks.
    const float lx = st.axes[k_x] / 10000.0f, ly = st.axes[k_y] / 10000.0f;
    int sx = k_rz, sy = k_z;
    if (active_kind() != k_device_keyboard_mouse) {
        if ((m.axis_flags & k_axis_right_z_rz) != 0) {
            sx = k_z;
            sy = k_rz;
        } else if ((m.axis_flags & k_axis_right_rx_ry) != 0) {
            sx = k_rx;
            sy = k_ry;
        }
    }
    const float rx = st.axes[sx] / 10000.0f, ry = st.axes[sy] / 10000.0f;
    add_stick(r, 0, lx, ly);
    add_stick(r, 2, rx, ry);
    // Triggers.
    auto trigger = [&](s32 code, s32 value) {
        value = std::clamp(value, 0, 255);
        set_analog(r, code, value);
        if (value > k_pad_press_threshold) {
            press(r, remap(code));
            input = true;
        }
    };
    if ((m.axis_flags & k_axis_triggers_rx_ry) != 0) {
        trigger(k_pad_l2, (st.axes[k_rx] + 10000) * 255 / 20000);
        trigger(k_pad_r2, (st.axes[k_ry] + 10000) * 255 / 20000);
    }
    if ((m.axis_flags & k_axis_combined_trigger) != 0) {
        const s32 z = st.axes[k_z];
        if (z < 1) {
            trigger(k_pad_r2, z * -256 / 10000);
        } else {
            trigger(k_pad_l2, z * 256 / 10000);
        }
    }
    // Hat.
    if ((m.axis_flags & k_axis_hat) != 0) {
        u32 dirs = 0;  // bits: up, down, left, right
        switch (st.hat) {
            case 0:
                dirs = 0x1;
                break;
            case 4500:
                dirs = 0x9;
                break;
            case 9000:
                dirs = 0x8;
                break;
            case 13500:
                dirs = 0xA;
                break;
            case 18000:
                dirs = 0x2;
                break;
            case 22500:
                dirs = 0x6;
                break;
            case 27000:
                dirs = 0x4;
                break;
            case 31500:
                dirs = 0x5;
                break;
            default:
                break;
        }
        for (s32 d = 0; d < 4; ++d) {
            if ((dirs & (1u << d)) != 0) {
                const s32 code = k_pad_dpad_up + d;
                set_analog(r, code, 255);
                press(r, remap(code));
                input = true;
            }
        }
    }
    if (active_kind() != k_device_keyboard_mouse) {
        raw_stick_bits(r, lx, ly, rx, ry);
    }
    input = input || r.sticks[0] != 0.0f || r.sticks[1] != 0.0f || r.sticks[2] != 0.0f ||
            r.sticks[3] != 0.0f;
    if (input && !from_keyboard) {
        set_active_kind(k_device_generic);
    }
}

// The keyboard pad: the keys bound in the context in force as a joystick of
// the unknown kind.
void build_keyboard(pads::pad_state& st) {
    st = pads::pad_state{};
    CInputKeyboard* k = keyboard();
    g.keyboard_input = false;
    if (k == nullptr) {
        return;
    }
    u8* keys = k->keys;
    pads::read_keys(keys);
    constexpr s32 k_f5 = 0x74, k_left_alt = 0xA4, k_enter = 0x0D, k_right_button = 0x02;
    if (keys[k_f5] != 0 && k->capture_mode == 0) {
        k->captured_key = k_f5;
    }
    bool any = false;
    if (k->context == k_input_context_any_button || k->assignment_mode != 0) {
        for (s32 key = 1; key < CInputKeyboard::k_key_state_size; ++key) {
            if (keys[key] != 0 && !k->IsKeyExcluded(key)) {
                st.joystick_buttons[0] = 0x80;
                any = true;
                break;
            }
        }
    } else if (k->capture_mode != 0) {
        for (s32 key = 1; key < CInputKeyboard::k_key_state_size; ++key) {
            if (keys[key] != 0 && !k->IsKeyExcluded(key)) {
                k->captured_key = key;
                any = true;
                break;
            }
        }
    } else if (keys[k_left_alt] == 0) {
        // The pad buttons of the keyboard pad's 17 buttons, in its order.
        static constexpr s32 k_order[17] = {0, 1, 2,  3,  6,  7,  4,  5, 9,
                                            8, 9, 10, 11, 12, 13, 14, 15};
        for (int i = 0; i < 17; ++i) {
            if (k->IsBoundKeyHeld(k_order[i], k_input_context_current)) {
                st.joystick_buttons[i] = 0x80;
                any = true;
            }
        }
        const s32 c = k->context;
        if ((c == 0 || c == 47 || c == 53) && keys[k_enter] != 0 &&
            !k->IsKeyBound(k_enter, k_input_context_current)) {
            st.joystick_buttons[0] = 0x80;
            any = true;
        }
        if (c == 0 && keys[k_right_button] != 0 &&
            !k->IsKeyBound(k_right_button, k_input_context_current)) {
            st.joystick_buttons[1] = 0x80;
            any = true;
        }
        auto held = [k](s32 pad) { return k->IsBoundKeyHeld(pad, k_input_context_current); };
        // Left stick: up wins over down, right over left.
        if (held(k_pad_ls_up)) {
            st.axes[k_y] = -10000;
        } else if (held(k_pad_ls_up + 1)) {
            st.axes[k_y] = 10000;
        }
        if (held(k_pad_ls_up + 3)) {
            st.axes[k_x] = 10000;
        } else if (held(k_pad_ls_up + 2)) {
            st.axes[k_x] = -10000;
        }
        // Right stick as (Rz, Z): left wins over right, up over down.
        if (held(k_pad_rs_up + 2)) {
            st.axes[k_rz] = -10000;
        } else if (held(k_pad_rs_up + 3)) {
            st.axes[k_rz] = 10000;
        }
        if (held(k_pad_rs_up)) {
            st.axes[k_z] = -10000;
        } else if (held(k_pad_rs_up + 1)) {
            st.axes[k_z] = 10000;
        }
        any = any || st.axes[k_x] != 0 || st.axes[k_y] != 0 || st.axes[k_z] != 0 ||
              st.axes[k_rz] != 0;
    }
    if (any) {
        g.keyboard_input = true;
        set_active_kind(k_device_keyboard_mouse);
        if (InputStatus* s = status()) {
            s->keyboard_used = 1;
        }
    }
}

void read_record(SixaxisPadRecord& r) {
    const s32 pos = r.position;
    if (pos < 0 || pos >= static_cast<s32>(k_pad_positions)) {
        return;
    }
    const pad_position& p = g.positions[pos];
    if (p.kind >= k_pad_kind_xinput && p.kind < k_pad_kind_library) {
        read_controller(r, p, false);
    } else if (p.kind >= k_pad_kind_library) {
        read_controller(r, p, true);
    } else if (p.kind >= 0) {
        pads::pad_state st;
        if (pads::read(p.device, &st)) {
            r.connected = 1;
            map_joystick(r, st, p.kind, false);
        } else {
            r.connected = 0;
        }
    }
    if (pos == k_pad_keyboard_position && g.block.keyboard_joins_pads != 0) {
        pads::pad_state st;
        build_keyboard(st);
        map_joystick(r, st, 0, true);
    }
}

void reset_record(SixaxisPadRecord& r) {
    r.previous = r.pressed;
    r.pressed = r.triggered = r.released = r.raw = 0;
    std::memcpy(r.analog_previous, r.analog, sizeof r.analog);
    std::memset(r.analog, 0, sizeof r.analog);
    std::fill(std::begin(r.sticks), std::end(r.sticks), 0.0f);
}

bool has_input(const SixaxisPadRecord& r) {
    return r.pressed != 0 || r.sticks[0] != 0.0f || r.sticks[1] != 0.0f || r.sticks[2] != 0.0f ||
           r.sticks[3] != 0.0f;
}

void apply_mouse_decision(SixaxisPadRecord& r) {
    InputStatus* s = status();
    if (s == nullptr) {
        return;
    }
    if (s->mouse_decision == 1) {
        press(r, k_pad_cross);
    } else if (s->mouse_decision == 2) {
        press(r, k_pad_circle);
    }
}

// Driving contexts: digital triggers and keyboard steering ramp up.
void apply_ramps(SixaxisPadRecord& r, u32 index) {
    CInputKeyboard* k = keyboard();
    if (k == nullptr || (k->context != 32 && k->context != 33) || index >= k_pad_records) {
        return;
    }
    const s32 kind = active_kind();
    const u64 now = now_ticks();
    auto run = [&](ramp& rp, bool held) -> s32 {
        // The analog value of this frame; 0 while the ramp writes nothing.
        if (held) {
            const double t = std::max<double>(seconds_between(rp.released_at, now), rp.level);
            rp.held_at = now;
            rp.level = static_cast<float>(std::min(t, 1.0));
            rp.release_level = rp.level;
            return static_cast<s32>(std::max(49.0, std::min(255.0, 49.0 + 412.0 * t)));
        }
        rp.released_at = now;
        if (rp.level <= 0.0f) {
            return 0;
        }
        // After release the level falls by the seconds since the button was
        // last held, and the value falls with it from full.
        const double since = seconds_between(rp.held_at, now);
        rp.level = static_cast<float>(std::max(0.0, rp.release_level - since));
        if (rp.level <= 0.0f) {
            return 0;
        }
        return static_cast<s32>(std::max(0.0, 255.0 - 412.0 * since));
    };
    for (int t = 0; t < 2; ++t) {
        const s32 code = k_pad_l2 + t;
        bool ramps = kind == 1 || kind == 4 || kind == 6;
        if (kind == 3 || kind == 5) {
            const s32 mapped = k->RemapPadButton(code, k_input_context_current);
            ramps = mapped != k_pad_l2 && mapped != k_pad_r2;
        }
        if (!ramps) {
            continue;
        }
        const s32 v = run(g.ramps[index][t], (r.pressed & (1u << code)) != 0);
        if (v > 0) {
            r.analog[code] = static_cast<u8>(v);
        }
    }
    if (kind == k_device_keyboard_mouse && k->context == 32) {
        const bool left = (r.pressed & (1u << (k_pad_ls_up + 2))) != 0;
        const bool right = (r.pressed & (1u << (k_pad_ls_up + 3))) != 0;
        const s32 v = run(g.ramps[index][2], left || right);
        if (v > 0 && (left || right)) {
            r.sticks[0] = (left ? -1.0f : 1.0f) * static_cast<float>(v) / 255.0f;
        }
    }
}

u32 cancel_opposites(u32 dirs) {
    if ((dirs & 0x3) == 0x3) {
        dirs &= ~0x3u;
    }
    if ((dirs & 0xC) == 0xC) {
        dirs &= ~0xCu;
    }
    return dirs;
}

void poll_devices(s32 step) {
    pad_input_block& b = g.block;
    InputStatus* s = status();
    CInputKeyboard* k = keyboard();
    bool arrived = false;
    if (pads::take_device_change(&arrived)) {
        b.device_change_pending = 1;
        b.device_arrived = arrived ? 1 : 0;
    }
    const u64 now = now_ticks();
    // 1. A device change: a second's pause from the last normal poll, then one rescan.
    if (b.device_change_pending != 0) {
        if (ms_between(b.last_poll_time, now) < 1000) {
            return;
        }
        if (s != nullptr && s->active_record >= 0 &&
            s->active_record < static_cast<s32>(k_pad_records)) {
            SixaxisPadRecord& r = g.records[s->active_record];
            if (r.position == k_pad_keyboard_position) {
                const s32 before = g.keyboards + g.mice;
                if (pads::keyboard_count() + pads::mouse_count() < before) {
                    s->keyboard_mouse_removed = 1;
                    s->active_record = -1;
                }
            } else {
                read_record(r);
                if (b.device_arrived == 0) {
                    s->active_pad_lost = r.connected == 0 ? 1 : 0;
                    if (s->active_pad_lost != 0) {
                        s->lost_record = s->active_record;
                    }
                }
                s->active_record = -1;
            }
        }
        if (s != nullptr && s->two_player != 0 && k != nullptr) {
            for (int p = 0; p < 2; ++p) {
                const s32 rec = k->player_record[p];
                if (rec >= 0 && rec < static_cast<s32>(k_pad_records)) {
                    read_record(g.records[rec]);
                    (p == 0 ? s->player1_pad_lost : s->player2_pad_lost) =
                        g.records[rec].connected == 0 ? 1 : 0;
                }
            }
        }
        if (s != nullptr) {
            s->rescan_allowed = 1;
        }
        reenumerate();
        b.device_change_pending = 0;
        return;
    }
    // 2. A normal poll.
    b.last_poll_time = now;
    if (s != nullptr) {
        s->rescan_allowed = 1;
    }
    const bool two_player = s != nullptr && s->two_player != 0;
    const bool capture = k != nullptr && (k->capture_mode != 0 || k->assignment_mode != 0);
    const u32 first = two_player ? 1 : 0;
    const bool focused = has_focus();
    u32 raw = 0;
    u32 read_to = k_pad_records;  // records read this frame end before this
    const s32 base_context = k != nullptr ? k->context : 0;
    for (u32 i = first; i < k_pad_records; ++i) {
        SixaxisPadRecord& r = g.records[i];
        if (two_player && i == 8) {
            continue;
        }
        r.position = two_player && i != 9 ? static_cast<s32>(i) - 1 : static_cast<s32>(i);
        reset_record(r);
        if (!focused) {
            read_to = i;
            break;
        }
        // Player-specific contexts of the two-player minigames.
        if (two_player && k != nullptr && base_context >= 17 && base_context <= 20) {
            const s32 pair = base_context <= 18 ? 17 : 19;
            for (int p = 0; p < 2; ++p) {
                if (k->player_record[p] == static_cast<s32>(i)) {
                    k->context = pair + p;
                }
            }
        }
        read_record(r);
        if (two_player && k != nullptr) {
            k->context = base_context;
        }
    }
    for (u32 i = first; i < read_to; ++i) {
        if (!(two_player && i == 8)) {
            raw |= g.records[i].raw;
        }
    }
    // 5. Merge, route, or take one record for the settings screens.
    if (capture) {
        for (u32 i = 0; i < read_to; ++i) {
            SixaxisPadRecord& r = g.records[i];
            if (r.pressed == 0) {
                continue;
            }
            r.pressed = r.triggered = r.released = 0;
            std::fill(std::begin(r.sticks), std::end(r.sticks), 0.0f);
            PadFinishRecord(r, step, false);
            if (s != nullptr) {
                s->active_record = static_cast<s32>(i);
            }
            if (k->assignment_mode != 0 && k->assigned_player >= 0 && k->assigned_player < 2) {
                const s32 rec = i == 9 ? 9 : static_cast<s32>(i) + 1;
                const s32 other = k->player_record[1 - k->assigned_player];
                if (other != rec) {
                    const s32 p = k->assigned_player;
                    k->player_record[p] = rec;
                    k->player_record_kind[p] = g.positions[i].kind;
                    k->player_kind[p] = k->detected_kind;
                    k->EndPadAssignment();
                }
            }
            break;
        }
        // The settings screens spend the mouse's motion of the frame.
        g_mouse.motion_left = g_mouse.motion_right = 0.0f;
        g_mouse.motion_up = g_mouse.motion_down = 0.0f;
        k->pad_pressed = raw;
        return;
    }
    if (!two_player) {
        SixaxisPadRecord& target = g.records[0];
        apply_mouse_decision(target);
        if (s != nullptr) {
            s->mouse_decision = -1;
        }
        // Record 0's own device first, scaled once like every other record.
        if (active_kind() != k_device_keyboard_mouse) {
            target.sticks[0] = std::clamp(target.sticks[0] / 0.7f, -1.0f, 1.0f);
            target.sticks[1] = std::clamp(target.sticks[1] / 0.7f, -1.0f, 1.0f);
        }
        int with_input = has_input(target) ? 1 : 0;
        if (with_input != 0 && s != nullptr) {
            s->active_record = 0;
            s->active_pad_lost = 0;
        }
        for (u32 i = 1; i < read_to; ++i) {
            SixaxisPadRecord& r = g.records[i];
            PadFinishRecord(r, step, true);
            apply_ramps(r, i);
            target.pressed |= r.pressed;
            for (int a = 0; a < 4; ++a) {
                target.sticks[a] = std::clamp(target.sticks[a] + r.sticks[a], -1.0f, 1.0f);
            }
            for (int a = 0; a < 32; ++a) {
                target.analog[a] = std::max(target.analog[a], r.analog[a]);
            }
            if (has_input(r)) {
                ++with_input;
                if (s != nullptr) {
                    s->active_record = static_cast<s32>(i);
                    s->active_pad_lost = 0;
                }
            }
        }
        PadFinishRecord(target, step, false);
        apply_ramps(target, 0);
        if (s != nullptr && with_input > 1) {
            s->several_devices = 1;
        }
        if (k != nullptr) {
            k->pad_pressed = raw;
        }
        return;
    }
    // Two-player play.
    for (u32 i = first; i < read_to; ++i) {
        if (i != 8) {
            apply_mouse_decision(g.records[i]);
        }
    }
    if (s != nullptr) {
        s->mouse_decision = -1;
    }
    for (int p = 0; p < 2 && k != nullptr; ++p) {
        const s32 rec = k->player_record[p];
        if (rec < 0 || rec >= static_cast<s32>(k_pad_records) || rec == 8) {
            continue;
        }
        if (rec >= 5 && rec <= 7 && s != nullptr &&
            g.positions[rec - 1].kind != k->player_record_kind[p]) {
            (p == 0 ? s->player1_pad_lost : s->player2_pad_lost) = 1;
        }
        SixaxisPadRecord& from = g.records[rec];
        PadFinishRecord(from, step, true);
        SixaxisPadRecord& to = g.records[p == 0 ? 0 : 8];
        to.pressed = from.pressed;
        std::copy(std::begin(from.sticks), std::end(from.sticks), std::begin(to.sticks));
        to.previous = from.previous;
        to.released = from.released;
        to.triggered = from.triggered;
        to.position = from.position;
        PadFinishRecord(to, step, false);
    }
    if (k != nullptr) {
        k->pad_pressed = 0;
    }
}

// ---- motor output ----

void send_motors(SixaxisPadRecord& r, u64 now) {
    InputStatus* s = status();
    if (s == nullptr || s->active_record < 0 ||
        s->active_record >= static_cast<s32>(k_pad_positions)) {
        return;
    }
    const pad_position& p = g.positions[s->active_record];
    if (p.kind < 0) {
        return;
    }
    u16 low = r.large_motor_on != 0 ? 0xFFFF : 0;
    u16 high = static_cast<u16>(r.small_motor_speed * 257);
    if (p.kind >= k_pad_kind_xinput && p.kind < k_pad_kind_library) {
        // These pads run both motors at full speed while anything is asked.
        const bool on = r.large_motor_on != 0 || r.small_motor_speed != 0;
        low = high = on ? 0xFFFF : 0;
    }
    pads::rumble(p.device, low, high);
    s->vibration_time = now;
}

void stop_motors() {
    InputStatus* s = status();
    if (s == nullptr || s->active_record < 0 ||
        s->active_record >= static_cast<s32>(k_pad_positions)) {
        return;
    }
    const pad_position& p = g.positions[s->active_record];
    if (p.kind >= 0) {
        pads::rumble(p.device, 0, 0);
    }
}

void motor_output() {
    InputStatus* s = status();
    if (s == nullptr || s->vibration_enabled == 0) {
        return;
    }
    const u64 now = now_ticks();
    for (SixaxisPadRecord& r : g.records) {
        if (r.position < 0) {
            continue;
        }
        if (r.large_motor_on != r.sent_large || r.small_motor_speed != r.sent_small) {
            send_motors(r, now);
            r.sent_large = r.large_motor_on;
            r.sent_small = r.small_motor_speed;
            r.vibrating = 1;
        } else if (r.vibrating != 0 && ms_between(s->vibration_time, now) >= 100) {
            stop_motors();
            r.vibrating = 0;
        }
    }
}

// ---- the seam's provider ----

class pad_provider final : public pad_service {
public:
    result start(u32 pad_count, u64 instance, u64 window) override {
        return PadInit(pad_count, instance, window, 0);
    }
    void shutdown() override { PadShutdown(); }
    void send_vibration(u32 flags) override { PadPoll(static_cast<s32>(flags)); }
    void set_decide_cancel(u32 decide, u32 cancel) override {
        PadSetConfirmCancel(static_cast<s32>(decide), static_cast<s32>(cancel));
    }
};

pad_provider g_provider;

}  // namespace

pad_input_block& pad_input() { return g.block; }

const pad_position* pad_position_at(s32 index) {
    return index >= 0 && index < static_cast<s32>(k_pad_positions) ? &g.positions[index] : nullptr;
}

s32 pad_model_kind(u16 vendor, u16 product) {
    for (s32 kind = 1; kind <= k_pad_kind_last_model; ++kind) {
        if (k_models[kind].vendor == vendor && k_models[kind].product == product) {
            return kind;
        }
    }
    return 0;
}

pad_model pad_model_of(s32 kind) {
    if (kind < 0 || kind > k_pad_kind_last_model) {
        return {};
    }
    const model_row& m = k_models[kind];
    return {m.buttons, m.count, m.axis_flags};
}

void pad_dead_zone(float& x, float& y) {
    const float m = std::sqrt(x * x + y * y);
    if (m < 0.24f) {
        x = y = 0.0f;
        return;
    }
    const float s = (std::min(m, 1.0f) - 0.24f) * 1.3157895f;
    x = std::clamp(x / m * s, -1.0f, 1.0f);
    y = std::clamp(y / m * s, -1.0f, 1.0f);
}

void PadFinishRecord(SixaxisPadRecord& r, s32 step, bool scale_left_stick) {
    // 1. The left stick reaches full at 70 % of its travel, except for keys.
    if (scale_left_stick && active_kind() != k_device_keyboard_mouse) {
        r.sticks[0] = std::clamp(r.sticks[0] / 0.7f, -1.0f, 1.0f);
        r.sticks[1] = std::clamp(r.sticks[1] / 0.7f, -1.0f, 1.0f);
    }
    // 2. Stick directions.
    auto dir = [&r](float v, s32 negative_bit, s32 positive_bit) {
        if (v < -k_direction_stick) {
            r.pressed |= 1u << negative_bit;
        } else if (v > k_direction_stick) {
            r.pressed |= 1u << positive_bit;
        }
    };
    dir(r.sticks[1], k_pad_ls_up, k_pad_ls_up + 1);
    dir(r.sticks[0], k_pad_ls_up + 2, k_pad_ls_up + 3);
    dir(r.sticks[3], k_pad_rs_up, k_pad_rs_up + 1);
    dir(r.sticks[2], k_pad_rs_up + 2, k_pad_rs_up + 3);
    // 3. Combined directions, opposite ones cancelling.
    const u32 dpad = (r.pressed >> k_pad_dpad_up) & 0xF;
    const u32 left = (r.pressed >> k_pad_ls_up) & 0xF;
    const u32 right = (r.pressed >> k_pad_rs_up) & 0xF;
    r.pressed &= 0x00FFFFFFu;
    r.pressed |= cancel_opposites(dpad | left | right) << k_pad_any_up;
    r.pressed |= cancel_opposites(dpad | left) << k_pad_move_up;
    // 4. Edges.
    r.triggered = r.pressed & ~r.previous;
    r.released = ~r.pressed & r.previous;
    // 6. Hold counters.
    for (int n = 0; n < 32; ++n) {
        if ((r.pressed & (1u << n)) != 0) {
            r.hold[n] = std::max<s32>(1, r.hold[n] + step);
        } else {
            r.hold[n] = std::min<s32>(r.hold[n], 0);
        }
    }
}

result PadInit(u32 record_count, u64 /*instance*/, u64 window, s32 /*library_choice*/) {
    if (g.started) {
        return k_ok;
    }
    if (record_count < k_pad_records) {
        return k_fail;
    }
    const pad_focus_query focus = g.focus;
    g = layer_state{};
    g.focus = focus;
    g.window = window;
    // 1-4. The bindings, the status record, the keyboard object, the sensitivities.
    pad_bindings_start();
    // 5. The records.
    for (u32 i = 0; i < k_pad_records; ++i) {
        g.records[i] = SixaxisPadRecord{};
    }
    g.block.records = g.records;
    g.block.record_count = k_pad_records;
    // 6. The devices.
    pads::start();
    enumerate();
    g.started = true;
    return k_ok;
}

void PadShutdown() {
    if (!g.started) {
        return;
    }
    for (const pad_position& p : g.positions) {
        if (p.kind >= 0) {
            pads::rumble(p.device, 0, 0);
        }
    }
    pads::stop();
    pad_bindings_stop();
    const pad_focus_query focus = g.focus;
    g = layer_state{};
    g.focus = focus;
}

void PadPoll(s32 step) {
    if (!g.started) {
        return;
    }
    poll_devices(step);
    motor_output();
}

void PadOnDeviceChange(u64 event, s64 /*data*/) {
    if (event == platform::window::k_device_arrival ||
        event == platform::window::k_device_removed) {
        g.block.device_arrived = event == platform::window::k_device_arrival ? 1 : 0;
        g.block.device_change_pending = 1;
    }
}

void PadOnFocus(bool focused) { g.block.keyboard_joins_pads = focused ? 1 : 0; }

void PadSetConfirmCancel(s32 confirm, s32 cancel) {
    if (confirm < 0 || confirm > 31 || cancel < 0 || cancel > 31) {
        return;
    }
    g.block.confirm_button = confirm;
    g.block.confirm_mask = 1u << confirm;
    g.block.cancel_button = cancel;
    g.block.cancel_mask = 1u << cancel;
}

SixaxisPadRecord* pad_record(u32 index) {
    return g.started && index < k_pad_records ? &g.records[index] : nullptr;
}

u32 pad_devices_found() { return g.devices_found; }

CInputMouse& pad_mouse() { return g_mouse; }

void pad_mouse_update() {
    namespace win = platform::window;
    pads::mouse_state m;
    pads::read_mouse(&m);
    mouse_report r;
    r.focused = m.focused;
    r.inside = m.inside;
    r.x = m.x;
    r.y = m.y;
    if (m.width > 0 && m.height > 0) {
        r.client_width = m.width;
        r.client_height = m.height;
    }
    // The window mode and the picture's margins, from the display settings.
    pad_display& display = pad_display_seam();
    r.window_mode = display.window_mode();
    float share_x = 0.0f;
    float share_y = 0.0f;
    display.picture_margins(&share_x, &share_y);
    auto share = [](float v) { return v > 0.0f ? std::min(v, 0.5f) : 0.0f; };  // NaN: none
    r.margin_x = share(share_x) * static_cast<float>(r.client_width);
    r.margin_y = share(share_y) * static_cast<float>(r.client_height);
    r.dx = m.dx;
    r.dy = m.dy;
    r.wheel = m.wheel;
    std::copy(std::begin(m.buttons), std::end(m.buttons), std::begin(r.buttons));
    const u64 now = now_ticks();
    const u64 f = platform::clock::frequency();
    const u64 elapsed = f != 0 && now > g_mouse_read ? (now - g_mouse_read) * 1000000 / f : 0;
    g_mouse_read = now;
    const mouse_window_request q =
        g_mouse.Update(r, static_cast<u32>(std::min<u64>(elapsed, 0xFFFFFFFFu)));
    if (!q.apply) {
        return;
    }
    win::set_cursor(q.image == mouse_window_request::k_hidden      ? win::cursor_image::hidden
                    : q.image == mouse_window_request::k_alternate ? win::cursor_image::alternate
                                                                   : win::cursor_image::normal);
    const auto window = static_cast<win::handle>(g.window);
    win::rect client;
    if (q.clip && win::client_rect(window, &client)) {
        win::clip_pointer(window, win::rect{client.left + q.left, client.top + q.top,
                                            client.left + q.right, client.top + q.bottom});
    } else if (!q.clip) {
        win::release_pointer();
    }
}

void pad_layer_install(bool on) { pad_seam_install(on ? &g_provider : nullptr); }

void pad_layer_set_focus_query(pad_focus_query query) { g.focus = query; }

}  // namespace vmk
