// The device layer: the GPU device, its immediate context and the one swap
// chain of the main window, the back-buffer and depth views, present and frame
// pacing, and the window modes.
//
// Contract:
// - One device per process. `tvmx_create_device` makes it on the thread that
//   brings the graphics system up, before any render thread starts;
//   `tvmx_destroy_device` ends it on that thread after they stopped. The
//   globals below are written at creation and only read afterwards.
// - `tvmx_present` runs on the presenting thread (the render thread, or the
//   main thread when the render side runs inline); the half-rate flag it
//   writes lives in the display manager and is exchanged atomically there.
// - The window-mode operations run on the main thread between frames; each
//   first waits until the GPU is idle.
// - Every reference this layer takes it releases once: views and the depth
//   texture after the targets are unbound, the swap chain, the queries, the
//   context and the device. A resize that meets a reference held outside
//   (a caller's own reference to a back buffer) is refused by the swap chain
//   and returned; the next resize after that reference is gone succeeds.
// - Waits on queries loop only while GetData answers S_FALSE ("not yet"); any
//   other answer (the device removed, for one) ends the wait with that code.
// - The clock is platform/clock (tests install a fake there).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gpu/gpu.h"

namespace tvmx {

namespace gpu = platform::gpu;

// The allocator the layer hands its allocations to: allocate, free.
class allocator_t {
public:
    virtual void* allocate(std::size_t size, std::size_t alignment) = 0;
    virtual void free(void* pointer) = 0;

protected:
    ~allocator_t() = default;
};

// The allocator in force until creation is given one: it answers every
// allocation with null (after a debugger stop) and ignores every free.
class cdevice_allocator : public allocator_t {
public:
    void* allocate(std::size_t size, std::size_t alignment) override;
    void free(void* pointer) override;
    virtual ~cdevice_allocator() = default;
};

// Format words of render and depth targets: bits 0-6 the view's DXGI format,
// bits 7-13 the resource's; the bits above belong to the texture layer.
inline constexpr std::uint32_t k_back_buffer_format_word = 0x8110ED57;  // B8G8R8A8 UNORM / TYPELESS
inline constexpr std::uint32_t k_depth_format_word = 0x06214994;        // D32 S8X24 / R32G8X24
inline constexpr std::uint32_t k_colour_usage_word = 0x00092020;
inline constexpr std::uint32_t k_depth_usage_word = 0x000A4020;

constexpr gpu::DXGI_FORMAT view_format(std::uint32_t format_word) {
    return static_cast<gpu::DXGI_FORMAT>(format_word & 0x7F);
}
constexpr gpu::DXGI_FORMAT resource_format(std::uint32_t format_word) {
    return static_cast<gpu::DXGI_FORMAT>((format_word >> 7) & 0x7F);
}

// The record of the back buffer and of the depth buffer (the head of the
// texture layer's texture record).
struct target_record {
    std::uint32_t packed_size = 0;  // width-1 bits 0-13, height-1 bits 14-27, kind bits 28-31
    std::uint32_t flags = 0;        // bit 31 survives a refill
    std::uint32_t format_word = 0;
    std::uint32_t usage_word = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t one = 0;
    float clear_value = 0.0f;  // the depth record's clear depth
    std::uint32_t reserved = 0;
};
static_assert(sizeof(target_record) == 32);

// What is bound as render targets on a device context, with the clear values
// of each. Every context carries a pointer to its block as private data under
// `k_target_state_guid` (8 bytes, the block's address).
struct target_state {
    gpu::ID3D11RenderTargetView* colour[8] = {};
    gpu::ID3D11DepthStencilView* depth = nullptr;
    std::uint32_t colour_count = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float clear_depth = 1.0f;
    float clear_colour[8][4] = {};
};

// {A84B07F7-3BD0-4C4E-8990-E9D5AF6EFBA2}
inline constexpr gpu::GUID k_target_state_guid{
    0xA84B07F7, 0x3BD0, 0x4C4E, {0x89, 0x90, 0xE9, 0xD5, 0xAF, 0x6E, 0xFB, 0xA2}};

// The windowed placement saved while the window is windowed.
struct window_placement {
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    std::uint32_t client_width = 0;
    std::uint32_t client_height = 0;
    std::int32_t top = 0;
    std::int32_t left = 0;
};

inline constexpr std::uint32_t k_constant_count = 256;
inline constexpr std::uint32_t k_timing_slots = 3;

// The device object (one, embedded in the graphics system's context). Its
// constructor zeroes it, with the clear colour (0, 0, 0, 0) and the target
// state's clear depth 1.0.
class cdevice {
public:
    cdevice() = default;
    cdevice(const cdevice&) = delete;
    cdevice& operator=(const cdevice&) = delete;

