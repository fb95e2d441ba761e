#include "engine/core/services/whole_file.h"

#include "engine/file/buffer.h"

namespace vmk {

bool whole_file_load(whole_file& out, const char* path, isl_allocator* allocator) {
    out = whole_file{};
    if (path == nullptr) {
        return false;
    }
    csl_buffer* buffer = csl_buffer_load_file(path, k_buffer_two_zeros, allocator);
    if (buffer == nullptr) {
        return false;
    }
    if (buffer->state() != k_buffer_ready) {
        csl_buffer::release(buffer);
        return false;
    }
    const char* data = static_cast<const char*>(buffer->data());
    out.size = buffer->size();
    // An empty file may come without a block: it reads as the empty text.
    out.data = data != nullptr ? data : "\0";
    out.buffer = buffer;
    return true;
}

void whole_file_release(whole_file& file) {
    if (file.buffer != nullptr) {
        csl_buffer::release(file.buffer);
    }
    file = whole_file{};
}

}  // namespace vmk
