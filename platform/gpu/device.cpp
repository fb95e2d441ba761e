#include <algorithm>
#include <cctype>
#include <new>

#include "platform/debug_output/debug_output.h"
#include "platform/gpu/device_impl.h"

namespace platform::gpu {
namespace detail {
namespace {

// Texture limits (Direct3D 11's) and one allocation cap of our own.
constexpr UINT k_max_1d = 16384;
constexpr UINT k_max_2d = 16384;
constexpr UINT k_max_3d = 2048;
constexpr UINT k_max_array = 2048;
constexpr UINT64 k_max_resource_bytes = UINT64{1} << 30;
constexpr std::uint8_t k_poison = 0xCD;

template <class T>
HRESULT hand_out(T* object, T** out) {
    if (out == nullptr) {
        // A creation with no out-pointer only validates.
        object->Release();
        return S_FALSE;
    }
    *out = object;
    return S_OK;
}

UINT full_chain(UINT w, UINT h, UINT d) {
    UINT m = std::max({w, h, d});
    UINT levels = 1;
    while (m > 1) {
        m >>= 1;
        ++levels;
    }
    return levels;
}

bool valid_usage(D3D11_USAGE usage, UINT bind, UINT cpu, bool has_init) {
    if (cpu & ~(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) {
        return false;
    }
    switch (usage) {
        case D3D11_USAGE_DEFAULT:
            return cpu == 0;
        case D3D11_USAGE_IMMUTABLE:
            return cpu == 0 && has_init;
        case D3D11_USAGE_DYNAMIC:
            return cpu == D3D11_CPU_ACCESS_WRITE &&
                   (bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL |
                            D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_STREAM_OUTPUT)) == 0;
        case D3D11_USAGE_STAGING:
            return bind == 0 && cpu != 0;
    }
    return false;
}

// Copies caller rows into a subresource; `pitch` and `slice_pitch` as given.
bool fill_from(subresource& s, const D3D11_SUBRESOURCE_DATA& d, bool volume) {
    const UINT row_bytes = s.row_pitch;
    if (d.pSysMem == nullptr || (s.rows > 1 && d.SysMemPitch < row_bytes) ||
        (volume && s.depth > 1 && d.SysMemSlicePitch < UINT64{row_bytes} * s.rows)) {
        return false;
    }
    const auto* src = static_cast<const std::uint8_t*>(d.pSysMem);
    for (UINT z = 0; z < s.depth; ++z) {
        for (UINT y = 0; y < s.rows; ++y) {
            std::memcpy(s.bytes.data() + UINT64{z} * s.depth_pitch + UINT64{y} * s.row_pitch,
                        src + UINT64{z} * d.SysMemSlicePitch + UINT64{y} * d.SysMemPitch,
                        row_bytes);
        }
    }
    return true;
}

HRESULT fill_all(resource_base& r, const D3D11_SUBRESOURCE_DATA* init) {
    if (init == nullptr) {
        return S_OK;
    }
    for (SIZE_T i = 0; i < r.subs.size(); ++i) {
        if (!fill_from(r.subs[i], init[i], r.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D)) {
            return E_INVALIDARG;
        }
    }
    return S_OK;
}

// Common texture checks: format, usage, mips, samples, bind flags.
HRESULT check_texture(resource_base& r, const D3D11_SUBRESOURCE_DATA* init) {
    const formats::info& fi = formats::describe(r.format);
    if (fi.bytes == 0) {
        return E_INVALIDARG;
    }
    if (!valid_usage(r.usage, r.bind, r.cpu, init != nullptr)) {
        return E_INVALIDARG;
    }
    const UINT chain = full_chain(r.width, r.height, r.depth);
    if (r.mips == 0) {
        r.mips = chain;
    }
    if (r.mips > chain) {
        return E_INVALIDARG;
    }
    if (fi.block && (r.width % 4 != 0 || r.height % 4 != 0)) {
        return E_INVALIDARG;
    }
    if ((r.bind & D3D11_BIND_DEPTH_STENCIL) != 0 &&
        (r.bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS)) != 0) {
        return E_INVALIDARG;
    }
    if (fi.depth && (r.bind & ~(D3D11_BIND_DEPTH_STENCIL)) != 0) {
        return E_INVALIDARG;  // a depth format is for depth-stencil only
    }
    if ((r.bind & (D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER |
                   D3D11_BIND_STREAM_OUTPUT)) != 0) {
        return E_INVALIDARG;
    }
    if ((r.misc & D3D11_RESOURCE_MISC_GENERATE_MIPS) != 0 &&
        (r.bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE)) !=
            (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE)) {
        return E_INVALIDARG;
    }
    if (r.samples != 1) {
        if (r.samples != 2 && r.samples != 4 && r.samples != 8) {
            return E_INVALIDARG;
        }
        if (r.mips != 1 || r.usage != D3D11_USAGE_DEFAULT || fi.block ||
            (r.bind & D3D11_BIND_UNORDERED_ACCESS) != 0) {
            return E_INVALIDARG;
        }
    }
    return S_OK;
}

template <class T>
HRESULT finish_resource(T* t, const D3D11_SUBRESOURCE_DATA* init, T** out) {
    native_device* native = t->device()->native();
    // A format the GPU cannot make is refused before any memory is taken.
    HRESULT hr = native != nullptr && !t->is_buffer() && !native->supports(t->format, t->bind)
                     ? E_FAIL
                     : t->allocate(k_poison);
    if (SUCCEEDED(hr)) {
        hr = fill_all(*t, init);
    }
    if (FAILED(hr)) {
        t->Release();
        return hr;
    }
    if (native != nullptr) {
        native->created(t);
    }
    return hand_out(t, out);
}

bool same_name(const std::string& a, const char* b) {
    const SIZE_T n = std::strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (SIZE_T i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The subresources a view may cover, from its description.
struct view_range {
    UINT first_mip = 0, mip_count = 1, first_slice = 0, slice_count = 1, first_z = 0, z_count = 0;
};

// Checks a texture view's range against the resource; fills the view.
HRESULT set_range(view_base& v, const resource_base& r, const view_range& range) {
    if (range.mip_count == 0 || range.first_mip >= r.mips ||
        range.mip_count > r.mips - range.first_mip) {
        return E_INVALIDARG;
    }
    if (range.slice_count == 0 || range.first_slice >= r.array ||
        range.slice_count > r.array - range.first_slice) {
        return E_INVALIDARG;
    }
    if (r.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
        const UINT d = std::max(1u, r.depth >> range.first_mip);
        if (range.first_z >= d || (range.z_count != 0 && range.z_count > d - range.first_z)) {
            return E_INVALIDARG;
        }
    }
    v.first_mip = range.first_mip;
    v.mip_count = range.mip_count;
    v.first_slice = range.first_slice;
    v.slice_count = range.slice_count;
    v.first_z = range.first_z;
    v.z_count = range.z_count;
    return S_OK;
}

HRESULT set_buffer_range(view_base& v, const resource_base& r, UINT first, UINT count,
                         UINT element) {
    if (element == 0 || count == 0) {
        return E_INVALIDARG;
    }
    const UINT64 begin = UINT64{first} * element;
    const UINT64 bytes = UINT64{count} * element;
    if (begin > r.subs[0].row_pitch || bytes > r.subs[0].row_pitch - begin) {
        return E_INVALIDARG;
    }
    v.first_byte = static_cast<UINT>(begin);
    v.byte_count = static_cast<UINT>(bytes);
    return S_OK;
}

// The element size of a buffer view: structured stride, 4 for raw, else the
// format's.
UINT buffer_element(const resource_base& r, DXGI_FORMAT format, bool raw) {
    if (raw) {
        return 4;
    }
    if ((r.misc & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) != 0) {
        return format == DXGI_FORMAT_UNKNOWN ? r.stride : 0;
    }
    const formats::info& fi = formats::describe(format);
    return fi.block || fi.depth ? 0 : fi.bytes;
}

bool is_array(const resource_base& r) { return r.array > 1; }

}  // namespace

// ---------------------------------------------------------------- private data

private_store::~private_store() {
    for (entry& e : entries_) {
        if (e.object != nullptr) {
            e.object->Release();
        }
    }
}

void private_store::remove_locked(REFGUID guid) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->guid == guid) {
            if (it->object != nullptr) {
                it->object->Release();
            }
            entries_.erase(it);
            return;
        }
    }
}

