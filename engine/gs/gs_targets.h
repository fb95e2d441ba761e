// Device buffers, render and depth targets with their views, and the binding
// and clearing of targets on a device context.
//
// Contract:
// - Records own what they hold: a buffer record its buffer and views, a
//   target record its view and, unless it is a view record (made over another
//   record's resource), its resource. A view record holds a reference to the
//   resource it views (through its view), so releasing the source first never
//   leaves it dangling.
// - Creation returns the device's HRESULT, or E_INVALIDARG for an argument no
//   device could take (a size past 32 bits, a count of 0); on failure the
//   record holds nothing.
// - Target arguments of binding and clearing: a record, null for none, or
//   `k_default_target` (-1) for the device layer's back buffer and depth
//   buffer.
// - Each device context belongs to one thread at a time; binding and clearing
//   run on the thread that owns the context.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/gs_format.h"
#include "engine/tvmx/device.h"

namespace vmk {

namespace gpu = platform::gpu;

// ---------------------------------------------------------------- device buffers

// Buffer flags word:
//   bits 0-2   usage (0 default, 1 immutable, 2 dynamic, 3 staging)
//   bits 3-4   CPU access: 1 write, 2 read
//   bits 8-15  D3D11 bind flags
//   bits 16-26 element size - 1 (typed buffers)
//   bits 27-30 kind: 1 raw, 8 typed, anything else structured (consulted only
//              with the shader-resource or unordered-access bind bit); as
//              view words: bit 27 raw, 28 append, 29 counter, 30 typed
//   bit 31     with kind 1: draw-indirect arguments too; else the caller's
inline constexpr u32 k_buffer_bind_shader_resource = 0x800;
inline constexpr u32 k_buffer_bind_unordered_access = 0x8000;
inline constexpr u32 k_buffer_kind_shift = 27;
inline constexpr u32 k_buffer_kind_raw = 1;
inline constexpr u32 k_buffer_kind_typed = 8;
inline constexpr u32 k_buffer_raw_bit = 1u << 27;
inline constexpr u32 k_buffer_append_bit = 1u << 28;
inline constexpr u32 k_buffer_counter_bit = 1u << 29;
inline constexpr u32 k_buffer_typed_bit = 1u << 30;
inline constexpr u32 k_buffer_indirect_bit = 1u << 31;
inline constexpr u32 k_buffer_view_slots = 15;

struct cgs_device_buffer {
    gpu::ID3D11UnorderedAccessView* unordered_access = nullptr;
    gpu::ID3D11ShaderResourceView* views[k_buffer_view_slots] = {};
    gpu::ID3D11Buffer* buffer = nullptr;
    u32 byte_size = 0;
    u32 flags = 0;

