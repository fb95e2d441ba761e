// The recording backend's objects (private to the GPU layer).
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/gpu/formats.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/native_backend.h"
#include "platform/gpu/recording.h"
#include "platform/gpu/shader_blob.h"
#include "platform/heap/crt_allocator.h"

namespace platform::gpu::detail {

class device_impl;
class context_impl;

// Private data under GUIDs; any thread.
class private_store {
public:
    ~private_store();
    HRESULT get(REFGUID guid, UINT* size, void* data);
    HRESULT set(REFGUID guid, UINT size, const void* data);
    HRESULT set_interface(REFGUID guid, IUnknown* object);

private:
    struct entry {
        GUID guid;
        std::vector<std::uint8_t> bytes;
        IUnknown* object = nullptr;  // one reference, when set as an interface
    };
    void remove_locked(REFGUID guid);
    std::mutex mutex_;
    std::vector<entry> entries_;
};

template <class I>
bool answers(REFIID riid) {
    if (riid == I::iid || riid == IUnknown::iid) {
        return true;
    }
    if constexpr (std::is_base_of_v<ID3D11DeviceChild, I>) {
        if (riid == ID3D11DeviceChild::iid) return true;
    }
    if constexpr (std::is_base_of_v<ID3D11Resource, I>) {
        if (riid == ID3D11Resource::iid) return true;
    }
    if constexpr (std::is_base_of_v<ID3D11View, I>) {
        if (riid == ID3D11View::iid) return true;
    }
    if constexpr (std::is_base_of_v<ID3D11Query, I>) {
        if (riid == ID3D11Query::iid || riid == ID3D11Asynchronous::iid) return true;
    }
    return false;
}

// Reference count, device and private data of every device child.
template <class I>
class child : public I {
public:
    explicit child(device_impl* device) : device_(device) {}
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (answers<I>(riid)) {
            AddRef();
            *object = static_cast<I*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        // acq_rel: every owner's writes happen before the delete.
        const ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) {
            delete this;
        }
        return n;
    }
    void GetDevice(ID3D11Device** device) override;
    HRESULT GetPrivateData(REFGUID g, UINT* size, void* data) override {
        return data_.get(g, size, data);
    }
    HRESULT SetPrivateData(REFGUID g, UINT size, const void* data) override {
        return data_.set(g, size, data);
    }
    HRESULT SetPrivateDataInterface(REFGUID g, IUnknown* object) override {
        return data_.set_interface(g, object);
    }

    ULONG references() const { return refs_.load(std::memory_order_acquire); }
    device_impl* device() const { return device_; }

    // A native backend's realised form (set and read on its thread only).
    std::unique_ptr<native_object> native;

protected:
    virtual ~child() = default;

    device_impl* device_;

private:
    std::atomic<ULONG> refs_{1};
    private_store data_;
};

// ---------------------------------------------------------------- resources

// A resource's bytes stand for GPU memory: they come from the C run-time
// heap, never from the engine's heaps.
using gpu_bytes = std::vector<std::uint8_t, crt_allocator<std::uint8_t>>;

struct subresource {
    gpu_bytes bytes;
    UINT width = 1, height = 1, depth = 1;  // texels
    UINT columns = 1, rows = 1;             // elements or blocks per row, rows per slice
    UINT row_pitch = 0, depth_pitch = 0;    // bytes
    bool mapped = false;
};

class resource_base {
public:
    ID3D11Resource* self = nullptr;
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT width = 1, height = 1, depth = 1, mips = 1, array = 1, samples = 1;
    D3D11_USAGE usage = D3D11_USAGE_DEFAULT;
    UINT bind = 0, cpu = 0, misc = 0, stride = 0;
    std::vector<subresource> subs;

    UINT element_bytes() const { return formats::describe(format).bytes; }
    bool block() const { return formats::describe(format).block; }
    bool is_buffer() const { return dimension == D3D11_RESOURCE_DIMENSION_BUFFER; }
    UINT mip_of(UINT sub) const { return sub % mips; }
    UINT slice_of(UINT sub) const { return sub / mips; }
    // Lays the subresources out and fills them with `fill`.
    HRESULT allocate(std::uint8_t fill);
};

// The resource behind an interface pointer of ours (null stays null).
resource_base* base_of(ID3D11Resource* r);

class buffer_impl final : public child<ID3D11Buffer>, public resource_base {
public:
    explicit buffer_impl(device_impl* d) : child(d) { self = this; }
    void GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = D3D11_RESOURCE_DIMENSION_BUFFER; }
    void GetDesc(D3D11_BUFFER_DESC* desc) override {
        *desc = {subs[0].row_pitch, usage, bind, cpu, misc, stride};
    }
};

class texture1d_impl final : public child<ID3D11Texture1D>, public resource_base {
public:
    explicit texture1d_impl(device_impl* d) : child(d) { self = this; }
    void GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = D3D11_RESOURCE_DIMENSION_TEXTURE1D; }
    void GetDesc(D3D11_TEXTURE1D_DESC* desc) override {
        *desc = {width, mips, array, format, usage, bind, cpu, misc};
    }
};

