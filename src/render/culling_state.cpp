#include "src/render/culling_state.h"

#include <cstdint>
#include <new>

#include "engine/file/refusal.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/render_core.h"
#include "src/core/phase.h"
#include "src/render/occluder_table.h"
#include "src/render/pass_walk.h"
#include "src/render/soft_raster.h"
#include "src/render/view_volume.h"
#include "src/sequence/sequence_service.h"

namespace render {

namespace {

constexpr const char* k_occluder_source = "stage occluders";
constexpr std::size_t k_alignment = 64;

}  // namespace

// At program exit the phase scheduler may be gone: objects still here are
// left to the process's end rather than taken down into it.
culling_state::~culling_state() = default;

void culling_state::create_frustum() {
    if (volume_ == nullptr) {
        volume_ = new (std::nothrow) cview_volume;
        culling::g_view_volume = volume_;
    }
}

void culling_state::delete_frustum() {
    if (culling::g_view_volume == volume_) {
        culling::g_view_volume = nullptr;
    }
    delete volume_;
    volume_ = nullptr;
}

void culling_state::create_occlusion() {
    if (manager_ != nullptr) {
        return;
    }
    const vmk::u32 threads = core::k_phase_workers;
    // The raster threads' buffers, and (earlier in the frame) the occluders'
    // candidates and sort scratch.
    std::size_t size = threads * csoftware_occlusion::k_buffer_bytes;
    const std::size_t sort_bytes = culling::k_max_occluders * culling::k_work_bytes_per_occluder;
    size = size > sort_bytes ? size : sort_bytes;
    work_ = ::operator new (size, std::align_val_t{k_alignment}, std::nothrow);
    if (work_ == nullptr) {
        return;
    }
    work_size_ = size;
    manager_ = new (std::nothrow) cocclusion_manager(work_, work_size_, threads);
    if (manager_ == nullptr) {
        ::operator delete (work_, std::align_val_t{k_alignment});
        work_ = nullptr;
        return;
    }
    if (core::phase_started()) {
        manager_->software().register_phase_jobs();
    }
    culling::g_occlusion_manager = manager_;
}

void culling_state::finalize_occlusion() {
    if (culling::g_occlusion_manager == manager_) {
        culling::g_occlusion_manager = nullptr;
    }
    delete manager_;
    manager_ = nullptr;
    registered_ = nullptr;
    if (work_ != nullptr) {
        ::operator delete (work_, std::align_val_t{k_alignment});
        work_ = nullptr;
        work_size_ = 0;
    }
}

void culling_state::setup_frustum(vmk::s32 fov, float near_plane, float far_plane, float aspect) {
    if (volume_ != nullptr) {
        fov_ = fov;
        volume_->setup(fov, near_plane, far_plane, aspect);
    }
}

void culling_state::cull_for_view(const float* view) {
    if (volume_ == nullptr || manager_ == nullptr || view == nullptr) {
        return;
    }
    occlusion_frame frame;
    frame.view = matrix_of(view);
    if (const vmk::cgs_render_context* c = vmk::gs_current_context()) {
        frame.projection = vmk::gs_view_of(c).projection;
    }
    frame.fov = fov_;
    frame.story_event = seq::seam().is_event();
    frame.phase = core::phase_current();
    manager_->update(*volume_, frame);
}

void culling_state::prepare(void* record) {
    // The records are read as 16-byte vectors.
    if (record != nullptr && (reinterpret_cast<std::uintptr_t>(record) & 15u) == 0) {
        static_cast<occluder_quad*>(record)->compute_bounds();
    }
}

void culling_state::set(vmk::u32 count, void* const* records) {
    if (manager_ == nullptr) {
        return;
    }
    const char* why = nullptr;
    if (count == 0 || records == nullptr || records[0] == nullptr) {
        why = "no records";
    } else {
        auto* first = static_cast<std::uint8_t*>(records[0]);
        for (vmk::u32 i = 1; i < count && why == nullptr; ++i) {
            if (records[i] != first + std::size_t{i} * sizeof(occluder_quad)) {
                why = "records do not lie back to back";
            }
        }
    }
    if (why != nullptr) {
        vmk::report_refusal("occluders: hand-over", {why, 0},
                            std::uint64_t{count} * sizeof(occluder_quad), k_occluder_source,
                            records);
        return;
    }
    if (!culling::register_occluder_file(
            *manager_, records[0], std::size_t{count} * sizeof(occluder_quad), k_occluder_source)) {
        return;
    }
    registered_ = records;
    if (const vmk::cgs_render_context* c = vmk::gs_current_context()) {
        cull_for_view(&vmk::gs_view_of(c).view.row[0].x);
    }
}

void culling_state::drop(void* const* records) {
    if (manager_ == nullptr || records == nullptr || records != registered_) {
        return;
    }
    manager_->forget_occluders(static_cast<const occluder_quad*>(records[0]));
    registered_ = nullptr;
}

}  // namespace render
