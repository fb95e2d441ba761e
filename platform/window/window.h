// The main window and its message queue.
//
// A backend provides the window: its creation, showing and hiding, a message
// queue read one message at a time, message boxes, the frame style and
// placement of the window, and the few desktop services the shell asks for.
// Message numbers are the desktop's own (k_msg_*), so a window procedure
// written for them reads these unchanged. Geometry is in desktop pixels; a
// window's position is that of its client area's top-left corner, and
// frame_extents tells how far the frame reaches beyond it.
//
// Two backends exist:
// - the null window: no window appears, a message box is written to standard
//   error, the queue holds what was posted to it, and an interrupt (SIGINT,
//   SIGTERM) arrives as one quit message (a second one ends the process:
//   interrupts.h). It keeps each window's style,
//   placement and visibility, so code that places windows runs headless; its
//   overlapped frame is 8 pixels wide with a 31-pixel title bar.
// - the system window (open_system_backend), over the desktop's video layer:
//   its events arrive as the desktop's messages (focus, activation, size,
//   move as a completed size-move, display change, keys, characters, close).
// A backend may leave any operation null; a null operation reads as failure
// (or as nothing done).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::window {

using handle = std::uint64_t;
inline constexpr handle k_no_window = 0;

inline constexpr std::uint32_t k_msg_destroy = 0x0002;
inline constexpr std::uint32_t k_msg_size = 0x0005;  // wparam size kind, lparam w | h << 16
inline constexpr std::uint32_t k_msg_setfocus = 0x0007;
inline constexpr std::uint32_t k_msg_killfocus = 0x0008;
inline constexpr std::uint32_t k_msg_paint = 0x000f;
inline constexpr std::uint32_t k_msg_close = 0x0010;
inline constexpr std::uint32_t k_msg_quit = 0x0012;
inline constexpr std::uint32_t k_msg_activateapp = 0x001c;  // wparam 1 active, 0 not
inline constexpr std::uint32_t k_msg_getminmaxinfo = 0x0024;
inline constexpr std::uint32_t k_msg_inputlangchange = 0x0051;  // lparam: layout word << 16
inline constexpr std::uint32_t k_msg_displaychange = 0x007e;
inline constexpr std::uint32_t k_msg_ncactivate = 0x0086;  // wparam 1 active, 0 not
inline constexpr std::uint32_t k_msg_keydown = 0x0100;     // wparam virtual-key code
inline constexpr std::uint32_t k_msg_keyup = 0x0101;
inline constexpr std::uint32_t k_msg_char = 0x0102;  // wparam one UTF-16 unit
inline constexpr std::uint32_t k_msg_syskeydown = 0x0104;
inline constexpr std::uint32_t k_msg_syskeyup = 0x0105;
inline constexpr std::uint32_t k_msg_syscommand = 0x0112;
inline constexpr std::uint32_t k_msg_sizing = 0x0214;
inline constexpr std::uint32_t k_msg_devicechange = 0x0219;  // wparam device event
inline constexpr std::uint32_t k_msg_entersizemove = 0x0231;
inline constexpr std::uint32_t k_msg_exitsizemove = 0x0232;

// k_msg_size kinds.
inline constexpr std::uint64_t k_size_restored = 0;
inline constexpr std::uint64_t k_size_minimized = 1;
inline constexpr std::uint64_t k_size_maximized = 2;
// k_msg_syscommand: the key-menu command (wparam & 0xfff0); lparam 13 is Enter.
inline constexpr std::uint64_t k_sc_keymenu = 0xf100;
// k_msg_devicechange events.
inline constexpr std::uint64_t k_device_arrival = 0x8000;
inline constexpr std::uint64_t k_device_removed = 0x8004;
// Virtual-key codes the window layer itself produces or tests.
inline constexpr std::uint32_t k_vk_return = 0x0d;
inline constexpr std::uint32_t k_vk_menu = 0x12;  // Alt
inline constexpr std::uint32_t k_vk_left = 0x25;
inline constexpr std::uint32_t k_vk_right = 0x27;
inline constexpr std::uint32_t k_vk_lwin = 0x5b;
inline constexpr std::uint32_t k_vk_rwin = 0x5c;
inline constexpr std::uint32_t k_vk_lshift = 0xa0;
inline constexpr std::uint32_t k_vk_rshift = 0xa1;

