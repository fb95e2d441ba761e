// Native dialogs and window services: choosing a folder or a file, listing the
// desktop's top-level windows, posting dropped files to a window, sizing and
// repainting windows, and the text of an edit control.
//
// This system has no native desktop toolkit of its own, so the built-in
// backend is a null one: every dialog is cancelled, no window is listed, and
// every window call fails. A program (or a test) may install a backend of its
// own; each operation of a backend may be left null, which reads as failure.
//
// Texts are UTF-8 unless an operation says otherwise. A window is an opaque
// value; 0 is no window.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::dialogs {

using window = std::uint64_t;
inline constexpr window k_no_window = 0;

// What a file dialog asks for. `filter` is a list of NUL-terminated texts
// (name, pattern, name, pattern, ...) ended by an empty one; `path` is the
// caller's buffer: the proposed name on entry, the chosen path on success.
struct file_request {
    window owner = k_no_window;
    const char* title = nullptr;
    const char* initial_folder = nullptr;  // null: the backend's choice
    const char* filter = nullptr;
    const char* default_extension = nullptr;
    bool save = false;             // a save dialog (the file need not exist)
    bool file_must_exist = false;  // for opening
    char* path = nullptr;
    std::size_t path_size = 0;
};

struct size2 {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

using window_visitor = void (*)(window w, void* user);

struct backend {
    // Folder chooser: true with the chosen folder in `out`, false when
    // cancelled or not available.
    bool (*choose_folder)(window owner, const char* title, const char* initial_folder, char* out,
                          std::size_t size) = nullptr;
    // File chooser: true with the chosen path in request.path.
    bool (*choose_file)(const file_request& request) = nullptr;
    // Calls `visit` for every top-level window, in the system's order.
    void (*enumerate_windows)(window_visitor visit, void* user) = nullptr;
    // The window's class name (NUL-terminated, cut to fit); false when unknown.
    bool (*class_name)(window w, char* out, std::size_t size) = nullptr;
    // Hands a dropped-file record (see the engine's window services) to a window.
    bool (*post_file_drop)(window w, const void* record, std::size_t size) = nullptr;
    bool (*client_size)(window w, size2* out) = nullptr;
    bool (*window_size)(window w, size2* out) = nullptr;
    // Resizes the window, without moving, activating or reordering it, so
    // that its client area has the given size.
    bool (*set_client_size)(window w, size2 client) = nullptr;
    // Sets the window's outer size, without moving, activating or reordering it.
    bool (*set_window_size)(window w, size2 outer) = nullptr;
    // Invalidates the whole window without erasing and paints it now.
    bool (*repaint)(window w) = nullptr;
    // Edit controls. Their text is in the engine's log code page (Shift-JIS).
    bool (*edit_set_text)(window w, const char* text) = nullptr;
    // Replaces the empty selection at byte `position` with `text`.
    bool (*edit_insert)(window w, std::uint32_t position, const char* text) = nullptr;
};

// The backend in use (never null).
const backend& current();
// Installs a backend (null restores the null backend); returns the previous
// one. The backend must outlive its use.
const backend* set_backend(const backend* b);

bool choose_folder(window owner, const char* title, const char* initial_folder, char* out,
                   std::size_t size);
bool choose_file(const file_request& request);
void enumerate_windows(window_visitor visit, void* user);
bool class_name(window w, char* out, std::size_t size);
bool post_file_drop(window w, const void* record, std::size_t size);
bool client_size(window w, size2* out);
bool window_size(window w, size2* out);
bool set_client_size(window w, size2 client);
bool set_window_size(window w, size2 outer);
bool repaint(window w);
bool edit_set_text(window w, const char* text);
bool edit_insert(window w, std::uint32_t position, const char* text);

}  // namespace platform::dialogs
