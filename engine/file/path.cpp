#include "engine/file/path.h"

#include <cstring>

#include "engine/core/format.h"
#include "engine/core/str.h"
#include "engine/core/text_convert.h"

namespace vmk {
namespace {

// Written once at start-up, read-only afterwards.
char g_startup_dir[k_path_max] = {};
std::size_t g_startup_length = 0;

std::size_t min_size(std::size_t a, std::size_t b) { return a < b ? a : b; }

bool is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

// Lower-cases "A"-"Z"; a byte of 0x80 or above starts a two-byte character
// whose second byte is left untouched.
void lower_two_byte(char* text) {
    for (std::size_t i = 0; text[i] != 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (text[i + 1] != 0) {
                ++i;
            }
        } else if (c >= 'A' && c <= 'Z') {
            text[i] = static_cast<char>(c + 0x20);
        }
    }
}

// Removes `count` characters at `at` from a string of length `length`.
void erase_at(char* text, std::size_t length, std::size_t at, std::size_t count) {
    std::memmove(text + at, text + at + count, length - at - count + 1);
}

std::size_t find(const char* text, std::size_t from, const char* what) {
    const char* hit = std::strstr(text + from, what);
    return hit != nullptr ? static_cast<std::size_t>(hit - text) : static_cast<std::size_t>(-1);
}

constexpr std::size_t k_none = static_cast<std::size_t>(-1);

// Steps 2-5 of normalisation, in place. Every step only shortens the text.
void normalize_in_place(char* path) {
    str_replace_char(path, '\\', '/');
    std::size_t length = std::strlen(path);

    // Doubled separators; a leading "//" survives.
    std::size_t at = (path[0] == '/' && path[1] == '/') ? 1 : 0;
    while ((at = find(path, at, "//")) != k_none) {
        erase_at(path, length, at + 1, 1);
        --length;
    }

    // "/./" becomes "/".
    at = 0;
    while ((at = find(path, at, "/./")) != k_none) {
        erase_at(path, length, at + 1, 2);
        length -= 2;
    }

    // "/../" folds away the component before it (or everything before it
    // when there is no earlier '/').
    at = 0;
    while ((at = find(path, at, "/../")) != k_none) {
        std::size_t keep = 0;  // where the text after "/../" goes
        std::size_t next = 0;  // where the next search starts
        for (std::size_t i = at; i-- > 0;) {
            if (path[i] == '/') {
                keep = i + 1;
                next = i;
                break;
            }
        }
        const std::size_t tail = at + 4;
        std::memmove(path + keep, path + tail, length - tail + 1);
        length -= tail - keep;
        at = next;
    }
}

// The [begin, end) range of one part of `path` (length n); false for the
// modes without a defined part.
bool part_range(const char* path, std::size_t n, u32 mode, std::size_t* begin, std::size_t* end) {
    std::size_t last_sep = k_none;
    std::size_t last_dot = k_none;
    for (std::size_t i = 0; i < n; ++i) {
        if (is_separator(path[i])) {
            last_sep = i;
        } else if (path[i] == '.') {
            last_dot = i;
        }
    }
    const std::size_t name = last_sep == k_none ? 0 : last_sep + 1;
    *begin = 0;
    *end = n;
    switch (mode) {
        case k_path_part_stem: {
            *begin = name;
            const void* dot = std::memchr(path + name, '.', n - name);
            if (dot != nullptr) {
                *end = static_cast<std::size_t>(static_cast<const char*>(dot) - path);
            }
            return true;
        }
        case k_path_part_extension:
            *begin = last_dot == k_none ? n : last_dot + 1;
            return true;
        case k_path_part_name:
            *begin = name;
            return true;
        case k_path_part_folder:
            *end = name;
            return true;
        case k_path_part_no_extension:
            if (last_dot != k_none && last_dot != 0) {
                *end = last_dot;
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

void path_set_startup_dir(const char* dir) {
    if (dir == nullptr) {
        dir = "";
    }
    const std::size_t n = strnlen(dir, k_path_max - 1);
    std::memcpy(g_startup_dir, dir, n);
    g_startup_dir[n] = 0;
    str_replace_char(g_startup_dir, '\\', '/');
    g_startup_length = n;
}

const char* path_startup_dir(std::size_t* length) {
    if (length != nullptr) {
        *length = g_startup_length;
    }
    return g_startup_dir;
}

char* path_normalize(char* output, std::size_t size, const char* input) {
    if (size == 0) {
        return output;
    }
    const std::size_t cap = size - 1;
    if (input[0] == '.') {
        // "<start-up dir>/<input>", cut at cap. The input is moved into place
        // first, since it may be the output buffer itself.
        std::size_t dir_length = 0;
        const char* dir = path_startup_dir(&dir_length);
        const std::size_t head = min_size(dir_length, cap);
        const std::size_t slash = head < cap ? 1 : 0;
        const std::size_t take = strnlen(input, cap - head - slash);
        std::memmove(output + head + slash, input, take);
        std::memmove(output, dir, head);
        if (slash != 0) {
            output[head] = '/';
        }
        output[head + slash + take] = 0;
    } else {
        const std::size_t n = strnlen(input, cap);
        if (output != input) {
            std::memmove(output, input, n);
        }
        output[n] = 0;
    }
    normalize_in_place(output);
    return output;
}

char* path_normalize(char (&output)[k_path_max], const char* input) {
    return path_normalize(output, k_path_max, input);
}

bool path_normalize_bounded(char* out, std::size_t size, const char* path) {
    // Longer input is refused before it is normalised.
    constexpr std::size_t k_input_path_max = 4096;
    if (path == nullptr) {
        return false;
    }
    std::size_t length = 0;
    while (length < k_input_path_max && path[length] != '\0') {
        ++length;
    }
    if (length >= k_input_path_max) {
        return false;
    }
    char work[k_input_path_max + k_path_max + 2];
    path_normalize(work, sizeof work, path);
    const std::size_t normal = std::strlen(work);
    if (normal + 1 > size) {
        return false;
    }
    std::memcpy(out, work, normal + 1);
    return true;
}

char* path_normalize_fixed(char* output_260, const char* input) {
    return path_normalize(output_260, k_path_max, input);
}

void path_part(char* output, std::size_t size, const char* path, u32 flags) {
    if (size == 0) {
        return;
    }
    char work[k_path_max];
    const std::size_t n = strnlen(path, k_path_max - 1);
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!part_range(path, n, flags & k_path_part_mode_mask, &begin, &end)) {
        begin = end = 0;
    }
    std::memcpy(work, path + begin, end - begin);
    work[end - begin] = 0;
    if ((flags & k_path_part_lower) != 0) {
        lower_two_byte(work);
    } else if ((flags & k_path_part_upper) != 0) {
        str_upper(work);
    }
    const std::size_t copy = min_size(end - begin, size - 1);
    std::memcpy(output, work, copy);
    output[copy] = 0;
}

packed_string path_part_string(const char* path, u32 flags) {
    char part[k_path_max];
    path_part(part, sizeof part, path, flags);
    packed_string result = 0;
    glyph_key_make(&result, part);
    return result;
}

char* path_vformat(char* output, std::size_t size, const char* format, std::va_list args) {
    if (size == 0) {
        return output;
    }
    std::size_t dir_length = 0;
    const char* dir = path_startup_dir(&dir_length);
    if (dir_length < size - 1) {
        std::memcpy(output, dir, dir_length);
        output[dir_length] = '/';
        str_vnprintf(output + dir_length + 1, size - dir_length - 1, format, args);
        lower_two_byte(output + dir_length + 1);
        str_replace_char(output, '\\', '/');
    } else {
        const std::size_t n = min_size(dir_length, size - 1);
        std::memcpy(output, dir, n);
        output[n] = 0;
    }
    return output;
}

char* path_vformat(char (&output)[k_path_max], const char* format, std::va_list args) {
    return path_vformat(output, k_path_max, format, args);
}

char* path_format(char* output, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    path_vformat(output, size, format, args);
    va_end(args);
    return output;
}

packed_string path_vformat_string(const char* format, std::va_list args) {
    char path[k_path_max];
    path_vformat(path, sizeof path, format, args);
    packed_string result = 0;
    glyph_key_make(&result, path);
    return result;
}

packed_string path_format_string(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const packed_string result = path_vformat_string(format, args);
    va_end(args);
    return result;
}

int path_to_slashes(char* path) {
    str_replace_char(path, '\\', '/');
    return 0;
}

char* path_from_wide(char* output_260, const char16_t* path) {
    utf16_to_utf8(output_260, k_path_max, path);
    str_replace_char(output_260, '\\', '/');
    return output_260;
}

}  // namespace vmk
