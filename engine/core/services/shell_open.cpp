// Starting programs and opening documents, without a command interpreter.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/lock.h"
#include "engine/core/services/folders.h"
#include "engine/file/fs_helpers.h"
#include "platform/shell/shell.h"

namespace vmk {
namespace {

namespace ps = platform::shell;

// The longest parameter text a program is started with.
constexpr std::size_t k_parameters_max = 32767;
constexpr u32 k_wait_step_ms = 100;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "scheme:rest" with a scheme of two or more letters, digits, '+', '-', '.'
// that starts with a letter (so "c:/x" reads as a path).
bool looks_like_address(const char* text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text[0])) {
        return false;
    }
    std::size_t n = 1;
    while (letter(text[n]) || (text[n] >= '0' && text[n] <= '9') || text[n] == '+' ||
           text[n] == '-' || text[n] == '.') {
        ++n;
    }
    return n >= 2 && text[n] == ':';
}

result finish(ps::process process, bool wait) {
    if (process == ps::k_no_process) {
        return k_fail;
    }
    if (!wait) {
        ps::release(process);
        return k_ok;
    }
    for (;;) {
        int exit_code = 0;
        if (ps::poll(process, &exit_code) != ps::state::running) {
            return k_ok;
        }
        sleep(k_wait_step_ms);
    }
}

}  // namespace

s32 shell_split_parameters(const char* text, char* out, std::size_t size) {
    if (text == nullptr) {
        text = "";
    }
    std::size_t written = 0;
    s32 count = 0;
    const auto put = [&](char c) {
        if (written >= size) {
            return false;
        }
        out[written++] = c;
        return true;
    };
    const char* p = text;
    for (;;) {
        while (is_blank(*p)) {
            ++p;
        }
        if (*p == '\0') {
            return count;
        }
        bool quoted = false;
        while (*p != '\0' && (quoted || !is_blank(*p))) {
            if (*p == '\\') {
                std::size_t slashes = 0;
                while (*p == '\\') {
                    ++slashes;
                    ++p;
                }
                if (*p == '"') {
                    for (std::size_t i = 0; i < slashes / 2; ++i) {
                        if (!put('\\')) {
                            return -1;
                        }
                    }
                    if (slashes % 2 == 1) {
                        if (!put('"')) {
                            return -1;
                        }
                        ++p;
                    }
                } else {
                    for (std::size_t i = 0; i < slashes; ++i) {
                        if (!put('\\')) {
                            return -1;
                        }
                    }
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') {
                    if (!put('"')) {
                        return -1;
                    }
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                if (!put(*p)) {
                    return -1;
                }
                ++p;
            }
        }
        if (!put('\0')) {
            return -1;
        }
        ++count;
    }
}

result shell_open(const char* file, const char* parameters, bool wait) {
    if (file == nullptr || file[0] == '\0') {
        return k_fail;
    }
    if (parameters == nullptr) {
        parameters = "";
    }
    const std::size_t parameters_length = std::strlen(parameters);
    if (parameters_length > k_parameters_max) {
        return k_fail;
    }
    char resolved[k_fs_path_max];
    const bool exists = fs_resolve_read_path(file, resolved, sizeof(resolved));
    if (exists && !ps::is_executable(resolved)) {
        // A document or a folder goes to the desktop's opener.
        return finish(ps::open_with_desktop(resolved), wait);
    }
    if (!exists && looks_like_address(file)) {
        return finish(ps::open_with_desktop(file), wait);
    }
    const bool search = !exists;
    if (search && (std::strchr(file, '/') != nullptr || std::strchr(file, '\\') != nullptr)) {
        return k_fail;  // a path to nothing
    }
    // A program: its arguments go to it as a list, never through a shell.
    std::string split(parameters_length + 1, '\0');
    const s32 count = shell_split_parameters(parameters, split.data(), split.size());
    if (count < 0) {
        return k_fail;
    }
    const char* program = exists ? resolved : file;
    std::vector<const char*> argv;
    argv.reserve(static_cast<std::size_t>(count) + 2);
    argv.push_back(program);
    const char* next = split.data();
    for (s32 i = 0; i < count; ++i) {
        argv.push_back(next);
        next += std::strlen(next) + 1;
    }
    argv.push_back(nullptr);
    return finish(ps::spawn(program, argv.data(), search), wait);
}

}  // namespace vmk
