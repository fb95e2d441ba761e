#include "engine/core/services/window_services.h"

#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/core/allocator.h"
#include "engine/core/bytes.h"
#include "engine/core/format.h"
#include "engine/core/str.h"
#include "engine/core/text_convert.h"
#include "platform/dialogs/dialogs.h"
#include "platform/text/utf8_cut.h"

namespace vmk {

static_assert(std::is_same_v<window_handle, platform::dialogs::window>);

namespace dlg = platform::dialogs;

namespace {

result file_dialog(char* file, window_handle owner, const char* title, const char* initial_folder,
                   const char* filter, const char* default_extension, bool save) {
    if (file == nullptr) {
        return k_fail;
    }
    char title_text[k_dialog_text_size];
    char filter_list[k_dialog_text_size];
    platform::text::utf8_copy_cut(title_text, sizeof title_text, title);
    dialog_filter_build(filter_list, sizeof filter_list, filter);

    // The dialog works on a copy so that a cancelled one leaves `file` alone.
    char path[k_dialog_path_size];
    platform::text::utf8_copy_cut(path, sizeof path, file);

    dlg::file_request request;
    request.owner = owner;
    request.title = title != nullptr ? title_text : nullptr;
    request.initial_folder = initial_folder;
    request.filter = filter_list;
    request.default_extension = default_extension;
    request.save = save;
    request.file_must_exist = !save;
    request.path = path;
    request.path_size = sizeof path;
    if (!dlg::choose_file(request)) {
        return k_fail;
    }
    path[sizeof path - 1] = '\0';
    std::memcpy(file, path, std::strlen(path) + 1);
    return k_ok;
}

}  // namespace

// ---- dialogs ----------------------------------------------------------------

result folder_dialog(char* out_path, window_handle owner, const char* title,
                     const char* initial_folder) {
    if (out_path == nullptr) {
        return k_fail;
    }
    char title_text[k_dialog_text_size];
    platform::text::utf8_copy_cut(title_text, sizeof title_text, title);
    char chosen[k_dialog_path_size];
    chosen[0] = '\0';
    if (!dlg::choose_folder(owner, title != nullptr ? title_text : nullptr, initial_folder, chosen,
                            sizeof chosen)) {
        return k_fail;
    }
    chosen[sizeof chosen - 1] = '\0';
    if (chosen[0] == '\0') {
        return k_fail;  // a choice without a file-system path
    }
    std::memcpy(out_path, chosen, std::strlen(chosen) + 1);
    return k_ok;
}

result open_file_dialog(char* file, window_handle owner, const char* title,
                        const char* initial_folder, const char* filter,
                        const char* default_extension) {
    return file_dialog(file, owner, title, initial_folder, filter, default_extension, false);
}

result save_file_dialog(char* file, window_handle owner, const char* title,
                        const char* initial_folder, const char* filter,
                        const char* default_extension) {
    return file_dialog(file, owner, title, initial_folder, filter, default_extension, true);
}

std::size_t dialog_filter_build(char* out, std::size_t size, const char* filter) {
    if (out == nullptr || size < 2) {
        return 0;
    }
    // Room for the two closing NULs.
    const std::size_t n = platform::text::utf8_copy_cut(out, size - 1, filter);
    for (std::size_t i = 0; i < n; ++i) {
        if (out[i] == '|') {
            out[i] = '\0';
        }
    }
    out[n] = '\0';
    out[n + 1] = '\0';
    return n + 2;
}

// ---- window lists -----------------------------------------------------------

u32 window_list_grown_capacity(u32 capacity) {
    if (capacity == 0) {
        return 8;
    }
    const u64 grown = static_cast<u64>(capacity) + (static_cast<u64>(capacity) + 1) / 2;
    const u64 rounded = (grown + 7) & ~u64{7};
    return rounded > 0xFFFFFFF8u ? 0 : static_cast<u32>(rounded);
}

window_list::window_list(window_list&& other) noexcept
    : items(other.items), capacity(other.capacity), count(other.count) {
    other.items = nullptr;
    other.capacity = 0;
    other.count = 0;
}

window_list& window_list::operator=(window_list&& other) noexcept {
    if (this != &other) {
        free();
        items = other.items;
        capacity = other.capacity;
        count = other.count;
        other.items = nullptr;
        other.capacity = 0;
        other.count = 0;
    }
    return *this;
}

bool window_list::append(window_handle w) {
    if (count == capacity) {
        const u32 grown = window_list_grown_capacity(capacity);
        if (grown == 0) {
            return false;
        }
        auto* bigger = static_cast<window_handle*>(system_alloc(
            static_cast<std::size_t>(grown) * sizeof(window_handle), alignof(window_handle)));
        if (bigger == nullptr) {
            return false;
        }
        if (count > 0) {
            std::memcpy(bigger, items, static_cast<std::size_t>(count) * sizeof(window_handle));
        }
        if (items != nullptr) {
            system_free(items);
        }
        items = bigger;
        capacity = grown;
    }
    items[count++] = w;
    return true;
}

void window_list::free() {
    if (items != nullptr) {
        system_free(items);
    }
    items = nullptr;
    capacity = 0;
    count = 0;
}

bool window_class_matches(const char* searched_upper, const char* class_name, u32 mode) {
    if (searched_upper == nullptr || class_name == nullptr) {
        return false;
    }
    if ((mode & 1u) != 0) {
        char upper[k_dialog_text_size];
        copy_text_bounded(upper, sizeof upper, class_name);
        str_upper(upper);
        return std::strstr(upper, searched_upper) != nullptr;
    }
    for (std::size_t i = 0;; ++i) {
        unsigned char a = static_cast<unsigned char>(searched_upper[i]);
        unsigned char b = static_cast<unsigned char>(class_name[i]);
        if (a >= 'a' && a <= 'z') {
            a = static_cast<unsigned char>(a - 'a' + 'A');
        }
        if (b >= 'a' && b <= 'z') {
            b = static_cast<unsigned char>(b - 'a' + 'A');
        }
        if (a != b) {
            return false;
        }
        if (a == 0) {
            return true;
        }
    }
}

namespace {

struct find_state {
    window_list* out;
    const char* searched;
    u32 mode;
};

void find_visit(dlg::window w, void* user) {
    auto* state = static_cast<find_state*>(user);
    char name[k_dialog_text_size];
    if (!dlg::class_name(w, name, sizeof name)) {
        return;
    }
    name[sizeof name - 1] = '\0';
    if (window_class_matches(state->searched, name, state->mode)) {
        state->out->append(w);
    }
}

}  // namespace

window_list& find_windows(window_list& out, const char* class_name, u32 mode) {
    out.count = 0;
    char searched[k_dialog_text_size];
    copy_text_bounded(searched, sizeof searched, class_name != nullptr ? class_name : "");
    str_upper(searched);
    find_state state{&out, searched, mode};
    dlg::enumerate_windows(find_visit, &state);
    return out;
}

// ---- dropped files ----------------------------------------------------------

std::size_t file_drop_record_size(const packed_string* paths, u32 count) {
    std::size_t size = k_file_drop_header_size + 1;
    for (u32 i = 0; paths != nullptr && i < count; ++i) {
        size += packed_string_length(paths[i]) + 1;
    }
    return size;
}

std::size_t file_drop_record_build(void* out, std::size_t size, const packed_string* paths,
                                   u32 count) {
    const std::size_t needed = file_drop_record_size(paths, count);
    if (out == nullptr || size < needed) {
        return 0;
    }
    auto* p = static_cast<unsigned char*>(out);
    std::memset(p, 0, needed);
    store_le32(p + 0, k_file_drop_header_size);  // offset of the file list
    store_le32(p + 4, 8);                        // drop point x
    store_le32(p + 8, 8);                        // drop point y
    store_le32(p + 12, 1);                       // non-client
    store_le32(p + 16, 0);                       // narrow names
    std::size_t at = k_file_drop_header_size;
    for (u32 i = 0; paths != nullptr && i < count; ++i) {
        const u32 length = packed_string_length(paths[i]);
        if (length > 0) {
            std::memcpy(p + at, packed_string_text(paths[i]), length);
        }
        at += length + 1;  // the NUL is already there
    }
    return needed;
}

s32 file_drop_record_read(const void* record, std::size_t size, file_drop_visitor visit,
                          void* user) {
    if (record == nullptr || size < k_file_drop_header_size) {
        return -1;
    }
    const auto* p = static_cast<const unsigned char*>(record);
    const u32 offset = load_le32(p);
    const u32 wide = load_le32(p + 16);
    if (wide != 0 || offset < k_file_drop_header_size || offset >= size) {
        return -1;
    }
    // First make sure every name, and the list, is ended inside the record.
    s32 count = 0;
    std::size_t at = offset;
    for (;;) {
        const void* end = std::memchr(p + at, 0, size - at);
        if (end == nullptr) {
            return -1;
        }
        const std::size_t length = static_cast<const unsigned char*>(end) - (p + at);
        if (length == 0) {
            break;
        }
        if (count == INT32_MAX) {
            return -1;
        }
        ++count;
        at += length + 1;
        if (at >= size) {
            return -1;  // the list's closing NUL is missing
        }
    }
    if (visit != nullptr) {
        at = offset;
        for (s32 i = 0; i < count; ++i) {
            const char* name = reinterpret_cast<const char*>(p + at);
            visit(name, user);
            at += std::strlen(name) + 1;
        }
    }
    return count;
}

bool post_file_drop(window_handle window, const packed_string* paths, u32 count) {
    const std::size_t size = file_drop_record_size(paths, count);
    void* record = system_alloc_zeroed(size, 16);
    if (record == nullptr) {
        return false;
    }
    file_drop_record_build(record, size, paths, count);
    const bool posted = dlg::post_file_drop(window, record, size);
    system_free(record);
    return posted;
}

u32 post_file_drop(const window_list& windows, const packed_string* paths, u32 count) {
    u32 posted = 0;
    for (u32 i = 0; i < windows.count; ++i) {
        if (post_file_drop(windows.items[i], paths, count)) {
            ++posted;
        }
    }
    return posted;
}

namespace {

struct drop_target {
    file_drop_handler handler;
    void* user;
};

lock_word g_drop_lock{0};
drop_target g_drop{nullptr, nullptr};

drop_target drop_target_get() {
    spin_guard guard(g_drop_lock);
    return g_drop;
}

}  // namespace

file_drop_handler set_file_drop_handler(file_drop_handler handler, void* user) {
    spin_guard guard(g_drop_lock);
    const file_drop_handler previous = g_drop.handler;
    g_drop = drop_target{handler, handler != nullptr ? user : nullptr};
    return previous;
}

bool file_drop_deliver(window_handle window, const char* const* paths, u32 count) {
    const drop_target target = drop_target_get();
    if (target.handler == nullptr || (paths == nullptr && count > 0)) {
        return false;
    }
    target.handler(window, paths, count, target.user);
    return true;
}

bool file_drop_deliver_record(window_handle window, const void* record, std::size_t size) {
    const s32 count = file_drop_record_read(record, size, nullptr, nullptr);
    if (count < 0 || drop_target_get().handler == nullptr) {
        return false;
    }
    // The names point into the record, which the caller keeps until we return.
    const char** names = nullptr;
    if (count > 0) {
        names = static_cast<const char**>(
            system_alloc(static_cast<std::size_t>(count) * sizeof(const char*), alignof(char*)));
        if (names == nullptr) {
            return false;
        }
        struct collect {
            const char** names;
            s32 at;
        } c{names, 0};
        file_drop_record_read(
            record, size,
            [](const char* path, void* user) {
                auto* cc = static_cast<collect*>(user);
                cc->names[cc->at++] = path;
            },
            &c);
    }
    const bool delivered = file_drop_deliver(window, names, static_cast<u32>(count));
    if (names != nullptr) {
        system_free(names);
    }
    return delivered;
}

// ---- window size and painting -------------------------------------------------

client_size resize_client_target(client_size current, s32 width, s32 height,
                                 s32 status_bar_height) {
    client_size target;
    target.width = width == -1 ? current.width : width;
    target.height = height == -1 ? current.height : height;
    if (status_bar_height > 0) {
        target.height += status_bar_height;
    }
    return target;
}

bool resize_client(window_handle window, s32 width, s32 height, window_handle status_bar) {
    dlg::size2 current;
    if (!dlg::client_size(window, &current)) {
        return false;
    }
    dlg::size2 bar;
    const bool has_bar = status_bar != 0 && dlg::window_size(status_bar, &bar);
    const client_size target = resize_client_target(client_size{current.width, current.height},
                                                    width, height, has_bar ? bar.height : 0);
    if (!dlg::set_client_size(window, dlg::size2{target.width, target.height})) {
        return false;
    }
    // A menu that wrapped onto a second line takes client height: grow once more.
    dlg::size2 now;
    if (dlg::client_size(window, &now) && now.height < target.height) {
        const s32 missing = target.height - now.height;
        dlg::size2 outer;
        if (dlg::window_size(window, &outer)) {
            dlg::set_window_size(window, dlg::size2{outer.width, outer.height + missing});
        }
    }
    if (has_bar) {
        dlg::set_window_size(status_bar, bar);
    }
    return true;
}

bool repaint_window(window_handle window) { return dlg::repaint(window); }

// ---- text conversion ----------------------------------------------------------

std::size_t utf8_to_sjis_4096(char* out, const char* text) {
    return utf8_to_sjis(out, k_log_line_size, text);
}

std::size_t log_expand_newlines(char* out, std::size_t size, const char* text, std::size_t length) {
    if (out == nullptr || size == 0) {
        return 0;
    }
    std::size_t o = 0;
    for (std::size_t i = 0; text != nullptr && i < length && text[i] != '\0';) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 && i + 1 < length && text[i + 1] != '\0') {
            if (o + 2 > size - 1) {
                break;
            }
            out[o++] = text[i];
            out[o++] = text[i + 1];
            i += 2;
        } else if (c == '\n') {
            if (o + 2 > size - 1) {
                break;
            }
            out[o++] = '\r';
            out[o++] = '\n';
            ++i;
        } else {
            if (o + 1 > size - 1) {
                break;
            }
            out[o++] = text[i];
            ++i;
        }
    }
    out[o] = '\0';
    return o;
}

