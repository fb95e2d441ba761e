// Frame pacing of the main loop until the graphics device paces its own
// presents: after each frame the loop waits out what is left of the frame
// interval the graphics settings ask for, so an idle run does not spin (and
// the phase workers reach their blocking wait between frames).
//
// The interval is the device's frame-rate cap: fps_mode 0 is 30 frames a
// second, 1 and 2 are 60 (2 is "adaptive", capped at 60 as 1 is). v_sync only
// chooses the present's sync interval and does not change the cap.
//
// The pacer keeps a schedule of frame ends one interval apart. A frame that
// ends early sleeps until its slot; a frame that ends late does not wait, and
// the schedule starts again from its end, so a slow frame is never followed
// by a burst of unpaced ones. Interval 0 means unpaced (runs with a frame
// limit: the tests).
//
// One pacer belongs to one loop and is used by the thread that runs it.
#pragma once

#include "engine/core/types.h"

namespace pc {

// What the frame loop waited, for the run summary. Over the paced frames:
// frames a second = paced_frames / paced_ns, busy share = 1 - wait_total_ns /
// paced_ns.
struct frame_wait_figures {
    vmk::u64 interval_ns = 0;    // the last interval paced to; 0: never paced
    vmk::u64 paced_frames = 0;   // frames that ended under pacing (waiting or not)
    vmk::u64 waits = 0;          // of those, the frames that slept
    vmk::u64 wait_total_ns = 0;  // time slept
    vmk::u64 wait_worst_ns = 0;  // the longest single sleep
    vmk::u64 paced_ns = 0;       // wall time of the paced frames (their slots, or longer when late)
};

// The frame interval of a frame-rate mode (out-of-range modes clamp to 0..2).
vmk::u64 frame_interval_ns(vmk::s32 fps_mode);

class frame_pacer {
public:
    // The pacer's clock in nanoseconds and its sleep; tests give their own.
    struct clock {
        vmk::u64 (*now_ns)();
        void (*sleep_ns)(vmk::u64 ns);
    };

    // Null: the monotonic clock and a real sleep. The clock must outlive the pacer.
    explicit frame_pacer(const clock* c = nullptr);

    // Call when a frame has ended: sleeps until the frame's slot of
    // `interval_ns` (0: no wait, the schedule is dropped). Returns the time slept.
    vmk::u64 end_frame(vmk::u64 interval_ns);

    const frame_wait_figures& figures() const { return figures_; }

private:
    const clock* clock_;
    bool scheduled_ = false;  // a schedule runs: slot_ is valid
    vmk::u64 slot_ = 0;       // the end of the last frame's slot
    frame_wait_figures figures_;
};

}  // namespace pc
