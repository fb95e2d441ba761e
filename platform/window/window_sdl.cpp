// The system window over SDL2's video layer.
//
// SDL events become the desktop's messages on the way out of peek: focus and
// activation, sizes, a move as a completed size-move, display changes, keys
// (with Alt as system keys and Alt+Enter as the key-menu command), typed
// characters as UTF-16 units, keyboard-map changes, device arrivals and
// removals, close requests. SDL's own quit event and an interrupt
// (interrupts.h) become the quit message. Window handles are SDL window ids.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/window/interrupts.h"
#include "platform/window/lasting.h"
#include "platform/window/window.h"

namespace platform::window {
namespace {

struct sdl_window {
    SDL_Window* window = nullptr;
    frame_style style = frame_style::overlapped;
    // The move that place() asked for: its echo is not the user's size-move.
    bool own_move = false;
    int own_x = 0;
    int own_y = 0;
};

struct sdl_state {
    std::mutex mutex;  // guards the queue and the quit fields (post may come from any thread)
    std::deque<message, crt_allocator<message>> queue;
    bool quit_posted = false;
    int quit_code = 0;
    // Written on the main thread; read also by dialogs shown from other threads.
    std::atomic<bool> open{false};
    // Main thread only.
    std::unordered_map<handle, sdl_window, std::hash<handle>, std::equal_to<handle>,
                       crt_allocator<std::pair<const handle, sdl_window>>>
        windows;
    handle main = k_no_window;
    // The pointer's images, made at first use (null where the video driver
    // has none), and the image in use while the pointer is shown.
    SDL_Cursor* alternate_cursor = nullptr;
    cursor_image cursor = cursor_image::normal;
};

// Lasts the whole process (see lasting.h): the shell closes the window layer
// after the engine's heaps are gone.
sdl_state& state() {
    static lasting<sdl_state> s;
    return s.get();
}

SDL_Window* find(handle w) {
    sdl_state& s = state();
    const auto it = s.windows.find(w);
    return it != s.windows.end() ? it->second.window : nullptr;
}

// Windows virtual-key codes of SDL scancodes (0 for keys without one).
std::uint32_t virtual_key(SDL_Scancode code) {
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) {
        return 0x41 + (code - SDL_SCANCODE_A);
    }
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) {
        return 0x31 + (code - SDL_SCANCODE_1);
    }
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) {
        return 0x70 + (code - SDL_SCANCODE_F1);
    }
    if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) {
        return 0x61 + (code - SDL_SCANCODE_KP_1);
    }
    switch (code) {
        case SDL_SCANCODE_0:
            return 0x30;
        case SDL_SCANCODE_RETURN:
            return k_vk_return;
        case SDL_SCANCODE_ESCAPE:
            return 0x1b;
        case SDL_SCANCODE_BACKSPACE:
            return 0x08;
        case SDL_SCANCODE_TAB:
            return 0x09;
        case SDL_SCANCODE_SPACE:
            return 0x20;
        case SDL_SCANCODE_MINUS:
            return 0xbd;
        case SDL_SCANCODE_EQUALS:
            return 0xbb;
        case SDL_SCANCODE_LEFTBRACKET:
            return 0xdb;
        case SDL_SCANCODE_RIGHTBRACKET:
            return 0xdd;
        case SDL_SCANCODE_BACKSLASH:
            return 0xdc;
        case SDL_SCANCODE_SEMICOLON:
            return 0xba;
        case SDL_SCANCODE_APOSTROPHE:
            return 0xde;
        case SDL_SCANCODE_GRAVE:
            return 0xc0;
        case SDL_SCANCODE_COMMA:
            return 0xbc;
        case SDL_SCANCODE_PERIOD:
            return 0xbe;
        case SDL_SCANCODE_SLASH:
            return 0xbf;
        case SDL_SCANCODE_CAPSLOCK:
            return 0x14;
        case SDL_SCANCODE_PRINTSCREEN:
            return 0x2c;
        case SDL_SCANCODE_SCROLLLOCK:
            return 0x91;
        case SDL_SCANCODE_PAUSE:
            return 0x13;
        case SDL_SCANCODE_INSERT:
            return 0x2d;
        case SDL_SCANCODE_HOME:
            return 0x24;
        case SDL_SCANCODE_PAGEUP:
            return 0x21;
        case SDL_SCANCODE_DELETE:
            return 0x2e;
        case SDL_SCANCODE_END:
            return 0x23;
        case SDL_SCANCODE_PAGEDOWN:
            return 0x22;
        case SDL_SCANCODE_RIGHT:
            return k_vk_right;
        case SDL_SCANCODE_LEFT:
            return k_vk_left;
        case SDL_SCANCODE_DOWN:
            return 0x28;
        case SDL_SCANCODE_UP:
            return 0x26;
        case SDL_SCANCODE_NUMLOCKCLEAR:
            return 0x90;
        case SDL_SCANCODE_KP_DIVIDE:
            return 0x6f;
        case SDL_SCANCODE_KP_MULTIPLY:
            return 0x6a;
        case SDL_SCANCODE_KP_MINUS:
            return 0x6d;
        case SDL_SCANCODE_KP_PLUS:
            return 0x6b;
        case SDL_SCANCODE_KP_ENTER:
            return k_vk_return;
        case SDL_SCANCODE_KP_0:
            return 0x60;
        case SDL_SCANCODE_KP_PERIOD:
            return 0x6e;
        case SDL_SCANCODE_APPLICATION:
            return 0x5d;
        // Window messages carry the side-less modifier codes.
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT:
            return 0x10;
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL:
            return 0x11;
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT:
            return k_vk_menu;
        case SDL_SCANCODE_LGUI:
            return k_vk_lwin;
        case SDL_SCANCODE_RGUI:
            return k_vk_rwin;
        default:
            return 0;
    }
}

