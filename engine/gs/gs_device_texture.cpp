#include "engine/gs/gs_device_texture.h"

#include <bit>

#include "engine/core/allocator.h"
#include "engine/gs/render_core.h"
#include "engine/tvmx/device.h"

namespace vmk {

using namespace platform::gpu;

namespace {

constexpr u32 k_max_side = 16384;

// The render core's device; before the render core starts (bring-up makes
// its dummy textures then) the device layer's.
ID3D11Device* device() {
    ID3D11Device* core = g_render_system != nullptr ? g_render_system->device : nullptr;
    return core != nullptr ? core : tvmx::g_device;
}

// Columns (or rows) of elements of a level side: 4-wide blocks for block
// formats, rounded up.
u64 elements(gs_format format, u32 n) {
    return gs_format_is_compressed(format) ? (u64{n} + 3) / 4 : n;
}

u32 half(u32 n) { return n > 1 ? n / 2 : 1; }

// The flags word with bits 16-23 replaced.
constexpr gs_texture_flags with_shape(gs_texture_flags flags, u32 shape) {
    return (flags & ~k_texture_shape_mask) | (shape << 16);
}

// Shape bytes (bits 16-23) of view records.
constexpr u32 k_shape_1d = 0x44;
constexpr u32 k_shape_1d_array = 0x54;
constexpr u32 k_shape_2d = 0x48;
constexpr u32 k_shape_2d_array = 0x58;
constexpr u32 k_shape_3d = 0x4C;
constexpr u32 k_shape_cube = 0x68;
constexpr u32 k_shape_cube_array = 0x78;

void release_views(cgs_device_texture& t) {
    if (t.uav != nullptr) {
        t.uav->Release();
    }
    for (ID3D11ShaderResourceView*& v : t.views) {
        if (v != nullptr) {
            v->Release();
            v = nullptr;
        }
    }
    t.uav = nullptr;
}

DXGI_FORMAT view_dxgi(gs_format f) { return static_cast<DXGI_FORMAT>(gs_format_view_dxgi(f)); }

// The shader-resource view description of mips [mip, mip + levels) and
// slices [first, first + count) of a resource shaped as `t` says.
D3D11_SHADER_RESOURCE_VIEW_DESC srv_desc(const cgs_device_texture& t, gs_format format, u32 mip,
                                         u32 levels, u32 first, u32 count, bool all_slices,
                                         bool cube_as_array) {
    D3D11_SHADER_RESOURCE_VIEW_DESC d{};
    d.Format = view_dxgi(format);
    const bool array = (t.flags & k_texture_array_bit) != 0;
    const bool samples = ((t.size2 >> k_size2_samples_shift) & 7) != 0;
    switch (t.dimension()) {
        case 1:
            if (array) {
                d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1DARRAY;
                d.Texture1DArray = {mip, levels, first, count};
            } else {
                d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1D;
                d.Texture1D = {mip, levels};
            }
            break;
        case 3:
            d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
            d.Texture3D = {mip, levels};
            break;
        default:
            if (samples) {
                if (array) {
                    d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY;
                    d.Texture2DMSArray = {first, count};
                } else {
                    d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
                }
            } else if (t.cube() && cube_as_array) {
                d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
                d.Texture2DArray = {mip, levels, first, count};
            } else if (t.cube()) {
                if (array) {
                    d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBEARRAY;
                    d.TextureCubeArray = {mip, levels, all_slices ? 0 : first - first % 6,
                                          all_slices ? t.array_size() : 1};
                } else {
                    d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
                    d.TextureCube = {mip, levels};
                }
            } else if (array) {
                d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
                d.Texture2DArray = {mip, levels, first, count};
            } else {
                d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
                d.Texture2D = {mip, levels};
            }
            break;
    }
    return d;
}

u32 view_shape(const cgs_device_texture& t, bool cube_as_array) {
    const bool array = (t.flags & k_texture_array_bit) != 0;
    switch (t.dimension()) {
        case 1:
            return array ? k_shape_1d_array : k_shape_1d;
        case 3:
            return k_shape_3d;
        default:
            if (t.cube() && !cube_as_array) {
                return array ? k_shape_cube_array : k_shape_cube;
            }
            return array || t.cube() ? k_shape_2d_array : k_shape_2d;
    }
}

// The mip and array slice a selector names, checked against the source.
struct selection {
    bool ok = false;
    bool all = false;
    u32 mip = 0;
    u32 slice = 0;  // array slice (face + 6 × cube for cube maps)
};

selection select(const cgs_device_texture& t, gs_subresource selector) {
    selection s;
    if (selector == k_subresource_all) {
        s.ok = true;
        s.all = true;
        return s;
    }
    s.mip = gs_subresource_mip(selector);
    const u32 slice = gs_subresource_slice(selector);
    const u32 face = gs_subresource_face(selector);
    if (s.mip >= t.mip_count()) {
        return s;
    }
    if (t.cube()) {
        if (face >= 6 || slice >= t.array_size()) {
            return s;
        }
        s.slice = face + 6 * slice;
    } else {
        if (slice >= t.array_count()) {
            return s;
        }
        s.slice = slice;
    }
    s.ok = true;
    return s;
}

// A view record over `source`: its sizes (of one mip when `single`), the
// format, and the flags with the view's shape.
void fill_view_record(cgs_device_texture* view, const cgs_device_texture& source, gs_format format,
                      u32 shape, bool single, u32 mip) {
    view->size1 = source.size1;
    view->size2 = source.size2;
    view->format = format;
    view->flags = with_shape(source.flags, shape);
    view->width = source.width;
    view->height = source.height;
    view->depth = source.depth;
    view->reserved = 0;
    view->resource = source.resource;
    if (single) {
        const u32 w = source.width >> mip != 0 ? source.width >> mip : 1;
        const u32 h = source.height >> mip != 0 ? source.height >> mip : 1;
        const u32 d = source.depth >> mip != 0 ? source.depth >> mip : 1;
        view->width = static_cast<u16>(w);
        view->height = static_cast<u16>(h);
        view->depth = d;
        view->size1 = (w - 1) | ((h - 1) << 14) | (1u << 28);
        if (source.dimension() == 3) {
            view->size2 = (view->size2 & ~k_size2_depth_mask) | (d - 1);
        }
        view->size2 |= k_size2_single_mip;
    }
}

}  // namespace

u32 cgs_device_texture::array_size() const {
    return dimension() == 3 ? 1 : ((size2 >> k_size2_array_shift) & 0x7FF) + 1;
}

u32 cgs_device_texture::array_count() const { return array_size() * (cube() ? 6 : 1); }

u32 gs_texture_mip_count(u32 width, u32 height, u32 depth, u32 requested) {
    u32 largest = width > height ? width : height;
    largest = largest > depth ? largest : depth;
    const u32 full = largest == 0 ? 1 : static_cast<u32>(std::bit_width(largest));
    return requested != 0 && requested < full ? requested : full;
}

u64 gs_subresource_table(const void* data, gs_format format, u32 dimension, u32 width, u32 height,
                         u32 depth, u32 mips, u32 array_count, D3D11_SUBRESOURCE_DATA* out) {
    const auto* at = static_cast<const u8*>(data);
    u64 total = 0;
    const u64 bytes = gs_format_bytes_per_element(format);
    for (u32 slice = 0; slice < array_count; ++slice) {
        u32 w = width;
        u32 h = height;
        u32 d = depth;
        for (u32 level = 0; level < mips; ++level) {
            const u64 row = bytes * elements(format, w);
            const u64 level_slice = row * elements(format, h);
            if (out != nullptr) {
                D3D11_SUBRESOURCE_DATA& r = out[slice * mips + level];
                r.pSysMem = at != nullptr ? at + total : nullptr;
                r.SysMemPitch = dimension == 1 ? 0 : static_cast<UINT>(row);
                r.SysMemSlicePitch = dimension == 3 ? static_cast<UINT>(level_slice) : 0;
            }
            total += level_slice * (dimension == 3 ? d : 1);
            w = half(w);
            h = half(h);
            d = half(d);
        }
    }
    return total;
}

// Creation:
//   1. array count: the array size, times 6 for cube maps;
//   2. mip count: 1 + floor(log2(largest side)), or the requested count when
//      smaller and not 0;
//   3. initial-data records (256 on the stack, more allocated);
//   4. resource format: the typed view format for unordered-access textures
//      that are not staging, else the typeless family; staging binds nothing;
//   5. the resource; 6. its shader-resource view (or one per mip and the
//      whole view in slot 14); 7. the record's words.
result cgs_device_texture::create(const void* initial, u32 width, u32 height, u32 depth,
                                  u32 mip_count, u32 array_size, gs_format format_code,
                                  gs_texture_flags flags_word, bool per_mip_views) {
    ID3D11Device* dev = device();
    const u32 dim = gs_texture_dimension(flags_word);
    const bool is_cube = (flags_word & k_texture_cube_bit) != 0;
    if (dev == nullptr || resource != nullptr || format_code == 0 || dim == 0 || width == 0 ||
        width > k_max_side) {
        return k_fail;
    }
    if (dim == 1) {
        height = depth = 1;
    } else if (dim == 2) {
        depth = 1;
    } else {
        array_size = 1;
    }
    if (height == 0 || height > k_max_side || depth == 0 || depth > k_texture_max_depth ||
        array_size == 0 || (is_cube && (dim != 2 || width != height))) {
        return k_fail;
    }
    const u64 count = u64{array_size} * (is_cube ? 6 : 1);
    if (count > k_texture_max_array) {
        return k_fail;
    }
    const u32 array_count = static_cast<u32>(count);
    const u32 mips = gs_texture_mip_count(width, height, dim == 3 ? depth : 1, mip_count);
    if (per_mip_views && mips > k_texture_whole_view_slot) {
        return k_fail;  // slot 14 holds the whole view
    }

    D3D11_SUBRESOURCE_DATA local[k_texture_local_records];
    D3D11_SUBRESOURCE_DATA* records = nullptr;
    const u32 record_count = array_count * mips;
    if (initial != nullptr) {
        records = record_count <= k_texture_local_records
                      ? local
                      : static_cast<D3D11_SUBRESOURCE_DATA*>(
                            system_alloc(sizeof(D3D11_SUBRESOURCE_DATA) * record_count, 16));
        if (records == nullptr) {
            return k_fail;
        }
        gs_subresource_table(initial, format_code, dim, width, height, depth, mips, array_count,
                             records);
    }

    const u32 usage = gs_texture_usage(flags_word);
    const bool staging = usage == k_usage_staging;
    const u32 bind = staging ? 0 : gs_texture_bind(flags_word);
    const DXGI_FORMAT resource_format = static_cast<DXGI_FORMAT>(
        !staging && (bind & D3D11_BIND_UNORDERED_ACCESS) ? gs_format_view_dxgi(format_code)
                                                         : gs_format_resource_dxgi(format_code));
    const UINT cpu = gs_texture_cpu_access(flags_word) << 16;
    const UINT misc = is_cube ? UINT{D3D11_RESOURCE_MISC_TEXTURECUBE} : 0u;
    const auto d3d_usage = static_cast<D3D11_USAGE>(usage);

    HRESULT hr = S_OK;
    ID3D11Resource* made = nullptr;
    if (dim == 1) {
        D3D11_TEXTURE1D_DESC d{width,     mips, array_count, resource_format,
                               d3d_usage, bind, cpu,         misc};
        ID3D11Texture1D* t = nullptr;
        hr = dev->CreateTexture1D(&d, records, &t);
        made = t;
    } else if (dim == 2) {
        D3D11_TEXTURE2D_DESC d{width,  height,    mips, array_count, resource_format,
                               {1, 0}, d3d_usage, bind, cpu,         misc};
        ID3D11Texture2D* t = nullptr;
        hr = dev->CreateTexture2D(&d, records, &t);
        made = t;
    } else {
        D3D11_TEXTURE3D_DESC d{width,     height, depth, mips, resource_format,
                               d3d_usage, bind,   cpu,   misc};
        ID3D11Texture3D* t = nullptr;
        hr = dev->CreateTexture3D(&d, records, &t);
        made = t;
    }
    if (records != nullptr && records != local) {
        system_free(records);
    }
    if (FAILED(hr) || made == nullptr) {
        return FAILED(hr) ? hr : k_fail;
    }

    // The record's words, which the view descriptions read.
    resource = made;
    size1 = (width - 1) | ((height - 1) << 14) | (mips << 28);
    size2 = dim == 3 ? depth - 1 : (array_size - 1) << k_size2_array_shift;
    format = format_code;
    flags = flags_word;
    this->width = static_cast<u16>(width);
    this->height = static_cast<u16>(height);
    this->depth = depth;
    reserved = 0;

    if (bind & D3D11_BIND_SHADER_RESOURCE) {
        const bool all = true;
        D3D11_SHADER_RESOURCE_VIEW_DESC whole =
            srv_desc(*this, format_code, 0, mips, 0, array_count, all, false);
        hr = dev->CreateShaderResourceView(resource, &whole,
                                           &views[per_mip_views ? k_texture_whole_view_slot : 0]);
        for (u32 level = 0; per_mip_views && SUCCEEDED(hr) && level < mips; ++level) {
            D3D11_SHADER_RESOURCE_VIEW_DESC one =
                srv_desc(*this, format_code, level, 1, 0, array_count, all, false);
            hr = dev->CreateShaderResourceView(resource, &one, &views[level]);
        }
        if (FAILED(hr)) {
            release();
            return hr;
        }
    }
    return k_ok;
}

result cgs_device_texture::create_1d(const void* initial, u32 w, u32 mips, gs_format f,
                                     gs_texture_flags fl) {
    return create(initial, w, 1, 1, mips, 1, f, with_shape(fl, k_dimension_1d >> 16));
}
result cgs_device_texture::create_1d_array(const void* initial, u32 w, u32 array, u32 mips,
                                           gs_format f, gs_texture_flags fl) {
    return create(initial, w, 1, 1, mips, array, f,
                  with_shape(fl, (k_dimension_1d | k_texture_array_bit) >> 16));
}
result cgs_device_texture::create_2d(const void* initial, u32 w, u32 h, u32 mips, gs_format f,
                                     gs_texture_flags fl, bool per_mip_views) {
    return create(initial, w, h, 1, mips, 1, f, with_shape(fl, k_dimension_2d >> 16),
                  per_mip_views);
}
result cgs_device_texture::create_2d_array(const void* initial, u32 w, u32 h, u32 array, u32 mips,
                                           gs_format f, gs_texture_flags fl) {
    return create(initial, w, h, 1, mips, array, f,
                  with_shape(fl, (k_dimension_2d | k_texture_array_bit) >> 16));
}
result cgs_device_texture::create_3d(const void* initial, u32 w, u32 h, u32 d, u32 mips,
                                     gs_format f, gs_texture_flags fl) {
    return create(initial, w, h, d, mips, 1, f, with_shape(fl, k_dimension_3d >> 16));
}
result cgs_device_texture::create_cube(const void* initial, u32 size, u32 mips, gs_format f,
                                       gs_texture_flags fl) {
    return create(initial, size, size, 1, mips, 1, f,
                  with_shape(fl, (k_dimension_2d | k_texture_cube_bit) >> 16));
}
result cgs_device_texture::create_cube_array(const void* initial, u32 size, u32 cubes, u32 mips,
                                             gs_format f, gs_texture_flags fl) {
    return create(
        initial, size, size, 1, mips, cubes, f,
        with_shape(fl, (k_dimension_2d | k_texture_cube_bit | k_texture_array_bit) >> 16));
}

namespace {

// Creates the texture (one mip, no data), then the unordered-access view of
// mip 0 over all its slices; the texture goes again when that fails.
result create_with_uav(cgs_device_texture& t, u32 w, u32 h, u32 d, u32 array, gs_format f,
                       gs_texture_flags fl, u32 dimension_bits) {
    const gs_texture_flags flags =
        with_shape(fl, (dimension_bits | k_view_kind_unordered_access) >> 16);
    result r = t.create(nullptr, w, h, d, 1, array, f, flags);
    if (failed(r)) {
        return r;
    }
    D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
    desc.Format = view_dxgi(f);
    const bool is_array = (dimension_bits & k_texture_array_bit) != 0;
    switch (gs_texture_dimension(dimension_bits)) {
        case 1:
            desc.ViewDimension =
                is_array ? D3D11_UAV_DIMENSION_TEXTURE1DARRAY : D3D11_UAV_DIMENSION_TEXTURE1D;
            desc.Texture1DArray = {0, 0, t.array_count()};
            break;
        case 2:
            desc.ViewDimension =
                is_array ? D3D11_UAV_DIMENSION_TEXTURE2DARRAY : D3D11_UAV_DIMENSION_TEXTURE2D;
            desc.Texture2DArray = {0, 0, t.array_count()};
            break;
        default:
            desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE3D;
            desc.Texture3D = {0, 0, t.depth};
            break;
    }
    r = device()->CreateUnorderedAccessView(t.resource, &desc, &t.uav);
    if (failed(r)) {
        t.release();
        return r;
    }
    t.size1 = (t.size1 & 0x0FFFFFFFu) | (1u << 28);
    return k_ok;
}

}  // namespace

result cgs_device_texture::create_uav_1d(u32 w, gs_format f, gs_texture_flags fl) {
    return create_with_uav(*this, w, 1, 1, 1, f, fl, k_dimension_1d);
}
result cgs_device_texture::create_uav_1d_array(u32 w, u32 array, gs_format f, gs_texture_flags fl) {
    return create_with_uav(*this, w, 1, 1, array, f, fl, k_dimension_1d | k_texture_array_bit);
}
result cgs_device_texture::create_uav_2d(u32 w, u32 h, gs_format f, gs_texture_flags fl) {
    return create_with_uav(*this, w, h, 1, 1, f, fl, k_dimension_2d);
}
result cgs_device_texture::create_uav_2d_array(u32 w, u32 h, u32 array, gs_format f,
                                               gs_texture_flags fl) {
    return create_with_uav(*this, w, h, 1, array, f, fl, k_dimension_2d | k_texture_array_bit);
}
result cgs_device_texture::create_uav_3d(u32 w, u32 h, u32 d, gs_format f, gs_texture_flags fl) {
    return create_with_uav(*this, w, h, d, 1, f, fl, k_dimension_3d);
}

void cgs_device_texture::release() {
    release_views(*this);
    if (resource != nullptr && !view_record()) {
        resource->Release();
    }
    *this = cgs_device_texture{};
}

s32 cgs_device_texture::subresource_index(gs_subresource selector) const {
    if (resource == nullptr) {
        return -1;
    }
    const selection s = select(*this, selector);
    if (!s.ok || s.all) {
        return -1;
    }
    return static_cast<s32>(s.mip + mip_count() * s.slice);
}

void* cgs_device_texture::map(ID3D11DeviceContext* context, gs_subresource selector, D3D11_MAP type,
                              u32* row_pitch, u32* depth_pitch) {
    if (row_pitch != nullptr) {
        *row_pitch = 0;
    }
    if (depth_pitch != nullptr) {
        *depth_pitch = 0;
    }
    const s32 sub = subresource_index(selector);
    if (context == nullptr || sub < 0) {
        return nullptr;
    }
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context->Map(resource, static_cast<UINT>(sub), type, 0, &mapped))) {
        return nullptr;
    }
    if (row_pitch != nullptr) {
        *row_pitch = mapped.RowPitch;
    }
    if (depth_pitch != nullptr) {
        *depth_pitch = mapped.DepthPitch;
    }
    return mapped.pData;
}

