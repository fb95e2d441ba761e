// What the application initialisation and its teardown ask of the character
// renderer: the human-drawing state (`CHumanDrawState`), kept in its global.
//
// The character layer installs its own service when it comes up; until then
// the null service stands in (no state is made).
#pragma once

#include "src/core/service_slot.h"

namespace chara {

class app_service {
public:
    virtual ~app_service() = default;
    virtual void create_human_draw_state() {}
    // Nothing when there is none.
    virtual void free_human_draw_state() {}
};

inline constinit core::service_slot<app_service> g_app_slot;

inline app_service& app() { return g_app_slot.get(); }
inline app_service* install_app_service(app_service* s) { return g_app_slot.install(s); }

}  // namespace chara
