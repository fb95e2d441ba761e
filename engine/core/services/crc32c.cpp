#include "engine/core/services/crc32c.h"

#include <nmmintrin.h>
#include <array>
#include <cstring>

#include "engine/core/bytes.h"
#include "engine/core/tick.h"

namespace vmk {
namespace {

constexpr u32 k_polynomial = 0x82F63B78u;  // reflected Castagnoli polynomial

using crc_tables = std::array<std::array<u32, 256>, 8>;

// tables[0] is the byte-at-a-time table; tables[k][b] advances tables[k-1][b]
// by one more zero byte, so eight bytes fold in one step.
constexpr crc_tables make_tables() {
    crc_tables t{};
    for (u32 b = 0; b < 256; ++b) {
        u32 c = b;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) != 0 ? (c >> 1) ^ k_polynomial : c >> 1;
        }
        t[0][b] = c;
    }
    for (u32 b = 0; b < 256; ++b) {
        for (std::size_t k = 1; k < 8; ++k) {
            const u32 previous = t[k - 1][b];
            t[k][b] = (previous >> 8) ^ t[0][previous & 0xFFu];
        }
    }
    return t;
}

constexpr crc_tables k_tables = make_tables();

// The raw register update (no initial value, no final complement).
u32 extend_table(u32 state, const u8* p, std::size_t size) {
    while (size > 0 && (reinterpret_cast<std::uintptr_t>(p) & 7u) != 0) {
        state = (state >> 8) ^ k_tables[0][(state ^ *p++) & 0xFFu];
        --size;
    }
    while (size >= 8) {
        const u64 word = load_u64(p) ^ state;
        state = k_tables[7][word & 0xFFu] ^ k_tables[6][(word >> 8) & 0xFFu] ^
                k_tables[5][(word >> 16) & 0xFFu] ^ k_tables[4][(word >> 24) & 0xFFu] ^
                k_tables[3][(word >> 32) & 0xFFu] ^ k_tables[2][(word >> 40) & 0xFFu] ^
                k_tables[1][(word >> 48) & 0xFFu] ^ k_tables[0][word >> 56];
        p += 8;
        size -= 8;
    }
    while (size > 0) {
        state = (state >> 8) ^ k_tables[0][(state ^ *p++) & 0xFFu];
        --size;
    }
    return state;
}

__attribute__((target("sse4.2"))) u32 extend_hardware(u32 state, const u8* p, std::size_t size) {
    u64 wide = state;
    while (size >= 8) {
        wide = _mm_crc32_u64(wide, load_u64(p));
        p += 8;
        size -= 8;
    }
    u32 narrow = static_cast<u32>(wide);
    if (size >= 4) {
        narrow = _mm_crc32_u32(narrow, load_u32(p));
        p += 4;
        size -= 4;
    }
    if (size >= 2) {
        narrow = _mm_crc32_u16(narrow, load_u16(p));
        p += 2;
        size -= 2;
    }
    if (size > 0) {
        narrow = _mm_crc32_u8(narrow, *p);
    }
    return narrow;
}

bool detect_hardware() {
    u32 features = 0;
    cpu_signature(nullptr, &features);
    return (features & (1u << 20)) != 0;  // CPUID.1:ECX bit 20, SSE4.2
}

const bool g_hardware = detect_hardware();

}  // namespace

bool crc32c_hardware_available() { return g_hardware; }

u32 crc32c_update_table(u32 crc, const void* data, std::size_t size) {
    if (data == nullptr || size == 0) {
        return crc;
    }
    return ~extend_table(~crc, static_cast<const u8*>(data), size);
}

u32 crc32c_update_hardware(u32 crc, const void* data, std::size_t size) {
    if (data == nullptr || size == 0) {
        return crc;
    }
    return ~extend_hardware(~crc, static_cast<const u8*>(data), size);
}

u32 crc32c_update(u32 crc, const void* data, std::size_t size) {
    return crc32c_hardware_available() ? crc32c_update_hardware(crc, data, size)
                                       : crc32c_update_table(crc, data, size);
}

u32 crc32c(const void* data, std::size_t size) { return crc32c_update(0, data, size); }

}  // namespace vmk
