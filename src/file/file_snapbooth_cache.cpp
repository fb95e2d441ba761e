#include "src/file/file_snapbooth_cache.h"

#include <sys/stat.h>

#include "src/memory/alloc.h"

using vmk::u32;
using vmk::u8;

void CFileSnapboothCacheWriter::OnLoaded(u32, u8 write_status, u32) {
    if (owner != nullptr && data != nullptr) {
        owner->OnWriterEnded(this, write_status == FILE_STATUS_OK);
    }
}

void CFileSnapboothCache::OnLoaded(u32, u8 load_status, u32) {
    if (load_status != FILE_STATUS_OK || data == nullptr || size < k_snapbooth_cache_bytes) {
        return;
    }
    mem_push_heap(2, 0, 0);
    for (u32 i = 0; i < k_snapbooth_cache_files; ++i) {
        char path[FILE_PATH_BYTES];
        struct stat info;
        if (writers[i] != nullptr || !file_user_data_path(path, sizeof path, "snapboothpak%u", i) ||
            ::stat(path, &info) == 0) {
            continue;
        }
        auto* writer = new CFileSnapboothCacheWriter(i, path, data, k_snapbooth_cache_bytes, 1);
        writer->owner = this;
        writers[i] = writer;
    }
    mem_pop_heap();
}

void CFileSnapboothCache::OnWriterEnded(const CFileSnapboothCacheWriter* ended, bool written) {
    if (ended->index == k_snapbooth_cache_files - 1 && written) {
        last_written_ = true;
    }
    if (!last_written_ || data == nullptr) {
        return;
    }
    // The template goes only when no other write still reads it.
    for (const CFileSnapboothCacheWriter* w : writers) {
        if (w != nullptr && w != ended && !w->HasFlag(FILE_LOADED)) {
            return;
        }
    }
    mem_free(data);
    data = nullptr;
}

CFileSnapboothCache::~CFileSnapboothCache() {
    if (further != nullptr) {
        further->Cancel();
        further->Wait();
        delete further;
        further = nullptr;
    }
    for (CFileSnapboothCacheWriter*& w : writers) {
        if (w != nullptr) {
            w->Cancel();
            w->Wait();
            delete w;
            w = nullptr;
        }
    }
}
