// Start-up objects and constants of the minigame units: the handshake event's
// colours and the batting centre's placements.
#pragma once

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace minigame {

// The handshake event's four colours: UI palette entries 14, 16, 20 and 15.
inline constexpr vmk::u32 kHandshakeColours[4] = {0xff00ffffu, 0xff00ff17u, 0xff3040e6u,
                                                  0xffffc800u};

// A transform facing `direction` (x, z) at `position`, rows (c, 0, -s, 0),
// (0, 1, 0, 0), (s, 0, c, 0) and the position, where s and c are the engine's
// fast sine and cosine of the heading fast_atan2f(x, z).
vmk::mat4 facing_transform(const vmk::vec4& direction, const vmk::vec4& position);

// The batting centre's two placements, facing (0, 0, 1), computed at start-up.
extern vmk::mat4 g_batting_placements[2];

}  // namespace minigame
