#include "engine/gs/gs_target_textures.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/lock.h"
#include "engine/gs/gs_depth_target.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"

namespace vmk {

namespace {

using namespace platform::gpu;

constexpr u32 k_texture_destroy_hook = 3;
constexpr u32 k_max_side = 0x3FFF;  // what the target records' size words hold
constexpr u32 k_max_slices = 2048;
constexpr HRESULT k_e_fail = static_cast<HRESULT>(0x80004005);

gs_blit_draw g_blit_draw = nullptr;

isl_allocator* records() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : nullptr;
}

template <class T>
T* make_record() {
    isl_allocator* a = records();
    void* p = a != nullptr ? a->allocate(sizeof(T), alignof(T)) : nullptr;
    return p != nullptr ? new (p) T : nullptr;
}

template <class T>
void free_record(T* r) {
    r->~T();
    records()->free(r);
}

bool side_ok(u32 side) { return side != 0 && side <= k_max_side; }

void clear_floats(u32 rgba, float out[4]) {
    for (u32 i = 0; i < 4; ++i) {
        out[i] = static_cast<float>((rgba >> (8 * i)) & 0xFF) / 255.0f;
    }
}

// ---- depth surfaces

void free_surface(cgs_depth_surface* r) {
    if ((r->flags & (k_depth_owned | k_depth_standalone | k_depth_view | k_depth_read_only)) != 0) {
        gs_release_target(&r->view);
    }
    free_record(r);
}

// The depth view of a new surface; false (the record untouched) when the
// device refuses.
bool make_depth_view(cgs_depth_surface* r, u32 width, u32 height, u32 count, gs_format format,
                     u32 request_flags) {
    const u32 flags =
        k_usage_depth_stencil |
        ((request_flags & k_texreq_reversed_depth) != 0 ? k_target_reversed_depth : 0);
    const HRESULT hr = count > 1
                           ? gs_create_ds_2d_array(&r->view, width, height, count, format, 1, flags)
                           : gs_create_ds_2d(&r->view, width, height, format, 1, flags);
    return SUCCEEDED(hr);
}

cgs_depth_surface* new_surface(u32 width, u32 height, u32 count, gs_format format, u32 flags) {
    cgs_depth_surface* r = make_record<cgs_depth_surface>();
    if (r == nullptr) {
        return nullptr;
    }
    r->format = format;
    r->flags = flags | (gs_format_has_stencil(format) ? k_depth_stencil : 0);
    r->width = static_cast<u16>(width);
    r->height = static_cast<u16>(height);
    r->array_count = count;
    return r;
}

// A description of a depth surface's resource, for the shader-resource view
// over it.
cgs_device_texture depth_source(const cgs_depth_surface& r) {
    cgs_device_texture s;
    s.resource = r.view.resource;
    s.format = r.format;
    s.flags = k_usage_depth_stencil | 2u << 18 | (r.array_count > 1 ? k_texture_array_bit : 0);
    s.size1 = (r.width - 1u) | (r.height - 1u) << 14 | 1u << 28;
    s.size2 = (r.array_count - 1) << k_size2_array_shift;
    s.width = r.width;
    s.height = r.height;
    s.depth = 1;
    return s;
}

u32 depth_texture(u32 width, u32 height, u32 count, gs_format format, const HashedName& key,
                  u32 request_flags, const char* name) {
    const gs_format readable = gs_depth_readable_format(format);
    if (!side_ok(width) || !side_ok(height) || count == 0 || count > k_max_slices ||
        readable == 0) {
        return 0;
    }
    cgs_depth_surface* r = new_surface(width, height, count, format, request_flags | k_depth_owned);
    if (r == nullptr) {
        return 0;
    }
    if (!make_depth_view(r, width, height, count, format, request_flags)) {
        free_record(r);
        return 0;
    }
    cgs_device_texture view;
    if (gs_create_texture_view(&view, depth_source(*r), k_subresource_all, readable, false) !=
        k_ok) {
        free_surface(r);
        return 0;
    }
    const u32 kind = count > 1 ? k_texkind_2d_array : k_texkind_2d;
    owner_guard hold(gs_texture_table_lock());
    const u32 handle =
        gs_texture_adopt(view, kind, width, height, count, readable, k_usage_shader_resource, key,
                         request_flags | k_texreq_depth_surface, name);
    if (handle == 0) {
        free_surface(r);
        return 0;
    }
    r->texture = handle;
    gs_texture_object(handle)->attached = r;
    return handle;
}

// ---- render-target records

void free_target_record(cgs_render_target* r) {
    if (r->views != nullptr) {
        for (u32 i = 0; i < r->usable; ++i) {
            gs_release_target(&r->views[i]);
        }
        records()->free(r->views);
    }
    free_record(r);
}

// The records's views for every face, mip and slice of `t`; null when one
// fails (everything made is released).
cgs_render_target* build_views(const cgs_texture& t, u32 clear_colour) {
    cgs_render_target* r = make_record<cgs_render_target>();
    if (r == nullptr) {
        return nullptr;
    }
    const u32 kind = t.kind();
    r->format = t.format;
    r->request_flags = t.request_flags;
    r->width = t.width();
    r->height = t.height();
    r->texture = t.handle;
    r->faces = kind == k_texkind_cube || kind == k_texkind_cube_array ? 6 : 1;
    r->mips = t.device.mip_count();
    r->slices = kind == k_texkind_2d_array || kind == k_texkind_cube_array ? t.array_count() : 1;
    r->clear_colour = clear_colour;
    r->view_count = r->faces * r->mips * r->slices;
    void* block = records()->allocate(sizeof(cgs_target) * r->view_count, alignof(cgs_target));
    if (block == nullptr) {
        free_record(r);
        return nullptr;
    }
    r->views = new (block) cgs_target[r->view_count];
    for (u32 slice = 0; slice < r->slices; ++slice) {
        for (u32 mip = 0; mip < r->mips; ++mip) {
            for (u32 face = 0; face < r->faces; ++face) {
                cgs_target& v = r->views[r->usable];
                if (FAILED(gs_create_rt_view_of_texture(&v, t,
                                                        gs_make_subresource(mip, slice, face)))) {
                    free_target_record(r);
                    return nullptr;
                }
                clear_floats(clear_colour, v.clear_colour);
                ++r->usable;
            }
        }
    }
    return r;
}

// A render texture of `kind` with all its views, under the table lock.
u32 render_texture(u32 kind, u32 width, u32 height, u32 slices, u32 mips, gs_format format,
                   const HashedName& key, u32 request_flags, const void* initial,
                   bool per_mip_views, u32 clear_colour, const char* name,
                   u32 usage = k_usage_render_target) {
    if (!side_ok(width) || !side_ok(height) || slices == 0 || slices > k_max_slices ||
        !gs_format_is_render_target(format)) {
        return 0;
    }
    cgs_system* s = gs_context();
    cgs_texture* t = s != nullptr ? make_record<cgs_texture>() : nullptr;
    if (t == nullptr) {
        return 0;
    }
    owner_guard hold(gs_texture_table_lock());
    const u32 handle =
        t->create(kind, width, height, slices, mips, format, usage, key,
                  request_flags | k_texreq_target_record, initial, per_mip_views, name);
    if (handle == 0) {
        free_record(t);
        return 0;
    }
    cgs_render_target* r = build_views(*t, clear_colour);
    if (r == nullptr) {
        gs_texture_destroy(t);  // no record attached yet: the hook leaves it alone
        return 0;
    }
    t->attached = r;
    return handle;
}

// The source of a view through another texture: holds the record asked for
// and is no view itself.
cgs_texture* view_source(u32 handle, u32 record_flag) {
    cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr || (t->request_flags & record_flag) == 0 ||
        (t->request_flags & k_texreq_view_of_other) != 0 || t->attached == nullptr) {
        return nullptr;
    }
    return t;
}

