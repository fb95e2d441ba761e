#include "engine/file/sllz_buffer.h"

#include <cstring>

#include "engine/file/buffer.h"

namespace vmk {
namespace {

constexpr u32 k_sllz_buffer_flags = k_buffer_sllz | 0x10u;  // 16-byte alignment

}  // namespace

bool sllz_check_container(const void* block, std::size_t block_size, sllz_header* header) {
    if (block == nullptr || sllz_check_header(block, block_size) == nullptr) {
        return false;
    }
    const sllz_header h = sllz_read_header(block);
    if ((h.version != 1 && h.version != 2) || h.container_size < k_sllz_header_size ||
        h.container_size > block_size || h.raw_size > 0x7FFFFFFFu) {
        return false;
    }
    const u64 stream = h.container_size - k_sllz_header_size;
    const u64 ratio = h.version == 1 ? k_sllz_v1_max_ratio : k_sllz_v2_max_ratio;
    if (h.raw_size > stream * ratio) {
        return false;
    }
    if (header != nullptr) {
        *header = h;
    }
    return true;
}

csl_buffer* sllz_decode_buffer(const void* block, std::size_t block_size) {
    sllz_header header{};
    if (!sllz_check_container(block, block_size, &header)) {
        return nullptr;
    }
    csl_buffer* buffer = csl_buffer_create(header.raw_size, k_sllz_buffer_flags, nullptr);
    if (buffer == nullptr) {
        return nullptr;
    }
    if (failed(sllz_decompress(buffer->data(), header.raw_size, block, block_size))) {
        csl_buffer::release(buffer);
        return nullptr;
    }
    return buffer;
}

csl_buffer* sllz_decode_buffer(const void* block) {
    if (block == nullptr || sllz_check_header(block) == nullptr) {
        return nullptr;
    }
    return sllz_decode_buffer(block, sllz_read_header(block).container_size);
}

csl_buffer* sllz_encode_buffer(const void* input, std::size_t length, u32 type) {
    if (input == nullptr || length < 18 || length > 0xFFFFFFFFu || (type != 1 && type != 2)) {
        return nullptr;
    }
    csl_buffer* scratch = csl_buffer_create(static_cast<u32>(length), k_sllz_buffer_flags, nullptr);
    if (scratch == nullptr) {
        return nullptr;
    }
    csl_buffer* out = nullptr;
    const result encoded = sllz_encode(scratch->data(), length, input, length, type);
    if (succeeded(encoded)) {
        out = csl_buffer_create(static_cast<u32>(encoded), k_sllz_buffer_flags, nullptr);
        if (out != nullptr) {
            std::memcpy(out->data(), scratch->data(), static_cast<std::size_t>(encoded));
        }
    }
    csl_buffer::release(scratch);
    return out;
}

}  // namespace vmk
