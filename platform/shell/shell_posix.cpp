#include "platform/shell/shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

extern char** environ;

namespace platform::shell {
namespace {

pid_t to_pid(process p) { return static_cast<pid_t>(p); }

bool valid(process p) { return p > 0 && p <= 0x7FFFFFFF; }

}  // namespace

process spawn(const char* path, const char* const* argv, bool search_path) {
    if (path == nullptr || path[0] == '\0' || argv == nullptr || argv[0] == nullptr) {
        return k_no_process;
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return k_no_process;
    }
    // The new program starts with no signal blocked and with the default
    // handling of the signals a host process commonly ignores.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // The argument vector is not changed by the call; the interface takes it
    // without const for historical reasons.
    char* const* args = const_cast<char* const*>(argv);
    const int error = search_path ? posix_spawnp(&pid, path, nullptr, &attributes, args, environ)
                                  : posix_spawn(&pid, path, nullptr, &attributes, args, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0 || pid <= 0) {
        return k_no_process;
    }
    return pid;
}

process open_with_desktop(const char* target) {
    if (target == nullptr || target[0] == '\0') {
        return k_no_process;
    }
    std::string argument = target;
    if (argument[0] == '-') {
        argument.insert(0, "./");
    }
    const char* argv[] = {"xdg-open", argument.c_str(), nullptr};
    return spawn("xdg-open", argv, true);
}

state poll(process p, int* exit_code) {
    if (!valid(p)) {
        return state::unknown;
    }
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(to_pid(p), &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        return state::running;
    }
    if (got != to_pid(p)) {
        return state::unknown;
    }
    if (exit_code != nullptr) {
        if (WIFEXITED(status)) {
            *exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            *exit_code = 128 + WTERMSIG(status);
        } else {
            *exit_code = -1;
        }
    }
    return state::exited;
}

void release(process p) {
    if (!valid(p) || poll(p, nullptr) != state::running) {
        return;
    }
    // A waiter of its own per program: it sleeps in the kernel until the
    // program ends and then reaps it.
    try {
        std::thread([pid = to_pid(p)] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the ended program stays a zombie until exit.
    }
}

bool is_executable(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

}  // namespace platform::shell
