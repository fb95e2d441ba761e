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
// Pad state: the input layer keeps the slots; a listener reads its slot's
// state through the input seam.
#pragma once

#include "engine/core/types.h"
#include "src/device/input_service.h"

class CActionManager;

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

// The pad slot and row of the manager's own listener.
inline constexpr vmk::s32 k_manager_pad_slot = 8;
inline constexpr vmk::s32 k_manager_pad_row = 7;

// `CActionManager::GetPadState`: the pad state of the listener's slot, read
// through the listener's mask from now on; null when the listener is attached
// to no slot or no input layer is installed.
SixaxisPadState* GetPadState(CSixaxisListenerBase* listener);

}  // namespace action