// Appends the UTF-16 units of UTF-8 text as character messages; malformed
// bytes are skipped.
void queue_characters(sdl_state& s, handle w, const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const std::size_t n = std::strlen(text);
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::uint32_t cp = 0;
        std::size_t len = 0;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xe0) == 0xc0) {
            cp = c & 0x1f;
            len = 2;
        } else if ((c & 0xf0) == 0xe0) {
            cp = c & 0x0f;
            len = 3;
        } else if ((c & 0xf8) == 0xf0) {
            cp = c & 0x07;
            len = 4;
        } else {
            ++i;
            continue;
        }
        if (i + len > n) {
            break;
        }
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        if (!ok || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            s.queue.push_back({w, k_msg_char, 0xd800 + (cp >> 10), 0});
            s.queue.push_back({w, k_msg_char, 0xdc00 + (cp & 0x3ff), 0});
        } else {
            s.queue.push_back({w, k_msg_char, cp, 0});
        }
    }
}

std::int64_t pack_size(std::int32_t width, std::int32_t height) {
    return static_cast<std::int64_t>((static_cast<std::uint32_t>(width) & 0xffff) |
                                     ((static_cast<std::uint32_t>(height) & 0xffff) << 16));
}

// Turns one SDL event into messages at the end of the queue (caller holds the lock).
void translate(sdl_state& s, const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT: {
            const handle w = e.window.windowID;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    s.queue.push_back({w, k_msg_activateapp, 1, 0});
                    s.queue.push_back({w, k_msg_setfocus, 0, 0});
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    s.queue.push_back({w, k_msg_activateapp, 0, 0});
                    s.queue.push_back({w, k_msg_killfocus, 0, 0});
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    SDL_Window* window = SDL_GetWindowFromID(e.window.windowID);
                    const bool maximised = window != nullptr &&
                                           (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
                    s.queue.push_back({w, k_msg_size,
                                       maximised ? k_size_maximized : k_size_restored,
                                       pack_size(e.window.data1, e.window.data2)});
                    break;
                }
                case SDL_WINDOWEVENT_MINIMIZED:
                    s.queue.push_back({w, k_msg_size, k_size_minimized, 0});
                    break;
                case SDL_WINDOWEVENT_MOVED: {
                    // Only the user's moves are size-moves; the echo of a
                    // placement is not.
                    const auto it = s.windows.find(w);
                    if (it != s.windows.end() && it->second.own_move) {
                        it->second.own_move = false;
                        if (it->second.own_x == e.window.data1 &&
                            it->second.own_y == e.window.data2) {
                            break;
                        }
                    }
                    s.queue.push_back({w, k_msg_entersizemove, 0, 0});
                    s.queue.push_back({w, k_msg_exitsizemove, 0, 0});
                    break;
                }
                case SDL_WINDOWEVENT_CLOSE:
                    s.queue.push_back({w, k_msg_close, 0, 0});
                    break;
                default:
                    break;
            }
            break;
        }
        case SDL_DISPLAYEVENT:
            if (e.display.event == SDL_DISPLAYEVENT_CONNECTED ||
                e.display.event == SDL_DISPLAYEVENT_DISCONNECTED ||
                e.display.event == SDL_DISPLAYEVENT_ORIENTATION) {
                s.queue.push_back({s.main, k_msg_displaychange, 0, 0});
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const handle w = e.key.windowID != 0 ? e.key.windowID : s.main;
            const std::uint32_t vk = virtual_key(e.key.keysym.scancode);
            const bool alt = vk == k_vk_menu || (e.key.keysym.mod & KMOD_ALT) != 0;
            const bool down = e.type == SDL_KEYDOWN;
            const std::uint32_t id = alt ? (down ? k_msg_syskeydown : k_msg_syskeyup)
                                         : (down ? k_msg_keydown : k_msg_keyup);
            s.queue.push_back({w, id, vk, e.key.repeat != 0 ? 0x40000000 : 0});
            if (down && alt && vk == k_vk_return && e.key.repeat == 0) {
                s.queue.push_back({w, k_msg_syscommand, k_sc_keymenu, k_vk_return});
            }
            break;
        }
        case SDL_TEXTINPUT:
            queue_characters(s, e.text.windowID != 0 ? e.text.windowID : s.main, e.text.text);
            break;
        case SDL_KEYMAPCHANGED:
            s.queue.push_back({s.main, k_msg_inputlangchange, 0, 0});
            break;
        case SDL_JOYDEVICEADDED:
            s.queue.push_back({s.main, k_msg_devicechange, k_device_arrival, 0});
            break;
        case SDL_JOYDEVICEREMOVED:
            s.queue.push_back({s.main, k_msg_devicechange, k_device_removed, 0});
            break;
        case SDL_QUIT:
            s.quit_posted = true;
            break;
        default:
            break;
    }
}

