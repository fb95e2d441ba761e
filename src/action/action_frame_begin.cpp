// Frame begin, time steps and time scales of the action manager.
//
// Every frame advances game time by a whole number of sixtieths of a second
// (the step). Pushes and pops of steps are queued and applied together at the
// next frame begin, so a frame never changes its step halfway. The five time
// groups have scales of their own; requested scales become current at frame
// begin too.

#include <atomic>
#include <mutex>

#include "engine/core/assert.h"
#include "engine/gs/gs_service.h"
#include "src/action/action_manager.h"
#include "src/action/action_state.h"
#include "src/action/action_time.h"
#include "src/action/shell_service.h"

namespace action {
namespace {

std::atomic<float> g_frame_ratio{1.0f};
std::atomic<float> g_frame_multiplier{1.0f};

// Queued step requests and requested scales are written from the game logic,
// which may run in the phase jobs of several threads.
std::mutex g_step_lock;

}  // namespace

float GetFrameRatio() { return g_frame_ratio.load(std::memory_order_relaxed); }
void SetFrameRatio(float ratio) { g_frame_ratio.store(ratio, std::memory_order_relaxed); }
float GetFrameMultiplier() { return g_frame_multiplier.load(std::memory_order_relaxed); }

}  // namespace action

void CActionManager::PushTimeStep(vmk::s32 step, const char* /*file*/, vmk::s32 /*line*/) {
    {
        std::lock_guard<std::mutex> lock(action::g_step_lock);
        const vmk::s32 n = m_step_request_count;
        if (n < 0 || n >= action::k_step_stack_size) {
            VMK_ASSERT(false, "more than 32 time-step requests in one frame: request dropped");
            return;
        }
        m_step_requests[n] = step;
        m_step_request_count = n + 1;
    }
    if (step == 0) {
        action::request_frame_copy(*this);  // the stopped game shows a still image
    }
}

void CActionManager::PopTimeStep(const char* /*file*/, vmk::s32 /*line*/) {
    std::lock_guard<std::mutex> lock(action::g_step_lock);
    const vmk::s32 n = m_step_request_count;
    if (n < 0 || n >= action::k_step_stack_size) {
        VMK_ASSERT(false, "more than 32 time-step requests in one frame: request dropped");
        return;
    }
    m_step_requests[n] = action::k_step_pop;
    m_step_request_count = n + 1;
}

void CActionManager::SetTimeScale(vmk::s32 group, float scale) {
    if (group < 0 || group >= action::k_time_group_count) {
        VMK_ASSERT(false, "time group outside 0-4");
        return;
    }
    std::lock_guard<std::mutex> lock(action::g_step_lock);
    m_requested_scale[group] = scale;
}

bool CActionManager::IsHalfRate() {
    shell::service& d = shell::seam();
    return d.fps_mode() == 0 || d.half_rate();
}

void CActionManager::UpdateFrameRates() {
    // 1-3. Rates of the step (a stopped game keeps the rates of one sixtieth).
    const vmk::s32 k = m_step != 0 ? m_step : 1;
    m_fps = 60 / k;
    m_fps_float = static_cast<float>(m_fps);
    m_seconds_per_frame = static_cast<float>(k) / 60.0f;
    m_gravity_step = static_cast<float>(k * k) * action::k_gravity_per_step2;
    // 4. Each group's seconds per frame.
    for (vmk::s32 g = 0; g < action::k_time_group_count; ++g) {
        m_group_seconds_per_frame[g] = m_group_scale[g] * m_global_scale * m_seconds_per_frame;
    }
    // 5. The present interval in 60 Hz refreshes.
    vmk::gs_seam().set_present_interval(k);
    // 6. The published rates.
    action::g_frame_ratio.store(m_fps_float / 60.0f, std::memory_order_relaxed);
    action::g_frame_multiplier.store(60.0f / m_fps_float, std::memory_order_relaxed);
}

void CActionManager::BeginFrameTiming() {
    action::g_frame_ratio.store(m_fps_float / 60.0f, std::memory_order_relaxed);
    UpdateFrameRates();
    action::g_frame_multiplier.store(IsHalfRate() ? 2.0f : 1.0f, std::memory_order_relaxed);
    vmk::gs_seam().reset_view_projection();
}

void CActionManager::BeginFrame() {
    // 1. A new frame has had no repeat pass yet.
    m_repeat_count = 0;
    // 2. The requested scales become current.
    {
        std::lock_guard<std::mutex> lock(action::g_step_lock);
        for (vmk::s32 g = 0; g < action::k_time_group_count; ++g) {
            m_group_scale[g] = m_requested_scale[g];
            m_group_square[g] = m_requested_scale[g] * m_requested_scale[g];
        }
    }
    // 3. The actions queued for deletion go.
    RunDeletions();
    // 4-7. The step requests, in call order. They are taken out of the queue
    // first, so a request made while they are applied waits for the next frame.
    vmk::s32 requests[action::k_step_stack_size];
    vmk::s32 count = 0;
    {
        std::lock_guard<std::mutex> lock(action::g_step_lock);
        count = m_step_request_count;
        if (count < 0 || count > action::k_step_stack_size) {
            VMK_ASSERT(false, "time-step request count outside the queue");
            count = count < 0 ? 0 : action::k_step_stack_size;
        }
        for (vmk::s32 i = 0; i < count; ++i) {
            requests[i] = m_step_requests[i];
        }
        m_step_request_count = 0;
    }
    if (count != 0 || m_override_step != 0) {
        vmk::s32 depth = m_step_depth;
        if (depth < 0 || depth > action::k_step_stack_top) {
            depth = depth < 0 ? 0 : action::k_step_stack_top;
        }
        for (vmk::s32 i = 0; i < count; ++i) {
            const vmk::s32 r = requests[i];
            if (r == action::k_step_pop) {
                // Pops at the bottom keep returning the bottom entry.
                if (depth > 0) {
                    --depth;
                }
                m_step = m_step_stack[depth];
            } else {
                // Pushes at the top overwrite the top entry.
                m_step_stack[depth] = m_step;
                if (depth < action::k_step_stack_top) {
                    ++depth;
                }
                m_step_stack[depth] = r;
                m_step = r;
            }
        }
        m_step_depth = depth;
        if (m_override_step != 0) {
            m_step = m_override_step;
            m_override_step = 0;
        }
        UpdateFrameRates();
        if (m_step == 0) {
            action::request_frame_copy(*this);
        }
    }
    // 9. The game-state requests.
    ProcessStateRequests();
}
