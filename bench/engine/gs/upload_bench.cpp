// Streaming a draw's constants: the pooled buffer's look-up, a discarding map,
// the copy of 31 vectors and the unmap, against a memcpy of the same bytes.
// The device is the GPU layer's null backend, so the figure is the engine's
// own path plus the backend's map bookkeeping.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_system.h"
#include "engine/tvmx/device.h"

namespace {

using namespace vmk;
namespace g = platform::gpu;

constexpr u32 k_vectors = 31;

// A context, a null device and one pool, made once for the whole run.
struct upload_setup {
    std::unique_ptr<cgs_system> system = std::make_unique<cgs_system>();
    tvmx::cdevice device;
    std::unique_ptr<cgs_cbuffer_pool> pool = std::make_unique<cgs_cbuffer_pool>();
    bool ok = false;

    upload_setup() {
        g_cgs_system.store(system.get());
        g::set_backend(g::backend_kind::null);
        tvmx_device_params params;
        params.buffer_count = 2;
        ok = tvmx_create_device(&device, &params, nullptr) == g::S_OK;
    }
    ~upload_setup() {
        pool->release_all();
        if (ok) {
            tvmx_destroy_device(&device);
        }
        g_cgs_system.store(nullptr);
    }
};

upload_setup& setup() {
    static upload_setup s;
    return s;
}

void BM_CbufferUpload(benchmark::State& state) {
    upload_setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no device");
        return;
    }
    alignas(16) float vectors[k_vectors * 4] = {};
    u32 id = 0;
    for (auto _ : state) {
        vectors[0] = static_cast<float>(id);
        benchmark::DoNotOptimize(
            gs_constant_buffer_upload(s.device.immediate, *s.pool, id & 7, k_vectors, vectors));
        ++id;
    }
    state.SetBytesProcessed(state.iterations() * sizeof vectors);
}
BENCHMARK(BM_CbufferUpload);

void BM_CbufferUpload_Baseline(benchmark::State& state) {
    alignas(16) float vectors[k_vectors * 4] = {};
    alignas(16) static float target[8][k_vectors * 4];
    u32 id = 0;
    for (auto _ : state) {
        vectors[0] = static_cast<float>(id);
        std::memcpy(target[id & 7], vectors, sizeof vectors);
        benchmark::ClobberMemory();
        ++id;
    }
    state.SetBytesProcessed(state.iterations() * sizeof vectors);
}
BENCHMARK(BM_CbufferUpload_Baseline);

}  // namespace
