// The file access that reads through the sound engine's file system, so that
// game files and the engine's own streaming share one path. Files opened for
// writing, deletions and anything it cannot serve go to the access that was
// current when it was made (the fallback), which it owns and releases.
//
// Per open file it keeps, by the engine file's slot (0-127), whether the file
// is the fallback's (opened for writing: reads give 0 bytes) or its own read
// record (bind id, loader, path). A read loads from the file position and
// ends when the load completes or fails, returning the bytes loaded (0 or a
// short count on an error); the position moves by that count. A seek to a
// negative position is refused. Once the sound engine has shut down, opens
// fail and reads give 0 bytes.
//
// Threads: the engine's file queues and synchronous readers call it; each
// open file is used by one thread at a time, the shared binder under a lock.
#pragma once

#include <memory>
#include <mutex>

#include "engine/core/types.h"
#include "platform/sound_engine/sound_engine.h"
#include "src/file/fs_default.h"

namespace snd {

namespace se = platform::sound_engine;

class cri_file_access final : public ::isl_file_access {
public:
    // `fallback` may be null: then forwarded operations fail.
    explicit cri_file_access(::isl_file_access* fallback);
    ~cri_file_access() override;

    int open_read(const char* path, vmk::handle h) override;
    int create_write(const char* path, vmk::handle h) override;
    int remove(const char* path) override;
    int close(vmk::handle h) override;
    int exists(const char* path) override;
    vmk::s64 read(vmk::handle h, void* buffer, vmk::u32 count) override;
    vmk::s64 write(vmk::handle h, const void* buffer, vmk::u32 count) override;
    // -1 for a file it does not know.
    vmk::s64 size(vmk::handle h) override;
    int seek(vmk::handle h, vmk::s64 distance, bool from_current) override;

    ::isl_file_access* fallback() const { return fallback_; }

    struct read_record;

private:
    static constexpr int k_slots = 128;

    ::isl_file_access* fallback_;
    se::binder binder_;
    std::mutex binder_lock_;
    int native_[k_slots]{};
    std::unique_ptr<read_record> records_[k_slots];
};

// Makes the access around the current game file access (null when there is
// no sound engine).
::isl_file_access* create_cri_file_access();

}  // namespace snd
