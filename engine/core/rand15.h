// The game's shared 15-bit random state: one process-wide word, 0x12345678 at
// start, stepped as state = (state x 85 + 127) & 0x7FFF. A draw answers the
// new state (0 to 32,767), so the first draw is 13,911. Every user advances
// the same state: a draw anywhere changes what the next user gets. Code that
// needs a repeatable sequence saves the state, seeds it, draws and restores it.
//
// Not locked: the game thread draws from it.
#pragma once

#include "engine/core/types.h"

namespace vmk {

inline constexpr u32 k_rand15_start = 0x12345678u;

namespace rand15_detail {
inline constinit u32 g_state = k_rand15_start;
}  // namespace rand15_detail

// One step of the generator from `state`.
constexpr u32 rand15_step(u32 state) { return (state * 85u + 127u) & 0x7FFFu; }

// Advances the shared state and answers it.
inline u32 quick_rand() {
    rand15_detail::g_state = rand15_step(rand15_detail::g_state);
    return rand15_detail::g_state;
}
// The game's name for the same draw.
inline u32 game_rand15() { return quick_rand(); }
inline u32 rand15_state() { return rand15_detail::g_state; }
inline void rand15_set_state(u32 state) { rand15_detail::g_state = state; }

}  // namespace vmk
