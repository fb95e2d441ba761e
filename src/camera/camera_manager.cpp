#include "src/camera/camera_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/angle_table.h"
#include "engine/core/fast_math.h"
#include "engine/gs/gs_matrix.h"
#include "platform/debug_output/debug_output.h"
#include "src/action/action_builder.h"
#include "src/action/action_draw.h"
#include "src/action/action_manager.h"
#include "src/action/action_type_table.h"
#include "src/camera/camera_char_base.h"
#include "src/camera/camera_service.h"
#include "src/core/phase.h"
#include "src/entity/entity_registry.h"
#include "src/file/file_camera.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_service.h"

using vmk::s32;
using vmk::u32;
using vmk::u64;
using vmk::vec4;

namespace camera {
namespace {

constexpr s32 k_type_cabaret_main = 162;
constexpr u32 k_exec_job_flags = core::k_job_suspended | core::k_job_local;
constexpr u32 k_manager_group_bits = 0x4008;  // game states 3 and 14
constexpr u32 k_player_slowed = 0x40000000u;
constexpr u32 k_prop_growth = 16;
constexpr float k_stick_threshold = 0.3f;
constexpr float k_against_facing = -0.7071f;

manager_world g_default_world;
manager_world* g_world = &g_default_world;
camera_builder g_battle_connect_builder = nullptr;
vmk::u8 g_camera_cut = 0;

// The link the cameras ask through, over the live manager.
class link_provider final : public manager_link {
public:
    CCameraBase* current_camera() override {
        CActionCameraManager* m = CActionCameraManager::Get();
        return m != nullptr ? m->GetCurrentCamera() : nullptr;
    }
    s32 current_camera_id() override {
        CActionCameraManager* m = CActionCameraManager::Get();
        return m != nullptr ? m->GetCurrentCameraId() : k_no_camera;
    }
    s32 previous_camera_id() override {
        CActionCameraManager* m = CActionCameraManager::Get();
        return m != nullptr ? m->GetPreviousCameraId() : k_no_camera;
    }
    CCameraBase* find_camera(s32 id) override {
        CActionCameraManager* m = CActionCameraManager::Get();
        return m != nullptr ? m->FindCamera(id) : nullptr;
    }
    CCameraBase* find_main_camera() override {
        CActionCameraManager* m = CActionCameraManager::Get();
        return m != nullptr ? m->FindMainCamera() : nullptr;
    }
    void clear_cut_pending() override {
        if (CActionCameraManager* m = CActionCameraManager::Get(); m != nullptr) {
            m->ClearCutPending();
        }
    }
};
link_provider g_link;

bool is_blending(CCameraBase* c) {
    auto* ch = dynamic_cast<CCameraCharBase*>(c);
    return ch != nullptr && ch->IsBlending();
}

// A first-person camera looking through the player's eyes.
bool is_first_person_look(CCameraBase* c) {
    if (c == nullptr || c->kind != k_kind_first_person) {
        return false;
    }
    CMainCameraState* s = main_state_of(c);
    return s != nullptr && s->GetLookState() == 0;
}

// The manager's answers to the action manager and the visibility manager.
class seam_provider final : public service {
public:
    bool current_lens(s32* fov, float* near_plane, float* far_plane) override {
        CActionCameraManager* m = CActionCameraManager::Get();
        CCameraBase* c = m != nullptr ? m->GetCurrentCamera() : nullptr;
        if (c == nullptr) {
            return false;
        }
        *fov = c->GetFovAngle16();
        *near_plane = c->near_clip;
        *far_plane = c->far_clip;
        return true;
    }
    bool current_projection(float* rows) override {
        CActionCameraManager* m = CActionCameraManager::Get();
        const CCameraBase* c = m != nullptr ? m->GetCurrentCamera() : nullptr;
        if (c == nullptr || rows == nullptr) {
            return false;
        }
        std::memcpy(rows, &c->projection, sizeof c->projection);
        return true;
    }
    // The first pass looks from where a new camera stands with the lens kept
    // when the repeat started; the second from the camera itself.
    void set_repeat_projection(bool own, s32 fov, float near_plane, float far_plane) override {
        CActionCameraManager* m = CActionCameraManager::Get();
        CCameraBase* c = m != nullptr ? m->GetCurrentCamera() : nullptr;
        if (c == nullptr) {
            return;
        }
        if (own) {
            vmk::gs_set_perspective(static_cast<u32>(c->GetFovAngle16()), c->near_clip, c->far_clip,
                                    0.0f);
            vmk::gs_set_look_at(c->eye, c->target, c->up);
        } else {
            vmk::gs_set_perspective(static_cast<u32>(fov), near_plane, far_plane, 0.0f);
            vmk::gs_set_look_at(k_default_eye, k_default_target, k_default_up);
        }
    }
    bool first_person_special_view() override {
        CActionCameraManager* m = CActionCameraManager::Get();
        if (m == nullptr) {
            return false;
        }
        CCameraBase* a = m->GetCurrentCamera();
        CCameraBase* b = m->FindCamera(m->GetSecondaryCameraId());
        if (is_first_person_look(a) && !is_blending(a)) {
            return true;
        }
        return is_first_person_look(b) && a != nullptr && a->CanBlend() && is_blending(a);
    }

