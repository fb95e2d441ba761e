// SLLZ container: header, zlib block wrappers, the version-2 writer and the
// one-shot and incremental decoders.
#include "engine/file/sllz.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "engine/core/bytes.h"
#include "engine/file/refusal.h"
#include "engine/file/sllz_v1.h"

namespace vmk {

namespace {

// ---- zlib memory from the caller's stack frame --------------------------------

// Deflate with window bits 12 and memory level 5 takes about 39 KB, inflate
// about 8 KB plus a window of at most 32 KB; allocations are handed out in
// order and never freed.
struct zlib_arena {
    static constexpr std::size_t k_size = 48 * 1024;
    alignas(16) unsigned char bytes[k_size];
    std::size_t used = 0;

    static voidpf alloc(voidpf opaque, uInt items, uInt size) {
        auto* arena = static_cast<zlib_arena*>(opaque);
        const std::size_t want = static_cast<std::size_t>(items) * size;
        const std::size_t start = (arena->used + 15) & ~std::size_t{15};
        if (want > k_size || start > k_size - want) {
            return Z_NULL;
        }
        arena->used = start + want;
        return arena->bytes + start;
    }
    static void free(voidpf, voidpf) {}

    void attach(z_stream& stream) {
        stream.zalloc = &zlib_arena::alloc;
        stream.zfree = &zlib_arena::free;
        stream.opaque = this;
    }
};

// The byte order of the header fields: byte 4, 0 little-endian, else big.
byte_order order_of(const u8* header) {
    return header[4] != 0 ? byte_order::big : byte_order::little;
}

constexpr u32 k_stored_bit = 0x800000u;
constexpr u32 k_chunk_size_mask = 0x7FFFFFu;

// A version-2 chunk header, checked against what is left of the container and
// of the output.
struct chunk_info {
    u32 size;    // with the 5 header bytes
    u32 length;  // output bytes
    bool stored;
};

// The failed check, or null.
const char* parse_chunk(const u8* head, u32 container_left, u32 raw_left, chunk_info* chunk) {
    // The 24-bit word is the top three bytes of the first four.
    const u32 word = load_be32(head) >> 8;
    chunk->stored = (word & k_stored_bit) != 0;
    chunk->size = word & k_chunk_size_mask;
    chunk->length = u32{load_be16(head + 3)} + 1;
    if (chunk->size < k_sllz_chunk_header_size || chunk->size > k_sllz_chunk_size_max) {
        return "chunk size out of range";
    }
    if (chunk->size > container_left) {
        return "chunk runs past the container";
    }
    if (chunk->length > raw_left) {
        return "chunk output runs past the raw size";
    }
    // A stored chunk holds exactly its output bytes.
    if (chunk->stored && chunk->size - k_sllz_chunk_header_size != chunk->length) {
        return "stored chunk size differs from its output length";
    }
    return nullptr;
}

// Decodes the data of a whole chunk into `out` (room for chunk.length bytes).
bool decode_chunk(const chunk_info& chunk, const u8* data, u8* out) {
    const std::size_t data_size = chunk.size - k_sllz_chunk_header_size;
    if (chunk.stored) {
        std::memcpy(out, data, chunk.length);
        return true;
    }
    std::size_t produced = chunk.length;
    std::size_t consumed = data_size;
    return csl_inflate_block(out, &produced, data, &consumed) == Z_OK && produced == chunk.length;
}

constexpr const char* k_corrupt_zlib = "chunk holds a corrupt zlib stream";
constexpr const char* k_v1_copy_outside = "copy reaches outside the output";
constexpr const char* k_stream_short = "stream ends before the raw size";
constexpr const char* k_no_staging = "split zlib chunk without a staging block";

// The magic and the header size of 16 bytes.
refusal check_magic(const u8* h) {
    if (std::memcmp(h, "SLLZ", 4) != 0) {
        return {"no SLLZ magic", 0};
    }
    if (load_u16(h + 6, order_of(h)) != k_sllz_header_size) {
        return {"header size is not 16", 6};
    }
    return {};
}

// Checks a complete 16-byte header against the output capacity.
refusal check_header(const u8* h, std::size_t capacity, sllz_header* header) {
    if (const refusal why = check_magic(h)) {
        return why;
    }
    *header = sllz_read_header(h);
    if (header->raw_size > capacity) {
        return {"raw size larger than the output", 8};
    }
    if (header->raw_size > 0x7FFFFFFFu) {
        return {"raw size past 2^31 - 1", 8};  // cannot be reported as a result
    }
    if (header->container_size < k_sllz_header_size) {
        return {"container size below the header", 12};
    }
    if (header->version != 1 && header->version != 2) {
        return {"unknown version", 5};
    }
    return {};
}

// Decodes a whole block (see sllz_decompress); the failed check, or an empty
// refusal.
refusal decode(u8* out, std::size_t capacity, const u8* block, std::size_t block_size,
               sllz_header* header) {
    if (block_size < k_sllz_header_size) {
        return {"shorter than the header", 0};
    }
    if (const refusal why = check_header(block, capacity, header)) {
        return why;
    }
    if (header->container_size > block_size) {
        return {"container larger than the block", 12};
    }
    const u8* body = block + k_sllz_header_size;
    const u8* end = block + header->container_size;
    if (header->version == 1) {
        sllz_detail::v1_state state;
        const result r = sllz_detail::v1_run(state, &body, end, out, header->raw_size);
        if (r == k_ok) {
            return {};
        }
        return {r == k_fail ? k_v1_copy_outside : k_stream_short, static_cast<u64>(body - block)};
    }
    u32 produced = 0;
    while (produced < header->raw_size) {
        const u64 at = static_cast<u64>(body - block);
        const u32 left = static_cast<u32>(end - body);
        if (left < k_sllz_chunk_header_size) {
            return {"chunk header runs past the container", at};
        }
        chunk_info chunk;
        if (const char* why = parse_chunk(body, left, header->raw_size - produced, &chunk)) {
            return {why, at};
        }
        if (!decode_chunk(chunk, body + k_sllz_chunk_header_size, out + produced)) {
            return {k_corrupt_zlib, at};
        }
        body += chunk.size;
        produced += chunk.length;
    }
    return {};
}

}  // namespace

// ---- zlib block wrappers ------------------------------------------------------

int csl_deflate_block(void* dest, std::size_t* dest_size, const void* source,
                      std::size_t source_size, int level) {
    if (*dest_size > 0xFFFFFFFFu || source_size > 0xFFFFFFFFu) {
        return Z_BUF_ERROR;
    }
    zlib_arena arena;
    z_stream stream{};
    arena.attach(stream);
    int status = deflateInit2(&stream, level, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) {
        *dest_size = 0;
        return status;
    }
    stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source));
    stream.avail_in = static_cast<uInt>(source_size);
    stream.next_out = static_cast<Bytef*>(dest);
    stream.avail_out = static_cast<uInt>(*dest_size);
    do {
        status = deflate(&stream, Z_FINISH);
    } while (status == Z_OK && stream.avail_out != 0);
    *dest_size = stream.total_out;
    deflateEnd(&stream);
    if (status == Z_STREAM_END) {
        return Z_OK;
    }
    // Z_OK with the output full: the stream does not fit.
    return status == Z_OK ? Z_BUF_ERROR : status;
}