    gpu::IDXGISwapChain* swap_chain = nullptr;
    gpu::ID3D11RenderTargetView* back_buffer_view = nullptr;
    gpu::ID3D11DepthStencilView* depth_view = nullptr;
    gpu::ID3D11Texture2D* depth_texture = nullptr;
    target_record colour_record;
    target_record depth_record;
    std::uint32_t back_buffer_index = 0;  // the buffer the next present shows
    std::uint8_t buffer_count = 0;
    std::uint8_t swap_chain_origin = 0;  // 1: made together with the device
    float clear_colour[4] = {};
    gpu::HWND window = nullptr;
    window_placement saved_placement;
    gpu::ID3D11DeviceContext* immediate = nullptr;
    void* vendor_context = nullptr;  // no vendor library here: always null
    target_state targets;
    gpu::D3D_FEATURE_LEVEL feature_level{};
    std::uint32_t association_flags = 0;
    std::uint32_t max_frame_latency = 0;
    gpu::ID3D11Query* event_query = nullptr;
    float cpu_frame_time = 0.0f;  // accumulated, seconds
    std::uint32_t timing_slot = 0;
    std::uint8_t slot_running[k_timing_slots] = {};
    std::uint8_t slot_pending[k_timing_slots] = {};
    // Per slot s: disjoint [s], begin timestamp [3 + s], end timestamp [6 + s].
    gpu::ID3D11Query* timing_queries[3 * k_timing_slots] = {};
    float zero_vector[4] = {};
    float constants[k_constant_count][4] = {};
    gpu::DXGI_ADAPTER_DESC1 adapter_desc{};
};

// ---------------------------------------------------------------- globals

extern gpu::ID3D11Device* g_device;
extern std::uint32_t g_feature_flags;  // bit 0: the driver runs command lists natively
extern cdevice* g_current_device;
extern cdevice* g_primary_device;
extern std::uint32_t* g_association_holds;
extern std::uint32_t* g_present_counter;
extern allocator_t* g_allocator;

// Device-layer values of frame pacing.
struct pacing_values {
    std::uint64_t last_present = 0;  // clock count of the last present
    float gpu_frame_time = 0.0f;     // seconds, the last measurement
    std::uint64_t last_measurement = 0;
    std::uint64_t half_rate_presents = 0;  // presents made at half rate (run summary)
    std::uint32_t last_interval = 0;       // the sync interval of the last present
};
extern pacing_values g_pacing;

}  // namespace tvmx

// The parameter block of creation (32 bytes).
struct tvmx_device_params {
    std::uint32_t lead = 0;
    std::uint32_t packed_size = 0;   // width-1 bits 0-11, height-1 bits 12-23 (not read here)
    std::uint32_t buffer_count = 0;  // at least 2 is used
    // Bits 0-5 device creation flags; bit 8 the caller's; bits 16-18 the
    // window-association flags; bit 24 forces the sequential swap effect.
    std::uint32_t flags = 0;
    platform::gpu::HWND window = nullptr;
    std::uint32_t tail = 1;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(tvmx_device_params) == 32);

namespace tvmx {
inline constexpr std::uint32_t k_flag_sequential = 1u << 24;
inline constexpr std::uint32_t k_flag_no_alt_enter = 1u << 17;
}  // namespace tvmx

// The layer's globals, as a module that shares the graphics system imports them.
struct tvmx_device_state {
    platform::gpu::ID3D11Device* device = nullptr;
    tvmx::cdevice* current = nullptr;
    tvmx::cdevice* primary = nullptr;
    std::uint32_t feature_flags = 0;
    std::uint32_t* association_holds = nullptr;
    tvmx::allocator_t* allocator = nullptr;
};

