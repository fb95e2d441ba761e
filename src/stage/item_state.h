// The record the item action keeps for its state, and its default: an empty
// 260-byte text, id 0xfffe, three zero words and the value 3.
#pragma once

#include "engine/core/types.h"
#include "src/core/unit_objects.h"

namespace stage {

struct item_state {
    char text[260] = {};
    vmk::u16 id = 0xfffe;
    vmk::u64 words[3] = {};
    vmk::u64 mode = 3;
};

inline constexpr item_state kDefaultItemState{};

}  // namespace stage

namespace stage {

// The stage objects' owned object pointer: null at load, freed at exit.
extern constinit core::owned_pointer<void> g_stage_objects_owned;
}  // namespace stage
