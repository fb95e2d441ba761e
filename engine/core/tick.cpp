#include "engine/core/tick.h"

#include <cpuid.h>

#include "engine/core/system.h"

namespace vmk {

u32 ticks_convert(u64 ticks, double units_per_tick) {
    const double product = static_cast<double>(ticks) * units_per_tick;
    // From 2^32 - 128 up (halfway between the largest float below 2^32 and
    // 2^32) the single-precision value no longer fits 32 bits: clamp. Testing
    // the double first also keeps the narrowing within the range of float.
    // Written as !(x < limit) so that a NaN product lands here too.
    constexpr double k_limit = 4294967168.0;
    if (!(product < k_limit)) {
        return product != product ? 0u : 0xFFFFFFFFu;
    }
    const float narrowed = static_cast<float>(product);
    if (narrowed <= 0.0f) {
        return 0;
    }
    return static_cast<u32>(narrowed);
}

u32 ticks_to_ns(u64 ticks) { return ticks_convert(ticks, context().timer.ns_per_tick); }

u32 ticks_to_3000ths(u64 ticks) { return ticks_convert(ticks, context().timer.t3000_per_tick); }

u32 cpu_signature(u32* signature, u32* features) {
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    if (signature != nullptr) {
        *signature = eax;
    }
    if (features != nullptr) {
        *features = ecx;
    }
    return eax;
}

}  // namespace vmk
