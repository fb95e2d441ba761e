// The game's file access, in front of the engine's.
//
// isl_file_access is the game's own file-access interface. Every object of it
// embeds an engine adapter (isl_file_access::vmk_file_access) that presents it
// to the engine as a vmk::isl_file_access, so installing one (vmk::fs_install)
// routes every loose file the engine opens through it. fs_default is the one
// installed at engine start: it forwards each operation to the engine file
// access that was current when it was made, and hands the engine that access
// itself, so with only fs_default installed no call goes through the adapter.
// The game later installs its own access, which serves the files it wants and
// passes the rest (files opened for writing among them) to fs_default.
#pragma once

#include "engine/core/handle.h"
#include "engine/core/types.h"
#include "engine/file/file_access.h"

class isl_file_access {
public:
    // Presents the outer object as an engine file access. Results follow the
    // engine's rules: true only for an owner result of exactly 1 (exists: any
    // non-zero), reads and writes the full count or -1, seeks the file
    // object's position or -1.
    class vmk_file_access final : public vmk::isl_file_access {
    public:
        explicit vmk_file_access(::isl_file_access* owner) : owner_(owner) {}

        bool open_read(const char* path, vmk::handle h) override;
        bool create_write(const char* path, vmk::handle h) override;
        bool remove(const char* path) override;
        bool close(vmk::handle h) override;
        bool exists(const char* path) override;
        vmk::s64 read(vmk::handle h, void* buffer, vmk::u32 count) override;
        vmk::s64 write(vmk::handle h, const void* buffer, vmk::u32 count) override;
        vmk::s64 size(vmk::handle h) override;
        vmk::s64 seek(vmk::handle h, vmk::s64 distance, bool relative) override;
        vmk::s64 read_at(vmk::handle h, void* buffer, vmk::u32 count, vmk::s64 position) override;

        ::isl_file_access* owner() const { return owner_; }

    private:
        ::isl_file_access* owner_;
    };

    isl_file_access(const isl_file_access&) = delete;
    isl_file_access& operator=(const isl_file_access&) = delete;

    virtual ~isl_file_access() = default;
    // Destroys the object (deleting it).
    virtual void release();
    // 1 on success, 0 on failure.
    virtual int open_read(const char* path, vmk::handle h) = 0;
    virtual int create_write(const char* path, vmk::handle h) = 0;
    virtual int remove(const char* path) = 0;
    virtual int close(vmk::handle h) = 0;
    virtual int exists(const char* path) = 0;
    // Bytes moved, 0 on failure.
    virtual vmk::s64 read(vmk::handle h, void* buffer, vmk::u32 count) = 0;
    virtual vmk::s64 write(vmk::handle h, const void* buffer, vmk::u32 count) = 0;
    // The file's size, 0 on failure.
    virtual vmk::s64 size(vmk::handle h) = 0;
    // 1 when the position was set (from the start, or from the current
    // position when `from_current`), 0 on failure.
    virtual int seek(vmk::handle h, vmk::s64 distance, bool from_current) = 0;
    // Told nothing by default.
    virtual void installed() {}
    // The engine file access to install for this object: its adapter.
    virtual vmk::isl_file_access* engine_access() { return &adapter_; }

    vmk_file_access* adapter() { return &adapter_; }

protected:
    isl_file_access() : adapter_(this) {}

private:
    vmk_file_access adapter_;
};

// Forwards every operation to an engine file access.
class fs_default final : public isl_file_access {
public:
    explicit fs_default(vmk::isl_file_access* engine) : engine_(engine) {}

    int open_read(const char* path, vmk::handle h) override;
    int create_write(const char* path, vmk::handle h) override;
    int remove(const char* path) override;
    int close(vmk::handle h) override;
    int exists(const char* path) override;
    vmk::s64 read(vmk::handle h, void* buffer, vmk::u32 count) override;
    vmk::s64 write(vmk::handle h, const void* buffer, vmk::u32 count) override;
    vmk::s64 size(vmk::handle h) override;
    int seek(vmk::handle h, vmk::s64 distance, bool from_current) override;
    // The wrapped engine access itself: no forwarding layers while fs_default
    // is the one installed.
    vmk::isl_file_access* engine_access() override { return engine_; }

    vmk::isl_file_access* engine() const { return engine_; }

private:
    vmk::isl_file_access* engine_;
};

namespace vmk {

// Starts the engine system (handle capacity 65,536, committed block of
// `committed_block_size` bytes, 128 file objects, 4,096 pool blocks, 256 KiB
// stacks; `flag` goes into the parameters' first flag byte). On success it
// records the engine file access then installed and puts an fs_default around
// it as the default and current game file access. The job system is started
// whenever the engine's handle table is up. Returns the engine's status
// (negative on failure).
result engine_start(u32 committed_block_size, u8 flag);

// Stops the job system; when a file access was recorded, puts it back as the
// engine's, releases the current game file access and forgets the default;
// then shuts the engine system down.
void engine_stop();

// Makes `access` the current game file access and installs its engine access
// in the engine. Returns the previously current one. Null is refused (the
// current one stays and is returned).
::isl_file_access* fs_install(::isl_file_access* access);

// The current game file access (null before engine_start or after engine_stop).
::isl_file_access* fs_current();

// The fs_default made at engine start, or null.
::isl_file_access* fs_get_default();

}  // namespace vmk
