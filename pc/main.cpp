// Until the frame loop exists the program brings the engine core up, reports
// what it did, and takes it down again.
#include <cstdio>

#include "engine/core/action_controller.h"
#include "engine/core/job.h"
#include "engine/core/parallel_for.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace {

void report_heaps() {
    std::printf("  %d heaps, %u bytes without DEBUG, %u bytes of DEBUG\n", k_mem_heap_count,
                mem_heap_sizes_without_debug(), mem_debug_heap_size());
    for (int heap = 1; heap < k_mem_heap_count; ++heap) {
        std::printf("    %2d %s\n", heap, mem_heap_name(heap));
    }
}

}  // namespace

int main() {
    std::puts("vornak5: engine core start-up");
    if (vmk::failed(mem_startup())) {
        std::fputs("vornak5: the memory heaps could not be set up\n", stderr);
        return 1;
    }
    report_heaps();

    vmk::file_layer_install();
    const vmk::result r = vmk::system_init(nullptr);
    if (vmk::failed(r)) {
        std::fprintf(stderr, "vornak5: engine start-up failed (0x%08X)\n", static_cast<unsigned>(r));
        vmk::system_shutdown();
        mem_teardown();
        return 1;
    }
    const vmk::system_context& c = vmk::context();
    std::printf("  engine context up: %u processors, main thread number %u, %u-byte block committed\n",
                c.processor_count, c.main_thread_index, static_cast<unsigned>(c.pages.block_size));
    std::printf("  timer: %llu ticks per second\n", static_cast<unsigned long long>(c.timer.frequency));
    std::printf("  file layer up: callback thread and two file queues\n");

    vmk::csl_job_start();
    vmk::mt_task_start(2);
    auto* root = new vmk::csl_action_ctrl;
    std::printf("  job system up (6 workers), parallel-for pool of %u, root action controller built\n",
                vmk::mt_task_count());

    // One frame's worth of work: the root controller runs, the frame ends.
    root->run(0);
    vmk::csl_job_end_frame();

    // One allocation through the heaps, to show the selection at work.
    mem_push_heap(k_heap_temp, 0, 0);
    void* p = mem_alloc(1024, __FILE__, __LINE__);
    std::printf("  1,024 bytes from heap %s: %s\n", mem_heap_name(mem_current_heap()),
                p != nullptr ? "ok" : "failed");
    mem_free(p);
    mem_pop_heap();

    delete root;
    vmk::mt_task_stop();
    vmk::csl_job_stop();
    vmk::system_shutdown();
    mem_teardown();
    std::puts("vornak5: engine core shut down");
    return 0;
}
