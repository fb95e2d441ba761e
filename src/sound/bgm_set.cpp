#include "src/sound/bgm_set.h"

#include <utility>

#include "engine/core/rand15.h"
#include "src/action/action_manager.h"
#include "src/sound/sound_def.h"
#include "src/sound/stream_functions.h"
#include "src/util/random.h"

namespace snd {
namespace {

constexpr int k_max_tries = 4;
constexpr int k_bgm_slots = 4;
constexpr vmk::u32 k_random_start = 1u << 0;
// Stream flag bit: volume follows sound-scene layer 7.
constexpr int k_layer7_flag_bit = 6;

vmk::u32 frame_counter() {
    const CActionManager* m = CActionManager::Get();
    return m != nullptr ? m->m_game_frames : 0;
}

std::vector<vmk::s32> list_elements(vmk::s32 list) {
    const def_list l = sound_def().int_list(list);
    std::vector<vmk::s32> out(l.count);
    for (vmk::u32 i = 0; i < l.count; ++i) {
        out[i] = vmk::s32(l.words[i]);
    }
    return out;
}

bool playable(vmk::s32 entry) {
    const sound_def_view& def = sound_def();
    return entry != -1 && vmk::u32(entry) < def.stream_count() &&
           (def.stream(entry).flags & 1u) != 0 && def.stream_name(entry) != nullptr;
}

}  // namespace

std::vector<vmk::s32> bgm_shuffle(const std::vector<vmk::s32>& list, vmk::u32 seed) {
    std::vector<vmk::s32> a = list;
    if (a.empty()) {
        return a;
    }
    CRandom r(1);
    random_seed(&r, seed);
    for (std::size_t j = 0; j < a.size(); ++j) {
        std::swap(a[j], a[random_next(&r) % a.size()]);
    }
    return a;
}

vmk::s32 BgmSetSlotCursor::Pick() const {
    if (plays >= length) {
        return -1;
    }
    const std::vector<vmk::s32> a = bgm_shuffle(list_elements(list), seed);
    if (a.size() != std::size_t(length)) {
        return -1;  // the table changed under the cursor
    }
    return a[std::size_t(reverse != 0 ? length - plays - 1 : plays)];
}

void BgmSetSlotCursor::Reshuffle(vmk::u32 new_seed, vmk::s32 last) {
    seed = new_seed;
    plays = 0;
    reverse = 0;
    reverse = Pick() == last ? 1 : 0;
}

CBgmSetPlayer::CBgmSetPlayer(vmk::s32 set_index) : set(set_index) {}

CBgmSetPlayer::~CBgmSetPlayer() { stream_fade_out(handle, -1); }

void CBgmSetPlayer::enter(state s) {
    current = s;
    run();
}

void CBgmSetPlayer::Update() {
    chose_this_update_ = false;
    run();
}

void CBgmSetPlayer::run() {
    switch (current) {
        case state::idle:
            break;
        case state::chooser:
            step_chooser();
            break;
        case state::wait_ready:
            step_wait_ready();
            break;
        case state::start:
            step_start();
            break;
        case state::playing:
            step_playing();
            break;
    }
}

void CBgmSetPlayer::Restart(float v, vmk::s32 f) {
    volume = v;
    fade = f;
    chose_this_update_ = false;
    if (IsValid() && stream_is_stopped(handle)) {
        stream_fade_in(handle, volume, fade);
        current = state::playing;
        return;
    }
    enter(state::chooser);
}

void CBgmSetPlayer::StopToIdle() {
    stream_fade_out(handle, -1);
    current = state::idle;
}

void CBgmSetPlayer::StopStream() {
    stream_fade_out(handle, -1);
    handle = -1;
}

bool CBgmSetPlayer::IsStopped() const { return handle == -1 || stream_is_stopped(handle); }

bool CBgmSetPlayer::IsValid() const { return handle != -1 && stream_is_valid(handle); }

void CBgmSetPlayer::make_chooser() {
    chooser_made = true;
    const def_bgm_set& s = sound_def().bgm_set(set);
    const int count =
        s.slot_count < 0 ? 0 : (s.slot_count > k_bgm_slots ? k_bgm_slots : s.slot_count);
    for (int i = 0; i < count; ++i) {
        if (s.slots[i].list == -1) {
            continue;
        }
        BgmSetSlotCursor c;
        c.list = s.slots[i].list;
        c.slot = i;
        c.length = vmk::s32(sound_def().int_list(c.list).count);
        const vmk::s32 earlier = c.Pick();
        c.Reshuffle(frame_counter(), earlier);
        cursors.push_back(c);
    }
    const vmk::s32 t = s.slots[0].tracks;
    if (!cursors.empty() && t > 0) {
        slot_tracks = vmk::s32(vmk::game_rand15() % vmk::u32(t));
    }
}

void CBgmSetPlayer::step_chooser() {
    if (chose_this_update_) {
        return;  // the next Update chooses again
    }
    chose_this_update_ = true;
    if (!chooser_made) {
        make_chooser();
    }
    stream_fade_out(handle, -1);
    handle = -1;
    const def_bgm_set& s = sound_def().bgm_set(set);
    vmk::s32 picked = -1;
    for (int tries = 0; tries < k_max_tries && !cursors.empty(); ++tries) {
        if (slot < 0 || std::size_t(slot) >= cursors.size()) {
            slot = 0;
        }
        BgmSetSlotCursor& c = cursors[std::size_t(slot)];
        if (slot_tracks < s.slots[c.slot].tracks) {
            picked = c.Pick();
            if (++c.plays >= c.length) {
                c.Reshuffle(frame_counter(), picked);
            }
            ++slot_tracks;
            break;
        }
        slot_tracks = 0;
        slot = (slot + 1) % vmk::s32(cursors.size());
    }
    entry = picked;
    handle = playable(entry) ? stream_play_name(sound_def().stream_name(entry), 0, 0) : -1;
    enter(state::wait_ready);
}

void CBgmSetPlayer::step_wait_ready() {
    if (stream_get_status(handle) == 0) {
        return;
    }
    if (first_track != 0) {
        first_track = 0;
        const vmk::s32 samples = stream_get_total_samples(handle);
        first_length_ms = vmk::s32(vmk::s64(samples) * 1000 / 48000);
        stream_fade_out(handle, 0);
        enter(state::start);
        return;
    }
    stream_fade_in(handle, volume, fade);
    enter(state::playing);
}

void CBgmSetPlayer::step_start() {
    if (stream_is_valid(handle)) {
        return;
    }
    handle = -1;
    vmk::s32 offset = 0;
    if ((sound_def().bgm_set(set).flags & k_random_start) != 0 && first_length_ms >= 0) {
        offset =
            vmk::s32(float(vmk::game_rand15()) / 32767.0f * float(first_length_ms) * 3.0f * 0.25f);
    }
    handle = stream_play_fade(entry, volume, fade, offset);
    const vmk::s32 row = sound_def().stream(entry).row;
    if (row == 49 || row == 50 || row == 52) {
        stream_set_flag(handle, k_layer7_flag_bit, true);
    }
    enter(state::playing);
}

void CBgmSetPlayer::step_playing() {
    if (stream_is_playing(handle, true)) {
        return;
    }
    enter(state::chooser);
}

}  // namespace snd
