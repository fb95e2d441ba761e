#include "engine/gs/gs_draw_targets.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstring>

#include "engine/gs/gs_draw_constants.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_targets.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

std::atomic<gs_target_texture_lookup> g_lookup{nullptr};

bool look_up(u32 handle, gs_subresource sub, gs_target_texture& out) {
    return gs_look_up_texture(handle, sub, out);
}

constexpr u32 k_no_handle = ~0u;

// The device layer's back buffer and default depth.
struct back_buffer {
    gpu::ID3D11RenderTargetView* view = nullptr;
    gpu::ID3D11DepthStencilView* depth = nullptr;
    u32 width = 0;
    u32 height = 0;
    u32 flags = 0;
    u32 samples = 1;
};

back_buffer the_back_buffer() {
    back_buffer b;
    if (const tvmx::cdevice* d = tvmx::g_current_device; d != nullptr) {
        b.view = d->back_buffer_view;
        b.depth = d->depth_view;
        b.width = d->colour_record.width;
        b.height = d->colour_record.height;
    }
    if (const cgs_system* s = gs_context(); s != nullptr) {
        if (s->screen_width != 0 && s->screen_height != 0) {
            b.width = s->screen_width;
            b.height = s->screen_height;
        }
        b.flags = s->output_format_bits;
        b.samples = s->swap_chain_desc.SampleDesc.Count;
    }
    return b;
}

gpu::ID3D11DepthStencilView* depth_view_of(const cgs_target* depth) {
    if (depth == k_default_target) {
        return the_back_buffer().depth;
    }
    return depth != nullptr ? depth->dsv() : nullptr;
}

float inverse(float v) { return v != 0.0f ? 1.0f / v : 0.0f; }

void release_entry(gs_deferred_resolve& r) {
    if (r.source != nullptr) {
        r.source->Release();
    }
    if (r.destination != nullptr) {
        r.destination->Release();
    }
    r = gs_deferred_resolve{};
}

}  // namespace

bool gs_look_up_texture(u32 handle, gs_subresource sub, gs_target_texture& out) {
    out = gs_target_texture{};
    const gs_target_texture_lookup fn = g_lookup.load(std::memory_order_acquire);
    return fn != nullptr && fn(handle, sub, out);
}

gs_target_texture_lookup gs_set_target_texture_lookup(gs_target_texture_lookup lookup) {
    return g_lookup.exchange(lookup, std::memory_order_acq_rel);
}

u32 gs_target_subresource(const gs_target_texture& t, gs_subresource sub) {
    u32 slice = gs_subresource_slice(sub);
    if (t.cube) {
        slice = gs_subresource_face(sub) + 6 * slice;
    }
    return slice * t.mip_count + gs_subresource_mip(sub);
}

// ---------------------------------------------------------------- binding

void cgs_draw_state::bind_targets(const u32 (*pairs)[2], s32 count, const cgs_target* depth,
                                  u32 /*flags*/) {
    const u32 n = count <= 0 || pairs == nullptr ? 0 : std::min<u32>(count, k_colour_targets);
    set_blend_targets(n);
    gpu::ID3D11RenderTargetView* views[k_colour_targets] = {};
    u32 samples = 1;
    u32 width = 0;
    u32 height = 0;
    for (u32 i = 0; i < k_colour_targets; ++i) {
        target_handles[i][0] = i < n ? pairs[i][0] : k_no_handle;
        target_handles[i][1] = i < n ? pairs[i][1] : 0;
        target_holders[i] = nullptr;
        if (i >= n) {
            continue;
        }
        gs_target_texture t;
        if (look_up(pairs[i][0], pairs[i][1], t)) {
            target_holders[i] = t.holder;
            views[i] = t.target_view;
            if (i == 0) {
                width = t.width;
                height = t.height;
                samples = t.samples;
            }
        }
    }
    depth_record = depth;
    target_flags = depth != nullptr && depth != k_default_target ? depth->flags : 0;
    gpu::ID3D11DepthStencilView* depth_view = depth_view_of(depth);
    if (n == 0) {
        if (depth == k_default_target) {
            const back_buffer b = the_back_buffer();
            width = b.width;
            height = b.height;
        } else if (depth != nullptr) {
            width = depth->width;
            height = depth->height;
        }
    }
    if (n != 0 && pairs[0][0] == 0) {
        // The back buffer with its default depth.
        const back_buffer b = the_back_buffer();
        views[0] = b.view;
        depth_record = k_default_target;
        depth_view = b.depth;
        width = b.width;
        height = b.height;
        target_flags = b.flags;
        samples = b.samples;
        bind_views(1, views, depth_view);
        set_blend_targets(1);
    } else if (n == 0) {
        bind_views(0, nullptr, depth_view);
        set_blend_targets(0);
    } else {
        bind_views(n, views, depth_view);
    }
    target_width = width;
    target_height = height;
    if (tvmx::target_state* record = gs_target_state_of(context); record != nullptr) {
        const float clear_depth = gs_target_depth_clear(depth_record);
        *record = tvmx::target_state{};
        const u32 bound = colour_count > 0 ? static_cast<u32>(colour_count) : 0;
        std::copy(colour_targets, colour_targets + bound, record->colour);
        record->colour_count = bound;
        record->depth = depth_target;
        record->width = width;
        record->height = height;
        record->clear_depth = clear_depth;
    }
    target_samples = samples != 0 ? samples : 1;
    reset();
}