// A rectangle in desktop pixels (right and bottom exclusive).
struct rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend bool operator==(const rect&, const rect&) = default;
};

// The pointer's image over the program's windows.
enum class cursor_image : std::uint8_t { hidden, normal, alternate };

// The frame of a window: overlapped (title bar, sizing border, system menu)
// or popup (no frame at all).
enum class frame_style { overlapped, popup };

struct message {
    handle window = k_no_window;
    std::uint32_t id = 0;
    std::uint64_t wparam = 0;  // the exit code for k_msg_quit
    std::int64_t lparam = 0;
};

// A window procedure; backends hand every dispatched message to the
// procedure of the message's window (procedure_of).
using procedure = std::int64_t (*)(const message& m);

struct window_desc {
    const char* title = "";
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool topmost = false;
    // The window's own procedure (null: the program's, set_procedure). It
    // hears every message of the window, its destruction included.
    procedure own_procedure = nullptr;
};

struct backend {
    const char* name = "";
    // Registers the window classes of the program; false when refused.
    bool (*register_classes)() = nullptr;
    // Creates the main window, hidden; k_no_window when refused.
    handle (*create_main)(const window_desc& desc) = nullptr;
    void (*destroy)(handle w) = nullptr;
    void (*show)(handle w, bool visible) = nullptr;
    // Paints what is due at once.
    void (*update)(handle w) = nullptr;
    // Takes at most one message off the calling thread's queue; false when none.
    bool (*peek)(message* out) = nullptr;
    // Hands a message to the window procedure (translation included).
    void (*dispatch)(const message& m) = nullptr;
    // Queues a message; any thread.
    bool (*post)(const message& m) = nullptr;
    // Queues the quit message with its exit code (taken after every other message).
    void (*post_quit)(int exit_code) = nullptr;
    // A modal box with an OK button.
    void (*message_box)(handle owner, const char* text, const char* caption) = nullptr;
    // While on, the display does not blank or sleep.
    void (*keep_display_awake)(bool on) = nullptr;
    bool (*has_focus)(handle w) = nullptr;
    // The keyboard layout's language word.
    std::uint16_t (*keyboard_layout)() = nullptr;
    // What the desktop does with a message the procedure leaves to it: a
    // close request destroys the window (the procedure then receives
    // k_msg_destroy); everything else is accepted with 0.
    std::int64_t (*default_procedure)(const message& m) = nullptr;
    frame_style (*get_style)(handle w) = nullptr;
    bool (*set_style)(handle w, frame_style style) = nullptr;
    // How far the frame of the window's style reaches beyond the client area
    // on each side (all 0 for a popup).
    bool (*frame_extents)(handle w, rect* out) = nullptr;
    // Moves the client area's top-left corner to (x, y) and sizes it, and
    // shows the window when `show_window` is set.
    bool (*place)(handle w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                  bool show_window) = nullptr;
    // The client area in desktop pixels.
    bool (*client_rect)(handle w, rect* out) = nullptr;
    bool (*is_visible)(handle w) = nullptr;
    void (*minimise)(handle w) = nullptr;
    // Brings the window to the front and gives it the keyboard focus.
    void (*activate)(handle w) = nullptr;
    // Asks for the window to come back to the front without taking the focus
    // from the user: the desktop flags it until the user returns to it.
    void (*request_foreground)(handle w) = nullptr;
    void (*set_topmost)(handle w, bool on) = nullptr;
    // The smallest client size the user can size the window to.
    void (*set_min_client_size)(handle w, std::int32_t width, std::int32_t height) = nullptr;
    // Keeps the pointer inside `area` (desktop pixels, within the window's
    // client area) of the window; release_pointer lets it go again.
    bool (*clip_pointer)(handle w, const rect& area) = nullptr;
    // Lets the pointer leave the window again.
    void (*release_pointer)() = nullptr;
    // The pointer's image (hidden, the normal arrow or the alternate image).
    void (*set_cursor)(cursor_image image) = nullptr;
    // The position of the display showing the window; -1 when unknown.
    std::int32_t (*display_of)(handle w) = nullptr;
    // Moves what the desktop has for the program's windows into the queue,
    // taking nothing off it: a thread that waits a long time keeps the
    // desktop answered while the messages stay for the main loop. Main
    // thread only.
    void (*pump)() = nullptr;
};