void cgs_device_texture::unmap(ID3D11DeviceContext* context, gs_subresource selector) {
    const s32 sub = subresource_index(selector);
    if (context != nullptr && sub >= 0) {
        context->Unmap(resource, static_cast<UINT>(sub));
    }
}

// One UpdateSubresource per covered subresource, the data walked slice by
// slice and level by level as initial data is.
result cgs_device_texture::update(ID3D11DeviceContext* context, gs_subresource selector,
                                  const void* data) {
    if (context == nullptr || resource == nullptr || data == nullptr) {
        return k_fail;
    }
    const u32 mips = mip_count();
    const u32 mip = gs_subresource_mip(selector);
    const u32 slice = gs_subresource_slice(selector);
    const u32 face = gs_subresource_face(selector);
    const bool all_mips = mip >= mips;
    u32 first_slice = 0;
    u32 slices = 0;
    if (cube()) {
        const bool all_faces = face >= 6;
        const bool all_cubes = slice >= array_size();
        if (all_cubes && !all_faces) {
            return k_fail;  // one face of every cube is no contiguous block
        }
        first_slice = all_cubes ? 0 : 6 * slice + (all_faces ? 0 : face);
        slices = all_cubes ? array_count() : all_faces ? 6 : 1;
    } else {
        const bool all_slices = slice >= array_count();
        first_slice = all_slices ? 0 : slice;
        slices = all_slices ? array_count() : 1;
    }
    const u32 first_mip = all_mips ? 0 : mip;
    const u32 mip_end = all_mips ? mips : mip + 1;
    const u32 dim = dimension();
    const u64 bytes = gs_format_bytes_per_element(format);
    const auto* at = static_cast<const u8*>(data);
    for (u32 s = first_slice; s < first_slice + slices; ++s) {
        u32 w = width;
        u32 h = height;
        u32 d = dim == 3 ? depth : 1;
        for (u32 level = 0; level < mips; ++level) {
            const u64 row = bytes * elements(format, w);
            const u64 level_slice = row * elements(format, h);
            if (level >= first_mip && level < mip_end) {
                context->UpdateSubresource(resource, level + mips * s, nullptr, at,
                                           static_cast<UINT>(row),
                                           dim == 3 ? static_cast<UINT>(level_slice) : 0);
                at += level_slice * d;
            }
            w = half(w);
            h = half(h);
            d = half(d);
        }
    }
    return k_ok;
}

