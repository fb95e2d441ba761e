// What the shell asks of the scene renderer: to stop the render-target resize
// thread ("rt_resize_thread") at the end of the run, and the quitting flag that
// the resize code reads.
//
// The render-target manager installs its own service when it starts the
// thread; until then the null service stands in (no thread to stop).
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/core/service_slot.h"

namespace render {

class frame_service {
public:
    virtual ~frame_service() = default;
    // Sets the thread's stop flag (atomically), waits for its event without
    // limit, destroys the event and joins the thread. Nothing when none runs.
    virtual void stop_resize_thread() {}
};

inline constinit core::service_slot<frame_service> g_frame_slot;

inline frame_service& frame() { return g_frame_slot.get(); }
inline frame_service* install_frame_service(frame_service* s) { return g_frame_slot.install(s); }

// Set by the shell when the quit message arrives (and at the normal end).
inline std::atomic<vmk::u8> g_quitting{0};

}  // namespace render
