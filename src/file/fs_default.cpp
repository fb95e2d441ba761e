#include "src/file/fs_default.h"

#include <atomic>

#include "engine/core/assert.h"
#include "engine/core/job.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/file_slots.h"

using vmk::handle;
using vmk::s64;
using vmk::u32;

// ---- the engine adapter ----

bool isl_file_access::vmk_file_access::open_read(const char* path, handle h) {
    return owner_->open_read(path, h) == 1;
}

bool isl_file_access::vmk_file_access::create_write(const char* path, handle h) {
    return owner_->create_write(path, h) == 1;
}

bool isl_file_access::vmk_file_access::remove(const char* path) {
    return owner_->remove(path) == 1;
}

bool isl_file_access::vmk_file_access::close(handle h) {
    const bool closed = owner_->close(h) == 1;
    vmk::file_slot_release_handle(h);  // whatever the owner answered
    return closed;
}

bool isl_file_access::vmk_file_access::exists(const char* path) {
    return owner_->exists(path) != 0;
}

s64 isl_file_access::vmk_file_access::read(handle h, void* buffer, u32 count) {
    return owner_->read(h, buffer, count) == count ? s64{count} : -1;
}

s64 isl_file_access::vmk_file_access::write(handle h, const void* buffer, u32 count) {
    return owner_->write(h, buffer, count) == count ? s64{count} : -1;
}

s64 isl_file_access::vmk_file_access::size(handle h) { return owner_->size(h); }

s64 isl_file_access::vmk_file_access::seek(handle h, s64 distance, bool relative) {
    if (owner_->seek(h, distance, relative) != 1) {
        return -1;
    }
    const vmk::file_object* object = vmk::file_object_get(h);
    return object != nullptr ? object->position.load(std::memory_order_acquire) : -1;
}

s64 isl_file_access::vmk_file_access::read_at(handle h, void* buffer, u32 count, s64 position) {
    if (owner_->seek(h, position, false) != 1) {
        return -1;
    }
    return read(h, buffer, count);
}

void isl_file_access::release() { delete this; }

// ---- fs_default ----

int fs_default::open_read(const char* path, handle h) {
    return engine_->open_read(path, h) ? 1 : 0;
}

int fs_default::create_write(const char* path, handle h) {
    return engine_->create_write(path, h) ? 1 : 0;
}

int fs_default::remove(const char* path) { return engine_->remove(path) ? 1 : 0; }

int fs_default::close(handle h) { return engine_->close(h) ? 1 : 0; }

int fs_default::exists(const char* path) { return engine_->exists(path) ? 1 : 0; }

// Counts, sizes and positions are never negative: any failure value reads as 0.
s64 fs_default::read(handle h, void* buffer, u32 count) {
    const s64 n = engine_->read(h, buffer, count);
    return n < 0 ? 0 : n;
}

s64 fs_default::write(handle h, const void* buffer, u32 count) {
    const s64 n = engine_->write(h, buffer, count);
    return n < 0 ? 0 : n;
}

s64 fs_default::size(handle h) {
    const s64 n = engine_->size(h);
    return n < 0 ? 0 : n;
}

int fs_default::seek(handle h, s64 distance, bool from_current) {
    return engine_->seek(h, distance, from_current) < 0 ? 0 : 1;
}

// ---- start, stop and installation ----

namespace vmk {
namespace {

struct file_system_globals {
    std::atomic<vmk::isl_file_access*> engine_access{nullptr};  // found at start-up
    std::atomic<::isl_file_access*> default_access{nullptr};    // the fs_default
    std::atomic<::isl_file_access*> current{nullptr};
};

constinit file_system_globals g_fs;

}  // namespace

result engine_start(u32 committed_block_size, u8 flag) {
    system_init_params params;
    params.handle_capacity = 65536;
    params.committed_block_size = committed_block_size;
    params.file_table_capacity = 128;
    params.pool_block_count = 4096;
    params.default_stack_size = 262144;
    params.flags[0] = flag;
    const result status = system_init(&params);
    if (succeeded(status)) {
        // Without an engine file access there is nothing to forward to: the
        // engine keeps serving files without a game access in front.
        if (vmk::isl_file_access* engine = file_get_access(); engine != nullptr) {
            g_fs.engine_access.store(engine, std::memory_order_release);
            auto* fallback = new fs_default(engine);
            g_fs.default_access.store(fallback, std::memory_order_release);
            fs_install(fallback);
        }
    }
    // The job system's threads and semaphores live in the handle table; a
    // start that failed before the table was up leaves it stopped.
    if (context().handles.slots != nullptr) {
        csl_job_start();
    }
    return status;
}

void engine_stop() {
    csl_job_stop();
    if (vmk::isl_file_access* engine = g_fs.engine_access.exchange(nullptr); engine != nullptr) {
        file_set_access(engine);
        if (::isl_file_access* current = g_fs.current.exchange(nullptr); current != nullptr) {
            current->release();
        }
        g_fs.default_access.store(nullptr, std::memory_order_release);
    }
    system_shutdown();
}

::isl_file_access* fs_install(::isl_file_access* access) {
    VMK_ASSERT(access != nullptr, "fs_install: no file access");
    if (access == nullptr) {
        return g_fs.current.load(std::memory_order_acquire);
    }
    ::isl_file_access* previous = g_fs.current.exchange(access, std::memory_order_acq_rel);
    file_set_access(access->engine_access());
    return previous;
}

::isl_file_access* fs_current() { return g_fs.current.load(std::memory_order_acquire); }

::isl_file_access* fs_get_default() { return g_fs.default_access.load(std::memory_order_acquire); }

}  // namespace vmk
