// A fresh graphics-system context over a recording device, its graphics
// allocator counting what is still allocated, for the tests of objects the
// graphics system makes on the device.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/gs/gs_system.h"
#include "engine/tvmx/device.h"
#include "platform/gpu/recording.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace gs_test {

// malloc underneath; counts blocks allocated and not yet freed.
class counting_allocator final : public vmk::isl_allocator {
public:
    void* allocate(std::size_t size, std::size_t alignment) override {
        const std::size_t a = alignment < 16 ? 16 : alignment;
        void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
        if (p != nullptr) {
            live.fetch_add(1);
        }
        return p;
    }
    void* reallocate(void*, std::size_t, std::size_t) override { return nullptr; }
    void free(void* pointer) override {
        if (pointer != nullptr) {
            live.fetch_sub(1);
            std::free(pointer);
        }
    }
    std::atomic<int> live{0};
};

class device_fixture : public context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        system->gs_allocator = &allocator;
        platform::gpu::set_backend(platform::gpu::backend_kind::recording);
        device = new ::tvmx::cdevice;
        ::tvmx_device_params params;
        params.buffer_count = 2;
        ASSERT_EQ(::tvmx_create_device(device, &params, nullptr), platform::gpu::S_OK);
        context = device->immediate;
        platform::gpu::recording::clear_trace(context);
        vmk::gs_device_calls calls;
        calls.d3d_device = []() -> platform::gpu::ID3D11Device* { return ::tvmx::g_device; };
        vmk::gs_install_device_calls(calls);  // the context fixture restores the old ones
    }
    void TearDown() override {
        ::tvmx_destroy_device(device);
        delete device;
        EXPECT_EQ(allocator.live.load(), 0) << "graphics blocks left allocated";
        context_fixture::TearDown();
    }
    // The trace entries of one call.
    std::vector<platform::gpu::recording::trace_entry> calls(std::string_view op) const {
        std::vector<platform::gpu::recording::trace_entry> out;
        for (const auto& e : platform::gpu::recording::trace(context)) {
            if (op == e.op) {
                out.push_back(e);
            }
        }
        return out;
    }

    counting_allocator allocator;
    ::tvmx::cdevice* device = nullptr;
    platform::gpu::ID3D11DeviceContext* context = nullptr;
};

}  // namespace gs_test
