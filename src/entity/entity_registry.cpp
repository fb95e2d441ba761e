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

void refuse(const char* list) {
    char line[96];
    std::snprintf(line, sizeof line, "entity registry: %s full, entity refused\n", list);
    platform::debug_output::write(line);
}

}  // namespace

CEntityRegistry::CEntityRegistry() {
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

CEntityRegistry::CellRange CEntityRegistry::GetCellRange(u32 key) const {
    // Cells hold a handful of entities: one descent to the first, then the
    // in-order walk to the first node past the key.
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
    e->grid_node_.key = e->grid_key_;
    grid_tree::insert(grid_, &e->grid_node_);
    e->in_grid_ = true;
}

void CEntityRegistry::RemoveGrid(CEntity* e) {
    // Only this registry's InsertGrid links the node, so a linked node is in
    // this tree under its key: it is erased where it stands, without walking
    // its cell to find it.
    if (!e->in_grid_) {
        return;
    }
    entity::rb_erase(grid_, &e->grid_node_);
    e->in_grid_ = false;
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
