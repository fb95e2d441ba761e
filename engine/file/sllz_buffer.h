// SLLZ blocks in and out of reference-counted buffers, and the check that a
// block's header is worth taking memory for.
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "engine/file/sllz.h"

namespace vmk {

class csl_buffer;

// Output bytes a version-1 stream byte or a version-2 container byte can
// produce at most: a copy token and its share of a flag byte (2 1/8 bytes)
// give 18, and deflate tops out at 1,032 to 1.
inline constexpr u64 k_sllz_v1_max_ratio = 9;
inline constexpr u64 k_sllz_v2_max_ratio = 1032;

// True, with the header, when `block` (block_size bytes loaded) starts with a
// good header of version 1 or 2 whose container fits in what was loaded and
// whose raw size the container could possibly produce (and that a result can
// report, at most 2^31 - 1). Memory for the raw size is taken only after this.
bool sllz_check_container(const void* block, std::size_t block_size, sllz_header* header);

// Decodes a block into a new buffer of exactly its raw size (flags 0x80000010);
// null for a bad header, an unknown version, a container that does not fit in
// `block_size`, an implausible raw size, a corrupt stream or a failed
// allocation (the buffer is then released).
csl_buffer* sllz_decode_buffer(const void* block, std::size_t block_size);
// The same for a block whose header's container size is trusted as its length.
csl_buffer* sllz_decode_buffer(const void* block);

// Encodes `input` as version `type` (1 or 2) into a new buffer of exactly the
// block's size. Null for an input shorter than 18 bytes (or longer than 4 GiB),
// an unknown type, or an encoding that would not be smaller than the input.
csl_buffer* sllz_encode_buffer(const void* input, std::size_t length, u32 type);

}  // namespace vmk
