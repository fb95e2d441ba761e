// Game states, render-pass sets, the repeat pass and the draw phase of the
// action manager.

#include "src/action/action_state.h"

#include <cmath>
#include <mutex>

#include "engine/core/assert.h"
#include "engine/gs/gs_service.h"
#include "src/action/action_draw.h"
#include "src/action/action_input.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/action/action_time.h"
#include "src/action/render_pass.h"
#include "src/action/shell_service.h"
#include "src/camera/camera_service.h"
#include "src/core/frame_clock.h"
#include "src/core/frame_tick.h"
#include "src/effect/effect_service.h"
#include "src/memory/alloc.h"
#include "src/msg/msg_service.h"
#include "src/pause/pause_service.h"
#include "src/phys_app/physics_service.h"
#include "src/render/render_service.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_service.h"
#include "src/stage/stage_service.h"
#include "src/system_utility/system_utility.h"

namespace action {
namespace {

// State requests come from the game logic, which may run in the phase jobs of
// several threads; the queue is consumed at frame begin.
std::mutex g_state_lock;

// Nesting of the pause: the default callback and the system pause share it.
// Main thread only (frame begin and the system-utility calls).
vmk::s32 g_pause_nesting = 0;

bool system_event_pending() { return system_utility::test_system_flags(k_system_event_mask) != 0; }

bool clock_held() { return (core::clock().flags.load(std::memory_order_relaxed) & 1u) != 0; }

bool frozen_state(vmk::s32 s) { return s >= 0 && s < 32 && ((k_frozen_states >> s) & 1u) != 0; }

// The stopped test of the draw phase (the pass-set choice adds a step of 0).
bool draw_stopped(CActionManager& m) {
    const bool still_allowed =
        shell::seam().dynamic_resolution() || !render::seam().render_target_rebuild();
    return (still_allowed && clock_held()) ||
           (m.m_state_mask.load(std::memory_order_relaxed) & k_state_pause_bit) != 0 ||
           system_event_pending();
}

// Appends a state request; false (with an assertion) when the queue is full.
bool append_state_request(CActionManager& m, vmk::s32 request) {
    std::lock_guard<std::mutex> lock(g_state_lock);
    const vmk::s32 n = m.m_state_request_count;
    if (n < 0 || n >= k_state_stack_size) {
        VMK_ASSERT(false, "more than 16 state requests in one frame: request dropped");
        return false;
    }
    m.m_state_requests[n] = request;
    m.m_state_request_count = n + 1;
    return true;
}

// The state stack's top index, kept inside the stack.
vmk::s32 state_top(CActionManager& m) {
    vmk::s32 top = m.m_state_top;
    if (top < 0 || top >= k_state_stack_size) {
        VMK_ASSERT(false, "state stack top outside the stack");
        top = top < 0 ? 0 : k_state_stack_size - 1;
        m.m_state_top = top;
    }
    return top;
}

// Removes the topmost entry that is (`marker` true) or is not (false) the
// suspension marker, then enters the new top state. Ignored when there is no
// such entry; refused when it is the last entry of the stack.
void pop_state(CActionManager& m, bool marker) {
    const vmk::s32 top = state_top(m);
    vmk::s32 i = top;
    while (i >= 0 && (m.m_state_stack[i] == k_state_suspension) != marker) {
        --i;
    }
    if (i < 0) {
        return;
    }
    if (top == 0) {
        VMK_ASSERT(false, "state pop on an empty stack: ignored");
        return;
    }
    for (vmk::s32 j = i; j < top; ++j) {
        m.m_state_stack[j] = m.m_state_stack[j + 1];
    }
    m.m_state_stack[top] = 0;
    m.m_state_top = top - 1;
    m.SetState(m.m_state_stack[top - 1]);
}

void push_state(CActionManager& m, vmk::s32 state) {
    vmk::s32 top = state_top(m);
    m.m_state_stack[top] = m.m_state;
    if (top < k_state_stack_size - 1) {
        ++top;
    } else {
        VMK_ASSERT(false, "state stack full: the top entry is overwritten");
    }
    m.m_state_stack[top] = state;
    m.m_state_top = top;
    m.SetState(state);
}

// Running sequence types during which a pause leaves sound alone.
bool no_pause_sequence(vmk::s32 type) {
    switch (type) {
        case seq::k_sequence_none:
        case 101:
        case 102:
        case 103:
        case 114:
        case 128:
        case 129:
        case 131:
        case 142:
        case 146:
        case 149:
        case 241:
        case 244:
            return true;
        default:
            return false;
    }
}

void enter_pause() {
    const vmk::s32 before = g_pause_nesting++;
    if (before != 0) {
        return;  // only the first level acts
    }
    seq::service& sequence = seq::seam();
    classes& game = classes_seam();
    if (!sequence.sequence_manager_exists() || no_pause_sequence(sequence.sequence_type())) {
        system_utility::set_overlay_mode(0);
        return;
    }
    system_utility::set_overlay_mode(0);
    CActionManager* m = CActionManager::Get();
    if (m != nullptr && core::current_input_context().first != 47) {
        CActionBase* select = m->GetAction(k_type_select_pause);
        CActionBase* pause = m->GetAction(k_type_pause_manager);
        if ((select == nullptr || !pause_screen::seam().select_pause_open(select)) &&
            pause != nullptr && game.pause_restricted(pause)) {
            game.set_pause_kind(pause, 0);
            snd::seam().pause_sound();
            return;
        }
    }
    if (m != nullptr) {
        if (CActionBase* window = m->GetAction(k_type_interruption); window != nullptr) {
            game.notify_interruption(window);
        }
    }
    snd::seam().pause_sound();
}

void leave_pause() {
    if (g_pause_nesting > 1) {
        --g_pause_nesting;
    } else if (g_pause_nesting == 1) {
        if (system_utility::get_overlay_mode() == 0) {
            snd::seam().resume_sound();
        }
        system_utility::set_overlay_mode(0);
        g_pause_nesting = 0;
    }
}

constexpr vmk::s8 k_normal_set[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 14,
                                    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
constexpr vmk::s8 k_stopped_set[] = {23, 24, 25};
constexpr vmk::s8 k_repeat_first_set[] = {1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                          14, 15, 16, 17, 18, 19, 20, 21, 22};
constexpr vmk::s8 k_2d_set[] = {25};

template <std::size_t N>
constexpr vmk::s32 count_of(const vmk::s8 (&)[N]) {
    return static_cast<vmk::s32>(N);
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The blurred still picture: the live picture at half size, blurred both
// ways, drawn back at full size.
void draw_still_picture() {
    render::service& r = render::seam();
    float weights[6];
    still_picture_weights(weights);
    r.still_downsample(k_target_scene, k_target_still_half);
    r.still_blur(k_target_still_half, k_target_blur_a, true, weights);
    r.still_blur(k_target_blur_a, k_target_blur_b, false, weights);
    r.still_upsample(k_target_blur_b);
    r.restore_screen_viewport();
}

}  // namespace

const vmk::s8* pass_set_passes(vmk::s32 set, vmk::s32* count) {
    const vmk::s8* ids = nullptr;
    vmk::s32 n = 0;
    switch (set) {
        case k_pass_set_normal:
        case k_pass_set_repeat_second:
            ids = k_normal_set;
            n = count_of(k_normal_set);
            break;
        case k_pass_set_stopped:
            ids = k_stopped_set;
            n = count_of(k_stopped_set);
            break;
        case k_pass_set_repeat_first:
            ids = k_repeat_first_set;
            n = count_of(k_repeat_first_set);
            break;
        case k_pass_set_2d:
            ids = k_2d_set;
            n = count_of(k_2d_set);
            break;
        default:
            break;
    }
    if (count != nullptr) {
        *count = n;
    }
    return ids;
}

void setup_frame_parts(CActionManager& m) {
    InitPassTable();
    {
        heap_scope heap(k_heap_instance);
        if (m.m_pad_listener == nullptr) {
            m.m_pad_listener = input::seam().make_listener(k_manager_pad_slot, k_manager_pad_row);
        }
        for (vmk::s32 id = 0; id < k_render_pass_count; ++id) {
            if (m.m_passes[id] == nullptr) {
                m.m_passes[id] = id == CRenderPassRepeatFade::k_id
                                     ? static_cast<CRenderPass*>(new CRenderPassRepeatFade())
                                     : new CRenderPass(id);
            }
        }
    }
    for (vmk::s32 set = 0; set < k_pass_set_count; ++set) {
        vmk::s32 n = 0;
        const vmk::s8* ids = pass_set_passes(set, &n);
        for (vmk::s32 i = 0; i < k_render_pass_count; ++i) {
            m.m_pass_sets[set][i] = i < n ? m.m_passes[ids[i]] : nullptr;
        }
    }
    m.m_pass_set = m.m_pass_sets[k_pass_set_normal];
    if (m.m_default_callback == nullptr) {
        m.m_default_callback = m.AddStateCallback(default_state_callback);
    }
}

void release_frame_parts(CActionManager& m) {
    for (auto& set : m.m_pass_sets) {
        for (CRenderPass*& p : set) {
            p = nullptr;
        }
    }
    for (CRenderPass*& p : m.m_passes) {
        delete p;
        p = nullptr;
    }
    m.m_pass_set = m.m_pass_sets[k_pass_set_normal];
    input::seam().free_listener(m.m_pad_listener);
    m.m_pad_listener = nullptr;
    if (m.m_default_callback != nullptr) {
        m.RemoveStateCallback(m.m_default_callback);
        m.m_default_callback = nullptr;
    }
}

void default_state_callback(vmk::s32 old_state, vmk::s32 new_state) {
    if (old_state == k_state_pause) {
        leave_pause();
    }
    if (new_state == k_state_pause) {
        enter_pause();
    }
}

vmk::s32 pause_nesting() { return g_pause_nesting; }
void reset_pause_nesting() { g_pause_nesting = 0; }

void request_frame_copy(CActionManager& m) {
    if (CActionBase* copy = m.GetAction(k_type_frame_copy); copy != nullptr) {
        classes_seam().request_frame_copy(copy);
    }
}

void still_picture_weights(float* weights) {
    double w[6];
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) {
        w[i] = std::exp(-0.78125 * i * i);
        sum += i == 0 ? w[i] : 2.0 * w[i];
    }
    for (int i = 0; i < 6; ++i) {
        weights[i] = static_cast<float>(w[i] / sum);
    }
}

void repeat_fade_quad(float value, float w, float h, render::fade_vertex* quad) {
    const float half = w * 0.5f;
    const float s = std::sqrt(1.0f - clamp01(value)) * (half + 100.0f);
    const float inv_w = w > 0.0f ? 1.0f / w : 0.0f;
    quad[0] = {half + s + 100.0f, 0.0f, (half + 100.0f) * inv_w - 0.25f, 0.0f};
    quad[1] = {half + s - 100.0f, h, (half - 100.0f) * inv_w - 0.25f, 1.0f};
    quad[2] = {w + s, h, 0.75f, 1.0f};
    quad[3] = {w + s, 0.0f, 0.75f, 0.0f};
}

void ExecRepeatSetup(CActionManager& m) {
    if ((m.m_repeat_flags & k_repeat_active) == 0) {
        return;
    }
    vmk::gs_sync_render();
    const bool first = m.m_repeat_count == 0;
    if (first && m.m_fade_mode != 0) {
        m.m_fade_value = m.m_fade_duration == 0.0f
                             ? m.m_fade_target
                             : clamp01(m.m_fade_start + (m.m_fade_target - m.m_fade_start) *
                                                            m.m_fade_elapsed / m.m_fade_duration);
        m.m_fade_elapsed += m.m_group_scale[0] * m.m_global_scale;
        vmk::gs_seam().set_look_at(m.m_view_eye, m.m_view_target, m.m_view_up);
        render::seam().draw_group_set_view();
        if (m.m_fade_elapsed >= m.m_fade_duration && m.m_fade_target == 0.0f) {
            m.m_repeat_flags &= ~k_repeat_wanted;
        }
    }
    render::seam().draw_group_update();
    camera::seam().set_repeat_projection(!first, m.m_repeat_fov, m.m_repeat_near, m.m_repeat_far);
    for (vmk::s32 type : {k_type_draw_request_pool, k_type_light_manager}) {
        if (CActionBase* a = m.GetAction(type); a != nullptr) {
            heap_scope heap(a->m_heap_category);
            a->ExecAfterCamera();
        }
    }
}

}  // namespace action

// ---- game states ----

void CActionManager::RequestState(vmk::s32 request) {
    action::append_state_request(*this, request);
}

void CActionManager::ProcessStateRequests() {
    using namespace action;
    // 1. The system suspension follows the system events.
    const bool event = system_event_pending();
    if (event && m_state != k_state_system) {
        append_state_request(*this, k_state_system);
        if (CActionBase* message = GetAction(k_type_message); message != nullptr) {
            msg::seam().talk_system_pause(message, 1);
        }
    } else if (!event && m_state == k_state_system) {
        append_state_request(*this, k_state_pop);
        if (CActionBase* message = GetAction(k_type_message); message != nullptr) {
            msg::seam().talk_system_pause(message, 0);
        }
    }
    // 2. The transient state enters the top state again.
    if (m_state == k_state_reenter) {
        SetState(m_state_stack[state_top(*this)]);
    }
    // 3-4. The queued requests in call order. They leave the queue first, so
    // requests made by the state callbacks wait for the next frame.
    vmk::s32 requests[k_state_stack_size];
    vmk::s32 count = 0;
    {
        std::lock_guard<std::mutex> lock(g_state_lock);
        count = m_state_request_count;
        if (count < 0 || count > k_state_stack_size) {
            VMK_ASSERT(false, "state request count outside the queue");
            count = count < 0 ? 0 : k_state_stack_size;
        }
        for (vmk::s32 i = 0; i < count; ++i) {
            requests[i] = m_state_requests[i];
        }
        m_state_request_count = 0;
    }
    for (vmk::s32 i = 0; i < count; ++i) {
        const vmk::s32 r = requests[i];
        if (r == k_state_pop) {
            pop_state(*this, false);
        } else if (r == k_state_pop_suspension) {
            pop_state(*this, true);
        } else {
            push_state(*this, r);
        }
    }
}

void CActionManager::SetState(vmk::s32 state) {
    using namespace action;
    // 1. The callbacks, the last registered first.
    for (StateCallback* e = m_state_callbacks.first(); e != nullptr;) {
        StateCallback* next = e->link.next_owner;
        if (e->callback != nullptr) {
            e->callback(m_state, state);
        }
        e = next;
    }
    // 2-3. Entering or leaving the world-frozen states holds or releases the
    // game clock at the next tick.
    std::atomic<vmk::u32>& flags = core::clock().flags;
    const bool was_frozen = frozen_state(m_state);
    const bool frozen = frozen_state(state);
    if (was_frozen && !frozen) {
        if ((flags.load(std::memory_order_relaxed) & core::k_clock_held) != 0) {
            flags.fetch_or(core::k_clock_request_release, std::memory_order_relaxed);
        }
        flags.fetch_and(~core::k_clock_request_hold, std::memory_order_relaxed);
    } else if (!was_frozen && frozen) {
        request_frame_copy(*this);
        if ((flags.load(std::memory_order_relaxed) & core::k_clock_held) == 0) {
            flags.fetch_or(core::k_clock_request_hold, std::memory_order_relaxed);
        }
        flags.fetch_and(~core::k_clock_request_release, std::memory_order_relaxed);
    } else if (state != m_state && (state == k_state_system || state == k_state_pause)) {
        request_frame_copy(*this);
    }
    // 4. The new state.
    m_state_mask.store(1u << (static_cast<vmk::u32>(state) & 31u), std::memory_order_relaxed);
    m_state = state;
}

CActionManager::StateCallback* CActionManager::AddStateCallback(void (*callback)(vmk::s32,
                                                                                 vmk::s32)) {
    StateCallback* entry = nullptr;
    {
        action::heap_scope heap(k_heap_instance);
        entry = new StateCallback;
    }
    entry->callback = callback;
    entry->link.insert_after(m_state_callbacks);
    return entry;
}

void CActionManager::RemoveStateCallback(StateCallback* entry) {
    if (entry == nullptr) {
        return;
    }
    entry->link.unlink();
    delete entry;
}

void CActionManager::RequestWaitState() {
    if ((m_wait_state & action::k_wait_requested) == 0) {
        if (action::append_state_request(*this, action::k_state_wait)) {
            m_wait_state |= action::k_wait_requested;
        }
    }
}

void CActionManager::AllowLeaveWaitState() {
    if (m_wait_state == action::k_wait_requested) {
        m_wait_state |= action::k_wait_may_leave;
    }
}

void CActionManager::LeaveWaitState() {
    constexpr vmk::u8 both = action::k_wait_requested | action::k_wait_may_leave;
    if ((m_wait_state & both) == both) {
        if (action::append_state_request(*this, action::k_state_pop)) {
            m_wait_state = 0;
        }
    }
}

void CActionManager::EnterSystemPause() { action::enter_pause(); }
void CActionManager::LeaveSystemPause() { action::leave_pause(); }

// ---- pass sets and the repeat pass ----

void CActionManager::SelectPassSet() {
    using namespace action;
    vmk::s32 set = k_pass_set_normal;
    if (draw_stopped(*this) || m_step == 0) {
        set = k_pass_set_stopped;
    } else if ((m_repeat_flags & k_repeat_active) != 0) {
        vmk::gs_sync_render();
        set = m_repeat_count != 0 ? k_pass_set_repeat_second : k_pass_set_repeat_first;
    } else if (is_2d_only_sequence(seq::seam().sequence_type())) {
        set = k_pass_set_2d;
    }
    m_pass_set = m_pass_sets[set];
}

void CActionManager::UpdateRepeatFlags() {
    using namespace action;
    if ((m_repeat_flags & (k_repeat_active | k_repeat_wanted)) == k_repeat_wanted) {
        m_repeat_flags |= k_repeat_active;
        snd::seam().set_single_pass(0);
    } else if ((m_repeat_flags & k_repeat_active) != 0 && (m_repeat_flags & k_repeat_wanted) == 0) {
        m_repeat_flags &= ~k_repeat_active;
        snd::seam().set_single_pass(1);
    }
}

void CActionManager::EndFirstPass() {
    render::seam().copy_target(action::k_target_scene, action::k_target_still);
    ++m_repeat_count;
}

void CActionManager::StartRepeatFade(vmk::s32 mode, float duration, vmk::s32 fade_in) {
    using namespace action;
    vmk::s32 fov = 9102;
    float near_plane = 0.1f;
    float far_plane = 1000.0f;
    if (!camera::seam().current_lens(&fov, &near_plane, &far_plane)) {
        fov = 9102;
        near_plane = 0.1f;
        far_plane = 1000.0f;
    }
    m_repeat_fov = fov;
    m_repeat_near = near_plane;
    m_repeat_far = far_plane;
    m_fade_mode = mode;
    m_fade_elapsed = 0.0f;
    m_fade_start = clamp01(m_fade_value);
    m_fade_duration = duration;
    if (fade_in != 0) {
        m_repeat_flags |= k_repeat_wanted;
        m_fade_target = 1.0f;
    } else {
        m_fade_target = 0.0f;
        if (!(duration > 0.0f)) {
            m_repeat_flags &= ~k_repeat_wanted;
        }
    }
}

void CActionManager::DrawRepeatFade() {
    using namespace action;
    render::service& r = render::seam();
    r.bind_target(k_target_output);
    r.bind_texture(k_target_still, 0);
    const float w = r.bound_width();
    const float h = r.bound_height();
    if (m_fade_mode == 1 && w > 0.0f && h > 0.0f) {
        render::fade_vertex quad[4];
        repeat_fade_quad(m_fade_value, w, h, quad);
        r.draw_quad(quad);
    }
    r.rebind_previous_target();
}

float CActionManager::GetRepeatFadeOffset() {
    if (m_fade_mode != 1) {
        return 0.0f;
    }
    return (1.0f - std::sqrt(1.0f - action::clamp01(m_fade_value))) * -0.25f;
}

bool CActionManager::IsRenderSuspended() {
    shell::service& d = shell::seam();
    if (!d.frame_flag()) {
        return false;
    }
    const bool half = d.half_rate();
    if (d.dynamic_rs() != 0 && !half && d.display_change() != 0) {
        return false;
    }
    if (render::seam().render_target_rebuild() && !d.dynamic_resolution()) {
        return false;
    }
    if (d.fps_mode() != 0 && !half) {
        return false;
    }
    return true;
}

void CActionManager::FinishMotionJobs() {
    if (m_motion_jobs != 0) {
        physics::seam().finish_motion_jobs();
    }
}

// ---- the draw phase ----

void CActionManager::ExecDraw() {
    using namespace action;
    render::service& r = render::seam();
    vmk::gs_service& gs = vmk::gs_seam();
    const bool suspended = IsRenderSuspended();
    // 1. The screen filter prepares.
    m_frame_end_flag = 0;
    if (!suspended) {
        effect::seam().screen_filter_prepare();
    }
    // 2. A clean render context.
    gs.reset_matrix_stack();
    gs.sprite_batch_reset();
    gs.set_depth_state(0);
    // 3. Live picture or still picture.
    if (draw_stopped(*this)) {
        if (m_state == k_state_wait) {
            CActionBase* stage = GetAction(k_type_stage);
            if (stage != nullptr && stage::seam().stage_selected(stage)) {
                if (stage::seam().stage_ready(stage)) {
                    LeaveWaitState();
                }
                r.copy_target(k_target_scene, k_target_still);
            } else {
                LeaveWaitState();
            }
        } else if (m_state != k_state_pause && !system_event_pending() && m_still_picture == 0) {
            draw_still_picture();
            m_still_picture = 1;
        }
        r.present_still();
    } else if (m_step == 0) {
        r.present_still();
        m_still_picture = 0;
    } else {
        if (!suspended) {
            r.select_live_output(m_repeat_count == 0);
        }
        m_still_picture = 0;
    }
    // 4. The passes of the frame's set.
    r.select_frame_target(k_target_scene);
    r.refresh_scene_filter();
    if (!suspended && m_pass_set != nullptr) {
        for (vmk::s32 i = 0; i < k_render_pass_count; ++i) {
            CRenderPass* pass = m_pass_set[i];
            if (pass == nullptr) {
                continue;
            }
            const bool deferred = pass->m_id == 14 && r.use_deferred_row();
            if (deferred) {
                gs.fork_deferred();
            }
            pass->Draw();
            if (deferred) {
                gs.join_deferred();
            }
            gs.flush();
        }
    }
    // 5.
    m_frame_end_flag = 0;
}
