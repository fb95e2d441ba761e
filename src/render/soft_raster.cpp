#include "src/render/soft_raster.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/core/mtx.h"
#include "engine/core/parallel_for.h"
#include "engine/file/refusal.h"
#include "src/render/cull_math.h"
#include "src/render/occluder_table.h"

using vmk::mat4;
using vmk::s32;
using vmk::u32;
using vmk::vec4;
namespace simd = culling::simd;

namespace {

constexpr std::size_t k_floats = csoftware_occlusion::k_width * csoftware_occlusion::k_height;
// A quad is written only while the count before it is below this, so the
// written vertices never pass 7,164 and always fit the block.
constexpr u32 k_last_quad_start = csoftware_occlusion::k_max_vertices - 6;
constexpr u32 k_written_limit = (k_last_quad_start + 5) / 6 * 6;
static_assert(k_written_limit <= csoftware_occlusion::k_max_vertices);

// Maps x from [-1, 1] to [0, 256] and y from [1, -1] to [0, 112].
constexpr mat4 k_viewport{{{128.0f, 0.0f, 0.0f, 0.0f},
                           {0.0f, -56.0f, 0.0f, 0.0f},
                           {0.0f, 0.0f, 1.0f, 0.0f},
                           {128.0f, 56.0f, 0.0f, 1.0f}}};

inline bool finite3(const vec4& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// floor / ceil of a finite value clamped to [0, limit].
inline s32 clamp_floor(float v, float limit) {
    const float f = std::floor(v);
    return static_cast<s32>(f < 0.0f ? 0.0f : (f > limit ? limit : f));
}
inline s32 clamp_ceil(float v, float limit) {
    const float f = std::ceil(v);
    return static_cast<s32>(f < 0.0f ? 0.0f : (f > limit ? limit : f));
}

// The point of segment kept -> cut where z = -d.
inline vec4 cut_point(const vec4& kept, const vec4& cut, float d) {
    const float s = (kept.z + d) / (cut.z - kept.z);
    return kept - (cut - kept) * s;
}

void raster_body(u32, void* argument, u32 index) {
    static_cast<csoftware_occlusion*>(argument)->job_rasterize(index);
}
void merge_body(u32, void* argument, u32 index) {
    static_cast<csoftware_occlusion*>(argument)->job_merge(index);
}
void raster_phase_job(void* object, vmk::u64 argument, u32) {
    static_cast<csoftware_occlusion*>(object)->job_rasterize(static_cast<u32>(argument));
}
void merge_phase_job(void* object, vmk::u64 argument, u32) {
    static_cast<csoftware_occlusion*>(object)->job_merge(static_cast<u32>(argument));
}

// Rows of more groups than this are narrowed to the triangle's span first.
constexpr s32 k_narrow_groups = 6;

constexpr const char* k_owner = "csoftware_occlusion::initialize";

}  // namespace

csoftware_occlusion::csoftware_occlusion() {
    block_ = static_cast<float*>(::operator new (k_buffer_bytes, std::align_val_t{64}));
    std::memset(block_, 0, k_buffer_bytes);
}

csoftware_occlusion::~csoftware_occlusion() {
    shutdown();
    ::operator delete (block_, std::align_val_t{64});
}

bool csoftware_occlusion::initialize(u32 threads, void* work, std::size_t work_size) {
    const u32 n = threads < 1 ? 1 : (threads > k_max_threads ? k_max_threads : threads);
    if (work == nullptr || work_size < n * k_buffer_bytes) {
        vmk::report_refusal(
            "software occlusion: work buffer",
            {"the work buffer is smaller than one depth buffer per raster thread", 0}, work_size,
            "work buffer", work);
        return false;
    }
    if ((reinterpret_cast<std::uintptr_t>(work) & 15u) != 0) {
        vmk::report_refusal("software occlusion: work buffer",
                            {"the work buffer is not 16-byte aligned", 0}, work_size, "work buffer",
                            work);
        return false;
    }
    thread_count_ = static_cast<vmk::u16>(n);
    for (u32 i = 0; i < k_max_threads; ++i) {
        thread_buffers_[i] = i < n ? static_cast<float*>(work) + i * k_floats : nullptr;
    }
    std::memset(block_, 0, k_buffer_bytes);
    initialised_ = 1;
    return true;
}

bool csoftware_occlusion::register_phase_jobs() {
    if (initialised_ == 0 || jobs_.head != nullptr) {
        return false;
    }
    // The scheduler runs standing jobs in the reverse order of their
    // creation: merge jobs first (the first with the barrier after it), then
    // rasterize jobs (the last with a fence before it), so a phase runs:
    // fence, rasterize 0..n-1, fence, merge 0..n-1, barrier. The last merge
    // job created always carries the fence, also when it is the only one, so
    // that no merge starts before every rasterize job has finished.
    const u32 n = thread_count_;
    for (u32 i = 0; i < n; ++i) {
        core::standing_job* job =
            i == 0 ? core::phase_create_job_barrier(core::k_phase_system_culling_setup,
                                                    merge_phase_job, this, n - 1 - i, "job_merge",
                                                    k_owner)
                   : core::phase_create_job(core::k_phase_system_culling_setup, merge_phase_job,
                                            this, n - 1 - i, "job_merge", k_owner);
        job->flags.fetch_or(core::k_job_suspended | (i == n - 1 ? core::k_job_fence : 0u));
        core::job_list_add(jobs_, job);
    }
    for (u32 i = 0; i < n; ++i) {
        core::standing_job* job =
            i == n - 1
                ? core::phase_create_job_fence(core::k_phase_system_culling_setup, raster_phase_job,
                                               this, n - 1 - i, "job_rasterize", k_owner)
                : core::phase_create_job(core::k_phase_system_culling_setup, raster_phase_job, this,
                                         n - 1 - i, "job_rasterize", k_owner);
        job->flags.fetch_or(core::k_job_suspended);
        core::job_list_add(jobs_, job);
    }
    return true;
}

void csoftware_occlusion::shutdown() {
    if (jobs_.head != nullptr) {
        core::job_list_clear(jobs_);
    }
    initialised_ = 0;
    valid_.store(0, std::memory_order_release);
    merged_.store(0, std::memory_order_release);
    pending_.store(0, std::memory_order_release);
}

void csoftware_occlusion::invalidate() { valid_.store(0, std::memory_order_release); }

void csoftware_occlusion::submit_occluders(const occluder_quad* quads, const s32* selected,
                                           u32 count, float near_distance, const mat4& view,
                                           const mat4& projection) {
    vertex_count_.store(0, std::memory_order_relaxed);
    cursor_.store(0, std::memory_order_relaxed);
    valid_.store(0, std::memory_order_relaxed);
    merged_.store(0, std::memory_order_relaxed);
    pending_.store(0, std::memory_order_relaxed);
    if (initialised_ == 0) {
        return;
    }
    // The projection with its z column replaced so that the transformed z is
    // 1 (1/w after the divide), then the viewport.
    mat4 p = projection;
    p.row[0].z = 0.0f;
    p.row[1].z = 0.0f;
    p.row[2].z = 0.0f;
    p.row[3].z = 1.0f;
    vmk::mtx_mul4(&clip_, p, k_viewport);
    near_distance_ = near_distance;

    const u32 n = count < k_max_quads ? count : k_max_quads;
    u32 processed = 0;
    vec4* v = vertices();
    for (u32 i = 0; i < n; ++i) {
        const occluder_quad& q = quads[selected[i]];
        if (q.mask == 0) {
            continue;
        }
        ++processed;
        const u32 at = vertex_count_.fetch_add(6, std::memory_order_relaxed);
        if (at >= k_last_quad_start) {
            continue;  // no room: the quad is dropped
        }
        const vec4 c0 = vmk::from_m128(simd::point(view, vmk::to_m128(q.world0)));
        const vec4 c1 = vmk::from_m128(simd::point(view, vmk::to_m128(q.world1)));
        const vec4 c2 = vmk::from_m128(simd::point(view, vmk::to_m128(q.world2)));
        const vec4 c3 = vmk::from_m128(simd::point(view, vmk::to_m128(q.world3)));
        v[at + 0] = c0;
        v[at + 1] = c1;
        v[at + 2] = c2;
        v[at + 3] = c2;
        v[at + 4] = c3;
        v[at + 5] = c0;
    }
    if (processed != 0) {
        merges_left_.store(thread_count_, std::memory_order_relaxed);
        pending_.store(1, std::memory_order_relaxed);
        // Release: a thread that sees valid also sees the vertex list.
        valid_.store(1, std::memory_order_release);
    }
}

void csoftware_occlusion::job_rasterize(u32 thread) {
    if (initialised_ == 0 || thread >= thread_count_ ||
        pending_.load(std::memory_order_acquire) == 0 || hold_.load(std::memory_order_relaxed)) {
        return;
    }
    float* target = thread_buffers_[thread];
    std::memset(target, 0, k_buffer_bytes);
    u32 n = vertex_count_.load(std::memory_order_relaxed);
    n = n < k_written_limit ? n : k_written_limit;
    const vec4* v = vertices();
    // Triangles are shared out through the cursor: each is taken once.
    for (u32 k = cursor_.fetch_add(3, std::memory_order_relaxed); k < n;
         k = cursor_.fetch_add(3, std::memory_order_relaxed)) {
        rasterize_triangle(target, v[k], v[k + 1], v[k + 2]);
    }
}

void csoftware_occlusion::job_merge(u32 chunk) {
    if (initialised_ == 0 || chunk >= thread_count_ ||
        pending_.load(std::memory_order_acquire) == 0) {
        return;
    }
    const std::size_t n = thread_count_;
    const std::size_t size = ((k_buffer_bytes + n - 1) / n + 4095) / 4096 * 4096;
    const std::size_t begin = chunk * size;
    const std::size_t end = begin + size < k_buffer_bytes ? begin + size : k_buffer_bytes;
    for (std::size_t at = begin / sizeof(float); at < end / sizeof(float); at += 4) {
        __m128 m = _mm_load_ps(thread_buffers_[0] + at);
        for (std::size_t t = 1; t < n; ++t) {
            m = _mm_max_ps(m, _mm_load_ps(thread_buffers_[t] + at));
        }
        _mm_store_ps(block_ + at, m);
    }
    // The job that finishes last publishes the merged buffer; every other
    // merge job has read `pending_` before it counted down.
    if (merges_left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pending_.store(0, std::memory_order_relaxed);
        merged_.store(1, std::memory_order_release);
    }
}

void csoftware_occlusion::run_jobs() {
    if (initialised_ == 0) {
        return;
    }
    vmk::mt_task_parallel_for(raster_body, this, thread_count_);
    vmk::mt_task_parallel_for(merge_body, this, thread_count_);
}

vec4 csoftware_occlusion::project(const vec4& p) const {
    const __m128 q = simd::point(clip_, vmk::to_m128(p));
    return vmk::from_m128(_mm_div_ps(q, simd::splat_w(q)));
}

void csoftware_occlusion::rasterize_triangle(float* target, const vec4& t0, const vec4& t1,
                                             const vec4& t2) const {
    const float d = near_distance_;
    const vec4 t[3] = {t0, t1, t2};
    bool cut[3];
    u32 cuts = 0;
    for (u32 i = 0; i < 3; ++i) {
        cut[i] = !(t[i].z <= -d);  // NaN counts as cut
        cuts += cut[i] ? 1 : 0;
    }
    if (cuts == 0) {
        scan_triangle(target, project(t0), project(t1), project(t2));
        return;
    }
    if (cuts == 3) {
        return;
    }
    // The kept part in order along the boundary t0 -> t1 -> t2 -> t0.
    vec4 q[4];
    u32 m = 0;
    for (u32 i = 0; i < 3; ++i) {
        const u32 j = i == 2 ? 0 : i + 1;
        if (!cut[i]) {
            q[m++] = t[i];
            if (cut[j]) {
                q[m++] = cut_point(t[i], t[j], d);
            }
        } else if (!cut[j]) {
            q[m++] = cut_point(t[j], t[i], d);
        }
    }
    const vec4 p0 = project(q[0]), p1 = project(q[1]), p2 = project(q[2]);
    scan_triangle(target, p0, p1, p2);
    if (m == 4) {
        scan_triangle(target, p2, project(q[3]), p0);
    }
}

void csoftware_occlusion::scan_triangle(float* target, const vec4& p0, const vec4& p1,
                                        const vec4& p2) const {
    if (!finite3(p0) || !finite3(p1) || !finite3(p2)) {
        return;
    }
    const vec4 e01 = p1 - p0;
    const vec4 e12 = p2 - p1;
    const float area = e01.x * e12.y - e12.x * e01.y;
    if (!(area < 0.0f)) {
        return;  // seen from behind, or no area
    }
    const vec4 n = simd::cross3(e01, e12);
    float gx = 0.0f;
    float gy = 0.0f;
    if (std::fabs(n.z) > 1.0f / 65536.0f) {
        gx = n.x / n.z;
        gy = n.y / n.z;
    }
    if (!std::isfinite(gx) || !std::isfinite(gy)) {
        return;
    }
    const float w = static_cast<float>(k_width);
    const float h = static_cast<float>(k_height);
    const s32 x0 = clamp_floor(std::fmin(p0.x, std::fmin(p1.x, p2.x)), w);
    const s32 x1 = clamp_ceil(std::fmax(p0.x, std::fmax(p1.x, p2.x)), w);
    const s32 y0 = clamp_floor(std::fmin(p0.y, std::fmin(p1.y, p2.y)), h);
    const s32 y1 = clamp_ceil(std::fmax(p0.y, std::fmax(p1.y, p2.y)), h);
    const s32 xs = x0 & ~3;
    const s32 xe = (x1 + 3) & ~3;
    if (y0 >= y1 || xs >= xe) {
        return;
    }

    // Edge (a, b): E(x, y) = (a.y - b.y)(a.x - x) + (a.x - b.x)(y - a.y);
    // covered where all three are >= 0. Stepped, not multiplied, per pixel:
    // four pixels right subtract 4 (a.y - b.y), one row down adds (a.x - b.x).
    const __m128 lanes = _mm_setr_ps(0.0f, -1.0f, -2.0f, -3.0f);
    const float fx = static_cast<float>(xs);
    const float fy = static_cast<float>(y0);
    auto edge_start = [&](const vec4& a, const vec4& b) {
        const __m128 dx = _mm_add_ps(_mm_set1_ps(a.x - fx), lanes);  // a.x - x per lane
        return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a.y - b.y), dx),
                          _mm_set1_ps((a.x - b.x) * (fy - a.y)));
    };
    __m128 r0 = edge_start(p0, p1);
    __m128 r1 = edge_start(p1, p2);
    __m128 r2 = edge_start(p2, p0);
    const __m128 sx0 = _mm_set1_ps(4.0f * (p0.y - p1.y));
    const __m128 sx1 = _mm_set1_ps(4.0f * (p1.y - p2.y));
    const __m128 sx2 = _mm_set1_ps(4.0f * (p2.y - p0.y));
    const __m128 sy0 = _mm_set1_ps(p0.x - p1.x);
    const __m128 sy1 = _mm_set1_ps(p1.x - p2.x);
    const __m128 sy2 = _mm_set1_ps(p2.x - p0.x);
    // depth(x, y) = p0.z - (x - p0.x) gx - (y - p0.y) gy.
    __m128 rd = _mm_sub_ps(
        _mm_add_ps(_mm_set1_ps(p0.z),
                   _mm_mul_ps(_mm_set1_ps(gx), _mm_add_ps(_mm_set1_ps(p0.x - fx), lanes))),
        _mm_set1_ps((fy - p0.y) * gy));
    const __m128 sxd = _mm_set1_ps(4.0f * gx);
    const __m128 syd = _mm_set1_ps(gy);
    const __m128 zero = _mm_setzero_ps();
    // No surface is nearer than the occlusion near plane: values are held to
    // 1/d, so that far-off vertices cannot store an infinite depth (a NaN
    // stays NaN and is dropped by the maximum below).
    const __m128 nearest = _mm_set1_ps(1.0f / near_distance_);

    // Wide triangles skip, per row, the groups that one of their edges
    // excludes: E(x) = E(xs) - A (x - xs) with A = a.y - b.y. The bounds are
    // widened by a pixel for rounding; the per-pixel test decides the rest.
    const s32 groups = (xe - xs) / 4;
    const bool narrow = groups > k_narrow_groups;
    const float slope[3] = {p0.y - p1.y, p1.y - p2.y, p2.y - p0.y};
    float inverse[3] = {0.0f, 0.0f, 0.0f};
    for (u32 k = 0; k < 3; ++k) {
        inverse[k] = slope[k] != 0.0f ? 1.0f / slope[k] : 0.0f;
    }
    const float span = static_cast<float>(xe - xs);
    for (s32 y = y0; y < y1; ++y) {
        s32 g0 = 0;
        s32 g1 = groups;
        if (narrow) {
            const float start[3] = {_mm_cvtss_f32(r0), _mm_cvtss_f32(r1), _mm_cvtss_f32(r2)};
            float lo = 0.0f;
            float hi = span;
            for (u32 k = 0; k < 3; ++k) {
                const float bound = start[k] * inverse[k];  // E = 0 near xs + bound
                if (slope[k] > 0.0f) {
                    hi = bound < hi ? bound : hi;  // a NaN bound changes nothing
                } else if (slope[k] < 0.0f) {
                    lo = bound > lo ? bound : lo;
                }
            }
            // Held inside [0, groups] before any conversion.
            g0 = !(lo - 1.0f > 0.0f) ? 0
                 : lo - 1.0f >= span ? groups
                                     : static_cast<s32>((lo - 1.0f) * 0.25f);
            g1 = !(hi + 1.0f < span) ? groups
                 : hi + 1.0f < 0.0f  ? 0
                                     : static_cast<s32>((hi + 1.0f) * 0.25f) + 1;
        }
        if (g0 < g1) {
            __m128 a = r0, b = r1, c = r2, dep = rd;
            if (g0 != 0) {
                const __m128 skip = _mm_set1_ps(static_cast<float>(g0));
                a = _mm_sub_ps(a, _mm_mul_ps(skip, sx0));
                b = _mm_sub_ps(b, _mm_mul_ps(skip, sx1));
                c = _mm_sub_ps(c, _mm_mul_ps(skip, sx2));
                dep = _mm_sub_ps(dep, _mm_mul_ps(skip, sxd));
            }
            float* row = target + static_cast<std::size_t>(y) * k_width;
            const s32 end = xs + 4 * g1;
            for (s32 x = xs + 4 * g0; x < end; x += 4) {
                const __m128 in =
                    _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(a, zero), _mm_cmpge_ps(b, zero)),
                               _mm_cmpge_ps(c, zero));
                const __m128 value = _mm_and_ps(in, _mm_min_ps(nearest, dep));
                _mm_store_ps(row + x, _mm_max_ps(value, _mm_load_ps(row + x)));
                a = _mm_sub_ps(a, sx0);
                b = _mm_sub_ps(b, sx1);
                c = _mm_sub_ps(c, sx2);
                dep = _mm_sub_ps(dep, sxd);
            }
        }
        r0 = _mm_add_ps(r0, sy0);
        r1 = _mm_add_ps(r1, sy1);
        r2 = _mm_add_ps(r2, sy2);
        rd = _mm_sub_ps(rd, syd);
    }
}

