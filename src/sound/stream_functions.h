// The stream functions: how game code plays and steers streamed music,
// ambience and speech. Each finds the stream port through the live stream
// manager (action 136) and forwards to one port operation; without the
// manager or its port a function does nothing and answers the value given
// below as "none".
//
// A stream-entry index is usable when it is not -1, is below the sound
// definition table's stream count and its entry has a name; `stream_play`
// and `stream_prepare` also need the entry's flag bit 0.
//
// Times are in 1/30 s (-1: the default of the stream's mix row in the
// current sound scene); volumes 1.0 = full, negative = full with the mix
// row's volume. Any thread: the port's lock serialises the operations.
#pragma once

#include "engine/core/types.h"

namespace snd {
class stream_port;
// The live stream manager's port, or null.
stream_port* live_stream_port();
}  // namespace snd

// Handle, -1 on failure; none -1.
vmk::s32 stream_play(vmk::s32 entry, vmk::s32 start_ms);
vmk::s32 stream_play_fade(vmk::s32 entry, float volume, vmk::s32 time, vmk::s32 start_ms);
void stream_prepare(vmk::s32 entry, vmk::s32 start_ms);
vmk::s32 stream_play_name(const char* name, vmk::s32 start_ms, int literal_path);
void stream_fade_in(const vmk::s32& h, float volume, vmk::s32 time);
void stream_fade_out(const vmk::s32& h, vmk::s32 time);
void stream_fade_out_all(vmk::s32 time);
void stream_fade(const vmk::s32& h, float volume, vmk::s32 time, int row_volume_off);
void stream_hold_all(vmk::s32 time);
void stream_release_all(vmk::s32 time);
void stream_pause_all();
void stream_resume_all();
void stream_apply_mix_all();
void stream_set_flag(const vmk::s32& h, int bit, bool on);
void stream_reset_queue(const vmk::s32& h);
void stream_queue_next_file(const vmk::s32& h, vmk::s32 entry);
// True (out filled) for a valid handle; none -1.
int stream_get_queue_counters(const vmk::s32& h, int out[2]);
// 1 when the player has finished preparing or the handle is invalid; none 0.
int stream_get_status(const vmk::s32& h);
bool stream_is_playing(const vmk::s32& h, bool also_preparing);
bool stream_is_active(const vmk::s32& h);
// True for an invalid handle or a stream fading out; none true.
bool stream_is_stopped(const vmk::s32& h);
bool stream_is_valid(const vmk::s32& h);
// 1/30 s, -1.0 when unknown; none -1.0.
float stream_get_time(const vmk::s32& h);
// -1 when invalid or unknown; none 0.
vmk::s64 stream_get_played_samples(const vmk::s32& h);
float stream_get_played_seconds(const vmk::s32& h);
vmk::s32 stream_get_start_position(const vmk::s32& h);
vmk::s32 stream_get_total_samples(const vmk::s32& h);
float stream_get_total_frames(const vmk::s32& h);
float stream_get_total_seconds(const vmk::s32& h);
// The handle's slot (low 16 bits); -1 when they are all ones.
vmk::s32 stream_handle_index(vmk::s32 h);
void stream_handle_assign(vmk::s32& to, const vmk::s32& from);
// Extras the controllers use: the resolved name ("" when invalid), the level
// of a channel (0 when invalid) and the speaker send.
const char* stream_get_name(const vmk::s32& h, char* out, int size);
float stream_get_level(const vmk::s32& h, int channel);
void stream_set_speaker_send(const vmk::s32& h, int channel, int skip, float level);
// Prepares a stream by name (reclaimable; a stream of that name and start
// already there is kept).
void stream_prepare_name(const char* name, vmk::s32 start_ms, int literal_path);
