// The top-level game mode: one live mode object at a time, switched by request
// at the start of a frame.
//
// Mode ids index a table of three rows: 0 "quit" (makes no object), 1 "ogre"
// (the main game mode), 2 "mx2" (the arcade fighting-game mode). A mode object
// is made by its row's creator in heap 4 and owns an engine action controller
// of its own, which the frame tick runs after the mode's frame begin.
#pragma once

#include "engine/core/types.h"

namespace vmk {
class csl_action_ctrl;
}

namespace core {

inline constexpr vmk::s32 k_mode_none = -1;
inline constexpr vmk::s32 k_mode_quit = 0;
inline constexpr vmk::s32 k_mode_ogre = 1;
inline constexpr vmk::s32 k_mode_mx2 = 2;
inline constexpr vmk::s32 k_mode_count = 3;

class game_mode {
public:
    game_mode() = default;
    game_mode(const game_mode&) = delete;
    game_mode& operator=(const game_mode&) = delete;

    // Operation 0: delete.
    virtual ~game_mode() = default;
    // 1: shut down (before it is deleted).
    virtual void Shutdown() = 0;
    // 2: frame begin; a negative status skips the mode for the whole frame.
    virtual vmk::result FrameBegin() = 0;
    // 3: after phases 0-35 of each pass.
    virtual void AfterMainPhases() = 0;
    // 4: after the phase passes.
    virtual void AfterPasses() = 0;

    // The mode's own engine action controller (may be null); owned by the mode.
    vmk::csl_action_ctrl* controller = nullptr;
    // Stored by the creator.
    vmk::s32 mode_id = k_mode_none;
};

// A mode creator: makes the mode object for `argument` (null on failure).
using game_mode_creator = game_mode* (*)(vmk::u64 argument);

struct game_mode_row {
    const char* name;
    game_mode_creator creator;  // null: the row makes no object
};

}  // namespace core