u32 view_index(const cgs_render_target& r, gs_subresource selector) {
    const u32 mip = gs_subresource_mip(selector);
    const u32 slice = gs_subresource_slice(selector);
    const u32 face = gs_subresource_face(selector);
    if (selector == k_subresource_all || face >= r.faces || mip >= r.mips || slice >= r.slices) {
        return ~0u;
    }
    return face + r.faces * (mip + r.mips * slice);
}

// ---- device copies

ID3D11Resource* view_resource(ID3D11View* view) {
    ID3D11Resource* resource = nullptr;
    if (view != nullptr) {
        view->GetResource(&resource);
        if (resource != nullptr) {
            resource->Release();  // the view keeps it
        }
    }
    return resource;
}

cgs_depth_surface* surface_of_texture(u32 handle) {
    cgs_texture* t = gs_texture_object(handle);
    return t != nullptr && (t->request_flags & k_texreq_depth_surface) != 0
               ? static_cast<cgs_depth_surface*>(t->attached)
               : nullptr;
}

// Copies between the bound depth target and a depth texture: 0, 1 when they
// are one object, E_FAIL when either is missing or they differ in size or
// format.
result depth_copy(cgs_draw_state& ds, u32 handle, bool into_texture) {
    const cgs_depth_surface* r = surface_of_texture(handle);
    const cgs_target* bound = ds.depth_record;
    if (r == nullptr || bound == nullptr || bound == k_default_target || ds.context == nullptr) {
        return k_e_fail;
    }
    if (bound == &r->view) {
        return 1;
    }
    if (bound->width != r->view.width || bound->height != r->view.height ||
        bound->format != r->view.format || bound->resource == nullptr) {
        return k_e_fail;
    }
    if (into_texture) {
        ds.context->CopyResource(r->view.resource, bound->resource);
    } else {
        ds.context->CopyResource(bound->resource, r->view.resource);
    }
    return k_ok;
}

