#include "engine/gs/gs_raster_state.h"

#include <bit>
#include <new>

#include "engine/core/lock.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

u64 raster_key_of(const cgs_raster_node& node) { return node.record.key; }
using raster_tree = avl_tree<avl_unsigned_traits<cgs_raster_node, 0, &raster_key_of>>;

}  // namespace

gpu::D3D11_RASTERIZER_DESC gs_raster_desc(u64 key) {
    gpu::D3D11_RASTERIZER_DESC d{};
    d.FillMode = static_cast<gpu::D3D11_FILL_MODE>(key & 3);
    d.CullMode = static_cast<gpu::D3D11_CULL_MODE>((key >> 2) & 3);
    d.FrontCounterClockwise = 1;
    d.ScissorEnable = (key >> 4) & 1;
    d.MultisampleEnable = (key >> 5) & 1;
    d.AntialiasedLineEnable = (key >> 6) & 1;
    d.DepthClipEnable = (key >> 7) & 1;
    d.DepthBias = static_cast<s32>(static_cast<u32>(key)) >> 8;
    d.DepthBiasClamp = std::bit_cast<float>(static_cast<u32>((key >> 32) & 0xFFFF) << 16);
    d.SlopeScaledDepthBias = std::bit_cast<float>(static_cast<u32>(key >> 48) << 16);
    return d;
}

gpu::HRESULT cgs_create_raster_state(gpu::ID3D11Device* device, cgs_raster_record& record,
                                     u64 key) {
    if (device == nullptr) {
        return gpu::E_INVALIDARG;
    }
    const gpu::D3D11_RASTERIZER_DESC desc = gs_raster_desc(key);
    const gpu::HRESULT hr = device->CreateRasterizerState(&desc, &record.state);
    if (gpu::SUCCEEDED(hr)) {
        record.key = key;
    } else {
        record.state = nullptr;
    }
    return hr;
}

void cgs_release_state_object(cgs_raster_record& record) {
    if (record.state != nullptr) {
        record.state->Release();
    }
    record.state = nullptr;
    record.key = 0;
}

cgs_raster_node* gs_raster_state_get(cgs_system& system, gpu::ID3D11Device* device, u64 key) {
    lock_word& lock = system.registry_lock(k_lock_raster_states);
    {
        rw_read_guard read(lock);
        if (cgs_raster_node* node = raster_tree::find(system.raster_cache, key)) {
            return node;
        }
    }
    rw_write_guard write(lock);
    // Another thread may have made it between the two holds.
    if (cgs_raster_node* node = raster_tree::find(system.raster_cache, key)) {
        return node;
    }
    void* memory = system.gs_allocator->allocate(sizeof(cgs_raster_node), alignof(cgs_raster_node));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* node = new (memory) cgs_raster_node{};
    if (gpu::FAILED(cgs_create_raster_state(device, node->record, key))) {
        // A failed node would sit in the tree under the default key and hand
        // out no object for it ever after: it is not kept.
        system.gs_allocator->free(node);
        return nullptr;
    }
    raster_tree::insert(system.raster_cache, node);
    return node;
}

cgs_raster_node* gs_raster_state_get(u64 key) {
    cgs_system* system = gs_context();
    return system == nullptr ? nullptr : gs_raster_state_get(*system, gs_d3d_device(), key);
}

void gs_raster_state_cache_clear(cgs_system& system) {
    rw_write_guard write(system.registry_lock(k_lock_raster_states));
    while (system.raster_cache != nullptr) {
        cgs_raster_node* node = raster_tree::object_of(system.raster_cache);
        raster_tree::remove(system.raster_cache, node);
        cgs_release_state_object(node->record);
        system.gs_allocator->free(node);
    }
}

void gs_raster_state_cache_clear() {
    if (cgs_system* system = gs_context()) {
        gs_raster_state_cache_clear(*system);
    }
}

void cgs_raster_request::reset(const u8* first_target_kind) {
    dirty |= 1;
    requested_key = k_default_raster_key;
    requested_words = 0;
    applied_key = ~u64{0};
    if (first_target_kind != nullptr && *first_target_kind != 1) {
        requested_key |= k_raster_multisample_bit;
    }
}

}  // namespace vmk
