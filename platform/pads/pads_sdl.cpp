// The system pad backend over SDL2: game controllers with a known layout and
// plain joysticks, keyed by SDL instance id.

#include <SDL.h>

#include <algorithm>
#include <vector>

#include "platform/pads/pads.h"
#include "platform/window/window.h"

namespace platform::pads {
namespace {

struct open_device {
    device_info info;
    SDL_GameController* controller = nullptr;
    SDL_Joystick* joystick = nullptr;  // the controller's own, or the plain joystick
};

struct sdl_state {
    bool started = false;
    std::vector<open_device> devices;
    bool change = false;
    bool arrived = false;
    int wheel_up = 0;  // wheel turns since the keys were last read
    int wheel_down = 0;
    int wheel = 0;  // wheel turns since the mouse was last read
};

sdl_state& state() {
    static sdl_state s;
    return s;
}

// Sees device arrivals and removals whoever drains the event queue.
int device_watch(void*, SDL_Event* e) {
    sdl_state& s = state();
    switch (e->type) {
        case SDL_JOYDEVICEADDED:
            s.change = true;
            s.arrived = true;
            break;
        case SDL_JOYDEVICEREMOVED:
            s.change = true;
            s.arrived = false;
            break;
        case SDL_MOUSEWHEEL:
            if (e->wheel.y > 0) {
                ++s.wheel_up;
            } else if (e->wheel.y < 0) {
                ++s.wheel_down;
            }
            s.wheel += e->wheel.y;
            break;
        default:
            break;
    }
    return 0;
}

bool is_ps_type(SDL_GameControllerType type) {
    return type == SDL_CONTROLLER_TYPE_PS3 || type == SDL_CONTROLLER_TYPE_PS4 ||
           type == SDL_CONTROLLER_TYPE_PS5;
}

std::int32_t input_type_of(SDL_GameControllerType type) {
    switch (type) {
        case SDL_CONTROLLER_TYPE_PS3:
        case SDL_CONTROLLER_TYPE_PS4:
            return k_input_type_ps4;
        case SDL_CONTROLLER_TYPE_PS5:
            return k_input_type_ps5;
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
            return k_input_type_switch_pro;
        case SDL_CONTROLLER_TYPE_XBOX360:
        case SDL_CONTROLLER_TYPE_XBOXONE:
            return k_input_type_xbox;
        default:
            return k_input_type_unknown;
    }
}

void close_device(open_device& d) {
    if (d.controller != nullptr) {
        SDL_GameControllerClose(d.controller);
    } else if (d.joystick != nullptr) {
        SDL_JoystickClose(d.joystick);
    }
    d.controller = nullptr;
    d.joystick = nullptr;
}

// Opens every attached device not open yet and closes those that went, so
// the list follows the devices in the order they were found.
void refresh() {
    sdl_state& s = state();
    SDL_JoystickUpdate();
    auto gone = std::remove_if(s.devices.begin(), s.devices.end(), [](open_device& d) {
        if (SDL_JoystickGetAttached(d.joystick) == SDL_TRUE) {
            return false;
        }
        close_device(d);
        return true;
    });
    s.devices.erase(gone, s.devices.end());
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        if (id < 0 || std::any_of(s.devices.begin(), s.devices.end(),
                                  [id](const open_device& d) { return d.info.id == id; })) {
            continue;
        }
        open_device d;
        d.info.id = id;
        if (SDL_IsGameController(index) == SDL_TRUE) {
            d.controller = SDL_GameControllerOpen(index);
        }
        if (d.controller != nullptr) {
            d.joystick = SDL_GameControllerGetJoystick(d.controller);
            const SDL_GameControllerType type = SDL_GameControllerGetType(d.controller);
            d.info.type = is_ps_type(type) ? device_type::ps_controller : device_type::controller;
            d.info.input_type = input_type_of(type);
        } else {
            d.joystick = SDL_JoystickOpen(index);
            if (d.joystick == nullptr) {
                continue;
            }
            d.info.type = device_type::joystick;
        }
        d.info.vendor = SDL_JoystickGetVendor(d.joystick);
        d.info.product = SDL_JoystickGetProduct(d.joystick);
        s.devices.push_back(d);
    }
}

open_device* find(std::int32_t id) {
    for (open_device& d : state().devices) {
        if (d.info.id == id) {
            return &d;
        }
    }
    return nullptr;
}

bool sdl_start() {
    sdl_state& s = state();
    if (s.started) {
        return true;
    }
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        return false;
    }
    SDL_AddEventWatch(device_watch, nullptr);
    s.started = true;
    return true;
}

void sdl_stop() {
    sdl_state& s = state();
    if (!s.started) {
        return;
    }
    for (open_device& d : s.devices) {
        close_device(d);
    }
    SDL_DelEventWatch(device_watch, nullptr);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    s = sdl_state{};
}

