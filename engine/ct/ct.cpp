#include "engine/ct/ct.h"

#include "engine/core/allocator.h"

namespace vmk {

ct_globals& ct_get_globals() {
    static ct_globals globals;
    return globals;
}

s32 ct_initialize(ct_globals& globals) {
    if (globals.initialized) {
        return 1;
    }
    globals.initialized = true;
    return 0;
}

void ct_set_allocator(core_allocator* target) {
    static csl_allocator_adapter adapter;
    adapter.set_target(target);
    ct_globals& globals = ct_get_globals();
    globals.allocator = &adapter;
    ct_initialize(globals);
}

}  // namespace vmk
