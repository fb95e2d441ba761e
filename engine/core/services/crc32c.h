// CRC-32C (Castagnoli polynomial 0x1EDC6F41, reflected 0x82F63B78; initial
// value all ones, final complement): the check value of "123456789" is
// 0xE3069283 and the sum of no bytes is 0.
//
// Two paths compute the same sums: the processor's CRC-32C instruction (eight
// bytes at a time, then four, two and one for the tail) and a table path
// (eight tables, eight bytes a step) for processors without it.
#pragma once

#include <cstddef>

#include "engine/core/types.h"

namespace vmk {

// The sum of `size` bytes, by the fastest path this processor has.
u32 crc32c(const void* data, std::size_t size);

// Continues a sum: crc32c_update(crc32c(a), b) is the sum of a followed by b,
// and crc32c_update(0, b) is crc32c(b).
u32 crc32c_update(u32 crc, const void* data, std::size_t size);

// The two paths by name. crc32c_update_hardware must only be called when
// crc32c_hardware_available() is true.
u32 crc32c_update_table(u32 crc, const void* data, std::size_t size);
u32 crc32c_update_hardware(u32 crc, const void* data, std::size_t size);
bool crc32c_hardware_available();

}  // namespace vmk