void prepare_depth(cgs_draw_state& ds, u32 handle) {
    const cgs_depth_surface* r = surface_of_texture(handle);
    if (r != nullptr && ds.context != nullptr && r->view.dsv() != nullptr) {
        ds.context->ClearDepthStencilView(r->view.dsv(), 3, gs_target_depth_clear(&r->view), 0);
    }
}

// ---- the drawing API's operations

u32 api_depth_create(u32 width, u32 height, u32 format, u32 usage, const char* name) {
    return gs_create_depth_texture(
        width, height, format != 0 ? format : k_default_depth_format, 0, HashedName{},
        (usage & k_depth_usage_reversed) != 0 ? k_texreq_reversed_depth : 0, name);
}

bool api_depth_describe(s32 colour, u32* width, u32* height, u32* format) {
    const cgs_texture* t = colour >= 0 ? gs_texture_object(static_cast<u32>(colour) + 1) : nullptr;
    if (t == nullptr) {
        return false;
    }
    *width = t->width();
    *height = t->height();
    *format = t->format;
    return true;
}

void* api_depth_surface(u32 handle) {
    cgs_depth_surface* r = gs_depth_surface_of(handle);
    return r != nullptr ? &r->view : nullptr;
}

void api_release_surface(void* surface) {
    auto* view = static_cast<cgs_target*>(surface);
    gs_depth_surface_release(reinterpret_cast<cgs_depth_surface*>(
        reinterpret_cast<char*>(view) - offsetof(cgs_depth_surface, view)));
}

void api_release(u32 handle) { gs_texture_release_handle(handle); }

void api_resolve(cgs_draw_state& ds, u32 handle, u32) { depth_copy(ds, handle, true); }
void api_restore(cgs_draw_state& ds, u32 handle, u32) { depth_copy(ds, handle, false); }

s32 api_rt_create(u32 width, u32 height, u32 format, u32 mips) {
    return static_cast<s32>(gs_create_render_texture_2d(width, height, mips, format, 0, nullptr,
                                                        false, 0, nullptr)) -
           1;
}

s32 api_rt_create_square(u32 edge, u32 mips, u32 format) {
    return api_rt_create(edge, edge, format, mips);
}

bool api_rt_describe(s32 id, u32* flags, bool* has_target, u32* size_word) {
    const cgs_texture* t = id >= 0 ? gs_texture_object(static_cast<u32>(id) + 1) : nullptr;
    if (t == nullptr) {
        return false;
    }
    *flags = t->request_flags;
    *has_target = (t->request_flags & k_texreq_target_record) != 0 && t->attached != nullptr;
    *size_word = t->width() | t->height() << 16;
    return true;
}

