// Starting other programs, and handing documents and addresses to the
// desktop's opener.
//
// Programs are started directly, never through a command interpreter: the
// arguments go to the new program as a list, exactly as given. The new
// program inherits the environment; files the process opened with
// close-on-exec (all of ours) stay closed to it.
#pragma once

#include <cstdint>

namespace platform::shell {

// A started program; k_no_process when none.
using process = std::int64_t;
inline constexpr process k_no_process = -1;

// Starts the program at `path` with `argv` (null-terminated; argv[0] is what
// the program sees as its own name). With `search_path`, a path without '/'
// is looked up in the folders of PATH. k_no_process when it cannot be started
// (missing, not executable, ...).
process spawn(const char* path, const char* const* argv, bool search_path);

// Hands `target` (a document, a folder or an address such as "https://...")
// to the desktop's opener program ("xdg-open", found through PATH) as its one
// argument. A target that would read as an option is passed as "./target".
// k_no_process when the opener cannot be started.
process open_with_desktop(const char* target);

enum class state : std::uint32_t {
    running,
    exited,   // *exit_code holds the exit status (128 + signal for a killed program)
    unknown,  // not a process of ours, or its state cannot be read
};

// The program's state without waiting. Once it reports exited or unknown, the
// process value is spent.
state poll(process p, int* exit_code);

// Lets a started program go: nothing waits for it any more, and when it ends
// it is reaped in the background so that it leaves nothing behind.
void release(process p);

// True when `path` names a regular file that this process may execute.
bool is_executable(const char* path);

}  // namespace platform::shell
