#include "engine/gs/gs_context_ops.h"

#include <emmintrin.h>
#include <algorithm>
#include <atomic>
#include <cstring>

namespace vmk {

using namespace platform::gpu;

// ---------------------------------------------------------------- the block

void gs_om_block_set(tvmx::target_state& block, ID3D11RenderTargetView* const* views, u32 count,
                     const float (*colours)[4], ID3D11DepthStencilView* depth, u32 width,
                     u32 height, float clear_depth) {
    const u32 n = views != nullptr ? std::min<u32>(count, 8) : 0;
    for (u32 i = 0; i < 8; ++i) {
        block.colour[i] = i < n ? views[i] : nullptr;
        const float* c = i < n && colours != nullptr ? colours[i] : k_default_clear_colour;
        std::memcpy(block.clear_colour[i], c, sizeof block.clear_colour[i]);
    }
    block.colour_count = n;
    block.depth = depth;
    block.width = width;
    block.height = height;
    block.clear_depth = clear_depth;
}

void gs_om_block_reset(tvmx::target_state& block, ID3D11DepthStencilView* depth, float clear_depth,
                       u32 width, u32 height) {
    gs_om_block_set(block, nullptr, 0, nullptr, depth, width, height, clear_depth);
}

// ---------------------------------------------------------------- clears

namespace {

// The block's bound colour views with their index, in order.
template <class F>
void each_block_target(ID3D11DeviceContext* context, F&& f) {
    const tvmx::target_state* b = gs_target_state_of(context);
    if (b == nullptr) {
        return;
    }
    const u32 n = std::min<u32>(b->colour_count, 8);
    for (u32 i = 0; i < n; ++i) {
        if (b->colour[i] != nullptr) {
            f(i, b->colour[i], b->clear_colour[i]);
        }
    }
}

void clear_block_depth(ID3D11DeviceContext* context, u32 flags, u8 stencil) {
    const tvmx::target_state* b = gs_target_state_of(context);
    if (b != nullptr && b->depth != nullptr) {
        context->ClearDepthStencilView(b->depth, flags, b->clear_depth, stencil);
    }
}

void clear_record_depth(ID3D11DeviceContext* context, const cgs_target* record, u32 flags,
                        u8 stencil) {
    if (context == nullptr || record == nullptr) {
        return;
    }
    ID3D11DepthStencilView* view =
        record == k_default_target
            ? (tvmx::g_current_device != nullptr ? tvmx::g_current_device->depth_view : nullptr)
            : record->dsv();
    if (view != nullptr) {
        context->ClearDepthStencilView(view, flags, gs_target_depth_clear(record), stencil);
    }
}

ID3D11RenderTargetView* colour_view(const cgs_target* record) {
    return static_cast<ID3D11RenderTargetView*>(gs_target_view_info(record).view);
}

}  // namespace

void gs_clear_targets(ID3D11DeviceContext* context, const float (*colours)[4]) {
    each_block_target(context, [&](u32 i, ID3D11RenderTargetView* v, const float*) {
        context->ClearRenderTargetView(v, colours != nullptr ? colours[i] : k_default_clear_colour);
    });
}

void gs_clear_targets_colour(ID3D11DeviceContext* context, const float colour[4]) {
    each_block_target(context, [&](u32, ID3D11RenderTargetView* v, const float*) {
        context->ClearRenderTargetView(v, colour);
    });
}

void gs_clear_targets_stored(ID3D11DeviceContext* context) {
    each_block_target(context, [&](u32, ID3D11RenderTargetView* v, const float* stored) {
        context->ClearRenderTargetView(v, stored);
    });
}

void gs_clear_record(ID3D11DeviceContext* context, const cgs_target* record,
                     const float colour[4]) {
    ID3D11RenderTargetView* v = colour_view(record);
    if (context != nullptr && v != nullptr) {
        context->ClearRenderTargetView(v, colour != nullptr ? colour : k_default_clear_colour);
    }
}

void gs_clear_records(ID3D11DeviceContext* context, const cgs_target* const* records, u32 count,
                      const float (*colours)[4]) {
    for (u32 i = 0; records != nullptr && i < count; ++i) {
        gs_clear_record(context, records[i],
                        colours != nullptr ? colours[i] : k_default_clear_colour);
    }
}

void gs_clear_records_colour(ID3D11DeviceContext* context, const cgs_target* const* records,
                             u32 count, const float colour[4]) {
    for (u32 i = 0; records != nullptr && i < count; ++i) {
        gs_clear_record(context, records[i], colour);
    }
}

void gs_clear_record_stored(ID3D11DeviceContext* context, const cgs_target* record) {
    if (record == k_default_target) {
        return;
    }
    gs_clear_record(context, record,
                    record != nullptr ? record->clear_colour : k_default_clear_colour);
}

void gs_clear_depth(ID3D11DeviceContext* context) {
    clear_block_depth(context, D3D11_CLEAR_DEPTH, 0);
}
void gs_clear_depth_stencil(ID3D11DeviceContext* context, u8 stencil) {
    clear_block_depth(context, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, stencil);
}
void gs_clear_stencil(ID3D11DeviceContext* context, u8 stencil) {
    clear_block_depth(context, D3D11_CLEAR_STENCIL, stencil);
}
void gs_clear_record_depth(ID3D11DeviceContext* context, const cgs_target* record) {
    clear_record_depth(context, record, D3D11_CLEAR_DEPTH, 0);
}
void gs_clear_record_depth_stencil(ID3D11DeviceContext* context, const cgs_target* record,
                                   u8 stencil) {
    clear_record_depth(context, record, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, stencil);
}
void gs_clear_record_stencil(ID3D11DeviceContext* context, const cgs_target* record, u8 stencil) {
    clear_record_depth(context, record, D3D11_CLEAR_STENCIL, stencil);
}

void gs_clear_all(ID3D11DeviceContext* context, u8 stencil) {
    gs_clear_targets_stored(context);
    clear_block_depth(context, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, stencil);
}

// ---------------------------------------------------------------- copies

namespace {

// A record's resource and what copies need of it; the back buffer's taken
// from the swap chain (a reference the holder releases).
struct copy_side {
    ID3D11Resource* resource = nullptr;
    bool owned = false;
    u32 samples = 1;
    DXGI_FORMAT view_format{};
    u32 mips = 1;
    u32 slices = 1;
    bool cube = false;
    u32 width = 0;
    u32 height = 0;