void api_copy_depth(cgs_draw_state& ds, u32 handle) { depth_copy(ds, handle, true); }

bool api_target_lookup(u32 handle, gs_subresource sub, gs_target_texture& out) {
    const cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr || t->device.resource == nullptr) {
        return false;
    }
    out.resource = t->device.resource;
    out.view = t->device.views[0];
    out.view_format = static_cast<DXGI_FORMAT>(gs_format_view_dxgi(t->format));
    out.width = t->width();
    out.height = t->height();
    out.mip_count = std::max(1u, t->device.mip_count());
    out.cube = t->device.cube();
    out.array_size = std::max(1u, t->device.array_size());
    out.samples = 1;
    if ((t->request_flags & k_texreq_target_record) != 0 && t->attached != nullptr) {
        auto* r = static_cast<cgs_render_target*>(t->attached);
        out.holder = r;
        const cgs_target* v = gs_render_target_view(r, sub);
        out.target_view = v != nullptr ? v->rtv() : nullptr;
        out.samples = v != nullptr ? v->sample_count() : 1;
    }
    return true;
}

// The texture destroy hook: the record a target texture holds goes with it.
void destroy_hook(void* object) {
    auto* t = static_cast<cgs_texture*>(object);
    gs_release_render_texture_hook(static_cast<s32>(t->handle) - 1, t->request_flags);
    if (t->attached == nullptr) {
        return;
    }
    if ((t->request_flags & k_texreq_target_record) != 0) {
        free_target_record(static_cast<cgs_render_target*>(t->attached));
        t->attached = nullptr;
    } else if ((t->request_flags & k_texreq_depth_surface) != 0) {
        auto* r = static_cast<cgs_depth_surface*>(t->attached);
        r->texture = 0;
        free_surface(r);
        t->attached = nullptr;
    }
}

}  // namespace

