// Evaluation of a 64-row motion (a translation and a rotation per row, 48
// keys each on tracks of their own) at random times, against a binary search
// with std::upper_bound and a linear-then-normalised interpolation over the
// same keys held as plain arrays: translations as three floats, rotations as
// the stored x, y, z floats whose w both rebuild.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/gs/gs_motion.h"
#include "engine/gs/gs_motion_set.h"
#include "engine/gs/gs_system.h"
#include "tools/fixtures/gsgt_writer.h"

namespace {

using namespace vmk;

constexpr u32 k_rows = 64;
constexpr u32 k_keys = 48;
constexpr u32 k_times = 4096;

struct plain_row {
    std::vector<u16> frames_t, frames_r;
    std::vector<vec4> translations;
    std::vector<float> rotations;  // x, y, z per key
};

struct bench_motion {
    bench_motion() {
        previous = g_cgs_system.exchange(system.get());
        std::mt19937 random(12345);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        fixtures::gsgt_file file;
        file.name = "bench";
        fixtures::gsgt_motion motion{1, 0, 0, "m", {}};
        for (u32 r = 0; r < k_rows; ++r) {
            plain_row p;
            std::vector<float> t;
            std::vector<std::array<float, 4>> q;
            u16 ft = 0, fr = 0;
            for (u32 k = 0; k < k_keys; ++k) {
                ft = static_cast<u16>(ft + 1 + random() % 4);
                fr = static_cast<u16>(fr + 1 + random() % 4);
                p.frames_t.push_back(ft);
                p.frames_r.push_back(fr);
                const vec4 v{unit(random), unit(random), unit(random), 0};
                t.insert(t.end(), {v.x, v.y, v.z});
                p.translations.push_back(v);
                vec4 a{unit(random), unit(random), unit(random), 0};
                a *= 0.5f / std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
                a.w = std::sqrt(1 - a.x * a.x - a.y * a.y - a.z * a.z);
                q.push_back({a.x, a.y, a.z, a.w});
                p.rotations.insert(p.rotations.end(), {a.x, a.y, a.z});
            }
            motion.rows.push_back({"row" + std::to_string(r),
                                   {fixtures::gsgt_floats(0x1, 6, p.frames_t, t),
                                    fixtures::gsgt_quat_float(1, p.frames_r, q)}});
            end = std::max<u32>(end, std::max(ft, fr));
            plain.push_back(std::move(p));
        }
        file.motions = {motion};
        block = fixtures::write_gsgt(file);
        set = gs_motion_set_create(block.data(), block.size());
        clip = gs_motion_set_clip(set, 0);
        std::uniform_real_distribution<float> when(0.0f, static_cast<float>(end) + 4.0f);
        for (u32 i = 0; i < k_times; ++i) {
            times.push_back(when(random));
        }
        // Linear rotation interpolation, as the baseline does.
        gs_track_interp_select(0);
    }
    ~bench_motion() {
        gs_track_interp_select(1);
        gs_motion_set_release(set);
        g_cgs_system.store(previous);
    }
    std::unique_ptr<cgs_system> system = std::make_unique<cgs_system>();
    cgs_system* previous = nullptr;
    std::vector<u8> block;
    cgs_motion_set* set = nullptr;
    const gs_anim_clip* clip = nullptr;
    std::vector<plain_row> plain;
    std::vector<float> times;
    u32 end = 0;
};

void BM_AnimEvaluate(benchmark::State& state) {
    bench_motion b;
    if (b.clip == nullptr) {
        state.SkipWithError("the motion was not built");
        return;
    }
    gs_anim_values v;
    u32 at = 0;
    for (auto _ : state) {
        for (u32 r = 0; r < k_rows; ++r) {
            gs_anim_evaluate(b.clip, &v, r, b.times[at++ % k_times], 3);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * k_rows);
}
BENCHMARK(BM_AnimEvaluate);

// The key interval by std::upper_bound; t 0 at and past the ends.
inline void interval(const std::vector<u16>& frames, float x, u32& k, float& t) {
    const u16 f = static_cast<u16>(std::min(x, 65535.0f));
    const auto it = std::upper_bound(frames.begin(), frames.end(), f);
    if (it == frames.begin()) {
        k = 0, t = 0;
    } else if (it == frames.end()) {
        k = static_cast<u32>(frames.size() - 1), t = 0;
    } else {
        k = static_cast<u32>(it - frames.begin() - 1);
        t = (x - frames[k]) / static_cast<float>(frames[k + 1] - frames[k]);
    }
}

inline vec4 rebuild_w(const float* xyz) {
    const float x = xyz[0], y = xyz[1], z = xyz[2];
    return {x, y, z, std::sqrt(std::max(0.0f, 1 - x * x - y * y - z * z))};
}

void BM_AnimEvaluate_Baseline(benchmark::State& state) {
    bench_motion b;
    vec4 out[2];
    u32 at = 0;
    for (auto _ : state) {
        for (u32 r = 0; r < k_rows; ++r) {
            const plain_row& p = b.plain[r];
            const float x = std::max(b.times[at++ % k_times], 0.0f);
            u32 k;
            float t;
            interval(p.frames_t, x, k, t);
            out[0] = t == 0 ? p.translations[k]
                            : p.translations[k] + (p.translations[k + 1] - p.translations[k]) * t;
            interval(p.frames_r, x, k, t);
            const vec4 q0 = rebuild_w(&p.rotations[3 * k]);
            if (t == 0) {
                out[1] = q0;
            } else {
                vec4 q1 = rebuild_w(&p.rotations[3 * k + 3]);
                if (q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w < 0) {
                    q1 = -q1;
                }
                const vec4 q = q0 + (q1 - q0) * t;
                out[1] = q * (1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w));
            }
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * k_rows);
}
BENCHMARK(BM_AnimEvaluate_Baseline);

}  // namespace
