#include "engine/ct/ct.h"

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

}  // namespace vmk