void cgs_draw_state::unbind_targets() {
    if (colour_count == 0) {
        return;
    }
    if (tvmx::target_state* record = gs_target_state_of(context); record != nullptr) {
        *record = tvmx::target_state{};
    }
    if (context != nullptr) {
        context->OMSetRenderTargets(0, nullptr, nullptr);
    }
    std::fill(std::begin(colour_targets), std::end(colour_targets), nullptr);
    depth_target = nullptr;
    for (u32 i = 0; i < resolve_count && context != nullptr; ++i) {
        gs_deferred_resolve& r = resolves[i];
        context->ResolveSubresource(r.destination, r.destination_sub, r.source, r.source_sub,
                                    r.format);
    }
    release_resolves();
    for (u32 i = 0; i < k_colour_targets; ++i) {
        target_handles[i][0] = k_no_handle;
        target_handles[i][1] = 0;
        target_holders[i] = nullptr;
    }
    colour_count = 0;
    target_flags = 0;
    target_samples = 1;
    depth_record = nullptr;
    reset();
}

void cgs_draw_state::release_resolves() {
    for (u32 i = 0; i < resolve_count; ++i) {
        release_entry(resolves[i]);
    }
    if (resolves != nullptr) {
        if (cgs_system* s = gs_context(); s != nullptr && s->gs_allocator != nullptr) {
            s->gs_allocator->free(resolves);
        }
    }
    resolves = nullptr;
    resolve_count = 0;
    resolve_capacity = 0;
}

void cgs_draw_state::set_targets(const u32 (*pairs)[2], s32 count, const cgs_target* depth,
                                 u32 flags) {
    const u32 n = count <= 0 || pairs == nullptr ? 0 : std::min<u32>(count, k_colour_targets);
    bool same = static_cast<s32>(n) == (colour_count > 0 ? colour_count : 0) &&
                depth == depth_record && (n != 0 || colour_count != 0);
    for (u32 i = 0; same && i < n; ++i) {
        same = pairs[i][0] == target_handles[i][0] && pairs[i][1] == target_handles[i][1];
    }
    // The groups asked for travel across the change.
    cgs_state_snapshot carried;
    carried.init();
    save_state(carried, flags);
    if (same) {
        restore_state(carried);
        set_viewports(nullptr, nullptr, nullptr, 1);
    } else {
        unbind_targets();
        bind_targets(pairs, count, depth, flags);
        restore_state(carried);
        fill_empty_textures(flags);
        const float w = static_cast<float>(target_width);
        const float h = static_cast<float>(target_height);
        for (u32 i = 0; i < 4; ++i) {
            viewports[i] = {0, 0, static_cast<s32>(target_width), static_cast<s32>(target_height)};
            scissors[i] = viewports[i];
            depth_ranges[i][0] = 0.0f;
            depth_ranges[i][1] = 1.0f;
        }
        size_constants[0] = w;
        size_constants[1] = h;
        size_constants[2] = inverse(w);
        size_constants[3] = inverse(h);
        if (constants != nullptr) {
            gs_constant_set_vector(*constants, gs_camera_vector(k_camera_target_size),
                                   {w, h, inverse(w), inverse(h)});
        }
        viewport_count = 1;
        // Binding a target sets the device's viewport (and scissor) to its
        // size: the old target's would cut or place the drawing wrongly.
        if (context != nullptr) {
            const gpu::D3D11_VIEWPORT vp{0.0f, 0.0f, w, h, 0.0f, 1.0f};
            const gpu::D3D11_RECT sc{0, 0, static_cast<s32>(target_width),
                                     static_cast<s32>(target_height)};
            context->RSSetViewports(1, &vp);
            context->RSSetScissorRects(1, &sc);
        }
    }
    if (constants == nullptr) {
        return;
    }
    if (n != 0 && pairs[0][0] == 0) {
        const back_buffer b = the_back_buffer();
        set_screen_transform(static_cast<float>(b.width), static_cast<float>(b.height), 0, 0);
    } else {
        set_screen_transform(static_cast<float>(target_width), static_cast<float>(target_height), 0,
                             0);
    }
}

