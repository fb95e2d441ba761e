// The fixed-step frame clock read by game code everywhere.
//
// The frame tick rewrites the clock at its end: the real frame time (the time
// since the previous update, clamped to 1 ns ... 1 s), the fixed-step values of
// a 1/60 s frame, and - while the game clock is not held - the game time, the
// game ticks (units of 1/3000 s) and the game frame count. The fixed-step
// values are rewritten every tick so that readers on any thread see constant
// values without locking; they are exact bit patterns (dt is the float just
// below 1/60, and the others follow from it).
//
// The flag word: bit 0 holds the game clock; bits 1 and 29 are cleared at the
// start of every tick; bit 31 asks to hold and bit 30 to release, applied at
// the next tick (bit 31 wins). The action manager's state changes set the
// requests from any thread, so the word is atomic; the rest of the clock is
// written by the main thread between phases only.
#pragma once

#include <atomic>
#include <bit>

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/core/startup_constants.h"

namespace core {

inline constexpr vmk::u32 k_clock_held = 0x1u;
inline constexpr vmk::u32 k_clock_tick_cleared = 0x20000002u;  // bits 1 and 29
inline constexpr vmk::u32 k_clock_request_release = 0x40000000u;
inline constexpr vmk::u32 k_clock_request_hold = 0x80000000u;

// The fixed step and what follows from it.
inline constexpr float k_clock_dt = std::bit_cast<float>(0x3C888888u);       // 0.016666666
inline constexpr vmk::u32 k_clock_dt_3000 = 50;                              // dt in 1/3000 s
inline constexpr float k_clock_dt2 = std::bit_cast<float>(0x3991A2B3u);      // 0.00027777776
inline constexpr float k_clock_inv_dt = std::bit_cast<float>(0x42700001u);   // 60.000004
inline constexpr float k_clock_inv_dt2 = std::bit_cast<float>(0x45610002u);  // 3600.0005
inline constexpr float k_clock_half_dt = std::bit_cast<float>(0x3C088888u);  // 0.008333333

// Real frame time bounds, in nanoseconds.
inline constexpr vmk::u64 k_clock_min_ns = 1;
inline constexpr vmk::u64 k_clock_max_ns = 1000000000;

struct frame_clock {
    std::atomic<vmk::u32> flags{0};

    vmk::u64 stamp = 0;       // performance counter at the last update
    float frame_time = 0.0f;  // real frame time, seconds

    float dt = 0.0f;
    vmk::u32 dt_3000 = 0;
    float dt2 = 0.0f;
    float inv_dt = 0.0f;
    float inv_dt2 = 0.0f;
    float half_dt = 0.0f;
    vmk::vec4 dt_v;
    vmk::vec4 dt2_v;
    vmk::vec4 inv_dt_v;
    vmk::vec4 inv_dt2_v;
    vmk::vec4 half_dt_v;

    float game_time = 0.0f;   // seconds
    vmk::u32 game_ticks = 0;  // units of 1/3000 s
    vmk::u32 game_frames = 0;

    float render_time = 0.0f;   // the render context's elapsed time, seconds
    vmk::u32 render_ticks = 0;  // the same in units of 1/3000 s, truncated
};

// The process's frame clock.
frame_clock& clock();

// One clock update at counter value `stamp`, `elapsed_ns` after the previous
// one, with the render context's elapsed time `render_seconds`: the clamped
// real frame time, the fixed-step values, the new stamp, the game values when
// the clock is not held, and the render time.
void clock_step(frame_clock& c, vmk::u64 stamp, vmk::u64 elapsed_ns, float render_seconds);

// The update at the end of every tick: reads the performance counter once and
// converts the difference to the previous stamp with the engine's timer.
void update_clock();

// Applies a hold or release request of the flag word (hold wins) and clears
// both request bits. Returns the new word.
vmk::u32 apply_clock_request(frame_clock& c);

// Clears bits 1 and 29 of the flag word.
void clear_tick_clock_bits(frame_clock& c);

// The reset of a mode switch: game time, flag word, game ticks and game frame
// count to 0, the render context's elapsed time reset, the render time copied.
void reset_game_clock(frame_clock& c);

// Copies the render context's elapsed time and its value in units of 1/3000 s.
void copy_render_time(frame_clock& c, float render_seconds);

// The performance counter in whole milliseconds, divided by 1000.
float time_seconds();

}  // namespace core