    // count x max(stride, 1) bytes, rounded up to 4.
    gpu::HRESULT create(const void* initial, u32 count, u32 stride, u32 flags_word);
    void release();
};

gpu::HRESULT gs_create_plain_buffer(cgs_device_buffer* record, const void* initial, u32 byte_size,
                                    u32 flags);
gpu::HRESULT gs_create_plain_buffer(cgs_device_buffer* record, const void* initial, u32 byte_size,
                                    u32 flags, u32 more_flags);
// The buffer, then its views over elements [0, count); a failure of the views
// releases the buffer again.
gpu::HRESULT gs_create_buffer_with_views(cgs_device_buffer* record, const void* initial, u32 count,
                                         u32 stride, u32 flags);
// The typed form: the element size from the format code.
gpu::HRESULT gs_create_typed_buffer_with_views(cgs_device_buffer* record, const void* initial,
                                               gs_format format, u32 count, u32 flags);

// Views of a buffer: with bit 15 an unordered-access view (flags from bits
// 27-29), with bit 11 a shader-resource view in slot 0 (raw when bits 27-30
// are exactly raw). A failure releases the views made so far.
gpu::HRESULT gs_create_buffer_views(cgs_device_buffer* record, u32 first, u32 count,
                                    gpu::DXGI_FORMAT view_format, u32 creation_word);
gpu::HRESULT gs_create_structured_buffer(cgs_device_buffer* record, u32 count, u32 stride,
                                         u32 creation_word);
gpu::HRESULT gs_create_append_buffer(cgs_device_buffer* record, u32 count, u32 stride,
                                     u32 creation_word);
gpu::HRESULT gs_create_counter_buffer(cgs_device_buffer* record, u32 count, u32 stride,
                                      u32 creation_word);
gpu::HRESULT gs_create_typed_buffer(cgs_device_buffer* record, gs_format format, u32 count,
                                    u32 creation_word);
// (size + 3) / 4 words, viewed as R32_TYPELESS.
gpu::HRESULT gs_create_raw_buffer(cgs_device_buffer* record, u32 size, u32 creation_word);

// ---------------------------------------------------------------- targets

// View kinds of a target record's flags word (bits 16-23).
inline constexpr u32 k_target_kind_render = 1u << 16;
inline constexpr u32 k_target_kind_depth = 2u << 16;
inline constexpr u32 k_target_kind_mask = 3u << 16;
inline constexpr u32 k_target_dim_1d = 1u << 18;
inline constexpr u32 k_target_dim_2d = 2u << 18;
inline constexpr u32 k_target_array = 1u << 20;
inline constexpr u32 k_target_cube = 1u << 21;
inline constexpr u32 k_target_view = 1u << 22;
inline constexpr u32 k_target_shape_mask = 0xFFu << 16;
// Size word 2: the view-record bit.
inline constexpr u32 k_target_view_record_bit = 1u << 30;
// Depth targets: bit 26 of the flags word makes the clear depth 0.
inline constexpr u32 k_target_reversed_depth = 1u << 26;

struct cgs_target {
    u32 size1 = 0;  // width-1 bits 0-13, height-1 bits 14-27, mip count bits 28-31 (1)
    // depth-1 bits 0-10, array size-1 bits 11-21, sample exponent bits 22-24,
    // quality bits 25-29, view record bit 30, bit 31 kept
    u32 size2 = 0;
    gs_format format = 0;
    u32 flags = 0;
    u16 width = 0;
    u16 height = 0;
    u32 depth = 0;
    float clear_value = 0.0f;
    gpu::ID3D11Resource* resource = nullptr;
    gpu::ID3D11View* view = nullptr;
    float clear_colour[4] = {};

    u32 array_size() const { return ((size2 >> 11) & 0x7FF) + 1; }
    u32 sample_count() const { return 1u << ((size2 >> 22) & 7); }
    u32 sample_quality() const { return (size2 >> 25) & 0x1F; }
    bool is_view_record() const { return (size2 & k_target_view_record_bit) != 0; }
    gpu::ID3D11RenderTargetView* rtv() const;
    gpu::ID3D11DepthStencilView* dsv() const;
};

// `samples`: the sample count in the low byte (0 counts as 1), the quality
// asked for in the byte above (lowered to what the device offers).
gpu::HRESULT gs_create_rt_1d(cgs_target* record, u32 width, gs_format format, u32 flags);
gpu::HRESULT gs_create_rt_1d_array(cgs_target* record, u32 width, u32 array_size, gs_format format,
                                   u32 flags);
gpu::HRESULT gs_create_rt_2d(cgs_target* record, u32 width, u32 height, gs_format format,
                             u32 samples, u32 flags);
gpu::HRESULT gs_create_rt_2d_array(cgs_target* record, u32 width, u32 height, u32 array_size,
                                   gs_format format, u32 samples, u32 flags);
gpu::HRESULT gs_create_ds_1d(cgs_target* record, u32 width, gs_format format, u32 flags);
gpu::HRESULT gs_create_ds_1d_array(cgs_target* record, u32 width, u32 array_size, gs_format format,
                                   u32 flags);
gpu::HRESULT gs_create_ds_2d(cgs_target* record, u32 width, u32 height, gs_format format,
                             u32 samples, u32 flags);
gpu::HRESULT gs_create_ds_2d_array(cgs_target* record, u32 width, u32 height, u32 array_size,
                                   gs_format format, u32 samples, u32 flags);

// A target view of one mip level (and one array slice of an array source)
// over the source's resource.
gpu::HRESULT gs_create_rt_view_of(cgs_target* record, const cgs_target* source,
                                  gs_subresource selector);
gpu::HRESULT gs_create_ds_view_of(cgs_target* record, const cgs_target* source,
                                  gs_subresource selector);

// What a render-target view over a texture needs of the texture's record.
struct gs_texture_view_source {
    gpu::ID3D11Resource* resource = nullptr;
    gs_format format = 0;
    u32 flags = 0;  // texture flags word: dimension, array and cube bits
    u32 width = 0;
    u32 height = 0;
    u32 array_size = 1;  // slices (cubes: faces x cubes)
    u32 mips = 1;
};
gpu::HRESULT gs_create_rt_view_of_texture(cgs_target* record, const gs_texture_view_source& source,
                                          gs_subresource selector);
// A read-only depth view of the source's resource (stencil read-only too when
// the format has stencil and `with_stencil` is set).
gpu::HRESULT gs_create_ds_read_only_view(cgs_target* record, const cgs_target* source,
                                         bool with_stencil);
void gs_release_target(cgs_target* record);

// ---------------------------------------------------------------- binding and clearing

// The device layer's back buffer (colour) and depth buffer (depth).
inline cgs_target* const k_default_target = reinterpret_cast<cgs_target*>(~std::uintptr_t{0});

// The engine's default clear colour (0, 0, 0, 0).
inline constexpr float k_default_clear_colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};

