#include "src/sound/sound_emitters.h"

#include <algorithm>
#include <cstdio>

#include "src/action/action_builder.h"
#include "src/entity/entity_registry.h"
#include "src/memory/alloc.h"
#include "src/msg/msg_service.h"

using vmk::s32;
using vmk::u32;

namespace snd {

void install_sound_emitters() {
    action::set_type_builder(k_type_sound_capsule, &action::build_action<CEntitySoundCapsule>);
    action::set_type_builder(k_type_sound_sphere, &action::build_action<CEntitySoundSphere>);
}

}  // namespace snd

CEntitySoundEmitter::~CEntitySoundEmitter() { CEntitySoundEmitter::DestroyAll(); }

void CEntitySoundEmitter::ExecAfterCamera() { SpawnPass(); }

void CEntitySoundEmitter::SpawnPass() {
    if (spawn_switch == 0) {
        return;
    }
    CPlacementRegistry* r = ReadyRegistry();
    if (r == nullptr) {
        return;
    }
    r->Prepare(1);
    const auto kind = static_cast<u32>(GetSpawnKind());
    live_ids_.clear();
    for (const CPlacementRecord* rec : r->live) {
        if (rec->category() == kind) {
            live_ids_.push_back(rec->id);
        }
    }
    std::sort(live_ids_.begin(), live_ids_.end());
    // Retire the objects whose record left the live list.
    for (std::size_t i = ranges_.size(); i-- > 0;) {
        const auto id = static_cast<u32>(ranges_[i]->entity_id);
        if (std::binary_search(live_ids_.begin(), live_ids_.end(), id)) {
            continue;
        }
        if (DestroyObjectById(id) == 0 && i < ranges_.size() &&
            static_cast<u32>(ranges_[i]->entity_id) == id) {
            DestroyPair(i, nullptr);  // its entity is gone already
        }
    }
    for (CPlacementRecord* rec : r->live) {
        if (rec->category() == kind && FindObject(rec->id) == nullptr &&
            GetOrCreateObject(rec) != nullptr) {
            r->MarkActive(rec);
        }
    }
}

CEntity* CEntitySoundEmitter::CreateObject(CPlacementRecord* record) {
    if (record == nullptr ||
        std::find(refused_.begin(), refused_.end(), record->id) != refused_.end()) {
        return nullptr;
    }
    u32 bytes = 0;
    const void* block = msg::seam().get_spawn_entry_bytes(&record->spawn, &bytes);
    char source[40];
    std::snprintf(source, sizeof source, "%s record 0x%08x", EntityName(), record->id);
    if (!ReadBlock(block, bytes, source)) {
        refused_.push_back(record->id);
        return nullptr;
    }
    mem_heap_scope heap(snd::k_heap_emitter_objects);
    CObjectBase::BeginConstruct();
    CObjectBase::SetSpawnRecord(&record->spawn);
    auto* e = new CEntity;
    e->SetName(EntityName());
    if (CEntityRegistry* reg = entity::registry()) {
        reg->Add(e);
    }
    e->InitRender();
    std::unique_ptr<SoundRange> range = MakeRange(static_cast<s32>(e->id()));
    if (ranges_.size() == ranges_.capacity()) {
        ranges_.reserve(std::max(ranges_.size() + 1, ranges_.capacity() + 16));
    }
    ranges_.push_back(std::move(range));
    return e;
}

void CEntitySoundEmitter::DestroyPair(std::size_t index, CEntity* object) {
    ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(index));
    if (object == nullptr) {
        return;
    }
    object->ReleaseRender();
    if (CEntityRegistry* reg = entity::registry()) {
        reg->Remove(object);
    }
    CObjectBase::BeginConstruct();
    delete object;
}

s32 CEntitySoundEmitter::DestroyObject(CEntity* object) {
    if (object == nullptr) {
        return 0;
    }
    const auto id = static_cast<s32>(object->id());
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        if (ranges_[i]->entity_id == id) {
            mem_heap_scope heap(snd::k_heap_emitter_actions);
            DestroyPair(i, object);
            return 1;
        }
    }
    return 0;
}

s32 CEntitySoundEmitter::DestroyAll() {
    mem_heap_scope heap(snd::k_heap_emitter_actions);
    CEntityRegistry* reg = entity::registry();
    while (!ranges_.empty()) {
        const auto id = static_cast<u32>(ranges_.front()->entity_id);
        CObjectBase* o = reg != nullptr ? reg->FindById(id) : nullptr;
        DestroyPair(0, static_cast<CEntity*>(o));
    }
    ranges_.shrink_to_fit();
    return 0;
}