bool csoftware_occlusion::answers() const {
    return valid_.load(std::memory_order_acquire) != 0 &&
           merged_.load(std::memory_order_acquire) != 0;
}

s32 csoftware_occlusion::test_rect(const vec4& min, const vec4& max) const {
    if (!answers()) {
        return 1;
    }
    if (!std::isfinite(min.x) || !std::isfinite(min.y) || !std::isfinite(max.x) ||
        !std::isfinite(max.y) || std::isnan(max.z)) {
        return 1;  // cannot decide
    }
    const float w = static_cast<float>(k_width);
    const float h = static_cast<float>(k_height);
    const s32 x0 = clamp_floor(min.x, w);
    const s32 y0 = clamp_floor(min.y, h);
    const s32 x1 = clamp_ceil(max.x, w);
    const s32 y1 = clamp_ceil(max.y, h);
    if (x0 >= x1 || y0 >= y1) {
        return 0;  // nothing on screen
    }
    const __m128 nearest = _mm_set1_ps(max.z);
    const __m128 lanes = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 lo = _mm_set1_ps(static_cast<float>(x0));
    const __m128 hi = _mm_set1_ps(static_cast<float>(x1));
    const s32 xs = x0 & ~3;
    for (s32 y = y0; y < y1; ++y) {
        const float* row = block_ + static_cast<std::size_t>(y) * k_width;
        for (s32 x = xs; x < x1; x += 4) {
            const __m128 px = _mm_add_ps(_mm_set1_ps(static_cast<float>(x)), lanes);
            const __m128 inside = _mm_and_ps(_mm_cmpge_ps(px, lo), _mm_cmplt_ps(px, hi));
            const __m128 nearer = _mm_cmplt_ps(_mm_load_ps(row + x), nearest);
            if (_mm_movemask_ps(_mm_and_ps(inside, nearer)) != 0) {
                return 1;
            }
        }
    }
    return 0;
}

