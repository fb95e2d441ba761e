// The entities' actions: the entity registry's owner (type 12) and the
// visibility manager (type 10), and the provider of the entities' seam.
//
// The visibility manager runs three steps: step 1 in phase 26 "visible" (the
// action manager calls it through the seam), which queues step 2 as a local
// job in phase 29, which queues step 3 in phase 30. In states 1, 2, 4, 8, 13
// and 14 step 1 only copies the human list and sets the distances.
//
// What the steps ask of the characters, their renderer and the crowd goes
// through CVisibilityHumans (default: no humans, no player); the camera
// question (the first-person special view) goes through the cameras' seam.
//
// Main thread only; the human list must not change during phases 26-30.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/action/action_base.h"
#include "src/entity/entity.h"

class CEntityRegistry;

class CVisibilityHumans {
public:
    virtual ~CVisibilityHumans() = default;
    // The registered humans in list order, at most `capacity`; their number.
    virtual vmk::u32 copy_humans(CEntity** /*out*/, vmk::u32 /*capacity*/) { return 0; }
    virtual CEntity* player() { return nullptr; }
    // The sequence's player position.
    virtual vmk::vec4 player_position() { return {}; }
    // Step 1's renderer set-up: the visibility frame, the first human needing
    // the shadow set-up, the screen filter, the per-frame set-up.
    virtual void begin_frame(CEntity* const* /*humans*/, vmk::u32 /*count*/) {}
    virtual void set_distance(CEntity* /*human*/, float /*distance_sq*/) {}
    // The first-person flag of the player, forced to 1 during the updates
    // while the special view holds; answers the previous value.
    virtual vmk::s32 force_first_person(CEntity* /*player*/, vmk::s32 value) { return value; }
    // The visibility update with the current camera and the flags, then the
    // apply and, when asked for, the motion registration.
    virtual void update(CEntity* /*human*/, vmk::u32 /*flags*/) {}
    virtual void shadow_light_prepare() {}
    // The second update; whether the skeleton is resolved.
    virtual bool update2(CEntity* /*human*/) { return true; }
    virtual bool resolved(CEntity* /*human*/) { return true; }
    virtual void finish_step() {}
    virtual void crowd_update() {}
    virtual void update3(CEntity* /*human*/) {}
};

namespace entity {

inline constexpr vmk::s32 k_type_entity_registry = 12;
inline constexpr vmk::u32 k_max_humans = 8192;

// What step 1's flags depend on, and the flags.
struct visibility_inputs {
    bool event_or_gated_minigame;  // an event, or a minigame without types 258 and 260 live
    bool stage_live;
    vmk::s32 stage;       // the stage's current index
    vmk::s32 area_value;  // the stage's current area record value
    bool minigame;
};
vmk::u32 visibility_flags(const visibility_inputs& in);

void set_visibility_humans(CVisibilityHumans* h);  // null: the default
// All humans' skeletons resolved at the last step 2.
bool all_ready();

// Sets the builders of types 10 and 12.
void install_entity_actions();
// The entities' seam provider: step 1 on the live visibility manager.
class service;
service& entities_provider();

}  // namespace entity

class CActionEntityRegistry : public CActionBase {
public:
    CActionEntityRegistry(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                          vmk::s32 parent_type);
    ~CActionEntityRegistry() override;
    void ExecAfterCamera() override;
    void ExecAfterCollision() override;
    void ExecAfterVisible() override;
    void Draw(vmk::s32 pass, CDrawEntry* entry) override;
    void SetupDraw() override;
    CEntityRegistry* registry() const { return registry_; }

private:
    CEntityRegistry* registry_;
};

class CActionVisibleManager : public CActionBase {
public:
    CActionVisibleManager(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                          vmk::s32 parent_type)
        : CActionBase(type_id, priority, heap_category, parent_type) {}
    void ExecAfterCamera() override {}
    void Draw(vmk::s32, CDrawEntry*) override {}
    void SetupDraw() override;

    void VisibleUpdate();
    void VisibleUpdatePhase2();
    void VisibleUpdatePhase3();

    // How steps queue the next (tests replace it); the default adds a local
    // phase job.
    using queue_fn = void (*)(vmk::u32 phase, void (*step)(CActionVisibleManager*),
                              CActionVisibleManager* self, const char* name, const char* owner);
    static void SetQueue(queue_fn q);
};
