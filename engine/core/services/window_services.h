// Dialogs and window services: choosing a folder or a file, finding top-level
// windows by class name, handing dropped files to a window, fitting a window
// to a client size, repainting, and a text log shown in an edit control.
//
// The native side goes through platform/dialogs. This system has no native
// dialogs or foreign windows of its own: unless a backend is installed there,
// every dialog reports failure (as a cancel does) and no window is found. The
// pure parts (filter lists, dropped-file records, the log's text) work alike
// everywhere.
//
// Dialog texts and paths are UTF-8.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "engine/core/lock.h"
#include "engine/core/packed_string.h"
#include "engine/core/types.h"

namespace vmk {

// A window of the platform layer (platform::dialogs::window); 0 is none.
using window_handle = u64;

inline constexpr std::size_t k_dialog_path_size = 260;  // path buffers of the dialogs
inline constexpr std::size_t k_dialog_text_size = 256;  // titles and filters

// ---- dialogs ----------------------------------------------------------------

// Lets the user choose a folder. On success the folder's path is copied into
// `out_path` (k_dialog_path_size bytes) and the result is 0; E_FAIL when the
// dialog is cancelled or not available (then `out_path` is left as it was).
// `initial_folder` (or null) is selected when the dialog opens.
result folder_dialog(char* out_path, window_handle owner, const char* title,
                     const char* initial_folder);

// Lets the user choose a file to open (it must exist) or a name to save under.
// `file` (k_dialog_path_size bytes) holds the proposed name on entry and the
// chosen path on success. `filter` is "name|pattern|name|pattern". 0, or
// E_FAIL when cancelled or not available (then `file` is left as it was).
result open_file_dialog(char* file, window_handle owner, const char* title,
                        const char* initial_folder, const char* filter,
                        const char* default_extension);
result save_file_dialog(char* file, window_handle owner, const char* title,
                        const char* initial_folder, const char* filter,
                        const char* default_extension);

// The filter list a file dialog takes: the filter text (null reads as "") cut
// to fit, every '|' turned into a NUL, then a NUL ending the last text and one
// more ending the list. Returns the bytes used including both NULs, or 0 when
// `size` is below 2. A cut never splits a UTF-8 sequence.
std::size_t dialog_filter_build(char* out, std::size_t size, const char* filter);

// ---- window lists -----------------------------------------------------------

// A growable array of window handles. A full array grows to capacity +
// (capacity + 1) / 2 rounded up to a multiple of 8 (8 when empty). Storage
// comes from the engine's system allocator.
struct window_list {
    window_handle* items = nullptr;
    u32 capacity = 0;
    u32 count = 0;

    window_list() = default;
    ~window_list() { free(); }
    window_list(const window_list&) = delete;
    window_list& operator=(const window_list&) = delete;
    // Moving takes the items and leaves the source empty.
    window_list(window_list&& other) noexcept;
    window_list& operator=(window_list&& other) noexcept;

