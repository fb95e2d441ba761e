#include "engine/core/thread.h"

#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/system.h"
#include "engine/core/thread_number.h"
#include "platform/threads/threads.h"

namespace vmk {
namespace {

namespace pt = platform::threads;

constexpr char k_unnamed[] = "vmk::thread(nullptr)";

thread_object* record_of(handle h) {
    return static_cast<thread_object*>(handle_get(h, k_handle_type_thread));
}

bool is_priority_level(s32 priority) {
    switch (priority) {
        case k_thread_priority_idle:
        case k_thread_priority_lowest:
        case k_thread_priority_below_normal:
        case k_thread_priority_normal:
        case k_thread_priority_above_normal:
        case k_thread_priority_highest:
        case k_thread_priority_time_critical:
            return true;
        default:
            return false;
    }
}

// Runs first on every engine thread.
u32 start_routine(void* parameter) {
    const auto* record = static_cast<const thread_object*>(parameter);
    apply_engine_fp_mode();
    thread_register();
    const u32 code = record->entry(record->argument);
    thread_unregister();
    return code;
}

}  // namespace

handle thread(handle* out, thread_entry_fn entry, void* argument, const char* name, u64 affinity,
              s32 priority, u32 stack_size) {
    if (out != nullptr) {
        *out = 0;
    }
    if (entry == nullptr) {
        return 0;
    }
    auto* record = static_cast<thread_object*>(system_alloc(sizeof(thread_object), 64));
    if (record == nullptr) {
        return 0;
    }
    std::memset(record, 0, sizeof(thread_object));
    record->tag = k_thread_tag;
    record->argument = argument;
    record->entry = entry;
    std::strncpy(record->name, name != nullptr ? name : k_unnamed, k_thread_name_bytes - 1);

    const handle h = handle_register(record, k_handle_type_thread);
    if (h == 0) {
        system_free(record);
        return 0;
    }
    const u32 stack = stack_size != 0 ? stack_size : context().default_stack_size;
    pt::thread* t = pt::thread_create(start_routine, record, stack);
    if (t == nullptr) {
        handle_unregister(h);
        system_free(record);
        return 0;
    }
    record->system = t;
    record->os_id = pt::thread_id(t);

    // Settled before the entry runs.
    pt::thread_set_affinity(t, thread_affinity_for(affinity, pt::process_affinity_mask()));
    pt::thread_set_priority(t, is_priority_level(priority) ? priority : k_thread_priority_normal);
    pt::thread_set_name(t, record->name);
    pt::thread_resume(t);

    if (out != nullptr) {
        *out = h;
    }
    return h;
}

u32 thread_join(handle h) {
    thread_object* record = record_of(h);
    if (record == nullptr) {
        return 0;
    }
    auto* t = static_cast<pt::thread*>(record->system);
    // A thread cannot wait for itself to end.
    if (pt::thread_is_current(t)) {
        return 0;
    }
    // Whoever frees the handle owns the record: of two joiners only one goes on.
    if (handle_unregister(h) != k_ok) {
        return 0;
    }
    const u32 code = pt::thread_join(t);
    system_free(record);
    return code;
}

u64 thread_os_id(handle h) {
    const thread_object* record = record_of(h);
    return record != nullptr ? record->os_id : ~u64{0};
}

s32 thread_get_priority(handle h) {
    const thread_object* record = record_of(h);
    if (record == nullptr) {
        return k_thread_priority_error;
    }
    return pt::thread_priority(static_cast<const pt::thread*>(record->system));
}

bool thread_set_priority(handle h, s32 priority) {
    thread_object* record = record_of(h);
    if (record == nullptr || !is_priority_level(priority)) {
        return false;
    }
    pt::thread_set_priority(static_cast<pt::thread*>(record->system), priority);
    return true;
}

const char* thread_name(handle h) {
    const thread_object* record = record_of(h);
    return record != nullptr ? record->name : nullptr;
}

}  // namespace vmk
