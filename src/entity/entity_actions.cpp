#include "src/entity/entity_actions.h"

#include <initializer_list>

#include "src/action/action_builder.h"
#include "src/action/action_draw.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/action/action_state.h"
#include "src/action/action_type_table.h"
#include "src/action/render_pass.h"
#include "src/camera/camera_service.h"
#include "src/core/phase.h"
#include "src/entity/entity_registry.h"
#include "src/entity/entity_service.h"
#include "src/sequence/sequence_service.h"
#include "src/stage/stage_service.h"

using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace {

CVisibilityHumans g_no_humans;
CVisibilityHumans* g_humans = &g_no_humans;
bool g_all_ready = false;

// The humans of the frame, copied by step 1.
CEntity* g_frame_humans[entity::k_max_humans];
u32 g_frame_count = 0;

// States 1, 2, 4, 8, 13 and 14 stop the visibility updates.
constexpr u32 k_stopping_states = 0x6116u;

void queue_local(u32 phase, void (*step)(CActionVisibleManager*), CActionVisibleManager* self,
                 const char* name, const char* owner) {
    core::phase_add_local_job(
        phase,
        [](void* object, vmk::u64 argument, u32) {
            reinterpret_cast<void (*)(CActionVisibleManager*)>(argument)(
                static_cast<CActionVisibleManager*>(object));
        },
        self, reinterpret_cast<vmk::u64>(step), name, owner);
}

CActionVisibleManager::queue_fn g_queue = &queue_local;

// The entities' seam provider: step 1 on the live visibility manager.
class provider final : public entity::service {
public:
    void visible_update(CActionBase* visible_manager) override {
        static_cast<CActionVisibleManager*>(visible_manager)->VisibleUpdate();
    }
};
provider g_provider;

bool one_of(s32 v, std::initializer_list<s32> set) {
    for (s32 x : set) {
        if (v == x) {
            return true;
        }
    }
    return false;
}

}  // namespace

namespace entity {

u32 visibility_flags(const visibility_inputs& in) {
    u32 f = in.event_or_gated_minigame ? 0x74u : 0x77u;
    if (in.stage_live) {
        const s32 s = in.stage;
        if (one_of(s, {29, 31, 1, 4, 3}) || (s == 0 && in.area_value == 180)) {
            f |= 8u;
        }
        if ((f & 0x2u) != 0) {
            if (s >= 0 && s <= 4) {
                f &= ~0x10u;
            } else if (s == 25) {
                f &= ~0x2u;
            } else {
                f &= ~0x12u;
            }
        }
        if (in.minigame && s >= 100 && s <= 104) {
            f &= ~0x10u;
        }
    }
    return f;
}

void set_visibility_humans(CVisibilityHumans* h) { g_humans = h != nullptr ? h : &g_no_humans; }
bool all_ready() { return g_all_ready; }

void install_entity_actions() {
    action::set_type_builder(k_type_entity_registry, &action::build_action<CActionEntityRegistry>);
    action::set_type_builder(action::k_type_visible_manager,
                             &action::build_action<CActionVisibleManager>);
}

service& entities_provider() { return g_provider; }

}  // namespace entity

// ---- the registry's action ----

CActionEntityRegistry::CActionEntityRegistry(s32 type_id, s32 priority, s32 heap_category,
                                             s32 parent_type)
    : CActionBase(type_id, priority, heap_category, parent_type),
      registry_(entity::registry() == nullptr ? new CEntityRegistry : nullptr) {}

CActionEntityRegistry::~CActionEntityRegistry() { delete registry_; }

void CActionEntityRegistry::ExecAfterCamera() {
    if (registry_ != nullptr) {
        registry_->UpdateAfterCameraPass();
    }
}
void CActionEntityRegistry::ExecAfterCollision() {
    if (registry_ != nullptr) {
        registry_->UpdateAfterCollisionPass();
    }
}
void CActionEntityRegistry::ExecAfterVisible() {
    if (registry_ != nullptr) {
        registry_->AfterVisiblePass();
    }
}
void CActionEntityRegistry::Draw(s32, CDrawEntry*) {
    if (registry_ != nullptr) {
        registry_->DrawPass();
    }
}
void CActionEntityRegistry::SetupDraw() {
    new CDrawEntry(this, nullptr, action::render_pass_mask(14), action::k_draw_persistent);
}

