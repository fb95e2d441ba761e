// The BGM set player: plays one BGM set of the sound definition table as a
// never-ending playlist on the stream port. A set has up to four slots, each
// an integer list of stream entries and a count of tracks to play from it
// before the next slot (the last wraps to the first). Each slot's list is
// walked in a shuffled order: an MT19937 seeded with 1, then with the slot
// cursor's seed (the action manager's frame counter when the order was
// drawn), swaps element j with element (draw mod length) for every j. After
// a full pass the list is shuffled again, and walked backwards when its new
// first track would repeat the last one. The very first track starts at a
// random point below three quarters of its length when the set asks for it.
//
// States: idle -> (Restart) chooser -> wait-ready -> start (first track
// only) -> playing -> chooser ...; StopToIdle returns to idle. The chooser
// runs at most once per Update, so a list of unplayable entries idles one
// frame per pick instead of looping.
//
// Main thread (the stage sound controller owns the player).
#pragma once

#include <vector>

#include "engine/core/types.h"

namespace snd {

// The shuffled order of `list` (its elements) with `seed`.
std::vector<vmk::s32> bgm_shuffle(const std::vector<vmk::s32>& list, vmk::u32 seed);

struct BgmSetSlotCursor {
    vmk::s32 list = -1;   // integer-list index
    vmk::s32 slot = 0;    // the set's slot it walks
    vmk::s32 plays = 0;   // picks in the current pass
    vmk::s32 length = 0;  // list length
    vmk::u32 seed = 0;
    int reverse = 0;
    int cycling = 1;

    // Element `plays` of the shuffled list (from the end when reversed); -1
    // when the pass is over.
    vmk::s32 Pick() const;
    // A new order seeded with `seed`, walked backwards when its first pick
    // equals `last`.
    void Reshuffle(vmk::u32 seed, vmk::s32 last);
};

class CBgmSetPlayer {
public:
    enum class state { idle, chooser, wait_ready, start, playing };

    explicit CBgmSetPlayer(vmk::s32 set_index);
    virtual ~CBgmSetPlayer();
    CBgmSetPlayer(const CBgmSetPlayer&) = delete;
    CBgmSetPlayer& operator=(const CBgmSetPlayer&) = delete;

    // The current state's step.
    virtual void Update();

    void Restart(vmk::s32 fade) { Restart(-1.0f, fade); }
    void Restart(float volume, vmk::s32 fade);
    void StopToIdle();
    void StopStream();
    bool IsStopped() const;
    bool HasStream() const { return handle != -1; }
    bool IsValid() const;

    state current = state::idle;
    vmk::s32 handle = -1;
    vmk::s32 entry = -1;
    vmk::s32 set = -1;
    vmk::s32 first_length_ms = 0;
    int first_track = 1;
    float volume = -1.0f;
    vmk::s32 fade = -1;

    // The chooser's cursors (made on its first entry) and position.
    std::vector<BgmSetSlotCursor> cursors;
    bool chooser_made = false;
    vmk::s32 slot = 0;
    vmk::s32 slot_tracks = 0;

private:
    void enter(state s);
    void run();
    void make_chooser();
    void step_chooser();
    void step_wait_ready();
    void step_start();
    void step_playing();

    bool chose_this_update_ = false;
};

}  // namespace snd