int sdl_list(device_info* out, int capacity) {
    if (!state().started) {
        return 0;
    }
    refresh();
    int n = 0;
    for (const open_device& d : state().devices) {
        if (n >= capacity) {
            break;
        }
        out[n++] = d.info;
    }
    return n;
}

std::int32_t scale_axis(Sint16 v) {
    const std::int32_t scaled = static_cast<std::int32_t>(v) * 10000 / 32767;
    return std::clamp(scaled, -10000, 10000);
}

std::int32_t hat_centidegrees(Uint8 hat) {
    switch (hat) {
        case SDL_HAT_UP:
            return 0;
        case SDL_HAT_RIGHTUP:
            return 4500;
        case SDL_HAT_RIGHT:
            return 9000;
        case SDL_HAT_RIGHTDOWN:
            return 13500;
        case SDL_HAT_DOWN:
            return 18000;
        case SDL_HAT_LEFTDOWN:
            return 22500;
        case SDL_HAT_LEFT:
            return 27000;
        case SDL_HAT_LEFTUP:
            return 31500;
        default:
            return k_hat_centred;
    }
}

bool sdl_read(std::int32_t id, pad_state* out) {
    *out = pad_state{};
    open_device* d = find(id);
    if (d == nullptr || SDL_JoystickGetAttached(d->joystick) != SDL_TRUE) {
        return false;
    }
    out->connected = true;
    if (d->controller != nullptr) {
        SDL_GameController* c = d->controller;
        static constexpr struct {
            SDL_GameControllerButton button;
            std::uint32_t bit;
        } k_buttons[] = {
            {SDL_CONTROLLER_BUTTON_A, k_button_a},
            {SDL_CONTROLLER_BUTTON_B, k_button_b},
            {SDL_CONTROLLER_BUTTON_X, k_button_x},
            {SDL_CONTROLLER_BUTTON_Y, k_button_y},
            {SDL_CONTROLLER_BUTTON_BACK, k_button_back},
            {SDL_CONTROLLER_BUTTON_GUIDE, k_button_guide},
            {SDL_CONTROLLER_BUTTON_START, k_button_start},
            {SDL_CONTROLLER_BUTTON_LEFTSTICK, k_button_left_stick},
            {SDL_CONTROLLER_BUTTON_RIGHTSTICK, k_button_right_stick},
            {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, k_button_left_shoulder},
            {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, k_button_right_shoulder},
            {SDL_CONTROLLER_BUTTON_DPAD_UP, k_button_dpad_up},
            {SDL_CONTROLLER_BUTTON_DPAD_DOWN, k_button_dpad_down},
            {SDL_CONTROLLER_BUTTON_DPAD_LEFT, k_button_dpad_left},
            {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, k_button_dpad_right},
            {SDL_CONTROLLER_BUTTON_TOUCHPAD, k_button_touchpad},
        };
        for (const auto& b : k_buttons) {
            if (SDL_GameControllerGetButton(c, b.button) != 0) {
                out->buttons |= b.bit;
            }
        }
        out->left_x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        out->left_y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
        out->right_x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
        out->right_y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
        out->left_trigger = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
        out->right_trigger = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
        return true;
    }
    SDL_Joystick* j = d->joystick;
    const int axes = std::min(SDL_JoystickNumAxes(j), k_joystick_axes);
    for (int a = 0; a < axes; ++a) {
        out->axes[a] = scale_axis(SDL_JoystickGetAxis(j, a));
    }
    if (SDL_JoystickNumHats(j) > 0) {
        out->hat = hat_centidegrees(SDL_JoystickGetHat(j, 0));
    }
    const int buttons = std::min(SDL_JoystickNumButtons(j), k_joystick_buttons);
    for (int b = 0; b < buttons; ++b) {
        out->joystick_buttons[b] = SDL_JoystickGetButton(j, b) != 0 ? 0x80 : 0;
    }
    return true;
}

bool sdl_rumble(std::int32_t id, std::uint16_t low, std::uint16_t high) {
    open_device* d = find(id);
    if (d == nullptr) {
        return false;
    }
    // The pad layer stops the motors itself; the longest duration SDL takes.
    constexpr Uint32 k_duration_ms = 0xFFFF;
    return SDL_JoystickRumble(d->joystick, low, high, k_duration_ms) == 0;
}

