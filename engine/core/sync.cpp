#include "engine/core/sync.h"

#include "engine/core/allocator.h"
#include "platform/sync/sync.h"

namespace vmk {
namespace {

static_assert(sizeof(sync_record) == 16);

// The platform object behind a live handle of `type`, or null.
void* system_object(handle h, u32 type) {
    const auto* record = static_cast<const sync_record*>(handle_get(h, type));
    return record != nullptr ? record->system : nullptr;
}

platform::sync::semaphore* semaphore_of(handle h) {
    return static_cast<platform::sync::semaphore*>(system_object(h, k_handle_type_semaphore));
}

platform::sync::event* event_of(handle h) {
    return static_cast<platform::sync::event*>(system_object(h, k_handle_type_event));
}

// A new record tagged `tag` over the system object that `create` makes,
// registered under `type`; 0 (with nothing left behind) on any failure.
template <class Create, class Close>
handle create_record(handle* out, u32 tag, u32 type, Create create, Close close) {
    if (out != nullptr) {
        *out = 0;
    }
    auto* record = static_cast<sync_record*>(system_alloc_zeroed(sizeof(sync_record), 16));
    if (record == nullptr) {
        return 0;
    }
    void* system = create();
    if (system == nullptr) {
        system_free(record);
        return 0;
    }
    record->tag = tag;
    record->system = system;
    const handle h = handle_register(record, type);
    if (h == 0) {
        close(system);
        system_free(record);
        return 0;
    }
    if (out != nullptr) {
        *out = h;
    }
    return h;
}

void close_semaphore(void* p) {
    platform::sync::semaphore_destroy(static_cast<platform::sync::semaphore*>(p));
}

void close_event(void* p) { platform::sync::event_destroy(static_cast<platform::sync::event*>(p)); }

// Frees the record of `h` when it is live and of `type`. The handle is
// released first, so of two threads destroying the same handle only one
// closes the object; a handle of another type is left alone.
template <class Close>
void destroy_record(handle h, u32 type, Close close) {
    auto* record = static_cast<sync_record*>(handle_get(h, type));
    if (record == nullptr) {
        return;
    }
    if (handle_unregister(h) != k_ok) {
        return;
    }
    close(record->system);
    system_free(record);
}

u32 wait_result(bool taken) { return taken ? k_wait_object_0 : k_wait_timeout; }

}  // namespace

handle semaphore_create(handle* out, u32 initial_count) {
    return create_record(
        out, k_semaphore_tag, k_handle_type_semaphore,
        [=] { return platform::sync::semaphore_create(initial_count, k_semaphore_max_count); },
        close_semaphore);
}

void semaphore_destroy(handle h) { destroy_record(h, k_handle_type_semaphore, close_semaphore); }

bool semaphore_release(handle h, u32 count) {
    platform::sync::semaphore* s = semaphore_of(h);
    return s != nullptr && platform::sync::semaphore_release(s, count);
}

u32 semaphore_wait(handle h, u32 timeout_ms) {
    platform::sync::semaphore* s = semaphore_of(h);
    if (s == nullptr) {
        return k_wait_failed;
    }
    return wait_result(platform::sync::semaphore_wait(s, timeout_ms));
}

handle event_create(handle* out, u32 signalled) {
    const bool initially = (signalled & 0xFF) != 0;
    return create_record(
        out, k_event_tag, k_handle_type_event,
        [=] { return platform::sync::event_create(true, initially); }, close_event);
}

void event_destroy(handle h) { destroy_record(h, k_handle_type_event, close_event); }

bool event_set(handle h) {
    platform::sync::event* e = event_of(h);
    if (e == nullptr) {
        return false;
    }
    platform::sync::event_set(e);
    return true;
}

bool event_reset(handle h) {
    platform::sync::event* e = event_of(h);
    if (e == nullptr) {
        return false;
    }
    platform::sync::event_reset(e);
    return true;
}

u32 event_wait(handle h, u32 timeout_ms) {
    platform::sync::event* e = event_of(h);
    if (e == nullptr) {
        return k_wait_failed;
    }
    return wait_result(platform::sync::event_wait(e, timeout_ms));
}

}  // namespace vmk
