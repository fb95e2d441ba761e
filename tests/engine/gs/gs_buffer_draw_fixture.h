// The render core on the recording backend with what buffer draws need to
// reach the device's draw calls: a vertex shader that reads no attributes
// (bound on the immediate context), real vertex and index buffers, and the
// shared quad and fan index buffers installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gs/gs_buffer_draw.h"
#include "tests/engine/gs/gs_fixture.h"
#include "tools/fixtures/shader_blob_writer.h"

namespace gs_test {

namespace gpu = platform::gpu;

// The packets recorded in `c` since `from`.
inline std::vector<cpacket*> packets_since(const cgs_render_context& c, u8* from) {
    std::vector<cpacket*> out;
    for (u8* at = from; at < c.write;) {
        auto* p = reinterpret_cast<cpacket*>(at);
        out.push_back(p);
        at += p->next;
    }
    return out;
}

// The draw calls of a trace as "op a b c ..." with the op's own arguments.
inline std::vector<std::string> draws(gpu::ID3D11DeviceContext* context) {
    std::vector<std::string> out;
    for (const auto& e : gpu::recording::trace(context)) {
        const std::string_view op = e.warning() ? std::string_view(e.note) : e.op;
        for (std::string_view name : {"DrawIndexedInstanced", "DrawInstanced", "DrawIndexed",
                                      "Draw", "UpdateSubresource"}) {
            if (!e.warning() && op == name) {
                std::string s(op);
                const u32 n = name == "UpdateSubresource" ? 1 : e.arg_count;
                for (u32 i = 0; i < n; ++i) {
                    s += " " + std::to_string(static_cast<s64>(e.args[i]));
                }
                out.push_back(s);
            }
        }
    }
    return out;
}

class buffer_draw_test : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        vb.count = 100;
        vb.stride = 16;
        vb.head.byte_size = 1600;
        ib.count = 60;
        vb.companion = &ib;
        other_vb.count = vb.count;
        other_vb.stride = vb.stride;
        gs_set_buffer_draw_indices(&shared);
        // A vertex shader that reads no attributes, so draws need no layout,
        // and real index buffers, so indexed draws pass the device's checks.
        gpu::ID3D11Device* device = g_render_system->device;
        fixtures::blob_plan plan;
        plan.stage = fixtures::shader_stage::vertex;
        plan.inputs = {{"SV_VertexID", 0, 6, 1, 0, 1}};
        plan.outputs = {{"SV_Position", 0, 1, 3, 0, 0xF}};
        const auto blob = fixtures::write_shader_blob(plan);
        ASSERT_EQ(device->CreateVertexShader(blob.data(), blob.size(), nullptr, &shader),
                  gpu::S_OK);
        const gpu::D3D11_BUFFER_DESC desc{
            1536, gpu::D3D11_USAGE_DEFAULT, gpu::D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
        for (cgs_buffer* b : {&ib, &quad_indices, &fan_indices}) {
            ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &b->gpu.buffer), gpu::S_OK);
        }
        const gpu::D3D11_BUFFER_DESC vertices{
            1600, gpu::D3D11_USAGE_DEFAULT, gpu::D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
        ASSERT_EQ(device->CreateBuffer(&vertices, nullptr, &vb.gpu.buffer), gpu::S_OK);
        gs_native_callable c;
        c.call = bind_shader;
        c.words[0] = reinterpret_cast<std::uintptr_t>(shader);
        gs_record_native_command(c);
        replay();
    }
    void TearDown() override {
        replay();  // nothing left to replay on the buffers below
        gs_set_buffer_draw_indices(nullptr);
        for (cgs_buffer* b : {&vb, &ib, &quad_indices, &fan_indices}) {
            b->gpu.buffer->Release();
        }
        shader->Release();
        core_fixture::TearDown();
    }
    static void bind_shader(const gs_native_callable* self, cgs_draw_state** ds) {
        (*ds)->apply();
        (*ds)->context->VSSetShader(reinterpret_cast<gpu::ID3D11VertexShader*>(self->words[0]),
                                    nullptr, 0);
    }
    // Replays what was recorded: the draw calls the immediate context saw.
    std::vector<std::string> replay() {
        gpu::recording::clear_trace(immediate);
        gs_core_frame();
        gs_core_wait_render(false);
        return draws(immediate);
    }

public:
    cgs_buffer vb, ib, other_vb;
    cgs_buffer quad_indices, fan_indices;
    gpu::ID3D11VertexShader* shader = nullptr;
    gs_shared_indices shared{&quad_indices, &fan_indices, nullptr};
};

}  // namespace gs_test
