#include "src/core/core_init.h"

#include <cstdio>

#include "engine/core/action_controller.h"
#include "engine/core/allocator.h"
#include "engine/core/app_record.h"
#include "engine/core/parallel_for.h"
#include "engine/ct/ct.h"
#include "engine/file/file_object.h"
#include "engine/gs/gs_service.h"
#include "engine/pad/pad_service.h"
#include "src/action/action_service.h"
#include "src/core/allocator.h"
#include "src/core/frame_tick.h"
#include "src/core/game_mode.h"
#include "src/core/module_service.h"
#include "src/core/otl/pool_alloc.h"
#include "src/core/phase.h"
#include "src/file/fs_default.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace core {

std::atomic<vmk::u32> object_id_counter{0};

namespace {

constexpr vmk::u32 k_engine_block_size = 0x800000;
constexpr vmk::u32 k_pad_slots = 10;
constexpr int k_parallel_for_count = 2;
constexpr vmk::u32 k_matrix_stack_entries = 256;
constexpr const char* k_alloc_source = "src\\memory\\alloc";
constexpr vmk::u32 k_alloc_line = 431;
constexpr vmk::u32 k_alloc_aligned_line = 441;

// The core's allocator object as the collision library sees it: the selected
// heap, logged under the memory manager's name.
class core_heap_allocator final : public allocator {
public:
    void* allocate(std::size_t size) override {
        return mem_alloc(size, k_alloc_source, k_alloc_line);
    }
    void free(void* pointer) override { mem_free(pointer); }
    void* allocate_aligned(std::size_t size, std::size_t alignment) override {
        return mem_alloc_aligned(size, alignment, k_alloc_source, k_alloc_aligned_line);
    }
    void free_aligned(void* pointer) override { mem_free(pointer); }
    void* allocate2(std::size_t size) override { return allocate(size); }
    void free2(void* pointer) override { mem_free(pointer); }
    void* allocate_aligned2(std::size_t size, std::size_t alignment) override {
        return allocate_aligned(size, alignment);
    }
    void free_aligned2(void* pointer) override { mem_free(pointer); }
};

core_heap_allocator g_core_allocator;

struct core_state {
    bool heaps = false;
    bool engine = false;
    bool phases = false;
};

core_state g_core;

vmk::u32 host_state_mask() { return action::seam().StateMask(); }
bool host_snapshot_requested() { return action::seam().SnapshotRequested(); }

}  // namespace

bool core_up() { return g_core.heaps; }

phase_host game_phase_host() {
    phase_host host;
    host.state_mask = host_state_mask;
    host.snapshot_requested = host_snapshot_requested;
    return host;
}

vmk::result init() {
    // 1. Generated object ids.
    object_id_counter.store(k_object_id_first, std::memory_order_relaxed);
    // 2. The heaps.
    if (vmk::failed(mem_startup())) {
        std::fputs("core: the memory heaps could not be set up\n", stderr);
        return vmk::k_fail;
    }
    g_core.heaps = true;
    // 3. The engine system: default file access and job system (the file
    // layer starts with it once the program installed it).
    const vmk::result engine = vmk::engine_start(k_engine_block_size, 0);
    g_core.engine = true;  // engine_stop undoes a partial start too
    if (vmk::failed(engine)) {
        std::fprintf(stderr, "core: the engine system could not be started (0x%08X)\n",
                     static_cast<unsigned>(engine));
        return engine;
    }
    // 4. Heap 2 for the rest.
    mem_push_heap(k_heap_instance, 0, 0);
    // 5-8. Pads, parallel-for pool, matrix stacks, collision library.
    vmk::pad_start(k_pad_slots, vmk::app().instance, vmk::app().main_window);
    vmk::mt_task_start(k_parallel_for_count);
    vmk::matrix_stack_heaps_create(k_matrix_stack_entries);
    vmk::ct_set_allocator(&g_core_allocator);
    // 9. The phase scheduler, which reads the action manager's state words.
    phase_set_host(game_phase_host());
    const vmk::result phases = phase_init();
    if (vmk::failed(phases)) {
        mem_pop_heap();
        std::fputs("core: the phase scheduler could not be started\n", stderr);
        return phases;
    }
    g_core.phases = true;
    // 10. The node pool.
    otl::pool_create();
    // 11. The engine action controller.
    set_engine_action_controller(new vmk::csl_action_ctrl);
    // 12. The first tick makes the main game mode.
    request_mode(k_mode_ogre, 0);
    // 13.
    mem_pop_heap();
    return vmk::k_ok;
}

void shutdown() {
    // 1. The live mode.
    end_mode();
    // 2. The node pool.
    otl::pool_release();
    // 3. The engine action controller.
    if (vmk::csl_action_ctrl* controller = engine_action_controller(); controller != nullptr) {
        set_engine_action_controller(nullptr);
        delete controller;
    }
    // 4. The phase scheduler.
    if (g_core.phases) {
        phase_shutdown();
        g_core.phases = false;
    }
    // 5. The minigame module and its bridge.
    mgdll::unload();
    // 6. The default file access with the engine system, then the heaps. The
    // shell stops the parallel-for pool before this; its threads wait on
    // engine semaphores, so it must never outlive the engine system.
    if (g_core.engine) {
        vmk::mt_task_stop();
        vmk::engine_stop();
        g_core.engine = false;
    }
    if (g_core.heaps) {
        mem_teardown();
        g_core.heaps = false;
    }
    modes().pending = k_mode_none;
    modes().pending_argument = 0;
}

}  // namespace core