    explicit copy_side(const cgs_target* record) {
        if (record == k_default_target) {
            tvmx::cdevice* d = tvmx::g_current_device;
            ID3D11Texture2D* texture = nullptr;
            if (d == nullptr || d->swap_chain == nullptr ||
                FAILED(d->swap_chain->GetBuffer(0, IID_ID3D11Texture2D,
                                                reinterpret_cast<void**>(&texture))) ||
                texture == nullptr) {
                return;
            }
            D3D11_TEXTURE2D_DESC desc{};
            texture->GetDesc(&desc);
            resource = texture;
            owned = true;
            samples = desc.SampleDesc.Count;
            view_format = tvmx::view_format(d->colour_record.format_word);
            mips = desc.MipLevels != 0 ? desc.MipLevels : 1;
            slices = desc.ArraySize;
            width = desc.Width;
            height = desc.Height;
            return;
        }
        if (record == nullptr) {
            return;
        }
        resource = record->resource;
        samples = record->sample_count();
        view_format = static_cast<DXGI_FORMAT>(gs_format_view_dxgi(record->format));
        mips = std::max<u32>(record->size1 >> 28, 1);
        slices = record->array_size();
        cube = (record->flags & k_target_cube) != 0;
        width = record->width;
        height = record->height;
    }
    ~copy_side() {
        if (owned) {
            resource->Release();
        }
    }
    copy_side(const copy_side&) = delete;
    copy_side& operator=(const copy_side&) = delete;