    static constexpr vec4 k_default_eye{0.0f, 2.0f, 10.0f, 0.0f};
    static constexpr vec4 k_default_target{0.0f, 0.0f, 0.0f, 0.0f};
    static constexpr vec4 k_default_up{0.0f, 1.0f, 0.0f, 0.0f};
};
seam_provider g_seam_provider;

void log_dropped(const char* queue, s32 id) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "camera manager: %s queue full, request for camera %d dropped\n", queue,
                  static_cast<int>(id));
    platform::debug_output::write(line);
}

CActionManager* actions() { return CActionManager::Get(); }

void set_time_scales(float scale) {
    if (CActionManager* am = actions(); am != nullptr) {
        for (s32 g = 0; g < action::k_time_group_count; ++g) {
            am->SetTimeScale(g, scale);
        }
    }
}

bool sequence_has_attr(s32 attr) {
    seq::service& s = seq::seam();
    return s.sequence_type_attr(s.sequence_type(), attr) != 0;
}

// Drains a ring: an entry with a delay goes back to the tail one frame
// nearer, others are carried out, until the ring is empty. When every entry
// waits, the rounds in which nothing would happen are skipped at once, so a
// large delay costs no more than a small one; the order stays the same.
template <u32 N, class Fn>
void drain(request_ring<N>& ring, Fn carry_out) {
    while (ring.count > 0) {
        s32 least = ring.slots[ring.head].delay;
        u64 at = ring.head;
        for (s32 i = 0; i < ring.count && least > 0; ++i) {
            least = std::min(least, ring.slots[at].delay);
            at = (at + 1) % ring.k_slots;
        }
        if (least > 0) {
            at = ring.head;
            for (s32 i = 0; i < ring.count; ++i) {
                ring.slots[at].delay -= least;
                at = (at + 1) % ring.k_slots;
            }
        }
        request r = ring.pop();
        if (r.delay > 0) {
            --r.delay;
            ring.push(r);
        } else {
            carry_out(r);
        }
    }
}

}  // namespace

bool is_overlay_kind(s32 kind) {
    switch (kind) {
        case 6:
        case 8:
        case 10:
        case 13:
        case 17:
        case 20:
            return true;
        default:
            return false;
    }
}

manager_world* set_manager_world(manager_world* world) {
    manager_world* previous = g_world == &g_default_world ? nullptr : g_world;
    g_world = world != nullptr ? world : &g_default_world;
    return previous;
}

manager_world& world() { return *g_world; }

void set_battle_connect_builder(camera_builder builder) { g_battle_connect_builder = builder; }

bool camera_cut() { return g_camera_cut != 0; }

void install_camera_actions() {
    action::set_type_builder(action::k_type_camera_manager,
                             &action::build_action<CActionCameraManager>);
    // Type 125, the death camera's action (CActionDeadCamera): its builder is
    // set on the next line once that class is built.
    // action::set_type_builder(125, &action::build_action<CActionDeadCamera>);
}

service& cameras_provider() { return g_seam_provider; }
manager_link& manager_provider() { return g_link; }

}  // namespace camera

using namespace camera;

// ---- construction ----

