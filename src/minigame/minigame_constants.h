// Start-up objects and constants of the minigame units: the handshake event's
// colours and the batting centre's placements.
#pragma once

#include "engine/core/lock.h"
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

// The batting centre's target points: z 2.5, w 0.
inline constexpr vmk::vec4 kBattingPoints[16] = {
    {-0.45f, 1.136f, 2.5f, 0}, {0.45f, 1.136f, 2.5f, 0},  {-0.95f, 1.0f, 2.5f, 0},
    {-0.95f, 1.0f, 2.5f, 0},   {-0.85f, 0.4f, 2.5f, 0},   {-0.85f, 0.4f, 2.5f, 0},
    {-0.45f, 1.136f, 2.5f, 0}, {-0.45f, 1.136f, 2.5f, 0}, {-0.2f, 1.6f, 2.5f, 0},
    {-0.2f, 1.6f, 2.5f, 0},    {-0.2f, 1.4f, 2.5f, 0},    {-0.2f, 1.4f, 2.5f, 0},
    {-0.9f, 1.1f, 2.5f, 0},    {-0.9f, 1.1f, 2.5f, 0},    {-0.85f, 0.7f, 2.5f, 0},
    {-0.85f, 0.7f, 2.5f, 0}};

// The batting unit's lock.
extern constinit vmk::critical_section g_batting_lock;

}  // namespace minigame
