// The save data's seam: what the layers below it ask of the save data, the
// system data and the achievements.
//
// - The shell's exchange board: the 2,048-byte image of `system.sys` kept in
//   memory, and `CSystemData::Save`, which refreshes that image from the game
//   state and writes it to the storefront's remote storage.
// - The shell: the achievements and statistics service's start and shutdown
//   (`achievement::start`, `achievement::shutdown`).
// - The system utilities and the save request: a game save to a slot
//   (`CSaveData::Save`), the scenario position, the third save operation.
//
// Until the save data installs its provider the default stands in: there is
// no image (null), nothing to save and nothing to start. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace save_data {

inline constexpr vmk::u32 k_system_data_bytes = 2048;

class service {
public:
    virtual ~service() = default;

    // The system data image (k_system_data_bytes bytes), null while there is none.
    virtual const vmk::u8* system_data_image() { return nullptr; }
    // `CSystemData::Save`: 0 on success.
    virtual vmk::s32 save_system_data() { return 0; }

    // Achievements: start, and shutdown (unregisters its storefront callbacks).
    virtual void start_achievements() {}
    virtual void shutdown_achievements() {}

    // `CSaveData::Save` to `slot`, `cleared` 0 (normal) or 1 (cleared-game data).
    virtual void save_game(vmk::s32 /*slot*/, vmk::s32 /*cleared*/) {}
    // The save request's steps: the scenario position, a save to a slot, the
    // third operation.
    virtual void set_scenario_position() {}
    virtual void save(vmk::s32 /*slot*/) {}
    virtual void save_third() {}
    // The restore of the game data from a backup image of `size` bytes:
    // whole (the 55 sections and the finish), one section (0-54) of save
    // slot 0, and the finish step.
    virtual void restore_image(const vmk::u8* /*image*/, vmk::u32 /*size*/) {}
    virtual void restore_section(const vmk::u8* /*image*/, vmk::u32 /*size*/,
                                 vmk::u32 /*section*/) {}
    virtual void restore_finish() {}
};

inline constinit vmk::service_slot<service> g_seam{"src/save_data: save data"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace save_data