int csl_inflate_block(void* dest, std::size_t* dest_size, const void* source,
                      std::size_t* source_size) {
    if (*dest_size > 0xFFFFFFFFu || *source_size > 0xFFFFFFFFu) {
        *dest_size = 0;
        *source_size = 0;
        return Z_BUF_ERROR;
    }
    zlib_arena arena;
    z_stream stream{};
    arena.attach(stream);
    stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source));
    stream.avail_in = static_cast<uInt>(*source_size);
    int status = inflateInit(&stream);
    if (status != Z_OK) {
        *dest_size = 0;
        *source_size = 0;
        return status;
    }
    stream.next_out = static_cast<Bytef*>(dest);
    stream.avail_out = static_cast<uInt>(*dest_size);
    // All input and all room in one call: inflate then needs no window.
    status = inflate(&stream, Z_FINISH);
    *dest_size = stream.total_out;
    *source_size = stream.total_in;
    inflateEnd(&stream);
    switch (status) {
        case Z_STREAM_END:
            return Z_OK;
        case Z_NEED_DICT:
            return Z_DATA_ERROR;
        case Z_OK:
        case Z_BUF_ERROR:
            // Room left but no end: the stream is cut short. Otherwise the output
            // was too small.
            return stream.avail_out != 0 ? Z_DATA_ERROR : Z_BUF_ERROR;
        default:
            return status;
    }
}

