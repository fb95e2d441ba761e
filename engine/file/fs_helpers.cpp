#include "engine/file/fs_helpers.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/lock.h"
#include "engine/core/text_convert.h"
#include "engine/file/fs_host.h"
#include "engine/file/path.h"
#include "platform/files/files.h"

namespace vmk {
namespace {

namespace pf = platform::files;

// Where reads resolve ignoring case and where writes may go. Set at start-up
// (or by tests); read by any thread under the shared lock.
struct fs_places {
    lock_word lock{0};
    bool root_set = false;
    char root[k_fs_path_max]{};
    bool folders_ready = false;
    bool folders_explicit = false;
    u32 folder_count = 0;
    char folders[k_fs_max_user_folders][k_fs_path_max]{};
};

fs_places g_places;

class shared_hold {
public:
    shared_hold() { rw_lock_shared(g_places.lock); }
    ~shared_hold() { rw_unlock_shared(g_places.lock); }
    shared_hold(const shared_hold&) = delete;
    shared_hold& operator=(const shared_hold&) = delete;
};

class exclusive_hold {
public:
    exclusive_hold() { rw_lock_exclusive(g_places.lock); }
    ~exclusive_hold() { rw_unlock_exclusive(g_places.lock); }
    exclusive_hold(const exclusive_hold&) = delete;
    exclusive_hold& operator=(const exclusive_hold&) = delete;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Copies `path` with '\' made '/'; false when empty or it does not fit.
bool copy_slashed(const char* path, char* out, std::size_t size) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    std::size_t n = 0;
    for (; path[n] != '\0'; ++n) {
        if (n + 1 >= size) {
            return false;
        }
        out[n] = path[n] == '\\' ? '/' : path[n];
    }
    out[n] = '\0';
    return true;
}

// The absolute form of `path`: relative paths are taken from the current
// folder, '\' is '/', empty and "." components are dropped and ".." folds the
// component before it (or, with `refuse_parent`, makes the call fail). No
// trailing '/' except for the root itself.
bool absolute_path(const char* path, char* out, std::size_t size, bool refuse_parent) {
    if (path == nullptr || path[0] == '\0' || size < 2) {
        return false;
    }
    std::size_t n = 0;  // length of out, without a trailing '/'
    auto add_components = [&](const char* text, bool allow_parent) {
        std::size_t at = 0;
        for (;;) {
            while (is_separator(text[at])) {
                ++at;
            }
            if (text[at] == '\0') {
                return true;
            }
            std::size_t end = at;
            while (text[end] != '\0' && !is_separator(text[end])) {
                ++end;
            }
            const std::size_t length = end - at;
            if (length == 1 && text[at] == '.') {
                // nothing
            } else if (length == 2 && text[at] == '.' && text[at + 1] == '.') {
                if (!allow_parent) {
                    return false;
                }
                while (n > 0 && out[n - 1] != '/') {
                    --n;
                }
                if (n > 0) {
                    --n;  // the '/' before the folded component
                }
            } else {
                if (n + 1 + length + 1 > size) {
                    return false;
                }
                out[n++] = '/';
                std::memcpy(out + n, text + at, length);
                n += length;
            }
            at = end;
        }
    };
    if (!is_separator(path[0])) {
        char cwd[k_fs_path_max];
        if (!pf::current_directory(cwd, sizeof(cwd)) || !add_components(cwd, true)) {
            return false;
        }
    }
    if (!add_components(path, !refuse_parent)) {
        return false;
    }
    if (n == 0) {
        out[n++] = '/';
    }
    out[n] = '\0';
    return true;
}

// 0: `path` is outside `folder`; 1: it is the folder; 2: it lies below it.
// Both are absolute forms.
int placement(const char* path, const char* folder) {
    const std::size_t length = std::strlen(folder);
    if (length == 1 && folder[0] == '/') {
        return path[1] == '\0' ? 1 : 2;
    }
    if (std::strncmp(path, folder, length) != 0) {
        return 0;
    }
    if (path[length] == '\0') {
        return 1;
    }
    return path[length] == '/' ? 2 : 0;
}

// Under the exclusive lock: fills in the default user folders.
void load_default_folders() {
    g_places.folder_count = 0;
    auto add = [](const char* path) {
        if (path != nullptr && path[0] == '/' && g_places.folder_count < k_fs_max_user_folders &&
            absolute_path(path, g_places.folders[g_places.folder_count], k_fs_path_max, false)) {
            ++g_places.folder_count;
        }
    };
    const char* home = std::getenv("HOME");
    char fallback[k_fs_path_max];
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        add(config);
    } else if (home != nullptr && home[0] == '/') {
        std::size_t n = copy_text_bounded(fallback, sizeof(fallback), home);
        copy_text_bounded(fallback + n, sizeof(fallback) - n, "/.config");
        add(fallback);
    }
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        add(data);
    } else if (home != nullptr && home[0] == '/') {
        std::size_t n = copy_text_bounded(fallback, sizeof(fallback), home);
        copy_text_bounded(fallback + n, sizeof(fallback) - n, "/.local/share");
        add(fallback);
    }
    g_places.folders_ready = true;
}

