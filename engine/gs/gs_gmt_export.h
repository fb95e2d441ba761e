// The motion clip exporter: a frame range of one motion of a prepared GSGT
// block written out as a new GSGT file holding that motion alone, and the
// quaternion packers it shares with the animation code.
//
// Each time track keeps its keys inside [start, end]; where the range starts
// or ends between two keys, the key outside the range is kept and its value
// replaced by the one interpolated at the cut, so the clip plays like the
// cut-out part of the source (group-4 state keys, which are never
// interpolated, keep their own values). Frames become relative to the start.
// A range that falls between two keys keeps both, interpolated at both cuts
// (one key when the range is a single frame).
//
// The file (all values little-endian, unprepared, offsets from the file
// start, zero-filled and padded to a multiple of 2,048 bytes):
//   0    header: "GSGT", platform 33, version 0x20002, data size (without
//        the padding), the name record of the output path's stem
//   128  the motion record
//   192  the time-track offset table (rounded up to 64 bytes)
//   K    the cut time tracks: count, frames, one 0xFFFF word each (the block
//        rounded up to 128)
//   N    names: the motion's name, then its bone names
//   S    one bone set (32 bytes)
//   B    the rows (rounded up to 8 bytes)
//   T    the channels, 16 bytes each
//   D    the key values, each channel's starting a multiple of 32 bytes on
//
// The block is read as prepared by gs_gmt_relocate, which checked every range
// the exporter follows; the exporter checks its arguments (a prepared block,
// a motion inside it, 0 <= start <= end <= 0xFFFF).
//
// The writer goes through the engine's file access: files are created only
// below the user folders.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace vmk {

// Builds the clip file in memory: 0 with `*image` (from system_alloc, free
// with system_free) of `*size` bytes, or E_FAIL (nothing allocated) for bad
// arguments or when memory cannot be had. `name_path` gives the file's name
// record (its stem, lower-cased, at most 30 bytes).
result gs_gmt_build_clip(const void* block, const char* name_path, u32 motion, s32 start, s32 end,
                         u8** image, u32* size);
// Builds the clip and writes it to `path` (open, one write, close): 0, or
// E_FAIL when building, the open or the write fails.
result gs_gmt_export_clip(const void* block, const char* path, u32 motion, s32 start, s32 end);

// Replaces the first key of `pair` (two keys of a channel of this type word
// and format, back to back) by the value at `fraction` between them. Kinds
// that are never interpolated (group 4) and combinations without a key size
// are left alone; formats 30 and 31 go through the next call.
void gs_gmt_interpolate_key(u32 type, u32 format, u8* pair, float fraction);
// The same for ranged packed quaternions (formats 30, 31) with the channel's
// decoded bases and ranges.
void gs_gmt_interpolate_packed_key(u32 format, u8* pair, const float (&base)[4],
                                   const float (&range)[4], float fraction);

// Fixed-scale packing (formats 3 and 11): the largest component (the first
// of equals; negated with the rest when negative) left out in bits 0-1, the
// others in ascending order at bits 2, 12 and 22.
u32 gs_quat_pack32(const vec4& q);
vec4 gs_quat_unpack32(u32 word);
// Ranged packing (formats 30 and 31): the left-out component that rebuilds
// `q` most closely in bits 0-1, the others as 10-bit steps of `range` above
// `base`, the first kept one at bits 22-31.
u32 gs_quat_pack_ranged(const vec4& q, const float (&base)[4], const float (&range)[4]);
vec4 gs_quat_unpack_ranged(u32 word, const float (&base)[4], const float (&range)[4]);

}  // namespace vmk
