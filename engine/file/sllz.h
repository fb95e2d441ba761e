// SLLZ: the engine's container for compressed data.
//
// A block is a 16-byte header and a stream of one of two versions:
//
//   offset 0   4  magic, the bytes "SLLZ"
//   offset 4   1  byte order of the fields below: 0 little-endian, else big-endian
//   offset 5   1  version: 1 (LZ stream) or 2 (chunks)
//   offset 6   2  header size, 16
//   offset 8   4  raw (uncompressed) size
//   offset 12  4  container size, header included
//
// Version 1 is a byte-oriented LZ stream: flag bytes (most significant bit
// first, 1 = copy) and items; a copy is two bytes b0, b1 with length
// (b0 & 15) + 3 and distance (b1 << 4 | b0 >> 4) + 1, copied byte by byte so
// that overlapping copies repeat. The next flag byte comes right after the
// eighth bit of the current one is taken, before that eighth item's bytes.
//
// Version 2 is a sequence of chunks of at most 64 KiB of output each: a 5-byte
// big-endian header (bit 23 = stored, bits 0-22 = chunk size with the header;
// then the output length - 1 in 16 bits) and the stored bytes or a zlib stream
// (window bits 12, level 9).
//
// The decoders trust nothing in a block: every read stays inside the container
// (and inside the bytes the caller says it has), every write inside the raw
// size, and a malformed block fails with k_fail. Each refusal writes one line
// (refusal.h) naming the failed check and the byte it was found at: the
// one-shot decoders name the block's address, a stream the name given to Open
// (or its output's address).
#pragma once

#include <atomic>
#include <cstddef>

#include "engine/core/types.h"

namespace vmk {

inline constexpr std::size_t k_sllz_header_size = 16;
inline constexpr std::size_t k_sllz_chunk_header_size = 5;
// Output bytes of every version-2 chunk but the last.
inline constexpr std::size_t k_sllz_chunk_raw_max = 65536;
// Largest chunk the decoders accept: a full stored chunk. The writer deflates a
// chunk only when that makes it smaller, so no chunk is ever larger.
inline constexpr std::size_t k_sllz_chunk_size_max = k_sllz_chunk_raw_max + 5;
// Size of the staging block of the incremental decoder.
inline constexpr std::size_t k_sllz_staging_size = 65536;
// How refusal lines (refusal.h) name the decoders.
inline constexpr const char* k_sllz_what = "sllz: block";

// ---- zlib block wrappers ------------------------------------------------------
// zlib's memory comes from a scratch area in the wrapper's own stack frame; no
// heap allocation.

// Compresses `source` into one zlib stream (window bits 12, memory level 5,
// default strategy, the given level). *dest_size: capacity in, bytes written out.
// Returns zlib's status: 0 (Z_OK) on success, Z_BUF_ERROR when it does not fit.
int csl_deflate_block(void* dest, std::size_t* dest_size, const void* source,
                      std::size_t source_size, int level);

// Inflates one zlib stream with zlib's uncompress2 contract: 0 when the stream
// ended, Z_DATA_ERROR (-3) for a corrupt or truncated stream or one that needs a
// dictionary, Z_BUF_ERROR (-5) when the output does not hold it, other zlib
// errors as they come. *dest_size: capacity in, bytes produced out; *source_size:
// bytes available in, bytes consumed out.
int csl_inflate_block(void* dest, std::size_t* dest_size, const void* source,
                      std::size_t* source_size);

// Inflates one zlib stream; returns the bytes produced, or k_fail.
result csl_inflate(void* dest, std::size_t dest_capacity, const void* source,
                   std::size_t source_size);

// ---- Header -------------------------------------------------------------------

struct sllz_header {
    u8 version;
    u32 raw_size;
    u32 container_size;
};

// The block when it starts with the magic and its header size reads 16 under its
// byte-order flag, else null. The first form reads 16 bytes; the second returns
// null when fewer than 16 are given.
const void* sllz_check_header(const void* block);
const void* sllz_check_header(const void* block, std::size_t block_size);

// Reads the header fields of a block that passes sllz_check_header.
sllz_header sllz_read_header(const void* block);

// ---- One-shot decoding --------------------------------------------------------

// Decodes the block into `output` (capacity in bytes). k_fail for a bad magic, a
// header size other than 16, a raw size above the capacity, a container size
// below 16 or above block_size, an unknown version, or a corrupt stream; the
// output is untouched when the header is refused. Version 1 returns the bytes
// written (the raw size); version 2 returns 0.
result sllz_decompress(void* output, std::size_t capacity, const void* block,
                       std::size_t block_size);
// The same for a block whose header's container size is trusted as its length.
result sllz_decompress(void* output, std::size_t capacity, const void* block);

// ---- Encoding -----------------------------------------------------------------

// Version-2 writer: chunks of 64 KiB, deflated at level 9 or stored when that
// does not shrink them. Returns the container size; k_fail when the source is
// shorter than 27 bytes, the chunks do not fit the capacity, or the container
// would not be smaller than the source. Never writes past the capacity.
result sllz_compress(void* output, std::size_t capacity, const void* source,
                     std::size_t source_size);

// Version-1 encoder: greedy, nearest longest match in a 4 KiB window. Returns
// the block size (16 + stream bytes); k_fail as soon as the block would exceed
// min(capacity, input length) bytes. An empty input gives a 17-byte block
// (capacity 17 or more). Never writes past the capacity.
result sllz_lz_encode(void* output, std::size_t capacity, const void* input,
                      std::size_t input_size);

// Encodes as version `type` (1 or 2); k_fail when the capacity is 17 bytes or
// less or the type is unknown.
result sllz_encode(void* output, std::size_t capacity, const void* input, std::size_t input_size,
                   u32 type);

// ---- Incremental decoding -----------------------------------------------------

inline constexpr result k_sllz_more = 1;  // Begin/Feed: more input needed

// Decodes a block whose bytes arrive in pieces of any size: Begin with the first
// piece (it may hold only part of the header), then Feed every later piece with
// its real length. Both return k_sllz_more while output is missing, k_ok once the
// raw size has been produced (bytes after the container are ignored), k_fail
// for a corrupt block; the result then sticks. Output and errors equal those of
// sllz_decompress on the whole block.
class SllzStream {
public:
    // Clears the state and takes the shared staging block from `shared` by
    // atomic exchange with null; when there is none (or `shared` is null) it
    // stages in `own`, a caller block of k_sllz_staging_size bytes. `name`
    // (kept until Close; null: none) names the input in a refusal line.
    void Open(std::atomic<u8*>* shared, u8* own, const char* name = nullptr);
    // Puts the shared staging block back when Open took it.
    void Close();

