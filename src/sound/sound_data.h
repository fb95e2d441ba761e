// The sound layer's resident data files: the sound definition table and the
// five situation tables, created at the resident load in this order and kept
// for the run.
//
// The situation tables resolve stream, BGM-set and scene names against the
// definition table in their load hooks, so `sound_data_create` waits for the
// definition table's request (a small file, at the first load) before it
// requests the others; their loads then run asynchronously. Main thread (the
// thread that serves the file requests).
#pragma once

#include "src/sound/situation_tables.h"
#include "src/sound/sound_def.h"

// The run's situation tables (null before the resident load and after its
// release). `g_sound_volume_preset` is declared with its class.
extern constinit CFileSoundBgm* g_sound_bgm;
extern constinit CFileSoundSePortSet* g_sound_se_port_set;
extern constinit CFileSoundStep* g_sound_step;
extern constinit CFileSoundDramaScanner* g_sound_drama_scanner;

namespace snd {

// Creates `data/sound/sound_def.bin` (waiting for it), then the volume preset,
// BGM, SE port-set, step and drama-scanner tables; each kept in its global.
// Objects already made are kept.
void sound_data_create();
// Deletes the tables in reverse order and clears the globals.
void sound_data_release();

}  // namespace snd