bool sdl_register_classes() { return true; }

handle sdl_create_main(const window_desc& desc) {
    sdl_state& s = state();
    if (!s.open) {
        return k_no_window;
    }
    interrupts::install();
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    if (desc.topmost) {
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    }
    SDL_Window* window = SDL_CreateWindow(
        desc.title != nullptr ? desc.title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
        desc.width > 0 ? desc.width : 1, desc.height > 0 ? desc.height : 1, flags);
    if (window == nullptr) {
        return k_no_window;
    }
    const handle w = SDL_GetWindowID(window);
    s.windows[w] = sdl_window{window, frame_style::overlapped};
    if (s.main == k_no_window) {
        s.main = w;
    }
    // The desktop asks a new window for its size limits.
    std::lock_guard<std::mutex> guard(s.mutex);
    s.queue.push_back({w, k_msg_getminmaxinfo, 0, 0});
    return w;
}

// As the desktop does: the procedure hears of the destruction while the
// window still exists, once.
void sdl_destroy(handle w) {
    sdl_state& s = state();
    SDL_Window* window = find(w);
    if (window == nullptr) {
        return;
    }
    if (const procedure p = procedure_of(w); p != nullptr) {
        p(message{w, k_msg_destroy, 0, 0});
    }
    s.windows.erase(w);
    if (s.main == w) {
        s.main = k_no_window;
    }
    SDL_DestroyWindow(window);
}

