#include "engine/core/module.h"

#include "engine/core/allocator.h"
#include "platform/modules/modules.h"

namespace vmk {
namespace {

static_assert(sizeof(module_object) == 16);

namespace pm = platform::modules;

constexpr char k_start_export[] = "module_start";
constexpr char k_stop_export[] = "module_stop";

module_object* record_of(handle h) {
    return static_cast<module_object*>(handle_get(h, k_handle_type_module));
}

void stop(pm::library* library, u32 value, void* context) {
    if (auto stop_fn = reinterpret_cast<module_stop_fn>(pm::symbol(library, k_stop_export))) {
        stop_fn(value, context);
    }
}

}  // namespace

handle module_load(handle* out, const char* file_name, u32 value, void* context) {
    if (out != nullptr) {
        *out = 0;
    }
    auto* record = static_cast<module_object*>(system_alloc_zeroed(sizeof(module_object), 16));
    if (record == nullptr) {
        return 0;
    }
    pm::library* library = pm::open(file_name);
    if (library == nullptr) {
        system_free(record);
        return 0;
    }
    auto start_fn = reinterpret_cast<module_start_fn>(pm::symbol(library, k_start_export));
    if (start_fn == nullptr || start_fn(value, context) < 0) {
        pm::close(library);
        system_free(record);
        return 0;
    }
    record->tag = k_module_tag;
    record->instance = library;
    const handle h = handle_register(record, k_handle_type_module);
    if (h == 0) {
        // Started, so stopped before its code goes away.
        stop(library, value, context);
        pm::close(library);
        system_free(record);
        return 0;
    }
    if (out != nullptr) {
        *out = h;
    }
    return h;
}

void* module_symbol(handle h, const char* name) {
    const module_object* record = record_of(h);
    if (record == nullptr || name == nullptr) {
        return nullptr;
    }
    return pm::symbol(static_cast<pm::library*>(record->instance), name);
}

void module_unload(handle h, u32 value, void* context) {
    module_object* record = record_of(h);
    // Whoever frees the handle owns the record: a module is stopped once.
    if (record == nullptr || handle_unregister(h) != k_ok) {
        return;
    }
    auto* library = static_cast<pm::library*>(record->instance);
    stop(library, value, context);
    pm::close(library);
    system_free(record);
}

}  // namespace vmk
