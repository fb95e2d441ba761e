#include "src/minigame/minigame_constants.h"

#include "engine/core/fast_math.h"
#include "src/core/unit_objects.h"

namespace minigame {

vmk::mat4 facing_transform(const vmk::vec4& direction, const vmk::vec4& position) {
    const float heading = vmk::fast_atan2f(direction.x, direction.z);
    float s = 0.0f;
    float c = 1.0f;
    vmk::fast_sincosf(&s, &c, heading);
    vmk::mat4 m;
    m.row[0] = {c, 0.0f, -s, 0.0f};
    m.row[1] = {0.0f, 1.0f, 0.0f, 0.0f};
    m.row[2] = {s, 0.0f, c, 0.0f};
    m.row[3] = position;
    return m;
}

vmk::mat4 g_batting_placements[2] = {
    facing_transform({0.0f, 0.0f, 1.0f, 0.0f}, {9.7867f, 1.33747f, -25.0f, 1.0f}),
    facing_transform({0.0f, 0.0f, 1.0f, 0.0f}, {10.7f, 4.73f, -25.8f, 1.0f}),
};

constinit vmk::critical_section g_batting_lock;

namespace {
const bool g_lock_registered = core::register_lock(g_batting_lock);
}  // namespace

}  // namespace minigame
