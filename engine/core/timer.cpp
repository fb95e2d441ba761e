#include "engine/core/timer.h"

#include "engine/core/system.h"
#include "platform/clock/clock.h"

namespace vmk {

result timer_start() {
    const u64 f = platform::clock::frequency();
    if (f == 0) {
        return k_fail;
    }
    timer_state& t = context().timer;
    const double fd = static_cast<double>(f);
    t.frequency = f;
    t.ms_per_tick = 1.0 / (fd / 1000.0);
    t.us_per_tick = 1.0 / (fd / 1000000.0);
    t.ns_per_tick = 1.0 / (fd / 1000000000.0);
    t.t3000_per_tick = 1.0 / (fd / 3000.0);
    return k_ok;
}

void timer_stop() {}

}  // namespace vmk

vmk::u64 perf_counter_now() { return platform::clock::now(); }

vmk::u32 perf_ticks_to_us(vmk::u64 ticks) {
    double factor = vmk::context().timer.us_per_tick;
    if (factor == 0.0) {
        // Before the timer starts, read the frequency directly.
        const vmk::u64 f = platform::clock::frequency();
        factor = f != 0 ? 1000000.0 / static_cast<double>(f) : 0.0;
    }
    const double us = static_cast<double>(ticks) * factor;
    return us >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<vmk::u32>(us);
}
