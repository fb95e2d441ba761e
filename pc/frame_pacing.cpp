#include "pc/frame_pacing.h"

#include "platform/clock/clock.h"
#include "platform/threads/threads.h"

namespace pc {
namespace {

constexpr vmk::u64 k_ns_per_second = 1'000'000'000u;

vmk::u64 system_now_ns() {
    const vmk::u64 ticks = platform::clock::now();
    const vmk::u64 frequency = platform::clock::frequency();
    if (frequency == k_ns_per_second || frequency == 0) {
        return ticks;
    }
    // Whole seconds and the rest apart, so the product cannot overflow.
    return ticks / frequency * k_ns_per_second + ticks % frequency * k_ns_per_second / frequency;
}

constexpr frame_pacer::clock k_system_clock{system_now_ns, platform::threads::sleep_ns};

}  // namespace

vmk::u64 frame_interval_ns(vmk::s32 fps_mode) {
    // The cap is 30 x (c + 1) frames a second with mode 2 counted as 1.
    const vmk::u64 frames_per_second = fps_mode <= 0 ? 30 : 60;
    return (k_ns_per_second + frames_per_second / 2) / frames_per_second;
}

frame_pacer::frame_pacer(const clock* c) : clock_(c != nullptr ? c : &k_system_clock) {}

vmk::u64 frame_pacer::end_frame(vmk::u64 interval_ns) {
    const vmk::u64 now = clock_->now_ns();
    if (interval_ns == 0) {
        scheduled_ = false;
        return 0;
    }
    figures_.interval_ns = interval_ns;
    if (!scheduled_) {
        // The first paced frame only starts the schedule.
        scheduled_ = true;
        slot_ = now;
        return 0;
    }
    figures_.paced_frames += 1;
    const vmk::u64 due = slot_ + interval_ns;
    vmk::u64 slept = 0;
    vmk::u64 next = now;  // late: the schedule starts again here, no catching up
    if (now < due) {
        slept = due - now;
        clock_->sleep_ns(slept);
        next = due;
        figures_.waits += 1;
        figures_.wait_total_ns += slept;
        if (slept > figures_.wait_worst_ns) {
            figures_.wait_worst_ns = slept;
        }
    }
    figures_.paced_ns += next - slot_;
    slot_ = next;
    return slept;
}

}  // namespace pc
