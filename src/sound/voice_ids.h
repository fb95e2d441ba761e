// Voice ids and voice kinds. A voice id is a cue of one of the 65 voice
// sheets (sheet number in the high 16 bits, cue index in the low 16; -1 =
// none); what plays depends on the speaker's voice kind (0-317; 0x7FFFFFFF =
// none; 183 the default kind, 157-161 the city kinds), through the variation
// maps of the sound definition table. A voice sheet's cue sheet is found by
// name: the cue-sheet row named like the voice sheet is its bank.
//
// Names: the sheets' cue names and the 318 kind names are compiled in and
// matched by plain string comparison. Voice names take the forms
// "#<sheet>_<cue>" and "voice::eID_<sheet>_<cue>", matched without regard to
// the case of A-Z; a name of 256 characters or more is refused (no voice).
// Kind names match exactly, with or without a "voice_kind::eID_" prefix. A
// sheet's cue names count only up to the sheet's cue count in the sound
// definition table.
//
// Variation lookups answer -1 for anything out of range or without a map;
// readiness checks read the run's cue-sheet list.
//
// Threads: the name parsers and the variation lookups read constant tables
// and may run on any thread; plays, loads, readiness and the action-set sound
// table are for the main thread.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

class CFileActionSetSound;

namespace snd {

inline constexpr int k_voice_sheets = 65;
inline constexpr int k_voice_kinds = 318;
inline constexpr int k_voice_kind_default = 183;
inline constexpr vmk::s32 k_voice_kind_none = 0x7FFFFFFF;
inline constexpr int k_voice_city_first = 157;
// Names this long or longer are refused.
inline constexpr int k_voice_name_max = 256;
// A voice reference marked for the battle speech loader.
inline constexpr vmk::u32 k_voice_ref_mark = 0xF0000000u;

// ---- names ----

// The voice sheet's name ("step_walk" ... "step"); null outside 0-64.
const char* voice_sheet_name(int sheet);
// The compiled cue names of a sheet: how many (0 outside 0-64), and name
// `cue` (null out of range).
int voice_sheet_cue_names(int sheet);
const char* voice_sheet_cue_name(int sheet, int cue);
// The kind's name; null outside 0-317.
const char* voice_kind_name(vmk::s32 kind);

// "#<sheet>_<cue>" or "voice::eID_<sheet>_<cue>" (any case of A-Z) → the
// voice id; -1 for any other form, an unknown sheet or cue, null, or a name
// of k_voice_name_max characters or more.
vmk::s32 voice_id_from_name(const char* name);
// The first sheet (table order) whose name followed by "_" begins `text`;
// -1 when none.
int voice_sheet_from_prefix(const char* text);
// sheet << 16 | i for the first compiled cue name i of the sheet, below its
// cue count in the definition table, that equals `cue_name`; -1 otherwise.
vmk::s32 voice_id_from_sheet_cue_name(int sheet, const char* cue_name);
// The kind named `name` (a "voice_kind::eID_" prefix is skipped), matched
// exactly; k_voice_kind_none when none.
vmk::s32 voice_kind_from_name(const char* name);
// The first kind (index order) whose name begins `text`; k_voice_kind_none
// when none.
vmk::s32 voice_kind_from_prefix(const char* text);
// Stores voice_id_from_name(name) | k_voice_ref_mark into `*field` (when
// given) and returns the plain voice id.
vmk::s32 voice_set_ref(vmk::s32* field, const char* name);

// ---- variations ----

// The raw variation value of (kind, sheet, cue); -1 for no kind or anything
// out of range.
vmk::s32 voice_variation(vmk::s32 kind, int sheet, int cue);
// Candidate `n`: a plain cue id for n = 0; element n of a random list; -1
// past the list, for nothing to play, or out of range.
vmk::s32 voice_variation_at(vmk::s32 kind, int sheet, int cue, int n);
// The random list's length (0 for -1 or out of range).
vmk::u32 voice_random_list_length(vmk::s32 list);
// The list number of (kind, sheet, cue)'s variation; -1 when it is no list.
vmk::s32 voice_random_list_of(vmk::s32 kind, int sheet, int cue);
// Whether the kind has something to play for the voice: false for -1 and
// nothing to play, a random list only when it is not empty.
bool voice_has_cue(vmk::s32 kind, vmk::s32 voice_id);
bool voice_has_cue(vmk::s32 kind, int sheet, int cue);
// The cue sheet holding the kind's voices of the sheet: the high half of the
// first cue's candidate 0 that exists; -1 when none does (or it is nothing
// to play) or the sheet is not a voice sheet.
int voice_target_sheet(vmk::s32 kind, int sheet);
// The same with kinds 0-4 as they are and every other kind as none.
int voice_target_sheet_for(vmk::s32 kind, int sheet);

// ---- speakers ----

// The city voice kind of the running stage: stage ids 0-4 give kinds
// 157-161, any other stage none.
vmk::s32 voice_city_kind();
// The running playable character's kind (0-4), else none.
vmk::s32 voice_chara_kind();
// `kind` when it has a cue for the voice, else the default kind.
vmk::s32 voice_speaker_kind(vmk::s32 kind, vmk::s32 voice_id);
// Plays the voice for the city kind when it has a cue for it, else for the
// default kind; at `position`. The SE handle (0 when nothing plays).
vmk::u32 voice_play_city(vmk::s32 voice_id, const vmk::vec4& position);
// The same for the playable character's kind, without a position.
vmk::u32 voice_play_chara(vmk::s32 voice_id);

// The action-set sound table (column 0 action-set names, column 1 voice
// names) the talk code looks interjections up in; null: none.
void voice_install_action_sounds(const CFileActionSetSound* table);
// The cue the kind says for the action-set name: its "#" voice name resolved
// for the kind; -1 without a row, for a text without "#", or without a table.
vmk::s32 voice_cue_from_text(vmk::s32 kind, const char* action_set);

// ---- cue sheets of voices ----

// The first cue-sheet entry loaded for (kind, sheet), or holding the kind's
// target sheet: true when its handle is stale or its entry loaded; false
// while it loads; `fallback` when no entry matches. True without the SE
// manager.
bool voice_sheet_loaded_for_kind(vmk::s32 kind, int sheet, bool fallback);
// Loaded already, or the bank named like the voice sheet can take the kind's
// target sheet. False without the SE manager.
bool voice_sheet_ready(vmk::s32 kind, int sheet);
// Ready for the city kind or for the default kind.
bool voice_sheet_ready_city(int sheet);
// Releases the first entry holding the same cue sheet as the entry loaded
// for (kind, sheet), when that entry's handle is still current.
void voice_sheet_release(vmk::s32 kind, int sheet);
// The cue-sheet row named like the voice sheet (its bank); -1 when none.
vmk::s32 voice_sheet_bank(int sheet);

}  // namespace snd
