// Conversion of performance-counter ticks with the timer's factors, and the
// processor signature.
#pragma once

#include "engine/core/types.h"

namespace vmk {

// Ticks as nanoseconds, with the timer's nanoseconds-per-tick factor. The
// product is taken in double precision, narrowed to single precision (24
// significant bits) and truncated; a value that does not fit 32 bits gives
// 0xFFFFFFFF. 0 before the timer has started.
u32 ticks_to_ns(u64 ticks);

// Ticks as units of 1/3000 s, by the same rule.
u32 ticks_to_3000ths(u64 ticks);

// The same conversion with an explicit factor (units per tick).
u32 ticks_convert(u64 ticks, double units_per_tick);

// CPUID leaf 1, subleaf 0: returns EAX (family, model, stepping); writes it to
// *signature and ECX (the feature flags) to *features where those are not null.
u32 cpu_signature(u32* signature, u32* features);

}  // namespace vmk
