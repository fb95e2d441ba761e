#include "engine/ct/ct.h"

#include "engine/core/allocator.h"
#include "engine/core/system.h"

namespace vmk {

void* ct_gct_registry_root = nullptr;
ct_system* ct_system_current = nullptr;

namespace {
constinit ct_system g_system{{'L', 'B', 'c', 't'},
                             k_ct_system_version,
                             sizeof(ct_system),
                             {0},
                             {0, nullptr},
                             nullptr,
                             nullptr};
}  // namespace

ct_system& ct_system_static() { return g_system; }

u32 ct_initialize(isl_allocator* allocator) {
    ct_system_current = &g_system;
    if (g_system.allocator != nullptr) {
        return 1;
    }
    g_system.allocator = allocator != nullptr ? allocator : g_context->default_allocator;
    g_system.registry_root = &ct_gct_registry_root;
    return 0;
}

ct_export_block* ct_export() {
    ct_system* record = ct_system_current != nullptr ? ct_system_current : &g_system;
    record->exported.size = sizeof(ct_export_block);
    record->exported.record = record;
    return &record->exported;
}

result ct_attach(const ct_export_block* block) {
    if (block == nullptr || block->size != sizeof(ct_export_block) || block->record == nullptr ||
        block->record->size != sizeof(ct_system)) {
        return k_fail;
    }
    ct_system_current = block->record;
    return k_ok;
}

result ct_detach() {
    if (ct_system_current == nullptr) {
        return k_fail;
    }
    ct_system_current = nullptr;
    return k_ok;
}

void ct_shutdown() {
    if (ct_system_current != nullptr && ct_system_current->allocator != nullptr) {
        ct_system_current->allocator = nullptr;
        ct_system_current->registry_root = nullptr;
    }
    ct_system_current = nullptr;
}

void ct_set_allocator(core_allocator* target) {
    static csl_allocator_adapter adapter;
    adapter.set_target(target);
    ct_initialize(&adapter);
}

void* ct_allocate(std::size_t size, std::size_t alignment) {
    if (ct_system_current == nullptr || ct_system_current->allocator == nullptr) {
        return nullptr;
    }
    return ct_system_current->allocator->allocate(size, alignment);
}

void ct_free(void* pointer) {
    if (pointer != nullptr && ct_system_current != nullptr &&
        ct_system_current->allocator != nullptr) {
        ct_system_current->allocator->free(pointer);
    }
}

lock_word& ct_collision_lock() {
    return (ct_system_current != nullptr ? ct_system_current : &ct_system_static())->lock;
}

}  // namespace vmk