namespace vmk {
class isl_allocator;

// The engine's bridge: the device layer's allocations go to the graphics
// system's allocator (null pointers are not handed to its free).
class cvmk_tvmx_allocator final : public tvmx::allocator_t {
public:
    explicit cvmk_tvmx_allocator(isl_allocator* target = nullptr) : target_(target) {}
    void bind(isl_allocator* target) { target_ = target; }
    void* allocate(std::size_t size, std::size_t alignment) override;
    void free(void* pointer) override;

private:
    isl_allocator* target_;
};
}  // namespace vmk

// ---------------------------------------------------------------- the display request

// A display mode request (28 bytes): the mode, the window mode (0 full
// screen, 1 windowed, 2 borderless) and the output.
struct tvmx_mode_request {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_numerator = 0;
    std::uint32_t refresh_denominator = 0;
    std::uint32_t window_mode = 0;
    std::uint32_t adapter = 0;
    std::uint32_t output = 0;
};
static_assert(sizeof(tvmx_mode_request) == 28);

using tvmx_hresult = platform::gpu::HRESULT;

// ---------------------------------------------------------------- creation and teardown

tvmx_hresult tvmx_create_device(tvmx::cdevice* device, tvmx_device_params* params,
                                tvmx::allocator_t* allocator);
tvmx_hresult tvmx_create_device_ags(tvmx::cdevice* device, tvmx_device_params* params);
bool tvmx_os_at_least_6_2();
tvmx_hresult tvmx_get_factory(tvmx::cdevice* device, platform::gpu::IDXGIFactory1** factory);
tvmx_hresult tvmx_set_window_association(tvmx::cdevice* device, std::uint32_t flags);
tvmx_hresult tvmx_create_back_buffer_views(tvmx::cdevice* device, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t depth_format_word);
void tvmx_set_back_buffer_records(tvmx::cdevice* device, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t colour_format_word,
                                  std::uint32_t depth_format_word);
void tvmx_create_timing_queries(tvmx::cdevice* device);
// Entries past the table are refused (nothing stored).
void tvmx_set_constant(tvmx::cdevice* device, std::uint32_t index, const float value[4]);
void tvmx_get_clear_color(const tvmx::cdevice* device, float out[4]);
float tvmx_get_depth_clear_value(const tvmx::cdevice* device);
tvmx_hresult tvmx_set_output_gamma(tvmx::cdevice* device, float exponent);
tvmx_hresult tvmx_wait_gpu_idle(tvmx::cdevice* device);
// Unbinds the immediate context's render targets and empties the device's
// target state.
void tvmx_unbind_targets(tvmx::cdevice* device);
void tvmx_release_back_buffer(tvmx::cdevice* device);
void tvmx_destroy_device(tvmx::cdevice* device);
void tvmx_export_state(tvmx_device_state* state);
void tvmx_import_state(const tvmx_device_state* state);

// ---------------------------------------------------------------- present and pacing

tvmx_hresult tvmx_present(tvmx::cdevice* device, std::uint32_t sync_interval);
void tvmx_measure_gpu_time(tvmx::cdevice* device);
void tvmx_end_timing_slot(tvmx::cdevice* device);

// ---------------------------------------------------------------- window modes

// 1 (nothing done) while there is no swap chain or no immediate context.
tvmx_hresult tvmx_resize_buffers(tvmx::cdevice* device, std::uint32_t width, std::uint32_t height);
tvmx_hresult tvmx_recreate_swap_chain(tvmx::cdevice* device, const tvmx_mode_request& request);
tvmx_hresult tvmx_apply_display_mode(tvmx::cdevice* device, const tvmx_mode_request& request,
                                     bool keep_position);
tvmx_hresult tvmx_toggle_fullscreen(tvmx::cdevice* device);
tvmx_hresult tvmx_set_fullscreen(tvmx::cdevice* device, bool on);
tvmx_hresult tvmx_apply_display_settings(tvmx::cdevice* device, std::uint32_t output_index);
void tvmx_save_window_placement(tvmx::cdevice* device);
