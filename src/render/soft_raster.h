// The software occlusion buffer: the frame's selected occluders rasterized on
// the CPU into a 256 x 112 depth buffer, and box and sphere queries against it.
//
// Each pixel holds the largest 1/w of the occluder surfaces covering it (w the
// distance along the view direction); 0 means nothing covers it, a larger
// value is nearer. Pixel (x, y) is the float at row y, column x, y down.
//
// A frame: `submit_occluders` (the camera's thread, after the occlusion
// update) turns the selected quads into a vertex list of up to 7,168 vertices
// (three per triangle, two triangles per quad; a quad that does not fit is
// dropped) held in the final buffer's block. In the culling phase
// `job_rasterize(i)` for i = 0 to n-1 (any threads at once) clears thread
// buffer i and rasterizes triangles taken from a shared atomic cursor into it;
// after all of them have finished, `job_merge(i)` for i = 0 to n-1 (any
// threads at once, disjoint page-sized chunks) stores the per-pixel maximum of
// the n thread buffers into the final buffer. The result does not depend on
// which thread rasterized which triangle, so 1 and 4 threads give the same
// bytes. `run_jobs` runs both steps on the engine's parallel-for pool.
//
// Queries (`test_box`, `test_sphere`, `test_rect`; view-space bounds; 1
// possibly visible, 0 hidden) answer 1 until the last merge job of the frame
// has finished (the buffer then still holds vertices, or nothing), and while
// nothing was submitted this frame. Queries may run on any thread and only
// read. The raster and merge jobs do nothing in a frame without a fresh
// submission, so the merged buffer stays as it was.
//
// The thread buffers are n consecutive 114,688-byte blocks at the start of the
// work buffer given to `initialize` (n at most 8; the work buffer must hold
// n x 114,688 bytes, else `initialize` refuses with one log line and every
// query answers 1). No allocation happens after `initialize`.
#pragma once

#include <atomic>
#include <cstddef>

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/core/phase.h"

struct occluder_quad;

class csoftware_occlusion {
public:
    static constexpr vmk::u32 k_width = 256;
    static constexpr vmk::u32 k_height = 112;
    static constexpr std::size_t k_buffer_bytes = k_width * k_height * sizeof(float);  // 114,688
    static constexpr vmk::u32 k_max_threads = 8;
    static constexpr vmk::u32 k_max_vertices = 7168;
    static constexpr vmk::u32 k_max_quads = 1024;

    csoftware_occlusion();
    csoftware_occlusion(const csoftware_occlusion&) = delete;
    csoftware_occlusion& operator=(const csoftware_occlusion&) = delete;
    ~csoftware_occlusion();

    // `threads` clamped to 1-8; `work` 16-byte aligned. False (and nothing
    // set up) when the work buffer is smaller than threads x 114,688 bytes.
    bool initialize(vmk::u32 threads, void* work, std::size_t work_size);
    // Registers the standing jobs of the culling phase (rasterize 0 to n-1,
    // a fence, merge 0 to n-1, a barrier) on the running phase scheduler;
    // false when not initialised or already registered. `shutdown` (and the
    // destructor) delete them, so both must come before the scheduler stops.
    bool register_phase_jobs();
    void shutdown();

    // Marks the buffer invalid (the occlusion update, before selection).
    void invalidate();
    // Builds the vertex list from `quads[selected[i]]` for the first
    // min(count, 1,024) entries with a quadrant mask, transformed by `view`;
    // `projection` the camera's, `near_distance` d of the occlusion near
    // plane z = -d. Valid once at least one quad was processed.
    void submit_occluders(const occluder_quad* quads, const vmk::s32* selected, vmk::u32 count,
                          float near_distance, const vmk::mat4& view, const vmk::mat4& projection);
    void job_rasterize(vmk::u32 thread);
    void job_merge(vmk::u32 chunk);
    // Both steps on the engine's parallel-for pool (serial when it is not
    // started), in order.
    void run_jobs();
    // While set (a minigame owns the screen), rasterize jobs keep their thread
    // buffers as they were.
    void set_hold(bool hold) { hold_.store(hold, std::memory_order_relaxed); }

    vmk::s32 test_box(const vmk::vec4& centre, const vmk::vec4& axis0, const vmk::vec4& axis1,
                      const vmk::vec4& axis2) const;
    vmk::s32 test_sphere(const vmk::vec4& centre, float radius) const;
    // min, max: screen x and y in pixels; max.z the bound's nearest 1/w.
    vmk::s32 test_rect(const vmk::vec4& min, const vmk::vec4& max) const;

    bool initialised() const { return initialised_ != 0; }
    vmk::u32 thread_count() const { return thread_count_; }
    bool valid() const { return valid_.load(std::memory_order_acquire) != 0; }
    bool merged() const { return merged_.load(std::memory_order_acquire) != 0; }
    // The final buffer (256 x 112 floats) and thread buffer `i`.
    const float* depths() const { return block_; }
    const float* thread_buffer(vmk::u32 i) const { return thread_buffers_[i]; }
    vmk::u32 vertex_count() const { return vertex_count_.load(std::memory_order_relaxed); }
    const vmk::mat4& clip_transform() const { return clip_; }

    // One view-space triangle into `target` (clipped against z = -d first);
    // exposed for tests.
    void rasterize_triangle(float* target, const vmk::vec4& t0, const vmk::vec4& t1,
                            const vmk::vec4& t2) const;

private:
    void scan_triangle(float* target, const vmk::vec4& p0, const vmk::vec4& p1,
                       const vmk::vec4& p2) const;
    vmk::vec4 project(const vmk::vec4& p) const;
    bool answers() const;

    float* block_ = nullptr;  // vertex list, then the final buffer
    vmk::vec4* vertices() const { return reinterpret_cast<vmk::vec4*>(block_); }
    std::atomic<vmk::u32> vertex_count_{0};
    std::atomic<vmk::u32> cursor_{0};
    core::job_list jobs_;
    vmk::u16 initialised_ = 0;
    vmk::u16 thread_count_ = 0;
    std::atomic<vmk::s32> valid_{0};
    // 1 after the last merge job of a submitted frame; queries need it.
    std::atomic<vmk::s32> merged_{0};
    // 1 from a submission until its last merge job has finished.
    std::atomic<vmk::s32> pending_{0};
    std::atomic<vmk::u32> merges_left_{0};
    std::atomic<bool> hold_{false};
    float near_distance_ = 0.0f;
    float* thread_buffers_[k_max_threads]{};
    vmk::mat4 clip_ = vmk::mat4::identity();
};
