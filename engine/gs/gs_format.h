// Format codes, texture flags words and subresource selectors.
//
// Every pixel format the engine handles is one 32-bit format code: the typed
// DXGI format its views use, the (typeless) format its resources are created
// with, a numeric class, the bytes of one element (a pixel, or a 4×4 block for
// block-compressed formats) and a few capability bits. 0 means no format.
//
//   bits 0-6    view format (DXGI number)
//   bits 7-13   resource format (the typeless family, or the view format)
//   bits 14-17  numeric class (gs_numeric_class)
//   bits 18-22  bytes per element
//   bit 23      block-compressed
//   bit 24      usable as a colour render target
//   bit 25      depth format
//   bit 26      stencil present
//   bit 31      usable for unordered access
//
// Every texture the engine creates is described by one texture flags word:
//
//   bits 0-2    usage (the D3D11 usage values)
//   bits 3-4    CPU access: 1 write, 2 read (bit 16 upwards in D3D11)
//   bit 5       render-target creation's own flag
//   bits 8-15   D3D11 bind flags
//   bits 16-17  view kind: 0 shader-resource view, 3 with an unordered-access view
//   bits 18-19  dimension: 1, 2 or 3
//   bit 20      array
//   bit 21      cube (two-dimensional only)
//   bit 22      view record (does not own its resource)
//   bits 24-31  the caller's bits, kept as given
//
// A subresource selector names a mip level (bits 0-7), an array slice (bits
// 8-23) and a cube face (bits 24-31); -1 selects everything.
#pragma once

#include "engine/core/types.h"

