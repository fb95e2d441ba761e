#include "src/core/frame_clock.h"

#include <cmath>

#include "engine/core/system.h"
#include "engine/core/tick.h"
#include "engine/core/timer.h"
#include "engine/gs/gs_service.h"

namespace core {
namespace {

frame_clock g_clock;

}  // namespace

frame_clock& clock() { return g_clock; }

void copy_render_time(frame_clock& c, float render_seconds) {
    c.render_time = render_seconds;
    // The render context's elapsed time stays below 2^20 s, so the product
    // fits 32 bits; anything else (negative, not a number) counts as 0.
    const double ticks = static_cast<double>(render_seconds) * 3000.0;
    c.render_ticks = ticks >= 1.0 && ticks < 4294967296.0 ? static_cast<vmk::u32>(ticks) : 0u;
}

void clock_step(frame_clock& c, vmk::u64 stamp, vmk::u64 elapsed_ns, float render_seconds) {
    vmk::u64 ns = elapsed_ns;
    if (ns > k_clock_max_ns) {
        ns = k_clock_max_ns;
    }
    if (ns < k_clock_min_ns) {
        ns = k_clock_min_ns;
    }
    c.frame_time = static_cast<float>(ns) / 1e9f;

    c.dt = k_clock_dt;
    c.dt_3000 = k_clock_dt_3000;
    c.dt2 = k_clock_dt2;
    c.inv_dt = k_clock_inv_dt;
    c.inv_dt2 = k_clock_inv_dt2;
    c.half_dt = k_clock_half_dt;
    c.dt_v = vmk::vec4::splat(k_clock_dt);
    c.dt2_v = vmk::vec4::splat(k_clock_dt2);
    c.inv_dt_v = vmk::vec4::splat(k_clock_inv_dt);
    c.inv_dt2_v = vmk::vec4::splat(k_clock_inv_dt2);
    c.half_dt_v = vmk::vec4::splat(k_clock_half_dt);

    c.stamp = stamp;

    if ((c.flags.load(std::memory_order_acquire) & k_clock_held) == 0) {
        c.game_time += k_clock_dt;
        c.game_ticks += k_clock_dt_3000;
        c.game_frames += 1;
    }
    copy_render_time(c, render_seconds);
}

void update_clock() {
    frame_clock& c = g_clock;
    const vmk::u64 now = perf_counter_now();
    const vmk::u64 elapsed = vmk::ticks_to_ns(now - c.stamp);
    clock_step(c, now, elapsed, vmk::gs_elapsed_time());
}

vmk::u32 apply_clock_request(frame_clock& c) {
    vmk::u32 seen = c.flags.load(std::memory_order_acquire);
    vmk::u32 next = 0;
    do {
        next = seen;
        if ((seen & k_clock_request_hold) != 0) {
            next |= k_clock_held;
        } else if ((seen & k_clock_request_release) != 0) {
            next &= ~k_clock_held;
        }
        next &= ~(k_clock_request_hold | k_clock_request_release);
    } while (!c.flags.compare_exchange_weak(seen, next, std::memory_order_acq_rel,
                                            std::memory_order_acquire));
    return next;
}

void clear_tick_clock_bits(frame_clock& c) {
    c.flags.fetch_and(~k_clock_tick_cleared, std::memory_order_acq_rel);
}

void reset_game_clock(frame_clock& c) {
    c.game_time = 0.0f;
    c.flags.store(0, std::memory_order_release);
    c.game_ticks = 0;
    c.game_frames = 0;
    vmk::gs_reset_elapsed_time();
    copy_render_time(c, vmk::gs_elapsed_time());
}

float time_seconds() {
    // Whole milliseconds in 64 bits: a 32-bit count would stop after 49.7 days
    // of the counter (which starts at boot).
    const double ms =
        std::floor(static_cast<double>(perf_counter_now()) * vmk::context().timer.ms_per_tick);
    return static_cast<float>(ms) / 1000.0f;
}

}  // namespace core
