#include "platform/file_info/file_info.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform::file_info {
namespace {

constexpr std::int64_t k_ns_per_second = 1000000000;

std::int64_t to_ns(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * k_ns_per_second + t.tv_nsec;
}

std::int64_t to_ns(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * k_ns_per_second + t.tv_nsec;
}

// Times of an open descriptor (or of `path` relative to it, when not empty).
bool times_of(int dir_fd, const char* path, int flags, times* out) {
    struct statx sx;
    if (::statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        out->access_ns = to_ns(sx.stx_atime);
        out->write_ns = to_ns(sx.stx_mtime);
        out->creation_known = (sx.stx_mask & STATX_BTIME) != 0;
        out->creation_ns = out->creation_known ? to_ns(sx.stx_btime) : out->write_ns;
        return true;
    }
    if (errno != ENOSYS) {
        return false;
    }
    struct stat st;
    const int r = (flags & AT_EMPTY_PATH) != 0 ? ::fstat(dir_fd, &st) : ::stat(path, &st);
    if (r != 0) {
        return false;
    }
    out->access_ns = to_ns(st.st_atim);
    out->write_ns = to_ns(st.st_mtim);
    out->creation_known = false;
    out->creation_ns = out->write_ns;
    return true;
}

bool copy_out(const char* text, char* out, std::size_t size) {
    const std::size_t length = std::strlen(text);
    if (out == nullptr || length + 1 > size) {
        return false;
    }
    std::memcpy(out, text, length + 1);
    return true;
}

bool executable_path(char* out, std::size_t size) {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        return false;
    }
    buffer[n] = '\0';
    return copy_out(buffer, out, size);
}

}  // namespace

bool query(const char* path, entry* out) {
    if (path == nullptr || path[0] == '\0' || out == nullptr) {
        return false;
    }
    struct stat st;
    if (::stat(path, &st) != 0) {
        return false;
    }
    entry e;
    e.is_directory = S_ISDIR(st.st_mode);
    e.read_only = ::access(path, W_OK) != 0;
    if (!times_of(AT_FDCWD, path, 0, &e.time)) {
        return false;
    }
    *out = e;
    return true;
}

bool read_times(const char* path, times* out) {
    if (path == nullptr || path[0] == '\0' || out == nullptr) {
        return false;
    }
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    times t;
    ok = ok && times_of(fd, "", AT_EMPTY_PATH, &t);
    ::close(fd);
    if (ok) {
        *out = t;
    }
    return ok;
}

bool local_offset(std::int64_t unix_seconds, std::int64_t* offset_seconds) {
    if (offset_seconds == nullptr) {
        return false;
    }
    ::tzset();  // take the TZ variable as it is now
    const std::time_t when = static_cast<std::time_t>(unix_seconds);
    struct tm local;
    if (::localtime_r(&when, &local) == nullptr) {
        return false;
    }
    *offset_seconds = local.tm_gmtoff;
    return true;
}

bool code_file_path(const void* address, char* out, std::size_t size) {
    if (address == nullptr) {
        return executable_path(out, size);
    }
    Dl_info info;
    struct link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return false;
    }
    // The program itself is listed under the name it was started by, which
    // need not be a usable path: its path comes from the system instead.
    struct link_map* program = nullptr;
    if (void* self = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
        ::dlinfo(self, RTLD_DI_LINKMAP, &program);
        ::dlclose(self);
    }
    if (map == program || info.dli_fname == nullptr ||
        std::strchr(info.dli_fname, '/') == nullptr) {
        return executable_path(out, size);
    }
    char resolved[4096];
    if (::realpath(info.dli_fname, resolved) == nullptr) {
        return copy_out(info.dli_fname, out, size);
    }
    return copy_out(resolved, out, size);
}

}  // namespace platform::file_info