void ensure_folders() {
    {
        shared_hold hold;
        if (g_places.folders_ready) {
            return;
        }
    }
    exclusive_hold hold;
    if (!g_places.folders_ready) {
        load_default_folders();
    }
}

// The data root's absolute form into out.
bool data_root(char* out, std::size_t size) {
    {
        shared_hold hold;
        if (g_places.root_set) {
            return copy_text_bounded(out, size, g_places.root) < size;
        }
    }
    std::size_t length = 0;
    const char* startup = path_startup_dir(&length);
    if (startup != nullptr && length > 0) {
        return absolute_path(startup, out, size, false);
    }
    return pf::current_directory(out, size) && absolute_path(out, out, size, false);
}

// True when nothing on the way from `folder` down to `path` (both absolute,
// `path` below `folder`) leads out of the folder through a symbolic link:
// the deepest folder on the path that exists must resolve inside the folder.
bool stays_inside(const char* path, const char* folder) {
    char real_folder[k_fs_path_max];
    if (!pf::real_path(folder, real_folder, sizeof(real_folder))) {
        return true;  // the folder is not there yet: nothing in it can lead out
    }
    char probe[k_fs_path_max];
    copy_text_bounded(probe, sizeof(probe), path);
    for (;;) {
        char* slash = std::strrchr(probe, '/');
        if (slash == nullptr || slash == probe) {
            return false;
        }
        *slash = '\0';
        if (pf::exists(probe)) {
            break;
        }
    }
    char real_probe[k_fs_path_max];
    if (!pf::real_path(probe, real_probe, sizeof(real_probe))) {
        return false;
    }
    return placement(real_probe, real_folder) != 0;
}

// The absolute form of `path` when it is writable: below a user folder (or
// the folder itself when `allow_folder`), without "..".
bool writable_absolute(const char* path, char* out, std::size_t size, bool allow_folder) {
    if (!absolute_path(path, out, size, true)) {
        return false;
    }
    ensure_folders();
    shared_hold hold;
    for (u32 i = 0; i < g_places.folder_count; ++i) {
        const int at = placement(out, g_places.folders[i]);
        if (at == 2 && stays_inside(out, g_places.folders[i])) {
            return true;
        }
        if (at == 1 && allow_folder) {
            return true;
        }
    }
    return false;
}

bool refuse() {
    pf::set_last_error(pf::error::access_denied);
    return false;
}

// The case-insensitive lookup of a path that was not found as written.
bool resolve_below_root(const char* slashed, char* out, std::size_t size) {
    char absolute[k_fs_path_max];
    char root[k_fs_path_max];
    if (!absolute_path(slashed, absolute, sizeof(absolute), false) ||
        !data_root(root, sizeof(root)) || placement(absolute, root) != 2) {
        return false;
    }
    const std::size_t fixed = std::strlen(root) == 1 ? 1 : std::strlen(root) + 1;
    return pf::resolve_ignoring_case(absolute, fixed, out, size);
}

bool not_found_error() {
    const pf::error e = pf::last_error();
    return e == pf::error::not_found || e == pf::error::not_directory;
}

