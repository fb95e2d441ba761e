// Immediate and deferred contexts of the recording backend.
//
// One class serves both. A deferred context keeps its own state (for its
// getters and FinishCommandList(TRUE)) and records every call as a command
// that replays the same call on the immediate context; the immediate context
// acts on the resources' bytes. Checks that a GPU's debug layer would make
// become warning entries in the trace.
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "platform/gpu/device_impl.h"
#include "platform/gpu/draw_count.h"

namespace platform::gpu::detail {
namespace {

std::atomic<UINT64> g_executed_draws{0};

// Storage of released command lists, kept for the lists recorded next: a
// frame's lists then reuse the last frame's memory instead of growing fresh
// vectors (and faulting their pages in) every frame. Never destroyed, so a
// list released during exit still finds it.
struct command_storage_pool {
    static constexpr std::size_t k_kept = 32;
    std::mutex lock;
    std::vector<std::vector<command>> free;
};
command_storage_pool& command_storage() {
    static auto* pool = new command_storage_pool;
    return *pool;
}

constexpr std::uint8_t k_poison = 0xCD;
constexpr UINT k_srv_slots = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
constexpr UINT k_max_groups = 65535;

struct stage_state {
    com_ptr<ID3D11DeviceChild> shader;
    const shader_blob_info* info = nullptr;
    std::array<com_ptr<ID3D11ShaderResourceView>, k_srv_slots> srv;
    std::array<com_ptr<ID3D11SamplerState>, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT> samplers;
    std::array<com_ptr<ID3D11Buffer>, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT> cbuffers;
    UINT srv_end = 0;  // one past the highest slot ever bound since the last clear
};

struct pipeline_state {
    com_ptr<ID3D11InputLayout> layout;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    std::array<com_ptr<ID3D11Buffer>, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> vb;
    std::array<UINT, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> strides{};
    std::array<UINT, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> offsets{};
    com_ptr<ID3D11Buffer> ib;
    DXGI_FORMAT ib_format = DXGI_FORMAT_UNKNOWN;
    UINT ib_offset = 0;
    std::array<stage_state, k_stage_count> stages;
    std::array<com_ptr<ID3D11UnorderedAccessView>, D3D11_PS_CS_UAV_REGISTER_COUNT> uav;
    std::array<com_ptr<ID3D11RenderTargetView>, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> rtv;
    com_ptr<ID3D11DepthStencilView> dsv;
    com_ptr<ID3D11BlendState> blend;
    FLOAT blend_factor[4] = {1, 1, 1, 1};
    UINT sample_mask = 0xFFFFFFFF;
    com_ptr<ID3D11DepthStencilState> depth;
    UINT stencil_ref = 0;
    com_ptr<ID3D11RasterizerState> raster;
    UINT viewport_count = 0;
    std::array<D3D11_VIEWPORT, 16> viewports{};
    UINT scissor_count = 0;
    std::array<D3D11_RECT, 16> scissors{};
    com_ptr<ID3D11Predicate> predicate;
    BOOL predicate_value = FALSE;
};

// References to an array of objects, kept for replay.
template <class T>
class captured {
public:
    captured(T* const* items, UINT n) {
        raw_.assign(n, nullptr);
        for (UINT i = 0; i < n && items != nullptr; ++i) {
            raw_[i] = items[i];
        }
        add();
    }
    captured(const captured& o) : raw_(o.raw_) { add(); }
    captured& operator=(const captured&) = delete;
    ~captured() {
        for (T* p : raw_) {
            if (p != nullptr) p->Release();
        }
    }
    T* const* data() const { return raw_.data(); }

private:
    void add() {
        for (T* p : raw_) {
            if (p != nullptr) p->AddRef();
        }
    }
    std::vector<T*> raw_;
};

bool ranges_meet(UINT a0, UINT an, UINT b0, UINT bn) { return a0 < b0 + bn && b0 < a0 + an; }

// Whether two views reach the same bytes.
bool overlaps(const view_base& a, const view_base& b) {
    if (a.resource != b.resource) {
        return false;
    }
    if (a.resource->is_buffer()) {
        return ranges_meet(a.first_byte, a.byte_count, b.first_byte, b.byte_count);
    }
    return ranges_meet(a.first_mip, a.mip_count, b.first_mip, b.mip_count) &&
           ranges_meet(a.first_slice, a.slice_count, b.first_slice, b.slice_count);
}

query_impl* query_of(ID3D11Asynchronous* a) {
    return static_cast<query_impl*>(static_cast<ID3D11Predicate*>(static_cast<ID3D11Query*>(a)));
}

// A region of a subresource in elements (blocks for compressed formats).
struct region {
    UINT x = 0, y = 0, z = 0, w = 0, h = 0, d = 0;
};

// The box's region of `s` (the whole subresource without a box); false when
// it leaves the subresource or cuts blocks.
bool box_region(const resource_base& r, const subresource& s, const D3D11_BOX* box, region* out) {
    if (r.is_buffer()) {
        const UINT size = s.row_pitch;
        if (box == nullptr) {
            *out = {0, 0, 0, size, 1, 1};
            return true;
        }
        if (box->left >= box->right || box->right > size || box->top != 0 || box->bottom != 1 ||
            box->front != 0 || box->back != 1) {
            return false;
        }
        *out = {box->left, 0, 0, box->right - box->left, 1, 1};
        return true;
    }
    if (box == nullptr) {
        *out = {0, 0, 0, s.columns, s.rows, s.depth};
        return true;
    }
    if (box->left >= box->right || box->top >= box->bottom || box->front >= box->back ||
        box->back > s.depth) {
        return false;
    }
    if (r.block()) {
        const UINT wide = s.columns * 4, high = s.rows * 4;
        if (box->right > wide || box->bottom > high || box->left % 4 != 0 || box->top % 4 != 0 ||
            (box->right % 4 != 0 && box->right != s.width) ||
            (box->bottom % 4 != 0 && box->bottom != s.height)) {
            return false;
        }
        *out = {box->left / 4,
                box->top / 4,
                box->front,
                (box->right - box->left + 3) / 4,
                (box->bottom - box->top + 3) / 4,
                box->back - box->front};
        return true;
    }
    if (box->right > s.width || box->bottom > s.height) {
        return false;
    }
    *out = {box->left,
            box->top,
            box->front,
            box->right - box->left,
            box->bottom - box->top,
            box->back - box->front};
    return true;
}

std::uint8_t* at(subresource& s, UINT x, UINT y, UINT z, UINT element) {
    return s.bytes.data() + UINT64{z} * s.depth_pitch + UINT64{y} * s.row_pitch +
           UINT64{x} * element;
}

// The GPU's own arguments of a draw (a native backend draws them).
struct draw_args {
    UINT start = 0;
    INT base = 0;
    UINT first_instance = 0;
};

}  // namespace

class context_impl final : public child<ID3D11DeviceContext> {
public:
    context_impl(device_impl* device, bool deferred)
        : child(device),
          deferred_(deferred),
          tracing_(device->tracing()),
          native_(deferred || device->native() == nullptr ? nullptr
                                                          : device->native()->immediate()) {}

    // ---------------------------------------------------------------- trace

    void trace(const char* op, std::initializer_list<UINT64> args) {
        if (!tracing_) {
            return;
        }
        recording::trace_entry e;
        e.op = op;
        for (UINT64 a : args) {
            if (e.arg_count < 6) {
                e.args[e.arg_count++] = a;
            }
        }
        trace_.push_back(std::move(e));
    }
    __attribute__((format(printf, 2, 3))) void warn(const char* format, ...) {
        ++warnings_;
        if (!tracing_) {
            return;
        }
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        recording::trace_entry e;
        e.op = "warning";
        e.note = text;
        trace_.push_back(std::move(e));
    }
    template <class F>
    void record(F&& f) {
        list_.emplace_back(std::forward<F>(f));
    }

    std::vector<recording::trace_entry> trace_;
    UINT64 warnings_ = 0;

    // ---------------------------------------------------------------- bindings

