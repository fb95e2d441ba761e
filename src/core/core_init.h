// The core start-up and shutdown: the heaps, the engine system with the job
// system and the default file access, the pad layer, the parallel-for pool,
// the matrix-stack heaps, the collision library, the phase scheduler, the node
// pool and the engine action controller - and the pending request for the main
// game mode that the first frame tick carries out.
//
// Both run on the main thread. core::shutdown takes down what core::init
// brought up, also after an init that failed part-way.
#pragma once

#include <atomic>

#include "engine/core/types.h"

namespace core {

struct phase_host;

// Generated object ids (the physics props take theirs from here).
inline constexpr vmk::u32 k_object_id_first = 0x10000000u;
extern std::atomic<vmk::u32> object_id_counter;

// 0 when the core is up; a negative status when the heaps, the engine system or
// the phase scheduler could not be started (what did start stays up for
// core::shutdown).
vmk::result init();

void shutdown();

// True between an init that brought the heaps up and the shutdown.
bool core_up();

// The phase scheduler's host as init installs it: the action manager's state
// mask and state-request queue, read through the action frame service.
phase_host game_phase_host();

}  // namespace core
