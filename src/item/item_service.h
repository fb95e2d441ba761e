// The items' seam: what the data files ask of the stage objects and items
// layer: whether the player holds an item and whether an item is a unique
// one (item flag 12).
//
// Until the items layer installs its provider the default stands in: the
// player holds nothing and no item is unique. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace item {

class service {
public:
    virtual ~service() = default;
    // `item::is_held`: the player holds at least one of item `id`.
    virtual bool is_held(vmk::u32 /*id*/) { return false; }
    // `item::is_flag12`: item `id` is unique (held at most once).
    virtual bool is_flag12(vmk::u32 /*id*/) { return false; }
    // The item id of the current character's inventory entry `entry` of
    // inventory `kind` (0 when empty or absent).
    virtual vmk::u32 inventory_item(vmk::u32 /*entry*/, vmk::u32 /*kind*/) { return 0; }
    // `item::is_equip_hand`: item `id` is a hand-equipment item.
    virtual bool is_equip_hand(vmk::u32 /*id*/) { return false; }
    // `item::consume`: takes one item of that inventory entry (a, b as given).
    virtual void consume(vmk::u32 /*entry*/, vmk::u32 /*kind*/, vmk::s32 /*a*/, vmk::s32 /*b*/) {}
};

inline constinit vmk::service_slot<service> g_seam{"src/item: stage objects and items"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace item