CActionCameraManager::CActionCameraManager(s32 type_id, s32 priority, s32 heap_category,
                                           s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type) {
    std::fill(std::begin(m_switch_history), std::end(m_switch_history), vmk::s16{-1});
    s_instance = this;
    if (CCameraStatic* c = CreateStaticCamera(); c != nullptr) {
        c->SetName("CCameraStatic");
        if (CEntityRegistry* r = entity::registry(); r != nullptr) {
            r->Add(c);
        }
        c->InitRender();
        m_static_id = RegisterCamera(c);
        Activate(m_static_id, 1);
    }
    m_group_mask.fetch_or(k_manager_group_bits, std::memory_order_relaxed);
    if (core::phase_started()) {
        m_exec_job = core::phase_create_job(core::k_phase_camera, &JobExecEntry, this, 0, "JobExec",
                                            "CActionCameraManager::CActionCameraManager");
        if (m_exec_job != nullptr) {
            m_exec_job->flags.fetch_or(k_exec_job_flags, std::memory_order_relaxed);
        }
    }
}

CActionCameraManager::~CActionCameraManager() {
    core::phase_delete_job(m_exec_job);
    m_exec_job = nullptr;
    m_current = nullptr;
    m_current_id = k_no_camera;
    m_stage_default = nullptr;
    // From the back: the cameras made last (stage cameras) may still ask for
    // the main camera while they go.
    while (m_camera_count > 0) {
        release_camera(static_cast<s32>(m_camera_count - 1));
    }
    std::fill(std::begin(m_id_used), std::end(m_id_used), vmk::u8{0});
    m_recent_count = 0;
    m_activations.clear();
    m_deletions.clear();
    m_stage_ids.reset();
    m_stage_count = 0;
    m_stage_capacity = 0;
    free_hidden_props();
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

CCameraStatic* CActionCameraManager::CreateStaticCamera() {
    action::heap_scope heap(k_heap_instance);
    CObjectBase::BeginConstruct();
    return new (std::nothrow) CCameraStatic;
}

// ---- queries ----

s32 CActionCameraManager::GetPreviousCameraId() const {
    return m_recent_count >= 2 ? static_cast<s32>(m_recent[m_recent_count - 2]) : k_no_camera;
}

CCameraBase* CActionCameraManager::FindCamera(s32 id) const {
    for (u64 i = 0; i < m_camera_count; ++i) {
        if (m_cameras[i]->id == id) {
            return m_cameras[i];
        }
    }
    return nullptr;
}

CCameraBase* CActionCameraManager::FindMainCamera() const {
    for (u64 i = 0; i < m_camera_count; ++i) {
        if (m_cameras[i]->kind == k_kind_main) {
            return m_cameras[i];
        }
    }
    return nullptr;
}

CCameraBase* CActionCameraManager::FindStageCameraByGroup(s32 group) const {
    for (u32 i = 0; i < m_stage_count; ++i) {
        auto* c = dynamic_cast<CCameraCharBase*>(FindCamera(m_stage_ids[i]));
        if (c != nullptr && c->stage_group == group) {
            return c;
        }
    }
    return nullptr;
}

// ---- registration and requests ----

s32 CActionCameraManager::RegisterCamera(CCameraBase* camera) {
    if (camera == nullptr || m_camera_count >= static_cast<u64>(k_max_cameras)) {
        return k_no_camera;
    }
    s32 id = k_no_camera;
    if (camera->kind == k_kind_main) {
        id = m_main_id;
        m_id_used[id] = 1;
    } else {
        s32 candidate = m_last_given_id;
        for (s32 tries = 0; tries < k_max_cameras; ++tries) {
            candidate = (candidate + 1) & 0xFF;
            if (m_id_used[candidate] == 0 && candidate != m_main_id) {
                id = candidate;
                break;
            }
        }
        if (id == k_no_camera) {
            return k_no_camera;
        }
        m_id_used[id] = 1;
        m_last_given_id = id;
    }
    m_cameras[m_camera_count++] = camera;
    camera->AssignId(id);
    return id;
}

void CActionCameraManager::QueueActivate(s32 id, s32 mode, s32 delay) {
    if (!m_activations.push({id, mode, delay})) {
        log_dropped("activation", id);
    }
}

void CActionCameraManager::RequestDeleteCamera(s32 id, s32 mode, s32 delay) {
    if (id == m_static_id || FindCamera(id) == nullptr) {
        return;
    }
    if (!m_deletions.push({id, mode, delay})) {
        log_dropped("deletion", id);
    }
}

// ---- switching now ----

void CActionCameraManager::PushRecent(s32 id) {
    if (id < 0 || id >= k_max_cameras) {
        return;
    }
    remove_recent(id);
    m_recent[m_recent_count++] = static_cast<vmk::u16>(id);
}

void CActionCameraManager::remove_recent(s32 id) {
    for (u64 i = 0; i < m_recent_count; ++i) {
        if (m_recent[i] == id) {
            std::memmove(&m_recent[i], &m_recent[i + 1],
                         (m_recent_count - i - 1) * sizeof m_recent[0]);
            --m_recent_count;
            return;
        }
    }
}

void CActionCameraManager::Activate(s32 id, s32 mode) {
    if (id == m_current_id) {
        if (m_current != nullptr) {
            m_current->SetNearClip(m_near_clip);
            m_current->SetFarClip(m_far_clip);
        }
        return;
    }
    CCameraBase* next = FindCamera(id);
    if (next == nullptr) {
        return;
    }
    if (m_current != nullptr) {
        m_previous_player_visible = m_current->ShowsPlayer() ? 1 : 0;
        m_current->OnDeactivate();
    }
    PushRecent(id);
    std::memmove(&m_switch_history[1], &m_switch_history[0],
                 (k_switch_history - 1) * sizeof m_switch_history[0]);
    m_switch_history[0] = static_cast<vmk::s16>(id);
    m_current_id = id;
    m_current = next;
    next->SetNearClip(m_near_clip);
    next->SetFarClip(m_far_clip);
    m_cut_pending = 1;
    next->OnActivate(static_cast<float>(mode));
    if (mode != 0) {
        next->BlendIn();
    } else {
        next->CutIn();
    }
}

void CActionCameraManager::ActivateNow(s32 id, s32 mode) {
    Activate(id, mode);
    UpdateCamera(m_current);
    ApplyView();
}

void CActionCameraManager::DeleteCamera(s32 id, s32 mode) {
    if (id == m_static_id) {
        return;
    }
    if (id == m_current_id) {
        Activate(GetPreviousCameraId(), mode);
    }
    remove_recent(id);
    m_activations.remove(id);
    m_deletions.remove(id);
    for (u64 i = 0; i < m_camera_count; ++i) {
        if (m_cameras[i]->id == id) {
            m_id_used[id & 0xFF] = 0;
            release_camera(static_cast<s32>(i));
            return;
        }
    }
}

// Takes the camera at `index` out of the list (the others keep their order)
// and destroys it. A camera still current leaves the manager without one
// rather than with a freed one.
void CActionCameraManager::release_camera(s32 index) {
    CCameraBase* c = m_cameras[index];
    std::memmove(&m_cameras[index], &m_cameras[index + 1],
                 (m_camera_count - static_cast<u64>(index) - 1) * sizeof m_cameras[0]);
    m_cameras[--m_camera_count] = nullptr;
    if (c == m_current) {
        m_current = nullptr;
        m_current_id = k_no_camera;
    }
    if (c == m_stage_default) {
        m_stage_default = nullptr;
    }
    c->ReleaseRender();
    if (CEntityRegistry* r = entity::registry(); r != nullptr) {
        r->Remove(c);
    }
    CObjectBase::BeginConstruct();
    delete c;
}

bool CActionCameraManager::UpdateCamera(CCameraBase* camera) {
    if (camera == nullptr) {
        return false;
    }
    if (!m_deletions.contains(camera->id)) {
        camera->Update();
    }
    camera->UpdateView();
    ApplyView();
    return true;
}

void CActionCameraManager::ApplyView() {
    if (m_current != nullptr) {
        vmk::gs_set_view_matrix(m_current->view);
        vmk::gs_set_projection_matrix(m_current->projection);
    }
}

// ---- the per-frame step ----

template <class Fn>
void CActionCameraManager::for_each_stepped(Fn fn) {
    if (m_current == nullptr) {
        return;
    }
    if (m_current->kind != k_kind_first_person) {
        // Only the current camera, which is always registered: no walk.
        fn(m_current);
        return;
    }
    // By index: a camera's step may delete cameras through the manager.
    for (u64 i = 0; i < m_camera_count; ++i) {
        CCameraBase* c = m_cameras[i];
        if (c == m_current || (c->update_flags & CCameraBase::k_update_in_first_person) != 0) {
            fn(c);
        }
    }
}

void CActionCameraManager::JobExecEntry(void* object, u64, u32) {
    auto* self = static_cast<CActionCameraManager*>(object);
    action::heap_scope heap(self->m_heap_category);
    self->JobExec();
}

void CActionCameraManager::JobExec() {
    CActionManager* am = actions();
    if (am == nullptr || (m_group_mask.load(std::memory_order_relaxed) &
                          am->m_state_mask.load(std::memory_order_relaxed)) == 0) {
        return;
    }
    drain(m_deletions, [this](const request& r) { DeleteCamera(r.id, r.mode); });
    drain(m_activations, [this](const request& r) { Activate(r.id, r.mode); });
    for_each_stepped([this](CCameraBase* c) { UpdateCamera(c); });
    ApplyView();

    if (m_cut_pending != 0) {
        m_cut_this_frame = 1;
        m_cut_pending = 0;
        if (am->GetAction(k_type_cabaret_main) == nullptr) {
            world().on_camera_cut();
            g_camera_cut = 1;
        }
    } else {
        m_cut_this_frame = 0;
        g_camera_cut = 0;
    }

    update_player_visible();
    focus_countdown();
    focus_start_check();
    check_fighter_style();
}

void CActionCameraManager::UpdateWhileStopped() {
    for_each_stepped([](CCameraBase* c) { c->UpdateView(); });
}

void CActionCameraManager::ExecUnderStop() { UpdateWhileStopped(); }

void CActionCameraManager::Draw(s32, CDrawEntry*) {
    if (m_current != nullptr) {
        m_current->DebugDraw();
    }
}

void CActionCameraManager::SetupDraw() {
    auto* group = new CDrawGroup(this);
    new CDrawEntry(this, group, action::render_pass_mask(14), action::k_draw_persistent);
}

void CActionCameraManager::update_player_visible() {
    if (m_current == nullptr) {
        return;
    }
    bool v = m_current->ShowsPlayer();
    if (m_current->CanBlend() && is_blending(m_current)) {
        v = v && m_previous_player_visible != 0;
    }
    const bool was = m_player_visible != 0;
    m_player_visible = v ? 1 : 0;
    if (!was && v) {
        restore_hidden_props();
    }
}

// ---- focus effect ----

void CActionCameraManager::RequestFocus(const vec4& point, s32 delay, s32 long_form) {
    if (m_focus_frames > 0) {
        return;
    }
    m_focus_delay = delay;
    m_focus_pending = 1;
    m_focus_point = point;
    m_focus_hold = 1;
    m_focus_long = long_form != 0 ? 1 : 0;
}

bool CActionCameraManager::LengthenFocus() {
    if (m_focus_hold == 0) {
        return false;
    }
    m_focus_long = 1;
    if (m_focus_delay <= 0) {
        set_time_scales(k_focus_scale_long);
        m_focus_frames = k_focus_frames_long;
    }
    return true;
}

void CActionCameraManager::focus_countdown() {
    if (m_focus_frames <= 0 || --m_focus_frames != 0) {
        return;
    }
    float scale = 1.0f;
    if (m_current != nullptr && m_current->kind == k_kind_dead) {
        u32 state = 0;
        scale = world().player_state(&state) && (state & k_player_slowed) != 0 ? 0.5f : 0.75f;
    }
    set_time_scales(scale);
    m_focus_hold = 0;
    m_focus_long = 0;
}

void CActionCameraManager::focus_start_check() {
    if (m_focus_pending == 0) {
        return;
    }
    if (m_focus_delay > 0) {
        --m_focus_delay;
        return;
    }
    const bool long_form = m_focus_long != 0;
    s32 frames = long_form ? k_focus_frames_long : k_focus_frames_short;
    if (sequence_has_attr(k_seq_attr_short_focus)) {
        frames /= 3;
    }
    m_focus_frames = frames;
    set_time_scales(long_form ? k_focus_scale_long : k_focus_scale_short);
    if (CCameraBase* main = FindMainCamera(); main != nullptr) {
        m_focus_eye = main->eye;
        m_focus_target = main->target;
    }
    vmk::mat4 at = vmk::mat4::identity();
    at.row[3] = vec4{m_focus_point.x, m_focus_point.y, m_focus_point.z, 1.0f};
    world().start_event_effect(k_focus_effect, at);
    snd::seam().se_play(k_focus_cue);
    m_focus_pending = 0;
}

void CActionCameraManager::check_fighter_style() {
    if (seq::seam().is_minigame()) {
        return;
    }
    s32 style = 0;
    if (!world().player_style_class(&style) || style == m_last_fighter_style) {
        return;
    }
    m_last_fighter_style = style;
    auto* main = dynamic_cast<CCameraCharBase*>(FindMainCamera());
    if (main == nullptr) {
        return;
    }
    if (style == 4) {
        main->max_height = 1.8f;
    } else if (style == 23) {
        main->max_height = -0.1f;
    }
}

// ---- stage cameras ----

namespace {

// Takes back the overrides a stage camera lent to the main camera.
void take_back_main(CCameraBase* main) {
    if (CMainCameraState* s = main_state_of(main); s != nullptr) {
        if (CCameraCharBase* applied = s->GetAppliedStageCamera(); applied != nullptr) {
            applied->RestoreMain();
        }
    }
}

}  // namespace

s32 CActionCameraManager::LoadStageCameras(CameraFileData* const* records, u32 count) {
    if (count == 0 || records == nullptr) {
        return 1;
    }
    for (u32 i = 0; i < count; ++i) {
        if (records[i] == nullptr) {
            continue;
        }
        if (m_stage_count == m_stage_capacity) {
            // Room for this load's records; a further load before an unload
            // grows the list by its own count.
            const u32 room = m_stage_capacity + (count - i);
            auto* grown = new (std::nothrow) s32[room];
            if (grown == nullptr) {
                break;
            }
            if (m_stage_count > 0) {
                std::memcpy(grown, m_stage_ids.get(), m_stage_count * sizeof(s32));
            }
            m_stage_ids.reset(grown);
            m_stage_capacity = room;
        }
        const u32 id = records[i]->CreateCamera();
        if (id != 0) {
            m_stage_ids[m_stage_count++] = static_cast<s32>(id);
        }
    }
    if (CCameraBase* main = FindMainCamera(); main != nullptr) {
        take_back_main(main);
        main->Reset();
        if (m_stage_default != nullptr) {
            m_stage_default->ApplyOverridesToMain();
            if (CMainCameraState* s = main_state_of(main); s != nullptr) {
                s->SetAppliedStageCamera(nullptr);
                s->ClearSettleFrames();
                if (auto* mc = dynamic_cast<CCameraCharBase*>(main); mc != nullptr) {
                    s->SetCurrentHeight(mc->init_height);
                    s->SetCurrentDistance(mc->init_distance);
                }
            }
        }
    }
    return 1;
}

void CActionCameraManager::UnloadStageCameras() {
    m_stage_default = nullptr;
    if (CCameraBase* main = FindMainCamera(); main != nullptr) {
        take_back_main(main);
        main->Reset();
    }
    for (u32 i = 0; i < m_stage_count; ++i) {
        DeleteCamera(m_stage_ids[i], 0);
        m_stage_ids[i] = k_max_cameras;
    }
    m_stage_count = 0;
    m_stage_capacity = 0;
    m_stage_ids.reset();
}

void CActionCameraManager::OnStageCameraEvent(const stage_event& event, s32 skip) {
    if (skip != 0 || sequence_has_attr(k_seq_attr_no_stage_events) || m_current == nullptr) {
        return;
    }
    if (m_current->kind == k_kind_stage_relay) {
        world().dispatch_stage_event(event);
        return;
    }
    if (m_current->HoldsStageCameras()) {
        return;
    }
    if (event.kind == k_stage_event_directional) {
        seq::service& sq = seq::seam();
        bool pushed_against = false;
        if (sq.IsNamedFlag(k_flag_no_direction_a, 1) == 0 &&
            sq.IsNamedFlag(k_flag_no_direction_b, 1) == 0 && world().direction_check_enabled()) {
            float x = 0.0f;
            float y = 0.0f;
            vec4 facing{};
            if (world().player_stick(&x, &y) && std::sqrt(x * x + y * y) > k_stick_threshold &&
                world().messages_allow_switch() && world().event_facing(event, &facing)) {
                const vec4 d = m_current->target - m_current->eye;
                const s32 h = vmk::fast_atan2_angle16(d.x, d.z) + 0x8000;
                const float s = vmk::angle_sin(h);
                const float c = vmk::angle_cos(h);
                // Screen right and down turned by the heading.
                const float wx = x * c + y * s;
                const float wz = y * c - x * s;
                pushed_against = wx * facing.x + wz * facing.z < k_against_facing;
            }
        }
        if (!pushed_against) {
            world().dispatch_stage_event(event);
            return;
        }
    }
    auto* chosen = dynamic_cast<CCameraCharBase*>(FindStageCameraByGroup(event.group));
    if (chosen == nullptr) {
        return;
    }
    m_activations.clear();
    chosen->stage_event = event.value;
    CCameraBase* next = chosen;
    if (chosen->kind == k_kind_stage_default) {
        chosen->ApplyOverridesToMain();
        next = FindMainCamera();
        if (next == nullptr) {
            return;
        }
    }
    if (is_overlay_kind(m_current->kind)) {
        PushRecent(next->id);
        PushRecent(m_current->id);
    } else {
        QueueActivate(next->id, m_current->GetSwitchMode(), 0);
    }
}

void CActionCameraManager::OnMainCameraEvent(const stage_event& event, s32 skip) {
    if (skip != 0 || m_current == nullptr || m_current->kind == k_kind_stage_relay) {
        return;
    }
    CCameraBase* main = FindMainCamera();
    if (main == nullptr) {
        return;
    }
    take_back_main(main);
    if (auto* mc = dynamic_cast<CCameraCharBase*>(main); mc != nullptr) {
        mc->stage_event = event.value;
    }
    const s32 k = m_current->kind;
    if (!m_current->HoldsStageCameras() && k != 10 && k != 13 && k != 17 && k != 20) {
        QueueActivate(m_main_id, 1, 0);
    } else {
        PushRecent(main->id);
        PushRecent(m_current->id);
    }
}

// ---- battle-connect camera ----

void CActionCameraManager::CreateBattleConnectCamera() {
    ReleaseBattleConnectCamera();
    if (g_battle_connect_builder == nullptr) {
        return;
    }
    CCameraBase* c = nullptr;
    {
        action::heap_scope heap(k_heap_instance);
        CObjectBase::BeginConstruct();
        c = g_battle_connect_builder();
    }
    if (c == nullptr) {
        return;
    }
    c->SetName("CCameraBattleConnect");
    if (CEntityRegistry* r = entity::registry(); r != nullptr) {
        r->Add(c);
    }
    c->InitRender();
    const s32 id = RegisterCamera(c);
    if (id == k_no_camera) {
        // Nobody else owns it.
        c->ReleaseRender();
        if (CEntityRegistry* r = entity::registry(); r != nullptr) {
            r->Remove(c);
        }
        delete c;
        return;
    }
    m_battle_connect_id = id;
    if (!m_activations.full()) {
        QueueActivate(id, 1, 0);
    }
}

void CActionCameraManager::ReleaseBattleConnectCamera() {
    if (m_battle_connect_id != 0) {
        RequestDeleteCamera(m_battle_connect_id, 0, 0);
        m_battle_connect_id = 0;
    }
}

// ---- props near a first-person camera ----

void CActionCameraManager::HidePropsNear(const vec4& point) {
    free_hidden_props();
    manager_world& w = world();
    const u32 n = w.prop_count();
    for (u32 i = 0; i < n; ++i) {
        CEntity* prop = w.prop_at(i);
        if (prop == nullptr || !w.prop_hideable(prop)) {
            continue;
        }
        vec4 p{};
        prop->GetPosition(&p);
        if (!(std::fabs(p.x - point.x) <= 5.0f && std::fabs(p.y - point.y) <= 10.0f &&
              std::fabs(p.z - point.z) <= 5.0f)) {
            continue;
        }
        if (m_hidden_count == m_hidden_capacity) {
            const u32 room = m_hidden_capacity + k_prop_growth;
            auto* grown = new (std::nothrow) vmk::TrackedRef[room];
            if (grown == nullptr) {
                return;  // the prop stays shown: nothing would bring it back
            }
            for (u32 k = 0; k < m_hidden_count; ++k) {
                grown[k].Set(m_hidden[k].Get());
            }
            m_hidden.reset(grown);
            m_hidden_capacity = room;
        }
        w.hide_prop(prop);
        m_hidden[m_hidden_count++].Set(prop);
    }
}

void CActionCameraManager::restore_hidden_props() {
    for (u32 i = 0; i < m_hidden_count; ++i) {
        if (vmk::TrackedTarget* t = m_hidden[i].Get(); t != nullptr) {
            world().reset_prop_visible(static_cast<CEntity*>(static_cast<CObjectBase*>(t)));
        }
    }
    free_hidden_props();
}

void CActionCameraManager::free_hidden_props() {
    m_hidden.reset();
    m_hidden_capacity = 0;
    m_hidden_count = 0;
}