    u32 index(gs_subresource selector) const {
        u32 slice = gs_subresource_slice(selector);
        if (cube) {
            slice = gs_subresource_face(selector) + 6 * slice;
        }
        return slice * mips + gs_subresource_mip(selector);
    }
};

}  // namespace

u32 gs_record_subresource(const cgs_target* record, gs_subresource selector) {
    return copy_side(record).index(selector);
}

void gs_copy_record(ID3D11DeviceContext* context, const cgs_target* destination,
                    const cgs_target* source) {
    const copy_side d(destination);
    const copy_side s(source);
    if (context != nullptr && d.resource != nullptr && s.resource != nullptr) {
        context->CopyResource(d.resource, s.resource);
    }
}

void gs_copy_subresource(ID3D11DeviceContext* context, const cgs_target* destination,
                         gs_subresource destination_selector, const cgs_target* source,
                         gs_subresource source_selector) {
    const copy_side d(destination);
    const copy_side s(source);
    if (context != nullptr && d.resource != nullptr && s.resource != nullptr) {
        context->CopySubresourceRegion(d.resource, d.index(destination_selector), 0, 0, 0,
                                       s.resource, s.index(source_selector), nullptr);
    }
}

void gs_copy_or_resolve(ID3D11DeviceContext* context, const cgs_target* destination,
                        const cgs_target* source) {
    const copy_side d(destination);
    const copy_side s(source);
    if (context == nullptr || d.resource == nullptr || s.resource == nullptr) {
        return;
    }
    if (s.samples <= 1) {
        context->CopyResource(d.resource, s.resource);
        return;
    }
    const u32 slices = d.cube ? 6 * d.slices : d.slices;
    for (u32 i = 0; i < slices; ++i) {
        context->ResolveSubresource(d.resource, i * d.mips, s.resource, i * s.mips, s.view_format);
    }
}

void gs_copy_or_resolve_sub(ID3D11DeviceContext* context, const cgs_target* destination,
                            gs_subresource destination_selector, const cgs_target* source,
                            gs_subresource source_selector) {
    const copy_side d(destination);
    const copy_side s(source);
    if (context == nullptr || d.resource == nullptr || s.resource == nullptr) {
        return;
    }
    const u32 di = d.index(destination_selector);
    const u32 si = s.index(source_selector);
    if (s.samples > 1) {
        context->ResolveSubresource(d.resource, di, s.resource, si, s.view_format);
    } else if (d.mips > 1 || d.slices > 1 || d.cube) {
        const u32 mip = gs_subresource_mip(source_selector);
        const auto shifted = [&](u32 size) { return std::max<u32>(1, mip < 32 ? size >> mip : 0); };
        const D3D11_BOX box{0, 0, 0, shifted(s.width), shifted(s.height), 1};
        context->CopySubresourceRegion(d.resource, di, 0, 0, 0, s.resource, si, &box);
    } else {
        context->CopyResource(d.resource, s.resource);
    }
}

// ---------------------------------------------------------------- viewports

void gs_set_full_viewport(ID3D11DeviceContext* context, const gs_offset* offset) {
    const tvmx::target_state* b = gs_target_state_of(context);
    if (b == nullptr) {
        return;
    }
    const gs_offset o = offset != nullptr ? *offset : gs_offset{};
    const D3D11_VIEWPORT vp{o.x,  o.y, static_cast<float>(b->width), static_cast<float>(b->height),
                            0.0f, 1.0f};
    context->RSSetViewports(1, &vp);
    const D3D11_RECT r{0, 0, static_cast<s32>(b->width), static_cast<s32>(b->height)};
    context->RSSetScissorRects(1, &r);
}

void gs_set_scissors(ID3D11DeviceContext* context, const D3D11_RECT* rects, u32 count) {
    if (context == nullptr) {
        return;
    }
    if (rects != nullptr && count != 0) {
        context->RSSetScissorRects(
            std::min<u32>(count, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE), rects);
        return;
    }
    const tvmx::target_state* b = gs_target_state_of(context);
    if (b != nullptr) {
        const D3D11_RECT r{0, 0, static_cast<s32>(b->width), static_cast<s32>(b->height)};
        context->RSSetScissorRects(1, &r);
    }
}

void gs_set_viewports(ID3D11DeviceContext* context, const D3D11_RECT* rects, u32 count,
                      const gs_offset* offsets) {
    if (rects == nullptr || count == 0) {
        gs_set_full_viewport(context, offsets);
        return;
    }
    if (context == nullptr) {
        return;
    }
    const u32 n = std::min<u32>(count, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE);
    D3D11_VIEWPORT vp[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
    for (u32 i = 0; i < n; ++i) {
        const gs_offset o = offsets != nullptr ? offsets[i] : gs_offset{};
        vp[i] = {static_cast<float>(rects[i].left) + o.x,
                 static_cast<float>(rects[i].top) + o.y,
                 static_cast<float>(rects[i].right - rects[i].left),
                 static_cast<float>(rects[i].bottom - rects[i].top),
                 0.0f,
                 1.0f};
    }
    context->RSSetViewports(n, vp);
    context->RSSetScissorRects(1, rects);
}

// ---------------------------------------------------------------- deferred contexts

HRESULT gs_create_deferred_context(cgs_deferred_context_record& record) {
    ID3D11Device* device = tvmx::g_device;
    if (device == nullptr) {
        return E_FAIL;
    }
    const HRESULT hr = device->CreateDeferredContext(0, &record.context);
    if (FAILED(hr)) {
        record.context = nullptr;
        return hr;
    }
    record.block = tvmx::target_state{};
    tvmx::target_state* address = &record.block;
    record.context->SetPrivateData(tvmx::k_target_state_guid, sizeof address, &address);
    return hr;
}

void gs_release_deferred_context(cgs_deferred_context_record& record) {
    if (record.extra != nullptr) {
        record.extra->Release();
        record.extra = nullptr;
    }
    if (record.context != nullptr) {
        record.context->SetPrivateData(tvmx::k_target_state_guid, 0, nullptr);
        record.context->Release();
        record.context = nullptr;
    }
}

// ---------------------------------------------------------------- immediate drawing

namespace {

void set_topology(cgs_draw_context& ctx, u32 topology) {
    if (ctx.topology != topology) {
        ctx.topology = topology;
        ctx.context->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
    }
}

void* reserve(cgs_draw_context& ctx, u32 count, u32 stride) {
    ctx.reserved_count = 0;
    ctx.reserved_stride = stride;
    if (ctx.context == nullptr || ctx.ring == nullptr || count == 0 || stride == 0) {
        return nullptr;
    }
    void* p = ctx.ring->map_vertices(ctx.context, count, stride);
    if (p != nullptr) {
        ctx.mapped = true;
        ctx.reserved_count = count;
    }
    return p;
}

// Unmaps the reservation and binds it to `slot`; false when nothing is
// reserved.
bool unmap_and_bind(cgs_draw_context& ctx, u32 slot) {
    if (!ctx.mapped) {
        return false;
    }
    cgs_buffer* buffer = ctx.ring->vertices;
    ctx.context->Unmap(buffer->gpu.buffer, 0);
    // The unmap's writes are complete before the lock word says so.
    _mm_mfence();  // full fence (the unlock below is also a release)
    gs_buffer_unlock(buffer->head);
    ctx.mapped = false;
    ID3D11Buffer* b = buffer->gpu.buffer;
    const UINT stride = ctx.reserved_stride;
    const UINT offset = ctx.ring->vertex_start;
    ctx.context->IASetVertexBuffers(slot, 1, &b, &stride, &offset);
    if (slot == 0) {
        ctx.vertex_buffer = b;
    }
    return true;
}

bool copy_in(cgs_draw_context& ctx, const void* vertices, u32 count, u32 stride, u32 slot) {
    if (vertices == nullptr) {
        return false;
    }
    void* p = reserve(ctx, count, stride);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(p, vertices, u64{count} * stride);
    return unmap_and_bind(ctx, slot);
}

bool bind_indices(cgs_draw_context& ctx, cgs_buffer* buffer) {
    if (buffer == nullptr) {
        return false;
    }
    if (ctx.index_buffer != buffer->gpu.buffer || ctx.index_dirty) {
        ctx.context->IASetIndexBuffer(buffer->gpu.buffer, DXGI_FORMAT_R16_UINT, 0);
        ctx.index_buffer = buffer->gpu.buffer;
        ctx.index_dirty = false;
    }
    return true;
}

cgs_buffer* shared(const cgs_draw_context& ctx, cgs_buffer* gs_shared_indices::*which) {
    return ctx.indices != nullptr ? ctx.indices->*which : nullptr;
}

void apply(cgs_draw_context& ctx) {
    if (ctx.apply != nullptr) {
        ctx.apply(ctx.apply_user);
    }
}

u32 fan_indices(u32 count) {
    const u32 n = std::min(count, k_fan_triangles + 2);
    return n < 3 ? 0 : 3 * n - 6;
}

u32 quad_indices(u32 count) { return count / 4 * 6; }

}  // namespace

void* gs_ctx_begin(cgs_draw_context& ctx, u32 topology, u32 count, u32 stride) {
    if (ctx.context == nullptr) {
        return nullptr;
    }
    set_topology(ctx, topology);
    return reserve(ctx, count, stride);
}

void* gs_ctx_begin_list(cgs_draw_context& ctx, u32 count, u32 stride) {
    return gs_ctx_begin(ctx, k_topology_list, count, stride);
}
void* gs_ctx_begin_quads(cgs_draw_context& ctx, u32 count, u32 stride) {
    return gs_ctx_begin(ctx, k_topology_list, count, stride);
}
void* gs_ctx_begin_strip_quad(cgs_draw_context& ctx, u32 stride) {
    return gs_ctx_begin(ctx, k_topology_strip, 4, stride);
}

void gs_ctx_end(cgs_draw_context& ctx) {
    if (unmap_and_bind(ctx, 0)) {
        apply(ctx);
        ctx.context->Draw(ctx.reserved_count, 0);
    }
}

void gs_ctx_end_fan(cgs_draw_context& ctx) {
    if (unmap_and_bind(ctx, 0) && bind_indices(ctx, shared(ctx, &gs_shared_indices::fan))) {
        apply(ctx);
        if (const u32 n = fan_indices(ctx.reserved_count); n != 0) {
            ctx.context->DrawIndexed(n, 0, 0);
        }
    }
}

void gs_ctx_end_quads(cgs_draw_context& ctx) {
    if (!unmap_and_bind(ctx, 0) || !bind_indices(ctx, shared(ctx, &gs_shared_indices::quads))) {
        return;
    }
    apply(ctx);
    for (u32 base = 0; base < ctx.reserved_count; base += k_quad_chunk_vertices) {
        const u32 chunk = std::min(ctx.reserved_count - base, k_quad_chunk_vertices);
        if (const u32 n = quad_indices(chunk); n != 0) {
            ctx.context->DrawIndexed(n, 0, static_cast<INT>(base));
        }
    }
}

void gs_ctx_end_strip_quad(cgs_draw_context& ctx) {
    if (unmap_and_bind(ctx, 0) && bind_indices(ctx, shared(ctx, &gs_shared_indices::strip_quad))) {
        apply(ctx);
        ctx.context->DrawIndexed(4, 0, 0);
    }
}

void gs_ctx_draw_up(cgs_draw_context& ctx, const void* vertices, u32 count, u32 stride) {
    if (copy_in(ctx, vertices, count, stride, 0)) {
        apply(ctx);
        ctx.context->Draw(count, 0);
    }
}

void gs_ctx_draw_up_fan(cgs_draw_context& ctx, const void* vertices, u32 count, u32 stride) {
    const u32 n = fan_indices(count);
    if (ctx.context == nullptr || n == 0) {
        return;
    }
    set_topology(ctx, k_topology_list);
    const u32 used = n / 3 + 2;
    if (copy_in(ctx, vertices, used, stride, 0) &&
        bind_indices(ctx, shared(ctx, &gs_shared_indices::fan))) {
        apply(ctx);
        ctx.context->DrawIndexed(n, 0, 0);
    }
}

void gs_ctx_draw_up_quads(cgs_draw_context& ctx, const void* vertices, u32 count, u32 stride) {
    if (ctx.context == nullptr || vertices == nullptr || quad_indices(count) == 0) {
        return;
    }
    set_topology(ctx, k_topology_list);
    const auto* bytes = static_cast<const u8*>(vertices);
    for (u32 first = 0; first < count; first += k_quad_chunk_vertices) {
        const u32 chunk = std::min(count - first, k_quad_chunk_vertices);
        const u32 n = quad_indices(chunk);
        if (n == 0 || !copy_in(ctx, bytes + u64{first} * stride, chunk, stride, 0) ||
            !bind_indices(ctx, shared(ctx, &gs_shared_indices::quads))) {
            return;
        }
        apply(ctx);
        ctx.context->DrawIndexed(n, 0, 0);
    }
}

void gs_ctx_draw_up_strip_quad(cgs_draw_context& ctx, const void* vertices, u32 stride) {
    if (ctx.context == nullptr) {
        return;
    }
    set_topology(ctx, k_topology_strip);
    if (copy_in(ctx, vertices, 4, stride, 0) &&
        bind_indices(ctx, shared(ctx, &gs_shared_indices::strip_quad))) {
        apply(ctx);
        ctx.context->DrawIndexed(4, 0, 0);
    }
}

void gs_ctx_draw_up_indexed(cgs_draw_context& ctx, const void* vertices, u32 count,
                            const u16* indices, u32 index_count, u32 stride) {
    if (ctx.context == nullptr || indices == nullptr || index_count == 0 ||
        !copy_in(ctx, vertices, count, stride, 0)) {
        return;
    }
    void* p = ctx.ring->map_indices(ctx.context, index_count);
    if (p == nullptr) {
        return;
    }
    std::memcpy(p, indices, u64{index_count} * 2);
    cgs_buffer* ib = ctx.ring->indices;
    ctx.context->Unmap(ib->gpu.buffer, 0);
    _mm_mfence();  // full fence (the unlock below is also a release)
    gs_buffer_unlock(ib->head);
    ctx.context->IASetIndexBuffer(ib->gpu.buffer, DXGI_FORMAT_R16_UINT, ctx.ring->index_start);
    ctx.index_buffer = ib->gpu.buffer;
    ctx.index_dirty = true;  // bound at an offset: the shared buffers bind again
    apply(ctx);
    ctx.context->DrawIndexed(index_count, 0, 0);
}

void gs_ctx_draw_up_instanced(cgs_draw_context& ctx, const void* instances,
                              u32 vertices_per_instance, u32 instance_count, u32 stride,
                              u32 start_vertex) {
    if (ctx.context != nullptr && copy_in(ctx, instances, instance_count, stride, 1)) {
        apply(ctx);
        ctx.context->DrawInstanced(vertices_per_instance, instance_count, start_vertex, 0);
    }
}

void gs_ctx_draw_up_instanced_indexed(cgs_draw_context& ctx, const void* instances,
                                      u32 indices_per_instance, u32 instance_count, u32 stride,
                                      u32 start_index, s32 base_vertex, u32 start_instance) {
    if (ctx.context != nullptr && copy_in(ctx, instances, instance_count, stride, 1)) {
        apply(ctx);
        ctx.context->DrawIndexedInstanced(indices_per_instance, instance_count, start_index,
                                          base_vertex, start_instance);
    }
}

}  // namespace vmk
