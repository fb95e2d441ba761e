#include "src/core/core_services.h"

#include "src/memory/alloc.h"

namespace core {
namespace {

constinit CService* g_service_table[k_service_count] = {};

constexpr const char* k_service_names[k_service_count] = {"collision", "physics"};

CService* entry(vmk::u32 index) {
    return index < k_service_count ? g_service_table[index] : nullptr;
}

}  // namespace

CService::~CService() { job_list_clear(jobs); }

void* CService::operator new(std::size_t size, std::align_val_t alignment) noexcept {
    return mem_alloc_aligned(size, static_cast<std::size_t>(alignment), "src\\core\\service",
                             __LINE__);
}

void CService::operator delete(void* pointer, std::align_val_t) noexcept { mem_free(pointer); }

CService* service_entry(vmk::u32 index) { return entry(index); }

void service_start(vmk::u32 index) {
    if (CService* service = entry(index); service != nullptr) {
        service->start();
    }
}

void service_stop(vmk::u32 index) {
    if (CService* service = entry(index); service != nullptr) {
        service->stop();
    }
}

vmk::s32 service_release(vmk::u32 index) {
    CService* service = entry(index);
    if (service == nullptr) {
        return 0;
    }
    const vmk::s32 remaining = --service->reference_count;
    if (remaining > 0) {
        return remaining;
    }
    g_service_table[index] = nullptr;
    delete service;
    return 0;
}

const char* service_name(vmk::u32 index) {
    return index < k_service_count ? k_service_names[index] : "";
}

CService* service_acquire(vmk::u32 index, service_create_fn create, service_setup_fn setup) {
    if (index >= k_service_count) {
        return nullptr;
    }
    mem_push_heap(k_heap_instance, 0, 0);
    if (CService* existing = g_service_table[index]; existing != nullptr) {
        ++existing->reference_count;
    } else if (CService* service = create != nullptr ? create() : nullptr; service != nullptr) {
        const vmk::s32 status = setup != nullptr ? setup(service) : service->setup();
        if (status >= 0) {
            g_service_table[index] = service;
        } else {
            delete service;
        }
    }
    service_start(index);
    mem_pop_heap();
    return g_service_table[index];
}

}  // namespace core
