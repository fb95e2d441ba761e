// Draw-state application: before each draw the groups marked dirty are
// compared with what this device context last received, and only the
// differences become device calls; the constants marked dirty are uploaded
// last.
#include <immintrin.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/core/lock.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_device_texture.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_shader_input.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_vertex_decl.h"
#include "engine/gs/render_core.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

std::atomic<gs_stage_program_lookup> g_stage_lookup{nullptr};

// The sampler-word bits of a key a bind record replaces (besides the filter).
constexpr u64 k_record_key_bits = u64{0x1FF} << 8 | u64{0xF} << 17 | u64{0x7F} << 25;

cgs_stage_object* program_of(const cgs_system* system, gs_slot_table_index table, u32 slot) {
    if (system == nullptr || slot == 0) {
        return nullptr;
    }
    return static_cast<cgs_stage_object*>(gs_slot_lookup(system->slot_tables[table], slot));
}

u32 slot_mask(const cgs_stage_object* o) {
    return o != nullptr ? static_cast<u32>(o->resource_word & 0xFFFF) : 0;
}

void merge(gs_sampler_entry* table, const u32* records, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        gs_sampler_entry& e = table[records[i] & 15];
        e.key = gs_merge_bind_record(e.key, records[i], e.filter_source);
    }
}

void merge_program(gs_sampler_entry* table, const cgs_stage_object* o) {
    if (o != nullptr) {
        merge(table, o->bindings, o->binding_count < 15 ? o->binding_count : 15);
    }
}

// A list's records and mask; a count past 16 reads as 16.
void merge_list(gs_sampler_entry* table, const cgs_sampler_list& list) {
    merge(table, list.records, list.count < 16 ? list.count : 16);
}

struct sampler_stage {
    u32 table;
    u32 textures;
    gpu::stage set;
};

constexpr sampler_stage k_pixel_stage{k_samplers_pixel, k_textures_pixel, gpu::stage::pixel};
constexpr sampler_stage k_vertex_stage{k_samplers_vertex, k_textures_vertex, gpu::stage::vertex};
constexpr sampler_stage k_geometry_stage{k_samplers_geometry, k_textures_geometry,
                                         gpu::stage::geometry};
constexpr sampler_stage k_hull_stage{k_samplers_hull, k_textures_hull, gpu::stage::hull};
constexpr sampler_stage k_domain_stage{k_samplers_domain, k_textures_domain, gpu::stage::domain};
constexpr sampler_stage k_compute_stage{k_samplers_compute, k_textures_compute,
                                        gpu::stage::compute};

// Sends the changed samplers of the slots in `slots` (bits 0-15), consecutive
// slots in one call.
void sampler_pass(cgs_draw_state& ds, const sampler_stage& st, u32 slots) {
    if (slots == 0) {
        return;
    }
    gs_sampler_entry* entries = ds.samplers(st.table);
    gs_sampler_entry* applied = ds.applied_samplers[st.table];
    gpu::ID3D11SamplerState* run[16];
    u32 first = 0;
    u32 count = 0;
    u64 last_key = 0;
    gpu::ID3D11SamplerState* last_state = nullptr;
    bool looked_up = false;
    cgs_system* system = nullptr;
    for (; slots != 0; slots &= slots - 1) {
        const u32 slot = static_cast<u32>(std::countr_zero(slots));
        u64 key = entries[slot].key;
        const cgs_device_texture* t = ds.textures[st.textures + slot];
        if (t != nullptr && t->mip_count() == 1) {
            // No anisotropy and no mip filter choice on a texture of one level:
            // the bind record's own filter holds.
            key = (key & ~(u64{0x7} | u64{0x10} | u64{0xF} << 21)) |
                  gs_filter_bits(entries[slot].filter_source);
        }
        if (key == applied[slot].key) {
            continue;
        }
        applied[slot].key = key;
        applied[slot].filter_source = entries[slot].filter_source;
        if (!looked_up || key != last_key) {
            if (system == nullptr) {
                system = gs_context();
            }
            const cgs_sampler_state* s =
                system != nullptr ? gs_sampler_state_get(*system, gs_d3d_device(), key) : nullptr;
            last_state = s != nullptr ? s->record.state : nullptr;
            last_key = key;
            looked_up = true;
        }
        if (count != 0 && slot != first + count) {
            ds.context->SetSamplers(st.set, first, count, run);
            count = 0;
        }
        if (count == 0) {
            first = slot;
        }
        run[count++] = last_state;
    }
    if (count != 0) {
        ds.context->SetSamplers(st.set, first, count, run);
    }
}

