// Draw-state lifecycle: construction, creation on a context or on a deferred
// context of its own, the deferred row's begin and end, destruction, and the
// resets that put every group back to its defaults and unbind everything.
#include "engine/gs/gs_draw_state.h"

#include <cfloat>
#include <cstring>
#include <new>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/render_core.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

constexpr u64 k_default_raster = 0x9F;
constexpr u64 k_multisample_raster = 0xBF;

cgs_constant_block* take_block(cgs_system& system) {
    return static_cast<cgs_constant_block*>(
        gs_free_list_pop(system.constant_blocks, k_constant_block_link));
}

void give_back(cgs_system* system, cgs_draw_state& ds) {
    if (system != nullptr) {
        if (ds.constants != nullptr) {
            gs_free_list_push(system->constant_blocks, ds.constants, k_constant_block_link);
        }
        if (ds.cbuffer_pool != nullptr) {
            gs_cbuffer_pool_return(*system, ds.cbuffer_pool);
        }
        if (ds.geometry_ring != nullptr) {
            gs_geometry_ring_return(*system, ds.geometry_ring);
        }
    }
    ds.constants = nullptr;
    ds.cbuffer_pool = nullptr;
    ds.geometry_ring = nullptr;
}

void borrow(cgs_system* system, cgs_draw_state& ds) {
    if (system == nullptr) {
        return;
    }
    ds.cbuffer_pool = gs_cbuffer_pool_take(*system);
    ds.geometry_ring = gs_geometry_ring_take(*system);
    ds.constants = take_block(*system);
}

void default_samplers(gs_sampler_entry* table) {
    for (u32 i = 0; i < 16; ++i) {
        table[i].key = k_default_sampler_entry_key;
        table[i].filter_source = k_default_filter_source;
    }
}

void empty_list(cgs_sampler_list& list) {
    list = cgs_sampler_list{};
    list.id = k_empty_sampler_list_id;
}

// Releases until the count reaches 0 would free objects another holder still
// uses: each reference the owner took is given back once.
template <class T>
void release_once(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// Owners come from the graphics allocator; a render core running without a
// graphics system takes them from the built-in context's default allocator.
isl_allocator* owner_allocator() {
    cgs_system* system = gs_context();
    return system != nullptr ? system->gs_allocator : gs_builtin_context().gs_allocator;
}

}  // namespace

float cgs_deferred_owner::clear_depth() const {
    float f;
    std::memcpy(&f, reinterpret_cast<const u8*>(this) + k_owner_clear_depth_byte, sizeof f);
    return f;
}

// ---------------------------------------------------------------- life

void cgs_draw_state::construct() {
    *this = cgs_draw_state{};
    dirty_groups = ~u64{0};
    dirty_stages = ~u64{0};
    dirty_compute = ~u64{0};
    for (u32 t = 0; t < k_sampler_table_count; ++t) {
        default_samplers(samplers(t));
        default_samplers(applied_samplers[t]);
        empty_list(extra_lists[t]);
        applied_list_ids[t] = k_empty_sampler_list_id;
    }
    raster_key = k_default_raster;
    applied_raster_key = k_default_raster;
    blend_key = k_default_blend_key;
    applied_blend_key = k_default_blend_key;
    depth_stencil_key = k_default_depth_stencil_key;
    applied_depth_stencil_key = k_default_depth_stencil_key;
    target_far = FLT_MAX;
}

gpu::HRESULT cgs_draw_state::create(gpu::ID3D11DeviceContext* immediate) {
    if (immediate != nullptr) {
        borrow(gs_context(), *this);
        context = immediate;
        reset();
        return 1;
    }
    return gs_context() != nullptr ? create_deferred(gs_d3d_device()) : gpu::E_FAIL;
}

gpu::HRESULT cgs_draw_state::create_deferred(gpu::ID3D11Device* device) {
    isl_allocator* allocator = owner_allocator();
    if (device == nullptr || allocator == nullptr) {
        return gpu::E_FAIL;
    }
    void* p = allocator->allocate(sizeof(cgs_deferred_owner), 64);
    if (p == nullptr) {
        return gpu::E_FAIL;
    }
    auto* o = new (p) cgs_deferred_owner{};
    const float one = 1.0f;
    std::memcpy(reinterpret_cast<u8*>(o) + k_owner_clear_depth_byte, &one, sizeof one);
    const gpu::HRESULT hr = device->CreateDeferredContext(0, &o->context);
    if (gpu::FAILED(hr) || o->context == nullptr) {
        allocator->free(o);
        return gpu::FAILED(hr) ? hr : gpu::E_FAIL;
    }
    const void* record = o->target_record;
    o->context->SetPrivateData(k_target_record_guid, sizeof record, &record);
    owner = o;
    deferred_owner = o->context;
    return gpu::S_OK;
}

