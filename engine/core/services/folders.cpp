// Known folders, the current and module folders, file attributes, file times,
// file checksums, module versions and shortcuts.
#include "engine/core/services/folders.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/module.h"
#include "engine/core/parse.h"
#include "engine/core/services/crc32c.h"
#include "engine/core/str.h"
#include "engine/core/text_convert.h"
#include "engine/file/buffer.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"
#include "platform/file_info/file_info.h"
#include "platform/files/files.h"

namespace vmk {
namespace {

namespace pf = platform::files;
namespace pi = platform::file_info;

// "<base><suffix>" without trailing '/' (but "/" itself); false when `base`
// is not absolute or the result does not fit.
bool join_folder(char* out, std::size_t size, const char* base, const char* suffix) {
    if (base == nullptr || base[0] != '/') {
        return false;
    }
    const std::size_t base_length = std::strlen(base);
    const std::size_t suffix_length = std::strlen(suffix);
    if (base_length + suffix_length + 1 > size) {
        return false;
    }
    std::memcpy(out, base, base_length);
    std::memcpy(out + base_length, suffix, suffix_length + 1);
    std::size_t n = base_length + suffix_length;
    while (n > 1 && out[n - 1] == '/') {
        out[--n] = '\0';
    }
    return true;
}

// The local (or roaming) application-data folder as the environment names it.
bool known_folder(bool local, char* out, std::size_t size) {
    const char* variable = std::getenv(local ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME");
    if (variable != nullptr && variable[0] == '/') {
        return join_folder(out, size, variable, "");
    }
    return join_folder(out, size, std::getenv("HOME"), local ? "/.local/share" : "/.config");
}

bool is_folder(const char* path) {
    pf::info info;
    return pf::stat(path, &info) && info.is_directory;
}

bool has_wildcard(const char* text) {
    return std::strchr(text, '*') != nullptr || std::strchr(text, '?') != nullptr;
}

u32 attributes_of(const char* path, const char* name) {
    pi::entry entry;
    if (!pi::query(path, &entry)) {
        return 0;
    }
    u32 bits = entry.is_directory ? k_file_attribute_directory : k_file_attribute_archive;
    if (entry.read_only) {
        bits |= k_file_attribute_read_only;
    }
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        bits |= k_file_attribute_hidden;
    }
    return bits;
}

// The file path of the module: the program for handle 0, else the file that
// holds the module's start export.
bool module_file(handle module, char* out, std::size_t size) {
    const void* address = nullptr;
    if (module != 0) {
        address = module_symbol(module, "module_start");
        if (address == nullptr) {
            return false;
        }
    }
    return pi::code_file_path(address, out, size);
}

// The selected time of the file as a raw file time.
bool read_file_time(const char* path, u32 selector, u64* out) {
    char resolved[k_fs_path_max];
    pi::times times;
    if (path == nullptr || !fs_resolve_read_path(path, resolved, sizeof(resolved)) ||
        !pi::read_times(resolved, &times)) {
        return false;
    }
    const u32 which = selector & 0x7FFFFFFFu;
    s64 ns = which == k_file_time_creation ? times.creation_ns
             : which == k_file_time_access ? times.access_ns
                                           : times.write_ns;
    if ((selector & k_file_time_local) != 0) {
        const s64 seconds = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
        s64 offset = 0;
        if (!pi::local_offset(seconds, &offset)) {
            return false;
        }
        ns += offset * 1000000000;
    }
    *out = file_time_from_unix_ns(ns);
    return true;
}

}  // namespace

// ---- Folders ------------------------------------------------------------------

bool special_folder(char* buffer, void* /*window*/, u32 create) {
    if (buffer == nullptr) {
        return false;
    }
    for (const bool local : {true, false}) {
        char path[k_path_max];
        if (!known_folder(local, path, sizeof(path))) {
            continue;
        }
        if ((create & 0xFFu) != 0) {
            fs_create_directories(path);
        }
        if (is_folder(path)) {
            std::memcpy(buffer, path, std::strlen(path) + 1);
            return true;
        }
    }
    buffer[0] = '\0';
    return false;
}

packed_string special_folder(void* window, u32 create) {
    char path[k_path_max];
    packed_string result = 0;
    if (special_folder(path, window, create)) {
        packed_string_assign(&result, path);
    }
    return result;
}

bool roaming_folder(char* buffer_260) {
    if (!known_folder(false, buffer_260, k_path_max)) {
        buffer_260[0] = '\0';
        return false;
    }
    return true;
}

packed_string current_folder() {
    char path[k_path_max];
    packed_string result = 0;
    if (pf::current_directory(path, sizeof(path))) {
        packed_string_assign(&result, path);
    }
    return result;
}

void module_folder(char* buffer, handle module) {
    if (buffer == nullptr) {
        return;
    }
    char path[k_path_max];
    if (!module_file(module, path, sizeof(path))) {
        buffer[0] = '\0';
        return;
    }
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* cut = slash > backslash ? slash : backslash;
    const std::size_t length = cut != nullptr ? static_cast<std::size_t>(cut - path) : 0;
    std::memcpy(buffer, path, length);
    buffer[length] = '\0';
}

// ---- File information -----------------------------------------------------------

u32 file_attributes(const char* path) {
    char slashed[k_fs_path_max];
    if (path == nullptr || path[0] == '\0' ||
        copy_text_bounded(slashed, sizeof(slashed), path) + 1 >= sizeof(slashed)) {
        return 0;
    }
    path_to_slashes(slashed);
    char* last_slash = std::strrchr(slashed, '/');
    const char* name = last_slash != nullptr ? last_slash + 1 : slashed;
    char resolved[k_fs_path_max];
    if (!has_wildcard(name)) {
        if (!fs_resolve_read_path(slashed, resolved, sizeof(resolved))) {
            return 0;
        }
        return attributes_of(resolved, name);
    }
    // The first entry of the folder that the pattern matches.
    char pattern[k_fs_path_max];
    copy_text_bounded(pattern, sizeof(pattern), name);
    const char* folder = ".";
    if (last_slash == slashed) {
        folder = "/";
    } else if (last_slash != nullptr) {
        *last_slash = '\0';
        folder = slashed;
    }
    char resolved_folder[k_fs_path_max];
    if (!fs_resolve_read_path(folder, resolved_folder, sizeof(resolved_folder))) {
        return 0;
    }
    pf::directory* listing = pf::directory_open(resolved_folder);
    if (listing == nullptr) {
        return 0;
    }
    u32 bits = 0;
    bool is_directory = false;
    while (const char* entry = pf::directory_next(listing, &is_directory)) {
        if (str_wildcard_compare(entry, pattern) != 0) {
            continue;
        }
        const std::size_t folder_length = std::strlen(resolved_folder);
        const std::size_t entry_length = std::strlen(entry);
        if (folder_length + 1 + entry_length + 1 <= sizeof(resolved)) {
            std::memcpy(resolved, resolved_folder, folder_length);
            resolved[folder_length] = '/';
            std::memcpy(resolved + folder_length + 1, entry, entry_length + 1);
            bits = attributes_of(resolved, entry);
        }
        break;
    }
    pf::directory_close(listing);
    return bits;
}

u64 file_time_from_unix_ns(s64 unix_ns) {
    // Floor division, so that times before 1970 round towards the past.
    s64 ticks = unix_ns / 100;
    if (unix_ns % 100 < 0) {
        --ticks;
    }
    const s64 epoch = static_cast<s64>(k_file_time_unix_epoch);
    if (ticks < -epoch) {
        return 0;
    }
    return static_cast<u64>(ticks + epoch);
}

date_time date_time_from_file_time(u64 file_time) {
    constexpr u64 k_ticks_per_day = 864000000000ull;
    const u64 days = file_time / k_ticks_per_day;
    const u64 in_day = file_time % k_ticks_per_day;
    date_time out{};
    out.day_of_week = static_cast<u16>((days + 1) % 7);  // 1601-01-01 was a Monday
    const u64 ms = in_day / 10000;
    out.milliseconds = static_cast<u16>(ms % 1000);
    out.second = static_cast<u16>(ms / 1000 % 60);
    out.minute = static_cast<u16>(ms / 60000 % 60);
    out.hour = static_cast<u16>(ms / 3600000);
    // Civil date of a day count, counted from 0000-03-01 (Gregorian).
    const s64 z = static_cast<s64>(days) + 584694;  // 1601-01-01 from 0000-03-01
    const s64 era = z / 146097;
    const s64 day_of_era = z - era * 146097;
    const s64 year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const s64 day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const s64 mp = (5 * day_of_year + 2) / 153;
    const s64 day = day_of_year - (153 * mp + 2) / 5 + 1;
    const s64 month = mp < 10 ? mp + 3 : mp - 9;
    const s64 year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    out.year = static_cast<u16>(year);
    out.month = static_cast<u16>(month);
    out.day = static_cast<u16>(day);
    return out;
}

result file_time(date_time* out, const char* path, u32 selector) {
    u64 raw = 0;
    if (out == nullptr || !read_file_time(path, selector, &raw)) {
        return k_fail;
    }
    *out = date_time_from_file_time(raw);
    return k_ok;
}

result file_time_raw(u64* out, const char* path, u32 selector) {
    u64 raw = 0;
    if (out == nullptr || !read_file_time(path, selector, &raw)) {
        return k_fail;
    }
    *out = raw;
    return k_ok;
}

u32 file_crc32c(const char* path) {
    csl_buffer* buffer = csl_buffer_load_file(path, k_buffer_sllz | 16u, nullptr);
    if (buffer == nullptr) {
        return 0;
    }
    u32 sum = 0;
    if (buffer->state() == k_buffer_ready) {
        sum = crc32c(buffer->data(), buffer->size());
    }
    csl_buffer::release(buffer);
    return sum;
}

// ---- Module versions -------------------------------------------------------------

result module_version_string(handle module, char* out, u32 size, const char* /*sub_block*/) {
    if (out != nullptr && size > 0) {
        out[0] = '\0';
    }
    char path[k_path_max];
    if (module == 0 || out == nullptr || size == 0 || !module_file(module, path, sizeof(path))) {
        return k_fail;
    }
    // The program files of this host hold no version resource to read.
    return k_fail;
}

u32 module_version(handle module) {
    char text[256];
    if (module_version_string(module, text, sizeof(text), nullptr) < 0) {
        return 0;
    }
    return module_version_pack(text);
}

u32 module_version_pack(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    u32 packed = 0;
    int taken = 0;
    const char* p = text;
    while (taken < 4) {
        while (*p == ' ' || *p == '.') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        const char* end = p;
        while (*end != '\0' && *end != ' ' && *end != '.') {
            ++end;
        }
        const s32 value = str_to_int(std::string_view(p, static_cast<std::size_t>(end - p)));
        packed |= (static_cast<u32>(value) & 0xFFu) << (24 - 8 * taken);
        ++taken;
        p = end;
    }
    return packed;
}

// ---- Shortcuts -------------------------------------------------------------------

packed_string shortcut_resolve(void* /*window*/, const char* /*shortcut*/) { return 0; }

result shortcut_resolve(char* buffer, void* /*window*/, const char* shortcut) {
    if (buffer != nullptr) {
        copy_text_bounded(buffer, k_path_max, shortcut != nullptr ? shortcut : "");
    }
    return k_fail;
}

}  // namespace vmk
