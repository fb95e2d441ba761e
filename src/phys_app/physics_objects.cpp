#include "src/phys_app/physics_objects.h"

#include "engine/core/fast_math.h"

namespace phys {

constinit core::list_head_a g_physics_lists[2];
constinit vmk::critical_section g_prop_factory_lock;
constinit const core::word_pair kPhysicsRecords[42] = {};

contact_record g_contact_pairs[k_contact_pairs];
core_constants g_physics_constants;

namespace {

// The unit's static values the pairs are formed from.
constexpr float k_pair_wide = 0.4f;
constexpr float k_pair_narrow = 0.1f;
constexpr float k_pair_wide_y = 0.5f;
constexpr float k_pair_narrow_y = 0.3f;

const bool g_started = [] {
    bool ok = core::register_teardown(g_physics_lists);
    ok = core::register_lock(g_prop_factory_lock) && ok;

    for (vmk::u32 i = 0; i < k_contact_pairs; ++i) {
        const bool wide = i < 20 || i == 25;
        g_contact_pairs[i].value[0] = 0.75f * (wide ? k_pair_wide : k_pair_narrow);
        g_contact_pairs[i].value[1] = wide ? k_pair_wide_y : k_pair_narrow_y;
    }

    core_constants& c = g_physics_constants;
    c.inv_twenty_degrees = vmk::vec4::splat(1.0f / 0.34906584f);
    c.inv_point_eighteen = vmk::vec4::splat(1.0f / 0.18f);
    c.gravity_a = {0, -9.79763f, 0, 0};
    c.after_gravity_a = 0;
    c.gravity_b = {0, -9.79763f, 0, 0};
    c.near_one = vmk::vec4::splat(0.9995f);
    c.near_one_copy = c.near_one;
    constexpr float k_89_8 = 1.5673057f;
    constexpr float k_135 = 2.3561945f;
    constexpr float k_89 = 1.553343f;
    const float angles[10] = {k_89_8, k_135, k_89, k_135, k_135, k_89, k_89, k_135, k_89, k_135};
    for (vmk::u32 i = 0; i < 10; ++i) {
        c.cosines[i] = vmk::vec4::splat(vmk::fast_cosf(angles[i]));
    }
    return ok;
}();

}  // namespace

}  // namespace phys
