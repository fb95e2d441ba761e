#include <atomic>

#include "platform/gpu/gpu_probe.h"

namespace platform::gpu {
namespace {

bool null_device_probe() { return true; }

const probe_backend k_null{"null", null_device_probe};
std::atomic<const probe_backend*> g_probe{&k_null};

}  // namespace

const probe_backend& current_probe() { return *g_probe.load(std::memory_order_acquire); }
const probe_backend& null_probe() { return k_null; }

const probe_backend* set_probe_backend(const probe_backend* b) {
    const probe_backend* previous =
        g_probe.exchange(b != nullptr ? b : &k_null, std::memory_order_acq_rel);
    return previous == &k_null ? nullptr : previous;
}

bool probe() {
    const probe_backend& b = current_probe();
    return b.probe != nullptr && b.probe();
}

}  // namespace platform::gpu
