#include "src/file/file_to_buffer.h"

#include <cstdarg>

#include "engine/core/format.h"
#include "src/file/file_services.h"
#include "src/memory/alloc.h"

using vmk::u32;
using vmk::u8;

bool file_user_data_path(char* out, std::size_t size, const char* format, ...) {
    const char* folder = file_services()->GetUserDataPath();
    if (size == 0) {
        return false;
    }
    out[0] = '\0';
    if (folder == nullptr || folder[0] == '\0') {
        return false;
    }
    char tail[FILE_PATH_BYTES];
    std::va_list args;
    va_start(args, format);
    std::va_list counted;
    va_copy(counted, args);
    const int tail_length = vmk::str_vcount(format, counted);
    va_end(counted);
    const bool tail_fits = tail_length >= 0 && static_cast<std::size_t>(tail_length) < sizeof tail;
    if (tail_fits) {
        vmk::str_vnprintf(tail, sizeof tail, format, args);
    }
    va_end(args);
    if (!tail_fits || vmk::str_count("%s/%s", folder, tail) >= static_cast<int>(size)) {
        out[0] = '\0';
        return false;
    }
    vmk::str_nprintf(out, size, "%s/%s", folder, tail);
    return true;
}

CFileRawData::~CFileRawData() {
    delete owned;
    owned = nullptr;
}

CFileToBuffer::CFileToBuffer(const char* path, void* buffer, u32 size, u8 verbatim)
    : CFileBase(path, 0, FILE_MODE_WRITE, 0, 0, 0, buffer, size, verbatim) {}

CFileUserCopy::~CFileUserCopy() {
    delete writer;
    writer = nullptr;
}

void CFileUserCopy::OnLoaded(u32, u8 load_status, u32) {
    if (load_status != FILE_STATUS_OK || data == nullptr || writer != nullptr) {
        return;
    }
    char destination[FILE_PATH_BYTES];
    if (!file_user_data_path(destination, sizeof destination, "%s", name)) {
        return;
    }
    mem_push_heap(2, 0, 0);
    writer = new CFileUserCopyWriter(destination, this);
    mem_pop_heap();
}

void CFileUserCopyWriter::OnLoaded(u32, u8 write_status, u32) {
    if (write_status != FILE_STATUS_OK || data == nullptr || owner->data != data) {
        return;
    }
    mem_free(owner->data);
    owner->data = nullptr;
}