void sdl_show(handle w, bool visible) {
    if (SDL_Window* window = find(w); window != nullptr) {
        if (visible) {
            SDL_ShowWindow(window);
        } else {
            SDL_HideWindow(window);
        }
    }
}

void sdl_update(handle) {}

bool sdl_peek(message* out) {
    sdl_state& s = state();
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        if (!s.queue.empty()) {
            *out = s.queue.front();
            s.queue.pop_front();
            return true;
        }
    }
    if (s.open) {
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) {
            std::lock_guard<std::mutex> guard(s.mutex);
            translate(s, e);
            if (!s.queue.empty()) {
                *out = s.queue.front();
                s.queue.pop_front();
                return true;
            }
        }
    }
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.queue.empty()) {
        *out = s.queue.front();
        s.queue.pop_front();
        return true;
    }
    if (interrupts::take()) {
        s.quit_posted = true;
    }
    if (s.quit_posted) {
        s.quit_posted = false;
        *out = message{k_no_window, k_msg_quit, static_cast<std::uint64_t>(s.quit_code), 0};
        return true;
    }
    return false;
}

void sdl_dispatch(const message& m) {
    if (const procedure p = procedure_of(m.window); p != nullptr) {
        p(m);
    } else {
        default_procedure(m);
    }
}

bool sdl_post(const message& m) {
    sdl_state& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.queue.push_back(m);
    return true;
}

void sdl_post_quit(int exit_code) {
    sdl_state& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.quit_posted = true;
    s.quit_code = exit_code;
}

void sdl_message_box(handle owner, const char* text, const char* caption) {
    // Standard error too: a box may not be seen on a headless display.
    std::fprintf(stderr, "%s%s%s\n", caption != nullptr ? caption : "",
                 caption != nullptr && caption[0] != '\0' ? ": " : "", text != nullptr ? text : "");
    std::fflush(stderr);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION,
                             caption != nullptr && caption[0] != '\0' ? caption : "Error",
                             text != nullptr ? text : "", find(owner));
}

void sdl_keep_display_awake(bool on) {
    if (on) {
        SDL_DisableScreenSaver();
    } else {
        SDL_EnableScreenSaver();
    }
}

bool sdl_has_focus(handle w) {
    SDL_Window* window = find(w);
    return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

// The desktop's video layer has no keyboard-layout language word.
std::uint16_t sdl_keyboard_layout() { return 0; }

std::int64_t sdl_default_procedure(const message& m) {
    if (m.id == k_msg_close) {
        destroy(m.window);
    }
    return 0;
}

frame_style sdl_get_style(handle w) {
    sdl_state& s = state();
    const auto it = s.windows.find(w);
    return it != s.windows.end() ? it->second.style : frame_style::overlapped;
}

bool sdl_set_style(handle w, frame_style style) {
    sdl_state& s = state();
    const auto it = s.windows.find(w);
    if (it == s.windows.end()) {
        return false;
    }
    const bool framed = style == frame_style::overlapped;
    SDL_SetWindowBordered(it->second.window, framed ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(it->second.window, framed ? SDL_TRUE : SDL_FALSE);
    it->second.style = style;
    return true;
}

bool sdl_frame_extents(handle w, rect* out) {
    sdl_state& s = state();
    const auto it = s.windows.find(w);
    if (it == s.windows.end()) {
        return false;
    }
    *out = rect{};
    if (it->second.style == frame_style::popup) {
        return true;
    }
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    // Unknown until a window manager has framed the window: no frame then.
    if (SDL_GetWindowBordersSize(it->second.window, &top, &left, &bottom, &right) == 0) {
        *out = rect{left, top, right, bottom};
    }
    return true;
}

bool sdl_place(handle w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
               bool show_window) {
    SDL_Window* window = find(w);
    if (window == nullptr) {
        return false;
    }
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0) {
        SDL_RestoreWindow(window);
    }
    SDL_SetWindowSize(window, width > 0 ? width : 1, height > 0 ? height : 1);
    int old_x = 0;
    int old_y = 0;
    SDL_GetWindowPosition(window, &old_x, &old_y);
    if (old_x != x || old_y != y) {
        sdl_window& entry = state().windows[w];
        entry.own_move = true;
        entry.own_x = x;
        entry.own_y = y;
    }
    SDL_SetWindowPosition(window, x, y);
    if (show_window) {
        SDL_ShowWindow(window);
    }
    return true;
}

bool sdl_client_rect(handle w, rect* out) {
    SDL_Window* window = find(w);
    if (window == nullptr) {
        return false;
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &width, &height);
    *out = rect{x, y, x + width, y + height};
    return true;
}

bool sdl_is_visible(handle w) {
    SDL_Window* window = find(w);
    if (window == nullptr) {
        return false;
    }
    const Uint32 flags = SDL_GetWindowFlags(window);
    return (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_MINIMIZED) == 0 &&
           (flags & SDL_WINDOW_HIDDEN) == 0;
}

void sdl_minimise(handle w) {
    if (SDL_Window* window = find(w); window != nullptr) {
        SDL_MinimizeWindow(window);
    }
}

void sdl_activate(handle w) {
    if (SDL_Window* window = find(w); window != nullptr) {
        if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) {
            SDL_RestoreWindow(window);
        }
        SDL_RaiseWindow(window);
        SDL_SetWindowInputFocus(window);
    }
}

