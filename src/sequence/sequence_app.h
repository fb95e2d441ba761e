// What the application initialisation and its teardown ask of the story
// layer: the sequence manager (`CSequenceManager`: creation, the start value,
// its end and deletion) and the scenario manager (`CScenarioManager`), each
// kept in its global.
//
// The story layer installs its own service when it comes up; until then the
// null service stands in (nothing is made).
#pragma once

#include "engine/core/types.h"
#include "src/core/service_slot.h"

namespace seq {

// The start value handed to the sequence manager: none (the manager stores
// 0x7FFFFFFE for it).
inline constexpr vmk::s32 k_start_sequence_none = -1;

class app_service {
public:
    virtual ~app_service() = default;

    virtual void create_sequence_manager() {}
    virtual void set_start_value(vmk::s32 /*value*/) {}
    // Lets the sequence manager end (teardown, before anything is deleted).
    virtual void end_sequence_manager() {}
    virtual void delete_sequence_manager() {}
    virtual void create_scenario_manager() {}
    virtual void delete_scenario_manager() {}
};

inline constinit core::service_slot<app_service> g_app_slot;

inline app_service& app() { return g_app_slot.get(); }
inline app_service* install_app_service(app_service* s) { return g_app_slot.install(s); }

}  // namespace seq
