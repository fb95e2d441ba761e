// Occluders: the stage's four-cornered quads that hide what lies behind them,
// the occlusion manager that picks the visible ones each frame, the occluder
// table of the nearest 128 and the occlusion queries.
//
// Each frame, after the camera has set up the view volume, `update` prepares
// every registered occluder in view space, keeps those in view that face the
// eye (plane, four edge planes through the eye, depth key and quadrant mask),
// sorts them nearest first (stable: equal keys keep their registration
// order), drops those hidden inside a nearer one's occlusion volume, loads the
// nearest 128 into the table and hands all selected ones (at most 1,024) to
// the software occlusion buffer. Queries answer 1 (draw) or 0 (hidden); they
// answer 1 whenever they cannot decide: no registered occluders, an inactive
// manager, a buffer not yet merged this frame.
//
// Occluder records are outside input (they come from the stage's data file):
// a record with a non-finite or degenerate corner, a zero-area quad or an
// edge through the eye gives no plane and is never selected, exactly as a
// quad facing away from the eye. Registration refuses more than 1,024 records
// or more than the work buffer can sort (32 bytes each), with one log line.
//
// Capacities: 1,024 registered occluders, 1,024 selected, 128 in the table.
// The work buffer given at construction holds the candidate list and the sort
// scratch during `update` (32 bytes per registered occluder) and the raster
// threads' buffers during the culling phase; nothing else may use it then.
//
// Threads: `update` and registration run on the thread that applies the
// camera; queries run later in the frame on any thread and only read. No lock
// is taken: the frame's phase order separates writers and readers.
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/render/soft_raster.h"
#include "src/render/view_volume.h"

// One occluder: 256 bytes, records back to back as the data file holds them
// (its 32-bit words in the machine's order). The file gives the four world
// corners; `compute_bounds` fills the bounds; `prepare` the rest, each frame.
// The front is the side from which corners 0, 1, 2, 3 run counter-clockwise.
struct occluder_quad {
    vmk::s32 unused = 0;
    vmk::s32 key = 0;     // trunc(1024 z) of the nearest view corner
    vmk::s32 usable = 0;  // 1 while in view and facing the eye
    vmk::u32 mask = 0;    // quadrant mask (bits 0-3)
    vmk::vec4 centre;     // world
    vmk::vec4 plane;      // view: unit normal and distance term
    vmk::vec4 world0;
    vmk::vec4 view0;
    vmk::vec4 edge_x;  // x components of the four edge planes
    vmk::vec4 world1;
    vmk::vec4 view1;
    vmk::vec4 edge_y;
    vmk::vec4 world2;
    vmk::vec4 view2;
    vmk::vec4 edge_z;
    vmk::vec4 world3;
    vmk::vec4 view3;
    vmk::vec4 edge_w;   // distance terms of the edge planes (always 0)
    vmk::vec4 extents;  // world half extents

    // Centre = mean of the world corners; half extents = per component the
    // largest distance of a corner from the centre.
    void compute_bounds();
    // The view-space data for view matrix `view`; usable 0 (key -4,000,000,
    // mask 0) for a quad facing away or without a sound plane and edges.
    void prepare(const vmk::mat4& view);
};
static_assert(sizeof(occluder_quad) == 256);

namespace culling {

inline constexpr vmk::s32 k_key_facing_away = -4000000;
inline constexpr vmk::u32 k_max_occluders = 1024;
inline constexpr vmk::u32 k_table_capacity = 128;
// Work-buffer bytes per registered occluder: a 16-byte candidate and its
// 16-byte sort scratch.
inline constexpr std::size_t k_work_bytes_per_occluder = 32;
inline constexpr float k_default_near_distance = 0.1f;

// trunc(1024 z), saturated to the int32 range (NaN gives the farthest key).
vmk::s32 depth_key(float z);
// The quarters of the view a bound with view-space corners lo and hi covers:
// bit 0 (x-, y-), bit 1 (x+, y-), bit 2 (x-, y+), bit 3 (x+, y+).
vmk::u32 quadrant_mask(const vmk::vec4& lo, const vmk::vec4& hi);

}  // namespace culling