void sdl_request_foreground(handle w) {
    if (SDL_Window* window = find(w); window != nullptr) {
        SDL_FlashWindow(window, SDL_FLASH_UNTIL_FOCUSED);
    }
}

void sdl_set_topmost(handle w, bool on) {
    if (SDL_Window* window = find(w); window != nullptr) {
        SDL_SetWindowAlwaysOnTop(window, on ? SDL_TRUE : SDL_FALSE);
    }
}

void sdl_set_min_client_size(handle w, std::int32_t width, std::int32_t height) {
    if (SDL_Window* window = find(w); window != nullptr) {
        SDL_SetWindowMinimumSize(window, width > 0 ? width : 1, height > 0 ? height : 1);
    }
}

bool sdl_clip_pointer(handle w, const rect& area) {
    SDL_Window* window = find(w);
    if (window == nullptr || area.right <= area.left || area.bottom <= area.top) {
        return false;
    }
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    const SDL_Rect want{area.left - x, area.top - y, area.right - area.left,
                        area.bottom - area.top};
    // The video driver rebuilds its pointer barriers on every call: only a
    // changed area is handed on.
    const SDL_Rect* now = SDL_GetWindowMouseRect(window);
    if (now != nullptr && now->x == want.x && now->y == want.y && now->w == want.w &&
        now->h == want.h) {
        return true;
    }
    return SDL_SetWindowMouseRect(window, &want) == 0;
}

void sdl_set_cursor(cursor_image image) {
    sdl_state& s = state();
    if (!s.open) {
        return;
    }
    // Every call below redraws the pointer: only changes are handed on.
    if (image != cursor_image::hidden && image != s.cursor) {
        if (image == cursor_image::alternate && s.alternate_cursor == nullptr) {
            s.alternate_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
        }
        SDL_Cursor* wanted =
            image == cursor_image::alternate ? s.alternate_cursor : SDL_GetDefaultCursor();
        if (wanted != nullptr) {
            SDL_SetCursor(wanted);
        }
        s.cursor = image;
    }
    const int shown = image == cursor_image::hidden ? SDL_DISABLE : SDL_ENABLE;
    if (SDL_ShowCursor(SDL_QUERY) != shown) {
        SDL_ShowCursor(shown);
    }
}

void sdl_release_pointer() {
    for (const auto& [w, entry] : state().windows) {
        if (SDL_GetWindowMouseRect(entry.window) != nullptr) {
            SDL_SetWindowMouseRect(entry.window, nullptr);
        }
        SDL_SetWindowMouseGrab(entry.window, SDL_FALSE);
    }
}