HRESULT private_store::get(REFGUID guid, UINT* size, void* data) {
    if (size == nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    for (entry& e : entries_) {
        if (!(e.guid == guid)) {
            continue;
        }
        const UINT have =
            e.object != nullptr ? UINT(sizeof(IUnknown*)) : static_cast<UINT>(e.bytes.size());
        if (data == nullptr) {
            *size = have;
            return S_OK;
        }
        if (*size < have) {
            *size = have;
            return DXGI_ERROR_MORE_DATA;
        }
        if (e.object != nullptr) {
            e.object->AddRef();
            std::memcpy(data, &e.object, sizeof(IUnknown*));
        } else if (have != 0) {
            std::memcpy(data, e.bytes.data(), have);
        }
        *size = have;
        return S_OK;
    }
    *size = 0;
    return DXGI_ERROR_NOT_FOUND;
}

HRESULT private_store::set(REFGUID guid, UINT size, const void* data) {
    if (data == nullptr && size != 0) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    remove_locked(guid);
    if (data == nullptr) {
        return S_OK;
    }
    entry e{guid, {}, nullptr};
    const auto* p = static_cast<const std::uint8_t*>(data);
    e.bytes.assign(p, p + size);
    entries_.push_back(std::move(e));
    return S_OK;
}

HRESULT private_store::set_interface(REFGUID guid, IUnknown* object) {
    std::lock_guard<std::mutex> hold(mutex_);
    remove_locked(guid);
    if (object != nullptr) {
        object->AddRef();
        entries_.push_back(entry{guid, {}, object});
    }
    return S_OK;
}

// ---------------------------------------------------------------- resources

HRESULT resource_base::allocate(std::uint8_t fill) {
    const formats::info& fi = formats::describe(format);
    UINT64 total = 0;
    try {
        subs.resize(UINT64{mips} * array);
        for (UINT slice = 0; slice < array; ++slice) {
            for (UINT mip = 0; mip < mips; ++mip) {
                subresource& s = subs[D3D11_CalcSubresource(mip, slice, mips)];
                s.width = std::max(1u, width >> mip);
                s.height = std::max(1u, height >> mip);
                s.depth = std::max(1u, depth >> mip);
                if (is_buffer()) {
                    s.columns = width;
                    s.rows = 1;
                    s.row_pitch = width;
                } else {
                    s.columns = fi.block ? (s.width + 3) / 4 : s.width;
                    s.rows = fi.block ? (s.height + 3) / 4 : s.height;
                    const UINT64 row = UINT64{s.columns} * fi.bytes * samples;
                    if (row > k_max_resource_bytes) {
                        return E_INVALIDARG;
                    }
                    s.row_pitch = static_cast<UINT>(row);
                }
                const UINT64 slice_bytes = UINT64{s.row_pitch} * s.rows;
                const UINT64 bytes = slice_bytes * s.depth;
                total += bytes;
                if (total > k_max_resource_bytes) {
                    return E_INVALIDARG;
                }
                s.depth_pitch = static_cast<UINT>(slice_bytes);
                s.bytes.assign(bytes, fill);
            }
        }
    } catch (const std::bad_alloc&) {
        subs.clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

resource_base* base_of(ID3D11Resource* r) {
    if (r == nullptr) {
        return nullptr;
    }
    D3D11_RESOURCE_DIMENSION d = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    r->GetType(&d);
    switch (d) {
        case D3D11_RESOURCE_DIMENSION_BUFFER:
            return static_cast<buffer_impl*>(static_cast<ID3D11Buffer*>(r));
        case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
            return static_cast<texture1d_impl*>(static_cast<ID3D11Texture1D*>(r));
        case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
            return static_cast<texture2d_impl*>(static_cast<ID3D11Texture2D*>(r));
        case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
            return static_cast<texture3d_impl*>(static_cast<ID3D11Texture3D*>(r));
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------- device

HRESULT device_impl::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (riid == IUnknown::iid || riid == ID3D11Device::iid) {
        *object = static_cast<ID3D11Device*>(this);
    } else if (riid == IDXGIDevice1::iid || riid == IDXGIObject::iid) {
        *object = static_cast<IDXGIDevice1*>(this);
    } else {
        // No info queue, no vendor extension, nothing else.
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG device_impl::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG device_impl::Release() {
    const ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
        delete this;
    }
    return n;
}

HRESULT device_impl::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* init,
                                  ID3D11Buffer** out) {
    if (desc == nullptr || desc->ByteWidth == 0 || desc->ByteWidth > k_max_resource_bytes) {
        return E_INVALIDARG;
    }
    const D3D11_BUFFER_DESC& d = *desc;
    if (!valid_usage(d.Usage, d.BindFlags, d.CPUAccessFlags, init != nullptr)) {
        return E_INVALIDARG;
    }
    if ((d.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL)) != 0) {
        return E_INVALIDARG;
    }
    if ((d.BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0 &&
        (d.BindFlags != D3D11_BIND_CONSTANT_BUFFER || d.ByteWidth % 16 != 0 ||
         d.ByteWidth > 65536)) {
        return E_INVALIDARG;
    }
    if ((d.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) != 0 &&
        (d.StructureByteStride == 0 || d.StructureByteStride > 2048 ||
         d.StructureByteStride % 4 != 0 || d.ByteWidth % d.StructureByteStride != 0 ||
         (d.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS) != 0)) {
        return E_INVALIDARG;
    }
    if ((d.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0) {
        return E_INVALIDARG;
    }
    auto* b = new (std::nothrow) buffer_impl(this);
    if (b == nullptr) {
        return E_OUTOFMEMORY;
    }
    b->dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
    b->format = DXGI_FORMAT_R8_TYPELESS;
    b->width = d.ByteWidth;
    b->usage = d.Usage;
    b->bind = d.BindFlags;
    b->cpu = d.CPUAccessFlags;
    b->misc = d.MiscFlags;
    b->stride =
        (d.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) != 0 ? d.StructureByteStride : 0;
    buffer_impl* made = nullptr;
    const HRESULT hr = finish_resource<buffer_impl>(b, init, &made);
    return SUCCEEDED(hr) ? hand_out<ID3D11Buffer>(made, out) : hr;
}

HRESULT device_impl::CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                                     const D3D11_SUBRESOURCE_DATA* init, ID3D11Texture1D** out) {
    if (desc == nullptr || desc->Width == 0 || desc->Width > k_max_1d || desc->ArraySize == 0 ||
        desc->ArraySize > k_max_array) {
        return E_INVALIDARG;
    }
    auto* t = new (std::nothrow) texture1d_impl(this);
    if (t == nullptr) {
        return E_OUTOFMEMORY;
    }
    t->dimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
    t->format = desc->Format;
    t->width = desc->Width;
    t->mips = desc->MipLevels;
    t->array = desc->ArraySize;
    t->usage = desc->Usage;
    t->bind = desc->BindFlags;
    t->cpu = desc->CPUAccessFlags;
    t->misc = desc->MiscFlags;
    HRESULT hr = formats::describe(t->format).block ? E_INVALIDARG : check_texture(*t, init);
    if ((t->misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0) {
        hr = E_INVALIDARG;
    }
    if (FAILED(hr)) {
        t->Release();
        return hr;
    }
    texture1d_impl* made = nullptr;
    hr = finish_resource<texture1d_impl>(t, init, &made);
    if (SUCCEEDED(hr)) {
        hr = hand_out<ID3D11Texture1D>(made, out);
    }
    return hr;
}

HRESULT device_impl::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                     const D3D11_SUBRESOURCE_DATA* init, ID3D11Texture2D** out) {
    if (desc == nullptr || desc->Width == 0 || desc->Height == 0 || desc->Width > k_max_2d ||
        desc->Height > k_max_2d || desc->ArraySize == 0 || desc->ArraySize > k_max_array) {
        return E_INVALIDARG;
    }
    auto* t = new (std::nothrow) texture2d_impl(this);
    if (t == nullptr) {
        return E_OUTOFMEMORY;
    }
    t->dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    t->format = desc->Format;
    t->width = desc->Width;
    t->height = desc->Height;
    t->mips = desc->MipLevels;
    t->array = desc->ArraySize;
    t->samples = desc->SampleDesc.Count;
    t->usage = desc->Usage;
    t->bind = desc->BindFlags;
    t->cpu = desc->CPUAccessFlags;
    t->misc = desc->MiscFlags;
    HRESULT hr = check_texture(*t, init);
    if (desc->SampleDesc.Quality != 0) {
        hr = E_INVALIDARG;
    }
    if ((t->misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0 &&
        (t->array % 6 != 0 || t->width != t->height)) {
        hr = E_INVALIDARG;
    }
    if (FAILED(hr)) {
        t->Release();
        return hr;
    }
    texture2d_impl* made = nullptr;
    hr = finish_resource<texture2d_impl>(t, init, &made);
    if (SUCCEEDED(hr)) {
        hr = hand_out<ID3D11Texture2D>(made, out);
    }
    return hr;
}

HRESULT device_impl::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                     const D3D11_SUBRESOURCE_DATA* init, ID3D11Texture3D** out) {
    if (desc == nullptr || desc->Width == 0 || desc->Height == 0 || desc->Depth == 0 ||
        desc->Width > k_max_3d || desc->Height > k_max_3d || desc->Depth > k_max_3d) {
        return E_INVALIDARG;
    }
    auto* t = new (std::nothrow) texture3d_impl(this);
    if (t == nullptr) {
        return E_OUTOFMEMORY;
    }
    t->dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
    t->format = desc->Format;
    t->width = desc->Width;
    t->height = desc->Height;
    t->depth = desc->Depth;
    t->mips = desc->MipLevels;
    t->usage = desc->Usage;
    t->bind = desc->BindFlags;
    t->cpu = desc->CPUAccessFlags;
    t->misc = desc->MiscFlags;
    HRESULT hr = check_texture(*t, init);
    if ((t->misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0 || formats::describe(t->format).depth) {
        hr = E_INVALIDARG;
    }
    if (FAILED(hr)) {
        t->Release();
        return hr;
    }
    texture3d_impl* made = nullptr;
    hr = finish_resource<texture3d_impl>(t, init, &made);
    if (SUCCEEDED(hr)) {
        hr = hand_out<ID3D11Texture3D>(made, out);
    }
    return hr;
}

// ---------------------------------------------------------------- views

HRESULT device_impl::CreateShaderResourceView(ID3D11Resource* resource,
                                              const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                              ID3D11ShaderResourceView** out) {
    resource_base* r = base_of(resource);
    if (r == nullptr || (r->bind & D3D11_BIND_SHADER_RESOURCE) == 0) {
        return E_INVALIDARG;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC d{};
    if (desc != nullptr) {
        d = *desc;
    } else {
        if (r->is_buffer() && (r->misc & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) == 0) {
            return E_INVALIDARG;  // a typed buffer view needs its format
        }
        d.Format = r->is_buffer() ? DXGI_FORMAT_UNKNOWN : r->format;
        const bool cube = (r->misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0;
        switch (r->dimension) {
            case D3D11_RESOURCE_DIMENSION_BUFFER:
                d.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
                d.Buffer = {0, r->width / std::max(1u, r->stride)};
                break;
            case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
                d.ViewDimension = is_array(*r) ? D3D11_SRV_DIMENSION_TEXTURE1DARRAY
                                               : D3D11_SRV_DIMENSION_TEXTURE1D;
                d.Texture2DArray = {0, r->mips, 0, r->array};
                break;
            case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
                if (cube) {
                    d.ViewDimension = r->array > 6 ? D3D11_SRV_DIMENSION_TEXTURECUBEARRAY
                                                   : D3D11_SRV_DIMENSION_TEXTURECUBE;
                    d.TextureCubeArray = {0, r->mips, 0, r->array / 6};
                } else if (r->samples > 1) {
                    d.ViewDimension = is_array(*r) ? D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY
                                                   : D3D11_SRV_DIMENSION_TEXTURE2DMS;
                    d.Texture2DMSArray = {0, r->array};
                } else {
                    d.ViewDimension = is_array(*r) ? D3D11_SRV_DIMENSION_TEXTURE2DARRAY
                                                   : D3D11_SRV_DIMENSION_TEXTURE2D;
                    d.Texture2DArray = {0, r->mips, 0, r->array};
                }
                break;
            default:
                d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
                d.Texture3D = {0, r->mips};
                break;
        }
    }
    auto* v = new (std::nothrow) srv_impl(this, d);
    if (v == nullptr) {
        return E_OUTOFMEMORY;
    }
    v->resource_ref = com_ptr<ID3D11Resource>(resource);
    v->resource = r;
    v->format = d.Format;
    HRESULT hr = S_OK;
    // Every texture dimension but the multisampled ones starts with the mip
    // range; ~0u levels reach the last mip.
    const D3D11_TEX_SRV& mip_range = d.Texture2D;
    const UINT mips = mip_range.MipLevels == ~0u
                          ? r->mips - std::min(r->mips, mip_range.MostDetailedMip)
                          : mip_range.MipLevels;
    switch (d.ViewDimension) {
        case D3D11_SRV_DIMENSION_BUFFER:
        case D3D11_SRV_DIMENSION_BUFFEREX: {
            const bool raw = d.ViewDimension == D3D11_SRV_DIMENSION_BUFFEREX &&
                             (d.BufferEx.Flags & D3D11_BUFFEREX_SRV_FLAG_RAW) != 0;
            if (!r->is_buffer() ||
                (raw && ((r->misc & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS) == 0 ||
                         d.Format != DXGI_FORMAT_R32_TYPELESS))) {
                hr = E_INVALIDARG;
                break;
            }
            v->raw = raw;
            hr = set_buffer_range(*v, *r, d.Buffer.FirstElement, d.Buffer.NumElements,
                                  buffer_element(*r, d.Format, raw));
            break;
        }
        case D3D11_SRV_DIMENSION_TEXTURE1D:
        case D3D11_SRV_DIMENSION_TEXTURE2D:
        case D3D11_SRV_DIMENSION_TEXTURE3D:
            hr = set_range(*v, *r, {mip_range.MostDetailedMip, mips, 0, 1, 0, 0});
            break;
        case D3D11_SRV_DIMENSION_TEXTURE1DARRAY:
        case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
            hr = set_range(*v, *r,
                           {mip_range.MostDetailedMip, mips, d.Texture2DArray.FirstArraySlice,
                            d.Texture2DArray.ArraySize, 0, 0});
            break;
        case D3D11_SRV_DIMENSION_TEXTURECUBE:
            hr = set_range(*v, *r, {mip_range.MostDetailedMip, mips, 0, 6, 0, 0});
            break;
        case D3D11_SRV_DIMENSION_TEXTURECUBEARRAY:
            hr = set_range(*v, *r,
                           {mip_range.MostDetailedMip, mips, d.TextureCubeArray.First2DArrayFace,
                            d.TextureCubeArray.NumCubes * 6, 0, 0});
            break;
        case D3D11_SRV_DIMENSION_TEXTURE2DMS:
            hr = set_range(*v, *r, {0, 1, 0, 1, 0, 0});
            break;
        case D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY:
            hr = set_range(
                *v, *r,
                {0, 1, d.Texture2DMSArray.FirstArraySlice, d.Texture2DMSArray.ArraySize, 0, 0});
            break;
        default:
            hr = E_INVALIDARG;
            break;
    }
    // The dimension must match the resource's.
    const bool ms = d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DMS ||
                    d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY;
    const bool cube = d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURECUBE ||
                      d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURECUBEARRAY;
    if (SUCCEEDED(hr) && !r->is_buffer()) {
        const D3D11_RESOURCE_DIMENSION want = d.ViewDimension <= D3D11_SRV_DIMENSION_TEXTURE1DARRAY
                                                  ? D3D11_RESOURCE_DIMENSION_TEXTURE1D
                                              : d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE3D
                                                  ? D3D11_RESOURCE_DIMENSION_TEXTURE3D
                                                  : D3D11_RESOURCE_DIMENSION_TEXTURE2D;
        if (want != r->dimension || ms != (r->samples > 1) ||
            (cube && (r->misc & D3D11_RESOURCE_MISC_TEXTURECUBE) == 0) ||
            !formats::view_compatible(r->format, d.Format) || formats::describe(d.Format).depth) {
            hr = E_INVALIDARG;
        }
    }
    if (FAILED(hr)) {
        v->Release();
        return hr;
    }
    return hand_out<ID3D11ShaderResourceView>(v, out);
}

HRESULT device_impl::CreateRenderTargetView(ID3D11Resource* resource,
                                            const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                            ID3D11RenderTargetView** out) {
    resource_base* r = base_of(resource);
    if (r == nullptr || (r->bind & D3D11_BIND_RENDER_TARGET) == 0) {
        return E_INVALIDARG;
    }
    D3D11_RENDER_TARGET_VIEW_DESC d{};
    if (desc != nullptr) {
        d = *desc;
    } else {
        if (r->is_buffer() || formats::typeless(r->format)) {
            return E_INVALIDARG;
        }
        d.Format = r->format;
        switch (r->dimension) {
            case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
                d.ViewDimension = is_array(*r) ? D3D11_RTV_DIMENSION_TEXTURE1DARRAY
                                               : D3D11_RTV_DIMENSION_TEXTURE1D;
                break;
            case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
                d.ViewDimension = r->samples > 1
                                      ? (is_array(*r) ? D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY
                                                      : D3D11_RTV_DIMENSION_TEXTURE2DMS)
                                  : is_array(*r) ? D3D11_RTV_DIMENSION_TEXTURE2DARRAY
                                                 : D3D11_RTV_DIMENSION_TEXTURE2D;
                break;
            default:
                d.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE3D;
                break;
        }
        if (r->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
            d.Texture3D = {0, 0, ~0u};
        } else if (r->samples > 1) {
            d.Texture2DMSArray = {0, r->array};
        } else {
            d.Texture2DArray = {0, 0, r->array};
        }
    }
    auto* v = new (std::nothrow) rtv_impl(this, d);
    if (v == nullptr) {
        return E_OUTOFMEMORY;
    }
    v->resource_ref = com_ptr<ID3D11Resource>(resource);
    v->resource = r;
    v->format = d.Format;
    HRESULT hr = S_OK;
    D3D11_RESOURCE_DIMENSION want = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    bool ms = false;
    switch (d.ViewDimension) {
        case D3D11_RTV_DIMENSION_BUFFER:
            want = D3D11_RESOURCE_DIMENSION_BUFFER;
            hr = r->is_buffer()
                     ? set_buffer_range(*v, *r, d.Buffer.FirstElement, d.Buffer.NumElements,
                                        buffer_element(*r, d.Format, false))
                     : E_INVALIDARG;
            break;
        case D3D11_RTV_DIMENSION_TEXTURE1D:
        case D3D11_RTV_DIMENSION_TEXTURE2D:
            want = d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE1D
                       ? D3D11_RESOURCE_DIMENSION_TEXTURE1D
                       : D3D11_RESOURCE_DIMENSION_TEXTURE2D;
            hr = set_range(*v, *r, {d.Texture2D.MipSlice, 1, 0, 1, 0, 0});
            break;
        case D3D11_RTV_DIMENSION_TEXTURE1DARRAY:
        case D3D11_RTV_DIMENSION_TEXTURE2DARRAY:
            want = d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE1DARRAY
                       ? D3D11_RESOURCE_DIMENSION_TEXTURE1D
                       : D3D11_RESOURCE_DIMENSION_TEXTURE2D;
            hr = set_range(*v, *r,
                           {d.Texture2DArray.MipSlice, 1, d.Texture2DArray.FirstArraySlice,
                            d.Texture2DArray.ArraySize, 0, 0});
            break;
        case D3D11_RTV_DIMENSION_TEXTURE2DMS:
            ms = true;
            hr = set_range(*v, *r, {0, 1, 0, 1, 0, 0});
            break;
        case D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY:
            ms = true;
            hr = set_range(
                *v, *r,
                {0, 1, d.Texture2DMSArray.FirstArraySlice, d.Texture2DMSArray.ArraySize, 0, 0});
            break;
        case D3D11_RTV_DIMENSION_TEXTURE3D:
            want = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
            hr = set_range(*v, *r,
                           {d.Texture3D.MipSlice, 1, 0, 1, d.Texture3D.FirstWSlice,
                            d.Texture3D.WSize == ~0u ? 0 : d.Texture3D.WSize});
            break;
        default:
            hr = E_INVALIDARG;
            break;
    }
    if (SUCCEEDED(hr) && (want != r->dimension || (!r->is_buffer() && ms != (r->samples > 1)) ||
                          !formats::view_compatible(r->format, d.Format) ||
                          formats::describe(d.Format).depth || formats::typeless(d.Format))) {
        hr = E_INVALIDARG;
    }
    if (FAILED(hr)) {
        v->Release();
        return hr;
    }
    return hand_out<ID3D11RenderTargetView>(v, out);
}

HRESULT device_impl::CreateDepthStencilView(ID3D11Resource* resource,
                                            const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                            ID3D11DepthStencilView** out) {
    resource_base* r = base_of(resource);
    if (r == nullptr || r->is_buffer() || r->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ||
        (r->bind & D3D11_BIND_DEPTH_STENCIL) == 0) {
        return E_INVALIDARG;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC d{};
    if (desc != nullptr) {
        d = *desc;
    } else {
        d.Format = r->format;
        const bool one_d = r->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D;
        d.ViewDimension = one_d            ? (is_array(*r) ? D3D11_DSV_DIMENSION_TEXTURE1DARRAY
                                                           : D3D11_DSV_DIMENSION_TEXTURE1D)
                          : r->samples > 1 ? (is_array(*r) ? D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY
                                                           : D3D11_DSV_DIMENSION_TEXTURE2DMS)
                                           : (is_array(*r) ? D3D11_DSV_DIMENSION_TEXTURE2DARRAY
                                                           : D3D11_DSV_DIMENSION_TEXTURE2D);
        if (r->samples > 1) {
            d.Texture2DMSArray = {0, r->array};
        } else {
            d.Texture2DArray = {0, 0, r->array};
        }
    }
    auto* v = new (std::nothrow) dsv_impl(this, d);
    if (v == nullptr) {
        return E_OUTOFMEMORY;
    }
    v->resource_ref = com_ptr<ID3D11Resource>(resource);
    v->resource = r;
    v->format = d.Format;
    HRESULT hr = S_OK;
    bool ms = false;
    bool one_d = false;
    switch (d.ViewDimension) {
        case D3D11_DSV_DIMENSION_TEXTURE1D:
            one_d = true;
            [[fallthrough]];
        case D3D11_DSV_DIMENSION_TEXTURE2D:
            hr = set_range(*v, *r, {d.Texture2D.MipSlice, 1, 0, 1, 0, 0});
            break;
        case D3D11_DSV_DIMENSION_TEXTURE1DARRAY:
            one_d = true;
            [[fallthrough]];
        case D3D11_DSV_DIMENSION_TEXTURE2DARRAY:
            hr = set_range(*v, *r,
                           {d.Texture2DArray.MipSlice, 1, d.Texture2DArray.FirstArraySlice,
                            d.Texture2DArray.ArraySize, 0, 0});
            break;
        case D3D11_DSV_DIMENSION_TEXTURE2DMS:
            ms = true;
            hr = set_range(*v, *r, {0, 1, 0, 1, 0, 0});
            break;
        case D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY:
            ms = true;
            hr = set_range(
                *v, *r,
                {0, 1, d.Texture2DMSArray.FirstArraySlice, d.Texture2DMSArray.ArraySize, 0, 0});
            break;
        default:
            hr = E_INVALIDARG;
            break;
    }
    if (SUCCEEDED(hr) &&
        (one_d != (r->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D) || ms != (r->samples > 1) ||
         !formats::describe(d.Format).depth || !formats::view_compatible(r->format, d.Format))) {
        hr = E_INVALIDARG;
    }
    if (FAILED(hr)) {
        v->Release();
        return hr;
    }
    return hand_out<ID3D11DepthStencilView>(v, out);
}

HRESULT device_impl::CreateUnorderedAccessView(ID3D11Resource* resource,
                                               const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                               ID3D11UnorderedAccessView** out) {
    resource_base* r = base_of(resource);
    if (r == nullptr || (r->bind & D3D11_BIND_UNORDERED_ACCESS) == 0) {
        return E_INVALIDARG;
    }
    D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
    if (desc != nullptr) {
        d = *desc;
    } else {
        if (r->is_buffer() && (r->misc & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) == 0) {
            return E_INVALIDARG;
        }
        d.Format = r->is_buffer() ? DXGI_FORMAT_UNKNOWN : r->format;
        switch (r->dimension) {
            case D3D11_RESOURCE_DIMENSION_BUFFER:
                d.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
                d.Buffer = {0, r->width / std::max(1u, r->stride), 0};
                break;
            case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
                d.ViewDimension = is_array(*r) ? D3D11_UAV_DIMENSION_TEXTURE1DARRAY
                                               : D3D11_UAV_DIMENSION_TEXTURE1D;
                d.Texture2DArray = {0, 0, r->array};
                break;
            case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
                d.ViewDimension = is_array(*r) ? D3D11_UAV_DIMENSION_TEXTURE2DARRAY
                                               : D3D11_UAV_DIMENSION_TEXTURE2D;
                d.Texture2DArray = {0, 0, r->array};
                break;
            default:
                d.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE3D;
                d.Texture3D = {0, 0, ~0u};
                break;
        }
    }
    auto* v = new (std::nothrow) uav_impl(this, d);
    if (v == nullptr) {
        return E_OUTOFMEMORY;
    }
    v->resource_ref = com_ptr<ID3D11Resource>(resource);
    v->resource = r;
    v->format = d.Format;
    HRESULT hr = S_OK;
    D3D11_RESOURCE_DIMENSION want = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    switch (d.ViewDimension) {
        case D3D11_UAV_DIMENSION_BUFFER: {
            want = D3D11_RESOURCE_DIMENSION_BUFFER;
            const bool raw = (d.Buffer.Flags & D3D11_BUFFER_UAV_FLAG_RAW) != 0;
            if (!r->is_buffer() ||
                (raw && ((r->misc & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS) == 0 ||
                         d.Format != DXGI_FORMAT_R32_TYPELESS))) {
                hr = E_INVALIDARG;
                break;
            }
            v->raw = raw;
            hr = set_buffer_range(*v, *r, d.Buffer.FirstElement, d.Buffer.NumElements,
                                  buffer_element(*r, d.Format, raw));
            break;
        }
        case D3D11_UAV_DIMENSION_TEXTURE1D:
        case D3D11_UAV_DIMENSION_TEXTURE2D:
            want = d.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE1D
                       ? D3D11_RESOURCE_DIMENSION_TEXTURE1D
                       : D3D11_RESOURCE_DIMENSION_TEXTURE2D;
            hr = set_range(*v, *r, {d.Texture2D.MipSlice, 1, 0, 1, 0, 0});
            break;
        case D3D11_UAV_DIMENSION_TEXTURE1DARRAY:
        case D3D11_UAV_DIMENSION_TEXTURE2DARRAY:
            want = d.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE1DARRAY
                       ? D3D11_RESOURCE_DIMENSION_TEXTURE1D
                       : D3D11_RESOURCE_DIMENSION_TEXTURE2D;
            hr = set_range(*v, *r,
                           {d.Texture2DArray.MipSlice, 1, d.Texture2DArray.FirstArraySlice,
                            d.Texture2DArray.ArraySize, 0, 0});
            break;
        case D3D11_UAV_DIMENSION_TEXTURE3D:
            want = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
            hr = set_range(*v, *r,
                           {d.Texture3D.MipSlice, 1, 0, 1, d.Texture3D.FirstWSlice,
                            d.Texture3D.WSize == ~0u ? 0 : d.Texture3D.WSize});
            break;
        default:
            hr = E_INVALIDARG;
            break;
    }
    if (SUCCEEDED(hr) && (want != r->dimension ||
                          (!r->is_buffer() && !formats::view_compatible(r->format, d.Format)))) {
        hr = E_INVALIDARG;
    }
    if (FAILED(hr)) {
        v->Release();
        return hr;
    }
    return hand_out<ID3D11UnorderedAccessView>(v, out);
}

// ---------------------------------------------------------------- shaders and layouts

template <class I>
HRESULT device_impl::create_shader(const void* bytecode, SIZE_T size, ID3D11ClassLinkage* link,
                                   D3D11_SHADER_VERSION_TYPE type, I** out) {
    if (link != nullptr) {
        return E_INVALIDARG;
    }
    shader_blob_info info;
    HRESULT hr = parse_shader_blob(bytecode, size, &info);
    if (FAILED(hr)) {
        return hr;
    }
    if (info.type() != type) {
        return refuse_shader_blob("a shader of another stage", 0, bytecode, size);
    }
    auto* s = new (std::nothrow) shader_impl<I>(this, std::move(info));
    if (s == nullptr) {
        return E_OUTOFMEMORY;
    }
    return hand_out<I>(s, out);
}

HRESULT device_impl::CreateVertexShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                        ID3D11VertexShader** s) {
    return create_shader(b, n, l, D3D11_SHVER_VERTEX_SHADER, s);
}
HRESULT device_impl::CreateHullShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                      ID3D11HullShader** s) {
    return create_shader(b, n, l, D3D11_SHVER_HULL_SHADER, s);
}
HRESULT device_impl::CreateDomainShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                        ID3D11DomainShader** s) {
    return create_shader(b, n, l, D3D11_SHVER_DOMAIN_SHADER, s);
}
HRESULT device_impl::CreateGeometryShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                          ID3D11GeometryShader** s) {
    return create_shader(b, n, l, D3D11_SHVER_GEOMETRY_SHADER, s);
}
HRESULT device_impl::CreatePixelShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                       ID3D11PixelShader** s) {
    return create_shader(b, n, l, D3D11_SHVER_PIXEL_SHADER, s);
}
HRESULT device_impl::CreateComputeShader(const void* b, SIZE_T n, ID3D11ClassLinkage* l,
                                         ID3D11ComputeShader** s) {
    return create_shader(b, n, l, D3D11_SHVER_COMPUTE_SHADER, s);
}

// The furthest an element may start into its vertex (Direct3D 11's).
constexpr UINT k_max_element_offset = 2048;

HRESULT device_impl::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT n,
                                       const void* bytecode, SIZE_T size, ID3D11InputLayout** out) {
    if (n > 32 || (n > 0 && elements == nullptr)) {
        return E_INVALIDARG;
    }
    shader_blob_info info;
    HRESULT hr = parse_shader_blob(bytecode, size, &info);
    if (FAILED(hr)) {
        return hr;
    }
    if (info.type() != D3D11_SHVER_VERTEX_SHADER) {
        return refuse_shader_blob("an input layout needs a vertex shader", 0, bytecode, size);
    }
    auto* layout = new (std::nothrow) input_layout_impl(this);
    if (layout == nullptr) {
        return E_OUTOFMEMORY;
    }
    for (UINT i = 0; i < n; ++i) {
        const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
        const formats::info& fi = formats::describe(e.Format);
        if (e.SemanticName == nullptr || e.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT ||
            fi.bytes == 0 || fi.block || fi.depth ||
            e.InputSlotClass > D3D11_INPUT_PER_INSTANCE_DATA) {
            layout->Release();
            return E_INVALIDARG;
        }
        // Appended elements follow the previous element of their slot.
        UINT offset = e.AlignedByteOffset;
        if (offset == D3D11_APPEND_ALIGNED_ELEMENT) {
            offset = 0;
            for (const layout_element& before : layout->elements) {
                if (before.slot == e.InputSlot) {
                    offset =
                        std::max(offset, before.offset + formats::describe(before.format).bytes);
                }
            }
        }
        if (offset > k_max_element_offset) {
            layout->Release();
            return E_INVALIDARG;
        }
        layout_element made{e.SemanticName, e.SemanticIndex, e.Format, e.InputSlot};
        made.offset = offset;
        made.per_instance = e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA;
        made.step_rate = e.InstanceDataStepRate;
        for (const signature_element& input : info.inputs) {
            if (input.system_value == D3D_NAME_UNDEFINED &&
                input.semantic_index == e.SemanticIndex && same_name(input.name, e.SemanticName)) {
                made.location = static_cast<int>(input.reg);
            }
        }
        layout->elements.push_back(std::move(made));
    }
    for (const signature_element& input : info.inputs) {
        if (input.system_value != D3D_NAME_UNDEFINED) {
            continue;  // generated by the input assembler
        }
        const bool present = std::any_of(
            layout->elements.begin(), layout->elements.end(), [&](const layout_element& e) {
                return e.index == input.semantic_index && same_name(input.name, e.name.c_str());
            });
        if (!present) {
            char line[200];
            std::snprintf(
                line, sizeof(line),
                "gpu: input layout refused: no element for %s%u of the vertex signature\n",
                input.name.c_str(), input.semantic_index);
            debug_output::write(line);
            layout->Release();
            return E_INVALIDARG;
        }
    }
    return hand_out<ID3D11InputLayout>(layout, out);
}

// ---------------------------------------------------------------- states and queries

HRESULT device_impl::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) {
    if (desc == nullptr) {
        return E_INVALIDARG;
    }
    for (const auto& rt : desc->RenderTarget) {
        if (rt.BlendEnable &&
            (rt.SrcBlend < D3D11_BLEND_ZERO || rt.SrcBlend > D3D11_BLEND_INV_SRC1_ALPHA ||
             rt.DestBlend < D3D11_BLEND_ZERO || rt.DestBlend > D3D11_BLEND_INV_SRC1_ALPHA ||
             rt.BlendOp < D3D11_BLEND_OP_ADD || rt.BlendOp > D3D11_BLEND_OP_MAX ||
             rt.BlendOpAlpha < D3D11_BLEND_OP_ADD || rt.BlendOpAlpha > D3D11_BLEND_OP_MAX)) {
            return E_INVALIDARG;
        }
    }
    auto* s = new (std::nothrow) state_impl<ID3D11BlendState, D3D11_BLEND_DESC>(this, *desc);
    return s == nullptr ? E_OUTOFMEMORY : hand_out<ID3D11BlendState>(s, out);
}

HRESULT device_impl::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                             ID3D11DepthStencilState** out) {
    if (desc == nullptr || desc->DepthWriteMask > D3D11_DEPTH_WRITE_MASK_ALL ||
        (desc->DepthEnable &&
         (desc->DepthFunc < D3D11_COMPARISON_NEVER || desc->DepthFunc > D3D11_COMPARISON_ALWAYS))) {
        return E_INVALIDARG;
    }
    auto* s = new (std::nothrow)
        state_impl<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>(this, *desc);
    return s == nullptr ? E_OUTOFMEMORY : hand_out<ID3D11DepthStencilState>(s, out);
}

