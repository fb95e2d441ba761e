#include "src/entity/entity_registry.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/core/assert.h"
#include "platform/debug_output/debug_output.h"

using vmk::u32;
using vmk::u64;

namespace entity {

namespace {

CEntityRegistry* g_registry = nullptr;

}  // namespace

CEntityRegistry* registry() { return g_registry; }

}  // namespace entity

// The nodes sit inside the objects; these turn a node back into its object.
// (offsetof on these classes with virtual operations is conditionally
// supported; g++ gives the member's offset, which is what is wanted.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
CObjectBase* CEntityRegistry::ObjectOfIdNode(const entity::rb_node* n) {
    return reinterpret_cast<CObjectBase*>(const_cast<char*>(reinterpret_cast<const char*>(n)) -
                                          offsetof(CObjectBase, id_node_));
}
CEntity* CEntityRegistry::EntityOfGridNode(const entity::rb_node* n) {
    return reinterpret_cast<CEntity*>(const_cast<char*>(reinterpret_cast<const char*>(n)) -
                                      offsetof(CEntity, grid_node_));
}
#pragma GCC diagnostic pop

namespace {

CObjectBase* object_of_id_node(const entity::rb_node* n) {
    return CEntityRegistry::ObjectOfIdNode(n);
}
u32 id_key(const entity::rb_node* n) { return CEntityRegistry::IdKeyOfNode(n); }
CEntity* entity_of_grid_node(const entity::rb_node* n) {
    return CEntityRegistry::EntityOfGridNode(n);
}
u32 grid_key(const entity::rb_node* n) { return CEntityRegistry::GridKeyOfNode(n); }

bool u32_less(const u32& a, const u32& b) { return a < b; }

using id_tree = entity::rb_keyed<u32, &id_key, &u32_less>;
using grid_tree = entity::rb_keyed<u32, &grid_key, &u32_less>;

// The cell index's home slot of a grid key (Fibonacci hashing, 14 bits).
constexpr u32 k_cell_bits = 14;
static_assert(CEntityRegistry::k_cell_slots == 1u << k_cell_bits);
u32 cell_home(u32 key) { return (key * 0x9E3779B1u) >> (32 - k_cell_bits); }

void refuse(const char* list) {
    char line[96];
    std::snprintf(line, sizeof line, "entity registry: %s full, entity refused\n", list);
    platform::debug_output::write(line);
}

}  // namespace

CEntityRegistry::CEntityRegistry() : cells_(new CellSlot[k_cell_slots]()) {
    VMK_ASSERT(entity::g_registry == nullptr, "entity registry: a second registry");
    entity::g_registry = this;
}

CEntityRegistry::~CEntityRegistry() {
    // Objects still in the grid or the update list must not reach back here.
    for (u32 i = 0; i < update_count_; ++i) {
        update_[i]->in_update_list_ = false;
    }
    for (entity::rb_node* n = grid_.leftmost; n != nullptr; n = entity::rb_next(n)) {
        entity_of_grid_node(n)->in_grid_ = false;
    }
    entity::rb_clear(ids_);
    entity::rb_clear(grid_);
    update_count_ = 0;
    live_count_ = 0;
    if (entity::g_registry == this) {
        entity::g_registry = nullptr;
    }
}

template <class Call>
void CEntityRegistry::pass(Call call) {
    // Snapshot the entries present now; RemoveUpdateEntity nulls its entity
    // here so that a removed entry is skipped without being read.
    CEntity* entries[k_update_capacity];
    const u32 n = static_cast<u32>(update_count_);
    std::memcpy(entries, update_, n * sizeof(CEntity*));
    CEntity** const outer = pass_entries_;
    const u32 outer_count = pass_count_;
    pass_entries_ = entries;
    pass_count_ = n;
    for (u32 i = 0; i < n; ++i) {
        if (entries[i] != nullptr) {
            call(entries[i]);
        }
    }
    pass_entries_ = outer;
    pass_count_ = outer_count;
}

void CEntityRegistry::UpdateAfterCameraPass() {
    pass([](CEntity* e) { e->UpdateAfterCamera(); });
}

void CEntityRegistry::UpdateAfterCollisionPass() {
    pass([](CEntity* e) { e->UpdateAfterCollision(); });
}

CObjectBase* CEntityRegistry::FindById(u32 id) const {
    entity::rb_node* n = id_tree::lower_bound(ids_, id);
    if (n == nullptr || id_key(n) != id) {
        return nullptr;
    }
    return object_of_id_node(n);
}