class cocclusion_manager;

// The exact table of the nearest selected occluders.
struct coccluder_table {
    vmk::u32 count = 0;
    vmk::vec4 min_screen_size;
    vmk::vec4 focal;  // -(1 / tan(fov / 2)) in all lanes
    vmk::vec4 plane_threshold;
    vmk::vec4 far_bound;
    vmk::vec4 near_bound;
    vmk::vec4 plane_x;
    vmk::vec4 plane_y;
    vmk::vec4 plane_z;
    vmk::mat4 view;
    struct entry {
        vmk::s32 key = 0;  // occluder key + 10
        vmk::u32 mask = 0;
    };
    entry entries[culling::k_table_capacity];
    vmk::vec4 planes[culling::k_table_capacity];
    vmk::vec4 edges[culling::k_table_capacity][4];  // x, y, z, w components

    // Copies the view volume's bounds and planes and the frame's view
    // matrix, empties the table.
    void begin_frame(const cview_volume& volume, const vmk::mat4& view_matrix, vmk::s32 fov);
    // The first min(selected, 128) selected occluders, nearest first.
    void load(const cocclusion_manager& manager);

    // View-space bounds: 0 hidden behind an entry, else 1.
    vmk::s32 test_box(const vmk::vec4& centre, const vmk::vec4& axis0, const vmk::vec4& axis1,
                      const vmk::vec4& axis2) const;
    vmk::s32 test_sphere(const vmk::vec4& centre, float radius) const;
    vmk::s32 test_point(const vmk::vec4& point) const;
    // Against the copied view volume with the far bound `far_value`; every
    // comparison strict (touching is outside); the switch is not looked at.
    vmk::s32 test_view_box(const vmk::vec4& centre, const vmk::vec4& axis0, const vmk::vec4& axis1,
                           const vmk::vec4& axis2, float far_value) const;
    vmk::s32 test_view_sphere(const vmk::vec4& centre, float radius, float far_value) const;
};

// What the frame's update reads of the rest of the program.
struct occlusion_frame {
    vmk::mat4 view = vmk::mat4::identity();        // the calling thread's view matrix
    vmk::mat4 projection = vmk::mat4::identity();  // the current camera's projection
    vmk::s32 fov = 0x2000;                         // the current camera's vertical fov
    bool story_event = false;                      // a story event sequence runs
    vmk::s32 scenario_position = -1;               // the running sequence's position id
    vmk::s32 finishing_move_mode = 0;              // non-zero during a finishing move
    vmk::s32 game_mode = 0;                        // the action manager's game mode
    vmk::s32 phase = -1;                           // the phase being run
};

class cocclusion_manager {
public:
    // `work`: the shared work buffer (16-byte aligned) and its size;
    // `raster_threads` the culling phase's thread count (clamped to 1-8).
    cocclusion_manager(void* work, std::size_t work_size, vmk::u32 raster_threads);
    cocclusion_manager(const cocclusion_manager&) = delete;
    cocclusion_manager& operator=(const cocclusion_manager&) = delete;
    ~cocclusion_manager();

    // Registers `count` records (kept by the caller; their bounds computed);
    // refuses a count past 1,024 or past the work buffer with one line naming
    // `source`, and then registers nothing. The caller runs `update` next.
    bool set_occluders(occluder_quad* quads, vmk::u32 count, const char* source);
    // Clears active when `quads` is the registered array (pointer and count stay).
    void forget_occluders(const occluder_quad* quads);
    void clear_occluders();
    // Consumed by the next update, which then leaves the table empty and the
    // buffer as it was.
    void skip_next_update() { skip = 1; }

    // The frame step (see the file's head).
    void update(cview_volume& volume, const occlusion_frame& frame);

