#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace platform::files {
namespace {

thread_local error t_last_error = error::none;

error from_errno(int e) {
    switch (e) {
        case 0:
            return error::none;
        case ENOENT:
            return error::not_found;
        case EEXIST:
            return error::exists;
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:  // a refused symbolic link
        case ETXTBSY:
            return error::access_denied;
        case ENOTDIR:
            return error::not_directory;
        case EISDIR:
            return error::is_directory;
        case ENOTEMPTY:
            return error::not_empty;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return error::no_space;
        case ENAMETOOLONG:
            return error::too_long;
        case EBADF:
            return error::bad_file;
        case EINVAL:
        case EFAULT:
            return error::invalid;
        case EIO:
            return error::io;
        default:
            return error::other;
    }
}

void fail_errno() { t_last_error = from_errno(errno); }

bool fail(error e) {
    t_last_error = e;
    return false;
}

// Largest transfer handed to one system call.
constexpr std::uint64_t k_max_transfer = std::uint64_t{1} << 30;

int descriptor(file f) { return static_cast<int>(f); }

bool usable(file f) {
    if (!is_open(f) || f > INT_MAX) {
        t_last_error = error::bad_file;
        return false;
    }
    return true;
}

// An open file, and a buffer wherever there are bytes to move.
bool transfer_arguments_usable(file f, const void* buffer, std::uint64_t count) {
    if (!usable(f)) {
        return false;
    }
    if (count > 0 && buffer == nullptr) {
        return fail(error::invalid);
    }
    return true;
}

// A count and an offset that a positioned transfer can express.
bool offset_usable(std::uint64_t count, std::uint64_t offset) {
    if (count > static_cast<std::uint64_t>(INT64_MAX) ||
        offset > static_cast<std::uint64_t>(INT64_MAX)) {
        return fail(error::invalid);
    }
    return true;
}

// Moves `count` bytes through `step(done, piece)`, one system call of at most
// `piece` bytes starting `done` bytes in, looping over short transfers and
// EINTR. A call that moves nothing ends a read (end of file) and fails a write.
// The bytes moved, or -1.
template <typename step_fn>
std::int64_t transfer(std::uint64_t count, bool writing, step_fn step) {
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t piece = count - done < k_max_transfer ? count - done : k_max_transfer;
        const ssize_t n = step(done, piece);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_errno();
            return -1;
        }
        if (n == 0) {
            if (!writing) {
                break;
            }
            fail(error::io);
            return -1;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool ascii_equal_ignoring_case(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

error last_error() { return t_last_error; }
void set_last_error(error e) { t_last_error = e; }

file open(const char* path, std::uint32_t access, creation how, bool no_follow) {
    if (path == nullptr || path[0] == '\0' || (access & (k_access_read | k_access_write)) == 0) {
        fail(error::invalid);
        return k_invalid;
    }
    // Without blocking: opening a FIFO (or a device) would otherwise wait for a
    // writer forever. Only regular files are taken (checked on the descriptor
    // below), so the flag never changes how a file we keep is read or written;
    // it is cleared again all the same.
    int flags = O_CLOEXEC | O_NONBLOCK;
    if ((access & k_access_read) != 0 && (access & k_access_write) != 0) {
        flags |= O_RDWR;
    } else if ((access & k_access_write) != 0) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    switch (how) {
        case creation::open_existing:
            break;
        case creation::create_always:
            flags |= O_CREAT | O_TRUNC;
            break;
        case creation::create_new:
            flags |= O_CREAT | O_EXCL;
            break;
        case creation::open_always:
            flags |= O_CREAT;
            break;
        case creation::truncate_existing:
            flags |= O_TRUNC;
            break;
        default:
            fail(error::invalid);
            return k_invalid;
    }
    if (no_follow) {
        flags |= O_NOFOLLOW;
    }
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail_errno();
        return k_invalid;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        t_last_error = from_errno(e);
        return k_invalid;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        t_last_error = S_ISDIR(st.st_mode) ? error::is_directory : error::not_regular;
        return k_invalid;
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        t_last_error = from_errno(e);
        return k_invalid;
    }
    if (fd <= 2) {
        // Keep clear of the standard stream numbers (see the header).
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int e = errno;
        ::close(fd);
        if (moved < 0) {
            t_last_error = from_errno(e);
            return k_invalid;
        }
        fd = moved;
    }
    t_last_error = error::none;
    return fd;
}

bool close(file f) {
    if (!usable(f)) {
        return false;
    }
    // On Linux the descriptor is released even when close reports EINTR.
    if (::close(descriptor(f)) != 0 && errno != EINTR) {
        fail_errno();
        return false;
    }
    return true;
}

std::int64_t read_at(file f, void* buffer, std::uint64_t count, std::uint64_t offset) {
    if (!transfer_arguments_usable(f, buffer, count) || !offset_usable(count, offset)) {
        return -1;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    return transfer(count, false, [&](std::uint64_t done, std::uint64_t piece) {
        return ::pread(descriptor(f), out + done, piece, static_cast<off_t>(offset + done));
    });
}

std::int64_t write_at(file f, const void* buffer, std::uint64_t count, std::uint64_t offset) {
    if (!transfer_arguments_usable(f, buffer, count) || !offset_usable(count, offset)) {
        return -1;
    }
    const auto* in = static_cast<const unsigned char*>(buffer);
    return transfer(count, true, [&](std::uint64_t done, std::uint64_t piece) {
        return ::pwrite(descriptor(f), in + done, piece, static_cast<off_t>(offset + done));
    });
}

std::int64_t read(file f, void* buffer, std::uint64_t count) {
    if (!transfer_arguments_usable(f, buffer, count)) {
        return -1;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    return transfer(count, false, [&](std::uint64_t done, std::uint64_t piece) {
        return ::read(descriptor(f), out + done, piece);
    });
}

std::int64_t write(file f, const void* buffer, std::uint64_t count) {
    if (!transfer_arguments_usable(f, buffer, count)) {
        return -1;
    }
    const auto* in = static_cast<const unsigned char*>(buffer);
    return transfer(count, true, [&](std::uint64_t done, std::uint64_t piece) {
        return ::write(descriptor(f), in + done, piece);
    });
}

std::int64_t seek(file f, std::int64_t distance, origin from) {
    if (!usable(f)) {
        return -1;
    }
    int whence = SEEK_SET;
    switch (from) {
        case origin::begin:
            whence = SEEK_SET;
            break;
        case origin::current:
            whence = SEEK_CUR;
            break;
        case origin::end:
            whence = SEEK_END;
            break;
        default:
            fail(error::invalid);
            return -1;
    }
    const off_t at = ::lseek(descriptor(f), static_cast<off_t>(distance), whence);
    if (at < 0) {
        fail_errno();
        return -1;
    }
    return static_cast<std::int64_t>(at);
}

std::int64_t size(file f) {
    if (!usable(f)) {
        return -1;
    }
    struct stat st;
    if (::fstat(descriptor(f), &st) != 0) {
        fail_errno();
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool flush(file f) {
    if (!usable(f)) {
        return false;
    }
    if (::fsync(descriptor(f)) != 0) {
        fail_errno();
        return false;
    }
    return true;
}

bool stat(const char* path, info* out) {
    if (path == nullptr || path[0] == '\0') {
        return fail(error::invalid);
    }
    struct stat st;
    if (::stat(path, &st) != 0) {
        fail_errno();
        return false;
    }
    if (out != nullptr) {
        out->is_directory = S_ISDIR(st.st_mode);
        out->size = static_cast<std::uint64_t>(st.st_size);
    }
    return true;
}

bool exists(const char* path) { return stat(path, nullptr); }

bool remove_file(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return fail(error::invalid);
    }
    if (::unlink(path) != 0) {
        fail_errno();
        return false;
    }
    return true;
}

bool make_directory(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return fail(error::invalid);
    }
    if (::mkdir(path, 0777) != 0) {
        fail_errno();
        return false;
    }
    return true;
}

bool remove_directory(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return fail(error::invalid);
    }
    if (::rmdir(path) != 0) {
        fail_errno();
        return false;
    }
    return true;
}

bool copy_file(const char* from, const char* to, bool overwrite) {
    if (from == nullptr || to == nullptr || from[0] == '\0' || to[0] == '\0') {
        return fail(error::invalid);
    }
    const file in = open(from, k_access_read, creation::open_existing);
    if (in == k_invalid) {
        return false;
    }
    const file out =
        open(to, k_access_write, overwrite ? creation::create_always : creation::create_new, true);
    if (out == k_invalid) {
        const error e = t_last_error;
        close(in);
        return fail(e);
    }
    struct stat st;
    if (::fstat(descriptor(in), &st) == 0) {
        ::fchmod(descriptor(out), st.st_mode & 0777);
    }
    constexpr std::size_t k_piece = 65536;
    auto* buffer = new (std::nothrow) unsigned char[k_piece];
    bool ok = buffer != nullptr;
    if (!ok) {
        t_last_error = error::other;
    }
    std::uint64_t at = 0;
    while (ok) {
        const std::int64_t n = read_at(in, buffer, k_piece, at);
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            break;
        } else if (write_at(out, buffer, static_cast<std::uint64_t>(n), at) != n) {
            ok = false;
        } else {
            at += static_cast<std::uint64_t>(n);
        }
    }
    delete[] buffer;
    const error e = t_last_error;
    close(in);
    if (!close(out)) {
        ok = false;
    }
    if (!ok) {
        ::unlink(to);  // no half copy is left behind
        return fail(e == error::none ? error::io : e);
    }
    t_last_error = error::none;
    return true;
}

bool rename(const char* from, const char* to, bool replace) {
    if (from == nullptr || to == nullptr || from[0] == '\0' || to[0] == '\0') {
        return fail(error::invalid);
    }
    int r;
    if (replace) {
        r = ::rename(from, to);
    } else {
        r = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot refuse atomically: test first.
            struct stat st;
            if (::lstat(to, &st) == 0) {
                return fail(error::exists);
            }
            r = ::rename(from, to);
        }
    }
    if (r == 0) {
        return true;
    }
    if (errno != EXDEV) {
        fail_errno();
        return false;
    }
    // Another device: copy, then remove the source.
    struct stat st;
    if (::lstat(from, &st) != 0) {
        fail_errno();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(error::access_denied);
    }
    if (!copy_file(from, to, replace)) {
        return false;
    }
    return remove_file(from);
}

bool current_directory(char* out, std::size_t size) {
    if (out == nullptr || size == 0) {
        return fail(error::invalid);
    }
    if (::getcwd(out, size) == nullptr) {
        out[0] = '\0';
        fail_errno();
        return false;
    }
    return true;
}

bool real_path(const char* path, char* out, std::size_t size) {
    if (path == nullptr || path[0] == '\0' || out == nullptr || size == 0) {
        return fail(error::invalid);
    }
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) {
        fail_errno();
        return false;
    }
    const std::size_t n = std::strlen(resolved);
    const bool fits = n < size;
    if (fits) {
        std::memcpy(out, resolved, n + 1);
    }
    std::free(resolved);
    return fits ? true : fail(error::too_long);
}

