// The handle of one opened 2D scene: the slot that holds its file, its load
// state and, once ready, one cast node per class of the file.
//
// - sb_scene_open takes the first free scene slot and starts the load of
//   "<name>.sbb" (and of its texture archive unless the scene's textures come
//   from outside). No free slot: slot -1, the scene never becomes ready and
//   reports failed.
// - The owner calls Update every frame: it answers 1 exactly once, in the
//   call that builds the cast nodes, and 0 otherwise. A load that was refused
//   or not found sets the failed state (IsFailed), so a waiting screen can
//   move on instead of waiting forever; the slot keeps its load-requested
//   flag until the scene is destroyed.
// - The table getters read the bound file's tables; indexes past a table
//   answer 0 (or null), and before the scene is ready every getter answers
//   0 or null.
// - Destruction deletes the cast nodes (and their layers) first, then
//   unloads the slot.
// - Main thread only.
#pragma once

#include "engine/core/types.h"
#include "src/ui/sb_player.h"
#include "src/ui/sb_slots.h"

class CSbScene {
public:
    CSbScene() = default;
    virtual ~CSbScene();
    CSbScene(const CSbScene&) = delete;
    CSbScene& operator=(const CSbScene&) = delete;

    // Takes over `slot` (already opened or loading, -1 for none) under
    // `name`; state 6 with outside textures (flag != 0), else 2.
    void Attach(vmk::s32 slot, const char* name, vmk::s32 flag);

    CSbCastNode* GetCastNode(vmk::u32 i) const;
    vmk::s32 Update(vmk::u32 flags);
    bool IsLoaded() const { return (m_state & k_ready) != 0; }
    bool IsFailed() const { return (m_state & k_failed) != 0; }
    vmk::s32 GetSlot() const { return m_slot; }
    const char* Name() const { return m_name; }
    vmk::u32 State() const { return m_state; }
    vmk::u32 GetCastNodeCount() const;
    const vmk::u32* GetIdList() const;
    vmk::u32 GetIdListCount() const;
    vmk::u32 GetKeyCount() const;
    vmk::u32 GetLabelKey(vmk::u32 i) const;
    vmk::u32 GetKeyCast(vmk::u32 i) const;
    vmk::u32 GetDefaultPlayFlags() const { return 0x10; }
    vmk::u32 GetDefaultChildPlayFlags() const { return 0x40; }
    const vmk::u32* GetPreset(vmk::u32 n) const;
    bool HasWidgetTables() const;

    static constexpr vmk::u32 k_ready = 1;
    static constexpr vmk::u32 k_load_requested = 2;
    static constexpr vmk::u32 k_textures_settled = 4;
    static constexpr vmk::u32 k_failed = 8;

private:
    const CSbSlot* BoundSlot() const;

    vmk::s32 m_slot = -1;
    char m_name[k_sb_name_bytes] = {};
    CSbCastNode* m_nodes = nullptr;
    vmk::u32 m_node_count = 0;
    vmk::u32 m_state = 0;
};

// Constructs a scene in `storage` for "<name>.sbb" in the first free slot;
// with `flag` non-zero the scene's textures come from outside (no archive).
CSbScene* sb_scene_open(void* storage, const char* name, vmk::s32 flag);