// Copies `vectors` 16-byte vectors: whole 64-byte blocks with streaming
// stores when the target is 16-byte aligned (a mapped buffer is write-combined
// on a real device, and the copy is not read back), the rest with plain ones.
void copy_vectors(void* to, const void* from, u32 vectors) {
    auto* d = static_cast<u8*>(to);
    const auto* s = static_cast<const u8*>(from);
    u32 i = 0;
    if ((reinterpret_cast<std::uintptr_t>(d) & 15) == 0) {
        for (; i + 4 <= vectors; i += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 16));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 16 + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 16 + 32));
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 16 + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i * 16), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i * 16 + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i * 16 + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i * 16 + 48), e);
        }
    }
    std::memcpy(d + i * 16, s + i * 16, std::size_t{vectors - i} * 16);
}

// Stage bits of a descriptor in binding order, with their table and call.
struct cbuffer_stage {
    u32 bit;
    gpu::stage set;
};
constexpr cbuffer_stage k_cbuffer_stages[k_cbuffer_stage_count] = {
    {k_cbuffer_stage_vertex, gpu::stage::vertex},
    {k_cbuffer_stage_pixel, gpu::stage::pixel},
    {k_cbuffer_stage_geometry, gpu::stage::geometry},
    {k_cbuffer_stage_hull, gpu::stage::hull},
    {k_cbuffer_stage_domain, gpu::stage::domain},
    {k_cbuffer_stage_compute, gpu::stage::compute},
};

}  // namespace

gs_stage_program_lookup gs_set_stage_program_lookup(gs_stage_program_lookup lookup) {
    return g_stage_lookup.exchange(lookup, std::memory_order_acq_rel);
}

u64 gs_merge_bind_record(u64 key, u32 record, u32& filter) {
    filter = (record >> 4) & 7;
    if ((key & 0x10) == 0) {
        key = (key & ~u64{7}) | gs_filter_bits(filter);
    }
    const u64 fields = u64{(record >> 7) & 0x1FF} << 8 | u64{(record >> 16) & 0xF} << 17 |
                       u64{(record >> 20) & 0x7F} << 25;
    return (key & ~k_record_key_bits) | fields;
}

u64 gs_make_raster_key(u32 fill, u32 cull, u32 multisample, s32 depth_bias, float bias_clamp,
                       float slope_scaled_bias) {
    const u64 clamp = std::bit_cast<u32>(bias_clamp) >> 16;
    const u64 slope = std::bit_cast<u32>(slope_scaled_bias) >> 16;
    return u64{fill & 3} | u64{cull & 3} << 2 | 0x10 | u64{multisample & 1} << 5 | 0x80 |
           u64{(static_cast<u32>(depth_bias) & 0xFFFFFF)} << 8 | clamp << 32 | slope << 48;
}

// ---------------------------------------------------------------- apply