float gs_target_depth_clear(const cgs_target* depth);
struct gs_target_view {
    gpu::ID3D11View* view = nullptr;
    u32 width = 0;
    u32 height = 0;
    u32 samples = 0;  // count in the low byte, quality in bits 8-12
};
gs_target_view gs_target_view_info(const cgs_target* record);
void gs_target_clear_colour(const cgs_target* record, float out[4]);

// The context's target state (its private data); null when it has none.
tvmx::target_state* gs_target_state_of(gpu::ID3D11DeviceContext* context);

// Binding resets the whole context state first, then binds, records the
// targets in the context's target state and sets one viewport and one scissor
// rectangle of the bound size (the first colour target's, else the depth
// target's).
void gs_bind_targets(gpu::ID3D11DeviceContext* context, const cgs_target* colour,
                     const cgs_target* depth);
struct gs_target_pair {
    const cgs_target* colour = nullptr;
    const cgs_target* depth = nullptr;
};
void gs_bind_target_pair(gpu::ID3D11DeviceContext* context, const gs_target_pair& pair);
// Up to 8 colour records (more are refused as a whole). The GPU layer has no
// output-merger unordered-access slots: unordered-access views given here are
// not bound; the targets are.
void gs_bind_targets_multi(gpu::ID3D11DeviceContext* context, const cgs_target* const* colours,
                           u32 count, const cgs_target* depth, u32 uav_start = 0, u32 uav_count = 0,
                           gpu::ID3D11UnorderedAccessView* const* uavs = nullptr,
                           const u32* initial_counts = nullptr);

void gs_clear_target_views(gpu::ID3D11DeviceContext* context, const cgs_target* colour,
                           const cgs_target* depth, const float colour_value[4], u8 stencil);
// n colour records with n colours (null: the default colour for each).
void gs_clear_target_views(gpu::ID3D11DeviceContext* context, const cgs_target* const* colours,
                           u32 count, const float (*colour_values)[4], const cgs_target* depth,
                           u8 stencil);
// n colour records with one colour.
void gs_clear_target_views(gpu::ID3D11DeviceContext* context, const cgs_target* const* colours,
                           u32 count, const float colour_value[4], const cgs_target* depth,
                           u8 stencil);
// The bound targets, with their own colours or with one colour for all.
void gs_clear_bound_targets(gpu::ID3D11DeviceContext* context, u8 stencil);
void gs_clear_bound_targets(gpu::ID3D11DeviceContext* context, const float colour_value[4],
                            u8 stencil);

}  // namespace vmk
