#include "src/render/render_objects.h"

#include <xmmintrin.h>

namespace render {

constinit const core::word_pair kRenderRecords[103] = {};
constinit core::list_head_a g_render_lists[2];

vmk::vec4 kLightDirA;
vmk::vec4 kLightDirB;
vmk::vec4 kLightDirC;

float refined_rsqrt3() {
    const float e = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(3.0f)));
    return e * (3.0f - 3.0f * e * e) * 0.5f;
}

namespace {
const bool g_started = [] {
    const float r = refined_rsqrt3();
    kLightDirA = {r, -r, -r, 0.0f};
    kLightDirB = {-r, r, r, 0.0f};
    kLightDirC = {-r, r, r, 0.0f};
    return core::register_teardown(g_render_lists);
}();
}  // namespace

}  // namespace render