bool gs_format_supports_rt_uav(u32 width, u32 height, u32 mip_count, gs_format format,
                               gs_texture_flags) {
    ID3D11Device* dev = device();
    if (dev == nullptr || format == 0) {
        return false;
    }
    UINT support = 0;
    if (FAILED(dev->CheckFormatSupport(view_dxgi(format), &support))) {
        return false;
    }
    UINT need = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET |
                D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW;
    if (gs_texture_mip_count(width, height, 1, mip_count) > 1) {
        need |= D3D11_FORMAT_SUPPORT_MIP;
    }
    return (support & need) == need;
}

result gs_create_texture_view(cgs_device_texture* view, const cgs_device_texture& source,
                              gs_subresource selector, gs_format format, bool cube_as_array) {
    ID3D11Device* dev = device();
    if (view == nullptr || dev == nullptr || source.resource == nullptr) {
        return k_fail;
    }
    const selection s = select(source, selector);
    if (!s.ok) {
        return k_fail;
    }
    if (format == 0) {
        format = source.format;
    }
    const D3D11_SHADER_RESOURCE_VIEW_DESC d =
        s.all ? srv_desc(source, format, 0, source.mip_count(), 0, source.array_count(), true,
                         cube_as_array)
              : srv_desc(source, format, s.mip, 1, s.slice, 1, false, cube_as_array);
    *view = cgs_device_texture{};
    ID3D11ShaderResourceView* srv = nullptr;
    const HRESULT hr = dev->CreateShaderResourceView(source.resource, &d, &srv);
    if (FAILED(hr)) {
        return hr;
    }
    fill_view_record(view, source, format, view_shape(source, cube_as_array), !s.all, s.mip);
    view->views[0] = srv;
    return k_ok;
}