s32 csoftware_occlusion::test_box(const vec4& c, const vec4& a0, const vec4& a1,
                                  const vec4& a2) const {
    if (!answers()) {
        return 1;
    }
    const float nearest = c.z + std::fabs(a0.z) + std::fabs(a1.z) + std::fabs(a2.z);
    if (!(nearest <= -near_distance_)) {
        return 1;  // reaches the occlusion near plane
    }
    __m128 mn = _mm_set1_ps(INFINITY);
    __m128 mx = _mm_set1_ps(-INFINITY);
    for (u32 k = 0; k < 8; ++k) {
        const vec4 corner = c + ((k & 1) ? a0 : -a0) + ((k & 2) ? a1 : -a1) + ((k & 4) ? a2 : -a2);
        const __m128 p = vmk::to_m128(project(corner));
        mn = _mm_min_ps(mn, p);
        mx = _mm_max_ps(mx, p);
    }
    return test_rect(vmk::from_m128(mn), vmk::from_m128(mx));
}

s32 csoftware_occlusion::test_sphere(const vec4& c, float radius) const {
    if (!answers()) {
        return 1;
    }
    if (!(c.z + radius <= -near_distance_)) {
        return 1;
    }
    const __m128 q = simd::point(clip_, vmk::to_m128(c));
    const __m128 w = simd::splat_w(q);
    const __m128 g = _mm_div_ps(q, w);
    const vec4 side{c.x + radius, c.y + radius, c.z, c.w};
    const __m128 e = _mm_div_ps(simd::point(clip_, vmk::to_m128(side)), w);
    const __m128 half = simd::abs(_mm_sub_ps(e, g));
    vec4 mn = vmk::from_m128(_mm_sub_ps(g, half));
    vec4 mx = vmk::from_m128(_mm_add_ps(g, half));
    mx.z = 1.0f / -(c.z + radius);
    return test_rect(mn, mx);
}
