// Shared pieces of the culling tests: a camera at the origin looking along -z,
// its projection, quads facing it, and a work buffer.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "engine/core/vec.h"
#include "src/render/occluder_table.h"
#include "src/render/view_volume.h"

namespace culltest {

using vmk::mat4;
using vmk::vec4;

inline constexpr vmk::s32 k_fov = 0x2000;  // 45 degrees
inline constexpr float k_aspect = 16.0f / 9.0f;
inline constexpr float k_near = 0.5f;
inline constexpr float k_far = 500.0f;

// A perspective projection for row vectors with w = -z.
inline mat4 projection() {
    const float t = std::tan(static_cast<float>(k_fov) * 3.14159265358979f / 65536.0f);
    const float sy = 1.0f / t;
    const float sx = sy / k_aspect;
    const float a = k_far / (k_near - k_far);
    return {{{sx, 0, 0, 0}, {0, sy, 0, 0}, {0, 0, a, -1}, {0, 0, a * k_near, 0}}};
}

// A quad in the plane z = `z` (negative: in front), from (x0, y0) to
// (x1, y1), facing the eye (counter-clockwise seen from +z), or facing away.
inline occluder_quad quad(float x0, float y0, float x1, float y1, float z, bool facing = true) {
    occluder_quad q;
    q.world0 = {x0, y0, z, 1};
    q.world1 = facing ? vec4{x1, y0, z, 1} : vec4{x0, y1, z, 1};
    q.world2 = {x1, y1, z, 1};
    q.world3 = facing ? vec4{x0, y1, z, 1} : vec4{x1, y0, z, 1};
    q.compute_bounds();
    return q;
}

// A 16-byte aligned block of `bytes`, zeroed.
struct aligned_block {
    explicit aligned_block(std::size_t n) : bytes(n) {
        data = static_cast<unsigned char*>(::operator new (n == 0 ? 16 : n, std::align_val_t{16}));
        std::memset(data, 0, n);
    }
    ~aligned_block() { ::operator delete (data, std::align_val_t{16}); }
    aligned_block(const aligned_block&) = delete;
    aligned_block& operator=(const aligned_block&) = delete;
    unsigned char* data = nullptr;
    std::size_t bytes = 0;
};

inline constexpr std::size_t k_work_bytes = 4 * csoftware_occlusion::k_buffer_bytes;

// The view volume of the test camera.
inline cview_volume volume() {
    cview_volume v;
    v.setup(k_fov, k_near, k_far, k_aspect);
    return v;
}

inline occlusion_frame frame() {
    occlusion_frame f;
    f.projection = projection();
    f.fov = k_fov;
    return f;
}

}  // namespace culltest
