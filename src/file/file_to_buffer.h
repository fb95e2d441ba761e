// Writing data files and copying read files into the user-data folder.
//
// CFileToBuffer queues one write of a caller's buffer to a file; the bytes
// land without blocking the frame. The buffer stays the caller's and must
// live until the object reports done (Wait or IsLoaded). A write of size 0
// still creates (truncates) the file. Destroying the object before its write
// has ended cancels the request and waits for it.
//
// CFileUserCopy reads a file and, once read, writes a copy of its bytes into
// the user-data folder under its file name; its buffer is freed when the copy
// has been written. A failed copy keeps the buffer (the object frees it when
// destroyed). Without a user-data folder nothing is copied.
//
// CFileRawData is a plain whole-file data file that owns one further object.
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "src/file/file_base.h"

// "<user-data folder>/<formatted text>" into `out` (`size` bytes). False, with
// nothing usable in `out`, when there is no user-data folder or the result
// does not fit.
bool file_user_data_path(char* out, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

class CFileRawData : public CFileBase {
public:
    CFileRawData(const char* path, int heap, int mode) : CFileBase(path, heap, mode) {}
    // Deletes the owned object before the base teardown.
    ~CFileRawData() override;

    CFileBase* owned = nullptr;
};

class CFileToBuffer : public CFileBase {
public:
    // `verbatim` 1: `path` is a full path used unchanged; 0: a path below the
    // data root as for reads.
    CFileToBuffer(const char* path, void* buffer, vmk::u32 size, vmk::u8 verbatim);
};

class CFileUserCopyWriter;

class CFileUserCopy : public CFileBase {
public:
    CFileUserCopy(const char* path, int heap, int mode) : CFileBase(path, heap, mode) {}
    // Destroys the writer first: its teardown cancels and waits for the copy
    // before the base frees the buffer the copy reads.
    ~CFileUserCopy() override;

    // Queues the copy of a successful read.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    CFileUserCopyWriter* writer = nullptr;
};

class CFileUserCopyWriter : public CFileToBuffer {
public:
    CFileUserCopyWriter(const char* path, CFileUserCopy* copy_owner)
        : CFileToBuffer(path, copy_owner->data, copy_owner->size, 1), owner(copy_owner) {}

    // A written copy frees the owner's buffer.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    CFileUserCopy* owner;
};
