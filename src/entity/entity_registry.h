// The one global index of world objects: the id map (unique 32-bit ids), the
// spatial grid (4-unit cells, a multimap keeping insertion order), the live
// list of humans (8,192 entries) and the update list (512 entries) whose
// entities get UpdateAfterCamera and UpdateAfterCollision every frame.
//
// Reached through entity::registry(), which is null before the registry is
// made and after it is gone. Both lists have exactly these capacities: an
// entity past them is refused with an assertion and a log line.
//
// An update pass visits the entries present when it starts, by position;
// an entry removed meanwhile is skipped, an entry added meanwhile waits for
// the next pass, and none is called twice.
//
// The grid keeps beside its tree an index of the first and last nodes of every
// occupied cell (an open-addressed table of k_cell_slots, filled to at most
// k_cell_limit cells), so that a cell is found, and an entity joins an
// occupied cell, without a descent. Past k_cell_limit occupied cells the
// cells left out are found by descending the tree; the index takes new cells
// again once the grid has emptied.
//
// Main thread only; no locks, no allocation after construction.
#pragma once

#include <memory>

#include "engine/core/types.h"
#include "src/entity/entity.h"

class CEntityRegistry {
public:
    static constexpr vmk::u32 k_update_capacity = 512;
    static constexpr vmk::u32 k_live_capacity = 8192;
    static constexpr vmk::u32 k_cell_slots = 16384;
    static constexpr vmk::u32 k_cell_limit = k_cell_slots / 4 * 3;

    // Sets the global pointer.
    CEntityRegistry();
    CEntityRegistry(const CEntityRegistry&) = delete;
    CEntityRegistry& operator=(const CEntityRegistry&) = delete;
    // Empties both trees by unlinking, both lists, clears the global pointer.
    virtual ~CEntityRegistry();
    virtual void UpdateAfterCameraPass();
    virtual void UpdateAfterCollisionPass();
    virtual void AfterVisiblePass() {}
    virtual void DrawPass() {}

    CObjectBase* FindById(vmk::u32 id) const;

    // The live list (entities with flag bit 30 only).
    void Add(CEntity* e);
    void Remove(CEntity* e);
    vmk::u32 LiveBegin() const;
    vmk::u32 LiveEnd() const { return static_cast<vmk::u32>(live_count_); }
    vmk::u32 LiveNext(vmk::u32 position) const;
    CEntity* LiveAt(vmk::u32 position) const { return live_[position]; }
    vmk::u64 LiveCount() const { return live_count_; }

    // The update list. Add answers false when the entity was refused.
    bool AddUpdateEntity(CEntity* e);
    bool RemoveUpdateEntity(CEntity* e);
    vmk::u64 UpdateCount() const { return update_count_; }
    CEntity* UpdateAt(vmk::u32 i) const { return update_[i]; }

    // The grid: the equal range [first, last) of `key`; walk it with
    // NextInGrid and read EntityOfGridNode. An empty cell gives first == last.
    struct CellRange {
        entity::rb_node* first;
        entity::rb_node* last;
    };
    CellRange GetCellRange(vmk::u32 key) const;
    static entity::rb_node* NextInGrid(const entity::rb_node* n) { return entity::rb_next(n); }
    static CEntity* EntityOfGridNode(const entity::rb_node* n);
    static vmk::u32 GridKeyOfNode(const entity::rb_node* n) { return n->key; }
    static CObjectBase* ObjectOfIdNode(const entity::rb_node* n);
    static vmk::u32 IdKeyOfNode(const entity::rb_node* n) { return n->key; }
    void InsertGrid(CEntity* e);
    void RemoveGrid(CEntity* e);
    vmk::u64 GridCount() const { return grid_.count; }

    // Id map (called by the object base).
    void InsertId(CObjectBase* o);
    void RemoveId(CObjectBase* o);
    static void AssignId(CObjectBase* o, const vmk::u32* id);
    static void AssignCategoryId(CObjectBase* o, vmk::u32 category, vmk::u32 number);
    vmk::u64 IdCount() const { return ids_.count; }

    // For tests: both trees keep the red-black rules,
    // and the cell index names the first and last nodes of each cell it holds.
    bool TreesValid() const;

private:
    // One cell of the index: its first and last nodes and their count;
    // count 0 (first and last null) in an empty slot.
    struct CellSlot {
        vmk::u32 key;
        vmk::u32 count;
        entity::rb_node* first;
        entity::rb_node* last;
    };

    template <class Call>
    void pass(Call call);
    // The slot holding `key`, or the empty slot ending its probe.
    CellSlot* FindCell(vmk::u32 key) const;
    void DropCell(CellSlot* slot);
    void ClearCells();

    // Cell index: k_cell_slots slots, made with the registry.
    std::unique_ptr<CellSlot[]> cells_;
    vmk::u32 cell_count_ = 0;
    // False once a new cell found the index full: cells missing from it may
    // then be occupied.
    bool cells_complete_ = true;

    entity::rb_header ids_;
    entity::rb_header grid_;
    vmk::u64 update_count_ = 0;
    vmk::u64 live_count_ = 0;
    // The entries a running pass has still to visit; a removal nulls its
    // entity there, so the pass skips it without reading it.
    CEntity** pass_entries_ = nullptr;
    vmk::u32 pass_count_ = 0;
    CEntity* update_[k_update_capacity] = {};
    CEntity* live_[k_live_capacity] = {};
};

namespace entity {
CEntityRegistry* registry();
}  // namespace entity
