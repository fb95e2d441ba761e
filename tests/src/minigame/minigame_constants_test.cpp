// Computed placements of the batting centre.
#include <gtest/gtest.h>

#include "src/minigame/minigame_constants.h"

namespace {

TEST(MinigameConstants, BattingPlacementsFaceForward) {
    const vmk::mat4& a = minigame::g_batting_placements[0];
    EXPECT_NEAR(a.row[0].x, 1.0f, 1e-5);
    EXPECT_NEAR(a.row[0].z, 0.0f, 1e-5);
    EXPECT_NEAR(a.row[2].z, 1.0f, 1e-5);
    EXPECT_EQ(a.row[3], (vmk::vec4{9.7867f, 1.33747f, -25.0f, 1.0f}));
    EXPECT_EQ(minigame::g_batting_placements[1].row[3], (vmk::vec4{10.7f, 4.73f, -25.8f, 1.0f}));
    // Facing +x turns the z axis onto x.
    const vmk::mat4 side = minigame::facing_transform({1, 0, 0, 0}, {});
    EXPECT_NEAR(side.row[2].x, 1.0f, 1e-4);
    EXPECT_NEAR(side.row[0].z, -1.0f, 1e-4);
    EXPECT_EQ(minigame::kHandshakeColours[2], 0xff3040e6u);
}

}  // namespace