namespace vmk {

// ---------------------------------------------------------------- format codes

using gs_format = u32;

inline constexpr u32 k_format_view_shift = 0;
inline constexpr u32 k_format_resource_shift = 7;
inline constexpr u32 k_format_dxgi_mask = 0x7F;
inline constexpr u32 k_format_class_shift = 14;
inline constexpr u32 k_format_class_mask = 0xF;
inline constexpr u32 k_format_bytes_shift = 18;
inline constexpr u32 k_format_bytes_mask = 0x1F;
inline constexpr u32 k_format_compressed_bit = 1u << 23;
inline constexpr u32 k_format_render_target_bit = 1u << 24;
inline constexpr u32 k_format_depth_bit = 1u << 25;
inline constexpr u32 k_format_stencil_bit = 1u << 26;
inline constexpr u32 k_format_unordered_access_bit = 1u << 31;

// Numeric class of a format code (bits 14-17).
enum gs_numeric_class : u32 {
    k_class_uint = 0,  // unsigned integer, or typeless
    k_class_sint = 1,
    k_class_float = 2,
    k_class_unorm = 3,
    k_class_snorm = 4,
    k_class_float_depth_stencil = 5,
    k_class_float_unused = 6,
    k_class_unused_uint = 7,
    k_class_unorm_depth_stencil = 8,
    k_class_unorm_unused = 9,
    k_class_shared_exponent = 10,
    k_class_uf16_blocks = 11,
    k_class_sf16_blocks = 12,
};

// Number of entries of the DXGI table; higher numbers give format code 0.
inline constexpr u32 k_dxgi_format_count = 116;

// The format code of a DXGI format number (0 for none, and above 115).
gs_format gs_format_from_dxgi(u32 dxgi);

constexpr u32 gs_format_view_dxgi(gs_format f) {
    return (f >> k_format_view_shift) & k_format_dxgi_mask;
}
constexpr u32 gs_format_resource_dxgi(gs_format f) {
    return (f >> k_format_resource_shift) & k_format_dxgi_mask;
}
constexpr u32 gs_format_class(gs_format f) {
    return (f >> k_format_class_shift) & k_format_class_mask;
}
constexpr u32 gs_format_bytes_per_element(gs_format f) {
    return (f >> k_format_bytes_shift) & k_format_bytes_mask;
}
constexpr bool gs_format_is_compressed(gs_format f) { return (f & k_format_compressed_bit) != 0; }
constexpr bool gs_format_is_render_target(gs_format f) {
    return (f & k_format_render_target_bit) != 0;
}
constexpr bool gs_format_is_depth(gs_format f) { return (f & k_format_depth_bit) != 0; }
constexpr bool gs_format_has_stencil(gs_format f) { return (f & k_format_stencil_bit) != 0; }
constexpr bool gs_format_is_unordered_access(gs_format f) {
    return (f & k_format_unordered_access_bit) != 0;
}

// Columns (or rows) of elements a dimension of n texels counts: n for plain
// formats; for block formats n / 4 blocks when n is above 7, else one block.
constexpr u64 gs_format_level_elements(gs_format f, u32 n) {
    if (!gs_format_is_compressed(f)) {
        return n;
    }
    return n > 7 ? n / 4 : 1;
}

// Bytes of one level of width × height texels (64-bit: any 32-bit sizes).
constexpr u64 gs_level_size(gs_format f, u32 width, u32 height) {
    return u64{gs_format_bytes_per_element(f)} * gs_format_level_elements(f, width) *
           gs_format_level_elements(f, height);
}

// The sum of `levels` level sizes, each next level halving width and height
// down to 4 for block formats and 1 otherwise.
constexpr u64 gs_mip_chain_size(gs_format f, u32 width, u32 height, u32 levels) {
    const u32 floor = gs_format_is_compressed(f) ? 4 : 1;
    u64 total = 0;
    for (u32 level = 0; level < levels; ++level) {
        total += gs_level_size(f, width, height);
        width = width / 2 < floor ? floor : width / 2;
        height = height / 2 < floor ? floor : height / 2;
    }
    return total;
}

// Format codes the engine names often.
namespace gs_formats {
inline constexpr u32 k_dxgi_r8g8b8a8_unorm = 28;
inline constexpr u32 k_dxgi_r8g8b8a8_snorm = 31;
inline constexpr u32 k_dxgi_b8g8r8a8_unorm = 87;
}  // namespace gs_formats

// ---------------------------------------------------------------- texture flags words

using gs_texture_flags = u32;

// Usage (bits 0-2).
inline constexpr u32 k_usage_mask = 0x7;
inline constexpr u32 k_usage_default = 0;
inline constexpr u32 k_usage_immutable = 1;
inline constexpr u32 k_usage_dynamic = 2;
inline constexpr u32 k_usage_staging = 3;
// CPU access (bits 3-4).
inline constexpr u32 k_cpu_access_shift = 3;
inline constexpr u32 k_cpu_access_mask = 0x3u << k_cpu_access_shift;
inline constexpr u32 k_cpu_access_write = 1u << 3;
inline constexpr u32 k_cpu_access_read = 2u << 3;
// Render-target creation's own flag.
inline constexpr u32 k_texture_render_target_flag = 1u << 5;
// D3D11 bind flags (bits 8-15).
inline constexpr u32 k_bind_shift = 8;
inline constexpr u32 k_bind_mask = 0xFFu << k_bind_shift;
inline constexpr u32 k_bind_shader_resource = 0x08u << k_bind_shift;
inline constexpr u32 k_bind_render_target = 0x20u << k_bind_shift;
inline constexpr u32 k_bind_depth_stencil = 0x40u << k_bind_shift;
inline constexpr u32 k_bind_unordered_access = 0x80u << k_bind_shift;
// View kind (bits 16-17).
inline constexpr u32 k_view_kind_shift = 16;
inline constexpr u32 k_view_kind_mask = 0x3u << k_view_kind_shift;
inline constexpr u32 k_view_kind_unordered_access = 0x3u << k_view_kind_shift;
// Dimension (bits 18-19), array (20), cube (21), view record (22).
inline constexpr u32 k_dimension_shift = 18;
inline constexpr u32 k_dimension_mask = 0x3u << k_dimension_shift;
inline constexpr u32 k_dimension_1d = 1u << k_dimension_shift;
inline constexpr u32 k_dimension_2d = 2u << k_dimension_shift;
inline constexpr u32 k_dimension_3d = 3u << k_dimension_shift;
inline constexpr u32 k_texture_array_bit = 1u << 20;
inline constexpr u32 k_texture_cube_bit = 1u << 21;
inline constexpr u32 k_texture_view_record_bit = 1u << 22;
// Bits 16-23: what the creation entries and view records replace.
inline constexpr u32 k_texture_shape_mask = 0xFFu << 16;
// Bits 24-31: the caller's.
inline constexpr u32 k_texture_caller_mask = 0xFFu << 24;

constexpr u32 gs_texture_usage(gs_texture_flags f) { return f & k_usage_mask; }
constexpr u32 gs_texture_cpu_access(gs_texture_flags f) {
    return (f & k_cpu_access_mask) >> k_cpu_access_shift;
}
constexpr u32 gs_texture_bind(gs_texture_flags f) { return (f & k_bind_mask) >> k_bind_shift; }
constexpr u32 gs_texture_dimension(gs_texture_flags f) {
    return (f & k_dimension_mask) >> k_dimension_shift;
}

// Usage words met in the engine.
inline constexpr gs_texture_flags k_usage_loaded_texture = 2049;    // immutable shader resource
inline constexpr gs_texture_flags k_usage_staging_read_write = 59;  // staging, CPU read and write
inline constexpr gs_texture_flags k_usage_render_target = 10272;  // shader resource + render target
inline constexpr gs_texture_flags k_usage_depth_stencil = 18464;  // shader resource + depth stencil
inline constexpr gs_texture_flags k_usage_unordered_access =
    34848;  // shader resource + unordered access
inline constexpr gs_texture_flags k_usage_shader_resource = 2080;  // shader resource

// ---------------------------------------------------------------- subresource selectors

using gs_subresource = u32;

inline constexpr gs_subresource k_subresource_all = 0xFFFFFFFFu;

constexpr u32 gs_subresource_mip(gs_subresource s) { return s & 0xFF; }
constexpr u32 gs_subresource_slice(gs_subresource s) { return (s >> 8) & 0xFFFF; }
constexpr u32 gs_subresource_face(gs_subresource s) { return s >> 24; }
constexpr gs_subresource gs_make_subresource(u32 mip, u32 slice, u32 face) {
    return (mip & 0xFF) | ((slice & 0xFFFF) << 8) | (face << 24);
}

}  // namespace vmk