result gs_create_mip_view(cgs_device_texture* view, const cgs_device_texture& source,
                          gs_subresource selector, gs_format format) {
    ID3D11Device* dev = device();
    if (view == nullptr || dev == nullptr || source.resource == nullptr) {
        return k_fail;
    }
    const selection s = select(source, selector);
    if (!s.ok) {
        return k_fail;
    }
    if (format == 0) {
        format = source.format;
    }
    const D3D11_SHADER_RESOURCE_VIEW_DESC d =
        s.all ? srv_desc(source, format, 0, 1, 0, source.array_count(), true, false)
              : srv_desc(source, format, s.mip, 1, s.slice, 1, false, false);
    *view = cgs_device_texture{};
    ID3D11ShaderResourceView* srv = nullptr;
    const HRESULT hr = dev->CreateShaderResourceView(source.resource, &d, &srv);
    if (FAILED(hr)) {
        return hr;
    }
    fill_view_record(view, source, format, view_shape(source, false), true, s.mip);
    view->views[0] = srv;
    return k_ok;
}

result gs_create_uav_view(cgs_device_texture* view, const cgs_device_texture& source,
                          gs_subresource selector) {
    ID3D11Device* dev = device();
    if (view == nullptr || dev == nullptr || source.resource == nullptr) {
        return k_fail;
    }
    selection s = select(source, selector);
    if (!s.ok) {
        return k_fail;
    }
    const bool array = (source.flags & k_texture_array_bit) != 0 || source.cube();
    D3D11_UNORDERED_ACCESS_VIEW_DESC u{};
    u.Format = view_dxgi(source.format);
    const u32 count = s.all ? source.array_count() : 1;
    switch (source.dimension()) {
        case 1:
            u.ViewDimension =
                array ? D3D11_UAV_DIMENSION_TEXTURE1DARRAY : D3D11_UAV_DIMENSION_TEXTURE1D;
            u.Texture1DArray = {s.mip, s.slice, count};
            break;
        case 3:
            u.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE3D;
            u.Texture3D = {s.mip, 0, ~0u};
            break;
        default:
            u.ViewDimension =
                array ? D3D11_UAV_DIMENSION_TEXTURE2DARRAY : D3D11_UAV_DIMENSION_TEXTURE2D;
            u.Texture2DArray = {s.mip, s.slice, count};
            break;
    }
    *view = cgs_device_texture{};
    ID3D11UnorderedAccessView* uav = nullptr;
    HRESULT hr = dev->CreateUnorderedAccessView(source.resource, &u, &uav);
    if (FAILED(hr)) {
        return hr;
    }
    const D3D11_SHADER_RESOURCE_VIEW_DESC d =
        srv_desc(source, source.format, s.mip, 1, s.slice, count, s.all, true);
    ID3D11ShaderResourceView* srv = nullptr;
    hr = dev->CreateShaderResourceView(source.resource, &d, &srv);
    if (FAILED(hr)) {
        uav->Release();
        return hr;
    }
    fill_view_record(view, source, source.format, view_shape(source, true) | 3, true, s.mip);
    view->views[0] = srv;
    view->uav = uav;
    return k_ok;
}

}  // namespace vmk
