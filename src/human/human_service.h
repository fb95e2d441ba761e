// The characters' seam: what the application start-up and its teardown ask of
// the character renderer: the human-drawing state (`CHumanDrawState`), kept in
// its global; and what the data files ask of the character resources: request
// sets of character archives by name and the battle-archive manager's three
// archives; the objects a human part's files become (waypoint tables,
// hit-collision sets, cloth parameters, face animations fixed in place); and
// what the hunting traps ask of a character: a voice cue.
//
// Until the character layer installs its provider the default stands in: no
// state is made, no request set exists (every request is dropped and a set
// counts as loaded), the battle archives are absent (so ready), no part object
// is made and no voice plays. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CEntity;

namespace human {

class service {
public:
    virtual ~service() = default;
    virtual void create_draw_state() {}
    // Nothing when there is none.
    virtual void free_draw_state() {}

    // ---- character resources (the thread that serves data files) ----
    // A request set with room for `capacity` requests, made in the heap the
    // caller selected; null when none is made.
    virtual void* request_set_create(vmk::u32 /*capacity*/) { return nullptr; }
    // Nothing for null.
    virtual void request_set_destroy(void* /*set*/) {}
    // Requests the resources of the character `name` on the set.
    virtual void request(void* /*set*/, const vmk::HashedName& /*name*/) {}
    // Whether every request of the set has loaded (true for null).
    virtual bool requests_loaded(void* /*set*/) { return true; }
    // The battle-archive manager: request and release its three archives,
    // and whether each of them is absent or loaded.
    virtual void battle_archives_request() {}
    virtual void battle_archives_release() {}
    virtual bool battle_archives_ready() { return true; }

    // ---- voices (main thread) ----
    // `CHuman::PlayVoice` of cue `cue` at `volume` (`se_set_volume`), unless
    // a voice of that human still plays.
    virtual void play_voice(CEntity* /*human*/, vmk::u32 /*cue*/, float /*volume*/) {}

    // ---- objects of the human part files (main thread) ----
    // Each made from a whole file image of `size` bytes (null when the image
    // is refused) and deleted through destroy_part_object; the image stays
    // the caller's.
    enum class part_object : vmk::u32 { waypoints, hit_collision, cloth_params };
    virtual void* create_part_object(part_object /*kind*/, const void* /*image*/,
                                     vmk::u32 /*size*/) {
        return nullptr;
    }
    virtual void destroy_part_object(part_object /*kind*/, void* /*object*/) {}
    // Swaps a big-endian face-animation image of `size` bytes in place.
    virtual void face_anim_fix(void* /*image*/, vmk::u32 /*size*/) {}

    // ---- resident character data (main thread) ----
    // Images handed over are blocks of the game heaps: a service that answers
    // true took the block and frees it with mem_free; on false the caller
    // keeps (and frees) it.
    // The colour data: the first image given is kept (swapped when
    // big-endian), later ones are refused. build makes the colour entries
    // from the kept data and the colour name list (a fixed name list of
    // `name_count` records, or null); clear releases the entries and the data.
    virtual bool color_set_data(void* /*image*/, vmk::u32 /*size*/) { return false; }
    virtual void color_build(const void* /*names*/, vmk::u32 /*name_count*/) {}
    virtual void color_clear() {}
    // Character-resource entries by name key: add_ref raises the count of an
    // existing entry (false when there is none); add registers a new entry
    // (count 1) holding the image; clear releases every entry.
    virtual bool chara_resource_add_ref(const vmk::HashedName& /*key*/) { return false; }
    virtual bool chara_resource_add(const vmk::HashedName& /*key*/, void* /*image*/,
                                    vmk::u32 /*size*/) {
        return false;
    }
    virtual void chara_resource_clear() {}
    // The human-info groups: `count` 32-byte name records, one value count
    // byte each, and per group the address of its packed 32-bit values (null
    // for a group without values; the values may be unaligned). The blocks
    // stay valid until the next call; a call with count 0 withdraws them.
    virtual void info_register_groups(vmk::u32 /*count*/, const void* /*records*/,
                                      const vmk::u8* /*counts*/, const vmk::u8* const* /*values*/) {
    }
    // A human-info entry object made from one 40-byte entry record (the
    // record stays the caller's), null when none is made; and its deletion.
    virtual void* info_create_entry(const void* /*record*/) { return nullptr; }
    virtual void info_destroy_entry(void* /*entry*/) {}
    // Applies a fixed face-hit image to a target object (`human_face_hit_apply`).
    virtual void face_hit_apply(const void* /*image*/, void* /*target*/) {}
};

inline constinit vmk::service_slot<service> g_seam{"src/human: characters"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace human
