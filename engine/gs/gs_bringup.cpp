#include "engine/gs/gs_bringup.h"
#include "engine/gs/gs_buffer_draw.h"
#include "engine/gs/gs_builtin_shaders.h"
#include "engine/gs/gs_debug_overlay.h"
#include "engine/gs/gs_debug_text.h"
#include "engine/gs/gs_prim.h"

#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/pool.h"
#include "engine/core/system.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_effect.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_shader_input.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"
#include "engine/tvmx/device.h"
#include "platform/threads/threads.h"
#include "platform/window/window.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

constexpr u32 k_immediate_state_bytes = 7968;
constexpr u32 k_sampler_state_minimum = 64;
constexpr u32 k_uv_identity_kind = 0x401;
constexpr float k_device_constants[9][4] = {
    {1, 1, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 1},          {0, 1, 0, 0},         {0, 1, 0, 1},
    {0, 0, 1, 0}, {0, 0, 1, 1}, {0.5f, 0.5f, 0.5f, 0}, {0.5f, 0.5f, 0.5f, 1}};

// What bring-up made, for teardown and for undoing a failed bring-up.
struct made_record {
    bool context = false;
    bool release_list = false;
    bool release_thread = false;
    bool device = false;
    bool meshes = false;
    bool builtin = false;
    bool overlay = false;
    void* pool_memory = nullptr;
    gpu::HWND hidden_window = nullptr;
    u32 dummy_handles[k_dummy_texture_count] = {};
};

made_record g_made;
cvmk_tvmx_allocator g_device_allocator;

gpu::HWND window_of(platform::window::handle h) {
    return reinterpret_cast<gpu::HWND>(static_cast<std::uintptr_t>(h));
}
platform::window::handle handle_of(gpu::HWND w) {
    return static_cast<platform::window::handle>(reinterpret_cast<std::uintptr_t>(w));
}

gpu::HWND hidden_window() {
    namespace win = platform::window;
    platform::window::window_desc desc;
    desc.title = "";
    desc.width = 64;
    desc.height = 64;
    desc.own_procedure = gs_dummy_window_proc;
    const win::handle h = win::create_main(desc);
    if (h == win::k_no_window) {
        return nullptr;
    }
    win::show(h, false);
    win::update(h);
    return window_of(h);
}

void destroy_window(gpu::HWND w) { platform::window::destroy(handle_of(w)); }

bool client_size(gpu::HWND w, u32* width, u32* height) {
    platform::window::rect r;
    if (!platform::window::client_rect(handle_of(w), &r)) {
        return false;
    }
    *width = r.right > 0 ? static_cast<u32>(r.right) : 0;
    *height = r.bottom > 0 ? static_cast<u32>(r.bottom) : 0;
    return true;
}

bool default_draw_state_create(cgs_draw_state* state, gpu::ID3D11DeviceContext* context) {
    state->construct();
    return !failed(state->create(context));
}

void default_draw_state_destroy(cgs_draw_state* state) { state->destroy(); }

// A 1 x 1 immutable shader-resource texture of the name in its category,
// shared with any of that name already made.
u32 dummy_texture_find_or_create(const gs_dummy_texture& t) {
    return gs_texture_create_cached(k_texkind_2d, 1, 1, 0, 1, t.format_word, k_usage_loaded_texture,
                                    HashedName(t.name), t.category << k_texreq_group_shift, t.texel,
                                    false, t.name);
}

gs_bringup_calls g_calls = gs_default_bringup_calls();

bool params_valid(const gs_device_params& p) {
    const u32 capacities[] = {p.model_capacity,          p.texture_capacity,
                              p.vertex_shader_capacity,  p.pixel_shader_capacity,
                              p.compute_shader_capacity, p.shader_capacity};
    for (u32 c : capacities) {
        if (c > k_gs_max_slot_capacity) {
            return false;
        }
    }
    return p.ring_vertex_bytes != 0 && p.ring_index_bytes != 0 &&
           p.constant_block_user_bytes <= k_constant_block_user_max && p.worker_count >= -1 &&
           p.worker_count < 4096;
}