result csl_inflate(void* dest, std::size_t dest_capacity, const void* source,
                   std::size_t source_size) {
    std::size_t produced = dest_capacity;
    std::size_t consumed = source_size;
    if (csl_inflate_block(dest, &produced, source, &consumed) != Z_OK || produced > 0x7FFFFFFFu) {
        return k_fail;
    }
    return static_cast<result>(produced);
}

// ---- Header -------------------------------------------------------------------

const void* sllz_check_header(const void* block) {
    if (block == nullptr || check_magic(static_cast<const u8*>(block))) {
        return nullptr;
    }
    return block;
}

const void* sllz_check_header(const void* block, std::size_t block_size) {
    return block_size < k_sllz_header_size ? nullptr : sllz_check_header(block);
}

sllz_header sllz_read_header(const void* block) {
    const u8* h = static_cast<const u8*>(block);
    return sllz_header{h[5], load_u32(h + 8, order_of(h)), load_u32(h + 12, order_of(h))};
}

// ---- One-shot decoding --------------------------------------------------------

result sllz_decompress(void* output, std::size_t capacity, const void* block,
                       std::size_t block_size) {
    if (output == nullptr || block == nullptr) {
        return k_fail;
    }
    sllz_header header{};
    if (const refusal why = decode(static_cast<u8*>(output), capacity,
                                   static_cast<const u8*>(block), block_size, &header)) {
        report_refusal(k_sllz_what, why, block_size, nullptr, block);
        return k_fail;
    }
    return header.version == 1 ? static_cast<result>(header.raw_size) : k_ok;
}

result sllz_decompress(void* output, std::size_t capacity, const void* block) {
    if (block == nullptr) {
        return k_fail;
    }
    if (const refusal why = check_magic(static_cast<const u8*>(block))) {
        report_refusal(k_sllz_what, why, k_sllz_header_size, nullptr, block);
        return k_fail;
    }
    return sllz_decompress(output, capacity, block, sllz_read_header(block).container_size);
}

// ---- Encoding -----------------------------------------------------------------

result sllz_compress(void* output, std::size_t capacity, const void* source,
                     std::size_t source_size) {
    if (output == nullptr || source == nullptr || source_size < 27 || source_size > 0x7FFFFFFFu) {
        return k_fail;
    }
    u8* out = static_cast<u8*>(output);
    const u8* src = static_cast<const u8*>(source);
    // Room for the data of the next chunk, after its header.
    s64 room = static_cast<s64>(std::min<std::size_t>(capacity, 0x7FFFFFFFu)) - 21;
    std::size_t at = k_sllz_header_size;
    for (std::size_t done = 0; done < source_size;) {
        const std::size_t block = std::min(k_sllz_chunk_raw_max, source_size - done);
        std::size_t packed = 0;
        bool stored = true;
        if (room > 0) {
            // Only a stream smaller than the block is kept.
            packed = std::min<std::size_t>(static_cast<std::size_t>(room), block - 1);
            stored = csl_deflate_block(out + at + 5, &packed, src + done, block, 9) != Z_OK ||
                     packed >= block;
        }
        if (stored) {
            if (room < static_cast<s64>(block + 5)) {
                return k_fail;
            }
            std::memcpy(out + at + 5, src + done, block);
            packed = block;
        }
        const u32 size = static_cast<u32>(packed + 5);
        const u32 word = size | (stored ? k_stored_bit : 0u);
        // The 24-bit word, then the length over the fourth byte the word left.
        store_be32(out + at, word << 8);
        store_be16(out + at + 3, static_cast<u16>(block - 1));
        room -= size;
        at += size;
        done += block;
    }
    if (at >= source_size) {
        return k_fail;
    }
    std::memcpy(out, "SLLZ", 4);
    out[4] = 0;
    out[5] = 2;
    out[6] = 16;
    out[7] = 0;
    store_le32(out + 8, static_cast<u32>(source_size));
    store_le32(out + 12, static_cast<u32>(at));
    return static_cast<result>(at);
}

result sllz_encode(void* output, std::size_t capacity, const void* input, std::size_t input_size,
                   u32 type) {
    if (capacity <= 17) {
        return k_fail;
    }
    switch (type) {
        case 1:
            return sllz_lz_encode(output, capacity, input, input_size);
        case 2:
            return sllz_compress(output, capacity, input, input_size);
        default:
            return k_fail;
    }
}