void cgs_draw_state::begin_deferred() {
    if (owner == nullptr) {
        return;
    }
    cgs_system* system = gs_context();
    frame_number = system != nullptr ? system->frame_number : 0;
    context = owner->context;
    release_once(owner->list);
    borrow(system, *this);
    reset();
    row_word = system != nullptr ? system->draw_state_word : 0;
}

void cgs_draw_state::end_deferred() {
    if (owner == nullptr) {
        return;
    }
    unbind_targets();
    if (context != nullptr && gpu::FAILED(context->FinishCommandList(gpu::FALSE, &owner->list))) {
        owner->list = nullptr;
    }
    context = nullptr;
    give_back(gs_context(), *this);
}

void cgs_draw_state::release_list() {
    if (owner != nullptr) {
        release_once(owner->list);
    }
}

void cgs_draw_state::destroy() {
    if (owner != nullptr) {
        release_once(owner->list);
        if (owner->context != nullptr) {
            owner->context->SetPrivateData(k_target_record_guid, 0, nullptr);
        }
        release_once(owner->context);
        if (isl_allocator* allocator = owner_allocator()) {
            allocator->free(owner);
        }
        owner = nullptr;
        context = nullptr;
        deferred_owner = nullptr;
    } else {
        give_back(gs_context(), *this);
    }
    release_resolves();
}

void gs_draw_state_delete(cgs_draw_state* ds) {
    if (ds == nullptr) {
        return;
    }
    ds->destroy();
    cgs_system* system = gs_context();
    ds->~cgs_draw_state();
    if (system != nullptr && system->gs_allocator != nullptr) {
        system->gs_allocator->free(ds);
    }
}

// ---------------------------------------------------------------- resets

