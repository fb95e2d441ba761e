// The file layer's seam: what the engine system's start-up and shutdown ask
// of it (step 11 of `system_init` starts it with the file-object count and
// the file-access argument; `system_shutdown` stops it).
//
// The file layer installs its provider with `vmk::file_layer_install()`
// (engine/file/file_object.h). Until then the default stands in: there is no
// file layer, so starting succeeds with nothing started and stopping does
// nothing. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace vmk {

class file_layer_service {
public:
    virtual ~file_layer_service() = default;
    // 0, or the failure code that ends the engine start-up.
    virtual result start(u32 /*object_count*/, void* /*file_access_argument*/) { return k_ok; }
    virtual void stop() {}
};

namespace file_detail {
inline constinit service_slot<file_layer_service> g_seam{"engine/file: file layer"};
}  // namespace file_detail

inline file_layer_service& file_layer_seam() { return file_detail::g_seam.get(); }
// Installs `service` (null restores the default); returns the previous one,
// null when that was the default.
inline file_layer_service* file_layer_seam_install(file_layer_service* service) {
    return file_detail::g_seam.install(service);
}

}  // namespace vmk