// The ten tables in one shared block, or each in a block of its own.
bool place_slot_tables(cgs_system& s, const gs_device_params& p) {
    const u32 capacities[k_gs_slot_table_count] = {
        p.model_capacity,  p.texture_capacity, p.vertex_shader_capacity, p.pixel_shader_capacity,
        p.shader_capacity, p.shader_capacity,  p.shader_capacity,        p.compute_shader_capacity,
        p.shader_capacity, p.shader_capacity};
    if (gs_slot_tables_create(s, capacities)) {
        return true;
    }
    for (u32 t = 0; t < k_gs_slot_table_count; ++t) {
        void* block = s.gs_allocator->allocate(gs_slot_table_bytes(capacities[t]) + 64, 64);
        if (block == nullptr || !gs_slot_table_place(s.slot_tables[t], capacities[t], block, 0)) {
            s.gs_allocator->free(block);
            return false;
        }
    }
    return true;
}

void free_slot_tables(cgs_system& s) {
    for (cgs_slot_table& t : s.slot_tables) {
        if ((t.flags & k_slot_table_shared) == 0 && t.items != nullptr) {
            s.gs_allocator->free(t.items);  // items start the table's own block
            t = cgs_slot_table{};
        }
    }
    gs_slot_tables_release(s);
}

bool grow_sampler_states(cgs_system& s) {
    cgs_sampler_states& a = s.sampler_states;
    if (a.capacity >= k_sampler_state_minimum) {
        return true;
    }
    void* grown = s.gs_allocator->allocate(k_sampler_state_minimum * 16, 8);
    if (grown == nullptr) {
        return false;
    }
    std::memset(grown, 0, k_sampler_state_minimum * 16);
    if (a.entries != nullptr) {
        std::memcpy(grown, a.entries, std::size_t{a.count} * 16);
        s.gs_allocator->free(a.entries);
    }
    a.entries = grown;
    a.capacity = k_sampler_state_minimum;
    return true;
}

bool make_constant_blocks(cgs_system& s, u32 count, u32 user_bytes, void* user_data) {
    for (u32 i = 0; i < count; ++i) {
        void* block = s.gs_allocator->allocate(k_constant_block_bytes + user_bytes, 16);
        if (block == nullptr) {
            return false;
        }
        gs_constant_block_prepare(block, user_bytes, user_data);
        gs_free_list_push(s.constant_blocks, block, k_constant_block_link);
    }
    return true;
}

bool make_immediate_state(cgs_system& s) {
    constexpr std::size_t bytes = sizeof(cgs_draw_state) > k_immediate_state_bytes
                                      ? sizeof(cgs_draw_state)
                                      : k_immediate_state_bytes;
    void* memory = s.gs_allocator->allocate(bytes, 64);
    if (memory == nullptr) {
        return false;
    }
    auto* state = new (memory) cgs_draw_state;
    s.immediate_draw_state = state;
    if (g_calls.draw_state_create != nullptr) {
        g_calls.draw_state_create(state, s.device.immediate);
    }
    return true;
}

}  // namespace

gs_bringup_calls gs_default_bringup_calls() {
    gs_bringup_calls c;
    c.create_hidden_window = hidden_window;
    c.destroy_window = destroy_window;
    c.client_size = client_size;
    c.create_device = tvmx_create_device;
    c.destroy_device = tvmx_destroy_device;
    c.set_output_gamma = tvmx_set_output_gamma;
    c.wait_gpu_idle = tvmx_wait_gpu_idle;
    c.draw_state_create = default_draw_state_create;
    c.draw_state_destroy = default_draw_state_destroy;
    c.builtin_shaders_init = [](bool skip) { gs_builtin_shaders_init(skip ? 1 : 0); };
    c.builtin_shaders_release = gs_builtin_shaders_release;
    // The debug font is the overlay's "debugfont" texture: found right after
    // the overlay makes it, released before the overlay goes.
    c.overlay_init = [](u32 capacity) {
        gs_debug_overlay_init(capacity);
        gs_debug_font_create();
    };
    c.overlay_release = [] {
        gs_debug_font_release();
        gs_debug_overlay_release();
    };
    c.texture_find_or_create = dummy_texture_find_or_create;
    c.texture_release_handle = [](u32 handle) { gs_texture_release_handle(handle); };
    return c;
}

gs_bringup_calls gs_install_bringup_calls(const gs_bringup_calls& calls) {
    const gs_bringup_calls previous = g_calls;
    g_calls = calls;
    return previous;
}

