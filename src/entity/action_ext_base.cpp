#include "src/entity/action_ext_base.h"

#include "src/action/action_draw.h"
#include "src/action/render_pass.h"
#include "src/entity/entity_registry.h"
#include "src/memory/alloc.h"
#include "src/msg/msg_service.h"

using vmk::s32;
using vmk::u32;

CPlacementRegistry* CActionExtBase::ReadyRegistry() {
    CPlacementRegistry* r = msg::seam().placement_registry();
    return r != nullptr && r->enabled && r->ready ? r : nullptr;
}

void CActionExtBase::SetupDraw() {
    const bool borrowed = mem_current_heap() == 6;
    if (borrowed) {
        mem_push_heap(2, 0, 0);
    }
    new CDrawEntry(this, nullptr, action::render_pass_mask(14), action::k_draw_persistent);
    if (borrowed) {
        mem_pop_heap();
    }
}

void CActionExtBase::ActivateCategory(s32 category, s32) {
    if (registry_enabled == 0) {
        return;
    }
    if (CPlacementRegistry* r = ReadyRegistry()) {
        ActivateCategoryIn(r, category);
    }
}

void CActionExtBase::ActivateRecord(CPlacementRegistry* r, u32 id) {
    for (CPlacementRecord* rec : r->records()) {
        if (rec->id == id) {
            if (GetOrCreateObject(rec) != nullptr) {
                r->MarkActive(rec);
            }
            return;
        }
    }
}

void CActionExtBase::ActivateAll(CPlacementRegistry* r, s32 category) {
    r->Prepare(1);
    const auto& records = r->records();
    for (u32 i = r->CategoryFirst(static_cast<u32>(GetCategory())); i < records.size(); ++i) {
        CPlacementRecord* rec = records[i];
        if (static_cast<s32>(rec->category()) != category) {
            break;
        }
        if (GetOrCreateObject(rec) != nullptr) {
            r->MarkActive(rec);
        }
    }
}

void CActionExtBase::DeactivateRecord(CPlacementRegistry* r, u32 id) {
    for (CPlacementRecord* rec : r->live) {
        if (rec->id == id) {
            DeactivateRecordObject(rec);
            r->MarkInactive(rec);
            return;
        }
    }
}

void CActionExtBase::DeactivateAll(CPlacementRegistry* r, s32 category) {
    for (CPlacementRecord* rec : r->live) {
        if (static_cast<s32>(rec->category()) == category) {
            DeactivateRecordObject(rec);
            r->MarkInactive(rec);
        }
    }
}

void CActionExtBase::ReleaseRecord(CPlacementRegistry* r, u32 id) {
    for (CPlacementRecord* rec : r->release) {
        if (rec->id == id) {
            ReleaseRecordObject(rec);
            return;
        }
    }
}

void CActionExtBase::ReleaseAll(CPlacementRegistry* r, s32 category) {
    for (CPlacementRecord* rec : r->release) {
        if (static_cast<s32>(rec->category()) == category) {
            ReleaseRecordObject(rec);
        }
    }
}

void CActionExtBase::PlaceRecord(CPlacementRegistry* r, u32 id) {
    for (CPlacementRecord* rec : r->placement) {
        if (rec->id == id) {
            PlaceObjectById(id);
            return;
        }
    }
}

void CActionExtBase::PlaceAll(CPlacementRegistry* r, s32 category) {
    for (CPlacementRecord* rec : r->placement) {
        if (static_cast<s32>(rec->category()) == category) {
            PlaceObjectById(rec->id);
        }
    }
}

CEntity* CActionExtBase::FindObject(u32 id) {
    CEntityRegistry* reg = entity::registry();
    CObjectBase* o = reg != nullptr ? reg->FindById(id) : nullptr;
    // Only entities are made from placement records.
    return AcceptObject(static_cast<CEntity*>(o));
}

CEntity* CActionExtBase::GetOrCreateObject(CPlacementRecord* record) {
    if (CEntity* found = FindObject(record->id)) {
        return found;
    }
    CEntity* made = CreateObject(record);
    if (made != nullptr && made->id() == CObjectBase::k_no_id) {
        CObjectBase::AttachSpawnRecord(made, &record->spawn);
        CEntityRegistry::AssignId(made, &record->id);
    }
    return made;
}

s32 CActionExtBase::DestroyObject(CEntity* object) {
    if (object != nullptr) {
        object->ReleaseRender();
        if (CEntityRegistry* reg = entity::registry()) {
            reg->Remove(object);
        }
        delete object;
    }
    return 1;
}

s32 CActionExtBase::DestroyObjectById(u32 id) {
    CEntityRegistry* reg = entity::registry();
    CObjectBase* o = reg != nullptr ? reg->FindById(id) : nullptr;
    return o != nullptr ? DestroyObject(static_cast<CEntity*>(o)) : 0;
}

void CActionExtBase::ResetRecord(u32 id, bool place) {
    CPlacementRegistry* r = ReadyRegistry();
    if (r == nullptr || static_cast<s32>(id >> 24) != GetCategory()) {
        return;
    }
    DeactivateRecord(r, id);
    ReleaseRecord(r, id);
    ActivateRecord(r, id);
    if (place) {
        PlaceRecord(r, id);
    }
}

void CActionExtBase::ResetAll(bool place) {
    CPlacementRegistry* r = ReadyRegistry();
    if (r == nullptr) {
        return;
    }
    const s32 c = GetCategory();
    DeactivateAll(r, c);
    ReleaseAll(r, c);
    ActivateAll(r, c);
    if (place) {
        PlaceAll(r, c);
    }
}

void CActionExtBase::ClearAll(bool place) {
    CPlacementRegistry* r = ReadyRegistry();
    if (r == nullptr) {
        return;
    }
    const s32 c = GetCategory();
    DeactivateAll(r, c);
    ReleaseAll(r, c);
    if (place) {
        PlaceAll(r, c);
    }
}

void CActionExtBase::PlaceObject(CEntity* object) {
    if (object->HasSpawnRecord() == 0) {
        return;
    }
    // The place comes from the registry's record the object was made from; a
    // spawn record of another origin carries no place.
    const CPlacementRegistry* r = msg::seam().placement_registry();
    if (r == nullptr) {
        return;
    }
    for (const CPlacementRecord* rec : r->records()) {
        if (&rec->spawn == object->GetSpawnRecord()) {
            object->SetPosition(rec->position);
            object->SetYaw(rec->angle);
            OnPlaced(object);
            return;
        }
    }
}

void CActionExtBase::PlaceObjectById(u32 id) {
    CEntityRegistry* reg = entity::registry();
    if (CObjectBase* o = reg != nullptr ? reg->FindById(id) : nullptr) {
        PlaceObject(static_cast<CEntity*>(o));
    }
}