gs_format gs_depth_readable_format(gs_format depth) {
    switch (gs_format_view_dxgi(depth)) {
        case DXGI_FORMAT_D16_UNORM:
            return gs_format_from_dxgi(DXGI_FORMAT_R16_UNORM);
        case DXGI_FORMAT_D32_FLOAT:
            return gs_format_from_dxgi(DXGI_FORMAT_R32_FLOAT);
        case DXGI_FORMAT_D24_UNORM_S8_UINT:
            return gs_format_from_dxgi(DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
        case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
            return gs_format_from_dxgi(DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS);
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- depth

u32 gs_create_depth_texture(u32 width, u32 height, gs_format format, u32, const HashedName& key,
                            u32 request_flags, const char* name) {
    return depth_texture(width, height, 1, format, key, request_flags, name);
}

u32 gs_create_depth_texture_array(u32 width, u32 height, u32 count, gs_format format, u32,
                                  const HashedName& key, u32 request_flags, const char* name) {
    return depth_texture(width, height, count, format, key, request_flags, name);
}

cgs_depth_surface* gs_depth_surface_create(u32 width, u32 height, gs_format format,
                                           u32 request_flags, const char*) {
    if (!side_ok(width) || !side_ok(height) || gs_depth_readable_format(format) == 0) {
        return nullptr;
    }
    cgs_depth_surface* r = new_surface(width, height, 1, format,
                                       (request_flags & k_texreq_group_mask) | k_depth_standalone);
    if (r != nullptr && !make_depth_view(r, width, height, 1, format, request_flags)) {
        free_record(r);
        return nullptr;
    }
    return r;
}

u32 gs_view_depth_subresource(u32 handle, gs_subresource selector, const HashedName& key) {
    owner_guard hold(gs_texture_table_lock());
    cgs_texture* source = view_source(handle, k_texreq_depth_surface);
    if (source == nullptr) {
        return 0;
    }
    const auto& from = *static_cast<const cgs_depth_surface*>(source->attached);
    if (selector == k_subresource_all || gs_subresource_mip(selector) != 0 ||
        gs_subresource_face(selector) != 0 || gs_subresource_slice(selector) >= from.array_count) {
        return 0;
    }
    const u32 group = source->request_flags & k_texreq_group_mask;
    cgs_depth_surface* r =
        new_surface(from.width, from.height, 1, from.format, group | k_depth_owned | k_depth_view);
    if (r == nullptr) {
        return 0;
    }
    if (FAILED(gs_create_ds_view_of(&r->view, &from.view, selector))) {
        free_record(r);
        return 0;
    }
    cgs_device_texture view;
    if (gs_create_texture_view(&view, source->device, selector, 0, false) != k_ok) {
        free_surface(r);
        return 0;
    }
    const u32 made = gs_texture_adopt(
        view, k_texkind_2d, from.width, from.height, 1, source->format, k_usage_shader_resource,
        key, group | k_texreq_view_of_other | k_texreq_depth_surface, source->debug_name);
    if (made == 0) {
        free_surface(r);
        return 0;
    }
    r->texture = made;
    gs_texture_object(made)->attached = r;
    return made;
}

cgs_depth_surface* gs_depth_surface_read_only_of(u32 handle) {
    owner_guard hold(gs_texture_table_lock());
    const cgs_texture* source = view_source(handle, k_texreq_depth_surface);
    if (source == nullptr) {
        return nullptr;
    }
    const auto& from = *static_cast<const cgs_depth_surface*>(source->attached);
    const bool stencil = gs_format_has_stencil(from.format);
    cgs_depth_surface* r = new_surface(from.width, from.height, from.array_count, from.format,
                                       (source->request_flags & k_texreq_group_mask) |
                                           (stencil ? k_depth_read_only : k_depth_view));
    if (r != nullptr && FAILED(gs_create_ds_read_only_view(&r->view, &from.view, stencil))) {
        free_record(r);
        return nullptr;
    }
    return r;
}

cgs_depth_surface* gs_depth_surface_of(u32 handle) {
    owner_read_guard hold(gs_texture_table_lock());
    cgs_depth_surface* r = surface_of_texture(handle);
    if (r != nullptr) {
        gs_texture_handle_add_ref(handle);
    }
    return r;
}

u32 gs_depth_target_add_ref(u32 handle) {
    return surface_of_texture(handle) != nullptr ? gs_texture_handle_add_ref(handle) : 0;
}

u32 gs_depth_surface_release(cgs_depth_surface* r) {
    if (r == nullptr) {
        return 0;
    }
    if ((r->flags & k_depth_owned) != 0) {
        return r->texture != 0 ? gs_texture_release_handle(r->texture) : 0;
    }
    owner_guard hold(gs_texture_table_lock());
    const u32 left = r->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        free_surface(r);
    }
    return left;
}

// ---------------------------------------------------------------- colour

u32 gs_create_render_texture_2d(u32 width, u32 height, u32 mip_count, gs_format format,
                                u32 request_flags, const void* initial, bool per_mip_views,
                                u32 clear_colour, const char* name) {
    return render_texture(k_texkind_2d, width, height, 1, std::max(mip_count, 1u), format,
                          HashedName{}, request_flags, initial, per_mip_views, clear_colour, name);
}

u32 gs_create_render_texture_2d_rw(u32 width, u32 height, gs_format format, const char* name) {
    const u32 handle =
        render_texture(k_texkind_2d, width, height, 1, 1, format, HashedName{}, 0, nullptr, false,
                       0, name, k_usage_render_target | k_bind_unordered_access);
    cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr) {
        return 0;
    }
    // The view of mip 0 the compute passes write; the texture releases it.
    ID3D11Device* device = nullptr;
    t->device.resource->GetDevice(&device);
    D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
    desc.Format = static_cast<DXGI_FORMAT>(gs_format_view_dxgi(format));
    desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
    desc.Texture2D = {0};
    const bool made = device != nullptr && SUCCEEDED(device->CreateUnorderedAccessView(
                                               t->device.resource, &desc, &t->device.uav));
    if (device != nullptr) {
        device->Release();
    }
    if (!made) {
        gs_texture_release_handle(handle);
        return 0;
    }
    return handle;
}

u32 gs_create_render_texture_array(u32 width, u32 height, u32 slices, gs_format format,
                                   const HashedName& key, u32 request_flags, u32 clear_colour) {
    return render_texture(k_texkind_2d_array, width, height, slices, 1, format, key, request_flags,
                          nullptr, false, clear_colour, nullptr);
}

u32 gs_create_render_texture_cube(u32 size, u32 mip_count, gs_format format, const HashedName& key,
                                  u32 request_flags, const void* initial, u32 clear_colour) {
    return render_texture(k_texkind_cube, size, size, 1, std::max(mip_count, 1u), format, key,
                          request_flags, initial, false, clear_colour, nullptr);
}

u32 gs_create_render_texture_cube_array(u32 size, u32 mip_count, u32 cubes, gs_format format,
                                        const HashedName& key, u32 request_flags,
                                        const void* initial, u32 clear_colour) {
    return render_texture(k_texkind_cube_array, size, size, cubes, std::max(mip_count, 1u), format,
                          key, request_flags, initial, false, clear_colour, nullptr);
}

u32 gs_view_texture_subresource(u32 handle, gs_subresource selector, const HashedName& key) {
    owner_guard hold(gs_texture_table_lock());
    cgs_texture* source = view_source(handle, k_texreq_target_record);
    if (source == nullptr) {
        return 0;
    }
    const auto& from = *static_cast<const cgs_render_target*>(source->attached);
    const u32 index = view_index(from, selector);
    if (index >= from.usable) {
        return 0;
    }
    cgs_render_target* r = make_record<cgs_render_target>();
    void* block = records()->allocate(sizeof(cgs_target), alignof(cgs_target));
    if (r == nullptr || block == nullptr) {
        if (block != nullptr) {
            records()->free(block);
        }
        if (r != nullptr) {
            free_record(r);
        }
        return 0;
    }
    const cgs_target& picked = from.views[index];
    r->views = new (block) cgs_target;
    if (FAILED(gs_create_rt_view_of_texture(r->views, *source, selector))) {
        free_target_record(r);
        return 0;
    }
    std::copy(picked.clear_colour, picked.clear_colour + 4, r->views->clear_colour);
    r->usable = r->view_count = 1;
    r->format = from.format;
    r->width = picked.width;
    r->height = picked.height;
    r->clear_colour = from.clear_colour;
    r->selector = selector;
    r->subresource = static_cast<u32>(std::max(source->device.subresource_index(selector), 0));
    const u32 group = source->request_flags & k_texreq_group_mask;
    r->request_flags = group | k_texreq_view_of_other | k_texreq_target_record;
    cgs_device_texture view;
    if (gs_create_texture_view(&view, source->device, selector, 0, false) != k_ok) {
        free_target_record(r);
        return 0;
    }
    const u32 made =
        gs_texture_adopt(view, k_texkind_2d, picked.width, picked.height, 1, source->format,
                         k_usage_render_target, key, r->request_flags, source->debug_name);
    if (made == 0) {
        free_target_record(r);
        return 0;
    }
    r->texture = made;
    gs_texture_object(made)->attached = r;
    return made;
}

u32 gs_view_texture_uav(u32 handle, gs_subresource selector, const HashedName& key) {
    owner_guard hold(gs_texture_table_lock());
    cgs_texture* source = view_source(handle, k_texreq_target_record);
    if (source == nullptr) {
        return 0;
    }
    const auto& from = *static_cast<const cgs_render_target*>(source->attached);
    const u32 index = view_index(from, selector);
    if (index >= from.usable) {
        return 0;
    }
    cgs_device_texture view;
    if (gs_create_uav_view(&view, source->device, selector) != k_ok) {
        return 0;
    }
    const cgs_target& picked = from.views[index];
    return gs_texture_adopt(
        view, k_texkind_2d, picked.width, picked.height, 1, source->format, k_usage_uav_view, key,
        (source->request_flags & k_texreq_group_mask) | k_texreq_view_of_other, source->debug_name);
}

cgs_render_target* gs_render_target_of(u32 handle) {
    cgs_texture* t = gs_texture_object(handle);
    return t != nullptr && (t->request_flags & k_texreq_target_record) != 0
               ? static_cast<cgs_render_target*>(t->attached)
               : nullptr;
}

cgs_target* gs_render_target_view(cgs_render_target* r, gs_subresource selector) {
    if (r == nullptr || r->usable == 0) {
        return nullptr;
    }
    if (r->view_count == 1 && r->selector != k_subresource_all) {
        return selector == r->selector || selector == 0 ? r->views : nullptr;
    }
    const u32 index = view_index(*r, selector);
    return index < r->usable ? &r->views[index] : nullptr;
}

cgs_target* gs_render_target_last_view(cgs_render_target* r) {
    return r != nullptr && r->usable != 0 ? &r->views[r->usable - 1] : nullptr;
}

void gs_render_target_copy_to_texture(ID3D11DeviceContext* context, const cgs_render_target* r) {
    if (context == nullptr || r == nullptr || r->view_count == 1 || r->usable == 0) {
        return;
    }
    const cgs_texture* t = gs_texture_object(r->texture);
    ID3D11Resource* target = view_resource(r->views[0].view);
    if (t == nullptr || target == nullptr || target == t->device.resource) {
        return;  // the views render into the texture itself
    }
    if (r->views[0].sample_count() > 1) {
        context->ResolveSubresource(t->device.resource, 0, target, 0,
                                    static_cast<DXGI_FORMAT>(gs_format_view_dxgi(r->format)));
    } else {
        context->CopyResource(t->device.resource, target);
    }
}

result gs_read_back_subresource(ID3D11DeviceContext* context, u32 source,
                                gs_subresource source_selector, u32 staging,
                                gs_subresource staging_selector) {
    const cgs_texture* from = gs_texture_object(source);
    const cgs_texture* to = gs_texture_object(staging);
    cgs_render_target* r = gs_render_target_of(source);
    if (context == nullptr || from == nullptr || to == nullptr ||
        gs_render_target_view(r, source_selector) == nullptr) {
        return k_e_fail;
    }
    const s32 src = from->device.subresource_index(source_selector);
    const s32 dst = to->device.subresource_index(staging_selector);
    if (src < 0 || dst < 0) {
        return k_e_fail;
    }
    context->CopySubresourceRegion(to->device.resource, static_cast<UINT>(dst), 0, 0, 0,
                                   from->device.resource, static_cast<UINT>(src), nullptr);
    return k_ok;
}

// ---------------------------------------------------------------- blits

bool gs_plan_downsample(u32 mode, u32 sw, u32 sh, u32 tw, u32 th, gs_downsample_plan* plan) {
    struct row {
        u32 mode;
        u32 factor;  // 0: any size
        float half_texels;
        u32 selector;
    };
    static constexpr row k_rows[] = {
        {1, 0, 0.5f, 0x11}, {9, 0, 0.5f, 0xE},  {2, 3, 1.0f, 0x12},
        {10, 3, 1.0f, 0xF}, {3, 4, 1.5f, 0x13}, {11, 4, 1.5f, 0x10},
    };
    gs_downsample_plan p;
    for (const row& r : k_rows) {
        if (r.mode != (mode & 0xF)) {
            continue;
        }
        if (r.factor != 0 && (u64{tw} * r.factor != sw || u64{th} * r.factor != sh)) {
            return false;
        }
        p.selector = r.selector;
        p.offset[0] = -r.half_texels / static_cast<float>(sw);
        p.offset[1] = -r.half_texels / static_cast<float>(sh);
        break;
    }
    if (plan != nullptr) {
        *plan = p;
    }
    return true;
}

gs_blit_draw gs_set_blit_draw(gs_blit_draw draw) {
    const gs_blit_draw previous = g_blit_draw;
    g_blit_draw = draw;
    return previous;
}

result gs_copy_to_target(cgs_draw_state& ds, u32 handle) {
    const cgs_texture* t = gs_texture_object(handle);
    const cgs_render_target* r = gs_render_target_of(handle);
    if (ds.colour_count <= 0 || ds.colour_targets[0] == nullptr || t == nullptr || r == nullptr ||
        r->usable == 0) {
        return k_e_fail;
    }
    if (t->width() != ds.target_width || t->height() != ds.target_height ||
        r->views[0].sample_count() != ds.target_samples) {
        return k_e_fail;
    }
    if (ds.target_handles[0][0] == handle) {
        return 1;
    }
    const float offset[2] = {0.0f, 0.0f};
    if (g_blit_draw != nullptr) {
        return g_blit_draw(ds, handle, 12, 0, offset, t->width(), t->height());
    }
    // Without the shader set, a texel-for-texel copy of the same size does
    // what the full-screen draw would.
    ID3D11Resource* target = view_resource(ds.colour_targets[0]);
    D3D11_RENDER_TARGET_VIEW_DESC bound{};
    ds.colour_targets[0]->GetDesc(&bound);
    const gs_format bound_format = gs_format_from_dxgi(static_cast<u32>(bound.Format));
    if (target == nullptr || ds.context == nullptr ||
        gs_format_resource_dxgi(t->format) != gs_format_resource_dxgi(bound_format)) {
        return k_e_fail;
    }
    ds.context->CopySubresourceRegion(target, 0, 0, 0, 0, t->device.resource, r->subresource,
                                      nullptr);
    return k_ok;
}

result gs_downsample_to_target(cgs_draw_state& ds, u32 handle, u32 mode) {
    const cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr || ds.colour_count <= 0 || ds.colour_targets[0] == nullptr) {
        return k_e_fail;
    }
    if (ds.target_handles[0][0] == handle) {
        return 1;
    }
    gs_downsample_plan plan;
    if (!gs_plan_downsample(mode, t->width(), t->height(), ds.target_width, ds.target_height,
                            &plan) ||
        g_blit_draw == nullptr) {
        return k_e_fail;
    }
    return g_blit_draw(ds, handle, 20, plan.selector, plan.offset, ds.target_width,
                       ds.target_height);
}