    result Begin(void* output, std::size_t capacity, const void* piece, std::size_t length);
    result Feed(const void* piece, std::size_t length);

    // Raw size of the block (0 until its header is in).
    u32 raw_size() const { return raw_size_; }
    // Output bytes produced so far.
    u32 produced() const;
    bool uses_shared_staging() const { return staging_shared_; }

private:
    enum class phase : u8 { header, body, done, failed };

    result feed_header(const u8*& p, const u8* end);
    result feed_v2(const u8* p, const u8* end);
    // Container bytes taken in so far (header bytes while in the header).
    u32 taken() const;
    // Fails the stream for good and writes its refusal line.
    result fail(const char* check, u64 offset);

    u8* out_ = nullptr;
    std::size_t capacity_ = 0;
    u32 raw_size_ = 0;
    u32 container_size_ = 0;
    u32 container_left_ = 0;  // container bytes not yet taken in
    const char* name_ = nullptr;
    phase phase_ = phase::header;
    u8 version_ = 0;
    u8 header_have_ = 0;
    u8 header_[16] = {};

    // Version 1: output position, flag byte, flag bits left, resume point, and
    // the pending first byte of a copy.
    u32 v1_pos_ = 0;
    u8 v1_flag_ = 0;
    u8 v1_bits_ = 0;
    u8 v1_resume_ = 0;
    u8 v1_b0_ = 0;
    u8 v1_bit_ = 0;

    // Version 2: bytes produced, and the chunk left partial by the last piece:
    // its header bytes, the count of its bytes received, and its fields.
    u32 v2_produced_ = 0;
    bool v2_partial_ = false;
    u8 v2_head_[5] = {};
    u32 v2_have_ = 0;
    u32 v2_size_ = 0;
    u32 v2_length_ = 0;
    bool v2_stored_ = false;
    const char* v2_fault_ = nullptr;  // the check a chunk failed
    u32 v2_fault_at_ = 0;             // and where that chunk starts

    u8* staging_ = nullptr;
    bool staging_shared_ = false;
    std::atomic<u8*>* shared_ = nullptr;
};

}  // namespace vmk
