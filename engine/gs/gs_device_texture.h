// Device textures: a texture resource of the render core's device with its
// shader-resource views (15 slots) and unordered-access view, created in one,
// two or three dimensions, as arrays or cube maps, with or without initial
// data; and view records, which share another record's resource.
//
// Initial data and update blocks are laid out slice by slice, level by level:
// each level's rows of bytes-per-element × columns (4-wide blocks for block
// formats, rounded up), its depth slices one after another.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/gs_format.h"
#include "platform/gpu/gpu.h"

namespace vmk {

// Number of shader-resource view slots; with per-mip views, slot 14 holds the
// whole view.
inline constexpr u32 k_texture_view_slots = 15;
inline constexpr u32 k_texture_whole_view_slot = 14;
// The largest depth and array size the size words hold.
inline constexpr u32 k_texture_max_depth = 2048;
inline constexpr u32 k_texture_max_array = 2048;
// Initial-data records kept on the stack; more are allocated.
inline constexpr u32 k_texture_local_records = 256;

// Size word 2 fields.
inline constexpr u32 k_size2_depth_mask = 0x7FF;
inline constexpr u32 k_size2_array_shift = 11;
inline constexpr u32 k_size2_samples_shift = 22;
inline constexpr u32 k_size2_quality_shift = 25;
inline constexpr u32 k_size2_single_mip = 1u << 30;
inline constexpr u32 k_size2_top = 1u << 31;

struct cgs_device_texture {
    // width - 1 (bits 0-13), height - 1 (14-27), mip count (28-31).
    u32 size1 = 0;
    // depth - 1 (bits 0-10) for volumes, else array size - 1 (11-21); sample
    // count exponent (22-24), quality (25-29), single-mip bit (30), top bit.
    u32 size2 = 0;
    gs_format format = 0;
    gs_texture_flags flags = 0;
    u16 width = 0;
    u16 height = 0;
    u32 depth = 0;
    u32 reserved = 0;  // cleared at creation
    platform::gpu::ID3D11Resource* resource = nullptr;
    platform::gpu::ID3D11ShaderResourceView* views[k_texture_view_slots] = {};
    platform::gpu::ID3D11UnorderedAccessView* uav = nullptr;

    u32 mip_count() const { return size1 >> 28; }
    // Array size (cubes for cube arrays); 1 for volumes.
    u32 array_size() const;
    // Array slices of the resource: the array size, times 6 for cube maps.
    u32 array_count() const;
    u32 dimension() const { return gs_texture_dimension(flags); }
    bool cube() const { return (flags & k_texture_cube_bit) != 0; }
    bool view_record() const { return (flags & k_texture_view_record_bit) != 0; }

    // Creates the texture (see the algorithm in the .cpp). `initial` may be
    // null. The dimension bits of `flags` choose the kind. Returns the device
    // call's failure, or E_FAIL for a rejected argument, leaving the record
    // empty.
    result create(const void* initial, u32 width, u32 height, u32 depth, u32 mip_count,
                  u32 array_size, gs_format format, gs_texture_flags flags,
                  bool per_mip_views = false);

    // The thin entries: bits 16-23 of `flags` are replaced by the entry's
    // dimension bits.
    result create_1d(const void* initial, u32 width, u32 mips, gs_format format,
                     gs_texture_flags flags);
    result create_1d_array(const void* initial, u32 width, u32 array_size, u32 mips,
                           gs_format format, gs_texture_flags flags);
    result create_2d(const void* initial, u32 width, u32 height, u32 mips, gs_format format,
                     gs_texture_flags flags, bool per_mip_views = false);
    result create_2d_array(const void* initial, u32 width, u32 height, u32 array_size, u32 mips,
                           gs_format format, gs_texture_flags flags);
    result create_3d(const void* initial, u32 width, u32 height, u32 depth, u32 mips,
                     gs_format format, gs_texture_flags flags);
    result create_cube(const void* initial, u32 size, u32 mips, gs_format format,
                       gs_texture_flags flags);
    result create_cube_array(const void* initial, u32 size, u32 cubes, u32 mips, gs_format format,
                             gs_texture_flags flags);
    // The unordered-access set: one mip, no initial data, view kind 3, and
    // the unordered-access view of mip 0 over all slices.
    result create_uav_1d(u32 width, gs_format format, gs_texture_flags flags);
    result create_uav_1d_array(u32 width, u32 array_size, gs_format format, gs_texture_flags flags);
    result create_uav_2d(u32 width, u32 height, gs_format format, gs_texture_flags flags);
    result create_uav_2d_array(u32 width, u32 height, u32 array_size, gs_format format,
                               gs_texture_flags flags);
    result create_uav_3d(u32 width, u32 height, u32 depth, gs_format format,
                         gs_texture_flags flags);

    // Releases the views (as the bind flags say) and the resource (unless a
    // view record), and empties the record.
    void release();

    // Maps one subresource: its data, or null (and zero pitches) on failure.
    void* map(platform::gpu::ID3D11DeviceContext* context, gs_subresource selector,
              platform::gpu::D3D11_MAP type, u32* row_pitch, u32* depth_pitch);
    void unmap(platform::gpu::ID3D11DeviceContext* context, gs_subresource selector);

    // Updates one subresource, or every subresource the selector covers
    // (slice at or past the array count, mip at or past the mip count, cube
    // face 6 or more) from one block laid out as initial data.
    result update(platform::gpu::ID3D11DeviceContext* context, gs_subresource selector,
                  const void* data);

    // The subresource index of a selector, or -1 when it names no single
    // subresource of this texture.
    s32 subresource_index(gs_subresource selector) const;
};

// 1 + floor(log2(largest side)), reduced to `requested` when that is smaller
// and not 0.
u32 gs_texture_mip_count(u32 width, u32 height, u32 depth, u32 requested);

// Fills `out` with one initial-data record per subresource (slice by slice,
// level by level) of a contiguous block at `data`; returns the bytes the
// block spans.
u64 gs_subresource_table(const void* data, gs_format format, u32 dimension, u32 width, u32 height,
                         u32 depth, u32 mips, u32 array_count,
                         platform::gpu::D3D11_SUBRESOURCE_DATA* out);

// True when the device supports the view format of `format` for
// two-dimensional textures, render targets and typed unordered access, and
// mip maps when the clamped mip count is above 1.
bool gs_format_supports_rt_uav(u32 width, u32 height, u32 mip_count, gs_format format,
                               gs_texture_flags flags);

// View records over `source`'s resource. Selector -1: every mip and slice
// (texture view), mip 0 over all slices (mip view). `format` 0 keeps the
// source's. `cube_as_array` views a cube map's faces as a 2D array.
result gs_create_texture_view(cgs_device_texture* view, const cgs_device_texture& source,
                              gs_subresource selector, gs_format format, bool cube_as_array);
result gs_create_mip_view(cgs_device_texture* view, const cgs_device_texture& source,
                          gs_subresource selector, gs_format format);
result gs_create_uav_view(cgs_device_texture* view, const cgs_device_texture& source,
                          gs_subresource selector);

}  // namespace vmk