void cgs_draw_state::apply() {
    u64 w = dirty_groups;
    dirty_groups = 0;
    if (w == 0) {
        upload_constants();
        return;
    }
    if ((w & (0x7F0 | k_ds_pixel_samplers | k_ds_vertex_samplers)) != 0) {
        const cgs_system* system = gs_context();
        // Vertex program, then its extra list.
        if (w & k_ds_vertex_program) {
            const u16 v = static_cast<u16>(program);
            if (v != applied_vertex_program) {
                applied_vertex_program = v;
                vertex_record = program_of(system, k_slots_vertex_shaders, v);
                cgs_stage_object* o = vertex_record;
                context->VSSetShader(
                    o != nullptr ? static_cast<gpu::ID3D11VertexShader*>(o->shader) : nullptr,
                    nullptr, 0);
                gs_sampler_entry* t = samplers(k_samplers_vertex);
                merge_program(t, o);
                merge_list(t, extra_lists[k_samplers_vertex]);
                applied_list_ids[k_samplers_vertex] = extra_lists[k_samplers_vertex].id;
                signature_id = o != nullptr && o->signature != nullptr ? o->signature->id : 0;
                w |= u64{slot_mask(o)} << 32;
                w &= ~k_ds_vertex_list;
            }
        }
        if (w & k_ds_vertex_list) {
            w &= ~k_ds_vertex_list;
            const cgs_sampler_list& list = extra_lists[k_samplers_vertex];
            if (list.id != applied_list_ids[k_samplers_vertex]) {
                gs_sampler_entry* t = samplers(k_samplers_vertex);
                merge_program(t, vertex_record);
                merge_list(t, list);
                applied_list_ids[k_samplers_vertex] = list.id;
                w |= u64{slot_mask(vertex_record)} << 32;
            }
        }
        // Vertex format and input layout.
        if (w & k_ds_vertex_format) {
            if (vertex_format == nullptr && vertex_record != nullptr) {
                vertex_format = vertex_record->decl;
            }
            format_id = vertex_format != nullptr ? vertex_format->id : 0;
        }
        const u64 layout_key = u64{format_id} | u64{signature_id} << 32;
        if (layout_key != applied_layout_key) {
            applied_layout_key = layout_key;
            layout_record = gs_input_layout_get(vertex_format, vertex_record);
            context->IASetInputLayout(layout_record != nullptr ? layout_record->layout : nullptr);
        }
        // Pixel program, then its extra list.
        const u16 p = static_cast<u16>(program >> 16);
        if ((w & k_ds_pixel_program) &&
            (p != applied_pixel_program || (w & k_ds_pixel_list) != 0)) {
            applied_pixel_program = p;
            pixel_record = program_of(system, k_slots_pixel_shaders, p);
            cgs_stage_object* o = pixel_record;
            context->PSSetShader(
                o != nullptr ? static_cast<gpu::ID3D11PixelShader*>(o->shader) : nullptr, nullptr,
                0);
            gs_sampler_entry* t = samplers(k_samplers_pixel);
            merge_program(t, o);
            merge_list(t, extra_lists[k_samplers_pixel]);
            applied_list_ids[k_samplers_pixel] = extra_lists[k_samplers_pixel].id;
            w |= u64{slot_mask(o)} << 16;
            w &= ~k_ds_pixel_list;
        } else if (w & k_ds_pixel_list) {
            w &= ~k_ds_pixel_list;
            const cgs_sampler_list& list = extra_lists[k_samplers_pixel];
            if (list.id != applied_list_ids[k_samplers_pixel]) {
                gs_sampler_entry* t = samplers(k_samplers_pixel);
                merge_program(t, pixel_record);
                merge_list(t, list);
                applied_list_ids[k_samplers_pixel] = list.id;
                w |= u64{slot_mask(pixel_record)} << 16;
            }
        }
        // Stage programs.
        if (w & k_ds_stage_programs) {
            const u16 s = static_cast<u16>(program >> 48);
            if (s != applied_stage_word) {
                u32 wanted = s >> 14;
                if (s != 0) {
                    const gs_stage_program_lookup lookup =
                        g_stage_lookup.load(std::memory_order_acquire);
                    const cgs_stage_program_set* set =
                        lookup != nullptr ? lookup(s & 0x3FFF) : nullptr;
                    if (set != nullptr) {
                        apply_stage_programs(*set);
                    } else {
                        // A set that is not there binds nothing: whatever the
                        // applied set had goes off.
                        stage_set = nullptr;
                        wanted = 0;
                    }
                } else {
                    stage_set = nullptr;
                }
                const u32 off = (applied_stage_word >> 14) & ~wanted;
                if (off & 1) {
                    context->GSSetShader(nullptr, nullptr, 0);
                }
                if (off & 2) {
                    context->HSSetShader(nullptr, nullptr, 0);
                    context->DSSetShader(nullptr, nullptr, 0);
                }
                applied_stage_word = s;
            }
        }
        w &= ~u64{0xF0};
        sampler_pass(*this, k_vertex_stage, static_cast<u32>(w >> 32) & 0xFFFF);
        sampler_pass(*this, k_pixel_stage, static_cast<u32>(w >> 16) & 0xFFFF);
    }
    // Fixed-function state.
    if ((w & k_ds_raster) && raster_key != applied_raster_key) {
        applied_raster_key = raster_key;
        applied_raster_words[0] = raster_words[0];
        applied_raster_words[1] = raster_words[1];
        if (const cgs_raster_node* n = gs_raster_state_get(raster_key)) {
            context->RSSetState(n->record.state);
        }
    }
    if ((w & k_ds_blend) && blend_key != applied_blend_key) {
        applied_blend_key = blend_key;
        const cgs_blend_state* b = gs_blend_state_get(blend_key);
        context->OMSetBlendState(b != nullptr ? b->record.state : nullptr, nullptr, 0xFFFFFFFF);
    }
    if (w & (k_ds_depth_stencil | k_ds_stencil_ref)) {
        if (depth_stencil_key != applied_depth_stencil_key) {
            applied_depth_stencil_key = depth_stencil_key;
            applied_depth_stencil_word = depth_stencil_word;
            applied_stencil_ref = stencil_ref;
            applied_depth_stencil = gs_depth_stencil_state_get(depth_stencil_key);
            context->OMSetDepthStencilState(
                applied_depth_stencil != nullptr ? applied_depth_stencil->record.state : nullptr,
                stencil_ref);
        } else if (stencil_ref != applied_stencil_ref) {
            applied_stencil_ref = stencil_ref;
            context->OMSetDepthStencilState(
                applied_depth_stencil != nullptr ? applied_depth_stencil->record.state : nullptr,
                stencil_ref);
        }
    }
    upload_constants();
}

