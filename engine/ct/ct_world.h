// The collision library's global world as the shell's shutdown clears it
// (`vmk::ct_clear_world`). The collision world installs its own service when
// it exists; until then the null service stands in (no world to clear).
#pragma once

namespace vmk {

class ct_world_service {
public:
    virtual ~ct_world_service() = default;
    virtual void clear_world() {}
};

namespace ct_detail {
inline ct_world_service g_null_world_service;
inline ct_world_service* g_world_service = &g_null_world_service;
}  // namespace ct_detail

// Installs `service` (null restores the null service); returns the previous
// one, null when that was the null service. Main thread.
inline ct_world_service* ct_world_install(ct_world_service* service) {
    ct_world_service* previous = ct_detail::g_world_service;
    ct_detail::g_world_service = service != nullptr ? service : &ct_detail::g_null_world_service;
    return previous == &ct_detail::g_null_world_service ? nullptr : previous;
}

inline void ct_clear_world() { ct_detail::g_world_service->clear_world(); }

}  // namespace vmk
