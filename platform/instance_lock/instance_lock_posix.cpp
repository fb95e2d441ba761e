#include "platform/instance_lock/instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::instance_lock {

struct lock {
    int fd = -1;
};

namespace {

constexpr std::size_t k_name_max = 64;

bool valid_name(const char* name) {
    if (name == nullptr) {
        return false;
    }
    const std::size_t n = std::strlen(name);
    if (n == 0 || n > k_name_max) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return name[0] != '.';
}

// An environment value naming an absolute folder, else null.
const char* absolute_env(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

bool is_directory(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and its missing parents (mode 0700 for new folders).
bool make_folders(char* path) {
    for (char* p = path + 1; *p != '\0'; ++p) {
        if (*p != '/') {
            continue;
        }
        *p = '\0';
        const bool ok = ::mkdir(path, 0700) == 0 || errno == EEXIST;
        *p = '/';
        if (!ok) {
            return false;
        }
    }
    return (::mkdir(path, 0700) == 0 || errno == EEXIST) && is_directory(path);
}

void set_reason(char* why, std::size_t why_size, const char* text, int error) {
    if (why == nullptr || why_size == 0) {
        return;
    }
    if (error != 0) {
        std::snprintf(why, why_size, "%s: %s", text, std::strerror(error));
    } else {
        std::snprintf(why, why_size, "%s", text);
    }
}

}  // namespace

bool default_folder(char* out, std::size_t size) {
    if (out == nullptr || size == 0) {
        return false;
    }
    out[0] = '\0';
    if (const char* runtime = absolute_env("XDG_RUNTIME_DIR");
        runtime != nullptr && is_directory(runtime)) {
        const int n = std::snprintf(out, size, "%s", runtime);
        if (n <= 0 || static_cast<std::size_t>(n) >= size) {
            out[0] = '\0';
            return false;
        }
    } else {
        int n = 0;
        if (const char* data = absolute_env("XDG_DATA_HOME"); data != nullptr) {
            n = std::snprintf(out, size, "%s/Orvi/Vornak5", data);
        } else {
            const char* home = absolute_env("HOME");
            if (home == nullptr) {
                const passwd* pw = ::getpwuid(::getuid());
                home = pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/' ? pw->pw_dir
                                                                                      : nullptr;
            }
            if (home == nullptr) {
                return false;
            }
            n = std::snprintf(out, size, "%s/.local/share/Orvi/Vornak5", home);
        }
        if (n <= 0 || static_cast<std::size_t>(n) >= size || !make_folders(out)) {
            out[0] = '\0';
            return false;
        }
    }
    // No trailing '/' (a bare "/" stays as it is).
    std::size_t n = std::strlen(out);
    while (n > 1 && out[n - 1] == '/') {
        out[--n] = '\0';
    }
    return true;
}

status acquire(const char* name, const char* folder, lock** out, char* why, std::size_t why_size) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (out == nullptr || !valid_name(name)) {
        set_reason(why, why_size, "bad lock name", 0);
        return status::failed;
    }
    char base[4096];
    if (folder == nullptr) {
        if (!default_folder(base, sizeof(base))) {
            set_reason(why, why_size, "no runtime or user data folder", 0);
            return status::failed;
        }
        folder = base;
    }
    char path[4096 + k_name_max + 8];
    const int n = std::snprintf(path, sizeof(path), "%s/%s.lock", folder, name);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(path)) {
        set_reason(why, why_size, "lock path too long", 0);
        return status::failed;
    }
    // Without blocking: a FIFO put where the lock file goes must not hang the
    // start. Only a regular file is a lock file.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        set_reason(why, why_size, path, errno);
        return status::failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        set_reason(why, why_size, path, error);
        return status::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        char text[4096 + k_name_max + 32];
        std::snprintf(text, sizeof(text), "%s: not a regular file", path);
        set_reason(why, why_size, text, 0);
        return status::failed;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return status::held_elsewhere;
        }
        set_reason(why, why_size, path, error);
        return status::failed;
    }
    lock* l = new (std::nothrow) lock;
    if (l == nullptr) {
        ::close(fd);
        set_reason(why, why_size, "out of memory", 0);
        return status::failed;
    }
    l->fd = fd;
    *out = l;
    return status::acquired;
}

void release(lock* l) {
    if (l == nullptr) {
        return;
    }
    if (l->fd >= 0) {
        ::flock(l->fd, LOCK_UN);
        ::close(l->fd);
    }
    delete l;
}

}  // namespace platform::instance_lock