    void SetShaderResources(stage s, UINT start, UINT n,
                            ID3D11ShaderResourceView* const* views) override {
        if (start > k_srv_slots || n > k_srv_slots - start) {
            warn("SetShaderResources: slots %u+%u past the table", start, n);
            return;
        }
        if (deferred_) {
            record([s, start, n, v = captured(views, n)](context_impl& c) {
                c.SetShaderResources(s, start, n, v.data());
            });
        }
        trace("SetShaderResources",
              {UINT(s), start, n, n > 0 && views ? recording::arg(views[0]) : 0});
        stage_state& st = state_.stages[UINT(s)];
        for (UINT i = 0; i < n; ++i) {
            ID3D11ShaderResourceView* v = views != nullptr ? views[i] : nullptr;
            if (v != nullptr && bound_for_output(*view_of(v))) {
                v = nullptr;  // a resource bound for output cannot be read
            }
            st.srv[start + i] = com_ptr<ID3D11ShaderResourceView>(v);
        }
        st.srv_end = std::max(st.srv_end, start + n);
        if (native_ != nullptr) {
            push_resources(s, start, n);
        }
    }
    void push_resources(stage s, UINT start, UINT n) {
        std::array<ID3D11ShaderResourceView*, k_srv_slots> now;  // the first n are set
        for (UINT i = 0; i < n; ++i) now[i] = state_.stages[UINT(s)].srv[start + i].get();
        native_->set_resources(s, start, n, now.data());
    }
    void SetSamplers(stage s, UINT start, UINT n, ID3D11SamplerState* const* samplers) override {
        if (start > D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT ||
            n > D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT - start) {
            warn("SetSamplers: slots %u+%u past the table", start, n);
            return;
        }
        if (deferred_) {
            record([s, start, n, v = captured(samplers, n)](context_impl& c) {
                c.SetSamplers(s, start, n, v.data());
            });
        }
        trace("SetSamplers", {UINT(s), start, n});
        for (UINT i = 0; i < n; ++i) {
            state_.stages[UINT(s)].samplers[start + i] =
                com_ptr<ID3D11SamplerState>(samplers != nullptr ? samplers[i] : nullptr);
        }
        if (native_ != nullptr) {
            std::array<ID3D11SamplerState*, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT> now{};
            for (UINT i = 0; i < n; ++i) now[i] = state_.stages[UINT(s)].samplers[start + i].get();
            native_->set_samplers(s, start, n, now.data());
        }
    }
    void SetConstantBuffers(stage s, UINT start, UINT n, ID3D11Buffer* const* buffers) override {
        constexpr UINT slots = D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT;
        if (start > slots || n > slots - start) {
            warn("SetConstantBuffers: slots %u+%u past the table", start, n);
            return;
        }
        for (UINT i = 0; i < n && buffers != nullptr; ++i) {
            if (buffers[i] != nullptr &&
                (base_of(buffers[i])->bind & D3D11_BIND_CONSTANT_BUFFER) == 0) {
                warn("SetConstantBuffers: buffer in slot %u is not a constant buffer", start + i);
                return;
            }
        }
        if (deferred_) {
            record([s, start, n, v = captured(buffers, n)](context_impl& c) {
                c.SetConstantBuffers(s, start, n, v.data());
            });
        }
        trace("SetConstantBuffers",
              {UINT(s), start, n, n > 0 && buffers ? recording::arg(buffers[0]) : 0});
        for (UINT i = 0; i < n; ++i) {
            state_.stages[UINT(s)].cbuffers[start + i] =
                com_ptr<ID3D11Buffer>(buffers != nullptr ? buffers[i] : nullptr);
        }
        if (native_ != nullptr) {
            std::array<ID3D11Buffer*, slots> now{};
            for (UINT i = 0; i < n; ++i) now[i] = state_.stages[UINT(s)].cbuffers[start + i].get();
            native_->set_constant_buffers(s, start, n, now.data());
        }
    }
    template <class T, SIZE_T N>
    static void get_slots(const std::array<com_ptr<T>, N>& table, UINT start, UINT n, T** out) {
        for (UINT i = 0; i < n && out != nullptr; ++i) {
            T* p = start + i < N ? table[start + i].get() : nullptr;
            if (p != nullptr) p->AddRef();
            out[i] = p;
        }
    }
    void GetShaderResources(stage s, UINT start, UINT n, ID3D11ShaderResourceView** v) override {
        get_slots(state_.stages[UINT(s)].srv, start, n, v);
    }
    void GetSamplers(stage s, UINT start, UINT n, ID3D11SamplerState** v) override {
        get_slots(state_.stages[UINT(s)].samplers, start, n, v);
    }
    void GetConstantBuffers(stage s, UINT start, UINT n, ID3D11Buffer** v) override {
        get_slots(state_.stages[UINT(s)].cbuffers, start, n, v);
    }

    template <class I>
    void set_shader(stage s, const char* op, I* shader, UINT instances) {
        if (instances != 0) {
            warn("%s: class instances are not supported", op);
            return;
        }
        if (deferred_) {
            record([s, op, p = com_ptr<I>(shader)](context_impl& c) {
                c.set_shader(s, op, p.get(), 0);
            });
        }
        trace(op, {recording::arg(shader)});
        stage_state& st = state_.stages[UINT(s)];
        st.shader = com_ptr<ID3D11DeviceChild>(shader);
        st.info = info_of(shader);
        if (native_ != nullptr) native_->set_shader(s, shader);
    }
    void VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const*, UINT n) override {
        set_shader(stage::vertex, "VSSetShader", s, n);
    }
    void HSSetShader(ID3D11HullShader* s, ID3D11ClassInstance* const*, UINT n) override {
        set_shader(stage::hull, "HSSetShader", s, n);
    }
    void DSSetShader(ID3D11DomainShader* s, ID3D11ClassInstance* const*, UINT n) override {
        set_shader(stage::domain, "DSSetShader", s, n);
    }
    void GSSetShader(ID3D11GeometryShader* s, ID3D11ClassInstance* const*, UINT n) override {
        set_shader(stage::geometry, "GSSetShader", s, n);
    }
    void PSSetShader(ID3D11PixelShader* s, ID3D11ClassInstance* const*, UINT n) override {
        set_shader(stage::pixel, "PSSetShader", s, n);
    }
    void CSSetShader(ID3D11ComputeShader* s, ID3D11ClassInstance* const*, UINT n) override {
        set_shader(stage::compute, "CSSetShader", s, n);
    }
    template <class I>
    void get_shader(stage s, I** out, UINT* n) {
        if (out != nullptr) {
            I* p = static_cast<I*>(state_.stages[UINT(s)].shader.get());
            if (p != nullptr) p->AddRef();
            *out = p;
        }
        if (n != nullptr) *n = 0;
    }
    void VSGetShader(ID3D11VertexShader** s, ID3D11ClassInstance**, UINT* n) override {
        get_shader(stage::vertex, s, n);
    }
    void PSGetShader(ID3D11PixelShader** s, ID3D11ClassInstance**, UINT* n) override {
        get_shader(stage::pixel, s, n);
    }
    void CSGetShader(ID3D11ComputeShader** s, ID3D11ClassInstance**, UINT* n) override {
        get_shader(stage::compute, s, n);
    }

