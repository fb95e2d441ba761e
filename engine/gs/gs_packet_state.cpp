#include "engine/gs/gs_packet_state.h"

#include <cstdint>

#include "engine/gs/gs_buffers.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

gs_executor_flags g_executors[k_deferred_rows + 1];

void bind_stream(cgs_draw_state& ds, u32 slot, void* object, u32 offset) {
    auto* buffer = static_cast<cgs_buffer*>(object);
    gpu::ID3D11Buffer* b = buffer != nullptr ? buffer->gpu.buffer : nullptr;
    const u64 key = reinterpret_cast<std::uintptr_t>(b);
    if (ds.vertex_buffers[slot] == key && (b == nullptr || ds.vertex_offsets[slot] == offset)) {
        return;
    }
    const gpu::UINT stride = buffer != nullptr ? buffer->stride : 0;
    const gpu::UINT at = b != nullptr ? offset : 0;
    ds.context->IASetVertexBuffers(slot, 1, &b, &stride, &at);
    ds.vertex_buffers[slot] = key;
    ds.vertex_offsets[slot] = at;
}

}  // namespace

gs_executor_flags& gs_executor_state(u32 executor) {
    return g_executors[executor <= k_deferred_rows ? executor : k_deferred_rows];
}

void gs_load_packet_buffers(cgs_draw_state& ds, const cpacket_base& p) {
    const u64 m = p.change_mask;
    const gs_draw_snapshot& s = p.snapshot;
    if (ds.context != nullptr) {
        if (m & k_dirty_vertex_buffer) {
            bind_stream(ds, 0, s.vertex_buffer, s.vertex_buffer_word);
        }
        if (m & k_dirty_instance_buffer) {
            bind_stream(ds, 1, s.instance_buffer, s.instance_buffer_word);
        }
        if (m & k_dirty_index_buffer) {
            auto* buffer = static_cast<cgs_buffer*>(s.index_buffer);
            gpu::ID3D11Buffer* b = buffer != nullptr ? buffer->gpu.buffer : nullptr;
            const u64 key = reinterpret_cast<std::uintptr_t>(b);
            const u32 offset = b != nullptr ? s.index_buffer_word : 0;
            if (ds.index_buffer != key || ds.index_offset != offset) {
                ds.context->IASetIndexBuffer(
                    b, b != nullptr ? gpu::DXGI_FORMAT_R16_UINT : gpu::DXGI_FORMAT_UNKNOWN, offset);
                ds.index_buffer = key;
                ds.index_offset = offset;
            }
        }
    }
    gs_executor_flags& e = gs_executor_state(gs_executor_index());
    if (m & k_dirty_index_buffer) {
        e.index_object = s.index_buffer;
    }
    if (m & k_dirty_depth_stencil) {
        constexpr u64 both = k_depth_key_test | k_depth_key_write;
        e.writes_depth = (s.depth_key & both) == both ? 1 : 0;
    }
    e.written |= e.writes_depth;
}

}  // namespace vmk
