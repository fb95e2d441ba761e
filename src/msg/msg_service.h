// The message system's seam: what the action manager and the small action
// classes ask of the message action (type 41), its talk object and the
// message counters.
//
// Operations on the message action take the live action (the caller has
// checked that one of type 41 is live). Until the message system installs its
// provider the default stands in: no talk object, nothing pending, nothing
// counted. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CActionBase;
struct CSpawnRecord;
class CPlacementRegistry;

namespace msg {

class service {
public:
    virtual ~service() = default;
    // Tells the talk object (when there is one) that the system pause began
    // (1) or ended (0).
    virtual void talk_system_pause(CActionBase* /*message*/, vmk::s32 /*began*/) {}
    // The pending-message word.
    virtual vmk::u32 message_pending(CActionBase* /*message*/) { return 0; }
    // The talk object's menu flag (set and refreshed) and close flag.
    virtual void talk_menu_opened(CActionBase* /*message*/) {}
    virtual void talk_menu_closed(CActionBase* /*message*/) {}
    // The menu-open and fighter-stop counters.
    virtual void count_menu_open(vmk::s32 /*value*/) {}
    virtual void count_fighter_stop(vmk::s32 /*value*/) {}
    // The entry of a spawn record's data block that belongs to the object
    // (CObjectBase::GetSpawnParams); null when there is none.
    virtual const void* get_spawn_entry(const CSpawnRecord* /*record*/) { return nullptr; }
    // The same entry and, in `*bytes`, the bytes that belong to it (0, and
    // null answered, when there is none); readers check their fields
    // against that size.
    virtual const void* get_spawn_entry_bytes(const CSpawnRecord* /*record*/, vmk::u32* bytes) {
        *bytes = 0;
        return nullptr;
    }
    // The message action's placement registry, null when it has none.
    virtual CPlacementRegistry* placement_registry() { return nullptr; }
    // Swaps and resolves one big-endian message-script record block in place
    // (the map records' condition blocks); `bytes` bytes from `block` belong
    // to it, and nothing past them may be touched. Null is ignored.
    virtual void swap_record_block(void* /*block*/, vmk::u32 /*bytes*/) {}

    // ---- the restaurant menu table (main thread) ----
    // Hands (a, b) to the talk manager when it exists.
    virtual void talk_notify(vmk::s32 /*a*/, vmk::s32 /*b*/) {}
    // The speaker voice tables: the player voice of playable character
    // `chara` (0-4) and the first speaker voice; 0 without them.
    virtual vmk::s32 player_voice(vmk::u32 /*chara*/) { return 0; }
    virtual vmk::s32 first_speaker_voice() { return 0; }
};

inline constinit vmk::service_slot<service> g_seam{"src/msg: messages and talk"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace msg
