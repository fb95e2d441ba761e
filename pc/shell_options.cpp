#include "pc/shell_options.h"

#include <cstring>

namespace pc {

vmk::s32 scan_render_mode(std::string_view command_line) {
    struct mode_switch {
        const char* text;
        vmk::s32 mode;
    };
    static constexpr mode_switch k_switches[] = {
        {"-neo_mode", 1},
        {"-4k_mode", 2},
        {"-8k_mode", 3},
        {"-16k_mode", 4},
    };
    vmk::s32 mode = k_render_mode_default;
    for (const mode_switch& s : k_switches) {
        if (command_line.find(s.text) != std::string_view::npos) {
            mode = s.mode;
        }
    }
    return mode;
}

bool allows_duplicates(std::string_view command_line) {
    // Whole words only: "-Duplicate" or "x-Dupli" must not switch the lock off.
    constexpr std::string_view k_switch = "-Dupli";
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t at = 0;
    while ((at = command_line.find(k_switch, at)) != std::string_view::npos) {
        const std::size_t end = at + k_switch.size();
        if ((at == 0 || blank(command_line[at - 1])) &&
            (end == command_line.size() || blank(command_line[end]))) {
            return true;
        }
        at = end;
    }
    return false;
}

std::string join_command_line(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        if (!line.empty()) {
            line += ' ';
        }
        line += argv[i];
    }
    return line;
}

vmk::s32 language_from_storefront(const char* name) {
    if (name == nullptr) {
        return 3;
    }
    if (std::strcmp(name, "japanese") == 0) {
        return 0;
    }
    if (std::strcmp(name, "koreana") == 0) {
        return 2;
    }
    if (std::strcmp(name, "tchinese") == 0) {
        return 1;
    }
    return 3;
}

std::string printable(const char* value) {
    std::string out;
    if (value == nullptr) {
        return out;
    }
    for (std::size_t i = 0; value[i] != '\0'; ++i) {
        if (i == 32) {
            out += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(value[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out;
}

bool parse_environment(const char* headless, const char* max_frames, environment_options* out,
                       std::string* error) {
    environment_options o;
    if (headless != nullptr) {
        o.headless_set = true;
        if (std::strcmp(headless, "1") == 0) {
            o.headless = true;
        } else if (std::strcmp(headless, "0") != 0) {
            if (error != nullptr) {
                *error = "VORNAK5_HEADLESS must be 0 or 1, not \"" + printable(headless) + "\"";
            }
            return false;
        }
    }
    // An empty value means no limit, as it does to tools/run.sh.
    if (max_frames != nullptr && max_frames[0] != '\0') {
        bool ok = true;
        vmk::u64 value = 0;
        for (std::size_t i = 0; ok && max_frames[i] != '\0'; ++i) {
            const char c = max_frames[i];
            if (c < '0' || c > '9' || i >= 10) {
                ok = false;
                break;
            }
            value = value * 10 + static_cast<vmk::u64>(c - '0');
        }
        if (!ok || value == 0 || value > 0xFFFFFFFFull) {
            if (error != nullptr) {
                *error =
                    "VORNAK5_MAX_FRAMES must be a number of frames from 1 to 4294967295, not \"" +
                    printable(max_frames) + "\"";
            }
            return false;
        }
        o.max_frames = static_cast<vmk::u32>(value);
    }
    if (out != nullptr) {
        *out = o;
    }
    return true;
}

bool parse_stats_switch(const char* value, summary_detail* out, std::string* error) {
    summary_detail detail = summary_detail::readable;
    if (value != nullptr && std::strcmp(value, "full") == 0) {
        detail = summary_detail::full;
    } else if (value != nullptr && std::strcmp(value, "summary") != 0) {
        if (error != nullptr) {
            *error = "VORNAK5_STATS must be summary or full, not \"" + printable(value) + "\"";
        }
        return false;
    }
    if (out != nullptr) {
        *out = detail;
    }
    return true;
}

}  // namespace pc
