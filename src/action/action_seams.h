// What the action manager needs of subsystems built after it: the motion
// manager's entries for the motion jobs, the visibility manager's update, and
// the render-target manager's rebuild flag. Each subsystem installs its part
// when it comes up; until then the manager goes without.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/core/phase.h"

class CActionBase;

namespace action {

// State-request code: pop the topmost suspension marker (state 14).
inline constexpr vmk::s32 k_state_pop_suspension = 0x7ffffffc;
inline constexpr vmk::s32 k_state_pop = 0x7ffffffd;

// One motion entry of the motion manager (type 5): entries with flag 0x2 or
// kind 1 get no job; kind 2 runs the fighter job, any other kind the walker job.
struct motion_entry {
    vmk::u32 flags = 0;
    vmk::s32 kind = 0;
};

struct motion_jobs {
    // The pending collision requests of the physics queries.
    void (*run_collision_requests)() = nullptr;
    // The physics-prop manager's preparation.
    void (*prepare_props)() = nullptr;
    // The entries of the live motion manager.
    vmk::u32 (*count)(CActionBase* motion_manager) = nullptr;
    motion_entry* (*entry)(CActionBase* motion_manager, vmk::u32 index) = nullptr;
    // Job bodies (object = the entry).
    core::job_fn fighter_job = nullptr;
    core::job_fn walker_job = nullptr;
};
// Installs (null: none); returns the previous one. Must outlive its use.
const motion_jobs* set_motion_jobs(const motion_jobs* jobs);

// CActionVisibleManager::VisibleUpdate on the live visibility manager (type 10).
using visible_update_fn = void (*)(CActionBase* visible_manager);
visible_update_fn set_visible_update(visible_update_fn fn);

// The render-target manager's rebuild flag (set on the frame of a resolution
// switch, cleared at the next frame end).
inline std::atomic<vmk::u32> g_render_target_rebuild{0};

}  // namespace action
