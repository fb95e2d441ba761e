#include "src/util/bits.h"

#include <algorithm>
#include <cmath>

#include "src/stage/stage_service.h"

namespace util {

float normalize_in_range(float value, float a, float b) {
    const float lo = a < b ? a : b;
    const float hi = a > b ? a : b;
    const float v = std::min(std::max(value, lo), hi);
    return (v - a) / (b - a);
}

void sort_by_key(sort_element* e, u32 count) {
    if (count < 2) {
        return;
    }
    s32 lo = 0;
    s32 hi = static_cast<s32>(count - 1);
    for (;;) {
        float pivot = (e[lo].key + e[hi].key) * 0.5f;
        if (std::isinf(pivot) && std::isfinite(e[lo].key) && std::isfinite(e[hi].key)) {
            pivot = e[lo].key * 0.5f + e[hi].key * 0.5f;  // the sum overflowed
        }
        s32 i = lo;
        s32 j = hi;
        do {
            // The scans stop at the range's ends: with a NaN pivot (or NaN
            // keys) no comparison holds and they would run past them.
            while (i < hi && pivot > e[i].key) {
                ++i;
            }
            while (j > lo && e[j].key > pivot) {
                --j;
            }
            if (i >= j) {
                break;
            }
            const sort_element t = e[i];
            e[i] = e[j];
            e[j] = t;
            ++i;
            --j;
        } while (i <= j);
        // [lo, i - 1] and [j + 1, hi]: the smaller one by recursion, the
        // larger one by the loop.
        const s32 left_hi = i - 1;
        const s32 right_lo = j + 1;
        const bool left = lo < left_hi;
        const bool right = right_lo < hi;
        if (left && right) {
            if (left_hi - lo < hi - right_lo) {
                sort_by_key(e + lo, static_cast<u32>(left_hi - lo + 1));
                lo = right_lo;
            } else {
                sort_by_key(e + right_lo, static_cast<u32>(hi - right_lo + 1));
                hi = left_hi;
            }
        } else if (left) {
            hi = left_hi;
        } else if (right) {
            lo = right_lo;
        } else {
            return;
        }
    }
}

bool is_main_town_stage() {
    const s32 stage = stage::seam().current_stage_index();
    return stage >= 0 && stage <= 4;
}

void address_name(const void* /*address*/, char* buffer, std::size_t size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
}

}  // namespace util
