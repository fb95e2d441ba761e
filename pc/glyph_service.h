// The input prompt glyph atlas's seam: what the application start-up and its
// teardown ask of it. Start-up loads the icon font, then builds the glyph
// map, then the pad remap (`glyph_icon_font_load`, `glyph_map_build`,
// `glyph_pad_remap_build`); teardown frees them.
//
// Until the glyph atlas installs its provider the default stands in: nothing
// is loaded. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"

namespace glyph {

class service {
public:
    virtual ~service() = default;
    virtual void load_maps() {}
    virtual void free_maps() {}
};

inline constinit vmk::service_slot<service> g_seam{"pc: input prompt glyph atlas"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace glyph
