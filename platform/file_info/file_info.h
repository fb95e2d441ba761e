// What the host says about a file beyond its bytes: kind, write permission
// and times; the local time offset; and which file a piece of code came from.
//
// Times are nanoseconds since 1970-01-01 00:00 UTC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::file_info {

struct times {
    std::int64_t creation_ns = 0;  // the birth time, or the last write when unknown
    std::int64_t access_ns = 0;
    std::int64_t write_ns = 0;
    bool creation_known = false;  // the file system reported a birth time
};

struct entry {
    bool is_directory = false;
    bool read_only = false;  // this process may not write it
    times time;
};

// Examines the file or folder at `path` (a symbolic link is followed).
// False when it cannot be examined.
bool query(const char* path, entry* out);

// Opens the file at `path` for reading and reads its times from the open
// file. False when it cannot be opened for reading (a folder cannot), or its
// times cannot be read.
bool read_times(const char* path, times* out);

// Seconds to add to UTC to get the local time at the instant `unix_seconds`
// (taking daylight saving time at that instant into account, and the TZ
// variable as it is now). False when the host cannot tell.
bool local_offset(std::int64_t unix_seconds, std::int64_t* offset_seconds);

// The path of the file that holds the code at `address`: the program itself
// for null or for an address of the program, else the shared library. False
// when it cannot be found or does not fit `size` bytes with its NUL.
bool code_file_path(const void* address, char* out, std::size_t size);

}  // namespace platform::file_info