    void IASetInputLayout(ID3D11InputLayout* layout) override {
        if (deferred_) {
            record([p = com_ptr<ID3D11InputLayout>(layout)](context_impl& c) {
                c.IASetInputLayout(p.get());
            });
        }
        trace("IASetInputLayout", {recording::arg(layout)});
        state_.layout = com_ptr<ID3D11InputLayout>(layout);
        if (native_ != nullptr) native_->set_input_layout(layout);
    }
    void IASetVertexBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers, const UINT* strides,
                            const UINT* offsets) override {
        constexpr UINT slots = D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT;
        if (start > slots || n > slots - start ||
            (n > 0 && (strides == nullptr || offsets == nullptr))) {
            warn("IASetVertexBuffers: slots %u+%u past the table or no strides", start, n);
            return;
        }
        if (deferred_) {
            record([start, n, v = captured(buffers, n), s = std::vector<UINT>(strides, strides + n),
                    o = std::vector<UINT>(offsets, offsets + n)](context_impl& c) {
                c.IASetVertexBuffers(start, n, v.data(), s.data(), o.data());
            });
        }
        trace("IASetVertexBuffers", {start, n, n > 0 && buffers ? recording::arg(buffers[0]) : 0,
                                     n > 0 ? strides[0] : 0, n > 0 ? offsets[0] : 0});
        for (UINT i = 0; i < n; ++i) {
            state_.vb[start + i] = com_ptr<ID3D11Buffer>(buffers != nullptr ? buffers[i] : nullptr);
            state_.strides[start + i] = strides[i];
            state_.offsets[start + i] = offsets[i];
        }
        if (native_ != nullptr) native_->set_vertex_buffers(start, n, buffers, strides, offsets);
    }
    void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override {
        if (buffer != nullptr && format != DXGI_FORMAT_R16_UINT && format != DXGI_FORMAT_R32_UINT) {
            warn("IASetIndexBuffer: format %u is not R16_UINT or R32_UINT", UINT(format));
            return;
        }
        if (deferred_) {
            record([p = com_ptr<ID3D11Buffer>(buffer), format, offset](context_impl& c) {
                c.IASetIndexBuffer(p.get(), format, offset);
            });
        }
        trace("IASetIndexBuffer", {recording::arg(buffer), UINT(format), offset});
        state_.ib = com_ptr<ID3D11Buffer>(buffer);
        state_.ib_format = format;
        state_.ib_offset = offset;
        if (native_ != nullptr) native_->set_index_buffer(buffer, format, offset);
    }
    void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override {
        if (deferred_) {
            record([topology](context_impl& c) { c.IASetPrimitiveTopology(topology); });
        }
        trace("IASetPrimitiveTopology", {UINT(topology)});
        state_.topology = topology;
        if (native_ != nullptr) native_->set_topology(topology);
    }
    void IAGetInputLayout(ID3D11InputLayout** layout) override {
        if (layout == nullptr) return;
        *layout = state_.layout.get();
        if (*layout != nullptr) (*layout)->AddRef();
    }
    void IAGetVertexBuffers(UINT start, UINT n, ID3D11Buffer** buffers, UINT* strides,
                            UINT* offsets) override {
        get_slots(state_.vb, start, n, buffers);
        for (UINT i = 0; i < n; ++i) {
            const bool in = start + i < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT;
            if (strides != nullptr) strides[i] = in ? state_.strides[start + i] : 0;
            if (offsets != nullptr) offsets[i] = in ? state_.offsets[start + i] : 0;
        }
    }
    void IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) override {
        if (buffer != nullptr) {
            *buffer = state_.ib.get();
            if (*buffer != nullptr) (*buffer)->AddRef();
        }
        if (format != nullptr) *format = state_.ib_format;
        if (offset != nullptr) *offset = state_.ib_offset;
    }
    void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) override {
        if (topology != nullptr) *topology = state_.topology;
    }

    // Whether a view's bytes are bound for output (targets, depth, compute
    // unordered-access views).
    bool bound_for_output(const view_base& v) const {
        for (const auto& rt : state_.rtv) {
            if (rt && overlaps(*view_of(rt.get()), v)) return true;
        }
        if (state_.dsv && overlaps(*view_of(state_.dsv.get()), v)) return true;
        for (const auto& u : state_.uav) {
            if (u && overlaps(*view_of(u.get()), v)) return true;
        }
        return false;
    }
    // Unbinds every shader-resource view that reaches the bytes of `out`.
    void unbind_readers(const view_base& out) {
        for (UINT s = 0; s < k_stage_count; ++s) {
            stage_state& st = state_.stages[s];
            for (UINT i = 0; i < st.srv_end; ++i) {
                if (st.srv[i] && overlaps(*view_of(st.srv[i].get()), out)) {
                    st.srv[i].reset();
                    if (native_ != nullptr) native_->set_resources(stage(s), i, 1, nullptr);
                }
            }
        }
    }

    void CSSetUnorderedAccessViews(UINT start, UINT n, ID3D11UnorderedAccessView* const* views,
                                   const UINT* counts) override {
        if (start > D3D11_PS_CS_UAV_REGISTER_COUNT || n > D3D11_PS_CS_UAV_REGISTER_COUNT - start) {
            warn("CSSetUnorderedAccessViews: slots %u+%u past the table", start, n);
            return;
        }
        if (deferred_) {
            record([start, n, v = captured(views, n)](context_impl& c) {
                c.CSSetUnorderedAccessViews(start, n, v.data(), nullptr);
            });
        }
        (void)counts;
        trace("CSSetUnorderedAccessViews",
              {start, n, n > 0 && views ? recording::arg(views[0]) : 0});
        for (UINT i = 0; i < n; ++i) {
            ID3D11UnorderedAccessView* v = views != nullptr ? views[i] : nullptr;
            state_.uav[start + i] = com_ptr<ID3D11UnorderedAccessView>(v);
            if (v != nullptr) unbind_readers(*view_of(v));
        }
        if (native_ != nullptr) native_->set_unordered_access(start, n, views);
    }
    void CSGetUnorderedAccessViews(UINT start, UINT n, ID3D11UnorderedAccessView** views) override {
        get_slots(state_.uav, start, n, views);
    }

    void OMSetRenderTargets(UINT n, ID3D11RenderTargetView* const* views,
                            ID3D11DepthStencilView* depth) override {
        if (n > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) {
            warn("OMSetRenderTargets: %u targets", n);
            return;
        }
        if (deferred_) {
            record([n, v = captured(views, n), d = com_ptr<ID3D11DepthStencilView>(depth)](
                       context_impl& c) { c.OMSetRenderTargets(n, v.data(), d.get()); });
        }
        trace("OMSetRenderTargets",
              {n, n > 0 && views ? recording::arg(views[0]) : 0, recording::arg(depth)});
        for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
            ID3D11RenderTargetView* v = i < n && views != nullptr ? views[i] : nullptr;
            state_.rtv[i] = com_ptr<ID3D11RenderTargetView>(v);
            if (v != nullptr) unbind_readers(*view_of(v));
        }
        state_.dsv = com_ptr<ID3D11DepthStencilView>(depth);
        if (depth != nullptr) unbind_readers(*view_of(depth));
        if (native_ != nullptr) native_->set_targets(n, views, depth);
    }
    void OMSetBlendState(ID3D11BlendState* s, const FLOAT factor[4], UINT mask) override {
        std::array<FLOAT, 4> f{1, 1, 1, 1};
        if (factor != nullptr) std::copy(factor, factor + 4, f.begin());
        if (deferred_) {
            record([p = com_ptr<ID3D11BlendState>(s), f, mask](context_impl& c) {
                c.OMSetBlendState(p.get(), f.data(), mask);
            });
        }
        trace("OMSetBlendState", {recording::arg(s), mask});
        state_.blend = com_ptr<ID3D11BlendState>(s);
        std::copy(f.begin(), f.end(), state_.blend_factor);
        state_.sample_mask = mask;
        if (native_ != nullptr) native_->set_blend(s, f.data(), mask);
    }
    void OMSetDepthStencilState(ID3D11DepthStencilState* s, UINT ref) override {
        if (deferred_) {
            record([p = com_ptr<ID3D11DepthStencilState>(s), ref](context_impl& c) {
                c.OMSetDepthStencilState(p.get(), ref);
            });
        }
        trace("OMSetDepthStencilState", {recording::arg(s), ref});
        state_.depth = com_ptr<ID3D11DepthStencilState>(s);
        state_.stencil_ref = ref;
        if (native_ != nullptr) native_->set_depth_stencil(s, ref);
    }
    void OMGetRenderTargets(UINT n, ID3D11RenderTargetView** views,
                            ID3D11DepthStencilView** depth) override {
        get_slots(state_.rtv, 0, n, views);
        if (depth != nullptr) {
            *depth = state_.dsv.get();
            if (*depth != nullptr) (*depth)->AddRef();
        }
    }
    void OMGetBlendState(ID3D11BlendState** s, FLOAT factor[4], UINT* mask) override {
        if (s != nullptr) {
            *s = state_.blend.get();
            if (*s != nullptr) (*s)->AddRef();
        }
        if (factor != nullptr) std::copy(state_.blend_factor, state_.blend_factor + 4, factor);
        if (mask != nullptr) *mask = state_.sample_mask;
    }
    void OMGetDepthStencilState(ID3D11DepthStencilState** s, UINT* ref) override {
        if (s != nullptr) {
            *s = state_.depth.get();
            if (*s != nullptr) (*s)->AddRef();
        }
        if (ref != nullptr) *ref = state_.stencil_ref;
    }

    void RSSetState(ID3D11RasterizerState* s) override {
        if (deferred_) {
            record([p = com_ptr<ID3D11RasterizerState>(s)](context_impl& c) {
                c.RSSetState(p.get());
            });
        }
        trace("RSSetState", {recording::arg(s)});
        state_.raster = com_ptr<ID3D11RasterizerState>(s);
        if (native_ != nullptr) native_->set_rasterizer(s);
    }
    void RSSetViewports(UINT n, const D3D11_VIEWPORT* v) override {
        if (n > 16 || (n > 0 && v == nullptr)) {
            warn("RSSetViewports: %u viewports", n);
            return;
        }
        if (deferred_) {
            record([vs = std::vector<D3D11_VIEWPORT>(v, v + n)](context_impl& c) {
                c.RSSetViewports(static_cast<UINT>(vs.size()), vs.data());
            });
        }
        trace("RSSetViewports", {n});
        state_.viewport_count = n;
        std::copy(v, v + n, state_.viewports.begin());
        if (native_ != nullptr) native_->set_viewports(n, v);
    }
    void RSSetScissorRects(UINT n, const D3D11_RECT* r) override {
        if (n > 16 || (n > 0 && r == nullptr)) {
            warn("RSSetScissorRects: %u rectangles", n);
            return;
        }
        if (deferred_) {
            record([rs = std::vector<D3D11_RECT>(r, r + n)](context_impl& c) {
                c.RSSetScissorRects(static_cast<UINT>(rs.size()), rs.data());
            });
        }
        trace("RSSetScissorRects", {n});
        state_.scissor_count = n;
        std::copy(r, r + n, state_.scissors.begin());
        if (native_ != nullptr) native_->set_scissors(n, r);
    }
    void RSGetState(ID3D11RasterizerState** s) override {
        if (s == nullptr) return;
        *s = state_.raster.get();
        if (*s != nullptr) (*s)->AddRef();
    }
    void RSGetViewports(UINT* n, D3D11_VIEWPORT* v) override {
        if (n == nullptr) return;
        if (v != nullptr) {
            for (UINT i = 0; i < *n && i < 16; ++i) {
                v[i] = i < state_.viewport_count ? state_.viewports[i] : D3D11_VIEWPORT{};
            }
        }
        *n = state_.viewport_count;
    }
    void RSGetScissorRects(UINT* n, D3D11_RECT* r) override {
        if (n == nullptr) return;
        if (r != nullptr) {
            for (UINT i = 0; i < *n && i < 16; ++i) {
                r[i] = i < state_.scissor_count ? state_.scissors[i] : D3D11_RECT{};
            }
        }
        *n = state_.scissor_count;
    }

    // ---------------------------------------------------------------- draws

    bool predicated_off() const {
        if (!state_.predicate) {
            return false;
        }
        const query_impl* q = query_of(state_.predicate.get());
        if (!q->issued) {
            return false;
        }
        return BOOL(q->value != 0) == state_.predicate_value;
    }

    // The checks of a draw; true when it may run.
    bool check_draw(const char* op, bool indexed) {
        const stage_state& vs = state_.stages[UINT(stage::vertex)];
        if (vs.info == nullptr) {
            warn("%s: no vertex shader", op);
            return false;
        }
        if (state_.topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED) {
            warn("%s: no primitive topology", op);
            return false;
        }
        const auto* layout = static_cast<input_layout_impl*>(state_.layout.get());
        for (const signature_element& in : vs.info->inputs) {
            if (in.system_value != D3D_NAME_UNDEFINED) continue;
            const bool found =
                layout != nullptr &&
                std::any_of(
                    layout->elements.begin(), layout->elements.end(), [&](const layout_element& e) {
                        return e.index == in.semantic_index && e.name.size() == in.name.size() &&
                               std::equal(e.name.begin(), e.name.end(), in.name.begin(),
                                          [](char a, char b) {
                                              return std::tolower(static_cast<unsigned char>(a)) ==
                                                     std::tolower(static_cast<unsigned char>(b));
                                          });
                    });
            if (!found) {
                warn("%s: the input layout lacks %s%u of the vertex shader", op, in.name.c_str(),
                     in.semantic_index);
                return false;
            }
        }
        if (layout != nullptr) {
            for (const layout_element& e : layout->elements) {
                if (!state_.vb[e.slot]) {
                    warn("%s: no vertex buffer in slot %u for %s%u", op, e.slot, e.name.c_str(),
                         e.index);
                    return false;
                }
            }
        }
        if (indexed && !state_.ib) {
            warn("%s: no index buffer", op);
            return false;
        }
        const bool hull = state_.stages[UINT(stage::hull)].info != nullptr;
        const bool domain = state_.stages[UINT(stage::domain)].info != nullptr;
        const bool patches =
            state_.topology >= D3D11_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST &&
            state_.topology <= D3D11_PRIMITIVE_TOPOLOGY_32_CONTROL_POINT_PATCHLIST;
        if (hull != domain || hull != patches) {
            warn("%s: hull shader, domain shader and patch topology do not go together", op);
            return false;
        }
        // Targets of one size and sample count.
        UINT w = 0, h = 0, samples = 0;
        bool first = true;
        auto same = [&](const view_base& v) {
            const subresource& s =
                v.resource
                    ->subs[D3D11_CalcSubresource(v.first_mip, v.first_slice, v.resource->mips)];
            if (first) {
                w = s.width;
                h = s.height;
                samples = v.resource->samples;
                first = false;
                return true;
            }
            return s.width == w && s.height == h && v.resource->samples == samples;
        };
        for (const auto& rt : state_.rtv) {
            if (rt && !same(*view_of(rt.get()))) {
                warn("%s: render targets differ in size or sample count", op);
                return false;
            }
        }
        if (state_.dsv && !same(*view_of(state_.dsv.get()))) {
            warn("%s: the depth target differs from the render targets in size or sample count",
                 op);
            return false;
        }
        return true;
    }

    void count_samples(UINT64 n) {
        for (const auto& q : active_) {
            query_of(q.get())->counted += n;
        }
    }

    void draw(const char* op, bool indexed, UINT count, UINT instances,
              std::initializer_list<UINT64> args, draw_args at = {}) {
        if (!check_draw(op, indexed)) {
            return;
        }
        if (native_ != nullptr) {
            // Predication and sample counts are the GPU's.
            trace(op, args);
            native_->draw(indexed, count, instances, at.start, at.base, at.first_instance);
            g_executed_draws.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (predicated_off()) {
            trace("predicated", args);
            return;
        }
        trace(op, args);
        count_samples(UINT64{count} * instances);
        g_executed_draws.fetch_add(1, std::memory_order_relaxed);
    }

    void Draw(UINT count, UINT start) override {
        if (deferred_) {
            record([count, start](context_impl& c) { c.Draw(count, start); });
            trace("Draw", {count, start});
            return;
        }
        draw("Draw", false, count, 1, {count, start}, {start, 0, 0});
    }
    void DrawIndexed(UINT count, UINT start, INT base) override {
        if (deferred_) {
            record([count, start, base](context_impl& c) { c.DrawIndexed(count, start, base); });
            trace("DrawIndexed", {count, start, UINT64(base)});
            return;
        }
        draw("DrawIndexed", true, count, 1, {count, start, UINT64(base)}, {start, base, 0});
    }
    void DrawInstanced(UINT count, UINT instances, UINT start, UINT first) override {
        if (deferred_) {
            record([=](context_impl& c) { c.DrawInstanced(count, instances, start, first); });
            trace("DrawInstanced", {count, instances, start, first});
            return;
        }
        draw("DrawInstanced", false, count, instances, {count, instances, start, first},
             {start, 0, first});
    }
    void DrawIndexedInstanced(UINT count, UINT instances, UINT start, INT base,
                              UINT first) override {
        if (deferred_) {
            record([=](context_impl& c) {
                c.DrawIndexedInstanced(count, instances, start, base, first);
            });
            trace("DrawIndexedInstanced", {count, instances, start, UINT64(base), first});
            return;
        }
        draw("DrawIndexedInstanced", true, count, instances,
             {count, instances, start, UINT64(base), first}, {start, base, first});
    }

    // Reads `n` words of indirect arguments; false (with a warning) when the
    // buffer may not hold them.
    bool indirect_args(const char* op, ID3D11Buffer* b, UINT offset, UINT n, UINT* out) {
        resource_base* r = base_of(b);
        if (r == nullptr || (r->misc & D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS) == 0 ||
            offset % 4 != 0 || offset > r->subs[0].row_pitch ||
            r->subs[0].row_pitch - offset < 4 * n) {
            warn("%s: the argument buffer does not hold %u words at byte %u", op, n, offset);
            return false;
        }
        std::memcpy(out, r->subs[0].bytes.data() + offset, 4 * n);
        return true;
    }
    void DrawInstancedIndirect(ID3D11Buffer* b, UINT offset) override {
        if (deferred_) {
            record([p = com_ptr<ID3D11Buffer>(b), offset](context_impl& c) {
                c.DrawInstancedIndirect(p.get(), offset);
            });
            trace("DrawInstancedIndirect", {recording::arg(b), offset});
            return;
        }
        UINT a[4];
        if (native_ != nullptr) {
            // The arguments are the GPU's bytes: checked for room only.
            if (indirect_args("DrawInstancedIndirect", b, offset, 4, a) &&
                check_draw("DrawInstancedIndirect", false)) {
                trace("DrawInstancedIndirect", {recording::arg(b), offset});
                native_->draw_indirect(false, b, offset);
            }
            return;
        }
        if (indirect_args("DrawInstancedIndirect", b, offset, 4, a)) {
            draw("DrawInstancedIndirect", false, a[0], a[1],
                 {recording::arg(b), offset, a[0], a[1], a[2], a[3]});
        }
    }
    void DrawIndexedInstancedIndirect(ID3D11Buffer* b, UINT offset) override {
        if (deferred_) {
            record([p = com_ptr<ID3D11Buffer>(b), offset](context_impl& c) {
                c.DrawIndexedInstancedIndirect(p.get(), offset);
            });
            trace("DrawIndexedInstancedIndirect", {recording::arg(b), offset});
            return;
        }
        UINT a[5];
        if (native_ != nullptr) {
            if (indirect_args("DrawIndexedInstancedIndirect", b, offset, 5, a) &&
                check_draw("DrawIndexedInstancedIndirect", true)) {
                trace("DrawIndexedInstancedIndirect", {recording::arg(b), offset});
                native_->draw_indirect(true, b, offset);
            }
            return;
        }
        if (indirect_args("DrawIndexedInstancedIndirect", b, offset, 5, a)) {
            draw("DrawIndexedInstancedIndirect", true, a[0], a[1],
                 {recording::arg(b), offset, a[0], a[1], a[2], a[3]});
        }
    }
    bool check_dispatch(const char* op, UINT x, UINT y, UINT z) {
        if (state_.stages[UINT(stage::compute)].info == nullptr) {
            warn("%s: no compute shader", op);
            return false;
        }
        if (x > k_max_groups || y > k_max_groups || z > k_max_groups) {
            warn("%s: %u x %u x %u groups", op, x, y, z);
            return false;
        }
        return true;
    }
    void Dispatch(UINT x, UINT y, UINT z) override {
        if (deferred_) {
            record([x, y, z](context_impl& c) { c.Dispatch(x, y, z); });
            trace("Dispatch", {x, y, z});
            return;
        }
        if (check_dispatch("Dispatch", x, y, z)) {
            trace("Dispatch", {x, y, z});
            if (native_ != nullptr) native_->dispatch(x, y, z);
        }
    }
    void DispatchIndirect(ID3D11Buffer* b, UINT offset) override {
        if (deferred_) {
            record([p = com_ptr<ID3D11Buffer>(b), offset](context_impl& c) {
                c.DispatchIndirect(p.get(), offset);
            });
            trace("DispatchIndirect", {recording::arg(b), offset});
            return;
        }
        UINT a[3];
        if (native_ != nullptr) {
            if (indirect_args("DispatchIndirect", b, offset, 3, a) &&
                check_dispatch("DispatchIndirect", 0, 0, 0)) {
                trace("DispatchIndirect", {recording::arg(b), offset});
                native_->dispatch_indirect(b, offset);
            }
            return;
        }
        if (indirect_args("DispatchIndirect", b, offset, 3, a) &&
            check_dispatch("DispatchIndirect", a[0], a[1], a[2])) {
            trace("DispatchIndirect", {recording::arg(b), offset, a[0], a[1], a[2]});
        }
    }

    // ---------------------------------------------------------------- bytes

    // Calls f(subresource, first z, z count) for each subresource of a view.
    template <class F>
    static void for_each_sub(const view_base& v, F f) {
        resource_base& r = *v.resource;
        for (UINT slice = v.first_slice; slice < v.first_slice + v.slice_count; ++slice) {
            for (UINT mip = v.first_mip; mip < v.first_mip + v.mip_count; ++mip) {
                subresource& s = r.subs[D3D11_CalcSubresource(mip, slice, r.mips)];
                const UINT z0 = std::min(v.first_z, s.depth);
                const UINT zn = v.z_count == 0 ? s.depth - z0 : std::min(v.z_count, s.depth - z0);
                f(s, z0, zn);
            }
        }
    }
    // Writes one element pattern over a view's bytes.
    static void fill_view(const view_base& v, const std::uint8_t* element, UINT size) {
        if (v.resource->is_buffer()) {
            std::uint8_t* p = v.resource->subs[0].bytes.data() + v.first_byte;
            for (UINT at = 0; at + size <= v.byte_count; at += size) {
                std::memcpy(p + at, element, size);
            }
            return;
        }
        for_each_sub(v, [&](subresource& s, UINT z0, UINT zn) {
            std::uint8_t* p = s.bytes.data() + UINT64{z0} * s.depth_pitch;
            const UINT64 bytes = UINT64{zn} * s.depth_pitch;
            for (UINT64 at = 0; at + size <= bytes; at += size) {
                std::memcpy(p + at, element, size);
            }
        });
    }

    void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) override {
        if (view == nullptr || colour == nullptr) {
            warn("ClearRenderTargetView: no view or colour");
            return;
        }
        const std::array<FLOAT, 4> c4{colour[0], colour[1], colour[2], colour[3]};
        if (deferred_) {
            record([p = com_ptr<ID3D11RenderTargetView>(view), c4](context_impl& c) {
                c.ClearRenderTargetView(p.get(), c4.data());
            });
            trace("ClearRenderTargetView", {recording::arg(view)});
            return;
        }
        const view_base& v = *view_of(view);
        std::uint8_t element[16];
        if (!formats::encode(v.format, c4.data(), element)) {
            warn("ClearRenderTargetView: format %u is not encoded here", UINT(v.format));
            return;
        }
        trace("ClearRenderTargetView", {recording::arg(view)});
        if (native_ != nullptr) {
            native_->clear_target(view, c4.data());
            return;
        }
        fill_view(v, element, formats::describe(v.format).bytes);
    }

    void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                               UINT8 stencil) override {
        if (view == nullptr || (flags & ~(D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL)) != 0) {
            warn("ClearDepthStencilView: no view or flags 0x%x", flags);
            return;
        }
        if (deferred_) {
            record([p = com_ptr<ID3D11DepthStencilView>(view), flags, depth,
                    stencil](context_impl& c) {
                c.ClearDepthStencilView(p.get(), flags, depth, stencil);
            });
            trace("ClearDepthStencilView", {recording::arg(view), flags, stencil});
            return;
        }
        trace("ClearDepthStencilView", {recording::arg(view), flags, stencil});
        if (native_ != nullptr) {
            native_->clear_depth(view, flags, depth, stencil);
            return;
        }
        const view_base& v = *view_of(view);
        const bool d = (flags & D3D11_CLEAR_DEPTH) != 0, s = (flags & D3D11_CLEAR_STENCIL) != 0;
        const float dv = std::clamp(depth, 0.0f, 1.0f);
        const UINT size = formats::describe(v.format).bytes;
        for_each_sub(v, [&](subresource& sub, UINT, UINT) {
            for (SIZE_T at = 0; at + size <= sub.bytes.size(); at += size) {
                std::uint8_t* p = sub.bytes.data() + at;
                switch (v.format) {
                    case DXGI_FORMAT_D32_FLOAT:
                        if (d) std::memcpy(p, &dv, 4);
                        break;
                    case DXGI_FORMAT_D16_UNORM:
                        if (d) {
                            const auto u = static_cast<std::uint16_t>(std::lround(dv * 65535.0f));
                            std::memcpy(p, &u, 2);
                        }
                        break;
                    case DXGI_FORMAT_D24_UNORM_S8_UINT: {
                        std::uint32_t u;
                        std::memcpy(&u, p, 4);
                        if (d)
                            u = (u & 0xFF000000u) |
                                static_cast<std::uint32_t>(std::lround(dv * 16777215.0));
                        if (s) u = (u & 0x00FFFFFFu) | std::uint32_t{stencil} << 24;
                        std::memcpy(p, &u, 4);
                        break;
                    }
                    default:  // D32_FLOAT_S8X24_UINT
                        if (d) std::memcpy(p, &dv, 4);
                        if (s) p[4] = stencil;
                        break;
                }
            }
        });
    }

    void ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view,
                                      const UINT values[4]) override {
        if (view == nullptr || values == nullptr) {
            warn("ClearUnorderedAccessViewUint: no view or values");
            return;
        }
        const std::array<UINT, 4> v4{values[0], values[1], values[2], values[3]};
        if (deferred_) {
            record([p = com_ptr<ID3D11UnorderedAccessView>(view), v4](context_impl& c) {
                c.ClearUnorderedAccessViewUint(p.get(), v4.data());
            });
            trace("ClearUnorderedAccessViewUint", {recording::arg(view), v4[0]});
            return;
        }
        const view_base& v = *view_of(view);
        std::uint8_t element[16];
        UINT size = 4;
        if (v.raw || v.format == DXGI_FORMAT_UNKNOWN) {
            std::memcpy(element, &v4[0], 4);  // raw and structured: the first value per word
        } else if (formats::encode_uint(v.format, v4.data(), element)) {
            size = formats::describe(v.format).bytes;
        } else {
            warn("ClearUnorderedAccessViewUint: format %u is not encoded here", UINT(v.format));
            return;
        }
        trace("ClearUnorderedAccessViewUint", {recording::arg(view), v4[0]});
        if (native_ != nullptr) {
            native_->clear_unordered_uint(view, v4.data());
            return;
        }
        fill_view(v, element, size);
    }

    void ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view,
                                       const FLOAT values[4]) override {
        if (view == nullptr || values == nullptr) {
            warn("ClearUnorderedAccessViewFloat: no view or values");
            return;
        }
        const std::array<FLOAT, 4> v4{values[0], values[1], values[2], values[3]};
        if (deferred_) {
            record([p = com_ptr<ID3D11UnorderedAccessView>(view), v4](context_impl& c) {
                c.ClearUnorderedAccessViewFloat(p.get(), v4.data());
            });
            trace("ClearUnorderedAccessViewFloat", {recording::arg(view)});
            return;
        }
        const view_base& v = *view_of(view);
        std::uint8_t element[16];
        if (v.raw || v.format == DXGI_FORMAT_UNKNOWN ||
            !formats::encode(v.format, v4.data(), element)) {
            warn("ClearUnorderedAccessViewFloat: the view has no float format");
            return;
        }
        trace("ClearUnorderedAccessViewFloat", {recording::arg(view)});
        if (native_ != nullptr) {
            native_->clear_unordered_float(view, v4.data());
            return;
        }
        fill_view(v, element, formats::describe(v.format).bytes);
    }

    void DiscardResource(ID3D11Resource* resource) override {
        resource_base* r = base_of(resource);
        if (r == nullptr) return;
        if (deferred_) {
            record([p = com_ptr<ID3D11Resource>(resource)](context_impl& c) {
                c.DiscardResource(p.get());
            });
            trace("DiscardResource", {recording::arg(resource)});
            return;
        }
        trace("DiscardResource", {recording::arg(resource)});
        if (native_ != nullptr) {
            return;  // the GPU keeps what it has: undefined contents may be any
        }
        for (subresource& s : r->subs) {
            std::fill(s.bytes.begin(), s.bytes.end(), k_poison);
        }
    }
    void DiscardView(ID3D11View* view) override {
        if (view == nullptr) return;
        if (deferred_) {
            record([p = com_ptr<ID3D11View>(view)](context_impl& c) { c.DiscardView(p.get()); });
            trace("DiscardView", {recording::arg(view)});
            return;
        }
        trace("DiscardView", {recording::arg(view)});
        if (native_ != nullptr) {
            return;
        }
        const view_base* v = view_base_of(view);
        if (v == nullptr) return;
        const std::uint8_t poison = k_poison;
        fill_view(*v, &poison, 1);
    }
    static const view_base* view_base_of(ID3D11View* view) {
        void* p = nullptr;
        // The view's own interface tells its kind.
        if (SUCCEEDED(view->QueryInterface(ID3D11RenderTargetView::iid, &p))) {
            view->Release();
            return view_of(static_cast<ID3D11RenderTargetView*>(p));
        }
        if (SUCCEEDED(view->QueryInterface(ID3D11DepthStencilView::iid, &p))) {
            view->Release();
            return view_of(static_cast<ID3D11DepthStencilView*>(p));
        }
        if (SUCCEEDED(view->QueryInterface(ID3D11ShaderResourceView::iid, &p))) {
            view->Release();
            return view_of(static_cast<ID3D11ShaderResourceView*>(p));
        }
        if (SUCCEEDED(view->QueryInterface(ID3D11UnorderedAccessView::iid, &p))) {
            view->Release();
            return view_of(static_cast<ID3D11UnorderedAccessView*>(p));
        }
        return nullptr;
    }

    void CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override {
        resource_base* d = base_of(dst);
        resource_base* s = base_of(src);
        if (d == nullptr || s == nullptr || d == s || d->dimension != s->dimension ||
            d->width != s->width || d->height != s->height || d->depth != s->depth ||
            d->mips != s->mips || d->array != s->array || d->samples != s->samples ||
            d->usage == D3D11_USAGE_IMMUTABLE ||
            (!d->is_buffer() && !formats::copy_compatible(d->format, s->format))) {
            warn("CopyResource: the resources differ or the destination is immutable");
            return;
        }
        if (deferred_) {
            record([dp = com_ptr<ID3D11Resource>(dst), sp = com_ptr<ID3D11Resource>(src)](
                       context_impl& c) { c.CopyResource(dp.get(), sp.get()); });
            trace("CopyResource", {recording::arg(dst), recording::arg(src)});
            return;
        }
        trace("CopyResource", {recording::arg(dst), recording::arg(src)});
        if (native_ != nullptr) {
            native_->copy_resource(dst, src);
            return;
        }
        for (SIZE_T i = 0; i < d->subs.size(); ++i) {
            d->subs[i].bytes = s->subs[i].bytes;
        }
    }

    void CopySubresourceRegion(ID3D11Resource* dst, UINT dst_sub, UINT x, UINT y, UINT z,
                               ID3D11Resource* src, UINT src_sub, const D3D11_BOX* box) override {
        resource_base* d = base_of(dst);
        resource_base* s = base_of(src);
        if (d == nullptr || s == nullptr || dst_sub >= d->subs.size() ||
            src_sub >= s->subs.size() || d->is_buffer() != s->is_buffer() ||
            d->usage == D3D11_USAGE_IMMUTABLE || d->samples != s->samples ||
            (!d->is_buffer() && !formats::copy_compatible(d->format, s->format))) {
            warn("CopySubresourceRegion: resources or subresources do not match");
            return;
        }
        subresource& ds = d->subs[dst_sub];
        subresource& ss = s->subs[src_sub];
        region rg;
        if (!box_region(*s, ss, box, &rg)) {
            warn("CopySubresourceRegion: the box leaves the source");
            return;
        }
        const UINT element = d->is_buffer() ? 1 : d->element_bytes() * d->samples;
        const UINT dx = d->block() ? x / 4 : x, dy = d->block() ? y / 4 : y;
        if ((d->block() && (x % 4 != 0 || y % 4 != 0)) || UINT64{dx} + rg.w > ds.columns ||
            UINT64{dy} + rg.h > ds.rows || UINT64{z} + rg.d > ds.depth ||
            (d->samples > 1 && (box != nullptr || x != 0 || y != 0))) {
            warn("CopySubresourceRegion: the region leaves the destination");
            return;
        }
        if (deferred_) {
            const bool has_box = box != nullptr;
            const D3D11_BOX b = has_box ? *box : D3D11_BOX{};
            record([dp = com_ptr<ID3D11Resource>(dst), sp = com_ptr<ID3D11Resource>(src), dst_sub,
                    x, y, z, src_sub, has_box, b](context_impl& c) {
                c.CopySubresourceRegion(dp.get(), dst_sub, x, y, z, sp.get(), src_sub,
                                        has_box ? &b : nullptr);
            });
            trace("CopySubresourceRegion",
                  {recording::arg(dst), dst_sub, recording::arg(src), src_sub});
            return;
        }
        trace("CopySubresourceRegion",
              {recording::arg(dst), dst_sub, recording::arg(src), src_sub});
        if (native_ != nullptr) {
            native_->copy_region(dst, dst_sub, x, y, z, src, src_sub, box);
            return;
        }
        for (UINT k = 0; k < rg.d; ++k) {
            for (UINT r = 0; r < rg.h; ++r) {
                std::memmove(at(ds, dx, dy + r, z + k, element),
                             at(ss, rg.x, rg.y + r, rg.z + k, element), UINT64{rg.w} * element);
            }
        }
    }

    void ResolveSubresource(ID3D11Resource* dst, UINT dst_sub, ID3D11Resource* src, UINT src_sub,
                            DXGI_FORMAT format) override {
        resource_base* d = base_of(dst);
        resource_base* s = base_of(src);
        if (d == nullptr || s == nullptr || d->is_buffer() || s->is_buffer() ||
            dst_sub >= d->subs.size() || src_sub >= s->subs.size() || s->samples < 2 ||
            d->samples != 1 || d->usage != D3D11_USAGE_DEFAULT ||
            !formats::view_compatible(s->format, format) ||
            !formats::view_compatible(d->format, format) || formats::typeless(format)) {
            warn("ResolveSubresource: resources, subresources or format do not match");
            return;
        }
        subresource& ds = d->subs[dst_sub];
        subresource& ss = s->subs[src_sub];
        float probe[4];
        const std::uint8_t zero[16] = {};
        if (ds.width != ss.width || ds.height != ss.height ||
            !formats::decode(format, zero, probe)) {
            warn("ResolveSubresource: sizes differ or format %u is not encoded here", UINT(format));
            return;
        }
        if (deferred_) {
            record([dp = com_ptr<ID3D11Resource>(dst), sp = com_ptr<ID3D11Resource>(src), dst_sub,
                    src_sub, format](context_impl& c) {
                c.ResolveSubresource(dp.get(), dst_sub, sp.get(), src_sub, format);
            });
            trace("ResolveSubresource",
                  {recording::arg(dst), dst_sub, recording::arg(src), src_sub, UINT(format)});
            return;
        }
        trace("ResolveSubresource",
              {recording::arg(dst), dst_sub, recording::arg(src), src_sub, UINT(format)});
        if (native_ != nullptr) {
            native_->resolve(dst, dst_sub, src, src_sub, format);
            return;
        }
        const UINT element = formats::describe(format).bytes;
        const UINT n = s->samples;
        for (UINT y = 0; y < ss.height; ++y) {
            for (UINT x = 0; x < ss.width; ++x) {
                float sum[4] = {0, 0, 0, 0};
                for (UINT k = 0; k < n; ++k) {
                    float v[4];
                    formats::decode(format, at(ss, x * n + k, y, 0, element), v);
                    for (int c = 0; c < 4; ++c) sum[c] += v[c];
                }
                for (float& c : sum) c /= static_cast<float>(n);
                formats::encode(format, sum, at(ds, x, y, 0, element));
            }
        }
    }

    void UpdateSubresource(ID3D11Resource* dst, UINT sub, const D3D11_BOX* box, const void* data,
                           UINT row_pitch, UINT depth_pitch) override {
        resource_base* d = base_of(dst);
        if (d == nullptr || data == nullptr || sub >= d->subs.size() ||
            d->usage != D3D11_USAGE_DEFAULT || d->samples != 1 ||
            formats::describe(d->format).depth ||
            (box != nullptr && (d->bind & D3D11_BIND_CONSTANT_BUFFER) != 0)) {
            warn("UpdateSubresource: the destination cannot be updated");
            return;
        }
        subresource& s = d->subs[sub];
        region rg;
        if (!box_region(*d, s, box, &rg)) {
            warn("UpdateSubresource: the box leaves the subresource");
            return;
        }
        const UINT element = d->is_buffer() ? 1 : d->element_bytes();
        const UINT64 row_bytes = UINT64{rg.w} * element;
        if (deferred_ || native_ != nullptr) {
            // The caller's memory may change once the call returns: keep a copy.
            std::vector<std::uint8_t> copy(row_bytes * rg.h * rg.d);
            for (UINT k = 0; k < rg.d; ++k) {
                for (UINT r = 0; r < rg.h; ++r) {
                    std::memcpy(copy.data() + (UINT64{k} * rg.h + r) * row_bytes,
                                static_cast<const std::uint8_t*>(data) + UINT64{k} * depth_pitch +
                                    UINT64{r} * row_pitch,
                                row_bytes);
                }
            }
            const bool has_box = box != nullptr;
            const D3D11_BOX b = has_box ? *box : D3D11_BOX{};
            const auto rp = static_cast<UINT>(row_bytes);
            const auto dp = static_cast<UINT>(row_bytes * rg.h);
            if (native_ != nullptr) {
                trace("UpdateSubresource", {recording::arg(dst), sub});
                native_->update(dst, sub, box, std::move(copy), rp, rg.h);
                return;
            }
            record([p = com_ptr<ID3D11Resource>(dst), sub, has_box, b, copy = std::move(copy), rp,
                    dp](context_impl& c) {
                c.UpdateSubresource(p.get(), sub, has_box ? &b : nullptr, copy.data(), rp, dp);
            });
            trace("UpdateSubresource", {recording::arg(dst), sub});
            return;
        }
        trace("UpdateSubresource", {recording::arg(dst), sub});
        for (UINT k = 0; k < rg.d; ++k) {
            for (UINT r = 0; r < rg.h; ++r) {
                std::memcpy(at(s, rg.x, rg.y + r, rg.z + k, element),
                            static_cast<const std::uint8_t*>(data) + UINT64{k} * depth_pitch +
                                UINT64{r} * row_pitch,
                            row_bytes);
            }
        }
    }

    void GenerateMips(ID3D11ShaderResourceView* view) override {
        if (view == nullptr) return;
        if (deferred_) {
            record([p = com_ptr<ID3D11ShaderResourceView>(view)](context_impl& c) {
                c.GenerateMips(p.get());
            });
            trace("GenerateMips", {recording::arg(view)});
            return;
        }
        const view_base& v = *view_of(view);
        resource_base& r = *v.resource;
        const std::uint8_t zero[16] = {};
        float probe[4];
        if ((r.misc & D3D11_RESOURCE_MISC_GENERATE_MIPS) == 0 ||
            r.dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D ||
            !formats::decode(v.format, zero, probe)) {
            warn("GenerateMips: the resource cannot generate mips here");
            return;
        }
        trace("GenerateMips", {recording::arg(view)});
        if (native_ != nullptr) {
            native_->generate_mips(view);
            return;
        }
        const UINT element = formats::describe(v.format).bytes;
        for (UINT slice = v.first_slice; slice < v.first_slice + v.slice_count; ++slice) {
            for (UINT mip = v.first_mip + 1; mip < v.first_mip + v.mip_count; ++mip) {
                subresource& up = r.subs[D3D11_CalcSubresource(mip - 1, slice, r.mips)];
                subresource& s = r.subs[D3D11_CalcSubresource(mip, slice, r.mips)];
                for (UINT y = 0; y < s.height; ++y) {
                    for (UINT x = 0; x < s.width; ++x) {
                        float sum[4] = {0, 0, 0, 0};
                        for (UINT k = 0; k < 4; ++k) {
                            const UINT ux = std::min(2 * x + (k & 1), up.width - 1);
                            const UINT uy = std::min(2 * y + (k >> 1), up.height - 1);
                            float c[4];
                            formats::decode(v.format, at(up, ux, uy, 0, element), c);
                            for (int i = 0; i < 4; ++i) sum[i] += c[i] / 4.0f;
                        }
                        formats::encode(v.format, sum, at(s, x, y, 0, element));
                    }
                }
            }
        }
    }

    // ---------------------------------------------------------------- maps

    HRESULT Map(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags,
                D3D11_MAPPED_SUBRESOURCE* mapped) override {
        resource_base* r = base_of(resource);
        if (mapped != nullptr) *mapped = {};
        if (r == nullptr || sub >= r->subs.size() || (flags & ~D3D11_MAP_FLAG_DO_NOT_WAIT) != 0 ||
            type < D3D11_MAP_READ || type > D3D11_MAP_WRITE_NO_OVERWRITE) {
            return E_INVALIDARG;
        }
        const HRESULT removed = device_->GetDeviceRemovedReason();
        if (FAILED(removed)) {
            return removed;
        }
        const bool discard = type == D3D11_MAP_WRITE_DISCARD;
        const bool no_overwrite = type == D3D11_MAP_WRITE_NO_OVERWRITE;
        if (discard || no_overwrite) {
            if (r->usage != D3D11_USAGE_DYNAMIC || (no_overwrite && !r->is_buffer())) {
                return E_INVALIDARG;
            }
        } else {
            // READ, WRITE, READ_WRITE: staging resources, immediate context.
            const bool reads = type != D3D11_MAP_WRITE, writes = type != D3D11_MAP_READ;
            if (deferred_ || r->usage != D3D11_USAGE_STAGING ||
                (reads && (r->cpu & D3D11_CPU_ACCESS_READ) == 0) ||
                (writes && (r->cpu & D3D11_CPU_ACCESS_WRITE) == 0)) {
                return E_INVALIDARG;
            }
        }
        subresource& s = r->subs[sub];
        if (deferred_) {
            shadow& sh = shadows_[{r, sub}];
            if (sh.mapped) {
                return E_INVALIDARG;
            }
            if (no_overwrite && !sh.discarded) {
                return D3D11_ERROR_DEFERRED_CONTEXT_MAP_WITHOUT_INITIAL_DISCARD;
            }
            if (discard) {
                sh.bytes.assign(s.bytes.size(), k_poison);
                sh.discarded = true;
            }
            sh.mapped = true;
            trace("Map", {recording::arg(resource), sub, UINT(type)});
            if (mapped != nullptr) *mapped = {sh.bytes.data(), s.row_pitch, s.depth_pitch};
            return S_OK;
        }
        if (s.mapped) {
            return E_INVALIDARG;
        }
        if (native_ != nullptr) {
            // The bytes here are this thread's: a discard hands them out as
            // they are, a read first brings the GPU's back.
            if (type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE) {
                native_->read_back(resource, sub);
            }
            native_maps_[{r, sub}] = type;
        } else if (discard) {
            std::fill(s.bytes.begin(), s.bytes.end(), k_poison);
        }
        s.mapped = true;
        trace("Map", {recording::arg(resource), sub, UINT(type)});
        if (mapped != nullptr) *mapped = {s.bytes.data(), s.row_pitch, s.depth_pitch};
        return S_OK;
    }

    void Unmap(ID3D11Resource* resource, UINT sub) override {
        resource_base* r = base_of(resource);
        if (r == nullptr || sub >= r->subs.size()) {
            warn("Unmap: no such subresource");
            return;
        }
        if (deferred_) {
            auto it = shadows_.find({r, sub});
            if (it == shadows_.end() || !it->second.mapped) {
                warn("Unmap: subresource %u is not mapped", sub);
                return;
            }
            it->second.mapped = false;
            // The bytes as they are now are what the command list writes.
            record([p = com_ptr<ID3D11Resource>(resource), sub, bytes = it->second.bytes](
                       context_impl& c) { c.write_captured(p.get(), sub, bytes); });
            trace("Unmap", {recording::arg(resource), sub});
            return;
        }
        if (!r->subs[sub].mapped) {
            warn("Unmap: subresource %u is not mapped", sub);
            return;
        }
        r->subs[sub].mapped = false;
        trace("Unmap", {recording::arg(resource), sub});
        if (native_ != nullptr) {
            const auto it = native_maps_.find({r, sub});
            if (it != native_maps_.end()) {
                if (it->second != D3D11_MAP_READ) {
                    native_->write_up(resource, sub, r->subs[sub].bytes.data(),
                                      r->subs[sub].bytes.size());
                }
                native_maps_.erase(it);
            }
        }
    }

    // The replay of a deferred map: the bytes captured at its Unmap.
    void write_captured(ID3D11Resource* resource, UINT sub,
                        const std::vector<std::uint8_t>& bytes) {
        subresource& s = base_of(resource)->subs[sub];
        trace("Map", {recording::arg(resource), sub, UINT(D3D11_MAP_WRITE_DISCARD)});
        if (native_ != nullptr) {
            native_->write_up(resource, sub, bytes.data(), std::min(bytes.size(), s.bytes.size()));
            trace("Unmap", {recording::arg(resource), sub});
            return;
        }
        std::memcpy(s.bytes.data(), bytes.data(), std::min(bytes.size(), s.bytes.size()));
        trace("Unmap", {recording::arg(resource), sub});
    }

    // ---------------------------------------------------------------- queries

    void Begin(ID3D11Asynchronous* async) override {
        if (async == nullptr) return;
        query_impl* q = query_of(async);
        if (q->desc.Query == D3D11_QUERY_EVENT || q->desc.Query == D3D11_QUERY_TIMESTAMP) {
            warn("Begin: query type %u has no Begin", UINT(q->desc.Query));
            return;
        }
        if (deferred_) {
            record([p = com_ptr<ID3D11Asynchronous>(async)](context_impl& c) { c.Begin(p.get()); });
            trace("Begin", {recording::arg(async)});
            return;
        }
        trace("Begin", {recording::arg(async)});
        q->building = true;
        q->issued = false;
        q->counted = 0;
        if (native_ != nullptr) {
            native_->begin(async);
            return;
        }
        q->begin_tick = device_->tick.load(std::memory_order_relaxed);
        if (q->desc.Query == D3D11_QUERY_OCCLUSION ||
            q->desc.Query == D3D11_QUERY_OCCLUSION_PREDICATE) {
            active_.push_back(com_ptr<ID3D11Asynchronous>(async));
        }
    }

    void End(ID3D11Asynchronous* async) override {
        if (async == nullptr) return;
        query_impl* q = query_of(async);
        const bool needs_begin =
            q->desc.Query != D3D11_QUERY_EVENT && q->desc.Query != D3D11_QUERY_TIMESTAMP;
        if (deferred_) {
            record([p = com_ptr<ID3D11Asynchronous>(async)](context_impl& c) { c.End(p.get()); });
            trace("End", {recording::arg(async)});
            return;
        }
        if (needs_begin && !q->building) {
            warn("End: query without Begin");
            return;
        }
        trace("End", {recording::arg(async)});
        if (native_ != nullptr) {
            q->building = false;
            q->issued = true;
            native_->end(async);
            return;
        }
        const recording::query_script script = device_->script();
        q->building = false;
        q->issued = true;
        q->polls_left = script.polls_before_data;
        switch (q->desc.Query) {
            case D3D11_QUERY_TIMESTAMP:
                q->value =
                    device_->tick.fetch_add(script.timestamp_step, std::memory_order_relaxed) +
                    script.timestamp_step;
                break;
            case D3D11_QUERY_TIMESTAMP_DISJOINT:
                q->value = script.frequency;
                q->disjoint = script.disjoint;
                break;
            default:
                q->value = q->counted;
                break;
        }
        active_.erase(
            std::remove_if(active_.begin(), active_.end(),
                           [&](const com_ptr<ID3D11Asynchronous>& a) { return a.get() == async; }),
            active_.end());
    }

    HRESULT GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) override {
        if (async == nullptr || deferred_ || (flags & ~D3D11_ASYNC_GETDATA_DONOTFLUSH) != 0) {
            return DXGI_ERROR_INVALID_CALL;
        }
        const HRESULT removed = device_->GetDeviceRemovedReason();
        if (FAILED(removed)) {
            return removed;
        }
        query_impl* q = query_of(async);
        if (!q->issued) {
            return DXGI_ERROR_INVALID_CALL;
        }
        if (native_ != nullptr) {
            if (data != nullptr && size != 0 && size != q->GetDataSize()) {
                return E_INVALIDARG;
            }
            return native_->get_data(async, size != 0 ? data : nullptr, size);
        }
        if (q->polls_left > 0) {
            --q->polls_left;
            return S_FALSE;
        }
        if (data == nullptr || size == 0) {
            return S_OK;
        }
        if (size != q->GetDataSize()) {
            return E_INVALIDARG;
        }
        switch (q->desc.Query) {
            case D3D11_QUERY_EVENT: {
                const BOOL done = TRUE;
                std::memcpy(data, &done, sizeof(done));
                break;
            }
            case D3D11_QUERY_OCCLUSION_PREDICATE:
            case D3D11_QUERY_SO_OVERFLOW_PREDICATE: {
                const BOOL any = q->value != 0;
                std::memcpy(data, &any, sizeof(any));
                break;
            }
            case D3D11_QUERY_TIMESTAMP_DISJOINT: {
                const D3D11_QUERY_DATA_TIMESTAMP_DISJOINT d{q->value, q->disjoint ? TRUE : FALSE};
                std::memcpy(data, &d, sizeof(d));
                break;
            }
            case D3D11_QUERY_OCCLUSION:
            case D3D11_QUERY_TIMESTAMP:
                std::memcpy(data, &q->value, sizeof(UINT64));
                break;
            default:
                std::memset(data, 0, size);
                break;
        }
        return S_OK;
    }

    void SetPredication(ID3D11Predicate* predicate, BOOL value) override {
        if (deferred_) {
            record([p = com_ptr<ID3D11Predicate>(predicate), value](context_impl& c) {
                c.SetPredication(p.get(), value);
            });
        }
        trace("SetPredication", {recording::arg(predicate), UINT64(value)});
        state_.predicate = com_ptr<ID3D11Predicate>(predicate);
        state_.predicate_value = value;
        if (native_ != nullptr) native_->set_predication(predicate, value);
    }
    void GetPredication(ID3D11Predicate** predicate, BOOL* value) override {
        if (predicate != nullptr) {
            *predicate = state_.predicate.get();
            if (*predicate != nullptr) (*predicate)->AddRef();
        }
        if (value != nullptr) *value = state_.predicate_value;
    }

    // ---------------------------------------------------------------- context

    void reset_state() {
        state_ = pipeline_state{};
        if (native_ != nullptr) native_->clear_state();
    }

    // Hands the whole state to the native context (after it was replaced).
    void push_state() {
        if (native_ == nullptr) {
            return;
        }
        native_->clear_state();
        for (UINT k = 0; k < k_stage_count; ++k) {
            const stage_state& st = state_.stages[k];
            const stage s = stage(k);
            if (st.shader) native_->set_shader(s, st.shader.get());
            push_resources(s, 0, st.srv_end);
            std::array<ID3D11SamplerState*, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT> sm{};
            for (UINT i = 0; i < sm.size(); ++i) sm[i] = st.samplers[i].get();
            native_->set_samplers(s, 0, static_cast<UINT>(sm.size()), sm.data());
            std::array<ID3D11Buffer*, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT> cb{};
            for (UINT i = 0; i < cb.size(); ++i) cb[i] = st.cbuffers[i].get();
            native_->set_constant_buffers(s, 0, static_cast<UINT>(cb.size()), cb.data());
        }
        native_->set_input_layout(state_.layout.get());
        native_->set_topology(state_.topology);
        std::array<ID3D11Buffer*, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> vb{};
        for (UINT i = 0; i < vb.size(); ++i) vb[i] = state_.vb[i].get();
        native_->set_vertex_buffers(0, static_cast<UINT>(vb.size()), vb.data(),
                                    state_.strides.data(), state_.offsets.data());
        native_->set_index_buffer(state_.ib.get(), state_.ib_format, state_.ib_offset);
        std::array<ID3D11UnorderedAccessView*, D3D11_PS_CS_UAV_REGISTER_COUNT> uav{};
        for (UINT i = 0; i < uav.size(); ++i) uav[i] = state_.uav[i].get();
        native_->set_unordered_access(0, static_cast<UINT>(uav.size()), uav.data());
        std::array<ID3D11RenderTargetView*, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> rt{};
        for (UINT i = 0; i < rt.size(); ++i) rt[i] = state_.rtv[i].get();
        native_->set_targets(static_cast<UINT>(rt.size()), rt.data(), state_.dsv.get());
        native_->set_blend(state_.blend.get(), state_.blend_factor, state_.sample_mask);
        native_->set_depth_stencil(state_.depth.get(), state_.stencil_ref);
        native_->set_rasterizer(state_.raster.get());
        native_->set_viewports(state_.viewport_count, state_.viewports.data());
        native_->set_scissors(state_.scissor_count, state_.scissors.data());
        native_->set_predication(state_.predicate.get(), state_.predicate_value);
    }

    void ClearState() override {
        if (deferred_) {
            record([](context_impl& c) { c.ClearState(); });
        }
        trace("ClearState", {});
        reset_state();
    }
    void Flush() override {
        trace("Flush", {});
        if (native_ != nullptr) native_->flush();
    }
    D3D11_DEVICE_CONTEXT_TYPE GetType() override {
        return deferred_ ? D3D11_DEVICE_CONTEXT_DEFERRED : D3D11_DEVICE_CONTEXT_IMMEDIATE;
    }
    UINT GetContextFlags() override { return 0; }

    HRESULT FinishCommandList(BOOL restore, ID3D11CommandList** out) override {
        if (!deferred_ || out == nullptr) {
            return DXGI_ERROR_INVALID_CALL;
        }
        *out = nullptr;
        for (const auto& [key, sh] : shadows_) {
            if (sh.mapped) {
                warn("FinishCommandList: a subresource is still mapped");
                return DXGI_ERROR_INVALID_CALL;
            }
        }
        auto* list = new (std::nothrow) command_list_impl(device_);
        if (list == nullptr) {
            return E_OUTOFMEMORY;
        }
        list->commands = std::move(list_);
        list_ = command_storage_take();
        shadows_.clear();
        trace("FinishCommandList",
              {UINT64(restore), recording::arg(static_cast<ID3D11CommandList*>(list))});
        if (restore) {
            // Command lists start from default state: the next one first sets
            // the state this context keeps.
            record([snapshot = state_](context_impl& c) {
                c.trace("RestoreState", {});
                c.state_ = snapshot;
                c.push_state();
            });
        } else {
            reset_state();
        }
        *out = list;
        return S_OK;
    }

    void ExecuteCommandList(ID3D11CommandList* list, BOOL restore) override {
        if (list == nullptr) {
            warn("ExecuteCommandList: no command list");
            return;
        }
        if (deferred_) {
            record([p = com_ptr<ID3D11CommandList>(list), restore](context_impl& c) {
                c.ExecuteCommandList(p.get(), restore);
            });
            trace("ExecuteCommandList", {recording::arg(list), UINT64(restore)});
            return;
        }
        trace("ExecuteCommandList", {recording::arg(list), UINT64(restore)});
        // Hold the list while it runs: a command may drop the last other reference.
        const com_ptr<ID3D11CommandList> hold(list);
        pipeline_state saved;
        if (restore) {
            saved = state_;
        }
        reset_state();
        for (const command& c : static_cast<command_list_impl*>(list)->commands) {
            c(*this);
        }
        if (restore) {
            state_ = std::move(saved);
            push_state();
        } else {
            reset_state();
        }
        trace("ExecuteCommandList end", {recording::arg(list)});
    }

    SIZE_T command_count() const { return list_.size(); }