class texture2d_impl final : public child<ID3D11Texture2D>, public resource_base {
public:
    explicit texture2d_impl(device_impl* d) : child(d) { self = this; }
    void GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
    void GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
        *desc = {width, height, mips, array, format, {samples, 0}, usage, bind, cpu, misc};
    }
};

class texture3d_impl final : public child<ID3D11Texture3D>, public resource_base {
public:
    explicit texture3d_impl(device_impl* d) : child(d) { self = this; }
    void GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = D3D11_RESOURCE_DIMENSION_TEXTURE3D; }
    void GetDesc(D3D11_TEXTURE3D_DESC* desc) override {
        *desc = {width, height, depth, mips, format, usage, bind, cpu, misc};
    }
};

// ---------------------------------------------------------------- views

// What a view covers: mips [first_mip, first_mip + mip_count), array slices
// [first_slice, first_slice + slice_count), depth slices [first_z, first_z +
// z_count) of a 3D texture (all of them when z_count is 0), or for buffers
// bytes [first_byte, first_byte + byte_count).
struct view_base {
    com_ptr<ID3D11Resource> resource_ref;
    resource_base* resource = nullptr;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT first_mip = 0, mip_count = 1, first_slice = 0, slice_count = 1;
    UINT first_z = 0, z_count = 0;
    UINT first_byte = 0, byte_count = 0;
    bool raw = false;
};

template <class I, class D>
class view_impl final : public child<I>, public view_base {
public:
    view_impl(device_impl* d, const D& desc) : child<I>(d), desc_(desc) {}
    void GetResource(ID3D11Resource** r) override {
        resource_ref->AddRef();
        *r = resource_ref.get();
    }
    void GetDesc(D* d) override { *d = desc_; }

private:
    D desc_;
};
using srv_impl = view_impl<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
using rtv_impl = view_impl<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>;
using dsv_impl = view_impl<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC>;
using uav_impl = view_impl<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC>;

inline view_base* view_of(ID3D11ShaderResourceView* v) { return static_cast<srv_impl*>(v); }
inline view_base* view_of(ID3D11RenderTargetView* v) { return static_cast<rtv_impl*>(v); }
inline view_base* view_of(ID3D11DepthStencilView* v) { return static_cast<dsv_impl*>(v); }
inline view_base* view_of(ID3D11UnorderedAccessView* v) { return static_cast<uav_impl*>(v); }

// ---------------------------------------------------------------- shaders, layouts, states

template <class I>
class shader_impl final : public child<I> {
public:
    shader_impl(device_impl* d, shader_blob_info info) : child<I>(d), info(std::move(info)) {}
    shader_blob_info info;
};

template <class I>
const shader_blob_info* info_of(I* shader) {
    return shader == nullptr ? nullptr : &static_cast<shader_impl<I>*>(shader)->info;
}

struct layout_element {
    std::string name;
    UINT index = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT slot = 0;
    UINT offset = 0;  // bytes into the vertex (appended elements resolved)
    bool per_instance = false;
    UINT step_rate = 0;
    int location = -1;  // the vertex signature's register; -1 when it reads no such input
};

class input_layout_impl final : public child<ID3D11InputLayout> {
public:
    explicit input_layout_impl(device_impl* d) : child(d) {}
    std::vector<layout_element> elements;
};

template <class I, class D>
class state_impl final : public child<I> {
public:
    state_impl(device_impl* d, const D& desc) : child<I>(d), desc_(desc) {}
    void GetDesc(D* d) override { *d = desc_; }

private:
    D desc_;
};

// ---------------------------------------------------------------- queries

class query_impl final : public child<ID3D11Predicate> {
public:
    query_impl(device_impl* d, const D3D11_QUERY_DESC& desc, bool predicate)
        : child(d), desc(desc), predicate(predicate) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!predicate && riid == ID3D11Predicate::iid) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return child::QueryInterface(riid, object);
    }
    UINT GetDataSize() override;
    void GetDesc(D3D11_QUERY_DESC* d) override { *d = desc; }

    D3D11_QUERY_DESC desc;
    bool predicate;
    bool building = false;  // between Begin and End
    bool issued = false;    // End seen
    UINT polls_left = 0;
    UINT64 counted = 0;  // occlusion samples while building
    UINT64 value = 0;    // the result at End
    UINT64 begin_tick = 0;
    bool disjoint = false;
};

// ---------------------------------------------------------------- command lists

using command = std::function<void(context_impl&)>;

class command_list_impl final : public child<ID3D11CommandList> {
public:
    explicit command_list_impl(device_impl* d) : child(d) {}
    UINT GetContextFlags() override { return 0; }
    std::vector<command> commands;

private:
    // Hands the emptied command storage to the next list a deferred context
    // records (command_storage_take).
    ~command_list_impl() override;
};

// Command storage for a deferred context's next list: a released list's,
// emptied, when one is kept (at most 32 are), else an empty vector. Any thread.
std::vector<command> command_storage_take();

}  // namespace platform::gpu::detail
