// Files and folders of the host file system.
//
// Paths are UTF-8 with '/' separators and are passed to the system as they
// stand. An open file is a 64-bit value; opens never hand out the values 0, 1
// or 2 (the standard streams), so a cleared record (0) or k_invalid (-1)
// never names a file of ours. Counts and sizes are -1 on failure; the calling
// thread's last failure is kept for last_error().
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::files {

using file = std::int64_t;
inline constexpr file k_invalid = -1;

// True for a value an open of ours can have handed out.
constexpr bool is_open(file f) { return f > 2; }

enum class error : std::uint32_t {
    none = 0,
    not_found,      // the path, or a folder on it, does not exist
    exists,         // the target exists and must not
    access_denied,  // permissions, read-only file system, or refused by policy
    not_directory,  // a component of the path is not a folder
    is_directory,   // a folder where a file is needed
    not_regular,    // a FIFO, socket or device where a file is needed
    not_empty,      // a folder that still has entries
    no_space,       // the device or quota is full
    too_long,       // the path or a name is too long
    bad_file,       // the value names no open file
    invalid,        // a bad argument
    io,             // the device failed
    other,
};

// The last failure of a call of this library on the calling thread.
error last_error();
// Sets it (for layers above that refuse a call themselves).
void set_last_error(error e);

// Access bits and creation rules of open().
inline constexpr std::uint32_t k_access_read = 1;
inline constexpr std::uint32_t k_access_write = 2;

enum class creation : std::uint32_t {
    open_existing,      // fails when missing
    create_always,      // creates or truncates
    create_new,         // fails when it exists
    open_always,        // opens, creating when missing
    truncate_existing,  // fails when missing, else truncates
};

// Opens `path`; k_invalid on failure. Only regular files are opened: a
// folder fails with error::is_directory, and a FIFO, socket or device with
// error::not_regular, without ever waiting for the other end of a FIFO. A
// final component that is a symbolic link is refused for writing when
// `no_follow` is set.
file open(const char* path, std::uint32_t access, creation how, bool no_follow = false);
// False for a value that names no open file, or when the system reports an error.
bool close(file f);

// Reads or writes up to `count` bytes at `offset` without moving any file
// pointer, looping over short transfers; stops early only at the end of the
// file (reads). The bytes moved, or -1.
std::int64_t read_at(file f, void* buffer, std::uint64_t count, std::uint64_t offset);
std::int64_t write_at(file f, const void* buffer, std::uint64_t count, std::uint64_t offset);

// The same at the file's own pointer, which moves by the bytes moved.
std::int64_t read(file f, void* buffer, std::uint64_t count);
std::int64_t write(file f, const void* buffer, std::uint64_t count);

enum class origin : std::uint32_t { begin, current, end };
// Moves the file's own pointer; the new position, or -1 (a negative target fails).
std::int64_t seek(file f, std::int64_t distance, origin from);

// The file's size, or -1.
std::int64_t size(file f);
// Writes the file's data through to the device.
bool flush(file f);

struct info {
    bool is_directory = false;
    std::uint64_t size = 0;
};
// False when the path cannot be examined (then last_error says why).
bool stat(const char* path, info* out);
// True when the path names a file or a folder.
bool exists(const char* path);

bool remove_file(const char* path);
bool make_directory(const char* path);  // error::exists when it is already there
bool remove_directory(const char* path);

// Renames `from` to `to`; across devices the file is copied and the source
// removed. An existing target is replaced only when `replace` is set.
bool rename(const char* from, const char* to, bool replace);
// Copies a file; an existing target is overwritten only when `overwrite` is set.
bool copy_file(const char* from, const char* to, bool overwrite);

// The process's current folder into `out` (NUL-terminated); false when it
// does not fit.
bool current_directory(char* out, std::size_t size);

// The path with every symbolic link, "." and ".." resolved, of a path that
// exists; false otherwise or when it does not fit.
bool real_path(const char* path, char* out, std::size_t size);

// Listing a folder. Entries come in the system's order, without "." and "..".
struct directory;
directory* directory_open(const char* path);
// The next entry's name (valid until the next call), or null at the end.
const char* directory_next(directory* d, bool* is_directory);
void directory_close(directory* d);

// Finds the file a path means when the names on it differ in case from the
// names on disk. The first `fixed` bytes of `path` are taken as they stand;
// each component after them is matched exactly when it exists, else against
// the folder's entries ignoring the case of ASCII letters (of several such
// entries, the smallest in byte order). Writes the path found into `out`;
// false when a component has no match or the result does not fit. Nothing is
// remembered between calls.
bool resolve_ignoring_case(const char* path, std::size_t fixed, char* out, std::size_t size);

}  // namespace platform::files