// ---- the visibility manager ----

void CActionVisibleManager::SetQueue(queue_fn q) { g_queue = q != nullptr ? q : &queue_local; }

void CActionVisibleManager::SetupDraw() {
    new CDrawEntry(this, nullptr, action::render_pass_mask(1), action::k_draw_persistent);
}

void CActionVisibleManager::VisibleUpdate() {
    g_frame_count = g_humans->copy_humans(g_frame_humans, entity::k_max_humans);
    if (g_frame_count > entity::k_max_humans) {
        g_frame_count = entity::k_max_humans;
    }
    action::service& actions = action::seam();
    seq::service& sequence = seq::seam();
    const bool minigame = sequence.is_minigame();
    entity::visibility_inputs in{};
    in.event_or_gated_minigame =
        sequence.is_event() || (minigame && !actions.IsLive(258) && !actions.IsLive(260));
    in.stage_live = actions.IsLive(action::k_type_stage);
    in.stage = in.stage_live ? stage::seam().current_stage_index() : -1;
    in.area_value = in.stage_live ? stage::seam().current_area_value() : 0;
    in.minigame = minigame;
    const u32 flags = entity::visibility_flags(in);

    CEntity* player = g_humans->player();
    const vec4 p = g_humans->player_position();
    g_humans->begin_frame(g_frame_humans, g_frame_count);
    for (u32 i = 0; i < g_frame_count; ++i) {
        vec4 at;
        g_frame_humans[i]->GetPosition(&at);
        const vec4 d = at - p;
        g_humans->set_distance(g_frame_humans[i], d.x * d.x + d.y * d.y + d.z * d.z);
    }
    if ((actions.StateMask() & k_stopping_states) != 0) {
        return;
    }
    const bool special = player != nullptr && camera::seam().first_person_special_view();
    const s32 saved = special ? g_humans->force_first_person(player, 1) : 0;
    for (u32 i = 0; i < g_frame_count; ++i) {
        g_humans->update(g_frame_humans[i], flags);
    }
    if (special) {
        g_humans->force_first_person(player, saved);
    }
    g_queue(
        core::k_phase_after_visible_above_normal,
        [](CActionVisibleManager* self) { self->VisibleUpdatePhase2(); }, this,
        "VisibleUpdatePhase2", "CActionVisibleManager::VisibleUpdate");
}

void CActionVisibleManager::VisibleUpdatePhase2() {
    CEntity* player = g_humans->player();
    g_humans->shadow_light_prepare();
    bool every_one_ready = true;
    if (CEntityRegistry* r = entity::registry()) {
        for (u32 at = r->LiveBegin(); at != r->LiveEnd(); at = r->LiveNext(at)) {
            every_one_ready = g_humans->update2(r->LiveAt(at)) && every_one_ready;
        }
    }
    g_humans->finish_step();
    g_all_ready = every_one_ready && (player == nullptr || g_humans->resolved(player));
    if (action::seam().IsLive(140)) {
        g_humans->crowd_update();
    }
    g_queue(
        core::k_phase_after_visible_normal,
        [](CActionVisibleManager* self) { self->VisibleUpdatePhase3(); }, this,
        "VisibleUpdatePhase3", "CActionVisibleManager::VisibleUpdatePhase2");
}

void CActionVisibleManager::VisibleUpdatePhase3() {
    if (CEntityRegistry* r = entity::registry()) {
        for (u32 at = r->LiveBegin(); at != r->LiveEnd(); at = r->LiveNext(at)) {
            g_humans->update3(r->LiveAt(at));
        }
    }
}
