// Voice ids and voice sheets. A voice id is a cue of one of the 65 voice
// sheets (sheet number in the high 16 bits, cue index in the low 16); what
// plays depends on the speaker's voice kind, through the variation maps of
// the sound definition table. A voice sheet's cue sheet is found by name: the
// cue-sheet row named like the voice sheet is its bank.
#pragma once

#include "engine/core/types.h"

namespace snd {

inline constexpr int k_voice_sheets = 65;
inline constexpr int k_voice_kind_default = 183;
inline constexpr vmk::s32 k_voice_kind_none = 0x7FFFFFFF;

// The voice sheet's name ("step_walk" ... "step"); null outside 0-64.
const char* voice_sheet_name(int sheet);
// The cue-sheet row named like the voice sheet (its bank); -1 when none.
vmk::s32 voice_sheet_bank(int sheet);
// The city voice kind of the running stage: stage ids 0-4 give kinds
// 157-161, any other stage none.
vmk::s32 voice_city_kind();

}  // namespace snd