private:
    ~context_impl() override = default;

    struct shadow {
        std::vector<std::uint8_t> bytes;
        bool discarded = false;
        bool mapped = false;
    };

    const bool deferred_;
    const bool tracing_;
    native_context* const native_;
    std::map<std::pair<resource_base*, UINT>, D3D11_MAP> native_maps_;
    pipeline_state state_;
    std::vector<command> list_;
    std::map<std::pair<resource_base*, UINT>, shadow> shadows_;
    std::vector<com_ptr<ID3D11Asynchronous>> active_;
};

ID3D11DeviceContext* make_context(device_impl* device, bool deferred) {
    return new (std::nothrow) context_impl(device, deferred);
}

void release_bindings(ID3D11DeviceContext* context) {
    static_cast<context_impl*>(context)->reset_state();
}

namespace {
context_impl* impl(ID3D11DeviceContext* c) { return static_cast<context_impl*>(c); }
}  // namespace

std::vector<command> command_storage_take() {
    command_storage_pool& pool = command_storage();
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.free.empty()) {
        return {};
    }
    std::vector<command> storage = std::move(pool.free.back());
    pool.free.pop_back();
    return storage;
}

command_list_impl::~command_list_impl() {
    // The commands go first, outside the lock: their captures release objects.
    commands.clear();
    if (commands.capacity() == 0) {
        return;
    }
    command_storage_pool& pool = command_storage();
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.free.size() < command_storage_pool::k_kept) {
        pool.free.push_back(std::move(commands));
    }
}

}  // namespace platform::gpu::detail

