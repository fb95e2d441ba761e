// Device buffers, target records and their views, and target binding and
// clears.
#include "engine/gs/gs_targets.h"

#include <algorithm>
#include <cstring>

using namespace platform::gpu;

namespace vmk {

namespace {

constexpr u32 k_max_target_size = 16384;  // 14 bits of the packed size
constexpr u32 k_max_array_size = 2048;    // 11 bits

template <class T>
void release_once(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

u32 shifted_size(u32 size, u32 mip) { return std::max<u32>(1, mip >= 32 ? 0 : size >> mip); }

u32 log2_of(u32 n) {
    u32 e = 0;
    while ((n >> (e + 1)) != 0) {
        ++e;
    }
    return e;
}

}  // namespace

// ---------------------------------------------------------------- device buffers

HRESULT cgs_device_buffer::create(const void* initial, u32 count, u32 stride, u32 f) {
    ID3D11Device* device = tvmx::g_device;
    if (device == nullptr) {
        return E_FAIL;
    }
    u32 misc = 0;
    u32 structure_stride = 0;
    if ((f & (k_buffer_bind_shader_resource | k_buffer_bind_unordered_access)) != 0) {
        const u32 kind = (f >> k_buffer_kind_shift) & 0xF;
        if (kind == k_buffer_kind_raw) {
            misc = D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS |
                   ((f & k_buffer_indirect_bit) != 0 ? D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS : 0u);
        } else if (kind != k_buffer_kind_typed) {
            misc = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
        }
        structure_stride = stride;
    }
    const u64 bytes = (u64{count} * std::max<u32>(stride, 1) + 3) & ~u64{3};
    if (bytes == 0 || bytes > 0xFFFFFFFFu) {
        return E_INVALIDARG;
    }
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = static_cast<u32>(bytes);
    desc.Usage = static_cast<D3D11_USAGE>(f & 7);
    const bool staging = desc.Usage == D3D11_USAGE_STAGING;
    desc.BindFlags = staging ? 0 : (f >> 8) & 0xFF;
    desc.CPUAccessFlags = ((f >> 3) & 3) << 16;
    desc.MiscFlags = staging ? 0 : misc;
    desc.StructureByteStride = staging ? 0 : structure_stride;
    const D3D11_SUBRESOURCE_DATA data{initial, 0, 0};
    const HRESULT hr = device->CreateBuffer(&desc, initial != nullptr ? &data : nullptr, &buffer);
    if (FAILED(hr)) {
        buffer = nullptr;
        return hr;
    }
    byte_size = desc.ByteWidth;
    flags = f;
    return hr;
}

void cgs_device_buffer::release() {
    for (ID3D11ShaderResourceView*& v : views) {
        release_once(v);
    }
    release_once(unordered_access);
    release_once(buffer);
    byte_size = 0;
}

HRESULT gs_create_plain_buffer(cgs_device_buffer* record, const void* initial, u32 byte_size,
                               u32 flags) {
    return record->create(initial, byte_size, 0, flags);
}

HRESULT gs_create_plain_buffer(cgs_device_buffer* record, const void* initial, u32 byte_size,
                               u32 flags, u32 more_flags) {
    return record->create(initial, byte_size, 0, flags | more_flags);
}

HRESULT gs_create_buffer_views(cgs_device_buffer* record, u32 first, u32 count,
                               DXGI_FORMAT view_format, u32 word) {
    ID3D11Device* device = tvmx::g_device;
    if (device == nullptr || record->buffer == nullptr) {
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    if ((word & k_buffer_bind_unordered_access) != 0) {
        D3D11_UNORDERED_ACCESS_VIEW_DESC u{};
        u.Format = view_format;
        u.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
        u.Buffer = {first, count, (word >> k_buffer_kind_shift) & 7};
        hr = device->CreateUnorderedAccessView(record->buffer, &u, &record->unordered_access);
    }
    if (SUCCEEDED(hr) && (word & k_buffer_bind_shader_resource) != 0) {
        D3D11_SHADER_RESOURCE_VIEW_DESC v{};
        v.Format = view_format;
        v.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
        const bool raw = ((word >> k_buffer_kind_shift) & 0xF) == k_buffer_kind_raw;
        v.BufferEx = {first, count, raw ? D3D11_BUFFEREX_SRV_FLAG_RAW : 0u};
        hr = device->CreateShaderResourceView(record->buffer, &v, &record->views[0]);
    }
    if (FAILED(hr)) {
        release_once(record->unordered_access);
        release_once(record->views[0]);
    }
    return hr;
}

namespace {

// The buffer, then its views; any failure leaves the record empty.
HRESULT buffer_with_views(cgs_device_buffer* record, const void* initial, u32 count, u32 stride,
                          u32 flags, DXGI_FORMAT view_format) {
    HRESULT hr = record->create(initial, count, stride, flags);
    if (FAILED(hr)) {
        record->release();
        return hr;
    }
    hr = gs_create_buffer_views(record, 0, count, view_format, flags);
    if (FAILED(hr)) {
        record->release();
    }
    return hr;
}

}  // namespace

HRESULT gs_create_buffer_with_views(cgs_device_buffer* record, const void* initial, u32 count,
                                    u32 stride, u32 flags) {
    return buffer_with_views(record, initial, count, stride, flags, DXGI_FORMAT_UNKNOWN);
}

HRESULT gs_create_typed_buffer_with_views(cgs_device_buffer* record, const void* initial,
                                          gs_format format, u32 count, u32 flags) {
    const u32 size = gs_format_bytes_per_element(format);
    if (size == 0) {
        return E_INVALIDARG;
    }
    flags = (flags & ~(0x7FFu << 16) & ~(0xFu << k_buffer_kind_shift)) | ((size - 1) << 16) |
            k_buffer_typed_bit;
    return buffer_with_views(record, initial, count, size, flags,
                             static_cast<DXGI_FORMAT>(gs_format_view_dxgi(format)));
}

HRESULT gs_create_structured_buffer(cgs_device_buffer* record, u32 count, u32 stride, u32 word) {
    return buffer_with_views(record, nullptr, count, stride, word, DXGI_FORMAT_UNKNOWN);
}

HRESULT gs_create_append_buffer(cgs_device_buffer* record, u32 count, u32 stride, u32 word) {
    return buffer_with_views(record, nullptr, count, stride, word | k_buffer_append_bit,
                             DXGI_FORMAT_UNKNOWN);
}

HRESULT gs_create_counter_buffer(cgs_device_buffer* record, u32 count, u32 stride, u32 word) {
    return buffer_with_views(record, nullptr, count, stride, word | k_buffer_counter_bit,
                             DXGI_FORMAT_UNKNOWN);
}

HRESULT gs_create_typed_buffer(cgs_device_buffer* record, gs_format format, u32 count, u32 word) {
    return gs_create_typed_buffer_with_views(record, nullptr, format, count, word);
}

HRESULT gs_create_raw_buffer(cgs_device_buffer* record, u32 size, u32 word) {
    if (size == 0) {
        return E_INVALIDARG;
    }
    const u32 words = size / 4 + (size % 4 != 0 ? 1 : 0);
    word = (word & ~(0xFu << k_buffer_kind_shift)) | k_buffer_raw_bit;
    return buffer_with_views(record, nullptr, words, 4, word, DXGI_FORMAT_R32_TYPELESS);
}

// ---------------------------------------------------------------- targets

ID3D11RenderTargetView* cgs_target::rtv() const {
    return (flags & k_target_kind_mask) == k_target_kind_render
               ? static_cast<ID3D11RenderTargetView*>(view)
               : nullptr;
}

ID3D11DepthStencilView* cgs_target::dsv() const {
    return (flags & k_target_kind_mask) == k_target_kind_depth
               ? static_cast<ID3D11DepthStencilView*>(view)
               : nullptr;
}

namespace {

struct target_shape {
    bool depth;
    u32 dimension;  // 1 or 2
    u32 shape;      // bits 16-23 of the flags word
};

HRESULT create_target(cgs_target* record, const target_shape& s, u32 width, u32 height,
                      u32 array_size, gs_format format, u32 samples, u32 flags) {
    ID3D11Device* device = tvmx::g_device;
    if (device == nullptr) {
        return E_FAIL;
    }
    if (width == 0 || width > k_max_target_size || height == 0 || height > k_max_target_size ||
        array_size == 0 || array_size > k_max_array_size) {
        return E_INVALIDARG;
    }
    flags = (flags & ~k_target_shape_mask) | (s.shape << 16);
    const DXGI_FORMAT view_format = static_cast<DXGI_FORMAT>(gs_format_view_dxgi(format));
    u32 count = 1;
    u32 quality = 0;
    if (s.dimension == 2) {
        count = std::max<u32>(samples & 0xFF, 1);
        quality = (samples >> 8) & 0xFF;
        if (count > 1) {
            UINT levels = 0;
            device->CheckMultisampleQualityLevels(view_format, count, &levels);
            const u32 most = levels == 0 ? 16 : std::min<u32>(levels - 1, 16);
            quality = std::min(quality, most);
        }
    }
    const D3D11_USAGE usage = static_cast<D3D11_USAGE>(flags & 7);
    const u32 bind = (flags >> 8) & 0xFF;
    const u32 cpu = ((flags >> 3) & 3) << 16;
    const DXGI_FORMAT resource_format = static_cast<DXGI_FORMAT>(gs_format_resource_dxgi(format));
    ID3D11Resource* resource = nullptr;
    HRESULT hr = S_OK;
    if (s.dimension == 1) {
        const D3D11_TEXTURE1D_DESC t{width, 1, array_size, resource_format, usage, bind, cpu, 0};
        ID3D11Texture1D* tex = nullptr;
        hr = device->CreateTexture1D(&t, nullptr, &tex);
        resource = tex;
    } else {
        const D3D11_TEXTURE2D_DESC t{
            width, height, 1, array_size, resource_format, {count, quality}, usage, bind, cpu, 0};
        ID3D11Texture2D* tex = nullptr;
        hr = device->CreateTexture2D(&t, nullptr, &tex);
        resource = tex;
    }
    if (FAILED(hr)) {
        return hr;
    }
    const bool array = array_size > 1;
    ID3D11View* view = nullptr;
    if (!s.depth) {
        D3D11_RENDER_TARGET_VIEW_DESC v{};
        v.Format = view_format;
        if (s.dimension == 1) {
            v.ViewDimension =
                array ? D3D11_RTV_DIMENSION_TEXTURE1DARRAY : D3D11_RTV_DIMENSION_TEXTURE1D;
            v.Texture1DArray = {0, 0, array_size};
        } else if (count > 1) {
            v.ViewDimension =
                array ? D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY : D3D11_RTV_DIMENSION_TEXTURE2DMS;
            v.Texture2DMSArray = {0, array_size};
        } else {
            v.ViewDimension =
                array ? D3D11_RTV_DIMENSION_TEXTURE2DARRAY : D3D11_RTV_DIMENSION_TEXTURE2D;
            v.Texture2DArray = {0, 0, array_size};
        }
        ID3D11RenderTargetView* rtv = nullptr;
        hr = device->CreateRenderTargetView(resource, &v, &rtv);
        view = rtv;
    } else {
        D3D11_DEPTH_STENCIL_VIEW_DESC v{};
        v.Format = view_format;
        v.Flags = (flags >> 24) & 3;
        if (s.dimension == 1) {
            v.ViewDimension =
                array ? D3D11_DSV_DIMENSION_TEXTURE1DARRAY : D3D11_DSV_DIMENSION_TEXTURE1D;
            v.Texture1DArray = {0, 0, array_size};
        } else if (count > 1) {
            v.ViewDimension =
                array ? D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY : D3D11_DSV_DIMENSION_TEXTURE2DMS;
            v.Texture2DMSArray = {0, array_size};
        } else {
            v.ViewDimension =
                array ? D3D11_DSV_DIMENSION_TEXTURE2DARRAY : D3D11_DSV_DIMENSION_TEXTURE2D;
            v.Texture2DArray = {0, 0, array_size};
        }
        ID3D11DepthStencilView* dsv = nullptr;
        hr = device->CreateDepthStencilView(resource, &v, &dsv);
        view = dsv;
    }
    if (FAILED(hr)) {
        resource->Release();
        return hr;
    }
    record->size1 = (width - 1) | ((height - 1) << 14) | (1u << 28);
    record->size2 = ((array_size - 1) << 11) | (log2_of(count) << 22) | ((quality & 0x1F) << 25) |
                    (record->size2 & 0x80000000u);
    record->format = format;
    record->flags = flags;
    record->width = static_cast<u16>(width);
    record->height = static_cast<u16>(height);
    record->depth = 1;
    record->clear_value = s.depth && (flags & k_target_reversed_depth) != 0 ? 0.0f : 1.0f;
    record->resource = resource;
    record->view = view;
    return hr;
}

// Fills a view record from its source's words, sized for `mip`.
void fill_view_record(cgs_target* record, const cgs_target& source, u32 mip, u32 shape,
                      ID3D11Resource* resource, ID3D11View* view) {
    const u32 w = shifted_size(source.width, mip);
    const u32 h = shifted_size(source.height, mip);
    *record = source;
    record->size1 = (w - 1) | ((h - 1) << 14) | (1u << 28);
    record->size2 = source.size2 | k_target_view_record_bit;
    record->flags = (source.flags & ~k_target_shape_mask) | (shape << 16);
    record->width = static_cast<u16>(w);
    record->height = static_cast<u16>(h);
    record->depth = shifted_size(source.depth, mip);
    record->resource = resource;
    record->view = view;
}

}  // namespace

HRESULT gs_create_rt_1d(cgs_target* r, u32 width, gs_format format, u32 flags) {
    return create_target(r, {false, 1, 0x5}, width, 1, 1, format, 1, flags);
}
HRESULT gs_create_rt_1d_array(cgs_target* r, u32 width, u32 array_size, gs_format format,
                              u32 flags) {
    return create_target(r, {false, 1, 0x15}, width, 1, array_size, format, 1, flags);
}
HRESULT gs_create_rt_2d(cgs_target* r, u32 width, u32 height, gs_format format, u32 samples,
                        u32 flags) {
    return create_target(r, {false, 2, 0x9}, width, height, 1, format, samples, flags);
}
HRESULT gs_create_rt_2d_array(cgs_target* r, u32 width, u32 height, u32 array_size,
                              gs_format format, u32 samples, u32 flags) {
    return create_target(r, {false, 2, 0x19}, width, height, array_size, format, samples, flags);
}
HRESULT gs_create_ds_1d(cgs_target* r, u32 width, gs_format format, u32 flags) {
    return create_target(r, {true, 1, 0x6}, width, 1, 1, format, 1, flags);
}
HRESULT gs_create_ds_1d_array(cgs_target* r, u32 width, u32 array_size, gs_format format,
                              u32 flags) {
    return create_target(r, {true, 1, 0x16}, width, 1, array_size, format, 1, flags);
}
HRESULT gs_create_ds_2d(cgs_target* r, u32 width, u32 height, gs_format format, u32 samples,
                        u32 flags) {
    return create_target(r, {true, 2, 0xA}, width, height, 1, format, samples, flags);
}
HRESULT gs_create_ds_2d_array(cgs_target* r, u32 width, u32 height, u32 array_size,
                              gs_format format, u32 samples, u32 flags) {
    return create_target(r, {true, 2, 0x1A}, width, height, array_size, format, samples, flags);
}

HRESULT gs_create_rt_view_of(cgs_target* record, const cgs_target* source,
                             gs_subresource selector) {
    ID3D11Device* device = tvmx::g_device;
    ID3D11RenderTargetView* src = source != nullptr ? source->rtv() : nullptr;
    if (device == nullptr || src == nullptr || source->resource == nullptr) {
        return E_INVALIDARG;
    }
    const bool all = selector == k_subresource_all;
    const u32 mip = all ? 0 : gs_subresource_mip(selector);
    const u32 slice = all ? 0 : gs_subresource_slice(selector);
    D3D11_RENDER_TARGET_VIEW_DESC v{};
    src->GetDesc(&v);
    u32 shape = 0x49;
    u32 view_mip = mip;
    switch (v.ViewDimension) {
        case D3D11_RTV_DIMENSION_TEXTURE1D:
            v.Texture1D.MipSlice = mip;
            shape = 0x45;
            break;
        case D3D11_RTV_DIMENSION_TEXTURE1DARRAY:
            v.Texture1DArray = {mip, slice, all ? v.Texture1DArray.ArraySize : 1};
            shape = 0x55;
            break;
        case D3D11_RTV_DIMENSION_TEXTURE2D:
            v.Texture2D.MipSlice = mip;
            break;
        case D3D11_RTV_DIMENSION_TEXTURE2DARRAY:
            v.Texture2DArray = {mip, slice, all ? v.Texture2DArray.ArraySize : 1};
            shape = 0x59;
            break;
        case D3D11_RTV_DIMENSION_TEXTURE2DMS:
            view_mip = 0;
            break;
        case D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY:
            v.Texture2DMSArray = {slice, all ? v.Texture2DMSArray.ArraySize : 1};
            view_mip = 0;
            shape = 0x59;
            break;
        default:
            return E_INVALIDARG;
    }
    ID3D11RenderTargetView* view = nullptr;
    const HRESULT hr = device->CreateRenderTargetView(source->resource, &v, &view);
    if (FAILED(hr)) {
        return hr;
    }
    fill_view_record(record, *source, view_mip, shape, source->resource, view);
    return hr;
}

HRESULT gs_create_ds_view_of(cgs_target* record, const cgs_target* source,
                             gs_subresource selector) {
    ID3D11Device* device = tvmx::g_device;
    ID3D11DepthStencilView* src = source != nullptr ? source->dsv() : nullptr;
    if (device == nullptr || src == nullptr || source->resource == nullptr) {
        return E_INVALIDARG;
    }
    const bool all = selector == k_subresource_all;
    const u32 mip = all ? 0 : gs_subresource_mip(selector);
    const u32 slice = all ? 0 : gs_subresource_slice(selector);
    D3D11_DEPTH_STENCIL_VIEW_DESC v{};
    src->GetDesc(&v);
    u32 shape = 0x4A;
    u32 view_mip = mip;
    switch (v.ViewDimension) {
        case D3D11_DSV_DIMENSION_TEXTURE1D:
            v.Texture1D.MipSlice = mip;
            shape = 0x46;
            break;
        case D3D11_DSV_DIMENSION_TEXTURE1DARRAY:
            v.Texture1DArray = {mip, slice, all ? v.Texture1DArray.ArraySize : 1};
            shape = 0x56;
            break;
        case D3D11_DSV_DIMENSION_TEXTURE2D:
            v.Texture2D.MipSlice = mip;
            break;
        case D3D11_DSV_DIMENSION_TEXTURE2DARRAY:
            v.Texture2DArray = {mip, slice, all ? v.Texture2DArray.ArraySize : 1};
            shape = 0x5A;
            break;
        case D3D11_DSV_DIMENSION_TEXTURE2DMS:
            view_mip = 0;
            break;
        case D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY:
            v.Texture2DMSArray = {slice, all ? v.Texture2DMSArray.ArraySize : 1};
            view_mip = 0;
            shape = 0x5A;
            break;
        default:
            return E_INVALIDARG;
    }
    ID3D11DepthStencilView* view = nullptr;
    const HRESULT hr = device->CreateDepthStencilView(source->resource, &v, &view);
    if (FAILED(hr)) {
        return hr;
    }
    fill_view_record(record, *source, view_mip, shape, source->resource, view);
    record->flags = (record->flags & ~(3u << 24)) | ((v.Flags & 3) << 24);
    return hr;
}

HRESULT gs_create_rt_view_of_texture(cgs_target* record, const gs_texture_view_source& source,
                                     gs_subresource selector) {
    ID3D11Device* device = tvmx::g_device;
    if (device == nullptr || source.resource == nullptr || source.width == 0 ||
        source.height == 0 || source.array_size == 0) {
        return E_INVALIDARG;
    }
    const bool all = selector == k_subresource_all;
    const u32 mip = all ? 0 : gs_subresource_mip(selector);
    const bool cube = (source.flags & k_texture_cube_bit) != 0;
    const u32 slice = all    ? 0
                      : cube ? gs_subresource_face(selector) + 6 * gs_subresource_slice(selector)
                             : gs_subresource_slice(selector);
    if (mip >= source.mips || slice >= source.array_size) {
        return E_INVALIDARG;
    }
    const bool array = (source.flags & k_texture_array_bit) != 0;
    const u32 slices = all ? source.array_size : 1;
    D3D11_RENDER_TARGET_VIEW_DESC v{};
    v.Format = static_cast<DXGI_FORMAT>(gs_format_view_dxgi(source.format));
    u32 shape = 0;
    switch (gs_texture_dimension(source.flags)) {
        case 1:
            if (array) {
                v.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE1DARRAY;
                v.Texture1DArray = {mip, slice, slices};
                shape = 0x55;
            } else {
                v.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE1D;
                v.Texture1D.MipSlice = mip;
                shape = 0x45;
            }
            break;
        case 2:
            if (array || cube) {
                v.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                v.Texture2DArray = {mip, slice, slices};
                shape = cube ? (array ? 0x79 : 0x69) : 0x59;
            } else {
                v.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
                v.Texture2D.MipSlice = mip;
                shape = 0x49;
            }
            break;
        default:
            return E_INVALIDARG;
    }
    ID3D11RenderTargetView* view = nullptr;
    const HRESULT hr = device->CreateRenderTargetView(source.resource, &v, &view);
    if (FAILED(hr)) {
        return hr;
    }
    cgs_target from;
    from.format = source.format;
    from.flags = source.flags;
    from.width = static_cast<u16>(std::min(source.width, k_max_target_size));
    from.height = static_cast<u16>(std::min(source.height, k_max_target_size));
    from.depth = 1;
    from.size2 = record->size2 & 0x80000000u;
    from.clear_value = 1.0f;
    fill_view_record(record, from, mip, shape, source.resource, view);
    return hr;
}

HRESULT gs_create_ds_read_only_view(cgs_target* record, const cgs_target* source,
                                    bool with_stencil) {
    ID3D11Device* device = tvmx::g_device;
    ID3D11DepthStencilView* src = source != nullptr ? source->dsv() : nullptr;
    if (device == nullptr || src == nullptr || source->resource == nullptr) {
        return E_INVALIDARG;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC v{};
    src->GetDesc(&v);
    v.Flags = D3D11_DSV_READ_ONLY_DEPTH;
    if (with_stencil && gs_format_has_stencil(source->format)) {
        v.Flags |= D3D11_DSV_READ_ONLY_STENCIL;
    }
    ID3D11DepthStencilView* view = nullptr;
    const HRESULT hr = device->CreateDepthStencilView(source->resource, &v, &view);
    if (FAILED(hr)) {
        return hr;
    }
    const u32 shape = ((source->flags >> 16) & 0xFC) | 0x42;
    fill_view_record(record, *source, 0, shape, source->resource, view);
    record->flags = (record->flags & ~(3u << 24)) | (v.Flags << 24);
    return hr;
}

void gs_release_target(cgs_target* record) {
    const u32 kind = record->flags & k_target_kind_mask;
    if (kind == k_target_kind_render || kind == k_target_kind_depth) {
        release_once(record->view);
    }
    if (!record->is_view_record()) {
        release_once(record->resource);
    }
    // A view record's resource belongs to its source.
    record->resource = nullptr;
    record->view = nullptr;
}

// ---------------------------------------------------------------- binding and clearing

namespace {

struct resolved {
    ID3D11View* view = nullptr;
    u32 width = 0;
    u32 height = 0;
    float clear_colour[4] = {};
    float clear_depth = 1.0f;
};

resolved resolve_colour(const cgs_target* r) {
    resolved out;
    std::memcpy(out.clear_colour, k_default_clear_colour, sizeof out.clear_colour);
    if (r == k_default_target) {
        if (const tvmx::cdevice* d = tvmx::g_current_device; d != nullptr) {
            out.view = d->back_buffer_view;
            out.width = d->colour_record.width;
            out.height = d->colour_record.height;
            std::memcpy(out.clear_colour, d->clear_colour, sizeof out.clear_colour);
        }
    } else if (r != nullptr) {
        out.view = r->rtv();
        out.width = r->width;
        out.height = r->height;
        std::memcpy(out.clear_colour, r->clear_colour, sizeof out.clear_colour);
    }
    return out;
}

resolved resolve_depth(const cgs_target* r) {
    resolved out;
    if (r == k_default_target) {
        if (const tvmx::cdevice* d = tvmx::g_current_device; d != nullptr) {
            out.view = d->depth_view;
            out.width = d->depth_record.width;
            out.height = d->depth_record.height;
            out.clear_depth = d->depth_record.clear_value;
        }
    } else if (r != nullptr) {
        out.view = r->dsv();
        out.width = r->width;
        out.height = r->height;
        out.clear_depth = r->clear_value;
    }
    return out;
}

void bind(ID3D11DeviceContext* context, const cgs_target* const* colours, u32 count,
          const cgs_target* depth) {
    if (context == nullptr || count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT ||
        (count != 0 && colours == nullptr)) {
        return;
    }
    context->ClearState();
    ID3D11RenderTargetView* views[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
    resolved c[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
    // Null records leave their slot empty; the count is that of the slots
    // given up to the last one with a view.
    u32 bound = 0;
    for (u32 i = 0; i < count; ++i) {
        c[i] = resolve_colour(colours[i]);
        views[i] = static_cast<ID3D11RenderTargetView*>(c[i].view);
        if (views[i] != nullptr) {
            bound = i + 1;
        }
    }
    const resolved d = resolve_depth(depth);
    auto* dsv = static_cast<ID3D11DepthStencilView*>(d.view);
    context->OMSetRenderTargets(bound, bound != 0 ? views : nullptr, dsv);
    // The bound size: the first colour target's, else the depth target's.
    u32 width = d.width;
    u32 height = d.height;
    for (u32 i = 0; i < bound; ++i) {
        if (views[i] != nullptr) {
            width = c[i].width;
            height = c[i].height;
            break;
        }
    }
    if (tvmx::target_state* t = gs_target_state_of(context); t != nullptr) {
        *t = tvmx::target_state{};
        for (u32 i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
            t->colour[i] = i < bound ? views[i] : nullptr;
            std::memcpy(t->clear_colour[i], i < bound ? c[i].clear_colour : k_default_clear_colour,
                        sizeof t->clear_colour[i]);
        }
        t->colour_count = bound;
        t->depth = dsv;
        t->width = width;
        t->height = height;
        t->clear_depth = dsv != nullptr ? d.clear_depth : 1.0f;
    }
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                                  0.0f, 1.0f};
    context->RSSetViewports(1, &viewport);
    const D3D11_RECT scissor{0, 0, static_cast<std::int32_t>(width),
                             static_cast<std::int32_t>(height)};
    context->RSSetScissorRects(1, &scissor);
}

void clear_colour_view(ID3D11DeviceContext* context, const cgs_target* r, const float* colour) {
    const resolved c = resolve_colour(r);
    if (c.view != nullptr) {
        context->ClearRenderTargetView(static_cast<ID3D11RenderTargetView*>(c.view),
                                       colour != nullptr ? colour : k_default_clear_colour);
    }
}

void clear_depth_view(ID3D11DeviceContext* context, const cgs_target* r, u8 stencil) {
    const resolved d = resolve_depth(r);
    if (d.view != nullptr) {
        context->ClearDepthStencilView(static_cast<ID3D11DepthStencilView*>(d.view),
                                       D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, d.clear_depth,
                                       stencil);
    }
}

}  // namespace

float gs_target_depth_clear(const cgs_target* depth) {
    return depth == nullptr ? 1.0f : resolve_depth(depth).clear_depth;
}

gs_target_view gs_target_view_info(const cgs_target* record) {
    gs_target_view out;
    if (record == nullptr) {
        return out;
    }
    if (record == k_default_target) {
        const resolved c = resolve_colour(record);
        out.view = c.view;
        out.width = c.width;
        out.height = c.height;
        out.samples = 1;
        return out;
    }
    out.view = record->view;
    out.width = record->width;
    out.height = record->height;
    out.samples = (record->sample_count() & 0xFF) | (record->sample_quality() << 8);
    return out;
}

void gs_target_clear_colour(const cgs_target* record, float out[4]) {
    const resolved c = resolve_colour(record);
    std::memcpy(out, c.clear_colour, sizeof c.clear_colour);
}

tvmx::target_state* gs_target_state_of(ID3D11DeviceContext* context) {
    tvmx::target_state* block = nullptr;
    UINT size = sizeof block;
    if (context == nullptr ||
        FAILED(context->GetPrivateData(tvmx::k_target_state_guid, &size, &block)) ||
        size != sizeof block) {
        return nullptr;
    }
    return block;
}

void gs_bind_targets(ID3D11DeviceContext* context, const cgs_target* colour,
                     const cgs_target* depth) {
    bind(context, &colour, colour != nullptr ? 1 : 0, depth);
}

void gs_bind_target_pair(ID3D11DeviceContext* context, const gs_target_pair& pair) {
    gs_bind_targets(context, pair.colour, pair.depth);
}

void gs_bind_targets_multi(ID3D11DeviceContext* context, const cgs_target* const* colours,
                           u32 count, const cgs_target* depth, u32, u32,
                           ID3D11UnorderedAccessView* const*, const u32*) {
    bind(context, colours, count, depth);
}

void gs_clear_target_views(ID3D11DeviceContext* context, const cgs_target* colour,
                           const cgs_target* depth, const float colour_value[4], u8 stencil) {
    if (context == nullptr) {
        return;
    }
    clear_colour_view(context, colour, colour_value);
    clear_depth_view(context, depth, stencil);
}

void gs_clear_target_views(ID3D11DeviceContext* context, const cgs_target* const* colours,
                           u32 count, const float (*colour_values)[4], const cgs_target* depth,
                           u8 stencil) {
    if (context == nullptr || (count != 0 && colours == nullptr)) {
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        clear_colour_view(context, colours[i],
                          colour_values != nullptr ? colour_values[i] : k_default_clear_colour);
    }
    clear_depth_view(context, depth, stencil);
}

void gs_clear_target_views(ID3D11DeviceContext* context, const cgs_target* const* colours,
                           u32 count, const float colour_value[4], const cgs_target* depth,
                           u8 stencil) {
    if (context == nullptr || (count != 0 && colours == nullptr)) {
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        clear_colour_view(context, colours[i], colour_value);
    }
    clear_depth_view(context, depth, stencil);
}

void gs_clear_bound_targets(ID3D11DeviceContext* context, u8 stencil) {
    const tvmx::target_state* t = gs_target_state_of(context);
    if (t == nullptr) {
        return;
    }
    for (u32 i = 0; i < t->colour_count && i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
        if (t->colour[i] != nullptr) {
            context->ClearRenderTargetView(t->colour[i], t->clear_colour[i]);
        }
    }
    if (t->depth != nullptr) {
        context->ClearDepthStencilView(t->depth, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL,
                                       t->clear_depth, stencil);
    }
}

void gs_clear_bound_targets(ID3D11DeviceContext* context, const float colour_value[4], u8 stencil) {
    const tvmx::target_state* t = gs_target_state_of(context);
    if (t == nullptr) {
        return;
    }
    for (u32 i = 0; i < t->colour_count && i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
        if (t->colour[i] != nullptr) {
            context->ClearRenderTargetView(t->colour[i], colour_value);
        }
    }
    if (t->depth != nullptr) {
        context->ClearDepthStencilView(t->depth, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL,
                                       t->clear_depth, stencil);
    }
}

}  // namespace vmk