void CEntityRegistry::Add(CEntity* e) {
    if ((e->flags & CObjectBase::k_flag_live) == 0) {
        return;
    }
    if (live_count_ >= k_live_capacity) {
        refuse("live list");
        VMK_ASSERT(false, "entity registry: live list full");
        return;
    }
    live_[live_count_++] = e;
}

void CEntityRegistry::Remove(CEntity* e) {
    if ((e->flags & CObjectBase::k_flag_live) == 0) {
        return;
    }
    for (u64 i = live_count_; i-- > 0;) {
        if (live_[i] == e) {
            std::memmove(&live_[i], &live_[i + 1], (live_count_ - i - 1) * sizeof(CEntity*));
            --live_count_;
            return;
        }
    }
}

u32 CEntityRegistry::LiveBegin() const {
    u32 i = 0;
    while (i < live_count_ && (live_[i]->flags & CObjectBase::k_flag_live) == 0) {
        ++i;
    }
    return i;
}

u32 CEntityRegistry::LiveNext(u32 position) const {
    u32 i = position + 1;
    while (i < live_count_ && (live_[i]->flags & CObjectBase::k_flag_live) == 0) {
        ++i;
    }
    return i < live_count_ ? i : static_cast<u32>(live_count_);
}

bool CEntityRegistry::AddUpdateEntity(CEntity* e) {
    if (update_count_ >= k_update_capacity) {
        refuse("update list");
        VMK_ASSERT(false, "entity registry: update list full");
        return false;
    }
    update_[update_count_++] = e;
    e->in_update_list_ = true;
    return true;
}

bool CEntityRegistry::RemoveUpdateEntity(CEntity* e) {
    for (u32 i = 0; i < update_count_; ++i) {
        if (update_[i] == e) {
            std::memmove(&update_[i], &update_[i + 1], (update_count_ - i - 1) * sizeof(CEntity*));
            --update_count_;
            e->in_update_list_ = false;
            for (u32 k = 0; k < update_count_; ++k) {
                if (update_[k] == e) {
                    e->in_update_list_ = true;  // listed twice: still listed
                }
            }
            for (u32 k = 0; k < pass_count_; ++k) {
                if (pass_entries_[k] == e) {
                    pass_entries_[k] = nullptr;
                    break;
                }
            }
            return true;
        }
    }
    return false;
}

CEntityRegistry::CellSlot* CEntityRegistry::FindCell(u32 key) const {
    // At most k_cell_limit of the slots are full, so every probe ends.
    for (u32 i = cell_home(key);; i = (i + 1) & (k_cell_slots - 1)) {
        CellSlot* slot = &cells_[i];
        if (slot->count == 0 || slot->key == key) {
            return slot;
        }
    }
}

void CEntityRegistry::DropCell(CellSlot* slot) {
    // Linear probing without tombstones: each later slot of the cluster moves
    // back into the hole when the hole lies between its home and its place.
    constexpr u32 wrap = k_cell_slots - 1;
    u32 hole = static_cast<u32>(slot - cells_.get());
    for (u32 i = (hole + 1) & wrap; cells_[i].count != 0; i = (i + 1) & wrap) {
        if (((i - cell_home(cells_[i].key)) & wrap) >= ((i - hole) & wrap)) {
            cells_[hole] = cells_[i];
            hole = i;
        }
    }
    cells_[hole] = {};
    --cell_count_;
}

void CEntityRegistry::ClearCells() {
    for (u32 i = 0; i < k_cell_slots; ++i) {
        cells_[i] = {};
    }
    cell_count_ = 0;
    cells_complete_ = true;
}

CEntityRegistry::CellRange CEntityRegistry::GetCellRange(u32 key) const {
    const CellSlot* cell = FindCell(key);
    if (cell->count != 0) {
        return {cell->first, entity::rb_next(cell->last)};
    }
    if (cells_complete_) {
        return {nullptr, nullptr};
    }
    // A cell left out of the index: descend, then walk past the key.
    entity::rb_node* first = grid_tree::lower_bound(grid_, key);
    entity::rb_node* last = first;
    while (last != nullptr && grid_key(last) == key) {
        last = entity::rb_next(last);
    }
    return {first, last};
}