// ---- Incremental decoding -----------------------------------------------------

void SllzStream::Open(std::atomic<u8*>* shared, u8* own, const char* name) {
    *this = SllzStream{};
    shared_ = shared;
    name_ = name;
    u8* taken = shared != nullptr ? shared->exchange(nullptr, std::memory_order_acq_rel) : nullptr;
    staging_shared_ = taken != nullptr;
    staging_ = taken != nullptr ? taken : own;
}

void SllzStream::Close() {
    if (staging_shared_ && shared_ != nullptr) {
        shared_->store(staging_, std::memory_order_release);
    }
    staging_shared_ = false;
    staging_ = nullptr;
}

u32 SllzStream::produced() const { return version_ == 1 ? v1_pos_ : v2_produced_; }

u32 SllzStream::taken() const {
    return version_ != 0 ? container_size_ - container_left_ : header_have_;
}

result SllzStream::fail(const char* check, u64 offset) {
    phase_ = phase::failed;
    const u64 size = version_ != 0 ? container_size_ : header_have_;
    report_refusal(k_sllz_what, {check, offset}, size, name_, out_);
    return k_fail;
}

result SllzStream::Begin(void* output, std::size_t capacity, const void* piece,
                         std::size_t length) {
    phase_ = phase::header;
    header_have_ = 0;
    version_ = 0;
    raw_size_ = 0;
    v1_pos_ = 0;
    v2_produced_ = 0;
    out_ = static_cast<u8*>(output);
    capacity_ = capacity;
    if (output == nullptr) {
        return fail("no output", 0);
    }
    return Feed(piece, length);
}

result SllzStream::feed_header(const u8*& p, const u8* end) {
    const std::size_t take =
        std::min<std::size_t>(k_sllz_header_size - header_have_, static_cast<std::size_t>(end - p));
    if (take != 0) {
        std::memcpy(header_ + header_have_, p, take);
    }
    header_have_ = static_cast<u8>(header_have_ + take);
    p += take;
    // Refuse a wrong magic as soon as it is in.
    if (std::memcmp(header_, "SLLZ", std::min<std::size_t>(header_have_, 4)) != 0) {
        return fail("no SLLZ magic", 0);
    }
    if (header_have_ < k_sllz_header_size) {
        return k_sllz_more;
    }
    sllz_header header;
    if (const refusal why = check_header(header_, capacity_, &header)) {
        return fail(why.check, why.offset);
    }
    version_ = header.version;
    raw_size_ = header.raw_size;
    container_size_ = header.container_size;
    container_left_ = header.container_size - static_cast<u32>(k_sllz_header_size);
    v1_pos_ = 0;
    v1_resume_ = sllz_detail::k_v1_first_flag;
    v2_produced_ = 0;
    v2_partial_ = false;
    v2_have_ = 0;
    phase_ = phase::body;
    return k_ok;
}

result SllzStream::Feed(const void* piece, std::size_t length) {
    if (phase_ == phase::done) {
        return k_ok;
    }
    if (phase_ == phase::failed) {
        return k_fail;  // reported when it failed
    }
    if (out_ == nullptr) {
        return fail("no output", taken());
    }
    if (piece == nullptr && length != 0) {
        return fail("no input piece", taken());
    }
    const u8* p = static_cast<const u8*>(piece);
    const u8* end = p + length;
    if (phase_ == phase::header) {
        const result r = feed_header(p, end);
        if (r != k_ok) {
            return r;
        }
    }
    // Bytes after the container (the padding of the last piece) are not read.
    if (static_cast<std::size_t>(end - p) > container_left_) {
        end = p + container_left_;
    }
    const u8* start = p;
    result r;
    if (version_ == 1) {
        sllz_detail::v1_state state;
        state.pos = v1_pos_;
        state.flag = v1_flag_;
        state.bits = v1_bits_;
        state.resume = v1_resume_;
        state.b0 = v1_b0_;
        state.bit = v1_bit_;
        r = sllz_detail::v1_run(state, &p, end, out_, raw_size_);
        v1_pos_ = state.pos;
        v1_flag_ = state.flag;
        v1_bits_ = state.bits;
        v1_resume_ = state.resume;
        v1_b0_ = state.b0;
        v1_bit_ = state.bit;
        container_left_ -= static_cast<u32>(p - start);
    } else {
        r = feed_v2(p, end);
    }
    if (r == k_ok) {
        phase_ = phase::done;
        return k_ok;
    }
    if (r != k_sllz_more) {
        return version_ == 1 ? fail(k_v1_copy_outside, taken()) : fail(v2_fault_, v2_fault_at_);
    }
    // Out of container with output missing: the block is cut short.
    if (container_left_ == 0) {
        return fail(k_stream_short, taken());
    }
    return k_sllz_more;
}