bool cgs_draw_state::is_bound_target(u32 texture) const {
    const u32 n = colour_count > 0 ? static_cast<u32>(colour_count) : 0;
    for (u32 i = 0; i < n; ++i) {
        if (target_handles[i][0] == texture) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- viewports

void cgs_draw_state::set_viewports(const gs_scissor_record* rects,
                                   const gs_scissor_record* scissor_rects, const float (*depths)[2],
                                   u32 count) {
    const u32 n = std::clamp<u32>(count, 1, 4);
    const s32 w = static_cast<s32>(target_width);
    const s32 h = static_cast<s32>(target_height);
    gpu::D3D11_VIEWPORT vp[4] = {};
    gpu::D3D11_RECT sc[4] = {};
    for (u32 i = 0; i < 4; ++i) {
        if (i >= n) {
            viewports[i] = {};
            scissors[i] = {};
            depth_ranges[i][0] = depth_ranges[i][1] = 0.0f;
            continue;
        }
        gs_scissor_record r = rects != nullptr ? rects[i] : gs_scissor_record{0, 0, w, h};
        r.left = std::clamp(r.left, 0, w);
        r.right = std::clamp(r.right, 0, w);
        r.top = std::clamp(r.top, 0, h);
        r.bottom = std::clamp(r.bottom, 0, h);
        gs_scissor_record s = r;
        if (scissor_rects != nullptr) {
            s.left = std::max(r.left, scissor_rects[i].left);
            s.top = std::max(r.top, scissor_rects[i].top);
            s.right = std::min(r.right, scissor_rects[i].right);
            s.bottom = std::min(r.bottom, scissor_rects[i].bottom);
        }
        viewports[i] = r;
        scissors[i] = s;
        depth_ranges[i][0] = depths != nullptr ? depths[i][0] : 0.0f;
        depth_ranges[i][1] = depths != nullptr ? depths[i][1] : 1.0f;
        vp[i] = {static_cast<float>(r.left),
                 static_cast<float>(r.top),
                 static_cast<float>(r.right - r.left),
                 static_cast<float>(r.bottom - r.top),
                 depth_ranges[i][0],
                 depth_ranges[i][1]};
        sc[i] = {s.left, s.top, s.right, s.bottom};
    }
    const float vw = static_cast<float>(viewports[0].right - viewports[0].left);
    const float vh = static_cast<float>(viewports[0].bottom - viewports[0].top);
    size_constants[0] = vw;
    size_constants[1] = vh;
    size_constants[2] = inverse(vw);
    size_constants[3] = inverse(vh);
    if (context != nullptr) {
        context->RSSetViewports(n, vp);
        context->RSSetScissorRects(n, sc);
    }
    viewport_count = n;
    if (constants != nullptr) {
        set_screen_transform(FLT_MAX, FLT_MAX, 0, 0);
    }
}

// ---------------------------------------------------------------- clears

void cgs_draw_state::clear(u32 flags, u32 colour, u32 stencil) {
    if ((target_flags & k_target_depth_bound) == 0 ||
        (target_flags & k_target_depth_variant) == k_target_depth_variant) {
        flags &= ~k_clear_depth;
    }
    if ((target_flags & k_target_has_stencil) == 0) {
        flags &= ~k_clear_stencil;
    }
    if (colour_count < 0) {
        flags &= ~(k_clear_colour | k_clear_discard);
    }
    const u32 bound = colour_count > 0 ? static_cast<u32>(colour_count) : 0;
    if (context == nullptr) {
        return;
    }
    if ((flags & k_clear_discard) != 0) {
        for (u32 i = 0; i < bound; ++i) {
            if (colour_targets[i] != nullptr) {
                context->DiscardView(colour_targets[i]);
            }
        }
        if (depth_target != nullptr) {
            context->DiscardView(depth_target);
        }
        // A discarded target is never cleared to a colour after it.
        flags &= ~(k_clear_discard | k_clear_colour);
    }
    if ((flags & k_clear_colour) != 0) {
        const float c[4] = {static_cast<float>(colour & 0xFF) / 255.0f,
                            static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                            static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                            static_cast<float>(colour >> 24) / 255.0f};
        for (u32 i = 0; i < bound; ++i) {
            if (colour_targets[i] != nullptr) {
                context->ClearRenderTargetView(colour_targets[i], c);
            }
        }
    }
    u32 ds = 0;
    if ((flags & k_clear_depth) != 0) {
        ds |= gpu::D3D11_CLEAR_DEPTH;
    }
    if ((flags & k_clear_stencil) != 0) {
        ds |= gpu::D3D11_CLEAR_STENCIL;
    }
    if (ds != 0 && depth_target != nullptr) {
        const tvmx::target_state* record = gs_target_state_of(context);
        const float depth =
            record != nullptr ? record->clear_depth : gs_target_depth_clear(depth_record);
        context->ClearDepthStencilView(depth_target, ds, depth, static_cast<u8>(stencil & 0xFF));
    }
    reset_programs();
}

// ---------------------------------------------------------------- copies and resolves

void cgs_draw_state::copy_texture(u32 destination, u32 source) {
    gs_target_texture d;
    gs_target_texture s;
    if (context == nullptr || !look_up(destination, 0, d) || !look_up(source, 0, s) ||
        d.resource == nullptr || s.resource == nullptr) {
        return;
    }
    context->CopyResource(d.resource, s.resource);
}

void cgs_draw_state::resolve_texture(u32 source, u32 destination, u32 source_sub,
                                     u32 destination_sub, u32 flags) {
    gs_target_texture s;
    gs_target_texture d;
    if (context == nullptr || !look_up(source, source_sub, s) ||
        !look_up(destination, destination_sub, d) || s.resource == nullptr ||
        d.resource == nullptr) {
        return;
    }
    const u32 si = gs_target_subresource(s, source_sub);
    const u32 di = gs_target_subresource(d, destination_sub);
    // A source of one sample resolves as a copy: the device refuses to
    // resolve what is not multisampled.
    if (d.holder == nullptr || (flags & k_resolve_copy) != 0 || s.samples <= 1) {
        context->CopySubresourceRegion(d.resource, di, 0, 0, 0, s.resource, si, nullptr);
        return;
    }
    const u32 bound = colour_count > 0 ? static_cast<u32>(colour_count) : 0;
    const bool in_use =
        (flags & k_resolve_now) == 0 &&
        std::find(target_holders, target_holders + bound, d.holder) != target_holders + bound;
    if (!in_use) {
        context->ResolveSubresource(d.resource, di, s.resource, si, s.view_format);
        return;
    }
    if (resolve_count == resolve_capacity) {
        cgs_system* sys = gs_context();
        const u32 capacity = gs_resolve_list_grow(resolve_capacity);
        void* block = sys != nullptr && sys->gs_allocator != nullptr
                          ? sys->gs_allocator->allocate(capacity * sizeof(gs_deferred_resolve),
                                                        alignof(gs_deferred_resolve))
                          : nullptr;
        if (block == nullptr) {
            // No room to defer: resolving now loses less than dropping it.
            context->ResolveSubresource(d.resource, di, s.resource, si, s.view_format);
            return;
        }
        auto* grown = static_cast<gs_deferred_resolve*>(block);
        for (u32 i = 0; i < capacity; ++i) {
            new (&grown[i]) gs_deferred_resolve{};
        }
        if (resolves != nullptr) {
            std::memcpy(static_cast<void*>(grown), resolves,
                        resolve_count * sizeof(gs_deferred_resolve));
            sys->gs_allocator->free(resolves);
        }
        resolves = grown;
        resolve_capacity = capacity;
    }
    s.resource->AddRef();
    d.resource->AddRef();
    resolves[resolve_count++] = {s.resource, d.resource, si, di, s.view_format};
}

}  // namespace vmk
