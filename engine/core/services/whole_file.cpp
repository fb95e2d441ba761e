#include "engine/core/services/whole_file.h"

#include "engine/file/buffer.h"
#include "engine/file/file_request.h"
#include "platform/files/files.h"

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

whole_file_status whole_file_load_checked(whole_file& out, const char* path,
                                          isl_allocator* allocator, u64 max_size) {
    namespace pf = platform::files;
    out = whole_file{};
    if (path == nullptr) {
        return whole_file_status::missing;
    }
    // The open refuses anything but a regular file without waiting on it; the
    // platform's reason tells the cases apart (none for a path an archive
    // covers but lacks).
    pf::set_last_error(pf::error::none);
    handle file = 0;
    file_open_sync(&file, path);
    if (file == 0) {
        switch (pf::last_error()) {
            case pf::error::none:
            case pf::error::not_found:
            case pf::error::not_directory:
                return whole_file_status::missing;
            case pf::error::not_regular:
            case pf::error::is_directory:
                return whole_file_status::not_regular;
            default:
                return whole_file_status::unreadable;
        }
    }
    const s64 size = file_size(file);
    file_close_sync(file);
    if (size < 0) {
        return whole_file_status::unreadable;
    }
    if (static_cast<u64>(size) > max_size) {
        return whole_file_status::too_large;
    }
    if (!whole_file_load(out, path, allocator)) {
        return whole_file_status::unreadable;
    }
    if (out.size > max_size) {
        whole_file_release(out);
        return whole_file_status::too_large;
    }
    return whole_file_status::loaded;
}

void whole_file_release(whole_file& file) {
    if (file.buffer != nullptr) {
        csl_buffer::release(file.buffer);
    }
    file = whole_file{};
}

}  // namespace vmk
