// The render core started on the recording GPU backend, stopped after each
// test, with helpers that record marker work and read the immediate trace.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "engine/core/system.h"
#include "engine/gs/render_core.h"
#include "platform/gpu/recording.h"

namespace gs_test {

using namespace vmk;

// Replays as OMSetDepthStencilState(null, id): a trace entry that names it.
inline void mark_call(const gs_native_callable* self, cgs_draw_state** ds) {
    (*ds)->context->OMSetDepthStencilState(nullptr,
                                           static_cast<platform::gpu::UINT>(self->words[0]));
}

inline void record_mark(u32 id) {
    gs_native_callable c;
    c.call = mark_call;
    c.words[0] = id;
    gs_record_native_command(c);
}

// The ids of the marks in a trace, in order.
inline std::vector<u32> marks(platform::gpu::ID3D11DeviceContext* context) {
    std::vector<u32> ids;
    for (const auto& e : platform::gpu::recording::trace(context)) {
        if (std::string_view(e.op) == "OMSetDepthStencilState") {
            ids.push_back(static_cast<u32>(e.args[1]));
        }
    }
    return ids;
}

class core_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(system_init(nullptr), 0);  // the handle table the threads need
        platform::gpu::set_backend(platform::gpu::backend_kind::recording);
        gs_set_draw_index(0);
        ASSERT_EQ(gs_core_start({}), k_ok);
        immediate = g_render_system->immediate->context;
    }
    void TearDown() override {
        gs_set_threaded(true);
        gs_core_stop();
        system_shutdown();
    }
    cgs_render_context& main() { return g_render_contexts[0]; }

    platform::gpu::ID3D11DeviceContext* immediate = nullptr;
};

}  // namespace gs_test
