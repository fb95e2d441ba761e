// What the shell's exchange board asks of the save-data code: the 2,048-byte
// image of `system.sys` that it keeps in memory, and `CSystemData::Save`, which
// refreshes that image from the game state and writes it to the storefront's
// remote storage.
//
// The save-data code installs its own service when it comes up; until then
// the null service stands in: there is no image (null) and nothing to save.
#pragma once

#include "engine/core/types.h"
#include "src/core/service_slot.h"

namespace save_data {

inline constexpr vmk::u32 k_system_data_bytes = 2048;

class system_data_service {
public:
    virtual ~system_data_service() = default;
    // The image (k_system_data_bytes bytes), null while there is none.
    virtual const vmk::u8* image() { return nullptr; }
    // `CSystemData::Save`: 0 on success.
    virtual vmk::s32 save() { return 0; }
};

inline constinit core::service_slot<system_data_service> g_system_data_slot;

inline system_data_service& system_data() { return g_system_data_slot.get(); }
inline system_data_service* install_system_data_service(system_data_service* s) {
    return g_system_data_slot.install(s);
}

}  // namespace save_data