// ---- log window -----------------------------------------------------------------

log_window* log_window::create(window_handle owner, u32 capacity) {
    if (capacity < 2) {
        return nullptr;
    }
    auto* log = new (std::nothrow) log_window();
    if (log == nullptr) {
        return nullptr;
    }
    log->buffer_ = static_cast<char*>(system_alloc(capacity, 16));
    if (log->buffer_ == nullptr) {
        delete log;
        return nullptr;
    }
    log->buffer_[0] = '\0';
    log->owner_ = owner;
    log->capacity_ = capacity;
    log->trim_ = capacity / 4 < 0x20000u ? capacity / 4 : 0x20000u;
    return log;
}

void log_window::destroy(log_window* log) {
    if (log == nullptr) {
        return;
    }
    if (log->buffer_ != nullptr) {
        system_free(log->buffer_);
    }
    delete log;
}

void log_window::clear() {
    owner_guard guard(lock_);
    dlg::edit_set_text(owner_, "");
    used_ = 0;
    shown_ = 0;
    reset_ = false;
    dirty_ = false;
    if (buffer_ != nullptr) {
        buffer_[0] = '\0';
    }
}

void log_window::append(const char* text) {
    char converted[k_log_line_size];
    const std::size_t length = utf8_to_sjis_4096(converted, text);
    append_bytes(converted, length);
}

