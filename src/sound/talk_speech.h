// The talk speech player: voiced conversation lines stream one by one from
// the speech archive ("speech:<line>.hca"), with an optional face clip
// "DS_<line>" of the drama-scanner archive for the speaker. The player
// queues line requests, prepares the next line in one of two slots while
// the other plays, starts it on request after a delay (8 frames), drives the
// speaker's face clip time, and answers whether the line is still spoken.
//
// Slots alternate: `StartLine` makes the prepared slot the playing one and
// the other slot the next to prepare. Slot phases: 0 prepared, 1 waiting for
// the delay, 2 speaking, 3 after the speech, 4 done (5 before first use).
// Frames are 1/60 s, measured on the player's clock (milliseconds).
//
// Without a stream port every line has handle -1: it goes from speaking
// straight to after-the-speech and the conversation continues silently.
//
// Main thread (the talk code owns one player per conversation).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/hashed_name.h"
#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace snd {

// The face of a speaker, as the talk code hands it over (kept alive by the
// player while a slot holds it).
class talk_face {
public:
    virtual ~talk_face() = default;
    // Writes the facial-motion record: motion id, time, then three fields
    // (the rest zero).
    virtual void set_facial_motion(vmk::s32 clip, float time, float a, vmk::s32 b, vmk::s32 c) = 0;
    virtual float face_clip_time() = 0;
    virtual void set_face_clip_time(float time) = 0;
};

// The drama-scanner clips as the talk player sees them.
class talk_clip_source {
public:
    virtual ~talk_clip_source() = default;
    virtual bool archive_loaded() { return false; }
    // The clip id of `key` (0: none).
    virtual vmk::s32 find_clip(const char* /*key*/) { return 0; }
    virtual bool clip_loaded(vmk::s32 /*clip*/) { return true; }
};

inline constinit vmk::service_slot<talk_clip_source> g_talk_clips{"src/sound: talk face clips"};
inline talk_clip_source& talk_clips() { return g_talk_clips.get(); }
inline talk_clip_source* install_talk_clips(talk_clip_source* s) { return g_talk_clips.install(s); }

struct TalkSpeechRequest {
    vmk::HashedName key;
    vmk::s32 id = 0;
    int used = 0;
};

struct TalkSpeechSlot {
    vmk::s32 handle = -1;
    int active = 0;
    int phase = 5;
    float played = 0.0f;
    float total = 0.0f;
    vmk::s64 start_ms = 0;
    float delay = 0.0f;
    float end_time = 0.0f;
    std::string clip_key;
    vmk::s32 clip = 0;
    std::shared_ptr<talk_face> speaker;
    vmk::HashedName line;
    int prepared_for_start = 0;
};

class CTalkSpeechPlayer {
public:
    // `name`: the conversation's folder name (kept, at most 31 bytes).
    // `clock`: milliseconds (null: a steady clock).
    explicit CTalkSpeechPlayer(const char* name, std::function<vmk::s64()> clock = nullptr);
    virtual ~CTalkSpeechPlayer();
    CTalkSpeechPlayer(const CTalkSpeechPlayer&) = delete;
    CTalkSpeechPlayer& operator=(const CTalkSpeechPlayer&) = delete;

    void Enqueue(const vmk::HashedName& key, int flag, vmk::s32 id);
    void Step();
    void StartLine(std::shared_ptr<talk_face> speaker, const vmk::HashedName& key, float delay,
                   float end_time);
    void StopLine(vmk::s32 fade);
    void StopSlot(int slot, vmk::s32 fade);
    bool IsSpeaking() const;
    bool IsSpeaker(const talk_face* face) const;
    bool IsLineReady(const vmk::HashedName& key) const;
    float MouthLevel() const;
    float LineTime() const;
    // LineTime plus the delay, rounded to a whole frame.
    float LineTimeWithDelay() const;

    float ElapsedFrames(const TalkSpeechSlot& s) const;

    char name[32] = {};
    std::vector<TalkSpeechRequest> queue;
    TalkSpeechSlot slots[2];
    int next = 0;
    int playing = -1;
    int repeat = 0;

private:
    std::function<vmk::s64()> clock_;
};

}  // namespace snd