void cgs_draw_state::apply_stage_programs(const cgs_stage_program_set& set) {
    const u64 w = dirty_stages;
    dirty_stages = 0;
    stage_set = &set;
    if ((set.flags & k_stage_set_geometry) != 0) {
        const cgs_stage_object* g = set.geometry;
        context->GSSetShader(
            g != nullptr ? static_cast<gpu::ID3D11GeometryShader*>(g->shader) : nullptr, nullptr,
            0);
        merge_program(samplers(k_samplers_geometry), g);
        sampler_pass(*this, k_geometry_stage, (static_cast<u32>(w >> 16) | slot_mask(g)) & 0xFFFF);
    }
    if ((set.flags & k_stage_set_hull_domain) != 0) {
        const cgs_stage_object* h = set.hull;
        context->HSSetShader(
            h != nullptr ? static_cast<gpu::ID3D11HullShader*>(h->shader) : nullptr, nullptr, 0);
        merge_program(samplers(k_samplers_hull), h);
        sampler_pass(*this, k_hull_stage, (static_cast<u32>(w >> 32) | slot_mask(h)) & 0xFFFF);
        const cgs_stage_object* d = set.domain;
        context->DSSetShader(
            d != nullptr ? static_cast<gpu::ID3D11DomainShader*>(d->shader) : nullptr, nullptr, 0);
        merge_program(samplers(k_samplers_domain), d);
        sampler_pass(*this, k_domain_stage, (static_cast<u32>(w >> 48) | slot_mask(d)) & 0xFFFF);
    }
}