HRESULT device_impl::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                           ID3D11RasterizerState** out) {
    if (desc == nullptr || desc->FillMode < D3D11_FILL_WIREFRAME ||
        desc->FillMode > D3D11_FILL_SOLID || desc->CullMode < D3D11_CULL_NONE ||
        desc->CullMode > D3D11_CULL_BACK) {
        return E_INVALIDARG;
    }
    auto* s =
        new (std::nothrow) state_impl<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>(this, *desc);
    return s == nullptr ? E_OUTOFMEMORY : hand_out<ID3D11RasterizerState>(s, out);
}

HRESULT device_impl::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) {
    auto mode_ok = [](D3D11_TEXTURE_ADDRESS_MODE m) {
        return m >= D3D11_TEXTURE_ADDRESS_WRAP && m <= D3D11_TEXTURE_ADDRESS_MIRROR_ONCE;
    };
    if (desc == nullptr || !mode_ok(desc->AddressU) || !mode_ok(desc->AddressV) ||
        !mode_ok(desc->AddressW) || desc->MaxAnisotropy > 16) {
        return E_INVALIDARG;
    }
    auto* s = new (std::nothrow) state_impl<ID3D11SamplerState, D3D11_SAMPLER_DESC>(this, *desc);
    return s == nullptr ? E_OUTOFMEMORY : hand_out<ID3D11SamplerState>(s, out);
}

