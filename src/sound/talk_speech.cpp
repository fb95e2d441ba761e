#include "src/sound/talk_speech.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "src/sound/stage_sound.h"
#include "src/sound/stream_functions.h"

namespace snd {
namespace {

constexpr float k_line_delay = 8.0f;
constexpr float k_idle_mouth = 0.75f;
constexpr int k_centre_speaker_channel = 0;

vmk::s64 steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string line_name(const vmk::HashedName& key) {
    return std::string(reinterpret_cast<const char*>(key.name), key.length());
}

bool same_key(const vmk::HashedName& a, const vmk::HashedName& b) {
    return a.sum == b.sum && std::memcmp(a.name, b.name, sizeof(a.name)) == 0;
}

// Time of a slot's line in frames for its phase; `k` divides the played frames.
float phase_time(const TalkSpeechSlot& s, float elapsed, float k) {
    switch (s.phase) {
        case 0:
            return s.delay;
        case 1:
            return std::min(0.0f, elapsed - s.delay);
        case 2:
            return s.played / k;
        case 3:
            return elapsed + s.played / k;
        case 4:
            return s.played / k + s.end_time;
        default:
            return 0.0f;
    }
}

}  // namespace

CTalkSpeechPlayer::CTalkSpeechPlayer(const char* n, std::function<vmk::s64()> clock)
    : clock_(clock != nullptr ? std::move(clock) : std::function<vmk::s64()>(steady_ms)) {
    std::snprintf(name, sizeof(name), "%s", n != nullptr ? n : "");
}

CTalkSpeechPlayer::~CTalkSpeechPlayer() {
    queue.clear();
    StopSlot(0, 0);
    StopSlot(1, 0);
    slots[0].speaker.reset();
    slots[1].speaker.reset();
}

float CTalkSpeechPlayer::ElapsedFrames(const TalkSpeechSlot& s) const {
    return float(clock_() - s.start_ms) / 1000.0f * 60.0f;
}

void CTalkSpeechPlayer::Enqueue(const vmk::HashedName& key, int flag, vmk::s32 id) {
    if (flag == 0 && repeat == 0 && queue.size() == 1 && same_key(queue[0].key, key)) {
        repeat = 1;
        return;
    }
    if (auto it = std::find_if(queue.begin(), queue.end(),
                               [&](const TalkSpeechRequest& r) { return r.id == id; });
        it != queue.end()) {
        queue.erase(it);
    }
    queue.push_back({key, id, 0});
    Step();
}

void CTalkSpeechPlayer::Step() {
    if (playing != -1 && slots[playing].active != 0) {
        TalkSpeechSlot& s = slots[playing];
        if (s.phase == 1 && ElapsedFrames(s) >= s.delay) {
            stream_fade_in(s.handle, -1.0f, -1);
            s.phase = 2;
        }
        if (s.phase == 2) {
            const float seconds = stream_get_played_seconds(s.handle);
            const float played = seconds < 0.0f ? s.total : seconds * 60.0f;
            s.played = std::max(s.played, played);
            s.total = std::max(s.total, stream_get_total_frames(s.handle));
            if (s.handle == -1 || !stream_is_valid(s.handle)) {
                s.start_ms = clock_();
                s.phase = 3;
            }
        } else if (s.phase == 3 && ElapsedFrames(s) >= s.end_time) {
            s.phase = 4;
        }
        if (s.clip != 0 && s.speaker != nullptr && s.phase != 4) {
            const float elapsed = ElapsedFrames(s);
            float t = 0.0f;
            switch (s.phase) {
                case 0:
                    t = s.delay;
                    break;
                case 1:
                    t = std::min(0.0f, elapsed - s.delay);
                    break;
                case 2:
                    t = s.played * 0.5f;
                    break;
                case 3:
                    t = elapsed + s.played * 0.5f;
                    break;
                default:
                    break;
            }
            s.speaker->set_face_clip_time(std::round(t + s.delay));
        }
    }

    TalkSpeechSlot& n = slots[next];
    if (n.active != 0) {
        if (n.prepared_for_start != 0 && (n.handle == -1 || !stream_is_valid(n.handle))) {
            n.handle = -1;
            n.prepared_for_start = 0;
            n.active = 0;
            n.phase = 4;
        }
        if (n.active != 0) {
            return;
        }
    }
    auto it = std::find_if(queue.begin(), queue.end(),
                           [](const TalkSpeechRequest& r) { return r.used == 0; });
    if (it == queue.end()) {
        return;
    }
    const std::string line = line_name(it->key);
    char stream[300];
    std::snprintf(stream, sizeof(stream), "%s:%s.hca", "speech", line.c_str());
    n.handle = stream_play_name(stream, 0, 0);
    stream_set_speaker_send(n.handle, k_centre_speaker_channel, 0, 1.0f);
    n.played = 0.0f;
    n.total = 0.0f;
    n.active = 1;
    n.phase = 0;
    n.delay = k_line_delay;
    n.end_time = 0.0f;
    n.prepared_for_start = 0;
    n.clip_key = "DS_" + line;
    n.line = it->key;
    n.clip = talk_clips().archive_loaded() ? talk_clips().find_clip(n.clip_key.c_str()) : 0;
    it->used = 1;
}

void CTalkSpeechPlayer::StartLine(std::shared_ptr<talk_face> speaker, const vmk::HashedName&,
                                  float delay, float end_time) {
    if (playing != -1) {
        TalkSpeechSlot& p = slots[playing];
        stream_fade_out(p.handle, 0);
        p.played = 0.0f;
        p.total = 0.0f;
        p.speaker.reset();
        p.active = 0;
        p.prepared_for_start = 0;
        playing = -1;
    }
    TalkSpeechSlot& n = slots[next];
    if (n.active == 0) {
        return;
    }
    n.start_ms = clock_();
    n.phase = 1;
    n.delay = delay;
    n.end_time = end_time;
    n.speaker = std::move(speaker);
    n.prepared_for_start = 1;
    if (n.speaker != nullptr && n.clip != 0) {
        n.speaker->set_facial_motion(n.clip, 0.0f, 1.0f, 8, 1);
    }
    playing = next;
    next = 1 - next;
}

void CTalkSpeechPlayer::StopLine(vmk::s32 fade) {
    if (playing != -1) {
        StopSlot(playing, fade);
        playing = -1;
    }
}

void CTalkSpeechPlayer::StopSlot(int slot, vmk::s32 fade) {
    if (slot < 0 || slot > 1) {
        return;
    }
    TalkSpeechSlot& s = slots[slot];
    if (s.speaker != nullptr) {
        if (drama_scanner_value() != 0) {
            s.speaker->set_facial_motion(0, 0.0f, 1.0f, 0, 0);
        } else {
            s.speaker->set_face_clip_time(
                std::max(s.speaker->face_clip_time(), s.total - float(fade)));
        }
    }
    stream_fade_out(s.handle, fade);
    s.played = 0.0f;
    s.total = 0.0f;
    s.phase = 4;
}

bool CTalkSpeechPlayer::IsSpeaking() const {
    return playing != -1 && slots[playing].active != 0 && slots[playing].phase <= 3;
}

bool CTalkSpeechPlayer::IsSpeaker(const talk_face* face) const {
    return playing != -1 && slots[playing].speaker.get() == face;
}

bool CTalkSpeechPlayer::IsLineReady(const vmk::HashedName& key) const {
    const TalkSpeechSlot& n = slots[next];
    if (!same_key(n.line, key)) {
        return false;
    }
    if (n.clip != 0 && !talk_clips().clip_loaded(n.clip)) {
        return false;
    }
    return n.handle == -1 || stream_get_status(n.handle) != 0;
}

float CTalkSpeechPlayer::MouthLevel() const {
    if (slots[next].active == 0) {
        return k_idle_mouth;
    }
    if (playing != -1 && slots[playing].handle != -1) {
        return stream_get_level(slots[playing].handle, 0);
    }
    return 0.0f;
}

float CTalkSpeechPlayer::LineTime() const {
    if (playing == -1 || slots[playing].active == 0) {
        return 0.0f;
    }
    const TalkSpeechSlot& s = slots[playing];
    return phase_time(s, ElapsedFrames(s), s.clip != 0 ? 2.0f : 1.0f);
}

float CTalkSpeechPlayer::LineTimeWithDelay() const {
    const float delay = playing != -1 ? slots[playing].delay : 0.0f;
    return std::round(LineTime() + delay);
}

}  // namespace snd