gs_device_params gs_default_device_params() {
    gs_device_params p;
    p.worker_count = static_cast<s32>(platform::threads::processor_count());
    return p;
}

u32 gs_output_format_bits(u32 code, u32 current) {
    switch (code) {
        case 0x1000000:
            return 0;
        case 0x5000000:
            return 0xC0000;
        case 0x7000000:
            return 0x40000;
        default:
            return current;
    }
}

u32 gs_packed_size_word(u32 width, u32 height, u32 output_format) {
    return ((height - 1) << 12) | (width - 1) | output_format;
}

u32 gs_device_creation_flags(const gs_device_params& p) {
    return 0x20u | (p.debug_device != 0 ? 0x2u : 0u) |
           (p.use_window_client_size != 0 ? 0x100u : 0u) |
           (p.device_flag_24 != 0 ? 0x1000000u : 0u);
}

void gs_dummy_textures(gs_dummy_texture (&out)[k_dummy_texture_count]) {
    constexpr u32 rgba = 0x8110CD9C;
    const gs_dummy_texture white{"dummy_white", 0, rgba, {0xFF, 0xFF, 0xFF, 0xFF}};
    const gs_dummy_texture black{"dummy_black", 0, rgba, {0x00, 0x00, 0x00, 0xFF}};
    const gs_dummy_texture nmap{"dummy_nmap", 0, rgba, {0x80, 0x80, 0xFF, 0xFF}};
    gs_dummy_texture depth{"dummy_depth", 0, 0x811093A9, {}};
    const float one = 1.0f;
    std::memcpy(depth.texel, &one, 4);
    u32 i = 0;
    out[i++] = white;
    out[i++] = black;
    out[i++] = nmap;
    out[i++] = {"<error_white>", 0, rgba, {0xFF, 0xFF, 0xFF, 0x00}};
    out[i++] = {"<error_black>", 0, rgba, {0x00, 0x00, 0x00, 0x00}};
    out[i++] = depth;
    for (u32 category = 1; category < 16; ++category) {
        for (gs_dummy_texture t : {white, black, nmap}) {
            t.category = category;
            out[i++] = t;
        }
    }
}