UINT query_impl::GetDataSize() {
    switch (desc.Query) {
        case D3D11_QUERY_EVENT:
        case D3D11_QUERY_OCCLUSION_PREDICATE:
        case D3D11_QUERY_SO_OVERFLOW_PREDICATE:
            return sizeof(BOOL);
        case D3D11_QUERY_OCCLUSION:
        case D3D11_QUERY_TIMESTAMP:
            return sizeof(UINT64);
        case D3D11_QUERY_TIMESTAMP_DISJOINT:
            return sizeof(D3D11_QUERY_DATA_TIMESTAMP_DISJOINT);
        case D3D11_QUERY_PIPELINE_STATISTICS:
            return sizeof(D3D11_QUERY_DATA_PIPELINE_STATISTICS);
        case D3D11_QUERY_SO_STATISTICS:
            return 2 * sizeof(UINT64);
    }
    return 0;
}

HRESULT device_impl::CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** out) {
    if (desc == nullptr || desc->Query > D3D11_QUERY_SO_OVERFLOW_PREDICATE ||
        (desc->MiscFlags & ~D3D11_QUERY_MISC_PREDICATEHINT) != 0) {
        return E_INVALIDARG;
    }
    const bool predicate = desc->Query == D3D11_QUERY_OCCLUSION_PREDICATE ||
                           desc->Query == D3D11_QUERY_SO_OVERFLOW_PREDICATE;
    auto* q = new (std::nothrow) query_impl(this, *desc, predicate);
    return q == nullptr ? E_OUTOFMEMORY : hand_out<ID3D11Query>(q, out);
}