void CEntityRegistry::InsertGrid(CEntity* e) {
    if (e->in_grid_) {
        return;  // a node can be linked once only
    }
    // The node keeps the key it was linked under: ComputeGridKey may change
    // grid_key_ while it is linked without breaking the tree's order.
    const u32 key = e->grid_key_;
    entity::rb_node* node = &e->grid_node_;
    node->key = key;
    CellSlot* cell = FindCell(key);
    if (cell->count != 0) {
        // An occupied cell: after its last node, where a descent would end.
        entity::rb_insert_after(grid_, cell->last, node);
        cell->last = node;
        ++cell->count;
    } else {
        grid_tree::insert(grid_, node);
        // With every occupied cell indexed, a missing cell was empty.
        if (cells_complete_) {
            if (cell_count_ < k_cell_limit) {
                *cell = {key, 1, node, node};
                ++cell_count_;
            } else {
                cells_complete_ = false;
            }
        }
    }
    e->in_grid_ = true;
}

void CEntityRegistry::RemoveGrid(CEntity* e) {
    // Only this registry's InsertGrid links the node, so a linked node is in
    // this tree under its key: it is erased where it stands, without walking
    // its cell to find it.
    if (!e->in_grid_) {
        return;
    }
    entity::rb_node* node = &e->grid_node_;
    if (CellSlot* cell = FindCell(node->key); cell->count == 1) {
        DropCell(cell);
    } else if (cell->count != 0) {
        // The cell's nodes are consecutive in the tree.
        if (cell->first == node) {
            cell->first = entity::rb_next(node);
        }
        if (cell->last == node) {
            cell->last = entity::rb_prev(node);
        }
        --cell->count;
    }
    entity::rb_erase(grid_, node);
    e->in_grid_ = false;
    if (grid_.count == 0 && !cells_complete_) {
        ClearCells();  // every cell is empty again: the index can hold them all
    }
}

bool CEntityRegistry::TreesValid() const {
    if (!entity::rb_valid(ids_) || !entity::rb_valid(grid_)) {
        return false;
    }
    u32 held = 0;
    for (u32 i = 0; i < k_cell_slots; ++i) {
        const CellSlot& slot = cells_[i];
        if (slot.count == 0) {
            continue;
        }
        ++held;
        if (slot.first == nullptr || grid_tree::lower_bound(grid_, slot.key) != slot.first ||
            FindCell(slot.key) != &slot) {
            return false;
        }
        // count nodes of the key from first, ending at last.
        const entity::rb_node* n = slot.first;
        for (u32 k = 1; k < slot.count && n != nullptr; ++k) {
            n = grid_key(n) == slot.key ? entity::rb_next(n) : nullptr;
        }
        const entity::rb_node* after = n != nullptr ? entity::rb_next(n) : nullptr;
        if (n != slot.last || grid_key(n) != slot.key ||
            (after != nullptr && grid_key(after) == slot.key)) {
            return false;
        }
    }
    if (held != cell_count_) {
        return false;
    }
    // Complete: every cell's first node is indexed.
    const entity::rb_node* previous = nullptr;
    for (entity::rb_node* n = grid_.leftmost; cells_complete_ && n != nullptr;
         n = entity::rb_next(n)) {
        if ((previous == nullptr || grid_key(previous) != grid_key(n)) &&
            FindCell(grid_key(n))->first != n) {
            return false;
        }
        previous = n;
    }
    return true;
}

void CEntityRegistry::InsertId(CObjectBase* o) {
    if (o->id_ == CObjectBase::k_no_id) {
        return;
    }
    o->id_node_.key = o->id_;
    id_tree::insert_unique(ids_, &o->id_node_);
}

void CEntityRegistry::RemoveId(CObjectBase* o) {
    if (o->id_ == CObjectBase::k_no_id) {
        return;
    }
    entity::rb_node* n = id_tree::lower_bound(ids_, o->id_);
    if (n == &o->id_node_) {
        entity::rb_erase(ids_, n);
    }
}

void CEntityRegistry::AssignId(CObjectBase* o, const u32* id) {
    if (CEntityRegistry* r = entity::registry(); r != nullptr) {
        r->RemoveId(o);
    }
    o->id_ = *id;
    o->id_node_.key = *id;
    if (CEntityRegistry* r = entity::registry(); r != nullptr) {
        r->InsertId(o);
    }
}

void CEntityRegistry::AssignCategoryId(CObjectBase* o, u32 category, u32 number) {
    const u32 id = (category << 24) | (number & 0xFFFFFFu);
    AssignId(o, &id);
}
