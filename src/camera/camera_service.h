// The camera manager's seam: what the action manager's repeat pass asks of
// the current camera.
//
// Until the cameras install their provider the default stands in: there is
// no current camera. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace camera {

class service {
public:
    virtual ~service() = default;
    // The current camera's field of view (16-bit angle units) and near and
    // far planes; false when there is no current camera.
    virtual bool current_lens(vmk::s32* /*fov*/, float* /*near_plane*/, float* /*far_plane*/) {
        return false;
    }
    // The current camera's projection (16 floats, row by row, as it was
    // last built); false, and nothing written, when there is no current
    // camera.
    virtual bool current_projection(float* /*rows*/) { return false; }
    // The repeat pass's projection of the current camera: in the first pass
    // from the given lens and the default camera position, in the second
    // (`own` true) from the camera's own lens and position.
    virtual void set_repeat_projection(bool /*own*/, vmk::s32 /*fov*/, float /*near_plane*/,
                                       float /*far_plane*/) {}
    // The visibility pass's special view: the current camera is a first-person
    // camera with its look state 0 that is not blending, or the secondary
    // camera is such a camera while the current one can blend and is blending.
    virtual bool first_person_special_view() { return false; }
};

inline constinit vmk::service_slot<service> g_seam{"src/camera: cameras"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace camera
