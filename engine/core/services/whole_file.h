// A whole file read into one reference-counted file buffer followed by two
// zero bytes: the text loaders of the settings files and the text tables read
// through it.
#pragma once

#include <cstddef>

#include "engine/core/types.h"

namespace vmk {

class isl_allocator;
class csl_buffer;

struct whole_file {
    const char* data = nullptr;  // size bytes, then two zero bytes
    std::size_t size = 0;
    csl_buffer* buffer = nullptr;
};

// Loads `path` synchronously through the engine's file requests, the data
// block from `allocator` (the engine system allocator when null). False, and
// nothing held, when the file is missing, cannot be read or does not fit.
bool whole_file_load(whole_file& out, const char* path, isl_allocator* allocator);

// Why a checked load did not load.
enum class whole_file_status : u32 {
    loaded,
    missing,      // no file at the path
    not_regular,  // a folder, FIFO, socket or device
    too_large,    // more bytes than the caller's cap
    unreadable,   // it could not be opened or read (permissions, the device, memory)
};

// Loads as whole_file_load does, after looking at the file on its open
// descriptor first: only a regular file of at most `max_size` bytes is read
// (nothing of a larger one is read; a file that grew past the cap between
// the look and the read is refused all the same). Nothing is held unless the
// result is `loaded`.
whole_file_status whole_file_load_checked(whole_file& out, const char* path,
                                          isl_allocator* allocator, u64 max_size);

// Releases the buffer; the record becomes empty.
void whole_file_release(whole_file& file);

}  // namespace vmk
