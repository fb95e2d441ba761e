// Serving 8,192 in-memory requests through the request ring (queue, serve in
// ring order, completion copying each request's bytes) against copying the
// same bytes with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "src/file/file_manager.h"

namespace {

constexpr int k_requests = 8192;

struct sink {
    char* out = nullptr;
    std::size_t at = 0;
    const char* in = nullptr;
};

// The completion a data file would run: it uses the bytes it was handed.
void copy_out(void* user, vmk::u32 size, vmk::u32 success, vmk::u32, vmk::u8) {
    auto* s = static_cast<sink*>(user);
    if (success != 0) {
        std::memcpy(s->out + s->at, s->in + s->at, size);
        s->at += size;
    }
}

void BM_FileManagerServe(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    CFileManager* manager = CFileManager::Create(8192);
    if (manager == nullptr) {
        state.SkipWithError("no file manager");
        return;
    }
    std::vector<char> in(bytes * k_requests, 'x');
    std::vector<char> out(bytes * k_requests);
    sink s{out.data(), 0, in.data()};
    for (auto _ : state) {
        s.at = 0;
        for (int i = 0; i < k_requests; ++i) {
            manager->EnqueueLoaded("", in.data() + i * bytes, static_cast<vmk::u32>(bytes),
                                   &copy_out, &s);
        }
        while (manager->IsBusy() != 0) {
            manager->Serve();
        }
        manager->Serve();  // frees the last finished slot
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k_requests *
                            static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * k_requests);
    CFileManager::Destroy();
}

void BM_FileManagerServe_Baseline(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<char> in(bytes * k_requests, 'x');
    std::vector<char> out(bytes * k_requests);
    for (auto _ : state) {
        for (int i = 0; i < k_requests; ++i) {
            std::memcpy(out.data() + i * bytes, in.data() + i * bytes, bytes);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k_requests *
                            static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * k_requests);
}

BENCHMARK(BM_FileManagerServe)->Arg(256)->Arg(4096);
BENCHMARK(BM_FileManagerServe_Baseline)->Arg(256)->Arg(4096);

}  // namespace
