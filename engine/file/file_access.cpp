#include "engine/file/file_access.h"

#include "engine/core/lock.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/fs_host.h"
#include "platform/files/files.h"

namespace vmk {

namespace pf = platform::files;

s64 isl_file_access::read_at(handle h, void* buffer, u32 count, s64 position) {
    if (position < 0 || seek(h, position, false) < 0) {
        return -1;
    }
    return read(h, buffer, count);
}

namespace {

// Stores a newly opened file in the object at position 0. An object that
// still holds an open file keeps it and the new one is closed again.
bool adopt(file_object* object, pf::file f) {
    if (f == pf::k_invalid) {
        return false;
    }
    {
        rw_write_guard hold(object->lock);
        if (!pf::is_open(object->system_handle.load(std::memory_order_relaxed))) {
            object->system_handle.store(f, std::memory_order_relaxed);
            object->position.store(0, std::memory_order_relaxed);
            return true;
        }
    }
    pf::close(f);
    return false;
}

// The open file and position of a live object; false when there is none.
bool snapshot(file_object* object, pf::file& f, s64& position) {
    rw_read_guard hold(object->lock);
    f = object->system_handle.load(std::memory_order_relaxed);
    position = object->position.load(std::memory_order_relaxed);
    return pf::is_open(f);
}

// Moves the position on after a transfer, unless the object has been given
// another file meanwhile.
void advance(file_object* object, pf::file f, s64 position) {
    rw_write_guard hold(object->lock);
    if (object->system_handle.load(std::memory_order_relaxed) == f) {
        object->position.store(position, std::memory_order_relaxed);
    }
}

}  // namespace

bool csl_file_access::open_read(const char* path, handle h) {
    file_object* object = file_object_get(h);
    if (object == nullptr || path == nullptr) {
        return false;
    }
    return adopt(object, fs_host_open_read(path));
}

bool csl_file_access::create_write(const char* path, handle h) {
    file_object* object = file_object_get(h);
    if (object == nullptr || path == nullptr) {
        return false;
    }
    return adopt(object, fs_host_open_write(path, pf::creation::create_always, false));
}

bool csl_file_access::remove(const char* path) { return fs_delete_file(path); }

bool csl_file_access::close(handle h) {
    file_object* object = file_object_get(h);
    if (object == nullptr) {
        return false;
    }
    pf::file f;
    {
        rw_write_guard hold(object->lock);
        f = object->system_handle.exchange(k_file_invalid_system_handle, std::memory_order_relaxed);
    }
    return pf::is_open(f) && pf::close(f);
}

bool csl_file_access::exists(const char* path) { return fs_exists(path); }

s64 csl_file_access::read(handle h, void* buffer, u32 count) {
    file_object* object = file_object_get(h);
    pf::file f;
    s64 position;
    if (object == nullptr || !snapshot(object, f, position)) {
        return -1;
    }
    const s64 n = pf::read_at(f, buffer, count, static_cast<u64>(position));
    if (n >= 0) {
        advance(object, f, position + n);
    }
    return n;
}

s64 csl_file_access::write(handle h, const void* buffer, u32 count) {
    file_object* object = file_object_get(h);
    pf::file f;
    s64 position;
    if (object == nullptr || !snapshot(object, f, position)) {
        return -1;
    }
    const s64 n = pf::write_at(f, buffer, count, static_cast<u64>(position));
    if (n >= 0) {
        advance(object, f, position + n);
    }
    return n;
}

s64 csl_file_access::size(handle h) {
    file_object* object = file_object_get(h);
    pf::file f;
    s64 position;
    if (object == nullptr || !snapshot(object, f, position)) {
        return -1;
    }
    return pf::size(f);
}

s64 csl_file_access::seek(handle h, s64 distance, bool relative) {
    file_object* object = file_object_get(h);
    if (object == nullptr) {
        return -1;
    }
    rw_write_guard hold(object->lock);
    if (!pf::is_open(object->system_handle.load(std::memory_order_relaxed))) {
        return -1;
    }
    const s64 base = relative ? object->position.load(std::memory_order_relaxed) : 0;
    s64 target;
    if (__builtin_add_overflow(base, distance, &target) || target < 0) {
        return -1;
    }
    object->position.store(target, std::memory_order_relaxed);
    return target;
}

s64 csl_file_access::read_at(handle h, void* buffer, u32 count, s64 position) {
    file_object* object = file_object_get(h);
    pf::file f;
    s64 current;
    if (object == nullptr || position < 0 || !snapshot(object, f, current)) {
        return -1;
    }
    const s64 n = pf::read_at(f, buffer, count, static_cast<u64>(position));
    if (n >= 0) {
        advance(object, f, position + n);
    }
    return n;
}

}  // namespace vmk