    // False (and nothing changes) when the array cannot grow.
    bool append(window_handle w);
    // Releases the items; capacity and count become 0.
    void free();
};

// The capacity a full array of `capacity` grows to.
u32 window_list_grown_capacity(u32 capacity);

// Finds the top-level windows whose class matches `class_name` (at most 255
// characters are used), in the order the system lists them: with bit 0 of
// `mode` a window is taken when its upper-cased class name contains the upper-
// cased name, otherwise when its class name equals the name ignoring ASCII
// case. `out` is emptied first; returns `out`.
window_list& find_windows(window_list& out, const char* class_name, u32 mode);

// The test of find_windows for one class name; `searched_upper` is already
// upper-cased.
bool window_class_matches(const char* searched_upper, const char* class_name, u32 mode);

// ---- dropped files ----------------------------------------------------------
//
// A dropped-file record: a 20-byte header of five little-endian 32-bit values
// (offset of the file list = 20, drop point x = 8 and y = 8, non-client flag 1,
// wide flag 0), then each path with its NUL, then one more NUL.

inline constexpr u32 k_file_drop_header_size = 20;

// The record's size for these paths: 21 + the sum of (path length + 1). An
// empty packed string stands for an empty name.
std::size_t file_drop_record_size(const packed_string* paths, u32 count);

// Writes the record into `out`; the bytes written, or 0 when `size` is too small.
std::size_t file_drop_record_build(void* out, std::size_t size, const packed_string* paths,
                                   u32 count);

using file_drop_visitor = void (*)(const char* path, void* user);

// Reads a record from outside: checks the header, that the list lies inside
// the record and that it is ended; only then calls `visit` (when not null) for
// every path in order and returns the number of paths. -1 for a bad record
// (then nothing is visited). Wide records are refused.
s32 file_drop_record_read(const void* record, std::size_t size, file_drop_visitor visit,
                          void* user);

// Posts the record of `paths` to a window, as if they had been dropped on it.
// True when the window took it.
bool post_file_drop(window_handle window, const packed_string* paths, u32 count);
// The same for every window of a list; the number of windows that took it.
u32 post_file_drop(const window_list& windows, const packed_string* paths, u32 count);

// Where files dropped on the program's own windows go. The window layer calls
// file_drop_deliver with the paths of a drop (or file_drop_deliver_record with
// a record posted to it); the handler installed here receives them.
using file_drop_handler = void (*)(window_handle window, const char* const* paths, u32 count,
                                   void* user);
// Installs a handler (null removes it); returns the previous one.
file_drop_handler set_file_drop_handler(file_drop_handler handler, void* user);
// False when no handler is installed.
bool file_drop_deliver(window_handle window, const char* const* paths, u32 count);
// False for a bad record or when no handler is installed.
bool file_drop_deliver_record(window_handle window, const void* record, std::size_t size);

// ---- window size and painting -------------------------------------------------

struct client_size {
    s32 width = 0;
    s32 height = 0;
};

// The client size resize_client asks for: -1 keeps the current width or
// height; the height grows by the status bar's height (0 without one).
client_size resize_client_target(client_size current, s32 width, s32 height, s32 status_bar_height);

// Resizes a window, without moving, activating or reordering it, so that its
// client area is width x height (-1 keeps a side) plus the height of
// `status_bar` when one is given (0 for none). When the client area then turns
// out lower than asked (a wrapping menu) it grows once more by the difference;
// the status bar is then set to its own size. False when the window's size
// cannot be had or set.
bool resize_client(window_handle window, s32 width, s32 height, window_handle status_bar);

// Invalidates the whole window without erasing and paints it now.
bool repaint_window(window_handle window);

// ---- text conversion ----------------------------------------------------------

inline constexpr std::size_t k_log_line_size = 4096;

// UTF-8 into Shift-JIS in a k_log_line_size-byte buffer; the length written.
std::size_t utf8_to_sjis_4096(char* out, const char* text);

// Copies `length` bytes of Shift-JIS `text` into `out` with every "\n" made
// "\r\n"; a byte of 0x80 or above is copied together with the byte after it.
// Stops at a NUL, and before a character that does not fit (a NUL always
// does). Returns the length written (without the NUL).
std::size_t log_expand_newlines(char* out, std::size_t size, const char* text, std::size_t length);

// ---- log window -----------------------------------------------------------------

// A text log shown in an edit control. Any thread may append; the buffer and
// positions change only under the log's owner lock, and the control is updated
// while it is held. The buffer keeps Shift-JIS text, as the control does.
class log_window {
public:
    // A log for the edit control `owner` holding up to `capacity` bytes (the
    // last one for the terminating NUL); null when `capacity` is below 2 or
    // memory cannot be had.
    static log_window* create(window_handle owner, u32 capacity);
    // Frees the buffer and the log; null is ignored.
    static void destroy(log_window* log);

    // Empties the control and the buffer.
    void clear();

    // Appends UTF-8 text (converted to Shift-JIS, at most 4,095 bytes).
    void append(const char* text);
    // Appends Shift-JIS text as it stands.
    void append_sjis(const char* text);
    // The same, formatted with the engine's formatter into at most 4,095 bytes.
    void printf(const char* format, ...);
    void vprintf(const char* format, std::va_list args);
    void printf_sjis(const char* format, ...);
    void vprintf_sjis(const char* format, std::va_list args);

    // Shows the text the control does not show yet. After the buffer dropped
    // its oldest text the control's whole text is replaced instead.
    void refresh();

    // Inspection (each a snapshot taken under the lock).
    u32 capacity() const { return capacity_; }
    u32 trim_amount() const { return trim_; }
    u32 used() const;
    u32 shown() const;
    bool dirty() const;
    // Copies the buffered text (NUL-terminated, cut to fit); returns its length.
    std::size_t copy_text(char* out, std::size_t size) const;

private:
    log_window() = default;
    ~log_window() = default;
    // Appends `length` bytes of Shift-JIS text (newlines not yet expanded).
    void append_bytes(const char* text, std::size_t length);

    window_handle owner_ = 0;
    char* buffer_ = nullptr;
    u32 capacity_ = 0;
    u32 trim_ = 0;
    u32 used_ = 0;
    u32 shown_ = 0;
    bool dirty_ = true;
    bool reset_ = false;  // the control's text must be replaced, not added to
    mutable lock_word lock_{0};
};

}  // namespace vmk