void cgs_draw_state::reset() {
    // Raster: the multisample bit follows the first colour target.
    dirty_groups |= k_ds_raster;
    raster_key = target_samples != 1 ? k_multisample_raster : k_default_raster;
    raster_words[0] = raster_words[1] = 0;
    applied_raster_key = ~u64{0};
    // Blend.
    dirty_groups |= k_ds_blend | k_ds_vertex_format;
    blend_key = gs_default_blend_key(colour_count);
    // Depth-stencil.
    dirty_groups |= k_ds_depth_stencil | k_ds_stencil_ref;
    depth_stencil_key = gs_default_depth_stencil_key(target_flags, depth_stencil_word);
    applied_depth_stencil_key = ~u64{0};
    stencil_ref = 0;
    // Samplers of every stage.
    // The applied keys read all ones, so that every slot is sent again.
    for (u32 t = 0; t < k_sampler_table_count; ++t) {
        default_samplers(samplers(t));
        for (gs_sampler_entry& e : applied_samplers[t]) {
            e.key = ~u64{0};
            e.filter_source = 0;
        }
    }
    dirty_groups |= k_ds_pixel_samplers | k_ds_vertex_samplers;
    dirty_stages = ~u64{0xFFFF};
    dirty_compute |= u64{0xFFFF} << 16;
    reset_programs();
    reset_input_and_resources();
    reset_textures();
    if (cgs_constant_block* b = constants) {
        for (u32 i = 0; i < 4; ++i) {
            b->vector(k_cbuffer_general_offset)[i] = FLT_MAX;
            b->vector(k_cbuffer_world_offset)[i] = FLT_MAX;
        }
        const float fifth[8] = {0, 0, 0, 0, 0, 0, 1, 1};
        const float sixth[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        std::memcpy(b->vector(813), fifth, sizeof fifth);
        std::memcpy(b->vector(815), sixth, sizeof sixth);
        const u64 fixed[] = {k_cbuffer_sixth, k_cbuffer_fifth};
        for (const u64 d : fixed) {
            b->descriptors[gs_descriptor_id(d)] = d;
            b->mark(gs_descriptor_id(d));
        }
        for (const u64 d : k_cbuffer_stage_vector) {
            b->vector(static_cast<u32>(gs_descriptor_offset(d)))[0] = 0.0f;
            b->descriptors[gs_descriptor_id(d)] = d;
            b->mark(gs_descriptor_id(d));
        }
        if (b->callback != nullptr) {
            b->callback(b, b->argument);
        }
    }
    applied_topology = 0;
}

void cgs_draw_state::reset_programs() {
    forget_programs();
    dirty_groups |= 0x80;
    program = 0;
    vertex_format = nullptr;
    layout_record = nullptr;
    applied_layout_key = 0;
    compute_program = 0;
    for (u32 t = 0; t < k_sampler_table_count; ++t) {
        empty_list(extra_lists[t]);
        applied_list_ids[t] = k_empty_sampler_list_id;
    }
}

void cgs_draw_state::forget_programs() {
    dirty_groups |= 0x70;
    applied_vertex_program = applied_pixel_program = applied_stage_word = 0;
    vertex_record = nullptr;
    pixel_record = nullptr;
    if (stage_set != nullptr) {
        if (stage_set->flags & k_stage_set_geometry) {
            context->GSSetShader(nullptr, nullptr, 0);
        }
        if (stage_set->flags & k_stage_set_hull_domain) {
            context->HSSetShader(nullptr, nullptr, 0);
            context->DSSetShader(nullptr, nullptr, 0);
        }
        stage_set = nullptr;
    }
    applied_compute_program = 0;
    if (compute_record != nullptr) {
        context->CSSetShader(nullptr, nullptr, 0);
        compute_record = nullptr;
    }
}

void cgs_draw_state::reset_input_and_resources() {
    std::memset(vertex_buffers, 0, sizeof vertex_buffers);
    std::memset(vertex_offsets, 0, sizeof vertex_offsets);
    gpu::ID3D11Buffer* const no_buffers[16] = {};
    const gpu::UINT zeros[16] = {};
    context->IASetVertexBuffers(0, 16, no_buffers, zeros, zeros);
    index_buffer = 0;
    index_offset = 0;
    context->IASetIndexBuffer(nullptr, gpu::DXGI_FORMAT_UNKNOWN, 0);
    std::memset(constant_buffers, 0, sizeof constant_buffers);
    std::memset(stage_resources, 0, sizeof stage_resources);
    std::memset(compute_uavs, 0, sizeof compute_uavs);
    context->VSSetConstantBuffers(0, k_cbuffer_slots, no_buffers);
    context->PSSetConstantBuffers(0, k_cbuffer_slots, no_buffers);
    context->GSSetConstantBuffers(0, k_cbuffer_slots, no_buffers);
    context->HSSetConstantBuffers(0, k_cbuffer_slots, no_buffers);
    context->DSSetConstantBuffers(0, k_cbuffer_slots, no_buffers);
    context->CSSetConstantBuffers(0, k_cbuffer_slots, no_buffers);
    gpu::ID3D11ShaderResourceView* const no_views[8] = {};
    context->VSSetShaderResources(16, 8, no_views);
    context->PSSetShaderResources(16, 8, no_views);
    context->GSSetShaderResources(16, 8, no_views);
    context->HSSetShaderResources(16, 8, no_views);
    context->DSSetShaderResources(16, 8, no_views);
    context->CSSetShaderResources(16, 8, no_views);
    gpu::ID3D11UnorderedAccessView* const no_uavs[8] = {};
    context->CSSetUnorderedAccessViews(0, 8, no_uavs, nullptr);
    target_counter = 0;
    target_far = FLT_MAX;
}

void cgs_draw_state::reset_textures() {
    std::memset(texture_handles, 0, sizeof texture_handles);
    std::memset(textures, 0, sizeof textures);
    gpu::ID3D11ShaderResourceView* const none[16] = {};
    context->VSSetShaderResources(0, 16, none);
    context->PSSetShaderResources(0, 16, none);
    context->GSSetShaderResources(0, 16, none);
    context->HSSetShaderResources(0, 16, none);
    context->DSSetShaderResources(0, 16, none);
    context->CSSetShaderResources(0, 16, none);
}

// ---------------------------------------------------------------- frame queries

gpu::HRESULT gs_frame_query_init(gs_frame_query_ring& ring, u32 kind, u32 depth_setting) {
    ring = gs_frame_query_ring{};
    ring.depth = depth_setting >= 3 ? depth_setting : 2;
    return gs_query_pool_create(ring.pool, k_frame_queries, kind, 0);
}

void gs_frame_query_end(gs_frame_query_ring& ring, gpu::ID3D11DeviceContext* context) {
    ring.current = (ring.current + 1) % k_frame_queries;
    gs_query_end(ring.pool, context, ring.current);
}

// From the slot after the current one, the oldest, up to the one `depth`
// frames before the current; the newer ones are not looked at yet.
void gs_frame_query_poll(gs_frame_query_ring& ring) {
    if ((ring.depth & 7) == 7 || ring.pool.entries == nullptr) {
        return;
    }
    const u32 stop = (ring.current - ring.depth) & 7;
    for (u32 slot = (ring.current + 1) & 7;; slot = (slot + 1) & 7) {
        if (gs_query_state(ring.pool, slot) == k_e_pending) {
            const u64 value = gs_query_read64(ring.pool, slot);
            if (ring.pool.entries[slot].state == k_query_done) {
                ring.last_value = value;
                ring.have_value = true;
            }
        }
        if (((slot + 1) & 7) == stop) {
            break;
        }
    }
}

void gs_frame_query_release(gs_frame_query_ring& ring) { gs_query_pool_destroy(ring.pool); }

}  // namespace vmk
