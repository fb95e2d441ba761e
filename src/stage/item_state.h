// The record the item action keeps for its state, and its default: an empty
// 260-byte text, id 0xfffe, three zero words and the value 3.
#pragma once

#include "engine/core/types.h"

namespace stage {

struct item_state {
    char text[260] = {};
    vmk::u16 id = 0xfffe;
    vmk::u64 words[3] = {};
    vmk::u64 mode = 3;
};

inline constexpr item_state kDefaultItemState{};

}  // namespace stage
