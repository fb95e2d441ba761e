// What the program reads from outside before it starts: the command-line
// switches, the environment switches of headless runs, and the storefront's
// game language. All of it is outside input, parsed strictly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/types.h"

namespace pc {

// Render modes selected on the command line.
inline constexpr vmk::s32 k_render_mode_default = 0;

// The switches are matched case-sensitively as substrings anywhere in the raw
// command line (the text after the program name), in this order; each hit
// overwrites the mode, so the last present one of the list wins:
// "-neo_mode" 1, "-4k_mode" 2, "-8k_mode" 3, "-16k_mode" 4.
vmk::s32 scan_render_mode(std::string_view command_line);

// True when "-Dupli" is one of the words of the command line (separated by
// spaces or tabs, as join_command_line joins the arguments): further
// instances are allowed. Inside a longer word it does not count.
bool allows_duplicates(std::string_view command_line);

// The raw command line of argv[1..]: the arguments joined by single spaces.
std::string join_command_line(int argc, const char* const* argv);

// The storefront's game language name as the text language: "japanese" 0,
// "tchinese" 1, "koreana" 2 (exact matches), anything else (null too) 3.
vmk::s32 language_from_storefront(const char* name);

// The environment switches of a run.
struct environment_options {
    bool headless_set = false;  // VORNAK5_HEADLESS was given
    bool headless = false;      // ... and was 1
    vmk::u32 max_frames = 0;    // VORNAK5_MAX_FRAMES; 0 = no limit
};

// Reads VORNAK5_HEADLESS ("0" or "1") and VORNAK5_MAX_FRAMES (a decimal number
// of 1 to 4294967295, digits only; empty means no limit, as unset does) from
// the given values (null = not set). False with a message in `error` for any
// other value.
bool parse_environment(const char* headless, const char* max_frames, environment_options* out,
                       std::string* error);

// How much the end-of-run summary shows.
enum class summary_detail {
    readable,  // the summary (VORNAK5_STATS unset or "summary")
    full,      // ... and the table of every phase's runs, jobs and times ("full")
};

// Reads VORNAK5_STATS (null = not set): exactly "summary" or "full". False with
// a message in `error` for any other value; `out` is then left as it was.
bool parse_stats_switch(const char* value, summary_detail* out, std::string* error);

// The value as it may be shown in a message: at most 32 characters, anything
// outside printable ASCII as '?'.
std::string printable(const char* value);

}  // namespace pc
