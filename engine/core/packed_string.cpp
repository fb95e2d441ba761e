#include "engine/core/packed_string.h"

#include <cstring>
#include <new>

#include "engine/core/bytes.h"

namespace vmk {
namespace {

constexpr u64 k_address_bits = 44;
constexpr u64 k_address_mask = (u64{1} << k_address_bits) - 1;
constexpr u64 k_max_units = (u64{1} << (64 - k_address_bits)) - 1;  // size field / 16
constexpr std::align_val_t k_block_align{16};

char* block_of(packed_string handle) {
    const u64 field = handle & k_address_mask;
    if (field == 0) {
        return nullptr;
    }
    // Sign-extend from bit 43, then scale back to an address.
    const s64 extended = static_cast<s64>(field << (64 - k_address_bits)) >> (64 - k_address_bits);
    return reinterpret_cast<char*>(static_cast<u64>(extended) << 4);
}

}  // namespace

const char* packed_string_text(packed_string handle) {
    const char* block = block_of(handle);
    return block != nullptr ? block + 4 : "";
}

u32 packed_string_length(packed_string handle) {
    const char* block = block_of(handle);
    if (block == nullptr) {
        return 0;
    }
    const s32 length = load_unaligned<s32>(block);
    return length > 0 ? static_cast<u32>(length) : 0;
}

}  // namespace vmk

vmk::packed_string* glyph_key_make(vmk::packed_string* out, const char* text) {
    using namespace vmk;
    if (text == nullptr) {
        text = "";
    }
    size_t length = std::strlen(text);
    // Largest length whose block size still fits the 20-bit size field.
    constexpr size_t k_max_length = k_max_units * 16 - 20 + 15;
    if (length > k_max_length) {
        length = k_max_length;
    }
    const size_t size = (length + 20) & ~size_t{15};
    char* block = static_cast<char*>(::operator new(size, k_block_align));
    store_unaligned(block, static_cast<s32>(length));
    std::memcpy(block + 4, text, length);
    block[4 + length] = '\0';
    const u64 address = reinterpret_cast<u64>(block) >> 4;
    *out = (static_cast<u64>(size / 16) << k_address_bits) | (address & k_address_mask);
    return out;
}

void packed_string_free(vmk::packed_string* handle) {
    using namespace vmk;
    if (handle == nullptr) {
        return;
    }
    char* block = block_of(*handle);
    if (block != nullptr) {
        ::operator delete(block, k_block_align);
    }
    *handle = 0;
}

void packed_string_assign(vmk::packed_string* handle, const char* text) {
    using namespace vmk;
    if (handle == nullptr) {
        return;
    }
    if (text == nullptr) {
        text = "";
    }
    char* block = block_of(*handle);
    size_t length = std::strlen(text);
    constexpr size_t k_max_length = k_max_units * 16 - 20 + 15;
    if (length > k_max_length) {
        length = k_max_length;
    }
    const size_t block_size = static_cast<size_t>(*handle >> k_address_bits) * 16;
    if (block != nullptr && block_size >= length + 5) {
        // Room enough: the text (which may overlap the old one) moves in place.
        std::memmove(block + 4, text, length);
        block[4 + length] = '\0';
        store_unaligned(block, static_cast<s32>(length));
        return;
    }
    // A new block first, so that a text inside the old one is still there to copy.
    packed_string fresh = 0;
    glyph_key_make(&fresh, text);
    packed_string_free(handle);
    *handle = fresh;
}
