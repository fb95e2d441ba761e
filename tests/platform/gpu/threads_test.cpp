// The device is free-threaded; each deferred context belongs to one thread.
// Four threads create resources and record command lists at once; the
// immediate context then runs the lists, whose bytes must all arrive.
#include <gtest/gtest.h>

#include <thread>

#include "gpu_fixture.h"

namespace {

using namespace gpu_test;

class Threads : public gpu_fixture {};

TEST_F(Threads, DeferredContextsRecordWhileTheDeviceCreates) {
    constexpr int k_threads = 4;
    constexpr int k_buffers = 50;
    std::vector<com_ptr<ID3D11CommandList>> lists(k_threads);
    std::vector<std::vector<com_ptr<ID3D11Buffer>>> buffers(k_threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < k_threads; ++t) {
        workers.emplace_back([&, t] {
            com_ptr<ID3D11DeviceContext> deferred;
            ASSERT_EQ(device->CreateDeferredContext(0, deferred.put()), S_OK);
            for (int i = 0; i < k_buffers; ++i) {
                D3D11_BUFFER_DESC d{
                    16, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0,
                    0};
                com_ptr<ID3D11Buffer> b;
                ASSERT_EQ(device->CreateBuffer(&d, nullptr, b.put()), S_OK);
                D3D11_MAPPED_SUBRESOURCE m;
                ASSERT_EQ(deferred->Map(b.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
                std::memset(m.pData, t * k_buffers + i, 16);
                deferred->Unmap(b.get(), 0);
                buffers[t].push_back(std::move(b));
            }
            ASSERT_EQ(deferred->FinishCommandList(FALSE, lists[t].put()), S_OK);
        });
    }
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < k_threads; ++t) {
        ASSERT_TRUE(lists[t]);
        ctx->ExecuteCommandList(lists[t].get(), FALSE);
    }
    for (int t = 0; t < k_threads; ++t) {
        for (int i = 0; i < k_buffers; ++i) {
            EXPECT_EQ(read(buffers[t][i].get()),
                      bytes(16, static_cast<std::uint8_t>(t * k_buffers + i)));
        }
    }
}

}  // namespace
