#include "pc/path_utf8.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "engine/core/format.h"
#include "engine/core/services/folders.h"
#include "engine/core/text_convert.h"
#include "engine/file/fs_helpers.h"
#include "platform/clock/clock.h"
#include "platform/file_info/file_info.h"
#include "platform/files/files.h"
#include "platform/text/utf8_cut.h"

namespace pc {

namespace pf = platform::files;
namespace pi = platform::file_info;

// An open search: the folder read, the name pattern and the folder's listing.
struct FindState {
    pf::directory* directory = nullptr;
    char folder[k_path_buffer] = {};
    char pattern[k_path_buffer] = {};
};

namespace {

// A path as the calls take it: '\' turned into '/', at most k_path_buffer - 1
// bytes that convert to at most k_path_buffer - 1 UTF-16 units. False (and
// "" in `out`) for a null or longer path.
bool prepare(const char* path, char (&out)[k_path_buffer]) {
    out[0] = '\0';
    if (path == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(path);
    if (length >= k_path_buffer || vmk::utf8_to_utf16(nullptr, 0, path) >= k_path_buffer) {
        return false;
    }
    for (std::size_t i = 0; i <= length; ++i) {
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Wildcard match ignoring ASCII case: '*' any run of bytes, '?' one byte.
bool matches(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern != '\0' && lower(*pattern) == lower(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

FileTime split_time(vmk::s64 unix_ns) {
    const vmk::u64 t = vmk::file_time_from_unix_ns(unix_ns);
    return FileTime{static_cast<vmk::u32>(t), static_cast<vmk::u32>(t >> 32)};
}

// Fills the record for the entry `name` of the search's folder.
void fill(const FindState& state, const char* name, bool is_directory, FindData* out) {
    *out = FindData{};
    platform::text::utf8_copy_cut(out->file_name, sizeof(out->file_name), name);
    char full[k_path_buffer * 2];
    vmk::str_nprintf(full, sizeof(full), "%s/%s", state.folder, name);
    pi::entry entry;
    const bool known = pi::query(full, &entry);
    out->attributes = is_directory ? k_file_attribute_directory : k_file_attribute_archive;
    if (name[0] == '.') {
        out->attributes |= k_file_attribute_hidden;
    }
    if (known) {
        if (entry.read_only) {
            out->attributes |= k_file_attribute_read_only;
        }
        out->creation_time = split_time(entry.time.creation_ns);
        out->last_access_time = split_time(entry.time.access_ns);
        out->last_write_time = split_time(entry.time.write_ns);
    }
    pf::info info;
    if (!is_directory && pf::stat(full, &info)) {
        out->size_high = static_cast<vmk::u32>(info.size >> 32);
        out->size_low = static_cast<vmk::u32>(info.size);
    }
}

// The next entry of the listing that matches the pattern.
bool next_match(FindState& state, FindData* out) {
    bool is_directory = false;
    while (const char* name = pf::directory_next(state.directory, &is_directory)) {
        if (matches(state.pattern, name)) {
            fill(state, name, is_directory, out);
            return true;
        }
    }
    return false;
}

}  // namespace

bool file_exists(const char* path) {
    char p[k_path_buffer];
    return prepare(path, p) && vmk::fs_exists(p);
}

vmk::u32 get_file_attributes(const char* path) {
    char p[k_path_buffer];
    char resolved[vmk::k_fs_path_max];
    pi::entry entry;
    if (!prepare(path, p) || !vmk::fs_resolve_read_path(p, resolved, sizeof(resolved)) ||
        !pi::query(resolved, &entry)) {
        return k_invalid_file_attributes;
    }
    vmk::u32 bits = entry.is_directory ? k_file_attribute_directory : k_file_attribute_archive;
    if (entry.read_only) {
        bits |= k_file_attribute_read_only;
    }
    const char* slash = std::strrchr(p, '/');
    const char* name = slash != nullptr ? slash + 1 : p;
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        bits |= k_file_attribute_hidden;
    }
    return bits;
}

void remove_file_if_exists(const char* path) {
    char p[k_path_buffer];
    if (prepare(path, p) && vmk::fs_exists(p)) {
        vmk::fs_delete_file(p);
    }
}

bool delete_file(const char* path) {
    char p[k_path_buffer];
    return prepare(path, p) && vmk::fs_delete_file(p);
}

bool copy_file(const char* source, const char* destination, bool fail_if_exists) {
    char s[k_path_buffer];
    char d[k_path_buffer];
    return prepare(source, s) && prepare(destination, d) &&
           vmk::fs_copy_file(s, d, !fail_if_exists);
}

bool create_directory(const char* path, const void* /*security_attributes*/) {
    char p[k_path_buffer];
    if (!prepare(path, p) || p[0] == '\0' || vmk::fs_exists(p)) {
        return false;
    }
    // One level only: the folder above must be there already.
    std::size_t end = std::strlen(p);
    while (end > 1 && p[end - 1] == '/') {
        p[--end] = '\0';
    }
    char parent[k_path_buffer];
    std::memcpy(parent, p, end + 1);
    char* slash = std::strrchr(parent, '/');
    if (slash != nullptr) {
        if (slash == parent) {
            slash[1] = '\0';  // a folder directly below the root
        } else {
            *slash = '\0';
        }
        if (!vmk::fs_exists(parent)) {
            return false;
        }
    }
    return vmk::fs_create_directories(p);
}

bool remove_directory(const char* path) {
    char p[k_path_buffer];
    return prepare(path, p) && vmk::fs_remove_directory(p);
}

vmk::fs_file* create_file(const char* path, vmk::u32 access, vmk::u32 share_mode,
                          const void* /*security_attributes*/, vmk::u32 creation_disposition,
                          vmk::u32 /*flags_and_attributes*/, void* /*template_file*/) {
    char p[k_path_buffer];
    if (!prepare(path, p)) {
        return nullptr;
    }
    return vmk::fs_file_open(p, access, share_mode, creation_disposition);
}

FindHandle find_first_file(const char* pattern, FindData* out) {
    char p[k_path_buffer];
    if (out == nullptr || !prepare(pattern, p) || p[0] == '\0') {
        return nullptr;
    }
    auto* state = new (std::nothrow) FindState;
    if (state == nullptr) {
        return nullptr;
    }
    char* slash = std::strrchr(p, '/');
    const char* name = p;
    char folder[k_path_buffer] = ".";
    if (slash != nullptr) {
        name = slash + 1;
        *slash = '\0';
        std::memcpy(folder, slash == p ? "/" : p, (slash == p ? 1 : std::strlen(p)) + 1);
    }
    // "*.*" means every name, with or without a dot.
    vmk::copy_text_bounded(state->pattern, sizeof(state->pattern),
                           std::strcmp(name, "*.*") == 0 ? "*" : name);
    if (!vmk::fs_resolve_read_path(folder, state->folder, sizeof(state->folder)) ||
        (state->directory = pf::directory_open(state->folder)) == nullptr ||
        !next_match(*state, out)) {
        find_close(state);
        return nullptr;
    }
    return state;
}

int find_next_file(FindHandle handle, FindData* out) {
    return handle != nullptr && out != nullptr && next_match(*handle, out) ? 1 : 0;
}

bool find_close(FindHandle handle) {
    if (handle == nullptr) {
        return false;
    }
    if (handle->directory != nullptr) {
        pf::directory_close(handle->directory);
    }
    delete handle;
    return true;
}

vmk::u32 get_full_path_name(const char* path, vmk::u32 size, char* buffer, char** file_part) {
    char p[k_path_buffer];
    char full[vmk::k_fs_path_max];
    if (file_part != nullptr) {
        *file_part = nullptr;
    }
    if (!prepare(path, p) || p[0] == '\0') {
        return 0;
    }
    const std::size_t length = vmk::fs_full_path(p, full, sizeof(full));
    if (length == 0) {
        return 0;
    }
    if (buffer == nullptr || length >= size) {
        return static_cast<vmk::u32>(length + 1);
    }
    std::memcpy(buffer, full, length + 1);
    if (file_part != nullptr && full[length - 1] != '/') {
        *file_part = std::strrchr(buffer, '/') + 1;
    }
    return static_cast<vmk::u32>(length);
}

vmk::u32 get_temp_file_name(const char* folder, const char* prefix, vmk::u32 unique, char* out) {
    char f[k_path_buffer];
    if (out == nullptr || !prepare(folder, f)) {
        return 0;
    }
    out[0] = '\0';
    std::size_t n = std::strlen(f);
    while (n > 1 && f[n - 1] == '/') {
        f[--n] = '\0';
    }
    char start[4] = {};
    if (prefix != nullptr) {
        // The first three characters of the prefix; it may not hold a separator.
        platform::text::utf8_copy_cut(start, sizeof(start), prefix);
        if (std::strpbrk(start, "/\\") != nullptr) {
            return 0;
        }
    }
    auto form = [&](vmk::u32 number) {
        return vmk::str_nprintf(out, k_path_buffer, "%s/%s%X.tmp", f, start, number & 0xFFFFu) <
               static_cast<int>(k_path_buffer) - 1;
    };
    if (unique != 0) {
        if (!form(unique)) {
            out[0] = '\0';
            return 0;
        }
        return unique;
    }
    // Numbers from a clock-derived start; the first whose file can be created
    // new (and so did not exist) is taken.
    const vmk::u32 seed = static_cast<vmk::u32>(platform::clock::now());
    for (vmk::u32 i = 0; i < 0xFFFFu; ++i) {
        const vmk::u32 number = ((seed + i) & 0xFFFFu) == 0 ? 1 : ((seed + i) & 0xFFFFu);
        if (!form(number)) {
            break;
        }
        vmk::fs_file* file =
            vmk::fs_file_open(out, vmk::k_fs_access_write, 0, vmk::k_fs_create_new);
        if (file != nullptr) {
            vmk::fs_file_close(file);
            return number;
        }
        if (vmk::fs_exists(out)) {
            continue;  // taken: try the next number
        }
        break;  // the folder refuses new files
    }
    out[0] = '\0';
    return 0;
}

vmk::u32 get_temp_path(vmk::u32 size, char* buffer) {
    char folder[vmk::k_fs_path_max];
    if (!vmk::temp_folder(folder, sizeof(folder), false)) {
        return 0;
    }
    const std::size_t length = std::strlen(folder);
    if (buffer == nullptr || length >= size) {
        return static_cast<vmk::u32>(length + 1);
    }
    std::memcpy(buffer, folder, length + 1);
    return static_cast<vmk::u32>(length);
}

char* path_printf(char* buffer, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vmk::str_vnprintf(buffer, k_data_path_max, format, args);
    va_end(args);
    return buffer;
}

}  // namespace pc