result SllzStream::feed_v2(const u8* p, const u8* end) {
    while (v2_produced_ < raw_size_) {
        if (v2_partial_) {
            if (v2_have_ < k_sllz_chunk_header_size) {
                const u32 take = std::min(static_cast<u32>(k_sllz_chunk_header_size) - v2_have_,
                                          static_cast<u32>(end - p));
                if (take != 0) {
                    std::memcpy(v2_head_ + v2_have_, p, take);
                }
                v2_have_ += take;
                p += take;
                container_left_ -= take;
                if (v2_have_ < k_sllz_chunk_header_size) {
                    return k_sllz_more;
                }
                chunk_info chunk;
                v2_fault_ = parse_chunk(v2_head_, container_left_ + v2_have_,
                                        raw_size_ - v2_produced_, &chunk);
                v2_fault_at_ = taken() - v2_have_;
                if (v2_fault_ == nullptr && !chunk.stored && staging_ == nullptr) {
                    v2_fault_ = k_no_staging;
                }
                if (v2_fault_ != nullptr) {
                    return k_fail;
                }
                v2_size_ = chunk.size;
                v2_length_ = chunk.length;
                v2_stored_ = chunk.stored;
            }
            // Stored bytes go straight to the output; a zlib stream is staged
            // until it is whole.
            const u32 take = std::min(v2_size_ - v2_have_, static_cast<u32>(end - p));
            const u32 offset = v2_have_ - static_cast<u32>(k_sllz_chunk_header_size);
            if (take != 0) {
                std::memcpy((v2_stored_ ? out_ + v2_produced_ : staging_) + offset, p, take);
            }
            v2_have_ += take;
            p += take;
            container_left_ -= take;
            if (v2_have_ < v2_size_) {
                return k_sllz_more;
            }
            v2_partial_ = false;
            if (!v2_stored_) {
                const chunk_info chunk{v2_size_, v2_length_, false};
                if (!decode_chunk(chunk, staging_, out_ + v2_produced_)) {
                    v2_fault_ = k_corrupt_zlib;
                    v2_fault_at_ = taken() - v2_size_;
                    return k_fail;
                }
            }
            v2_produced_ += v2_length_;
            continue;
        }

        const u32 left = static_cast<u32>(end - p);
        if (left < k_sllz_chunk_header_size) {
            // Keep the header bytes there are; the rest comes with the next piece.
            v2_partial_ = true;
            v2_have_ = 0;
            if (left == 0) {
                return k_sllz_more;
            }
            continue;
        }
        chunk_info chunk;
        v2_fault_ = parse_chunk(p, container_left_, raw_size_ - v2_produced_, &chunk);
        v2_fault_at_ = taken();
        if (v2_fault_ != nullptr) {
            return k_fail;
        }
        if (chunk.size > left) {
            if (!chunk.stored && staging_ == nullptr) {
                v2_fault_ = k_no_staging;
                return k_fail;
            }
            std::memcpy(v2_head_, p, k_sllz_chunk_header_size);
            v2_partial_ = true;
            v2_have_ = static_cast<u32>(k_sllz_chunk_header_size);
            v2_size_ = chunk.size;
            v2_length_ = chunk.length;
            v2_stored_ = chunk.stored;
            p += k_sllz_chunk_header_size;
            container_left_ -= static_cast<u32>(k_sllz_chunk_header_size);
            continue;
        }
        if (!decode_chunk(chunk, p + k_sllz_chunk_header_size, out_ + v2_produced_)) {
            v2_fault_ = k_corrupt_zlib;
            return k_fail;
        }
        p += chunk.size;
        container_left_ -= chunk.size;
        v2_produced_ += chunk.length;
    }
    return k_ok;
}

}  // namespace vmk
