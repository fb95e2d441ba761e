// The culling objects the scene renderer owns for the run: the view volume,
// the occlusion manager with its software buffer and the work buffer they
// share, and the stage's occluder records handed over by its data file.
//
// - Start-up makes the view volume (culling::g_view_volume), then the
//   occlusion manager (culling::g_occlusion_manager) over a work buffer of
//   4 x 114,688 bytes (the four raster threads' buffers; the occluders'
//   candidate list and sort scratch use its start at another time of the
//   frame) and registers the raster and merge jobs of the culling phase when
//   the phase scheduler runs. Shutdown takes them down in the reverse order.
// - The camera: setup_frustum rebuilds the view volume; cull_for_view runs the
//   occlusion update for a view matrix with the calling thread's projection;
//   set_far keeps the far value the batch tests read.
// - The occluder file: prepare computes a record's bounds; set registers
//   `count` records, which must lie back to back (256 bytes each, 16-byte
//   aligned) as the file holds them, and runs the update at once with the
//   calling thread's view; anything else is refused with one log line naming
//   the check. drop forgets the records when they are the registered ones.
//
// Threads: the main thread makes and destroys; the camera's thread updates;
// queries (occluder_table.h) read later in the frame on any thread.
#pragma once

#include <cstddef>

#include "engine/core/types.h"

class cocclusion_manager;
class cview_volume;

namespace render {

class culling_state {
public:
    culling_state() = default;
    culling_state(const culling_state&) = delete;
    culling_state& operator=(const culling_state&) = delete;
    ~culling_state();

    void create_frustum();
    void delete_frustum();
    void create_occlusion();
    void finalize_occlusion();

    bool exists() const { return volume_ != nullptr; }
    void setup_frustum(vmk::s32 fov, float near_plane, float far_plane, float aspect);
    void set_far(float far_value) { far_ = far_value; }
    float far_value() const { return far_; }
    cocclusion_manager* manager() const { return manager_; }
    void cull_for_view(const float* view);

    void prepare(void* record);
    void set(vmk::u32 count, void* const* records);
    void drop(void* const* records);

private:
    cview_volume* volume_ = nullptr;
    cocclusion_manager* manager_ = nullptr;
    void* work_ = nullptr;
    std::size_t work_size_ = 0;
    vmk::s32 fov_ = 0x2000;
    float far_ = 0.0f;
    void* const* registered_ = nullptr;
};

}  // namespace render
