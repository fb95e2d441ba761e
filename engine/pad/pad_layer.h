// The engine's pad layer as the frame core uses it: start-up with the number
// of pad slots and the program's instance and main window, shutdown, the
// per-frame sending of changed vibration values, and the decide and cancel
// buttons the platform service assigns.
//
// Callers use the free functions below; they forward to the installed
// pad_layer_service. Until the pad layer installs its own, the null service
// stands in: no pads, nothing to send. Install on the main thread.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace vmk {

class pad_layer_service {
public:
    virtual ~pad_layer_service() = default;
    // Starts the pad layer with `pad_count` slots; 0 or a failure status.
    virtual result start(u32 /*pad_count*/, u64 /*instance*/, u64 /*window*/) { return k_ok; }
    virtual void shutdown() {}
    // Sends the changed motor values of every pad (`flags` 0).
    virtual void send_vibration(u32 /*flags*/) {}
    // Assigns the decide and cancel buttons (button indices).
    virtual void set_decide_cancel(u32 /*decide*/, u32 /*cancel*/) {}
};

namespace pad_detail {
inline constinit service_slot<pad_layer_service> g_service;
}  // namespace pad_detail

inline pad_layer_service& pad_layer() { return pad_detail::g_service.get(); }

// Installs `service` (null restores the null service); returns the previous
// one, null when that was the null service.
inline pad_layer_service* pad_layer_install(pad_layer_service* service) {
    return pad_detail::g_service.install(service);
}

inline result pad_start(u32 pad_count, u64 instance, u64 window) {
    return pad_layer().start(pad_count, instance, window);
}
inline void pad_shutdown() { pad_layer().shutdown(); }
inline void pad_send_vibration(u32 flags) { pad_layer().send_vibration(flags); }
inline void pad_set_decide_cancel(u32 decide, u32 cancel) {
    pad_layer().set_decide_cancel(decide, cancel);
}

}  // namespace vmk