namespace platform::gpu::recording {

bool trace_entry::warning() const { return std::strcmp(op, "warning") == 0; }

const std::vector<trace_entry>& trace(ID3D11DeviceContext* context) {
    return detail::impl(context)->trace_;
}

void clear_trace(ID3D11DeviceContext* context) {
    detail::impl(context)->trace_.clear();
    detail::impl(context)->warnings_ = 0;
}

std::vector<std::string> warnings(ID3D11DeviceContext* context) {
    std::vector<std::string> out;
    for (const trace_entry& e : detail::impl(context)->trace_) {
        if (e.warning()) out.push_back(e.note);
    }
    return out;
}

UINT64 warning_count(ID3D11DeviceContext* context) { return detail::impl(context)->warnings_; }

SIZE_T command_count(ID3D11CommandList* list) {
    return static_cast<detail::command_list_impl*>(list)->commands.size();
}

void script_queries(ID3D11Device* device, const query_script& script) {
    static_cast<detail::device_impl*>(device)->set_script(script);
}

void remove_device(ID3D11Device* device, HRESULT reason) {
    static_cast<detail::device_impl*>(device)->removed.store(reason, std::memory_order_release);
}

}  // namespace platform::gpu::recording

namespace platform::gpu {
std::uint64_t executed_draw_count() {
    return detail::g_executed_draws.load(std::memory_order_relaxed);
}
}  // namespace platform::gpu
