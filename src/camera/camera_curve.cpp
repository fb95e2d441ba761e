#include "src/camera/camera_curve.h"

namespace camera {

namespace {

template <class T>
T de_casteljau(const T* points, vmk::u32 count, float t) {
    if (count == 0) {
        return T{};
    }
    if (count > k_max_curve_points) {
        count = k_max_curve_points;
    }
    T p[k_max_curve_points];
    for (vmk::u32 i = 0; i < count; ++i) {
        p[i] = points[i];
    }
    for (vmk::u32 n = count - 1; n > 0; --n) {
        for (vmk::u32 i = 0; i < n; ++i) {
            p[i] = p[i] + (p[i + 1] - p[i]) * t;
        }
    }
    return p[0];
}

}  // namespace

vmk::vec4 bezier_point(const vmk::vec4* points, vmk::u32 count, float t) {
    return de_casteljau(points, count, t);
}

float bezier_value(const float* values, vmk::u32 count, float t) {
    return de_casteljau(values, count, t);
}

}  // namespace camera
