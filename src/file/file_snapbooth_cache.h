// The photo-sticker booth's cache files: at start-up the template
// (data/boot/syscache/snapboothpak0, 131,200 bytes) is written to each of
// "<user-data folder>/snapboothpak0" to "snapboothpak23" that is missing.
// The template is freed once the last file has been written; when every file
// is present it stays loaded until the cache object is destroyed. A template
// shorter than a cache file writes nothing; a failed write leaves that file
// missing for the next start.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_to_buffer.h"

inline constexpr vmk::u32 k_snapbooth_cache_files = 24;
inline constexpr vmk::u32 k_snapbooth_cache_bytes = 0x20080;  // 131,200

class CFileSnapboothCache;

class CFileSnapboothCacheWriter : public CFileToBuffer {
public:
    CFileSnapboothCacheWriter(vmk::u32 cache_index, const char* path, void* buffer, vmk::u32 size,
                              vmk::u8 verbatim)
        : CFileToBuffer(path, buffer, size, verbatim), index(cache_index) {}

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    CFileSnapboothCache* owner = nullptr;
    vmk::u32 index;
};

class CFileSnapboothCache : public CFileRawData {
public:
    CFileSnapboothCache(const char* path = "data/boot/syscache/snapboothpak0", int heap = 2,
                        int mode = FILE_MODE_READ_HIGH)
        : CFileRawData(path, heap, mode) {}
    // Cancels and waits for every writer before the template is freed.
    ~CFileSnapboothCache() override;

    // Queues a writer for every missing cache file.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // A writer's request has ended.
    void OnWriterEnded(const CFileSnapboothCacheWriter* writer, bool written);

    CFileBase* further = nullptr;
    CFileSnapboothCacheWriter* writers[k_snapbooth_cache_files] = {};

private:
    bool last_written_ = false;
};
