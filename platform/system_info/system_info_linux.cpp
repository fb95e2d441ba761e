// The system backend: /proc/cpuinfo, os-release, uname, the firmware's DMI
// files under /sys and sysinfo.
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/system_info/system_info.h"
#include "platform/text/utf8_cut.h"

namespace platform::system_info {
namespace {

// Files are read up to these limits; what lies beyond is not looked at.
constexpr std::size_t k_small_file_max = 4096;   // a DMI file
constexpr std::size_t k_listing_max = 4u << 20;  // /proc/cpuinfo, os-release

std::string g_root;  // "" = the real root

std::string at_root(const char* path) { return g_root + path; }

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Copies `text` into `out` (capacity k_text_max + 1), cut at a character
// boundary; NUL bytes end the text.
bool put(std::string_view text, char* out) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    platform::text::utf8_copy_cut(out, k_text_max + 1, text.data(), text.size());
    return true;
}

// Reads at most `limit` bytes of a file; false when it cannot be opened or read.
bool read_file(const char* path, std::size_t limit, std::string* bytes) {
    std::FILE* f = std::fopen(at_root(path).c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    bytes->clear();
    char buffer[4096];
    bool ok = true;
    while (bytes->size() < limit) {
        const std::size_t want = std::min(sizeof(buffer), limit - bytes->size());
        const std::size_t got = std::fread(buffer, 1, want, f);
        bytes->append(buffer, got);
        if (got < want) {
            ok = std::ferror(f) == 0;
            break;
        }
    }
    std::fclose(f);
    return ok;
}

// The lines of `bytes`, one at a time.
template <class Fn>
bool for_each_line(std::string_view bytes, Fn&& fn) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view line = bytes.substr(0, end);
        if (fn(line)) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        bytes.remove_prefix(end + 1);
    }
    return false;
}

bool processor_name(char* out) {
    std::string bytes;
    if (!read_file("/proc/cpuinfo", k_listing_max, &bytes)) {
        return false;
    }
    return for_each_line(bytes, [out](std::string_view line) {
        constexpr std::string_view key = "model name";
        if (line.substr(0, key.size()) != key) {
            return false;
        }
        std::string_view rest = line.substr(key.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
            rest.remove_prefix(1);
        }
        if (rest.empty() || rest.front() != ':') {
            return false;
        }
        return put(trim(rest.substr(1)), out);
    });
}

// The value of an os-release assignment: shell-style quoting with single or
// double quotes; within double quotes a backslash escapes the next character.
// False when a quote is not closed.
bool os_release_value(std::string_view raw, std::string* value) {
    value->clear();
    raw = trim(raw);
    if (raw.empty() || (raw.front() != '"' && raw.front() != '\'')) {
        value->assign(raw);
        return true;
    }
    const char quote = raw.front();
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == quote) {
            return true;
        }
        if (c == '\\' && quote == '"' && i + 1 < raw.size()) {
            value->push_back(raw[++i]);
            continue;
        }
        value->push_back(c);
    }
    return false;
}

bool os_product_name(char* out) {
    std::string bytes;
    if (!read_file("/etc/os-release", k_listing_max, &bytes) &&
        !read_file("/usr/lib/os-release", k_listing_max, &bytes)) {
        return false;
    }
    return for_each_line(bytes, [out](std::string_view line) {
        constexpr std::string_view key = "PRETTY_NAME=";
        line = trim(line);
        if (line.substr(0, key.size()) != key) {
            return false;
        }
        std::string value;
        return os_release_value(line.substr(key.size()), &value) && put(trim(value), out);
    });
}

bool os_build_number(char* out) {
    utsname names{};
    if (::uname(&names) != 0) {
        return false;
    }
    return put(trim(std::string_view(names.release, strnlen(names.release, sizeof(names.release)))),
               out);
}

bool dmi_text(const char* path, char* out) {
    std::string bytes;
    return read_file(path, k_small_file_max, &bytes) && put(trim(bytes), out);
}

bool linux_text(field f, char* out) {
    out[0] = '\0';
    switch (f) {
        case field::processor_name:
            return processor_name(out);
        case field::os_product_name:
            return os_product_name(out);
        case field::os_build_number:
            return os_build_number(out);
        case field::board_product:
            return dmi_text("/sys/class/dmi/id/board_name", out);
        case field::board_version:
            return dmi_text("/sys/class/dmi/id/board_version", out);
        case field::bios_version:
            return dmi_text("/sys/class/dmi/id/bios_version", out);
        case field::bios_release_date:
            return dmi_text("/sys/class/dmi/id/bios_date", out);
        case field::os_product_id:
        case field::count:
            break;
    }
    return false;
}

bool linux_memory(std::uint64_t* bytes) {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) {
        return false;
    }
    const std::uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
    const std::uint64_t total = info.totalram;
    if (total > UINT64_MAX / unit) {
        return false;
    }
    *bytes = total * unit;
    return true;
}

const backend k_linux{"linux", linux_text, linux_memory};

}  // namespace

const backend& linux_backend() { return k_linux; }

void set_system_root_for_tests(const char* root) { g_root = root != nullptr ? root : ""; }

}  // namespace platform::system_info
