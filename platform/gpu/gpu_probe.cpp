#include "platform/gpu/gpu_probe.h"

#include <atomic>

#include "platform/gpu/gpu.h"

namespace platform::gpu {
namespace {

// A device of feature level 11_0 on the current backend.
bool device_probe() {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ID3D11Device* device = nullptr;
    const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                         D3D11_SDK_VERSION, &device, nullptr, nullptr);
    if (FAILED(hr) || device == nullptr) {
        return false;
    }
    device->Release();
    return true;
}

const probe_backend k_device{"device", device_probe};
std::atomic<const probe_backend*> g_probe{&k_device};

}  // namespace

const probe_backend& current_probe() { return *g_probe.load(std::memory_order_acquire); }
const probe_backend& device_probe_backend() { return k_device; }

const probe_backend* set_probe_backend(const probe_backend* b) {
    const probe_backend* previous =
        g_probe.exchange(b != nullptr ? b : &k_device, std::memory_order_acq_rel);
    return previous == &k_device ? nullptr : previous;
}

bool probe() {
    const probe_backend& b = current_probe();
    return b.probe != nullptr && b.probe();
}

}  // namespace platform::gpu