bool sdl_change(bool* arrived) {
    sdl_state& s = state();
    if (!s.started) {
        return false;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        // No window layer drains the queue: pump for device changes, then drop
        // the device events nobody else reads.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    }
    if (!s.change) {
        return false;
    }
    s.change = false;
    if (arrived != nullptr) {
        *arrived = s.arrived;
    }
    return true;
}

// A window is there to take keys and the pointer when the video layer runs.
int sdl_window_devices() { return SDL_WasInit(SDL_INIT_VIDEO) != 0 ? 1 : 0; }

void set_key(std::uint8_t* keys, std::uint32_t vk) {
    if (vk > 0 && vk < static_cast<std::uint32_t>(k_key_count)) {
        keys[vk] = 1;
    }
}

// Keys by virtual-key code: letters and digits follow the layout (the SDL
// keycode), the other keys their place (the scancode); modifiers set their
// sided and side-less codes.
void sdl_keys(std::uint8_t* keys) {
    for (int k = 0; k < k_key_count; ++k) {
        keys[k] = 0;
    }
    sdl_state& s = state();
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        s.wheel_up = s.wheel_down = 0;
        return;
    }
    int count = 0;
    const Uint8* held = SDL_GetKeyboardState(&count);
    for (int sc = 1; held != nullptr && sc < count; ++sc) {
        if (held[sc] == 0) {
            continue;
        }
        const SDL_Keycode code = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc));
        if (code >= 'a' && code <= 'z') {
            set_key(keys, static_cast<std::uint32_t>(code - 'a' + 'A'));
            continue;
        }
        if (code >= '0' && code <= '9') {
            set_key(keys, static_cast<std::uint32_t>(code));
            continue;
        }
        switch (sc) {
            case SDL_SCANCODE_LSHIFT:
                set_key(keys, 0xA0);
                break;
            case SDL_SCANCODE_RSHIFT:
                set_key(keys, 0xA1);
                break;
            case SDL_SCANCODE_LCTRL:
                set_key(keys, 0xA2);
                break;
            case SDL_SCANCODE_RCTRL:
                set_key(keys, 0xA3);
                break;
            case SDL_SCANCODE_LALT:
                set_key(keys, 0xA4);
                break;
            case SDL_SCANCODE_RALT:
                set_key(keys, 0xA5);
                break;
            default:
                break;
        }
        set_key(keys, platform::window::virtual_key_of_scancode(sc));
    }
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    if ((buttons & SDL_BUTTON_LMASK) != 0) set_key(keys, 1);
    if ((buttons & SDL_BUTTON_RMASK) != 0) set_key(keys, 2);
    if ((buttons & SDL_BUTTON_MMASK) != 0) set_key(keys, 4);
    if ((buttons & SDL_BUTTON_X1MASK) != 0) set_key(keys, 5);
    if ((buttons & SDL_BUTTON_X2MASK) != 0) set_key(keys, 6);
    keys[257] = s.wheel_up > 0 ? 1 : 0;
    keys[258] = s.wheel_down > 0 ? 1 : 0;
    s.wheel_up = s.wheel_down = 0;
}

// The layout word of the keyboard as its letters fall: French when the Q key
// types 'a', German when the Y key types 'z'.
std::uint32_t sdl_layout() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        return 0;
    }
    if (SDL_GetKeyFromScancode(SDL_SCANCODE_Q) == SDLK_a) {
        return 0x040C;
    }
    if (SDL_GetKeyFromScancode(SDL_SCANCODE_Y) == SDLK_z) {
        return 0x0407;
    }
    return 0;
}

void sdl_mouse(mouse_state* out) {
    *out = mouse_state{};
    sdl_state& s = state();
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        s.wheel = 0;
        return;
    }
    SDL_Window* focus = SDL_GetKeyboardFocus();
    SDL_Window* over = SDL_GetMouseFocus();
    out->focused = focus != nullptr;
    out->inside = over != nullptr && over == focus;
    int x = 0, y = 0;
    const Uint32 buttons = SDL_GetMouseState(&x, &y);
    int dx = 0, dy = 0;
    SDL_GetRelativeMouseState(&dx, &dy);
    out->x = x;
    out->y = y;
    if (over != nullptr) {
        SDL_GetWindowSize(over, &out->width, &out->height);
    }
    out->dx = static_cast<float>(dx);
    out->dy = static_cast<float>(dy);
    out->wheel = s.wheel;
    s.wheel = 0;
    static constexpr Uint32 k_masks[5] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK,
                                          SDL_BUTTON_X1MASK, SDL_BUTTON_X2MASK};
    for (int b = 0; b < 5; ++b) {
        out->buttons[b] = (buttons & k_masks[b]) != 0 ? 1 : 0;
    }
}

const backend k_sdl{"sdl",      sdl_start,  sdl_stop,           sdl_list,           sdl_read,
                    sdl_rumble, sdl_change, sdl_window_devices, sdl_window_devices, sdl_keys,
                    sdl_layout, sdl_mouse};

}  // namespace

const backend& sdl_backend() { return k_sdl; }

}  // namespace platform::pads