void log_window::append_sjis(const char* text) {
    append_bytes(text, text != nullptr ? std::strlen(text) : 0);
}

void log_window::vprintf(const char* format, std::va_list args) {
    char formatted[k_log_line_size];
    const int n = str_vnprintf(formatted, sizeof formatted, format, args);
    if (n <= 0) {
        return;
    }
    char converted[k_log_line_size];
    const std::size_t length = utf8_to_sjis_4096(converted, formatted);
    append_bytes(converted, length);
}

void log_window::printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void log_window::vprintf_sjis(const char* format, std::va_list args) {
    char formatted[k_log_line_size];
    const int n = str_vnprintf(formatted, sizeof formatted, format, args);
    if (n <= 0) {
        return;
    }
    append_bytes(formatted, static_cast<std::size_t>(n));
}

void log_window::printf_sjis(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vprintf_sjis(format, args);
    va_end(args);
}

void log_window::append_bytes(const char* text, std::size_t length) {
    if (buffer_ == nullptr) {
        return;
    }
    // Every byte may become two ("\n" -> "\r\n").
    char expanded[2 * k_log_line_size + 1];
    std::size_t n = log_expand_newlines(expanded, sizeof expanded, text,
                                        length < k_log_line_size ? length : k_log_line_size - 1);
    {
        owner_guard guard(lock_);
        if (static_cast<u64>(used_) + n + 1 >= capacity_) {
            const u32 drop = trim_ < used_ ? trim_ : used_;
            std::memmove(buffer_, buffer_ + drop, used_ - drop);
            used_ -= drop;
            buffer_[used_] = '\0';
            shown_ = 0;
            reset_ = true;
            dirty_ = true;
            if (static_cast<u64>(used_) + n + 1 > capacity_) {
                // Still too long: keep the start of the text that fits, without
                // splitting a double-byte character.
                const std::size_t room = capacity_ - 1 - used_;
                std::size_t cut = 0;
                while (cut < n) {
                    const std::size_t step =
                        static_cast<unsigned char>(expanded[cut]) >= 0x80 && cut + 1 < n ? 2 : 1;
                    if (cut + step > room) {
                        break;
                    }
                    cut += step;
                }
                n = cut;
            }
        }
        if (n > 0) {
            std::memcpy(buffer_ + used_, expanded, n);
            used_ += static_cast<u32>(n);
            buffer_[used_] = '\0';
            dirty_ = true;
        }
    }
    refresh();
}

void log_window::refresh() {
    owner_guard guard(lock_);
    if (!dirty_ || buffer_ == nullptr) {
        return;
    }
    if (reset_) {
        dlg::edit_set_text(owner_, buffer_);
        reset_ = false;
    } else {
        dlg::edit_insert(owner_, shown_, buffer_ + shown_);
    }
    shown_ = used_;
    dirty_ = false;
}

u32 log_window::used() const {
    owner_guard guard(lock_);
    return used_;
}

u32 log_window::shown() const {
    owner_guard guard(lock_);
    return shown_;
}

bool log_window::dirty() const {
    owner_guard guard(lock_);
    return dirty_;
}

std::size_t log_window::copy_text(char* out, std::size_t size) const {
    owner_guard guard(lock_);
    return copy_text_bounded(out, size, buffer_ != nullptr ? buffer_ : "");
}

}  // namespace vmk
