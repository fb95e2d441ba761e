// The input-context poll of the action manager, and pad-state access for
// actions.
//
// Each frame the frame tick asks which input context the live actions want.
// The manager asks the actions of a fixed list of type ids in order: of those
// that answer (anything but 65), the latest in the list wins, except that an
// answer of 47 (the field context) ends the search at once. A few overrides
// follow (the talk window, the minigames, the snowball game, sequences that
// force context 46).
//
// Pad state: a listener attached to a pad slot becomes the slot's current
// listener when it reads the slot's pad-state record; the record stays valid
// while the listener is attached.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/device/input_service.h"

class CActionManager;
class CSixaxisListener;

namespace action {

// The poll list (61 type ids) and the minigame range.
inline constexpr vmk::s32 k_poll_count = 61;
extern const vmk::s16 k_poll_list[k_poll_count];
inline constexpr vmk::s32 k_minigame_first = 364;
inline constexpr vmk::s32 k_minigame_last = 396;

// Type ids and contexts of the overrides.
inline constexpr vmk::s32 k_type_window_talk = 84;
inline constexpr vmk::s32 k_type_snowball = 296;
inline constexpr vmk::s32 k_type_minigame_skip_zero = 375;  // its answer 0 is passed over
inline constexpr vmk::s32 k_context_field = 47;
inline constexpr vmk::s32 k_context_snowball = 37;
inline constexpr vmk::s32 k_context_forced = 46;
inline constexpr vmk::s32 k_context_talk = 4;
// The sequence attribute that forces context 46.
inline constexpr vmk::s32 k_sequence_attr_forced_context = 21;

// The pair of context ids the live actions ask for; `initial` when none asks.
input::input_context PollInputContext(CActionManager& manager, const input::input_context& initial);

// The pad slot the manager's own listener is attached to.
inline constexpr vmk::s32 k_manager_pad_slot = 8;
inline constexpr vmk::s32 k_pad_slot_count = 9;

}  // namespace action

// The filter a pad-state record points to: a mask of the buttons that pass,
// and the analog channels that pass (bit n: channel n).
struct SixaxisFilter {
    vmk::u32 button_mask = 0xffffffffu;
    vmk::u32 analog_flags = 0xfu;
};

// A pad's state as the listeners read it.
struct SixaxisPadState {
    static constexpr int k_buttons = 32;

    vmk::u32 held = 0;                        // buttons down
    vmk::u32 pressed = 0;                     // went down this frame
    vmk::u32 released = 0;                    // went up this frame
    vmk::u32 repeated = 0;                    // auto-repeat pulses this frame
    float analog[4] = {};                     // left stick x, y; right stick x, y
    vmk::u32 counters[k_buttons] = {};        // frames each button has been held
    vmk::u8 button_bytes[k_buttons][2] = {};  // per-button repeat state
    float triggers[2] = {};                   // left and right trigger
    vmk::u32 repeat_delay = 0;
    vmk::u32 repeat_interval = 0;
    const SixaxisFilter* filter = nullptr;

    // Copies this record into `destination`, filtered by this record's filter
    // (none: everything passes): the button words masked, the analog values
    // of cleared channels 0, the counter and bytes of masked buttons cleared;
    // everything else copied, except that the destination keeps its filter.
    void CopyFiltered(SixaxisPadState& destination) const;
};

// One pad slot: its record and the listener that read it last (listeners on
// phase jobs of several threads may read the slot in one frame).
struct SixaxisPadSlot {
    SixaxisPadState state;
    std::atomic<CSixaxisListener*> current{nullptr};
};

// The base of everything that reads a pad: attached to one slot at a time.
class CSixaxisListener {
public:
    CSixaxisListener() = default;
    virtual ~CSixaxisListener();
    CSixaxisListener(const CSixaxisListener&) = delete;
    CSixaxisListener& operator=(const CSixaxisListener&) = delete;

    // Attaches to pad slot 0-8 (leaving the previous one); false for a bad slot.
    bool Attach(vmk::s32 slot);
    void Detach();
    SixaxisPadSlot* Slot() const { return slot_; }
    // Called when the slot's device asks its listeners to take over; the base
    // does nothing.
    virtual void OnActivate() {}

private:
    SixaxisPadSlot* slot_ = nullptr;
};

namespace action {

// The pad slots (until the input device manager keeps its own).
SixaxisPadSlot* pad_slot(vmk::s32 slot);

// Makes `listener` the current listener of its slot and returns the slot's
// record; null when the listener is attached to no slot.
SixaxisPadState* GetPadState(CSixaxisListener* listener);

// The manager's own listener: taking over makes it the current listener of
// its slot. Made at manager start-up and attached to slot 8.
class manager_pad_listener final : public CSixaxisListener {
public:
    void OnActivate() override;
};

}  // namespace action
