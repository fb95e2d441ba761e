// Graphics-system bring-up and teardown: turns the built-in, empty context
// into a working graphics system (allocators, slot tables, the device and
// swap chain, per-draw-state objects, the immediate draw state, built-in
// programs, debug meshes, dummy textures, the UV identity buffer) and takes
// it all down again, in a fixed order.
//
// Contract:
// - Both run once per process on the main thread, while no render, deferred
//   or release thread of the graphics system runs (teardown stops the
//   release thread first).
// - Bring-up answers the device creation's result. When creation fails (or
//   answers without a device: E_FAIL) it stops there, undoes what it made
//   and answers the failure, leaving the context empty with no current
//   pointer; when memory for the block pool, the tables, the per-draw-state
//   objects or the immediate draw state cannot be had it ends the same way
//   with E_OUTOFMEMORY. Teardown also undoes a bring-up that stopped early.
// - The parameter record is checked: a capacity above 65,535 slots, ring
//   sizes of 0, a constant-block user area above 64 KiB or a worker count
//   outside -1..4,095 refuse the bring-up with E_INVALIDARG before anything
//   is made.
// - Teardown releases the dummy textures by the handles the registry gave.
// - Parts that other subsystems provide (the window, the device layer, the
//   draw-state construction, the built-in programs, the texture registry,
//   the debug overlay) are reached through gs_bringup_calls; an entry left
//   null does nothing.
#pragma once

#include "engine/core/types.h"
#include "platform/gpu/gpu.h"

struct tvmx_device_params;
namespace tvmx {
class allocator_t;
class cdevice;
}  // namespace tvmx

namespace vmk {

class isl_allocator;
struct cgs_system;
struct cgs_draw_state;

inline constexpr u32 k_output_format_default = 0x5000000;
inline constexpr u32 k_block_pool_blocks = 16384;
inline constexpr u32 k_block_pool_block_bytes = 128;
inline constexpr u32 k_constant_block_bytes = 17200;
inline constexpr u32 k_constant_block_user_max = 0x10000;
inline constexpr u32 k_dummy_texture_count = 51;
inline constexpr s32 k_worker_count_none = -1;

// The caller's record; gs_default_device_params() is what a null record means.
struct gs_device_params {
    isl_allocator* allocator = nullptr;           // null: the context's default allocator
    isl_allocator* resource_allocator = nullptr;  // null: the base allocator
    u32 buffer_count = 3;
    u32 model_capacity = 4096;
    u32 texture_capacity = 16384;
    u32 vertex_shader_capacity = 8192;
    u32 pixel_shader_capacity = 8192;
    u32 compute_shader_capacity = 1024;
    u32 shader_capacity = 8192;  // geometry, hull, domain, effects, effect programs
    u32 ring_vertex_bytes = 65536;
    u32 ring_index_bytes = 8192;
    u32 debug_text_bytes = 8192;
    u32 use_block_pool = 1;
    s32 worker_count = 1;  // the default is the processor count; -1 makes no sets
    u32 constant_block_user_bytes = 0;
    void* constant_block_user_data = nullptr;
    u32 use_window_client_size = 1;
    platform::gpu::HWND window = reinterpret_cast<platform::gpu::HWND>(~std::uintptr_t{0});
    u32 width = 0;
    u32 height = 0;
    u32 output_format = k_output_format_default;
    u32 load_companion = 0;  // no companion library exists here: ignored
    u32 companion_profiling = 0;
    u32 debug_device = 0;
    u32 device_flag_24 = 0;
    u32 option_flag = 0;
    u32 threaded_release = 0;
    u32 builtin_program_flag = 0;
};
gs_device_params gs_default_device_params();
inline platform::gpu::HWND gs_make_hidden_window_request() {
    return reinterpret_cast<platform::gpu::HWND>(~std::uintptr_t{0});
}

// The context's output format bits of an output format code (others: keep).
u32 gs_output_format_bits(u32 code, u32 current);
// ((height - 1) << 12) | (width - 1) | output format.
u32 gs_packed_size_word(u32 width, u32 height, u32 output_format);
// The creation flags handed to the device layer.
u32 gs_device_creation_flags(const gs_device_params& p);

// A dummy texture: name, category, format word and its one texel.
struct gs_dummy_texture {
    const char* name;
    u32 category;
    u32 format_word;
    u8 texel[4];
};
// The 51 in creation order (handles 1-51 with an empty texture table).
void gs_dummy_textures(gs_dummy_texture (&out)[k_dummy_texture_count]);

// Constant-block layout: link word, user byte count at 784, user data at
// 792, the data area from 1056 (vectors 813-816 preset).
inline constexpr u32 k_constant_block_user_count_at = 784;
inline constexpr u32 k_constant_block_user_data_at = 792;
inline constexpr u32 k_constant_block_data_at = 1056;
void gs_constant_block_prepare(void* block, u32 user_bytes, void* user_data);

// What bring-up and teardown call of the subsystems around them.
struct gs_bringup_calls {
    // The hidden window when the caller has none (null when it cannot be
    // made), and its destruction.
    platform::gpu::HWND (*create_hidden_window)() = nullptr;
    void (*destroy_window)(platform::gpu::HWND window) = nullptr;
    // Right and bottom of the client area, and of the desktop.
    bool (*client_size)(platform::gpu::HWND window, u32* width, u32* height) = nullptr;
    bool (*desktop_size)(u32* width, u32* height) = nullptr;
    // The device layer.
    platform::gpu::HRESULT (*create_device)(tvmx::cdevice* device, tvmx_device_params* params,
                                            tvmx::allocator_t* allocator) = nullptr;
    void (*destroy_device)(tvmx::cdevice* device) = nullptr;
    platform::gpu::HRESULT (*set_output_gamma)(tvmx::cdevice* device, float exponent) = nullptr;
    platform::gpu::HRESULT (*wait_gpu_idle)(tvmx::cdevice* device) = nullptr;
    // The immediate draw state: made for the device's immediate context, and
    // its destruction (the memory is bring-up's).
    bool (*draw_state_create)(cgs_draw_state* state,
                              platform::gpu::ID3D11DeviceContext* context) = nullptr;
    void (*draw_state_destroy)(cgs_draw_state* state) = nullptr;
    // Built-in shaders and programs.
    void (*builtin_shaders_init)(bool flag) = nullptr;
    void (*builtin_shaders_release)() = nullptr;
    // The texture registry: find-or-create by name (the handle, 0 on
    // failure) and the release of one reference of a handle.
    u32 (*texture_find_or_create)(const gs_dummy_texture& texture) = nullptr;
    void (*texture_release_handle)(u32 handle) = nullptr;
    // The debug overlay.
    void (*overlay_init)(u32 text_bytes) = nullptr;
    void (*overlay_release)() = nullptr;
};
// Installs `calls` (copied); returns the previous set.
gs_bringup_calls gs_install_bringup_calls(const gs_bringup_calls& calls);
// The running program's calls: the window layer, the device layer and the
// parts of the graphics system that exist.
gs_bringup_calls gs_default_bringup_calls();

// Null record: the defaults. The device creation's result, E_OUTOFMEMORY
// or E_INVALIDARG.
platform::gpu::HRESULT gs_device_bring_up(const gs_device_params* params);
s32 gs_device_tear_down();

}  // namespace vmk