struct directory {
    DIR* dir = nullptr;
    int fd = -1;
};

directory* directory_open(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        fail(error::invalid);
        return nullptr;
    }
    DIR* dir = ::opendir(path);
    if (dir == nullptr) {
        fail_errno();
        return nullptr;
    }
    auto* d = new (std::nothrow) directory;
    if (d == nullptr) {
        ::closedir(dir);
        fail(error::other);
        return nullptr;
    }
    d->dir = dir;
    d->fd = ::dirfd(dir);
    return d;
}

const char* directory_next(directory* d, bool* is_directory) {
    if (d == nullptr) {
        return nullptr;
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d->dir);
        if (e == nullptr) {
            if (errno != 0) {
                fail_errno();
            }
            return nullptr;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        if (is_directory != nullptr) {
            if (e->d_type == DT_DIR) {
                *is_directory = true;
            } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st;
                *is_directory = ::fstatat(d->fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            } else {
                *is_directory = false;
            }
        }
        return e->d_name;
    }
}

void directory_close(directory* d) {
    if (d != nullptr) {
        ::closedir(d->dir);
        delete d;
    }
}

bool resolve_ignoring_case(const char* path, std::size_t fixed, char* out, std::size_t size) {
    if (path == nullptr || out == nullptr || size == 0) {
        return fail(error::invalid);
    }
    const std::size_t length = std::strlen(path);
    if (fixed > length) {
        return fail(error::invalid);
    }
    if (fixed == 0 && path[0] == '/') {
        fixed = 1;  // the root stays as it is
    }
    std::string found(path, fixed);
    std::size_t at = fixed;
    while (at < length) {
        while (at < length && path[at] == '/') {
            ++at;
        }
        if (at == length) {
            break;
        }
        std::size_t end = at;
        while (end < length && path[end] != '/') {
            ++end;
        }
        const char* name = path + at;
        const std::size_t name_length = end - at;
        const std::size_t base = found.size();
        if (!found.empty() && found.back() != '/') {
            found.push_back('/');
        }
        found.append(name, name_length);
        struct stat st;
        const bool dot = (name_length == 1 && name[0] == '.') ||
                         (name_length == 2 && name[0] == '.' && name[1] == '.');
        if (!dot && ::lstat(found.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                fail_errno();
                return false;
            }
            // Not there as written: look for the entry that differs only in case.
            const std::string folder = base == 0 ? std::string(".") : found.substr(0, base);
            directory* d = directory_open(folder.c_str());
            if (d == nullptr) {
                return false;
            }
            std::string best;
            while (const char* entry = directory_next(d, nullptr)) {
                if (std::strlen(entry) == name_length &&
                    ascii_equal_ignoring_case(entry, name, name_length) &&
                    (best.empty() || std::strcmp(entry, best.c_str()) < 0)) {
                    best = entry;
                }
            }
            directory_close(d);
            if (best.empty()) {
                return fail(error::not_found);
            }
            found.resize(found.size() - name_length);
            found.append(best);
        }
        at = end;
    }
    if (found.size() >= size) {
        return fail(error::too_long);
    }
    std::memcpy(out, found.c_str(), found.size() + 1);
    t_last_error = error::none;
    return true;
}

}  // namespace platform::files
