// The text database's seam: what the data-file classes ask of it.
//
// - `lookup_text`: the text that the database gives `key` under `selector`,
//   or `fallback` when it has none.
//
// Until the text database installs its provider the default answers every
// lookup with the fallback. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

namespace db {

class service {
public:
    virtual ~service() = default;
    virtual const char* lookup_text(vmk::u32 /*selector*/, const char* /*key*/,
                                    const char* fallback) {
        return fallback;
    }
};

inline constinit vmk::service_slot<service> g_seam{"src/string_tbl: text database"};

inline service& seam() { return g_seam.get(); }
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace db