HRESULT device_impl::CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** out) {
    if (desc == nullptr || (desc->Query != D3D11_QUERY_OCCLUSION_PREDICATE &&
                            desc->Query != D3D11_QUERY_SO_OVERFLOW_PREDICATE)) {
        return E_INVALIDARG;
    }
    auto* q = new (std::nothrow) query_impl(this, *desc, true);
    return q == nullptr ? E_OUTOFMEMORY : hand_out<ID3D11Predicate>(q, out);
}

// ---------------------------------------------------------------- contexts and support

HRESULT device_impl::CreateDeferredContext(UINT flags, ID3D11DeviceContext** out) {
    if (flags != 0) {
        return E_INVALIDARG;
    }
    if (out == nullptr) {
        return S_FALSE;
    }
    ID3D11DeviceContext* c = make_context(this, true);
    if (c == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = c;
    return S_OK;
}

void device_impl::GetImmediateContext(ID3D11DeviceContext** context) {
    immediate_->AddRef();
    *context = immediate_;
}

HRESULT device_impl::CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
    if (support == nullptr) {
        return E_INVALIDARG;
    }
    const formats::info& fi = formats::describe(format);
    *support = 0;
    if (fi.bytes == 0) {
        return E_FAIL;
    }
    if (native_ != nullptr) {
        *support = native_->format_support(format);
        return *support != 0 ? S_OK : E_FAIL;
    }
    UINT s = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_MIP |
             D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
    if (fi.depth) {
        s |= D3D11_FORMAT_SUPPORT_DEPTH_STENCIL | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET |
             D3D11_FORMAT_SUPPORT_TEXTURE1D | D3D11_FORMAT_SUPPORT_TEXTURECUBE;
    } else if (fi.block) {
        s |= D3D11_FORMAT_SUPPORT_TEXTURE3D | D3D11_FORMAT_SUPPORT_TEXTURECUBE |
             D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE;
    } else {
        s |= D3D11_FORMAT_SUPPORT_BUFFER | D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER |
             D3D11_FORMAT_SUPPORT_TEXTURE1D | D3D11_FORMAT_SUPPORT_TEXTURE3D |
             D3D11_FORMAT_SUPPORT_TEXTURECUBE | D3D11_FORMAT_SUPPORT_SHADER_LOAD |
             D3D11_FORMAT_SUPPORT_SHADER_SAMPLE;
        if (format == DXGI_FORMAT_R16_UINT || format == DXGI_FORMAT_R32_UINT) {
            s |= D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER;
        }
        if (fi.channels != 0 || format == DXGI_FORMAT_R10G10B10A2_UNORM) {
            s |= D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_BLENDABLE |
                 D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET |
                 D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE | D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD |
                 D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW;
        }
        if (format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_R8G8B8A8_UNORM ||
            format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB ||
            format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB || format == DXGI_FORMAT_R16G16B16A16_FLOAT ||
            format == DXGI_FORMAT_R10G10B10A2_UNORM) {
            s |= D3D11_FORMAT_SUPPORT_DISPLAY;
        }
    }
    *support = s;
    return S_OK;
}