result gs_switch_output(cgs_draw_state& ds, u32 flags, u32 handle, gs_subresource selector) {
    const u32 n = (flags >> 8) & 7;
    if (n >= k_colour_targets) {
        return k_e_fail;
    }
    const u32 current = ds.target_handles[n][0];
    if (current == 0 || current == ~0u) {
        return k_e_fail;
    }
    if (current == handle && ds.target_handles[n][1] == selector) {
        return 1;
    }
    u32 pairs[k_colour_targets][2];
    const u32 count = std::max(static_cast<u32>(std::max(ds.colour_count, 0)), n + 1);
    for (u32 i = 0; i < count; ++i) {
        pairs[i][0] = ds.target_handles[i][0];
        pairs[i][1] = ds.target_handles[i][1];
    }
    pairs[n][0] = handle;
    pairs[n][1] = selector;
    ds.set_targets(pairs, static_cast<s32>(count), ds.depth_record, 0);
    return k_ok;
}

// ---------------------------------------------------------------- installation

void gs_target_textures_install() {
    gs_depth_texture_ops depth;
    depth.create = api_depth_create;
    depth.describe = api_depth_describe;
    depth.surface = api_depth_surface;
    depth.release_surface = api_release_surface;
    depth.release = api_release;
    depth.resolve = api_resolve;
    depth.restore = api_restore;
    gs_set_depth_texture_ops(depth);
    gs_render_texture_ops colour;
    colour.create = api_rt_create;
    colour.create_square = api_rt_create_square;
    colour.describe = api_rt_describe;
    colour.prepare_depth = prepare_depth;
    colour.copy_depth = api_copy_depth;
    gs_set_render_texture_ops(colour);
    gs_set_target_texture_lookup(api_target_lookup);
    gs_set_resource_hook(k_texture_destroy_hook, destroy_hook);
}

void gs_target_textures_uninstall() {
    gs_set_depth_texture_ops({});
    gs_set_render_texture_ops({});
    gs_set_target_texture_lookup(nullptr);
    gs_set_resource_hook(k_texture_destroy_hook, nullptr);
}

}  // namespace vmk