void cgs_draw_state::apply_compute() {
    u64 w = dirty_compute;
    dirty_compute = 0;
    if (w != 0) {
        cgs_sampler_list& list = extra_lists[k_samplers_compute];
        gs_sampler_entry* t = samplers(k_samplers_compute);
        if ((w & k_ds_compute_program) && compute_program != applied_compute_program) {
            applied_compute_program = compute_program;
            compute_record = program_of(gs_context(), k_slots_compute_shaders, compute_program);
            const cgs_stage_object* o = compute_record;
            context->CSSetShader(
                o != nullptr ? static_cast<gpu::ID3D11ComputeShader*>(o->shader) : nullptr, nullptr,
                0);
            merge_program(t, o);
            merge_list(t, list);
            applied_list_ids[k_samplers_compute] = list.id;
            w |= u64{slot_mask(o)} << 16;
            w &= ~k_ds_compute_list;
        }
        if ((w & k_ds_compute_list) && list.id != applied_list_ids[k_samplers_compute]) {
            merge_program(t, compute_record);
            merge_list(t, list);
            applied_list_ids[k_samplers_compute] = list.id;
            w |= u64{slot_mask(compute_record)} << 16;
        }
        sampler_pass(*this, k_compute_stage, static_cast<u32>(w >> 16) & 0xFFFF);
    }
    upload_constants();
}

// ---------------------------------------------------------------- constants

void cgs_draw_state::upload_constants() {
    cgs_constant_block* block = constants;
    if (block == nullptr) {
        return;
    }
    for (u32 word = 0; word < 2; ++word) {
        u64 bits = block->dirty[word];
        while (bits != 0) {
            const u32 b = 63 - static_cast<u32>(std::countl_zero(bits));
            bits &= ~(u64{1} << b);
            const u32 id = 64 * word + (63 - b);
            if (id >= k_constant_ids) {
                continue;
            }
            const u64 d = block->descriptors[id];
            const u32 vectors = gs_descriptor_vectors(d);
            const u64 offset = gs_descriptor_offset(d);
            const u32 slot = id & 15;
            // A descriptor past the data area, or for a slot no stage has, is
            // not uploaded.
            if (slot >= k_cbuffer_slots || vectors == 0 || offset > k_constant_vectors ||
                vectors > k_constant_vectors - offset || cbuffer_pool == nullptr) {
                continue;
            }
            cgs_constant_buffer* cb = cbuffer_pool->get(id, vectors);
            if (cb == nullptr) {
                continue;
            }
            gpu::ID3D11Buffer* buffer = cb->gpu.buffer;
            rw_lock_exclusive(cb->head.lock);
            cb->head.count_update();
            gpu::D3D11_MAPPED_SUBRESOURCE mapped{};
            if (buffer != nullptr &&
                gpu::SUCCEEDED(context->Map(buffer, 0, gpu::D3D11_MAP_WRITE_DISCARD, 0, &mapped)) &&
                mapped.pData != nullptr) {
                copy_vectors(mapped.pData, block->data + offset * 16, vectors);
                context->Unmap(buffer, 0);
            }
            // A full fence: the streaming stores are not ordered by the
            // lock's release store, and must be visible before it.
            _mm_mfence();
            rw_unlock_exclusive(cb->head.lock);
            const u32 stages = gs_descriptor_stages(d);
            for (u32 s = 0; s < k_cbuffer_stage_count; ++s) {
                if ((stages & k_cbuffer_stages[s].bit) != 0 && constant_buffers[s][slot] != cb) {
                    constant_buffers[s][slot] = cb;
                    context->SetConstantBuffers(k_cbuffer_stages[s].set, slot, 1, &buffer);
                }
            }
        }
    }
    block->dirty[0] = 0;
    block->dirty[1] = 0;
}

}  // namespace vmk
