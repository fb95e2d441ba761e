// Actions that own world objects made from placement records. The owning
// action of one category activates, deactivates, releases and places the
// objects of its records when the placement registry asks; the defaults chain
// into each other, so a subclass usually overrides only CreateObject,
// GetCategory and, with a list of its own, DestroyAll.
//
// The placement registry is the message action's (msg seam); it is ready when
// it exists and is enabled and ready. Main thread only.
#pragma once

#include "engine/core/types.h"
#include "src/action/action_base.h"
#include "src/entity/entity.h"
#include "src/entity/placement.h"

class CActionExtBase : public CActionBase {
public:
    CActionExtBase(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                   vmk::s32 parent_type)
        : CActionBase(type_id, priority, heap_category, parent_type) {}

    void Draw(vmk::s32, CDrawEntry*) override {}
    void SetupDraw() override;

    virtual vmk::s32 GetCategory() { return 57; }
    virtual void ActivateCategoryIn(CPlacementRegistry* r, vmk::s32 category) {
        ActivateAll(r, category);
    }
    virtual void ActivateCategory(vmk::s32 category, vmk::s32 argument);
    virtual void ActivateRecord(CPlacementRegistry* r, vmk::u32 id);
    virtual void ActivateAll(CPlacementRegistry* r, vmk::s32 category);
    virtual void DeactivateRecord(CPlacementRegistry* r, vmk::u32 id);
    virtual void DeactivateAll(CPlacementRegistry* r, vmk::s32 category);
    virtual void ReleaseRecord(CPlacementRegistry* r, vmk::u32 id);
    virtual void ReleaseAll(CPlacementRegistry* r, vmk::s32 category);
    virtual void PlaceRecord(CPlacementRegistry* r, vmk::u32 id);
    virtual void PlaceAll(CPlacementRegistry* r, vmk::s32 category);
    virtual CEntity* AcceptObject(CEntity* object) { return object; }
    virtual CEntity* FindObject(vmk::u32 id);
    virtual CEntity* GetOrCreateObject(CPlacementRecord* record);
    virtual void DeactivateObject(vmk::u32 id) { DestroyObjectById(id); }
    virtual void DeactivateRecordObject(CPlacementRecord* record) { DeactivateObject(record->id); }
    virtual void ReleaseObject(vmk::u32 id) { DeactivateObject(id); }
    virtual void ReleaseRecordObject(CPlacementRecord* record) { ReleaseObject(record->id); }
    virtual CEntity* CreateObject(CPlacementRecord* /*record*/) { return nullptr; }
    virtual vmk::s32 DestroyObject(CEntity* object);
    virtual vmk::s32 DestroyObjectById(vmk::u32 id);
    virtual vmk::s32 DestroyAll() { return 0; }
    virtual void ResetRecord(vmk::u32 id, bool place);
    virtual void ResetAll(bool place);
    virtual void ClearAll(bool place);
    virtual void PlaceObject(CEntity* object);
    virtual void PlaceObjectById(vmk::u32 id);
    virtual void OnPlaced(CEntity* /*object*/) {}
    virtual CEntity* SpawnObject(CPlacementRecord* record) { return CreateObject(record); }

    // While 0, ActivateCategory does nothing.
    vmk::s32 registry_enabled = 1;

    // The placement registry when it is ready, else null.
    static CPlacementRegistry* ReadyRegistry();
};
