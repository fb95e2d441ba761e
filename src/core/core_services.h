// Core services: long-lived engine-side objects that own standing phase jobs
// and are reached by a small index through one service table. Index 0 is
// "collision", index 1 "physics".
//
// The service host creates, sets up, enters and starts them
// (`service_acquire`), and stops and releases them when it ends, index 1 first:
// a service lives as long as the last host that holds a reference to it.
// Releasing the last reference destroys the service, and with it every
// standing job in its owner list, so none of them runs in the next frame.
//
// The table is used on the main thread only.
#pragma once

#include <cstddef>
#include <new>

#include "engine/core/types.h"
#include "src/core/phase.h"

namespace core {

inline constexpr vmk::u32 k_service_count = 2;
inline constexpr vmk::u32 k_service_collision = 0;
inline constexpr vmk::u32 k_service_physics = 1;
inline constexpr std::size_t k_service_alignment = 128;

// The base of every service. Operations in slot order: set-up (0), start,
// stop, deleting destructor. A service adds its standing jobs with
// phase_create_job and links each into `jobs` with job_list_add.
class alignas(k_service_alignment) CService {
public:
    CService() = default;  // reference count 1, no jobs
    CService(const CService&) = delete;
    CService& operator=(const CService&) = delete;

    virtual vmk::s32 setup() { return 0; }
    virtual void start() {}
    virtual void stop() {}
    // Deletes every standing job in the owner list.
    virtual ~CService();

    // Services live in the heap the caller selected, aligned to 128 bytes; a
    // failed allocation makes `new` yield null.
    static void* operator new(std::size_t size, std::align_val_t alignment) noexcept;
    static void operator delete(void* pointer, std::align_val_t alignment) noexcept;

    vmk::s32 reference_count = 1;
    job_list jobs;
};

// The entry of `index` (null when empty or out of range).
CService* service_entry(vmk::u32 index);

// Calls the start / stop operation of the service in the entry; an empty
// entry or an index out of range does nothing.
void service_start(vmk::u32 index);
void service_stop(vmk::u32 index);

// Drops one reference: at 0 the service is destroyed and the entry cleared.
// Returns the remaining count; 0 for an empty entry or an index out of range.
vmk::s32 service_release(vmk::u32 index);

// "collision" or "physics"; "" for an index out of range.
const char* service_name(vmk::u32 index);

// The host's protocol for one index, run inside a heap-2 selection: when the
// entry holds a service it gains a reference; otherwise `create` builds one
// (null when it cannot) and `setup` sets it up: a non-negative status enters it
// in the table, a negative one destroys it and leaves the entry empty. Then
// service_start(index) in either case. Returns the entry afterwards.
using service_create_fn = CService* (*)();
using service_setup_fn = vmk::s32 (*)(CService* service);
CService* service_acquire(vmk::u32 index, service_create_fn create, service_setup_fn setup);

// The same for a service class with its own `initialize()` set-up.
template <class Service>
CService* service_acquire(vmk::u32 index) {
    return service_acquire(
        index, []() -> CService* { return new Service; },
        [](CService* service) -> vmk::s32 { return static_cast<Service*>(service)->initialize(); });
}

}  // namespace core
