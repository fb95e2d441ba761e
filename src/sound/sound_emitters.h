// The sound emitter actions: capsule emitters (action 184, spawn kind 51) and
// sphere emitters (action 186, spawn kind 24). Each turns the placement
// records of its kind into a plain entity, named after the action and
// registered under the record's id, and a sound range of its shape that the
// action owns (src/sound/sound_range.h).
//
// Every frame the action's spawn pass (while its spawn switch is on and the
// message action's placement registry is ready) retires the objects whose
// record is no longer in the registry's live list and makes one for every
// live record of its kind that has none. A record whose parameter block is
// refused (too short, a position or radius not finite, a negative radius)
// gets one log line and no object; it is not read again while the action
// lives.
//
// An entity and its range are made together and destroyed together:
// DestroyObject (the range whose entity id matches, first in order; false
// and nothing done when there is none), DestroyAll and the destructor.
// Destroying a range stops its sound and releases its cue-sheet load.
//
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/types.h"
#include "src/entity/action_ext_base.h"
#include "src/sound/sound_range.h"

namespace snd {

inline constexpr vmk::s32 k_type_sound_capsule = 184;
inline constexpr vmk::s32 k_type_sound_sphere = 186;
inline constexpr vmk::s32 k_spawn_kind_capsule = 51;
inline constexpr vmk::s32 k_spawn_kind_sphere = 24;
// Heaps of the entities and ranges, and of their destruction.
inline constexpr int k_heap_emitter_objects = 7;
inline constexpr int k_heap_emitter_actions = 2;

// Installs the builders of actions 184 and 186.
void install_sound_emitters();

}  // namespace snd

// What both emitter actions share.
class CEntitySoundEmitter : public CActionExtBase {
public:
    CEntitySoundEmitter(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                        vmk::s32 parent_type)
        : CActionExtBase(type_id, priority, heap_category, parent_type) {}
    // Destroys every range and its entity.
    ~CEntitySoundEmitter() override;

    // The spawn pass.
    void ExecAfterCamera() override;
    virtual vmk::s32 GetSpawnKind() = 0;
    vmk::s32 GetCategory() override { return GetSpawnKind(); }
    CEntity* CreateObject(CPlacementRecord* record) override;
    vmk::s32 DestroyObject(CEntity* object) override;
    vmk::s32 DestroyAll() override;

    // The record-state refresh, then the objects of the live records.
    void SpawnPass();

    std::size_t range_count() const { return ranges_.size(); }
    SoundRange* range_at(std::size_t i) const { return ranges_[i].get(); }

    // While 0, the spawn pass does nothing.
    vmk::s32 spawn_switch = 1;

    // The name of the entities it makes.
    virtual const char* EntityName() const = 0;

protected:
    // Reads the record's parameter block into the action; false (after its
    // log line) when it is refused.
    virtual bool ReadBlock(const void* block, vmk::u32 bytes, const char* source) = 0;
    // The range of the block read last, for entity `entity_id`.
    virtual std::unique_ptr<SoundRange> MakeRange(vmk::s32 entity_id) = 0;

private:
    void DestroyPair(std::size_t index, CEntity* object);

    std::vector<std::unique_ptr<SoundRange>> ranges_;
    std::vector<vmk::u32> refused_;   // records whose block was refused
    std::vector<vmk::u32> live_ids_;  // the spawn pass's scratch
};

class CEntitySoundCapsule final : public CEntitySoundEmitter {
public:
    using CEntitySoundEmitter::CEntitySoundEmitter;
    vmk::s32 GetSpawnKind() override { return snd::k_spawn_kind_capsule; }

    const char* EntityName() const override { return "CEntitySoundCapsule"; }

protected:
    bool ReadBlock(const void* block, vmk::u32 bytes, const char* source) override {
        return snd::read_capsule_block(block, bytes, source, &block_);
    }
    std::unique_ptr<SoundRange> MakeRange(vmk::s32 entity_id) override {
        return std::make_unique<SoundRangeCapsule>(entity_id, block_);
    }

private:
    snd::capsule_block block_;
};

class CEntitySoundSphere final : public CEntitySoundEmitter {
public:
    using CEntitySoundEmitter::CEntitySoundEmitter;
    vmk::s32 GetSpawnKind() override { return snd::k_spawn_kind_sphere; }

    const char* EntityName() const override { return "CEntitySoundSphere"; }

protected:
    bool ReadBlock(const void* block, vmk::u32 bytes, const char* source) override {
        return snd::read_sphere_block(block, bytes, source, &block_);
    }
    std::unique_ptr<SoundRange> MakeRange(vmk::s32 entity_id) override {
        return std::make_unique<SoundRangeSphere>(entity_id, block_);
    }

private:
    snd::sphere_block block_;
};
