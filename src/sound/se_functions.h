// The SE functions: game code plays and controls sound effects through them.
// Each finds the default SE port through the live SE manager and forwards to
// one port operation; without the manager a play returns handle 0 and every
// query its "none" value. Play results are written to `out` (when given) and
// returned. Any thread: the port's lock serialises the port operations.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/sound/se_port.h"

namespace snd {
class sheet_file;
}

vmk::u32 se_play(vmk::u32* out, vmk::s32 cue, int offset_ms);
vmk::u32 se_play_at(vmk::u32* out, vmk::s32 cue, const vmk::vec4& position, int offset_ms);
vmk::u32 se_play_autoload(vmk::u32* out, vmk::s32 cue, int load_mode);
vmk::u32 se_play_autoload_emitter(vmk::u32* out, vmk::s32 cue, const snd::se_emitter_params& e,
                                  int load_mode);
vmk::u32 se_play_kind(vmk::u32* out, int kind, vmk::s32 cue);
vmk::u32 se_play_kind_sc(vmk::u32* out, int kind, int sheet, int cue_index);
vmk::u32 se_play_kind_at(vmk::u32* out, int kind, vmk::s32 cue, const vmk::vec4& position);
vmk::u32 se_play_kind_autoload(vmk::u32* out, int kind, vmk::s32 cue, int load_mode);
vmk::u32 se_prepare_kind(vmk::u32* out, int kind, vmk::s32 cue, int load_mode);
// Starts a prepared sound effect.
void se_start_prepared(const vmk::u32* h, int offset_ms);

void se_stop(const vmk::u32* h, int immediate);
void se_pause(const vmk::u32* h);
void se_resume(const vmk::u32* h);
// Nested pause of every sound effect (`pause_all` / `resume_all`).
void se_pause_all();
void se_resume_all();
void se_pause_resume_all(int pause);
void se_stop_all(int immediate, int only_rows);
void se_set_volume(const vmk::u32* h, float factor);
void se_set_position(const vmk::u32* h, const vmk::vec4& position);
void se_set_emitter(const vmk::u32* h, const snd::se_emitter_params& e);
void se_set_listener_relative(const vmk::u32* h, const vmk::vec4& position,
                              const snd::se_listener_params& listener, int three_d);
void se_set_pan(const vmk::u32* h, int channel, float value);
void se_set_pan_both(const vmk::u32* h, float value);
void se_set_aisac(const vmk::u32* h, int control, float value);
void se_set_flag(const vmk::u32* h, int bit, int on);
void se_release_cuesheet(const vmk::u32* h);
bool se_is_valid(const vmk::u32* h);
bool se_is_playing(const vmk::u32* h);
bool se_query(const vmk::u32* h, int flag);
bool se_is_ready(const vmk::u32* h);
bool se_has_aisac(const vmk::u32* h, int control);
vmk::s32 se_get_cue(const vmk::u32* h);
vmk::s32 se_get_source_cue(const vmk::u32* h);
int se_get_played_samples(const vmk::u32* h);
vmk::vec4 se_get_position(const vmk::u32* h);
snd::sheet_file* se_get_cuesheet_data(const vmk::u32* h);
void se_enumerate(int (*fn)(vmk::u32 h, void* user), void* user);
void se_handle_assign(vmk::u32* destination, const vmk::u32* source);
void snd_noop();

// Cue helpers.
vmk::s32 se_cue_id(int sheet, int cue_index);
int se_sheet_of_cue(vmk::s32 cue);
int se_row_of_sheet(int sheet);
const char* se_row_name(int row);
int se_cue_length(vmk::s32 load_handle, int cue_index);
bool se_cue_loops(vmk::s32 load_handle, int cue_index);
int se_loaded_sheet_of_row(int row);
// The cue to play for voice kind `kind`: its variation, a random pick when
// the variation is a random list; -1 when nothing matches.
vmk::s32 se_resolve_kind(int kind, vmk::s32 cue);
vmk::s32 se_resolve_kind_index(int kind, vmk::s32 cue, int n);
vmk::s32 se_resolve_kind_in_sheet(int sheet, int kind, vmk::s32 cue);
// The cue in `target_sheet` for a text "<cue-sheet row>_<voice kind>..._<cue>"
// (an "se::eID_" prefix skipped): the row, one of the first 147, names the
// voice sheet; the kind name follows it, and the text ends with "_" and a cue
// name of that voice sheet. -1 when any part is unknown.
vmk::s32 se_id_from_name(int target_sheet, const char* text);
int se_chara_kind(int n);
bool se_is_vehicle_voice(vmk::s32 cue);
bool se_is_step_voice(vmk::s32 cue);
