// The characters' seam: what the application start-up and its teardown ask of
// the character renderer: the human-drawing state (`CHumanDrawState`), kept in
// its global.
//
// Until the character layer installs its provider the default stands in: no
// state is made. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"

namespace human {

class service {
public:
    virtual ~service() = default;
    virtual void create_draw_state() {}
    // Nothing when there is none.
    virtual void free_draw_state() {}
};

inline constinit vmk::service_slot<service> g_seam{"src/human: characters"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace human
