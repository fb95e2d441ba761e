// The engine's file access: how loose files are opened, read, written and
// closed. The file requests and the asynchronous queues call the installed
// access (file_get_access); csl_file_access is the engine's own, over the
// host's files.
//
// Paths are UTF-8 with '/' ('\' is read as '/'). Files below the data root
// are found whatever the case of their names (fs_helpers.h); files are
// created and deleted only below the user folders.
#pragma once

#include "engine/core/handle.h"
#include "engine/core/types.h"

namespace vmk {

// The file-access interface. Operations that take an engine handle look the
// file object up first and fail, without touching the system, for a stale
// handle or one of another type. Counts, sizes and positions are -1 on
// failure; the object's position is then unchanged.
class isl_file_access {
public:
    virtual ~isl_file_access() = default;
    // Opens an existing file for reading into the object `h` names (position 0).
    virtual bool open_read(const char* path, handle h) = 0;
    // Creates or truncates a file for writing (position 0).
    virtual bool create_write(const char* path, handle h) = 0;
    // Deletes a file.
    virtual bool remove(const char* path) = 0;
    // Closes the object's file.
    virtual bool close(handle h) = 0;
    // True when the path names a file or a folder.
    virtual bool exists(const char* path) = 0;
    // Reads / writes at the object's position, which moves by the bytes moved.
    virtual s64 read(handle h, void* buffer, u32 count) = 0;
    virtual s64 write(handle h, const void* buffer, u32 count) = 0;
    // The open file's size.
    virtual s64 size(handle h) = 0;
    // Sets the position (from the start, or from the position when
    // `relative`); the new position. A negative target fails.
    virtual s64 seek(handle h, s64 distance, bool relative) = 0;
    // Reads at `position`; the object's position ends after the bytes read.
    // An archive member's access answers -2 when the read was cancelled.
    // The interface's own form seeks, then reads.
    virtual s64 read_at(handle h, void* buffer, u32 count, s64 position);
};

// The engine's access over the host's files. It keeps the open file in the
// object's system handle (-1 when closed) and the position in its position.
class csl_file_access final : public isl_file_access {
public:
    bool open_read(const char* path, handle h) override;
    bool create_write(const char* path, handle h) override;
    bool remove(const char* path) override;
    bool close(handle h) override;
    bool exists(const char* path) override;
    s64 read(handle h, void* buffer, u32 count) override;
    s64 write(handle h, const void* buffer, u32 count) override;
    s64 size(handle h) override;
    s64 seek(handle h, s64 distance, bool relative) override;
    s64 read_at(handle h, void* buffer, u32 count, s64 position) override;
};

// The result a failed read_at of an archive member's access gives when the
// read was cancelled.
inline constexpr s64 k_file_access_cancelled = -2;

}  // namespace vmk