void gs_constant_block_prepare(void* block, u32 user_bytes, void* user_data) {
    auto* b = static_cast<u8*>(block);
    std::memset(b, 0, k_constant_block_bytes + user_bytes);
    std::memcpy(b + k_constant_block_user_count_at, &user_bytes, 4);
    std::memcpy(b + k_constant_block_user_data_at, &user_data, sizeof user_data);
    const float vectors[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    std::memcpy(b + k_constant_block_data_at + 813 * 16, vectors, sizeof vectors);
}

gpu::HRESULT gs_device_bring_up(const gs_device_params* record) {
    const gs_device_params p = record != nullptr ? *record : gs_default_device_params();
    if (!params_valid(p)) {
        return gpu::E_INVALIDARG;
    }
    if (g_made.context) {
        return gpu::E_FAIL;  // up already: a second bring-up would lose the first
    }
    cgs_system& s = gs_builtin_context();
    g_made = made_record{};
    g_made.context = true;
    g_cgs_system.store(&s, std::memory_order_release);
    // Draws with an effect's geometry, hull or domain shaders find them here.
    gs_set_stage_program_lookup(gs_fx_stage_program_set);
    apply_engine_fp_mode();

    const auto fail = [](gpu::HRESULT hr) {
        gs_device_tear_down();
        return hr;
    };

    // Allocators.
    isl_allocator* base = p.allocator != nullptr ? p.allocator : &s.default_allocator;
    s.base_allocator = base;
    s.gs_allocator = base;
    s.resource_allocator = p.resource_allocator != nullptr ? p.resource_allocator : base;
    if (p.use_block_pool != 0) {
        void* memory =
            base->allocate(std::size_t{k_block_pool_blocks} * k_block_pool_block_bytes, 128);
        lockfree_pool* pool =
            memory != nullptr
                ? lockfree_pool_create_over(k_block_pool_block_bytes, k_block_pool_blocks, memory)
                : nullptr;
        if (pool == nullptr) {
            base->free(memory);
            return fail(gpu::E_OUTOFMEMORY);
        }
        g_made.pool_memory = memory;
        s.pooled_allocator = csl_allocator_with_pool(base, pool);
        s.allocator_pool = pool;
        s.gs_allocator = &s.pooled_allocator;
    }

    // Tables and lists.
    if (!place_slot_tables(s, p) || !(g_made.release_list = gs_release_list_create())) {
        return fail(gpu::E_OUTOFMEMORY);
    }
    s.option_byte = p.option_flag != 0 ? 1 : 0;
    if (!grow_sampler_states(s)) {
        return fail(gpu::E_OUTOFMEMORY);
    }
    s.output_format_bits = gs_output_format_bits(p.output_format, s.output_format_bits);

    // Window and size.
    gpu::HWND window = p.window;
    if (window == gs_make_hidden_window_request()) {
        window = g_calls.create_hidden_window != nullptr ? g_calls.create_hidden_window() : nullptr;
        g_made.hidden_window = window;
    }
    u32 width = p.width;
    u32 height = p.height;
    u32 w = 0;
    u32 h = 0;
    if (p.use_window_client_size != 0) {
        if ((width == 0 || height == 0) && g_calls.client_size != nullptr &&
            g_calls.client_size(window, &w, &h)) {
            width = width == 0 ? w : width;
            height = height == 0 ? h : height;
        }
    } else if (width == 0 && height == 0 && g_calls.desktop_size != nullptr &&
               g_calls.desktop_size(&w, &h)) {
        width = w;
        height = h;
    }

    if (failed(gs_start_release_thread(p.threaded_release != 0))) {
        return fail(gpu::E_FAIL);
    }
    g_made.release_thread = true;

    // The device.
    tvmx_device_params creation;
    creation.lead = 0;
    creation.packed_size = gs_packed_size_word(width, height, p.output_format);
    creation.buffer_count = p.buffer_count;
    creation.flags = gs_device_creation_flags(p);
    creation.window = window;
    creation.tail = 1;
    creation.reserved = 0;
    g_device_allocator.bind(s.gs_allocator);
    const gpu::HRESULT hr = g_calls.create_device != nullptr
                                ? g_calls.create_device(&s.device, &creation, &g_device_allocator)
                                : gpu::E_FAIL;
    g_made.device = s.device.immediate != nullptr || s.device.swap_chain != nullptr;
    if (hr < 0 || s.device.immediate == nullptr) {
        // The device layer also passes on the display's own refusal codes,
        // which are positive: without a device nothing after this can work.
        return fail(hr < 0 ? hr : gpu::E_FAIL);
    }
    if (s.gamma != 1.0f) {
        s.gamma = 1.0f;
        if (g_calls.set_output_gamma != nullptr) {
            g_calls.set_output_gamma(&s.device, 1.0f);
        }
    }
    s.vendor_id = s.device.adapter_desc.VendorId;
    if (s.device.swap_chain != nullptr) {
        s.device.swap_chain->GetDesc(&s.swap_chain_desc);
    }
    for (u32 i = 0; i < 9; ++i) {
        tvmx_set_constant(&s.device, 3 + i, k_device_constants[i]);
    }

    // One set of per-draw-state objects per worker and one more.
    if (p.worker_count != k_worker_count_none) {
        const u32 n = static_cast<u32>(p.worker_count) + 1;
        if (!gs_draw_uploads_create(s, n, p.ring_vertex_bytes, p.ring_index_bytes) ||
            !make_constant_blocks(s, n, p.constant_block_user_bytes, p.constant_block_user_data)) {
            return fail(gpu::E_OUTOFMEMORY);
        }
    }
    s.screen_width = s.device.colour_record.width;
    s.screen_height = s.device.colour_record.height;
    if (!make_immediate_state(s)) {
        return fail(gpu::E_OUTOFMEMORY);
    }

    // Built-in programs, meshes, textures, overlay, buffers.
    if (g_calls.builtin_shaders_init != nullptr) {
        g_calls.builtin_shaders_init(p.builtin_program_flag != 0);
        g_made.builtin = true;
    }
    gs_debug_meshes_init();  // a mesh that cannot be made draws nothing
    g_made.meshes = true;
    gs_set_draw_indices(&gs_debug_meshes().indices);
    gs_set_buffer_draw_indices(&gs_debug_meshes().indices);
    if (g_calls.texture_find_or_create != nullptr) {
        gs_dummy_texture textures[k_dummy_texture_count];
        gs_dummy_textures(textures);
        for (u32 i = 0; i < k_dummy_texture_count; ++i) {
            g_made.dummy_handles[i] = g_calls.texture_find_or_create(textures[i]);
        }
    }
    if (g_calls.overlay_init != nullptr) {
        g_calls.overlay_init(p.debug_text_bytes);
        g_made.overlay = true;
    }
    const float uv[8] = {0, 0, 0, 0, 0, 0, 1, 1};
    s.uv_identity_buffer = gs_constant_buffer_create(sizeof uv, k_uv_identity_kind, 0, uv);
    s.max_frame_latency = s.device.max_frame_latency;
    return hr;
}

s32 gs_device_tear_down() {
    cgs_system& s = gs_builtin_context();
    if (!g_made.context) {
        return 0;
    }
    if (g_made.release_thread) {
        gs_stop_release_thread();
    }
    if (g_made.device) {
        if (s.device.immediate != nullptr) {
            s.device.immediate->ClearState();
        }
        if (g_calls.wait_gpu_idle != nullptr) {
            g_calls.wait_gpu_idle(&s.device);
        }
    }
    if (g_made.overlay && g_calls.overlay_release != nullptr) {
        g_calls.overlay_release();
    }
    for (u32& handle : g_made.dummy_handles) {
        if (handle != 0 && g_calls.texture_release_handle != nullptr) {
            g_calls.texture_release_handle(handle);
        }
        handle = 0;
    }
    if (s.uv_identity_buffer != nullptr) {
        auto* uv = static_cast<cgs_constant_buffer*>(s.uv_identity_buffer);
        s.uv_identity_buffer = nullptr;
        gs_constant_buffer_release(uv);
    }
    if (g_made.meshes) {
        gs_set_draw_indices(nullptr);
        gs_set_buffer_draw_indices(nullptr);
        gs_debug_meshes_release();
    }
    if (s.text_array.data != nullptr) {
        s.gs_allocator->free(s.text_array.data);
        s.text_array = cgs_text_array{};
    }
    if (g_made.builtin && g_calls.builtin_shaders_release != nullptr) {
        g_calls.builtin_shaders_release();
    }
    gs_sampler_state_cache_clear(s);
    gs_raster_state_cache_clear(s);
    gs_blend_state_cache_clear(s);
    gs_depth_stencil_state_cache_clear(s);
    if (s.immediate_draw_state != nullptr) {
        cgs_draw_state* state = s.immediate_draw_state;
        s.immediate_draw_state = nullptr;
        if (g_calls.draw_state_destroy != nullptr) {
            g_calls.draw_state_destroy(state);
        }
        state->~cgs_draw_state();
        s.gs_allocator->free(state);
    }
    gs_draw_uploads_destroy(s);
    while (void* block = gs_free_list_pop(s.constant_blocks, k_constant_block_link)) {
        s.gs_allocator->free(block);
    }
    if (g_made.device && g_calls.destroy_device != nullptr) {
        g_calls.destroy_device(&s.device);
    }
    gs_input_signature_cache_clear(s);
    gs_sampler_state_array_free(s);
    s.sampler_states.count = 0;
    if (g_made.release_list) {
        gs_release_list_destroy();
    }
    free_slot_tables(s);
    if (s.allocator_pool != nullptr) {
        auto* pool = static_cast<lockfree_pool*>(s.allocator_pool);
        s.allocator_pool = nullptr;
        s.pooled_allocator = csl_allocator_with_pool();
        lockfree_pool_destroy(pool);
        s.base_allocator->free(g_made.pool_memory);
    }
    s.base_allocator = &s.default_allocator;
    s.gs_allocator = &s.default_allocator;
    s.resource_allocator = &s.default_allocator;
    s.companion_interface = nullptr;
    s.companion_module = 0;
    if (g_made.hidden_window != nullptr && g_calls.destroy_window != nullptr) {
        g_calls.destroy_window(g_made.hidden_window);
    }
    g_made = made_record{};
    gs_set_stage_program_lookup(nullptr);
    g_cgs_system.store(nullptr, std::memory_order_release);
    return 0;
}

}  // namespace vmk
