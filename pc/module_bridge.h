// The minigame module bridge as the entry point and the core shutdown use it:
// the engine interface blocks made at start-up (`mgdll::make_engine_blocks`)
// and the unload at core shutdown (`mgdll::unload`). Until the bridge installs
// its own service the null one stands in (no blocks, no module).
#pragma once

#include "src/core/service_slot.h"

namespace mgdll {

class bridge_service {
public:
    virtual ~bridge_service() = default;
    virtual void make_engine_blocks() {}
    virtual void unload() {}
};

inline constinit core::service_slot<bridge_service> g_bridge_slot;

inline bridge_service& bridge() { return g_bridge_slot.get(); }
inline bridge_service* install_bridge_service(bridge_service* s) { return g_bridge_slot.install(s); }

inline void make_engine_blocks() { bridge().make_engine_blocks(); }
inline void unload() { bridge().unload(); }

}  // namespace mgdll
