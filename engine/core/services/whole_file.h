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

// Releases the buffer; the record becomes empty.
void whole_file_release(whole_file& file);

}  // namespace vmk