    // Occlusion queries on view-space bounds (1 visible, 0 hidden).
    vmk::s32 test_box_visible(const vmk::vec4& centre, const vmk::vec4& axis0,
                              const vmk::vec4& axis1, const vmk::vec4& axis2) const;
    vmk::s32 test_sphere_visible(const vmk::vec4& centre, float radius) const;
    vmk::s32 test_point_visible(const vmk::vec4& point) const;
    // Model-space bounds placed by `matrix`, or by `a` then `b`.
    vmk::s32 test_box_record_visible(const cull_box_record& box, const vmk::mat4& matrix) const;
    vmk::s32 test_box_axes2_visible(const vmk::vec4& centre, const vmk::vec4& axis0,
                                    const vmk::vec4& axis1, const vmk::vec4& axis2,
                                    const vmk::mat4& a, const vmk::mat4& b) const;
    vmk::s32 test_box_record2_visible(const cull_box_record& box, const vmk::mat4& a,
                                      const vmk::mat4& b) const;
    // `sphere`: x, y, z, radius.
    vmk::s32 test_sphere_record2_visible(const vmk::vec4& sphere, const vmk::mat4& a,
                                         const vmk::mat4& b) const;
    vmk::s32 test_sphere2_visible(const vmk::vec4& centre, float radius, const vmk::mat4& a,
                                  const vmk::mat4& b) const;

    coccluder_table& table() { return table_; }
    const coccluder_table& table() const { return table_; }
    csoftware_occlusion& software() { return software_; }
    const csoftware_occlusion& software() const { return software_; }

    vmk::s32 selected_list[culling::k_max_occluders]{};
    vmk::s32 selected_flags[culling::k_max_occluders]{};
    float selected_depth[culling::k_max_occluders]{};
    vmk::u32 selected_count = 0;
    float near_distance = culling::k_default_near_distance;
    vmk::s32 skip = 0;
    vmk::u32 capacity = culling::k_max_occluders;
    occluder_quad* occluders = nullptr;
    vmk::u32 occluder_count = 0;
    vmk::s32 active = 0;

    // One entry of the candidate list in the work buffer (16 bytes).
    struct candidate;

private:
    candidate* candidates_ = nullptr;  // in the work buffer
    std::size_t work_size_ = 0;
    coccluder_table table_;
    csoftware_occlusion software_;
};

namespace culling {

// The manager of the run (null before start-up): the queries below answer 1
// while it is null.
inline constinit cocclusion_manager* g_occlusion_manager = nullptr;

// Checks an occluder data block (records back to back, 16-byte aligned, a
// whole number of 256-byte records, at most 1,024), computes each record's
// bounds and registers them. A refusal writes one line naming the check and
// `source` and registers nothing.
bool register_occluder_file(cocclusion_manager& manager, void* data, std::size_t size,
                            const char* source);

vmk::s32 test_box_visible(const vmk::vec4& centre, const vmk::vec4& axis0, const vmk::vec4& axis1,
                          const vmk::vec4& axis2);
vmk::s32 test_sphere_visible(const vmk::vec4& centre, float radius);
vmk::s32 test_point_visible(const vmk::vec4& point);
vmk::s32 test_box_record_visible(const cull_box_record& box, const vmk::mat4& matrix);
vmk::s32 test_box_axes2_visible(const vmk::vec4& centre, const vmk::vec4& axis0,
                                const vmk::vec4& axis1, const vmk::vec4& axis2, const vmk::mat4& a,
                                const vmk::mat4& b);
vmk::s32 test_box_record2_visible(const cull_box_record& box, const vmk::mat4& a,
                                  const vmk::mat4& b);
vmk::s32 test_sphere_record2_visible(const vmk::vec4& sphere, const vmk::mat4& a,
                                     const vmk::mat4& b);
vmk::s32 test_sphere2_visible(const vmk::vec4& centre, float radius, const vmk::mat4& a,
                              const vmk::mat4& b);

}  // namespace culling