HRESULT device_impl::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT count, UINT* levels) {
    if (levels == nullptr) {
        return E_INVALIDARG;
    }
    UINT support = 0;
    CheckFormatSupport(format, &support);
    const bool count_ok = count == 1 || count == 2 || count == 4 || count == 8;
    *levels = count_ok && (support & D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET) != 0 ? 1 : 0;
    return S_OK;
}

HRESULT device_impl::CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) {
    if (data == nullptr) {
        return E_INVALIDARG;
    }
    switch (feature) {
        case D3D11_FEATURE_THREADING: {
            if (size != sizeof(D3D11_FEATURE_DATA_THREADING)) {
                return E_INVALIDARG;
            }
            // Objects are created on any thread; command lists are ours, not
            // the driver's.
            const D3D11_FEATURE_DATA_THREADING t{TRUE, FALSE};
            std::memcpy(data, &t, sizeof(t));
            return S_OK;
        }
        case D3D11_FEATURE_DOUBLES: {
            if (size != sizeof(D3D11_FEATURE_DATA_DOUBLES)) {
                return E_INVALIDARG;
            }
            const D3D11_FEATURE_DATA_DOUBLES d{FALSE};
            std::memcpy(data, &d, sizeof(d));
            return S_OK;
        }
        case D3D11_FEATURE_FORMAT_SUPPORT: {
            if (size != sizeof(D3D11_FEATURE_DATA_FORMAT_SUPPORT)) {
                return E_INVALIDARG;
            }
            D3D11_FEATURE_DATA_FORMAT_SUPPORT f;
            std::memcpy(&f, data, sizeof(f));
            const HRESULT hr = CheckFormatSupport(f.InFormat, &f.OutFormatSupport);
            std::memcpy(data, &f, sizeof(f));
            return hr;
        }
    }
    return E_INVALIDARG;
}

HRESULT device_impl::GetPrivateData(REFGUID g, UINT* size, void* data) {
    return data_.get(g, size, data);
}
HRESULT device_impl::SetPrivateData(REFGUID g, UINT size, const void* data) {
    return data_.set(g, size, data);
}
HRESULT device_impl::SetPrivateDataInterface(REFGUID g, IUnknown* data) {
    return data_.set_interface(g, data);
}

HRESULT device_impl::SetMaximumFrameLatency(UINT latency) {
    if (latency > 16) {
        return DXGI_ERROR_INVALID_CALL;
    }
    latency_.store(latency == 0 ? 3 : latency, std::memory_order_relaxed);
    return S_OK;
}

HRESULT device_impl::GetMaximumFrameLatency(UINT* latency) {
    if (latency == nullptr) {
        return DXGI_ERROR_INVALID_CALL;
    }
    *latency = latency_.load(std::memory_order_relaxed);
    return S_OK;
}

}  // namespace detail
}  // namespace platform::gpu