// UTF-16 paths: converted whole, never cut.
struct wide_path {
    explicit wide_path(const char16_t* path) {
        if (path == nullptr) {
            return;
        }
        const std::size_t need = utf16_to_utf8(nullptr, 0, path);
        if (need > 0 && need < sizeof(text)) {
            utf16_to_utf8(text, sizeof(text), path);
            ok = true;
        }
    }
    const char* get() const { return ok ? text : nullptr; }
    char text[k_fs_path_max]{};
    bool ok = false;
};

}  // namespace

bool fs_set_data_root(const char* path) {
    char absolute[k_fs_path_max];
    const bool set = path != nullptr && path[0] != '\0';
    if (set && !absolute_path(path, absolute, sizeof(absolute), false)) {
        return false;
    }
    exclusive_hold hold;
    g_places.root_set = set;
    if (set) {
        copy_text_bounded(g_places.root, sizeof(g_places.root), absolute);
    }
    return true;
}

bool fs_get_data_root(char* out, std::size_t size) {
    if (out == nullptr || size == 0) {
        return false;
    }
    shared_hold hold;
    if (!g_places.root_set || copy_text_bounded(out, size, g_places.root) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool fs_set_user_folders(const char* const* folders, u32 count) {
    if (count > k_fs_max_user_folders || (count > 0 && folders == nullptr)) {
        return false;
    }
    static char staged[k_fs_max_user_folders][k_fs_path_max];
    static lock_word staged_lock{0};
    spin_guard staging(staged_lock);
    for (u32 i = 0; i < count; ++i) {
        if (!absolute_path(folders[i], staged[i], k_fs_path_max, false)) {
            return false;
        }
    }
    exclusive_hold hold;
    if (count == 0) {
        g_places.folders_ready = false;
        g_places.folders_explicit = false;
        g_places.folder_count = 0;
        return true;
    }
    for (u32 i = 0; i < count; ++i) {
        copy_text_bounded(g_places.folders[i], k_fs_path_max, staged[i]);
    }
    g_places.folder_count = count;
    g_places.folders_ready = true;
    g_places.folders_explicit = true;
    return true;
}

void fs_refresh_user_folders() {
    exclusive_hold hold;
    if (!g_places.folders_explicit) {
        load_default_folders();
    }
}

bool fs_write_path(const char* path, char* out, std::size_t size) {
    return writable_absolute(path, out, size, false);
}

bool fs_path_writable(const char* path) {
    char absolute[k_fs_path_max];
    return writable_absolute(path, absolute, sizeof(absolute), false);
}

bool fs_resolve_read_path(const char* path, char* out, std::size_t size) {
    char slashed[k_fs_path_max];
    if (out == nullptr || size == 0 || !copy_slashed(path, slashed, sizeof(slashed))) {
        return false;
    }
    if (pf::exists(slashed)) {
        return copy_text_bounded(out, size, slashed) < size;
    }
    return not_found_error() && resolve_below_root(slashed, out, size);
}

pf::file fs_host_open_read(const char* path) {
    char slashed[k_fs_path_max];
    if (!copy_slashed(path, slashed, sizeof(slashed))) {
        pf::set_last_error(pf::error::invalid);
        return pf::k_invalid;
    }
    pf::file f = pf::open(slashed, pf::k_access_read, pf::creation::open_existing);
    if (f != pf::k_invalid || !not_found_error()) {
        return f;
    }
    char resolved[k_fs_path_max];
    if (!resolve_below_root(slashed, resolved, sizeof(resolved))) {
        pf::set_last_error(pf::error::not_found);
        return pf::k_invalid;
    }
    return pf::open(resolved, pf::k_access_read, pf::creation::open_existing);
}

pf::file fs_host_open_write(const char* path, pf::creation how, bool also_read) {
    char absolute[k_fs_path_max];
    if (!writable_absolute(path, absolute, sizeof(absolute), false)) {
        refuse();
        return pf::k_invalid;
    }
    const u32 access = pf::k_access_write | (also_read ? pf::k_access_read : 0u);
    return pf::open(absolute, access, how, true);
}

bool fs_create_directories(const char* path) {
    char target[k_fs_path_max];
    if (!absolute_path(path, target, sizeof(target), true)) {
        return refuse();
    }
    pf::info info;
    if (pf::stat(target, &info)) {
        return info.is_directory;
    }
    // Every missing folder from the top down, each one checked before it is made.
    std::size_t first_missing = std::strlen(target);
    char prefix[k_fs_path_max];
    copy_text_bounded(prefix, sizeof(prefix), target);
    for (;;) {
        char* slash = std::strrchr(prefix, '/');
        if (slash == nullptr || slash == prefix) {
            first_missing = 1;
            break;
        }
        *slash = '\0';
        if (pf::exists(prefix)) {
            first_missing = static_cast<std::size_t>(slash - prefix) + 1;
            break;
        }
    }
    const std::size_t length = std::strlen(target);
    for (std::size_t end = first_missing; end <= length; ++end) {
        if (end != length && target[end] != '/') {
            continue;
        }
        copy_text_bounded(prefix, sizeof(prefix), target);
        prefix[end] = '\0';
        char checked[k_fs_path_max];
        if (!writable_absolute(prefix, checked, sizeof(checked), true)) {
            return refuse();
        }
        if (!pf::make_directory(checked)) {
            if (pf::last_error() != pf::error::exists || !pf::stat(checked, &info) ||
                !info.is_directory) {
                return false;
            }
        }
    }
    return true;
}

bool fs_remove_directory(const char* path) {
    char absolute[k_fs_path_max];
    if (!writable_absolute(path, absolute, sizeof(absolute), false)) {
        return refuse();
    }
    return pf::remove_directory(absolute);
}

bool fs_copy_file(const char* source, const char* destination, bool overwrite) {
    char from[k_fs_path_max];
    char to[k_fs_path_max];
    if (!fs_resolve_read_path(source, from, sizeof(from))) {
        return false;
    }
    if (!writable_absolute(destination, to, sizeof(to), false)) {
        return refuse();
    }
    return pf::copy_file(from, to, overwrite);
}

bool fs_move_file(const char* source, const char* destination, bool replace) {
    char from[k_fs_path_max];
    char to[k_fs_path_max];
    if (!writable_absolute(source, from, sizeof(from), false) ||
        !writable_absolute(destination, to, sizeof(to), false)) {
        return refuse();
    }
    return pf::rename(from, to, replace);
}

bool fs_delete_file(const char* path) {
    char absolute[k_fs_path_max];
    if (!writable_absolute(path, absolute, sizeof(absolute), false)) {
        return refuse();
    }
    return pf::remove_file(absolute);
}

bool fs_exists(const char* path) {
    char resolved[k_fs_path_max];
    return fs_resolve_read_path(path, resolved, sizeof(resolved));
}

std::size_t fs_full_path(const char* path, char* out, std::size_t size) {
    char absolute[k_fs_path_max];
    if (out == nullptr || size == 0 || !absolute_path(path, absolute, sizeof(absolute), false)) {
        return 0;
    }
    const std::size_t length = std::strlen(absolute);
    if (length >= size) {
        return 0;
    }
    std::memcpy(out, absolute, length + 1);
    return length;
}

bool fs_create_directories(const char16_t* path) {
    const wide_path p(path);
    return p.get() != nullptr && fs_create_directories(p.get());
}
bool fs_remove_directory(const char16_t* path) {
    const wide_path p(path);
    return p.get() != nullptr && fs_remove_directory(p.get());
}
bool fs_copy_file(const char16_t* source, const char16_t* destination, bool overwrite) {
    const wide_path s(source);
    const wide_path d(destination);
    return s.get() != nullptr && d.get() != nullptr && fs_copy_file(s.get(), d.get(), overwrite);
}
bool fs_move_file(const char16_t* source, const char16_t* destination, bool replace) {
    const wide_path s(source);
    const wide_path d(destination);
    return s.get() != nullptr && d.get() != nullptr && fs_move_file(s.get(), d.get(), replace);
}
bool fs_delete_file(const char16_t* path) {
    const wide_path p(path);
    return p.get() != nullptr && fs_delete_file(p.get());
}
bool fs_exists(const char16_t* path) {
    const wide_path p(path);
    return p.get() != nullptr && fs_exists(p.get());
}
std::size_t fs_full_path(const char16_t* path, char16_t* out, std::size_t size) {
    const wide_path p(path);
    char narrow[k_fs_path_max];
    if (p.get() == nullptr || out == nullptr || size == 0 ||
        fs_full_path(p.get(), narrow, sizeof(narrow)) == 0) {
        return 0;
    }
    if (utf8_to_utf16(nullptr, 0, narrow) >= size) {
        return 0;
    }
    return utf8_to_utf16(out, size, narrow);
}

// Plain files: an 8-byte block holding the open file.
struct fs_file {
    pf::file system;
};

namespace {

fs_file* wrap(pf::file f) {
    if (f == pf::k_invalid) {
        return nullptr;
    }
    auto* file = static_cast<fs_file*>(system_alloc(sizeof(fs_file), alignof(fs_file)));
    if (file == nullptr) {
        pf::close(f);
        return nullptr;
    }
    file->system = f;
    return file;
}

}  // namespace

fs_file* fs_file_open(const char* path) { return wrap(fs_host_open_read(path)); }

fs_file* fs_file_open(const char16_t* path) {
    const wide_path p(path);
    return p.get() != nullptr ? fs_file_open(p.get()) : nullptr;
}

fs_file* fs_file_open(const char* path, u32 access, u32 /*share*/, u32 creation) {
    const bool read = (access & k_fs_access_read) != 0;
    const bool write = (access & k_fs_access_write) != 0;
    pf::creation how;
    switch (creation) {
        case k_fs_create_new:
            how = pf::creation::create_new;
            break;
        case k_fs_create_always:
            how = pf::creation::create_always;
            break;
        case k_fs_open_existing:
            how = pf::creation::open_existing;
            break;
        case k_fs_open_always:
            how = pf::creation::open_always;
            break;
        case k_fs_truncate_existing:
            how = pf::creation::truncate_existing;
            break;
        default:
            return nullptr;
    }
    if (!read && !write) {
        return nullptr;
    }
    if (write || how != pf::creation::open_existing) {
        // Anything that may create or change a file needs a writable path.
        return wrap(fs_host_open_write(path, how, read));
    }
    return wrap(fs_host_open_read(path));
}

fs_file* fs_file_create(const char* path) {
    return wrap(fs_host_open_write(path, pf::creation::create_always, false));
}

fs_file* fs_file_create(const char16_t* path) {
    const wide_path p(path);
    return p.get() != nullptr ? fs_file_create(p.get()) : nullptr;
}

result fs_file_close(fs_file* file) {
    if (file == nullptr) {
        return k_fail;
    }
    const bool ok = !pf::is_open(file->system) || pf::close(file->system);
    system_free(file);
    return ok ? k_ok : k_fail;
}

s64 fs_file_read(fs_file* file, void* buffer, u32 count) {
    if (file == nullptr || !pf::is_open(file->system)) {
        return -1;
    }
    return count == 0 ? 0 : pf::read(file->system, buffer, count);
}

s64 fs_file_write(fs_file* file, const void* buffer, u32 count) {
    if (file == nullptr || !pf::is_open(file->system)) {
        return -1;
    }
    return count == 0 ? 0 : pf::write(file->system, buffer, count);
}

s64 fs_file_seek(fs_file* file, s64 distance, u32 origin) {
    if (file == nullptr || origin > k_fs_seek_end) {
        return -1;
    }
    const pf::origin from = origin == k_fs_seek_begin     ? pf::origin::begin
                            : origin == k_fs_seek_current ? pf::origin::current
                                                          : pf::origin::end;
    return pf::seek(file->system, distance, from);
}

s64 fs_file_seek_end(fs_file* file, s64 distance) {
    return fs_file_seek(file, distance, k_fs_seek_end);
}

s64 fs_file_size(fs_file* file) { return file == nullptr ? -1 : pf::size(file->system); }

bool fs_file_flush(fs_file* file) { return file != nullptr && pf::flush(file->system); }

}  // namespace vmk
