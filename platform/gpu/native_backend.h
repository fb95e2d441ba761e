// The seam between the device layer and a backend that draws on a real GPU
// (private to the GPU layer).
//
// The device keeps every object's description and data as on the recording
// backend; a native backend realises them on its own thread at first use and
// keeps the realised form in the object's `native` slot (objects.h), which
// dies with the object.
//
// The immediate context checks each call exactly as it does on the recording
// backend, keeps its state for the getters, and hands the native context the
// calls that pass, in order, instead of acting on bytes. Calls arrive from
// the thread that drives the immediate context; the native context queues
// them. Deferred contexts record command lists as always: the immediate
// context replays them and so hands their calls on too.
#pragma once

#include <memory>
#include <vector>

#include "platform/gpu/gpu.h"

namespace platform::gpu::detail {

class resource_base;

// The realised form of a device child; its destructor hands the backend's
// names back (from any thread).
struct native_object {
    virtual ~native_object() = default;
};

class native_context {
public:
    virtual ~native_context() = default;

    // Bindings, as they stand after the call (views bound for output already
    // dropped from the shader-resource tables).
    virtual void set_resources(stage s, UINT start, UINT n,
                               ID3D11ShaderResourceView* const* views) = 0;
    virtual void set_samplers(stage s, UINT start, UINT n, ID3D11SamplerState* const* samplers) = 0;
    virtual void set_constant_buffers(stage s, UINT start, UINT n,
                                      ID3D11Buffer* const* buffers) = 0;
    virtual void set_shader(stage s, ID3D11DeviceChild* shader) = 0;
    virtual void set_input_layout(ID3D11InputLayout* layout) = 0;
    virtual void set_vertex_buffers(UINT start, UINT n, ID3D11Buffer* const* buffers,
                                    const UINT* strides, const UINT* offsets) = 0;
    virtual void set_index_buffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
    virtual void set_topology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
    virtual void set_unordered_access(UINT start, UINT n,
                                      ID3D11UnorderedAccessView* const* views) = 0;
    virtual void set_targets(UINT n, ID3D11RenderTargetView* const* views,
                             ID3D11DepthStencilView* depth) = 0;
    virtual void set_blend(ID3D11BlendState* state, const FLOAT factor[4], UINT sample_mask) = 0;
    virtual void set_depth_stencil(ID3D11DepthStencilState* state, UINT stencil_ref) = 0;
    virtual void set_rasterizer(ID3D11RasterizerState* state) = 0;
    virtual void set_viewports(UINT n, const D3D11_VIEWPORT* viewports) = 0;
    virtual void set_scissors(UINT n, const D3D11_RECT* rects) = 0;
    virtual void set_predication(ID3D11Predicate* predicate, BOOL value) = 0;
    // Every binding back to its default.
    virtual void clear_state() = 0;

    // Work.
    virtual void draw(bool indexed, UINT count, UINT instances, UINT start, INT base,
                      UINT first_instance) = 0;
    virtual void draw_indirect(bool indexed, ID3D11Buffer* args, UINT offset) = 0;
    virtual void dispatch(UINT x, UINT y, UINT z) = 0;
    virtual void dispatch_indirect(ID3D11Buffer* args, UINT offset) = 0;
    virtual void clear_target(ID3D11RenderTargetView* view, const FLOAT colour[4]) = 0;
    virtual void clear_depth(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                             UINT8 stencil) = 0;
    virtual void clear_unordered_uint(ID3D11UnorderedAccessView* view, const UINT values[4]) = 0;
    virtual void clear_unordered_float(ID3D11UnorderedAccessView* view, const FLOAT values[4]) = 0;
    virtual void copy_resource(ID3D11Resource* dst, ID3D11Resource* src) = 0;
    virtual void copy_region(ID3D11Resource* dst, UINT dst_sub, UINT x, UINT y, UINT z,
                             ID3D11Resource* src, UINT src_sub, const D3D11_BOX* box) = 0;
    virtual void resolve(ID3D11Resource* dst, UINT dst_sub, ID3D11Resource* src, UINT src_sub,
                         DXGI_FORMAT format) = 0;
    // `bytes` holds the box's rows packed (row_bytes each, rows then slices).
    virtual void update(ID3D11Resource* dst, UINT sub, const D3D11_BOX* box,
                        std::vector<std::uint8_t> bytes, UINT row_bytes, UINT rows) = 0;
    virtual void generate_mips(ID3D11ShaderResourceView* view) = 0;

    // Maps. Before a map that reads, the subresource's bytes are brought
    // back from the GPU (waits). After a map that wrote, the bytes go up.
    virtual void read_back(ID3D11Resource* resource, UINT sub) = 0;
    virtual void write_up(ID3D11Resource* resource, UINT sub, const std::uint8_t* bytes,
                          SIZE_T size) = 0;

    // Queries.
    virtual void begin(ID3D11Asynchronous* query) = 0;
    virtual void end(ID3D11Asynchronous* query) = 0;
    // S_OK with the result written, S_FALSE while the GPU has not answered.
    virtual HRESULT get_data(ID3D11Asynchronous* query, void* data, UINT size) = 0;

    virtual void flush() = 0;
};

class native_device {
public:
    virtual ~native_device() = default;
    virtual native_context* immediate() = 0;
    // Whether the GPU can hold a resource of this format and binding.
    virtual bool supports(DXGI_FORMAT format, UINT bind) const = 0;
    virtual UINT format_support(DXGI_FORMAT format) const = 0;
    // A resource was made: dynamic and staging ones are realised at once
    // from a copy of their first bytes (the driving thread writes their
    // bytes from now on).
    virtual void created(ID3D11Resource* resource) = 0;
    // Shows a swap chain's buffer (after the immediate context's calls so
    // far); waits for the GPU to take it.
    virtual HRESULT present(ID3D11Resource* back_buffer, UINT sync_interval) = 0;
    // The presents shown so far.
    virtual UINT64 presents() const = 0;
};

}  // namespace platform::gpu::detail
