#include "engine/core/angle_table.h"

#include <cfloat>

namespace vmk {
namespace {

constexpr double k_step = 6.283185307179586 / 65536.0;

// Taylor series, for 0 <= x <= pi/2: 15 terms leave an error far below half a
// unit in the last place of a double.
constexpr double ce_sin(double x) {
    const double x2 = x * x;
    double term = x;
    double sum = 0.0;
    for (int n = 1; n < 32; n += 2) {
        sum += term;
        term *= -x2 / static_cast<double>((n + 1) * (n + 2));
    }
    return sum;
}

constexpr double ce_cos(double x) {
    const double x2 = x * x;
    double term = 1.0;
    double sum = 0.0;
    for (int n = 0; n < 32; n += 2) {
        sum += term;
        term *= -x2 / static_cast<double>((n + 1) * (n + 2));
    }
    return sum;
}

struct tables {
    sincos_pair pair[k_sincos_table_size];
    float tangent[k_tan_table_size];
};

constexpr tables make_tables() {
    tables t{};
    for (u32 i = 0; i < k_sincos_table_size; ++i) {
        const double x = static_cast<double>(i) * k_step;
        t.pair[i] = {static_cast<float>(ce_sin(x)), static_cast<float>(ce_cos(x))};
    }
    for (u32 i = 0; i < k_tan_table_size - 1; ++i) {
        const double x = static_cast<double>(i) * k_step;
        t.tangent[i] = static_cast<float>(ce_sin(x) / ce_cos(x));
    }
    t.tangent[k_tan_table_size - 1] = FLT_MAX;
    return t;
}

constexpr tables k_tables = make_tables();

}  // namespace

constinit const sincos_pair* const sincos_table = k_tables.pair;
constinit const float* const tan_table = k_tables.tangent;

}  // namespace vmk