std::int32_t sdl_display_of(handle w) {
    SDL_Window* window = find(w);
    return window != nullptr ? SDL_GetWindowDisplayIndex(window) : -1;
}

void sdl_pump() {
    sdl_state& s = state();
    if (!s.open) {
        return;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        std::lock_guard<std::mutex> guard(s.mutex);
        translate(s, e);
    }
}

const backend k_sdl{
    .name = "sdl",
    .register_classes = sdl_register_classes,
    .create_main = sdl_create_main,
    .destroy = sdl_destroy,
    .show = sdl_show,
    .update = sdl_update,
    .peek = sdl_peek,
    .dispatch = sdl_dispatch,
    .post = sdl_post,
    .post_quit = sdl_post_quit,
    .message_box = sdl_message_box,
    .keep_display_awake = sdl_keep_display_awake,
    .has_focus = sdl_has_focus,
    .keyboard_layout = sdl_keyboard_layout,
    .default_procedure = sdl_default_procedure,
    .get_style = sdl_get_style,
    .set_style = sdl_set_style,
    .frame_extents = sdl_frame_extents,
    .place = sdl_place,
    .client_rect = sdl_client_rect,
    .is_visible = sdl_is_visible,
    .minimise = sdl_minimise,
    .activate = sdl_activate,
    .request_foreground = sdl_request_foreground,
    .set_topmost = sdl_set_topmost,
    .set_min_client_size = sdl_set_min_client_size,
    .clip_pointer = sdl_clip_pointer,
    .release_pointer = sdl_release_pointer,
    .set_cursor = sdl_set_cursor,
    .display_of = sdl_display_of,
    .pump = sdl_pump,
};

}  // namespace

const backend* open_system_backend(char* why, std::size_t why_size) {
    sdl_state& s = state();
    if (why != nullptr && why_size != 0) {
        why[0] = '\0';
    }
    if (s.open) {
        return &k_sdl;
    }
    // The window's close request is ours to handle, not a reason to quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Interrupts are ours too (interrupts.h): the video layer's own handlers
    // would restart the call a stuck start-up waits in.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (why != nullptr && why_size != 0) {
            std::snprintf(why, why_size, "%s", SDL_GetError());
        }
        return nullptr;
    }
    // SDL falls back to drawing off screen when it finds no display; that
    // counts as a display only when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool offscreen = driver != nullptr && std::strcmp(driver, "offscreen") == 0 &&
                           (asked == nullptr || std::strcmp(asked, "offscreen") != 0);
    if (offscreen || SDL_GetNumVideoDisplays() < 1) {
        if (why != nullptr && why_size != 0) {
            std::snprintf(why, why_size, "%s",
                          offscreen ? "no display found" : "no display listed");
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    s.open = true;
    std::lock_guard<std::mutex> guard(s.mutex);
    s.queue.clear();
    s.quit_posted = false;
    s.quit_code = 0;
    return &k_sdl;
}

void close_system_backend() {
    sdl_state& s = state();
    if (!s.open) {
        return;
    }
    for (const auto& [w, entry] : s.windows) {
        SDL_DestroyWindow(entry.window);
    }
    s.windows.clear();
    s.main = k_no_window;
    if (s.alternate_cursor != nullptr) {
        SDL_FreeCursor(s.alternate_cursor);
        s.alternate_cursor = nullptr;
    }
    s.cursor = cursor_image::normal;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    s.open = false;
    std::lock_guard<std::mutex> guard(s.mutex);
    s.queue.clear();
    s.quit_posted = false;
}

const char* system_driver_name() {
    if (!state().open) {
        return "";
    }
    const char* name = SDL_GetCurrentVideoDriver();
    return name != nullptr ? name : "";
}

bool system_backend_open() { return state().open; }

std::uint32_t virtual_key_of_scancode(int scancode) {
    return scancode > 0 && scancode < SDL_NUM_SCANCODES
               ? virtual_key(static_cast<SDL_Scancode>(scancode))
               : 0;
}

}  // namespace platform::window
