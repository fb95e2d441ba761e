// The pad layer of the platform: game controllers and joysticks, what they
// report each frame, their arrival and removal, and their motors.
//
// Devices are named by an id that stays the same while the device is plugged
// in (the SDL instance id); a device plugged in again gets a new id. Three
// device types exist:
// - `controller`: a pad with a known layout that is not PlayStation-type
//   (buttons, two sticks, two analog triggers);
// - `ps_controller`: a PlayStation-type pad with a known layout;
// - `joystick`: anything else (up to 128 buttons, six axes, one hat).
//
// Two backends exist:
// - the system backend over SDL2's game controllers and joysticks (installed
//   with `sdl_backend()`; it starts SDL's controller subsystem itself);
// - the scripted backend, for tests: devices, states, device changes and
//   motor requests set and read by the test (`scripted`).
// The null backend (no devices, nothing to read) is in use until another is
// installed. Every call is made on the main thread.
#pragma once

#include <cstdint>

namespace platform::pads {

enum class device_type : std::uint8_t { controller, ps_controller, joystick };

// Buttons of a controller with a known layout (bits of `pad_state::buttons`).
inline constexpr std::uint32_t k_button_a = 1u << 0;  // bottom face button
inline constexpr std::uint32_t k_button_b = 1u << 1;  // right
inline constexpr std::uint32_t k_button_x = 1u << 2;  // left
inline constexpr std::uint32_t k_button_y = 1u << 3;  // top
inline constexpr std::uint32_t k_button_back = 1u << 4;
inline constexpr std::uint32_t k_button_guide = 1u << 5;
inline constexpr std::uint32_t k_button_start = 1u << 6;
inline constexpr std::uint32_t k_button_left_stick = 1u << 7;
inline constexpr std::uint32_t k_button_right_stick = 1u << 8;
inline constexpr std::uint32_t k_button_left_shoulder = 1u << 9;
inline constexpr std::uint32_t k_button_right_shoulder = 1u << 10;
inline constexpr std::uint32_t k_button_dpad_up = 1u << 11;
inline constexpr std::uint32_t k_button_dpad_down = 1u << 12;
inline constexpr std::uint32_t k_button_dpad_left = 1u << 13;
inline constexpr std::uint32_t k_button_dpad_right = 1u << 14;
inline constexpr std::uint32_t k_button_touchpad = 1u << 15;

// Storefront input types of a controller (what the prompts follow).
inline constexpr std::int32_t k_input_type_unknown = 0;
inline constexpr std::int32_t k_input_type_xbox = 3;
inline constexpr std::int32_t k_input_type_ps4 = 4;
inline constexpr std::int32_t k_input_type_ps5 = 5;
inline constexpr std::int32_t k_input_type_switch_pro = 10;

inline constexpr int k_joystick_buttons = 128;
inline constexpr int k_joystick_axes = 6;  // X, Y, Z, Rx, Ry, Rz
inline constexpr std::int32_t k_hat_centred = -1;
inline constexpr int k_key_count = 259;

struct device_info {
    std::int32_t id = -1;
    device_type type = device_type::joystick;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::int32_t input_type = k_input_type_unknown;  // controllers only
};

// One device's state as read this frame.
struct pad_state {
    bool connected = false;
    // Controllers: buttons, sticks (-32768..32767, Y positive downwards) and
    // triggers (0..32767).
    std::uint32_t buttons = 0;
    std::int16_t left_x = 0, left_y = 0, right_x = 0, right_y = 0;
    std::int16_t left_trigger = 0, right_trigger = 0;
    // Joysticks: axes scaled to -10000..10000, the hat in hundredths of a
    // degree clockwise from up (k_hat_centred when centred), button bytes
    // (0 up, non-zero down).
    std::int32_t axes[k_joystick_axes] = {};
    std::int32_t hat = k_hat_centred;
    std::uint8_t joystick_buttons[k_joystick_buttons] = {};
};

// The mouse as the program's window sees it this frame.
struct mouse_state {
    bool focused = false;                // the window has the keyboard focus
    bool inside = false;                 // the cursor is over its client area
    std::int32_t x = 0, y = 0;           // client pixels
    std::int32_t width = 0, height = 0;  // the client area
    float dx = 0.0f, dy = 0.0f;          // motion summed since the last read
    std::int32_t wheel = 0;              // > 0 up, < 0 down, since the last read
    std::uint8_t buttons[8] = {};        // left, right, middle, x1, x2
};

struct backend {
    const char* name = "";
    // Starts and stops the backend; start answers false when it cannot run.
    bool (*start)() = nullptr;
    void (*stop)() = nullptr;
    // Writes at most `capacity` devices in the order they were found;
    // answers how many were written.
    int (*list)(device_info* out, int capacity) = nullptr;
    // Reads one device; false (state cleared, not connected) when it is gone.
    bool (*read)(std::int32_t id, pad_state* out) = nullptr;
    // Sets the two motors (0..65535) of a device; false when it has none.
    bool (*rumble)(std::int32_t id, std::uint16_t low, std::uint16_t high) = nullptr;
    // True once after devices were added or removed since the last call.
    bool (*take_device_change)(bool* arrived) = nullptr;
    // Keyboards and mice the program reads (1 and 1 with a window).
    int (*keyboard_count)() = nullptr;
    int (*mouse_count)() = nullptr;
    // Fills `keys` (k_key_count bytes, non-zero = held) by Windows
    // virtual-key code: keys 1, 2 and 4 to 6 are the mouse buttons, 257 and
    // 258 the wheel turning up and down since the last call.
    void (*read_keys)(std::uint8_t* keys) = nullptr;
    // The keyboard layout as a layout word (0x040C French, 0x0407 German, 0
    // any other).
    std::uint32_t (*layout_word)() = nullptr;
    void (*read_mouse)(mouse_state* out) = nullptr;
};

// The backend in use (never null) and the built-in ones.
const backend& current();
const backend& null_backend();
const backend& sdl_backend();
// Installs a backend (null restores the null one); returns the previous one,
// null when that was the null backend. The backend must outlive its use.
const backend* set_backend(const backend* b);

bool start();
void stop();
int list(device_info* out, int capacity);
bool read(std::int32_t id, pad_state* out);
bool rumble(std::int32_t id, std::uint16_t low, std::uint16_t high);
bool take_device_change(bool* arrived);
int keyboard_count();
int mouse_count();
void read_keys(std::uint8_t* keys);
std::uint32_t layout_word();
void read_mouse(mouse_state* out);

// The scripted backend: the test adds and removes devices, sets their states
// and reads the motor values last requested. Adding or removing a device
// raises the device-change flag.
namespace scripted {
const backend& get();
void reset();
// Answers the new device's id.
std::int32_t add(const device_info& info);
void remove(std::int32_t id);
void set_state(std::int32_t id, const pad_state& state);
// The motors last set on a device, and how many times they were set.
struct motors {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    int calls = 0;
};
motors motors_of(std::int32_t id);
void set_keyboards_and_mice(int keyboards, int mice);
// Holds or lets go of a key (a virtual-key code below k_key_count).
void set_key(int key, bool held);
// What the next mouse reads answer (motion and wheel are handed out once).
void set_mouse(const mouse_state& state);
}  // namespace scripted

}  // namespace platform::pads
