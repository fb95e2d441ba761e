// What the frame tick asks of the pause screens: to be told that the
// device-choice prompt opened. Until the pause screens install their own
// service the null one stands in.
//
// The namespace is pause_screen: the C library already has a function named
// `pause`, which a namespace of that name would collide with.
#pragma once

#include "src/core/service_slot.h"

namespace pause_screen {

class frame_service {
public:
    virtual ~frame_service() = default;
    virtual void notify_device_choice() {}
};

inline constinit core::service_slot<frame_service> g_frame_slot;

inline frame_service& frame() { return g_frame_slot.get(); }
inline frame_service* install_frame_service(frame_service* s) { return g_frame_slot.install(s); }

}  // namespace pause_screen
