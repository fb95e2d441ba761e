// The stage's seam: what the action manager asks of the live stage action
// (type 8), which the caller has checked is live, and what the data files
// ask of it (its stage index, the texture area it owns, the animated models
// a stage block builds); and what the path
// network asks of the stage objects (main thread): the area index and the
// wall and route tests a kind-3 group build makes, and the notifications of
// the path-group and path-edge manager actions.
//
// Until the stage installs its provider the default stands in: no stage is
// selected, no stage index or area is known, no wall blocks, no route
// connects and notifications go nowhere. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CActionBase;
class CFileModel;
class CFileMotion;
class CPathEdge;
class CPathNode;
class StageAnimModel;

namespace vmk {
struct vec4;
}  // namespace vmk

namespace stage {

class service {
public:
    virtual ~service() = default;
    // A stage is selected; the selected stage is ready.
    virtual bool stage_selected(CActionBase* /*stage*/) { return false; }
    virtual bool stage_ready(CActionBase* /*stage*/) { return false; }
    // The live stage action's current stage index (into the stage-name
    // table), or -1 when there is no stage action; the data files ask this.
    virtual vmk::s32 current_stage_index() { return -1; }
    // The value of the live stage's current area record (0 without one).
    virtual vmk::s32 current_area_value() { return 0; }
    // Tells the live stage action that heap 13's texture area 2 was made.
    virtual void texture_area_created() {}
    // The flags word of row `human` of the live stage action's character
    // table into `*flags`; false without a stage action, a table or that row.
    virtual bool character_flags(vmk::s32 /*human*/, vmk::u32* /*flags*/) { return false; }
    // Sets the live stage action's areas-changed flag (a stage area file
    // went back to its main table); nothing without a stage action.
    virtual void areas_changed() {}

    // ---- the stage block's animated models (main thread) ----
    // `StageAnimModel::StageAnimModel`(model, motions, count, root flag): the
    // animated stage model over loaded files, or null when none is made.
    virtual StageAnimModel* make_anim_model(CFileModel* /*model*/, CFileMotion* const* /*motions*/,
                                            vmk::u8 /*count*/, vmk::u8 /*root*/) {
        return nullptr;
    }
    // Stores `model` at `slot` (1-255) of the live stage action's table of
    // animated models (nothing without a stage action).
    virtual void register_anim_model(vmk::u8 /*slot*/, StageAnimModel* /*model*/) {}
    // Deletes a model make_anim_model made; the stage's table forgets it
    // wherever it is stored.
    virtual void destroy_anim_model(StageAnimModel* /*model*/) {}

    // ---- the path network ----
    // The stage's area index; -1 without a stage.
    virtual vmk::s32 area_index() { return -1; }
    // `CActWallManager::TestSegment`: whether a wall stage object blocks the
    // segment from `point` along `direction`.
    virtual bool wall_hit(const vmk::vec4& /*point*/, const vmk::vec4& /*direction*/) {
        return false;
    }
    // `CActWandererPathGroupManager::IsRouteConnected`: whether pedestrians
    // get from edge `from` to edge `to` through `via` within `limit`.
    virtual bool route_connected(const CPathEdge* /*from*/, const CPathEdge* /*to*/,
                                 const vmk::vec4& /*via*/, float /*limit*/) {
        return false;
    }
    // `CActWandererPathGroupManager::OnNodeJoin` / `OnNodeLeave`: a node joins
    // or leaves a group of kind `kind`.
    virtual void path_node_joined(vmk::s32 /*kind*/, CPathNode* /*node*/) {}
    virtual void path_node_left(vmk::s32 /*kind*/, CPathNode* /*node*/) {}
    // `CActWandererPathEdgeManager::OnEdgeDestroyed`, when that action exists.
    virtual void path_edge_destroyed() {}
};

inline constinit vmk::service_slot<service> g_seam{"src/stage: stage"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace stage
