// What the frame tick asks of the font layer: the font object's per-frame
// update (`CFont::Update`). Until the font layer installs its own service the
// null one stands in (no font object: nothing runs).
#pragma once

#include "src/core/service_slot.h"

namespace font {

class frame_service {
public:
    virtual ~frame_service() = default;
    virtual void update() {}
};

inline constinit core::service_slot<frame_service> g_frame_slot;

inline frame_service& frame() { return g_frame_slot.get(); }
inline frame_service* install_frame_service(frame_service* s) { return g_frame_slot.install(s); }

}  // namespace font