// The Windows virtual-key code of an SDL scancode (0 for keys without one;
// modifiers give their side-less codes), as the system backend's key
// messages carry it.
std::uint32_t virtual_key_of_scancode(int scancode);

// The backend in use (never null) and the null one.
const backend& current();
const backend& null_backend();
// Installs a backend (null restores the null one); returns the previous one,
// null when that was the null backend. The backend must outlive its use.
const backend* set_backend(const backend* b);

// The window procedure that dispatch calls; null for none. Returns the previous one.
procedure set_procedure(procedure p);
procedure current_procedure();
// The procedure that hears window `w`: its own when it was made with one (at
// most 8 such windows live at once; past that a window uses the program's),
// else the program's.
procedure procedure_of(handle w);

bool register_classes();
handle create_main(const window_desc& desc);
void destroy(handle w);
void show(handle w, bool visible);
void update(handle w);
bool peek(message* out);
void dispatch(const message& m);
bool post(const message& m);
void post_quit(int exit_code);
void message_box(handle owner, const char* text, const char* caption);
void keep_display_awake(bool on);
bool has_focus(handle w);
std::uint16_t keyboard_layout();
std::int64_t default_procedure(const message& m);
frame_style get_style(handle w);
bool set_style(handle w, frame_style style);
// A null backend operation gives all-zero extents and false.
bool frame_extents(handle w, rect* out);
bool place(handle w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
           bool show_window);
bool client_rect(handle w, rect* out);
bool is_visible(handle w);
void minimise(handle w);
void activate(handle w);
void request_foreground(handle w);
void set_topmost(handle w, bool on);
void set_min_client_size(handle w, std::int32_t width, std::int32_t height);
bool clip_pointer(handle w, const rect& area);
void release_pointer();
void set_cursor(cursor_image image);
std::int32_t display_of(handle w);
void pump();

// The null window's state, for tests: empties its queue and forgets a pending
// quit or interrupt.
void null_reset();

// What the null window keeps of a window it made (false for an unknown one).
struct null_window_state {
    frame_style style = frame_style::overlapped;
    rect client;
    bool visible = false;
    bool minimised = false;
    bool topmost = false;
    bool focused = false;
    bool destroyed = false;
    std::int32_t min_width = 0;
    std::int32_t min_height = 0;
    std::uint32_t places = 0;  // calls of place
    std::uint32_t foreground_requests = 0;
    bool pointer_clipped = false;  // clip_pointer holds the pointer in pointer_clip
    rect pointer_clip;
};
bool null_window_info(handle w, null_window_state* out);
// The image the null window's pointer was last given (normal at first).
cursor_image null_cursor();
// The null window's decoration of an overlapped window.
inline constexpr rect k_null_overlapped_frame{8, 31, 8, 8};

// The system window over the desktop's video layer. Brings the video layer
// up on the first call; null, with the reason in `why`, when no display can
// be opened. The backend stays valid until close_system_backend.
const backend* open_system_backend(char* why, std::size_t why_size);
// Takes the video layer down again (after the last window is gone).
void close_system_backend();
// The name of the video driver in use by the system window ("" when none).
const char* system_driver_name();
// The system window's display layer answers come from the same video layer;
// true while it is up.
bool system_backend_open();

}  // namespace platform::window
