// The device layer's globals and its stand-in allocator.
#include "engine/core/allocator.h"
#include "engine/tvmx/device.h"

namespace tvmx {

namespace {
cdevice_allocator g_default_allocator;
std::uint32_t g_association_hold_count = 0;
std::uint32_t g_present_count = 0;
}  // namespace

gpu::ID3D11Device* g_device = nullptr;
std::uint32_t g_feature_flags = 0;
cdevice* g_current_device = nullptr;
cdevice* g_primary_device = nullptr;
std::uint32_t* g_association_holds = &g_association_hold_count;
std::uint32_t* g_present_counter = &g_present_count;
allocator_t* g_allocator = &g_default_allocator;
pacing_values g_pacing;

void* cdevice_allocator::allocate(std::size_t, std::size_t) {
    vmk::allocator_breakpoint();
    return nullptr;
}

void cdevice_allocator::free(void*) { vmk::allocator_breakpoint(); }

}  // namespace tvmx

namespace vmk {

void* cvmk_tvmx_allocator::allocate(std::size_t size, std::size_t alignment) {
    return target_ != nullptr ? target_->allocate(size, alignment) : nullptr;
}

void cvmk_tvmx_allocator::free(void* pointer) {
    if (pointer != nullptr && target_ != nullptr) {
        target_->free(pointer);
    }
}

}  // namespace vmk
