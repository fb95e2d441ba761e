// What the application initialisation and its teardown ask of the input
// layer: the input device manager (`CActInputDeviceManager`) with its pad
// slots, kept in its global.
//
// The input layer installs its own service when it comes up; until then the
// null service stands in (no manager is made).
#pragma once

#include "engine/core/types.h"
#include "src/core/service_slot.h"

namespace input {

inline constexpr vmk::u32 k_device_manager_pad_slots = 9;

class app_service {
public:
    virtual ~app_service() = default;
    virtual void create_device_manager(vmk::u32 /*pad_slots*/) {}
    // Nothing when there is none.
    virtual void delete_device_manager() {}
};

inline constinit core::service_slot<app_service> g_app_slot;

inline app_service& app() { return g_app_slot.get(); }
inline app_service* install_app_service(app_service* s) { return g_app_slot.install(s); }

}  // namespace input
