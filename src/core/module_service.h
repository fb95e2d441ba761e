// The minigame module bridge's seam: what the entry point and the core
// shutdown ask of it: the four engine blocks the module gets at start-up
// (`make_engine_blocks`) and, at the end, the module's unload and the release
// of its host table (`unload`).
//
// The bridge (pc/module_bridge.h) is the provider the program installs
// (pc/seams.cpp). Until then the default stands in: there is no module, so
// there are no blocks to make and nothing to unload. Install as
// engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"

namespace mgdll {

class service {
public:
    virtual ~service() = default;
    virtual void make_engine_blocks() {}
    virtual void unload() {}
};

inline constinit vmk::service_slot<service> g_seam{"pc: minigame module bridge"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

inline void make_engine_blocks() { seam().make_engine_blocks(); }
inline void unload() { seam().unload(); }

}  // namespace mgdll
